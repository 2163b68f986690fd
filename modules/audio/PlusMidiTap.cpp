// Panel MIDI tap: MIDI-learn events, about 30 peak-meter updates per second, and two republished integers.
#include "audio/PlusMidiTap.h"
#include "parameters/ModulePins.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"

namespace {

constexpr float kMeterRate = 30.0f;     // meter publications per second
constexpr float kMeterFall = 0.72f;     // peak decay per publication
constexpr int kFirstModeController = 120;  // 120..127 are channel mode messages, not learnable

// Finite magnitudes only: NaN and infinity leave the peak as it is, so one bad sample cannot pin the meter.
inline float meterPeak(float peak, float x) noexcept {
    const float a = std::fabs(x);
    return (a > peak && a <= std::numeric_limits<float>::max()) ? a : peak;
}

}  // namespace

PlusMidiTap::PlusMidiTap() : converter_(kv25::Midi2ToMidi1Converter::forMember<&PlusMidiTap::publishControlChange>(this)) {
    registerPin(kv25::pinId(kv25::panelModule, "MIDI input"), &midiIn_);
    registerPin(kv25::pinId(kv25::panelModule, "MIDI event"), &midiEvent_);
    registerPin(kv25::pinId(kv25::panelModule, "Final L"), &finalL_);
    registerPin(kv25::pinId(kv25::panelModule, "Final R"), &finalR_);
    registerPin(kv25::pinId(kv25::panelModule, "VU left"), &vuLeft_);
    registerPin(kv25::pinId(kv25::panelModule, "VU right"), &vuRight_);
    registerPin(kv25::pinId(kv25::panelModule, "Circuit fault"), &circuitFault_);
    registerPin(kv25::pinId(kv25::panelModule, "Circuit fault published"), &circuitFaultPublished_);
    registerPin(kv25::pinId(kv25::panelModule, "Preset committed"), &presetCommitted_);
    registerPin(kv25::pinId(kv25::panelModule, "Preset committed published"), &presetCommittedPublished_);
}

void PlusMidiTap::receiveMidi(int /*pinId*/, const unsigned char* bytes, int size) {
    converter_.feed(kv25::MidiView(bytes, static_cast<size_t>(std::max(size, 0))), blockPosition());
}

void PlusMidiTap::publishControlChange(kv25::MidiView message, int timestamp) noexcept {
    if (message.size() != 3 || (message[0] & 0xF0) != 0xB0) return;
    const int controller = message[1];
    const int value = message[2];
    // A data byte with its top bit set is no MIDI; packed, it would spill into the controller field.
    if (controller >= kFirstModeController || value > 127) return;
    const int32_t packed = packControlChange(message[0] & 0x0F, controller, value, sequence_);
    sequence_ = sequence_ == kLastSequence ? 1 : sequence_ + 1;
    if (packed != midiEvent_.getValue()) midiEvent_.setValue(packed, timestamp);
}

void PlusMidiTap::updatePins() {
    // Int outputs send only when the value changes.
    if (circuitFault_.isUpdated()) circuitFaultPublished_ = circuitFault_.getValue();
    if (presetCommitted_.isUpdated()) presetCommittedPublished_ = presetCommitted_.getValue();
    selectRenderBlock(&PlusMidiTap::renderBlock);
}

void PlusMidiTap::renderBlock(int count) noexcept {
    const float sr = hostSampleRate();
    const int interval = std::max(kv25::saturatingTrunc(sr / kMeterRate), 1);
    const float* inL = finalL_.getBuffer();
    const float* inR = finalR_.getBuffer();
    const int start = blockPosition();
    float peakL = peakLeft_;
    float peakR = peakRight_;
    int countdown = meterCountdown_;
    int i = 0;
    while (i < count) {
        // The countdown falls by one per sample and publishes on the sample where it reaches 0 or less.
        const int run = std::min(std::max(countdown, 1), count - i);
        for (const int end = i + run; i < end; ++i) {
            peakL = meterPeak(peakL, inL[i]);
            peakR = meterPeak(peakR, inR[i]);
        }
        countdown -= run;
        if (countdown > 0) break;
        const int at = start + i - 1;
        if (peakL != vuLeft_.getValue()) vuLeft_.setValue(peakL, at);
        if (peakR != vuRight_.getValue()) vuRight_.setValue(peakR, at);
        peakL *= kMeterFall;
        peakR *= kMeterFall;
        countdown = interval;
    }
    peakLeft_ = peakL;
    peakRight_ = peakR;
    meterCountdown_ = countdown;
}
