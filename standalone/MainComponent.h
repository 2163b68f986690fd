// The main window's content and the owner of the running program: the instrument and its editor over a strip with
// the on-screen keyboard and the "Audio / MIDI", "LATCH" and "PANIC" buttons; the audio device, MIDI inputs, latch,
// preset hand-over and per-user state.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <kvwin/WinApi.h>

#include "LatchEngine.h"
#include "LatchKeyboard.h"
#include "PresetHandover.h"
#include "StereoPlayer.h"

namespace kv25standalone {

// Binds the panel of the modules library already loaded in the process to the window: true once it accepted.
bool bindPanel(HWND window);

class MainComponent : public juce::Component,
                      public juce::MidiKeyboardState::Listener,
                      public juce::MidiInputCallback,
                      public juce::Timer {
public:
    static constexpr int kStripHeight = 60;

    // Where the component looks: the bundle and the per-user folder (an empty folder: no state read or written).
    struct Locations {
        juce::File bundle;
        juce::File settingsFolder;
        juce::StringArray skippedBundles;
    };
    static Locations defaultLocations();

    explicit MainComponent(juce::AudioPluginFormatManager& formats);
    MainComponent(juce::AudioPluginFormatManager& formats, Locations locations);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Stores the main window's handle and publishes the handshake's address on it.
    void attachMainWindow(HWND window);
    void audioSettings();

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override;
    void timerCallback() override;

    // Through the latch into the player's collector; any thread.
    void routeMidi(const juce::MidiMessage& message);
    // Stamps the message with the current time and queues it for the next audio block; any thread.
    void queueMidi(juce::MidiMessage message);

    // For tests and the window: the parts a user sees and what they drive.
    juce::TextButton& audioMidiButton() { return audioMidiButton_; }
    juce::TextButton& latchButton() { return latchButton_; }
    juce::TextButton& panicButton() { return panicButton_; }
    juce::Label& statusLabel() { return statusLabel_; }
    LatchKeyboard& keyboard() { return keyboard_; }
    juce::MidiKeyboardState& keyboardState() { return keyboardState_; }
    LatchEngine& latchEngine() { return latchEngine_; }
    StereoPlayer& player() { return player_; }
    juce::AudioDeviceManager& deviceManager() { return deviceManager_; }
    juce::AudioPluginInstance* plugin() { return plugin_.get(); }
    juce::AudioProcessorEditor* editor() { return editor_.get(); }
    PresetHandshake& handshake() { return handshake_; }
    bool panelBound() const { return panelBound_; }
    HWND nativeWindow() const { return nativeWindow_; }

private:
    void latchClicked();
    void panicClicked();

    juce::AudioDeviceManager deviceManager_;
    StereoPlayer player_;
    LatchEngine latchEngine_;
    juce::MidiKeyboardState keyboardState_;
    LatchKeyboard keyboard_{keyboardState_, latchEngine_};
    std::unique_ptr<juce::AudioPluginInstance> plugin_;
    std::unique_ptr<juce::AudioProcessorEditor> editor_;
    juce::TextButton audioMidiButton_{"Audio / MIDI"};
    juce::TextButton latchButton_{"LATCH"};
    juce::TextButton panicButton_{"PANIC"};
    juce::Label statusLabel_;
    int editorWidth_ = 1024;
    int editorHeight_ = 925;
    PresetHandshake handshake_;
    HWND nativeWindow_ = nullptr;
    bool panelBound_ = false;
    PresetHandover handover_;
    uint32_t tickCount_ = 0;
    juce::File settingsFolder_;
    bool attached_ = false;            // audio and MIDI callbacks registered
    bool deviceMessageShown_ = false;  // the label says no device is open
};

}  // namespace kv25standalone
