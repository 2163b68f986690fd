// The audio-device callback: JUCE's processor player with the program's play head, a mono plug-in heard on both
// sides, eight silent warm-up blocks at every device start, and three statistics only the audio thread changes.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <cstdint>

#include "HostClock.h"

namespace kv25standalone {

class StereoPlayer : public juce::AudioProcessorPlayer {
public:
    static constexpr int kWarmUpBlocks = 8;

    StereoPlayer() = default;

    // Makes the processor (or none) the player's, with the clock as its play head; takes the clock away from the
    // one attached before only when that one still has it.
    void attachProcessor(juce::AudioProcessor* processor);

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;

    HostClock clock;
    std::atomic<uint32_t> callbackCount{0};  // completed callbacks; wraps
    std::atomic<bool> outputFinite{true};
    std::atomic<float> outputPeak{0.0f};

private:
    juce::AudioProcessor* attached_ = nullptr;
};

}  // namespace kv25standalone
