// Analog filter: responses of both models and every response mode, engine and model switches, latency,
// streaming and sleep, resets, mono split, control laws and non-finite inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr const char* kFilter = "BKW Korvel2Plus Analog Filter";

// Pins, from the module's pin table.
constexpr int kOriginalL = kv25::pinId(kv25::analogFilterModule, "Original L");
constexpr int kOriginalR = kv25::pinId(kv25::analogFilterModule, "Original R");
constexpr int kRawL = kv25::pinId(kv25::analogFilterModule, "Raw L");
constexpr int kRawR = kv25::pinId(kv25::analogFilterModule, "Raw R");
constexpr int kCutoff = kv25::pinId(kv25::analogFilterModule, "Cutoff");
constexpr int kResonance = kv25::pinId(kv25::analogFilterModule, "Resonance");
constexpr int kEnhanced = kv25::pinId(kv25::analogFilterModule, "Enhanced");
constexpr int kCutoffMotion = kv25::pinId(kv25::analogFilterModule, "Cutoff motion");
constexpr int kResonanceMotion = kv25::pinId(kv25::analogFilterModule, "Resonance motion");
constexpr int kOutL = kv25::pinId(kv25::analogFilterModule, "L out");
constexpr int kOutR = kv25::pinId(kv25::analogFilterModule, "R out");
constexpr int kVoiceActive = kv25::pinId(kv25::analogFilterModule, "Voice active");
constexpr int kEnvelope = kv25::pinId(kv25::analogFilterModule, "Filter envelope");
constexpr int kHighpass = kv25::pinId(kv25::analogFilterModule, "Highpass cutoff");
constexpr int kSvfMode = kv25::pinId(kv25::analogFilterModule, "SVF mode");

// Parameters.
constexpr int kMixerDrive = kv25::parameterId("MIXER DRIVE");
constexpr int kFeedbackDrive = kv25::parameterId("FEEDBACK DRIVE");
constexpr int kFilterModel = kv25::parameterId("FILTER MODEL");
constexpr int kKeepLow = kv25::parameterId("KEEP LOW");
constexpr int kHighQuality = kv25::parameterId("HIGH QUALITY");
constexpr int kEnvelopeAmount = kv25::parameterId("FILTER ENV AMOUNT");

constexpr float kLadder = 1.0f;
constexpr float kStateVariable = 2.0f;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using Signal = std::function<float(int64_t)>;

Signal constant(float v) {
    return [v](int64_t) { return v; };
}
Signal sine(double hz, double amplitude, double rate, double phase = 0.0) {
    return [=](int64_t n) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate + phase));
    };
}
// A signal with one sample replaced.
Signal withSampleAt(Signal base, int64_t at, float value) {
    return [=](int64_t n) { return n == at ? value : base(n); };
}

struct Output {
    std::vector<float> l, r;
};

// One filter voice: the voice is active and the enhanced engine on unless a test says otherwise.
class FilterRig {
public:
    explicit FilterRig(float rate = 48000.0f, int block = 64) : rate_(rate), block_(block), m_(createModule(kFilter, rate, block)) {
        m_->setHostConnection("Voice/Active", 1.0f);
        pin(kEnhanced, 1.0f);
        for (int id : {kOriginalL, kOriginalR, kRawL, kRawR, kCutoff, kResonance, kCutoffMotion, kResonanceMotion,
                       kEnvelope, kHighpass})
            signals_[id] = constant(0.0f);
        signals_[kCutoff] = constant(0.6f);  // 880 Hz
    }

    // Events go to the first frame of the next run.
    FilterRig& set(int parameter, float value) {
        m_->setParameter(0, parameter, value);
        return *this;
    }
    FilterRig& pin(int id, float value) {
        m_->setFloat(0, id, value);
        return *this;
    }
    FilterRig& svfMode(int32_t mode) {
        m_->setInt(0, kSvfMode, mode);
        return *this;
    }
    FilterRig& signal(int id, Signal s) {
        signals_[id] = std::move(s);
        return *this;
    }
    FilterRig& raw(Signal s) { return signal(kRawL, s).signal(kRawR, s); }
    FilterRig& original(Signal l, Signal r) { return signal(kOriginalL, std::move(l)).signal(kOriginalR, std::move(r)); }
    // Small-signal set-up: no drive gain, no keep-low blend, the high-pass at its 10 Hz floor.
    FilterRig& linear(float model) {
        set(kFilterModel, model).set(kMixerDrive, 0.0f).set(kKeepLow, 0.0f);
        return signal(kHighpass, constant(-1.0f));
    }

    Output run(int64_t n) {
        Output out;
        while (n > 0) {
            const int frames = static_cast<int>(std::min<int64_t>(n, block_));
            for (int id = 0; id < 14; ++id) {
                if (!signals_[id]) continue;
                float* in = m_->input(id);
                for (int i = 0; i < frames; ++i) in[i] = signals_[id](m_->time() + i);
            }
            m_->process(frames);
            out.l.insert(out.l.end(), m_->output(kOutL), m_->output(kOutL) + frames);
            out.r.insert(out.r.end(), m_->output(kOutR), m_->output(kOutR) + frames);
            n -= frames;
        }
        return out;
    }
    Output seconds(double s) { return run(static_cast<int64_t>(s * rate_)); }

    float rate() const { return rate_; }
    kvhost::AudioModule& module() { return *m_; }

private:
    float rate_;
    int block_;
    std::unique_ptr<kvhost::AudioModule> m_;
    Signal signals_[14];
};

// Amplitude of the component at hz in x[from..], by correlation over a whole number of its periods.
double amplitudeAt(const std::vector<float>& x, size_t from, double hz, double rate) {
    std::complex<double> sum = 0.0;
    const size_t n = x.size() - from;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(n);
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

constexpr double kProbe = 0.2;  // raw amplitude; 0.01 inside the 1/20 core, where every tanh is linear

// Gain in dB at hz after the smoothing has settled (250 ms), measured over the next 250 ms.
double gainDb(FilterRig& rig, double hz) {
    rig.raw(sine(hz, kProbe, rig.rate()));
    const Output out = rig.seconds(0.5);
    const size_t from = out.l.size() / 2;
    return 20.0 * std::log10(amplitudeAt(out.l, from, hz, rig.rate()) / kProbe);
}

// Expected gains from the linear model of the chain at 48000 Hz and 880 Hz cutoff: the prewarped
// trapezoidal ladder G^4 / (1 + k G^4) x (1 + 0.35 k) or the state-variable responses with k = 1/q,
// times the linear upsampling, the saturator's two-point average, the keep-low blend, the 10 Hz high-pass
// and the decimator; with feedback, the loop through the one-step delay, the 12 Hz DC blocker and
// 1.35 fd (1 + 3d) closes around the drive stage, filter and high-pass.
struct ResponseCase {
    const char* name;
    float model;
    int32_t svfMode;
    float resonance;  // the "Resonance" pin; r is half of it
    float drive;      // "MIXER DRIVE"
    bool keepLow;
    float feedback;   // "FEEDBACK DRIVE"
    double hz;
    double expectedDb;
    double toleranceDb;
};

const ResponseCase kResponses[] = {
    {"ladder passband", kLadder, 0, 0.0f, 0.0f, false, 0.0f, 88.0, -0.28, 0.05},
    {"ladder at cutoff, four poles", kLadder, 0, 0.0f, 0.0f, false, 0.0f, 880.0, -12.05, 0.05},
    {"ladder one octave up", kLadder, 0, 0.0f, 0.0f, false, 0.0f, 1760.0, -28.00, 0.1},
    {"ladder two octaves up", kLadder, 0, 0.0f, 0.0f, false, 0.0f, 3520.0, -49.41, 0.3},
    {"ladder resonance 1: passband drops", kLadder, 0, 1.0f, 0.0f, false, 0.0f, 88.0, -5.13, 0.05},
    {"ladder resonance 1: cutoff rises", kLadder, 0, 1.0f, 0.0f, false, 0.0f, 880.0, -0.32, 0.05},
    {"ladder resonance 1: stopband", kLadder, 0, 1.0f, 0.0f, false, 0.0f, 1760.0, -22.91, 0.1},
    {"ladder drive 15: input and stage gains", kLadder, 0, 0.0f, 15.0f, false, 0.0f, 88.0, 4.10, 0.05},
    {"ladder drive 15 at cutoff", kLadder, 0, 0.0f, 15.0f, false, 0.0f, 880.0, -7.66, 0.05},
    {"ladder keep-low lifts the lows", kLadder, 0, 0.0f, 0.0f, true, 0.0f, 88.0, -0.58, 0.05},
    {"ladder keep-low", kLadder, 0, 0.0f, 0.0f, true, 0.0f, 440.0, -4.57, 0.05},
    {"ladder drive and keep-low", kLadder, 0, 0.0f, 15.0f, true, 0.0f, 88.0, 3.71, 0.05},
    {"low-pass passband", kStateVariable, 0, 0.0f, 0.0f, false, 0.0f, 88.0, -0.20, 0.05},
    {"low-pass at cutoff", kStateVariable, 0, 0.0f, 0.0f, false, 0.0f, 880.0, -6.03, 0.05},
    {"low-pass two octaves up", kStateVariable, 0, 0.0f, 0.0f, false, 0.0f, 3520.0, -24.78, 0.1},
    {"low-pass drive 15: stage gains only", kStateVariable, 0, 0.0f, 15.0f, false, 0.0f, 88.0, 1.91, 0.05},
    {"high-pass two octaves down", kStateVariable, 1, 0.0f, 0.0f, false, 0.0f, 220.0, -24.63, 0.1},
    {"high-pass at cutoff", kStateVariable, 1, 0.0f, 0.0f, false, 0.0f, 880.0, -6.03, 0.05},
    {"high-pass passband", kStateVariable, 1, 0.0f, 0.0f, false, 0.0f, 3520.0, -0.68, 0.05},
    {"high-pass with keep-low", kStateVariable, 1, 0.0f, 0.0f, true, 0.0f, 3520.0, -1.41, 0.05},
    {"band-pass below", kStateVariable, 2, 0.0f, 0.0f, false, 0.0f, 220.0, -12.59, 0.05},
    {"band-pass at centre", kStateVariable, 2, 0.0f, 0.0f, false, 0.0f, 880.0, -6.03, 0.05},
    {"band-pass above", kStateVariable, 2, 0.0f, 0.0f, false, 0.0f, 3520.0, -12.73, 0.05},
    {"notch below", kStateVariable, 3, 0.0f, 0.0f, false, 0.0f, 220.0, -1.11, 0.05},
    {"notch above", kStateVariable, 3, 0.0f, 0.0f, false, 0.0f, 3520.0, -1.24, 0.05},
    {"ladder feedback lifts the passband", kLadder, 0, 0.0f, 0.0f, false, 30.0f, 88.0, 3.98, 0.05},
    {"ladder feedback at cutoff", kLadder, 0, 0.0f, 0.0f, false, 30.0f, 880.0, -12.89, 0.05},
    {"feedback DC blocker", kLadder, 0, 0.0f, 0.0f, false, 30.0f, 32.0, 1.06, 0.05},
    {"low-pass feedback", kStateVariable, 0, 0.0f, 0.0f, false, 30.0f, 88.0, 4.01, 0.05},
    {"band-pass feedback", kStateVariable, 2, 0.0f, 0.0f, false, 60.0f, 880.0, -1.52, 0.05},
};

TEST(AnalogFilterResponse, GainsOfTheModelsAndModes) {
    for (const ResponseCase& c : kResponses) {
        SCOPED_TRACE(c.name);
        FilterRig rig;
        rig.linear(c.model).set(kMixerDrive, c.drive).set(kKeepLow, c.keepLow ? 1.0f : 0.0f).svfMode(c.svfMode);
        rig.set(kFeedbackDrive, c.feedback);
        rig.signal(kResonance, constant(c.resonance));
        EXPECT_NEAR(gainDb(rig, c.hz), c.expectedDb, c.toleranceDb) << c.hz << " Hz";
    }
}

TEST(AnalogFilterResponse, NotchRejectsItsCentre) {
    FilterRig rig;
    rig.linear(kStateVariable).svfMode(3);
    EXPECT_LT(gainDb(rig, 880.0), -40.0);
}

// The cutoff law v = 10 (cutoff + envelope (0.01 amount - 1)) - 5 + 3 motion, f = 440 x 2^v, checked where
// the four-pole ladder is 12 dB down: at its cutoff.
struct CutoffLawCase {
    const char* name;
    float cutoff, envelope, amount, motion;
    double hz;
};

TEST(AnalogFilterControls, CutoffLawReachesTheSameCutoffEveryWay) {
    const CutoffLawCase cases[] = {
        {"0.5 is 440 Hz", 0.5f, 0.0f, 100.0f, 0.0f, 440.0},
        {"0.6 is 880 Hz", 0.6f, 0.0f, 100.0f, 0.0f, 880.0},
        {"full amount ignores the envelope", 0.6f, 0.7f, 100.0f, 0.0f, 880.0},
        {"zero amount subtracts 10 x envelope", 0.85f, 0.25f, 0.0f, 0.0f, 880.0},
        {"zero amount, negative envelope", 0.35f, -0.25f, 0.0f, 0.0f, 880.0},
        {"half amount subtracts 5 x envelope", 0.7f, 0.2f, 50.0f, 0.0f, 880.0},
        {"motion counts three times", 0.5f, 0.0f, 100.0f, 1.0f / 3.0f, 880.0},
    };
    for (const CutoffLawCase& c : cases) {
        SCOPED_TRACE(c.name);
        FilterRig rig;
        rig.linear(kLadder).set(kEnvelopeAmount, c.amount);
        rig.signal(kCutoff, constant(c.cutoff)).signal(kEnvelope, constant(c.envelope)).signal(kCutoffMotion, constant(c.motion));
        EXPECT_NEAR(gainDb(rig, c.hz), -12.05, 0.05);
    }
}

// A cutoff or high-pass corner that steps inside a block takes effect at that sample: the same output whether the
// step lands inside a block or on a block's first frame, and the tone the new setting rejects falls away.
TEST(AnalogFilterControls, ControlsSteppingInsideABlockTakeEffectThere) {
    struct Case {
        const char* name;
        int pin;
        float before, after;
        double toneHz;
    };
    const Case cases[] = {
        {"cutoff 440 Hz to 55 Hz", kCutoff, 0.5f, 0.2f, 1000.0},
        {"high-pass 10 Hz to about 2 kHz", kHighpass, -1.0f, 0.72f, 60.0},
    };
    constexpr int64_t kStep = 2432;  // 38 blocks of 64 frames, inside the second block of 2000
    constexpr int64_t kWindow = 2400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto render = [&](int block) {
            FilterRig rig(48000.0f, block);
            rig.linear(kLadder).raw(sine(c.toneHz, kProbe, rig.rate()));
            rig.signal(c.pin, [&c](int64_t n) { return n < kStep ? c.before : c.after; });
            return rig.run(kStep + 2 * kWindow).l;
        };
        const std::vector<float> inside = render(2000), onEdge = render(64);
        EXPECT_EQ(inside, onEdge);
        // The 50 ms before the step, and 50 ms from 50 ms after it.
        const double before = amplitudeAt({inside.begin(), inside.begin() + kStep}, kStep - kWindow, c.toneHz, 48000.0);
        const double after = amplitudeAt(inside, kStep + kWindow, c.toneHz, 48000.0);
        EXPECT_LT(after, 0.1 * before) << before << " then " << after;
    }
}

TEST(AnalogFilterControls, ResonanceIsHalfPinAndHalfMotionClamped) {
    struct Case {
        float resonance, motion;
        double expectedDb;  // at the 880 Hz cutoff
    };
    const Case cases[] = {
        {1.0f, 0.0f, -0.32}, {0.0f, 1.0f, -0.32}, {0.5f, 0.5f, -0.32}, {1.4f, -0.4f, -0.32},  // r = 0.5, k = 2.175
        {-1.0f, 0.0f, -12.05}, {-0.2f, 0.1f, -12.05},                                        // r below 0 is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resonance << " + " << c.motion);
        FilterRig rig;
        rig.linear(kLadder).signal(kResonance, constant(c.resonance)).signal(kResonanceMotion, constant(c.motion));
        EXPECT_NEAR(gainDb(rig, 880.0), c.expectedDb, 0.05);
    }
}

// k = 4.35 (both resonance inputs at 1) is past the ladder's oscillation threshold of 4; k = 2.175 is not.
TEST(AnalogFilterControls, FullResonanceSelfOscillates) {
    for (float motion : {0.0f, 1.0f}) {
        FilterRig rig;
        rig.linear(kLadder).signal(kResonance, constant(1.0f)).signal(kResonanceMotion, constant(motion));
        rig.raw([](int64_t n) { return n >= 12000 && n < 12010 ? 0.5f : 0.0f; });  // a kick after the settling
        const Output out = rig.seconds(1.0);
        const double tail = rms(out.l, 36000, 48000);
        SCOPED_TRACE(motion);
        if (motion > 0.0f) {
            EXPECT_GT(tail, 0.01);
            EXPECT_LT(tail, 100.0);
        } else {
            EXPECT_LT(tail, 1e-6);
        }
    }
}

// The ceiling is min(20000, 0.43 fs); two cutoffs above it, or two below the 10 Hz floor, give equal output.
struct CeilingCase {
    float rate;
    float a, b;
    bool same;
};

TEST(AnalogFilterControls, CutoffCeilingAndFloor) {
    const CeilingCase cases[] = {
        {48000.0f, 1.06f, 1.1f, true},    // 21340 and 28160 Hz both held at 20000
        {48000.0f, 1.05f, 1.1f, false},   // 19912 Hz is under it
        {44100.0f, 1.05f, 1.1f, true},    // held at 18963
        {44100.0f, 1.04f, 1.1f, false},   // 18578 Hz is under it
        {48000.0f, -0.2f, -0.9f, true},   // 3.4 Hz and the clamped 0.43 Hz are both held at 10
        {48000.0f, 0.05f, -0.2f, false},  // 19.4 Hz is above the floor
    };
    for (float model : {kLadder, kStateVariable}) {
        for (const CeilingCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "model " << model << " at " << c.rate << ": " << c.a << " vs " << c.b);
            auto render = [&](float cutoff) {
                FilterRig rig(c.rate);
                rig.set(kFilterModel, model).signal(kCutoff, constant(cutoff)).raw(sine(5000.0, 0.5, c.rate));
                return rig.seconds(0.1).l;
            };
            EXPECT_EQ(render(c.a) == render(c.b), c.same);
        }
    }
}

TEST(AnalogFilterControls, SvfModePinMapsOntoTheResponses) {
    auto render = [](int32_t mode) {
        FilterRig rig;
        rig.set(kFilterModel, kStateVariable).svfMode(mode).raw(sine(700.0, 0.5, 48000.0));
        return rig.seconds(0.05).l;
    };
    // 0, 1, 2 are low-, high- and band-pass; 3 is the notch; above 3 is the band-pass, below 0 the low-pass.
    const auto lowPass = render(0), highPass = render(1), bandPass = render(2), notch = render(3);
    EXPECT_NE(lowPass, highPass);
    EXPECT_NE(lowPass, bandPass);
    EXPECT_NE(notch, bandPass);
    EXPECT_NE(notch, highPass);
    EXPECT_EQ(render(4), bandPass);
    EXPECT_EQ(render(7), bandPass);
    EXPECT_EQ(render(-1), lowPass);
    EXPECT_EQ(render(-1000), lowPass);
}

// Sleep, streaming and latency follow "Voice active" and "Enhanced"; latency is 12 only above 0.5.
struct HostStateCase {
    float voiceActive;
    float enhanced;
    bool streams;
    int latency;
    bool sleeps;
};

TEST(AnalogFilterHost, StreamingLatencyAndSleep) {
    const HostStateCase cases[] = {
        {1.0f, 1.0f, true, 12, false}, {1.0f, 0.5f, true, 0, false},  {1.0f, 0.0f, true, 0, false},
        {0.0f, 1.0f, false, 12, true}, {0.0f, 0.0f, false, 0, true},  {-1.0f, 0.51f, false, 12, true},
    };
    for (const HostStateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "voice " << c.voiceActive << ", enhanced " << c.enhanced);
        FilterRig rig;
        rig.pin(kVoiceActive, c.voiceActive).pin(kEnhanced, c.enhanced).run(64);
        EXPECT_EQ(rig.module().outputStreaming(kOutL), c.streams);
        EXPECT_EQ(rig.module().outputStreaming(kOutR), c.streams);
        EXPECT_EQ(rig.module().latency(), c.latency);
        EXPECT_EQ(rig.module().sleepAllowed(), c.sleeps);
    }
    // The same module through the changes: every event group updates all three.
    FilterRig rig;
    for (const HostStateCase& c : cases) {
        rig.pin(kVoiceActive, c.voiceActive).pin(kEnhanced, c.enhanced).run(64);
        EXPECT_EQ(rig.module().outputStreaming(kOutL), c.streams);
        EXPECT_EQ(rig.module().latency(), c.latency);
        EXPECT_EQ(rig.module().sleepAllowed(), c.sleeps);
    }
}

TEST(AnalogFilterEngine, InactiveVoiceIsSilent) {
    for (float enhanced : {0.0f, 1.0f}) {
        FilterRig rig;
        rig.pin(kVoiceActive, 0.0f).pin(kEnhanced, enhanced).raw(sine(300.0, 0.5, 48000.0));
        rig.original(sine(200.0, 0.5, 48000.0), sine(250.0, 0.5, 48000.0));
        const Output out = rig.run(640);
        for (size_t i = 0; i < out.l.size(); ++i) {
            ASSERT_EQ(out.l[i], 0.0f) << i;
            ASSERT_EQ(out.r[i], 0.0f) << i;
        }
    }
}

TEST(AnalogFilterEngine, LegacyEngineCopiesTheLegacyPairWithoutDelay) {
    FilterRig rig;
    const Signal l = sine(200.0, 0.5, 48000.0), r = sine(250.0, 0.7, 48000.0);
    rig.pin(kEnhanced, 0.0f).original(l, r).raw(sine(300.0, 0.5, 48000.0));
    const Output out = rig.run(640);
    for (int64_t i = 0; i < 640; ++i) {
        ASSERT_EQ(out.l[i], l(i)) << i;
        ASSERT_EQ(out.r[i], r(i)) << i;
    }
    EXPECT_EQ(rig.module().latency(), 0);
}

TEST(AnalogFilterEngine, EnhancedAtExactlyOneHalfRunsTheFilter) {
    auto render = [](float enhanced) {
        FilterRig rig;
        rig.pin(kEnhanced, enhanced).raw(sine(300.0, 0.5, 48000.0)).original(constant(0.25f), constant(0.25f));
        return rig.run(1024).l;
    };
    const auto half = render(0.5f);
    EXPECT_EQ(half, render(1.0f));
    EXPECT_GT(rms(half, 512, 1024), 0.01);
}

// "FILTER MODEL" below 0.5 in the enhanced voice: the legacy pair comes out 12 samples late.
TEST(AnalogFilterEngine, LegacyModelDelaysTheLegacyPairByTheLatency) {
    for (float model : {0.0f, 0.49f}) {
        FilterRig rig;
        const Signal l = sine(200.0, 0.5, 48000.0), r = sine(250.0, 0.7, 48000.0);
        rig.set(kFilterModel, model).original(l, r).raw(sine(300.0, 0.5, 48000.0));
        const Output out = rig.run(640);
        for (int64_t i = 0; i < 640; ++i) {
            ASSERT_EQ(out.l[i], i < 12 ? 0.0f : l(i - 12)) << i;
            ASSERT_EQ(out.r[i], i < 12 ? 0.0f : r(i - 12)) << i;
        }
        EXPECT_EQ(rig.module().latency(), 12);
    }
}

TEST(AnalogFilterEngine, SwitchingToTheLegacyModelContinuesWithoutAGap) {
    // Blocks longer than the ring, as long, and shorter ones that end inside it; then short blocks after long
    // ones, so that runs wrap at the ring's end from every position.
    for (const int block : {64, 12, 5}) {
        for (const int shortBlocks : {0, 1, 2, 3}) {
            FilterRig rig(48000.0f, block);
            const Signal l = sine(200.0, 0.5, 48000.0), r = sine(250.0, 0.7, 48000.0);
            rig.original(l, r).raw(sine(300.0, 0.5, 48000.0));
            rig.run(100);  // filter running; the ring fills underneath
            for (int b = 0; b < shortBlocks; ++b) rig.run(7);
            const int64_t start = 100 + 7 * shortBlocks;
            rig.set(kFilterModel, 0.0f);
            const Output out = rig.run(64);
            for (int64_t i = 0; i < 64; ++i) {
                ASSERT_EQ(out.l[i], l(start + i - 12)) << block << " " << shortBlocks << " " << i;
                ASSERT_EQ(out.r[i], r(start + i - 12)) << block << " " << shortBlocks << " " << i;
            }
        }
    }
}

TEST(AnalogFilterReset, NoteOnClearsTheFilterButNotTheRing) {
    // Without a new note, a loud signal leaves a tail behind once the input stops.
    auto tail = [](bool newNote) {
        FilterRig rig;
        rig.signal(kResonance, constant(1.5f)).raw(sine(220.0, 1.0, 48000.0));
        rig.run(4800);
        rig.raw(constant(0.0f));
        if (newNote) rig.pin(kVoiceActive, 1.0f);
        return rig.run(480);
    };
    const Output kept = tail(false);
    EXPECT_GT(rms(kept.l, 0, 64), 1e-3);
    const Output cleared = tail(true);
    for (size_t i = 0; i < cleared.l.size(); ++i) {
        ASSERT_EQ(cleared.l[i], 0.0f) << i;
        ASSERT_EQ(cleared.r[i], 0.0f) << i;
    }

    // The bypass ring is part of the voice state: a new note empties it too.
    FilterRig rig;
    rig.set(kFilterModel, 0.0f).original(constant(0.5f), constant(0.5f));
    rig.run(100);
    rig.pin(kVoiceActive, 1.0f);
    const Output legacy = rig.run(24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(legacy.l[i], i < 12 ? 0.0f : 0.5f) << i;
}

// The smoothed cutoff is not part of the reset: a new note starts where the last one left it.
TEST(AnalogFilterReset, NewNoteKeepsTheSmoothedCutoff) {
    auto firstMilliseconds = [](bool afterANote) {
        FilterRig rig;
        rig.signal(kCutoff, constant(0.3f));  // 165 Hz
        if (afterANote) {
            rig.run(24000);
            rig.pin(kVoiceActive, 1.0f);
        }
        rig.raw(sine(3000.0, 1.0, 48000.0));
        return rms(rig.run(96).l, 0, 96);
    };
    // A fresh voice starts from 1000 Hz and lets far more of 3 kHz through while it glides down.
    EXPECT_LT(firstMilliseconds(true), 0.1 * firstMilliseconds(false));
}

TEST(AnalogFilterMono, IdenticalInputsGiveIdenticalChannels) {
    for (float model : {kLadder, kStateVariable}) {
        FilterRig rig;
        rig.set(kFilterModel, model).set(kFeedbackDrive, 40.0f).raw(sine(330.0, 0.8, 48000.0));
        const Output out = rig.run(2048);
        EXPECT_EQ(out.l, out.r);
        EXPECT_GT(rms(out.l, 1024, 2048), 0.01);
    }
}

// The sample at which the raw inputs first differ continues both channels from the one state.
TEST(AnalogFilterMono, SplitContinuesBothChannelsFromTheSameState) {
    constexpr int64_t kSplit = 1000;
    const Signal a = sine(330.0, 0.8, 48000.0), b = sine(510.0, 0.6, 48000.0);
    for (float model : {kLadder, kStateVariable}) {
        SCOPED_TRACE(model);
        auto render = [&](Signal l, Signal r) {
            FilterRig rig;
            rig.set(kFilterModel, model).set(kFeedbackDrive, 40.0f).signal(kRawL, l).signal(kRawR, r);
            return rig.run(3000);
        };
        const Signal bAfterSplit = [&](int64_t n) { return n < kSplit ? a(n) : b(n); };
        const Output split = render(a, bAfterSplit);
        const Output allA = render(a, a);
        const Output thenB = render(bAfterSplit, bAfterSplit);
        EXPECT_EQ(split.l, allA.l);
        EXPECT_EQ(split.r, thenB.r);
        EXPECT_NE(split.l, split.r);
    }
}

TEST(AnalogFilterMono, ANewNoteReturnsToMono) {
    FilterRig rig;
    rig.signal(kRawL, sine(330.0, 0.8, 48000.0)).signal(kRawR, sine(510.0, 0.6, 48000.0));
    rig.run(1000);
    rig.pin(kVoiceActive, 1.0f).raw(sine(330.0, 0.8, 48000.0));
    const Output out = rig.run(1000);
    EXPECT_EQ(out.l, out.r);
}

// One bad raw sample acts as silence for that sample: it never reaches the keep-low smoother or the
// upsampling's previous input, where it would mute the channel until the next note.
TEST(AnalogFilterNonFinite, BadRawSampleActsAsSilence) {
    for (float model : {kLadder, kStateVariable}) {
        for (float bad : {kNaN, kInf, -kInf}) {
            SCOPED_TRACE(testing::Message() << "model " << model << ", sample " << bad);
            auto render = [&](float at500) {
                FilterRig rig;
                rig.set(kFilterModel, model).set(kFeedbackDrive, 30.0f);
                rig.signal(kRawL, withSampleAt(sine(330.0, 0.8, 48000.0), 500, at500));
                rig.signal(kRawR, sine(510.0, 0.6, 48000.0));
                return rig.run(4000);
            };
            const Output reference = render(0.0f);
            const Output out = render(bad);
            EXPECT_EQ(out.l, reference.l);
            EXPECT_EQ(out.r, reference.r);
        }
    }
}

// One bad control sample leaves the smoothed cutoff or resonance where it was; the filter plays on.
TEST(AnalogFilterNonFinite, BadControlSampleDoesNotStickInTheSmoothedControls) {
    struct Case {
        const char* name;
        int pinId;
        float value;
    };
    const Case cases[] = {
        {"NaN cutoff", kCutoff, kNaN},
        {"NaN cutoff motion", kCutoffMotion, kNaN},
        {"infinite envelope at full amount", kEnvelope, kInf},
        {"NaN resonance", kResonance, kNaN},
        {"NaN resonance motion", kResonanceMotion, kNaN},
        {"NaN high-pass cutoff", kHighpass, kNaN},
        {"infinite cutoff", kCutoff, kInf},
    };
    for (float model : {kLadder, kStateVariable}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "model " << model << ": " << c.name);
            auto render = [&](bool bad) {
                FilterRig rig;
                rig.set(kFilterModel, model).raw(sine(330.0, 0.8, 48000.0)).signal(kResonance, constant(0.6f));
                if (bad) {
                    const Signal base = c.pinId == kResonance ? constant(0.6f) : c.pinId == kCutoff ? constant(0.6f) : constant(0.0f);
                    rig.signal(c.pinId, withSampleAt(base, 2000, c.value));
                }
                return rig.run(9600);
            };
            const Output reference = render(false);
            const Output out = render(true);
            for (size_t i = 0; i < out.l.size(); ++i) ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
            const double expected = rms(reference.l, 4800, 9600);
            EXPECT_GT(expected, 0.05);
            EXPECT_NEAR(rms(out.l, 4800, 9600), expected, 0.01 * expected);
        }
    }
}

// A non-finite parameter value acts as the parameter's default.
TEST(AnalogFilterNonFinite, ParametersFallBackToTheirDefaults) {
    struct Case {
        int parameter;
        float bad;
        float defaultValue;
        float other;  // a value that behaves differently, set first
        float model;
    };
    const Case cases[] = {
        {kMixerDrive, kNaN, 15.0f, 52.0f, kLadder},         {kFeedbackDrive, kInf, 0.0f, 37.0f, kLadder},
        {kFilterModel, kNaN, 1.0f, 2.0f, kLadder},          {kKeepLow, kNaN, 1.0f, 0.0f, kLadder},
        {kEnvelopeAmount, kNaN, 100.0f, 37.0f, kLadder},
        {kMixerDrive, -kInf, 15.0f, 52.0f, kStateVariable}, {kEnvelopeAmount, kInf, 100.0f, 37.0f, kStateVariable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parameter " << c.parameter << " = " << c.bad);
        auto render = [&](float value, float other) {
            FilterRig rig;
            // Away from the defaults first, so that the substitute is seen to act.
            if (c.parameter != kFilterModel) rig.set(kFilterModel, c.model);
            rig.set(c.parameter, other).raw(sine(180.0, 2.0, 48000.0)).signal(kEnvelope, constant(0.2f));
            rig.signal(kResonance, constant(1.2f)).run(480);
            rig.set(c.parameter, value);
            return rig.run(2400).l;
        };
        EXPECT_EQ(render(c.bad, c.other), render(c.defaultValue, c.other));
        EXPECT_NE(render(c.bad, c.other), render(c.other, c.other));
    }
}

TEST(AnalogFilterNonFinite, ExtremeSettingsStayFiniteAndBounded) {
    for (float model : {kLadder, kStateVariable}) {
        for (float hq : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "model " << model << ", high quality " << hq);
            FilterRig rig;
            rig.set(kFilterModel, model).set(kHighQuality, hq).set(kMixerDrive, 400.0f).set(kFeedbackDrive, 400.0f);
            rig.signal(kResonance, constant(1.0f)).signal(kResonanceMotion, constant(1.0f)).svfMode(2);
            rig.signal(kRawL, [](int64_t n) { return (n / 37) % 2 ? 1e6f : -1e6f; });
            rig.signal(kRawR, [](int64_t n) { return (n % 5 == 0) ? 3e38f : -1e-40f; });
            rig.signal(kCutoff, [](int64_t n) { return static_cast<float>(n % 997) / 500.0f - 0.5f; });
            const Output out = rig.run(9600);
            for (size_t i = 0; i < out.l.size(); ++i) {
                ASSERT_TRUE(std::fabs(out.l[i]) < 2000.0f) << i << ": " << out.l[i];
                ASSERT_TRUE(std::fabs(out.r[i]) < 2000.0f) << i << ": " << out.r[i];
            }
        }
    }
}

TEST(AnalogFilterNonFinite, AHugeFeedbackDriveActsAsTheSaturatingOne) {
    // From about 3000 on the fed-back drive stage is saturated through: one block of 1e30 then 0 plays as one
    // block of 3000 then 0, so the smoother is back near 0 within tens of milliseconds, not a third of a second.
    auto render = [](float drive) {
        FilterRig rig;
        rig.raw(sine(180.0, 0.8, 48000.0)).run(480);
        rig.set(kFeedbackDrive, drive);
        rig.run(64);
        rig.set(kFeedbackDrive, 0.0f);
        return rig.run(4800).l;
    };
    EXPECT_EQ(render(1e30f), render(3000.0f));
    EXPECT_NE(render(2000.0f), render(3000.0f));
}

}  // namespace
