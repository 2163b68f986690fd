// MIDI 2.0 channel-voice packets (UMP type 4) to MIDI 1.0 messages; MIDI 1.0 bytes pass through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv25 {

// A message as bytes; a view handed to a callback is valid only during that call.
using MidiView = std::span<const uint8_t>;

class Midi2ToMidi1Converter {
public:
    // Receives every output message with the timestamp given to feed. A plain function and context,
    // so installing and calling it never allocates.
    using Callback = void (*)(void* context, MidiView message, int timestamp);

    Midi2ToMidi1Converter(Callback callback, void* context) noexcept;

    // Binds a member function of the owner, e.g. forMember<&Owner::onMidi>(this).
    template <auto Method, class Owner>
    static Midi2ToMidi1Converter forMember(Owner* owner) noexcept {
        return Midi2ToMidi1Converter(
            [](void* context, MidiView message, int timestamp) {
                (static_cast<Owner*>(context)->*Method)(message, timestamp);
            },
            owner);
    }

    // Handles one message, calling the callback zero to three times. Audio thread; allocates nothing.
    void feed(MidiView message, int timestamp) noexcept;

private:
    struct Controller {
        float lastValue;
        uint8_t last7;
    };

    void send(int size, int timestamp) noexcept;

    Callback callback_;
    void* context_;
    std::array<float, 256> pitch_;       // per-note pitch in semitones, by the packet's note field
    std::array<uint8_t, 256> noteMap_;   // the MIDI 1.0 note a converted note-on used
    // Last control change sent, per channel: a repeat is dropped only on the channel it repeats on.
    std::array<std::array<Controller, 128>, 16> controllers_;
    std::array<uint8_t, 3> out_{};
};

}  // namespace kv25
