// The held-note tracker behind LATCH: which notes are down on each of the 16 channels, with velocity and press
// order; while latched a release keeps the note and a second strike ends it. One fixed block of state, no heap.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

#include "MidiSink.h"

namespace kv25standalone {

class LatchEngine {
public:
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;

    LatchEngine() = default;

    // The message to forward in place of the input: the input itself, a replacement note-off, or nothing.
    std::optional<juce::MidiMessage> process(const juce::MidiMessage& message);
    // True only while latched and the note is held on any channel.
    bool isHeld(int note) const;
    bool isLatched() const;
    // Switching the latch off releases everything held; switching it on emits nothing.
    void setLatched(bool latched, MidiSink sink);
    // Releases everything held; the latch mode stays.
    void panic(MidiSink sink);
    // While latched: silences every held note but keeps it held, for a preset change.
    void flushForPresetChange(MidiSink sink);
    // While latched: strikes every held note again, oldest press first.
    void retrigger(MidiSink sink);

private:
    // Note-offs of every held note, channel by channel, each followed by CC 64, 123 and 120; runs under the lock.
    void releaseAll(MidiSink sink);
    bool channelHolds(int channel, int note) const {
        return (held_[channel][note >> 6] >> (note & 63)) & 1u;
    }
    void setHeld(int channel, int note) { held_[channel][note >> 6] |= uint64_t{1} << (note & 63); }
    void clearHeld(int channel, int note) { held_[channel][note >> 6] &= ~(uint64_t{1} << (note & 63)); }

    mutable juce::SpinLock lock_;
    uint64_t held_[kChannels][2] = {};
    float velocity_[kChannels][kNotes] = {};
    uint64_t pressStamp_[kChannels][kNotes] = {};
    uint64_t stampCounter_ = 0;
    bool latched_ = false;
};

}  // namespace kv25standalone
