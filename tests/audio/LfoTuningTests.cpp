// LFO tuning: the source table, key follow, the tempo-synced rate table, start phase, streaming and sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

// Checks the rate and phase outputs of the LFO tuning module one block at a time. makeLfo builds a
// module with tempo, enhanced and source set, a test then writes parameters, and run holds both
// inputs at constants and processes a block. Expected values come from rowOf, which maps a source
// to its parameter ids, and syncRate, which turns tempo and division into a control value. Module
// state persists between run calls, so tests that change a tempo, source or parameter rely on the
// order of their steps.
constexpr const char* kLfo = "BKW Korvel2Plus LFO Tuning";
constexpr int kRate = kv25::pinId(kv25::lfoTuningModule, "Original rate");
constexpr int kPitch = kv25::pinId(kv25::lfoTuningModule, "Voice pitch");
constexpr int kEnhanced = kv25::pinId(kv25::lfoTuningModule, "Enhanced");
constexpr int kRateOut = kv25::pinId(kv25::lfoTuningModule, "Rate out");
constexpr int kPhaseOut = kv25::pinId(kv25::lfoTuningModule, "Phase out");
constexpr int kSource = kv25::pinId(kv25::lfoTuningModule, "Source ID");
constexpr int kTempo = kv25::pinId(kv25::lfoTuningModule, "Tempo");
constexpr int kBlock = 64;
// Length of one LFO cycle in beats, indexed by k. Each entry is half the one before it, so a step
// up in k doubles the rate and raises the control by 0.1; k = 7 is one beat.
constexpr double kDivisions[11] = {128, 64, 32, 16, 8, 4, 2, 1, 0.5, 0.25, 0.125};

std::unique_ptr<kvhost::AudioModule> makeLfo(int32_t source, float enhanced = 1.0f, float bpm = 120.0f) {
    auto m = createModule(kLfo, 48000.0f, kBlock);
    m->setHostConnection("Time/BPM", bpm);
    m->setFloat(0, kEnhanced, enhanced);
    m->setInt(0, kSource, source);
    return m;
}

// Runs one block with both inputs held. A new constant on an input that does not stream comes with a
// streaming-stop event, as a host sends it; without one a sleeping module would not see the change.
void run(kvhost::AudioModule& m, float rate, float pitch, bool announce = true) {
    // Callers that set the streaming flags themselves pass false, because the stop events posted
    // here would cancel a stream they have just started.
    if (announce) {
        m.setStreaming(0, kRate, false);
        m.setStreaming(0, kPitch, false);
    }
    std::fill_n(m.input(kRate), kBlock, rate);
    std::fill_n(m.input(kPitch), kBlock, pitch);
    m.process(kBlock);
}

// One cycle per division at the (clamped) tempo, as a pitch-law control.
float syncRate(double bpm, int k) {
    // Clamping first also keeps a tempo of 0 away from the logarithm.
    bpm = std::clamp(bpm, 20.0, 400.0);
    // At 120 bpm and k = 7 the rate is 120 / 60 / 1 = 2 Hz, and (log2(2 / 440) + 5) x 0.1 =
    // -0.278136. The work is done in double and narrowed once at the end, which matters because
    // many tests compare the result exactly.
    return static_cast<float>((std::log2(bpm / 60.0 / kDivisions[k] / 440.0) + 5.0) * 0.1);
}

// The phase and key follow parameters of a source row: only resonance and pan LFOs of the four oscillators have them.
struct Row {
    // A value of -1 means that the source has no such parameter. Callers test for it before using
    // the id, and the expected phase or key follow is then 0.
    int phase = -1;
    int keyFollow = -1;
    int sync = -1;
};
Row rowOf(int32_t source) {
    const int r = std::clamp(source, 0, 17);
    Row row;
    row.sync = kv25::parameterId("OSC 1 PITCH LFO SYNC") + r;
    // Rows 0 to 15 are four per oscillator; rows 16 and 17 are global and have a sync parameter
    // only. The test on r < 16 is needed for clarity of that split, while the remainder picks
    // resonance (2) or pan (3).
    if (r < 16 && r % 4 >= 2) {
        // Ids advance by 4 per oscillator, with each key follow directly after its phase. Source
        // 14 gives remainder 2 and oscillator index 3, so its phase is OSC 1 RES LFO PHASE + 12. A
        // reordered parameter table would break this arithmetic.
        row.phase = (r % 4 == 2 ? kv25::parameterId("OSC 1 RES LFO PHASE") : kv25::parameterId("OSC 1 PAN LFO PHASE")) + 4 * (r / 4);
        row.keyFollow = row.phase + 1;
    }
    return row;
}

TEST(LfoTuning, NotEnhancedPassesTheRateOnAndGivesPhaseZeroWhateverTheParameters) {
    // The value 0.5 is included because enhanced takes effect only above it. Row 3 has phase, key
    // follow and sync, so any of the three parameters set below would show in the outputs if it
    // were applied.
    for (float enhanced : {0.0f, 0.5f}) {
        auto m = makeLfo(3, enhanced);
        m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO PHASE"), 90.0f);
        m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO KEY FOLLOW"), 100.0f);
        m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO SYNC"), 1.0f);
        const float rates[8] = {0.1f, -0.3f, 0.0f, NAN, INFINITY, -7.0f, 1e-40f, -0.0f};
        for (int i = 0; i < kBlock; ++i) {
            m->input(kRate)[i] = rates[i % 8];
            m->input(kPitch)[i] = (i % 5 == 0) ? INFINITY : 0.9f;
        }
        m->process(kBlock);
        // Bytes are compared because NaN never equals itself and -0.0 equals 0.0; a float
        // comparison would fail on the first and miss a lost sign on the second.
        EXPECT_EQ(std::memcmp(m->output(kRateOut), m->input(kRate), kBlock * sizeof(float)), 0) << enhanced;
        for (int i = 0; i < kBlock; ++i) ASSERT_EQ(m->output(kPhaseOut)[i], 0.0f);
    }
}

class LfoSourceRow : public ::testing::TestWithParam<int32_t> {};

// Every phase and key follow parameter gets its own value, so a wrong row or pin shows as a wrong figure.
TEST_P(LfoSourceRow, ReadsThePhaseKeyFollowAndSyncOfItsRowOnly) {
    const int32_t source = GetParam();
    const Row row = rowOf(source);
    for (bool ownSync : {false, true}) {
        auto m = makeLfo(source);
        // Phases and key follows (OSC 1 PAN LFO PHASE .. OSC 4 RES LFO KEY FOLLOW), then the 18 syncs.
        const int firstPhase = kv25::parameterId("OSC 1 PAN LFO PHASE"), lastPhase = kv25::parameterId("OSC 4 RES LFO KEY FOLLOW");
        const int firstSync = kv25::parameterId("OSC 1 PITCH LFO SYNC"), lastSync = kv25::parameterId("GLOBAL CUT LFO SYNC");
        for (int j = firstPhase; j <= lastPhase; ++j) m->setParameter(0, j, static_cast<float>(j - firstPhase + 5));
        // Every other row's sync is on in the first pass; only the row's own in the second.
        for (int j = firstSync; j <= lastSync; ++j) m->setParameter(0, j, (j == row.sync) == ownSync ? 1.0f : 0.0f);
        run(*m, -0.3f, 0.8f);
        // The 80 restates the value written above, j - firstPhase + 5, and so relies on OSC 1 PAN
        // LFO PHASE having id 85. For source 3 the key follow id is 86, its value is 6 percent and
        // kf is 0.06.
        const float kf = row.keyFollow >= 0 ? 0.01f * static_cast<float>(row.keyFollow - 80) : 0.0f;
        const float base = ownSync ? syncRate(120.0, 7) : -0.3f;
        const float phase = row.phase >= 0 ? -static_cast<float>(row.phase - 80) / 180.0f : 0.0f;
        // Key follow scales the distance of the pitch from 0.5. With pitch 0.8 and kf 0.06 it adds
        // 0.3 x 0.06 = 0.018 to the base, whether that base is the input rate or the synced one.
        EXPECT_FLOAT_EQ(m->output(kRateOut)[kBlock - 1], base + (0.8f - 0.5f) * kf) << "own sync " << ownSync;
        EXPECT_FLOAT_EQ(m->output(kPhaseOut)[kBlock - 1], phase);
    }
}

// Sources above 17 must act as 17 and negative ones as 0. The two integer extremes catch index
// arithmetic done before the clamp.
INSTANTIATE_TEST_SUITE_P(AllRowsAndClamping, LfoSourceRow,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 25, -3,
                                           INT_MIN, INT_MAX));

TEST(LfoTuning, SourceIdChangeSwitchesTheRow) {
    auto m = makeLfo(25);
    m->setParameter(0, kv25::parameterId("GLOBAL CUT LFO SYNC"), 1.0f);
    run(*m, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(m->output(kRateOut)[0], syncRate(120.0, 10)) << "25 acts as 17";
    m->setInt(0, kSource, -3);
    run(*m, 0.0f, 0.5f);
    // The sync of row 17 is still on here, so a module that kept the old row would give the synced
    // rate instead of the input's 0.
    EXPECT_EQ(m->output(kRateOut)[0], 0.0f) << "-3 acts as 0, whose sync is off";
    m->setParameter(0, kv25::parameterId("OSC 1 PITCH LFO SYNC"), 1.0f);
    run(*m, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(m->output(kRateOut)[0], syncRate(120.0, 10));
}

struct DivisionCase {
    float rate;
    int k;
};

void PrintTo(const DivisionCase& c, std::ostream* os) { *os << "rate " << c.rate << " -> k " << c.k; }

class LfoSyncDivision : public ::testing::TestWithParam<DivisionCase> {};

TEST_P(LfoSyncDivision, RateChoosesTheNoteDivision) {
    const DivisionCase c = GetParam();
    auto m = makeLfo(0);
    m->setParameter(0, kv25::parameterId("OSC 1 PITCH LFO SYNC"), 1.0f);
    run(*m, c.rate, 0.5f);
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(m->output(kRateOut)[i], syncRate(120.0, c.k)) << "rate " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(Cases, LfoSyncDivision,
                         ::testing::Values(DivisionCase{-1.0f, 0}, DivisionCase{-2.0f, 0}, DivisionCase{0.0f, 10},
                                           DivisionCase{5.0f, 10}, DivisionCase{-0.3f, 7}, DivisionCase{-0.5f, 5},
                                           DivisionCase{-0.75f, 3},  // 2.5 rounds away from zero
                                           DivisionCase{-0.25f, 8},  // 7.5
                                           DivisionCase{-0.96f, 0}, DivisionCase{-0.94f, 1}, DivisionCase{NAN, 0},
                                           DivisionCase{INFINITY, 0}, DivisionCase{-INFINITY, 0}, DivisionCase{1e30f, 10},
                                           DivisionCase{3e38f, 0}));  // (3e38 + 1) x 10 overflows to infinity in float

TEST(LfoTuning, OneBeatAt120BpmIsTheExpectedControl) {
    auto m = makeLfo(16);
    m->setParameter(0, kv25::parameterId("GLOBAL PITCH LFO SYNC"), 0.75f);
    run(*m, -0.3f, 0.5f);
    // A literal is used instead of syncRate, so an error shared by the helper and the module would
    // still be noticed.
    EXPECT_NEAR(m->output(kRateOut)[0], -0.2781359714, 1e-7);
    // Sync counts only above 0.5.
    m->setParameter(0, kv25::parameterId("GLOBAL PITCH LFO SYNC"), 0.5f);
    run(*m, -0.3f, 0.5f);
    EXPECT_EQ(m->output(kRateOut)[0], -0.3f);
}

TEST(LfoTuning, TempoIsClampedAndFollowedAcrossChanges) {
    auto m = makeLfo(0, 1.0f, 10.0f);
    m->setParameter(0, kv25::parameterId("OSC 1 PITCH LFO SYNC"), 1.0f);
    run(*m, -0.3f, 0.5f);
    EXPECT_EQ(m->output(kRateOut)[0], syncRate(20.0, 7)) << "10 bpm counts as 20";
    // The initial tempo came from the host connection; these arrive as events on the tempo pin.
    // Infinities are clamped like other tempos, to 400 and 20, and are not replaced by a default.
    for (const float bpm : {1000.0f, 400.0f, 60.0f, 120.0f, INFINITY, -INFINITY, 0.0f, 20.0f, 97.5f}) {
        m->setFloat(0, kTempo, bpm);
        run(*m, -0.3f, 0.5f);
        EXPECT_EQ(m->output(kRateOut)[0], syncRate(bpm == INFINITY ? 400.0 : (bpm == -INFINITY ? 20.0 : bpm), 7)) << bpm;
    }
    // Half the tempo is one octave (0.1) lower.
    m->setFloat(0, kTempo, 60.0f);
    run(*m, -0.3f, 0.5f);
    const float slow = m->output(kRateOut)[0];
    m->setFloat(0, kTempo, 120.0f);
    run(*m, -0.3f, 0.5f);
    EXPECT_NEAR(m->output(kRateOut)[0] - slow, 0.1, 1e-6);
}

TEST(LfoTuning, KeyFollowAddsTheScaledPitchOffsetWithAndWithoutSync) {
    auto m = makeLfo(2);
    m->setParameter(0, kv25::parameterId("OSC 1 RES LFO KEY FOLLOW"), 50.0f);
    run(*m, 0.2f, 0.9f);
    EXPECT_FLOAT_EQ(m->output(kRateOut)[0], 0.2f + 0.4f * 0.5f);
    run(*m, 0.2f, 0.1f);
    EXPECT_FLOAT_EQ(m->output(kRateOut)[0], 0.2f - 0.4f * 0.5f);
    m->setParameter(0, kv25::parameterId("OSC 1 RES LFO SYNC"), 1.0f);
    run(*m, -0.3f, 0.9f);
    // The input rate alone chooses the division, and key follow is added afterwards. If the 0.2
    // were added first, -0.3 would become -0.1 and select k = 9 instead of 7.
    EXPECT_FLOAT_EQ(m->output(kRateOut)[0], syncRate(120.0, 7) + 0.4f * 0.5f);
}

TEST(LfoTuning, NonFiniteVoicePitchAddsNoKeyFollow) {
    // Zero key follow is tested as well because 0 x infinity is NaN: a plain multiplication would
    // spoil the rate even with key follow off.
    for (const float kfPercent : {0.0f, 50.0f}) {
        auto m = makeLfo(3);
        m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO KEY FOLLOW"), kfPercent);
        for (const float pitch : {NAN, INFINITY, -INFINITY}) {
            run(*m, 0.2f, pitch);
            EXPECT_EQ(m->output(kRateOut)[0], 0.2f) << kfPercent << " " << pitch;
        }
    }
}

TEST(LfoTuning, PhaseIsTheNegatedParameterInHalfTurnsAndConstantPerBlock) {
    // The scale is 180 degrees to 1.0 with the sign turned, so 90 gives -0.5. The result is not
    // wrapped: -180 gives 1.0.
    for (const auto& [degrees, want] : {std::pair{90.0f, -0.5f}, {-180.0f, 1.0f}, {0.0f, 0.0f}, {45.0f, -0.25f}}) {
        auto m = makeLfo(7);
        m->setParameter(0, kv25::parameterId("OSC 2 PAN LFO PHASE"), degrees);
        run(*m, 0.1f, 0.5f);
        for (int i = 0; i < kBlock; ++i) ASSERT_EQ(m->output(kPhaseOut)[i], want) << degrees;
        EXPECT_FALSE(m->outputStreaming(kPhaseOut));
    }
}

TEST(LfoTuning, ParametersAreReadWithoutTheNonFiniteRule) {
    auto m = makeLfo(3);
    m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO PHASE"), INFINITY);
    m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO KEY FOLLOW"), NAN);
    m->setStreaming(0, kPitch, true);
    // No stop events are announced, since the last check needs the pitch input to be streaming
    // still. The pitch is finite, so the NaN in the rate can come only from the key follow
    // parameter.
    run(*m, 0.2f, 0.7f, false);
    EXPECT_EQ(m->output(kPhaseOut)[0], -INFINITY);
    EXPECT_TRUE(std::isnan(m->output(kRateOut)[0]));
    EXPECT_TRUE(m->outputStreaming(kRateOut)) << "a NaN key follow is not 0, so the pitch is followed";
}

// The rate output streams when the rate input does, even if not enhanced. A streaming pitch counts
// only when enhanced is above 0.5 and the row has a non-zero key follow, which may be negative.
struct StreamCase {
    const char* name;
    int32_t source;
    float enhanced;
    float keyFollow;
    bool rateStreams;
    bool pitchStreams;
    bool want;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LfoStreaming : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LfoStreaming, RateStreamsWithItsInputsAndPhaseNever) {
    const StreamCase c = GetParam();
    auto m = makeLfo(c.source, c.enhanced);
    const Row row = rowOf(c.source);
    // Source 16 has no key follow parameter, so the 50 in its case is never written and its pitch
    // must not make the output stream.
    if (row.keyFollow >= 0) m->setParameter(0, row.keyFollow, c.keyFollow);
    m->setStreaming(0, kRate, c.rateStreams);
    m->setStreaming(0, kPitch, c.pitchStreams);
    run(*m, 0.1f, 0.5f, false);
    EXPECT_EQ(m->outputStreaming(kRateOut), c.want);
    EXPECT_FALSE(m->outputStreaming(kPhaseOut));
    EXPECT_EQ(m->sleepAllowed(), !c.want);
    // Two more blocks without new events give the module the chance to fall asleep. Permission is
    // checked after the first block, actual sleep after the third.
    run(*m, 0.1f, 0.5f, false);
    run(*m, 0.1f, 0.5f, false);
    EXPECT_EQ(m->asleep(), !c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, LfoStreaming,
                         ::testing::Values(StreamCase{"Still", 3, 1.0f, 50.0f, false, false, false},
                                           StreamCase{"RateStreams", 0, 0.0f, 0.0f, true, false, true},
                                           StreamCase{"PitchFollowed", 3, 1.0f, 50.0f, false, true, true},
                                           StreamCase{"PitchWithoutKeyFollow", 3, 1.0f, 0.0f, false, true, false},
                                           StreamCase{"PitchNotEnhanced", 3, 0.5f, 50.0f, false, true, false},
                                           StreamCase{"PitchRowWithoutKeyFollow", 16, 1.0f, 50.0f, false, true, false},
                                           StreamCase{"PitchNegativeKeyFollow", 14, 1.0f, -20.0f, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LfoTuning, StreamingFollowsChangesOfKeyFollowAndInputs) {
    auto m = makeLfo(3);
    m->setStreaming(0, kPitch, true);
    run(*m, 0.1f, 0.5f, false);
    EXPECT_FALSE(m->outputStreaming(kRateOut));
    // The pitch has been streaming all along, so the parameter change at frame 10 alone has to
    // switch the output to streaming. The flag is read after the block and shows the state after
    // that event.
    m->setParameter(10, kv25::parameterId("OSC 1 PAN LFO KEY FOLLOW"), 30.0f);
    run(*m, 0.1f, 0.5f, false);
    EXPECT_TRUE(m->outputStreaming(kRateOut));
    // Key follow stays at 30, so the output must stop because its one streaming source has
    // stopped.
    m->setStreaming(10, kPitch, false);
    run(*m, 0.1f, 0.5f, false);
    EXPECT_FALSE(m->outputStreaming(kRateOut));
}

}  // namespace
