// The Motion, Sweep (phaser) and Comb (flanger) slot types: pass-through at depth 0, the tremolo's swing,
// ring-modulation and frequency-shifter sidebands, and phaser and flanger notches from their responses.
#include <gtest/gtest.h>

#include <cmath>

#include "ClassicTypesTestSupport.h"
#include "FilterResponse.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

constexpr double kRate = 48000.0;
constexpr int kMotion = 18, kSweep = 24, kComb = 25;

std::vector<float> impulseResponse(SlotHarness& h, int n) { return h.run(kv25test::impulse(n)).left; }

// ---- Motion ----------------------------------------------------------------------------------------------

TEST(MotionType, DepthZeroPassesTheInputBitExact) {
    const Stereo in = kv25test::noise(4000, 0.9f, 3);
    for (int mode : {0, 2, 6, 7}) {
        SlotHarness h(kRate);
        h.configure(kMotion, mode);
        h.setControl(1, 0.0f);
        EXPECT_TRUE(kv25test::bitEqual(h.run(in), in)) << mode;
    }
    // Harmonic tremolo at depth 0: the two bands add back to the input.
    SlotHarness h(kRate);
    h.configure(kMotion, 1);
    h.setControl(1, 0.0f);
    const Stereo out = h.run(in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out.left[i], in.left[i], 1e-6) << i;
}

TEST(MotionType, TremoloAtFullDepthSwingsTheGainFromZeroToOne) {
    SlotHarness h(kRate);
    h.configure(kMotion, 0);
    h.setControl(0, 4.0f);
    h.setControl(1, 100.0f);
    h.setControl(4, 0.0f);  // sine
    const Stereo out = h.run(kv25test::dc(24000, 0.5f));
    double lo = 1.0, hi = 0.0;
    for (float v : out.left) lo = std::min(lo, static_cast<double>(v)), hi = std::max(hi, static_cast<double>(v));
    EXPECT_NEAR(lo, 0.0, 1e-3);
    EXPECT_NEAR(hi, 0.5, 1e-3);
}

TEST(MotionType, RingModulationLeavesOnlyTheTwoSidebands) {
    SlotHarness h(kRate);
    h.configure(kMotion, 6);
    h.setControl(1, 100.0f);
    h.setControl(2, 300.0f);
    const Stereo out = h.run(kv25test::sine(24000, kRate, 1000.0, 0.5f));
    // 0.5 sin(a) sin(b): two tones of 0.25 at the difference and the sum.
    EXPECT_NEAR(kv25test::toneDb(out.left, 8000, 16000, kRate, 700.0), kv25test::toDb(0.25), 0.5);
    EXPECT_NEAR(kv25test::toneDb(out.left, 8000, 16000, kRate, 1300.0), kv25test::toDb(0.25), 0.5);
    EXPECT_LT(kv25test::toneDb(out.left, 8000, 16000, kRate, 1000.0), kv25test::toDb(0.25) - 60.0);
}

TEST(MotionType, FrequencyShifterMovesTheToneOneWay) {
    struct Case {
        float shiftControl;
        bool option;
        double expected, suppressed;
    };
    const Case cases[] = {
        {50.0f, false, 3500.0, 2500.0},  // 50 and above: up by FREQUENCY
        {20.0f, false, 2500.0, 3500.0},  // below 50: down
        {50.0f, true, 3000.0, 3500.0},   // the continuous option at 50: no shift
        {0.0f, true, 3500.0, 2500.0},    // ... and at 0 a factor of 1
    };
    for (const Case& c : cases) {
        SlotHarness h(kRate);
        kv25::EffectSlotSettings& s = h.configure(kMotion, 7);
        s.motionOption = c.option;
        h.apply();
        h.setControl(1, 100.0f);
        h.setControl(2, 500.0f);
        h.setControl(6, c.shiftControl);
        const Stereo out = h.run(kv25test::sine(24000, kRate, 3000.0, 0.5f));
        const double wanted = kv25test::toneDb(out.left, 8000, 16000, kRate, c.expected);
        EXPECT_NEAR(wanted, kv25test::toDb(0.5), 0.5) << c.shiftControl << " " << c.option;
        EXPECT_LT(kv25test::toneDb(out.left, 8000, 16000, kRate, c.suppressed), wanted - 30.0) << c.shiftControl;
    }
}

TEST(MotionType, AutoWahAtDepthZeroIsABandPassAtFrequency) {
    // Damping 1 (depth 0) and no envelope sweep: the state-variable band output s / (s^2 + s + 1) after the
    // bilinear transform, unity at FREQUENCY.
    SlotHarness h(kRate);
    h.configure(kMotion, 5);
    h.setControl(1, 0.0f);
    h.setControl(2, 800.0f);
    auto expected = [](double hz) {
        const double w = std::tan(M_PI * hz / kRate) / std::tan(M_PI * 800.0 / kRate);
        return 20.0 * std::log10(w / std::sqrt((1.0 - w * w) * (1.0 - w * w) + w * w));
    };
    for (double hz : {200.0, 800.0, 3200.0}) {
        h.slot().reset();
        const double g = kv25test::measuredGainDb(
            [&](float x) {
                float l = x, r = x;
                h.slot().process(l, r);
                return l;
            },
            kRate, hz);
        EXPECT_NEAR(g, expected(hz), 0.02) << hz;
    }
}

// ---- Sweep -------------------------------------------------------------------------------------------------

// A still phaser: no sweep, no spread, no feedback; every stage at CENTER.
SlotHarness& stillPhaser(SlotHarness& h, int mode, float centre) {
    h.configure(kSweep, mode);
    h.setControl(1, 0.0f);
    h.setControl(2, centre);
    h.setControl(3, 0.0f);
    kv25test::setDetail(h, 0, 0.0f);
    return h;
}

TEST(SweepType, NotchesSitWhereTheStagesTurnThePhaseByOddHalfTurns) {
    // n first-order all-passes at f0 turn the phase by n x 2 atan(tan(pi f / rate) / tan(pi f0 / rate)); the
    // dry-plus-wet sum cancels where that reaches an odd multiple of pi.
    const double f0 = 1000.0, k = std::tan(M_PI * f0 / kRate);
    for (int mode : {0, 1, 2}) {
        const int n = mode == 0 ? 2 : (mode == 1 ? 4 : 8);
        SlotHarness h(kRate);
        const std::vector<float> ir = impulseResponse(stillPhaser(h, mode, static_cast<float>(f0)), 8192);
        for (int m = 1; m < n; m += 2) {
            const double expected = kRate / M_PI * std::atan(k * std::tan(M_PI * m / (2.0 * n)));
            const double found = kv25test::notchFrequency(ir, kRate, expected * 0.9, expected * 1.1, expected * 0.0005);
            EXPECT_NEAR(found / expected, 1.0, 0.005) << "stages " << n << " notch " << m;
            EXPECT_LT(kv25test::responseDb(ir, kRate, found), -30.0) << "stages " << n << " notch " << m;
        }
    }
}

TEST(SweepType, EachModeRunsItsStageCount) {
    for (int mode = 0; mode < 5; ++mode) {
        const int n = std::array{2, 4, 8, 12, 16}[static_cast<std::size_t>(mode)];
        SlotHarness h(kRate);
        const std::vector<float> ir = impulseResponse(stillPhaser(h, mode, 1500.0f), 4096);
        // n stages give n / 2 notches between 0 Hz and Nyquist.
        int notches = 0;
        double before = 0.0, here = kv25test::responseDb(ir, kRate, 10.0);
        for (double f = 20.0; f < 23990.0; f *= 1.004) {
            const double next = kv25test::responseDb(ir, kRate, f);
            if (here < before && here < next && here < -12.0) ++notches;
            before = here;
            here = next;
        }
        EXPECT_EQ(notches, n / 2) << "mode " << mode;
    }
}

TEST(SweepType, DirectCurrentSettlesAtTheOutputGain) {
    SlotHarness h(kRate);
    stillPhaser(h, 2, 800.0f);
    h.setControl(3, 60.0f);  // the feedback's low cut takes the DC out of the loop
    h.setControl(6, 6.0f);
    const Stereo out = h.run(kv25test::dc(48000, 0.25f));
    EXPECT_NEAR(out.left.back(), 0.25 * std::pow(10.0, 0.3), 1e-4);
}

TEST(SweepType, DriveSaturatesTheWetPath) {
    SlotHarness h(kRate);
    stillPhaser(h, 1, 800.0f);
    h.setControl(3, 0.0f);
    kv25test::setDetail(h, 3, 12.0f);
    const Stereo out = h.run(kv25test::dc(48000, 0.5f));
    const double d = std::pow(10.0, 12.0 / 20.0);
    EXPECT_NEAR(out.left.back(), 0.5 * (0.5 + std::tanh(d * 0.5) / d), 1e-4);  // DC passes the all-passes whole
}

// ---- Comb --------------------------------------------------------------------------------------------------

SlotHarness& stillFlanger(SlotHarness& h, int mode, float delayMs) {
    h.configure(kComb, mode);
    h.setControl(1, 0.0f);
    h.setControl(2, delayMs);
    h.setControl(3, 0.0f);
    h.setControl(5, 100.0f);
    kv25test::setDetail(h, 3, 0.0f);
    return h;
}

TEST(CombType, NotchesOfTheClassicAndNegativeCombs) {
    const double delay = 2.0;  // ms: the positive comb cancels at odd multiples of 250 Hz, the negative at 500 Hz steps
    for (int mode : {0, 2}) {
        SlotHarness h(kRate);
        const std::vector<float> ir = impulseResponse(stillFlanger(h, mode, static_cast<float>(delay)), 4096);
        for (int m = 1; m <= 5; ++m) {
            const double expected = mode == 0 ? (2 * m - 1) * 250.0 : m * 500.0;
            const double found = kv25test::notchFrequency(ir, kRate, expected * 0.95, expected * 1.05, expected * 0.0005);
            EXPECT_NEAR(found / expected, 1.0, 0.005) << "mode " << mode << " notch " << m;
            EXPECT_LT(kv25test::responseDb(ir, kRate, found), -40.0) << "mode " << mode << " notch " << m;
        }
        if (mode == 2) EXPECT_LT(kv25test::responseDb(ir, kRate, 1.0), -40.0);  // the negative comb removes DC
    }
}

TEST(CombType, ThroughZeroCancelsOrDoublesAgainstItsReference) {
    const Stereo in = kv25test::noise(4800, 0.5f, 9);
    for (float invert : {1.0f, 0.0f}) {
        SlotHarness h(kRate);
        stillFlanger(h, 1, 2.0f);
        kv25test::setDetail(h, 5, invert);
        const Stereo out = h.run(in);
        const int lag = 480;  // the fixed 10 ms reference
        for (int i = lag + 2; i < 4800; i += 13) {
            const float expected = invert > 0.5f ? 0.0f : in.left[static_cast<std::size_t>(i - lag)];
            ASSERT_NEAR(out.left[static_cast<std::size_t>(i)], expected, 1e-6) << i << " invert " << invert;
        }
    }
}

// A settled DC level through the drive: the antiderivative form of tanh(D x) / D on a constant is that value.
// A drive a twentieth of a dB above unity already saturates.
TEST(CombType, DriveSaturatesTheWetReadOnly) {
    for (float db : {18.0f, 0.05f}) {
        SlotHarness h(kRate);
        stillFlanger(h, 0, 2.0f);
        kv25test::setDetail(h, 2, db);
        const Stereo out = h.run(kv25test::dc(4800, 1.0f));
        const double d = std::pow(10.0, 0.05 * static_cast<double>(db));
        EXPECT_NEAR(out.left.back(), 0.5 * (std::tanh(d) / d + 1.0), 1e-5) << db;  // the dry reference stays whole
    }
}

TEST(CombType, WidthZeroMakesBothChannelsEqual) {
    SlotHarness h(kRate);
    h.configure(kComb, 0);
    h.setControl(5, 0.0f);
    const Stereo out = h.run(kv25test::noise(4800, 0.5f, 4));
    EXPECT_EQ(out.left, out.right);
}

}  // namespace
