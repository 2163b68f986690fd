// The plate tank: line sizes, parameter clamps and coefficients, and what the tank does to an impulse.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "AllocationCounter.h"
#include "effects/units/PlateTank.h"
#include "UnitTestSignals.h"

namespace {

using kv25::PlateTank;
using kv25::PlateTankParameters;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Prepare comes before setup because setup works out the delay scale and filter coefficients from
// the rate. The record is taken by value: setup writes its clamped values back into it.
std::unique_ptr<PlateTank> preparedTank(double rate, PlateTankParameters p = {}) {
    auto tank = std::make_unique<PlateTank>();
    tank->prepare(rate);
    kv25::setupPlateTank(*tank, p);
    return tank;
}

// Left and right responses to a unit impulse on both inputs.
struct Response {
    std::vector<float> left, right;
};
// Drives the tank one sample at a time; process overwrites both inputs with the outputs. The tank
// is not reset first, so a second call carries on from the tail the first one left, and `impulse`
// false feeds it plain silence.
Response impulseResponse(PlateTank& tank, int n, bool impulse = true) {
    Response r{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i) {
        float l = i == 0 && impulse ? 1.0f : 0.0f, rr = l;
        tank.process(l, rr);
        r.left[static_cast<std::size_t>(i)] = l;
        r.right[static_cast<std::size_t>(i)] = rr;
    }
    return r;
}

// Sum of squares over [from, to), cut off at the end of the signal; each product is taken in
// double so small tail values are not lost in rounding.
double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

TEST(PlateTank, LinesAreSizedForTheLargestTankAtTheRate) {
    // Longest delay of each line in seconds. Each length is the truncated product with the rate
    // plus 32 samples: the first line at 48 kHz is trunc(531.15) + 32 = 563.
    const double seconds[13] = {0.011065555592890023, 0.027983669903565066, 0.02619609556130506, 0.019684217600215048,
                                0.04790178421424011,  0.06296848224186015,  0.2862881623601357,  0.2712214643325157,
                                0.1169154934310003,   0.17156419475152043,  0.23949201975740061, 0.2039320587345855,
                                0.205};
    for (double rate : {44100.0, 48000.0, 192000.0}) {
        auto tank = preparedTank(rate);
        for (int i = 0; i < PlateTank::kLineCount; ++i)
            EXPECT_EQ(tank->lines[static_cast<std::size_t>(i)].length(), static_cast<int>(seconds[i] * rate) + 32) << i;
    }
    EXPECT_EQ(preparedTank(48000.0)->lines[PlateTank::kPreDelay].length(), 9872);  // trunc(0.205 x 48000) + 32
}

TEST(PlateTank, SetupClampsEveryValueAndGivesNonFiniteOnesTheirDefaults) {
    struct Case {
        // A pointer to member lets one loop exercise each field in turn while the others keep
        // their defaults.
        float PlateTankParameters::*field;
        // `low` and `high` are requests outside the range, `lowOut` and `highOut` the limits they
        // land on. NaN and infinity take `fallback` instead of a limit: a decay of 2 becomes
        // 0.925, an infinite one 0.46.
        float low, lowOut, high, highOut, fallback;
    };
    constexpr float pi = 3.14159265358979f;
    const Case cases[] = {
        {&PlateTankParameters::preDelayMs, -5, 0, 500, 200, 20},
        {&PlateTankParameters::decay, -1, 0, 2, 0.925f, 0.46f},
        {&PlateTankParameters::damping, -1, 0, 1, 0.9995f, 0.6f},
        {&PlateTankParameters::highCutHz, 10, 100, 30000, 20000, 15000},
        {&PlateTankParameters::lowCutHz, -10, 0, 20000, 10000, 200},
        {&PlateTankParameters::size, 0, 0.1f, 5, 1.9f, 1},
        {&PlateTankParameters::width, -1, 0, 3, 1, 1},
        {&PlateTankParameters::modulationDepth, -1, 0, 1, 0.002f, 0.00027f},
        {&PlateTankParameters::lfoRateHz, -1, 0, 50, 5, 1},
        {&PlateTankParameters::modulationBase, -100, -32, 100, 32, 0},
        {&PlateTankParameters::phaseOffset, -1, 0, 10, 2 * pi, 0},
        {&PlateTankParameters::rightPhaseOffset, -1, 0, 10, 2 * pi, pi / 2},
        {&PlateTankParameters::secondRateFactor, 0, 0.5f, 9, 2, 1},
    };
    for (const Case& c : cases) {
        for (auto [in, out] : {std::pair{c.low, c.lowOut}, std::pair{c.high, c.highOut}, std::pair{kNan, c.fallback},
                               std::pair{kInf, c.fallback}}) {
            // This tank is never prepared, so the clamping has to work before any rate has been
            // set.
            PlateTank tank;
            PlateTankParameters p;
            p.*c.field = in;
            kv25::setupPlateTank(tank, p);
            EXPECT_FLOAT_EQ(p.*c.field, out) << in;             // the caller's record is clamped
            EXPECT_FLOAT_EQ(tank.parameters.*c.field, out) << in;  // and copied
        }
    }
}

TEST(PlateTank, SetupDerivesTheScaleAndTheInputFilterCoefficients) {
    PlateTank tank;
    tank.prepare(48000.0);
    PlateTankParameters p;
    p.size = 1.5f;
    p.lowCutHz = 300.0f;
    p.highCutHz = 20000.0f;  // above 0.45 x 44100: limited to it
    kv25::setupPlateTank(tank, p);
    // 48000 / 29761 is 1.6128, times the size of 1.5 gives about 2.419.
    EXPECT_DOUBLE_EQ(tank.delayScale, 48000.0 / 29761.0 * 1.5);
    EXPECT_FLOAT_EQ(tank.highpassCoefficient, static_cast<float>(std::exp(-2.0 * M_PI * 300.0 / 48000.0)));
    // At 48 kHz the limit of 0.45 x rate is 21600 Hz, so the 20000 Hz request goes through
    // unchanged.
    EXPECT_FLOAT_EQ(tank.lowpassCoefficient, static_cast<float>(std::exp(-2.0 * M_PI * 20000.0 / 48000.0)));
    // The same record is set up again at the new rate; its values are already within range.
    tank.prepare(22050.0);
    kv25::setupPlateTank(tank, p);
    // Here the limit does act: 0.45 x 22050 is 9922.5 Hz, below the requested 20000, so the rate
    // cancels out and only 0.45 remains in the exponent.
    EXPECT_FLOAT_EQ(tank.lowpassCoefficient, static_cast<float>(std::exp(-2.0 * M_PI * 0.45)));
}

TEST(PlateTank, DecayZeroStillGivesTheDiffusedEarlyOutputAndThenEnds) {
    PlateTankParameters p;
    p.decay = 0.0f;
    p.preDelayMs = 0.0f;
    auto tank = preparedTank(48000.0, p);
    const Response r = impulseResponse(*tank, 48000);
    // The earliest tap (end line 1 at 121 design samples) follows the diffusers and the first branch pass.
    EXPECT_GT(energy(r.left, 0, 24000), 1e-4);
    EXPECT_GT(energy(r.right, 0, 24000), 1e-4);
    // Without the loop's return only the all-passes' own rings remain (the 0.5 second all-pass the longest).
    EXPECT_LT(energy(r.left, 36000, 48000), 1e-3 * energy(r.left, 0, 24000));
}

TEST(PlateTank, LongerDecayRingsLonger) {
    // Energy of the second second over that of the first; the division removes any difference in
    // overall level between the two decays.
    auto tail = [](float decay) {
        PlateTankParameters p;
        p.decay = decay;
        auto tank = preparedTank(48000.0, p);
        const Response r = impulseResponse(*tank, 96000);
        return energy(r.left, 48000, 96000) / energy(r.left, 0, 48000);
    };
    const double short_ = tail(0.2f), long_ = tail(0.9f);
    EXPECT_GT(long_, 100.0 * short_);
    EXPECT_GT(long_, 0.05);  // at 0.9 per pass a second later is still well audible
}

TEST(PlateTank, PreDelayShiftsTheWholeResponse) {
    PlateTankParameters dry;
    dry.preDelayMs = 0.0f;
    dry.modulationDepth = 0.0f;  // a still tank: the response is time-invariant
    // Copied from `dry`, so the pre-delay is the only difference between the two tanks.
    PlateTankParameters late = dry;
    late.preDelayMs = 50.0f;
    auto a = preparedTank(48000.0, dry);
    auto b = preparedTank(48000.0, late);
    const Response ra = impulseResponse(*a, 24000);
    const Response rb = impulseResponse(*b, 24000);
    const int shift = 2400;  // 50 ms
    // Exact equality is possible because 50 ms at 48 kHz is a whole 2400 samples; a fractional
    // shift or a moving delay would change the values.
    for (int i = 0; i + shift < 24000; i += 7) ASSERT_EQ(rb.left[static_cast<std::size_t>(i + shift)], ra.left[static_cast<std::size_t>(i)]) << i;
    for (int i = 0; i < shift; ++i) ASSERT_EQ(rb.left[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST(PlateTank, WidthZeroIsMonoAndFullWidthIsStereo) {
    PlateTankParameters p;
    p.width = 0.0f;
    auto mono = preparedTank(48000.0, p);
    const Response m = impulseResponse(*mono, 12000);
    // Compared without tolerance: at width 0 both outputs must be the same float in each sample.
    EXPECT_EQ(m.left, m.right);
    // Both inputs get the same impulse, so any difference between the channels arises inside the
    // tank.
    auto wide = preparedTank(48000.0);
    const Response w = impulseResponse(*wide, 12000);
    double diff = 0.0;
    for (std::size_t i = 0; i < w.left.size(); ++i) diff += std::fabs(w.left[i] - w.right[i]);
    EXPECT_GT(diff, 0.1);
}

TEST(PlateTank, ResetReplaysAndProcessingAllocatesNothing) {
    auto tank = preparedTank(44100.0);
    const Response first = impulseResponse(*tank, 8000);
    // An exact replay needs the delay lines, the filter states and the modulation phase all back
    // at their start; anything left over would show up in the second response.
    tank->reset();
    const Response second = impulseResponse(*tank, 8000);
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);
    // Counted after the tank and the response vectors exist, so only allocations made by process
    // itself can raise it.
    const std::size_t before = kv25test::allocationCount();
    for (int i = 0; i < 4000; ++i) {
        float l = i == 0 ? 1.0f : 0.0f, r = 0.5f * l;
        tank->process(l, r);
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
}

TEST(PlateTank, TheRightBranchLfoRunsItsOwnPhaseAhead) {
    auto render = [](float rightPhase) {
        PlateTankParameters p;
        // The largest depth setup accepts. Half a second at 3 Hz covers one and a half LFO cycles.
        p.modulationDepth = 0.002f;
        p.lfoRateHz = 3.0f;
        p.rightPhaseOffset = rightPhase;
        auto tank = preparedTank(48000.0, p);
        return impulseResponse(*tank, 24000).left;
    };
    // Branch 1 is modulated at phaseOffset + rightPhaseOffset: a different offset moves its delay.
    EXPECT_NE(render(0.0f), render(1.5707964f));
    // Equal offsets must replay exactly, which shows that the difference above comes from the
    // offset and not from run-to-run variation.
    EXPECT_EQ(render(0.0f), render(0.0f));
}

// The response at the defaults, pinned: the tap positions and signs of the output matrix are table data that no
// measurement above resolves one by one.
TEST(PlateTank, DefaultResponseIsPinned) {
    auto tank = preparedTank(48000.0);
    const Response r = impulseResponse(*tank, 16384);
    uint64_t hash = kv25test::kHashSeed;
    // Left and right are hashed alternately, and the pinned value depends on that order. A failure
    // prints the new hash; any deliberate change to the output or the defaults needs it updated.
    for (std::size_t i = 0; i < r.left.size(); ++i)
        for (float v : {r.left[i], r.right[i]}) kv25test::hashSample(hash, v);
    EXPECT_EQ(hash, 10962993027361285060ull) << hash;
}

TEST(PlateTank, ParametersFromTheTableUnits) {
    // In table order: milliseconds, two percentages, two frequencies in Hz, size factor, width in
    // percent, depth in milliseconds, LFO rate in Hz, two phases in degrees, modulation base in
    // milliseconds, rate factor.
    const float v[13] = {35, 50, 40, 9000, 120, 1.2f, 80, 0.5f, 2.5f, 90, 180, -0.5f, 1.5f};
    const PlateTankParameters p = kv25::plateTankParametersFrom(v);
    EXPECT_FLOAT_EQ(p.preDelayMs, 35.0f);
    EXPECT_FLOAT_EQ(p.decay, 0.5f);
    EXPECT_FLOAT_EQ(p.damping, 0.4f);
    EXPECT_FLOAT_EQ(p.highCutHz, 9000.0f);
    EXPECT_FLOAT_EQ(p.lowCutHz, 120.0f);
    EXPECT_FLOAT_EQ(p.size, 1.2f);
    EXPECT_FLOAT_EQ(p.width, 0.8f);
    // Milliseconds become seconds: 0.5 / 1000.
    EXPECT_FLOAT_EQ(p.modulationDepth, 0.0005f);
    EXPECT_FLOAT_EQ(p.lfoRateHz, 2.5f);
    EXPECT_FLOAT_EQ(p.phaseOffset, 1.5707964f);
    EXPECT_FLOAT_EQ(p.rightPhaseOffset, 3.1415927f);
    // Milliseconds become samples at 29761 Hz: -0.5 x 29.761 = -14.8805.
    EXPECT_FLOAT_EQ(p.modulationBase, -14.8805f);
    EXPECT_FLOAT_EQ(p.secondRateFactor, 1.5f);
}

TEST(PlateTank, FallsExactlySilentAfterAShortTank) {
    PlateTankParameters p;
    p.decay = 0.5f;
    p.size = 0.1f;
    p.preDelayMs = 0.0f;
    auto tank = preparedTank(48000.0, p);
    // Only the state this leaves in the tank matters; the returned response is dropped.
    impulseResponse(*tank, 48000 * 12);  // a 0.1-size tank at half decay rings for a few seconds at most
    const Response r = impulseResponse(*tank, 2000, false);
    // The test is for exact zero, not merely a low level: a decay that only shrinks by a factor
    // could linger as ever smaller values.
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        ASSERT_EQ(r.left[i], 0.0f) << i;
        ASSERT_EQ(r.right[i], 0.0f) << i;
    }
}

}  // namespace
