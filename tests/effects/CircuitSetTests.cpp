// The circuit set: the stereo delay's times and routing, the phase network's stages, the stereo level, the
// compressed saturation branch, the control mapping's clamps, and every circuit code the resonant filter's
// controls reach run through the slot at every rate.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "SlotHarness.h"
#include "effects/units/CircuitSet.h"

namespace {

using kv25::CircuitSetUnit;
using kv25test::SlotHarness;
using kv25test::Stereo;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

std::array<float, 32> controls(std::initializer_list<float> values) {
    std::array<float, 32> c{};
    std::size_t i = 0;
    for (float v : values) c[i++] = v;
    return c;
}

std::size_t firstNonZero(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) return i;
    return x.size();
}

Stereo runUnit(CircuitSetUnit& u, const Stereo& in) {
    Stereo out = in;
    for (std::size_t i = 0; i < in.size(); ++i) u.process(out.left[i], out.right[i]);
    return out;
}

TEST(CircuitSetDelay, EchoTimesAndTheRingsBeforePreparation) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        CircuitSetUnit u;
        u.prepare(rate);
        const std::array<float, 32> c = controls({100.0f, 250.0f, 0.0f, 1000.0f, 0.7f, 0.0f});
        kv25::updateCircuitSet(u, 1, c.data());
        const Stereo out = runUnit(u, kv25test::impulse(static_cast<int>(0.3 * rate)));
        EXPECT_EQ(firstNonZero(out.left), static_cast<std::size_t>(0.1 * rate)) << rate;
        EXPECT_EQ(firstNonZero(out.right), static_cast<std::size_t>(0.25 * rate)) << rate;
        EXPECT_EQ(u.stereoDelay.rings[0].size(), static_cast<std::size_t>(3.01 * rate) + 8);
    }
    CircuitSetUnit empty;  // never prepared: the mode passes both samples unchanged
    const std::array<float, 32> c = controls({100.0f, 250.0f, 50.0f, 1000.0f, 0.7f, 1.0f});
    kv25::updateCircuitSet(empty, 1, c.data());
    float l = 0.3f, r = -0.2f;
    empty.process(l, r);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.2f);
    EXPECT_EQ(kv25::readStereoDelay(empty.stereoDelay, 0), 0.0f);
}

TEST(CircuitSetDelay, FractionalDelaysInterpolateBetweenNeighbours) {
    kv25::CircuitStereoDelay d;
    d.rings[0] = {0.0f, 1.0f, 3.0f, 7.0f};
    d.rings[1] = d.rings[0];
    d.write = 0;
    d.delay = {1.25, 3.5};
    // 0 - 1.25 wraps to 2.75: three quarters of the way from ring[2] to ring[3].
    EXPECT_FLOAT_EQ(kv25::readStereoDelay(d, 0), 3.0f + 0.75f * 4.0f);
    // 0 - 3.5 wraps to 0.5: between ring[0] and ring[1].
    EXPECT_FLOAT_EQ(kv25::readStereoDelay(d, 1), 0.5f);
}

TEST(CircuitSetDelay, CrossFeedRoutesTheLeftEchoIntoTheRightRing) {
    const double rate = 48000.0;
    CircuitSetUnit u;
    u.prepare(rate);
    // 10 ms left, 30 ms right, 50 % feedback, a wide band-pass.
    const std::array<float, 32> c = controls({10.0f, 30.0f, 50.0f, 1000.0f, 0.05f, 1.0f});
    kv25::updateCircuitSet(u, 1, c.data());
    Stereo in(static_cast<std::size_t>(0.2 * rate));
    in.left[0] = 1.0f;
    const Stereo out = runUnit(u, in);
    // The left ring took the mono sum: its echo starts at 10 ms; the right ring took that echo unscaled, so
    // the right output starts at 10 + 30 ms; the right echo comes back into the left ring times 0.5.
    EXPECT_EQ(firstNonZero(out.left), 480u);
    EXPECT_EQ(firstNonZero(out.right), 480u + 1440u);
    // With cross-feed off each ring feeds back its own echo: no right output from a left-only input.
    CircuitSetUnit plain;
    plain.prepare(rate);
    const std::array<float, 32> p = controls({10.0f, 30.0f, 50.0f, 1000.0f, 0.05f, 0.0f});
    kv25::updateCircuitSet(plain, 1, p.data());
    const Stereo straight = runUnit(plain, in);
    for (float v : straight.right) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(firstNonZero(straight.left), 480u);
}

TEST(CircuitSetModes, PhaseNetworkStagesAndIndependentChannels) {
    const double rate = 48000.0;
    CircuitSetUnit u;
    u.prepare(rate);
    const std::array<float, 32> c = controls({2000.0f, 200.0f});
    kv25::updateCircuitSet(u, 4, c.data());
    EXPECT_EQ(u.stageCount, 128);
    const double t = std::tan(kPi * 2000.0 / rate);
    EXPECT_FLOAT_EQ(u.phaseCoefficient, static_cast<float>((t - 1) / (t + 1)));
    Stereo in = kv25test::noise(600, 0.5f, 8);
    for (float& v : in.right) v = 0.0f;
    const Stereo out = runUnit(u, in);
    for (float v : out.right) ASSERT_EQ(v, 0.0f);
    for (float s : u.phaseStates[1]) ASSERT_EQ(s, 0.0f);
    // All 128 states took part; the cascade of all-passes keeps the energy of the impulse.
    int active = 0;
    for (float s : u.phaseStates[0]) active += s != 0.0f;
    EXPECT_EQ(active, 128);
    double energy = 0.0;
    for (float v : out.left) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1.0);
    const std::array<float, 32> low = controls({1.0f, 0.2f});
    kv25::updateCircuitSet(u, 4, low.data());
    EXPECT_EQ(u.stageCount, 1);
    EXPECT_FLOAT_EQ(u.phaseCoefficient, static_cast<float>((std::tan(kPi * 10.0 / rate) - 1) / (std::tan(kPi * 10.0 / rate) + 1)));
}

TEST(CircuitSetModes, StereoLevelWidth) {
    CircuitSetUnit u;
    u.prepare(48000.0);
    const std::array<float, 32> mono = controls({6.0f, 0.0f});
    kv25::updateCircuitSet(u, 5, mono.data());
    float l = 0.5f, r = -0.1f;
    u.process(l, r);
    const float level = static_cast<float>(std::pow(10.0, 0.3));
    EXPECT_FLOAT_EQ(l, 0.2f * level);
    EXPECT_EQ(l, r);
    const std::array<float, 32> unchanged = controls({-6.0f, 100.0f});
    kv25::updateCircuitSet(u, 5, unchanged.data());
    l = 0.5f;
    r = -0.1f;
    u.process(l, r);
    EXPECT_FLOAT_EQ(l, 0.5f * static_cast<float>(std::pow(10.0, -0.3)));
    EXPECT_FLOAT_EQ(r, -0.1f * static_cast<float>(std::pow(10.0, -0.3)));
}

TEST(CircuitSetModes, CompressedSaturationNeverOversamplesAndStaysUnderTheClip) {
    CircuitSetUnit a, b;
    a.prepare(48000.0);
    b.prepare(48000.0);
    const std::array<float, 32> ca = controls({100.0f, 4.0f, 0.0f, 1000.0f, 0.7f, 0.0f, 0.0f});
    const std::array<float, 32> cb = controls({100.0f, 4.0f, 0.0f, 1000.0f, 0.7f, 0.0f, 2.0f});  // another saved curve
    kv25::updateCircuitSet(a, 0, ca.data());
    kv25::updateCircuitSet(b, 0, cb.data());
    EXPECT_NEAR(a.preGain, std::pow(10.0, 1.95) * 0.369655 / 1.0911, 1e-3);
    EXPECT_NEAR(a.threshold, std::pow(0.75675 * std::pow(10.0, 0.25), 2.0), 1e-6);
    const Stereo in = kv25test::saw(9600, 48000.0, 110.0, 8.0f);
    const Stereo oa = runUnit(a, in), ob = runUnit(b, in);
    EXPECT_TRUE(kv25test::bitEqual(oa, ob));
    for (float v : oa.left) ASSERT_LE(std::fabs(v), 1.0911f);
    for (const auto& o : a.oversampler)
        for (double s : o.up1) ASSERT_EQ(s, 0.0);
    // The follower settled on a gain that holds the loud input down, and a reset keeps it.
    EXPECT_LT(a.gain, 0.5f);
    const float gain = a.gain;
    kv25::resetCircuitSet(a);
    EXPECT_EQ(a.gain, gain);
}

TEST(CircuitSetModes, FilterPositionOrdersTheToneFilterAroundTheCurve) {
    // With the DC blocker of circuit 12 and a high-pass tone filter, position 1 filters first and position 2
    // last; both orders are linear and time-invariant at small levels, so they agree on a small signal and
    // both differ from no filter.
    const Stereo in = kv25test::sine(4800, 48000.0, 150.0, 0.001f);
    Stereo outs[3];
    for (int position = 0; position < 3; ++position) {
        CircuitSetUnit u;
        u.prepare(48000.0);
        const std::array<float, 32> c = controls({0.0f, 12.0f, static_cast<float>(position), 400.0f, 0.7f, 1.0f, 0.0f});
        kv25::updateCircuitSet(u, 0, c.data());
        outs[position] = runUnit(u, in);
    }
    double none = 0, first = 0, last = 0;
    for (std::size_t i = 2400; i < in.size(); ++i) {
        none += std::fabs(outs[0].left[i]);
        first += std::fabs(outs[1].left[i]);
        last += std::fabs(outs[2].left[i]);
    }
    EXPECT_LT(first, 0.3 * none);  // 150 Hz is well below the 400 Hz high-pass
    EXPECT_NEAR(first / last, 1.0, 0.05);
}

TEST(CircuitSetControls, MappingClampsAndTheCircuitTable) {
    CircuitSetUnit u;
    u.prepare(48000.0);
    const std::array<float, 32> sat = controls({50.0f, 40.0f, 7.0f, 1000.0f, 0.7f, 0.0f, -3.0f});
    kv25::updateCircuitSet(u, 0, sat.data());
    EXPECT_EQ(u.circuit, 16);
    EXPECT_EQ(u.filterPosition, 2);
    EXPECT_EQ(u.savedCurve, 0);
    EXPECT_FLOAT_EQ(u.drive, 0.5f);
    kv25::updateCircuitSet(u, 9, sat.data());
    EXPECT_EQ(u.mode, 6);
    const std::array<float, 32> delay = controls({0.1f, 5000.0f, 120.0f, 1e6f, 100.0f, 0.7f});
    kv25::updateCircuitSet(u, 1, delay.data());
    EXPECT_DOUBLE_EQ(u.stereoDelay.delay[0], 48.0);
    EXPECT_DOUBLE_EQ(u.stereoDelay.delay[1], 3000.0 * 48.0);
    EXPECT_FLOAT_EQ(u.stereoDelay.feedback, 0.94f);
    EXPECT_EQ(u.stereoDelay.crossFeed, 1);
    const int expected[11] = {0, 4, 12, 13, 18, 19, 1, 14, 15, 16, 17};
    for (int index = -1; index <= 12; ++index) {
        const std::array<float, 32> filter = controls({1000.0f, 50.0f, 6.0f, 9.0f, 1.0f, static_cast<float>(index),
                                                       150.0f, -6.0f, 300.0f});
        kv25::updateCircuitSet(u, 3, filter.data());
        for (const kv25::CircuitChannel& ch : u.channels) {
            EXPECT_EQ(ch.circuitCode, expected[std::clamp(index, 0, 10)]) << index;
            EXPECT_EQ(ch.requestedResponse, 8);
            EXPECT_EQ(ch.slope24, 1);
            EXPECT_EQ(ch.balance, 1.0f);
            EXPECT_EQ(ch.phaseStageCount, 128);
            EXPECT_FLOAT_EQ(ch.resonance, 0.5f);
        }
    }
    EXPECT_FLOAT_EQ(u.driveGain, static_cast<float>(std::pow(10.0, 0.3)));
    EXPECT_FLOAT_EQ(u.outputGain, static_cast<float>(std::pow(10.0, -0.3)));
    // The equalizer's kinds: low shelf, bell or high-pass, then high shelf, bell or low-pass.
    const int lowKinds[3] = {kv25::kBiquadLowShelf, kv25::kBiquadBell, kv25::kBiquadHighPass};
    const int highKinds[3] = {kv25::kBiquadHighShelf, kv25::kBiquadBell, kv25::kBiquadLowPass};
    for (int k = 0; k < 3; ++k) {
        const std::array<float, 32> eq = controls({200.0f, 6.0f, 0.7f, 5000.0f, -4.0f, 1.2f, static_cast<float>(k),
                                                   static_cast<float>(k)});
        kv25::updateCircuitSet(u, 2, eq.data());
        kv25::StereoBiquad first, second;
        kv25::designBiquadSection(first, 48000.0, lowKinds[k], 200.0f, 6.0f, 0.7f);
        kv25::designBiquadSection(second, 48000.0, highKinds[k], 5000.0f, -4.0f, 1.2f);
        EXPECT_EQ(u.equalizer[0].b0, first.b0) << k;
        EXPECT_EQ(u.equalizer[0].a1, first.a1) << k;
        EXPECT_EQ(u.equalizer[1].b1, second.b1) << k;
        EXPECT_EQ(u.equalizer[1].a2, second.a2) << k;
    }
    // The transfer takes the 24 levels, the splits, the times and the silence gate from c24..c28.
    std::array<float, 32> transfer{};
    for (int i = 0; i < 24; ++i) transfer[static_cast<std::size_t>(i)] = -2.0f * i;
    transfer[24] = 300.0f;
    transfer[25] = 3000.0f;
    transfer[26] = 5.0f;
    transfer[27] = 50.0f;
    transfer[28] = 1.0f;
    kv25::updateCircuitSet(u, 6, transfer.data());
    EXPECT_EQ(u.transfer.points[23], -46.0f);
    EXPECT_EQ(u.transfer.lowSplit, 300.0f);
    EXPECT_EQ(u.transfer.highSplit, 3000.0f);
    EXPECT_FLOAT_EQ(u.transfer.attack, static_cast<float>(std::exp(-1.0 / (5.0 * 48.0))));
    EXPECT_EQ(u.transferOption, 1);
    const std::array<float, 32> nan = controls({kNaN, kNaN});
    kv25::updateCircuitSet(u, 4, nan.data());
    EXPECT_EQ(u.stageCount, 1);
    EXPECT_TRUE(std::isfinite(u.phaseCoefficient));
}

// Each circuit the resonant filter's controls reach, through the slot: bounded, reproducible after a
// reset, and exactly silent after its tail.
using CodeParam = std::tuple<int, double>;
class CircuitSetCodes : public ::testing::TestWithParam<CodeParam> {};

TEST_P(CircuitSetCodes, BoundedReproducibleAndSilentAfterTheTail) {
    const int index = std::get<0>(GetParam());
    const double rate = std::get<1>(GetParam());
    SlotHarness h(rate);
    h.configure(34, 3);
    kv25::EffectSlotSettings& s = h.settings();
    s.controls[0] = 0.55f;              // cutoff
    s.controls[1] = 0.6f;               // resonance
    s.controls[2] = 0.3f;               // drive
    s.controls[3] = (index % 3) / 8.0f;  // responses 0, 1 and 2 in turn
    s.controls[4] = index % 2 ? 1.0f : 0.0f;
    s.controls[5] = index / 10.0f;
    s.controls[6] = 0.4f;
    s.controls[7] = 2.0f / 3.0f;  // 0 dB out
    s.controls[8] = 0.05f;
    h.apply();
    h.slot().reset();
    const Stereo in = kv25test::concat(kv25test::noise(h.samples(0.03), 0.7f, 23), kv25test::square(h.samples(0.03), rate, 2000.0, 40.0f));
    const Stereo first = h.run(in);
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_TRUE(std::isfinite(first.left[i]) && std::fabs(first.left[i]) <= 32.0f) << i;
        ASSERT_TRUE(std::isfinite(first.right[i]) && std::fabs(first.right[i]) <= 32.0f) << i;
    }
    h.slot().reset();
    ASSERT_TRUE(kv25test::bitEqual(h.run(in), first));
    const kv25::SlotTypeOps* ops = h.slot().typeOps();
    h.silence(h.samples(ops->tailSeconds(h.slot().typeStateOf(34), h.slot())));
    const Stereo quiet = h.silence(h.samples(0.01));
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        ASSERT_EQ(quiet.left[i], 0.0f) << i;
        ASSERT_EQ(quiet.right[i], 0.0f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Reachable, CircuitSetCodes,
                         ::testing::Combine(::testing::Range(0, 11), ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0)),
                         [](const ::testing::TestParamInfo<CodeParam>& info) {
                             return "Circuit" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param)));
                         });

}  // namespace
