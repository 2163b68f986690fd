// Preset transition: silencing packets on a change of "Reset", never on the first value; MIDI passes unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"

namespace {

// Drives the hosted module block by block and compares the events it sends, with their pin, time
// and order. A case about the first value creates the module itself; the others start from
// startedAt, which has already run one block, so their events carry times from kBlock upwards.
// Queued pin changes and MIDI take effect only in the process call that follows, and the captured
// output is read after it.
constexpr const char* kTransition = "BKW Korvel2Plus Preset Transition";
constexpr int kMidi = kv25::pinId(kv25::presetTransitionModule, "MIDI");
constexpr int kMidiOut = kv25::pinId(kv25::presetTransitionModule, "MIDI out");
constexpr int kReset = kv25::pinId(kv25::presetTransitionModule, "Reset");
constexpr int kResetOut = kv25::pinId(kv25::presetTransitionModule, "Reset out");
constexpr int kBlock = 32;

// Keeps the order of capture, so an index into the result counts the events sent on that one pin.
std::vector<kvhost::OutputEvent> on(const kvhost::AudioModule& m, int pin) {
    std::vector<kvhost::OutputEvent> out;
    for (const auto& e : m.outputEvents())
        if (e.pinId == pin) out.push_back(e);
    return out;
}

// The module after its first value: graph start and the initial "Reset out" are captured and cleared.
std::unique_ptr<kvhost::AudioModule> startedAt(int32_t reset) {
    auto m = createModule(kTransition, 48000.0f, kBlock);
    m->setInt(0, kReset, reset);
    m->process(kBlock);
    // Clearing drops the captured events but does not turn back the clock: a change queued at
    // frame 10 of the next block shows up at 32 + 10 = 42.
    m->clearCaptured();
    return m;
}

TEST(PresetTransition, FirstValueOnlyPassesOn) {
    auto m = createModule(kTransition, 48000.0f, kBlock);
    m->setInt(0, kReset, 3);
    m->process(kBlock);
    EXPECT_TRUE(on(*m, kMidiOut).empty());
    const auto out = on(*m, kResetOut);
    // Stops the test here if nothing came, because back() on an empty vector is undefined. The
    // last event is compared since the graph start may send a value of its own before it.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().asInt(), 3);
}

TEST(PresetTransition, FirstValueEqualToTheInitialOutputSendsNothing) {
    auto m = createModule(kTransition, 48000.0f, kBlock);
    m->process(kBlock);  // the parameter's default, 0
    EXPECT_TRUE(on(*m, kMidiOut).empty());
    for (const auto& e : on(*m, kResetOut)) EXPECT_EQ(e.asInt(), 0) << "only the graph-start value";
}

TEST(PresetTransition, ChangeSendsSustainAllNotesAndAllSoundOffOnEveryChannelThenTheValue) {
    auto m = startedAt(3);
    m->setInt(10, kReset, 4);
    m->process(kBlock);
    const auto& events = m->outputEvents();
    // 16 channels x 3 packets + 1 value on "Reset out" = 49.
    ASSERT_EQ(events.size(), 49u);
    const uint8_t controllers[] = {64, 123, 120};
    for (int channel = 0; channel < 16; ++channel) {
        for (int k = 0; k < 3; ++k) {
            const auto& e = events[static_cast<size_t>(channel * 3 + k)];
            EXPECT_EQ(e.pinId, kMidiOut);
            EXPECT_EQ(e.time, kBlock + 10);
            // A MIDI 2.0 control change in group 0: status and channel, controller number, a
            // reserved byte and a 32-bit value of zero. Channel 5 with k = 2 is event 17 and
            // starts 0x40, 0xB5, 120.
            const std::vector<uint8_t> want = {0x40, static_cast<uint8_t>(0xB0 | channel), controllers[k], 0, 0, 0, 0, 0};
            EXPECT_EQ(e.data, want) << "channel " << channel << " packet " << k;
        }
    }
    EXPECT_EQ(events.back().pinId, kResetOut) << "the reset goes on after the notes were released";
    EXPECT_EQ(events.back().time, kBlock + 10);
    EXPECT_EQ(events.back().asInt(), 4);
}

TEST(PresetTransition, UnchangedValueSendsNothing) {
    auto m = startedAt(4);
    // Both events repeat the value already held, so a new event alone must not count as a change.
    m->setInt(3, kReset, 4);
    m->setInt(9, kReset, 4);
    m->process(kBlock);
    EXPECT_TRUE(m->outputEvents().empty());
}

TEST(PresetTransition, EveryChangeSilencesAgainIncludingAReturn) {
    auto m = startedAt(0);
    // Steps 0 to 1, back to 0, then to -2: each value is compared with the one just before it, not
    // with the first. Every step sends 48 packets, so they begin at indices 0, 48 and 96.
    m->setInt(2, kReset, 1);
    m->setInt(5, kReset, 0);
    m->setInt(6, kReset, -2);
    m->process(kBlock);
    const auto midi = on(*m, kMidiOut);
    ASSERT_EQ(midi.size(), 3u * 48u);
    EXPECT_EQ(midi[0].time, kBlock + 2);
    EXPECT_EQ(midi[48].time, kBlock + 5);
    EXPECT_EQ(midi[96].time, kBlock + 6);
    const auto out = on(*m, kResetOut);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].asInt(), 1);
    EXPECT_EQ(out[1].asInt(), 0);
    EXPECT_EQ(out[2].asInt(), -2);
}

TEST(PresetTransition, MidiPassesUnchangedAlsoAtTheFrameOfAReset) {
    auto m = startedAt(3);
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 60, 100},                                        // note on
        {0x80, 60, 0},                                          // note off
        {0x40, 0x91, 62, 0, 0x80, 0, 0, 0},                     // MIDI 2.0 note on
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x00, 0x11, 0x22, 0xF7}, // longer than an event payload
    };
    for (const auto& msg : messages) m->sendMidi(10, kMidi, msg);
    m->setInt(10, kReset, 4);
    m->process(kBlock);
    const auto midi = on(*m, kMidiOut);
    ASSERT_EQ(midi.size(), messages.size() + 48u);
    // A message of the same instant is delivered before the change is handled.
    for (size_t k = 0; k < messages.size(); ++k) {
        EXPECT_EQ(midi[k].data, messages[k]) << k;
        EXPECT_EQ(midi[k].time, kBlock + 10);
    }
    // The first silencing packet follows directly after the four messages; byte 2 holds its
    // controller number.
    EXPECT_EQ(midi[messages.size()].data[2], 64);
}

TEST(PresetTransition, MakesNoStreamingOrSleepCalls) {
    auto m = startedAt(1);
    // A real change is queued so that the check covers a block that sends packets, not just an
    // idle one.
    m->setInt(1, kReset, 2);
    m->process(kBlock);
    EXPECT_TRUE(m->streamingEvents().empty());
    EXPECT_FALSE(m->sleepAllowed());
}

}  // namespace
