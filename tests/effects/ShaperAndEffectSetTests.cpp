// The shaper's curves, filter and oversampled aliasing, and one measured property of each effect-set mode.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "SlotHarness.h"
#include "effects/units/CircuitGainTables.h"
#include "effects/units/DriveCircuits.h"
#include "effects/units/EffectSetUnit.h"
#include "effects/units/ShaperUnit.h"

namespace {

using Complex = std::complex<double>;
using kv25test::Stereo;
constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

kv25::ShaperUnit makeShaper(double rate, int mode, std::array<float, 10> c, bool hq = false) {
    kv25::ShaperUnit u;
    u.prepare(rate);
    kv25::updateShaper(u, mode, c.data(), hq);
    return u;
}

// Steady complex gain of a small sine through a stereo in-place processor (left channel).
template <typename Process>
Complex sineResponse(Process process, double rate, double f, double amplitude = 1e-3) {
    const int settle = static_cast<int>(rate * 0.2), span = static_cast<int>(rate * 0.2);
    Complex acc = 0.0;
    for (int n = 0; n < settle + span; ++n) {
        const double ph = 2 * kPi * f * n / rate;
        float l = static_cast<float>(amplitude * std::sin(ph)), r = l;
        process(l, r);
        if (n >= settle) acc += static_cast<double>(l) * std::polar(1.0, -ph);
    }
    return acc * Complex(0, 2.0) / static_cast<double>(span) / amplitude;
}

double db(double v) { return 20.0 * std::log10(v); }

TEST(Shaper, CurveEdgeCasesAtZeroDrive) {
    // Cubic drive: x' = 0.1 x, so small signals gain 1.5; no make-up, so the output gain is 10^(c3 / 20).
    kv25::ShaperUnit cubic = makeShaper(48000.0, 2, {0, 0, -6, 0, 1000, 0.7f, 0, 1, 0, 0});
    EXPECT_FLOAT_EQ(cubic.outputGain, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    EXPECT_NEAR(kv25::shaperCurve(cubic, 0.01f) / 0.01f, 1.5, 1e-4);
    EXPECT_FLOAT_EQ(kv25::shaperCurve(cubic, 20.0f), 10.0f);  // x' clamps at 1: (1 - 1/3) x 15
    // Phase fold: 10 sin(0.157 x); the triangle switch makes the fold straight segments.
    kv25::ShaperUnit fold = makeShaper(48000.0, 7, {0, 0, 0, 0, 1000, 0.7f, 0, 1, 0, 0});
    kv25::ShaperUnit triangle = makeShaper(48000.0, 7, {0, 1, 0, 0, 1000, 0.7f, 0, 1, 0, 0});
    for (float x : {1.0f, 5.0f, 9.0f, 15.0f, 25.0f}) {
        const double inner = 0.15707963267948966 * x;
        EXPECT_NEAR(kv25::shaperCurve(fold, x), 10.0 * std::sin(inner), 1e-5) << x;
        EXPECT_NEAR(kv25::shaperCurve(triangle, x), 10.0 * std::asin(std::sin(inner)), 1e-4) << x;
    }
    // Straight segments: slope 1.5708 up to x = 10, then -1.5708 down to x = 30.
    EXPECT_NEAR(kv25::shaperCurve(triangle, 4.0f) - kv25::shaperCurve(triangle, 3.0f), 1.5707963, 1e-4);
    EXPECT_NEAR(kv25::shaperCurve(triangle, 14.0f) - kv25::shaperCurve(triangle, 13.0f), -1.5707963, 1e-4);
    // The other curves have no make-up with the switch off: 10^((10.5 + c3) / 20); on, the circuit's.
    for (int mode : {0, 1, 3, 4, 5, 6}) {
        kv25::ShaperUnit off = makeShaper(48000.0, mode, {12, 0, -3, 0, 1000, 0.7f, 0, 1, 0, 0});
        EXPECT_FLOAT_EQ(off.outputGain, static_cast<float>(std::pow(10.0, 7.5 / 20.0))) << mode;
        EXPECT_FLOAT_EQ(kv25::shaperCurve(off, 0.3f), kv25::circuitDrive(0.3f, 12.0f, mode + 1)) << mode;
        kv25::ShaperUnit on = makeShaper(48000.0, mode, {12, 1, -3, 0, 1000, 0.7f, 0, 1, 0, 0});
        EXPECT_FLOAT_EQ(on.outputGain,
                        static_cast<float>(std::pow(10.0, 7.5 / 20.0) * kv25::circuitMakeupGain(12.0f, mode + 1, true)))
            << mode;
    }
}

TEST(Shaper, FilterStagesMatchTheirModelWithTheCascadeGain) {
    const double rate = 48000.0, fc = 1200.0;
    for (int kind : {0, 2, 3, 4}) {
        for (int stages : {1, 2, 3}) {
            const float q = 4.0f;
            // Filter before a curve that is linear at small levels (cubic, drive 0) with output gain 1.
            kv25::ShaperUnit u = makeShaper(rate, 2, {0, 0, 0, 1, static_cast<float>(fc), q, static_cast<float>(kind),
                                                      static_cast<float>(stages), 0, 0});
            const double r = std::log(1.0 + std::expm1(5.0) * (q - 0.5) / 14.5) / 5.0;
            const double gain = (kind == 4) ? 1.0 : std::pow(10.0, kv25::stageCascadeGainDb(stages, kind == 3, r) / 20.0);
            EXPECT_NEAR(u.filterGain, gain, 1e-12);
            for (double f : {300.0, 1000.0, 1200.0, 1500.0, 5000.0}) {
                const Complex z = std::polar(1.0, 2 * kPi * f / rate);
                const Complex s = (z - 1.0) / (z + 1.0) / std::tan(kPi * fc / rate);
                const Complex d = s * s + s / static_cast<double>(q) + 1.0;
                Complex one = kind == 0 ? 1.0 / d : kind == 2 ? s * s / d : kind == 3 ? s / d : (s * s + 1.0) / d;
                Complex model = 1.5 * gain;  // the cubic's small-signal gain
                for (int i = 0; i < stages; ++i) model *= one;
                if (std::abs(model) < 1e-3) continue;
                const Complex measured = sineResponse([&u](float& l, float& rr) { kv25::shaperProcess(u, l, rr); }, rate, f);
                EXPECT_NEAR(db(std::abs(measured)), db(std::abs(model)), 0.1) << kind << " " << stages << " at " << f;
            }
        }
    }
    // One notch stage is low-pass plus high-pass at gain 1: deep at the cutoff, flat far from it.
    kv25::ShaperUnit notch = makeShaper(rate, 2, {0, 0, 0, 1, 1200, 0.7f, 4, 1, 0, 0});
    auto run = [&notch](float& l, float& r) { kv25::shaperProcess(notch, l, r); };
    EXPECT_LT(std::abs(sineResponse(run, rate, 1200.0)), 0.01);
    EXPECT_NEAR(db(std::abs(sineResponse(run, rate, 50.0)) / 1.5), 0.0, 0.05);
}

TEST(Shaper, QRequestsAboveFifteenAreLimited) {
    const kv25::ShaperUnit a = makeShaper(48000.0, 0, {0, 0, 0, 1, 1000, 15, 0, 2, 0, 0});
    const kv25::ShaperUnit b = makeShaper(48000.0, 0, {0, 0, 0, 1, 1000, 400, 0, 2, 0, 0});
    EXPECT_EQ(a.filter[0][0].k, b.filter[0][0].k);
    EXPECT_NEAR(a.filter[0][0].k, 1.0 / 15.0, 1e-15);
    EXPECT_EQ(a.filterGain, b.filterGain);
    const kv25::ShaperUnit c = makeShaper(48000.0, 9, {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
    EXPECT_EQ(c.curve, 7);
    EXPECT_EQ(c.driveDb, 0.0f);
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.stages, 1);
    EXPECT_NEAR(c.filter[0][0].k, 2.0, 1e-15);  // Q 0.5
    EXPECT_TRUE(std::isfinite(c.outputGain));
}

TEST(Oversampling, TheLastOfTheFourPointsIsTheInputItself) {
    // Pairs whose naive fourth point p + (x - p) x 1 misses x by a rounding step.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-30.0f, 30.0f);
    int missed = 0;
    for (int i = 0; i < 20000; ++i) {
        const float p = dist(rng), x = dist(rng) * 1e-3f;
        if (p + (x - p) * (4.0f * 0.25f) == x) continue;
        ++missed;
        kv25::ButterworthPair pair;
        kv25::setupButterworthPair(pair, 48000.0, 4);
        std::vector<float> points;
        kv25::oversampledCurve(pair, p, x, [&points](float z) {
            points.push_back(z);
            return z;
        });
        ASSERT_EQ(points.size(), 4u);
        ASSERT_EQ(points[3], x);
        ASSERT_EQ(points[1], p + (x - p) * 0.5f);
    }
    EXPECT_GT(missed, 10);  // the case the rule guards against does occur
}

// Level (dB relative to the fundamental) of the alias image of harmonic k of a tone on bin 107 (1024-point
// transform at 48 kHz), with and without oversampling.
struct Images {
    double lq, hq;
};
template <typename Make>
Images aliasImage(Make make, int harmonic) {
    const double rate = 48000.0, f0 = rate * 107.0 / 1024.0;
    const int n = 8192;
    double level[2];
    for (int hq = 0; hq < 2; ++hq) {
        auto process = make(hq != 0);
        std::vector<float> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            float l = static_cast<float>(0.8 * std::sin(2 * kPi * f0 * i / rate)), r = l;
            process(l, r);
            out[static_cast<std::size_t>(i)] = l;
        }
        const std::vector<double> mag = kv25test::spectrum1024(out, 4096);
        int bin = (107 * harmonic) % 1024;
        if (bin > 512) bin = 1024 - bin;
        level[hq] = db(mag[static_cast<std::size_t>(bin)] / mag[107]);
    }
    return {level[0], level[1]};
}

// What the decimator implies: a harmonic at f folds back attenuated by the fourth-order Butterworth low-pass
// with its corner at 0.45 x 48 kHz.
double butterworthAttenuationDb(double f) { return 10.0 * std::log10(1.0 + std::pow(f / 21600.0, 8.0)); }

TEST(Oversampling, ShaperAndCharacteristicDriveImagesFallAsTheDecimatorImplies) {
    const double f0 = 48000.0 * 107.0 / 1024.0;
    auto shaper = [](bool hq) {
        auto u = std::make_shared<kv25::ShaperUnit>(makeShaper(48000.0, 2, {30, 0, 0, 0, 1000, 0.7f, 0, 1, 0, 0}, hq));
        return [u](float& l, float& r) { kv25::shaperProcess(*u, l, r); };
    };
    auto drive = [](bool hq) {
        auto u = std::make_shared<kv25::EffectSetUnit>();
        u->prepare(48000.0);
        const float c[32] = {3, 30, 0, 0};
        kv25::updateEffectSet(*u, 0, c, hq, false);
        return [u](float& l, float& r) { kv25::effectSetProcess(*u, l, r); };
    };
    // Harmonics 5 and 7 (25 and 35 kHz) fold to 23 and 13 kHz: their images fall by what the decimator's
    // response implies at their frequency. Farther out (9: 45 kHz) the linear interpolator's
    // own images (about -38 dB for this tone) mix into the same bins, so there the bound is 15 dB.
    for (int k : {5, 7, 9}) {
        const double implied = k <= 7 ? butterworthAttenuationDb(k * f0) - 3.0 : 15.0;
        const Images s = aliasImage(shaper, k);
        EXPECT_GT(s.lq, -45.0) << k;  // a real image without oversampling
        EXPECT_LT(s.hq, s.lq - implied) << k;
        const Images d = aliasImage(drive, k);
        EXPECT_GT(d.lq, -45.0) << k;
        EXPECT_LT(d.hq, d.lq - implied) << k;
    }
}

// --- effect set: one measured property per mode ---

kv25::EffectSetUnit makeSet(double rate, int mode, std::initializer_list<float> values, bool hq = false, bool option = false) {
    kv25::EffectSetUnit u;
    u.prepare(rate);
    float c[32] = {};
    std::size_t i = 0;
    for (float v : values) c[i++] = v;
    kv25::updateEffectSet(u, mode, c, hq, option);
    return u;
}

TEST(EffectSet, FiveBandBellAtHalfScale) {
    // Band 3 a +12 dB bell at 1 kHz, every other band 0 dB, scale 50 %: +6 dB at 1 kHz.
    kv25::EffectSetUnit u = makeSet(48000.0, 1, {100, 0, 0.7f, 300, 0, 1, 1000, 12, 1, 4000, 0, 1, 8000, 0, 0.7f, 50});
    auto run = [&u](float& l, float& r) { kv25::effectSetProcess(u, l, r); };
    EXPECT_NEAR(db(std::abs(sineResponse(run, 48000.0, 1000.0))), 6.0, 0.05);
    EXPECT_NEAR(db(std::abs(sineResponse(run, 48000.0, 60.0))), 0.0, 0.3);
}

TEST(EffectSet, DiffusionTankWithoutDecayStillSoundsThroughItsTaps) {
    kv25::EffectSetUnit u = makeSet(48000.0, 2, {0, 0, 50, 15000, 0, 1, 100, 0.27f, 1, 0, 90, 0, 1});
    double early = 0.0, late = 0.0;
    for (int n = 0; n < 48000; ++n) {
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        kv25::effectSetProcess(u, l, r);
        (n < 24000 ? early : late) += static_cast<double>(l) * l + static_cast<double>(r) * r;
    }
    // The diffusers and all-passes spread the impulse over the first few hundred milliseconds, then it dies.
    EXPECT_GT(early, 0.1);
    EXPECT_LT(late, early * 0.02);
}

TEST(EffectSet, UpDownBandsWithBothSplitsOffIsOneMiddleBand) {
    // Only the middle band compresses (ratio 10 above -60 dB on its follower, which reads a tenth of the
    // band's peak); a 100 Hz tone would be in the low band, but
    // with both splits off the whole signal is the middle band.
    const float controls[] = {-80, 0, 1, 1, 0, -80, -60, 1, 10, 0, -80, 0, 1, 1, 0, 100, 150, 2500, 1, 50, 0, 0, 0, 0, 0};
    kv25::EffectSetUnit u;
    u.prepare(48000.0);
    float c[32] = {};
    std::copy(std::begin(controls), std::end(controls), c);
    kv25::updateEffectSet(u, 3, c, false, false);
    double peak = 0.0;
    for (int n = 0; n < 48000; ++n) {
        float l = static_cast<float>(0.5 * std::sin(2 * kPi * 100.0 * n / 48000.0)), r = l;
        kv25::effectSetProcess(u, l, r);
        if (n > 40000) peak = std::max(peak, static_cast<double>(std::fabs(l)));
    }
    EXPECT_LT(db(peak), db(0.5) - 10.0);
    EXPECT_GT(u.meter(), 10.0f);
}

TEST(EffectSet, PeakDynamicsKneeZeroRatioOneNeverReduces) {
    kv25::EffectSetUnit u = makeSet(48000.0, 4, {-60, 1, 1, 100, 0, 0, 0});
    const Stereo in = kv25test::noise(4800, 0.9f, 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        float l = in.left[i], r = in.right[i];
        kv25::effectSetProcess(u, l, r);
        ASSERT_EQ(l, in.left[i]);
        ASSERT_EQ(r, in.right[i]);
    }
    EXPECT_EQ(u.meter(), 0.0f);
}

TEST(EffectSet, VowelNetworkPeaksAtTheFirstVowel) {
    kv25::EffectSetUnit u = makeSet(48000.0, 5, {0, 1, 1, -120});
    auto run = [&u](float& l, float& r) { kv25::effectSetProcess(u, l, r); };
    const double f1 = std::abs(sineResponse(run, 48000.0, 650.0));
    EXPECT_GT(f1, 2.0 * std::abs(sineResponse(run, 48000.0, 400.0)));
    EXPECT_GT(f1, 2.0 * std::abs(sineResponse(run, 48000.0, 850.0)));
    // The morph's last position is the last vowel: its first formant at 202 Hz.
    kv25::EffectSetUnit last = makeSet(48000.0, 5, {100, 1, 1, -120});
    auto runLast = [&last](float& l, float& r) { kv25::effectSetProcess(last, l, r); };
    EXPECT_GT(std::abs(sineResponse(runLast, 48000.0, 202.0)), 2.0 * std::abs(sineResponse(runLast, 48000.0, 650.0)));
}

TEST(EffectSet, LevelMixerMutesAtZeroAndLiftsTwelveDecibelsAtFull) {
    kv25::EffectSetUnit mute = makeSet(48000.0, 6, {0});
    float l = 0.5f, r = -0.5f;
    kv25::effectSetProcess(mute, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    kv25::EffectSetUnit full = makeSet(48000.0, 6, {100});
    l = 0.1f;
    r = -0.2f;
    kv25::effectSetProcess(full, l, r);
    EXPECT_FLOAT_EQ(l / 0.1f, static_cast<float>(std::pow(10.0, 12.0 / 20.0)));
    EXPECT_NEAR(db(makeSet(48000.0, 6, {1e-6f}).outputGain), -70.0, 1e-3);  // where the curve starts
}

TEST(EffectSet, CycleFolderSmallSignalGainAndTriangle) {
    // At 0 dB drive the folder is 10 sin(0.1 x): small signals pass at unity times the output gain.
    kv25::EffectSetUnit u = makeSet(48000.0, 7, {0, 0, -6});
    auto run = [&u](float& l, float& r) { kv25::effectSetProcess(u, l, r); };
    EXPECT_NEAR(db(std::abs(sineResponse(run, 48000.0, 500.0))), -6.0, 0.01);
    kv25::EffectSetUnit t = makeSet(48000.0, 7, {0, 1, 0});
    float l = 20.0f, r = 25.0f;  // past the fold: 10 asin(sin(2)) = 10 (pi - 2)
    kv25::effectSetProcess(t, l, r);
    EXPECT_NEAR(l, 10.0 * (kPi - 2.0), 1e-4);
    EXPECT_NEAR(r, 10.0 * (kPi - 2.5), 1e-4);
}

TEST(EffectSet, BucketChorusDelayAndStereoPhase) {
    // Depth 0: a fixed delay of 3.28 ms plus the output cascade's group delay; the impulse's energy centre.
    for (double rate : {48000.0, 96000.0}) {
        kv25::EffectSetUnit u = makeSet(rate, 8, {1, 0, 0, 0});
        double sum = 0.0, weighted = 0.0;
        for (int n = 0; n < static_cast<int>(0.02 * rate); ++n) {
            float l = n == 0 ? 1.0f : 0.0f, r = l;
            kv25::effectSetProcess(u, l, r);
            sum += static_cast<double>(l) * l;
            weighted += static_cast<double>(l) * l * n;
        }
        const double centre = weighted / sum / rate * 1000.0;
        EXPECT_GT(centre, 3.28);
        EXPECT_LT(centre, 3.28 + 0.25);
    }
    // Stereo phase 0: both channels on the same delay; 180 degrees: half a cycle apart.
    const Stereo in = kv25test::noise(9600, 0.5f, 1);
    for (float phase : {0.0f, 180.0f}) {
        kv25::EffectSetUnit u = makeSet(48000.0, 8, {5, 6, phase, 0});
        bool same = true;
        for (std::size_t i = 0; i < in.size(); ++i) {
            float l = in.left[i], r = in.left[i];
            kv25::effectSetProcess(u, l, r);
            same = same && l == r;
        }
        EXPECT_EQ(same, phase == 0.0f);
    }
}

TEST(EffectSet, UpdateClampsAndDefaults) {
    kv25::EffectSetUnit u = makeSet(48000.0, 8, {kNaN, kNaN, kNaN, kNaN});
    EXPECT_DOUBLE_EQ(u.chorus.rateHz, 0.452);
    EXPECT_DOUBLE_EQ(u.chorus.depthMs, 0.633 / 2);
    EXPECT_DOUBLE_EQ(u.chorus.stereoOffset, 23.3 / 360);
    EXPECT_DOUBLE_EQ(u.chorus.startPhase, 0.0);
    kv25::EffectSetUnit v = makeSet(48000.0, 12, {100, 20, 400, 720});
    EXPECT_EQ(v.mode, 8);
    EXPECT_DOUBLE_EQ(v.chorus.rateHz, 10.0);
    EXPECT_DOUBLE_EQ(v.chorus.depthMs, 3.0);
    EXPECT_DOUBLE_EQ(v.chorus.stereoOffset, 0.5);
    EXPECT_DOUBLE_EQ(v.chorus.startPhase, 1.0);
    kv25::EffectSetUnit d = makeSet(48000.0, 0, {9.6f, 12, 0, -6});
    EXPECT_EQ(d.circuit, 7);
    EXPECT_FLOAT_EQ(d.outputGain, static_cast<float>(std::pow(10.0, 4.5 / 20.0)));
    EXPECT_EQ(makeSet(48000.0, 0, {-3, 12, 0, 0}).circuit, 1);
    kv25::EffectSetUnit w = makeSet(48000.0, 5, {kNaN, kNaN, kNaN, kNaN});
    EXPECT_EQ(w.vowels[0].dryWeight, 0.0);
    EXPECT_EQ(w.vowels[0].cache[1], 1.0);
    EXPECT_EQ(w.vowels[0].cache[2], 1.0);
    kv25::EffectSetUnit dry = makeSet(48000.0, 5, {50, 20, 0.01f, 6});
    EXPECT_EQ(dry.vowels[1].dryWeight, 1.0);
    EXPECT_EQ(dry.vowels[1].cache[1], 10.0);
    EXPECT_EQ(dry.vowels[1].cache[2], 0.1);
    // 10 x shift caps each formant at 0.45 x rate.
    EXPECT_NEAR(dry.vowels[1].sections[3].a1, -2.0 * std::cos(2 * kPi * 0.45) / (1.0 + 120 / 0.1 * std::sin(2 * kPi * 0.45) / (2 * 21600.0)), 1e-9);
}

TEST(EffectSet, DiffusionTankControlsReachTheTankInItsUnits) {
    kv25::EffectSetUnit u = makeSet(48000.0, 2, {35, 40, 50, 9000, 120, 1.2f, 80, 0.5f, 2, 45, 180, 0.5f, 1.5f});
    const kv25::PlateTankParameters& p = u.tank.parameters;
    EXPECT_FLOAT_EQ(p.preDelayMs, 35.0f);
    EXPECT_FLOAT_EQ(p.decay, 0.4f);
    EXPECT_FLOAT_EQ(p.damping, 0.5f);
    EXPECT_FLOAT_EQ(p.highCutHz, 9000.0f);
    EXPECT_FLOAT_EQ(p.lowCutHz, 120.0f);
    EXPECT_FLOAT_EQ(p.size, 1.2f);
    EXPECT_FLOAT_EQ(p.width, 0.8f);
    EXPECT_FLOAT_EQ(p.modulationDepth, 0.0005f);
    EXPECT_FLOAT_EQ(p.lfoRateHz, 2.0f);
    EXPECT_FLOAT_EQ(p.phaseOffset, static_cast<float>(kPi / 4));
    EXPECT_FLOAT_EQ(p.rightPhaseOffset, static_cast<float>(kPi));
    EXPECT_FLOAT_EQ(p.modulationBase, 29.761f * 0.5f);
    EXPECT_FLOAT_EQ(p.secondRateFactor, 1.5f);
}

TEST(EffectSet, TheSlotCopiesTheReductionOfTheDynamicsModes) {
    kv25test::SlotHarness h(48000.0);
    h.configure(35, 4);
    h.setControl(0, 0.25f);  // -40 dB threshold
    h.setControl(1, 0.5f);
    h.run(kv25test::sine(4800, 48000.0, 300.0, 0.5f));
    EXPECT_GT(h.slot().meter, 1.0f);
    h.configure(35, 6);
    h.run(kv25test::sine(480, 48000.0, 300.0, 0.5f));
    EXPECT_EQ(h.slot().meter, 0.0f);
}

// The filter's two states settle together: one below the floor is kept while the other carries a value (a
// lone flush would re-inject it), both below go to 0, and a non-finite state clears both.
TEST(ShaperFilter, StatesSettleAsAPairAndDropANonFiniteValue) {
    kv25::ShaperUnit u;
    u.prepare(48000.0);
    const float c[10] = {0.0f, 0.0f, 0.0f, 1.0f, 1000.0f, 0.7f, 0.0f, 1.0f, 0.0f, 0.0f};
    kv25::updateShaper(u, 0, c, false);
    struct Case {
        double ic1, ic2;
        float x;
        bool cleared;
    };
    // A band state of 0 with the input at the low state gives ic1 exactly 0 and keeps ic2.
    for (const Case k : {Case{0.0, 0.5, 0.5f, false}, Case{1e-31, 1e-31, 0.0f, true},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0.5, 0.0f, true}}) {
        kv25::TptStage& s = u.filter[0][0];
        s.ic1 = k.ic1;
        s.ic2 = k.ic2;
        float l = k.x, r = 0.0f;
        kv25::shaperFilterProcess(u, l, r);
        EXPECT_EQ(s.ic1 == 0.0 && s.ic2 == 0.0, k.cleared) << k.ic1 << " " << k.ic2;
        EXPECT_TRUE(std::isfinite(s.ic1) && std::isfinite(s.ic2));
    }
}

}  // namespace
