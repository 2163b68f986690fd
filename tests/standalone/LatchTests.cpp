// The latch engine's decisions, its release, flush and re-strike orders, the hand-over's step sequences, the clock
// and the self-test that checks them all inside the program.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HostClock.h"
#include "LatchEngine.h"
#include "PresetHandover.h"
#include "testmodes/LatchBridgeTests.h"

namespace kv25standalone {
namespace {

// The status byte is passed whole, so its low four bits hold the channel counted from 0: 0x91 is
// the channel that JUCE's own calls number 2.
juce::MidiMessage msg(int status, int d1, int d2) {
    return juce::MidiMessage(status, d1, d2, 0.0);
}

// Messages as (status, data1, data2) triples, for whole-sequence comparisons.
struct Bytes {
    int status, d1, d2;
    // The member-wise comparison lets EXPECT_EQ compare whole vectors of triples, so a missing,
    // extra or misplaced message fails as well as a wrong byte.
    bool operator==(const Bytes&) const = default;
};
// gtest finds this operator when a comparison fails. The status prints in hex to show kind and
// channel, and std::dec sets the stream back before the data bytes.
std::ostream& operator<<(std::ostream& os, const Bytes& b) {
    return os << std::hex << "{0x" << b.status << ", " << std::dec << b.d1 << ", " << b.d2 << "}";
}
std::vector<Bytes> bytes(const std::vector<juce::MidiMessage>& list) {
    std::vector<Bytes> out;
    // A message of two bytes gets -1 as its third value. No data byte can be negative, so it can't
    // be mistaken for a message that carries a real 0.
    for (const auto& m : list) out.push_back({m.getRawData()[0], m.getRawData()[1], m.getRawDataSize() > 2 ? m.getRawData()[2] : -1});
    return out;
}
// The release of every channel: held note-offs, then CC 64, 123, 120; held: (channel index, note) pairs ascending.
std::vector<Bytes> expectedRelease(const std::vector<std::pair<int, int>>& held, bool withSustain = true,
                                   bool onlyHeldChannels = false) {
    // The pairs are scanned once for each channel and keep their given order, which is why they
    // must come in ascending. For {{0, 60}} the result is {0x80, 60, 0} followed by 48
    // controllers, 49 messages in all.
    std::vector<Bytes> out;
    for (int c = 0; c < 16; ++c) {
        bool any = false;
        for (auto [hc, n] : held)
            if (hc == c) {
                out.push_back({0x80 | c, n, 0});
                any = true;
            }
        // A preset flush leaves channels without held notes alone, while a full release sends
        // controllers to all 16. Flush expectations therefore pass withSustain false and
        // onlyHeldChannels true.
        if (onlyHeldChannels && !any) continue;
        if (withSustain) out.push_back({0xB0 | c, 64, 0});
        out.push_back({0xB0 | c, 123, 0});
        out.push_back({0xB0 | c, 120, 0});
    }
    return out;
}

// The sink writes into list, which is declared first because members are built in that order. Keep
// the two in this order and don't copy a Recorder.
struct Recorder {
    std::vector<juce::MidiMessage> list;
    ListSink sink{list};
};

TEST(LatchEngine, DecisionsTable) {
    // One row is one decision: the mode, the messages that set the scene, the message under test,
    // what comes out and what stays held. An output of nullopt means the message is swallowed.
    struct Case {
        const char* what;
        bool latched;
        std::vector<Bytes> before;  // processed first, results ignored
        Bytes input;
        std::optional<Bytes> output;
        std::vector<std::pair<int, int>> heldAfter;  // (channel index, note)
    };
    const std::vector<Case> cases = {
        {"unlatched note-on passes", false, {}, {0x90, 60, 100}, Bytes{0x90, 60, 100}, {{0, 60}}},
        {"unlatched note-off passes and releases", false, {{0x90, 60, 100}}, {0x80, 60, 30}, Bytes{0x80, 60, 30}, {}},
        {"unlatched zero-velocity note-on releases", false, {{0x90, 60, 100}}, {0x90, 60, 0}, Bytes{0x90, 60, 0}, {}},
        {"unlatched repeat note-on passes", false, {{0x90, 60, 100}}, {0x90, 60, 50}, Bytes{0x90, 60, 50}, {{0, 60}}},
        {"latched note-on passes and holds", true, {}, {0x90, 60, 100}, Bytes{0x90, 60, 100}, {{0, 60}}},
        {"latched note-off is swallowed", true, {{0x90, 60, 100}}, {0x80, 60, 0}, std::nullopt, {{0, 60}}},
        {"latched zero-velocity note-on is swallowed", true, {{0x90, 60, 100}}, {0x90, 60, 0}, std::nullopt, {{0, 60}}},
        {"latched second strike ends the note", true, {{0x90, 60, 100}}, {0x90, 60, 77}, Bytes{0x80, 60, 0}, {}},
        {"CC 123 clears the channel", true, {{0x90, 60, 100}}, {0xB0, 123, 0}, Bytes{0xB0, 123, 0}, {}},
        {"CC 120 clears the channel", false, {{0x90, 60, 100}}, {0xB0, 120, 5}, Bytes{0xB0, 120, 5}, {}},
        {"CC 64 passes and changes nothing", true, {{0x90, 60, 100}}, {0xB0, 64, 0}, Bytes{0xB0, 64, 0}, {{0, 60}}},
        {"CC 123 on another channel leaves it", true, {{0x90, 60, 100}}, {0xB1, 123, 0}, Bytes{0xB1, 123, 0}, {{0, 60}}},
        {"pitch bend passes", true, {{0x90, 60, 100}}, {0xE0, 0, 64}, Bytes{0xE0, 0, 64}, {{0, 60}}},
        {"note on another channel is its own", true, {{0x90, 60, 100}}, {0x91, 60, 90}, Bytes{0x91, 60, 90}, {{0, 60}, {1, 60}}},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh engine, so notes held by one row can't change the decision in the
        // next.
        LatchEngine e;
        Recorder r;
        e.setLatched(c.latched, r.sink);
        for (const Bytes& b : c.before) e.process(msg(b.status, b.d1, b.d2));
        const auto out = e.process(msg(c.input.status, c.input.d1, c.input.d2));
        // This has to stop the test on a mismatch, because the next line dereferences c.output
        // whenever out has a value.
        ASSERT_EQ(out.has_value(), c.output.has_value()) << c.what;
        if (out) EXPECT_EQ(bytes({*out}).front(), *c.output) << c.what;
        // What is still held shows in what a release emits.
        Recorder release;
        // Switching on emits nothing, so the recorder holds the panic's messages alone, whichever
        // mode the row ran in.
        e.setLatched(true, release.sink);
        e.panic(release.sink);
        EXPECT_EQ(bytes(release.list), expectedRelease(c.heldAfter)) << c.what;
    }
}

TEST(LatchEngine, SystemMessagesPassUnchanged) {
    LatchEngine e;
    const juce::MidiMessage clock(0xF8, 0.0);
    auto out = e.process(clock);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getRawData()[0], 0xF8);
    // The four bytes form a complete system exclusive message. Its size is checked afterwards
    // because an engine that rebuilt everything as three-byte messages would cut it short.
    const uint8_t sysex[] = {0xF0, 0x7E, 0x01, 0xF7};
    out = e.process(juce::MidiMessage(sysex, 4));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getRawDataSize(), 4);
}

TEST(LatchEngine, DataBytesAboveSevenBitsStayInsideTheTables) {
    LatchEngine e;
    Recorder r;
    e.setLatched(true, r.sink);
    // A note byte of 188 is note 60 with a stray high bit; it must neither index past the tables nor go unheld.
    const uint8_t raw[] = {0x90, 188, 100};
    auto out = e.process(juce::MidiMessage(raw, 3));
    ASSERT_TRUE(out);
    EXPECT_TRUE(e.isHeld(60));
    const uint8_t off[] = {0x90, 188, 77};
    // The same byte again is a second strike, despite the array's name. It must find the entry
    // that the first one made under 60, and the note-off that ends it carries the cleaned number:
    // 188 - 128 = 60.
    out = e.process(juce::MidiMessage(off, 3));
    ASSERT_TRUE(out);
    EXPECT_EQ(bytes({*out}).front(), (Bytes{0x80, 60, 0}));
    EXPECT_FALSE(e.isHeld(60));
    // Numbers outside 0 to 127 are answered with false, not masked into range as the note bytes of
    // messages are.
    EXPECT_FALSE(e.isHeld(128));
    EXPECT_FALSE(e.isHeld(-1));
    e.process(msg(0x91, 0, 100));  // the next channel's lowest note sits just past note 127 of this one
    e.process(msg(0x90, 127, 100));
    EXPECT_TRUE(e.isHeld(0));
    EXPECT_FALSE(e.isHeld(128));
}

TEST(LatchEngine, AllNotesOffClearsTheWholeChannelAndNoOther) {
    LatchEngine e;
    Recorder r;
    e.setLatched(true, r.sink);
    // Notes 5 and 100 lie in the lower and upper half of the 128 notes, so a clear that covered
    // just one half would leave a note for the panic to show.
    for (auto [status, note] : std::vector<std::pair<int, int>>{{0x90, 5}, {0x90, 100}, {0x91, 5}, {0x91, 100}})
        e.process(msg(status, note, 100));
    e.process(msg(0xB0, 123, 0));
    e.panic(r.sink);
    EXPECT_EQ(bytes(r.list), expectedRelease({{1, 5}, {1, 100}}));
}

TEST(LatchEngine, IsHeldOnlyWhileLatchedOnAnyChannel) {
    LatchEngine e;
    Recorder r;
    e.process(msg(0x90, 60, 100));
    EXPECT_FALSE(e.isHeld(60));  // held but not latched
    // The note is let go before latching, because a note still down at the switch would count as
    // held and the next strike would end it.
    e.process(msg(0x80, 60, 0));
    e.setLatched(true, r.sink);
    EXPECT_TRUE(r.list.empty());  // switching on emits nothing
    e.process(msg(0x90, 60, 100));
    // Status 0x93 is channel 4. isHeld takes no channel, so it answers true as long as at least
    // one channel holds the note.
    e.process(msg(0x93, 60, 100));
    EXPECT_TRUE(e.isHeld(60));
    e.process(msg(0x90, 60, 100));  // channel 1's ends; channel 4's still holds it
    EXPECT_TRUE(e.isHeld(60));
    e.process(msg(0x93, 60, 100));
    EXPECT_FALSE(e.isHeld(60));
}

TEST(LatchEngine, ReleaseOrderChannelByChannel) {
    LatchEngine e;
    Recorder r;
    e.setLatched(true, r.sink);
    // Notes at both ends of the range, so that a release never reads past a channel's own set.
    for (auto [status, note] : std::vector<std::pair<int, int>>{{0x91, 64}, {0x90, 67}, {0x90, 60}, {0x9F, 1}, {0x91, 0}, {0x90, 127}})
        e.process(msg(status, note, 100));
    // The presses were made out of order on purpose: a release sorts by channel and then by note,
    // not by press. The result is six note-offs spread among the 48 controllers, 54 messages.
    e.setLatched(false, r.sink);
    EXPECT_EQ(bytes(r.list), expectedRelease({{0, 60}, {0, 67}, {0, 127}, {1, 0}, {1, 64}, {15, 1}}));
    EXPECT_FALSE(e.isLatched());
    r.list.clear();
    e.setLatched(false, r.sink);  // already off: nothing
    EXPECT_TRUE(r.list.empty());
    e.setLatched(true, r.sink);
    // Each of the 16 channels gets three controllers even when it held nothing, hence 48.
    e.setLatched(false, r.sink);  // on and off with nothing held: the 48 controllers alone
    EXPECT_EQ(bytes(r.list), expectedRelease({}));
    EXPECT_EQ(r.list.size(), 48u);
}

TEST(LatchEngine, PanicReleasesInEitherModeAndKeepsTheMode) {
    for (bool latched : {false, true}) {
        LatchEngine e;
        Recorder r;
        e.setLatched(latched, r.sink);
        e.process(msg(0x90, 60, 100));
        e.panic(r.sink);
        EXPECT_EQ(bytes(r.list), expectedRelease({{0, 60}}));
        EXPECT_EQ(e.isLatched(), latched);
        r.list.clear();
        // A second panic still sends every controller, so it can also silence a sound that the
        // engine knows nothing about.
        e.panic(r.sink);  // nothing held any more
        EXPECT_EQ(bytes(r.list), expectedRelease({}));
    }
}

TEST(LatchEngine, FlushSilencesHeldChannelsOnlyAndKeepsTheNotes) {
    LatchEngine e;
    Recorder r;
    e.process(msg(0x91, 64, 100));
    e.flushForPresetChange(r.sink);  // not latched: nothing
    EXPECT_TRUE(r.list.empty());
    e.setLatched(true, r.sink);
    // Note 64 was pressed before the latch went on and 67 after it. Both must be in the flush,
    // since notes down at the switch are taken over.
    e.process(msg(0x91, 67, 100));
    e.flushForPresetChange(r.sink);
    // The whole flush is four messages on channel 2: note-offs for 64 and 67, then CC 123 and CC
    // 120. Sustain is left out and no other channel is touched.
    EXPECT_EQ(bytes(r.list), expectedRelease({{1, 64}, {1, 67}}, false, true));
    // The notes must stay in the held set after the flush, because the later re-strike takes them
    // from there.
    EXPECT_TRUE(e.isHeld(64));
    EXPECT_TRUE(e.isHeld(67));
}

TEST(LatchEngine, FlushReachesLowNotesAndReadsNoFurther) {
    LatchEngine e;
    Recorder r;
    e.setLatched(true, r.sink);
    e.process(msg(0x90, 10, 100));  // only the low word of channel 1
    e.process(msg(0x91, 0, 100));   // just past channel 1's note 127
    e.flushForPresetChange(r.sink);
    // Each channel is silenced for its own note only: note-off 10 with its two controllers on
    // channel 1, then note-off 0 with its two on channel 2.
    EXPECT_EQ(bytes(r.list), expectedRelease({{0, 10}, {1, 0}}, false, true));
}

TEST(LatchEngine, RetriggerFollowsPressOrderWithStoredVelocities) {
    LatchEngine e;
    Recorder r;
    e.setLatched(true, r.sink);
    // JUCE turns the float into a byte by rounding: 0.6 * 127 = 76.2 gives 76, and 0.8 * 127 =
    // 101.6 gives 102. Those are the bytes expected below.
    e.process(juce::MidiMessage::noteOn(2, 72, 0.6f));
    e.process(juce::MidiMessage::noteOn(1, 48, 0.8f));
    // This velocity of 1 must not come back. The note is ended and struck again with 90 further
    // down, and the newer strike replaces both its velocity and its place in the order.
    e.process(juce::MidiMessage::noteOn(1, 50, static_cast<juce::uint8>(1)));
    e.process(juce::MidiMessage::noteOn(1, 52, static_cast<juce::uint8>(127)));
    e.process(msg(0x92, 0, 40));  // the lowest note, just past the channel before's highest
    e.process(msg(0x90, 50, 90));  // toggled off...
    e.process(msg(0x90, 50, 90));  // ...and struck again: now the newest press
    e.retrigger(r.sink);
    ASSERT_EQ(r.list.size(), 5u);
    EXPECT_EQ(bytes(r.list),
              (std::vector<Bytes>{{0x91, 72, 76}, {0x90, 48, 102}, {0x90, 52, 127}, {0x92, 0, 40}, {0x90, 50, 90}}));
    // The tolerance of 0.008 is just over one velocity step, 1 / 127 = 0.00787, so rounding to a
    // byte passes.
    EXPECT_NEAR(r.list[0].getFloatVelocity(), 0.6f, 0.008f);
    EXPECT_NEAR(r.list[1].getFloatVelocity(), 0.8f, 0.008f);
    r.list.clear();
    e.retrigger(r.sink);  // re-struck notes keep their order
    EXPECT_EQ(bytes(r.list).front(), (Bytes{0x91, 72, 76}));
    r.list.clear();
    // A panic empties the held set, so the re-strike after it has nothing to send although the
    // latch is still on.
    e.panic(r.sink);
    r.list.clear();
    e.retrigger(r.sink);
    EXPECT_TRUE(r.list.empty());
    e.process(msg(0x90, 60, 100));
    e.setLatched(false, r.sink);
    r.list.clear();
    e.retrigger(r.sink);  // not latched
    EXPECT_TRUE(r.list.empty());
}

TEST(LatchEngine, EveryVelocityByteComesBackFromTheRestrike) {
    // Velocity 0 is left out because a note-on with 0 counts as a note-off. Each value needs a new
    // engine, as a second strike of note 60 would end it instead of storing the next velocity.
    for (int v = 1; v <= 127; ++v) {
        LatchEngine e;
        Recorder r;
        e.setLatched(true, r.sink);
        e.process(msg(0x90, 60, v));
        e.retrigger(r.sink);
        ASSERT_EQ(r.list.size(), 1u);
        EXPECT_EQ(r.list[0].getRawData()[2], v);
    }
}

// The hand-over, step by step: each row (epoch, acknowledgement, callbacks, name) and the messages it sends.
struct Step {
    int64_t epoch, ack;
    uint32_t callbacks;
    const char* name;
    const char* expect;  // "", "flush" or "restrike"
};

// Two notes are held on channel 1 for the whole run, and each row states what that step sends for
// them. The engine and the hand-over live across all rows, so a row depends on those before it.
void runSteps(const std::vector<Step>& steps, const char* first = "A") {
    LatchEngine e;
    Recorder r;
    e.setLatched(true, r.sink);
    e.process(msg(0x90, 60, 100));
    e.process(msg(0x90, 64, 90));
    PresetHandover h;
    // The reset makes this name the starting point: a row with the same name and epoch 0 is no
    // change.
    h.reset(first);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // The list is emptied before each step, so a message sent one step early or late fails at
        // the row where it happened.
        r.list.clear();
        h.step(juce::String(s.name), s.epoch, s.ack, s.callbacks, e, r.sink);
        const std::string what = "step " + std::to_string(i);
        // The conversion to std::string makes this compare text. Two char pointers would be
        // compared by address.
        if (std::string(s.expect) == "flush")
            EXPECT_EQ(bytes(r.list), (std::vector<Bytes>{{0x80, 60, 0}, {0x80, 64, 0}, {0xB0, 123, 0}, {0xB0, 120, 0}})) << what;
        else if (std::string(s.expect) == "restrike")
            EXPECT_EQ(bytes(r.list), (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 64, 90}})) << what;
        else
            EXPECT_TRUE(r.list.empty()) << what;
    }
}

TEST(PresetHandover, NewEpochWaitsForItsAcknowledgementAndTwoCallbacks) {
    // The callbacks up to 50 earn nothing, because counting starts with the acknowledgement: 52 -
    // 51 = 1 is too few and 53 - 51 = 2 fires. The last row shows that the re-strike is sent once.
    runSteps({{0, 0, 0, "A", ""},          // first tick after reset: no change
              {1, 0, 10, "A", "flush"},    // a new epoch flushes at once
              {1, 0, 50, "A", ""},         // no acknowledgement: held silent however long
              {1, 1, 51, "A", ""},         // acknowledged: the wait starts at 51
              {1, 1, 52, "A", ""},
              {1, 1, 53, "A", "restrike"},
              {1, 1, 60, "A", ""}});
}

TEST(PresetHandover, NameChangeWithoutEpochRestrikesTwoCallbacksLater) {
    // Epoch 0 is already acknowledged, so only the callbacks are waited for: 6 - 5 = 1, then 7 - 5
    // = 2. The last row's name points into a temporary String that lives until this statement
    // ends, so runSteps can still read it.
    runSteps({{0, 0, 5, "B", "flush"},  // the wait starts in this step
              {0, 0, 6, "A", ""},       // name changes while pending are not counted
              {0, 0, 7, "B", "restrike"},
              {0, 0, 8, "B", ""},
              {0, 0, 8, juce::String("B").toRawUTF8(), ""}});  // the same text is no change
}

TEST(PresetHandover, BurstOfEpochsFlushesEachAndRestrikesOnceAfterTheLast) {
    // The acknowledgement has to match the newest epoch. At callback 100 it is still 2 against 3,
    // so nothing is sent. The wait starts at 101 and ends at 103. A repeated flush sends the
    // note-offs again because the notes stay held.
    runSteps({{1, 0, 0, "A", "flush"},
              {2, 1, 1, "A", "flush"},   // the first one's acknowledgement is stale now
              {3, 2, 2, "B", "flush"},   // epoch and name together count once
              {3, 2, 100, "B", ""},
              {3, 3, 101, "B", ""},
              {3, 3, 102, "B", ""},
              {3, 3, 103, "B", "restrike"}});
}

TEST(PresetHandover, AcknowledgedInTheTickOfDetectionStartsTheWaitThere) {
    // Epoch and acknowledgement arrive together, so the flush step itself starts the count at 20
    // and 22 - 20 = 2 ends it.
    runSteps({{7, 7, 20, "A", "flush"}, {7, 7, 21, "A", ""}, {7, 7, 22, "A", "restrike"}});
}

TEST(PresetHandover, EpochWrapIsAChange) {
    // The epoch falls from 999999 to 1, so a change has to be seen as a difference and not as
    // growth. The jump from callback 0 to 2 shows that more than one callback may pass between two
    // steps.
    runSteps({{999999, 999999, 0, "A", "flush"}, {999999, 999999, 2, "A", "restrike"},
              {1, 999999, 3, "A", "flush"}, {1, 1, 4, "A", ""}, {1, 1, 6, "A", "restrike"}});
}

TEST(PresetHandover, CallbackCountWrapDoesNotFireEarly) {
    // A wait that starts just below the 32-bit wrap needs two real callbacks, not an early pass.
    runSteps({{1, 1, 0xFFFFFFFFu, "A", "flush"}, {1, 1, 0u, "A", ""}, {1, 1, 1u, "A", "restrike"}});
    // Here start + 2 wraps to 0, so a plain "count >= start + 2" would already pass at 0xFFFFFFFF.
    // The unsigned difference is right: 0 - 0xFFFFFFFE = 2.
    runSteps({{1, 1, 0xFFFFFFFEu, "A", "flush"}, {1, 1, 0xFFFFFFFFu, "A", ""}, {1, 1, 0u, "A", "restrike"}});
}

TEST(PresetHandover, UnlatchedChangesPassThroughTheStatesSilently) {
    LatchEngine e;
    Recorder r;
    PresetHandover h;
    h.reset("A");
    // Without the latch neither flush nor re-strike sends anything, yet the hand-over must still
    // enter and leave its pending state, or it would be stuck when the latch goes on later.
    h.step("A", 1, 0, 0, e, r.sink);
    EXPECT_TRUE(h.pending());
    h.step("A", 1, 1, 1, e, r.sink);
    h.step("A", 1, 1, 3, e, r.sink);
    EXPECT_FALSE(h.pending());
    EXPECT_TRUE(r.list.empty());
}

TEST(LatchBridge, SelfTestPassesHeadless) {
    EXPECT_TRUE(runLatchBridgeTests());
}

TEST(PresetEpochProperty, BumpsOnlyTheRootsCounter) {
    HWND a = CreateWindowExW(0, L"STATIC", L"A", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    int64_t counter = 0;
    EXPECT_FALSE(bumpStandalonePresetEpoch(a));  // no property yet
    EXPECT_FALSE(bumpStandalonePresetEpoch(nullptr));
    // The property holds the counter's address and not its value, so the counter must outlive the
    // property. That is why the property is removed before the window goes.
    SetPropW(a, kPresetEpochProperty, &counter);
    EXPECT_TRUE(bumpStandalonePresetEpoch(a));
    EXPECT_EQ(counter, 1);
    RemovePropW(a, kPresetEpochProperty);
    DestroyWindow(a);
    EXPECT_FALSE(bumpStandalonePresetEpoch(a));  // gone
    EXPECT_EQ(counter, 1);
}

TEST(HostClock, PositionsAndTempoRule) {
    HostClock c;
    // A position is available before the first start, so a plug-in that asks early gets 120 BPM at
    // time zero.
    auto p = c.getPosition();
    ASSERT_TRUE(p.hasValue());
    EXPECT_EQ(p->getTimeSignature()->numerator, 4);
    EXPECT_EQ(p->getTimeSignature()->denominator, 4);
    EXPECT_EQ(*p->getBpm(), 120.0);
    EXPECT_EQ(*p->getTimeInSeconds(), 0.0);
    EXPECT_EQ(*p->getPpqPosition(), 0.0);
    EXPECT_EQ(*p->getTimeInSamples(), 0);
    EXPECT_TRUE(p->getIsPlaying());
    EXPECT_FALSE(p->getIsRecording());
    EXPECT_FALSE(p->getIsLooping());
    EXPECT_FALSE(p->getPpqPositionOfLastBarStart().hasValue());
    EXPECT_FALSE(p->getLoopPoints().hasValue());
    EXPECT_FALSE(p->getHostTimeNs().hasValue());
    EXPECT_FALSE(p->getBarCount().hasValue());

    c.start(48000.0);
    // 96000 samples at 48000 Hz are 2 seconds. At 120 BPM that is 2 * 120 / 60 = 4 quarter notes.
    c.advance(96000);
    p = c.getPosition();
    EXPECT_DOUBLE_EQ(*p->getTimeInSeconds(), 2.0);
    EXPECT_DOUBLE_EQ(*p->getPpqPosition(), 4.0);
    // The same 2 seconds at 90 BPM are 2 * 90 / 60 = 3 quarter notes, so a tempo change moves the
    // musical position but not the time.
    c.setBpm(90.0);  // recomputed from the position at once, not accumulated
    EXPECT_DOUBLE_EQ(*c.getPosition()->getPpqPosition(), 3.0);
    c.start(44100.0);
    EXPECT_EQ(*c.getPosition()->getTimeInSamples(), 0);

    struct Case {
        double in, stored;
    };
    // Finite values are limited to 30 to 300, both ends included, however far outside they lie.
    for (const Case k : {Case{10, 30}, Case{400, 300}, Case{30, 30}, Case{300, 300}, Case{87.5, 87.5}, Case{-1e300, 30}}) {
        c.setBpm(k.in);
        EXPECT_EQ(c.bpm(), k.stored) << k.in;
    }
    c.setBpm(87.5);
    // Values that aren't finite leave the old tempo in place. Infinity is not limited to 300, and
    // NaN would spoil every position computed from it.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        c.setBpm(bad);
        EXPECT_EQ(c.bpm(), 87.5);
    }
}

}  // namespace
}  // namespace kv25standalone

#include <dlfcn.h>

#include "MainComponent.h"

namespace kv25standalone {
namespace {

TEST(PanelBinding, FindsTheLoadedLibraryByNameAndRetriesUntilItBinds) {
    HWND w = CreateWindowExW(0, L"STATIC", L"main", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(bindPanel(w));  // the library is not in the process: nothing to call
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so bindPanel has to locate
    // the loaded library itself and can't rely on a plain symbol lookup.
    void* fake = dlopen(KV25_FAKE_BRIDGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    auto calls = reinterpret_cast<int32_t (*)()>(dlsym(fake, "FakeBindCalls"));
    PresetHandshake handshake;
    // The property carries the address of presetEpoch inside the handshake, the same value the
    // main component publishes on its window.
    SetPropW(w, kHandshakeProperty, &handshake.presetEpoch);
    EXPECT_FALSE(bindPanel(w));  // no panel yet
    EXPECT_FALSE(bindPanel(w));
    EXPECT_EQ(calls(), 2);
    RemovePropW(w, kHandshakeProperty);
    EXPECT_FALSE(bindPanel(w));  // the root carries no handshake
    SetPropW(w, kHandshakeProperty, &handshake.presetEpoch);
    EXPECT_TRUE(bindPanel(w));
    // Two more calls since the last count: the attempt without the property reached the library
    // too and was turned down there.
    EXPECT_EQ(calls(), 4);
    RemovePropW(w, kHandshakeProperty);
    DestroyWindow(w);
    dlclose(fake);
}

}  // namespace
}  // namespace kv25standalone

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "XvfbServer.h"

namespace kv25standalone {
namespace {

TEST(PresetEpochProperty, AWindowOfAnotherProcessIsRefusedEvenWithTheProperty) {
    kv25test::XvfbServer server(320, 240);
    if (!server.running()) GTEST_SKIP() << "Xvfb is not available";
    const char* saved = std::getenv("DISPLAY");
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string before = saved ? saved : "";
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // Xlib reads format 32 data as an array of long, even where long has 64 bits, so the variable
    // must have this type and not a 32-bit one.
    const unsigned long other = 1;  // never this test
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&other), 1);
    // XSync waits until the server has handled the requests, so the window and its process number
    // exist before another connection asks for them.
    XSync(d, False);
    const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(w));
    int64_t counter = 0;
    ASSERT_TRUE(SetPropW(h, kPresetEpochProperty, &counter));
    // The property is present, so the refusal can only come from the owner check. It matters
    // because the value is an address, which has no meaning outside the process that set it.
    EXPECT_FALSE(bumpStandalonePresetEpoch(h));
    EXPECT_EQ(counter, 0);
    RemovePropW(h, kPresetEpochProperty);
    XCloseDisplay(d);
    setenv("DISPLAY", before.c_str(), 1);
}

}  // namespace
}  // namespace kv25standalone
