// Chorus and dimension modulation measured on the output: a ramp through a line reads back as its delay, so
// each tap's delay over time is known sample by sample (LFO offsets, tap order, phase wrap, ramp times).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/stages/ChorusStage.h"
#include "effects/stages/DimensionStage.h"

namespace {

using kv25::ChorusSettings;
using kv25::ChorusStage;
using kv25::DimensionSettings;
using kv25::DimensionStage;

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kSegment = 8192;     // ramp segments: longer than any delay the stages reach (55 ms)
constexpr double kSlope = 1e-3;    // per sample; small enough that float keeps 1e-3 sample of delay resolution
constexpr int kSettle = 3000;      // samples at a segment's start whose taps still read the previous segment

double rampAt(int n) { return kSlope * (n % kSegment); }

// Delay in samples of each output channel over n samples, for ramps fed on the chosen inputs; NaN where a
// tap still reads the previous ramp segment.
struct Delays {
    std::vector<double> left, right;
};

template <typename Stage>
Delays measure(Stage& stage, int n, bool rampLeft, bool rampRight, double outputScale = 1.0) {
    Delays d;
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(rampAt(i));
        float l = rampLeft ? x : 0.0f, r = rampRight ? x : 0.0f;
        stage.process(l, r);
        const bool valid = i % kSegment >= kSettle;
        const double pos = static_cast<double>(i % kSegment);
        d.left.push_back(valid ? pos - l * outputScale / kSlope : NAN);
        d.right.push_back(valid ? pos - r * outputScale / kSlope : NAN);
    }
    return d;
}

// The quarter cycle k (0..3) by which a delay curve leads the LFO phase n x hz / rate, with the largest
// deviation (samples) from base + depth x sin(2 pi (phase + k / 4)) ms over the valid samples.
struct Fit {
    int quarter = -1;
    double error = 1e9;
};
Fit quarterOf(const std::vector<double>& delay, double hz, double baseMs, double depthMs) {
    Fit best;
    for (int k = 0; k < 4; ++k) {
        double worst = 0.0;
        for (std::size_t i = 0; i < delay.size(); ++i) {
            if (std::isnan(delay[i])) continue;
            const double expected = (baseMs + depthMs * std::sin(kTwoPi * (hz * static_cast<double>(i) / kRate + 0.25 * k))) * 48.0;
            worst = std::max(worst, std::fabs(delay[i] - expected));
        }
        if (worst < best.error) best = {k, worst};
    }
    return best;
}

ChorusSettings chorus(float rate, float depth, float base) { return {true, rate, depth, base, 0.0f, 1.0f}; }

TEST(ChorusModulation, RightChannelRunsAQuarterCycleAhead) {
    ChorusStage stage;
    stage.setParameters(chorus(2.0f, 4.0f, 12.0f));
    stage.prepare(kRate);
    const Delays d = measure(stage, static_cast<int>(kRate), true, true);  // 1 s: two whole cycles
    const Fit left = quarterOf(d.left, 2.0, 12.0, 4.0), right = quarterOf(d.right, 2.0, 12.0, 4.0);
    EXPECT_EQ(left.quarter, 0);  // sin(2 pi phase), phase 0 at the first sample
    EXPECT_EQ(right.quarter, 1);
    EXPECT_LT(left.error, 0.05);
    EXPECT_LT(right.error, 0.05);
}

// Over many cycles the phase keeps its exact course (wrapping by subtracting whole cycles, never resetting).
TEST(ChorusModulation, PhaseWrapsWithoutDrift) {
    ChorusStage stage;
    const float rate = 7.3f;
    stage.setParameters(chorus(rate, 5.0f, 20.0f));
    stage.prepare(kRate);
    const int n = static_cast<int>(kRate * 12.0);  // about 88 cycles
    const Delays d = measure(stage, n, true, true);
    double phase = 0.0;
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        const double expectedL = (5.0 * std::sin(kTwoPi * phase) + 20.0) * 48.0;
        double q = phase + 0.25;
        if (q >= 1.0) q -= 1.0;
        const double expectedR = (5.0 * std::sin(kTwoPi * q) + 20.0) * 48.0;
        if (!std::isnan(d.left[i])) worst = std::max({worst, std::fabs(d.left[i] - expectedL), std::fabs(d.right[i] - expectedR)});
        phase += static_cast<double>(rate) / kRate;
        if (phase >= 1.0) phase -= std::floor(phase);
    }
    EXPECT_LT(worst, 0.05);  // samples; a phase error of 1e-4 cycle would already show as 0.15
}

TEST(ChorusModulation, SettingsGlideOverThirtyMilliseconds) {
    ChorusStage stage;
    stage.setParameters(chorus(0.01f, 0.0f, 5.0f));
    stage.prepare(kRate);
    for (int i = 0; i < kSettle; ++i) {
        float l = static_cast<float>(rampAt(i)), r = l;
        stage.process(l, r);
    }
    stage.setParameters(chorus(0.01f, 0.0f, 15.0f));
    std::vector<double> delay;
    for (int i = kSettle; i < kSettle + 2000; ++i) {
        float l = static_cast<float>(rampAt(i)), r = l;
        stage.process(l, r);
        delay.push_back(static_cast<double>(i) - l / kSlope);
    }
    // 0.03 s x 48 kHz = 1440 steps from 240 to 720 samples of delay.
    EXPECT_NEAR(delay[0], 240.0 + 480.0 / 1440.0, 0.01);
    EXPECT_NEAR(delay[719], 480.0, 0.01);
    EXPECT_LT(delay[1438], 720.0 - 0.1);
    EXPECT_NEAR(delay[1439], 720.0, 0.01);
    EXPECT_NEAR(delay[1999], 720.0, 0.01);
}

// Width 0.5 makes the side gain 1, so with a ramp in one line only the outputs are half a tap each:
// left-line ramp: left = tap A (phase 0), right = tap D (phase 0.75); right-line ramp: left = tap B (phase 0.5),
// right = tap C (phase 0.25).
TEST(DimensionModulation, FourTapsAtTheirQuarterCyclePhases) {
    const DimensionSettings s{true, 2.0f, 3.0f, 15.0f, 0.5f, 1.0f};
    const double scale = 2.0 / static_cast<double>(0.5f * 1.3f + 0.35f);
    ASSERT_NEAR(scale, 2.0, 1e-6);
    DimensionStage fromLeft, fromRight;
    fromLeft.setParameters(s);
    fromLeft.prepare(kRate);
    fromRight.setParameters(s);
    fromRight.prepare(kRate);
    const int n = static_cast<int>(kRate);
    const Delays a = measure(fromLeft, n, true, false, 2.0);
    const Delays b = measure(fromRight, n, false, true, 2.0);
    const Fit tapA = quarterOf(a.left, 2.0, 15.0, 3.0), tapD = quarterOf(a.right, 2.0, 15.0, 3.0);
    const Fit tapB = quarterOf(b.left, 2.0, 15.0, 3.0), tapC = quarterOf(b.right, 2.0, 15.0, 3.0);
    EXPECT_EQ(tapA.quarter, 0);
    EXPECT_EQ(tapC.quarter, 1);
    EXPECT_EQ(tapB.quarter, 2);
    EXPECT_EQ(tapD.quarter, 3);
    for (const Fit& f : {tapA, tapB, tapC, tapD}) EXPECT_LT(f.error, 0.05);
}

TEST(DimensionModulation, SettingsGlideOverFortyMilliseconds) {
    DimensionStage stage;
    stage.setParameters({true, 0.03f, 0.0f, 6.0f, 0.5f, 1.0f});
    stage.prepare(kRate);
    for (int i = 0; i < kSettle; ++i) {
        float l = static_cast<float>(rampAt(i)), r = 0.0f;
        stage.process(l, r);
    }
    stage.setParameters({true, 0.03f, 0.0f, 26.0f, 0.5f, 1.0f});
    std::vector<double> delay;
    for (int i = kSettle; i < kSettle + 2500; ++i) {
        float l = static_cast<float>(rampAt(i)), r = 0.0f;
        stage.process(l, r);
        delay.push_back(static_cast<double>(i) - 2.0 * l / kSlope);
    }
    // 0.04 s x 48 kHz = 1920 steps from 288 to 1248 samples of delay.
    EXPECT_NEAR(delay[959], 768.0, 0.05);
    EXPECT_LT(delay[1918], 1248.0 - 0.1);
    EXPECT_NEAR(delay[1919], 1248.0, 0.05);
    EXPECT_NEAR(delay[2499], 1248.0, 0.05);
}

}  // namespace
