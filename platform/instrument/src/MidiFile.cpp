// Reads a Standard MIDI File: header, tracks of delta-timed events with running status, the tempo map.
#include "kvinst/MidiFile.h"

#include <algorithm>
#include <cmath>

namespace kvinst {
namespace {

// A cursor over the whole file. Its end is pulled in to the current track chunk while events are
// read, so has and vlq refuse to run into the next chunk. It keeps a reference, so the vector must
// outlive it.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    size_t end = 0;
    // Subtracting from end once at <= end is known avoids the wrap-around that at + n could suffer
    // with a huge length.
    bool has(size_t n) const { return at <= end && end - at >= n; }
    // Takes the most significant byte first and checks no bounds: callers must test has for n
    // bytes beforehand.
    uint32_t be(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b[at++];
        return v;
    }
    // A variable-length quantity of at most four bytes.
    bool vlq(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (!has(1)) return false;
            const uint8_t c = b[at++];
            // Seven bits a byte, highest group first: 0x81 0x48 gives 1, then 1 * 128 + 72 = 200.
            v = (v << 7) | (c & 0x7F);
            if ((c & 0x80) == 0) return true;
        }
        return false;
    }
};

// Tempo changes and channel messages share one list so that a single sort puts both on the same
// timeline. microsPerQuarter counts only when tempo is true, message only when it is false.
struct TickEvent {
    uint64_t tick;
    int track;
    bool tempo;
    uint32_t microsPerQuarter;
    MidiMessage message;
};

}  // namespace

std::optional<std::vector<TimedMidi>> readMidiFile(const std::vector<uint8_t>& bytes, double sampleRate,
                                                   std::string* error) {
    auto fail = [&](const char* why) -> std::optional<std::vector<TimedMidi>> {
        if (error) *error = why;
        return std::nullopt;
    };
    Reader r{bytes, 0, bytes.size()};
    // The tag, the four length bytes and the three two-byte fields make 14 bytes, so the reads up
    // to the division stay in range.
    if (!r.has(14) || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd')
        return fail("The MIDI file is not a Standard MIDI File.");
    r.at = 4;
    const uint32_t headerLength = r.be(4);
    if (headerLength < 6 || !r.has(headerLength)) return fail("The MIDI file's header is damaged.");
    const uint32_t format = r.be(2), tracks = r.be(2), division = r.be(2);
    // Counted from the declared length, so a header longer than six bytes has its extra bytes
    // skipped.
    r.at = 8 + headerLength;
    if (format > 1) return fail("The MIDI file is of format 2, which is not read.");
    // Time in SMPTE frames: the high byte is minus the frame rate (24, 25, 29 for 29.97 drop-frame, 30), the
    // low byte the ticks per frame; tempo events then change nothing.
    double smpteSecondsPerTick = 0.0;
    if ((division & 0x8000) != 0) {
        // A division of 0xE728 has the high byte 231, giving 256 - 231 = 25 frames, and the low
        // byte 40, so a tick lasts 1 / (25 * 40) = 0.001 seconds.
        const int fps = 256 - static_cast<int>(division >> 8);
        const int ticksPerFrame = static_cast<int>(division & 0xFF);
        const double rate = fps == 29 ? 30000.0 / 1001.0 : static_cast<double>(fps);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0)
            return fail("The MIDI file's header is damaged.");
        smpteSecondsPerTick = 1.0 / (rate * ticksPerFrame);
    }
    if (division == 0) return fail("The MIDI file's header is damaged.");
    if (tracks == 0) return fail("The MIDI file holds no track.");

    std::vector<TickEvent> events;
    for (uint32_t t = 0; t < tracks; ++t) {
        // Chunks other than tracks are skipped.
        for (;;) {
            if (!r.has(8)) return fail("The MIDI file is cut short.");
            const bool track = bytes[r.at] == 'M' && bytes[r.at + 1] == 'T' && bytes[r.at + 2] == 'r' && bytes[r.at + 3] == 'k';
            r.at += 4;
            const uint32_t length = r.be(4);
            if (!r.has(length)) return fail("The MIDI file is cut short.");
            if (track) {
                // From here has measures against this track's end; an event that claims more bytes
                // than the track holds is refused.
                r.end = r.at + length;
                break;
            }
            r.at += length;
        }
        uint64_t tick = 0;
        uint8_t running = 0;
        while (r.at < r.end) {
            uint32_t delta = 0;
            if (!r.vlq(delta)) return fail("The MIDI file has a damaged event.");
            tick += delta;
            if (!r.has(1)) return fail("The MIDI file has a damaged event.");
            uint8_t status = bytes[r.at];
            if (status & 0x80) {
                ++r.at;
            } else {
                // A data byte in the status position reuses the last channel status, which must
                // exist within this track.
                if (running == 0) return fail("The MIDI file has a damaged event.");
                status = running;
            }
            if (status == 0xFF) {
                if (!r.has(1)) return fail("The MIDI file has a damaged event.");
                const uint8_t type = bytes[r.at++];
                uint32_t length = 0;
                if (!r.vlq(length) || !r.has(length)) return fail("The MIDI file has a damaged event.");
                if (type == 0x51 && length == 3) {
                    const uint32_t us = r.be(3);
                    if (us == 0) return fail("The MIDI file sets a tempo of zero length.");
                    events.push_back(TickEvent{tick, static_cast<int>(t), true, us, {}});
                } else {
                    r.at += length;
                }
                if (type == 0x2F) break;  // end of track
                // Meta and system exclusive events cancel running status, so the next channel
                // event must state its own.
                running = 0;
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                uint32_t length = 0;
                if (!r.vlq(length) || !r.has(length)) return fail("The MIDI file has a damaged event.");
                r.at += length;
                running = 0;
                continue;
            }
            if (status >= 0xF0) return fail("The MIDI file has a damaged event.");
            running = status;
            // The mask matches 0xC0 to 0xDF, program change and channel pressure, which carry one
            // data byte; the other channel messages carry two.
            const int size = (status & 0xE0) == 0xC0 ? 2 : 3;
            if (!r.has(static_cast<size_t>(size - 1))) return fail("The MIDI file has a damaged event.");
            MidiMessage m;
            m.size = static_cast<uint8_t>(size);
            m.bytes[0] = status;
            for (int i = 1; i < size; ++i) {
                m.bytes[i] = bytes[r.at++];
                if (m.bytes[i] & 0x80) return fail("The MIDI file has a damaged event.");
            }
            events.push_back(TickEvent{tick, static_cast<int>(t), false, 0, m});
        }
        // Skips whatever follows an end-of-track event, then widens the bound again so the next
        // chunk header can be read.
        r.at = r.end;
        r.end = bytes.size();
    }
    // Merges the tracks by time. Stability keeps events of one track at one tick in file order,
    // such as a note-off written before a note-on.
    std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        return a.track < b.track;
    });
    std::vector<TimedMidi> out;
    double seconds = 0.0;
    uint64_t lastTick = 0;
    // 120 beats per minute until a tempo says otherwise.
    double secondsPerTick = smpteSecondsPerTick > 0.0 ? smpteSecondsPerTick : 0.5 / division;
    for (const TickEvent& e : events) {
        // Each stretch is timed at the tempo in force before this event. With 480 ticks a quarter,
        // 480 ticks at the default add 0.5 seconds; after a tempo of 1000000 the next 480 add 1.0,
        // so that event falls at 1.5 seconds. The sort keeps the unsigned difference from
        // wrapping.
        seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        if (e.tempo) {
            if (smpteSecondsPerTick == 0.0) secondsPerTick = e.microsPerQuarter * 1e-6 / division;
            continue;
        }
        // Rounding the running total, not each step, keeps rounding errors from adding up: 1.5
        // seconds at 48000 is sample 72000.
        out.push_back(TimedMidi{static_cast<int64_t>(std::llround(seconds * sampleRate)), e.message});
    }
    return out;
}

}  // namespace kvinst
