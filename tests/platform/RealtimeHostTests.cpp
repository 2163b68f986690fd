// The host's real-time path: events at their frames, bound buffers, sleep skipping, full queues, no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AllocationCounter.h"
#include "kvhost/RealtimeModule.h"

namespace {

constexpr const char* kBranch = "BKW Korvel2Plus Stereo Branch";
constexpr const char* kGate = "BKW Korvel2Plus Legacy FX Gate";

std::shared_ptr<kvhost::ModuleLibrary> library() {
    static std::shared_ptr<kvhost::ModuleLibrary> lib = [] {
        std::string error;
        auto l = kvhost::ModuleLibrary::open(KV25_SEM_PATH, &error);
        if (!l) ADD_FAILURE() << error;
        return l;
    }();
    return lib;
}

std::unique_ptr<kvhost::RealtimeModule> make(const char* id, int block = 64, kvhost::RealtimeCapacity cap = {}) {
    std::string error;
    auto m = kvhost::RealtimeModule::create(library(), id, 48000.0f, block, &error, cap);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

void fill(float* b, int n, float v) { std::fill(b, b + n, v); }

TEST(RealtimeHost, PinEventsTakeEffectAtTheirFrame) {
    auto m = make(kBranch, 32);
    ASSERT_NE(m, nullptr);
    fill(m->buffer(0), 32, 1.0f);   // Original L
    fill(m->buffer(1), 32, 2.0f);   // Original R
    fill(m->buffer(2), 32, 0.5f);   // Analog L
    fill(m->buffer(3), 32, 0.5f);   // Analog R
    fill(m->buffer(4), 32, 1.0f);   // Level
    fill(m->buffer(5), 32, 1.0f);   // On
    fill(m->buffer(6), 32, 0.0f);   // Pan
    m->setInitialValue(7, 0.0f);    // legacy engine
    m->queueFloat(10, 7, 1.0f);     // enhanced from frame 10
    m->process(32);
    const float* l = m->buffer(8);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(l[i], 1.0f) << i;
    for (int i = 10; i < 32; ++i) EXPECT_FLOAT_EQ(l[i], 0.5f * 56.568542f) << i;
    // A frame beyond the block lands on its last frame.
    m->queueFloat(99, 7, 0.0f);
    m->process(32);
    EXPECT_FLOAT_EQ(l[30], 0.5f * 56.568542f);
    EXPECT_EQ(l[31], 1.0f);
}

TEST(RealtimeHost, BoundInputReadsTheUpstreamBufferAndStreamingIsReported) {
    auto branch = make(kBranch, 16);
    auto gate = make(kGate, 16);
    ASSERT_TRUE(branch && gate);
    ASSERT_TRUE(gate->bindInput(0, branch->buffer(8)));
    EXPECT_FALSE(gate->bindInput(5, branch->buffer(8)));  // an output cannot read another buffer
    EXPECT_FALSE(gate->bindInput(4, branch->buffer(8)));  // nor can an event-rate input
    branch->setInitialValue(7, 0.0f);
    gate->setInitialValue(4, 0.0f);
    for (int i = 0; i < 16; ++i) branch->buffer(0)[i] = static_cast<float>(i);
    branch->queueStreaming(0, 0, true);
    branch->process(16);
    ASSERT_EQ(branch->streamingChangeCount(), 2);
    EXPECT_TRUE(branch->outputStreaming(8) && branch->outputStreaming(9));
    gate->queueStreaming(0, 0, branch->outputStreaming(8));
    gate->process(16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gate->buffer(5)[i], static_cast<float>(i));
    EXPECT_TRUE(gate->outputStreaming(5));
    EXPECT_FALSE(gate->outputStreaming(6));
    // The same state again is no change.
    branch->process(16);
    EXPECT_EQ(branch->streamingChangeCount(), 0);
}

TEST(RealtimeHost, SleepingModuleIsSkippedHoldsItsOutputsAndWakesOnAnEvent) {
    auto gate = make(kGate, 16);
    ASSERT_NE(gate, nullptr);
    gate->setInitialValue(4, 1.0f);  // enhanced: the gate mutes and its outputs stop
    for (int b = 0; b < 4; ++b) gate->process(16);
    EXPECT_TRUE(gate->asleep());
    const int64_t run = gate->blocksRun();
    const int64_t skipped = gate->blocksSkipped();
    for (int b = 0; b < 10; ++b) gate->process(16);
    EXPECT_EQ(gate->blocksRun(), run);
    EXPECT_EQ(gate->blocksSkipped(), skipped + 10);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gate->buffer(5)[i], 0.0f);
    fill(gate->buffer(0), 16, 0.25f);
    gate->queueFloat(0, 4, 0.0f);
    gate->queueStreaming(0, 0, true);
    gate->process(16);
    EXPECT_FALSE(gate->asleep());
    EXPECT_EQ(gate->blocksRun(), run + 1);
    EXPECT_EQ(gate->buffer(5)[15], 0.25f);
}

TEST(RealtimeHost, FullQueueDropsAndCountsAndKeepsOrderWithinAFrame) {
    auto m = make(kBranch, 16, kvhost::RealtimeCapacity{3, 0, 4});
    ASSERT_NE(m, nullptr);
    fill(m->buffer(0), 16, 1.0f);
    fill(m->buffer(2), 16, 0.5f);
    fill(m->buffer(4), 16, 1.0f);
    fill(m->buffer(5), 16, 1.0f);
    // Two values at one frame: the later one holds.
    EXPECT_TRUE(m->queueFloat(4, 7, 1.0f));
    EXPECT_TRUE(m->queueFloat(4, 7, 0.0f));
    EXPECT_TRUE(m->queueFloat(2, 6, 0.0f));
    EXPECT_FALSE(m->queueFloat(8, 7, 1.0f));
    const uint8_t longMessage[12] = {0xF0};
    EXPECT_FALSE(m->queueMidi(0, 7, longMessage, 12));  // no payload room
    EXPECT_EQ(m->droppedEvents(), 2);
    m->process(16);
    EXPECT_EQ(m->buffer(8)[15], 1.0f);  // legacy copy: the second value at frame 4 won
}

// Drives every module the library can create with pins, MIDI, streaming flags and signals changing each block.
TEST(RealtimeHost, NothingAllocatesAfterTheFirstBlock) {
    int checked = 0;
    for (const auto& plugin : library()->manifest().plugins()) {
        std::string error;
        auto m = kvhost::RealtimeModule::create(library(), plugin.id, 48000.0f, 64, &error);
        if (!m) continue;  // not built yet
        SCOPED_TRACE(plugin.id);
        m->setHostConnection("Voice/Active", 1.0f);
        m->setHostConnection("Time/BPM", 120.0f);
        m->process(64);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const size_t before = kv25test::allocationCount();
        for (int block = 0; block < 200; ++block) {
            for (const kvhost::PinDecl& pin : plugin.audioPins) {
                const int at = static_cast<int>(rng() % 64);
                if (pin.out) continue;
                if (pin.audioRate) {
                    float* b = m->buffer(pin.id);
                    for (int i = 0; i < 64; ++i) b[i] = unit(rng) - 0.5f;
                    m->queueStreaming(at, pin.id, block % 7 != 3);
                } else if (pin.datatype == "midi") {
                    const uint8_t on[3] = {static_cast<uint8_t>(block % 2 ? 0x80 : 0x90), 60, 100};
                    m->queueMidi(at, pin.id, on, 3);
                } else if (pin.name == "Enhanced" || pin.name == "Voice active") {
                    m->queueValue(at, pin.id, block % 5 == 4 ? 0.0f : 1.0f);
                } else {
                    m->queueValue(at, pin.id, unit(rng) * 4.0f);
                }
            }
            m->process(1 + block % 64);
            for (const kvhost::PinDecl& pin : plugin.audioPins) {
                if (!pin.out || !pin.audioRate) continue;
                for (int i = 0; i < 1 + block % 64; ++i) ASSERT_TRUE(std::isfinite(m->buffer(pin.id)[i]));
            }
        }
        EXPECT_EQ(kv25test::allocationCount(), before);
        ++checked;
    }
    EXPECT_GE(checked, 12);
}

}  // namespace
