// Legacy FX gate: the sanitising copy, the mute, and the two senses of "Enhanced" at 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"

namespace {

// Drives the gate module through its pins and checks its outputs against the inputs of the same
// index. A test builds its own module, fills inputs and places pin events, then runs a single
// block and reads samples, streaming flags and sleep permission, which describe the state once
// that block is done. Outputs are addressed as kOut + j, so the four wet outputs must have
// consecutive pin ids.
constexpr const char* kGate = "BKW Korvel2Plus Legacy FX Gate";
constexpr int kEnhanced = kv25::pinId(kv25::legacyFxGateModule, "Enhanced");
constexpr int kOut = kv25::pinId(kv25::legacyFxGateModule, "Wet out 0");

// The copy holds up to and including 0.5, streaming holds below 0.5. At exactly 0.5 the samples
// still come through while the output is marked as not streaming; at 0.51 they are zeros.
struct GateCase {
    float enhanced;
    bool copies;
    bool streams;
};

class GateEnhanced : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateEnhanced, CopiesAndStreamsByItsOwnComparisons) {
    const GateCase c = GetParam();
    auto gate = createModule(kGate, 48000.0f, 8);
    for (int j = 0; j < 4; ++j) {
        gate->setStreaming(0, j, true);
        for (int i = 0; i < 8; ++i) gate->input(j)[i] = 0.1f * static_cast<float>(j + 1) + 0.01f * static_cast<float>(i);
    }
    gate->setFloat(0, kEnhanced, c.enhanced);
    gate->process(8);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 8; ++i) EXPECT_EQ(gate->output(kOut + j)[i], c.copies ? gate->input(j)[i] : 0.0f);
        EXPECT_EQ(gate->outputStreaming(kOut + j), c.streams) << "output " << j;
    }
    EXPECT_EQ(gate->sleepAllowed(), !c.streams);
}

INSTANTIATE_TEST_SUITE_P(Values, GateEnhanced,
                         ::testing::Values(GateCase{0.0f, true, true}, GateCase{0.49f, true, true},
                                           GateCase{0.5f, true, false}, GateCase{0.51f, false, false},
                                           GateCase{1.0f, false, false}));

TEST(LegacyFxGate, RunawayAndNonFiniteSamplesBecomeZero) {
    auto gate = createModule(kGate, 48000.0f, 8);
    const float inf = std::numeric_limits<float>::infinity();
    // The pairs bracket the limit on both signs: 999999 passes unchanged and 1000000 gives 0. The
    // subnormal 1e-40 must also pass, so this copy does not flush small values.
    const float in[8] = {999999.0f, -999999.0f, 1000000.0f, -1000000.0f, inf, -inf, std::nanf(""), 1e-40f};
    const float want[8] = {999999.0f, -999999.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1e-40f};
    for (int i = 0; i < 8; ++i) gate->input(2)[i] = in[i];
    gate->setFloat(0, kEnhanced, 0.0f);
    gate->process(8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gate->output(kOut + 2)[i], want[i]) << i;
}

TEST(LegacyFxGate, OnlyStreamingInputsStreamAndEnhancedSwitchesMidBlock) {
    auto gate = createModule(kGate, 48000.0f, 16);
    gate->setStreaming(0, 1, true);
    for (int i = 0; i < 16; ++i) gate->input(1)[i] = 0.5f;
    gate->setFloat(0, kEnhanced, 0.0f);
    gate->setFloat(8, kEnhanced, 1.0f);
    gate->process(16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gate->output(kOut + 1)[i], i < 8 ? 0.5f : 0.0f) << i;
    EXPECT_FALSE(gate->outputStreaming(kOut + 0));
    EXPECT_FALSE(gate->outputStreaming(kOut + 1)) << "muted from frame 8";
    const auto& events = gate->streamingEvents();
    ASSERT_FALSE(events.empty());
    bool sawStart = false;
    // The flag read after the block shows its last state, off. The event list is what proves that
    // output 1 started streaming at frame 0 before the mute at frame 8.
    for (const auto& e : events) sawStart = sawStart || (e.pinId == kOut + 1 && e.streaming && e.time == 0);
    EXPECT_TRUE(sawStart);
}

}  // namespace
