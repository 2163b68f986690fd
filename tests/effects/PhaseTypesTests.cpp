// The phase types: the chorus lines' delays and inversion, the feedback network's notches, the phase cut's
// levels, and the clamps and defaults of their set-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "SlotHarness.h"
#include "effects/units/PhaseUnits.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;
// Fed to the update functions as a missing control value; the clamp tests expect defaults in its
// place, not a NaN carried into the unit.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// Index of the largest magnitude in [from, to).
std::size_t peakIndex(const std::vector<float>& x, std::size_t from, std::size_t to) {
    // The strict comparison keeps the earliest of equal magnitudes, and an empty range returns
    // from. The caller must keep to within x.size(), since nothing here checks it.
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

// The generic control (0..1) that maps to value on a linear item.
float linearControl(float value, float lo, float hi) { return (value - lo) / (hi - lo); }

TEST(PhaseChorus, DepthZeroGivesTwoFixedLinesTheSecondLongerByFiveMilliseconds) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        kv25::PhaseChorusUnit unit;
        unit.prepare(rate);
        // 10 ms is a whole number of samples at each rate, so the all-pass readers delay exactly.
        kv25::updatePhaseChorus(unit, 10.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        std::vector<float> out;
        // 30 ms of output holds both arrivals, at 10 ms and just over 15 ms.
        for (int n = 0; n < static_cast<int>(0.03 * rate); ++n) {
            float l = n == 0 ? 1.0f : 0.0f, r = l;
            kv25::phaseChorusProcess(unit, l, r);
            out.push_back(l);
        }
        const std::size_t first = static_cast<std::size_t>(0.01 * rate);
        // The spacing is whole samples plus one. At 44100 Hz, 0.005 x 44100 = 220.5 gives 221, so
        // the arrivals are expected at samples 441 and 662.
        const std::size_t second = first + static_cast<std::size_t>(std::floor(0.005 * rate)) + 1;
        // Nothing arrives before the first line's delay; the damping low-pass smears each arrival alike.
        for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(out[i], 0.0f) << rate << " at " << i;
        EXPECT_NE(out[first], 0.0f) << rate;
        // Splitting the search halfway between the expected arrivals gives one peak per window, so
        // the louder line cannot hide the other.
        const std::size_t p1 = peakIndex(out, 0, (first + second) / 2), p2 = peakIndex(out, (first + second) / 2, out.size());
        // The low-pass may push the peak one sample late. The subtraction is unsigned, so a peak
        // before first wraps to a huge number and fails too.
        EXPECT_LE(p1 - first, 1u) << rate;
        EXPECT_EQ(p2 - p1, second - first) << rate;
    }
}

TEST(PhaseChorus, InverseChorusIsTheExactNegationOfPhaseChorus) {
    const Stereo in = kv25test::noise(4000, 0.5f, 3);
    Stereo outs[2];
    for (int mode = 0; mode < 2; ++mode) {
        SlotHarness h(48000.0);
        h.configure(37, mode);
        // Seven different control values, 0.4 to 0.7, so the two modes are compared away from zero
        // settings. Both passes get the same values and the same input.
        for (int i = 0; i < 7; ++i) h.settings().controls[i] = 0.4f + 0.05f * i;
        h.apply();
        h.slot().reset();
        outs[mode] = h.run(in);
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(outs[1].left[i], -outs[0].left[i]) << i;
        ASSERT_EQ(outs[1].right[i], -outs[0].right[i]) << i;
    }
    // Zero equals negative zero, so two silent outputs would pass the loop above; this shows that
    // the chorus really produced a signal.
    EXPECT_GT(std::fabs(outs[0].left[3000]), 0.0f);
}

TEST(PhaseChorus, RunawayWriteClearsEverythingAndSilencesTheSample) {
    kv25::PhaseChorusUnit unit;
    unit.prepare(48000.0);
    kv25::updatePhaseChorus(unit, 1.0f, 0.5f, 1.0f, 50.0f, 1.0f, 0.0f, 0.0f);
    // 500 samples outlast the 48-sample base delay and advance the LFO, so the lines, the filter
    // states and the phase have something to lose when the clear happens.
    for (int n = 0; n < 500; ++n) {
        float l = 0.3f, r = -0.3f;
        kv25::phaseChorusProcess(unit, l, r);
    }
    float l = 2e12f, r = 0.0f;  // beyond the 1e12 bound on the first write
    kv25::phaseChorusProcess(unit, l, r);
    // Just the left input was out of range, yet both outputs must be zero: the clear covers the
    // whole unit, not one channel.
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(unit.phase, 0.0);
    for (const auto& line : unit.lines) {
        EXPECT_EQ(line.write, 0);
        EXPECT_EQ(line.interpolation, 0.0);
        for (double v : line.samples) ASSERT_EQ(v, 0.0);
    }
    for (double s : unit.lfoStates) EXPECT_EQ(s, 0.0);
}

TEST(PhaseChorus, QuadratureMovesTheRightLfoAQuarterCycle) {
    // Slow LFO, start phase so the left channel sits at the sine's peak: the right one sits at its zero.
    kv25::PhaseChorusUnit unit;
    unit.prepare(48000.0);
    kv25::updatePhaseChorus(unit, 10.0f, 5.0f, 0.1f, 0.0f, 1.0f, 0.0f, 90.0f);
    for (int n = 0; n < 48000; ++n) {  // the smoothing stages settle
        float l = 0.0f, r = 0.0f;
        kv25::phaseChorusProcess(unit, l, r);
    }
    // After 1 s at 0.1 Hz the phase is 0.1: left = sin(2 pi 0.35), right = sin(2 pi 0.6), both lagged alike.
    const double left = unit.lfoStates[3], right = unit.lfoStates[7];
    EXPECT_GT(left, 0.5);
    EXPECT_LT(right, 0.0);
}

// The first row of fields holds the arguments in user units (ms, ms, Hz, percent, degrees). The
// second holds the values expected in the unit: samples, cycles per sample, a plain factor and a
// fraction of a cycle.
struct ChorusClampCase {
    float delay, depth, rate, feedback, start;
    double base, depthSamples, increment, feedbackValue, offset;
};

TEST(PhaseChorus, UpdateClampsAndDefaults) {
    const double rate = 48000.0;
    // The rows are defaults from NaN, values below range, values above range, and values inside
    // it. In the last, 5 ms at 48 samples per ms is 240 samples, 45 percent is 0.45 and 90 degrees
    // is 0.25 of a cycle.
    const ChorusClampCase cases[] = {
        {kNaN, kNaN, kNaN, kNaN, kNaN, 13.1 * 48, 2.2 * 48, 0.58 / rate, 0.0, 0.0},
        {0.1f, -1.0f, 0.0f, -5.0f, -500.0f, 0.6 * 48, 0.0, 0.1 / rate, 0.0, -1.0},
        {50.0f, 20.0f, 9.0f, 200.0f, 500.0f, 20.0 * 48, 10.0 * 48, 5.0 / rate, 0.9, 1.0},
        {5.0f, 1.0f, 2.0f, 45.0f, 90.0f, 5.0 * 48, 1.0 * 48, 2.0 / rate, 0.45, 0.25},
    };
    for (const ChorusClampCase& c : cases) {
        kv25::PhaseChorusUnit unit;
        unit.prepare(rate);
        // 0.49 and 0.5 sit on either side of the switch threshold: the first leaves quadrature
        // off, the second turns triangle on.
        kv25::updatePhaseChorus(unit, c.delay, c.depth, c.rate, c.feedback, 0.49f, 0.5f, c.start);
        EXPECT_NEAR(unit.baseDelay, c.base, 1e-9);
        EXPECT_NEAR(unit.depth, c.depthSamples, 1e-9);
        EXPECT_NEAR(unit.increment, c.increment, 1e-15);
        EXPECT_NEAR(unit.feedback, c.feedbackValue, 1e-7);
        EXPECT_NEAR(unit.phaseOffset, c.offset, 1e-12);
        EXPECT_EQ(unit.quadrature, 0);
        EXPECT_EQ(unit.triangle, 1);
    }
}

TEST(PhaseChorus, PreparationSizesTheLinesAndItsFilters) {
    kv25::PhaseChorusUnit unit;
    unit.prepare(500.0);  // floored to 1000
    EXPECT_EQ(unit.sampleRate, 1000.0);
    EXPECT_EQ(unit.lines[0].samples.size(), 58u);  // ceil(0.05 x 1000) + 8
    // Preparing the same unit again must resize its lines: 0.05 x 48000 + 8 = 2408 samples.
    unit.prepare(48000.0);
    EXPECT_EQ(unit.lines[3].samples.size(), 2408u);
    // Both one-pole low-passes use the tangent-warped form t / (1 + t), with corners at 10 kHz for
    // the damping and 160 Hz for the LFO smoothing.
    const double t = std::tan(kPi * 10000.0 / 48000.0), e = std::tan(kPi * 160.0 / 48000.0);
    EXPECT_NEAR(unit.dampingCoefficient, t / (1 + t), 1e-15);
    EXPECT_NEAR(unit.lfoCoefficient, e / (1 + e), 1e-15);
}

// Response of the eight-section network with feedback around a one-sample loop, at w radians per sample.
std::complex<double> networkResponse(const kv25::PhaseNetworkUnit& u, double w) {
    const std::complex<double> zi = std::polar(1.0, -w);
    std::complex<double> a = 1.0;
    // Each section has magnitude one, so it only turns the phase. The size of the result therefore
    // depends on the loop alone and lies between 1 / (1 + g) and 1 / (1 - g), where g is the
    // feedback.
    for (double c : u.coefficients) a *= (c + zi) / (1.0 + c * zi);
    return a / (1.0 - u.feedback * zi * a);
}

TEST(PhaseNetwork, MeasuredNotchesSitWhereTheLoopPhaseIsHalfACycle) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (float spread : {0.0f, 60.0f}) {
            kv25::PhaseNetworkUnit unit;
            unit.prepare(rate);
            kv25::updatePhaseNetwork(unit, 1000.0f, spread, 90.0f, false);
            // Impulse response, long enough to ring out; its DFT at a fine frequency grid.
            const int n = 16384;
            std::vector<double> h(n);
            for (int i = 0; i < n; ++i) {
                float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
                kv25::phaseNetworkProcess(unit, l, r);
                h[static_cast<std::size_t>(i)] = l;
            }
            auto measured = [&](double hz) {
                // The sum is evaluated directly at the requested frequency, so notches need not
                // fall on the bins of a 16384-point transform.
                std::complex<double> s = 0.0;
                const double w = 2 * kPi * hz / rate;
                for (int i = 0; i < n; ++i) s += h[static_cast<std::size_t>(i)] * std::polar(1.0, -w * i);
                return std::abs(s);
            };
            // Notches of the model: local minima of |H| below 10 kHz, where the loop phase is half a cycle.
            std::vector<double> notches;
            // The large seeds do not create a false notch at 20 Hz, because the response falls
            // from its DC peak of 1 / (1 - g). With g = 0.891 that peak is about 9.2.
            double previous = 1e9, before = 1e9;
            for (double hz = 20.0; hz < 10000.0; hz += 1.0) {
                const double m = std::abs(networkResponse(unit, 2 * kPi * hz / rate));
                // A minimum is recognised one step after it has passed, hence the frequency is put
                // back by 1 Hz.
                if (previous < before && previous < m) notches.push_back(hz - 1.0);
                before = previous;
                previous = m;
            }
            // Without this an empty list would skip the loop below and the test would pass having
            // measured nothing.
            ASSERT_GE(notches.size(), 2u) << rate;
            for (double f : notches) {
                // The notch depth matches 1 / (1 + g) and the measured response is lowest there.
                EXPECT_NEAR(measured(f), 1.0 / (1.0 + unit.feedback), 0.01) << rate << " " << f;
                // A feedback control of 90 becomes 0.891, so the floor is 1 / 1.891 = 0.53. These
                // are shallow dips, which is why the neighbours 10 percent away are compared as
                // well as the level.
                EXPECT_LT(measured(f), measured(f * 0.9)) << rate << " " << f;
                EXPECT_LT(measured(f), measured(f * 1.1)) << rate << " " << f;
            }
        }
    }
}

TEST(PhaseNetwork, InversePhaseNegatesAndSpreadZeroSharesOneCoefficient) {
    kv25::PhaseNetworkUnit a, b;
    a.prepare(48000.0);
    b.prepare(48000.0);
    kv25::updatePhaseNetwork(a, 700.0f, 0.0f, 50.0f, false);
    kv25::updatePhaseNetwork(b, 700.0f, 0.0f, 50.0f, true);
    // With no spread the stage frequencies coincide, so exact equality is expected, not just
    // closeness.
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(a.coefficients[i], a.coefficients[0]);
    const Stereo in = kv25test::noise(2000, 0.8f, 9);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Processing overwrites its arguments, so the second unit needs its own copies of the
        // input.
        float l1 = in.left[i], r1 = in.right[i], l2 = l1, r2 = r1;
        kv25::phaseNetworkProcess(a, l1, r1);
        kv25::phaseNetworkProcess(b, l2, r2);
        ASSERT_EQ(l2, -l1);
        ASSERT_EQ(r2, -r1);
    }
}

TEST(PhaseNetwork, UpdateClampsAndDefaults) {
    struct Case {
        double rate;
        float centre, spread, feedback;
        double stageFrequency, spreadValue, feedbackValue;
    };
    auto warped = [](double f) { return 1.053363169881247 * std::pow(f, 0.9826847330365117); };
    // Two upper limits apply to the stage frequency and the lower one wins. At 48 kHz, 0.249 x
    // 48000 = 11952 exceeds 10001.146, so the fixed limit holds; at 32 kHz the rate-based one,
    // 7968 Hz, takes over. Feedback scales by 0.99, so 50 percent gives 0.495.
    const Case cases[] = {
        {48000.0, kNaN, kNaN, kNaN, warped(800.0), 0.0, 0.0},
        {48000.0, 5.0f, -10.0f, -10.0f, warped(20.0), 0.0, 0.0},
        {48000.0, 30000.0f, 150.0f, 150.0f, 10001.146, 1.0, 0.99},
        {32000.0, 20000.0f, 50.0f, 50.0f, 0.249 * 32000.0, 0.5, 0.495},
    };
    for (const Case& c : cases) {
        kv25::PhaseNetworkUnit u;
        u.prepare(c.rate);
        kv25::updatePhaseNetwork(u, c.centre, c.spread, c.feedback, false);
        // Full spread moves the last pair to 4 times the stage frequency and the first to a
        // quarter of it. Testing both ends checks that the spread works in both directions.
        const double factor = 1.0 + 3.0 * c.spreadValue;  // the last pair
        const double s = std::sin(kPi * factor * c.stageFrequency / c.rate);
        EXPECT_NEAR(u.coefficients[7], (2 * s - 1) / (2 * s + 1), 1e-12) << c.centre;
        const double s0 = std::sin(kPi * (1.0 - 0.75 * c.spreadValue) * c.stageFrequency / c.rate);
        EXPECT_NEAR(u.coefficients[0], (2 * s0 - 1) / (2 * s0 + 1), 1e-12) << c.centre;
        EXPECT_NEAR(u.feedback, c.feedbackValue, 1e-12);
        EXPECT_EQ(u.sign, 1.0);
    }
}

TEST(ResonantPhase, DcSettlesToHalfTheDrivenInputOverTheLoopGain) {
    // At DC the two all-pass stages pass the loop unchanged, so only the low-passed part remains.
    for (float resonance : {0.0f, 50.0f, 90.0f}) {
        for (float drive : {0.0f, 6.0f}) {
            kv25::ResonantPhaseUnit u;
            u.prepare(8000.0);
            kv25::updateResonantPhase(u, 500.0f, resonance, drive);
            float y = 0.0f;
            // Twelve seconds let the slowest filter, with a corner near 1 Hz, die away before the
            // level is read.
            for (int n = 0; n < 8000 * 12; ++n) y = kv25::resonantPhaseStep(u, 0.25f);
            const double gain = std::pow(10.0, drive / 20.0);
            // With resonance 50 and drive 6 dB the gain is 1.995, so the output settles at 0.499 /
            // 3 = 0.166.
            EXPECT_NEAR(y, 0.25 * gain / (2.0 * (1.0 + resonance / 100.0)), 1e-4) << resonance << " " << drive;
        }
    }
}

TEST(ResonantPhase, CutoffAboveItsLimitUsesTheLimit) {
    kv25::ResonantPhaseUnit a, b;
    a.prepare(44100.0);
    b.prepare(44100.0);
    kv25::updateResonantPhase(a, 30000.0f, 120.0f, 40.0f);
    // These arguments are the limits themselves: 0.45 of the rate, 99.95 percent resonance and 32
    // dB of drive. The excessive settings of the first unit must land on the same values.
    kv25::updateResonantPhase(b, static_cast<float>(0.45 * 44100.0), 99.95f, 32.0f);
    EXPECT_EQ(a.coefficient, b.coefficient);
    EXPECT_EQ(a.feedback, 0.9995);
    EXPECT_NEAR(a.inputGain, std::pow(10.0, 1.6), 1e-9);
    // The lower ends: the cutoff stops at 8 Hz, negative resonance becomes no feedback, and
    // negative drive becomes unity gain, not attenuation.
    kv25::updateResonantPhase(a, 1.0f, -5.0f, -3.0f);
    EXPECT_NEAR(a.coefficient, 1.0 - std::tan(kPi * 8.0 / 44100.0), 1e-15);
    EXPECT_EQ(a.feedback, 0.0);
    EXPECT_EQ(a.inputGain, 1.0);
    EXPECT_NEAR(a.dcCoefficient, std::exp(-2 * kPi / 44100.0), 1e-15);
}

TEST(ResonantPhase, TheSlotRunsEachChannelThroughItsOwnUnit) {
    SlotHarness h(48000.0);
    h.configure(42, 0);
    h.setControl(0, 0.5f);
    h.setControl(1, linearControl(60.0f, 0.0f, 100.0f));
    Stereo in = kv25test::noise(3000, 0.5f, 4);
    // A silent right input turns any leak from the left channel into a nonzero right output.
    for (float& v : in.right) v = 0.0f;
    const Stereo out = h.run(in);
    for (float v : out.right) ASSERT_EQ(v, 0.0f);
    // The energy check rules out a slot that mutes both channels, which would also satisfy the
    // loop above.
    double energy = 0.0;
    for (float v : out.left) energy += v * v;
    EXPECT_GT(energy, 1.0);
}

}  // namespace
