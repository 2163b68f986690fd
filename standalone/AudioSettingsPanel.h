// The content of the "Audio / MIDI" dialog: JUCE's device selector and the tempo.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

namespace kv25standalone {

// Places the device selector above a tempo row in a panel of fixed starting size. Device choices
// act directly on the AudioDeviceManager passed in, while a tempo edit only reaches the caller
// through onTempoChanged; the starting tempo is set without calling it.
class AudioSettingsPanel : public juce::Component {
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 486;

    AudioSettingsPanel(juce::AudioDeviceManager& devices, double bpm, std::function<void(double)> onTempoChanged);
    ~AudioSettingsPanel() override = default;
    void resized() override;

    juce::Slider& tempo() { return tempoSlider_; }
    juce::Label& tempoLabel() { return tempoLabel_; }
    juce::AudioDeviceSelectorComponent& selector() { return selector_; }

private:
    juce::AudioDeviceSelectorComponent selector_;
    juce::Slider tempoSlider_;
    juce::Label tempoLabel_;
    std::function<void(double)> onTempoChanged_;
};

}  // namespace kv25standalone
