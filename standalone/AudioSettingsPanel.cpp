// The settings panel's members and layout.
#include "AudioSettingsPanel.h"

#include "HostClock.h"

namespace kv25standalone {

AudioSettingsPanel::AudioSettingsPanel(juce::AudioDeviceManager& devices, double bpm,
                                       std::function<void(double)> onTempoChanged)
    // No inputs; one stereo pair of outputs; MIDI inputs listed, no MIDI output; advanced settings shown.
    : selector_(devices, 0, 0, 2, 2, true, false, true, false), onTempoChanged_(std::move(onTempoChanged)) {
    addAndMakeVisible(selector_);
    addAndMakeVisible(tempoSlider_);
    addAndMakeVisible(tempoLabel_);
    tempoLabel_.setText("BPM", juce::dontSendNotification);
    tempoSlider_.setSliderStyle(juce::Slider::IncDecButtons);
    tempoSlider_.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 90, 26);
    tempoSlider_.setRange(HostClock::kMinBpm, HostClock::kMaxBpm, 0.1);
    tempoSlider_.setValue(bpm, juce::dontSendNotification);
    tempoSlider_.onValueChange = [this] {
        if (onTempoChanged_) onTempoChanged_(tempoSlider_.getValue());
    };
    setSize(kWidth, kHeight);
}

void AudioSettingsPanel::resized() {
    selector_.setBounds(0, 0, getWidth(), 440);
    tempoLabel_.setBounds(20, 448, 48, 28);
    tempoSlider_.setBounds(72, 448, 180, 28);
}

}  // namespace kv25standalone
