// Two-channel biquad: cookbook responses across rates, clamps, five-band set-up, state guards.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "FilterResponse.h"
#include "dsp/StereoBiquad.h"

namespace {

using kv25::StereoBiquad;
using kv25test::measuredGainDb;

StereoBiquad designed(double rate, int kind, float f, float g, float q) {
    StereoBiquad s;
    kv25::designBiquadSection(s, rate, kind, f, g, q);
    return s;
}

bool sameCoefficients(const StereoBiquad& a, const StereoBiquad& b) {
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

struct ResponseCase {
    int kind;
    float frequency, gainDb, q;
    double probeHz;  // expressed as a multiple of frequency when below 0 (-2 = twice the frequency)
    double expectedDb;
};

// Published cookbook properties: bell at its centre = gain; low/high-pass at the corner = 20 log10 Q and 0 dB
// in the pass band; band-pass 0 dB at the centre; shelves reach the gain in their shelf band and half of it at
// the corner frequency.
const ResponseCase kResponses[] = {
    {kv25::kBiquadBell, 1000.0f, 9.0f, 1.0f, 1000.0, 9.0},
    {kv25::kBiquadBell, 3000.0f, -12.0f, 4.0f, 3000.0, -12.0},
    {kv25::kBiquadBell, 1000.0f, 9.0f, 1.0f, 20.0, 0.0},
    {kv25::kBiquadLowPass, 2000.0f, 0.0f, 0.70710677f, 2000.0, -3.0103},
    {kv25::kBiquadLowPass, 2000.0f, 0.0f, 4.0f, 2000.0, 12.0412},
    {kv25::kBiquadLowPass, 2000.0f, 0.0f, 0.70710677f, 30.0, 0.0},
    {kv25::kBiquadHighPass, 500.0f, 0.0f, 2.0f, 500.0, 6.0206},
    {kv25::kBiquadHighPass, 500.0f, 0.0f, 0.70710677f, 15000.0, 0.0},
    {kv25::kBiquadBandPass, 1200.0f, 6.0f, 3.0f, 1200.0, 0.0},
    {kv25::kBiquadLowShelf, 300.0f, 8.0f, 0.70710677f, 20.0, 8.0},
    {kv25::kBiquadLowShelf, 300.0f, 8.0f, 0.70710677f, 300.0, 4.0},
    {kv25::kBiquadHighShelf, 3000.0f, -10.0f, 0.70710677f, 3000.0, -5.0},
    {7, 3000.0f, -10.0f, 0.70710677f, 3000.0, -5.0},  // unknown kinds design the high shelf
};

TEST(DesignBiquadSection, CookbookResponsesAtSeveralRates) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const ResponseCase& c : kResponses) {
            StereoBiquad s = designed(rate, c.kind, c.frequency, c.gainDb, c.q);
            const double left = measuredGainDb([&](float x) { return kv25::biquadStep(s, x, 0); }, rate, c.probeHz);
            const double right = measuredGainDb([&](float x) { return kv25::biquadStep(s, x, 1); }, rate, c.probeHz);
            EXPECT_NEAR(left, c.expectedDb, 0.05) << "rate " << rate << " kind " << c.kind << " at " << c.probeHz;
            EXPECT_NEAR(right, left, 1e-9);
        }
    }
}

TEST(DesignBiquadSection, ClampsFrequencyAndQ) {
    const double rate = 48000.0;
    EXPECT_TRUE(sameCoefficients(designed(rate, 4, 30000.0f, 0.0f, 1.0f), designed(rate, 4, 21600.0f, 0.0f, 1.0f)));
    EXPECT_TRUE(sameCoefficients(designed(rate, 4, 2.0f, 0.0f, 1.0f), designed(rate, 4, 10.0f, 0.0f, 1.0f)));
    EXPECT_TRUE(sameCoefficients(designed(rate, 1, 1000.0f, 6.0f, 0.001f), designed(rate, 1, 1000.0f, 6.0f, 0.01f)));
    EXPECT_TRUE(sameCoefficients(designed(rate, 1, 1000.0f, 6.0f, 90.0f), designed(rate, 1, 1000.0f, 6.0f, 20.0f)));
}

TEST(DesignBiquadSection, NonFiniteInputsGiveFiniteCoefficients) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const double rate = 44100.0;
    EXPECT_TRUE(sameCoefficients(designed(rate, 1, nan, 6.0f, 1.0f), designed(rate, 1, 10.0f, 6.0f, 1.0f)));
    EXPECT_TRUE(sameCoefficients(designed(rate, 1, inf, 6.0f, 1.0f), designed(rate, 1, 19845.0f, 6.0f, 1.0f)));
    EXPECT_TRUE(sameCoefficients(designed(rate, 1, 1000.0f, nan, 1.0f), designed(rate, 1, 1000.0f, 0.0f, 1.0f)));
    EXPECT_TRUE(sameCoefficients(designed(rate, 0, 1000.0f, 3.0f, nan), designed(rate, 0, 1000.0f, 3.0f, 0.01f)));
}

// A 10 Hz corner at a high rate puts both poles within float steps of z = 1; rounding a1 and a2 apart left
// 1 + a1 + a2 at 0 for a 10 Hz high shelf at 192 kHz (Q 0.4): an integrator that held DC for ever.
TEST(DesignBiquadSection, LowCornersAtHighRatesKeepTheirPolesInsideAndTheirDcGain) {
    auto dcGain = [](const StereoBiquad& s) {
        return (static_cast<double>(s.b0) + s.b1 + s.b2) / (1.0 + static_cast<double>(s.a1) + s.a2);
    };
    for (double rate : {96000.0, 192000.0, 384000.0}) {
        for (float q : {0.05f, 0.4f, 0.70710677f, 4.0f}) {
            for (int kind : {kv25::kBiquadLowShelf, kv25::kBiquadBell, kv25::kBiquadHighPass, kv25::kBiquadHighShelf,
                             kv25::kBiquadLowPass, kv25::kBiquadBandPass}) {
                const StereoBiquad s = designed(rate, kind, 10.0f, -24.0f, q);
                EXPECT_GT(1.0 + static_cast<double>(s.a1) + s.a2, 0.0) << "kind " << kind << " Q " << q << " rate " << rate;
                EXPECT_GT(1.0 - static_cast<double>(s.a1) + s.a2, 0.0);
                EXPECT_LT(s.a2, 1.0f);
            }
            // Sections that pass DC at 0 dB keep that gain in their rounded coefficients.
            for (int kind : {kv25::kBiquadHighShelf, kv25::kBiquadBell, kv25::kBiquadLowPass})
                EXPECT_NEAR(dcGain(designed(rate, kind, 10.0f, -24.0f, q)), 1.0, 0.01) << "kind " << kind << " Q " << q;
        }
        // After a DC run the shelf lets go: silence comes back exactly.
        StereoBiquad shelf = designed(rate, kv25::kBiquadHighShelf, 10.0f, -24.0f, 0.4f);
        for (int n = 0; n < static_cast<int>(rate); ++n) kv25::biquadStep(shelf, 0.5f, 0);
        float y = 1.0f;
        for (int n = 0; n < 3000000; ++n) y = kv25::biquadStep(shelf, 0.0f, 0);
        EXPECT_EQ(y, 0.0f) << "rate " << rate;
        // Away from the corner the shelf keeps its cookbook gain.
        EXPECT_NEAR(measuredGainDb([&](float x) { return kv25::biquadStep(shelf, x, 0); }, rate, 1000.0), -24.0, 0.05);
    }
}

// Sections away from z = 1 keep plain single-precision rounding of every coefficient.
TEST(DesignBiquadSection, OrdinarySectionsRoundEachCoefficientPlainly) {
    const double rate = 48000.0, w = 2.0 * 3.141592653589793 * 1000.0 / rate, alpha = std::sin(w) / (2.0 * 0.7);
    const double a0 = 1.0 + alpha;
    const StereoBiquad s = designed(rate, kv25::kBiquadLowPass, 1000.0f, 0.0f, 0.7f);
    EXPECT_EQ(s.b0, static_cast<float>((1.0 - std::cos(w)) / 2.0 / a0));
    EXPECT_EQ(s.b2, static_cast<float>((1.0 - std::cos(w)) / 2.0 / a0));
    EXPECT_EQ(s.a1, static_cast<float>(-2.0 * std::cos(w) / a0));
    EXPECT_EQ(s.a2, static_cast<float>((1.0 - alpha) / a0));
}

TEST(DesignBiquadSection, LeavesStateWords) {
    StereoBiquad s;
    s.z1[0] = 0.25f;
    s.z1[1] = -0.5f;
    s.z2[0] = 0.125f;
    s.z2[1] = 2.0f;
    kv25::designBiquadSection(s, 48000.0, 2, 800.0f, 0.0f, 0.7f);
    EXPECT_EQ(s.z1[0], 0.25f);
    EXPECT_EQ(s.z1[1], -0.5f);
    EXPECT_EQ(s.z2[0], 0.125f);
    EXPECT_EQ(s.z2[1], 2.0f);
}

TEST(DesignFiveBand, ShelvesBellsScaleAndDefaults) {
    const double rate = 48000.0;
    StereoBiquad sections[5];
    const float bands[15] = {100.0f, 6.0f, 0.7f,   400.0f,  -40.0f, 1.0f, 1500.0f, 3.0f, 2.0f,
                             5000.0f, 9.0f, 0.5f, 12000.0f, 4.0f,   0.8f};
    kv25::designFiveBand(sections, rate, bands, 0.5f);
    EXPECT_TRUE(sameCoefficients(sections[0], designed(rate, 0, 100.0f, 3.0f, 0.7f)));
    EXPECT_TRUE(sameCoefficients(sections[1], designed(rate, 1, 400.0f, -18.0f, 1.0f)));  // -40 clamps to -36
    EXPECT_TRUE(sameCoefficients(sections[2], designed(rate, 1, 1500.0f, 1.5f, 2.0f)));
    EXPECT_TRUE(sameCoefficients(sections[3], designed(rate, 1, 5000.0f, 4.5f, 0.5f)));
    EXPECT_TRUE(sameCoefficients(sections[4], designed(rate, 3, 12000.0f, 2.0f, 0.8f)));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float odd[15] = {nan, 6.0f, nan, 400.0f, nan, 1.0f, 1500.0f, 3.0f, 2.0f, 5000.0f, 9.0f, 0.5f, 12000.0f, 4.0f, 0.8f};
    kv25::designFiveBand(sections, rate, odd, 2.0f);  // scale clamps to 1
    EXPECT_TRUE(sameCoefficients(sections[0], designed(rate, 0, 1000.0f, 6.0f, 0.70710677f)));
    EXPECT_TRUE(sameCoefficients(sections[1], designed(rate, 1, 400.0f, 0.0f, 1.0f)));
    EXPECT_TRUE(sameCoefficients(sections[4], designed(rate, 3, 12000.0f, 4.0f, 0.8f)));

    kv25::designFiveBand(sections, rate, bands, nan);  // a non-finite scale flattens every band
    for (const StereoBiquad& s : sections) {
        StereoBiquad t = s;
        for (float x : {1.0f, 0.0f, 0.0f, -0.5f}) EXPECT_NEAR(kv25::biquadStep(t, x, 0), x, 1e-6f);
    }
}

TEST(BiquadStep, NeverReturnsOrStoresSubnormalOrNonFinite) {
    auto isSubnormal = [](float v) { return v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min(); };
    StereoBiquad s;
    s.b0 = 1e-30f;
    s.b1 = 1e-30f;
    s.b2 = 1e-30f;
    const float y = kv25::biquadStep(s, 1e-10f, 0);  // every product is about 1e-40
    EXPECT_EQ(std::bit_cast<uint32_t>(y), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.z1[0]), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.z2[0]), 0u);
    EXPECT_FALSE(isSubnormal(s.z1[0]) || isSubnormal(s.z2[0]));

    StereoBiquad big;
    big.b0 = big.b1 = big.b2 = 3e38f;
    EXPECT_EQ(kv25::biquadStep(big, 10.0f, 1), 0.0f);  // overflow to infinity
    EXPECT_EQ(big.z1[1], 0.0f);
    EXPECT_EQ(big.z2[1], 0.0f);
    EXPECT_EQ(big.z1[0], 0.0f);  // the other channel is untouched
}

// Low, narrow sections decay below the float range's normal floor only after both words have: flushing one word
// alone left the other cycling through the section's denominator at about 1e-35 for ever.
TEST(BiquadStep, LowNarrowSectionsFallExactlySilent) {
    struct Case {
        double rate;
        int kind;
        float frequency, gainDb, q;
    };
    const Case cases[] = {
        {96000.0, kv25::kBiquadBell, 30.0f, 12.0f, 2.0f},     {192000.0, kv25::kBiquadHighShelf, 10.0f, 6.0f, 0.4f},
        {192000.0, kv25::kBiquadLowShelf, 10.0f, 6.0f, 0.4f}, {192000.0, kv25::kBiquadHighPass, 20.0f, 0.0f, 0.7071f},
        {44100.0, kv25::kBiquadLowPass, 40.0f, 0.0f, 20.0f},
    };
    for (const Case& c : cases) {
        StereoBiquad s = designed(c.rate, c.kind, c.frequency, c.gainDb, c.q);
        kv25::biquadStep(s, 32.0f, 1);
        int last = 0;
        for (int n = 1; n < 4000000; ++n)
            if (kv25::biquadStep(s, 0.0f, 1) != 0.0f || s.z1[1] != 0.0f || s.z2[1] != 0.0f) last = n;
        EXPECT_LT(last, 1500000) << "kind " << c.kind << " at " << c.frequency << " Hz, rate " << c.rate;
        EXPECT_EQ(s.z1[1], 0.0f);
        EXPECT_EQ(s.z2[1], 0.0f);
    }
}

TEST(BiquadStep, ChannelsKeepSeparateState) {
    StereoBiquad s = designed(48000.0, 4, 1000.0f, 0.0f, 0.7f);
    StereoBiquad mono = s;
    for (int n = 0; n < 64; ++n) {
        const float x = n == 0 ? 1.0f : 0.0f;
        const float yl = kv25::biquadStep(s, x, 0);
        kv25::biquadStep(s, 0.3f, 1);
        EXPECT_EQ(yl, kv25::biquadStep(mono, x, 0));
    }
}

// The two-section vector step against the scalar one, lane by lane and bit for bit: designed sections and
// ones whose products underflow or overflow, on noise, impulses, huge, subnormal, infinite and NaN inputs,
// then silence (the settle to exact zeros).
TEST(BiquadStepPair, EachLaneEqualsTheScalarStepBitForBit) {
    StereoBiquad tiny;
    tiny.b0 = tiny.b1 = tiny.b2 = 1e-30f;
    StereoBiquad huge;
    huge.b0 = huge.b1 = huge.b2 = 3e38f;
    StereoBiquad edge;  // its first state word is the input: one at the floor itself is kept, not settled
    edge.b1 = 1.0f;
    const StereoBiquad sections[] = {designed(48000.0, kv25::kBiquadLowPass, 150.0f, 0.0f, 0.70710677f),
                                     designed(48000.0, kv25::kBiquadHighPass, 2500.0f, 0.0f, 0.70710677f),
                                     designed(96000.0, kv25::kBiquadBell, 30.0f, 12.0f, 2.0f),
                                     designed(44100.0, kv25::kBiquadLowPass, 40.0f, 0.0f, 20.0f), tiny, huge, edge};
    const float specials[] = {1e-10f, 1e-39f, -1e-39f, 3e38f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), -0.0f, 32.0f, kv25::kBiquadStateFloor};
    uint32_t seed = 12345u;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    for (const StereoBiquad& a : sections)
        for (const StereoBiquad& b : sections) {
            StereoBiquad pa = a, pb = b, sa = a, sb = b;
            for (int n = 0; n < 6000; ++n) {
                float x[4];
                for (float& v : x) v = n < 3000 ? next() : 0.0f;
                if (n < 3000 && n % 97 == 0) x[n % 4] = specials[(n / 97) % std::size(specials)];
                float lanes[4];
                _mm_storeu_ps(lanes, kv25::biquadStepPair(pa, pb, _mm_loadu_ps(x)));
                const float scalar[4] = {kv25::biquadStep(sa, x[0], 0), kv25::biquadStep(sa, x[1], 1),
                                         kv25::biquadStep(sb, x[2], 0), kv25::biquadStep(sb, x[3], 1)};
                for (int k = 0; k < 4; ++k) ASSERT_EQ(std::bit_cast<uint32_t>(lanes[k]), std::bit_cast<uint32_t>(scalar[k])) << n << " lane " << k;
                for (int ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(pa.z1[ch]), std::bit_cast<uint32_t>(sa.z1[ch])) << n;
                    ASSERT_EQ(std::bit_cast<uint32_t>(pa.z2[ch]), std::bit_cast<uint32_t>(sa.z2[ch])) << n;
                    ASSERT_EQ(std::bit_cast<uint32_t>(pb.z1[ch]), std::bit_cast<uint32_t>(sb.z1[ch])) << n;
                    ASSERT_EQ(std::bit_cast<uint32_t>(pb.z2[ch]), std::bit_cast<uint32_t>(sb.z2[ch])) << n;
                }
            }
        }
}

}  // namespace
