// A fast stream of short notes played into the instrument block by block, timing each block's processing against
// the block's own duration, watching the output for non-finite samples and keeping the first seconds of it. An
// audio device can drive it (it is a device callback that plays silence), or its owner calls render itself.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

#include "../HostClock.h"

namespace kv25standalone {

struct ProbeEvent {
    int32_t sample = 0;  // on the run's timeline
    juce::MidiMessage message;
};

class RapidNoteProbe : public juce::AudioIODeviceCallback {
public:
    static constexpr int kRecordCapacity = 8192;
    static constexpr int kMinWorkSamples = 2048;
    static constexpr int kWarmUpBlocks = 8;
    static constexpr double kNoteSeconds = 0.045;
    static constexpr double kFirstNoteSeconds = 0.2;
    static constexpr double kTailSeconds = 2.0;  // the schedule's last notes start this long before the end

    explicit RapidNoteProbe(juce::AudioProcessor& plugin);
    ~RapidNoteProbe() override = default;

    // Sizes the buffers (the work buffer for the larger of the block, the largest block a device may give and 2048
    // samples), prepares the plug-in and builds the note schedule. Once per probe.
    void configure(double rate, int blockSize, double seconds, int notesPerSecond, float velocity,
                   int largestBlock = 0);
    // Eight silent, unmeasured blocks; the timeline then starts at 0.
    void warmUp(int blockSize);
    // One block: events due in it, the timed processing call, the capture and the scan. A block larger than the
    // work buffer was sized for is refused (counted, nothing processed), so the audio thread never allocates.
    void render(int numSamples);
    bool writeWav(const juce::File& file) const;

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    // The velocity byte of a float velocity: v x 127 in single precision, to nearest (ties to even), 0..127.
    static int velocityByte(float velocity);

    HostClock clock;
    double sampleRate = 48000.0;
    int32_t totalSamples = 0;
    int32_t recordedBlocks = 0;
    int32_t refusedBlocks = 0;
    double peak = 0.0;
    bool finite = true;
    std::array<double, kRecordCapacity> processingSeconds{};
    std::array<double, kRecordCapacity> deadlineSeconds{};
    const juce::Array<ProbeEvent>& schedule() const { return events_; }
    const juce::AudioBuffer<float>& capture() const { return captureBuffer_; }

private:
    juce::AudioProcessor& plugin_;
    int32_t renderedSamples_ = 0;
    int32_t nextEvent_ = 0;
    int workCapacity_ = 0;
    juce::Array<ProbeEvent> events_;
    juce::AudioBuffer<float> workBuffer_;
    juce::AudioBuffer<float> captureBuffer_;
    juce::MidiBuffer midiBuffer_;
};

}  // namespace kv25standalone
