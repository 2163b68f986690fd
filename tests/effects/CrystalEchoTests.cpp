// Crystal echo: lifecycle over several rates, echo delay and feedback measured on an impulse, gains and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ReferenceRender.h"
#include "UnitTestSignals.h"
#include "effects/units/CrystalEcho.h"

namespace {

using kv25::CrystalEchoUnit;
using kv25test::Stereo;

// The Pitch type's controls as the slot hands them: catalogue defaults unless a test says otherwise.
struct Controls {
    float c[16] = {7.0f, 2.0f, 9.0f, 60.0f, 0.0f, 0.0f, 25.0f};
    float d[24] = {-12.0f, 80.0f, 120.0f, 25.0f, 50.0f, 0.0f, 35.0f, 30.0f, 3.0f, 300.0f, 450.0f, 100.0f};
    int voices = 2;
    bool hq = false;
};

// A clean echo for impulse measurements: no shift, sine-squared grains of 16 samples, no smear.
Controls impulseControls() {
    Controls k;
    k.c[0] = 0.0f;   // SHIFT A
    k.d[0] = 0.0f;   // SHIFT B
    k.c[3] = 67.5f;  // WINDOW: shape 0.5, sine squared
    k.d[6] = 0.0f;   // SMEAR
    k.d[9] = k.d[10] = 0.2f;  // REVERSE A/B: below 16 samples
    k.d[1] = 100.0f;          // DELAY A
    k.d[2] = 230.0f;          // DELAY B
    return k;
}

void runInPlace(CrystalEchoUnit& u, Stereo& io, const Controls& k) {
    for (std::size_t i = 0; i < io.size(); ++i)
        kv25::crystalEchoProcess(u, io.left[i], io.right[i], k.c, k.d, k.voices, k.hq);
}

Stereo run(CrystalEchoUnit& u, const Stereo& in, const Controls& k) {
    Stereo out = in;
    runInPlace(u, out, k);
    return out;
}

Stereo impulse(int n) {
    Stereo s(n);
    s.left[0] = 1.0f;
    return s;
}

int firstNonZero(const std::vector<float>& x, int from = 0) {
    for (int i = from; i < static_cast<int>(x.size()); ++i)
        if (x[i] != 0.0f) return i;
    return -1;
}

// Area of one echo around sample `at`, less the slow level left by the feedback's DC leak just after it.
double echoArea(const std::vector<float>& x, double at, int grain) {
    const int from = static_cast<int>(at) - 4, len = 2 * grain + 48;
    double area = 0.0, after = 0.0;
    for (int i = from; i < from + len; ++i) area += x[i];
    for (int i = from + len; i < from + 2 * len; ++i) after += x[i];
    return area - after;
}

using kv25test::RateCase;

class CrystalEchoRates : public ::testing::TestWithParam<RateCase> {
protected:
    void SetUp() override { unit.prepare(GetParam().rate); }
    int samples(double seconds) const { return static_cast<int>(seconds * GetParam().rate); }
    Controls controls() const {
        Controls k;
        k.hq = GetParam().hq;
        return k;
    }
    CrystalEchoUnit unit;
};

TEST_P(CrystalEchoRates, OutputStaysFiniteAndBoundedAtFullFeedbackAndCrossFeed) {
    Controls k = controls();
    k.c[6] = 85.0f;  // FEEDBACK
    k.d[3] = 85.0f;  // FEEDBACK B
    k.d[5] = 60.0f;  // CROSS FEED
    k.d[6] = 100.0f;
    Stereo in = kv25test::noise(samples(2.0), 32.0f, 3);
    in.left[10] = std::numeric_limits<float>::quiet_NaN();
    in.right[20] = std::numeric_limits<float>::infinity();
    const Stereo out = run(unit, in, k);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        // |grain output| <= 32, three all-passes at most 1.57 each, then sqrt 2
        ASSERT_LE(std::fabs(out.left[i]), 180.0f) << i;
        ASSERT_LE(std::fabs(out.right[i]), 180.0f) << i;
    }
    for (int t = 0; t < 2; ++t) EXPECT_LE(std::fabs(unit.feedback[t]), 8.0f);
}

TEST_P(CrystalEchoRates, FallsExactlySilentAfterTheTail) {
    // Default controls: 25 % feedback on both lines; subnormal states are stored as 0, so the tail ends.
    const Controls k = controls();
    run(unit, kv25test::noise(samples(0.3), 1.0f, 5), k);
    Stereo io(samples(0.5));
    int silentFrom = -1;
    for (int block = 0; block < 60 && silentFrom < 0; ++block) {  // up to 30 s
        std::fill(io.left.begin(), io.left.end(), 0.0f);
        std::fill(io.right.begin(), io.right.end(), 0.0f);
        runInPlace(unit, io, k);
        bool silent = true;
        for (std::size_t i = 0; i < io.size() && silent; ++i) silent = io.left[i] == 0.0f && io.right[i] == 0.0f;
        if (silent) silentFrom = block;
    }
    ASSERT_GE(silentFrom, 0) << "still sounding after 30 s";
    // Once silent it stays silent: nothing is left in the loop.
    runInPlace(unit, io, k);
    for (std::size_t i = 0; i < io.size(); ++i) ASSERT_TRUE(io.left[i] == 0.0f && io.right[i] == 0.0f) << i;
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(unit.feedbackLow[t], 0.0f);
        EXPECT_EQ(unit.feedbackDc[t], 0.0f);
    }
}

TEST_P(CrystalEchoRates, ClearReproducesTheOutputBitForBit) {
    const Controls k = controls();
    const Stereo in = kv25test::noise(samples(1.0), 1.0f, 9);
    const Stereo first = run(unit, in, k);
    run(unit, kv25test::noise(samples(0.5), 2.0f, 10), k);  // leaves stale ring contents and states
    unit.reset();
    EXPECT_TRUE(kv25test::bitEqual(first, run(unit, in, k)));
}

TEST_P(CrystalEchoRates, ProcessingAllocatesNothing) {
    Controls k = controls();
    Stereo io = kv25test::noise(samples(0.3), 1.0f, 11);
    const std::size_t before = kv25test::allocationCount();
    runInPlace(unit, io, k);
    k.c[0] = -5.0f;
    k.voices = 1;
    runInPlace(unit, io, k);
    EXPECT_EQ(kv25test::allocationCount(), before);
}

TEST_P(CrystalEchoRates, ImpulseEchoesAfterEachLinesDelay) {
    // An unshifted grain reads the line between the base delay (DELAY + 10 samples) and base + 2 x grain, so
    // the first echo cannot come earlier and carries the whole impulse (0.85 of the left input on line A,
    // 0.15 on line B); BALANCE 50 gives both lines gain 1.
    const double rate = GetParam().rate;
    Controls k = impulseControls();
    k.hq = GetParam().hq;
    k.c[6] = k.d[3] = 0.0f;  // no feedback: one echo per line
    const int grain = std::max(16, static_cast<int>(rate * 0.0002));
    const Stereo out = run(unit, impulse(samples(0.5)), k);
    struct Line {
        const std::vector<float>& x;
        double delayMs, share;
    };
    for (const Line& line : {Line{out.left, 100.0, 0.85}, Line{out.right, 230.0, 0.15}}) {
        const double base = rate * line.delayMs * 0.001 + 10.0;
        const int first = firstNonZero(line.x);
        EXPECT_GE(first, base - 1.0) << line.delayMs;
        EXPECT_LE(first, base + 2.0 * grain) << line.delayMs;
        double area = 0.0;
        int last = first;
        for (int i = first; i < static_cast<int>(line.x.size()); ++i)
            if (line.x[i] != 0.0f) area += line.x[i], last = i;
        EXPECT_LE(last, base + 2.0 * grain + 1.0) << line.delayMs;
        EXPECT_NEAR(area, line.share, 0.004) << line.delayMs;
    }
}

TEST_P(CrystalEchoRates, FeedbackAndCrossFeedScaleTheRepeats) {
    // With DELAY A 100 ms and DELAY B 230 ms every repeat lands at its own time: line A's second echo at
    // 200 ms, the cross-fed echoes at 330 ms (A from B on the left, B from A on the right), line B's own at 460 ms.
    const double rate = GetParam().rate;
    const int grain = std::max(16, static_cast<int>(rate * 0.0002));
    struct Case {
        float fa, fb, cross;
    };
    for (const Case& c : {Case{50.0f, 50.0f, 0.0f}, Case{80.0f, 40.0f, 60.0f}, Case{25.0f, 85.0f, 30.0f}}) {
        unit.reset();
        Controls k = impulseControls();
        k.hq = GetParam().hq;
        k.c[6] = c.fa;
        k.d[3] = c.fb;
        k.d[5] = c.cross;
        const Stereo out = run(unit, impulse(samples(0.6)), k);
        const double a = rate * 0.1 + 10.0, b = rate * 0.23 + 10.0;
        const double fa = c.fa * 0.01, fb = c.fb * 0.01, x = c.cross * 0.01;
        const double a1 = echoArea(out.left, a, grain), b1 = echoArea(out.right, b, grain);
        EXPECT_NEAR(a1, 0.85, 0.01);
        EXPECT_NEAR(b1, 0.15, 0.01);
        struct Repeat {
            double measured, expected;
            const char* what;
        };
        for (const Repeat& r : {Repeat{echoArea(out.left, 2 * a, grain), a1 * fa * (1 - x), "A from A"},
                                Repeat{echoArea(out.left, a + b, grain), b1 * fb * x, "A from B"},
                                Repeat{echoArea(out.right, a + b, grain), a1 * fa * x, "B from A"},
                                Repeat{echoArea(out.right, 2 * b, grain), b1 * fb * (1 - x), "B from B"}}) {
            // the DC leak takes a few per cent of each repeat
            EXPECT_NEAR(r.measured, r.expected, 0.06 * r.expected + 1e-3) << r.what << " " << c.fa << "/" << c.fb << "/" << c.cross;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CrystalEchoRates,
                         ::testing::ValuesIn(kv25test::kRateCases),
                         [](const auto& info) { return kv25test::rateCaseName(info.param); });

class CrystalEcho : public ::testing::Test {
protected:
    void SetUp() override { unit.prepare(48000.0); }
    CrystalEchoUnit unit;
};

TEST_F(CrystalEcho, OneVoiceSoundsLineAAloneOnTheLeft) {
    const Stereo in = kv25test::noise(48000, 1.0f, 2);
    Controls one;
    one.voices = 1;
    const Stereo solo = run(unit, in, one);
    for (float r : solo.right) ASSERT_EQ(r, 0.0f);

    // BALANCE 0 with two voices has the same gains (cos 0 = 1, sin 0 = 0).
    unit.reset();
    Controls left = one;
    left.voices = 2;
    left.d[4] = 0.0f;
    EXPECT_TRUE(kv25test::bitEqual(solo, run(unit, in, left)));

    // BALANCE 50: both lines at 1.4142135 x cos(pi / 4) = 1, so the left is line A at unity.
    unit.reset();
    Controls half = one;
    half.voices = 3;
    half.d[4] = 50.0f;
    const Stereo both = run(unit, in, half);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(both.left[i], solo.left[i] / 1.4142135f, 1e-6f) << i;
}

TEST_F(CrystalEcho, ShortReverseLengthsStillGiveGrainsOf16Samples) {
    // At 48 kHz 0.2 ms and 0.1 ms are both below 16 samples; 0.5 ms (24 samples) is not.
    Controls k = impulseControls();
    const Stereo in = kv25test::noise(24000, 1.0f, 6);
    const Stereo at02 = run(unit, in, k);
    unit.reset();
    k.d[9] = k.d[10] = 0.1f;
    EXPECT_TRUE(kv25test::bitEqual(at02, run(unit, in, k)));
    unit.reset();
    k.d[9] = k.d[10] = 0.5f;
    EXPECT_FALSE(kv25test::bitEqual(at02, run(unit, in, k)));
}

TEST_F(CrystalEcho, LinesReadLinearlyUpToRatio102AndThroughTheWindowedReaderAbove) {
    // A linear read of an impulse touches two output samples per grain hit; the 16-tap windowed reader
    // spreads each hit over many.
    struct Case {
        float shift;
        bool windowed;
    };
    for (const Case& c : {Case{0.0f, false}, Case{0.34f, false}, Case{0.35f, true}, Case{1.0f, true}}) {
        unit.reset();
        Controls k = impulseControls();
        k.c[0] = c.shift;
        k.c[6] = 0.0f;
        const Stereo out = run(unit, impulse(9600), k);
        int nonZero = 0;
        for (float v : out.left) nonZero += v != 0.0f;
        if (c.windowed)
            EXPECT_GE(nonZero, 20) << c.shift;
        else
            EXPECT_LE(nonZero, 8) << c.shift;
        EXPECT_GT(nonZero, 0) << c.shift;
    }
}

TEST_F(CrystalEcho, RatiosFollowTheShiftsEvery32Samples) {
    Controls k;
    float l = 0.0f, r = 0.0f;
    kv25::crystalEchoProcess(unit, l, r, k.c, k.d, k.voices, k.hq);  // first call after clear updates
    EXPECT_DOUBLE_EQ(unit.ratio[0], std::exp2(7.0 / 12.0));
    EXPECT_DOUBLE_EQ(unit.ratio[1], 0.5);
    k.c[0] = 12.0f;
    for (int i = 1; i < 32; ++i) kv25::crystalEchoProcess(unit, l, r, k.c, k.d, k.voices, k.hq);
    EXPECT_DOUBLE_EQ(unit.ratio[0], std::exp2(7.0 / 12.0));
    kv25::crystalEchoProcess(unit, l, r, k.c, k.d, k.voices, k.hq);  // call 33
    EXPECT_DOUBLE_EQ(unit.ratio[0], 2.0);
}

TEST_F(CrystalEcho, UnpreparedUnitLeavesTheSamplesAlone) {
    CrystalEchoUnit fresh;
    Controls k;
    float l = 0.3f, r = -7.0f;
    kv25::crystalEchoProcess(fresh, l, r, k.c, k.d, k.voices, k.hq);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -7.0f);
}

TEST(CrystalEchoPrepare, SizesTheRingsAtTheClampedRate) {
    struct Case {
        double rate, stored;
    };
    for (const Case& c : {Case{48000.0, 48000.0}, Case{std::numeric_limits<double>::quiet_NaN(), 48000.0},
                          Case{100.0, 8000.0}, Case{1e7, 384000.0}, Case{44100.0, 44100.0}}) {
        CrystalEchoUnit u;
        u.prepare(c.rate);
        EXPECT_EQ(u.sampleRate, static_cast<float>(c.stored));
        for (const auto& line : u.lines) EXPECT_EQ(line.length(), static_cast<int32_t>(6.1 * c.stored) + 32);
        const double seconds[3] = {0.0053, 0.0117, 0.0191};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(u.smear.length[k], static_cast<int32_t>(seconds[k] * c.stored) + 32);
            EXPECT_EQ(u.smear.length[3 + k], static_cast<int32_t>(1.137 * seconds[k] * c.stored) + 32);
        }
        EXPECT_EQ(u.grainPhase[0], 0.07);
        EXPECT_EQ(u.grainPhase[1], 0.43);
        EXPECT_FLOAT_EQ(u.dcCoef, static_cast<float>(1.0 - std::exp(-62.831856 / c.stored)));
    }
}

}  // namespace

// The crystal echo against renders taken from an earlier form of its code, whose grain sines came from the
// standard library's sine and cosine. Later forms may take them from another deterministic sine; this holds
// them within a tiny share of the signal's peak over seconds of long, cross-fed, smeared feedback, where
// rounding differences recirculate. KV25_WRITE_CRYSTAL_REFERENCE=1 writes the renders anew (only from code
// whose output is to become the reference).
struct ReferenceCase {
    const char* name;
    bool hq;
    float shiftA, shiftB, window, feedbackA, feedbackB, crossFeed, smear, reverseA, reverseB, delayA, delayB;
    bool glide = false;  // REVERSE, DELAY and SHIFT B glide over the first 3 s (a new grain geometry every sample)
};
const ReferenceCase kReferenceCases[] = {
    {"windowed", false, 7.0f, -12.0f, 15.0f, 85.0f, 85.0f, 60.0f, 100.0f, 120.0f, 300.0f, 80.0f, 120.0f},
    {"hq_windowed", true, 12.0f, 5.0f, 120.0f, 80.0f, 70.0f, 30.0f, 60.0f, 40.0f, 500.0f, 20.0f, 300.0f},
    {"hq_linear", true, -5.0f, 0.2f, 67.5f, 85.0f, 85.0f, 10.0f, 35.0f, 1000.0f, 20.0f, 150.0f, 0.0f},
    {"hq_gliding", true, 9.0f, 0.0f, 90.0f, 80.0f, 80.0f, 40.0f, 50.0f, 30.0f, 700.0f, 10.0f, 400.0f, true},
};
constexpr double kReferenceRate = 24000.0;
constexpr int kReferenceBlock = 64;
constexpr int kReferenceKeepEvery = 16;  // the file holds one block in 16

// Kept blocks of a 4 s render, interleaved left/right.
std::vector<float> referenceRender(const ReferenceCase& rc) {
    CrystalEchoUnit u;
    u.prepare(kReferenceRate);
    Controls k;
    k.hq = rc.hq;
    k.c[0] = rc.shiftA;
    k.d[0] = rc.shiftB;
    k.c[3] = rc.window;
    k.c[6] = rc.feedbackA;
    k.d[3] = rc.feedbackB;
    k.d[5] = rc.crossFeed;
    k.d[6] = rc.smear;
    k.d[9] = rc.reverseA;
    k.d[10] = rc.reverseB;
    k.d[1] = rc.delayA;
    k.d[2] = rc.delayB;
    // A noise burst, then clicks into the ringing lines.
    const int n = static_cast<int>(4.0 * kReferenceRate);
    const Stereo burst = kv25test::noise(static_cast<int>(0.4 * kReferenceRate), 0.7f, 12);
    Stereo in(n);
    std::copy(burst.left.begin(), burst.left.end(), in.left.begin());
    std::copy(burst.right.begin(), burst.right.end(), in.right.begin());
    for (std::size_t i = static_cast<std::size_t>(0.9 * kReferenceRate); i + 97 < in.size(); i += static_cast<std::size_t>(0.7 * kReferenceRate))
        in.left[i] = in.right[i + 97] = 0.8f;
    if (!rc.glide) return kv25test::keptBlocks(run(u, in, k), kReferenceBlock, kReferenceKeepEvery);
    // The lengths swap between the lines and line B's shift crosses the windowed reads' threshold.
    Stereo out = in;
    const int glide = static_cast<int>(3.0 * kReferenceRate);
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(std::min(i, glide)) / static_cast<float>(glide);
        k.d[9] = rc.reverseA + (rc.reverseB - rc.reverseA) * t;
        k.d[10] = rc.reverseB + (rc.reverseA - rc.reverseB) * t;
        k.d[1] = rc.delayA + (rc.delayB - rc.delayA) * t;
        k.d[2] = rc.delayB + (rc.delayA - rc.delayB) * t;
        k.d[0] = rc.shiftB + 3.0f * t;
        kv25::crystalEchoProcess(u, out.left[i], out.right[i], k.c, k.d, k.voices, k.hq);
    }
    return kv25test::keptBlocks(out, kReferenceBlock, kReferenceKeepEvery);
}

TEST(CrystalEchoReference, StaysWithinATinyShareOfTheEarlierRender) {
    const bool write = std::getenv("KV25_WRITE_CRYSTAL_REFERENCE") != nullptr;
    for (const ReferenceCase& rc : kReferenceCases)
        kv25test::expectNearReference(referenceRender(rc), std::string(KV25_TEST_DATA_DIR) + "/crystal_" + rc.name + ".f32", write,
                                      rc.name, 2 * kReferenceBlock);
}

// Each path the processor has (the sample built for AVX2 and its windowed reads, or the baseline) gives the
// same bits, through the lines' filling, long cross-fed feedback and gliding grain geometry.
TEST(CrystalEchoPaths, EveryPathGivesTheSameBits) {
    if (!kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "one path only";
    const kv25::detail::SimdPath saved = kv25::detail::sincBatchPath();
    for (const ReferenceCase& rc : kReferenceCases) {
        kv25::detail::sincBatchPath() = kv25::detail::SimdPath::Sse2;
        const std::vector<float> baseline = referenceRender(rc);
        kv25::detail::sincBatchPath() = kv25::detail::SimdPath::Avx2;
        const std::vector<float> wide = referenceRender(rc);
        ASSERT_EQ(baseline.size(), wide.size());
        for (std::size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(baseline[i]), std::bit_cast<uint32_t>(wide[i])) << rc.name << " " << i;
    }
    kv25::detail::sincBatchPath() = saved;
}
