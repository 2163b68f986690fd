// Circuit blocks: rational tanh, half-band all-pass chain (pass band, images, aliases), diode stage law and step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "effects/units/CircuitBlocks.h"

namespace {

// Checks the building blocks of a saturating circuit from the smallest up: a rational tanh with
// its slope, chains of three all-pass sections, the half-band up- and down-samplers, and the diode
// stage. The diode stage is prepared for a rate and given its settings as plain fields; its step
// then derives gains and bias from the drive and filters one sample. These derived values are kept
// until the drive changes or recompute is set. Expected values come from formulas written out
// again here, so a change to a constant or to the order of operations shows up as a mismatch.
constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PadeTanh, ValuesSlopesAndError) {
    // The values follow v (27 + v^2) / (27 + 9 v^2): v = 2 gives 2 x 31 / 63 = 62 / 63, and v = 3
    // gives 3 x 36 / 108 = 1. Beyond 3 in either direction the result is held at 1 or -1.
    const struct { double v, value; } cases[] = {
        {0.0, 0.0}, {1.0, 28.0 / 36.0}, {-1.0, -28.0 / 36.0}, {2.0, 62.0 / 63.0}, {3.0, 1.0}, {-3.0, -1.0}, {10.0, 1.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(kv25::padeTanh(c.v).value, c.value) << c.v;
        EXPECT_DOUBLE_EQ(kv25::padeTanhValue(c.v), c.value) << c.v;
    }
    // The rational curve is already flat where it reaches 1, so the slope has no jump at the start
    // of the held range.
    EXPECT_EQ(kv25::padeTanh(3.0).slope, 0.0);
    EXPECT_EQ(kv25::padeTanh(-7.0).slope, 0.0);
    EXPECT_DOUBLE_EQ(kv25::padeTanh(0.0).slope, 1.0);
    double worst = 0.0;
    for (double v = -4.0; v <= 4.0; v += 0.001) {
        const double h = 1e-6;
        const double numeric = (kv25::padeTanhValue(v + h) - kv25::padeTanhValue(v - h)) / (2 * h);
        // Points whose difference quotient could straddle the join at 3 are skipped; there it
        // would mix the curve with the held part.
        if (std::fabs(std::fabs(v) - 3.0) > 2e-6) {
            EXPECT_NEAR(kv25::padeTanh(v).slope, numeric, 1e-6) << v;
        }
        worst = std::max(worst, std::fabs(kv25::padeTanhValue(v) - std::tanh(v)));
    }
    EXPECT_LT(worst, 0.025);  // the approximation is within 2.5 % of tanh everywhere
}

TEST(AllpassChain3, ZeroStaysZero) {
    double state[6] = {};
    // The start index selects the branch: 0 uses coefficients and states 0 to 2, 3 uses 3 to 5.
    for (int start : {0, 3}) {
        EXPECT_EQ(std::bit_cast<uint64_t>(kv25::allpassChain3(0.0, state, start)), 0u);
        for (double s : state) EXPECT_EQ(std::bit_cast<uint64_t>(s), 0u);
    }
}

TEST(AllpassChain3, MatchesSectionFormulaAndFlushes) {
    const double a[6] = {0.04536216434896102, 0.33714968797907396, 0.7080641363635387,
                         0.1680874812345023,  0.5223778543083539,  0.8974455911727723};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int start : {0, 3}) {
        double state[6] = {}, ref[6] = {};
        for (int n = 0; n < 200; ++n) {
            double x = dist(rng);
            const double y = kv25::allpassChain3(x, state, start);
            for (int i = start; i < start + 3; ++i) {
                // First-order all-pass with a single state: y = a x + s, then s = x - a y. The
                // output has to be formed before the state is overwritten.
                const double yi = a[i] * x + ref[i];
                ref[i] = x - a[i] * yi;
                // The sections are in series, so this output is the next section's input.
                x = yi;
            }
            // Exact equality also fixes the order of the floating-point operations; an
            // algebraically equal rewrite may fail here.
            ASSERT_EQ(y, x);
            for (int i = 0; i < 6; ++i) ASSERT_EQ(state[i], ref[i]);
            if (start == 0) {
                ASSERT_EQ(state[3] + state[4] + state[5], 0.0) << "the other branch is untouched";
            }
        }
    }
    double state[6] = {};
    // The first state would become about 1e-26, under the flush threshold. Flushing keeps a
    // decaying tail from sinking into subnormal numbers.
    kv25::allpassChain3(1e-26, state, 0);
    for (double s : state) EXPECT_EQ(s, 0.0) << "states below 1e-25 are flushed";
}

struct HalfbandFigures {
    double passDb, imageDb, aliasDb;
};

// Up then down at f (cycles per host sample); image of the up-sampled stream at 1 - f; alias of the
// down-sampler fed a high-rate tone at 1 - f.
HalfbandFigures measureHalfband(double f) {
    // The round trip and the alias measurement run side by side and need separate down-sampler
    // states, or the alias tone would leak into the pass-band figure.
    double up[6] = {}, down[6] = {}, z = 0.0, down2[6] = {}, z2 = 0.0;
    const int settle = 2000, span = 20000;
    double s = 0, c = 0, is = 0, ic = 0, as = 0, ac = 0;
    // For f = 0.1 this is 0.45 cycles per oversampled sample, or 0.9 per host sample, which folds
    // back to 0.1 once every second sample is dropped.
    const double fi = (1.0 - f) / 2.0;  // image, cycles per oversampled sample
    for (int n = 0; n < settle + span; ++n) {
        const double x = std::sin(2 * kPi * f * n);
        double e, o;
        // e is the earlier and o the later of the two oversampled samples, at times 2n and 2n + 1;
        // the image sums below rely on that order.
        kv25::halfbandUpsample(x, up, e, o);
        const double y = kv25::halfbandDownsample(e, o, down, z);
        const double ya = kv25::halfbandDownsample(std::sin(2 * kPi * fi * 2 * n), std::sin(2 * kPi * fi * (2 * n + 1)),
                                                   down2, z2);
        if (n < settle) continue;
        s += y * std::sin(2 * kPi * f * n);
        c += y * std::cos(2 * kPi * f * n);
        is += e * std::sin(2 * kPi * fi * 2 * n) + o * std::sin(2 * kPi * fi * (2 * n + 1));
        // Both samples of the pair enter with their own time index, since the image exists only in
        // the stream at twice the rate.
        ic += e * std::cos(2 * kPi * fi * 2 * n) + o * std::cos(2 * kPi * fi * (2 * n + 1));
        as += ya * std::sin(2 * kPi * f * n);
        // The tone fed in at 1 - f can only come out at f, so the alias is looked for there.
        ac += ya * std::cos(2 * kPi * f * n);
    }
    auto db = [](double v) { return 20.0 * std::log10(v + 1e-300); };
    // The image sums hold 2 x span samples, so their scale is 2 / (2 x span) = 1 / span, while the
    // two sums at host rate need 2 / span. The 1e-300 in db keeps the logarithm finite for a zero
    // sum.
    return {db(2 * std::hypot(s, c) / span), db(std::hypot(is, ic) / span), db(2 * std::hypot(as, ac) / span)};
}

TEST(Halfband, PassBandImagesAndAliases) {
    // f in cycles per host sample; up to 0.42 the pair is flat and keeps images and aliases 90 dB down.
    const struct { double f, passTol, rejectDb; } cases[] = {
        {0.01, 1e-4, -90}, {0.1, 1e-4, -90}, {0.2, 1e-4, -90}, {0.3, 1e-4, -90},
        {0.35, 1e-4, -90}, {0.4, 1e-4, -90}, {0.42, 1e-4, -90}, {0.45, 0.002, -40}};
    // Up to 0.42 the limits are 1e-4 dB and 90 dB; at 0.45 tone and image are only 0.1 cycles
    // apart, and the limits loosen to 0.002 dB and 40 dB.
    for (const auto& c : cases) {
        const HalfbandFigures m = measureHalfband(c.f);
        EXPECT_NEAR(m.passDb, 0.0, c.passTol) << c.f;
        EXPECT_LT(m.imageDb, c.rejectDb) << c.f;
        EXPECT_LT(m.aliasDb, c.rejectDb) << c.f;
    }
}

// At DC an all-pass section has gain (a + 1) / (1 + a) = 1, so both oversampled values settle at
// the input. The down-sampler has to return their mean, not their sum, to give 0.75 again.
TEST(Halfband, DcPassesAtUnityBothWays) {
    double up[6] = {}, down[6] = {}, z = 0.0;
    double e = 0, o = 0, y = 0;
    for (int n = 0; n < 2000; ++n) {
        kv25::halfbandUpsample(0.75, up, e, o);
        y = kv25::halfbandDownsample(e, o, down, z);
    }
    EXPECT_NEAR(e, 0.75, 1e-12);
    EXPECT_NEAR(o, 0.75, 1e-12);
    EXPECT_NEAR(y, 0.75, 1e-12);
}

// ---- diode stage ----

kv25::DiodeStage makeDiode(double rate, double q, double p, double t1, double t2, double g = 0.05, double fb = 0.0) {
    kv25::DiodeStage s;
    // Comes first, so the settings written below cannot be disturbed by it.
    kv25::prepareDiodeStage(s, rate);
    s.shape = q;
    s.biasSetting = p;
    s.trim1 = t1;
    s.trim2 = t2;
    s.ladder.g = g;
    s.ladder.feedback = fb;
    s.ladder.inputScale = 1.0;
    // Makes the next step derive gains and bias from the fields set above.
    s.recompute = 1;
    return s;
}

// The law written out directly from its definition.
struct Law {
    double inputGain, outputGain, bias, saturatedBias;
};
// Independent evaluation of the drive law, taking the stage's settings in the same order as
// makeDiode. It expects a finite drive above 0, as it has none of the step's input guards.
Law referenceLaw(double drive, double q, double p, double t1, double t2) {
    const double K[5] = {0, 32, 64, 96, 127};
    const double A[5] = {2.20105764, 11.27229209, 18.32464729, 24.1130747, 30.74241775};
    const double B[5] = {0.74463136, 0.45713796, 0.64707902, 0.79555058, 0.83659323};
    const double C[5] = {0, 0.06903063, 0.27285795, 0.16754056, 0.11138958};
    // Drive position on a logarithmic scale: drive 1 gives 0, and about 15.85, which is 24 dB,
    // gives 1. Larger drives stay at 1.
    const double o = std::clamp(std::log2(drive) / 3.9863137139, 0.0, 1.0);
    const double r = 127 * o;
    // A position exactly on a breakpoint belongs to the segment below it, where t is 1 and the
    // table entry itself is read. k ends at 3, so k + 1 stays inside the tables.
    int k = r <= 32 ? 0 : r <= 64 ? 1 : r <= 96 ? 2 : 3;
    // Divides by the actual segment width, because the last one spans 31 and the others 32.
    const double t = (r - K[k]) / (K[k + 1] - K[k]);
    auto lerp = [&](const double* T) { return T[k] + (T[k + 1] - T[k]) * t; };
    // This factor multiplies the input gain and divides the output gain. It is 1 when p is 0.
    const double G = 1 + p * (0.0069751 - 0.4200222 * o);
    Law law;
    law.inputGain = G * lerp(A);
    law.outputGain = lerp(B) * 0.8821730914942011 * (1 + p * (0.57449202 - 0.9453953 * o)) / G;
    law.bias = p * 0.60881522 * o + lerp(C);
    // Runs from 0 at shape 3.88 to 1 at shape 4 and is smoothed below by kk^2 (3 - 2 kk). Shape
    // 3.9 gives kk = 1 / 6 and a weight of about 0.074.
    const double kk = std::clamp((q - 3.88) / 0.12, 0.0, 1.0);
    const double L = (q - 3.7) / 0.70676695;
    // A bell centred on shape 3.7, lowered by 0.2238 and cut off at 0, so shapes far from the
    // centre get no boost instead of a loss.
    const double s = std::max(6.59184848 * std::exp(-L * L) - 0.2238, 0.0);
    // A boost in decibels that fades as the drive rises and is gone at full drive, where 1 - o is
    // 0.
    law.outputGain *= std::pow(10.0, kk * kk * (3 - 2 * kk) * s * (1 - o) * (1 - o) / 20.0);
    law.saturatedBias = kv25::padeTanhValue(law.bias);
    // t2 scales the whole trim, including the part that follows the drive: with t2 = 0 the gain is
    // unchanged whatever t1 is.
    law.outputGain *= std::pow(10.0, (t1 * 1.11752641 + 0.84637384 * o) * t2 / 20.0);
    return law;
}

TEST(DiodeStage, PrepareStoresRateAndThreeHertzCoefficient) {
    const struct { double asked, stored; } cases[] = {{48000, 48000}, {44100, 44100}, {0.5, 1}, {-3, 1}, {std::nan(""), 1}};
    for (const auto& c : cases) {
        kv25::DiodeStage s;
        s.dcState = 0.5;
        s.ladder.state[2] = 0.25;
        kv25::prepareDiodeStage(s, c.asked);
        EXPECT_EQ(s.rate, c.stored);
        // One-pole coefficient for 3 Hz; at 48 kHz it is about 0.000393.
        EXPECT_DOUBLE_EQ(s.dcCoefficient, 1.0 - std::exp(-2 * kPi * 3.0 / c.stored));
        // Drives are clamped to 1..32, so -1 can never match one and the first step after prepare
        // has to evaluate the law.
        EXPECT_EQ(s.cachedDrive, -1.0f);
        EXPECT_EQ(s.dcState, 0.0);
        EXPECT_EQ(s.ladder.state[2], 0.0);
    }
}

TEST(DiodeStage, DriveLawAtBreakpointsAndBetween) {
    // Drives placing the position 127 o at 0, 32, 64, 96 and 127 read the table entries themselves.
    const double fullLaw = 3.9863137139;
    const struct { double drive, q, p, t1, t2; } cases[] = {
        {1.0, 0, 0, 0, 0},
        {std::exp2(fullLaw * 32 / 127), 0, 0, 0, 0},
        {std::exp2(fullLaw * 64 / 127), 0, 0, 0, 0},
        {std::exp2(fullLaw * 96 / 127), 0, 0, 0, 0},
        {std::exp2(fullLaw), 0, 0, 0, 0},
        {32.0, 0, 0, 0, 0},  // beyond the full law: o stays 1
        {3.0, 3.9, 0.7, 0.4, 1.0},
        {1.5, 4.2, 1.0, -0.6, 1.0},
        {20.0, 3.7, 0.3, 0.9, 0.5},
    };
    for (const auto& c : cases) {
        kv25::DiodeStage s = makeDiode(48000, c.q, c.p, c.t1, c.t2);
        // Silent input: the step is taken only to have the law evaluated.
        kv25::diodeStageStep(s, 0.0f, static_cast<float>(c.drive));
        // The drive is rounded to float here too, since the stage receives a float; the unrounded
        // double would miss the 1e-12 tolerance.
        const Law ref = referenceLaw(static_cast<float>(c.drive), c.q, c.p, c.t1, c.t2);
        EXPECT_NEAR(s.inputGain, ref.inputGain, 1e-12 * std::fabs(ref.inputGain)) << c.drive;
        EXPECT_NEAR(s.outputGain, ref.outputGain, 1e-12 * std::fabs(ref.outputGain)) << c.drive;
        EXPECT_NEAR(s.bias, ref.bias, 1e-14) << c.drive;
        EXPECT_NEAR(s.saturatedBias, ref.saturatedBias, 1e-14) << c.drive;
        EXPECT_EQ(s.recompute, 0);
    }
    kv25::DiodeStage s = makeDiode(48000, 0, 0, 0, 0);
    kv25::diodeStageStep(s, 0.0f, 1.0f);
    // At drive 1 with p = 0 the position is 0, so the gain is simply the first table entry, with
    // no interpolation or correction.
    EXPECT_DOUBLE_EQ(s.inputGain, 2.20105764);
    EXPECT_DOUBLE_EQ(s.outputGain, 0.74463136 * 0.8821730914942011);
}

TEST(DiodeStage, LawFollowsDriveAndRecomputeFlagOnly) {
    kv25::DiodeStage s = makeDiode(48000, 0, 0.5, 0, 0);
    kv25::diodeStageStep(s, 0.1f, 4.0f);
    const double first = s.inputGain;
    s.biasSetting = 1.0;  // a setting change without the flag is not seen
    kv25::diodeStageStep(s, 0.1f, 4.0f);
    EXPECT_EQ(s.inputGain, first);
    s.recompute = 1;
    kv25::diodeStageStep(s, 0.1f, 4.0f);
    EXPECT_NE(s.inputGain, first);
    EXPECT_EQ(s.recompute, 0);
    EXPECT_NEAR(s.inputGain, referenceLaw(4.0, 0, 1.0, 0, 0).inputGain, 1e-12);
    // The flag was cleared by the step before, so here the new drive alone triggers the
    // recomputation.
    kv25::diodeStageStep(s, 0.1f, 9.0f);
    EXPECT_NEAR(s.inputGain, referenceLaw(9.0, 0, 1.0, 0, 0).inputGain, 1e-12);
}

TEST(DiodeStage, InputAndDriveGuards) {
    // A non-finite input counts as 0, a large one as 16; a non-finite drive as 1, drives clamp to 1..32.
    const struct { float x, xSame, drive, driveSame; } cases[] = {
        {kNaN, 0.0f, 2.0f, 2.0f}, {kInf, 0.0f, 2.0f, 2.0f}, {-kInf, 0.0f, 2.0f, 2.0f}, {1e9f, 16.0f, 2.0f, 2.0f},
        {-40.0f, -16.0f, 2.0f, 2.0f}, {0.3f, 0.3f, kNaN, 1.0f}, {0.3f, 0.3f, 0.2f, 1.0f}, {0.3f, 0.3f, 100.0f, 32.0f},
        {0.3f, 0.3f, kInf, 1.0f}};
    for (const auto& c : cases) {
        kv25::DiodeStage a = makeDiode(48000, 3.9, 0.4, 0.2, 1.0, 0.1, 2.0);
        // Both stages start identical, so any later difference comes from how the guarded value
        // was handled.
        kv25::DiodeStage b = a;
        for (int n = 0; n < 64; ++n) {
            // The odd input comes once, at sample 10, and the equal samples after it show that it
            // left nothing different in the state. The odd drive is applied on every sample.
            const float ya = kv25::diodeStageStep(a, n == 10 ? c.x : 0.2f, c.drive);
            const float yb = kv25::diodeStageStep(b, n == 10 ? c.xSame : 0.2f, c.driveSame);
            ASSERT_EQ(std::bit_cast<uint32_t>(ya), std::bit_cast<uint32_t>(yb)) << n << " " << c.x << " " << c.drive;
        }
    }
}

TEST(DiodeStage, SeedsTheLadderOnlyAboveShapeFour) {
    // The limit is strict: shape 4.0 stays exactly silent, while 4.05 starts by itself.
    for (const auto& c : {std::pair{4.0, false}, std::pair{4.05, true}}) {
        kv25::DiodeStage s = makeDiode(48000, c.first, 0, 0, 0, 0.05, 3.0);
        float y = 0.0f;
        // With zero input, drive 1 and p = 0 the bias is 0 too, so only the seed can make the
        // state or the output nonzero.
        for (int n = 0; n < 16; ++n) y = kv25::diodeStageStep(s, 0.0f, 1.0f);
        EXPECT_EQ(s.ladder.state[0] != 0.0, c.second) << c.first;
        EXPECT_EQ(y != 0.0f, c.second) << c.first;
    }
}

TEST(DiodeStage, LadderLowPassesAndDcIsRemoved) {
    // With no feedback the four nodes form a low-pass; a 3 Hz remover pulls a constant input to 0.
    auto gainAt = [](double f) {
        kv25::DiodeStage s = makeDiode(48000, 0, 0, 0, 0, std::tan(kPi * 1000.0 / (2 * 48000)), 0.0);
        double acc = 0;
        for (int n = 0; n < 48000; ++n) {
            // An amplitude of 0.01 keeps the saturator almost linear, so the ratio measured is
            // that of the filter.
            const float y = kv25::diodeStageStep(s, static_cast<float>(0.01 * std::sin(2 * kPi * f * n / 48000)), 1.0f);
            // The first half second is left to settle.
            if (n >= 24000) acc += double(y) * y;
        }
        // Turns the mean square into a peak amplitude and divides by the input's 0.01.
        return std::sqrt(2 * acc / 24000) / 0.01;
    };
    const double low = gainAt(100), high = gainAt(8000);
    EXPECT_GT(low, 10 * high);
    kv25::DiodeStage s = makeDiode(48000, 3.9, 0.5, 0.3, 1.0, 0.05, 1.0);
    float y = 1.0f;
    // The 3 Hz remover has a time constant of 1 / (2 pi 3), about 53 ms, so five seconds leave far
    // less than the 1e-4 allowed.
    for (int n = 0; n < 5 * 48000; ++n) y = kv25::diodeStageStep(s, 0.4f, 6.0f);
    EXPECT_LT(std::fabs(y), 1e-4f);
}

TEST(DiodeStage, BoundedFiniteClearReproducesAndAllocatesNothing) {
    std::mt19937 rng(9);
    // The range goes beyond the input clamp of 16, so the clamp is exercised as well.
    std::uniform_real_distribution<float> dist(-20.0f, 20.0f);
    std::vector<float> in(20000);
    for (float& v : in) v = dist(rng);
    kv25::DiodeStage s = makeDiode(44100, 4.3, 1.0, 1.0, 1.0, 0.6, 5.0);
    std::vector<float> first(in.size()), second(in.size());
    // Taken after the vectors have their memory, so that only the stepping loop is counted.
    const std::size_t before = kv25test::allocationCount();
    // The drive differs from one sample to the next, so the law is evaluated on every step and its
    // work falls under the allocation check too.
    for (std::size_t i = 0; i < in.size(); ++i) first[i] = kv25::diodeStageStep(s, in[i], 1.0f + (i % 31));
    EXPECT_EQ(kv25test::allocationCount(), before);
    for (float y : first) ASSERT_TRUE(std::isfinite(y));
    kv25::clearDiodeStage(s);
    s.recompute = 1;
    // Together with the flag this puts the cache back to where the first run began, so that both
    // runs evaluate the law from their first sample.
    s.cachedDrive = -1.0f;
    for (std::size_t i = 0; i < in.size(); ++i) second[i] = kv25::diodeStageStep(s, in[i], 1.0f + (i % 31));
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

}  // namespace
