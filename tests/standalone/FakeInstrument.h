// A stand-in for the hosted instrument in the standalone's tests: one or two outputs, each filled with its level
// (one sample may be planted instead); it records the blocks, MIDI and play-head positions it is given and keeps
// whatever state it is handed.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kv25test {

class FakeInstrument : public juce::AudioPluginInstance {
public:
    explicit FakeInstrument(int outputs = 2)
        : juce::AudioPluginInstance(BusesProperties().withOutput(
              "out", outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo())) {}

    struct Event {
        int64_t sample;  // on the instrument's own running count
        juce::MidiMessage message;
    };

    std::vector<float> levels = {0.25f, 0.25f};  // per output
    float planted = 0.0f;
    int64_t plantAt = -1;  // on the running count; -1 none
    int plantChannel = 0;
    juce::MemoryBlock state;

    int64_t position = 0;  // samples processed
    int calls = 0, lastChannels = 0, lastBlock = 0, preparedBlock = 0;
    std::vector<int64_t> positions;  // the play head's sample position at each block
    std::vector<Event> received;

    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "fake"; }
    const juce::String getName() const override { return "fake"; }
    void prepareToPlay(double, int block) override { preparedBlock = block; }
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout& l) const override {
        return l.getMainOutputChannels() == getTotalNumOutputChannels();
    }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override {
        ++calls;
        lastChannels = buffer.getNumChannels();
        lastBlock = buffer.getNumSamples();
        if (auto* head = getPlayHead())
            if (auto pos = head->getPosition()) positions.push_back(pos->getTimeInSamples().orFallback(-1));
        for (const auto m : midi) received.push_back({position + m.samplePosition, m.getMessage()});
        // Channels beyond the instrument's own outputs are left as the caller gave them.
        for (int ch = 0; ch < std::min(getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, position + i == plantAt && ch == plantChannel ? planted : levels[static_cast<size_t>(ch)]);
        position += buffer.getNumSamples();
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& out) override {
        if (state.getSize() == 0) out.reset();  // (JUCE copies an empty block from a null pointer)
        else out = state;
    }
    void setStateInformation(const void* data, int size) override { state = juce::MemoryBlock(data, static_cast<size_t>(size)); }
};

}  // namespace kv25test
