// Panel MIDI tap: the MIDI-learn packing and its sequence, what is not learnable, meters, republished values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ModuleFixture.h"

namespace {

// Drives the panel module through the host in blocks and checks the events it emits: one packed
// word per learnable control change, integers passed on when they change, and two decaying peak
// meters. Each test makes its own module, queues input at frame offsets, calls process and then
// reads the captured events of one pin through published(). Captured events pile up over blocks
// until clearCaptured(), and their times count from the module's first sample, not from the
// current block.
constexpr const char* kPanel = "BKW Korvel2Plus Panel";
// The tests drive pins 0, 2, 3, 6 and 8 and read back 1, 4, 5, 7 and 9.
constexpr int kMidiIn = 0, kMidiEvent = 1, kFinalL = 2, kFinalR = 3, kVuLeft = 4, kVuRight = 5;
constexpr int kCircuitFault = 6, kCircuitFaultPublished = 7, kPresetCommitted = 8, kPresetCommittedPublished = 9;

// What the module sent on a pin, without the zero every output sends at graph start.
std::vector<kvhost::OutputEvent> published(const kvhost::AudioModule& m, int pin) {
    std::vector<kvhost::OutputEvent> out;
    for (const auto& e : m.outputEvents()) {
        if (e.pinId != pin) continue;
        // Only time 0 is filtered, so a later return to 0, such as the one at frame 10 in
        // SendsOnlyChangedValues, still counts.
        if (e.time == 0 && e.asInt() == 0) continue;  // 0 as int and as float alike
        out.push_back(e);
    }
    return out;
}

struct Fields {
    int value, controller, channel, sequence;
    bool topBitClear;
};

// Value sits in bits 0 to 6, controller in 7 to 13, channel in 14 to 17 and sequence in 18 to 30.
// For example 295908 splits into value 100, controller 7, channel 2 and sequence 1.
Fields decode(int32_t v) {
    // Unsigned, so that the shifts bring in zeros even if bit 31 is set.
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<int>(u & 0x7F), static_cast<int>((u >> 7) & 0x7F), static_cast<int>((u >> 14) & 0x0F),
            static_cast<int>((u >> 18) & 0x1FFF), (u >> 31) == 0};
}

// MIDI 2.0 control change packet (message type 4, group 0) with a 32-bit data word.
std::vector<uint8_t> ump2ControlChange(int channel, int controller, uint32_t data) {
    // The channel must be 0 to 15, or it would alter the status bits. The data word goes most
    // significant byte first.
    return {0x40, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller), 0,
            static_cast<uint8_t>(data >> 24), static_cast<uint8_t>(data >> 16), static_cast<uint8_t>(data >> 8),
            static_cast<uint8_t>(data)};
}

TEST(MidiTap, FirstControlChangeIsPackedWithSequenceOneAtItsFrame) {
    auto m = createModule(kPanel, 48000.0f, 32);
    m->sendMidi(5, kMidiIn, {0xB2, 7, 100});  // controller 7, value 100, third channel
    m->process(32);
    const auto events = published(*m, kMidiEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 5);
    const Fields f = decode(events[0].asInt());
    EXPECT_EQ(f.value, 100);
    EXPECT_EQ(f.controller, 7);
    EXPECT_EQ(f.channel, 2);
    EXPECT_EQ(f.sequence, 1);
    EXPECT_TRUE(f.topBitClear);
    // Rebuilds the word without decode(), so that a mistake in the masks there cannot hide one in
    // the packing: 33764 + 262144 = 295908.
    EXPECT_EQ(events[0].asInt(), ((2 * 128 + 7) * 128 + 100) + (1 << 18));
}

TEST(MidiTap, SequenceRunsFrom1To8191AndWrapsTo1) {
    auto m = createModule(kPanel, 48000.0f, 64);
    // Two more than the 8191 sequence numbers, so the run crosses the wrap and goes one further:
    // 128 full blocks and a last one with a single message.
    constexpr int kEvents = 8193;
    int sent = 0;
    while (sent < kEvents) {
        // The same message every time: only the sequence tells the publications apart.
        for (int k = 0; k < 64 && sent < kEvents; ++k, ++sent) m->sendMidi(k, kMidiIn, {0xBF, 119, 127});
        m->process(64);
    }
    const auto events = published(*m, kMidiEvent);
    ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));
    for (int k = 0; k < kEvents; ++k) {
        const Fields f = decode(events[static_cast<size_t>(k)].asInt());
        // Index 8190 gives 8191 and index 8191 gives 1. Sequence 0 is skipped, so no packed word
        // can equal the zero that outputs send at graph start.
        ASSERT_EQ(f.sequence, k % 8191 + 1) << "event " << k + 1;
        ASSERT_EQ(f.controller, 119);
        ASSERT_EQ(f.channel, 15);
        ASSERT_EQ(f.value, 127);
        ASSERT_TRUE(f.topBitClear);
    }
    EXPECT_EQ(decode(events[8190].asInt()).sequence, 8191);
    EXPECT_EQ(decode(events[8191].asInt()).sequence, 1);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct IgnoredCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class MidiTapIgnores : public ::testing::TestWithParam<IgnoredCase> {};

// The valid message at frame 4 proves that the module is listening; without it, a module that
// published nothing at all would pass.
TEST_P(MidiTapIgnores, PublishesNothingAndKeepsTheSequence) {
    auto m = createModule(kPanel, 48000.0f, 16);
    m->sendMidi(2, kMidiIn, GetParam().bytes);
    m->sendMidi(4, kMidiIn, {0xB0, 1, 64});
    m->process(16);
    const auto events = published(*m, kMidiEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 4);
    EXPECT_EQ(decode(events[0].asInt()).sequence, 1) << "an ignored message uses no sequence number";
}

// Controller 120 is the first one refused, as 119 still passes in the sequence test. The other
// cases are different message types, a missing value byte and a value above 127.
INSTANTIATE_TEST_SUITE_P(
    Messages, MidiTapIgnores,
    ::testing::Values(IgnoredCase{"AllSoundOff", {0xB0, 120, 0}}, IgnoredCase{"AllNotesOff", {0xB3, 123, 0}},
                      IgnoredCase{"PolyOn", {0xB0, 127, 0}}, IgnoredCase{"NoteOn", {0x90, 60, 100}},
                      IgnoredCase{"ProgramChange", {0xC0, 5}}, IgnoredCase{"PitchBend", {0xE0, 0, 64}},
                      IgnoredCase{"TwoByteControlChange", {0xB0, 7}},
                      IgnoredCase{"ValueByteWithTopBit", {0xB0, 7, 0x80}},
                      IgnoredCase{"Midi2AllNotesOff", ump2ControlChange(0, 123, 0)},
                      IgnoredCase{"Midi2NoteOn", {0x40, 0x90, 60, 0, 0x80, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiTap, Midi2ControlChangesAreConvertedAndRepeatsDropped) {
    auto m = createModule(kPanel, 48000.0f, 16);
    m->sendMidi(1, kMidiIn, ump2ControlChange(4, 74, 0xFFFFFFFFu));
    m->sendMidi(2, kMidiIn, ump2ControlChange(4, 74, 0xFFFFFFFFu));  // same data word: the converter drops it
    m->sendMidi(3, kMidiIn, ump2ControlChange(4, 74, 0x80000000u));
    m->sendMidi(6, kMidiIn, {0xB4, 74, 64});  // MIDI 1.0 repeats are published every time
    m->sendMidi(7, kMidiIn, {0xB4, 74, 64});
    m->process(16);
    const auto events = published(*m, kMidiEvent);
    ASSERT_EQ(events.size(), 4u);
    const int64_t times[] = {1, 3, 6, 7};
    // These are the top seven bits of the data words: 0xFFFFFFFF gives 127 and 0x80000000 gives
    // 64. The dropped repeat takes no sequence number, so the event at frame 3 carries 2.
    const int values[] = {127, 64, 64, 64};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(events[k].time, times[k]) << k;
        const Fields f = decode(events[k].asInt());
        EXPECT_EQ(f.value, values[k]) << k;
        EXPECT_EQ(f.controller, 74);
        EXPECT_EQ(f.channel, 4);
        EXPECT_EQ(f.sequence, static_cast<int>(k) + 1);
    }
}

struct RepublishCase {
    int in, out;
};

class MidiTapRepublishes : public ::testing::TestWithParam<RepublishCase> {};

TEST_P(MidiTapRepublishes, SendsOnlyChangedValues) {
    const RepublishCase c = GetParam();
    auto m = createModule(kPanel, 48000.0f, 16);
    // Sent at frame 2 because published() would hide a zero sent at frame 0.
    m->setInt(2, c.in, 0);  // the initial value again: nothing to send
    m->setInt(4, c.in, 3);
    m->setInt(6, c.in, 3);
    m->setInt(8, c.in, -7);
    m->setInt(10, c.in, 0);
    m->process(16);
    const auto events = published(*m, c.out);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].time, 4);
    EXPECT_EQ(events[0].asInt(), 3);
    EXPECT_EQ(events[1].time, 8);
    EXPECT_EQ(events[1].asInt(), -7);
    EXPECT_EQ(events[2].time, 10);
    EXPECT_EQ(events[2].asInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pins, MidiTapRepublishes,
                         ::testing::Values(RepublishCase{kCircuitFault, kCircuitFaultPublished},
                                           RepublishCase{kPresetCommitted, kPresetCommittedPublished}));

TEST(MidiTap, RepublishingOnePinLeavesTheOtherAlone) {
    auto m = createModule(kPanel, 48000.0f, 16);
    m->setInt(4, kCircuitFault, 1);
    m->process(16);
    EXPECT_EQ(published(*m, kCircuitFaultPublished).size(), 1u);
    // Empty only because published() drops the zero from graph start.
    EXPECT_TRUE(published(*m, kPresetCommittedPublished).empty());
}

// Runs n samples of a signal through the meters, in blocks.
template <class Signal>
void runMeters(kvhost::AudioModule& m, int64_t n, Signal signal) {
    const int block = m.maxBlock();
    // The signal's index starts at 0 on each call, while the module's own time runs on from the
    // previous call.
    for (int64_t done = 0; done < n;) {
        // The last block may be short: 5881 samples in blocks of 100 end with one of 81.
        const int frames = static_cast<int>(std::min<int64_t>(block, n - done));
        for (int i = 0; i < frames; ++i) {
            const auto [l, r] = signal(done + i);
            m.input(kFinalL)[i] = l;
            m.input(kFinalR)[i] = r;
        }
        m.process(frames);
        done += frames;
    }
}

// The interval is a thirtieth of the rate, rounded down and at least 1: 44100 gives 1470, 59 gives
// 1, and so does 0.
struct IntervalCase {
    float rate;
    int interval;
};

class MidiTapMeterInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(MidiTapMeterInterval, PublishesADecayingPeakOncePerInterval) {
    const IntervalCase c = GetParam();
    // Blocks of 100 put most interval boundaries inside a block; 1470 falls on frame 70 of the
    // fifteenth.
    auto m = createModule(kPanel, c.rate, 100);
    // One impulse at sample 0, then silence: each interval publishes the peak times 0.72 once more.
    runMeters(*m, 4 * c.interval + 1, [](int64_t i) { return std::pair{i == 0 ? 0.5f : 0.0f, i == 0 ? -0.25f : 0.0f}; });
    const auto left = published(*m, kVuLeft);
    const auto right = published(*m, kVuRight);
    ASSERT_EQ(left.size(), 5u);
    ASSERT_EQ(right.size(), 5u);
    // The right impulse is -0.25, so 0.25 here shows that the meter takes magnitudes. Multiplying
    // step by step in float repeats the meter's rounding, which the exact comparisons need.
    float wantL = 0.5f, wantR = 0.25f;
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(left[k].time, static_cast<int64_t>(k) * c.interval) << k;
        EXPECT_EQ(right[k].time, left[k].time) << k;
        EXPECT_EQ(left[k].asFloat(), wantL) << k;
        EXPECT_EQ(right[k].asFloat(), wantR) << k;
        wantL *= 0.72f;
        wantR *= 0.72f;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MidiTapMeterInterval,
                         ::testing::Values(IntervalCase{44100.0f, 1470}, IntervalCase{48000.0f, 1600},
                                           IntervalCase{96000.0f, 3200}, IntervalCase{59.0f, 1},
                                           IntervalCase{30.0f, 1}, IntervalCase{0.0f, 1}));

TEST(MidiTap, SteadyFullScalePublishesOnceUntilTheLevelChanges) {
    auto m = createModule(kPanel, 44100.0f, 512);
    runMeters(*m, 10 * 1470, [](int64_t i) { return std::pair{i % 2 ? 1.0f : -1.0f, 1.0f}; });
    auto left = published(*m, kVuLeft);
    // Ten boundaries pass, from 0 to 13230, but the peak is 1 at each, and an unchanged value is
    // not sent again.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].time, 0);
    EXPECT_EQ(left[0].asFloat(), 1.0f);
    ASSERT_EQ(published(*m, kVuRight).size(), 1u);
    EXPECT_EQ(published(*m, kVuRight)[0].asFloat(), 1.0f);

    // The publication at 14700 still holds the last full-scale sample; the next one has fallen by 0.72 only.
    m->clearCaptured();
    runMeters(*m, 2 * 1470, [](int64_t) { return std::pair{0.5f, 1.0f}; });
    left = published(*m, kVuLeft);
    ASSERT_EQ(left.size(), 1u);
    // At 16170 the held peak has decayed to 0.72, which still exceeds the new 0.5 input, so the
    // decay shows and not the sample.
    EXPECT_EQ(left[0].time, 11 * 1470);
    EXPECT_EQ(left[0].asFloat(), 0.72f);
    EXPECT_TRUE(published(*m, kVuRight).empty());
}

TEST(MidiTap, NonFiniteSamplesLeaveThePeaksAlone) {
    auto m = createModule(kPanel, 30.0f, 8);  // one publication per sample
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // An infinity let into the peak would stay there, since infinity times 0.72 is still infinity.
    // The expected values therefore just decay from the first sample: 0.5, 0.36, 0.2592 and so on.
    const float left[] = {0.5f, nan, inf, -inf, 0.0f};
    runMeters(*m, 5, [&](int64_t i) { return std::pair{left[i], 0.0f}; });
    const auto events = published(*m, kVuLeft);
    ASSERT_EQ(events.size(), 5u);
    float want = 0.5f;
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(events[k].time, static_cast<int64_t>(k));
        EXPECT_EQ(events[k].asFloat(), want) << k;
        want *= 0.72f;
    }
}

TEST(MidiTap, MakesNoStreamingOrSleepCalls) {
    auto m = createModule(kPanel, 48000.0f, 16);
    // A block is run first, so that calls made while processing would show up too.
    m->process(16);
    EXPECT_TRUE(m->streamingEvents().empty());
    EXPECT_FALSE(m->sleepAllowed());
}

}  // namespace
