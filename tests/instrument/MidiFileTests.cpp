// Standard MIDI File reading: timing through the tempo map, running status, merged tracks, damaged files.
#include <gtest/gtest.h>

#include <cmath>

#include "kvinst/MidiFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
            uint8_t(division >> 8), uint8_t(division)};
}

Bytes track(const Bytes& events) {
    Bytes t = {'M', 'T', 'r', 'k', 0, 0, uint8_t(events.size() >> 8), uint8_t(events.size())};
    t.insert(t.end(), events.begin(), events.end());
    return t;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(MidiFile, TempoMapRunningStatusAndTracksGiveSamplePositions) {
    // 96 ticks per quarter. Track 0: tempo 500000 us (120 bpm), after one quarter 250000 us (240 bpm).
    // Track 1: note on at 0, with running status a second note on after 96 ticks, note off after 96 more.
    const Bytes file = join({header(1, 2, 96),
                             track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,
                                    0x00, 0xFF, 0x2F, 0x00}),
                             track({0x00, 0x90, 60, 100, 0x60, 64, 90, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})});
    std::string error;
    const auto events = kvinst::readMidiFile(file, 48000.0, &error);
    ASSERT_TRUE(events) << error;
    ASSERT_EQ(events->size(), 3u);
    for (const auto& e : *events) EXPECT_EQ(e.message.size, 3);
    EXPECT_EQ((*events)[0].message.bytes[2], 100);
    EXPECT_EQ((*events)[1].message.bytes[2], 90);
    EXPECT_EQ((*events)[0].sample, 0);
    EXPECT_EQ((*events)[1].sample, 24000);          // one quarter at 120 bpm
    EXPECT_EQ((*events)[1].message.bytes[1], 64);    // running status kept the note-on
    EXPECT_EQ((*events)[2].sample, 24000 + 12000);  // one more quarter at 240 bpm
    EXPECT_EQ((*events)[2].message.bytes[0], 0x80);
}

TEST(MidiFile, FourByteDeltasAndTwoByteMessagesUpToTheLastByteAreRead) {
    // A delta of 2^21 ticks in four bytes; program changes with running status, the track ending on a data
    // byte without an end-of-track event.
    const Bytes file = join({header(0, 1, 96), track({0x00, 0xC0, 5, 0x81, 0x80, 0x80, 0x00, 6})});
    std::string error;
    const auto events = kvinst::readMidiFile(file, 48000.0, &error);
    ASSERT_TRUE(events) << error;
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[1].message.size, 2);
    EXPECT_EQ((*events)[1].message.bytes[0], 0xC0);
    EXPECT_EQ((*events)[1].message.bytes[1], 6);
    EXPECT_EQ((*events)[1].sample, int64_t(2097152) * 250);  // 2^21 ticks of 1/192 s at 48 kHz
}

TEST(MidiFile, SmpteTimeCountsFramesAndIgnoresTempo) {
    // Ticks per frame 40 at each SMPTE rate; a note off 1000 ticks in, after a tempo event that must not count.
    const struct {
        uint16_t division;
        double seconds;
    } cases[] = {{0xE828, 1000.0 / (24 * 40)}, {0xE728, 1000.0 / (25 * 40)},
                 {0xE328, 1000.0 / (30000.0 / 1001.0 * 40)}, {0xE228, 1000.0 / (30 * 40)}};
    for (const auto& c : cases) {
        const Bytes file = join({header(0, 1, c.division),
                                 track({0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0x90, 60, 100, 0x87, 0x68, 0x80,
                                        60, 0, 0x00, 0xFF, 0x2F, 0x00})});
        std::string error;
        const auto events = kvinst::readMidiFile(file, 48000.0, &error);
        ASSERT_TRUE(events) << error;
        ASSERT_EQ(events->size(), 2u);
        EXPECT_EQ((*events)[1].sample, std::llround(c.seconds * 48000.0)) << std::hex << c.division;
    }
}

TEST(MidiFile, DamagedFilesAreRefusedEachWithItsSentence) {
    const Bytes good = track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00});
    const struct {
        Bytes bytes;
        const char* error;
    } cases[] = {
        {{'R', 'I', 'F', 'F'}, "The MIDI file is not a Standard MIDI File."},
        {join({header(2, 1, 96), good}), "The MIDI file is of format 2, which is not read."},
        {join({header(0, 1, 0xE528), good}), "The MIDI file's header is damaged."},  // 27 frames a second
        {join({header(0, 1, 0xE700), good}), "The MIDI file's header is damaged."},  // no ticks per frame
        {join({header(0, 1, 0), good}), "The MIDI file's header is damaged."},
        {join({header(0, 0, 96)}), "The MIDI file holds no track."},
        {join({header(0, 2, 96), good}), "The MIDI file is cut short."},
        {join({header(0, 1, 96), track({0x00, 60, 100})}), "The MIDI file has a damaged event."},           // no status yet
        {join({header(0, 1, 96), track({0x8F, 0xFF, 0xFF, 0xFF, 0x90, 60, 100})}), "The MIDI file has a damaged event."},  // 5-byte delta
        {join({header(0, 1, 96), track({0x00, 0x90, 60})}), "The MIDI file has a damaged event."},         // cut note-on
        {join({header(0, 1, 96), track({0x00, 0x90, 60, 0xC0})}), "The MIDI file has a damaged event."},   // status as data
        {join({header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}), "The MIDI file sets a tempo of zero length."},
        {join({header(0, 1, 96), track({0x00, 0xFF, 0x01, 0x10, 'a'})}), "The MIDI file has a damaged event."},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(kvinst::readMidiFile(c.bytes, 48000.0, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
