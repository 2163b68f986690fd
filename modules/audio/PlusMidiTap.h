// The panel's audio part: control changes for MIDI learn, peak meters of the final output, republished values.
#pragma once

#include <cstdint>

#include "dsp/Midi2ToMidi1Converter.h"
#include "gmpi/MpBase2.h"

class PlusMidiTap final : public gmpi::MpBase2 {
public:
    PlusMidiTap();

    void receiveMidi(int pinId, const unsigned char* bytes, int size) override;
    void updatePins() override;
    void renderBlock(int count) noexcept;

    // Converter callback: packs a control change into one "MIDI event" value.
    void publishControlChange(kv25::MidiView message, int timestamp) noexcept;

    // Layout of a "MIDI event" value, read by the panel's controller:
    // bits 0..6 value, 7..13 controller, 14..17 channel, 18..30 sequence (1..8191), bit 31 clear.
    static constexpr int32_t packControlChange(int channel, int controller, int value, int sequence) noexcept {
        return ((channel * 128 + controller) * 128 + value) + sequence * (1 << 18);
    }
    static constexpr int kLastSequence = 8191;  // 13 bits

private:
    gmpi::MidiInPin midiIn_;
    gmpi::IntOutPin midiEvent_;
    int sequence_ = 1;
    gmpi::AudioInPin finalL_;
    gmpi::AudioInPin finalR_;
    gmpi::FloatOutPin vuLeft_;
    gmpi::FloatOutPin vuRight_;
    int meterCountdown_ = 0;  // 0: the first sample publishes
    float peakLeft_ = 0.0f;
    float peakRight_ = 0.0f;
    gmpi::IntInPin circuitFault_;
    gmpi::IntOutPin circuitFaultPublished_;
    gmpi::IntInPin presetCommitted_;
    gmpi::IntOutPin presetCommittedPublished_;
    kv25::Midi2ToMidi1Converter converter_;
};
