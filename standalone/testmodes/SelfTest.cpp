// "--self-test": the instrument offline on a stub device, one note through the program's player, its preset and
// parameter values beside the report, and the latch and bridge cases.
#include "SelfTest.h"

#include <cmath>

#include "../InitHeadroom.h"
#include "../StandaloneState.h"
#include "../StereoPlayer.h"
#include "LatchBridgeTests.h"
#include "SelfTestDevice.h"
#include "TestModes.h"
#include "TestModeSupport.h"

namespace kv25standalone {

// Plays one note through the program's own player, with a stub answering for the hardware, and
// checks that both channels sound. Preset, state file and migration are applied in that order
// before the player is attached. The loop then calls the player's audio callback directly and
// StereoMeasure gathers each block. The preset and parameter companions are written while the
// player is still attached; the latch and bridge cases run after it is gone, and selfTestPasses
// combines everything into the verdict.
void StereoMeasure::add(const float* left, const float* right, int count) {
    for (int i = 0; i < count; ++i) {
        const float l = left[i], r = right[i];
        if (nonFinite(l) || nonFinite(r)) finite = false;
        const double a = std::fabs(static_cast<double>(l));
        if (a > peak) peak = a;
        leftSquares += static_cast<double>(l) * static_cast<double>(l);
        rightSquares += static_cast<double>(r) * static_cast<double>(r);
        const double d = static_cast<double>(std::fabs(l - r));
        if (d > largestDifference) largestDifference = d;
    }
}

bool selfTestPasses(const SelfTestOutcome& o) {
    const StereoMeasure& m = o.measure;
    // Each channel needs energy of its own, so a silent right side fails even when the left one,
    // the only one the peak looks at, is loud.
    return m.finite && m.peak > 1e-6 && m.rightSquares > 1e-8 && m.leftSquares > 1e-8 && o.pluginOutputs == 2 &&
           o.latchTests;
}

juce::File presetCompanion(const juce::File& report) {
    return report.withFileExtension("vstpreset");
}

juce::File parameterCompanion(const juce::File& report) {
    // The extension may contain a dot: "run.json" becomes "run.parameters.txt".
    return report.withFileExtension("parameters.txt");
}

juce::String parameterValuesText(const juce::AudioProcessor& plugin) {
    juce::String text;
    for (auto* p : plugin.getParameters()) text << p->getName(128) << '=' << juce::String(p->getValue(), 6) << '\n';
    return text;
}

int runSelfTest(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    // Checked before anything is loaded; the later dereference of the "--report" value relies on
    // this test.
    if (!valuedOption(args, "--plugin") || !valuedOption(args, "--report")) return kExitSetUp;
    auto plugin = loadPluginOption(formats, args);
    if (!plugin) return kExitNoPlugin;
    // The preset may be left out, but one that is named and can't be read ends the run.
    if (const auto presetPath = valuedOption(args, "--preset")) {
        const auto preset = readWholeFile(*presetPath);
        if (!preset) return kExitSetUp;
        setPresetImage(*plugin, *preset);
    }
    // Applied after the preset, so where both are given the state file has the last word.
    if (const auto statePath = valuedOption(args, "--state-file")) {
        const auto state = readWholeFile(*statePath);
        if (!state) return kExitSetUp;
        plugin->setStateInformation(state->getData(), static_cast<int>(state->getSize()));
    }
    // The flag is tested first, so without it the instrument is left untouched and the report says
    // false. It comes after preset and state so that it works on the values they loaded.
    const bool migrated = hasFlag(args, "--migrate-init") && migrateInitHeadroom(*plugin);
    plugin->enableAllBuses();

    // Declared after the plug-in, so an early return also destroys the editor first.
    OffscreenEditor editor;
    if (hasFlag(args, "--with-editor")) {
        if (!editor.open(*plugin, kEditorWidth, kEditorHeight)) return kExitFail;
        pumpMessages(150);
    }
    // The measurement starts here: nothing an earlier run left may be taken for this run's result.
    const juce::File report = reportFile(*valuedOption(args, "--report"));
    // The companions go too, or a run that stopped early would leave old values beside a missing
    // report.
    for (const juce::File& earlier : {report, presetCompanion(report), parameterCompanion(report)})
        if (earlier.existsAsFile()) earlier.deleteFile();

    SelfTestOutcome outcome;
    {
        // This scope ends the player's life before the editor closes and the latch tests start.
        StereoPlayer player;
        SelfTestDevice device;
        player.attachProcessor(plugin.get());
        // The device is only asked for its rate, block size and channels; the loop below makes the
        // callbacks a real one would make.
        player.audioDeviceAboutToStart(&device);
        pumpMessages(200);

        juce::AudioBuffer<float> buffer(2, SelfTestDevice::kBlock);
        const juce::AudioIODeviceCallbackContext context{};
        // 400 blocks of 256 samples are 102400 samples, about 2.13 s. The note-on is queued before
        // block 20 (sample 5120) and the note-off before block 260 (sample 66560).
        for (int i = 0; i < kSelfTestBlocks; ++i) {
            if (i % 16 == 0) pumpMessages(2);
            buffer.clear();
            // The collector orders messages by the millisecond counter in seconds, so they carry
            // the current time and not a position in the render, which runs faster than the clock.
            const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
            if (i == kSelfTestNoteOnBlock)
                player.getMidiMessageCollector().addMessageToQueue(juce::MidiMessage::noteOn(1, 48, 0.7f).withTimeStamp(now));
            if (i == kSelfTestNoteOffBlock)
                player.getMidiMessageCollector().addMessageToQueue(juce::MidiMessage::noteOff(1, 48).withTimeStamp(now));
            player.audioDeviceIOCallbackWithContext(nullptr, 0, buffer.getArrayOfWritePointers(), 2,
                                                    SelfTestDevice::kBlock, context);
            outcome.measure.add(buffer.getReadPointer(0), buffer.getReadPointer(1), SelfTestDevice::kBlock);
        }

        // The report's folder first, so that the companions beside it survive a fresh folder.
        report.getParentDirectory().createDirectory();
        // Taken after the last block, so both companions show the instrument as the render left
        // it.
        const juce::MemoryBlock preset = presetImageOf(*plugin);
        presetCompanion(report).replaceWithData(preset.getData(), preset.getSize());
        writeTextLines(parameterValuesText(*plugin), parameterCompanion(report));

        // The player is stopped, then let go of the plug-in, while the device and the plug-in both
        // still exist.
        player.audioDeviceStopped();
        player.attachProcessor(nullptr);
    }
    const bool editorAttached = editor.attached();
    editor.close();

    outcome.latchTests = runLatchBridgeTests();
    outcome.pluginOutputs = plugin->getTotalNumOutputChannels();
    const bool pass = selfTestPasses(outcome);
    const StereoMeasure& m = outcome.measure;
    // Samples per channel: each RMS divides one channel's own sum.
    constexpr double samples = kSelfTestBlocks * SelfTestDevice::kBlock;
    auto object = newReport(pass ? "PASS" : "FAIL");
    object->setProperty("pluginLoaded", true);
    object->setProperty("realNativeEditorAttached", editorAttached);
    object->setProperty("initHeadroomMigrated", migrated);
    object->setProperty("finite", m.finite);
    object->setProperty("peak", m.peak);
    object->setProperty("leftRMS", std::sqrt(m.leftSquares / samples));
    object->setProperty("rightRMS", std::sqrt(m.rightSquares / samples));
    object->setProperty("leftRightMaxDifference", m.largestDifference);
    object->setProperty("latchTests", outcome.latchTests);
    object->setProperty("pluginOutputs", outcome.pluginOutputs);
    object->setProperty("parameters", plugin->getParameters().size());
    object->setProperty("audioDeviceOpened", false);
    object->setProperty("nativeCapture", false);
    writeReport(juce::var(object.get()), report);
    return pass ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
