// State-variable filter: setter clamps and caching, bypass and input guards, responses against the analog prototype.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <limits>

#include "dsp/StateVariableFilter.h"

namespace {

using kv25::StateVariableFilter;
using kv25::multimodeFilterStep;

// Checks the filter through its public fields and the free function multimodeFilterStep. A test
// prepares a block for a rate, gives it cutoff with Q or resonance, picks a mode and steps single
// samples. The setters clamp their arguments and store coefficients that are reused until a value
// changes or prepare is called again. The step reads those coefficients and advances ic1 and ic2,
// so tests plant values in these fields to see which call touches them. The last test measures
// steady-state gains and compares them with the analog formula.
constexpr double kPi = 3.141592653589793;

// Comparing patterns instead of values tells -0 from +0, which a float comparison calls equal, and
// lets a NaN match itself.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

StateVariableFilter prepared(double rate) {
    StateVariableFilter f;
    f.prepare(rate);
    return f;
}

// k starts at 2, the value belonging to Q 0.5, although q itself starts at 0; the pair agrees only
// after a setter has run.
TEST(StateVariableFilter, FreshBlockDefaults) {
    const StateVariableFilter f;
    EXPECT_EQ(f.cutoff, 0.0f);
    EXPECT_EQ(f.q, 0.0f);
    EXPECT_FALSE(f.valid);
    EXPECT_EQ(f.sampleRate, 44100.0);
    EXPECT_EQ(f.mode, 0);
    EXPECT_EQ(f.a1, 1.0f);
    EXPECT_EQ(f.a2, 0.0f);
    EXPECT_EQ(f.a3, 0.0f);
    EXPECT_EQ(f.k, 2.0f);
}

TEST(StateVariableFilter, ResonanceMapsOntoQ) {
    // The rows fit q = 0.5 + 19.5 r^2 with r clamped to 0..1: r = 0.5 gives 0.5 + 19.5 x 0.25 =
    // 5.375. k is the reciprocal, so r = 1 gives 1 / 20 = 0.05.
    struct Case { float r; float q; float k; };
    const Case cases[] = {{0.0f, 0.5f, 2.0f}, {1.0f, 20.0f, 0.05f}, {2.0f, 20.0f, 0.05f}, {-1.0f, 0.5f, 2.0f},
                          {0.5f, 5.375f, 1.0f / 5.375f}};
    for (const Case& c : cases) {
        StateVariableFilter f = prepared(48000.0);
        f.setCutoffResonance(1000.0f, c.r);
        EXPECT_EQ(f.q, c.q) << c.r;
        EXPECT_EQ(f.k, c.k) << c.r;
    }
}

TEST(StateVariableFilter, CutoffAndQClamps) {
    // qOrR is a resonance when viaResonance is set and a Q otherwise.
    struct Case { double rate; bool viaResonance; float f; float qOrR; float cutoff; float q; };
    // The upper cutoff limit is 0.45 of the rate: 0.45 x 192000 = 86400. The lower one depends on
    // the setter, so 3 Hz rises to 10 through the resonance setter but stays 3 through the Q
    // setter, whose floor is 1. Direct Q values are held to 0.05..50.
    const Case cases[] = {
        {192000.0, false, 90000.0f, 1.0f, 86400.0f, 1.0f},
        {192000.0, true, 90000.0f, 0.0f, 86400.0f, 0.5f},
        {192000.0, true, 3.0f, 0.0f, 10.0f, 0.5f},
        {192000.0, false, 3.0f, 1.0f, 3.0f, 1.0f},
        {48000.0, false, 0.25f, 100.0f, 1.0f, 50.0f},
        {48000.0, false, 1000.0f, 0.01f, 1000.0f, 0.05f},
    };
    for (const Case& c : cases) {
        StateVariableFilter f = prepared(c.rate);
        if (c.viaResonance) f.setCutoffResonance(c.f, c.qOrR);
        else f.setCutoffQ(c.f, c.qOrR);
        EXPECT_EQ(f.cutoff, c.cutoff) << c.f;
        EXPECT_EQ(f.q, c.q) << c.f;
    }
}

TEST(StateVariableFilter, SettersRecomputeOnlyWhenSomethingChanged) {
    StateVariableFilter f = prepared(48000.0);
    f.setCutoffQ(1000.0f, 0.7f);
    const float a1 = f.a1;
    f.a1 = 123.0f;  // a marker: a recomputation would overwrite it
    f.setCutoffQ(1000.0f, 0.7f);
    EXPECT_EQ(f.a1, 123.0f);
    f.setCutoffQ(1000.0f, 0.8f);  // another Q
    EXPECT_NE(f.a1, 123.0f);
    // Returning to the earlier pair must give exactly the earlier coefficient: it depends on the
    // settings alone, not on the values passed through on the way.
    f.setCutoffQ(1000.0f, 0.7f);
    EXPECT_EQ(f.a1, a1);

    // prepare invalidates: the same values recompute, and the state is cleared; mode, cutoff and q stay.
    f.setMode(2);
    f.ic1 = 0.5f;
    f.a1 = 123.0f;
    f.prepare(48000.0);
    EXPECT_EQ(f.ic1, 0.0f);
    EXPECT_EQ(f.mode, 2);
    EXPECT_EQ(f.cutoff, 1000.0f);
    // Cutoff and Q equal the stored ones and the rate has not changed either, so only the
    // invalidation in prepare can make this call replace the marker.
    f.setCutoffQ(1000.0f, 0.7f);
    EXPECT_EQ(f.a1, a1);
}

TEST(StateVariableFilter, PrepareKeepsTheRateAtLeastOne) {
    // NaN fails every ordered comparison, so the floor has to be written such that a failed
    // comparison also ends at 1.
    const double rates[] = {0.0, -5.0, std::nan(""), 0.5};
    for (double r : rates) EXPECT_EQ(prepared(r).sampleRate, 1.0) << r;
    EXPECT_EQ(prepared(96000.0).sampleRate, 96000.0);
}

TEST(StateVariableFilter, BypassIsBitExactAndLeavesTheState) {
    // The smallest normal float is the edge of the input guard: it must pass untouched, while
    // anything nearer to zero is flushed.
    const float inputs[] = {0.3f, -1.0f, 1e-30f, 12345.678f, std::numeric_limits<float>::min(), -0.1f};
    StateVariableFilter f = prepared(48000.0);
    f.setCutoffQ(500.0f, 2.0f);
    f.setMode(StateVariableFilter::Bypass);
    // Nonzero state is planted so that a bypass which ran or cleared the integrators would show.
    f.ic1 = 0.25f;
    f.ic2 = -0.5f;
    for (float x : inputs) {
        EXPECT_EQ(bits(multimodeFilterStep(f, x)), bits(x)) << x;
        EXPECT_EQ(f.ic1, 0.25f);
        EXPECT_EQ(f.ic2, -0.5f);
    }
    // The input guard still runs: zero, subnormal and non-finite inputs come out as +0.
    const float flushed[] = {-0.0f, 1e-40f, std::numeric_limits<float>::infinity(), std::nanf("")};
    for (float x : flushed) EXPECT_EQ(bits(multimodeFilterStep(f, x)), bits(0.0f)) << x;
}

// Unlike Bypass, which freezes the state, an unrecognised mode number still runs the filter and
// only selects the plain input as output. One sample of 0.5 is enough to move both state words.
TEST(StateVariableFilter, UnknownModesPassTheInputButAdvanceTheState) {
    for (int mode : {7, -1, 6}) {
        StateVariableFilter f = prepared(48000.0);
        f.setCutoffQ(500.0f, 2.0f);
        f.setMode(mode);
        EXPECT_EQ(multimodeFilterStep(f, 0.5f), 0.5f) << mode;
        EXPECT_NE(f.ic1, 0.0f) << mode;
        EXPECT_NE(f.ic2, 0.0f) << mode;
    }
}

TEST(StateVariableFilter, BandBoostWithResonanceZeroIsTheInput) {
    StateVariableFilter f = prepared(48000.0);
    // Resonance 0 gives Q 0.5 and k 2. A band term scaled by 2 - k, as in the mode 5 formula of
    // the response test, is then exactly 0, which is why equality can be demanded without a
    // tolerance.
    f.setCutoffResonance(2000.0f, 0.0f);
    f.setMode(StateVariableFilter::BandBoost);
    for (int n = 0; n < 100; ++n) {
        const float x = static_cast<float>(std::sin(0.1 * n));
        if (kv25::guardSample(x) != 0.0f) {  // a normal, finite number
            EXPECT_EQ(multimodeFilterStep(f, x), x) << n;
        }
    }
    // Shows that the filter really ran and the input did not come back through a bypass.
    EXPECT_NE(f.ic1, 0.0f);
}

TEST(StateVariableFilter, SubnormalAndNonFiniteInputsAreSilence) {
    StateVariableFilter f = prepared(48000.0);
    f.setCutoffQ(1000.0f, 0.7f);
    // The negative subnormal matters: a guard that kept its sign would leave -0, which the bit
    // comparison rejects.
    for (float x : {1e-40f, -1e-42f, std::nanf(""), -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(bits(multimodeFilterStep(f, x)), bits(0.0f)) << x;
        EXPECT_EQ(bits(f.ic1), bits(0.0f));
        EXPECT_EQ(bits(f.ic2), bits(0.0f));
    }
}

TEST(StateVariableFilter, NaNCoefficientsFlushEverythingUntilValidValuesReturn) {
    StateVariableFilter f = prepared(48000.0);
    // The NaN passes the clamps and reaches the coefficients, so protection has to come from the
    // step, which flushes its output and state.
    f.setCutoffQ(std::nanf(""), 0.7f);
    EXPECT_TRUE(std::isnan(f.a1));
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(multimodeFilterStep(f, 0.5f), 0.0f);
        EXPECT_EQ(f.ic1, 0.0f);
        EXPECT_EQ(f.ic2, 0.0f);
    }
    // No prepare or clear is needed to recover: the flushed state holds zeros, so good
    // coefficients are enough.
    f.setCutoffQ(1000.0f, 0.7f);
    EXPECT_NE(multimodeFilterStep(f, 0.5f), 0.0f);
}

// Steady-state gain of each mode against the prewarped analog prototype 1 / (s^2 + k s + 1),
// evaluated at s = j tan(pi f / fs) / tan(pi fc / fs).
TEST(StateVariableFilter, ResponsesMatchThePrototype) {
    struct Case { int mode; float fc; float q; double f; };
    const Case cases[] = {
        {0, 1000.0f, 0.7071f, 100.0}, {0, 1000.0f, 0.7071f, 1000.0}, {0, 1000.0f, 0.7071f, 8000.0},
        {0, 1000.0f, 10.0f, 1000.0},  {1, 1000.0f, 0.7071f, 100.0},  {1, 1000.0f, 0.7071f, 8000.0},
        {2, 2000.0f, 5.0f, 2000.0},   {2, 2000.0f, 5.0f, 500.0},     {4, 2000.0f, 2.0f, 2000.0},
        {4, 2000.0f, 2.0f, 12000.0},  {5, 3000.0f, 4.0f, 3000.0},    {5, 3000.0f, 4.0f, 300.0},
        {0, 15000.0f, 0.5f, 20000.0},
    };
    const double fs = 48000.0;
    for (const Case& c : cases) {
        StateVariableFilter flt = prepared(fs);
        flt.setMode(c.mode);
        flt.setCutoffQ(c.fc, c.q);
        const double k = 1.0 / c.q;
        // The ratio of tangents is the bilinear warping. At f = fc it is 1, so s = j and d = -1 +
        // jk + 1 = jk; the low-pass gain is then 1 / k, which is 10 for the row with Q 10.
        const std::complex<double> s(0.0, std::tan(kPi * c.f / fs) / std::tan(kPi * c.fc / fs));
        const std::complex<double> d = s * s + k * s + 1.0;
        std::complex<double> h;
        switch (c.mode) {
            case 0: h = 1.0 / d; break;
            case 1: h = s * s / d; break;
            case 2: h = s / d; break;
            // At f = fc the numerator s^2 + 1 vanishes, so the expected gain is practically 0.
            case 4: h = (s * s + 1.0) / d; break;
            // Mode 5 adds band-pass to the input. In its row at fc, Q 4 gives k = 0.25 and s / d =
            // 4, so the gain is 1 + 1.75 x 0.5 x 4 = 4.5.
            default: h = 1.0 + (2.0 - k) * 0.5 * s / d; break;
        }
        const double expected = std::abs(h);

        // Project one second (whole cycles of every test frequency) onto sin and cos after a settling second.
        double re = 0.0, im = 0.0;
        const int n0 = static_cast<int>(fs), n1 = 2 * static_cast<int>(fs);
        for (int n = 0; n < n1; ++n) {
            const double ph = 2.0 * kPi * c.f * n / fs;
            const float y = multimodeFilterStep(flt, static_cast<float>(std::sin(ph)));
            if (n >= n0) {
                re += y * std::sin(ph);
                im += y * std::cos(ph);
            }
        }
        // The mean of a squared sine over whole cycles is one half, hence the factor 2; combining
        // both projections makes the result independent of phase.
        const double gain = 2.0 * std::hypot(re, im) / (n1 - n0);
        // The tolerance is 0.2 % of the expected gain, with a floor of 2e-5 because a purely
        // relative one would shrink to nothing at the notch centre.
        EXPECT_NEAR(gain, expected, 2e-3 * std::fmax(expected, 0.01))
            << "mode " << c.mode << " fc " << c.fc << " q " << c.q << " f " << c.f;
    }
}

}  // namespace
