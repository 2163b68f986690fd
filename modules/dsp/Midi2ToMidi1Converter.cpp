// MIDI 2.0 channel-voice packets to MIDI 1.0 messages.
#include "dsp/Midi2ToMidi1Converter.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {

namespace {

// UMP channel-voice status nibbles handled here.
constexpr int kPerNoteRegistered = 0x0;
constexpr int kNoteOff = 0x8;
constexpr int kNoteOn = 0x9;
constexpr int kPolyPressure = 0xA;
constexpr int kControlChange = 0xB;
constexpr int kProgramChange = 0xC;
constexpr int kChannelPressure = 0xD;
constexpr int kPitchBend = 0xE;

constexpr int kPerNotePitchIndex = 3;          // registered per-note controller "pitch 7.25"
constexpr float kPitchScale = 1.0f / 131072.0f;  // 2^-17: the top 24 bits of the 7.25 data word are 7.17 semitones
constexpr float kInv16 = 1.0f / 65535.0f;       // full scale of a 16-bit velocity
constexpr float kInv24 = 1.0f / 16777215.0f;    // full scale of the top 24 bits of a 32-bit data word

// 16 or 24 bits scaled to 7 bits, rounded, in float arithmetic.
uint8_t scale7(float data, float inverseFullScale) noexcept {
    return static_cast<uint8_t>(saturatingTrunc(data * inverseFullScale * 127.0f + 0.5f));
}

}  // namespace

Midi2ToMidi1Converter::Midi2ToMidi1Converter(Callback callback, void* context) noexcept
    : callback_(callback), context_(context) {
    for (int n = 0; n < 256; ++n) {
        pitch_[n] = static_cast<float>(n);
        noteMap_[n] = static_cast<uint8_t>(n);
    }
    for (auto& channel : controllers_) channel.fill(Controller{-1.0f, 255});
}

void Midi2ToMidi1Converter::send(int size, int timestamp) noexcept {
    callback_(context_, MidiView(out_.data(), static_cast<size_t>(size)), timestamp);
}

void Midi2ToMidi1Converter::feed(MidiView message, int timestamp) noexcept {
    const size_t size = message.size();
    // MIDI 1.0 messages (short ones, or a first byte that is a MIDI 1.0 status or type 6+) pass unchanged.
    if (size < 4 || message[0] >= 0x60) {
        callback_(context_, message, timestamp);
        return;
    }
    // Of the packet types below 6 only 64-bit MIDI 2.0 channel voice (type 4, 8 bytes) converts;
    // a packet of the wrong size for its type, and every other type, is dropped.
    if ((message[0] >> 4) != 4 || size != 8) return;

    const uint8_t* p = message.data();
    const int status = p[1] >> 4;
    const uint8_t channel = p[1] & 0x0F;  // the group (low nibble of byte 0) is ignored
    const uint8_t note = p[2];
    const float d16 = static_cast<float>((p[4] << 8) | p[5]);
    const float d24 = static_cast<float>((p[4] << 16) | (p[5] << 8) | p[6]);  // byte 7 lies below 14-bit resolution

    switch (status) {
        case kPerNoteRegistered:
            if (p[3] == kPerNotePitchIndex) pitch_[note] = d24 * kPitchScale;
            return;
        case kNoteOff:
            out_ = {static_cast<uint8_t>(0x80 | channel), noteMap_[note], scale7(d16, kInv16)};
            noteMap_[note] = note;
            send(3, timestamp);
            return;
        case kNoteOn: {
            const uint8_t n = static_cast<uint8_t>(saturatingTrunc(std::floor(pitch_[note] + 0.5f)) & 0x7F);
            noteMap_[note] = n;
            // Velocity 0 means a soft note-on in MIDI 2.0, never a note-off.
            out_ = {static_cast<uint8_t>(0x90 | channel), n, std::max<uint8_t>(scale7(d16, kInv16), 1)};
            send(3, timestamp);
            return;
        }
        case kPolyPressure:
            out_ = {static_cast<uint8_t>(0xA0 | channel), noteMap_[note], scale7(d24, kInv24)};
            send(3, timestamp);
            return;
        case kControlChange: {
            if (note >= 128) return;
            const float v = d24 * kInv24;
            const uint8_t c = static_cast<uint8_t>(saturatingTrunc(v * 127.0f + 0.5f));
            Controller& last = controllers_[channel][note];
            if (c == last.last7 && v == last.lastValue) return;
            last = Controller{v, c};
            out_ = {static_cast<uint8_t>(0xB0 | channel), note, c};
            send(3, timestamp);
            return;
        }
        case kProgramChange:
            if (p[3] & 0x01) {  // bank valid: bank select MSB (controller 0), then LSB (controller 32)
                out_ = {static_cast<uint8_t>(0xB0 | channel), 0, static_cast<uint8_t>(p[6] & 0x7F)};
                send(3, timestamp);
                out_ = {static_cast<uint8_t>(0xB0 | channel), 32, static_cast<uint8_t>(p[7] & 0x7F)};
                send(3, timestamp);
            }
            out_ = {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(p[4] & 0x7F), 0};
            send(2, timestamp);
            return;
        case kChannelPressure:
            out_ = {static_cast<uint8_t>(0xD0 | channel), scale7(d24, kInv24), 0};
            send(2, timestamp);
            return;
        case kPitchBend: {
            const int b = saturatingTrunc(d24 * kInv24 * 16383.0f + 0.5f);  // 14-bit bend, centre 8192
            out_ = {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(b & 0x7F),
                    static_cast<uint8_t>((b >> 7) & 0x7F)};
            send(3, timestamp);
            return;
        }
        default:  // per-note and relative controllers, per-note bend and management: no MIDI 1.0 form
            return;
    }
}

}  // namespace kv25
