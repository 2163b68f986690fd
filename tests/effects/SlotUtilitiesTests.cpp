// Slot utility routines: tempo divisions, percent curve, 1024-point transform, parametric bell bands.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "FilterResponse.h"
#include "effects/slot/SlotUtilities.h"

namespace {

TEST(DivisionToBeats, TableAndClamps) {
    // The entries come in threes: a plain length, then 3/2 of it, then 2/3 of it. From 1/8 follow
    // 3/16 and 1/12. The last entry, index 12, is one whole beat.
    const double expected[13] = {1.0 / 16, 3.0 / 32, 1.0 / 24, 1.0 / 8, 3.0 / 16, 1.0 / 12, 1.0 / 4,
                                 3.0 / 8,  1.0 / 6,  1.0 / 2,  3.0 / 4, 1.0 / 3,  1.0};
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(kv25::divisionToBeats(i), expected[i], 1e-7) << i;
    // Indices outside 0 to 12 take the nearest end of the table. Both end values, 1/16 and 1, are
    // exact in float, so equality can be tested without a tolerance.
    EXPECT_EQ(kv25::divisionToBeats(-3), 0.0625f);
    EXPECT_EQ(kv25::divisionToBeats(20), 1.0f);
    // milliseconds at 120 BPM: 60000 / tempo x beats
    EXPECT_FLOAT_EQ(60000.0f / 120.0f * kv25::divisionToBeats(12), 500.0f);
    EXPECT_FLOAT_EQ(60000.0f / 120.0f * kv25::divisionToBeats(9), 250.0f);
}

// The curve is sin^2(pi/2 * percent / 100), held at 1 above 100. Without that limit 150 would fall
// back to sin^2(3 pi/4) = 0.5.
TEST(SineSquaredPercent, StatedValues) {
    EXPECT_NEAR(kv25::sineSquaredPercent(50.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(kv25::sineSquaredPercent(100.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(kv25::sineSquaredPercent(150.0f), 1.0f, 1e-6f);
    EXPECT_EQ(kv25::sineSquaredPercent(0.0f), 0.0f);
    EXPECT_EQ(kv25::sineSquaredPercent(-20.0f), 0.0f);
    EXPECT_EQ(kv25::sineSquaredPercent(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // Infinity gives 0 and not the 1 of the upper limit, so non-finite input has to be caught
    // apart from the range clamp.
    EXPECT_EQ(kv25::sineSquaredPercent(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_NEAR(kv25::sineSquaredPercent(25.0f), std::pow(std::sin(kv25test::kPiD / 8), 2), 1e-6);
}

TEST(FftInPlace1024, ImpulseGivesFlatSpectrum) {
    // The buffer holds interleaved real and imaginary parts, hence two floats for each point.
    std::vector<float> buf(2 * kv25::kFftSize, 0.0f);
    buf[0] = 1.0f;
    kv25::fftInPlace1024(buf.data(), false);
    for (int k = 0; k < kv25::kFftSize; ++k) {
        // Exact equality holds because the butterflies only ever combine the single 1 with zeros,
        // so no rounding occurs.
        EXPECT_EQ(buf[2 * k], 1.0f) << k;
        EXPECT_EQ(buf[2 * k + 1], 0.0f) << k;
    }
}

TEST(FftInPlace1024, MatchesDirectTransformAndRoundTrips) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> input(2 * kv25::kFftSize);
    for (float& v : input) v = dist(rng);
    std::vector<float> buf = input;
    kv25::fftInPlace1024(buf.data(), false);
    // forward sign convention: X[k] = sum x[n] e^(-2 pi i k n / N)
    for (int k : {0, 1, 5, 100, 511, 512, 700, 1023}) {
        // Bins are checked against the plain sum in double precision. The choice includes 0, both
        // sides of the middle bin 512 and the last one; bins above 512 carry their own information
        // because the input is complex.
        std::complex<double> sum = 0.0;
        for (int n = 0; n < kv25::kFftSize; ++n) {
            const double a = -2.0 * kv25test::kPiD * k * n / kv25::kFftSize;
            sum += std::complex<double>(input[2 * n], input[2 * n + 1]) * std::polar(1.0, a);
        }
        EXPECT_NEAR(buf[2 * k], sum.real(), 2e-3) << k;
        EXPECT_NEAR(buf[2 * k + 1], sum.imag(), 2e-3) << k;
    }
    // The inverse must include the factor 1/N: without it the round trip would return the input
    // 1024 times too large.
    kv25::fftInPlace1024(buf.data(), true);
    for (int i = 0; i < 2 * kv25::kFftSize; ++i) EXPECT_NEAR(buf[i], input[i], 1e-5f) << i;
}

TEST(ParamEqBand, BellResponseAcrossRates) {
    struct Case {
        float frequency, gainDb, q;
        double probeHz, expectedDb;
    };
    // Three cases probe the bell at its centre, where the full gain is due. The last probes a 1000
    // Hz bell at 30 Hz, where it must leave the level alone.
    const Case cases[] = {{1000.0f, 12.0f, 1.0f, 1000.0, 12.0},
                          {250.0f, -9.0f, 3.0f, 250.0, -9.0},
                          {8000.0f, 6.0f, 0.7f, 8000.0, 6.0},
                          {1000.0f, 12.0f, 1.0f, 30.0, 0.0}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const Case& c : cases) {
            // A new band for each case starts with clear filter state and nothing cached from the
            // previous coefficients.
            kv25::ParamEqBand band;
            kv25::setPeakingBand(band, rate, c.frequency, c.gainDb, c.q);
            const double db = kv25test::measuredGainDb([&](float x) { return kv25::paramEqBandStep(band, x); }, rate, c.probeHz);
            EXPECT_NEAR(db, c.expectedDb, 0.05) << rate << " " << c.frequency;
        }
    }
}

TEST(ParamEqBand, CacheAndClamps) {
    kv25::ParamEqBand band;
    kv25::setPeakingBand(band, 48000.0f, 1000.0f, 6.0f, 1.0f);
    EXPECT_TRUE(band.valid);
    // In a normalised peaking section both coefficients equal -2 cos(w) / a0, so they must match
    // exactly.
    EXPECT_EQ(band.section.b1, band.section.a1);
    band.section.b0 = 123.0f;  // an unchanged update must not recompute
    kv25::setPeakingBand(band, 48000.0f, 1000.0f, 6.0f, 1.0f);
    EXPECT_EQ(band.section.b0, 123.0f);

    // The out-of-range request must land on the same coefficients as one at the limits: 21600 Hz
    // is 0.45 of 48 kHz, and a Q of 0.01 is raised to 0.2.
    kv25::ParamEqBand high, limit;
    kv25::setPeakingBand(high, 48000.0f, 30000.0f, 6.0f, 0.01f);
    kv25::setPeakingBand(limit, 48000.0f, 21600.0f, 6.0f, 0.2f);
    EXPECT_EQ(high.section.b0, limit.section.b0);
    EXPECT_EQ(high.section.a2, limit.section.a2);

    kv25::ParamEqBand nanGain;
    kv25::setPeakingBand(nanGain, 48000.0f, 1000.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f);
    EXPECT_TRUE(std::isfinite(nanGain.section.b0) && std::isfinite(nanGain.section.a2));
}

TEST(ParamEqBand, StepClampsAndZeroesNonFinite) {
    kv25::ParamEqBand band;
    // A gain of 40 drives a unit input past the output bound of 32 in either direction.
    band.section.b0 = 40.0f;
    EXPECT_EQ(kv25::paramEqBandStep(band, 1.0f), 32.0f);
    EXPECT_EQ(kv25::paramEqBandStep(band, -1.0f), -32.0f);
    band.section.b0 = 1.0f;
    // An infinite state must give 0 rather than the bound of 32, so the non-finite case takes
    // precedence over the clamp.
    band.section.z1 = std::numeric_limits<float>::infinity();
    EXPECT_EQ(kv25::paramEqBandStep(band, 0.5f), 0.0f);
}

}  // namespace
