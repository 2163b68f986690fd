// The shared numeric rules: guards, flushes, rounding and truncation on the edge values that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/Numeric.h"
#include "dsp/PitchLaw.h"
#include "dsp/VectorSines.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Numeric, GuardZeroesEveryValueWithAFullOrEmptyExponent) {
    struct Case { float in; float out; };
    const Case cases[] = {
        {1.0f, 1.0f}, {-3.5f, -3.5f}, {std::numeric_limits<float>::min(), std::numeric_limits<float>::min()},
        {0.0f, 0.0f}, {-0.0f, 0.0f}, {1e-40f, 0.0f}, {-1e-45f, 0.0f},
        {kInf, 0.0f}, {-kInf, 0.0f}, {std::nanf(""), 0.0f}, {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::bit_cast<uint32_t>(kv25::guardSample(c.in)), std::bit_cast<uint32_t>(c.out)) << c.in;
    }
    EXPECT_EQ(kv25::guardSample(1e-310), 0.0);
    EXPECT_EQ(kv25::guardSample(std::nan("")), 0.0);
    EXPECT_EQ(kv25::guardSample(2.5), 2.5);
}

TEST(Numeric, FlushAndRound) {
    EXPECT_EQ(kv25::flushBelow(9.9e-26, kv25::kFlush25), 0.0);
    EXPECT_EQ(kv25::flushBelow(-1e-25, kv25::kFlush25), -1e-25);
    EXPECT_EQ(kv25::roundHalfAway(2.5), 3.0);
    EXPECT_EQ(kv25::roundHalfAway(-2.5), -3.0);
    EXPECT_EQ(kv25::roundHalfAway(0.49999999999999994), 0.0);
}

TEST(Numeric, SaturatingTruncationNeverInvokesUndefinedCasts) {
    struct Case { double in; int32_t out; };
    const Case cases[] = {
        {3.99, 3}, {-3.99, -3}, {std::nan(""), 0}, {HUGE_VAL, 0}, {-HUGE_VAL, 0},
        {1e30, INT32_MAX}, {-1e30, INT32_MIN}, {2147483647.5, INT32_MAX}, {-2147483648.0, INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(kv25::saturatingTrunc(c.in), c.out) << c.in;
    EXPECT_EQ(kv25::saturatingRound(-0.5), -1);
}

// The law written out, as the reference.
double pitchToHz(double c) { return 440.0 * std::exp2(10.0 * c - 5.0); }

TEST(Numeric, PitchLaw) {
    EXPECT_DOUBLE_EQ(kv25::hzOfOctaves(kv25::pitchOctaves(0.5)), 440.0);
    EXPECT_DOUBLE_EQ(kv25::hzOfOctaves(kv25::pitchOctaves(0.6)), 880.0);
    EXPECT_DOUBLE_EQ(kv25::hzOfOctaves(kv25::pitchOctaves(0.0)), 13.75);
    EXPECT_DOUBLE_EQ(kv25::pitchOfHz(880.0), 0.6);
}

// Every form of the law gives the same frequency for a control, within its arithmetic; the inverse returns it.
TEST(Numeric, PitchLawFormsAgree) {
    for (double c = -0.5; c <= 1.5; c += 0.0625) {
        const double exact = pitchToHz(c);
        const double fast = kv25::hzOfOctaves(kv25::pitchOctaves(c));
        EXPECT_NEAR(fast / exact, 1.0, 2e-13) << c;
        EXPECT_NEAR(kv25::pitchOfHz(exact), c, 1e-14) << c;
        EXPECT_NEAR(kv25::legacyPitchToHz(static_cast<float>(c)) / exact, 1.0, 1e-5) << c;
        alignas(16) double pair[2];
        _mm_store_pd(pair, kv25::hzOfOctavesPair(kv25::pitchOctavesPair(_mm_set_pd(c + 0.25, c))));
        EXPECT_EQ(pair[0], fast) << c;
        EXPECT_EQ(pair[1], kv25::hzOfOctaves(kv25::pitchOctaves(c + 0.25))) << c;
    }
}

// The two-conversion floor against std::floor, bit for bit, on both sides of every edge it takes apart.
TEST(Numeric, FastFloorIsStdFloorBitForBit) {
    const double cases[] = {0.0, -0.0, 1e-300, 0.25, 0.999999999999, 1.0, 1.5, 7.0 - 1e-12, 123456.789, -0.25, -1.0,
                            -2.5, 4503599627370495.5, 4503599627370496.0, 4503599627370497.0, 1e300, -1e300,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
    for (double x : cases)
        EXPECT_EQ(std::bit_cast<uint64_t>(kv25::fastFloor(x)), std::bit_cast<uint64_t>(std::floor(x))) << x;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> phase(0.0, 3.0);
    for (int i = 0; i < 10000; ++i) {
        const double x = phase(rng);
        ASSERT_EQ(std::bit_cast<uint64_t>(kv25::fastFloor(x)), std::bit_cast<uint64_t>(std::floor(x))) << x;
    }
}

// The vector sines over the arguments the LFOs give them (a turn and a few beyond): within a few parts in 10^7
// of the library sine, the same bits in every lane and from the one-value form, and NaN for a non-finite input.
TEST(VectorSines, StayWithinAFewUlpOfTheLibrarySineAndAgreeLaneByLane) {
    std::vector<float> x;
    for (int i = 0; i < 40000; ++i) x.push_back(static_cast<float>(i) * (20.0f / 40000.0f) - 1.0f);
    std::vector<float> y(x.size());
    kv25::vectorSines(x.data(), y.data(), static_cast<int>(x.size()));
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(y[i]) - std::sin(static_cast<double>(x[i]))));
        ASSERT_EQ(std::bit_cast<uint32_t>(y[i]), std::bit_cast<uint32_t>(kv25::vectorSine(x[i]))) << x[i];
    }
    EXPECT_LT(worst, 1.5e-7);
    EXPECT_GT(worst, 0.0);  // not the library sine itself
    // A lane's result does not depend on its neighbours.
    float shuffled[8] = {x[7], x[3001], x[12], x[39999], x[5], x[20000], x[0], x[777]};
    kv25::vectorSines(shuffled, shuffled, 8);
    const std::size_t from[8] = {7, 3001, 12, 39999, 5, 20000, 0, 777};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(std::bit_cast<uint32_t>(shuffled[k]), std::bit_cast<uint32_t>(y[from[k]])) << k;
    EXPECT_TRUE(std::isnan(kv25::vectorSine(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(kv25::vectorSine(std::nanf(""))));
}

// A held control: every value's bits, in the vector part and the tail, at every length; -0 and +0 differ, a NaN
// holds against itself.
TEST(HoldsBits, EveryValueAndLengthCounts) {
    const float held[] = {0.25f, -0.0f, std::nanf(""), -1e-40f};
    for (float h : held) {
        std::vector<float> x(19, h);
        for (int end = 0; end <= 19; ++end) EXPECT_TRUE(kv25::holdsBits(x.data(), 0, end, h)) << end;
        for (int at = 0; at < 19; ++at) {
            x[static_cast<size_t>(at)] = std::bit_cast<float>(std::bit_cast<uint32_t>(h) ^ 1u);
            for (int from = 0; from <= 2; ++from) {
                EXPECT_EQ(kv25::holdsBits(x.data(), from, 19, h), at < from) << "changed at " << at << " from " << from;
                EXPECT_EQ(kv25::holdsBits(x.data(), from, at + 1, h), at < from) << "ending at the change " << at;
                EXPECT_TRUE(kv25::holdsBits(x.data(), from, std::max(from, at), h)) << "ending before it " << at;
            }
            x[static_cast<size_t>(at)] = h;
        }
    }
    const float zeros[4] = {0.0f, 0.0f, -0.0f, 0.0f};
    EXPECT_FALSE(kv25::holdsBits(zeros, 0, 4, 0.0f));
}

// Where two channels first part, at each position in the vector part and the tail and from each start: a NaN parts
// from everything (itself too), -0 and +0 do not; with non-finite values as 0, an infinity or NaN meets a zero.
TEST(FirstParting, EveryPositionAndValueCounts) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    struct Case {
        float a, b;
        bool parts, partsAsZero;
    } const cases[] = {
        {0.5f, 0.25f, true, true},       {-0.0f, 0.0f, false, false},  {nan, nan, true, false},
        {nan, 0.0f, true, false},        {inf, -0.0f, true, false},    {inf, -inf, true, false},
        {inf, 1.0f, true, true},         {1e-40f, 2e-40f, true, true}, {0.5f, 0.5f, false, false},
    };
    for (const Case& c : cases) {
        for (int at = 0; at < 19; ++at) {
            std::vector<float> a(19, 0.75f), b(19, 0.75f);
            a[static_cast<size_t>(at)] = c.a;
            b[static_cast<size_t>(at)] = c.b;
            for (int from = 0; from <= 2; ++from) {
                const int plain = c.parts && at >= from ? at : 19;
                const int asZero = c.partsAsZero && at >= from ? at : 19;
                EXPECT_EQ(kv25::firstParting(a.data(), b.data(), from, 19), plain) << c.a << " " << c.b << " at " << at;
                EXPECT_EQ(kv25::firstParting<true>(a.data(), b.data(), from, 19), asZero) << c.a << " " << c.b << " at " << at;
                EXPECT_EQ(kv25::firstParting(a.data(), b.data(), from, std::max(from, at)), std::max(from, at)) << "ending before " << at;
            }
        }
    }
    // The first of several partings.
    const float a[9] = {1, 1, 1, 1, 1, 2, 1, 2, 2}, b[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(kv25::firstParting(a, b, 0, 9), 5);
    EXPECT_EQ(kv25::firstParting(a, b, 6, 9), 7);
}

}  // namespace
