// "--device-self-test": the instrument idle on the default audio output device for 650 ms through the program's
// player, expecting steady callbacks and finite, silent output.
#include "DeviceSelfTest.h"

#include "../StereoPlayer.h"
#include "TestModes.h"
#include "TestModeSupport.h"

namespace kv25standalone {

// Opens the default output, lets the audio thread run the idle plug-in through a StereoPlayer
// while this thread pumps messages, then stops it and judges the player's statistics. The pass
// rule needs at least three callbacks and a peak under 1e-7, which is about -140 dB relative to
// full scale. The report is written on a pass and on a failure alike, once the plug-in has loaded.
bool deviceSelfTestPasses(const juce::String& error, uint32_t callbacks, bool finite, float peak) {
    return error.isEmpty() && callbacks > 2 && finite && peak < 1e-7f;
}

int runDeviceSelfTest(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    auto plugin = loadPluginOption(formats, args);
    if (!plugin) return kExitNoPlugin;
    const juce::String reportPath = optionValue(args, "--report");
    discardEarlierReport(reportPath);
    plugin->enableAllBuses();

    juce::AudioDeviceManager devices;
    StereoPlayer player;
    // No inputs, two outputs and no saved setup; the returned text is empty on success.
    const juce::String error = devices.initialise(0, 2, nullptr, true, {}, nullptr);
    juce::String name;
    double rate = 0.0;
    int bufferSize = 0;
    juce::AudioIODevice* device = devices.getCurrentAudioDevice();
    // These are copied now because the device object does not outlive closeAudioDevice.
    if (device) {
        name = device->getName();
        rate = device->getCurrentSampleRate();
        bufferSize = device->getCurrentBufferSizeSamples();
    }
    // Without a device nothing runs, the callback count stays 0 and the pass rule fails on it.
    if (error.isEmpty() && device) {
        player.attachProcessor(plugin.get());
        devices.addAudioCallback(&player);
        pumpMessages(650);
        // The callback is removed first, so that the audio thread is done with the player before
        // the processor is detached, and the plug-in is detached while it still exists.
        devices.removeAudioCallback(&player);
        player.attachProcessor(nullptr);
    }
    devices.closeAudioDevice();

    const uint32_t callbacks = player.callbackCount.load();
    const bool finite = player.outputFinite.load();
    const float peak = player.outputPeak.load();
    const bool pass = deviceSelfTestPasses(error, callbacks, finite, peak);
    auto report = newReport(pass ? "PASS" : "FAIL");
    report->setProperty("error", error);
    report->setProperty("device", name);
    report->setProperty("sampleRate", rate);
    report->setProperty("bufferSize", bufferSize);
    report->setProperty("callbacks", static_cast<int>(callbacks));
    report->setProperty("finite", finite);
    report->setProperty("silentPeak", static_cast<double>(peak));
    report->setProperty("midiDevicesEnumerated", juce::MidiInput::getAvailableDevices().size());
    report->setProperty("notesSent", false);
    report->setProperty("audioDeviceClosed", devices.getCurrentAudioDevice() == nullptr);
    report->setProperty("settingsWritten", false);
    writeReport(juce::var(report.get()), reportPath);
    return pass ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
