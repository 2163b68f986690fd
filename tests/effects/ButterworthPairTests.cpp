// Butterworth pair: factor choice, corner placement, responses across rates, input and state guards, clearing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>

#include "AllocationCounter.h"
#include "dsp/ButterworthPair.h"

namespace {

using kv25::BiquadSection;
using kv25::ButterworthPair;

// Checks a low-pass made of two second-order sections in series. Set-up reduces the requested
// factor to 1, 2 or 4, designs both sections at rate x factor with the corner at 0.45 of the base
// rate, and clears their state; filterPairStep then filters one sample. With factor 1 the step
// hands its input back untouched. The tests compare three views of the response: the one computed
// from stored coefficients, the analytic prototype, and the one measured by stepping a sine.
constexpr double kPi = 3.141592653589793;

// Only the coefficients count here; the state words are left out, so a section that has run can be
// compared with a fresh one. Bit patterns make this stricter than a float comparison.
bool sameCoefficients(const BiquadSection& a, const BiquadSection& b) {
    return std::bit_cast<uint32_t>(a.b0) == std::bit_cast<uint32_t>(b.b0) &&
           std::bit_cast<uint32_t>(a.b1) == std::bit_cast<uint32_t>(b.b1) &&
           std::bit_cast<uint32_t>(a.b2) == std::bit_cast<uint32_t>(b.b2) &&
           std::bit_cast<uint32_t>(a.a1) == std::bit_cast<uint32_t>(b.a1) &&
           std::bit_cast<uint32_t>(a.a2) == std::bit_cast<uint32_t>(b.a2);
}

// A reference section designed directly, used to find out which rate, corner and Q the pair's
// set-up chose.
BiquadSection designed(double rate, double cutoff, double q) {
    BiquadSection s;
    kv25::designLowpassSection(s, rate, cutoff, q);
    return s;
}

ButterworthPair setUp(double rate, int factor) {
    ButterworthPair p;
    kv25::setupButterworthPair(p, rate, factor);
    return p;
}

// Magnitude of one section at f Hz from its stored float coefficients.
double sectionGain(const BiquadSection& s, double f, double rate) {
    // One sample of delay at f. At 0 Hz it is 1, and the gain becomes (b0 + b1 + b2) / (1 + a1 +
    // a2).
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    // The feedback coefficients enter the denominator with a plus sign, so the recursion has to
    // subtract them, as the state check in NonFiniteInputYieldsStoredState shows.
    return std::abs((double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2) / (1.0 + double(s.a1) * z1 + double(s.a2) * z2));
}

// In series the gains multiply. The rate passed must be the design rate, base rate x factor, not
// the base rate.
double pairGainDb(const ButterworthPair& p, double f, double rate) {
    return 20.0 * std::log10(sectionGain(p.first, f, rate) * sectionGain(p.second, f, rate));
}

// Fourth-order Butterworth through the prewarped bilinear transform.
double butterworthDb(double f, double fc, double rate) {
    // The exponent is twice the order of 4. At the corner the ratio is 1, giving -10 log10(2) =
    // -3.0103 dB.
    const double ratio = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    return -10.0 * std::log10(1.0 + std::pow(ratio, 8.0));
}

// Gain of filterPairStep on a sine at f: the output's projection on sine and cosine after the transient.
double measuredGainDb(ButterworthPair p, double f, double rate) {
    // The first 0.05 s is left out of the sums so that the start-up transient does not leak into
    // the gain.
    const int settle = static_cast<int>(rate * 0.05);
    const int span = static_cast<int>(rate * 0.2);
    double s = 0.0, c = 0.0;
    for (int n = 0; n < settle + span; ++n) {
        const double phase = 2.0 * kPi * f * n / rate;
        const float y = kv25::filterPairStep(p, static_cast<float>(0.5 * std::sin(phase)));
        if (n >= settle) {
            s += y * std::sin(phase);
            c += y * std::cos(phase);
        }
    }
    // The factor 2 undoes the one-half mean of a squared sine, and dividing by 0.5 undoes the
    // input amplitude.
    return 20.0 * std::log10(2.0 * std::hypot(s, c) / span / 0.5);
}

TEST(ButterworthPair, FactorChoice) {
    // The choice is the largest of 1, 2 and 4 not above the request, and 1 for requests below
    // that: 3 gives 2, 5 and 64 give 4.
    const struct { int asked; int chosen; } cases[] = {{-7, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {64, 4}};
    for (const auto& c : cases) {
        ButterworthPair p;
        // Nonzero state shows that set-up clears it whatever the factor, including requests that
        // end at factor 1.
        p.first.z1 = p.second.z2 = 0.25f;
        kv25::setupButterworthPair(p, 48000.0, c.asked);
        EXPECT_EQ(p.factor, c.chosen) << c.asked;
        EXPECT_EQ(p.first.z1, 0.0f);
        EXPECT_EQ(p.second.z2, 0.0f);
    }
}

TEST(ButterworthPair, FactorThreeIsFactorTwo) {
    const ButterworthPair two = setUp(44100.0, 2);
    const ButterworthPair three = setUp(44100.0, 3);
    EXPECT_TRUE(sameCoefficients(two.first, three.first));
    EXPECT_TRUE(sameCoefficients(two.second, three.second));
    // Copies, because stepping changes the state; each copy then runs over the same noise.
    ButterworthPair a = two, b = three;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 1000; ++i) {
        const float x = dist(rng);
        ASSERT_EQ(std::bit_cast<uint32_t>(kv25::filterPairStep(a, x)), std::bit_cast<uint32_t>(kv25::filterPairStep(b, x)));
    }
}

TEST(ButterworthPair, PassThroughIsBitExact) {
    for (int factor : {1, 0, -1, -100}) {
        ButterworthPair p;
        p.first = designed(48000.0, 1000.0, 0.7);  // coefficients a factor-1 set-up keeps
        kv25::setupButterworthPair(p, 48000.0, factor);
        EXPECT_EQ(p.first.b0, designed(48000.0, 1000.0, 0.7).b0) << "factor 1 keeps the coefficients";
        const float inputs[] = {0.0f, -0.0f, 1.5f, -31.9f, 1e-42f, std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0x7FC12345u)};
        for (float x : inputs) {
            // The pass-through has no input guard: subnormals, infinities and NaN payloads come
            // out as they went in. Only a bit comparison can show this, since a NaN never equals
            // itself.
            EXPECT_EQ(std::bit_cast<uint32_t>(kv25::filterPairStep(p, x)), std::bit_cast<uint32_t>(x)) << factor;
        }
    }
}

TEST(ButterworthPair, CornerPlacement) {
    // 48 kHz at factor 4: designed at 192 kHz with the corner at 21.6 kHz.
    const ButterworthPair p = setUp(48000.0, 4);
    // Swapping the two Q values would give the same overall response but fail here: the first
    // section has to hold Q1 and the second Q2.
    EXPECT_TRUE(sameCoefficients(p.first, designed(192000.0, 21600.0, kv25::kButterworthQ1)));
    EXPECT_TRUE(sameCoefficients(p.second, designed(192000.0, 21600.0, kv25::kButterworthQ2)));

    // Below 22.3 Hz the corner stays at its 10 Hz floor; 0.45 applies to the unclamped rate.
    const struct { double rate; int factor; double designRate; double corner; } cases[] = {
        {20.0, 4, 80.0, 10.0}, {22.0, 2, 44.0, 10.0}, {30.0, 2, 60.0, 13.5}, {0.5, 4, 4.0, 10.0}, {-5.0, 2, 2.0, 10.0}};
    // Row 30 Hz gives 0.45 x 30 = 13.5, above the floor, while row 22 Hz gives 9.9 and is raised
    // to 10. Row 0.5 Hz counts as rate 1, so factor 4 designs at 4 Hz; row -5 Hz with factor 2
    // designs at 2 Hz.
    for (const auto& c : cases) {
        const ButterworthPair q = setUp(c.rate, c.factor);
        EXPECT_TRUE(sameCoefficients(q.first, designed(c.designRate, c.corner, kv25::kButterworthQ1))) << c.rate;
        EXPECT_TRUE(sameCoefficients(q.second, designed(c.designRate, c.corner, kv25::kButterworthQ2))) << c.rate;
    }
}

TEST(ButterworthPair, DesignClamps) {
    // Corner limited to 0.45 x rate, floored at 10 Hz; Q floored at 0.05; rate floored at 1.
    EXPECT_TRUE(sameCoefficients(designed(48000.0, 30000.0, 0.7), designed(48000.0, 21600.0, 0.7)));
    EXPECT_TRUE(sameCoefficients(designed(48000.0, 2.0, 0.7), designed(48000.0, 10.0, 0.7)));
    EXPECT_TRUE(sameCoefficients(designed(48000.0, -50.0, 0.7), designed(48000.0, 10.0, 0.7)));
    EXPECT_TRUE(sameCoefficients(designed(48000.0, 1000.0, 0.01), designed(48000.0, 1000.0, 0.05)));
    // Corners of 0.2 and 0.45 Hz both lie under the 10 Hz floor and so end alike, which leaves the
    // rate, 0 against 1, as the only difference tested.
    EXPECT_TRUE(sameCoefficients(designed(0.0, 0.2, 0.7), designed(1.0, 0.45, 0.7)));

    // A NaN corner stays NaN in the coefficients; the section still never emits or keeps a NaN.
    BiquadSection s = designed(48000.0, 1000.0, 0.7);
    s.z1 = 0.125f;
    kv25::designLowpassSection(s, 48000.0, std::numeric_limits<double>::quiet_NaN(), 0.7);
    EXPECT_TRUE(std::isnan(s.b0));
    EXPECT_EQ(s.z1, 0.125f) << "design leaves the state alone";
    // With a NaN coefficient the raw output is NaN, which the step turns into 0. It flushes both
    // state words too, so the 0.125 planted above is gone afterwards.
    EXPECT_EQ(kv25::biquadSectionStep(s, 1.0f), 0.0f);
    EXPECT_EQ(s.z1, 0.0f);
    EXPECT_EQ(s.z2, 0.0f);
}

// Gains at fractions of the base rate for every supported base rate and factor.
TEST(ButterworthPair, ResponseTable) {
    // A NaN in expectedDb is a marker meaning that the expected value is computed from the
    // prototype for each rate and factor.
    const struct { double fraction; double expectedDb; double toleranceDb; } points[] = {
        {0.0, 0.0, 1e-4},          // DC
        {0.1, 0.0, 0.01},          // passband
        {0.45, -3.0103, 0.002},    // the corner: the two section gains are Q1 x Q2 = 1 / sqrt(2)
        {0.5, std::nan(""), 0.02}, // transition: against the prototype
        {0.9, std::nan(""), 0.05}, // stopband, factor 4 only
    };
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (int factor : {2, 4}) {
            const ButterworthPair p = setUp(rate, factor);
            const double designRate = rate * factor;
            for (const auto& pt : points) {
                // Fractions are of the base rate, so the Nyquist limit of the design sits at 0.5 x
                // factor: 1.0 for factor 2 and 2.0 for factor 4. At or beyond it the response only
                // repeats mirrored.
                if (pt.fraction >= 0.5 * factor) continue;
                const double f = pt.fraction * rate;
                // The corner follows the base rate, while the tangents in the prototype need the
                // oversampled rate.
                const double expected = std::isnan(pt.expectedDb) ? butterworthDb(f, 0.45 * rate, designRate) : pt.expectedDb;
                EXPECT_NEAR(pairGainDb(p, f, designRate), expected, pt.toleranceDb)
                    << rate << " Hz x" << factor << " at " << f << " Hz";
            }
        }
    }
    // Spot figures at 48 kHz x 4 (prototype values): the base Nyquist and its double.
    const ButterworthPair p = setUp(48000.0, 4);
    // Worked through: tan(22.5 deg) / tan(20.25 deg) = 0.4142 / 0.3689 = 1.123, its eighth power
    // is about 2.525, and -10 log10(3.525) = -5.47 dB.
    EXPECT_NEAR(pairGainDb(p, 24000.0, 192000.0), -5.472, 0.01);
    EXPECT_NEAR(pairGainDb(p, 48000.0, 192000.0), -34.647, 0.05);
}

TEST(ButterworthPair, SineThroughTheStepMatchesTheDesign) {
    for (double rate : {44100.0, 96000.0}) {
        const ButterworthPair p = setUp(rate, 4);
        const double designRate = 4.0 * rate;
        // The last frequency lies above the base Nyquist but below that of the design rate, so the
        // stopband is measured through real samples too.
        for (double f : {1000.0, 0.45 * rate, 0.8 * rate}) {
            EXPECT_NEAR(measuredGainDb(p, f, designRate), pairGainDb(p, f, designRate), 0.05) << rate << " " << f;
        }
    }
}

TEST(BiquadSection, NonFiniteInputYieldsStoredState) {
    for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 1e-40f}) {
        BiquadSection s = designed(48000.0, 2000.0, 0.7);
        // Builds up nonzero state first; from a cleared section the expected output would be 0 and
        // could not be told from a muted one.
        for (int i = 0; i < 10; ++i) kv25::biquadSectionStep(s, 0.8f);
        const float z1 = s.z1;
        const float z2 = s.z2;
        // A rejected sample counts as 0, so the output is b0 x 0 + z1, the first state word as it
        // stood before the step. The subnormal input is treated the same way as the non-finite
        // ones.
        EXPECT_EQ(kv25::biquadSectionStep(s, bad), z1);
        EXPECT_TRUE(std::isfinite(s.z1) && std::isfinite(s.z2));
        EXPECT_EQ(s.z1, -s.a1 * z1 + z2) << "the bad sample entered as 0";
        // The second state word is b2 x input - a2 x output; with input 0 and output z1, only the
        // feedback part is left.
        EXPECT_EQ(s.z2, -s.a2 * z1);
    }
}

TEST(BiquadSection, SubnormalStateIsStoredAsZero) {
    BiquadSection s;
    s.b0 = 1.0f;  // y = x, so only the state words can go subnormal
    s.b1 = 1e-30f;
    s.b2 = 1e-30f;
    const float y = kv25::biquadSectionStep(s, 1e-10f);  // 1e-40 in both state words: subnormal
    EXPECT_EQ(y, 1e-10f);
    // Compared as bits because the flush must leave +0. The unflushed product, 1e-10 x 1e-30 =
    // 1e-40, lies below the smallest normal float, about 1.18e-38.
    EXPECT_EQ(std::bit_cast<uint32_t>(s.z1), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.z2), 0u);

    BiquadSection t;
    t.b0 = 1e-30f;  // subnormal output
    EXPECT_EQ(std::bit_cast<uint32_t>(kv25::biquadSectionStep(t, 1e-10f)), 0u);
}

TEST(ButterworthPair, ClearKeepsCoefficients) {
    ButterworthPair p = setUp(48000.0, 2);
    const ButterworthPair designedPair = p;
    for (int i = 0; i < 100; ++i) kv25::filterPairStep(p, i % 2 ? 0.9f : -0.9f);
    // The ringing is checked on a copy, so that p still holds its full state when it is cleared.
    ButterworthPair probe = p;
    // Without this precondition the check after clearing would prove nothing, as a pair with empty
    // state also answers 0 to a zero input.
    ASSERT_NE(kv25::filterPairStep(probe, 0.0f), 0.0f);
    kv25::clearFilterPair(p);
    EXPECT_EQ(kv25::filterPairStep(p, 0.0f), 0.0f);
    EXPECT_EQ(p.factor, 2);
    EXPECT_TRUE(sameCoefficients(p.first, designedPair.first));
    EXPECT_TRUE(sameCoefficients(p.second, designedPair.second));

    BiquadSection s = p.first;
    s.z1 = 1.0f;
    s.z2 = -1.0f;
    kv25::clearBiquadSection(s);
    EXPECT_EQ(s.z1, 0.0f);
    EXPECT_EQ(s.z2, 0.0f);
    EXPECT_TRUE(sameCoefficients(s, p.first));
}

TEST(ButterworthPair, StepAllocatesNothing) {
    ButterworthPair p = setUp(48000.0, 4);
    // Read after set-up, so only the steps and the clear are held to allocating nothing.
    const std::size_t before = kv25test::allocationCount();
    float acc = 0.0f;
    for (int i = 0; i < 4096; ++i) acc += kv25::filterPairStep(p, (i & 7) * 0.1f);
    kv25::clearFilterPair(p);
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_TRUE(std::isfinite(acc));
}

}  // namespace
