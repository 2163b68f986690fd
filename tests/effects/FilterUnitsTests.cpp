// Engine-set filter units: drive law, responses against their analog prototypes, taps, guards, no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "AllocationCounter.h"
#include "FilterResponse.h"
#include "effects/units/FilterUnits.h"
#include "dsp/StereoBiquad.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/units/ToneFilterDesigns.h"

namespace {

using cd = std::complex<double>;
using kv25test::bilinearS;
using kv25test::dB;
using kv25test::kPiD;
using kv25test::measuredGainDb;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The response tests below loop over these rates because each filter's coefficients depend on
// cutoff divided by sample rate, so a rate mistake that cancels at one value shows at another.
constexpr double kRates[] = {44100.0, 48000.0, 96000.0};

// Trapezoidal state-variable coefficients at cutoff fc and damping k.
template <class S>
void setSvf(S& s, double fc, double k, double rate) {
    // The tangent pre-warps the cutoff, so the analog corner s = j falls exactly on fc after the
    // bilinear transform. For 1000 Hz at 48000 Hz, g is about 0.0655.
    const double g = std::tan(kPiD * fc / rate);
    s.k = k;
    // a1 solves the delay-free feedback loop once, and a2 and a3 are built from it, so the order
    // of these lines matters. With g = 0.0655 and k = 1, a1 is about 0.935, a2 0.0613 and a3
    // 0.0040.
    s.a1 = 1.0 / (1.0 + g * (g + k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
}

// The expected values fit (1 + dB / 18)^4 held between 0 and 18 dB: 9 dB gives 1.5^4 = 5.0625 and
// 18 dB gives 2^4 = 16. Gains below one, and NaN, give a factor of exactly 1, while 100 (40 dB)
// stays at 16.
TEST(DriveLaw, StatedValues) {
    EXPECT_EQ(kv25::driveFactorFor(1.0f), 1.0);
    EXPECT_EQ(kv25::driveFactorFor(0.25f), 1.0);
    EXPECT_EQ(kv25::driveFactorFor(kNaN), 1.0);
    EXPECT_NEAR(kv25::driveFactorFor(static_cast<float>(std::pow(10.0, 0.9))), 16.0, 1e-5);
    EXPECT_EQ(kv25::driveFactorFor(100.0f), 16.0);
    EXPECT_NEAR(kv25::driveFactorFor(static_cast<float>(std::pow(10.0, 0.45))), 1.5 * 1.5 * 1.5 * 1.5, 1e-5);
}

TEST(DriveLaw, ShapesOnlyAboveUnity) {
    // A shelf at cut/boost 0.5 is transparent, so its output is the driven input.
    for (float x : {0.05f, 0.5f, -1.2f, 3.0f}) {
        kv25::ShelfFilterUnit u;
        setSvf(u, 1000.0, 1.0, 48000.0);
        // Equality is exact here and at gain 0.8: without drive the sample must pass bit for bit,
        // and a gain below one must not attenuate it.
        EXPECT_EQ(kv25::shelfFilterStep(u, x, 1.0f, 0.5f), x);
        kv25::ShelfFilterUnit v;
        setSvf(v, 1000.0, 1.0, 48000.0);
        EXPECT_EQ(kv25::shelfFilterStep(v, x, 0.8f, 0.5f), x);
        kv25::ShelfFilterUnit w;
        setSvf(w, 1000.0, 1.0, 48000.0);
        // This is 18 dB, where the drive factor reaches 16. An input of 0.05 then gives 3
        // tanh(0.267), about 0.78, while 3.0 is pressed against the ceiling of 3.
        const float gain18 = static_cast<float>(std::pow(10.0, 0.9));
        EXPECT_NEAR(kv25::shelfFilterStep(w, x, gain18, 0.5f), 3.0 * std::tanh(16.0 * x / 3.0), 1e-5);
    }
}

// Tap filter response: G is the one-pole low-pass 1 / (1 + s) at the pre-warped corner.
TEST(TapFilterStep, TapResponses) {
    struct Case {
        int kind;
        bool fourStage, firstStageOnly;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        cd (*h)(cd G);
    };
    // With G = 1 / (1 + s), 1 - G is the matching high-pass and G - G * G the band-pass s / (1 +
    // s)^2. Kind 4 reduces to (1 + s^2) / (1 + s)^2, which is zero at s = j, and kind 5 to ((s -
    // 1) / (s + 1))^2, an all-pass whose level is the output gain alone.
    const Case cases[] = {
        {0, false, false, [](cd G) { return G * G; }},
        {0, true, false, [](cd G) { return G * G * G * G; }},
        {0, false, true, [](cd G) { return G; }},
        {1, false, true, [](cd G) { return 1.0 - G; }},
        {1, false, false, [](cd G) { return (1.0 - G) * (1.0 - G); }},
        {2, false, false, [](cd G) { return G - G * G; }},
        {2, true, false, [](cd G) { return G * G * (1.0 - G) * (1.0 - G); }},
        {4, false, false, [](cd G) { return 1.0 - 2.0 * G + 2.0 * G * G; }},
        {5, false, false, [](cd G) { return (1.0 - 2.0 * G) * (1.0 - 2.0 * G); }},
    };
    for (double rate : kRates) {
        const double fc = 1500.0, w = std::tan(kPiD * fc / rate);
        for (const Case& c : cases) {
            for (double hz : {200.0, 1500.0, 6000.0}) {
                kv25::TapFilterUnit u;
                // A trapezoidal one-pole stage computes y = s + (in - s) * g, which needs w / (1 +
                // w) rather than w itself. At 1500 Hz and 48000 Hz, w is about 0.0985 and g about
                // 0.0897.
                u.g = w / (1.0 + w);
                u.kind = c.kind;
                u.fourStage = c.fourStage;
                u.firstStageOnly = c.firstStageOnly;
                u.outputGain = 2.0;
                const cd G = 1.0 / (1.0 + bilinearS(hz, rate, w));
                const double expected = dB(2.0 * c.h(G));
                const double got = measuredGainDb([&](float x) { return kv25::tapFilterStep(u, x); }, rate, hz);
                // At the corner the ideal notch has no finite level in dB, only rounding residue,
                // so a tolerance around it would be meaningless and an upper bound is used
                // instead.
                if (expected < -100.0) {
                    EXPECT_LT(got, -60.0) << "kind " << c.kind << " notch at " << hz;  // kind 4 nulls at the corner
                } else {
                    EXPECT_NEAR(got, expected, 0.05)
                        << "kind " << c.kind << " four " << c.fourStage << " first " << c.firstStageOnly << " at " << hz;
                }
            }
        }
    }
}

TEST(TapFilterStep, FeedbackEmphasisAndFlush) {
    kv25::TapFilterUnit u;
    u.g = 0.25;
    u.k = 2.0;
    u.inputGain = 1.5;
    u.emphasis = 0.5;
    u.s1 = 0.1;
    u.s2 = -0.2;
    u.s3 = 0.3;
    u.s4 = 0.05;
    u.previous = 0.02;
    const double g = 0.25;
    // Feedback is k times the part of the fourth stage's output that comes from stored states
    // alone, so all four states count even though the output is taken after stage two. Here the
    // bracket is 0.1140625, and S = 2 * 0.75 * 0.1140625 = 0.17109375.
    const double S = 2.0 * (1 - g) * (g * g * g * 0.1 + g * g * -0.2 + g * 0.3 + 0.05);
    // The 0.4f is widened from float so that the reference starts from the same rounded number as
    // the step. The input gain applies after the feedback is subtracted, giving about 0.3434.
    const double in = (static_cast<double>(0.4f) - S) * 1.5;
    const double y1 = 0.1 + (in - 0.1) * g;
    const double y2 = -0.2 + (y1 + 0.2) * g;
    // Emphasis adds a fraction of the change since the last sample: y2 is about -0.1098, so the
    // result is -0.1098 + 0.5 * (-0.1298), about -0.1747.
    const double expected = y2 + 0.5 * (y2 - 0.02);
    EXPECT_FLOAT_EQ(kv25::tapFilterStep(u, 0.4f), static_cast<float>(expected));
    // The stored value is the stage output before emphasis. Keeping the emphasised value would
    // turn the difference into a recursive filter.
    EXPECT_DOUBLE_EQ(u.previous, y2);

    kv25::TapFilterUnit tiny;
    tiny.g = 0.5;
    tiny.s1 = 1e-31;
    kv25::tapFilterStep(tiny, 0.0f);  // new s1 = 2 y - s = 0.5e-31 + ... stays below 1e-30
    EXPECT_EQ(tiny.s1, 0.0);
}

TEST(ToneFilterStepA, ResonatorMatchesPrototype) {
    for (double rate : kRates) {
        for (int voicing : {0, 1, 2}) {
            for (float res : {0.0f, 0.2f, 0.7f}) {
                const float fc = 1200.0f;
                kv25::ToneFilterAUnit u;
                // The rate has to be given here first, since designResonator takes no rate of its
                // own.
                u.prepare(rate);
                kv25::designResonator(u, voicing, fc, res);
                for (double hz : {300.0, 1200.0, 3000.0}) {
                    const cd s = bilinearS(hz, rate, u.g);
                    // This is a fourth-order polynomial with leading coefficient 1, in nested
                    // form. At s = 0 the whole response is w3 / a4.
                    const cd D = (((s + u.a1) * s + u.a2) * s + u.a3) * s + u.a4;
                    const double expected = dB((u.w2 * s + u.w3) / D);
                    // Working on a copy gives each frequency the same freshly designed state, with
                    // no ringing left from the previous measurement.
                    kv25::ToneFilterAUnit run = u;
                    const double got = measuredGainDb([&](float x) { return kv25::toneFilterStepA(run, x, 1.0f); }, rate, hz);
                    EXPECT_NEAR(got, expected, 0.1) << rate << " v" << voicing << " r" << res << " at " << hz;
                }
            }
        }
    }
}

TEST(ToneFilterStepA, NonFiniteStateIsCleared) {
    kv25::ToneFilterAUnit u;
    u.prepare(48000.0);
    kv25::designResonator(u, 0, 1000.0f, 0.5f);
    // Only one state is spoiled, yet the step has to return zero and leave that state at zero;
    // otherwise the infinity would keep circulating through the feedback on later samples.
    u.s2 = std::numeric_limits<double>::infinity();
    EXPECT_EQ(kv25::toneFilterStepA(u, 0.1f, 1.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(u.s0) && u.s2 == 0.0);
}

TEST(ToneFilterStepB, LadderMatchesPrototype) {
    for (double rate : kRates) {
        for (int poles = 1; poles <= 4; ++poles) {
            for (float res : {0.0f, 0.45f, 0.8f}) {
                kv25::ToneFilterBUnit u;
                u.prepare(rate);
                kv25::designLadder(u, poles, 900.0f, res);
                // This undoes g = T / (1 + T) to recover the pre-warped tangent; a g of 0.2, for
                // example, gives T = 0.25.
                const double T = u.g / (1.0 - u.g);
                for (double hz : {150.0, 900.0, 4000.0}) {
                    const cd G = 1.0 / (1.0 + bilinearS(hz, rate, T));
                    // The numerator depends on the selected pole count, but the feedback loop
                    // always spans four stages. At very low frequencies G is 1 and the gain
                    // becomes outputGain / (1 + k).
                    const double expected = dB(u.outputGain * std::pow(G, poles) / (1.0 + u.k * G * G * G * G));
                    kv25::ToneFilterBUnit run = u;
                    const double got = measuredGainDb([&](float x) { return kv25::toneFilterStepB(run, x, 1.0f); }, rate, hz);
                    EXPECT_NEAR(got, expected, 0.1) << rate << " p" << poles << " r" << res << " at " << hz;
                }
            }
        }
    }
}

TEST(ToneFilterStepB, PoleCountOutsideOneToFourIsSilentButAdvances) {
    for (int poles : {0, 5}) {
        kv25::ToneFilterBUnit u;
        u.prepare(48000.0);
        kv25::designLadder(u, 4, 1000.0f, 0.3f);
        // The count is overwritten only after a valid four-pole design, so the coefficients are
        // usable and just the output selection is out of range.
        u.poles = poles;
        EXPECT_EQ(kv25::toneFilterStepB(u, 0.5f, 1.0f), 0.0f);
        EXPECT_NE(u.s0, 0.0);
        // One sample is enough to reach the last state because the stages pass their outputs on
        // within the same step.
        EXPECT_NE(u.s3, 0.0);
    }
}

kv25::StateCircuitUnit stateCircuit(int kind, bool two, float resonance) {
    kv25::StateCircuitUnit u;
    // The doubled rate in the divisor makes this the coefficient for 1000 Hz at a step of half a
    // sample, about 0.0654.
    u.g = 2.0 * std::sin(kPiD * 1000.0 / (2.0 * 48000.0));
    u.damping1 = u.damping2 = 1.0;
    u.kind = kind;
    u.twoStages = two;
    u.resonance = resonance;
    return u;
}

TEST(StateCircuitStep, PassBandsAndVariationGain) {
    for (bool two : {false, true}) {
        kv25::StateCircuitUnit low = stateCircuit(0, two, 0.0f);
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::stateCircuitStep(low, x, 1.0f, 0.0f); }, 48000.0, 50.0), 0.0, 0.05);
        kv25::StateCircuitUnit high = stateCircuit(1, two, 0.0f);
        // The wider tolerance allows for the resonant bump above the corner. At four times the
        // corner with damping 1, the analog gain is 16 / 15.5, about 0.26 dB per stage.
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::stateCircuitStep(high, x, 1.0f, 0.0f); }, 48000.0, 4000.0), 0.0, 1.0);
        // One stage falls as (50 / 1000)^2 = 0.0025, about -52 dB, so the single-stage case passes
        // this limit by only about 2 dB.
        EXPECT_LT(measuredGainDb([&](float x) { return kv25::stateCircuitStep(high, x, 1.0f, 0.0f); }, 48000.0, 50.0), -50.0);
    }
    // variation gain (v 4r + 1) / (4r + 1): r = 0.5, v = 0 gives 1/3, v = 1 gives 1
    kv25::StateCircuitUnit u = stateCircuit(0, false, 0.5f);
    EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::stateCircuitStep(u, x, 1.0f, 0.0f); }, 48000.0, 50.0),
                20.0 * std::log10(1.0 / 3.0), 0.05);
    EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::stateCircuitStep(u, x, 1.0f, 1.0f); }, 48000.0, 50.0), 0.0, 0.05);
    // A NaN variation must act as 0, giving the same 1/3 (about -9.5 dB) as the first measurement.
    EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::stateCircuitStep(u, x, 1.0f, kNaN); }, 48000.0, 50.0),
                20.0 * std::log10(1.0 / 3.0), 0.05);
}

TEST(StateCircuitStep, InfiniteInputClearsEverything) {
    kv25::StateCircuitUnit u = stateCircuit(2, true, 0.3f);
    // Running real signal first fills the states, so the zeros checked below prove a reset rather
    // than an untouched unit.
    for (int n = 0; n < 100; ++n) kv25::stateCircuitStep(u, 0.5f, 2.0f, 0.5f);
    EXPECT_EQ(kv25::stateCircuitStep(u, kInf, 2.0f, 0.5f), 0.0f);
    for (const auto& s : u.stages) {
        EXPECT_EQ(s.low, 0.0);
        EXPECT_EQ(s.band, 0.0);
        EXPECT_EQ(s.previousInput, 0.0);
    }
    EXPECT_EQ(kv25::stateCircuitStep(u, kNaN, 1.0f, 0.0f), 0.0f);
}

TEST(FormantBankStep, EmptyBankIsSilent) {
    kv25::FormantBankUnit u;
    for (float x : {1.0f, -0.5f, 0.25f}) EXPECT_EQ(kv25::formantBankStep(u, x), 0.0f);
}

TEST(FormantBankStep, FirTapsAcrossTheRingEnd) {
    kv25::FormantBankUnit u;
    u.tapCount = 3;
    u.taps[0] = 1.0;
    u.taps[1] = 0.5;
    u.taps[2] = -0.25;
    // The ring holds 128 samples. The impulse is written at 126, the next sample at 127 and the
    // third at 0, so the last tap has to look back from 0 to 126.
    for (int n = 0; n < 126; ++n) kv25::formantBankStep(u, 0.0f);  // impulse lands at position 126
    EXPECT_EQ(kv25::formantBankStep(u, 1.0f), 1.0f);
    EXPECT_EQ(kv25::formantBankStep(u, 0.0f), 0.5f);
    EXPECT_EQ(kv25::formantBankStep(u, 0.0f), -0.25f);  // read across the wrap
    EXPECT_EQ(kv25::formantBankStep(u, 0.0f), 0.0f);
    u.tapCount = 500;  // out of range counts read no further than the ring
    EXPECT_TRUE(std::isfinite(kv25::formantBankStep(u, 0.0f)));
}

TEST(FormantBankStep, SectionsDriveAndGuards) {
    kv25::FormantBankUnit u;
    // The order is b0, b1, a1, a2, with no b2 term. The impulse response starts 0.5, 0.5, 0.125.
    u.sections[3] = {0.5, 0.25, -0.5, 0.25};
    // y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = -a2 y
    double z1 = 0.0, z2 = 0.0;
    for (int n = 0; n < 20; ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y = 0.5 * x + z1;
        // z1 has to be updated before z2, because it needs the z2 left by the previous sample.
        z1 = 0.25 * x + 0.5 * y + z2;
        z2 = -0.25 * y;
        EXPECT_FLOAT_EQ(kv25::formantBankStep(u, static_cast<float>(x)), static_cast<float>(y)) << n;
    }
    // a section with zero numerators is cleared and adds nothing
    u.states[7][0] = 0.3;
    u.states[7][1] = 0.1;
    kv25::formantBankStep(u, 0.0f);
    // Clearing means that old ringing cannot return if the section is later given numerators
    // again.
    EXPECT_EQ(u.states[7][0], 0.0);

    kv25::FormantBankUnit d;
    d.drive = 2.0f;
    d.tapCount = 1;
    d.taps[0] = 1.0;
    // A single unit tap exposes the shaped input directly: 3 tanh(0.6), about 1.611.
    EXPECT_NEAR(kv25::formantBankStep(d, 0.9f), 3.0 * std::tanh(2.0 * 0.9 / 3.0), 1e-6);

    kv25::FormantBankUnit bad;
    bad.sections[0] = {1e308, 1e308, 0.0, 0.0};
    // This section passes its input unchanged, so an output of 30 shows that the other sections
    // still add up after section 0 is dropped.
    bad.sections[1] = {1.0, 0.0, 0.0, 0.0};
        EXPECT_FLOAT_EQ(kv25::formantBankStep(bad, 30.0f), 30.0f);  // section 0 overflows and is dropped
    EXPECT_EQ(bad.states[0][0], 0.0);
}

// Unlike the formant bank, which clears such sections, this step lets them ring out: with no
// input, y = 0.4 leaves 0.5 * 0.4 = 0.2 and -0.1 * 0.4 = -0.04 in the states.
TEST(VocalBandsStep, ZeroNumeratorSectionsStillRun) {
    kv25::VocalBandsUnit u;
    u.sections[2] = {0.0, 0.0, -0.5, 0.1};
    u.states[2][0] = 0.4;
    EXPECT_FLOAT_EQ(kv25::vocalBandsStep(u, 0.0f), 0.4f);  // y = z1
    EXPECT_DOUBLE_EQ(u.states[2][0], 0.2);    // -a1 y
    EXPECT_DOUBLE_EQ(u.states[2][1], -0.04);  // -a2 y
    u.states[4][0] = std::numeric_limits<double>::infinity();
    u.sections[4] = {1.0, 0.0, 0.0, 0.0};
    EXPECT_TRUE(std::isfinite(kv25::vocalBandsStep(u, 0.0f)));
    EXPECT_EQ(u.states[4][0], 0.0);
}

TEST(BandFilterStep, ResponsesMatchTheStateVariablePrototype) {
    for (double rate : kRates) {
        for (int kind = 0; kind < 3; ++kind) {
            for (uint8_t steep : {uint8_t{0}, uint8_t{1}}) {
                for (float res : {0.0f, 0.5f}) {
                    kv25::BandFilterUnit u;
                    u.prepare(rate);
                    const float fc = 2000.0f;
                    kv25::setupSvfBand(u, kind, steep, fc, res);
                    // The corner comes from the cutoff stored in the unit rather than from fc, so
                    // the reference follows whatever value the setup settled on.
                    const double w = std::tan(kPiD * static_cast<double>(u.filterA.cutoff) / rate);
                    const double k = 1.0 / u.q;
                    for (double hz : {400.0, 2000.0, 7000.0}) {
                        const cd s = bilinearS(hz, rate, w);
                        const cd D = s * s + k * s + 1.0;
                        // The band-pass is s / D without a factor k, so its peak at s = j is 1 / k
                        // = q rather than 1.
                        const cd h = kind == 0 ? 1.0 / D : (kind == 1 ? s * s / D : s / D);
                        // The steep setting squares the response, as two equal sections in series
                        // do, but the output gain is applied once.
                        const double expected = dB(static_cast<double>(u.outputGain) * (steep ? h * h : h));
                        kv25::BandFilterUnit run = u;
                        const double got = measuredGainDb([&](float x) { return kv25::bandFilterStep(run, x, 1.0f); }, rate, hz);
                        EXPECT_NEAR(got, expected, 0.1) << rate << " kind " << kind << " steep " << int(steep) << " at " << hz;
                    }
                }
            }
        }
    }
}

TEST(MorphFilterStep, LowNotchHigh) {
    const double rate = 48000.0, fc = 1000.0, k = 1.0 / 0.7;
    kv25::MorphFilterUnit proto;
    // All stages share the same coefficients, which is why both ends of the morph have D * D in
    // the denominator. Later cases copy this unit so that they start from clear state.
    for (auto& s : proto.stages) setSvf(s, fc, k, rate);
    const double w = std::tan(kPiD * fc / rate);
    for (double hz : {200.0, 3000.0}) {
        const cd s = bilinearS(hz, rate, w);
        const cd D = s * s + k * s + 1.0;
        kv25::MorphFilterUnit lo = proto, hi = proto;
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::morphFilterStep(lo, x, 1.0f, 0.0f); }, rate, hz), dB(1.0 / (D * D)), 0.1);
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::morphFilterStep(hi, x, 1.0f, 1.0f); }, rate, hz),
                    dB(s * s * s * s / (D * D)), 0.1);
    }
    kv25::MorphFilterUnit notch = proto;
    EXPECT_LT(measuredGainDb([&](float x) { return kv25::morphFilterStep(notch, x, 1.0f, 0.5f); }, rate, fc), -40.0);
    kv25::MorphFilterUnit clamped = proto, low = proto;
    for (int n = 0; n < 50; ++n) {
        const float x = static_cast<float>(std::sin(0.1 * n));
        // Exact equality is fair because a morph of -3 should be clamped to 0 and then run the
        // very same arithmetic.
        EXPECT_EQ(kv25::morphFilterStep(clamped, x, 1.0f, -3.0f), kv25::morphFilterStep(low, x, 1.0f, 0.0f));
    }
    kv25::MorphFilterUnit bad = proto;
    bad.stages[1].ic1 = std::numeric_limits<double>::infinity();
    EXPECT_EQ(kv25::morphFilterStep(bad, 0.5f, 1.0f, 0.3f), 0.0f);
    EXPECT_EQ(bad.stages[1].ic1, 0.0);
}

TEST(ShelfFilterStep, CutAndBoost) {
    const double rate = 48000.0, fc = 800.0, k = 1.2;
    const double w = std::tan(kPiD * fc / rate);
    for (double hz : {100.0, 800.0, 5000.0}) {
        const cd s = bilinearS(hz, rate, w);
        const cd D = s * s + k * s + 1.0;
        kv25::ShelfFilterUnit cut, boost;
        setSvf(cut, fc, k, rate);
        setSvf(boost, fc, k, rate);
        // cut/boost 0: x - high = k band + low; 1: x + 8 high
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::shelfFilterStep(cut, x, 1.0f, 0.0f); }, rate, hz),
                    dB((k * s + 1.0) / D), 0.05);
        // At the corner, s = j gives 1 + 8j / 1.2, about 16.6 dB; far above it the gain approaches
        // 9, about 19 dB.
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::shelfFilterStep(boost, x, 1.0f, 1.0f); }, rate, hz),
                    dB(1.0 + 8.0 * s * s / D), 0.05);
    }
    kv25::ShelfFilterUnit u;
    setSvf(u, fc, k, rate);
    for (int n = 0; n < 10; ++n) kv25::shelfFilterStep(u, 0.5f, 1.0f, 0.2f);
    // A NaN setting passes the sample through and keeps the state, whereas a NaN sample, tested
    // below, returns zero and clears both integrators.
    EXPECT_EQ(kv25::shelfFilterStep(u, 0.7f, 1.0f, kNaN), 0.7f);
    EXPECT_NE(u.ic1, 0.0);
    EXPECT_EQ(kv25::shelfFilterStep(u, kNaN, 1.0f, 0.2f), 0.0f);
    EXPECT_EQ(u.ic1, 0.0);
    EXPECT_EQ(u.ic2, 0.0);
}

TEST(FilterUnits, PerSampleRoutinesAllocateNothing) {
    kv25::StereoBiquad bq;
    kv25::designBiquadSection(bq, 48000.0, 1, 1000.0f, 6.0f, 1.0f);
    kv25::TapFilterUnit tap;
    tap.g = 0.1;
    kv25::ToneFilterAUnit a;
    a.prepare(48000.0);
    kv25::ToneFilterBUnit b;
    b.prepare(48000.0);
    kv25::BandFilterUnit band;
    band.prepare(48000.0);
    kv25::StateCircuitUnit sc = stateCircuit(0, true, 0.2f);
    kv25::FormantBankUnit fb;
    fb.tapCount = 128;
    kv25::VocalBandsUnit vb;
    vb.tapCount = 64;
    kv25::MorphFilterUnit morph;
    kv25::ShelfFilterUnit shelf;
    kv25::ParamEqBand eq;
    // Static storage starts zeroed and keeps this large buffer off the stack without a heap
    // allocation.
    static float fft[2 * kv25::kFftSize];
    float sink = 0.0f;
    // The count is read after construction and prepare, so only the loop and the transforms below
    // are held to zero allocations.
    const std::size_t before = kv25test::allocationCount();
    for (int n = 0; n < 256; ++n) {
        const float x = static_cast<float>(std::sin(0.05 * n));
        // Redesigns fall inside the counted region too, since parameters may change while audio
        // runs. They happen at n = 0, 16 and so on up to 240.
        if (n % 16 == 0) {
            kv25::designResonator(a, n % 3, 500.0f + n, 0.5f);
            kv25::designLadder(b, 1 + n % 4, 500.0f + n, 0.5f);
            kv25::setupSvfBand(band, n % 3, n % 2, 500.0f + n, 0.5f);
            kv25::setPeakingBand(eq, 48000.0f, 500.0f + n, 3.0f, 1.0f);
        }
        // Summing every result gives the calls a visible effect and lets one finite check at the
        // end cover them all, since a NaN or infinity cannot leave the sum.
        sink += kv25::biquadStep(bq, x, n & 1) + kv25::tapFilterStep(tap, x) + kv25::toneFilterStepA(a, x, 2.0f) +
                kv25::toneFilterStepB(b, x, 2.0f) + kv25::bandFilterStep(band, x, 2.0f) +
                kv25::stateCircuitStep(sc, x, 2.0f, 0.5f) + kv25::formantBankStep(fb, x) + kv25::vocalBandsStep(vb, x) +
                kv25::morphFilterStep(morph, x, 2.0f, 0.3f) + kv25::shelfFilterStep(shelf, x, 2.0f, 0.7f) +
                kv25::paramEqBandStep(eq, x) + kv25::divisionToBeats(n % 13) + kv25::sineSquaredPercent(0.4f * n);
    }
    kv25::fftInPlace1024(fft, false);
    kv25::fftInPlace1024(fft, true);
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
