// Preset transition: sustain off, all notes off and all sound off on 16 channels, then the reset goes on.
#include "audio/PresetTransition.h"
#include "parameters/ModulePins.h"

PresetTransition::PresetTransition() {
    registerPin(kv25::pinId(kv25::presetTransitionModule, "MIDI"), &midiIn_);
    registerPin(kv25::pinId(kv25::presetTransitionModule, "MIDI out"), &midiOut_);
    registerPin(kv25::pinId(kv25::presetTransitionModule, "Reset"), &reset_);
    registerPin(kv25::pinId(kv25::presetTransitionModule, "Reset out"), &resetOut_);
}

void PresetTransition::receiveMidi(int /*pinId*/, const unsigned char* bytes, int size) {
    midiOut_.send(bytes, size);
}

void PresetTransition::silenceAllChannels() noexcept {
    // MIDI 2.0 control change (message type 4, group 0) with a 32-bit value of 0.
    unsigned char packet[8] = {0x40, 0xB0, 0, 0, 0, 0, 0, 0};
    for (int channel = 0; channel < 16; ++channel) {
        packet[1] = static_cast<unsigned char>(0xB0 | channel);
        for (const uint8_t controller : {kSustain, kAllNotesOff, kAllSoundOff}) {
            packet[2] = controller;
            midiOut_.send(packet, sizeof packet);
        }
    }
}

void PresetTransition::updatePins() {
    const int32_t v = reset_.getValue();
    if (seen_ && v == lastReset_) return;
    // The first value only passes on: there is nothing to silence before it.
    if (seen_) silenceAllChannels();
    if (v != resetOut_.getValue()) resetOut_ = v;
    seen_ = true;
    lastReset_ = v;
}
