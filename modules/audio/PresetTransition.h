// Passes MIDI through; at a preset change silences every channel before passing the new reset value on.
#pragma once

#include <cstdint>

#include "gmpi/MpBase2.h"

class PresetTransition final : public gmpi::MpBase2 {
public:
    PresetTransition();

    void receiveMidi(int pinId, const unsigned char* bytes, int size) override;
    void updatePins() override;

    // Sent per channel, in this order, each with value 0.
    static constexpr uint8_t kSustain = 64;
    static constexpr uint8_t kAllNotesOff = 123;
    static constexpr uint8_t kAllSoundOff = 120;

private:
    void silenceAllChannels() noexcept;

    gmpi::MidiInPin midiIn_;
    gmpi::MidiOutPin midiOut_;
    gmpi::IntInPin reset_;
    gmpi::IntOutPin resetOut_;
    bool seen_ = false;
    int32_t lastReset_ = 0;
};
