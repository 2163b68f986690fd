// Micro filters: responses against the linear model of the chain, engine switch, latency, streaming and sleep,
// reset triggers, control smoothing, the mono split, and non-finite or runaway inputs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "SignalRunner.h"
#include "parameters/ModulePins.h"
#include "SineMeasure.h"
#include "dsp/Decimators.h"

namespace {

using kv25test::kPi;

constexpr const char* kMicro = "BKW Korvel2Plus Micro Filters";
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
// Latency in host samples that the module reports while it is enhanced. Tests also use it to line
// up output windows with input times.
constexpr int kLatency = 12;

// Pin ids are looked up by name at compile time, so the tests follow the pin table when pins are
// inserted or moved.
constexpr int kOriginalL = kv25::pinId(kv25::microFiltersModule, "Original L");
constexpr int kOriginalR = kv25::pinId(kv25::microFiltersModule, "Original R");
constexpr int kRawL = kv25::pinId(kv25::microFiltersModule, "Raw L");
constexpr int kRawR = kv25::pinId(kv25::microFiltersModule, "Raw R");
constexpr int kLp1Cutoff = kv25::pinId(kv25::microFiltersModule, "LP1 cutoff");
constexpr int kLp1Resonance = kv25::pinId(kv25::microFiltersModule, "LP1 resonance");
constexpr int kLp2Cutoff = kv25::pinId(kv25::microFiltersModule, "LP2 cutoff");
constexpr int kLp2Resonance = kv25::pinId(kv25::microFiltersModule, "LP2 resonance");
constexpr int kHpCutoff = kv25::pinId(kv25::microFiltersModule, "HP cutoff");
constexpr int kHpResonance = kv25::pinId(kv25::microFiltersModule, "HP resonance");
constexpr int kEnhanced = kv25::pinId(kv25::microFiltersModule, "Enhanced");
constexpr int kVoiceActive = kv25::pinId(kv25::microFiltersModule, "Voice active");
constexpr int kOutL = kv25::pinId(kv25::microFiltersModule, "L out");
constexpr int kOutR = kv25::pinId(kv25::microFiltersModule, "R out");
constexpr int kPresetReset = kv25::pinId(kv25::microFiltersModule, "Preset reset");
using kv25test::constant;
using kv25test::Signal;
using kv25test::StandInCase;

// The signal depends on nothing but the sample index. Tests can therefore call it again after a
// run to get the exact input sample, or shift the index to replay it from a later point.
Signal sine(double hz, double amplitude) {
    return [=](int64_t n) { return kv25test::sineSample(hz, kRate, amplitude, n); };
}

// Control units: c means 440 x 2^(10c - 5) Hz.
float controlFor(double hz) { return static_cast<float>((std::log2(hz / 440.0) + 5.0) / 10.0); }

// By the control law, 1.1 gives 440 x 2^6 = 28160 Hz, above the 20640 Hz ceiling at 48 kHz, and
// -0.1 gives 440 x 2^-6 = 6.875 Hz.
constexpr float kOpenLowPass = 1.1f;   // beyond the ceiling of 0.43 x rate
constexpr float kOpenHighPass = -0.1f;  // below the 10 Hz floor

// The defaults leave the three filters as open as they go, so a test sets only the one it
// measures.
struct Controls {
    float lp1 = kOpenLowPass, lp1Resonance = 0.0f;
    float lp2 = kOpenLowPass, lp2Resonance = 0.0f;
    float hp = kOpenHighPass, hpResonance = 0.0f;
};

struct Stereo {
    std::vector<float> left, right;
};

// One hosted micro filter with a signal per audio input, run in host blocks of kBlock.
struct Micro {
    // The voice is made active because an inactive one puts out silence. Controls get their open
    // values here too, so a test that sets none still runs with defined inputs.
    explicit Micro(float enhanced = 1.0f) : runner(kMicro, static_cast<float>(kRate), kBlock) {
        host().setHostConnection("Voice/Active", 1.0f);
        host().setFloat(0, kEnhanced, enhanced);
        setControls(Controls{});
    }

    void setControls(const Controls& c) {
        in[kLp1Cutoff] = constant(c.lp1);
        in[kLp1Resonance] = constant(c.lp1Resonance);
        in[kLp2Cutoff] = constant(c.lp2);
        in[kLp2Resonance] = constant(c.lp2Resonance);
        in[kHpCutoff] = constant(c.hp);
        in[kHpResonance] = constant(c.hpResonance);
    }
    // Equal signals on both sides keep the channels identical, which is the shared mono case;
    // tests that need separate channels assign the two inputs themselves.
    void setRaw(const Signal& both) { in[kRawL] = in[kRawR] = both; }

    // Time carries on from one call to the next: after run(1000) the next call asks the signals
    // for sample 1000. Signals or controls replaced between calls take effect from there, with the
    // filter state kept.
    Stereo run(int64_t frames) {
        auto out = runner.run(frames);
        return {std::move(out[kOutL]), std::move(out[kOutR])};
    }

    kvhost::AudioModule& host() { return runner.host(); }

    kv25test::SignalRunner runner;
    // A reference into the runner, so it must stay declared after it: members are initialised in
    // the order of declaration.
    std::vector<Signal>& in = runner.in;
};

// The linear model of the chain at small amplitude: linear-interpolating upsampler cos^2, the saturator's
// half-sample average cos (both at the doubled rate), the four bilinear sections, the decimator.
double cutoffHz(float control) {
    // Control 0.5 gives 440 x 2^0 = 440 Hz, and 0.1 more or less doubles or halves it. The limits
    // are applied after the conversion, to the frequency and not to the control.
    const double hz = 440.0 * std::exp2(10.0 * control - 5.0);
    return std::max(std::min(hz, 0.43 * kRate), 10.0);
}

// Magnitude of one second-order bilinear section running at twice the host rate. The tangents
// account for the warping of the bilinear transform, so w is exactly 1 at the cutoff and the gain
// there equals q: 0.7071 gives -3.01 dB, for low-pass and high-pass alike.
double sectionGain(double hz, double cutoff, double q, bool highPass) {
    const double oversampled = 2.0 * kRate;
    const double w = std::tan(kPi * hz / oversampled) / std::tan(kPi * cutoff / oversampled);
    return (highPass ? w * w : 1.0) / std::hypot(1.0 - w * w, w / q);
}

double decimatorGain(double hz) {
    const double* taps = kv25::decimator2xTaps();
    const double w = 2.0 * kPi * hz / (2.0 * kRate);
    double sum = 0.0;
    // The 47 taps are taken around their centre, index 23. This removes the constant delay from
    // the phase, and for symmetric taps the cosine sum is then the complete response.
    for (int k = 0; k < 47; ++k) sum += taps[k] * std::cos(w * (k - 23));
    return std::fabs(sum);
}

double modelGain(const Controls& c, double hz) {
    const double butterworth = 0.70710678118654757;
    const double half = std::cos(kPi * hz / (2.0 * kRate));
    // Three cosine factors: two for the interpolating upsampler and one for the saturator's
    // averaging. They cost little at low frequencies but account for the slight loss at 1 kHz
    // beyond the section gains.
    double g = half * half * half * decimatorGain(hz);
    // LP1 is two equal sections, hence the square below. Resonance 1 gives q = 0.7071 + 4 = 4.7071
    // for each, so 22.16 or 26.9 dB at the cutoff, while LP2 and the high-pass use a factor of 7
    // and a single section.
    const double lp1 = sectionGain(hz, cutoffHz(c.lp1), butterworth + 4.0 * c.lp1Resonance * c.lp1Resonance, false);
    g *= lp1 * lp1;
    g *= sectionGain(hz, cutoffHz(c.lp2), butterworth + 7.0 * c.lp2Resonance * c.lp2Resonance, false);
    g *= sectionGain(hz, cutoffHz(c.hp), butterworth + 7.0 * c.hpResonance * c.hpResonance, true);
    return g;
}

struct ResponseCase {
    const char* name;
    Controls controls;
    double hz;
    double approxDb;  // the model's figure, written out
};

// gtest finds this overload by the argument's type and uses it to name a failing case, instead of
// dumping the bytes of the struct.
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name << " at " << c.hz << " Hz"; }

class MicroResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(MicroResponse, GainFollowsTheChainModel) {
    const ResponseCase& c = GetParam();
    constexpr double kAmplitude = 0.01;  // the saturator stays linear to 1e-4
    // The settling time lets the start-up transient die away before measuring, and whole cycles in
    // the window keep the amplitude estimate free of leakage. New rows should therefore use
    // multiples of 5 Hz.
    constexpr int kSettle = 4800, kWindow = 9600;  // 9600 samples hold whole cycles of every multiple of 5 Hz
    Micro micro;
    micro.setControls(c.controls);
    micro.setRaw(sine(c.hz, kAmplitude));
    const Stereo out = micro.run(kSettle + kWindow);
    const double db = kv25test::toDb(kv25test::sineAmplitude(out.left.data() + kSettle, kWindow, c.hz, kRate) / kAmplitude);
    const double model = kv25test::toDb(modelGain(c.controls, c.hz));
    EXPECT_NEAR(db, model, 0.05) << c.name << " at " << c.hz << " Hz";
    // The model is itself held to the written figure, so a mistake in the model cannot pass just
    // because the chain shares it.
    EXPECT_NEAR(model, c.approxDb, 0.02);
    EXPECT_EQ(out.left, out.right);
}

// Like the two helpers after it, sets one filter from a frequency in Hz and leaves the others
// open, so that a row measures that filter alone.
Controls lp1(double hz, float r) {
    Controls c;
    c.lp1 = controlFor(hz);
    c.lp1Resonance = r;
    return c;
}
Controls lp2(double hz, float r) {
    Controls c;
    c.lp2 = controlFor(hz);
    c.lp2Resonance = r;
    return c;
}
Controls hp(double hz, float r) {
    Controls c;
    c.hp = controlFor(hz);
    c.hpResonance = r;
    return c;
}
// Takes the raw control value instead of going through controlFor, so the row using it tests the
// control law itself.
Controls lp1Control(float control) {
    Controls c;
    c.lp1 = control;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MicroResponse,
    ::testing::Values(
        // Four-pole low-pass: two Butterworth sections, -6 dB at the cutoff, 24 dB per octave.
        ResponseCase{"LP1 1 kHz", lp1(1000, 0), 100, -0.001}, ResponseCase{"LP1 1 kHz", lp1(1000, 0), 1000, -6.035},
        ResponseCase{"LP1 1 kHz", lp1(1000, 0), 3000, -38.502}, ResponseCase{"LP1 1 kHz", lp1(1000, 0), 8000, -74.001},
        // Resonance 1: Q 4.7071 per section, +26.9 dB at the cutoff.
        ResponseCase{"LP1 1 kHz r1", lp1(1000, 1), 500, 4.819}, ResponseCase{"LP1 1 kHz r1", lp1(1000, 1), 1000, 26.896},
        ResponseCase{"LP1 1 kHz r1", lp1(1000, 1), 2000, -19.363},
        // Two-pole low-pass at resonance 0.5: Q 2.4571.
        ResponseCase{"LP2 2 kHz r.5", lp2(2000, 0.5f), 1000, 2.171}, ResponseCase{"LP2 2 kHz r.5", lp2(2000, 0.5f), 2000, 7.752},
        ResponseCase{"LP2 2 kHz r.5", lp2(2000, 0.5f), 6000, -18.923},
        // High-pass: -3 dB at the cutoff; resonance 1 gives Q 7.7071.
        ResponseCase{"HP 500 Hz", hp(500, 0), 100, -27.967}, ResponseCase{"HP 500 Hz", hp(500, 0), 500, -3.014},
        ResponseCase{"HP 500 Hz", hp(500, 0), 4000, -0.234}, ResponseCase{"HP 500 Hz r1", hp(500, 1), 250, -9.577},
        ResponseCase{"HP 500 Hz r1", hp(500, 1), 500, 17.734}, ResponseCase{"HP 500 Hz r1", hp(500, 1), 1000, 2.451},
        // All open: the low-passes at the 20640 Hz ceiling, the high-pass at the 10 Hz floor.
        ResponseCase{"open", Controls{}, 100, -0.001}, ResponseCase{"open", Controls{}, 5000, -0.374},
        ResponseCase{"open", Controls{}, 12000, -2.963}, ResponseCase{"open", Controls{}, 16000, -6.862},
        // Control 0.5 is 440 Hz.
        ResponseCase{"LP1 control 0.5", lp1Control(0.5f), 440, -6.023}));

TEST(MicroFilters, CutoffsBeyondTheRangeHoldAtTheCeilingAndTheFloor) {
    Micro a, b;
    Controls beyond;
    beyond.lp1 = beyond.lp2 = 3.0f;  // 2^25 x 440 Hz
    beyond.hp = -2.0f;               // 2^-25 x 440 Hz
    b.setControls(beyond);
    a.setRaw(sine(7000, 0.3));
    b.setRaw(sine(7000, 0.3));
    // Instance a keeps the open defaults, which also lie outside the range. Both instances must
    // land on the same limits, so the outputs agree bit for bit and not just closely.
    EXPECT_EQ(a.run(2048).left, b.run(2048).left);
}

struct EngineCase {
    float voiceActive;
    float enhanced;
    // What the output must be: exact zeros, the Original inputs untouched, or the filtered Raw
    // inputs.
    enum { Silent, Copies, Filters } output;
    int latency;
    bool streams;
};

void PrintTo(const EngineCase& c, std::ostream* os) {
    *os << "voice active " << c.voiceActive << ", enhanced " << c.enhanced;
}

class MicroEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(MicroEngine, OutputLatencyStreamingAndSleep) {
    const EngineCase c = GetParam();
    auto setUp = [](Micro& m) {
        m.in[kOriginalL] = sine(300, 0.3);
        m.in[kOriginalR] = sine(500, 0.2);
        m.in[kRawL] = sine(1000, 0.5);
        m.in[kRawR] = sine(1500, 0.5);
    };
    // The reference is active and fully enhanced in every case, and its output is the yardstick
    // for the Filters rows. At 0.5 or 0.51 the result must be the same as at 1, so Enhanced acts
    // as a switch and not as a mix.
    Micro micro(c.enhanced), reference(1.0f);
    micro.host().setHostConnection("Voice/Active", c.voiceActive);
    setUp(micro);
    setUp(reference);
    const Stereo out = micro.run(512);
    const Stereo filtered = reference.run(512);
    for (int i = 0; i < 512; ++i) {
        switch (c.output) {
            case EngineCase::Silent:
                ASSERT_EQ(out.left[i], 0.0f) << i;
                ASSERT_EQ(out.right[i], 0.0f) << i;
                break;
            case EngineCase::Copies:  // bit for bit and without delay
                // The expected value comes from calling the input signal again at the same index,
                // which works because the signals keep no state.
                ASSERT_EQ(out.left[i], micro.in[kOriginalL](i)) << i;
                ASSERT_EQ(out.right[i], micro.in[kOriginalR](i)) << i;
                break;
            case EngineCase::Filters:
                ASSERT_EQ(out.left[i], filtered.left[i]) << i;
                ASSERT_EQ(out.right[i], filtered.right[i]) << i;
                break;
        }
    }
    EXPECT_EQ(micro.host().latency(), c.latency);
    EXPECT_EQ(micro.host().outputStreaming(kOutL), c.streams);
    EXPECT_EQ(micro.host().outputStreaming(kOutR), c.streams);
    // Sleep is allowed exactly when the outputs do not stream, so a silent voice may sleep and an
    // active one may not, even when it merely copies.
    EXPECT_EQ(micro.host().sleepAllowed(), !c.streams);
}

// The rows around 0.5 pin down two separate comparisons: the filters run from 0.5 upwards, but the
// latency becomes 12 only above 0.5. Latency also ignores the voice, as the first two rows show:
// an inactive voice still reports 12 when enhanced.
INSTANTIATE_TEST_SUITE_P(States, MicroEngine,
                         ::testing::Values(EngineCase{0.0f, 1.0f, EngineCase::Silent, 12, false},
                                           EngineCase{0.0f, 0.0f, EngineCase::Silent, 0, false},
                                           EngineCase{1.0f, 0.0f, EngineCase::Copies, 0, true},
                                           EngineCase{1.0f, 0.49f, EngineCase::Copies, 0, true},
                                           EngineCase{1.0f, 0.5f, EngineCase::Filters, 0, true},  // runs, reports 0
                                           EngineCase{1.0f, 0.501f, EngineCase::Filters, 12, true},
                                           EngineCase{1.0f, 0.51f, EngineCase::Filters, 12, true},
                                           EngineCase{1.0f, 1.0f, EngineCase::Filters, 12, true}));

TEST(MicroFilters, LatencyFollowsEnhancedAndTheImpulseArrivesAfterTwelveSamples) {
    Micro micro;
    micro.setRaw([](int64_t n) { return n == 0 ? 1.0f : 0.0f; });
    const Stereo out = micro.run(64);
    EXPECT_EQ(micro.host().latency(), kLatency);
    // The decimator's centre tap meets the impulse 23 oversampled steps (11.5 host samples) later; the open
    // sections and the saturator's half-step average add a little more.
    const auto peak = std::max_element(out.left.begin(), out.left.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const long at = peak - out.left.begin();
    EXPECT_TRUE(at >= 11 && at <= 13) << at;
    micro.host().setFloat(0, kEnhanced, 0.0f);
    // The new Enhanced value is an event for the module to process, so a block has to run before
    // the latency is read again.
    micro.run(64);
    EXPECT_EQ(micro.host().latency(), 0);
}

// After a reset the chain continues exactly as a new instance would from the same input: state cleared,
// controls taken without smoothing, mono again.
Controls before() {
    // The settings before and after the reset use different filters, so filter state or smoothed
    // controls carried across the reset would show in the output.
    Controls c = lp1(300, 0.8f);
    c.hp = controlFor(200);
    return c;
}
Controls after() {
    Controls c = lp2(2500, 0.6f);
    c.hpResonance = 0.4f;
    return c;
}

class MicroReset : public ::testing::TestWithParam<const char*> {};

TEST_P(MicroReset, RestartsAsANewInstance) {
    const std::string trigger = GetParam();
    const Signal left = sine(700, 0.4), right = sine(900, 0.3);
    Micro a;
    a.setControls(before());
    a.in[kRawL] = left;
    a.in[kRawR] = right;
    a.run(1000);
    if (trigger == "voice") {
        a.host().setFloat(0, kVoiceActive, 0.0f);
        // The inactive state has to last for a processed block before the voice returns, so that
        // the module sees the voice go off and on again.
        a.run(kBlock);
        a.host().setFloat(0, kVoiceActive, 1.0f);
    } else {
        // The reset answers a change of this value and not the value as such; writing the present
        // value again does nothing, as the next test shows.
        a.host().setInt(0, kPresetReset, 3);  // the voice stays active
    }
    // The new controls arrive with the reset, so they must apply at once. If they were smoothed
    // from the old ones, the output would differ from the fresh instance at the start.
    a.setControls(after());
    // The fresh instance sees the same input from the reset on.
    const int64_t start = 1000 + (trigger == "voice" ? kBlock : 0);
    Micro b;
    b.setControls(after());
    b.in[kRawL] = [&](int64_t n) { return left(n + start); };
    b.in[kRawR] = [&](int64_t n) { return right(n + start); };
    const Stereo fromReset = a.run(2000);
    const Stereo fresh = b.run(2000);
    EXPECT_EQ(fromReset.left, fresh.left);
    EXPECT_EQ(fromReset.right, fresh.right);
}

INSTANTIATE_TEST_SUITE_P(Triggers, MicroReset, ::testing::Values("preset", "voice"));

TEST(MicroFilters, RepeatedVoiceActiveAndUnchangedPresetResetDoNotReset) {
    const Signal left = sine(700, 0.4), right = sine(900, 0.3);
    Micro a, b;
    for (Micro* m : {&a, &b}) {
        m->setControls(before());
        m->in[kRawL] = left;
        m->in[kRawR] = right;
    }
    std::vector<float> outA, outB;
    for (int block = 0; block < 20; ++block) {
        // Only instance a gets these events, at offsets inside the block, and they repeat the
        // values already in force. A reset or a disturbance at the block split would make the
        // outputs differ.
        if (block % 4 == 1) a.host().setFloat(3, kVoiceActive, 1.0f);
        if (block % 4 == 3) a.host().setInt(5, kPresetReset, 0);
        const Stereo x = a.run(kBlock), y = b.run(kBlock);
        outA.insert(outA.end(), x.right.begin(), x.right.end());
        outB.insert(outB.end(), y.right.begin(), y.right.end());
    }
    EXPECT_EQ(outA, outB);
}

TEST(MicroFilters, ControlsMoveByTheFourMillisecondSmoothing) {
    // LP2 opens from 2 kHz to 20 kHz under a 12 kHz tone; the gain follows the smoothed cutoff
    // f(n) = 20000 - 18000 (1 - step)^n with step = 1 - exp(-1 / (0.004 x rate)).
    constexpr double kTone = 12000.0, kAmplitude = 0.01;
    constexpr int kJump = 4800, kWindow = 16;  // 16 samples hold 4 whole cycles of 12 kHz
    Controls closed, open;
    closed.lp2 = controlFor(2000);
    open.lp2 = controlFor(20000);
    Micro micro;
    micro.setControls(closed);
    micro.setRaw(sine(kTone, kAmplitude));
    std::vector<float> out = micro.run(kJump).left;
    micro.setControls(open);
    const Stereo rest = micro.run(4800);
    out.insert(out.end(), rest.left.begin(), rest.left.end());

    // At 48 kHz the time constant is 192 samples. After 4 ms the remaining distance is 1/e of
    // 18000 Hz, about 6622, so the cutoff should have reached about 13378 Hz.
    const double step = 1.0 - std::exp(-1.0 / (0.004 * kRate));
    const double start = cutoffHz(closed.lp2), target = cutoffHz(open.lp2);
    for (double ms : {2.0, 4.0, 8.0, 16.0}) {
        const int n = static_cast<int>(ms * kRate / 1000.0);
        const double smoothed = target + (start - target) * std::pow(1.0 - step, n);
        Controls now;
        now.lp2 = controlFor(smoothed);
        const double expected = kv25test::toDb(modelGain(now, kTone));
        // Centres the 16-sample window on the wanted moment, moved back by the latency: for 4 ms
        // it starts at 4800 + 12 + 192 - 8 = 4996. The cutoff keeps moving inside the window,
        // which is why the tolerance is as wide as 1 dB.
        const size_t from = static_cast<size_t>(kJump + kLatency + n - kWindow / 2);
        const double measured = kv25test::toDb(kv25test::sineAmplitude(out.data() + from, kWindow, kTone, kRate) / kAmplitude);
        EXPECT_NEAR(measured, expected, 1.0) << ms << " ms after the jump";
    }
    // Without smoothing the gain would already sit at its final value.
    const double settled = kv25test::toDb(modelGain(open, kTone));
    // One millisecond after the jump the smoothed cutoff is only near 6 kHz, well under the 12 kHz
    // tone, so the gain must still be at least 6 dB short of its final value.
    const size_t early = static_cast<size_t>(kJump + kLatency + 48);
    EXPECT_LT(kv25test::toDb(kv25test::sineAmplitude(out.data() + early, kWindow, kTone, kRate) / kAmplitude), settled - 6.0);
}

TEST(MicroFilters, PartingChannelsContinueFromTheSharedState) {
    constexpr int kPart = 500;
    const Signal left = sine(440, 0.4);
    // Right equals left up to sample 499 and then departs. With blocks of 64, sample 500 is at
    // offset 52 of its block, so the split happens inside a block and not at its edge.
    const Signal right = [left](int64_t n) { return n < kPart ? left(n) : kv25test::sineSample(1230, kRate, 0.3, n); };
    Micro stereo, leftOnly, rightOnly;
    stereo.in[kRawL] = left;
    stereo.in[kRawR] = right;
    leftOnly.setRaw(left);
    rightOnly.setRaw(right);
    for (Micro* m : {&stereo, &leftOnly, &rightOnly}) m->setControls(lp1(3000, 0.5f));
    const Stereo out = stereo.run(2000);
    const Stereo l = leftOnly.run(2000), r = rightOnly.run(2000);
    EXPECT_EQ(l.left, l.right) << "identical raw inputs give identical outputs";
    // Each side is compared with an instance that got that side's signal on both inputs. Equality
    // means that both channels took over the complete shared state when they parted, with no step
    // or restart.
    EXPECT_EQ(out.left, l.left);
    EXPECT_EQ(out.right, r.left);
    EXPECT_NE(out.left, out.right);
}

TEST(MicroFilters, NonFiniteRawSamplesActAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Signal base = sine(800, 0.5);
    Micro bad, zero;
    // The bad samples sit at different times on the two sides, so the comparison also shows that
    // one channel's bad sample leaves the other alone. The second instance gets plain zeros at the
    // same places.
    bad.in[kRawL] = [=](int64_t n) { return n == 300 ? nan : n == 301 ? inf : base(n); };
    bad.in[kRawR] = [=](int64_t n) { return n == 310 ? -inf : base(n); };
    zero.in[kRawL] = [=](int64_t n) { return n == 300 || n == 301 ? 0.0f : base(n); };
    zero.in[kRawR] = [=](int64_t n) { return n == 310 ? 0.0f : base(n); };
    const Stereo a = bad.run(1500), b = zero.run(1500);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

class MicroBadControl : public ::testing::TestWithParam<kv25test::StandInCase> {};

TEST_P(MicroBadControl, ActsAsItsStandIn) {
    Micro bad, good;
    for (Micro* m : {&bad, &good}) {
        m->setControls(lp1(2000, 0.3f));
        m->setRaw(sine(1000, 0.5));
    }
    kv25test::substitute(bad.in, good.in, GetParam(), 200, 260);
    const Stereo a = bad.run(1000), b = good.run(1000);
    EXPECT_EQ(a.left, b.left);
    // Two infinite outputs would compare equal above, so finiteness needs a check of its own.
    for (float y : a.left) ASSERT_TRUE(std::isfinite(y));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Non-finite cutoffs act as control 0.5, which is 440 Hz, and non-finite resonances as 0. Finite
// resonances are limited to the range 0 to 1, so 5 acts as 1 and -2 as 0.
INSTANTIATE_TEST_SUITE_P(Table, MicroBadControl,
                         ::testing::Values(StandInCase{kLp1Cutoff, kNaN, 0.5f}, StandInCase{kLp2Cutoff, kInf, 0.5f},
                                           StandInCase{kHpCutoff, -kInf, 0.5f}, StandInCase{kLp1Resonance, kNaN, 0.0f},
                                           StandInCase{kLp2Resonance, kInf, 0.0f}, StandInCase{kHpResonance, -kInf, 0.0f},
                                           StandInCase{kLp1Resonance, 5.0f, 1.0f}, StandInCase{kHpResonance, -2.0f, 0.0f}));

TEST(MicroFilters, RunawayInputIsClearedAndTheChainRecovers) {
    const Signal clean = sine(600, 0.2);
    // The spikes are finite, so the replacement of non-finite samples does not catch them; they
    // have to be dealt with inside the chain. They cover both signs and reach close to the largest
    // float.
    for (float spike : {1e30f, -3e38f, 5e9f}) {
        Micro hit, reference;
        // Full resonance makes the filter ring longest, the hardest case for getting rid of the
        // spike.
        hit.setControls(lp1(5000, 1.0f));
        reference.setControls(lp1(5000, 1.0f));
        hit.setRaw([=](int64_t n) { return n == 1000 ? spike : clean(n); });
        reference.setRaw(clean);
        const Stereo a = hit.run(12000), b = reference.run(12000);
        for (float y : a.left) ASSERT_TRUE(std::isfinite(y)) << spike;
        // A quarter of a second later nothing of the spike is left.
        for (size_t i = 11000; i < 12000; ++i) ASSERT_NEAR(a.left[i], b.left[i], 1e-5f) << spike << " at " << i;
    }
}

// After one impulse a held voice falls to exact zeros: once its states have decayed below 1e-25 they are
// flushed, so the output goes from that level to 0 within one decimator length (23.5 host samples) instead
// of passing through ever smaller values, down to subnormal numbers, for thousands of samples.
TEST(MicroFilters, AnImpulseDecaysToExactSilence) {
    // Both forms are run because mono shares one state between the sides while stereo keeps two,
    // and the flush has to work in either.
    for (const bool stereo : {false, true}) {
        Micro m;
        m.setControls(Controls{0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f});  // all three at 110 Hz
        m.in[kRawL] = [](int64_t n) { return n == 0 ? 1.0f : 0.0f; };
        m.in[kRawR] = [=](int64_t n) { return n == 0 ? (stereo ? -0.5f : 1.0f) : 0.0f; };
        const Stereo out = m.run(48000);
        for (const auto* channel : {&out.left, &out.right}) {
            int vanishing = 0;
            // Counts outputs that are not zero but lie far below the flush level. Only the
            // decimator emptying itself may produce them, so its 23.5 samples, rounded up, give
            // the limit of 24.
            for (float y : *channel) vanishing += y != 0.0f && std::fabs(y) < 1e-27f;
            EXPECT_LE(vanishing, 24) << (stereo ? "stereo" : "mono");
            // From half a second on, the output must be exactly zero; a tolerance here would hide
            // the tiny values the test is looking for.
            for (size_t i = 24000; i < channel->size(); ++i) ASSERT_EQ((*channel)[i], 0.0f) << (stereo ? "stereo" : "mono") << " at " << i;
        }
    }
}

}  // namespace
