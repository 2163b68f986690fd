// The engine-set dynamics types: static curves measured on sines, the gain laws' edge cases, the guarded
// outputs, and the clamps and defaults of their set-ups.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "SlotHarness.h"
#include "effects/units/BandDynamicsUnits.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// The mid band (which the 1 kHz test sine falls in) with the given law, the outer bands neutral (so their
// small share of the sine is neither lifted nor cut); slow, equal detector times so the follower holds
// the sine's level.
std::array<float, 32> bandControls(float lower, float upper, float up, float ratio, float makeup) {
    std::array<float, 32> c{};
    for (int b = 0; b < 3; ++b) {
        const bool mid = b == 1;
        c[5 * b + 0] = mid ? lower : -100.0f;
        c[5 * b + 1] = mid ? upper : 40.0f;
        c[5 * b + 2] = mid ? up : 0.0f;
        c[5 * b + 3] = mid ? ratio : 1.0f;
        c[5 * b + 4] = mid ? makeup : 0.0f;
        c[18 + 3 * b] = 200.0f;
        c[19 + 3 * b] = 200.0f;
        c[20 + 3 * b] = 50.0f;
    }
    c[15] = 100.0f;   // amount
    c[16] = 50.0f;    // crossovers far from the test sine
    c[17] = 10000.0f;
    c[27] = 50.0f;    // gain attack
    c[28] = 0.0f;
    c[29] = 0.0f;
    c[30] = 60.0f;
    c[31] = 60.0f;
    return c;
}

// Steady output peak (dB) of a 1 kHz sine at the given peak level (dB) through the unit.
double bandOutputDb(kv25::BandDynamicsUnit& u, double inDb, double seconds = 1.5) {
    const double rate = u.sampleRate, a = std::pow(10.0, inDb / 20.0);
    const int n = static_cast<int>(seconds * rate), tail = static_cast<int>(0.1 * rate);
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        float l = static_cast<float>(a * std::sin(2 * kPi * 1000.0 * i / rate)), r = l;
        kv25::bandDynamicsProcess(u, l, r);
        if (i >= n - tail) peak = std::max(peak, static_cast<double>(std::fabs(l)));
    }
    return 20.0 * std::log10(peak);
}

TEST(BandDynamics, StaticCurveAboveBelowAndBetweenTheThresholds) {
    struct Case {
        float lower, upper, up, ratio, makeup;
        double inDb, outDb;
    };
    // The power detector reads a sine's peak level (10 log10 of twice the mean square).
    const Case cases[] = {
        {-40, -20, 0, 4, 0, -8, -20 + 12.0 / 4},       // 12 dB above: 3 dB out
        {-40, -20, 0, 2, 6, -10, -20 + 10.0 / 2 + 6},  // with make-up
        {-40, -20, 50, 1, 0, -50, -50 + 10 * 0.5},     // 10 dB below, half upward
        {-40, -20, 100, 1, 0, -30, -30},               // between: unchanged
        {-40, -20, 0, 1, -6, -12, -18},                // ratio 1: make-up only
    };
    for (const Case& c : cases) {
        for (double rate : {48000.0, 96000.0}) {
            kv25::BandDynamicsUnit u;
            u.prepare(rate);
            const std::array<float, 32> controls = bandControls(c.lower, c.upper, c.up, c.ratio, c.makeup);
            kv25::updateBandDynamics(u, controls.data());
            EXPECT_NEAR(bandOutputDb(u, c.inDb), c.outDb, 0.5) << c.inDb << " dB in, ratio " << c.ratio << " at " << rate;
        }
    }
}

TEST(BandDynamics, LevelDetectorReadsTheMeanMagnitude) {
    kv25::BandDynamicsUnit u;
    u.prepare(48000.0);
    u.levelDetector = 1;
    const std::array<float, 32> c = bandControls(-80, -20, 0, 1000, 0);
    kv25::updateBandDynamics(u, c.data());
    // A sine of peak -10 dB has a mean magnitude of 2/pi of that: about -13.9 dB, so 6.1 dB above.
    const double mean = -10.0 + 20.0 * std::log10(2.0 / kPi);
    EXPECT_NEAR(bandOutputDb(u, -10.0), -10.0 - (mean + 20.0) * (1.0 - 1.0 / 1000.0), 0.5);
}

TEST(BandDynamics, AmountZeroLeavesTheMakeUpAndAZeroMeter) {
    kv25::BandDynamicsUnit u;
    u.prepare(48000.0);
    std::array<float, 32> c = bandControls(-40, -30, 100, 20, 3);
    c[15] = 0.0f;
    kv25::updateBandDynamics(u, c.data());
    EXPECT_NEAR(bandOutputDb(u, -6.0), -3.0, 0.3);
    EXPECT_EQ(u.meter, 0.0f);
    c[15] = 100.0f;
    kv25::updateBandDynamics(u, c.data());
    bandOutputDb(u, -6.0);
    EXPECT_NEAR(u.meter, 24.0 * (1.0 - 1.0 / 20.0), 0.5);  // the cut the bands apply
}

TEST(BandDynamics, BothOutputsAreGuardedAgainstARunawayState) {
    kv25::BandDynamicsUnit u;
    u.prepare(48000.0);
    u.highPassState = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    float l = 0.5f, r = 0.5f;
    kv25::bandDynamicsProcess(u, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    u.reset();
    u.highPassState = {1e-29, -1e-29};  // kept by the state flush, subnormal once scaled to float
    u.outputGain = 1e-10;
    l = r = 0.0f;
    kv25::bandDynamicsProcess(u, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(BandDynamics, UpdateClampsAndDefaults) {
    struct Case {
        double rate;
        float low, high;
        float designedLow, designedHigh;
    };
    const Case crossovers[] = {
        {48000.0, kNaN, kNaN, 128.0f, 2500.0f},
        {48000.0, 5.0f, 10.0f, 20.0f, 24.0f},
        {48000.0, 1000.0f, 1100.0f, 1000.0f, 1200.0f},  // raised to 1.2 x the low one
        {48000.0, 9000.0f, 30000.0f, 4800.0f, 19200.0f},
    };
    for (const Case& c : crossovers) {
        kv25::BandDynamicsUnit u;
        u.prepare(c.rate);
        float v[32];
        std::fill(std::begin(v), std::end(v), kNaN);
        v[16] = c.low;
        v[17] = c.high;
        kv25::updateBandDynamics(u, v);
        EXPECT_FLOAT_EQ(u.designedLow, c.designedLow);
        EXPECT_FLOAT_EQ(u.designedHigh, c.designedHigh);
    }
    kv25::BandDynamicsUnit u;
    u.prepare(48000.0);
    float v[32];
    std::fill(std::begin(v), std::end(v), kNaN);
    kv25::updateBandDynamics(u, v);
    const double rate = 48000.0;
    for (const auto& band : u.bands) {
        EXPECT_EQ(band.lower, -24.0);
        EXPECT_EQ(band.upper, -6.0);
        EXPECT_EQ(band.upward, 0.0);
        EXPECT_EQ(band.slope, 0.0);
        EXPECT_EQ(band.makeup, 0.0);
        EXPECT_NEAR(band.attack, std::exp(-1.0 / (rate * 0.003)), 1e-15);
        EXPECT_NEAR(band.release, std::exp(-1.0 / (rate * 0.005)), 1e-15);
        EXPECT_NEAR(band.recovery, std::exp(-1.0 / (rate * 0.020)), 1e-15);
    }
    EXPECT_NEAR(u.gainAttack, std::exp(-1.0 / (rate * 0.00001)), 1e-15);
    EXPECT_EQ(u.amount, 1.0);
    EXPECT_EQ(u.inputGain, 1.0);
    EXPECT_EQ(u.maxBoost, 40.0);
    EXPECT_EQ(u.maxCut, 40.0);
    // Out of range: each value lands on its bound; an upper threshold below the lower one is raised.
    const float high[32] = {50, -200, 200, 5000, 99, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 250, 128, 2500,
                            1e-9f, 9000, 9000, 0, 0, 0, 0, 0, 0, 5000, 60, -60, 99, -1};
    kv25::updateBandDynamics(u, high);
    EXPECT_EQ(u.bands[0].lower, 40.0);
    EXPECT_EQ(u.bands[0].upper, 40.0);
    EXPECT_EQ(u.bands[0].upward, 1.0);
    EXPECT_NEAR(u.bands[0].slope, 1.0 - 1.0 / 1000.0, 1e-15);
    EXPECT_EQ(u.bands[0].makeup, 48.0);
    EXPECT_NEAR(u.bands[0].attack, std::exp(-1.0 / (rate * 0.001 * 0.0001)), 1e-15);
    EXPECT_NEAR(u.bands[0].release, std::exp(-1.0 / (rate * 3.0)), 1e-15);
    EXPECT_NEAR(u.gainAttack, std::exp(-1.0 / (rate * 1.0)), 1e-15);
    EXPECT_EQ(u.amount, 1.0);
    EXPECT_NEAR(u.inputGain, std::pow(10.0, 48.0 / 20.0), 1e-9);
    EXPECT_NEAR(u.outputGain, std::pow(10.0, -48.0 / 20.0), 1e-12);
    EXPECT_EQ(u.maxBoost, 60.0);
    EXPECT_EQ(u.maxCut, 0.0);
    float swapped[32];
    std::copy(std::begin(high), std::end(high), swapped);
    swapped[28] = -60.0f;
    swapped[29] = 60.0f;
    kv25::updateBandDynamics(u, swapped);
    EXPECT_NEAR(u.inputGain, std::pow(10.0, -48.0 / 20.0), 1e-12);
    EXPECT_NEAR(u.outputGain, std::pow(10.0, 48.0 / 20.0), 1e-9);
}

// Steady output peak (dB) of a sine through the compressor.
double gainOutputDb(kv25::GainDynamicsState& s, double inDb, double seconds = 0.6) {
    const double rate = s.sampleRate, a = std::pow(10.0, inDb / 20.0);
    const int n = static_cast<int>(seconds * rate), tail = static_cast<int>(0.05 * rate);
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        float l = static_cast<float>(a * std::sin(2 * kPi * 500.0 * i / rate)), r = 0.5f * l;
        kv25::gainDynamicsStep(s, l, r);
        if (i >= n - tail) peak = std::max(peak, static_cast<double>(std::fabs(l)));
    }
    return 20.0 * std::log10(peak);
}

TEST(GainDynamics, StaticCurveAtSeveralThresholdsAndRatios) {
    struct Case {
        float threshold, ratio, trim, output;
        double inDb, outDb;
    };
    const Case cases[] = {
        {-20, 4, 0, 0, -8, -20 + 3.0},
        {-20, 2, 0, 0, -4, -12.0},
        {-30, 100, 0, 0, -10, -30 + 20.0 / 100},
        {-20, 4, 6, 0, -14, -14 - 0.75 * 12.0},  // the trim lifts the detector by 6 dB
        {-20, 4, 6, -3, -8, -8 - 0.75 * 18.0 - 3.0},
        {-20, 4, 0, 0, -30, -30},
    };
    for (const Case& c : cases) {
        kv25::GainDynamicsState s;
        s.prepare(48000.0);
        // Fast detector attack, slow release so the envelope holds the peak; fast gain law.
        const float v[8] = {c.threshold, c.ratio, 0.05f, 500.0f, 1.0f, 20.0f, c.trim, c.output};
        kv25::updateGainDynamics(s, v);
        EXPECT_NEAR(gainOutputDb(s, c.inDb), c.outDb, 0.3) << c.threshold << " " << c.ratio << " " << c.inDb;
    }
}

TEST(GainDynamics, RatioOneNeverCutsAndTheReductionSnapsToZero) {
    kv25::GainDynamicsState s;
    s.prepare(48000.0);
    const float unity[8] = {-60, 1, 0.1f, 50, 0.1f, 50, 24, 0};
    kv25::updateGainDynamics(s, unity);
    EXPECT_NEAR(gainOutputDb(s, 0.0), 0.0, 1e-4);
    EXPECT_EQ(s.reduction, 0.0f);

    const float squash[8] = {-40, 10, 0.1f, 50, 0.1f, 5, 0, 0};
    kv25::updateGainDynamics(s, squash);
    gainOutputDb(s, -6.0, 0.2);
    EXPECT_GT(s.reduction, 20.0f);
    // Below the threshold the reduction decays toward 0 and lands on exactly 0.
    float previous = s.reduction;
    bool reachedZero = false;
    for (int i = 0; i < 48000 && !reachedZero; ++i) {
        float l = 1e-4f, r = 0.0f;
        const float meter = kv25::gainDynamicsStep(s, l, r);
        ASSERT_LE(meter, previous);
        previous = meter;
        reachedZero = meter == 0.0f;
    }
    EXPECT_TRUE(reachedZero);
}

TEST(GainDynamics, UpdateClampsAndTimeConstants) {
    kv25::GainDynamicsState s;
    s.prepare(44100.0);
    const float low[8] = {-100, 0.5f, 0.001f, 0.001f, 0.001f, 0.001f, -50, -50};
    kv25::updateGainDynamics(s, low);
    EXPECT_EQ(s.threshold, -60.0f);
    EXPECT_EQ(s.slope, 0.0f);
    EXPECT_FLOAT_EQ(s.detectAttack, static_cast<float>(std::exp(-1000.0 / (0.01 * 44100.0))));
    EXPECT_EQ(s.trim, -24.0f);
    EXPECT_EQ(s.makeup, -24.0f);
    const float high[8] = {50, 500, 5000, 5000, 5000, 5000, 50, 50};
    kv25::updateGainDynamics(s, high);
    EXPECT_EQ(s.threshold, 20.0f);
    EXPECT_FLOAT_EQ(s.slope, 0.99f);
    EXPECT_FLOAT_EQ(s.gainRelease, static_cast<float>(std::exp(-1000.0 / (2000.0 * 44100.0))));
    EXPECT_EQ(s.trim, 24.0f);
    EXPECT_EQ(s.makeup, 24.0f);
}

TEST(GainDynamics, TheSlotLeavesTheReductionInItsMeter) {
    kv25test::SlotHarness h(48000.0);
    h.configure(43, 0);
    h.setControl(0, 0.25f);  // -40 dB
    h.setControl(1, 0.5f);
    h.setControl(3, 1.0f);  // the detector holds the peak
    h.run(kv25test::sine(9600, 48000.0, 300.0, 0.5f));
    EXPECT_GT(h.slot().meter, 3.0f);
    h.configure(40, 0);
    EXPECT_EQ(h.slot().meter, 0.0f);  // a restart clears it
}

}  // namespace
