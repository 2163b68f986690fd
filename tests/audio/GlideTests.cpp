// Glide: pass-through, the one-pole lag, legato against gapped notes, forgetting the pitch, streaming and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr const char* kGlide = "BKW Korvel2Plus Glide";
// The pin and parameter ids are looked up by name in constant expressions, so they follow the
// module tables at compile time instead of being repeated here as numbers.
constexpr int kPitch = kv25::pinId(kv25::glideModule, "Original pitch");
constexpr int kGate = kv25::pinId(kv25::glideModule, "Gate");
constexpr int kVoiceActive = kv25::pinId(kv25::glideModule, "Voice active");
constexpr int kEnhanced = kv25::pinId(kv25::glideModule, "Enhanced");
constexpr int kPitchOut = kv25::pinId(kv25::glideModule, "Pitch out");
constexpr int kPresetReset = kv25::pinId(kv25::glideModule, "Preset reset");
constexpr int kMode = kv25::parameterId("GLIDE MODE");
constexpr int kTime = kv25::parameterId("GLIDE TIME");
constexpr int kBlock = 480;  // 10 ms at 48 kHz

// The cases below fill this by position (mode, time, enhanced, voice active), and trailing values
// left out keep their defaults. Reordering the fields would silently change what those cases test.
struct Settings {
    float mode = 2.0f;
    float timeMs = 10.0f;
    float enhanced = 1.0f;
    float voiceActive = 1.0f;
};

// One voice at 48 kHz with the settings sent before the first block.
std::unique_ptr<kvhost::AudioModule> makeGlide(const Settings& s) {
    auto g = createModule(kGlide, 48000.0f, kBlock);
    g->setHostConnection("Voice/Active", s.voiceActive);
    g->setFloat(0, kEnhanced, s.enhanced);
    g->setParameter(0, kMode, s.mode);
    g->setParameter(0, kTime, s.timeMs);
    return g;
}

// Runs one block with the pitch and gate held at the given values. A host announces a new constant on an input
// that does not stream with a streaming-stop event at the change; without one a sleeping module would not see it.
void run(kvhost::AudioModule& g, float pitch, float gate, int frames = kBlock, bool announce = true) {
    // Tests that set the streaming state themselves pass announce = false, because these stop
    // events would overwrite the state they are checking.
    if (announce) {
        g.setStreaming(0, kPitch, false);
        g.setStreaming(0, kGate, false);
    }
    std::fill_n(g.input(kPitch), frames, pitch);
    std::fill_n(g.input(kGate), frames, gate);
    g.process(frames);
}

// The name becomes the test's suffix as well as its printed form, so it must be unique within its
// suite and hold only letters, digits and underscores.
struct PassCase {
    const char* name;
    Settings settings;
};

// GoogleTest finds this overload through the argument's type and prints the case name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class GlidePassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(GlidePassThrough, OutputIsTheInputBitForBit) {
    auto g = makeGlide(GetParam().settings);
    g->setStreaming(0, kPitch, true);
    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            // The pitch steps between about 0.3 and 0.7 every 37 samples, and the block number
            // flips the phase, so there is also a step at each block boundary. The tiny ramp makes
            // neighbouring samples differ, so a held or shifted sample would fail the exact
            // comparison. The gate toggles every 50 samples, which puts note edges at other places
            // than the pitch steps.
            g->input(kPitch)[i] = 0.3f + 0.4f * static_cast<float>((i / 37 + block) % 2) + 1e-7f * static_cast<float>(i);
            g->input(kGate)[i] = (i / 50) % 2 ? 1.0f : 0.0f;
        }
        g->process(kBlock);
        for (int i = 0; i < kBlock; ++i) ASSERT_EQ(g->output(kPitchOut)[i], g->input(kPitch)[i]) << "block " << block << " sample " << i;
    }
}

// Each case has one setting that turns the glide off while the others would allow it. A time of
// exactly 0.1 and an enhanced value of exactly 0.5 still count as off. Mode 0.7 truncates to 0 and
// passes the pitch through, although the streaming cases further down expect the same mode to mark
// the output as streaming.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlidePassThrough,
    ::testing::Values(PassCase{"ModeOff", {0.0f, 50.0f}}, PassCase{"TimeAtThreshold", {2.0f, 0.1f}},
                      PassCase{"TimeBelowThreshold", {2.0f, 0.05f}}, PassCase{"TimeNegative", {1.0f, -5.0f}},
                      PassCase{"ModeTruncatesToZero", {0.7f, 50.0f}}, PassCase{"ModeInfinite", {INFINITY, 50.0f}},
                      PassCase{"TimeNaN", {2.0f, NAN}}, PassCase{"NotEnhanced", {2.0f, 50.0f, 0.5f}},
                      PassCase{"VoiceInactive", {2.0f, 50.0f, 1.0f, 0.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Glide, LagCoversOneMinusOneOverEOfAStepInTheGlideTime) {
    auto g = makeGlide({2.0f, 10.0f});
    run(*g, 0.3f, 1.0f);
    EXPECT_EQ(g->output(kPitchOut)[0], 0.3f) << "the first pitch is taken without glide";
    run(*g, 0.7f, 1.0f);
    const float* out = g->output(kPitchOut);
    const double covered = (out[kBlock - 1] - 0.3) / 0.4;
    // The block of 480 samples is exactly one 10 ms time constant, so the last sample has covered
    // about 63.2 % of the step, near 0.553.
    EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 1e-6);
    // One pole: each sample covers the same fraction of what is left.
    const double c = 1.0 - std::exp(-1.0 / 480.0);
    // With c near 0.00208 the first sample already moves, to about 0.30083; a lag that started one
    // sample late would still give 0.3.
    EXPECT_NEAR(out[0], 0.3 + 0.4 * c, 1e-7);
    for (int i = 1; i < kBlock; ++i) ASSERT_GT(out[i], out[i - 1]);
}

TEST(Glide, LagTimeScalesWithTheSampleRate) {
    // The module is set up by hand because makeGlide is fixed at 48 kHz. At 96 kHz, 10 ms is 960
    // samples; a lag that kept the 48 kHz coefficient would cover 1 - exp(-2), about 86 %, instead
    // of 63 %.
    auto g = createModule(kGlide, 96000.0f, 960);
    g->setHostConnection("Voice/Active", 1.0f);
    g->setFloat(0, kEnhanced, 1.0f);
    g->setParameter(0, kMode, 2.0f);
    g->setParameter(0, kTime, 10.0f);
    run(*g, 0.3f, 1.0f, 960);
    run(*g, 0.7f, 1.0f, 960);
    EXPECT_NEAR((g->output(kPitchOut)[959] - 0.3) / 0.4, 1.0 - std::exp(-1.0), 1e-6);
}

// Here gap means the gate drops to zero for 16 samples between the notes, and jumps is the
// expected result: the second pitch is taken at once instead of being glided to.
struct NoteCase {
    const char* name;
    float mode;
    bool gap;
    bool jumps;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class GlideSecondNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(GlideSecondNote, GlidesOrJumpsByModeAndGate) {
    const NoteCase c = GetParam();
    auto g = makeGlide({c.mode, 20.0f});
    run(*g, 0.3f, 1.0f);
    run(*g, 0.3f, c.gap ? 0.0f : 1.0f, 16);  // a gap lets the gate fall between the notes
    run(*g, 0.7f, 1.0f);
    if (c.jumps) {
        EXPECT_EQ(g->output(kPitchOut)[0], 0.7f);
    } else {
        // With 20 ms, or 960 samples, the first gliding sample is about 0.3 + 0.4 * 0.00104 =
        // 0.3004. The bounds therefore tell a glide that has started from both a jump to 0.7 and
        // an output stuck at 0.3.
        EXPECT_GT(g->output(kPitchOut)[0], 0.3f);
        EXPECT_LT(g->output(kPitchOut)[0], 0.31f);
    }
}

// Only legato with a gap jumps. Mode 1.9 truncates to 1 and behaves as legato, while 1e30, far
// outside the integer range, has to act as the always-glide mode, unlike the infinite mode, which
// passes the pitch through.
INSTANTIATE_TEST_SUITE_P(Cases, GlideSecondNote,
                         ::testing::Values(NoteCase{"LegatoOverlapping", 1.0f, false, false},
                                           NoteCase{"LegatoWithGap", 1.0f, true, true},
                                           NoteCase{"LegatoFromFraction", 1.9f, true, true},
                                           NoteCase{"AlwaysOverlapping", 2.0f, false, false},
                                           NoteCase{"AlwaysWithGap", 2.0f, true, false},
                                           NoteCase{"HugeModeGlidesAlways", 1e30f, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Glide, GateCountsAsHighOnlyAboveAThousandth) {
    auto g = makeGlide({1.0f, 20.0f});
    run(*g, 0.3f, 1.0f);
    // If 0.001 counted as high, the gate would never fall, the next block would bring no new edge,
    // and its first sample would glide from 0.3 instead of jumping.
    run(*g, 0.3f, 0.001f, 16);  // 0.001 is not above 0.001: the gate falls
    run(*g, 0.7f, 0.0011f);
    EXPECT_EQ(g->output(kPitchOut)[0], 0.7f) << "a new gate edge in legato mode jumps";
}

TEST(Glide, ChangedPresetResetForgetsThePitchAndAnEqualValueDoesNot) {
    auto g = makeGlide({2.0f, 20.0f});
    run(*g, 0.3f, 1.0f);
    g->setInt(0, kPresetReset, 0);  // the value it already holds
    run(*g, 0.7f, 1.0f);
    EXPECT_LT(g->output(kPitchOut)[0], 0.31f) << "no change, no reset";

    // The gate stays high and mode 2 glides even across gaps, so only the changed reset value can
    // explain the exact jump to 0.2. Sending 5 again must leave the pitch in place: the next block
    // starts near 0.2004, not at 0.6.
    g->setInt(0, kPresetReset, 5);
    run(*g, 0.2f, 1.0f);
    EXPECT_EQ(g->output(kPitchOut)[0], 0.2f);
    g->setInt(0, kPresetReset, 5);
    run(*g, 0.6f, 1.0f);
    EXPECT_LT(g->output(kPitchOut)[0], 0.21f);
}

TEST(Glide, InactiveVoiceCopiesTheRawInputAndTracksItForTheNextNote) {
    auto g = makeGlide({2.0f, 20.0f});
    run(*g, 0.3f, 1.0f);
    g->setFloat(0, kVoiceActive, 0.0f);
    // The block length is a multiple of six, so the last sample is the final 0.6. That finite
    // value is what the next note must start from. The inactive voice copies NaN and the
    // infinities unchanged, whereas an active voice replaces them.
    const float raw[6] = {0.6f, NAN, INFINITY, -INFINITY, 1e-40f, 0.6f};
    std::fill_n(g->input(kGate), kBlock, 0.0f);
    for (int i = 0; i < kBlock; ++i) g->input(kPitch)[i] = raw[i % 6];
    g->process(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        const float want = raw[i % 6];
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(g->output(kPitchOut)[i])) << i;
        } else {
            EXPECT_EQ(g->output(kPitchOut)[i], want) << i;
        }
    }
    // The next note glides from the last pitch seen while silent.
    g->setFloat(0, kVoiceActive, 1.0f);
    run(*g, 0.2f, 1.0f);
    // 960 samples is the 20 ms glide time, so the first sample is expected near 0.5996, one step
    // down from 0.6 toward 0.2.
    const double c = 1.0 - std::exp(-1.0 / 960.0);
    EXPECT_NEAR(g->output(kPitchOut)[0], 0.6 + (0.2 - 0.6) * c, 1e-7);
}

TEST(Glide, FreshVoiceDoesNotTakeAPitchWhileInactive) {
    auto g = makeGlide({2.0f, 20.0f, 1.0f, 0.0f});
    // Unlike the test above, this voice has not yet held a pitch when it runs inactive. Had it
    // remembered 0.6, the active note would begin near 0.5996 instead of exactly at 0.2.
    run(*g, 0.6f, 0.0f);
    g->setFloat(0, kVoiceActive, 1.0f);
    run(*g, 0.2f, 1.0f);
    EXPECT_EQ(g->output(kPitchOut)[0], 0.2f);
}

TEST(Glide, NonFinitePitchGlidesTowardTheCentreAndLeavesNoTrace) {
    auto g = makeGlide({2.0f, 10.0f});
    run(*g, 0.3f, 1.0f);
    for (int i = 0; i < kBlock; ++i) g->input(kPitch)[i] = (i == 0) ? NAN : (i == 1 ? -INFINITY : 0.3f);
    g->process(kBlock);
    const float* out = g->output(kPitchOut);
    const double c = 1.0 - std::exp(-1.0 / 480.0);
    // The NaN is replaced by the centre pitch 0.5 as the glide target, so the first sample moves
    // from 0.3 to about 0.3004.
    EXPECT_NEAR(out[0], 0.3 + 0.2 * c, 1e-7);
    for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
    // Both blocks are needed. If each bad sample pulls toward 0.5, the error starts near 0.0008
    // and is still about 0.00011 after one more block, above the tolerance; the second brings it
    // to about 0.00004.
    run(*g, 0.3f, 1.0f);
    run(*g, 0.3f, 1.0f);
    EXPECT_NEAR(g->output(kPitchOut)[kBlock - 1], 0.3f, 1e-4f) << "settles back on the input";

    // In pass-through the same samples come out as the centre pitch.
    g->setParameter(0, kMode, 0.0f);
    run(*g, NAN, 1.0f, 4);
    EXPECT_EQ(g->output(kPitchOut)[0], 0.5f);
}

// One flag holds the whole expectation: when the output does not stream, the module must also
// allow sleep and later be asleep, and when it streams, neither may happen.
struct StreamCase {
    const char* name;
    Settings settings;
    bool inputStreams;
    bool outputStreams;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class GlideStreaming : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GlideStreaming, StreamsWhileGlidingOrFollowingAStreamingInput) {
    const StreamCase c = GetParam();
    auto g = makeGlide(c.settings);
    g->setStreaming(0, kPitch, c.inputStreams);
    // The input is a constant 0.4 throughout, so a gliding case must report streaming because of
    // its settings, even though the pitch never moves.
    run(*g, 0.4f, 1.0f, kBlock, false);
    EXPECT_EQ(g->outputStreaming(kPitchOut), c.outputStreams);
    EXPECT_EQ(g->sleepAllowed(), !c.outputStreams);
    run(*g, 0.4f, 1.0f, kBlock, false);
    run(*g, 0.4f, 1.0f, kBlock, false);
    EXPECT_EQ(g->asleep(), !c.outputStreams);
}

// These cases put the streaming cutoff for the mode between 0.5 and 0.7, not at the truncated
// integer. An infinite time counts as no glide, and with the glide off the output streams only if
// the pitch input does.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlideStreaming,
    ::testing::Values(StreamCase{"Gliding", {2.0f, 10.0f}, false, true},
                      StreamCase{"GlidingStreamingInput", {1.0f, 10.0f}, true, true},
                      StreamCase{"ModeOffStill", {0.0f, 10.0f}, false, false},
                      StreamCase{"ModeOffStreamingInput", {0.0f, 10.0f}, true, true},
                      StreamCase{"ModeFractionCountsAsOn", {0.7f, 10.0f}, false, true},
                      StreamCase{"ModeAtHalf", {0.5f, 10.0f}, false, false},
                      StreamCase{"TimeAtThreshold", {2.0f, 0.1f}, false, false},
                      StreamCase{"TimeInfinite", {2.0f, INFINITY}, false, false},
                      StreamCase{"EnhancedAtHalf", {2.0f, 10.0f, 0.5f}, false, false},
                      StreamCase{"VoiceInactive", {2.0f, 10.0f, 1.0f, 0.0f}, false, false},
                      StreamCase{"VoiceInactiveStreamingInput", {2.0f, 10.0f, 1.0f, 0.0f}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each step changes one condition and the state carries over: the input stops streaming, then the
// glide is switched on and makes the output stream again, then the voice goes inactive and ends
// it. The blocks run without announcements so that only these events can change the result.
TEST(Glide, StreamingFollowsTheInputWhenItStopsAndGlideEnds) {
    auto g = makeGlide({0.0f, 10.0f});
    g->setStreaming(0, kPitch, true);
    run(*g, 0.4f, 1.0f, kBlock, false);
    EXPECT_TRUE(g->outputStreaming(kPitchOut));
    g->setStreaming(10, kPitch, false);
    run(*g, 0.4f, 1.0f, kBlock, false);
    EXPECT_FALSE(g->outputStreaming(kPitchOut));
    g->setParameter(20, kMode, 1.0f);
    run(*g, 0.4f, 1.0f, kBlock, false);
    EXPECT_TRUE(g->outputStreaming(kPitchOut));
    g->setFloat(30, kVoiceActive, 0.0f);
    run(*g, 0.4f, 1.0f, kBlock, false);
    EXPECT_FALSE(g->outputStreaming(kPitchOut));
}

}  // namespace
