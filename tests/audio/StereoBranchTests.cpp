// Stereo branch: the pan law and its clamps, the 0.5 boundary of "Enhanced", streaming of the selected pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"

namespace {

// Feeds the module one block of known signals and compares its outputs with gains worked out in
// the test. With "Enhanced" above 0.5 the analog pair comes out scaled by Level, On and Pan;
// otherwise the legacy pair comes out as it is. The pan cases hold the controls constant or vary
// them per sample, and the remaining ones cover the choice of pair, its streaming state and a
// switch in mid-block. Inputs have to be filled and events queued before process, and the input
// buffers are read again afterwards to work out the expected values.
constexpr const char* kBranch = "BKW Korvel2Plus Stereo Branch";
constexpr int kOriginalL = kv25::pinId(kv25::stereoBranchModule, "Original L");
constexpr int kOriginalR = kv25::pinId(kv25::stereoBranchModule, "Original R");
constexpr int kAnalogL = kv25::pinId(kv25::stereoBranchModule, "Analog L");
constexpr int kAnalogR = kv25::pinId(kv25::stereoBranchModule, "Analog R");
constexpr int kLevel = kv25::pinId(kv25::stereoBranchModule, "Level");
constexpr int kOn = kv25::pinId(kv25::stereoBranchModule, "On");
constexpr int kPan = kv25::pinId(kv25::stereoBranchModule, "Pan");
constexpr int kEnhanced = kv25::pinId(kv25::stereoBranchModule, "Enhanced");
constexpr int kOutL = kv25::pinId(kv25::stereoBranchModule, "L out");
constexpr int kOutR = kv25::pinId(kv25::stereoBranchModule, "R out");
constexpr int kFrames = 16;
// The gain of each side with pan in the middle. With p = 2 x pan held to -1..1, the left gain is
// this times sqrt(1 - p) and the right gain this times sqrt(1 + p). Pan 0.5 gives p = 1, so 0 on
// the left and 56.57 x 1.414 = 80 on the right; the sum of the squared gains stays 6400 at every
// pan.
constexpr double kCentreGain = 56.568542494923797;  // 40 x sqrt 2

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Writes exactly one block, so the module must have been created with a block size of at least
// kFrames.
void fill(kvhost::AudioModule& m, int pin, float value) {
    for (int i = 0; i < kFrames; ++i) m.input(pin)[i] = value;
}

// Distinct, small analog and legacy signals, so a swapped or copied channel shows.
void fillSignals(kvhost::AudioModule& m) {
    // Both left signals stay positive and both right ones negative over the 16 frames, so a
    // swapped side shows in the sign as well as in the size.
    for (int i = 0; i < kFrames; ++i) {
        m.input(kOriginalL)[i] = 0.25f + 0.001f * static_cast<float>(i);
        m.input(kOriginalR)[i] = -0.5f + 0.002f * static_cast<float>(i);
        m.input(kAnalogL)[i] = 0.01f + 0.0003f * static_cast<float>(i);
        m.input(kAnalogR)[i] = -0.02f + 0.0005f * static_cast<float>(i);
    }
}

struct PanCase {
    const char* name;
    float level, on, pan;
    // The whole expected gain, with Level and On already multiplied in.
    double leftGain, rightGain;  // times the analog input
};

class StereoBranchPan : public ::testing::TestWithParam<PanCase> {};

TEST_P(StereoBranchPan, ScalesAndPlacesTheAnalogPair) {
    const PanCase c = GetParam();
    auto m = createModule(kBranch, 48000.0f, kFrames);
    fillSignals(*m);
    fill(*m, kLevel, c.level);
    fill(*m, kOn, c.on);
    fill(*m, kPan, c.pan);
    m->setFloat(0, kEnhanced, 1.0f);
    m->process(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double wantL = static_cast<double>(m->input(kAnalogL)[i]) * c.leftGain;
        const double wantR = static_cast<double>(m->input(kAnalogR)[i]) * c.rightGain;
        // The tolerance is relative, so it shrinks to zero where the expected gain is 0: a muted
        // side must be exactly zero, and a NaN fails too.
        EXPECT_NEAR(m->output(kOutL)[i], wantL, 1e-6 * std::fabs(wantL)) << i;
        EXPECT_NEAR(m->output(kOutR)[i], wantR, 1e-6 * std::fabs(wantR)) << i;
    }
}

// QuarterRight has p = 0.5, which gives gains of 40 and about 69.28. LevelAndOnMultiply shows that
// On is a factor and not a mere switch: 0.5 x 3 = 1.5. A negative or NaN Level or On mutes both
// sides, while a pan beyond the ends, even an infinite one, counts as hard left or right.
INSTANTIATE_TEST_SUITE_P(
    Cases, StereoBranchPan,
    ::testing::Values(PanCase{"Centre", 1.0f, 1.0f, 0.0f, kCentreGain, kCentreGain},
                      PanCase{"HardRight", 1.0f, 1.0f, 0.5f, 0.0, 80.0},
                      PanCase{"BeyondRightClamps", 1.0f, 1.0f, 2.0f, 0.0, 80.0},
                      PanCase{"InfiniteRightClamps", 1.0f, 1.0f, kInf, 0.0, 80.0},
                      PanCase{"HardLeft", 1.0f, 1.0f, -0.5f, 80.0, 0.0},
                      PanCase{"BeyondLeftClamps", 1.0f, 1.0f, -3.0f, 80.0, 0.0},
                      PanCase{"QuarterRight", 1.0f, 1.0f, 0.25f, kCentreGain * std::sqrt(0.5), kCentreGain * std::sqrt(1.5)},
                      PanCase{"LevelAndOnMultiply", 0.5f, 3.0f, 0.0f, 1.5 * kCentreGain, 1.5 * kCentreGain},
                      PanCase{"OnNegative", 1.0f, -1.0f, 0.0f, 0.0, 0.0},
                      PanCase{"OnNaN", 1.0f, kNaN, 0.0f, 0.0, 0.0},
                      PanCase{"LevelNegative", -1.0f, 1.0f, 0.2f, 0.0, 0.0},
                      PanCase{"LevelNaN", kNaN, 1.0f, -0.2f, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The pan a sample: a ramp, one that moves on the first frame alone and one on the last frame alone (where the rest
// of the block holds, the held roots must not reach the frame that differs).
struct PanPattern {
    const char* name;
    // A plain function pointer, so the lambdas in the table below must not capture anything.
    float (*pan)(int i);
};

class StereoBranchPanPerSample : public ::testing::TestWithParam<PanPattern> {};

TEST_P(StereoBranchPanPerSample, FollowsLevelOnAndPanPerSample) {
    auto m = createModule(kBranch, 48000.0f, kFrames);
    fillSignals(*m);
    for (int i = 0; i < kFrames; ++i) {
        // Climbs from 0 to 1.5, so each frame needs a gain of its own and a value held over the
        // block would show.
        m->input(kLevel)[i] = 0.1f * static_cast<float>(i);
        m->input(kOn)[i] = i % 3 == 1 ? 0.0f : 1.0f;  // on at the first and last frames
        m->input(kPan)[i] = GetParam().pan(i);
    }
    m->setFloat(0, kEnhanced, 1.0f);
    m->process(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double g = kCentreGain * m->input(kLevel)[i] * m->input(kOn)[i];
        // The pan law again in double precision. In LastFrameAlone, frame 15 has pan 0.3, so p =
        // 0.6, and Level 1.5: the gains are 84.85 x sqrt(0.4) = 53.7 on the left and 84.85 x
        // sqrt(1.6) = 107.3 on the right.
        const double p = std::clamp(2.0 * m->input(kPan)[i], -1.0, 1.0);
        // The tolerance is absolute here; the expected outputs stay below about 1.6, where 1e-6
        // leaves room for a few float roundings.
        EXPECT_NEAR(m->output(kOutL)[i], m->input(kAnalogL)[i] * g * std::sqrt(1.0 - p), 1e-6) << i;
        EXPECT_NEAR(m->output(kOutR)[i], m->input(kAnalogR)[i] * g * std::sqrt(1.0 + p), 1e-6) << i;
    }
}

// The ramp goes from -0.5 to 0.5, so p covers -1 to 1 and reaches both ends without relying on the
// clamp. The other two patterns jump between p = 0.6 and p = -0.2.
INSTANTIATE_TEST_SUITE_P(
    Patterns, StereoBranchPanPerSample,
    ::testing::Values(PanPattern{"Ramp", [](int i) { return -0.5f + static_cast<float>(i) / (kFrames - 1); }},
                      PanPattern{"FirstFrameAlone", [](int i) { return i == 0 ? 0.3f : -0.1f; }},
                      PanPattern{"LastFrameAlone", [](int i) { return i == kFrames - 1 ? 0.3f : -0.1f; }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SwitchCase {
    float enhanced;
    bool analog;  // the analog pair is processed and its streaming followed
};

class StereoBranchEnhanced : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(StereoBranchEnhanced, SelectsThePairAndFollowsItsStreaming) {
    const SwitchCase c = GetParam();
    // Only one pair streams in each round, so the output's streaming state tells which pair the
    // module follows.
    for (const bool originalStreams : {false, true}) {
        SCOPED_TRACE(originalStreams ? "legacy pair streams" : "analog pair streams");
        auto m = createModule(kBranch, 48000.0f, kFrames);
        fillSignals(*m);
        fill(*m, kLevel, 1.0f);
        fill(*m, kOn, 1.0f);
        fill(*m, kPan, 0.0f);
        // One side of each pair is enough to stream.
        m->setStreaming(0, originalStreams ? kOriginalR : kAnalogL, true);
        m->setFloat(0, kEnhanced, c.enhanced);
        m->process(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            if (c.analog) {
                EXPECT_FLOAT_EQ(m->output(kOutL)[i], static_cast<float>(m->input(kAnalogL)[i] * kCentreGain)) << i;
            } else {
                // Compared exactly: Level, On and Pan are set here too but must not touch the
                // legacy pair.
                EXPECT_EQ(m->output(kOutL)[i], m->input(kOriginalL)[i]) << i;
                EXPECT_EQ(m->output(kOutR)[i], m->input(kOriginalR)[i]) << i;
            }
        }
        // True when the selected pair is the one that streams: analog selected with the analog
        // pair streaming, or legacy selected with the legacy pair streaming.
        const bool streams = c.analog != originalStreams;
        EXPECT_EQ(m->outputStreaming(kOutL), streams);
        // Both outputs are expected to stream although only one side of the pair does.
        EXPECT_EQ(m->outputStreaming(kOutR), streams);
        EXPECT_EQ(m->sleepAllowed(), !streams);
    }
}

// Exactly 0.5 still selects the legacy pair, and 0.5000001f lies just two float steps above it. A
// single "greater than 0.5" gives the whole table, since any such comparison with NaN is false.
INSTANTIATE_TEST_SUITE_P(Values, StereoBranchEnhanced,
                         ::testing::Values(SwitchCase{0.0f, false}, SwitchCase{0.5f, false}, SwitchCase{kNaN, false},
                                           SwitchCase{0.5000001f, true}, SwitchCase{1.0f, true}));

TEST(StereoBranch, LegacyPairIsCopiedUnchecked) {
    auto m = createModule(kBranch, 48000.0f, kFrames);
    fillSignals(*m);
    // Each odd value has a frame of its own, so the checks below also show that it stays in its
    // place.
    m->input(kOriginalL)[3] = kInf;
    m->input(kOriginalR)[4] = 5.0e6f;
    m->input(kOriginalR)[5] = kNaN;
    m->setFloat(0, kEnhanced, 0.0f);
    m->process(kFrames);
    EXPECT_EQ(m->output(kOutL)[3], kInf);
    EXPECT_EQ(m->output(kOutR)[4], 5.0e6f);
    // NaN is unequal even to itself, so EXPECT_EQ could not check this one.
    EXPECT_TRUE(std::isnan(m->output(kOutR)[5]));
}

TEST(StereoBranch, EnhancedSwitchesAtItsEventFrameAndStreamingFollows) {
    auto m = createModule(kBranch, 48000.0f, kFrames);
    fillSignals(*m);
    fill(*m, kLevel, 1.0f);
    fill(*m, kOn, 1.0f);
    // Hard right gives the left side a gain of 0, so the left output shows the switch as a step
    // from the legacy signal to exact zero, and the right side gets the full 80.
    fill(*m, kPan, 0.5f);
    m->setStreaming(0, kOriginalL, true);
    m->setFloat(0, kEnhanced, 0.0f);
    // The second event falls inside the same block, so frames 0 to 7 must still come from the
    // legacy pair and frames 8 to 15 from the analog one.
    m->setFloat(8, kEnhanced, 1.0f);
    m->process(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(m->output(kOutL)[i], i < 8 ? m->input(kOriginalL)[i] : 0.0f) << i;
        if (i >= 8) {
            EXPECT_FLOAT_EQ(m->output(kOutR)[i], 80.0f * m->input(kAnalogR)[i]) << i;
        }
    }
    // Streaming stops at frame 8, where the (silent) analog pair is selected.
    bool stopped = false;
    for (const auto& e : m->streamingEvents()) stopped = stopped || (e.pinId == kOutL && !e.streaming && e.time == 8);
    EXPECT_TRUE(stopped);
    // The event above shows when streaming stopped; this shows that it was still off at the end of
    // the block.
    EXPECT_FALSE(m->outputStreaming(kOutL));
}

}  // namespace
