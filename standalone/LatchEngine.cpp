// The latch's decisions and the message sequences of release, preset flush and re-strike.
#include "LatchEngine.h"

#include <algorithm>
#include <array>

namespace kv25standalone {

namespace {

// Filters channel MIDI through a record of held notes and generates the messages that end, mute or
// restart them. process updates the bitmap, velocities and press stamps; the other methods read
// them or emit from them. The public methods take one spin lock, which is not re-entrant, so a
// sink runs under it and must not call back into the engine. A flush keeps the held bits, so that
// a later retrigger can strike the same notes.
juce::MidiMessage message(int status, int data1, int data2) {
    return juce::MidiMessage(status, data1, data2, 0.0);
}

}  // namespace

std::optional<juce::MidiMessage> LatchEngine::process(const juce::MidiMessage& m) {
    const juce::SpinLock::ScopedLockType guard(lock_);
    const uint8_t* raw = m.getRawData();
    const int size = m.getRawDataSize();
    if (size < 1) return m;
    const int status = raw[0];
    const int type = status & 0xF0;
    const int channel = status & 0x0F;
    // Data bytes are seven bits; a stray high bit must not index past the tables.
    const int d1 = size > 1 ? raw[1] & 0x7F : 0;
    const int d2 = size > 2 ? raw[2] & 0x7F : 0;
    if (type == 0xF0 || status < 0x80) return m;
    if (type == 0xB0 && (d1 == 123 || d1 == 120)) {
        held_[channel][0] = held_[channel][1] = 0;
        return m;
    }
    // A note-on with velocity 0 fails this test and reaches the release branch below.
    if (type == 0x90 && d2 > 0) {
        // With the latch on, pressing note 60 sets its bit and letting go is swallowed below. The
        // next press clears the bit and goes out as a note-off, and its own release is swallowed
        // too.
        if (latched_ && channelHolds(channel, d1)) {
            clearHeld(channel, d1);
            return juce::MidiMessage(0x80 | channel, d1, 0, m.getTimeStamp());
        }
        setHeld(channel, d1);
        velocity_[channel][d1] = static_cast<float>(d2) / 127.0f;
        pressStamp_[channel][d1] = ++stampCounter_;
        return m;
    }
    if (type == 0x80 || type == 0x90) {
        if (latched_) return std::nullopt;
        clearHeld(channel, d1);
        return m;
    }
    return m;
}

bool LatchEngine::isHeld(int note) const {
    if (note < 0 || note >= kNotes) return false;
    const juce::SpinLock::ScopedLockType guard(lock_);
    if (!latched_) return false;
    for (int c = 0; c < kChannels; ++c)
        if (channelHolds(c, note)) return true;
    return false;
}

bool LatchEngine::isLatched() const {
    const juce::SpinLock::ScopedLockType guard(lock_);
    return latched_;
}

void LatchEngine::setLatched(bool latched, MidiSink sink) {
    const juce::SpinLock::ScopedLockType guard(lock_);
    // Runs before the flag changes, and only from on to off. Keys already down when the latch goes
    // on have their bits set, so they become latched.
    if (latched_ && !latched) releaseAll(sink);
    latched_ = latched;
}

void LatchEngine::panic(MidiSink sink) {
    const juce::SpinLock::ScopedLockType guard(lock_);
    releaseAll(sink);
}

void LatchEngine::releaseAll(MidiSink sink) {
    for (int c = 0; c < kChannels; ++c) {
        for (int n = 0; n < kNotes; ++n)
            if (channelHolds(c, n)) sink(message(0x80 | c, n, 0));
        // Cleared only after the loop above has read the bits. The three controllers also go to
        // channels without notes, so a call sends at least 48 messages.
        held_[c][0] = held_[c][1] = 0;
        sink(message(0xB0 | c, 64, 0));
        sink(message(0xB0 | c, 123, 0));
        sink(message(0xB0 | c, 120, 0));
    }
}

void LatchEngine::flushForPresetChange(MidiSink sink) {
    const juce::SpinLock::ScopedLockType guard(lock_);
    if (!latched_) return;
    for (int c = 0; c < kChannels; ++c) {
        if ((held_[c][0] | held_[c][1]) == 0) continue;
        for (int n = 0; n < kNotes; ++n)
            if (channelHolds(c, n)) sink(message(0x80 | c, n, 0));
        sink(message(0xB0 | c, 123, 0));
        sink(message(0xB0 | c, 120, 0));
    }
}

void LatchEngine::retrigger(MidiSink sink) {
    const juce::SpinLock::ScopedLockType guard(lock_);
    if (!latched_) return;
    struct Entry {
        int32_t channel;
        int32_t note;
        uint64_t stamp;
    };
    std::array<Entry, kChannels * kNotes> entries;  // every note of every channel: cannot overflow
    size_t count = 0;
    for (int c = 0; c < kChannels; ++c)
        for (int n = 0; n < kNotes; ++n)
            if (channelHolds(c, n)) entries[count++] = {c, n, pressStamp_[c][n]};
    // Entries are collected by channel and note: 67 pressed first (stamp 1), then 60 (stamp 2),
    // arrive as 60, 67 and leave as 67, 60.
    std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        sink(juce::MidiMessage::noteOn(e.channel + 1, e.note, velocity_[e.channel][e.note]));
    }
}

}  // namespace kv25standalone
