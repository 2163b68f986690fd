// Legacy ladder: responses and DC gains against the ladder's transfer function, the branch switch, controls
// taken once per stretch, the runaway restart, the subnormal flush, resets and non-finite inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "SignalRunner.h"
#include "parameters/ModulePins.h"
#include "SineMeasure.h"

namespace {

using kv25test::constant;
using kv25test::Signal;
using kv25test::StandInCase;

// Runs the ladder module on generated signals and judges it in two ways: against a closed-form
// model of its gain, and against a second ladder that should behave identically. The Ladder helper
// owns a runner, gives pitch and resonance constant signals and returns the output of a run. Tests
// assign further signals and post host events first, then call run, and successive runs continue
// both the module state and the sample index. Comparisons between two ladders are exact, so any
// difference in state or in control timing makes them fail.
constexpr const char* kLadder = "BKW Korvel2Plus Legacy Ladder";
constexpr double kRate = 48000.0;
// Test signals use this value to find the first sample of a block, so it has to match the block
// length the runner is given by default.
constexpr int kBlock = 64;

constexpr int kSignal = kv25::pinId(kv25::legacyLadderModule, "Signal");
constexpr int kPitch = kv25::pinId(kv25::legacyLadderModule, "Pitch");
constexpr int kResonance = kv25::pinId(kv25::legacyLadderModule, "Resonance");
constexpr int kSaturation = kv25::pinId(kv25::legacyLadderModule, "Saturation");
constexpr int kMode = kv25::pinId(kv25::legacyLadderModule, "Mode");
constexpr int kSaturator = kv25::pinId(kv25::legacyLadderModule, "Saturator");
constexpr int kOutput = kv25::pinId(kv25::legacyLadderModule, "Output");
constexpr int kVoiceActive = kv25::pinId(kv25::legacyLadderModule, "Voice active");
constexpr int kPresetReset = kv25::pinId(kv25::legacyLadderModule, "Preset reset");
constexpr int kEnhanced = kv25::pinId(kv25::legacyLadderModule, "Enhanced");
constexpr int kMicroFilterBranch = kv25::pinId(kv25::legacyLadderModule, "Micro-filter branch");

Signal sine(double hz, double amplitude) {
    return [=](int64_t n) { return kv25test::sineSample(hz, kRate, amplitude, n); };
}

// Voice/Active is set to 1 here because an inactive voice gives silence. The reference member in
// aliases the runner's signal list, so runner must stay declared before it. The sample index
// handed to the signals carries on from one run to the next, which is why tests that compare a
// later run with a fresh ladder shift the fresh ladder's input.
struct Ladder {
    explicit Ladder(float pitch = 0.5f, float resonance = 0.0f, int block = kBlock)
        : runner(kLadder, static_cast<float>(kRate), block) {
        runner.host().setHostConnection("Voice/Active", 1.0f);
        in[kPitch] = constant(pitch);
        in[kResonance] = constant(resonance);
    }
    std::vector<float> run(int64_t frames) { return std::move(runner.run(frames)[kOutput]); }
    kvhost::AudioModule& host() { return runner.host(); }

    kv25test::SignalRunner runner;
    std::vector<Signal>& in = runner.in;
};

// Four stages (1 + 0.3 z^-1) / (1 + p z^-1) scaled to unity at DC, p = c / 10 x 1.16 - 1, in a loop that
// feeds back k times the previous output.
double ladderGain(double c, double k, double hz) {
    // At pitch 0.5, c = 0.458333 gives p = -0.946833 and gain = 0.040897. With zInv = 1 a stage is
    // then gain x 1.3 / (1 + p) = 1, whatever the cutoff.
    const double p = c / 10.0 * 1.16 - 1.0;
    const double gain = (p + 1.0) / 1.3;
    const std::complex<double> zInv = std::polar(1.0, -2.0 * kv25test::kPi * hz / kRate);
    const std::complex<double> stage = gain * (1.0 + 0.3 * zInv) / (1.0 + p * zInv);
    const std::complex<double> g4 = stage * stage * stage * stage;
    // The extra zInv in the loop is the one-sample delay of the feedback. Leaving it out would
    // shift the loop phase and so the level and place of the resonant peak.
    return std::abs(g4 / (1.0 + k * zInv * g4));
}

// Both controls can be worked out by hand. Pitch 0.7 is 440 x 2^2 = 1760 Hz, so c = 1760 x 50 /
// 48000 = 1.833333. Resonance 0.5 gives r = 5 and k = 0.4 x 5 = 2.0, while resonance 1 would give
// 4 and is held at 3.4.
struct ResponseCase {
    float pitch, resonance;
    double c, k;  // the cutoff control and feedback they give
    double hz;
    double approxDb;
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << "pitch " << c.pitch << ", resonance " << c.resonance << " at " << c.hz << " Hz";
}

class LadderResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(LadderResponse, GainFollowsTheLadderTransferFunction) {
    const ResponseCase& c = GetParam();
    constexpr double kAmplitude = 0.1;
    // The first 9600 frames let the start transient die away. The next 9600 are 0.2 s, which holds
    // a whole number of cycles at every frequency in the table, for example 20 at 100 Hz and 88 at
    // 440 Hz.
    constexpr int kSettle = 9600, kWindow = 9600;
    Ladder ladder(c.pitch, c.resonance);
    ladder.in[kSignal] = sine(c.hz, kAmplitude);
    const std::vector<float> out = ladder.run(kSettle + kWindow);
    const double db = kv25test::toDb(kv25test::sineAmplitude(out.data() + kSettle, kWindow, c.hz, kRate) / kAmplitude);
    const double model = kv25test::toDb(ladderGain(c.c, c.k, c.hz));
    EXPECT_NEAR(db, model, 0.05);
    // The model is itself checked against the tabulated level, so a slip in ladderGain or in a
    // row's c and k cannot hide behind a matching measurement.
    EXPECT_NEAR(model, c.approxDb, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LadderResponse,
    ::testing::Values(
        // Pitch 0.5 is 440 Hz: c = 440 x 50 / 48000.
        ResponseCase{0.5f, 0.0f, 0.458333, 0.0, 100, -0.970}, ResponseCase{0.5f, 0.0f, 0.458333, 0.0, 440, -12.989},
        ResponseCase{0.5f, 0.0f, 0.458333, 0.0, 2000, -55.294},
        // Resonance 1 far below the top: r = 10, feedback held at 3.4 (not 4).
        ResponseCase{0.5f, 1.0f, 0.458333, 3.4, 100, -12.379}, ResponseCase{0.5f, 1.0f, 0.458333, 3.4, 440, -1.086},
        ResponseCase{0.5f, 1.0f, 0.458333, 3.4, 1000, -33.189},
        ResponseCase{0.7f, 0.5f, 1.833333, 2.0, 1000, -6.051}, ResponseCase{0.7f, 0.5f, 1.833333, 2.0, 2000, -9.404},
        ResponseCase{0.7f, 0.5f, 1.833333, 2.0, 5000, -37.902},
        ResponseCase{0.8f, 1.0f, 3.666667, 3.4, 2000, -10.640}, ResponseCase{0.8f, 1.0f, 3.666667, 3.4, 5000, -10.453},
        // Pitch 1 is 14080 Hz, clamped to c = 10; the resonance is capped at 8.0139 (k = 3.2055).
        ResponseCase{1.0f, 1.0f, 10.0, 3.2055, 100, -12.476}, ResponseCase{1.0f, 1.0f, 10.0, 3.2055, 5000, -11.932},
        ResponseCase{1.0f, 1.0f, 10.0, 3.2055, 15000, -6.054}));

struct DcCase {
    float pitch, resonance;
    double k;
};

void PrintTo(const DcCase& c, std::ostream* os) { *os << "pitch " << c.pitch << ", resonance " << c.resonance; }

class LadderDc : public ::testing::TestWithParam<DcCase> {};

TEST_P(LadderDc, SettlesAtOneOverOnePlusK) {
    const DcCase c = GetParam();
    Ladder ladder(c.pitch, c.resonance);
    ladder.in[kSignal] = constant(0.5f);
    const std::vector<float> out = ladder.run(48000);
    // The stages have unity gain at DC, so only the feedback lowers the level: k = 3.4 takes 0.5
    // to 0.5 / 4.4 = 0.11364. The cutoff plays no part once one second has passed.
    EXPECT_NEAR(out.back(), 0.5 / (1.0 + c.k), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Table, LadderDc,
                         ::testing::Values(DcCase{0.5f, 0.0f, 0.0}, DcCase{0.5f, 1.0f, 3.4}, DcCase{0.9f, 1.0f, 3.4},
                                           DcCase{0.5f, 2.0f, 3.4},    // r beyond 10 is held at 10
                                           DcCase{0.5f, -1.0f, 0.0},   // and below 0 at 0
                                           DcCase{1.0f, 0.5f, 2.0},    // under the cap: untouched
                                           DcCase{0.9418f, 1.0f, 3.4},  // c = 9.8: no cap at or below 9.9
                                           DcCase{0.95f, 1.0f, 3.2055}, DcCase{1.0f, 1.0f, 3.2055}));

// The ladder runs when the voice is active, unless the branch is chosen and enhanced is above 0.5.
// Branch alone or enhanced alone does not silence it, and 0.5 itself still counts as not enhanced.
struct BranchCase {
    float voiceActive;
    bool branch;
    float enhanced;
    bool runs;
};

void PrintTo(const BranchCase& c, std::ostream* os) {
    *os << "voice active " << c.voiceActive << ", branch " << c.branch << ", enhanced " << c.enhanced;
}

class LadderBranch : public ::testing::TestWithParam<BranchCase> {};

TEST_P(LadderBranch, RunsOrFallsSilentWithoutStreaming) {
    const BranchCase c = GetParam();
    // The reference keeps the voice active and leaves the branch and enhanced pins at their
    // defaults. Its output is what a running case must reproduce sample for sample.
    Ladder ladder(0.7f, 0.3f), reference(0.7f, 0.3f);
    ladder.host().setHostConnection("Voice/Active", c.voiceActive);
    ladder.host().setBool(0, kMicroFilterBranch, c.branch);
    ladder.host().setFloat(0, kEnhanced, c.enhanced);
    ladder.in[kSignal] = reference.in[kSignal] = sine(330, 0.5);
    const std::vector<float> out = ladder.run(512), ran = reference.run(512);
    if (c.runs) {
        EXPECT_EQ(out, ran);
    } else {
        EXPECT_EQ(out, std::vector<float>(512, 0.0f));
    }
    EXPECT_EQ(ladder.host().outputStreaming(kOutput), c.runs);
    EXPECT_EQ(ladder.host().sleepAllowed(), !c.runs);
    EXPECT_EQ(ladder.host().latency(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, LadderBranch,
                         ::testing::Values(BranchCase{1.0f, false, 1.0f, true}, BranchCase{1.0f, true, 1.0f, false},
                                           BranchCase{1.0f, true, 0.0f, true}, BranchCase{1.0f, true, 0.5f, true},
                                           BranchCase{0.0f, false, 0.0f, false}, BranchCase{0.0f, true, 1.0f, false}));

TEST(LegacyLadder, ControlsAreTakenFromTheFirstSampleOfEachStretch) {
    const Signal input = sine(500, 0.5);
    // Pitch and resonance move after the first sample of every 64-sample block: no effect.
    Ladder moving, steady(0.5f, 0.2f);
    moving.in[kSignal] = steady.in[kSignal] = input;
    moving.in[kPitch] = [](int64_t n) { return n % kBlock == 0 ? 0.5f : 1.0f; };
    moving.in[kResonance] = [](int64_t n) { return n % kBlock == 0 ? 0.2f : 0.9f; };
    EXPECT_EQ(moving.run(1024), steady.run(1024));

    // An event at frame 32 (on a pin the ladder accepts but does not use) starts a stretch that reads there.
    const Signal halves = [](int64_t n) { return (n / 32) % 2 == 0 ? 0.5f : 0.8f; };
    // halfBlocks reads its controls every 32 samples because its blocks are that long; split has
    // to reach the same result with 64-sample blocks and an event in the middle of each.
    Ladder split, halfBlocks(0.5f, 0.0f, 32), whole;
    for (Ladder* l : {&split, &halfBlocks, &whole}) {
        l->in[kSignal] = input;
        l->in[kPitch] = halves;
    }
    std::vector<float> a, b;
    // Sixteen separate runs make up 1024 frames. An event time is relative to the coming block, so
    // the events have to be posted again before each run.
    for (int block = 0; block < 16; ++block) {
        split.host().setFloat(32, kSaturation, 0.1f * static_cast<float>(block));
        split.host().setInt(32, kMode, block % 3);
        split.host().setBool(32, kSaturator, block % 2 == 0);
        const std::vector<float> x = split.run(kBlock), y = halfBlocks.run(kBlock);
        a.insert(a.end(), x.begin(), x.end());
        b.insert(b.end(), y.begin(), y.end());
    }
    EXPECT_EQ(a, b);
    // Without events a 64-sample block reads pitch at n = 0, 64, 128 and so on, where halves is
    // 0.5, and misses the 0.8 at frame 32. This inequality shows that the match above comes from
    // the events.
    EXPECT_NE(whole.run(1024), a);
}

TEST(LegacyLadder, RunawayOutputGivesZeroAndRestartsFromRest) {
    constexpr int64_t kAt = 100;
    const Signal input = sine(300, 0.5);
    Ladder hit(0.5f, 0.5f), fresh(0.5f, 0.5f);
    hit.in[kSignal] = [&](int64_t n) { return n == kAt ? 1e30f : input(n); };
    // The fresh ladder starts at input sample 101, the first one after the hit. Equality therefore
    // demands that nothing from the first 100 samples or from the spike survives in the stages or
    // the feedback.
    fresh.in[kSignal] = [&](int64_t n) { return input(n + kAt + 1); };
    const std::vector<float> out = hit.run(2000), restarted = fresh.run(2000 - kAt - 1);
    EXPECT_EQ(out[kAt], 0.0f);
    // A non-zero sample just before the hit rules out that the zero at kAt is plain silence.
    EXPECT_NE(out[kAt - 1], 0.0f);
    EXPECT_EQ(std::vector<float>(out.begin() + kAt + 1, out.end()), restarted);
}

// A resonant ladder rings on after its input stops, comes to rest at exact zeros, and from rest answers a new
// tone as a fresh ladder does.
TEST(LegacyLadder, RingsOnAfterTheInputStopsAndAnswersFromRestAsAFreshLadder) {
    constexpr int64_t kStop = 700, kAgain = 48000;
    const Signal tone = sine(300, 0.5);
    Ladder ringing(0.5f, 0.9f), fresh(0.5f, 0.9f);
    // The tone restarts at its own sample 0, so from kAgain on the input is the same as the one
    // the fresh ladder gets.
    ringing.in[kSignal] = [&](int64_t n) { return n < kStop ? tone(n) : n >= kAgain ? tone(n - kAgain) : 0.0f; };
    fresh.in[kSignal] = tone;
    const std::vector<float> out = ringing.run(kAgain + 2000), reference = fresh.run(2000);
    double tail = 0.0;
    // The search begins ten frames after the stop and covers 90 frames, in which the input is
    // already zero. Anything found there comes from energy stored in the stages and the feedback
    // loop.
    for (int64_t n = kStop + 10; n < kStop + 100; ++n) tail = std::max(tail, std::fabs(static_cast<double>(out[size_t(n)])));
    EXPECT_GT(tail, 1e-3) << "the ring-down";
    // Small values would not do: the ladder has to be at exact zero before the new tone, since the
    // next comparison allows no difference at all.
    EXPECT_EQ(std::vector<float>(out.begin() + kAgain - 1000, out.begin() + kAgain), std::vector<float>(1000, 0.0f));
    EXPECT_EQ(std::vector<float>(out.begin() + kAgain, out.end()), reference);
}

TEST(LegacyLadder, SubnormalStageResultsAreStoredAsZero) {
    // Pitch 1 clamps c to 10, so p = 0.16 and the stage gain is 1.16 / 1.3 = 0.892. The input
    // 1e-39 then gives about 8.9e-40 in the first stage, below the smallest normal float, and
    // would be passed on if it were not flushed. The negative sample covers the other sign.
    Ladder ladder(1.0f, 0.0f);
    ladder.in[kSignal] = [](int64_t n) { return n == 10 ? 1e-39f : n == 20 ? -5e-40f : 0.0f; };
    EXPECT_EQ(ladder.run(256), std::vector<float>(256, 0.0f));
}

class LadderBadInput : public ::testing::TestWithParam<kv25test::StandInCase> {};

TEST_P(LadderBadInput, ActsAsItsStandIn) {
    Ladder bad(0.6f, 0.4f), good(0.6f, 0.4f);
    bad.in[kSignal] = good.in[kSignal] = sine(700, 0.5);
    // Two whole blocks, so the controls meet the value at the head of a stretch.
    kv25test::substitute(bad.in, good.in, GetParam(), 128, 256);
    const std::vector<float> a = bad.run(1024), b = good.run(1024);
    EXPECT_EQ(a, b);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Out of range and non-finite are different cases for pitch. The finite 7 is paired with the limit
// 3, but infinity is paired with the neutral 0.5 rather than with a limit.
INSTANTIATE_TEST_SUITE_P(Table, LadderBadInput,
                         ::testing::Values(StandInCase{kSignal, kNaN, 0.0f}, StandInCase{kSignal, kInf, 0.0f},
                                           StandInCase{kSignal, -kInf, 0.0f}, StandInCase{kPitch, kNaN, 0.5f},
                                           StandInCase{kPitch, kInf, 0.5f}, StandInCase{kPitch, 7.0f, 3.0f},
                                           StandInCase{kResonance, kNaN, 0.0f}, StandInCase{kResonance, kInf, 0.0f}));

TEST(LegacyLadder, PresetResetClearsTheLadder) {
    const Signal input = sine(250, 0.6);
    Ladder ladder(0.6f, 0.8f), fresh(0.6f, 0.8f);
    ladder.in[kSignal] = input;
    // The first run uses up samples 0 to 639, so the fresh ladder's input is moved by 640 to meet
    // the same samples after the reset.
    fresh.in[kSignal] = [&](int64_t n) { return input(n + 640); };
    ladder.run(640);
    // It is a change of this value that resets; posting a value the pin already holds does not.
    // The event sits at frame 0 so that no sample of the next run is made from the old state.
    ladder.host().setInt(0, kPresetReset, 2);
    EXPECT_EQ(ladder.run(1000), fresh.run(1000));
}

TEST(LegacyLadder, VoiceActiveEdgesKeepTheLadder) {
    // While inactive the ladder outputs 0 and does not move; on return it continues where it stopped.
    constexpr int64_t kStop = 640, kGap = 3 * kBlock;
    const Signal input = sine(250, 0.6);
    Ladder ladder(0.6f, 0.8f), continuous(0.6f, 0.8f);
    ladder.in[kSignal] = input;
    // The input index of the first ladder keeps counting during the 192 silent frames, so on its
    // return it reads sample 832. The continuous ladder jumps from 639 to 832 at the same point to
    // see the same input without a pause.
    continuous.in[kSignal] = [&](int64_t n) { return input(n < kStop ? n : n + kGap); };
    EXPECT_EQ(ladder.run(kStop), continuous.run(kStop));
    ladder.host().setFloat(0, kVoiceActive, 0.0f);
    // This run has to come between the two edges: it advances the input past the gap, and the
    // comparison after it fails if the stages decay or clear meanwhile.
    EXPECT_EQ(ladder.run(kGap), std::vector<float>(kGap, 0.0f));
    ladder.host().setFloat(0, kVoiceActive, 1.0f);
    ladder.host().setInt(0, kPresetReset, 0);  // unchanged: no reset
    EXPECT_EQ(ladder.run(1000), continuous.run(1000));
}

}  // namespace
