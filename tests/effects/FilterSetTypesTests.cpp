// The engine-set filter types measured on their output: impulse-response transforms against their analog
// prototypes, the ring's sidebands, and the stated clamps of their control-rate updates.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

#include "EngineSetMeasures.h"
#include "effects/units/FilterSetUnits.h"
#include "effects/units/FormantBank.h"
#include "effects/units/ToneFilterDesigns.h"

namespace {

using cd = std::complex<double>;
using kv25test::SlotHarness;
using kv25test::setMapped;

constexpr double kPi = 3.141592653589793;
// The response tests repeat at these rates because coefficients such as tan(pi fc / rate) depend
// on the rate, so a law that is right at one of them can still be off at another.
const double kRates[] = {44100.0, 48000.0, 96000.0};
// The top probe, 12 kHz, stays below half of the lowest rate (22.05 kHz), so tan(pi f / rate) in
// stageS is finite and positive for each pairing of probe and rate.
const double kProbes[] = {60.0, 150.0, 400.0, 700.0, 1000.0, 1500.0, 3000.0, 6000.0, 12000.0};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The mapped value the slot hands the update for main control i.
double mapped(SlotHarness& h, int i) {
    // setMapped rounds the control to float, so the value read back can differ slightly from the
    // one requested. Prototypes are built from this read-back value, which keeps the rounding out
    // of the 0.1 dB tolerance.
    return kv25::mapDescriptorItem(h.slot().descriptor.items[static_cast<std::size_t>(i)],
                                   h.slot().controlValues[static_cast<std::size_t>(i)]);
}

// Feeds an impulse through the harness and returns one channel. The response must have died away
// within n samples, as a tail cut off there would be missing from the transform. Callers build a
// new harness for each response, so nothing from an earlier run rings into it.
std::vector<float> impulseResponse(SlotHarness& h, int n, int channel = 0) {
    const kv25test::Stereo out = h.run(kv25test::impulse(n));
    return channel == 0 ? out.left : out.right;
}

// Checks the measured response against the prototype at every probe where the prototype is within 12 dB of
// its largest probe value (the pass band and the skirt near it).
template <class Prototype>
void expectResponse(const std::vector<float>& h, double rate, Prototype&& prototype, const char* what) {
    double top = -1e9;
    // The first pass finds the reference level, the second does the comparing. With a top of 0 dB,
    // a probe at -11.9 dB is checked and one at -12.1 dB is skipped, since deep in the stop band a
    // tiny absolute error already amounts to a large one in dB.
    for (double f : kProbes) top = std::max(top, kv25test::db(prototype(f)));
    for (double f : kProbes) {
        const double want = kv25test::db(prototype(f));
        if (want < top - 12.0) continue;
        EXPECT_NEAR(kv25test::db(kv25test::transformAt(h, rate, f)), want, 0.1) << what << " at " << f << " Hz, rate " << rate;
    }
}

// Bilinear frequency variable of a trapezoidal stage whose gain is g = tan(pi fc / rate).
cd stageS(double f, double rate, double g) { return {0.0, std::tan(kPi * f / rate) / g}; }
// One sample of delay on the unit circle: 1 at 0 Hz, -j at a quarter of the rate, -1 at half of
// it.
cd unitDelay(double f, double rate) { return std::polar(1.0, -2.0 * kPi * f / rate); }

// The prototype is four equal one-pole stages in a feedback loop, with the output tapped after the
// first one, or as the loop's input minus that stage in mode 1. Resonance 0 opens the loop and
// leaves a plain one-pole; 50 % gives a loop gain of 2.
TEST(TapFilterType, OnePoleInsideTheResonantLoopMatchesItsPrototype) {
    for (double rate : kRates)
        for (int mode : {0, 1})
            for (double r : {0.0, 50.0}) {
                SlotHarness h(rate);
                h.configure(41, mode);
                setMapped(h, 0, 1000.0);
                setMapped(h, 1, r);
                // Repeats the bounds that updateTapFilter applies (8 Hz and 0.48 of the rate), so
                // that the prototype and the unit agree on the cutoff.
                const double fc = std::fmin(std::fmax(mapped(h, 0), 8.0), 0.48 * rate), res = mapped(h, 1) / 100.0;
                const double gain = std::pow(10.0, mapped(h, 2) / 20.0);
                const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
                // The stage gain is pi fc / rate itself, without the tangent, so the corner falls
                // a little below fc: for 1000 Hz at 44.1 kHz it is near 998.3 Hz. Putting tan()
                // here would shift the prototype away from the unit.
                const double w = kPi * fc / rate, k = std::fmin(4.0 * res, 3.95);
                expectResponse(ir, rate, [&](double f) {
                    const cd H = w / (stageS(f, rate, 1.0) + w);
                    const cd loop = 1.0 / (1.0 + k * H * H * H * H);
                    const cd tap = (mode == 1 ? 1.0 - H : H) * loop;
                    // Three factors follow the tap: a first-difference term that is 1 at 0 Hz and
                    // 0.79 at half the rate, a lift of 0.29 per unit of resonance (1.145 at 50 %),
                    // and the level control converted from dB.
                    return tap * (1.0 - 0.105 * (1.0 - unitDelay(f, rate))) * (1.0 + 0.29 * res) * gain;
                }, mode == 1 ? "high-pass" : "low-pass");
            }
}

TEST(TapFilterUpdate, ClampsCutoffAndLoopGain) {
    kv25::TapFilterUnit u;
    // The rate has to be set before the update, because the upper cutoff bound is a fraction of
    // it: 0.48 x 48000 = 23040 Hz, which the 30000 Hz request below runs into.
    u.sampleRate = 48000.0;
    kv25::updateTapFilter(u, 1, 1.0f, 2.0f);
    EXPECT_EQ(u.cutoff, 8.0);
    EXPECT_EQ(u.resonance, 1.0);
    EXPECT_EQ(u.k, 3.95);  // 4 r would self-oscillate
    EXPECT_EQ(u.kind, 1);
    EXPECT_DOUBLE_EQ(u.outputGain, 1.29);
    kv25::updateTapFilter(u, 0, 30000.0f, kNaN);
    EXPECT_EQ(u.cutoff, 0.48 * 48000.0);
    EXPECT_EQ(u.resonance, 0.0);
    EXPECT_EQ(u.kind, 0);
    EXPECT_EQ(u.emphasis, -0.105);
}

// Modes 0 to 3 are ladders tapped after 1 to 4 poles, modes 4 to 9 are state-variable bands. The
// gains and damping come from a second unit designed with the same values, so this checks that the
// audio path realises those coefficients; it does not check the design laws themselves.
TEST(ToneSetType, LaddersAndBandsMatchTheirPrototypes) {
    for (double rate : kRates) {
        for (int mode = 0; mode <= 9; ++mode) {
            SlotHarness h(rate);
            h.configure(47, mode);
            setMapped(h, 0, 1000.0);
            setMapped(h, 1, 30.0);
            const float fc = static_cast<float>(mapped(h, 0)), res = static_cast<float>(mapped(h, 1) / 100.0);
            const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
            if (mode <= 3) {
                kv25::ToneFilterBUnit u;
                u.prepare(rate);
                kv25::designLadder(u, mode + 1, fc, res);
                // The unit keeps the stage gain already solved for its own feedback, g = T / (1 +
                // T). This inverts it to the plain integrator gain T that the frequency formula
                // needs: g = 0.5 gives T = 1.
                const double T = u.g / (1.0 - u.g);
                expectResponse(ir, rate, [&](double f) {
                    const cd H = T / (stageS(f, rate, 1.0) + T);
                    // The feedback runs around four poles whichever tap is in use, hence H to the
                    // fourth below the line while the power above it follows the mode.
                    return u.outputGain * std::pow(H, mode + 1) / (1.0 + u.k * H * H * H * H);
                }, "ladder");
            } else {
                kv25::BandFilterUnit u;
                u.prepare(rate);
                // Modes pair up by response, and the low bit asks for a second stage: mode 7 gives
                // (7 - 4) / 2 = 1, the high-pass, with bit 1 set, so two stages. The ternary below
                // reads kind 0 as low-pass and 2 as band-pass.
                const int kind = (mode - 4) / 2;
                kv25::setupSvfBand(u, kind, mode & 1, fc, res);
                const double g = std::tan(kPi * u.filterA.cutoff / rate);
                expectResponse(ir, rate, [&](double f) {
                    const cd s = stageS(f, rate, g);
                    // k is the damping, the reciprocal of Q, so a smaller k means a sharper peak.
                    // Both stages of a two-stage mode share it, which is why the response is
                    // simply squared.
                    const cd d = s * s + static_cast<double>(u.filterA.k) * s + 1.0;
                    const cd one = (kind == 0 ? 1.0 : (kind == 1 ? s * s : s)) / d;
                    return static_cast<double>(u.outputGain) * ((mode & 1) ? one * one : one);
                }, "band");
            }
        }
    }
}

TEST(ToneSetType, ResonantModesRunTheirOwnVoicing) {
    for (int mode : {10, 11}) {
        const double rate = 48000.0;
        SlotHarness h(rate);
        h.configure(47, mode);
        setMapped(h, 0, 900.0);
        setMapped(h, 1, 60.0);
        kv25::ToneFilterAUnit unit;
        unit.prepare(rate);
        // The comparison below is for exact float equality, so the mapped values are divided and
        // narrowed to float here before the design. A different rounding of either argument could
        // change the last bit of the output.
        kv25::designResonator(unit, mode - 10, static_cast<float>(mapped(h, 0)), static_cast<float>(mapped(h, 1) / 100.0));
        const kv25test::Stereo in = kv25test::noise(2000, 0.5f, 6);
        const kv25test::Stereo out = h.run(in);
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out.left[i], kv25::toneFilterStepA(unit, in.left[i], 1.0f)) << mode;
    }
}

TEST(ToneSetType, CombBankRingsAtItsCutoffAndVocalBandsFollowTheFormantTables) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    h.configure(47, 12);
    setMapped(h, 0, 200.0);
    setMapped(h, 1, 90.0);
    const std::vector<float> ir = impulseResponse(h, 24000);
    // The shortest of the eight combs answers first, one of its delays after the impulse.
    kv25::CombBank bank;
    bank.prepare(rate);
    kv25::setupCombBank(bank, static_cast<float>(mapped(h, 0)), static_cast<float>(mapped(h, 1) / 100.0), 0.0f, 0.0f);
    // The expected delay is one period of the cutoff times a ratio, plus an offset, rounded down:
    // at 200 Hz, 240 x 0.80987 + 1.38326 = 195.75, so 195 samples.
    const int first = static_cast<int>(std::floor(rate / static_cast<float>(mapped(h, 0)) * 0.8098712446351929 + 1.383261802575151));
    EXPECT_EQ(bank.combs[0].delay, first);
    // Stays at -1 if the response is silent throughout, which then fails the comparison with the
    // delay. The test is against exactly 0, so any leakage ahead of the first echo counts as an
    // onset.
    int onset = -1;
    for (int i = 0; i < static_cast<int>(ir.size()) && onset < 0; ++i)
        if (ir[static_cast<std::size_t>(i)] != 0.0f) onset = i;
    EXPECT_EQ(onset, first);
    // The first echo has been round no feedback path yet, so its height is the comb's own output
    // gain.
    EXPECT_NEAR(ir[static_cast<std::size_t>(first)], bank.combs[0].gain, 1e-6f);

    // The vocal bands take (vowel, structure, resonance, drive) from (c1, c4, c2, c3).
    SlotHarness v(rate);
    v.configure(47, 13);
    setMapped(v, 0, 40.0);
    setMapped(v, 1, 20.0);
    setMapped(v, 3, 70.0);
    kv25::VocalBandsUnit unit;
    unit.rate = rate;
    kv25::setupVocalBands(unit, static_cast<float>(mapped(v, 0) / 100.0), static_cast<float>(mapped(v, 3) / 100.0),
                          static_cast<float>(mapped(v, 1) / 100.0), 0.0f);
    const kv25test::Stereo out = v.run(kv25test::noise(4000, 0.5f, 3));
    // The input is generated again with the same seed, so it has to match what the slot was given
    // sample for sample. The reference unit carries state, so the loop must start at sample 0 and
    // go in order.
    const kv25test::Stereo in = kv25test::noise(4000, 0.5f, 3);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out.left[i], kv25::vocalBandsStep(unit, in.left[i])) << i;
}

// Every mode of the tone set with resonance, drive and colour, on noise and then silence.
TEST(ToneSetType, OutputIsPinned) {
    // One hash for each mode, indexed by the mode number. A change to a single output bit changes
    // the hash, so a deliberate change of sound needs new values here; the failure message prints
    // the new one ready to paste.
    const uint64_t expected[14] = {13492191906425684720ull, 4035880310922610747ull, 13851503935010111760ull,
                                   13227426060399836121ull, 10910567965533642742ull, 14266305730320817131ull,
                                   10481668072298308453ull, 6933881611283346512ull, 1511984704661512088ull,
                                   2187080651864347554ull, 10718101440362241045ull, 13562064534546446467ull,
                                   3240196056431942117ull, 2891606241278060050ull};
    for (int mode = 0; mode < 14; ++mode) {
        SlotHarness h(48000.0);
        h.configure(47, mode);
        // Mode 13 reads its first control as a vowel position in percent, where the other modes
        // read a cutoff in hertz, so 700 would be out of its range.
        setMapped(h, 0, mode == 13 ? 40.0 : 700.0);
        setMapped(h, 1, 80.0);
        setMapped(h, 2, 30.0);
        setMapped(h, 3, 40.0);
        const uint64_t hash = kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 47), kv25test::Stereo(4800))));
        EXPECT_EQ(hash, expected[mode]) << "mode " << mode << ": " << hash << "ull";
    }
}

// Drive in percent becomes 10^(0.9 d): 250 is held to 100 and gives about 7.94, and -5 is held to
// 0 and gives exactly 1. Sub-modes clamp to 0..13, so 40 becomes 13 and -3 becomes 0, the one-pole
// ladder.
TEST(ToneFilterUpdate, ModeAndDriveClampsAndTheClearsOnEntering) {
    kv25::ToneSetUnit u;
    u.prepare(48000.0);
    const float c[4] = {500.0f, 50.0f, 250.0f, 20.0f};
    kv25::updateToneFilters(u, c, 40);
    EXPECT_EQ(u.subMode, 13);
    EXPECT_FLOAT_EQ(u.driveGain, std::pow(10.0f, 0.9f));  // drive clamps at 100 %
    const float quiet[4] = {500.0f, 50.0f, -5.0f, 20.0f};
    kv25::updateToneFilters(u, quiet, -3);
    EXPECT_EQ(u.subMode, 0);
    EXPECT_EQ(u.driveGain, 1.0f);
    EXPECT_EQ(u.ladders[0].poles, 1);

    // The comb bank takes its drive amount from c3 / 100 and its colour from c4 / 100.
    const float comb[4] = {500.0f, 50.0f, 50.0f, 20.0f};
    kv25::updateToneFilters(u, comb, 12);
    // The combs follow another drive law than the ladders, (1 + d)^4: 50 % gives 1.5^4 = 5.0625.
    EXPECT_EQ(u.combs[1].drive, 1.5f * 1.5f * 1.5f * 1.5f);
    EXPECT_FLOAT_EQ(u.combs[1].dampingEnable, 0.2f);
    // Entering the comb bank clears its loop; staying in it does not.
    kv25::updateToneFilters(u, c, 12);
    // At 500 Hz the shortest comb is 79 samples long, so 2000 steps take the impulse round the
    // loop many times and leave something that a clear would visibly remove.
    for (int i = 0; i < 2000; ++i) kv25::toneSetStep(u, i == 0 ? 1.0f : 0.0f, 0);
    EXPECT_GT(u.combs[0].filled, 0);
    kv25::updateToneFilters(u, c, 12);
    EXPECT_GT(u.combs[0].filled, 0);
    // Passing through another mode is what makes the next call an entry. The clear keeps an old
    // loop from sounding when the bank is chosen again, while the repeated call above shows that
    // plain control updates do not interrupt the ringing.
    kv25::updateToneFilters(u, c, 3);
    kv25::updateToneFilters(u, c, 12);
    EXPECT_EQ(u.combs[0].filled, 0);
    EXPECT_EQ(u.combs[0].write, 0);
}

TEST(CombBankSetup, ClampsAndDelays) {
    kv25::CombBank bank;
    bank.prepare(48000.0);
    // The mask is the buffer length minus one, and wrapping by a mask needs a power of two, so the
    // 6932 samples needed at the lowest cutoff round up to 8192.
    EXPECT_EQ(bank.mask + 1, 8192);  // 1.18 periods of 8.18 Hz at 48 kHz: 6928 + 4 samples
    kv25::setupCombBank(bank, 1.0f, 2.0f, -1.0f, kNaN);
    EXPECT_EQ(bank.cutoff, 8.175799f);
    EXPECT_EQ(bank.resonance, 1.0f);
    EXPECT_EQ(bank.colour, 0.0f);
    EXPECT_EQ(bank.driveAmount, 0.0f);
    EXPECT_EQ(bank.combs[0].delay, static_cast<int>(std::floor(48000.0 / 8.175799f * 0.8098712446351929 + 1.383261802575151)));
    for (const kv25::Comb& c : bank.combs) EXPECT_LE(c.feedback, 0.999f);
    kv25::setupCombBank(bank, 200.0f, 0.5f, 0.0f, 0.0f);
    for (const kv25::Comb& c : bank.combs) {
        // Gain and feedback are fitted curves in the comb's whole-sample delay, not in the cutoff.
        // For the 195-sample comb at 200 Hz, e = 194.09 gives a gain near 0.2483, and q = 191.25
        // gives 0.9937, which the resonance of 0.5 halves to a feedback near 0.4969.
        const double e = c.delay - 0.90904645, q = c.delay - 3.75446367;
        EXPECT_FLOAT_EQ(c.gain, static_cast<float>(std::clamp(0.2501007 - 0.34274035 / e - 2.78575756 / (e * e), 0.0, 0.25)));
        EXPECT_FLOAT_EQ(c.feedback, static_cast<float>((0.98984802 + 0.71373104 / q + 5.9137737 / (q * q)) * 0.5));
    }
    // Comb lengths in periods of the cutoff, spread from about 0.81 to 1.17 around one period.
    // With the offsets below they restate the delay law, so a change to either table in the unit
    // has to be made here too.
    static constexpr double kRatio[8] = {0.8098712446351929, 0.8620129870129871, 0.9266342756183745, 0.983974358974359,
                                         1.031798245614035,  1.082236842105263,  1.1298076923076925, 1.173611111111111};
    static constexpr double kOffset[8] = {1.383261802575151,  1.3636363636363622, 1.4540636042402877, 1.4487179487179487,
                                          1.5614035087719664, 1.4473684210526863, 1.6153846153846037, 1.5555555555555562};
    // The odd step of 37 Hz lands the products on many different fractions, which would expose a
    // unit that rounds to nearest or computes the delay in lower precision.
    for (float fc = 100.0f; fc < 5000.0f; fc += 37.0f) {
        kv25::setupCombBank(bank, fc, 0.5f, 0.0f, 0.0f);
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(bank.combs[k].delay, static_cast<int>(std::floor(48000.0 / fc * kRatio[k] + kOffset[k]))) << k << " at " << fc;
    }
    // Sets the baseline of colour 0 and drive 0, so that each following call changes a single
    // argument. A setup that compared just cutoff and resonance before returning early would fail
    // here. With colour c the damping has b0 = 1 - c, b1 = -0.99 (1 - c), a1 = 0.99 (1 + c) and a2
    // = 0.99 c.
    kv25::setupCombBank(bank, 200.0f, 0.5f, 0.0f, 0.0f);
    kv25::setupCombBank(bank, 200.0f, 0.5f, 0.25f, 0.0f);  // only the colour moves: the damping follows
    EXPECT_EQ(bank.b0, 0.75f);
    EXPECT_FLOAT_EQ(bank.b1, -0.99f * 0.75f);
    EXPECT_FLOAT_EQ(bank.a1, 0.99f * 1.25f);
    EXPECT_FLOAT_EQ(bank.a2, 0.99f * 0.25f);
    kv25::setupCombBank(bank, 200.0f, 0.5f, 0.25f, 0.5f);  // only the drive moves
    EXPECT_EQ(bank.drive, 1.5f * 1.5f * 1.5f * 1.5f);
    // At the ceiling of 21120 Hz a period is 2.27 samples and the shortest comb is 3 long. There q
    // = 3 - 3.754 is close to zero and the feedback law climbs to about 10.4, so without the 0.999
    // cap the loop would grow without limit.
    kv25::setupCombBank(bank, 100000.0f, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ(bank.cutoff, static_cast<float>(0.44 * 48000.0));
    for (const kv25::Comb& c : bank.combs) EXPECT_EQ(c.feedback, 0.999f);  // the short combs' law tops 1
    for (const kv25::Comb& c : bank.combs) EXPECT_GE(c.delay, 2);
    EXPECT_EQ(bank.drive, 16.0f);
    EXPECT_EQ(bank.b0, 0.0f);
    kv25::setupCombBank(bank, 200.0f, 0.5f, 3.0f, 2.0f);  // colour and drive top out at 1
    EXPECT_EQ(bank.colour, 1.0f);
    EXPECT_EQ(bank.driveAmount, 1.0f);
}

// Below 1e-25 the damping filter's output state is zeroed while the feedback still takes its value: a light
// damping under strong feedback then holds the loop just above that floor, and the bank says its tail is
// endless; a heavier damping lets it fall exactly silent within the tail it states.
TEST(CombBankTail, EndlessWhereTheLoopHoldsAboveTheFloorElseSilentAfterIt) {
    const double rate = 44100.0;
    struct Case {
        float colour;
        bool endless;
    };
    for (const Case c : {Case{0.3f, true}, Case{0.6f, false}, Case{0.0f, false}}) {
        kv25::CombBank bank;
        bank.prepare(rate);
        kv25::setupCombBank(bank, 200.0f, 0.8f, c.colour, 0.2f);
        // Loud noise fills the loops first, so the decay starts from a high level and not from a
        // single impulse.
        const kv25test::Stereo in = kv25test::noise(static_cast<int>(0.3 * rate), 0.8f, 9);
        for (float x : in.left) bank.process(x);
        const double tail = bank.tailSeconds();
        // An assertion that stops the test, because the tail is turned into a sample count next
        // and converting an infinite value to int is undefined.
        ASSERT_EQ(std::isinf(tail), c.endless) << c.colour;
        const int run = static_cast<int>((c.endless ? 10.0 : tail) * rate);
        for (int i = 0; i < run; ++i) bank.process(0.0f);
        int sounding = 0;
        // Counts nonzero samples over a tenth of a second instead of looking at one, since a loop
        // that still holds a value may pass through zero now and then.
        for (int i = 0; i < 4410; ++i) sounding += bank.process(0.0f) != 0.0f ? 1 : 0;
        if (c.endless) EXPECT_GT(sounding, 0) << c.colour;
        else EXPECT_EQ(sounding, 0) << c.colour;
    }
}

TEST(VocalBandsSetup, ClampsCachesAndTapCount) {
    kv25::VocalBandsUnit u;
    u.rate = 96000.0;
    // Each argument leaves its range in its own way: NaN falls back to 0, structure 2 is held to
    // 1, resonance 0.95 to 0.9, and drive 1 becomes (1 + 1)^4 = 16.
    kv25::setupVocalBands(u, kNaN, 2.0f, 0.95f, 1.0f);
    EXPECT_EQ(u.cachedPosition, 0.0f);
    EXPECT_EQ(u.cachedStructure, 1.0f);
    EXPECT_EQ(u.cachedResonance, 0.9f);
    EXPECT_EQ(u.drive, 16.0f);
    EXPECT_EQ(u.tapCount, 48);  // ceil(24 x 96000 / 48000)
    // A marker that no design would be expected to produce. It survives as long as the setup finds
    // its values unchanged, and its disappearance later shows that the sections were designed
    // again.
    u.sections[0].b0 = 123.0;
    kv25::setupVocalBands(u, -1.0f, 1.0f, 0.9f, 1.0f);  // the same values after clamping: nothing is designed
    EXPECT_EQ(u.sections[0].b0, 123.0);
    kv25::setupVocalBands(u, 0.5f, 1.0f, 0.9f, 1.0f);
    EXPECT_NE(u.sections[0].b0, 123.0);
    // For a complex pole pair a2 is the squared pole radius, so a value below 1 keeps the ringing
    // decaying even at the highest resonance allowed.
    for (const kv25::FormantSection& sec : u.sections) EXPECT_LT(sec.a2, 1.0);  // every band decays
}

// Cookbook responses in double precision, the reference of the two-band equalizer.
cd cookbook(int kind, double f0, double gainDb, double q, double rate, double f) {
    // A is the square root of the linear gain, because the shelf and bell formulas reach A
    // squared: 6 dB gives A = 1.41 and a full boost of about 2.
    const double A = std::pow(10.0, gainDb / 40.0), w = 2.0 * kPi * f0 / rate, cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q), r = 2.0 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (kind) {
        case kv25::kBiquadLowShelf:
            b0 = A * ((A + 1) - (A - 1) * cw + r), b1 = 2 * A * ((A - 1) - (A + 1) * cw), b2 = A * ((A + 1) - (A - 1) * cw - r);
            a0 = (A + 1) + (A - 1) * cw + r, a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - r;
            break;
        case kv25::kBiquadHighShelf:
            b0 = A * ((A + 1) + (A - 1) * cw + r), b1 = -2 * A * ((A - 1) + (A + 1) * cw), b2 = A * ((A + 1) + (A - 1) * cw - r);
            a0 = (A + 1) - (A - 1) * cw + r, a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - r;
            break;
        case kv25::kBiquadBell:
            b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
            break;
        case kv25::kBiquadHighPass:
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        default:  // low-pass
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
    }
    const cd z = unitDelay(f, rate);
    return (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
}

// The two bands run in series, so the expected response is the product of two cookbook sections.
// The kind controls select shelf, bell or cut for each band, and the cut is a high-pass in the low
// band but a low-pass in the high one.
TEST(DualBandEqType, BandsMatchTheCookbookAtEachKind) {
    struct Case {
        double lowKind, highKind, lowWidth, highWidth;
        int lowDesign, highDesign;
    };
    const Case cases[] = {{0, 0, 50, 20, kv25::kBiquadLowShelf, kv25::kBiquadHighShelf},
                          {1, 1, 60, 40, kv25::kBiquadBell, kv25::kBiquadBell},
                          {2, 2, 30, 30, kv25::kBiquadHighPass, kv25::kBiquadLowPass}};
    for (double rate : kRates)
        for (const Case& c : cases) {
            SlotHarness h(rate);
            h.configure(48, 0);
            const double values[8] = {200.0, 6.0, c.lowWidth, 4000.0, -5.0, c.highWidth, c.lowKind, c.highKind};
            for (int i = 0; i < 8; ++i) setMapped(h, i, values[i]);
            double m[8];
            for (int i = 0; i < 8; ++i) m[i] = mapped(h, i);
            // Width maps to Q by two laws: cubic from 0.4 to about 2.14 for shelves, quartic from
            // 0.1 to 19 for bells and cuts. A shelf at 50 % gets 0.618, a bell at 60 % gets 2.55.
            auto qOf = [](bool shelf, double widthPercent) {
                const double w = std::fmin(std::fmax(widthPercent / 100.0, 0.0), 1.0);
                return shelf ? 1.741592653589793 * w * w * w + 0.4 : 18.9 * w * w * w * w + 0.1;
            };
            const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
            const double q1 = qOf(c.lowDesign == kv25::kBiquadLowShelf, m[2]), q2 = qOf(c.highDesign == kv25::kBiquadHighShelf, m[5]);
            expectResponse(ir, rate, [&](double f) {
                return cookbook(c.lowDesign, m[0], m[1], q1, rate, f) * cookbook(c.highDesign, m[3], m[4], q2, rate, f);
            }, "dual band");
        }
}

TEST(DualBandUpdate, SameValuesDesignNothingTheSecondTime) {
    kv25::DualBandEqUnit u;
    u.sampleRate = 48000.0;
    // The kinds are deliberately fractional: 0.4 rounds to 0, the low shelf. Both widths are 50 %,
    // so the expected Q values below are the two width laws evaluated at 0.5.
    const float c[8] = {100.0f, 3.0f, 50.0f, 5000.0f, -3.0f, 50.0f, 0.4f, 2.6f};
    kv25::updateDualBand(u, c);
    EXPECT_TRUE(u.valid);
    kv25::StereoBiquad expected;
    kv25::designBiquadSection(expected, 48000.0, kv25::kBiquadLowShelf, 100.0f, 3.0f,
                              static_cast<float>(1.741592653589793 * 0.125 + 0.4));
    EXPECT_EQ(u.sections[0].b0, expected.b0);
    kv25::designBiquadSection(expected, 48000.0, kv25::kBiquadLowPass, 5000.0f, -3.0f, static_cast<float>(18.9 * 0.0625 + 0.1));
    EXPECT_EQ(u.sections[1].a1, expected.a1);  // 2.6 rounds to 3 and clamps to 2: the low-pass cut
    u.sections[0].b0 = 123.0f;  // a second call with the same values leaves the sections alone
    kv25::updateDualBand(u, c);
    EXPECT_EQ(u.sections[0].b0, 123.0f);
}

// Multiplying a 300 Hz sine by a 1000 Hz carrier leaves the difference and the sum, 700 and 1300
// Hz, each with half the product's amplitude: 0.5 x 1.03175 / 2 = 0.258.
TEST(RingType, OutputsBothSidebandsOfOneSharedCarrier) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    h.configure(49, 0);
    setMapped(h, 0, 1000.0);
    const double carrier = mapped(h, 0);
    kv25test::Stereo in = kv25test::sine(static_cast<int>(rate / 2), rate, 300.0, 0.5f);
    // Both channels get the same input, so any difference between the outputs below can come only
    // from the channels seeing different carrier phases.
    in.right = in.left;
    const kv25test::Stereo out = h.run(in);
    const double n = static_cast<double>(in.size());
    for (double f : {carrier - 300.0, carrier + 300.0})
        EXPECT_NEAR(std::abs(kv25test::transformAt(out.left, rate, f)) * 2.0 / n, 0.5 * 1.03175 / 2.0, 0.005) << f;
    EXPECT_LT(std::abs(kv25test::transformAt(out.left, rate, 300.0)) * 2.0 / n, 0.002);  // no input bleed
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out.left[i], out.right[i]);  // one carrier phase

    kv25::RingUnit u;
    u.sampleRate = rate;
    // The increment is in cycles per sample: 30000 / 48000 = 0.625 is held to 0.44, 0.5 Hz is
    // raised to 1 Hz, and NaN falls back to 1000 Hz.
    kv25::setRingCarrier(u, 30000.0f);
    EXPECT_DOUBLE_EQ(u.increment, 0.44);
    kv25::setRingCarrier(u, 0.5f);
    EXPECT_DOUBLE_EQ(u.increment, 1.0 / rate);
    kv25::setRingCarrier(u, kNaN);
    EXPECT_DOUBLE_EQ(u.increment, 1000.0 / rate);
}

// The four controls get different values, so swapping two of them in the slot's call would change
// the output and break the exact comparison with the stand-alone bank.
TEST(FormantBankType, TakesVowelStructureVariationAndDriveInThatOrder) {
    const double rate = 44100.0;
    SlotHarness h(rate);
    h.configure(50, 0);
    setMapped(h, 0, 30.0);  // vowel
    setMapped(h, 1, 40.0);  // resonance: the variation
    setMapped(h, 2, 10.0);  // drive
    setMapped(h, 3, 80.0);  // structure
    kv25::FormantBankUnit bank;
    bank.rate = rate;
    kv25::setupFormantBank(bank, static_cast<float>(mapped(h, 0) / 100.0), static_cast<float>(mapped(h, 3) / 100.0),
                           static_cast<float>(mapped(h, 1) / 100.0), static_cast<float>(mapped(h, 2) / 100.0));
    const kv25test::Stereo in = kv25test::noise(3000, 0.5f, 9);
    const kv25test::Stereo out = h.run(in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out.left[i], kv25::formantBankStep(bank, in.left[i])) << i;
}

TEST(MorphFilterType, MorphsFromLowPassThroughNotchToHighPass) {
    for (double rate : kRates)
        for (double morph : {0.0, 50.0, 100.0}) {
            SlotHarness h(rate);
            h.configure(51, 0);
            setMapped(h, 0, 1000.0);
            setMapped(h, 1, 40.0);
            setMapped(h, 3, morph);
            const double fc = mapped(h, 0), r = mapped(h, 1) / 100.0, m2 = 2.0 * mapped(h, 3) / 100.0;
            // Only the first stage can resonate: at 40 % its Q is 0.5 / (1 - 0.4^0.25), about
            // 2.44, while the second is capped at 1.
            const double q1 = 0.5 / (1.0 - std::pow(static_cast<float>(r), 0.25)), q2 = std::fmin(1.0, q1);
            const double g = std::tan(kPi * static_cast<float>(fc) / rate);
            const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
            expectResponse(ir, rate, [&](double f) {
                const cd s = stageS(f, rate, g);
                cd total = 1.0;
                for (double q : {q1, q2}) {
                    const cd d = s * s + s / q + 1.0;
                    // The high-pass weight rises to 1 over the first half of the morph and the
                    // low-pass weight falls from 1 over the second. At 50 % both are 1 and the sum
                    // (s^2 + 1) / d has its zero at the cutoff, which makes the notch.
                    total *= (s * s / d) * std::fmin(m2, 1.0) + (1.0 / d) * std::fmin(2.0 - m2, 1.0);
                }
                return total;
            }, "morph");
        }
}

TEST(ShelfFilterType, CutsOrBoostsTheLowPassPart) {
    for (double rate : kRates)
        for (double cb : {0.0, 50.0, 80.0, 100.0}) {
            SlotHarness h(rate);
            h.configure(52, 0);
            setMapped(h, 0, 800.0);
            setMapped(h, 1, 30.0);
            setMapped(h, 3, cb);
            const double r = static_cast<float>(mapped(h, 1) / 100.0), c2 = 2.0 * static_cast<float>(mapped(h, 3) / 100.0) - 1.0;
            // The control is centred and cubed, so it is flat around the middle: 50 % gives G = 1,
            // 0 % gives 0, 80 % gives 8 x 0.216 + 1 = 2.728 and 100 % gives 9.
            const double G = (c2 < 0.0 ? 1.0 : 8.0) * c2 * c2 * c2 + 1.0, q = 0.5 / (1.0 - std::pow(r, 0.25));
            const double g = std::tan(kPi * static_cast<float>(mapped(h, 0)) / rate);
            const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
            expectResponse(ir, rate, [&](double f) {
                const cd s = stageS(f, rate, g);
                // G scales the second-order high-pass part, so the response far below the cutoff
                // stays at 0 dB whatever the setting.
                return 1.0 + (G - 1.0) * (s * s / (s * s + s / q + 1.0));
            }, "shelf");
        }
}

// The steady state of one state-variable stage run in two half steps per sample (the first on the mean of
// this and the previous input), for a unit input phasor: solved from the fixed point of one sample's update.
struct HalfSteps {
    // Suffix 1 is the first half step of a sample and suffix 2 the second; low2 and band2 are also
    // the state carried into the next sample.
    cd low1, high1, band1, low2, high2, band2;
};
// The update is linear, so three runs describe it: one with the input alone and one for each state
// set to 1. In the steady state the stored values must reproduce themselves, which gives a 2 by 2
// system solved by Cramer's rule; a last run with that state yields the outputs. zi stands for the
// one-sample age of the stored values and the previous input.
HalfSteps halfSteps(double g, double q, cd zi) {
    auto run = [&](cd L, cd B, cd x) {
        HalfSteps h;
        h.low1 = zi * (L + g * B);
        h.high1 = x * (1.0 + zi) * 0.5 - h.low1 - q * zi * B;
        h.band1 = zi * B + g * h.high1;
        h.low2 = h.low1 + g * h.band1;
        h.high2 = x - h.low2 - q * h.band1;
        h.band2 = h.band1 + g * h.high2;
        return h;
    };
    const HalfSteps c = run(0.0, 0.0, 1.0), l = run(1.0, 0.0, 0.0), b = run(0.0, 1.0, 0.0);
    // (L, B) = c + M (L, B), M's columns the responses to unit states.
    const cd m11 = l.low2, m21 = l.band2, m12 = b.low2, m22 = b.band2;
    // Becomes zero only where the stage has an undamped pole at exactly this frequency, so q must
    // stay positive for the division to hold.
    const cd det = (1.0 - m11) * (1.0 - m22) - m12 * m21;
    const cd L = ((1.0 - m22) * c.low2 + m12 * c.band2) / det;
    const cd B = (m21 * c.low2 + (1.0 - m11) * c.band2) / det;
    return run(L, B, 1.0);
}

// The two half steps per sample of types 54 and 55 follow the analog state-variable filter closely below a
// tenth of the rate: its responses within 0.1 dB.
TEST(PeakFilterType, PassesTheInputAndPeaksAtTheCutoff) {
    for (double rate : kRates) {
        SlotHarness h(rate);
        h.configure(54, 0);
        setMapped(h, 0, 1000.0);
        setMapped(h, 1, 50.0);
        setMapped(h, 3, 0.0);
        const double fc = mapped(h, 0), r = static_cast<float>(mapped(h, 1) / 100.0);
        // Two steps per sample make the effective rate 2 x rate, hence the halved angle: 1000 Hz
        // at 48 kHz gives g = 0.0654.
        const double g = 2.0 * std::sin(kPi * static_cast<float>(fc) / (2.0 * rate));
        // The resonance law gives 2 (1 - 0.5^0.25) = 0.318 at 50 %. The other term limits the
        // damping that the explicit steps can take at high cutoffs; here it is about 30 and has no
        // effect.
        const double q = std::fmin(2.0 / g - g / 2.0, 2.0 * (1.0 - std::pow(r, 0.25)));
        const double variation = 1.0 / (4.0 * r + 1.0);
        const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
        for (double f : {60.0, 150.0, 400.0, 1000.0, 2500.0, 6000.0}) {
            const double measured = kv25test::db(kv25test::transformAt(ir, rate, f));
            const HalfSteps x = halfSteps(g, q, unitDelay(f, rate));
            const cd exact = ((x.low2 + x.high2 + x.band2) + (x.low1 + x.high1 + x.band1)) * 0.5 * variation;
            EXPECT_NEAR(measured, kv25test::db(exact), 0.01) << f << " Hz, rate " << rate;
            const cd s(0.0, f / fc);
            // Low plus high plus q times band adds up to the input, so the plain sum of the three
            // equals the input plus (1 - q) times the band. At the cutoff that comes to 1 / q,
            // about 3.14 here, before the variation factor of 1/3.
            const cd analog = (1.0 + (1.0 - q) * s / (s * s + q * s + 1.0)) * variation;
            if (f <= fc) {
                EXPECT_NEAR(measured, kv25test::db(analog), 0.1) << f << " Hz, rate " << rate;
            }
        }
    }
}

TEST(PeakFilterUpdate, ClampsAndNonFiniteDefaults) {
    kv25::PeakFilterUnit u;
    u.sampleRate = 48000.0;
    kv25::updatePeakUnit(u, kNaN, kNaN, kNaN, kNaN);
    EXPECT_EQ(u.cutoff, 1000.0f);
    EXPECT_EQ(u.resonance, 0.0f);
    EXPECT_EQ(u.drive, 1.0);
    EXPECT_EQ(u.variationGain, 1.0);
    kv25::updatePeakUnit(u, 0.5f, 2.0f, 3.0f, 0.5f);
    EXPECT_EQ(u.cutoff, 1.0f);
    EXPECT_EQ(u.resonance, 0.995f);
    EXPECT_EQ(u.drive, 16.0);
    // The variation blends from a factor of 1 / (4 r + 1) at 0 to no reduction at 1. Halfway at r
    // = 0.995 this is 2.99 / 4.98, about 0.6.
    EXPECT_DOUBLE_EQ(u.variationGain, (4.0 * 0.995f * 0.5 + 1.0) / (4.0 * 0.995f + 1.0));
    const double q = u.q;
    kv25::updatePeakUnit(u, 0.5f, 0.5f, 3.0f, 0.5f);  // only the resonance moves: the damping follows
    EXPECT_NE(u.q, q);
    // At the 21120 Hz ceiling g is about 1.27, and the stability bound 2 / g - g / 2 comes to
    // 0.93, below the 2.0 that zero resonance asks for, so this is the case where the bound
    // decides.
    kv25::updatePeakUnit(u, 1e6f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(u.cutoff, static_cast<float>(0.44 * 48000.0));
    EXPECT_DOUBLE_EQ(u.q, std::fmin(2.0 / u.g - u.g / 2.0, 2.0));
    // A non-finite sample must give 0 and also clear the state; left in the feedback path, it
    // would turn later output into NaN.
    EXPECT_EQ(kv25::peakFilterStep(u, std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(u.low, 0.0);
}

// The mode is twice the response kind plus one bit for the second stage: mode 3 is a two-stage
// high-pass. Each stage hands on the mean of its two half steps, so a cascade is the product of
// the stage responses.
TEST(StateCircuitType, LowHighAndBandPassOfOneOrTwoStages) {
    for (double rate : kRates)
        for (int mode = 0; mode < 6; ++mode) {
            SlotHarness h(rate);
            h.configure(55, mode);
            setMapped(h, 0, 300.0);
            setMapped(h, 1, 30.0);
            const double fc = static_cast<float>(mapped(h, 0)), r = static_cast<float>(mapped(h, 1) / 100.0);
            const double g = 2.0 * std::sin(kPi * fc / (2.0 * rate)), t = 1.0 - std::pow(r, 0.25);
            // The second stage has a damping of at least 1 before the bound and so adds slope
            // without a peak: at 30 % resonance t = 0.26, giving q1 = 0.52 and q2 = 1.07.
            const double q1 = std::fmin(2.0 / g - g / 2.0, 2.0 * t), q2 = std::fmin(2.0 / g - g / 2.0, t * t + 1.0);
            const double variation = 1.0 / (4.0 * r + 1.0);
            const std::vector<float> ir = impulseResponse(h, static_cast<int>(rate / 2));
            const int kind = mode / 2;
            for (double f : {30.0, 75.0, 150.0, 300.0, 600.0, 1000.0, 3000.0}) {
                const cd s(0.0, f / fc);
                cd analog = variation, exact = variation;
                for (int stage = 0; stage < ((mode & 1) ? 2 : 1); ++stage) {
                    const double q = stage == 0 ? q1 : q2;
                    analog *= (kind == 0 ? 1.0 : (kind == 1 ? s * s : s)) / (s * s + q * s + 1.0);
                    const HalfSteps x = halfSteps(g, q, unitDelay(f, rate));
                    exact *= kind == 0 ? (x.low1 + x.low2) * 0.5 : (kind == 1 ? (x.high1 + x.high2) * 0.5 : (x.band1 + x.band2) * 0.5);
                }
                if (kv25test::db(analog) < -24.0) continue;
                const double measured = kv25test::db(kv25test::transformAt(ir, rate, f));
                EXPECT_NEAR(measured, kv25test::db(exact), 0.01) << "mode " << mode << " at " << f << " Hz, rate " << rate;
                // The pass band follows the analog prototype (below the cutoff for the low- and band-pass).
                if (kind != 1 && f <= fc) {
                    EXPECT_NEAR(measured, kv25test::db(analog), 0.1) << "mode " << mode << " at " << f;
                }
            }
        }
}

TEST(StateCircuitUpdate, ClampsAndNonFiniteDefaults) {
    kv25::StateCircuitUnit u;
    // Mode 9 clamps to 5, which splits into kind 2 with two stages; -1 below clamps to 0, a single
    // low-pass.
    kv25::updateStateCircuit(u, 48000.0, 9, kNaN, kNaN);
    EXPECT_EQ(u.kind, 2);
    EXPECT_EQ(u.twoStages, 1);
    EXPECT_EQ(u.cutoff, 1000.0f);
    EXPECT_EQ(u.resonance, 0.0f);
    EXPECT_EQ(u.variation, -1.0f);  // invalidated with every new design
    kv25::updateStateCircuit(u, 48000.0, -1, 1e6f, 5.0f);
    EXPECT_EQ(u.kind, 0);
    EXPECT_EQ(u.twoStages, 0);
    EXPECT_EQ(u.cutoff, static_cast<float>(0.44 * 48000.0));
    EXPECT_EQ(u.resonance, 0.995f);
}

TEST(MorphAndShelfUpdates, ClampsAndDefaults) {
    kv25::ShelfFilterUnit s;
    s.sampleRate = 48000.0;
    kv25::updateShelfFilter(s, kNaN, kNaN);
    EXPECT_EQ(s.cutoff, 1000.0f);
    EXPECT_EQ(s.resonance, 0.0f);
    EXPECT_DOUBLE_EQ(s.q, 0.5);
    kv25::MorphFilterUnit m;
    m.sampleRate = 48000.0;
    kv25::updateMorphFilter(m, 0.0f, 1.0f);
    EXPECT_EQ(m.cutoff, 1.0f);
    // The cap at 0.995 keeps 1 - r^0.25 away from zero, which the Q law divides by. At the cap q1
    // comes to roughly 400; at exactly 1 it would be infinite.
    EXPECT_EQ(m.resonance, 0.995f);
    EXPECT_EQ(m.q2, 1.0f);  // the second stage never resonates
    EXPECT_GT(m.q1, 100.0f);
    // A change of either input alone designs again.
    kv25::updateMorphFilter(m, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(m.q1, 0.5f);
    // k depends on the resonance alone and a2 on the cutoff too, so a cutoff change must leave the
    // first and move the second. That shows the early return compares both inputs and not just
    // one.
    const double k = m.stages[0].k;
    kv25::updateMorphFilter(m, 500.0f, 0.0f);
    EXPECT_EQ(m.stages[0].k, k);
    EXPECT_NE(m.stages[0].a2, kv25::MorphFilterUnit{}.stages[0].a2);
    const double a2 = m.stages[0].a2;
    kv25::updateMorphFilter(m, 600.0f, 0.0f);
    EXPECT_NE(m.stages[0].a2, a2);
    kv25::updateShelfFilter(s, 1000.0f, 0.5f);
    EXPECT_DOUBLE_EQ(s.q, 0.5 / (1.0 - std::pow(0.5f, 0.25)));
    const double shelfA2 = s.a2;
    kv25::updateShelfFilter(s, 2000.0f, 0.5f);
    EXPECT_NE(s.a2, shelfA2);
}

}  // namespace

namespace {

// The stated tails hold at ringing settings too: after them, silence in gives exact silence out.
struct RingingCase {
    // The slot type and mode passed to configure; items not listed under controls stay as
    // configure left them.
    int32_t type, mode;
    std::vector<std::pair<int, double>> controls;  // item, mapped value
};

TEST(EngineSetTails, RingingSettingsFallExactlySilentWithinTheirTail) {
    const double rate = 48000.0;
    const RingingCase cases[] = {
        {41, 0, {{0, 300.0}, {1, 90.0}}},
        {47, 0, {{0, 300.0}, {1, 95.0}}},
        {47, 5, {{0, 300.0}, {1, 90.0}}},
        {47, 10, {{0, 300.0}, {1, 90.0}}},
        {47, 12, {{0, 200.0}, {1, 90.0}, {3, 50.0}}},
        {47, 13, {{0, 50.0}, {1, 90.0}}},
        {48, 0, {{0, 60.0}, {1, 12.0}, {2, 100.0}, {3, 3000.0}, {4, 12.0}, {5, 100.0}, {6, 1.0}, {7, 1.0}}},
        {51, 0, {{0, 300.0}, {1, 95.0}}},
        {52, 0, {{0, 300.0}, {1, 95.0}, {3, 100.0}}},
        {54, 0, {{0, 300.0}, {1, 95.0}}},
        {55, 5, {{0, 300.0}, {1, 95.0}}},
        {44, 1, {{0, 50.0}, {1, 7.0}, {2, 70.0}, {6, 0.0}, {7, 0.0}}},
        {45, 2, {{0, 30.0}, {1, 20.0}, {2, 70.0}, {3, 1000.0}, {4, 2.0}, {5, 1.0}, {6, 1.0}}},
        {46, 0, {{0, 50.0}, {1, 100.0}, {2, 100.0}, {4, 50.0}, {5, 20.0}, {7, 50.0}}},
        {53, 0, {{0, 8.0}, {1, 50.0}, {2, 50.0}, {3, 50.0}, {4, 50.0}, {5, 50.0}}},
    };
    for (const RingingCase& c : cases) {
        SlotHarness h(rate);
        h.configure(c.type, c.mode);
        // Has to follow configure, because setMapped reads the item ranges from the descriptor of
        // the configured type.
        for (const auto& [item, value] : c.controls) setMapped(h, item, value);
        h.run(kv25test::noise(static_cast<int>(0.05 * rate), 0.8f, 3));
        const kv25::SlotTypeOps* ops = h.slot().typeOps();
        ASSERT_NE(ops, nullptr);
        const double tail = ops->tailSeconds(h.slot().typeStateOf(c.type), h.slot());
        // The tail becomes a sample count below, so an infinite one must stop the test here; the
        // 60 second limit then bounds the run at 2.88 million samples.
        ASSERT_TRUE(std::isfinite(tail)) << c.type;
        ASSERT_LT(tail, 60.0) << c.type << " mode " << c.mode;
        // Spends the stated tail in silence without checking it. The 20 ms after it must be
        // exactly zero in both channels, since a tail that is too short would let a host stop the
        // slot while it still sounds.
        h.silence(static_cast<int>(tail * rate));
        const kv25test::Stereo out = h.silence(static_cast<int>(0.02 * rate));
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out.left[i], 0.0f) << c.type << " mode " << c.mode << " at " << i;
            ASSERT_EQ(out.right[i], 0.0f) << c.type << " mode " << c.mode << " at " << i;
        }
    }
}

// Decay rates of the tail estimates: a loop gain of 4 (self-oscillation) does not decay, 0 decays at the corner.
TEST(EngineSetTails, DecayRatesOfTheLoopsAndTheirSeconds) {
    // The rate follows the slowest pole of four equal poles in a loop of gain k: corner x (1 -
    // k^0.25 / sqrt(2)). A gain of 4 makes k^0.25 equal to sqrt(2) and the decay vanishes; a gain
    // of 1 leaves 29.3 % of the corner.
    EXPECT_DOUBLE_EQ(kv25::loopDecay(100.0, 0.0), 100.0);
    EXPECT_NEAR(kv25::loopDecay(100.0, 4.0), 0.0, 1e-12);
    EXPECT_NEAR(kv25::loopDecay(100.0, 1.0), 100.0 * (1.0 - 0.7071067811865476), 1e-12);
    EXPECT_TRUE(std::isinf(kv25::decaySeconds(0.0)));
    EXPECT_TRUE(std::isinf(kv25::decaySeconds(-1.0)));
    EXPECT_TRUE(std::isinf(kv25::feedbackPasses(1.0, 32.0)));
    EXPECT_TRUE(std::isinf(kv25::feedbackPasses(1.005, 32.0)));  // a growing loop never ends
    EXPECT_EQ(kv25::feedbackPasses(0.0, 32.0), 1.0);
    // Counts trips round the loop until a level of 32 falls to the smallest normal float, plus
    // one. That is from 2^5 to 2^-126, so a feedback of 0.5 takes 131 halvings and gives 132.
    EXPECT_NEAR(kv25::feedbackPasses(0.5, 32.0), std::log(1.17549435e-38 / 32.0) / std::log(0.5) + 1.0, 1e-9);
    EXPECT_NEAR(kv25::decaySeconds(90.8), 2.05, 1e-9);
}

}  // namespace
