// Output stage: the fault guard's mute, hold and fade-in, the legacy pass-through, the enhanced width, DC blocker,
// warmth and trim, and the preset crossfade.
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"

namespace {

constexpr const char* kOutput = "BKW Korvel2Plus Output";
constexpr int kLeft = kv25::pinId(kv25::outputModule, "Left");
constexpr int kRight = kv25::pinId(kv25::outputModule, "Right");
constexpr int kEnhanced = kv25::pinId(kv25::outputModule, "Enhanced");
constexpr int kWarmth = kv25::pinId(kv25::outputModule, "Warmth");
constexpr int kWidth = kv25::pinId(kv25::outputModule, "Width");
constexpr int kTrim = kv25::pinId(kv25::outputModule, "Trim");
constexpr int kLeftOut = kv25::pinId(kv25::outputModule, "Left out");
constexpr int kRightOut = kv25::pinId(kv25::outputModule, "Right out");
constexpr int kPresetReset = kv25::pinId(kv25::outputModule, "Preset reset");
constexpr int kCircuitFault = kv25::pinId(kv25::outputModule, "Circuit fault");
constexpr float kRate = 48000.0f;
constexpr int kHold = 960;  // 20 ms at 48 kHz
constexpr int kFade = 240;  // 5 ms at 48 kHz
constexpr int kCrossfade = 480;  // 10 ms at 48 kHz

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Stereo {
    std::vector<float> l, r;
};

using Signal = std::function<std::pair<float, float>(int64_t)>;

Signal constant(float l, float r) {
    return [=](int64_t) { return std::pair{l, r}; };
}
Signal sine(double hz, float amplitudeL, float amplitudeR, double rate = kRate) {
    return [=](int64_t i) {
        const double s = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        return std::pair{static_cast<float>(amplitudeL * s), static_cast<float>(amplitudeR * s)};
    };
}

// One output stage; controls set between runs apply from the first frame of the next run.
class OutputRig {
public:
    explicit OutputRig(float rate = kRate, int block = 64) : m_(createModule(kOutput, rate, block)) {}

    OutputRig& control(int pin, float value) {
        m_->setFloat(0, pin, value);
        return *this;
    }
    OutputRig& presetReset(int32_t value) {
        m_->setInt(0, kPresetReset, value);
        return *this;
    }
    OutputRig& enhanced(float warmth, float width, float trimDb) {
        return control(kEnhanced, 1.0f).control(kWarmth, warmth).control(kWidth, width).control(kTrim, trimDb);
    }

    // Runs n samples of the signal, whose argument is the sample number since creation.
    Stereo run(int64_t n, const Signal& signal) {
        Stereo out;
        const int block = m_->maxBlock();
        for (int64_t done = 0; done < n;) {
            const int frames = static_cast<int>(std::min<int64_t>(block, n - done));
            for (int i = 0; i < frames; ++i) {
                const auto [l, r] = signal(m_->time() + i);
                m_->input(kLeft)[i] = l;
                m_->input(kRight)[i] = r;
            }
            m_->process(frames);
            out.l.insert(out.l.end(), m_->output(kLeftOut), m_->output(kLeftOut) + frames);
            out.r.insert(out.r.end(), m_->output(kRightOut), m_->output(kRightOut) + frames);
            done += frames;
        }
        return out;
    }

    // "Circuit fault" values with their times, without the graph-start value.
    std::vector<std::pair<int64_t, int32_t>> faultEvents() const {
        std::vector<std::pair<int64_t, int32_t>> out;
        bool first = true;
        for (const auto& e : m_->outputEvents()) {
            if (e.pinId != kCircuitFault) continue;
            if (first && e.time == 0 && e.asInt() == 0) {
                first = false;
                continue;
            }
            first = false;
            out.emplace_back(e.time, e.asInt());
        }
        return out;
    }

    kvhost::AudioModule& module() { return *m_; }

private:
    std::unique_ptr<kvhost::AudioModule> m_;
};

// Expected gain of a fault-guarded signal k samples after a fault sample (k = 0 is the fault itself).
float guardGain(int k) {
    if (k <= kHold) return 0.0f;
    float g = 0.0f;
    for (int s = kHold + 1; s <= k; ++s) g = std::min(g + 1.0f / 240.0f, 1.0f);
    return g;
}

struct FaultCase {
    const char* name;
    float l, r;
    bool faults;
};

class OutputGuard : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OutputGuard, MutesHoldsAndFadesBackIn) {
    const FaultCase c = GetParam();
    OutputRig rig;
    rig.control(kEnhanced, 0.0f);
    constexpr int64_t kAt = 100;
    const auto out = rig.run(kAt + kHold + kFade + 200, [&](int64_t i) {
        return i == kAt ? std::pair{c.l, c.r} : std::pair{0.5f, -0.25f};
    });
    if (!c.faults) {
        EXPECT_EQ(out.l[kAt], c.l);
        EXPECT_EQ(out.r[kAt], c.r);
        for (size_t i = 0; i < out.l.size(); ++i) {
            if (i != kAt) {
                ASSERT_EQ(out.l[i], 0.5f) << i;
            }
        }
        EXPECT_TRUE(rig.faultEvents().empty());
        return;
    }
    int64_t unity = -1;
    for (int k = 0; kAt + k < static_cast<int64_t>(out.l.size()); ++k) {
        const float g = guardGain(k);
        ASSERT_FLOAT_EQ(out.l[kAt + k], 0.5f * g) << "sample " << k << " after the fault";
        ASSERT_FLOAT_EQ(out.r[kAt + k], -0.25f * g) << "sample " << k << " after the fault";
        if (unity < 0 && g == 1.0f) unity = kAt + k;
    }
    EXPECT_EQ(out.l[kAt + kHold], 0.0f) << "the hold lasts 960 clean samples";
    EXPECT_GT(out.l[kAt + kHold + 1], 0.0f);
    ASSERT_GT(unity, 0);
    EXPECT_NEAR(static_cast<double>(unity - kAt - kHold), 240.0, 1.0) << "a 5 ms fade-in";
    const auto faults = rig.faultEvents();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0], (std::pair<int64_t, int32_t>{kAt, 1}));
    EXPECT_EQ(faults[1], (std::pair<int64_t, int32_t>{unity, 0})) << "clears on the sample where the gain reaches 1";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OutputGuard,
    ::testing::Values(FaultCase{"SixteenPasses", 16.0f, -16.0f, false},
                      FaultCase{"JustAboveSixteen", 16.0001f, 0.0f, true},
                      FaultCase{"NegativeAboveSixteenOnTheRight", 0.0f, -16.5f, true},
                      FaultCase{"NaNOnTheLeft", kNaN, 0.5f, true}, FaultCase{"NaNOnTheRight", 0.5f, kNaN, true},
                      FaultCase{"Infinity", kInf, 0.0f, true}, FaultCase{"NegativeInfinity", 0.0f, -kInf, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
    const char* name;
    bool crossfading;  // a preset crossfade is running when the fault begins
    bool outputFault;  // the enhanced output, not the input, goes over range
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class OutputFaultRestart : public ::testing::TestWithParam<RestartCase> {};

// Once the hold has passed, the fade-in carries exactly what a new output stage makes of the same input:
// the fault left the DC blocker and both saturators at rest and no crossfade running.
TEST_P(OutputFaultRestart, TheFadeInStartsTheChainFromRest) {
    const RestartCase c = GetParam();
    constexpr int64_t kAt = 2000;                // the fault
    constexpr int64_t kFirst = kAt + kHold + 1;  // the first sample heard again
    // Before: an offset the DC blocker holds, and a sine the saturator has seen. After: another offset.
    const Signal before = [](int64_t i) {
        const double s = std::sin(0.013 * static_cast<double>(i));
        return std::pair{static_cast<float>(0.3 + 0.2 * s), static_cast<float>(0.1 - 0.3 * s)};
    };
    const Signal after = [](int64_t i) {
        const double s = std::sin(0.021 * static_cast<double>(i));
        return std::pair{static_cast<float>(-0.4 + 0.3 * s), static_cast<float>(0.5 + 0.1 * s)};
    };
    const float trim = c.outputFault ? 6.0f : 0.0f;  // x 1.995: 15 at the input leaves above 16
    OutputRig faulted;
    faulted.enhanced(0.25f, 1.0f, trim);
    constexpr int64_t kCrossfaded = kCrossfade - 40;  // 40 samples of crossfade left at the fault
    faulted.run(c.crossfading ? kAt - kCrossfaded : kAt, before);
    if (c.crossfading) {
        faulted.presetReset(1);
        faulted.run(kCrossfaded, before);
    }
    const float bad = c.outputFault ? 15.0f : kNaN;
    faulted.run(1, [&](int64_t) { return std::pair{bad, 0.0f}; });
    faulted.run(kHold, after);
    const auto heard = faulted.run(kFade + 500, after);

    OutputRig fresh;
    fresh.enhanced(0.25f, 1.0f, trim);
    const auto want = fresh.run(kFade + 500, [&](int64_t i) { return after(kFirst + i); });
    for (size_t n = 0; n < heard.l.size(); ++n) {
        const float g = guardGain(static_cast<int>(kFirst - kAt + static_cast<int64_t>(n)));
        ASSERT_GT(g, 0.0f);
        ASSERT_NEAR(heard.l[n] / g, want.l[n], 1e-5) << n << " samples into the fade-in";
        ASSERT_NEAR(heard.r[n] / g, want.r[n], 1e-5) << n << " samples into the fade-in";
    }
    const auto faults = faulted.faultEvents();
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0], (std::pair<int64_t, int32_t>{kAt, 1}));
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputFaultRestart,
                         ::testing::Values(RestartCase{"NaNInput", false, false}, RestartCase{"NaNInputDuringACrossfade", true, false},
                                           RestartCase{"OutputOverRange", false, true},
                                           RestartCase{"OutputOverRangeDuringACrossfade", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Output, LegacyModeLeavesTheDcBlockerAtRest) {
    // An offset settles the enhanced blocker; a stretch of legacy mode must leave it as a stage that was
    // never enhanced would have it, so switching back plays bit for bit the same.
    constexpr int64_t kSettle = 48000, kLegacy = 1000, kBack = 1000;
    const Signal in = constant(0.5f, -0.25f);
    OutputRig wasEnhanced, alwaysLegacy;
    wasEnhanced.enhanced(0.3f, 1.0f, 0.0f);
    wasEnhanced.run(kSettle, in);
    wasEnhanced.control(kEnhanced, 0.0f);
    wasEnhanced.run(kLegacy, in);
    alwaysLegacy.enhanced(0.3f, 1.0f, 0.0f).control(kEnhanced, 0.0f);
    alwaysLegacy.run(kSettle + kLegacy, in);
    for (OutputRig* rig : {&wasEnhanced, &alwaysLegacy}) rig->control(kEnhanced, 1.0f);
    const auto a = wasEnhanced.run(kBack, in);
    const auto b = alwaysLegacy.run(kBack, in);
    for (size_t i = 0; i < a.l.size(); ++i) {
        ASSERT_EQ(a.l[i], b.l[i]) << i;
        ASSERT_EQ(a.r[i], b.r[i]) << i;
    }
    EXPECT_GT(a.l[kCrossfade], 0.25f) << "the blocker restarts from rest: the offset passes at first";
}

// After one impulse the enhanced stage falls to exact zeros: the DC blocker's state is flushed below 1e-25,
// and the saturator's input with it, instead of passing through ever smaller values down to subnormal numbers.
TEST(Output, AnImpulseDecaysToExactSilence) {
    for (const float warmth : {0.0f, 0.6f, 1.0f}) {
        OutputRig rig;
        rig.enhanced(warmth, 1.3f, -18.0f);
        const auto out = rig.run(3 * 48000, [](int64_t i) { return i == 0 ? std::pair{0.9f, -0.4f} : std::pair{0.0f, 0.0f}; });
        for (const auto* channel : {&out.l, &out.r}) {
            for (float y : *channel) ASSERT_TRUE(y == 0.0f || std::fabs(y) > 1e-27f) << y << " at warmth " << warmth;
            for (size_t i = 2 * 48000; i < channel->size(); ++i) ASSERT_EQ((*channel)[i], 0.0f) << i << " at warmth " << warmth;
        }
    }
}

TEST(Output, ANewFaultRestartsTheHold) {
    OutputRig rig;
    rig.control(kEnhanced, 0.0f);
    const auto out = rig.run(2000, [](int64_t i) { return std::pair{i == 10 || i == 500 ? kNaN : 0.5f, 0.5f}; });
    for (int i = 10; i <= 500 + kHold; ++i) ASSERT_EQ(out.l[i], 0.0f) << i;
    EXPECT_GT(out.l[500 + kHold + 1], 0.0f);
    const auto faults = rig.faultEvents();
    ASSERT_EQ(faults.size(), 2u) << "one fault report for both";
    EXPECT_EQ(faults[0].first, 10);
}

TEST(Output, AtAVeryLowRateHoldFadeAndCrossfadeLastAtLeastOneSample) {
    // 100 Hz: the hold is ceil(2) = 2 samples, the fade max(0.5, 1) = 1 sample, the crossfade max(1, 1) = 1 sample.
    OutputRig rig(100.0f, 16);
    rig.control(kEnhanced, 0.0f);
    const auto out = rig.run(16, [](int64_t i) { return std::pair{i == 3 ? kNaN : 0.5f, 0.5f}; });
    EXPECT_EQ(out.l[5], 0.0f);
    EXPECT_EQ(out.l[6], 0.5f) << "one fade step of 1";
    rig.presetReset(1);
    const auto faded = rig.run(3, constant(0.25f, 0.25f));
    EXPECT_EQ(faded.l[0], 0.5f) << "the crossfade starts from the last output";
    EXPECT_EQ(faded.l[1], 0.25f) << "and lasts one sample";
}

TEST(Output, EnhancedFromExactlyOneHalfAndUpToSixteenOnTheOutput) {
    // "Enhanced" 0.5 is enhanced: a constant is blocked. An enhanced output of exactly 16 passes: the first sample
    // after a clear is the input itself at warmth 0, width 1 and trim 0 dB.
    OutputRig half;
    half.control(kEnhanced, 0.5f).control(kWarmth, 0.0f).control(kWidth, 1.0f).control(kTrim, 0.0f);
    const auto blocked = half.run(48000, constant(16.0f, 16.0f));
    EXPECT_EQ(blocked.l[0], 16.0f);
    EXPECT_LT(std::fabs(blocked.l.back()), 1e-6f);
    EXPECT_TRUE(half.faultEvents().empty());
}

TEST(Output, ColourControlsAreClampedToTheirRanges) {
    // Warmth beyond 1 is 1 and below 0 is 0; width beyond 2 is 2 and below 0 is 0.
    const Signal in = sine(200.0, 0.9f, -0.3f);
    auto render = [&](float warmth, float width) {
        OutputRig rig;
        rig.enhanced(warmth, width, 0.0f);
        return rig.run(1000, in);
    };
    struct Case { float warmth, width, sameWarmth, sameWidth; };
    for (const Case c : {Case{1.5f, 1.0f, 1.0f, 1.0f}, Case{-0.5f, 1.0f, 0.0f, 1.0f}, Case{0.3f, 2.5f, 0.3f, 2.0f},
                         Case{0.3f, -1.0f, 0.3f, 0.0f}}) {
        const auto a = render(c.warmth, c.width), b = render(c.sameWarmth, c.sameWidth);
        EXPECT_EQ(a.l, b.l) << c.warmth << ", " << c.width;
        EXPECT_EQ(a.r, b.r) << c.warmth << ", " << c.width;
    }
    EXPECT_NE(render(0.9f, 1.0f).l, render(1.0f, 1.0f).l);
    EXPECT_NE(render(0.3f, 1.9f).l, render(0.3f, 2.0f).l);
}

TEST(Output, AnEnhancedOutputAboveSixteenOnTheRightFaults) {
    OutputRig rig;
    rig.enhanced(0.0f, 1.0f, 6.0f);
    const auto out = rig.run(100, [](int64_t i) { return std::pair{0.5f, i < 50 ? 0.5f : 10.0f}; });
    EXPECT_EQ(out.l[50], 0.0f);
    EXPECT_EQ(out.r[50], 0.0f);
    const auto faults = rig.faultEvents();
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0], (std::pair<int64_t, int32_t>{50, 1}));
}

TEST(Output, EnhancedPresetCrossfadeBlendsEverySampleOfTenMilliseconds) {
    // At warmth 0 the preset reset changes nothing but the blend: the twin without it gives the new signal.
    const Signal in = sine(300.0, 0.6f, -0.4f);
    OutputRig reset, twin;
    for (OutputRig* rig : {&reset, &twin}) {
        rig->enhanced(0.0f, 1.0f, 0.0f);
        rig->run(640, in);
    }
    const float start[2] = {reset.module().output(kLeftOut)[63], reset.module().output(kRightOut)[63]};
    reset.presetReset(1);
    const auto a = reset.run(kCrossfade + 64, in), b = twin.run(kCrossfade + 64, in);
    for (int j = 0; j < kCrossfade + 64; ++j) {
        const double t = std::min(static_cast<double>(j) / kCrossfade, 1.0);
        ASSERT_NEAR(a.l[j], (1.0 - t) * start[0] + t * b.l[j], 1e-6) << j;
        ASSERT_NEAR(a.r[j], (1.0 - t) * start[1] + t * b.r[j], 1e-6) << j;
    }
}

TEST(Output, HoldAndFadeFollowTheRate) {
    OutputRig rig(44100.0f);
    rig.control(kEnhanced, 0.0f);
    const auto out = rig.run(2000, [](int64_t i) { return std::pair{i == 0 ? kInf : 1.0f, 1.0f}; });
    constexpr int kHold44 = 882;  // ceil(44100 x 0.02)
    EXPECT_EQ(out.l[kHold44], 0.0f);
    EXPECT_FLOAT_EQ(out.l[kHold44 + 1], 1.0f / 220.5f);  // fade step 1 / (44100 x 0.005)
}

TEST(Output, LegacyModePassesTheInputAndIgnoresTheColourControls) {
    OutputRig rig;
    rig.control(kEnhanced, 0.49f).control(kWarmth, 1.0f).control(kWidth, 0.0f).control(kTrim, -18.0f);
    const Signal in = [](int64_t i) {
        return std::pair{static_cast<float>(0.3 + 0.6 * std::sin(0.01 * i)), static_cast<float>(-0.2 * std::cos(0.03 * i))};
    };
    const auto out = rig.run(1000, in);
    for (int64_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(out.l[i], in(i).first) << i;
        ASSERT_EQ(out.r[i], in(i).second) << i;
    }
    EXPECT_TRUE(rig.module().outputStreaming(kLeftOut));
    EXPECT_TRUE(rig.module().outputStreaming(kRightOut));
    EXPECT_FALSE(rig.module().sleepAllowed());
}

// Steady-state gain of a sine through the enhanced path with warmth 0, width 1, trim 0 dB.
double measuredGain(double hz) {
    OutputRig rig(kRate, 256);
    rig.enhanced(0.0f, 1.0f, 0.0f);
    const int64_t settle = static_cast<int64_t>(kRate);  // 1 s: the 8 Hz pole has long settled
    const int64_t n = settle + static_cast<int64_t>(kRate / 2);
    const auto out = rig.run(n, sine(hz, 0.5f, 0.5f));
    double peak = 0.0;
    for (int64_t i = settle; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<double>(out.l[i])));
    return peak / 0.5;
}

TEST(Output, EnhancedNeutralSettingsAreAnEightHertzDcBlocker) {
    const double p = std::exp(-2.0 * std::numbers::pi * 8.0 / kRate);
    for (const double hz : {8.0, 20.0, 100.0, 1000.0, 10000.0}) {
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
        const double want = std::abs((1.0 - z) / (1.0 - p * z));  // one zero at DC, one pole at p
        EXPECT_NEAR(measuredGain(hz), want, 2e-3) << hz << " Hz";
    }
    EXPECT_NEAR(measuredGain(8.0), std::sqrt(0.5), 0.01) << "-3 dB at the corner";

    OutputRig rig;
    rig.enhanced(0.0f, 1.0f, 0.0f);
    const auto out = rig.run(static_cast<int64_t>(kRate), constant(0.8f, -0.4f));
    EXPECT_FLOAT_EQ(out.l[0], 0.8f) << "a step passes at first";
    EXPECT_LT(std::fabs(out.l.back()), 1e-12f) << "a constant offset is removed";
    EXPECT_LT(std::fabs(out.r.back()), 1e-12f);
}

TEST(Output, WidthZeroIsMonoAndWidthTwoDoublesTheSide) {
    const Signal in = [](int64_t i) {
        return std::pair{static_cast<float>(0.5 * std::sin(0.05 * i)), static_cast<float>(0.2 * std::sin(0.031 * i))};
    };
    auto runWidth = [&](float width) {
        OutputRig rig;
        rig.enhanced(0.0f, width, 0.0f);
        return rig.run(2000, in);
    };
    const auto mono = runWidth(0.0f);
    const auto normal = runWidth(1.0f);
    const auto wide = runWidth(2.0f);
    for (size_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(mono.l[i], mono.r[i]) << i;
        const double sum = static_cast<double>(normal.l[i]) + normal.r[i];
        ASSERT_NEAR(static_cast<double>(mono.l[i]) * 2.0, sum, 1e-6) << "mid on both channels, " << i;
        ASSERT_NEAR(static_cast<double>(wide.l[i]) + wide.r[i], sum, 1e-6) << i;
        ASSERT_NEAR(static_cast<double>(wide.l[i]) - wide.r[i], 2.0 * (static_cast<double>(normal.l[i]) - normal.r[i]), 1e-6)
            << i;
    }
}

struct TrimCase {
    float trim;
    double gainDb;
};

class OutputTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(OutputTrim, IsClampedToMinus18To6Db) {
    const TrimCase c = GetParam();
    const Signal in = sine(440.0, 0.3f, -0.2f);
    OutputRig reference, trimmed;
    reference.enhanced(0.0f, 1.0f, 0.0f);
    trimmed.enhanced(0.0f, 1.0f, c.trim);
    const auto a = reference.run(1000, in);
    const auto b = trimmed.run(1000, in);
    const double gain = std::pow(10.0, c.gainDb / 20.0);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_NEAR(b.l[i], a.l[i] * gain, 1e-6) << i;
        ASSERT_NEAR(b.r[i], a.r[i] * gain, 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, OutputTrim,
                         ::testing::Values(TrimCase{12.0f, 6.0}, TrimCase{6.0f, 6.0}, TrimCase{-6.0f, -6.0},
                                           TrimCase{-18.0f, -18.0}, TrimCase{-30.0f, -18.0}, TrimCase{kInf, 6.0},
                                           TrimCase{kNaN, 0.0}));

TEST(Output, ControlsGlideWithATwelveMillisecondTimeConstant) {
    const Signal in = sine(1000.0, 0.4f, 0.4f);
    OutputRig reference, moving;
    reference.enhanced(0.0f, 1.0f, 0.0f);
    moving.enhanced(0.0f, 1.0f, 0.0f);
    reference.run(640, in);
    moving.run(640, in);
    moving.control(kTrim, -18.0f);
    const auto a = reference.run(2000, in);
    const auto b = moving.run(2000, in);
    const double target = std::pow(10.0, -18.0 / 20.0);
    const double k = 1.0 - std::exp(-1.0 / (kRate * 0.012));
    int checked = 0;
    for (size_t i = 0; i < a.l.size(); ++i) {
        if (std::fabs(a.l[i]) < 0.1f) continue;  // the ratio is well defined away from the zero crossings
        const double want = target + (1.0 - target) * std::pow(1.0 - k, static_cast<double>(i + 1));
        ASSERT_NEAR(b.l[i] / a.l[i], want, 1e-4) << i + 1 << " samples after the change";
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST(Output, NaNColourControlsLeaveTheOutputAtTheirRestingValues) {
    const Signal in = sine(300.0, 0.4f, -0.1f);
    OutputRig reference, rig;
    reference.enhanced(0.0f, 1.0f, 0.0f);
    rig.enhanced(kNaN, kNaN, kNaN);
    const auto a = reference.run(1000, in);
    const auto b = rig.run(1000, in);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(b.l[i], a.l[i]) << i;
        ASSERT_EQ(b.r[i], a.r[i]) << i;
    }
    EXPECT_TRUE(rig.faultEvents().empty());
}

TEST(Output, WarmthOneIsTheTanhOfFourTimesTheDrivenSignalOver2Point2) {
    // A ramp with slope (1 - p) H holds the DC blocker's output at H, so the driven value stays 4 H and the
    // saturator takes the tanh of the midpoint of equal values instead of dividing by their difference.
    constexpr double kH = 0.5;
    const double p = std::exp(-2.0 * std::numbers::pi * 8.0 / kRate);
    OutputRig rig;
    rig.enhanced(1.0f, 1.0f, 0.0f);
    const auto out = rig.run(1500, [&](int64_t i) {
        const float x = static_cast<float>(kH + static_cast<double>(i) * (1.0 - p) * kH);
        return std::pair{x, x};
    });
    const double want = std::tanh(4.0 * kH) / 2.2;
    EXPECT_NEAR(out.l[0], want, 1e-4) << "the first call after a clear is the plain tanh";
    for (size_t i = 1; i < out.l.size(); ++i) {
        ASSERT_NEAR(out.l[i], want, 1e-4) << i;
        ASSERT_EQ(out.r[i], out.l[i]) << i;
    }
}

// A loud stereo signal with the warmth at exactly 0, then up, back down until it settles at 0 again, and up once
// more, pinned bit for bit: the saturator's state runs on through the stretches where its term is zero.
TEST(Output, WarmthFromZeroUpAndBackToZeroIsPinned) {
    OutputRig rig;
    rig.enhanced(0.0f, 1.3f, -2.0f);
    const Signal signal = [](int64_t i) {
        const double t = static_cast<double>(i) / kRate;
        return std::pair{static_cast<float>(1.5 * std::sin(2.0 * std::numbers::pi * 110.0 * t) + 0.2),
                         static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 173.0 * t))};
    };
    uint64_t h = 0xcbf29ce484222325ull;
    auto hash = [&h](const Stereo& out) {
        for (const std::vector<float>* side : {&out.l, &out.r})
            for (float v : *side) {
                const auto bits = std::bit_cast<uint32_t>(v);
                for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3ull;
            }
    };
    hash(rig.run(1500, signal));
    rig.control(kWarmth, 0.6f);
    hash(rig.run(1501, signal));
    rig.control(kWarmth, 0.0f);
    hash(rig.run(36000, signal));  // settled at 0 after about 33000
    rig.control(kWarmth, 0.3f);
    hash(rig.run(1000, signal));
    EXPECT_EQ(h, 0x80c1485a38e96f11ull) << std::hex << h;
}

TEST(Output, WarmthSaturatesALoudSineWithinTheWetLevel) {
    OutputRig rig;
    rig.enhanced(1.0f, 1.0f, 0.0f);
    const auto out = rig.run(48000, sine(200.0, 4.0f, 4.0f));
    float peak = 0.0f;
    for (size_t i = 24000; i < out.l.size(); ++i) peak = std::max(peak, std::fabs(out.l[i]));
    EXPECT_LE(peak, 1.0f / 2.2f + 1e-6f);
    EXPECT_GT(peak, 0.99f / 2.2f) << "4 x 4 drives the tanh into its flat part";
    EXPECT_TRUE(rig.faultEvents().empty());
}

TEST(Output, AnEnhancedOutputAboveSixteenFaults) {
    OutputRig rig;
    rig.enhanced(0.0f, 1.0f, 6.0f);  // x 1.995: an input of 10 leaves at about 20
    const auto out = rig.run(kHold + 100, [](int64_t i) { return std::pair{i < 50 ? 0.5f : 10.0f, 0.5f}; });
    EXPECT_GT(out.l[49], 0.5f);
    EXPECT_EQ(out.l[50], 0.0f);
    EXPECT_EQ(out.r[50], 0.0f);
    for (int i = 50; i <= 50 + kHold; ++i) ASSERT_EQ(out.l[i], 0.0f) << i;
    const auto faults = rig.faultEvents();
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0], (std::pair<int64_t, int32_t>{50, 1}));
}

TEST(Output, PresetResetCrossfadesFromTheLastOutputOverTenMilliseconds) {
    OutputRig rig;
    rig.control(kEnhanced, 0.0f);
    rig.run(640, constant(0.5f, -0.5f));
    rig.presetReset(1);
    const auto out = rig.run(kCrossfade + 64, constant(0.2f, 0.1f));
    for (int j = 0; j < kCrossfade; ++j) {
        const double t = static_cast<double>(j) / kCrossfade;
        ASSERT_NEAR(out.l[j], (1.0 - t) * 0.5 + t * 0.2, 1e-6) << j;
        ASSERT_NEAR(out.r[j], (1.0 - t) * -0.5 + t * 0.1, 1e-6) << j;
    }
    for (size_t j = kCrossfade; j < out.l.size(); ++j) ASSERT_EQ(out.l[j], 0.2f) << j;
}

TEST(Output, PresetResetAfterSilenceStartsNoCrossfade) {
    // The peak falls by 0.999 per sample: 1e-3 is below 1e-5 after ln(100) / 0.001 = 4603 samples.
    for (const auto& [silence, fades] : {std::pair{4500, true}, std::pair{4700, false}}) {
        OutputRig rig;
        rig.control(kEnhanced, 0.0f);
        rig.run(64, constant(1e-3f, 1e-3f));
        rig.run(silence, constant(0.0f, 0.0f));
        rig.presetReset(7);
        const auto out = rig.run(64, constant(0.5f, 0.5f));
        if (fades) {
            EXPECT_EQ(out.l[0], 0.0f) << "fades in from the silent last output";
            EXPECT_LT(out.l[63], 0.5f);
        } else {
            EXPECT_EQ(out.l[0], 0.5f) << "silence " << silence;
        }
    }
}

TEST(Output, APeakOfExactlyTheThresholdStartsNoCrossfade) {
    // The crossfade needs a peak above 1e-5: a last output of exactly 1e-5 counts as silent.
    OutputRig rig;
    rig.control(kEnhanced, 0.0f);
    rig.run(64, constant(1e-5f, 1e-5f));
    rig.presetReset(2);
    EXPECT_EQ(rig.run(8, constant(0.5f, 0.5f)).l[0], 0.5f);
}

TEST(Output, PresetResetCancelsARunningMute) {
    OutputRig rig;
    rig.control(kEnhanced, 0.0f);
    rig.run(64, [](int64_t i) { return std::pair{i == 10 ? kNaN : 0.5f, 0.5f}; });
    rig.module().setInt(20, kPresetReset, 3);
    const auto out = rig.run(64, constant(0.5f, 0.5f));
    EXPECT_EQ(out.l[19], 0.0f);
    // The mute ends at once; the output was audible before the fault, so it crossfades from the muted last output.
    for (int j = 0; j < 44; ++j) ASSERT_NEAR(out.l[20 + j], 0.5 * j / kCrossfade, 1e-6) << j;
    const auto faults = rig.faultEvents();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0], (std::pair<int64_t, int32_t>{10, 1}));
    EXPECT_EQ(faults[1], (std::pair<int64_t, int32_t>{64 + 20, 0}));
}

TEST(Output, EnhancedValueCancelsAMuteAndCrossfadesWhenAudible) {
    OutputRig rig;
    rig.control(kEnhanced, 0.0f);
    rig.run(640, constant(0.5f, 0.5f));
    rig.control(kEnhanced, 1.0f).control(kWarmth, 0.0f).control(kWidth, 1.0f).control(kTrim, 0.0f);
    const auto out = rig.run(kCrossfade + 10, constant(0.5f, 0.5f));
    EXPECT_EQ(out.l[0], 0.5f) << "starts at the last legacy output";
    // The new engine's DC blocker starts from rest, so the step decays; the blend moves toward it.
    EXPECT_LT(out.l[kCrossfade - 1], 0.5f);
    EXPECT_TRUE(rig.faultEvents().empty());
}

TEST(Output, NonFiniteEnhancedCountsAsEnhanced) {
    OutputRig rig;
    rig.control(kEnhanced, kNaN).control(kWarmth, 0.0f).control(kWidth, 1.0f).control(kTrim, 0.0f);
    const auto out = rig.run(48000, constant(0.8f, 0.8f));
    EXPECT_LT(std::fabs(out.l.back()), 1e-6f) << "the DC blocker ran";
}

}  // namespace
