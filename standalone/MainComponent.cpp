// Building, laying out and tearing down the main component, its buttons, MIDI routing and 10 ms timer.
#include "MainComponent.h"

#include <cstdio>

#include "AudioSettingsPanel.h"
#include "InitHeadroom.h"
#include "PluginLocation.h"
#include "StandaloneState.h"

namespace kv25standalone {

namespace {

// Runs the instrument: restores it, opens audio and MIDI, and feeds it notes until teardown. Notes
// from MIDI inputs and the on-screen keyboard pass through the latch engine and then into the
// player's collector, while messages the engine generates itself go straight to the collector. A
// timer binds the native panel, steps the preset hand-over and refreshes the keyboard. The
// constructor builds in dependency order and the destructor detaches the callbacks before it
// destroys the editor and the plug-in.
constexpr juce::uint32 kBackground = 0xff1a1b1b;
using BindStandalone = int32_t (*)(HWND);

}  // namespace

bool bindPanel(HWND window) {
    // The plug-in loads the modules library; this program only finds it.
    HMODULE library = GetModuleHandleW(L"Korvel2PlusModules.sem");
    // Not an error for the caller: the timer tries again on its next tick until the library is
    // loaded and the binding succeeds.
    if (!library) return false;
    auto bind = reinterpret_cast<BindStandalone>(
        reinterpret_cast<void*>(GetProcAddress(library, "KV25NativeGuiBindStandalone")));
    return bind && bind(window) != 0;
}

MainComponent::Locations MainComponent::defaultLocations() {
    Locations l;
    l.bundle = findPluginBundle(&l.skippedBundles);
    l.settingsFolder = standaloneSettingsFolder();
    return l;
}

MainComponent::MainComponent(juce::AudioPluginFormatManager& formats) : MainComponent(formats, defaultLocations()) {}

MainComponent::MainComponent(juce::AudioPluginFormatManager& formats, Locations locations)
    : settingsFolder_(locations.settingsFolder) {
    // LATCH and PANIC queue even with no device or no instrument; the collector needs a rate and a start time.
    player_.getMidiMessageCollector().reset(kInitialSampleRate);
    for (const auto& reason : locations.skippedBundles) std::fprintf(stderr, "%s\n", reason.toRawUTF8());

    setWantsKeyboardFocus(false);
    addAndMakeVisible(audioMidiButton_);
    addAndMakeVisible(latchButton_);
    addAndMakeVisible(panicButton_);
    audioMidiButton_.onClick = [this] { audioSettings(); };
    latchButton_.onClick = [this] { latchClicked(); };
    panicButton_.onClick = [this] { panicClicked(); };
    // JUCE flips the toggle state before it calls onClick, so latchClicked reads the new state.
    latchButton_.setClickingTogglesState(true);
    latchButton_.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffa43a29));
    latchButton_.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
    audioMidiButton_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff282a29));
    audioMidiButton_.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffd6b883));

    juce::String error;
    plugin_ = loadInstrumentPlugin(formats, locations.bundle, error);
    // Without an instrument the constructor ends here: no timer, no keyboard listener, no audio
    // device. attached_ stays false, which makes the destructor skip the callbacks that were not
    // registered.
    if (!plugin_) {
        statusLabel_.setText(juce::translate(kNotFoundText), juce::dontSendNotification);
        statusLabel_.setJustificationType(juce::Justification::centred);
        addAndMakeVisible(statusLabel_);
        setSize(720, 440);
        return;
    }

    // The saved state goes in before the editor is created and before the program name is read
    // below, so the hand-over starts from the restored program.
    restoreInstrumentState(*plugin_, locations.bundle, settingsFolder_);
    migrateInitHeadroom(*plugin_);
    plugin_->enableAllBuses();
    editor_.reset(plugin_->createEditorIfNeeded());
    if (editor_) {
        editorWidth_ = editor_->getWidth();
        editorHeight_ = editor_->getHeight();
        addAndMakeVisible(*editor_);
    }
    handover_.reset(plugin_->getProgramName(plugin_->getCurrentProgram()));
    startTimer(10);
    keyboardState_.addListener(this);
    keyboard_.setAvailableRange(24, 108);
    keyboard_.setLowestVisibleKey(36);
    keyboard_.setWantsKeyboardFocus(true);
    addAndMakeVisible(keyboard_);

    const std::unique_ptr<juce::XmlElement> saved = loadSavedDeviceState(settingsFolder_);
    // No inputs, two outputs, and a fall back to a default device if the saved one fails. The
    // result is an error text, empty on success.
    juce::String deviceError = deviceManager_.initialise(0, 2, saved.get(), true, {}, nullptr);
    // A first start keeps the device it opened as the user's choice, so that the next start finds it again.
    // (JUCE records a choice only for a set-up that differs from the current one: the default channels are named.)
    if (!saved && deviceManager_.getCurrentAudioDevice()) {
        juce::AudioDeviceManager::AudioDeviceSetup chosen = deviceManager_.getAudioDeviceSetup();
        chosen.useDefaultOutputChannels = false;
        chosen.outputChannels = deviceManager_.getCurrentAudioDevice()->getActiveOutputChannels();
        deviceManager_.setAudioDeviceSetup(chosen, true);
    }
    // JUCE opens nothing, and says nothing, when no device is there at all.
    if (deviceError.isEmpty() && deviceManager_.getCurrentAudioDevice() == nullptr)
        deviceError = juce::translate("Error when trying to open audio device!");
    if (deviceError.isNotEmpty()) {
        statusLabel_.setText(deviceError, juce::dontSendNotification);
        // The editor is a native child window that covers anything drawn over it, so the message goes over the
        // keyboard instead, on the window's own colours, until a device opens.
        if (editor_) {
            statusLabel_.setColour(juce::Label::backgroundColourId, juce::Colour(kBackground));
            statusLabel_.setColour(juce::Label::textColourId, juce::Colour(0xffd6b883));
        }
        addAndMakeVisible(statusLabel_);
        deviceMessageShown_ = true;
    }
    const double tempo = loadSavedTempo(settingsFolder_);
    // A tempo outside the range, or one that is not a number, fails the comparison and leaves the
    // clock at its own value.
    if (tempo >= HostClock::kMinBpm && tempo <= HostClock::kMaxBpm) player_.clock.setBpm(tempo);

    // The processor is attached before the audio callback is registered, so the first block
    // already finds it. The empty identifier below asks JUCE for messages from every enabled MIDI
    // input.
    player_.attachProcessor(plugin_.get());
    deviceManager_.addAudioCallback(&player_);
    deviceManager_.addMidiInputDeviceCallback({}, this);
    attached_ = true;
    // With no saved choice, all inputs present now are switched on; otherwise the saved device
    // state decides.
    if (!saved)
        for (const auto& input : juce::MidiInput::getAvailableDevices())
            deviceManager_.setMidiInputDeviceEnabled(input.identifier, true);
    setSize(editorWidth_, editorHeight_ + kStripHeight);
}

MainComponent::~MainComponent() {
    // The property holds the address of a member of this object, so it must go before the object
    // does.
    if (nativeWindow_) RemovePropW(nativeWindow_, kHandshakeProperty);
    stopTimer();
    if (attached_) {
        deviceManager_.removeMidiInputDeviceCallback({}, this);
        deviceManager_.removeAudioCallback(&player_);
        player_.attachProcessor(nullptr);
    }
    keyboardState_.removeListener(this);
    // Needs the device manager and the plug-in still alive, so it comes before the resets. The
    // editor goes first of the two, since a JUCE editor must not outlive its processor.
    saveStandaloneState(player_.clock.bpm(), &deviceManager_, plugin_.get(), settingsFolder_);
    editor_.reset();
    plugin_.reset();
}

void MainComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackground));
}

void MainComponent::resized() {
    const int w = getWidth();
    const int h = getHeight();
    if (editor_) editor_->setTopLeftPosition(std::max(0, (w - editorWidth_) / 2), 0);
    keyboard_.setBounds(0, h - kStripHeight, std::max(w - 176, 1), kStripHeight);
    // The range 24 to 108 has 50 white keys. At a width of 1024 the keyboard gets 848 pixels,
    // which makes each white key 16.96 wide; below 500 pixels the width stays at 10.
    const float keyWidth = std::max(static_cast<float>(keyboard_.getWidth()) / 50.0f, 10.0f);
    if (!juce::approximatelyEqual(keyboard_.getKeyWidth(), keyWidth)) keyboard_.setKeyWidth(keyWidth);
    audioMidiButton_.setBounds(w - 168, h - 56, 160, 25);
    latchButton_.setBounds(w - 168, h - 27, 76, 23);
    panicButton_.setBounds(w - 84, h - 27, 76, 23);
    if (editor_) statusLabel_.setBounds(8, h - 54, std::max(w - 192, 1), 48);
    else statusLabel_.setBounds(10, 10, w - 20, 44);
}

void MainComponent::attachMainWindow(HWND window) {
    nativeWindow_ = window;
    // Other code in the process reads the epoch through this raw address, so the component must
    // not move or die while the property is set.
    if (window) SetPropW(window, kHandshakeProperty, &handshake_.presetEpoch);
}

void MainComponent::audioSettings() {
    // The dialog is launched asynchronously and may still be open when this component is gone; the
    // callback then finds a null pointer and does nothing.
    juce::Component::SafePointer<MainComponent> self(this);
    const double bpm = player_.clock.bpm();
    auto onTempo = [self](double v) {
        if (self == nullptr || !std::isfinite(v)) return;
        self->player_.clock.setBpm(v);
    };
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = juce::String::fromUTF8("Korvel2+ \xC2\xB7 Audio / MIDI");
    options.dialogBackgroundColour = juce::Colour(kBackground);
    options.content.setOwned(new AudioSettingsPanel(deviceManager_, bpm, onTempo));
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    // JUCE sizes the dialog for its own title bar before it switches to the native one, which leaves the panel
    // larger than it is meant to be; fit the window to the panel again.
    if (juce::DialogWindow* dialog = options.launchAsync()) {
        dialog->setContentComponentSize(AudioSettingsPanel::kWidth, AudioSettingsPanel::kHeight);
        dialog->centreAroundComponent(this, dialog->getWidth(), dialog->getHeight());
    }
}

void MainComponent::latchClicked() {
    const bool on = latchButton_.getToggleState();
    // Goes to queueMidi, not routeMidi, because process would wait for the lock that setLatched
    // already holds. The lambda needs a name, as MidiSink keeps only its address.
    auto sink = [this](const juce::MidiMessage& m) { queueMidi(m); };
    latchEngine_.setLatched(on, sink);
    // Channel 0 means all channels. Each key still down in the keyboard state comes back through
    // handleNoteOff, and with the latch now off it is forwarded as an ordinary release.
    if (!on) keyboardState_.allNotesOff(0);
    keyboard_.repaint();
}

void MainComponent::panicClicked() {
    auto sink = [this](const juce::MidiMessage& m) { queueMidi(m); };
    // Leaves the latch mode and its button as they are. If the latch is on, the releases that
    // allNotesOff causes below are swallowed, but the engine has already sent its own.
    latchEngine_.panic(sink);
    keyboardState_.allNotesOff(0);
    keyboard_.repaint();
}

void MainComponent::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) {
    routeMidi(juce::MidiMessage::noteOn(juce::jlimit(1, 16, channel), note & 0x7F, velocity));
}

void MainComponent::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float) {
    routeMidi(juce::MidiMessage::noteOff(juce::jlimit(1, 16, channel), note & 0x7F));
}

void MainComponent::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
    // Arrives on a MIDI thread, and the keyboard state is not told. Notes from a device therefore
    // show on screen only while the latch holds them.
    routeMidi(message);
}

void MainComponent::routeMidi(const juce::MidiMessage& message) {
    // An empty result is a release that the latch keeps back, so nothing is queued.
    if (auto forwarded = latchEngine_.process(message)) queueMidi(*forwarded);
}

void MainComponent::queueMidi(juce::MidiMessage message) {
    // The collector places messages in the block by this time, on the same millisecond clock.
    // Those built by the latch engine carry 0 until here.
    message.setTimeStamp(juce::Time::getMillisecondCounterHiRes() / 1000.0);
    player_.getMidiMessageCollector().addMessageToQueue(message);
}

void MainComponent::timerCallback() {
    if (plugin_) {
        if (nativeWindow_ && !panelBound_) panelBound_ = bindPanel(nativeWindow_);
        const uint32_t callbacks = player_.callbackCount.load();
        const juce::String name = plugin_->getProgramName(plugin_->getCurrentProgram());
        const int64_t acknowledged = handshake_.acknowledgedEpoch.load();
        const int64_t epoch = handshake_.presetEpoch.load();
        auto sink = [this](const juce::MidiMessage& m) { queueMidi(m); };
        handover_.step(name, epoch, acknowledged, callbacks, latchEngine_, sink);
    }
    if (deviceMessageShown_ && deviceManager_.getCurrentAudioDevice() != nullptr) {
        deviceMessageShown_ = false;
        statusLabel_.setVisible(false);
    }
    // Every fifth tick of 10 ms, so about 20 times a second while the latch is on. Held notes can
    // change on a MIDI thread, and the engine does not notify the keyboard.
    if (++tickCount_ % 5 == 0 && latchButton_.getToggleState()) keyboard_.repaint();
}

}  // namespace kv25standalone
