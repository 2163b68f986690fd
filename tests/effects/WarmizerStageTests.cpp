// The warmizer: settings sanitising, the bypass, input guards, the heat and tone blends, the antialiased curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "effects/stages/WarmizerStage.h"
#include "UnitTestSignals.h"

namespace {

using kv25::WarmizerSettings;
using kv25::WarmizerStage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kTwoPi = 6.283185307179586;

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

WarmizerStage prepared(const WarmizerSettings& s, double rate = 48000.0) {
    WarmizerStage w;
    w.setParameters(s);
    w.prepare(rate);
    return w;
}

std::vector<float> noise(int n, float level, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = dist(rng);
    return v;
}

// Left and right outputs, interleaved; the right input is the left one reversed in sign.
std::vector<float> render(WarmizerStage& w, const std::vector<float>& in, float scale = 1.0f) {
    std::vector<float> out;
    for (float x : in) {
        float l = x * scale, r = -x * scale;
        w.process(l, r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

TEST(WarmizerStage, ConstructionValues) {
    const WarmizerStage w;
    EXPECT_EQ(w.settings().heat, 0.6f);
    EXPECT_EQ(w.settings().body, 0.5f);
    EXPECT_EQ(w.settings().pressure, 0.35f);
    EXPECT_EQ(w.settings().tone, 7500.0f);
    EXPECT_FALSE(w.settings().splitLows);
    EXPECT_FALSE(w.settings().hardCurve);
    EXPECT_EQ(w.sampleRate(), 48000.0);
}

TEST(WarmizerStage, SampleRateClamp) {
    struct Case { double in, out; };
    const Case cases[] = {{44100.0, 44100.0}, {1000.0, 8000.0}, {1e6, 384000.0}, {-5.0, 8000.0},
                          {std::nan(""), 48000.0}, {INFINITY, 48000.0}, {-INFINITY, 48000.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(kv25::clampSampleRate(c.in), c.out) << c.in;
        WarmizerStage w;
        w.prepare(c.in);
        EXPECT_EQ(w.sampleRate(), c.out) << c.in;
    }
}

TEST(WarmizerStage, SettingsAreClampedAndNonFiniteOnesReplaced) {
    struct Case { WarmizerSettings in; WarmizerSettings out; };
    const Case cases[] = {
        {{kNaN, 0.2f, 0.3f, 100.0f, true, false}, {0.6f, 0.2f, 0.3f, 400.0f, true, false}},
        {{2.0f, -1.0f, kInf, 20000.0f, false, true}, {1.0f, 0.0f, 0.35f, 18000.0f, false, true}},
        {{-kInf, kNaN, -0.5f, kNaN, false, false}, {0.6f, 0.5f, 0.0f, 7500.0f, false, false}},
        {{0.25f, 0.75f, 1.0f, -kInf, true, true}, {0.25f, 0.75f, 1.0f, 7500.0f, true, true}},
    };
    for (const Case& c : cases) {
        WarmizerStage w;
        w.setParameters(c.in);
        EXPECT_EQ(w.settings().heat, c.out.heat);
        EXPECT_EQ(w.settings().body, c.out.body);
        EXPECT_EQ(w.settings().pressure, c.out.pressure);
        EXPECT_EQ(w.settings().tone, c.out.tone);
        EXPECT_EQ(w.settings().splitLows, c.out.splitLows);
        EXPECT_EQ(w.settings().hardCurve, c.out.hardCurve);
    }
}

TEST(WarmizerStage, NeutralSettingsLeaveEverySampleUntouched) {
    WarmizerStage w = prepared({0.0f, 0.0f, 0.0f, 18000.0f, true, true});
    const float in[] = {0.25f, kNaN, kInf, -kInf, 1e-40f, 100.0f, -3.0f};
    for (float x : in) {
        float l = x, r = -x;
        w.process(l, r);
        EXPECT_EQ(bits(l), bits(x));
        EXPECT_EQ(bits(r), bits(-x));
        EXPECT_TRUE(w.isBypassed());
    }
}

TEST(WarmizerStage, BypassWaitsForTheRampsAndClearsTheState) {
    const WarmizerSettings on{0.7f, 0.6f, 0.5f, 6000.0f, true, false};
    const WarmizerSettings off{0.0f, 0.0f, 0.0f, 18000.0f, true, false};
    WarmizerStage used = prepared(on), quiet = prepared(on);
    const std::vector<float> in = noise(4800, 1.0f);
    render(used, in);
    render(quiet, std::vector<float>(in.size(), 0.0f));
    used.setParameters(off);
    quiet.setParameters(off);
    // 30 ms ramps at 48 kHz: 1440 samples, bypassed from the last one on.
    for (int i = 0; i < 1440; ++i) {
        float l = 0.0f, r = 0.0f;
        EXPECT_FALSE(used.isBypassed()) << i;
        used.process(l, r);
        l = r = 0.0f;
        quiet.process(l, r);
    }
    EXPECT_TRUE(used.isBypassed());
    // Leaving the bypass starts from cleared state: the history of the used stage is gone.
    used.setParameters(on);
    quiet.setParameters(on);
    const std::vector<float> a = render(used, in), b = render(quiet, in);
    EXPECT_FALSE(used.isBypassed());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << i;
}

TEST(WarmizerStage, InputGuards) {
    // A denormal counts as 0 and 100 as 8, on the next samples too.
    struct Case { float odd, meant; };
    const Case cases[] = {{1e-40f, 0.0f}, {-1e-42f, 0.0f}, {100.0f, 8.0f}, {-1e9f, -8.0f}, {kNaN, 0.0f},
                          {kInf, 0.0f}};
    const std::vector<float> tail = noise(256, 0.5f);
    for (const Case& c : cases) {
        WarmizerStage a = prepared({}), b = prepared({});
        float la = c.odd, ra = 0.25f, lb = c.meant, rb = 0.25f;
        a.process(la, ra);
        b.process(lb, rb);
        EXPECT_EQ(bits(la), bits(lb)) << c.odd;
        EXPECT_EQ(bits(ra), bits(rb)) << c.odd;
        const std::vector<float> ya = render(a, tail), yb = render(b, tail);
        for (std::size_t i = 0; i < ya.size(); ++i) ASSERT_EQ(bits(ya[i]), bits(yb[i])) << c.odd << " at " << i;
    }
}

TEST(WarmizerStage, WithoutHeatTheCurvesAreNotHeard) {
    const std::vector<float> in = noise(2000, 1.0f);
    auto output = [&](float heat, bool hard, float pressure, float scale) {
        WarmizerStage w = prepared({heat, 0.4f, pressure, 5000.0f, false, hard});
        return render(w, in, scale);
    };
    // The curve choice does not matter at heat 0 ...
    const std::vector<float> soft = output(0.0f, false, 0.5f, 1.0f), hard = output(0.0f, true, 0.5f, 1.0f);
    for (std::size_t i = 0; i < soft.size(); ++i) ASSERT_EQ(bits(soft[i]), bits(hard[i])) << i;
    // ... and without compression the stage is linear: twice the input, exactly twice the output.
    const std::vector<float> once = output(0.0f, false, 0.0f, 1.0f), twice = output(0.0f, false, 0.0f, 2.0f);
    for (std::size_t i = 0; i < once.size(); ++i) ASSERT_EQ(twice[i], 2.0f * once[i]) << i;
    // With heat both of these stop holding.
    const std::vector<float> hotSoft = output(0.5f, false, 0.0f, 1.0f), hotHard = output(0.5f, true, 0.0f, 1.0f);
    const std::vector<float> hotTwice = output(0.5f, false, 0.0f, 2.0f);
    int curveDiffers = 0, nonLinear = 0;
    for (std::size_t i = 0; i < once.size(); ++i) {
        curveDiffers += hotSoft[i] != hotHard[i];
        nonLinear += std::fabs(hotTwice[i] - 2.0f * hotSoft[i]) > 1e-3f;
    }
    EXPECT_GT(curveDiffers, 1000);
    EXPECT_GT(nonLinear, 1000);
}

// Steady gain of a one-pole low-pass y += a (x - y) at the Nyquist frequency.
double nyquistGain(double hz, double rate) {
    const double a = 1.0 - std::exp(-kTwoPi * std::min(hz, 0.42 * rate) / rate);
    return a / (2.0 - a);
}

TEST(WarmizerStage, ToneBlendsTheLowPassInBelow18kHz) {
    // Heat, body and pressure 0: the input reaches the tone filter unchanged. At the Nyquist frequency the
    // result is x (1 - m + m H^2), with m the share of the low-pass.
    struct Case { float tone; double share; };
    const Case cases[] = {{8000.0f, 1.0}, {16000.0f, 1.0}, {17000.0f, 0.5}, {18000.0f, 0.0}};
    for (const Case& c : cases) {
        WarmizerStage w = prepared({0.0f, 0.0f, 0.0f, c.tone, false, false});
        float last = 0.0f;
        for (int i = 0; i < 4800; ++i) {
            float l = (i % 2 ? -0.5f : 0.5f), r = l;
            w.process(l, r);
            last = l;
        }
        const double h2 = nyquistGain(c.tone, 48000.0) * nyquistGain(c.tone, 48000.0);
        EXPECT_NEAR(std::fabs(last), 0.5 * (1.0 - c.share + c.share * h2), 2e-3) << c.tone;
    }
}

TEST(WarmizerStage, LowBandGoesRoundTheSaturatorWhenSplit) {
    // A 40 Hz sine mostly lies in the 180 Hz low band: with the split on, it is much less distorted.
    auto distortion = [](bool split) {
        WarmizerStage w = prepared({1.0f, 0.0f, 0.0f, 18000.0f, split, false});
        double err = 0.0, ref = 0.0;
        for (int i = 0; i < 48000; ++i) {
            const float x = 2.0f * static_cast<float>(std::sin(kTwoPi * 40.0 * i / 48000.0));
            float l = x, r = x;
            w.process(l, r);
            if (i >= 24000) {
                err += (l - x) * (l - x);
                ref += x * x;
            }
        }
        return err / ref;
    };
    EXPECT_LT(distortion(true), 0.25 * distortion(false));
}

TEST(WarmizerStage, CompressorHoldsLoudInputDown) {
    // At pressure 1 a loud steady input ends far below what the make-up alone would give.
    WarmizerStage w = prepared({0.0f, 0.0f, 1.0f, 18000.0f, false, false});
    float last = 0.0f;
    for (int i = 0; i < 48000; ++i) {
        float l = (i % 96 < 48) ? 1.0f : -1.0f, r = l;  // 500 Hz square
        w.process(l, r);
        last = l;
    }
    // Threshold -30 dB, ratio 12: 1.0 at the detector gives 10^(-30/20 * 11/12) x 2.
    EXPECT_NEAR(std::fabs(last), 2.0 * std::pow(10.0, -1.5 * 11.0 / 12.0), 1e-3);
}

TEST(WarmizerStage, EqualDrivenValuesTakeTheCurveAtTheirMidpoint) {
    for (bool hard : {false, true}) {
        const double bias = hard ? 0.28 : 0.16;
        for (double x : {0.0, 0.3, -2.5, 4000.0, 5000.0}) {
            const double held = std::min(x, 4096.0);
            const float expected =
                static_cast<float>(WarmizerStage::saturate(held + bias, hard) - WarmizerStage::saturate(bias, hard));
            EXPECT_EQ(WarmizerStage::shapeCurve(x, x, bias, hard), expected) << x;
            // Differences within the rounding of the operands take the same path.
            EXPECT_TRUE(std::isfinite(WarmizerStage::shapeCurve(x, std::nextafter(x, 1e9), bias, hard)));
        }
    }
    // Silence stays silent, and a proper difference gives the mean slope of the curve.
    EXPECT_EQ(WarmizerStage::shapeCurve(0.0, 0.0, 0.16, false), 0.0f);
    const double a = 0.5, q = 0.1, bias = 0.16;
    const double meanSlope = (std::sqrt((a + bias) * (a + bias) + 1) - std::sqrt((q + bias) * (q + bias) + 1)) / (a - q);
    EXPECT_FLOAT_EQ(WarmizerStage::shapeCurve(a, q, bias, false),
                    static_cast<float>(meanSlope - WarmizerStage::saturate(bias, false)));
    // The hard curve's antiderivative joins its two pieces: across the knee the quotient stays within -1..1.
    const float across = WarmizerStage::shapeCurve(2.0, 0.5, 0.28, true);
    EXPECT_NEAR(across, ((2.28 - 0.5) - (0.78 * 0.78 * 0.5)) / 1.5 - 0.28, 1e-6);
}

TEST(WarmizerStage, SaturateCurves) {
    EXPECT_EQ(WarmizerStage::saturate(3.0, true), 1.0);
    EXPECT_EQ(WarmizerStage::saturate(-3.0, true), -1.0);
    EXPECT_EQ(WarmizerStage::saturate(0.4, true), 0.4);
    EXPECT_DOUBLE_EQ(WarmizerStage::saturate(1.0, false), 1.0 / std::sqrt(2.0));
}

TEST(WarmizerStage, SwitchesCrossfadeOverThe30msRamp) {
    // Turning the hard curve on starts from the soft curve and ends on the hard one, 1440 samples later.
    const std::vector<float> in = noise(1440, 0.8f, 5);
    const WarmizerSettings soft{0.8f, 0.3f, 0.2f, 9000.0f, false, false};
    WarmizerSettings hard = soft;
    hard.hardCurve = true;
    WarmizerStage s = prepared(soft), h = prepared(hard), moving = prepared(soft);
    moving.setParameters(hard);
    const std::vector<float> ys = render(s, in), yh = render(h, in), ym = render(moving, in);
    EXPECT_NEAR(ym[0], ys[0], 1e-3f);
    EXPECT_GT(std::fabs(ym[0] - yh[0]), 1e-2f);
    // After the ramp the curve is the hard one; only the histories (DC follower, tone poles) still differ.
    const std::vector<float> more = noise(480, 0.8f, 9);
    const std::vector<float> a = render(moving, more), b = render(h, more), c = render(s, more);
    double toHard = 0.0, toSoft = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        toHard += std::fabs(a[i] - b[i]);
        toSoft += std::fabs(a[i] - c[i]);
    }
    EXPECT_LT(toHard, 0.5 * toSoft);
}

// After a burst the tail decays to exact silence on both channels, through the smallest normal binade: the
// filter states and the result keep every normal value and flush only subnormals.
TEST(WarmizerStage, TailKeepsEveryNormalValueThenEndsInExactZero) {
    WarmizerStage w = prepared({0.0f, 0.5f, 0.0f, 5000.0f, true, false});
    const std::vector<float> burst = noise(480, 0.8f, 41);
    for (float x : burst) {
        float l = x, r = -0.5f * x;
        w.process(l, r);
    }
    bool smallestSeen[2] = {false, false}, silent[2] = {false, false};
    for (int i = 0; i < 48000 * 3; ++i) {
        float out[2] = {0.0f, 0.0f};
        w.process(out[0], out[1]);
        for (int ch = 0; ch < 2; ++ch) {
            const float a = std::fabs(out[ch]);
            ASSERT_TRUE(a == 0.0f || std::isnormal(a)) << ch << " at " << i;
            if (a >= std::numeric_limits<float>::min() && a < 2.0f * std::numeric_limits<float>::min()) smallestSeen[ch] = true;
            silent[ch] = a == 0.0f;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_TRUE(smallestSeen[ch]) << ch;
        EXPECT_TRUE(silent[ch]) << ch;
    }
}

// A stage that ran at one rate and is prepared at another filters as a fresh one at the new rate: its tone
// coefficient, kept while the corner stays, follows the rate.
TEST(WarmizerStage, PreparedAtANewRateFiltersForThatRate) {
    const WarmizerSettings s{0.4f, 0.5f, 0.3f, 5000.0f, true, false};
    const std::vector<float> in = noise(4000, 0.7f, 31);
    for (double rate : {44100.0, 96000.0}) {
        WarmizerStage moved = prepared(s, 48000.0), fresh = prepared(s, rate);
        render(moved, in);
        moved.prepare(rate);
        const std::vector<float> a = render(moved, in), b = render(fresh, in);
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << rate << " at " << i;
    }
}

// Blocks give process's bits sample by sample: settings resting and gliding between blocks (the soft curve with
// and without the split, the crossfade to the hard curve and back, the bypass and out of it, the tone near its
// top), blocks of odd sizes and longer than a run, and inputs that test the guards and the curve's branches
// (a held value, where the quotient takes the midpoint; loud, subnormal and non-finite samples).
TEST(WarmizerStage, BlocksGiveTheSampleBits) {
    const WarmizerSettings settings[] = {{0.7f, 0.6f, 0.5f, 7500.0f, true, false}, {0.9f, 0.2f, 0.8f, 2000.0f, false, false},
                                         {0.4f, 0.5f, 0.3f, 17500.0f, true, true},  {0.0f, 0.0f, 0.0f, 18000.0f, false, false},
                                         {1.0f, 1.0f, 1.0f, 400.0f, false, false},  {0.5f, 0.5f, 0.2f, 16500.0f, true, false}};
    constexpr int kBlocks[] = {32, 7, 32, 64, 1, 19, 45, 32};
    std::vector<float> in = noise(48000, 0.9f, 51);
    for (int i = 6000; i < 7000; ++i) in[static_cast<std::size_t>(i)] = 0.25f;  // held
    for (int i = 9000; i < 9040; ++i) in[static_cast<std::size_t>(i)] *= 40.0f;  // far past the curve's knee
    const float odd[] = {kNaN, kInf, -kInf, 1e-40f, -0.0f, 1e30f};
    for (int i = 0; i < 6; ++i) in[static_cast<std::size_t>(12000 + 37 * i)] = odd[i];
    WarmizerStage bySample = prepared(settings[0]), byBlock = prepared(settings[0]);
    std::size_t at = 0;
    int mismatches = 0;
    for (int b = 0; at < in.size(); ++b) {
        if (b % 120 == 119) {  // a new setting after every 120 blocks, gliding over the first blocks that follow
            const WarmizerSettings& next = settings[static_cast<std::size_t>(b / 120 + 1) % std::size(settings)];
            bySample.setParameters(next);
            byBlock.setParameters(next);
        }
        const int n = std::min<int>(kBlocks[static_cast<std::size_t>(b) % std::size(kBlocks)], static_cast<int>(in.size() - at));
        std::vector<float> l(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at) + n), r(l);
        for (float& x : r) x = -0.7f * x;
        std::vector<float> bl = l, br = r;
        byBlock.processBlock(bl.data(), br.data(), n);
        for (int k = 0; k < n; ++k) {
            bySample.process(l[static_cast<std::size_t>(k)], r[static_cast<std::size_t>(k)]);
            mismatches += bits(l[static_cast<std::size_t>(k)]) != bits(bl[static_cast<std::size_t>(k)]) ||
                          bits(r[static_cast<std::size_t>(k)]) != bits(br[static_cast<std::size_t>(k)]);
        }
        at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(bySample.isBypassed(), byBlock.isBypassed());
}

// Noise through the stage while its settings glide: soft curve with the lows split, then both switches and the
// drive moving (the crossfade to the hard curve), then the hard curve alone, stereo channels apart. Pinned: the
// measured properties above do not guard every bit of both channels.
TEST(WarmizerStage, OutputIsPinned) {
    WarmizerSettings s{0.7f, 0.6f, 0.5f, 7500.0f, true, false};
    WarmizerStage w = prepared(s);
    const std::vector<float> in = noise(24000, 0.9f, 21), other = noise(24000, 0.6f, 22);
    uint64_t hash = kv25test::kHashSeed;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i == 8000) w.setParameters({0.3f, 0.9f, 0.1f, 17000.0f, false, true});
        if (i == 16000) w.setParameters({1.0f, 0.2f, 0.9f, 3000.0f, true, true});
        float l = in[i], r = 0.5f * other[i] - 0.3f * in[i];
        w.process(l, r);
        for (float v : {l, r}) kv25test::hashSample(hash, v);
    }
    EXPECT_EQ(hash, 17264016170010580973ull);
}

}  // namespace
