// Grain pitch shifter: lifecycle over several rates, the measured pitch ratio, blend, history reads and alignment.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "UnitTestSignals.h"
#include "effects/units/GrainShifter.h"

namespace {

using kv25::GrainShifter;
using kv25test::Stereo;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float sanitized(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -32.0f, 32.0f);
}

// Runs the shifter over a stereo signal in place with a fixed shift and mix.
void runInPlace(GrainShifter& s, Stereo& io, float semitones, float mix, bool hq) {
    for (std::size_t i = 0; i < io.size(); ++i) s.process(io.left[i], io.right[i], semitones, mix, hq);
}

Stereo run(GrainShifter& s, const Stereo& in, float semitones, float mix, bool hq) {
    Stereo out = in;
    runInPlace(s, out, semitones, mix, hq);
    return out;
}

using kv25test::RateCase;

class GrainShifterRates : public ::testing::TestWithParam<RateCase> {
protected:
    void SetUp() override { shifter.prepare(GetParam().rate); }
    int samples(double seconds) const { return static_cast<int>(seconds * GetParam().rate); }
    GrainShifter shifter;
};

TEST_P(GrainShifterRates, OutputStaysFiniteAndWithinTheSampleLimit) {
    Stereo in = kv25test::noise(samples(0.6), 40.0f, 3);
    in.left[100] = kNaN;
    in.right[200] = kInf;
    in.left[300] = -kInf;
    const float shifts[] = {12.0f, -12.0f, 7.3f, -0.03f, kNaN, 40.0f};
    for (std::size_t i = 0; i < in.size(); ++i) {
        float l = in.left[i], r = in.right[i];
        shifter.process(l, r, shifts[(i / 4000) % 6], 1.0f, GetParam().hq);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
        ASSERT_LE(std::fabs(l), 32.0f) << i;
        ASSERT_LE(std::fabs(r), 32.0f) << i;
    }
}

TEST_P(GrainShifterRates, FallsSilentOnceTheHistoryHoldsOnlySilence) {
    run(shifter, kv25test::noise(samples(0.4), 1.0f, 5), 7.0f, 1.0f, GetParam().hq);
    // The history is 175 ms long and the anti-alias stages decay to exactly 0 within a few hundred samples.
    const Stereo tail = run(shifter, Stereo(samples(0.3)), 7.0f, 1.0f, GetParam().hq);
    for (int i = samples(0.2); i < samples(0.3); ++i) {
        ASSERT_EQ(tail.left[i], 0.0f) << i;
        ASSERT_EQ(tail.right[i], 0.0f) << i;
    }
}

TEST_P(GrainShifterRates, ClearReproducesTheOutputBitForBit) {
    const Stereo in = kv25test::noise(samples(0.5), 1.0f, 9);
    const Stereo first = run(shifter, in, 12.0f, 0.8f, GetParam().hq);
    run(shifter, kv25test::noise(samples(0.3), 2.0f, 10), -5.0f, 1.0f, GetParam().hq);  // leaves stale history
    shifter.reset();
    const Stereo second = run(shifter, in, 12.0f, 0.8f, GetParam().hq);
    EXPECT_TRUE(kv25test::bitEqual(first, second));
}

TEST_P(GrainShifterRates, ProcessingAllocatesNothing) {
    Stereo io = kv25test::noise(samples(0.5), 1.0f, 11);
    const std::size_t before = kv25test::allocationCount();
    runInPlace(shifter, io, 12.0f, 1.0f, GetParam().hq);  // includes alignment searches
    runInPlace(shifter, io, -7.0f, 0.5f, GetParam().hq);
    EXPECT_EQ(kv25test::allocationCount(), before);
}

TEST_P(GrainShifterRates, ShiftedSineHasTheRatioOfTheShift) {
    const double rate = GetParam().rate;
    constexpr double kInputHz = 300.0;
    for (float st : {12.0f, 7.0f, 3.0f, -5.0f, -12.0f}) {
        shifter.reset();
        const Stereo out = run(shifter, kv25test::sine(samples(0.9), rate, kInputHz, 0.5f), st, 1.0f, GetParam().hq);
        const double expected = kInputHz * std::exp2(st / 12.0);
        const int start = samples(0.4);  // past the first fill of the history
        const double peakLeft = kv25test::peakFrequency(out.left, start, samples(0.5), rate, expected);
        const double peakRight = kv25test::peakFrequency(out.right, start, samples(0.5), rate, expected);
        EXPECT_NEAR(peakLeft / expected, 1.0, 0.005) << st << " st";
        EXPECT_NEAR(peakRight / expected, 1.0, 0.005) << st << " st";
    }
}

TEST_P(GrainShifterRates, ConstantInputPassesAtUnityGain) {
    // sin^2 windows with 1/n spacing and weight 2/n add up to 1 for two and for four grains.
    for (float st : {7.0f, -7.0f}) {
        shifter.reset();
        Stereo in(samples(0.5));
        for (std::size_t i = 0; i < in.size(); ++i) in.left[i] = 0.7f, in.right[i] = -0.4f;
        const Stereo out = run(shifter, in, st, 1.0f, GetParam().hq);
        for (int i = samples(0.2); i < samples(0.5); ++i) {
            ASSERT_NEAR(out.left[i], 0.7f, 2e-6f) << st << " " << i;
            ASSERT_NEAR(out.right[i], -0.4f, 2e-6f) << st << " " << i;
        }
    }
}

TEST_P(GrainShifterRates, UpwardShiftSweepsEachGrainOncePerSpan) {
    // ratio 2 moves the phase by -1/A per sample: a full sweep every 80 ms, or 100 ms with high quality.
    const double span = GetParam().rate * (GetParam().hq ? 0.1 : 0.08);
    float l = 0.0f, r = 0.0f;
    shifter.process(l, r, 12.0f, 1.0f, GetParam().hq);
    EXPECT_NEAR(shifter.phase, 1.0 - 1.0 / span, 1e-12);
    const int total = static_cast<int>(std::lround(span));
    for (int i = 1; i < total / 2; ++i) shifter.process(l, r, 12.0f, 1.0f, GetParam().hq);
    EXPECT_NEAR(shifter.phase, 1.0 - (total / 2) / span, 1e-9);
    for (int i = total / 2; i < total; ++i) shifter.process(l, r, 12.0f, 1.0f, GetParam().hq);
    const double distanceToWrap = std::min(shifter.phase, 1.0 - shifter.phase);
    EXPECT_NEAR(distanceToWrap, std::fabs(total - span) / span, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rates, GrainShifterRates,
                         ::testing::ValuesIn(kv25test::kRateCases),
                         [](const auto& info) { return kv25test::rateCaseName(info.param); });

TEST(GrainShifter, UnpreparedShifterLeavesTheSamplesAlone) {
    GrainShifter s;
    float l = kNaN, r = 50.0f;
    s.process(l, r, 7.0f, 1.0f, false);
    EXPECT_TRUE(std::isnan(l));
    EXPECT_EQ(r, 50.0f);
}

TEST(GrainShifter, PrepareClampsTheRateAndSizesTheHistory) {
    struct Case {
        double rate, stored;
    };
    for (const Case& c : {Case{44100.0, 44100.0}, Case{kNaN, 48000.0}, Case{1000.0, 8000.0}, Case{1e6, 384000.0},
                          Case{96000.0, 96000.0}}) {
        GrainShifter s;
        s.prepare(c.rate);
        EXPECT_EQ(s.sampleRate, c.stored) << c.rate;
        EXPECT_EQ(s.length(), static_cast<int32_t>(std::ceil(0.175 * c.stored)) + 16) << c.rate;
        EXPECT_EQ(s.buffers[1].size(), s.buffers[0].size());
    }
}

TEST(GrainShifter, NoShiftOrNoMixGivesTheSanitisedInput) {
    struct Case {
        float semitones, mix;
    };
    const float inputs[] = {0.25f, -0.9f, kNaN, 40.0f, -kInf, 1e-40f, -33.0f, 3.0f};
    for (const Case& c : {Case{0.0f, 1.0f}, Case{7.0f, 0.0f}, Case{kNaN, 1.0f}, Case{7.0f, kNaN}, Case{-12.0f, -3.0f}}) {
        GrainShifter s;
        s.prepare(48000.0);
        Stereo in = kv25test::noise(20000, 1.0f, 4);
        for (std::size_t i = 0; i < in.size(); i += 97) in.left[i] = inputs[(i / 97) % 8], in.right[i] = inputs[(i / 89) % 8];
        const Stereo out = run(s, in, c.semitones, c.mix, true);
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out.left[i]), std::bit_cast<uint32_t>(sanitized(in.left[i])))
                << c.semitones << "/" << c.mix << " " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(out.right[i]), std::bit_cast<uint32_t>(sanitized(in.right[i]))) << i;
        }
    }
}

TEST(GrainShifter, BlendRisesLinearlyOverTheFirstTwentiethOfASemitone) {
    // After a long constant 1 the grains read 1 with weights that add up to 1; on a sample of 0 the output is
    // then the blend itself.
    struct Case {
        float semitones, mix, blend;
    };
    for (const Case& c : {Case{0.025f, 1.0f, 0.5f}, Case{-0.025f, 1.0f, 0.5f}, Case{0.05f, 1.0f, 1.0f},
                          Case{-0.05f, 0.6f, 0.6f}, Case{0.01f, 1.0f, 0.2f}, Case{0.025f, 0.4f, 0.2f},
                          Case{12.0f, 0.3f, 0.3f}}) {
        GrainShifter s;
        s.prepare(48000.0);
        Stereo in(12000);
        for (std::size_t i = 0; i + 1 < in.size(); ++i) in.left[i] = in.right[i] = 1.0f;
        const Stereo out = run(s, in, c.semitones, c.mix, false);
        EXPECT_NEAR(out.left.back(), c.blend, 2e-6f) << c.semitones << "/" << c.mix;
        EXPECT_NEAR(out.right.back(), c.blend, 2e-6f) << c.semitones << "/" << c.mix;
    }
}

TEST(GrainShifter, OnlyAnUpwardShiftWritesTheFilteredInput) {
    struct Case {
        float semitones;
        bool filtered;
    };
    for (const Case& c : {Case{5.0f, true}, Case{0.002f, true}, Case{0.001f, false}, Case{0.0f, false}, Case{-5.0f, false}}) {
        GrainShifter s;
        s.prepare(48000.0);
        float l = 1.0f, r = -0.5f;
        s.process(l, r, c.semitones, 1.0f, false);
        // First call: every stage starts at 0, so four stages give k^4 of the input.
        const float k = s.smoothing;
        const float k4 = k * k * k * k;
        EXPECT_FLOAT_EQ(s.buffers[0][0], c.filtered ? k4 : 1.0f) << c.semitones;
        EXPECT_FLOAT_EQ(s.buffers[1][0], c.filtered ? -0.5f * k4 : -0.5f) << c.semitones;
    }
}

TEST(GrainShifter, FirstCallComputesRatioAndCoefficientThenEvery32Samples) {
    GrainShifter s;
    s.prepare(48000.0);
    float l = 0.0f, r = 0.0f;
    s.process(l, r, 7.0f, 1.0f, false);
    EXPECT_DOUBLE_EQ(s.ratio, std::exp2(7.0 / 12.0));
    EXPECT_EQ(s.lastSemitones, 7.0f);
    EXPECT_FLOAT_EQ(s.smoothing, static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 0.43 / std::exp2(7.0 / 12.0))));

    // The ratio follows the shift at once; the anti-alias coefficient only at the next 32-sample refresh.
    const float before = s.smoothing;
    s.process(l, r, -3.0f, 1.0f, false);
    EXPECT_DOUBLE_EQ(s.ratio, std::exp2(-3.0 / 12.0));
    for (int i = 2; i < 32; ++i) s.process(l, r, -3.0f, 1.0f, false);
    EXPECT_EQ(s.smoothing, before);
    s.process(l, r, -3.0f, 1.0f, false);  // call 33
    EXPECT_FLOAT_EQ(s.smoothing, static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 0.43)));  // ratio below 1 counts as 1
}

// A history of a known smooth signal: channel 0 holds f(age), channel 1 holds -f(age). Between calls the
// write index has moved on, so delay 1 is the sample written last (age 0).
class GrainShifterReads : public ::testing::Test {
protected:
    static float f(double age) { return static_cast<float>(std::sin(0.05 * age) + 0.3 * std::cos(0.011 * age)); }
    void SetUp() override {
        s.prepare(48000.0);
        for (int i = kWritten - 1; i >= 0; --i) {
            float l = f(i), r = -f(i);
            s.process(l, r, 0.0f, 0.0f, false);  // no shift: the raw input goes into the history
        }
    }
    static constexpr int kWritten = 500;
    GrainShifter s;
};

TEST_F(GrainShifterReads, IntegralDelaysReadTheSampleWritten) {
    for (int d : {1, 2, 17, 400, kWritten - 2}) {
        EXPECT_EQ(s.read(0, d, false), f(d - 1)) << d;
        EXPECT_EQ(s.read(0, d, true), f(d - 1)) << d;
        EXPECT_EQ(s.read(1, d, false), -f(d - 1)) << d;
    }
}

TEST_F(GrainShifterReads, CubicReadsFollowASmoothSignalCloserThanLinearOnes) {
    double linearError = 0.0, cubicError = 0.0;
    for (double d = 2.0; d + 3.0 <= kWritten; d += 0.37) {
        linearError = std::max(linearError, static_cast<double>(std::fabs(s.read(0, d, false) - f(d - 1))));
        cubicError = std::max(cubicError, static_cast<double>(std::fabs(s.read(0, d, true) - f(d - 1))));
    }
    EXPECT_LT(cubicError, linearError / 10.0);
    EXPECT_LT(cubicError, 1e-5);
}

TEST_F(GrainShifterReads, CubicFallsBackToLinearNearBothEndsAndNothingIsReadBeyondTheHistory) {
    EXPECT_EQ(s.read(0, 1.5, true), s.read(0, 1.5, false));                    // delay below 2
    EXPECT_EQ(s.read(0, kWritten - 2.5, true), s.read(0, kWritten - 2.5, false));  // delay + 3 beyond filled
    EXPECT_NE(s.read(0, 100.5, true), s.read(0, 100.5, false));
    EXPECT_EQ(s.read(0, kWritten - 1.5, false), 0.0f);  // delay + 2 > filled
    EXPECT_EQ(s.read(1, 1e9, true), 0.0f);
    EXPECT_EQ(s.read(0, std::numeric_limits<double>::quiet_NaN(), false), 0.0f);
    EXPECT_EQ(s.read(0, -0.5, false), 0.0f);
    GrainShifter empty;
    EXPECT_EQ(empty.read(0, 10.0, false), 0.0f);
}

TEST(GrainShifterAlignment, FindsTheOffsetThatReadsTheReferenceItself) {
    // A history that is silent but for one smooth bump: the reference window lies on the bump, so only the
    // candidate at a + o = b matches it exactly, and the score falls off smoothly around it.
    for (double b : {2000.0, 3500.0}) {
        GrainShifter s;
        s.prepare(48000.0);
        const int written = s.length() - 1;
        for (int age = written - 1; age >= 0; --age) {
            const double x = (age - (b + 12.0)) / 9.0;
            float l = static_cast<float>(std::exp(-x * x)), r = static_cast<float>(0.5 * x * std::exp(-x * x));
            s.process(l, r, 0.0f, 0.0f, false);  // no shift: the raw input goes into the history
        }
        for (double o : {-301.0, 0.0, 7.0, -2.0, 1100.0, -1199.0, 1200.0}) {
            const double a = b - o;
            EXPECT_EQ(s.findAlignment(a, b), o) << a << " " << b;
        }
    }
}

TEST(GrainShifterAlignment, SilentReferenceOrShortHistoryGivesNoOffset) {
    GrainShifter s;
    s.prepare(48000.0);
    for (int i = 0; i < 3000; ++i) {
        float l = i < 2000 ? 0.0f : 0.5f, r = 0.0f;  // the oldest 1000 samples are silent
        s.process(l, r, 0.0f, 0.0f, false);
    }
    EXPECT_EQ(s.findAlignment(500.0, 1500.0), 0.0);  // reference in the silent part
    // Every candidate window leaves the stored history: nothing beats the initial score, offset 0.
    EXPECT_EQ(s.findAlignment(5000.0, 300.0), 0.0);
}

TEST(GrainShifterAlignment, GrainsRealignOnlyOnceEnoughHistoryIsStored) {
    GrainShifter s;
    s.prepare(48000.0);
    const Stereo in = kv25test::noise(12000, 1.0f, 21);
    // 0.05 x rate + A + 36 = 6276 samples must be stored before any search runs.
    for (std::size_t i = 0; i < 6000; ++i) {
        float l = in.left[i], r = in.right[i];
        s.process(l, r, 12.0f, 1.0f, false);
    }
    EXPECT_EQ(s.grainOffset[0], 0.0);
    EXPECT_EQ(s.grainOffset[1], 0.0);
    for (std::size_t i = 6000; i < in.size(); ++i) {
        float l = in.left[i], r = in.right[i];
        s.process(l, r, 12.0f, 1.0f, false);
    }
    EXPECT_TRUE(s.grainOffset[0] != 0.0 || s.grainOffset[1] != 0.0);
    for (double o : s.grainOffset) {
        EXPECT_EQ(o, std::floor(o));
        EXPECT_LE(std::fabs(o), 1200.0);  // within +-25 ms
    }
}

}  // namespace
