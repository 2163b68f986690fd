// Tone filter designs: breakpoint values, resonance laws, stability bound, clamps and caches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FilterResponse.h"
#include "effects/units/ToneFilterDesigns.h"

namespace {

using kv25test::kPiD;

// prepare runs before the design because the design call takes no rate of its own, and a later
// prepare would drop the design cache. The unit comes back by value, so a test can read its
// coefficients directly.
kv25::ToneFilterAUnit resonator(double rate, int voicing, float fc, float res) {
    kv25::ToneFilterAUnit u;
    u.prepare(rate);
    kv25::designResonator(u, voicing, fc, res);
    return u;
}

kv25::ToneFilterBUnit ladder(double rate, int poles, float fc, float res) {
    kv25::ToneFilterBUnit u;
    u.prepare(rate);
    kv25::designLadder(u, poles, fc, res);
    return u;
}

// Here steep selects the slope, and tests pass it as 0 or 1 through the conversion to bool.
kv25::BandFilterUnit band(double rate, int kind, bool steep, float fc, float res) {
    kv25::BandFilterUnit u;
    u.prepare(rate);
    kv25::setupSvfBand(u, kind, steep, fc, res);
    return u;
}

TEST(DesignLadder, FeedbackAtTheTop) {
    EXPECT_DOUBLE_EQ(ladder(48000.0, 4, 1000.0f, 1.0f).k, 3.995);
    EXPECT_NEAR(ladder(48000.0, 4, 1000.0f, 0.9f).k, 3.61343629251, 1e-6);
    // Resonance 0.95 lies midway between the one-pole entry at 0.9 and the shared top value 3.995,
    // so k is their mean, about 3.7978. The tolerance is 1e-6 because 0.95f is not exactly 0.95.
    EXPECT_NEAR(ladder(48000.0, 1, 1000.0f, 0.95f).k, 0.5 * (3.60056682182 + 3.995), 1e-6);
}

TEST(DesignLadder, BreakpointValues) {
    for (double rate : {44100.0, 96000.0}) {
        const kv25::ToneFilterBUnit u = ladder(rate, 4, 1000.0f, 0.0f);
        // The ladder scales its cutoff before the tangent prewarp. At 44100 Hz T is about 0.0706,
        // which gives g of about 0.0659.
        const double T = std::tan(kPiD * 0.989374242381 * 1000.0 / rate);
        EXPECT_NEAR(u.g, T / (1.0 + T), 1e-12);
        EXPECT_NEAR(u.k, 0.0186767050084, 1e-12);
        EXPECT_NEAR(u.outputGain, std::pow(10.0, 0.05 * 0.146338444606), 1e-12);
        // n solves the feedback around four one-pole stages within the same sample, so g enters to
        // the fourth power, once for each stage.
        EXPECT_NEAR(u.n, 1.0 / (1.0 + u.k * std::pow(u.g, 4)), 1e-12);
        const kv25::ToneFilterBUnit v = ladder(rate, 2, 1000.0f, 0.6f);
        EXPECT_NEAR(v.k, 2.44638783255, 1e-6);
        EXPECT_NEAR(v.outputGain, std::pow(10.0, 0.05 * -0.130839467388), 1e-6);
    }
    // The pole count is held to 1 through 4, so 9 becomes 4 and -2 becomes 1.
    EXPECT_EQ(ladder(48000.0, 9, 1000.0f, 0.2f).poles, 4);
    EXPECT_EQ(ladder(48000.0, -2, 1000.0f, 0.2f).poles, 1);
}

TEST(DesignResonator, TopEntryAndStabilityBound) {
    // Rows are voicings; columns are a1, a2, a3, a4, w2 and w3. Resonances from 0.95 upward all
    // land on this entry, including the out-of-range 4.0.
    const double table95[3][6] = {
        {5.59173742883, 9.96178342789, 5.6922842275, 8.61165375172, -0.242008839347, -8.15634034437},
        {6.49996061906, 12.3420720078, 6.6158429073, 10.849400773, 0.370636385302, 12.1681679897},
        {4.04769444232, 6.12205715135, 4.12169298026, 4.95736474498, 0.108458122446, 3.96451182929}};
    for (int v = 0; v < 3; ++v) {
        for (float res : {0.95f, 0.99f, 1.0f, 4.0f}) {
            const kv25::ToneFilterAUnit u = resonator(48000.0, v, 1000.0f, res);
            const double* e = table95[v];
            EXPECT_DOUBLE_EQ(u.a1, e[0]);
            EXPECT_DOUBLE_EQ(u.a2, e[1]);
            EXPECT_DOUBLE_EQ(u.a3, e[2]);
            // This is the Routh-Hurwitz limit for s^4 + a1 s^3 + a2 s^2 + a3 s + a4, less a 0.1
            // percent margin. For voicing 0 it is about 9.10, above the tabled 8.61, so the table
            // value stands.
            const double bound = 0.999 * (e[0] * e[1] * e[2] - e[2] * e[2]) / (e[0] * e[0]);
            const double a4 = e[3] > bound ? bound : e[3];
            EXPECT_NEAR(u.a4, a4, 1e-12) << v;
            // Comparing ratios holds whether or not a4 was limited, since the weights must shrink
            // by the same factor.
            EXPECT_NEAR(u.w2 / u.a4, e[4] / e[3], 1e-12);  // weights follow a4 in proportion
            EXPECT_NEAR(u.w3 / u.a4, e[5] / e[3], 1e-12);
        }
    }
    // every design across the range respects the bound
    for (int v = 0; v < 3; ++v) {
        for (int i = 0; i <= 100; ++i) {
            const kv25::ToneFilterAUnit u = resonator(44100.0, v, 500.0f, i / 100.0f);
            // The last factor forgives rounding when a4 sits exactly on the bound.
            EXPECT_LE(u.a4, 0.999 * (u.a1 * u.a2 * u.a3 - u.a3 * u.a3) / (u.a1 * u.a1) * (1.0 + 1e-12));
        }
    }
}

TEST(DesignResonator, SegmentsAndIntegratorWeights) {
    // resonance 0.065 lies halfway between the 0.03 and 0.1 entries of voicing 2
    const kv25::ToneFilterAUnit u = resonator(48000.0, 2, 2000.0f, 0.065f);
    EXPECT_NEAR(u.a1, 0.5 * (4.048463127 + 4.04956362737), 1e-7);
    EXPECT_NEAR(u.a4, 0.5 * (1.16503052299 + 1.45425708549), 1e-6);
    const double g = std::tan(kPiD * 2000.0 / 48000.0);
    EXPECT_NEAR(u.g, g, 1e-12);
    // f3, f2 and f1 build a nested polynomial, each from the one before. Expanded, n is 1 / (1 +
    // a1 g + a2 g^2 + a3 g^3 + a4 g^4).
    EXPECT_NEAR(u.f3, u.a4 * g, 1e-12);
    EXPECT_NEAR(u.f2, (u.f3 + u.a3) * g, 1e-12);
    EXPECT_NEAR(u.f1, (u.f2 + u.a2) * g, 1e-12);
    EXPECT_NEAR(u.n, 1.0 / (1.0 + g * (u.a1 + u.f1)), 1e-12);
    EXPECT_EQ(resonator(48000.0, 7, 2000.0f, 0.065f).voicing, 2);
}

TEST(SetupSvfBand, BreakpointsAndQCeiling) {
    const float q0[6] = {0.501629f, 0.500732f, 0.52106f, 0.526124f, 0.513316f, 0.512723f};
    const float db0[6] = {-0.122581f, -0.195993f, -0.174094f, -0.406923f, -0.131876f, -0.212321f};
    const float q3[6] = {1.94925f, 1.31012f, 2.03792f, 1.38743f, 1.99641f, 1.3535f};
    for (int row = 0; row < 6; ++row) {
        // Rows pair kind with slope: row 3 is kind 1 with the steep slope.
        const kv25::BandFilterUnit u = band(48000.0, row / 2, row % 2, 1000.0f, 0.0f);
        EXPECT_NEAR(u.q, q0[row], 1e-5) << row;
        EXPECT_NEAR(u.outputGain, std::pow(10.0, 0.05 * db0[row]), 1e-6) << row;
        EXPECT_EQ(u.filterA.mode, row / 2);
        // The second filter gets the mode for the gentle slope as well.
        EXPECT_EQ(u.filterB.mode, row / 2);
        EXPECT_FLOAT_EQ(u.filterA.q, u.q);
        EXPECT_NEAR(band(48000.0, row / 2, row % 2, 1000.0f, 0.3f).q, q3[row], 1e-4) << row;
    }
    for (int row = 0; row < 6; ++row) {
        for (int i = 0; i <= 200; ++i) {
            const kv25::BandFilterUnit u = band(44100.0, row / 2, row % 2, 1000.0f, i / 200.0f);
            // The ceiling must hold between breakpoints too, hence the sweep in steps of 0.005.
            EXPECT_LE(u.q, 50.0f);
            EXPECT_GT(u.q, 0.0f);
            EXPECT_TRUE(std::isfinite(u.outputGain));
        }
    }
    EXPECT_EQ(band(48000.0, 1, 0, 1000.0f, 1.0f).q, 50.0f);
}

TEST(ToneFilterDesigns, ClampsAndCaches) {
    const double rate = 48000.0;
    // cutoff clamps to 1 .. 0.44 x rate
    EXPECT_EQ(resonator(rate, 0, 1e6f, 0.2f).g, resonator(rate, 0, 21120.0f, 0.2f).g);
    EXPECT_EQ(ladder(rate, 2, -5.0f, 0.2f).g, ladder(rate, 2, 1.0f, 0.2f).g);
    // A NaN cutoff falls to the lower limit of 1 Hz.
    EXPECT_EQ(ladder(rate, 2, std::numeric_limits<float>::quiet_NaN(), 0.2f).g, ladder(rate, 2, 1.0f, 0.2f).g);
    EXPECT_EQ(band(rate, 2, 1, 1000.0f, 3.0f).q, band(rate, 2, 1, 1000.0f, 1.0f).q);

    // an equal repeated design (after the clamps) leaves every coefficient untouched
    kv25::ToneFilterAUnit a = resonator(rate, 1, 30000.0f, 0.4f);
    // The marker values would be overwritten by a fresh design, so their survival proves the early
    // return. Both 30000 and 40000 Hz clamp to 21120, so the cache must compare clamped values.
    a.g = a.n = 123.0;
    kv25::designResonator(a, 1, 40000.0f, 0.4f);
    EXPECT_EQ(a.g, 123.0);
    EXPECT_EQ(a.n, 123.0);
    kv25::ToneFilterBUnit b = ladder(rate, 3, 800.0f, 0.5f);
    b.k = b.outputGain = 123.0;
    kv25::designLadder(b, 3, 800.0f, 0.5f);
    EXPECT_EQ(b.k, 123.0);
    EXPECT_EQ(b.outputGain, 123.0);
    kv25::BandFilterUnit c = band(rate, 0, 1, 800.0f, 0.5f);
    c.outputGain = 123.0f;
    kv25::setupSvfBand(c, 0, 1, 800.0f, 0.5f);
    EXPECT_EQ(c.outputGain, 123.0f);
    kv25::setupSvfBand(c, 0, 0, 800.0f, 0.5f);  // a changed slope designs again
    EXPECT_NE(c.outputGain, 123.0f);
    // preparation drops the caches
    b.prepare(rate);
    kv25::designLadder(b, 3, 800.0f, 0.5f);
    EXPECT_NE(b.k, 123.0);
}

}  // namespace
