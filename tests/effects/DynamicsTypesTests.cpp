// The parametric EQ, Dynamics, Compressor and Limiter slot types: band responses, static curves on settled
// levels, attack and release times, the limiter's ceiling, lookahead and inter-sample peaks, and the paths the
// settings select.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

#include "ClassicTypesTestSupport.h"
#include "FilterResponse.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

constexpr double kRate = 48000.0;
constexpr int kParamEq = 26, kDynamics = 27, kCompressor = 28, kLimiter = 29;

double slotGainDb(SlotHarness& h, double hz) {
    return kv25test::measuredGainDb(
        [&](float x) {
            float l = x, r = x;
            h.slot().process(l, r);
            return l;
        },
        kRate, hz);
}

// Output over input in dB after the slot has settled on a DC level (both channels).
double settledDcGainDb(SlotHarness& h, float levelDb, int samples = 24000) {
    const float x = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    const Stereo out = h.run(kv25test::dc(samples, x));
    return kv25test::toDb(out.left.back() / x);
}

// ---- parametric EQ -----------------------------------------------------------------------------------------

TEST(ParamEqType, FlatBandsPassBitExactAndABellShapesItsBand) {
    {
        SlotHarness h(kRate);
        h.configure(kParamEq, 0);
        const Stereo in = kv25test::noise(4000, 0.8f, 2);
        EXPECT_TRUE(kv25test::bitEqual(h.run(in), in));  // 0 dB bells are exact identities
    }
    struct Case {
        int mode;
        float on;
        double gainAt2k;
    };
    for (const Case& c : {Case{0, 1.0f, 12.0}, Case{3, 1.0f, 0.0}, Case{0, 0.0f, 0.0}, Case{2, 1.0f, 12.0}}) {
        SlotHarness h(kRate);
        h.configure(kParamEq, c.mode);
        h.setControl(6, 2000.0f);
        h.setControl(7, 12.0f);
        h.setControl(8, 2.0f);
        h.setControl(14, c.on);
        EXPECT_NEAR(slotGainDb(h, 2000.0), c.gainAt2k, 0.1) << "mode " << c.mode << " on " << c.on;
        EXPECT_NEAR(slotGainDb(h, 200.0), 0.0, 0.1) << "mode " << c.mode;
    }
}

TEST(ParamEqType, SingleBandPathWithItsMix) {
    auto make = [](SlotHarness& h, float mix) {
        kv25::EffectSlotSettings& s = h.configure(kParamEq, 0);
        s.singleBand = true;
        s.bandFrequency = 1000.0f;
        s.bandGain = -12.0f;
        s.bandQ = 1.0f;
        s.bandMix = mix;
        h.apply();
        h.slot().reset();  // start at the stored values, without the glide
    };
    SlotHarness wet(kRate);
    make(wet, 1.0f);
    EXPECT_NEAR(slotGainDb(wet, 1000.0), -12.0, 0.1);
    EXPECT_NEAR(slotGainDb(wet, 40.0), 0.0, 0.1);
    SlotHarness dry(kRate);
    make(dry, 0.0f);
    const Stereo in = kv25test::noise(4000, 0.8f, 8);
    EXPECT_TRUE(kv25test::bitEqual(dry.run(in), in));
    SlotHarness half(kRate);
    make(half, 0.5f);
    EXPECT_NEAR(slotGainDb(half, 1000.0), kv25test::toDb(0.5 + 0.5 * std::pow(10.0, -0.6)), 0.1);
}

// ---- dynamics ----------------------------------------------------------------------------------------------

TEST(DynamicsType, GateExpanderAndMultibandLaws) {
    {
        SlotHarness h(kRate);
        h.configure(kDynamics, 0);  // gate: 10 dB per dB under, floored at -90
        h.setControl(0, 0.0f);
        EXPECT_NEAR(settledDcGainDb(h, -20.0f), -90.0, 0.01);
    }
    {
        SlotHarness h(kRate);
        h.configure(kDynamics, 1);  // expander at ratio 1: unchanged
        h.setControl(1, 1.0f);
        const Stereo in = kv25test::noise(4000, 0.3f, 1);
        EXPECT_TRUE(kv25test::bitEqual(h.run(in), in));
    }
    {
        SlotHarness h(kRate);
        h.configure(kDynamics, 1);  // expander at ratio 3, 10 dB under: -20 dB
        h.setControl(0, -30.0f);
        h.setControl(1, 3.0f);
        EXPECT_NEAR(settledDcGainDb(h, -40.0f, 96000), -20.0, 0.05);
    }
    {
        SlotHarness h(kRate);
        h.configure(kDynamics, 2);  // DC lives in the low band: 12 dB over at 4:1 takes 9 dB off
        h.setControl(0, -24.0f);
        h.setControl(1, 4.0f);
        EXPECT_NEAR(settledDcGainDb(h, -12.0f, 96000), -9.0, 0.05);
        EXPECT_NEAR(h.slot().meter, 9.0f, 0.05f);
    }
    {
        SlotHarness h(kRate);
        h.configure(kDynamics, 3);  // dynamic EQ: only the mid band moves, and DC has none
        h.setControl(0, -60.0f);
        h.setControl(1, 20.0f);
        EXPECT_NEAR(settledDcGainDb(h, -6.0f, 96000), 0.0, 0.01);
        h.setControl(6, 6.0f);  // MAKEUP applies to everything
        EXPECT_NEAR(settledDcGainDb(h, -6.0f, 4800), 6.0, 0.01);
    }
}

TEST(DynamicsType, MultibandWeightsPickTheSplitBands) {
    // LOW SPLIT 250 Hz and HIGH SPLIT 4 kHz, no compression (ratio 1). With H(f, fc) the one-pole low-pass
    // (1 - e) / (1 - e z^-1), e = exp(-2 pi fc / rate): low = H(250), mid = H(4000) - H(250), high = 1 - H(4000).
    auto onePole = [](double hz, double fc) {
        const double e = std::exp(-2.0 * M_PI * fc / kRate);
        const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
        return (1.0 - e) / (1.0 - e * z1);
    };
    auto expected = [&](const std::array<float, 3>& w, double hz) {
        const std::complex<double> lo = onePole(hz, 250.0), f = onePole(hz, 4000.0);
        return kv25test::toDb(std::abs(static_cast<double>(w[0]) * lo + static_cast<double>(w[1]) * (f - lo) +
                                       static_cast<double>(w[2]) * (1.0 - f)));
    };
    const std::array<float, 3> weights[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0.5f, 1, 0}};
    for (const auto& w : weights) {
        SlotHarness h(kRate);
        kv25::EffectSlotSettings& s = h.configure(kDynamics, 2);
        s.dynamicsWeights = w;
        h.apply();
        h.setControl(1, 1.0f);
        for (double hz : {40.0, 1000.0, 12000.0})
            EXPECT_NEAR(slotGainDb(h, hz), expected(w, hz), 0.05) << w[0] << " " << w[1] << " " << w[2] << " at " << hz;
    }
}

TEST(DynamicsType, MultibandCompressesOnlyTheLoudBand) {
    SlotHarness h(kRate);
    h.configure(kDynamics, 2);
    h.setControl(0, -24.0f);
    h.setControl(1, 4.0f);
    const int n = 96000;
    Stereo in(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float hf = 0.01f * static_cast<float>(std::sin(2.0 * M_PI * 12000.0 * i / kRate));
        in.left[static_cast<std::size_t>(i)] = in.right[static_cast<std::size_t>(i)] = 0.5f + hf;  // loud DC, quiet tone
    }
    const Stereo out = h.run(in);
    // The low band's DC is 18 dB over at 4:1 (13.5 dB down); the tone's band stays under the threshold.
    double mean = 0.0;
    for (int i = n - 4800; i < n; ++i) mean += out.left[static_cast<std::size_t>(i)];
    mean /= 4800.0;
    EXPECT_NEAR(kv25test::toDb(mean / 0.5), -13.5, 0.1);
    EXPECT_NEAR(kv25test::toneDb(out.left, n - 9600, 9600, kRate, 12000.0), kv25test::toDb(0.01), 1.0);
}

TEST(DynamicsType, MultibandDetectsEachBandOnEitherChannel) {
    // A loud 12 kHz tone on the left channel only, a quiet DC on both: the high band is compressed, the low
    // band is not.
    SlotHarness h(kRate);
    h.configure(kDynamics, 2);
    h.setControl(0, -24.0f);
    h.setControl(1, 4.0f);
    const int n = 96000;
    Stereo in(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        in.right[static_cast<std::size_t>(i)] = 0.01f;
        in.left[static_cast<std::size_t>(i)] = 0.01f + 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 12000.0 * i / kRate));
    }
    const Stereo out = h.run(in);
    double mean = 0.0;
    for (int i = n - 4800; i < n; ++i) mean += out.right[static_cast<std::size_t>(i)];
    EXPECT_NEAR(mean / 4800.0, 0.01, 1e-4);
    EXPECT_LT(kv25test::toneDb(out.left, n - 9600, 9600, kRate, 12000.0), kv25test::toDb(0.5) - 6.0);
}

TEST(DynamicsType, DynamicEqTurnsDownTheLoudMidBandOnly) {
    SlotHarness h(kRate);
    h.configure(kDynamics, 3);
    h.setControl(0, -40.0f);
    h.setControl(1, 10.0f);
    const int n = 48000;
    Stereo in = kv25test::sine(n, kRate, 1000.0, 0.5f);
    for (int i = 0; i < n; ++i) in.left[static_cast<std::size_t>(i)] += 0.25f;  // DC lives in the low band
    const Stereo out = h.run(in);
    double mean = 0.0;
    for (int i = n - 4800; i < n; ++i) mean += out.left[static_cast<std::size_t>(i)];
    mean /= 4800.0;
    EXPECT_NEAR(mean, 0.25, 0.01);
    EXPECT_LT(kv25test::toneDb(out.left, n - 9600, 9600, kRate, 1000.0), kv25test::toDb(0.5) - 10.0);
}

TEST(DynamicsType, CurveAndBandDynamicsPathsTakeOver) {
    {
        SlotHarness h(kRate);
        kv25::EffectSlotSettings& s = h.configure(kDynamics, 0);
        s.dynamicsCurveOn = true;
        for (float& p : s.dynamicsCurvePoints) p = -12.0f;
        h.apply();
        EXPECT_NEAR(slotGainDb(h, 1000.0), -12.0, 0.3);
        EXPECT_NEAR(slotGainDb(h, 100.0), -12.0, 0.3);
    }
    {
        SlotHarness h(kRate);
        kv25::EffectSlotSettings& s = h.configure(kDynamics, 0);
        s.bandDynamics = true;
        s.bandDynamicsParameters[22] = s.bandDynamicsParameters[23] = 0.0f;  // one band: the middle one
        s.bandDynamicsParameters[6] = -30.0f;  // mid: above -30 dB at 4:1, hard knee
        s.bandDynamicsParameters[8] = 4.0f;
        s.bandDynamicsParameters[24] = 0.0f;
        s.bandDynamicsParameters[18] = 0.1f;
        s.bandDynamicsParameters[19] = 5.0f;
        h.apply();
        h.slot().reset();
        // 0 dBFS detects at -20 dB: 10 over at 4:1.
        EXPECT_NEAR(settledDcGainDb(h, 0.0f, 12000), -7.5, 0.05);
        EXPECT_NEAR(h.slot().meter, 7.5f, 0.05f);
        // OUTPUT adds at full AMOUNT; below the upper threshold nothing else moves.
        s.bandDynamicsParameters[21] = 6.0f;
        h.apply();
        h.slot().reset();
        EXPECT_NEAR(settledDcGainDb(h, -30.0f, 12000), 6.0, 0.05);
    }
}

// ---- compressor --------------------------------------------------------------------------------------------

// Gain in dB of the RMS compressor on a sine and cosine pair (its detector then sees exactly A^2 / 2).
double rmsCompressorGainDb(float threshold, float ratio, float knee, float levelDb, float makeup = 0.0f) {
    SlotHarness h(kRate);
    h.configure(kCompressor, 1);
    h.setControl(0, threshold);
    h.setControl(1, ratio);
    h.setControl(2, 1.0f);
    h.setControl(3, 20.0f);
    h.setControl(4, knee);
    h.setControl(5, makeup);
    const float a = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    const Stereo in = kv25test::sine(24000, kRate, 1000.0, a);
    const Stereo out = h.run(in);
    return kv25test::toDb(kv25test::rmsOf(out.left, 12000, 24000) / kv25test::rmsOf(in.left, 12000, 24000));
}

TEST(CompressorType, StaticCurveAtSeveralThresholdsRatiosAndKnees) {
    struct Case {
        float threshold, ratio, knee, level;
        double gainDb;
    };
    // The detector level of a pair of amplitude A is A / sqrt 2, 3.01 dB under its peak.
    const double pair = 20.0 * std::log10(std::sqrt(0.5));
    const Case cases[] = {
        {-20, 4, 0, -30, 0},
        {-20, 4, 0, -5 - static_cast<float>(pair), -0.75 * 15},
        {-30, 2, 0, -6 - static_cast<float>(pair), -12},
        {-10, 20, 0, 0 - static_cast<float>(pair), -0.95 * 10},
        {-20, 4, 6, -20 - static_cast<float>(pair), -0.75 * 0.75},  // at the threshold in a 6 dB knee: 3^2 s / 12
        {-20, 4, 6, -17 - static_cast<float>(pair), -0.75 * 3},     // the knee's top meets the line
        {-40, 1, 0, -3, 0},                                         // ratio 1 never compresses
    };
    for (const Case& c : cases)
        EXPECT_NEAR(rmsCompressorGainDb(c.threshold, c.ratio, c.knee, c.level), c.gainDb, 0.03)
            << c.threshold << " " << c.ratio << " " << c.knee << " " << c.level;
    EXPECT_NEAR(rmsCompressorGainDb(-40, 1, 0, -3, 6), 6.0, 0.001);  // ratio 1: the make-up alone
}

TEST(CompressorType, AttackAndReleaseTimesOfTheDetector) {
    // RMS detector, ratio 2, threshold -60: the reduction in the meter tells the envelope at every sample.
    SlotHarness h(kRate);
    h.configure(kCompressor, 1);
    h.setControl(0, -60.0f);
    h.setControl(1, 2.0f);
    h.setControl(2, 10.0f);
    h.setControl(3, 100.0f);
    h.setControl(4, 0.0f);
    auto envelope = [&] { return std::pow(10.0, (h.slot().meter / 0.5 - 60.0) / 10.0); };
    const float a0 = 0.05f, a1 = 0.5f;
    h.run(kv25test::sine(48000, kRate, 1000.0, a0));
    const double e0 = a0 * a0 * 0.5, e1 = a1 * a1 * 0.5;
    auto timeTo = [&](float amplitude, double target, bool rising) {
        const Stereo step = kv25test::sine(48000, kRate, 1000.0, amplitude);
        for (std::size_t i = 0; i < step.size(); ++i) {
            float l = step.left[i], r = step.right[i];
            h.slot().process(l, r);
            if (rising ? envelope() >= target : envelope() <= target) return static_cast<double>(i + 1);
        }
        return -1.0;
    };
    EXPECT_NEAR(timeTo(a1, e1 - (e1 - e0) * std::exp(-1.0), true), 0.010 * kRate, 3.0);   // ATTACK 10 ms
    h.run(kv25test::sine(48000, kRate, 1000.0, a1));
    // RELEASE 100 ms, within 0.5 %: the detector's 20 Hz high-pass adds a small transient at the step.
    EXPECT_NEAR(timeTo(a0, e0 + (e1 - e0) * std::exp(-1.0), false), 0.100 * kRate, 24.0);
}

TEST(CompressorType, DetectorHighPassIgnoresDcButTheAudioKeepsIt) {
    SlotHarness h(kRate);
    h.configure(kCompressor, 0);
    h.setControl(0, -40.0f);
    h.setControl(6, 20.0f);
    EXPECT_NEAR(settledDcGainDb(h, -6.0f, 96000), 0.0, 0.01);
}

TEST(CompressorType, ExtendedPathRunsThePeakCompressor) {
    SlotHarness h(kRate);
    kv25::EffectSlotSettings& s = h.configure(kCompressor, 0);
    s.extendedCompressor = true;
    s.compressorParameters = {-20.0f, 4.0f, 0.1f, 50.0f, 0.0f, 2.0f, 0.0f};
    h.apply();
    h.slot().reset();
    EXPECT_NEAR(settledDcGainDb(h, -8.0f), -9.0 + 2.0, 0.02);
    EXPECT_NEAR(h.slot().meter, 9.0f, 0.02f);
}

// ---- limiter -----------------------------------------------------------------------------------------------

TEST(LimiterType, LookaheadIsFiveMillisecondsAndUnityPassesExactly) {
    for (double rate : {44100.0, 48000.0}) {
        SlotHarness h(rate);
        h.configure(kLimiter, 0);
        h.setControl(0, 0.0f);
        h.setControl(1, 0.0f);
        const int lookahead = static_cast<int>(std::ceil(0.005 * rate));
        EXPECT_EQ(h.slot().latencySamples(), lookahead);
        EXPECT_EQ(lookahead, rate == 44100.0 ? 221 : 240);
        const Stereo in = kv25test::sine(4000, rate, 997.0, 1.0f);
        const Stereo out = h.run(in);
        for (int i = 0; i < 4000; ++i) {
            const float expected = i >= lookahead ? in.left[static_cast<std::size_t>(i - lookahead)] : 0.0f;
            ASSERT_EQ(out.left[static_cast<std::size_t>(i)], expected) << i;
        }
    }
}

TEST(LimiterType, NeverExceedsTheCeiling) {
    for (int mode : {0, 1}) {
        SlotHarness h(kRate);
        h.configure(kLimiter, mode);
        h.setControl(0, -12.0f);
        h.setControl(1, -0.3f);
        const Stereo out = h.run(kv25test::concat(kv25test::noise(9600, 2.0f, 6), kv25test::square(4800, kRate, 3000.0, 4.0f)));
        const float ceiling = static_cast<float>(std::pow(10.0, -0.3 / 20.0));
        EXPECT_LE(kv25test::peakOf(out.left, 0, out.size()), ceiling);
        EXPECT_LE(kv25test::peakOf(out.right, 0, out.size()), ceiling);
        EXPECT_GT(kv25test::peakOf(out.left, 0, out.size()), 0.9 * ceiling);  // it limits, it does not mute
    }
}

TEST(LimiterType, ASpikeLowersTheGainOneLookaheadEarlyAndTheReleaseRecovers) {
    SlotHarness h(kRate);
    h.configure(kLimiter, 0);
    h.setControl(0, -6.0f);
    h.setControl(1, -6.0f);  // drive 1, ceiling 0.501
    h.setControl(2, 50.0f);
    const int lookahead = 240, spikeAt = 4800;
    Stereo in = kv25test::sine(24000, kRate, 500.0, 0.1f);
    in.left[spikeAt] = in.right[spikeAt] = 1.0f;
    const float ceiling = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    std::vector<float> meter(in.size()), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        float l = in.left[i], r = in.right[i];
        h.slot().process(l, r);
        meter[i] = h.slot().meter;
        out[i] = l;
    }
    EXPECT_EQ(meter[spikeAt - 1], 0.0f);
    EXPECT_NEAR(meter[spikeAt], 20.0 * std::log10(1.0 / ceiling), 1e-3);  // as the spike enters the window
    EXPECT_NEAR(out[spikeAt + lookahead], ceiling, 1e-6);                 // and leaves the output at the ceiling
    EXPECT_NEAR(out[spikeAt - 1], in.left[spikeAt - 1 - lookahead], 1e-7);
    // The spike stays in the window for the lookahead, then the gain recovers with the 50 ms release.
    const double g0 = ceiling;
    const int tau = static_cast<int>(0.05 * kRate);
    const double expected = 1.0 - (1.0 - g0) * std::exp(-1.0);
    EXPECT_NEAR(std::pow(10.0, -meter[spikeAt + lookahead + 1 + tau] / 20.0), expected, 2e-3);
}

TEST(LimiterType, EitherChannelAloneDrivesTheGain) {
    for (int channel : {0, 1}) {
        SlotHarness h(kRate);
        h.configure(kLimiter, 0);
        h.setControl(0, -6.0f);
        h.setControl(1, -6.0f);
        Stereo in(2000);
        (channel == 0 ? in.left : in.right)[1000] = 1.0f;
        float most = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i) {
            float l = in.left[i], r = in.right[i];
            h.slot().process(l, r);
            most = std::max(most, h.slot().meter);
        }
        EXPECT_NEAR(most, 6.0, 1e-3) << channel;
    }
}

TEST(LimiterType, AFallingLevelKeepsTheWholeWindowInTheHorizon) {
    // Each new peak is below the ones before it, so the horizon holds the whole lookahead and its head wraps
    // round the ring; the oldest (largest) peak of the window sets the gain, which never lets the output over.
    SlotHarness h(kRate);
    h.configure(kLimiter, 0);
    h.setControl(0, -20.0f);
    h.setControl(1, -1.0f);
    h.setControl(2, 10.0f);
    const int n = 24000;
    Stereo in(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) in.left[static_cast<std::size_t>(i)] = in.right[static_cast<std::size_t>(i)] = 1.0f - 0.9f * i / n;
    const Stereo out = h.run(in);
    const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
    EXPECT_LE(kv25test::peakOf(out.left, 0, out.size()), ceiling);
    // Held at the window's oldest sample, the gain lets each output sample come close to the ceiling (the 10 ms
    // release trails the rising need a little).
    EXPECT_GT(out.left[20000], 0.9f * ceiling);
}

TEST(LimiterType, InterSamplePeakFollowsTheCatmullRomCurve) {
    // Samples 0, 0.9, 1, 0: between 0.9 and 1 the Hermite curve with tangents (p2 - p0) / 2 and (p3 - p1) / 2
    // rises above 1 before it falls; its largest value at t = 1/4, 1/2, 3/4 sets the gain.
    const float p[4] = {0.0f, 0.9f, 1.0f, 0.0f};
    auto hermite = [&](double t) {
        const double m1 = (p[2] - p[0]) / 2.0, m2 = (p[3] - p[1]) / 2.0;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * p[1] + (t3 - 2 * t2 + t) * m1 + (-2 * t3 + 3 * t2) * p[2] + (t3 - t2) * m2;
    };
    const double peak = std::max({1.0, hermite(0.25), hermite(0.5), hermite(0.75)});
    ASSERT_GT(peak, 1.0);
    SlotHarness h(kRate);
    h.configure(kLimiter, 1);
    h.setControl(0, 0.0f);
    h.setControl(1, 0.0f);
    Stereo in(1000);
    for (int k = 0; k < 4; ++k) in.left[static_cast<std::size_t>(500 + k)] = p[k];
    float most = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        float l = in.left[i], r = in.right[i];
        h.slot().process(l, r);
        most = std::max(most, h.slot().meter);
    }
    EXPECT_NEAR(most, 20.0 * std::log10(peak), 1e-4);
}

TEST(LimiterType, InterSamplePeakModeCatchesAnOvershootBetweenSamples) {
    Stereo in(2000);
    in.left[1000] = in.left[1001] = in.right[1000] = in.right[1001] = 0.9f;  // the curve between them reaches 1.0125
    for (int mode : {0, 1}) {
        SlotHarness h(kRate);
        h.configure(kLimiter, mode);
        h.setControl(0, 0.0f);
        h.setControl(1, 0.0f);
        float most = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i) {
            float l = in.left[i], r = in.right[i];
            h.slot().process(l, r);
            most = std::max(most, h.slot().meter);
        }
        if (mode == 0) EXPECT_EQ(most, 0.0f);
        else EXPECT_NEAR(most, 20.0 * std::log10(1.0125), 1e-3);
    }
}

}  // namespace
