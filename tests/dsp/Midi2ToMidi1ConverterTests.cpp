// MIDI 2.0 to 1.0 conversion: every message kind, the dropped packets, note remapping and repeat suppression.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "AllocationCounter.h"
#include "dsp/Midi2ToMidi1Converter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// UMP type 4 packet, group 0 unless given: status nibble, channel, byte 2, byte 3, 32-bit data word.
Bytes ump(int status, int channel, int b2, int b3, uint32_t data, int group = 0) {
    // The data word goes out most significant byte first, and the 4 in the top nibble of byte 0
    // marks the packet type. Group and channel must stay within 0 to 15, or they would spill into
    // the nibble above. For example, ump(0x9, 3, 60, 0, 0x80000000u) gives 40 93 3C 00 80 00 00
    // 00.
    return {static_cast<uint8_t>(0x40 | group), static_cast<uint8_t>(status << 4 | channel), static_cast<uint8_t>(b2),
            static_cast<uint8_t>(b3), static_cast<uint8_t>(data >> 24), static_cast<uint8_t>(data >> 16),
            static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
}

// Collects every output into fixed storage, so a feed under test allocates nothing on the sink's side either.
struct Sink {
    // ConversionAllocatesNothing relies on this capacity: its expected count is the full sink, so
    // the two change together.
    static constexpr int kMax = 8;
    std::array<std::array<uint8_t, 8>, kMax> bytes{};
    std::array<size_t, kMax> sizes{};
    std::array<int, kMax> timestamps{};
    std::array<const uint8_t*, kMax> pointers{};
    int count = 0;

    // Once the sink is full, further messages are ignored and count stays at kMax. An empty
    // message still takes a slot, with size 0, which is how the tests tell it from no message at
    // all.
    void onMidi(kv25::MidiView message, int timestamp) {
        if (count == kMax) return;
        sizes[count] = message.size();
        for (size_t i = 0; i < message.size() && i < 8; ++i) bytes[count][i] = message[i];
        timestamps[count] = timestamp;
        // Kept only to compare identity with the caller's buffer; the content is checked through
        // the copy in bytes.
        pointers[count] = message.data();
        ++count;
    }

    // Builds vectors for easy comparison and therefore allocates, so it stays out of any stretch
    // where allocations are counted. It expects stored sizes of at most 8; the longest message in
    // these tests has 6 bytes.
    std::vector<Bytes> messages() const {
        std::vector<Bytes> out;
        for (int i = 0; i < count; ++i) out.emplace_back(bytes[i].begin(), bytes[i].begin() + sizes[i]);
        return out;
    }
};

class ConverterTest : public ::testing::Test {
protected:
    // Declared before the converter, which is bound to its address, so that it is constructed
    // first and destroyed last.
    Sink sink;
    kv25::Midi2ToMidi1Converter converter = kv25::Midi2ToMidi1Converter::forMember<&Sink::onMidi>(&sink);

    // Only the sink's count is reset, so the result holds just what this one message produced. The
    // converter keeps its note map and remembered controllers between calls, and the sequence
    // tests below depend on that.
    std::vector<Bytes> feed(const Bytes& message, int timestamp = 0) {
        sink.count = 0;
        converter.feed(kv25::MidiView(message.data(), message.size()), timestamp);
        return sink.messages();
    }
};

struct Case {
    const char* name;
    Bytes in;
    // An empty list means the packet is dropped, while a list holding one empty Bytes means an
    // empty message was passed on.
    std::vector<Bytes> out;
};

// Each case runs on a fresh converter.
TEST_F(ConverterTest, ConvertsEachMessageKind) {
    // Seven-bit results are the top bits of the source field: velocity 0x8000 >> 9 = 64, and
    // controller word 0x40000000 >> 25 = 32. Note-on velocity 0 becomes 1 because MIDI 1.0 reads a
    // note-on with velocity 0 as a note-off. Pitch bend keeps 14 bits, low seven first: 0x80000000
    // >> 18 = 0x2000, sent as 00 40. Bank bytes count only when bit 0 of byte 3 is set; 0xFF and
    // 0x83 then lose their top bit and become 0x7F and 0x03.
    const Case cases[] = {
        {"note on, velocity 0x8000", ump(0x9, 3, 60, 0, 0x80000000u), {{0x93, 60, 64}}},
        {"note on, velocity 0 stays a note-on", ump(0x9, 0, 60, 0, 0x00000000u), {{0x90, 60, 1}}},
        {"note on, velocity 0xFFFF", ump(0x9, 0, 60, 0, 0xFFFF0000u), {{0x90, 60, 127}}},
        {"note on, attribute bytes ignored", ump(0x9, 0, 60, 3, 0x8000FFFFu), {{0x90, 60, 64}}},
        {"note off", ump(0x8, 15, 61, 0, 0xFFFF0000u), {{0x8F, 61, 127}}},
        {"note off, velocity 0", ump(0x8, 1, 61, 0, 0), {{0x81, 61, 0}}},
        {"poly pressure, top 24 bits", ump(0xA, 2, 62, 0, 0xFFFFFF00u), {{0xA2, 62, 127}}},
        {"poly pressure, half", ump(0xA, 2, 62, 0, 0x80000000u), {{0xA2, 62, 64}}},
        {"control change", ump(0xB, 4, 7, 0, 0xFFFFFFFFu), {{0xB4, 7, 127}}},
        {"control change, zero", ump(0xB, 4, 1, 0, 0), {{0xB4, 1, 0}}},
        {"control change, index 127", ump(0xB, 0, 127, 0, 0x40000000u), {{0xB0, 127, 32}}},
        {"control change, index 128 dropped", ump(0xB, 0, 128, 0, 0x40000000u), {}},
        {"program change, no bank", ump(0xC, 5, 0, 0, 0x85000203u), {{0xC5, 0x05}}},
        {"program change with bank: MSB, LSB, program", ump(0xC, 5, 0, 1, 0x0A00FF83u),
         {{0xB5, 0, 0x7F}, {0xB5, 32, 0x03}, {0xC5, 0x0A}}},
        {"channel pressure", ump(0xD, 6, 0, 0, 0xFFFFFF00u), {{0xD6, 127}}},
        {"pitch bend centre", ump(0xE, 7, 0, 0, 0x80000000u), {{0xE7, 0x00, 0x40}}},
        {"pitch bend top", ump(0xE, 7, 0, 0, 0xFFFFFFFFu), {{0xE7, 0x7F, 0x7F}}},
        {"pitch bend bottom", ump(0xE, 7, 0, 0, 0), {{0xE7, 0x00, 0x00}}},
        {"group is ignored", ump(0x9, 0, 60, 0, 0xFFFF0000u, 9), {{0x90, 60, 127}}},
        {"per-note pitch sends nothing", ump(0x0, 0, 60, 3, 0x80000000u), {}},
        {"other per-note registered controller", ump(0x0, 0, 60, 1, 0x80000000u), {}},
        {"assignable per-note controller", ump(0x1, 0, 60, 3, 0x80000000u), {}},
        {"registered controller", ump(0x2, 0, 0, 0, 0x80000000u), {}},
        {"assignable controller", ump(0x3, 0, 0, 0, 0x80000000u), {}},
        {"relative registered controller", ump(0x4, 0, 0, 0, 0x80000000u), {}},
        {"relative assignable controller", ump(0x5, 0, 0, 0, 0x80000000u), {}},
        {"per-note pitch bend", ump(0x6, 0, 60, 0, 0x80000000u), {}},
        {"status 7", ump(0x7, 0, 60, 0, 0x80000000u), {}},
        {"per-note management", ump(0xF, 0, 60, 0, 0x80000000u), {}},
        {"type 4 in 16 bytes", [] { Bytes b = ump(0x9, 0, 60, 0, 0x80000000u); b.resize(16); return b; }(), {}},
        {"type 4 in 4 bytes", {0x40, 0x90, 60, 0}, {}},
        {"type 2 (MIDI 1.0 in a packet), 4 bytes", {0x20, 0x90, 60, 100}, {}},
        {"type 3 (data), 8 bytes", {0x30, 0x01, 1, 2, 3, 4, 5, 6}, {}},
        {"type 0 (utility), 4 bytes", {0x00, 0x20, 0, 0}, {}},
        {"type 5, 16 bytes", Bytes(16, 0x50), {}},
        {"MIDI 1.0 note on", {0x90, 60, 100}, {{0x90, 60, 100}}},
        {"MIDI 1.0 note on, velocity 0", {0x91, 60, 0}, {{0x91, 60, 0}}},
        {"MIDI 1.0 control change", {0xB0, 7, 100}, {{0xB0, 7, 100}}},
        {"MIDI 1.0 program change", {0xC0, 5}, {{0xC0, 5}}},
        {"MIDI 1.0 system exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
        {"a packet of type 6 or above passes", {0x60, 1, 2, 3}, {{0x60, 1, 2, 3}}},
        {"empty message passes", {}, {Bytes{}}},
    };
    for (const Case& c : cases) {
        // State carried between rows would make the results depend on their order: the per-note
        // pitch row, for one, would leave note 60 mapped to 64.
        Sink fresh;
        auto conv = kv25::Midi2ToMidi1Converter::forMember<&Sink::onMidi>(&fresh);
        // A non-zero timestamp, since the sink's array starts at zero and a lost timestamp would
        // otherwise go unnoticed.
        conv.feed(kv25::MidiView(c.in.data(), c.in.size()), 17);
        EXPECT_EQ(fresh.messages(), c.out) << c.name;
        // Covers the three messages of a program change with bank too: each must carry the
        // packet's timestamp.
        for (int i = 0; i < fresh.count; ++i) EXPECT_EQ(fresh.timestamps[i], 17) << c.name;
    }
}

TEST_F(ConverterTest, PassThroughHandsOverTheCallersBytes) {
    const Bytes noteOn = {0x90, 60, 0};
    converter.feed(kv25::MidiView(noteOn.data(), noteOn.size()), 5);
    ASSERT_EQ(sink.count, 1);
    // Equal bytes would not show whether a copy was made; only the same address does.
    EXPECT_EQ(sink.pointers[0], noteOn.data());
}

// Two things are remembered per note: the pitch last received, and the note number now in use for
// pressure and note-off. A note-on copies the first into the second, so the sequence here gives
// 64, 64, 64, 60 and then 70.
TEST_F(ConverterTest, PerNotePitchPicksTheNoteAndItsOffAndPressureFollow) {
    EXPECT_EQ(feed(ump(0x0, 0, 60, 3, 64u << 25)), std::vector<Bytes>{});  // 64.0 semitones in 7.25
    EXPECT_EQ(feed(ump(0x9, 0, 60, 0, 0xFFFF0000u)), (std::vector<Bytes>{{0x90, 64, 127}}));
    // The pitch changes while the note sounds; pressure and note-off still address note 64.
    feed(ump(0x0, 0, 60, 3, 70u << 25));
    EXPECT_EQ(feed(ump(0xA, 0, 60, 0, 0xFFFFFF00u)), (std::vector<Bytes>{{0xA0, 64, 127}}));
    EXPECT_EQ(feed(ump(0x8, 0, 60, 0, 0)), (std::vector<Bytes>{{0x80, 64, 0}}));
    // The note-off restored the identity entry; the next note-on uses the new pitch.
    EXPECT_EQ(feed(ump(0x8, 0, 60, 0, 0)), (std::vector<Bytes>{{0x80, 60, 0}}));
    // The pitch of 70 arrived during the earlier note and outlives both note-offs, which reset
    // only the number in use.
    EXPECT_EQ(feed(ump(0x9, 0, 60, 0, 0xFFFF0000u)), (std::vector<Bytes>{{0x90, 70, 127}}));
}

TEST_F(ConverterTest, PerNotePitchRoundsToTheNearestNoteAndWraps) {
    // One semitone is 1 << 25 and half of one is 1 << 24. Subtracting 256 from 60.5 gives
    // 0x78FFFF00, a change that reaches above the word's lowest byte.
    struct PitchCase { uint32_t data; uint8_t note; };
    const PitchCase cases[] = {
        {(60u << 25) + (1u << 24) - 256u, 60},  // just below 60.5
        {(60u << 25) + (1u << 24), 61},         // 60.5 rounds up
        {(127u << 25) + (1u << 24), 0},         // 127.5 rounds to 128, which wraps to 0
        {0, 0},
    };
    // The same source note is used throughout with no note-off between, so each new pitch must
    // also replace the one before it.
    for (const PitchCase& c : cases) {
        feed(ump(0x0, 0, 10, 3, c.data));
        EXPECT_EQ(feed(ump(0x9, 0, 10, 0, 0xFFFF0000u)), (std::vector<Bytes>{{0x90, c.note, 127}})) << c.data;
    }
}

TEST_F(ConverterTest, RepeatedControlChangeIsSuppressedPerChannel) {
    // The whole 32-bit word is given because repeats are judged on more than the 7 bits sent:
    // 0x80000000 and 0x80010000 both map to 64 but count as different.
    const auto cc = [](int channel, int index, uint32_t data) { return ump(0xB, channel, index, 0, data); };
    EXPECT_EQ(feed(cc(0, 7, 0x80000000u)), (std::vector<Bytes>{{0xB0, 7, 64}}));
    EXPECT_EQ(feed(cc(0, 7, 0x80000000u)), std::vector<Bytes>{});  // same word, same channel
    // The same value on other channels is a different control change and passes.
    EXPECT_EQ(feed(cc(1, 7, 0x80000000u)), (std::vector<Bytes>{{0xB1, 7, 64}}));
    EXPECT_EQ(feed(cc(15, 7, 0x80000000u)), (std::vector<Bytes>{{0xBF, 7, 64}}));
    // Channel 1 still remembers its value after channel 15 sent the same controller.
    EXPECT_EQ(feed(cc(1, 7, 0x80000000u)), std::vector<Bytes>{});
    // A finer change of the word that maps to the same 7-bit value is still sent.
    EXPECT_EQ(feed(cc(0, 7, 0x80010000u)), (std::vector<Bytes>{{0xB0, 7, 64}}));
    // A change only in byte 7 is below the resolution kept and counts as a repeat.
    EXPECT_EQ(feed(cc(0, 7, 0x800100FFu)), std::vector<Bytes>{});
    // Controllers are remembered independently; the first of each is always sent, zero included.
    EXPECT_EQ(feed(cc(0, 8, 0x80000000u)), (std::vector<Bytes>{{0xB0, 8, 64}}));
    // A first value of zero must go out, so a controller not yet seen cannot be treated as one
    // whose last value was 0.
    EXPECT_EQ(feed(cc(2, 9, 0)), (std::vector<Bytes>{{0xB2, 9, 0}}));
    // Going back to an earlier value on channel 0 sends it again.
    EXPECT_EQ(feed(cc(0, 7, 0x80000000u)), (std::vector<Bytes>{{0xB0, 7, 64}}));
    // MIDI 1.0 control changes are never suppressed.
    EXPECT_EQ(feed({0xB0, 7, 64}), (std::vector<Bytes>{{0xB0, 7, 64}}));
    EXPECT_EQ(feed({0xB0, 7, 64}), (std::vector<Bytes>{{0xB0, 7, 64}}));
}

TEST_F(ConverterTest, ConversionAllocatesNothing) {
    // The packets are built before counting starts because each one is a vector. The pitch comes
    // before the note-on so that the remapped path is measured as well.
    const Bytes packets[] = {
        ump(0x0, 0, 60, 3, 64u << 25), ump(0x9, 0, 60, 0, 0x80000000u), ump(0xA, 0, 60, 0, 0x80000000u),
        ump(0x8, 0, 60, 0, 0),          ump(0xB, 3, 7, 0, 0x12345678u), ump(0xC, 0, 0, 1, 0x01000203u),
        ump(0xD, 0, 0, 0, 0x80000000u), ump(0xE, 0, 0, 0, 0x80000000u), Bytes{0x90, 60, 100},
    };
    const std::size_t before = kv25test::allocationCount();
    // Calls the converter directly, as the fixture's feed() would allocate the vectors it returns.
    for (const Bytes& p : packets) converter.feed(kv25::MidiView(p.data(), p.size()), 0);
    EXPECT_EQ(kv25test::allocationCount(), before);
    // The pitch packet sends nothing and the bank change sends three, so nine packets make ten
    // messages; the sink stops at its capacity of eight.
    EXPECT_EQ(sink.count, 8);
}

}  // namespace
