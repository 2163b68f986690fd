// The top-level window of the program and the fixed-window settings the test modes' windows share.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kv25standalone {

class MainComponent;

class Window : public juce::DocumentWindow {
public:
    Window();
    void closeButtonPressed() override;
};

// Native title bar, no resizer of either kind.
void configureFixedWindow(juce::DocumentWindow& window);

// Builds, shows and centres the main window around a new MainComponent, then publishes the hand-over property.
std::unique_ptr<Window> createMainWindow(juce::AudioPluginFormatManager& formats);
std::unique_ptr<Window> createMainWindow(std::unique_ptr<MainComponent> content);

}  // namespace kv25standalone
