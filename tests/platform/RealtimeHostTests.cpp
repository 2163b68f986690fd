// The host's real-time path: events at their frames, bound buffers, sleep skipping, full queues, no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
    // The last frame's value is written again over every frame of a block of any length.
    fill(gate->buffer(5), 15, 9.0f);
    gate->process(13);
    EXPECT_EQ(gate->blocksSkipped(), skipped + 11);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(gate->buffer(5)[i], 0.0f) << i;
    EXPECT_EQ(gate->buffer(5)[13], 9.0f);  // nothing past the block
    fill(gate->buffer(0), 16, 0.25f);
    gate->queueFloat(0, 4, 0.0f);
    gate->queueStreaming(0, 0, true);
    gate->process(16);
    EXPECT_FALSE(gate->asleep());
    EXPECT_EQ(gate->blocksRun(), run + 1);
    EXPECT_EQ(gate->buffer(5)[15], 0.25f);
    // Awake, it keeps running without events.
    fill(gate->buffer(0), 16, 0.5f);
    gate->process(16);
    EXPECT_EQ(gate->blocksRun(), run + 2);
    EXPECT_EQ(gate->buffer(5)[15], 0.5f);
    gate->process(16);
    EXPECT_EQ(gate->blocksRun(), run + 3);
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

TEST(RealtimeHost, OutputsAreCapturedWithTheirBytesAndLongMessagesPassWhole) {
    auto t = make("BKW Korvel2Plus Preset Transition", 32);
    ASSERT_NE(t, nullptr);
    t->queueInt(0, 2, 3);
    t->process(32);
    t->queueInt(5, 2, 4);  // a change: 48 silencing packets, then "Reset out"
    const uint8_t sysex[12] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7};
    const uint8_t sysex2[10] = {0xF0, 11, 12, 13, 14, 15, 16, 17, 18, 0xF7};
    const uint8_t packet[8] = {0x40, 0x91, 7, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    t->queueMidi(-4, 0, sysex, 12);  // before the block: at its first frame
    t->queueMidi(9, 0, packet, 8);
    t->queueMidi(9, 0, sysex2, 10);
    t->process(32);
    ASSERT_EQ(t->outputCount(), 1 + 48 + 1 + 2);
    EXPECT_EQ(t->output(0).frame, 0);
    EXPECT_EQ(t->output(0).size, 12);
    EXPECT_EQ(std::memcmp(t->output(0).data, sysex, 12), 0);
    EXPECT_EQ(t->output(1).frame, 5);
    EXPECT_EQ(t->output(1).size, 8);
    EXPECT_EQ(t->output(1).data[2], 64);  // sustain first
    const kvhost::RealtimeOutput& reset = t->output(49);
    EXPECT_EQ(reset.pinId, 3);
    EXPECT_EQ(reset.asInt(), 4);
    EXPECT_EQ(t->output(50).frame, 9);
    EXPECT_EQ(std::memcmp(t->output(50).data, packet, 8), 0);
    EXPECT_EQ(t->output(51).size, 10);
    EXPECT_EQ(std::memcmp(t->output(51).data, sysex2, 10), 0);
    EXPECT_EQ(t->droppedEvents(), 0);
}

TEST(RealtimeHost, FullOutputListAndOverlongOutputsAreDroppedAndCounted) {
    auto t = make("BKW Korvel2Plus Preset Transition", 32, kvhost::RealtimeCapacity{16, 64, 10});
    ASSERT_NE(t, nullptr);
    t->queueInt(0, 2, 1);
    t->process(32);
    const uint8_t longMessage[20] = {0xF0};
    t->queueMidi(0, 0, longMessage, 20);  // longer than an output holds
    t->queueInt(1, 2, 2);                 // 49 outputs into room for 10
    t->process(32);
    EXPECT_EQ(t->outputCount(), 10);
    EXPECT_EQ(t->droppedEvents(), 1 + 39);
}

TEST(RealtimeHost, LongPayloadsShareAFixedPoolPerBlock) {
    auto t = make("BKW Korvel2Plus Preset Transition", 32, kvhost::RealtimeCapacity{8, 16, 8});
    ASSERT_NE(t, nullptr);
    const uint8_t sysex[12] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7};
    EXPECT_TRUE(t->queueMidi(0, 0, sysex, 12));
    EXPECT_FALSE(t->queueMidi(0, 0, sysex, 12));  // 24 bytes into 16
    EXPECT_TRUE(t->queueMidi(0, 0, sysex, 3));    // short ones need no pool
    EXPECT_EQ(t->droppedEvents(), 1);
    t->process(32);
    EXPECT_TRUE(t->queueMidi(0, 0, sysex, 12));  // the pool is free again in the next block
}

TEST(RealtimeHost, ValuesTakeTheFormOfTheirPinAndOnlyEventInputsTakeThem) {
    auto m = make("BKW Korvel2Plus LFO Tuning", 16);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->queueValue(0, 0, 1.0f));   // audio input
    EXPECT_FALSE(m->queueValue(0, 3, 1.0f));   // output
    EXPECT_FALSE(m->queueValue(0, 99, 1.0f));  // no such pin
    // "Source ID" 2 (oscillator 1 resonance) has a phase parameter; 2.4 rounds to it, a NaN or a huge value
    // saturates rather than overflowing.
    m->setInitialValue(2, 1.0f);  // enhanced
    m->queueValue(0, 5, 2.4f);
    m->queueValue(0, 7 + (87 - 85), 90.0f);  // "OSC 1 RES LFO PHASE"
    m->process(16);
    EXPECT_EQ(m->buffer(4)[0], -0.5f);
    m->queueValue(0, 5, 3e12f);  // 17: global cutoff, no phase parameter
    m->process(16);
    EXPECT_EQ(m->buffer(4)[0], 0.0f);
    m->queueValue(0, 5, NAN);  // 0: oscillator 1 pitch, none either
    m->process(16);
    EXPECT_EQ(m->buffer(4)[0], 0.0f);
    m->queueValue(0, 5, -2.6f);  // rounds to -3, the module takes it as 0... and 2.5 rounds away to 3 (pan)
    m->queueValue(1, 5, 2.5f);
    m->queueValue(1, 7 + (85 - 85), 180.0f);  // "OSC 1 PAN LFO PHASE"
    m->process(16);
    EXPECT_EQ(m->buffer(4)[15], -1.0f);
}

TEST(RealtimeHost, HostConnectionsAndBoolValuesReachTheirPins) {
    for (const float active : {0.0f, 1.0f}) {
        auto f = make("BKW Korvel2Plus Analog Filter", 16);
        ASSERT_NE(f, nullptr);
        f->setHostConnection("Voice/Active", active);
        f->setHostConnection("Time/BPM", 120.0f);  // another connection does not reach that pin
        f->setInitialValue(6, 0.0f);  // legacy engine: "Original" passes while the voice is active
        fill(f->buffer(0), 16, 0.5f);
        f->process(16);
        EXPECT_EQ(f->buffer(9)[15], active * 0.5f);
    }
    auto ladder = make("BKW Korvel2Plus Legacy Ladder", 16);
    ASSERT_NE(ladder, nullptr);
    ladder->setHostConnection("Voice/Active", 1.0f);
    ladder->setInitialValue(9, 1.0f);  // enhanced
    fill(ladder->buffer(0), 16, 0.5f);
    ladder->process(16);
    EXPECT_NE(ladder->buffer(6)[15], 0.0f);
    ladder->queueValue(0, 10, 1.0f);  // "Micro-filter branch" on: the ladder falls silent
    ladder->process(16);
    EXPECT_EQ(ladder->buffer(6)[15], 0.0f);
    auto branch = make("BKW Korvel2Plus Legacy Ladder", 16);
    ASSERT_NE(branch, nullptr);
    branch->setHostConnection("Voice/Active", 1.0f);
    branch->setInitialValue(9, 1.0f);
    branch->setInitialValue(10, 1.0f);  // a bool's starting value
    fill(branch->buffer(0), 16, 0.5f);
    branch->process(16);
    EXPECT_EQ(branch->buffer(6)[15], 0.0f);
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
