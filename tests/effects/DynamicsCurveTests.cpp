// Set-up of the drawn-curve unit: split responses, clamps, the redesign cache and the smoothing coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FilterResponse.h"
#include "effects/units/DynamicsCurve.h"

namespace {

using kv25::DynamicsCurveUnit;

// The section comes in by value, so clearing and running it here leaves the caller's unit
// untouched. Just channel 0 is measured.
double sectionGainDb(kv25::StereoBiquad s, double rate, double hz) {
    s.clear();
    return kv25test::measuredGainDb([&](float x) { return kv25::biquadStep(s, x, 0); }, rate, hz);
}

// Each section is measured alone. Two in series with the same shape would add their decibels, so a
// pair is about 6 dB down at its corner.
TEST(DynamicsCurve, SplitsAreButterworthPairsAtTheirCorners) {
    DynamicsCurveUnit unit;
    unit.prepare(48000.0);
    const float points[24] = {};
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 5.0f, 50.0f, points);
    // Q 1/sqrt 2 through the bilinear transform: |H|^2 = 1 / (1 + r^4), r = tan(pi f / rate) / tan(pi fc / rate)
    // for the low-pass and its inverse for the high-pass (-3 dB at the corner).
    auto expected = [](bool lowPass, double corner, double hz) {
        // The tangents carry the bilinear transform's frequency warping. For the 2000 Hz low-pass
        // at 8000 Hz, r is 0.57735 / 0.13165 = 4.385 rather than 4, which gives -25.7 dB instead
        // of -24.1.
        double r = std::tan(kv25test::kPiD * hz / 48000.0) / std::tan(kv25test::kPiD * corner / 48000.0);
        if (!lowPass) r = 1.0 / r;
        return -10.0 * std::log10(1.0 + r * r * r * r);
    };
    // Sections run in groups of four, two low-pass then two high-pass. The first group sits at the
    // low split and the other two at the high split: section 6 has 6 % 4 = 2, so it is a 2000 Hz
    // high-pass.
    for (int section = 0; section < 12; ++section) {
        const bool lowPass = section % 4 < 2;
        const double corner = section < 4 ? 200.0 : 2000.0;
        for (double hz : {corner / 4.0, corner, corner * 4.0})
            EXPECT_NEAR(sectionGainDb(unit.sections[section], 48000.0, hz), expected(lowPass, corner, hz), 0.1)
                << section << " at " << hz;
    }
    // This checks the reference formula itself: at the corner r = 1, so the gain is -10 log10(2).
    EXPECT_NEAR(expected(true, 200.0, 200.0), -3.0103, 1e-3);
}

TEST(DynamicsCurve, ClampsTheSplits) {
    struct Case {
        float low, high, lowOut, highOut;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 48 kHz the low split is held to 20..4800 Hz and the high split to at most 19200 Hz. The
    // high split's floor is 1.2 times the low split after clamping: a NaN pair gives 20, then 1.2
    // x 20 = 24.
    const Case cases[] = {{5.0f, 100.0f, 20.0f, 100.0f},       {10000.0f, 12000.0f, 4800.0f, 12000.0f},
                          {1000.0f, 1100.0f, 1000.0f, 1200.0f}, {1000.0f, 1e6f, 1000.0f, 19200.0f},
                          {nan, nan, 20.0f, 24.0f}};
    for (const Case& c : cases) {
        DynamicsCurveUnit unit;
        unit.prepare(48000.0);
        const float points[24] = {};
        kv25::setupDynamicsCurve(unit, c.low, c.high, 1.0f, 1.0f, points);
        EXPECT_EQ(unit.lowSplit, c.lowOut) << c.low;
        EXPECT_EQ(unit.highSplit, c.highOut) << c.high;
    }
}

TEST(DynamicsCurve, RedesignsOnlyWhenASplitChanges) {
    DynamicsCurveUnit unit;
    unit.prepare(48000.0);
    float points[24] = {};
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 1.0f, 1.0f, points);
    unit.sections[3].b0 = 5.0f;  // a mark that a redesign would overwrite
    points[7] = -12.0f;
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 3.0f, 9.0f, points);
    EXPECT_EQ(unit.sections[3].b0, 5.0f);
    EXPECT_EQ(unit.points[7], -12.0f);  // points always follow
    // Section 3 belongs to the low split, which has not moved, yet it is redesigned: a change of
    // either split rewrites it.
    kv25::setupDynamicsCurve(unit, 200.0f, 2100.0f, 3.0f, 9.0f, points);
    EXPECT_NE(unit.sections[3].b0, 5.0f);
}

TEST(DynamicsCurve, SmoothingCoefficients) {
    DynamicsCurveUnit unit;
    unit.prepare(48000.0);
    // The coefficient is exp(-1 / N) for a time constant of N samples: 480 samples are 10 ms here,
    // and 48 are 1 ms.
    EXPECT_FLOAT_EQ(unit.envelopeSlow, std::exp(-1.0 / 480.0));
    EXPECT_FLOAT_EQ(unit.envelopeFast, std::exp(-1.0 / 48.0));
    const float points[24] = {};
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 10.0f, 100.0f, points);
    EXPECT_FLOAT_EQ(unit.attack, std::exp(-1.0 / 480.0));
    EXPECT_FLOAT_EQ(unit.release, std::exp(-1.0 / 4800.0));
    // The option pair scales the exponent: attack runs six times as fast (10 ms becomes 80
    // samples), release half as fast (100 ms becomes 9600).
    EXPECT_FLOAT_EQ(unit.optionAttack, std::exp(-6.0 / 480.0));
    EXPECT_FLOAT_EQ(unit.optionRelease, std::exp(-0.5 / 4800.0));
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), points);
    EXPECT_FLOAT_EQ(unit.attack, std::exp(-1.0 / 4.8));  // at least 0.1 ms
    EXPECT_FLOAT_EQ(unit.release, std::exp(-1.0 / 4.8));
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, std::numeric_limits<float>::infinity(), -5.0f, points);
    EXPECT_FLOAT_EQ(unit.attack, std::exp(-1.0 / 4.8));  // non-finite counts as 0.1 ms
    EXPECT_FLOAT_EQ(unit.release, std::exp(-1.0 / 4.8));
}

TEST(DynamicsCurve, ResetClearsTheRunningStateOnly) {
    DynamicsCurveUnit unit;
    unit.prepare(48000.0);
    const float points[24] = {3.0f};
    kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 1.0f, 1.0f, points);
    // These marks go in after the set-up, so the reset alone can account for their return to zero.
    unit.sections[2].z1[1] = 0.5f;
    unit.power[1] = 2.0f;
    unit.gain[2] = -6.0f;
    const float b0 = unit.sections[2].b0;
    unit.reset();
    EXPECT_EQ(unit.sections[2].z1[1], 0.0f);
    EXPECT_EQ(unit.power[1], 0.0f);
    EXPECT_EQ(unit.gain[2], 0.0f);
    EXPECT_EQ(unit.sections[2].b0, b0);
    EXPECT_EQ(unit.points[0], 3.0f);
}

}  // namespace
