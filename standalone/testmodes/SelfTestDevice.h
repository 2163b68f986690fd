// The self-test's stand-in for audio hardware: answers what the player asks of a device when it starts (48000 Hz,
// 256 samples, outputs "Left" and "Right") and is never really opened or started.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace kv25standalone {

class SelfTestDevice : public juce::AudioIODevice {
public:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 256;

    SelfTestDevice() : juce::AudioIODevice("Offline stereo fixture", "No hardware") {}

    juce::StringArray getOutputChannelNames() override { return {"Left", "Right"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {kRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {kBlock}; }
    int getDefaultBufferSize() override { return kBlock; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return kBlock; }
    double getCurrentSampleRate() override { return kRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger(0b11); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

}  // namespace kv25standalone
