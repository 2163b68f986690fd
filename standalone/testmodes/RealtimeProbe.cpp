// "--realtime-probe" and "--block-probe": eight seconds of a fast note stream through the instrument, every
// block's processing time against its deadline, driven by the default output device or back to back.
#include "RealtimeProbe.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "../StandaloneState.h"
#include "RapidNoteProbe.h"
#include "TestModes.h"
#include "TestModeSupport.h"

namespace kv25standalone {

namespace {

// Times the instrument block by block and turns the times into a JSON report. Options are parsed
// first because the voice-thread count has to be in the environment before the plug-in loads;
// preset, optional editor and probe follow. The probe is then fed either by the audio device's own
// thread or by a plain loop, and in both cases it collects processing times and deadlines in
// parallel arrays. Once the blocks have stopped, analyseBlocks reduces those arrays to ratios,
// misses and a percentile for the report.
constexpr int kExitNoDevice = 5;
constexpr double kProbeSeconds = 8.0;
constexpr double kBlockRunRate = 48000.0;
constexpr int kRunMilliseconds = 8100;  // the probe's 8 s and a little more

int largestBufferSize(juce::AudioIODevice& device) {
    // Starting from the current size covers a device whose list is empty or leaves out the size in
    // use.
    int largest = device.getCurrentBufferSizeSamples();
    for (const int size : device.getAvailableBufferSizes()) largest = std::max(largest, size);
    return largest;
}

}  // namespace

ProbeOptions probeOptions(const juce::StringArray& args) {
    ProbeOptions o;
    o.realtime = hasFlag(args, "--realtime-probe");
    o.withEditor = hasFlag(args, "--with-editor");
    // Text without leading digits reads as 0 and is then raised to the lower limit, so "abc" gives
    // 1 note per second and "500" gives 60.
    o.notesPerSecond = juce::jlimit(1, 60, static_cast<int>(atoiText(optionValue(args, "--notes-per-second", "20"))));
    o.velocity = static_cast<float>(juce::jlimit(0.05, 1.0, optionValue(args, "--velocity", "0.8").getDoubleValue()));
    o.block = juce::jlimit(64, 1024, static_cast<int>(atoiText(optionValue(args, "--block", "256"))));
    // No fallback here, so an absent option stays distinct from a number: absent leaves 0 and the
    // environment untouched, while "0" is raised to 1 thread.
    const juce::String threads = optionValue(args, "--voice-threads");
    if (threads.isNotEmpty()) o.voiceThreads = juce::jlimit(1, 8, static_cast<int>(atoiText(threads)));
    return o;
}

// Index i pairs a block's time with its own deadline, which must not be zero. A count of zero or
// less skips the loop and leaves every result at 0.
BlockAnalysis analyseBlocks(const double* processing, const double* deadline, int32_t count, int32_t block,
                            double rate) {
    BlockAnalysis a;
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        const double ratio = processing[i] / deadline[i];
        ratios.push_back(ratio);
        a.processingSeconds += processing[i];
        a.maxRatio = std::max(a.maxRatio, ratio);
        if (ratio > 1.0) {
            ++a.misses;
            // The time is the block's start, assuming every block before it had the nominal
            // length: block 375 of 256 samples at 48000 Hz starts at 96000 / 48000 = 2.0 s.
            a.missed.push_back({i, static_cast<int32_t>(i * block) / rate, ratio});
        }
    }
    if (!ratios.empty()) {
        // Sorting waits until the loop is over and touches only the ratios, so the missed list
        // stays in block order.
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        // With 150 blocks, 148.5 is cut to index 148, the second largest ratio; with 10 blocks,
        // 9.9 gives index 9, the largest.
        a.p99Ratio = ratios[std::min(static_cast<size_t>(static_cast<double>(n) * 0.99), n - 1)];
    }
    return a;
}

int runRealtimeProbe(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    const ProbeOptions options = probeOptions(args);
    // The plug-in reads its voice threads from the environment when it prepares the instrument.
    if (options.voiceThreads > 0) setenv("KV25_VOICE_THREADS", std::to_string(options.voiceThreads).c_str(), 1);
    auto plugin = loadPluginOption(formats, args);
    if (!plugin) return kExitNoPlugin;
    // An absent "--preset" yields an empty path, which reads as no file, so the option is required
    // in this mode.
    const auto preset = readWholeFile(optionValue(args, "--preset"));
    if (!preset) return kExitSetUp;
    setPresetImage(*plugin, *preset);
    plugin->enableAllBuses();

    OffscreenEditor editor;  // declared after the instance: it goes first on every path
    if (options.withEditor) {
        if (!editor.open(*plugin, kEditorWidth, kEditorHeight)) return kExitFail;
        pumpMessages(100);
    }
    RapidNoteProbe probe(*plugin);
    juce::AudioDeviceManager devices;

    const juce::String reportPath = optionValue(args, "--report");
    double rate = kBlockRunRate;
    int block = options.block;
    juce::String deviceName;
    // Block runs have no device to ask, so their report keeps this -1.
    int xruns = -1;
    if (options.realtime) {
        // No inputs, two outputs and no saved set-up; the true lets the manager fall back to a
        // default device.
        const juce::String error = devices.initialise(0, 2, nullptr, true, {}, nullptr);
        juce::AudioIODevice* device = devices.getCurrentAudioDevice();
        if (error.isNotEmpty() || !device) {
            editor.close();  // the editor and its window go before the instance does
            return kExitNoDevice;
        }
        // The device's own rate and block size replace the defaults here, so "--block" has no
        // effect in a realtime run.
        rate = device->getCurrentSampleRate();
        block = device->getCurrentBufferSizeSamples();
        deviceName = device->getName();
        discardEarlierReport(reportPath);  // the measurement starts here
        probe.configure(rate, block, kProbeSeconds, options.notesPerSecond, options.velocity, largestBufferSize(*device));
        // Has to come before the callback is added: from then on the device's thread drives the
        // probe.
        probe.warmUp(block);
        devices.addAudioCallback(&probe);
        // The device's thread renders while this thread keeps the message loop turning, which an
        // attached editor needs.
        pumpMessages(kRunMilliseconds);
        // Once this returns the device no longer calls the probe, so its results can be read from
        // this thread without a lock.
        devices.removeAudioCallback(&probe);
        // Read before the device is closed, because closing deletes the object this pointer refers
        // to.
        xruns = device->getXRunCount();
        devices.closeAudioDevice();
    } else {
        discardEarlierReport(reportPath);
        probe.configure(rate, block, kProbeSeconds, options.notesPerSecond, options.velocity);
        // The last block is cut to what remains: 1000 samples in blocks of 256 run as 256, 256,
        // 256 and 232.
        for (int position = 0; position < probe.totalSamples; position += block)
            probe.render(std::min(block, probe.totalSamples - position));
    }
    plugin->releaseResources();
    // The instance was declared before the probe and outlives it, so it must not keep a play head
    // pointer past this point.
    plugin->setPlayHead(nullptr);
    // Taken before close(), which deletes the editor and would make this false.
    const bool editorAttached = editor.attached();
    editor.close();

    const BlockAnalysis a = analyseBlocks(probe.processingSeconds.data(), probe.deadlineSeconds.data(),
                                          probe.recordedBlocks, block, rate);
    auto report = newReport(probe.finite ? "MEASURED" : "NONFINITE");
    report->setProperty("hardwareClock", options.realtime);
    report->setProperty("nativeEditorAttached", editorAttached);
    report->setProperty("velocity", static_cast<double>(options.velocity));
    report->setProperty("hardwareOutputSilenced", true);
    report->setProperty("device", deviceName);
    report->setProperty("rate", rate);
    report->setProperty("block", block);
    report->setProperty("notesPerSecond", options.notesPerSecond);
    report->setProperty("callbacks", probe.recordedBlocks);
    report->setProperty("deadlineMisses", a.misses);
    juce::Array<juce::var> missed;
    for (const MissedBlock& m : a.missed) {
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty("blockIndex", m.blockIndex);
        entry->setProperty("audioSeconds", m.audioSeconds);
        entry->setProperty("ratio", m.ratio);
        // The array's var takes its own reference to the entry, which therefore survives the local
        // pointer.
        missed.add(juce::var(entry.get()));
    }
    report->setProperty("missedBlocks", missed);
    report->setProperty("maxDeadlineRatio", a.maxRatio);
    report->setProperty("p99DeadlineRatio", a.p99Ratio);
    report->setProperty("processingSeconds", a.processingSeconds);
    report->setProperty("peak", probe.peak);
    report->setProperty("finite", probe.finite);
    report->setProperty("deviceXruns", xruns);
    report->setProperty("audioDeviceClosed", devices.getCurrentAudioDevice() == nullptr);

    const juce::String wav = optionValue(args, "--wav");
    if (wav.isNotEmpty()) probe.writeWav(reportFile(wav));
    writeReport(juce::var(report.get()), reportPath);
    // Deadline misses are reported but don't fail the run; only a NaN or an infinity does.
    return probe.finite ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
