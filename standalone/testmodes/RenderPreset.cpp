// "--render-preset": a three-note phrase of a preset rendered offline into a WAV file, with a report on whether
// the output was finite and audible.
#include "RenderPreset.h"

#include <cmath>

#include "../HostClock.h"
#include "../StandaloneState.h"
#include "TestModes.h"
#include "TestModeSupport.h"

namespace kv25standalone {

// Renders the phrase block by block, faster than real time, and judges the result. The settings
// turn times into sample positions once; the loop then asks addPhraseEvents for each block's
// notes, runs the plug-in, advances the clock, and passes the block to both the output buffer and
// the measure. The measure and the success of the WAV write together decide the status and the
// exit code.
RenderSettings renderSettings(const juce::StringArray& args) {
    RenderSettings s;
    s.rate = juce::jlimit(32000.0, 192000.0, optionValue(args, "--rate", "48000").getDoubleValue());
    s.seconds = juce::jlimit(0.5, 20.0, optionValue(args, "--seconds", "4").getDoubleValue());
    s.bpm = optionValue(args, "--bpm", "120").getDoubleValue();
    s.total = static_cast<int32_t>(s.seconds * s.rate);
    // At the defaults, 4 s at 48000 Hz, the total is 192000, the notes start at 7200 and end at
    // 124800. Even the shortest render, 0.5 s, releases at 0.325 s, after the start at 0.15 s.
    s.noteOnSample = static_cast<int32_t>(s.rate * 0.15);
    s.noteOffSample = static_cast<int32_t>((s.seconds * 0.65) * s.rate);
    return s;
}

void addPhraseEvents(const RenderSettings& s, int blockStart, int blockLength, juce::MidiBuffer& midi) {
    // The end is excluded, so with adjoining blocks an event falls in exactly one of them. Sample
    // 7200 belongs to the block starting at 7168, at offset 32.
    const auto inBlock = [&](int32_t sample) { return sample >= blockStart && sample < blockStart + blockLength; };
    for (const int note : kPhraseNotes) {
        if (inBlock(s.noteOnSample))
            midi.addEvent(juce::MidiMessage(0x90, note, kPhraseVelocity), s.noteOnSample - blockStart);
        if (inBlock(s.noteOffSample)) midi.addEvent(juce::MidiMessage(0x80, note, 0), s.noteOffSample - blockStart);
    }
}

void OutputMeasure::add(const float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        const float x = samples[i];
        // The flag is never set back, so one bad sample marks the whole render. A NaN also carries
        // into the sum of squares, while an infinity raises the peak.
        if (nonFinite(x)) finite = false;
        const double a = std::fabs(static_cast<double>(x));
        if (a > peak) peak = a;  // false for a NaN
        sumOfSquares += static_cast<double>(x) * static_cast<double>(x);
    }
}

int runRenderPreset(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    auto plugin = loadPluginOption(formats, args);
    if (!plugin) return kExitNoPlugin;
    const auto preset = readWholeFile(optionValue(args, "--preset"));
    if (!preset) return kExitSetUp;
    setPresetImage(*plugin, *preset);
    const juce::String reportPath = optionValue(args, "--report");
    discardEarlierReport(reportPath);

    const RenderSettings s = renderSettings(args);
    HostClock clock;
    clock.start(s.rate);
    clock.setBpm(s.bpm);
    plugin->setPlayHead(&clock);
    plugin->enableAllBuses();
    // Set before prepareToPlay, so the plug-in already knows it is rendering offline when it
    // prepares.
    plugin->setNonRealtime(true);
    plugin->prepareToPlay(s.rate, kRenderBlock);

    juce::AudioBuffer<float> output(2, std::max(s.total, 1));
    output.clear();
    juce::AudioBuffer<float> block(2, kRenderBlock);
    juce::MidiBuffer midi;
    OutputMeasure measure;
    for (int start = 0; start < s.total; start += kRenderBlock) {
        const int n = std::min(kRenderBlock, s.total - start);
        // Only the last block can be shorter, and the final true keeps the existing memory. A
        // total of 176400 leaves 16 samples after 689 full blocks.
        block.setSize(2, n, false, false, true);
        block.clear();
        addPhraseEvents(s, start, n, midi);
        plugin->processBlock(block, midi);
        // Advanced after the block, so during processBlock the clock still stands at the block's
        // first sample.
        clock.advance(n);
        // True for every 32nd block, starting with the first: 8192 / 256 = 32.
        if (start % 8192 == 0) pumpMessages(1);
        for (int ch = 0; ch < 2; ++ch) {
            output.copyFrom(ch, start, block, ch, 0, n);
            measure.add(block.getReadPointer(ch), n);
        }
        // Without this the block's notes would be sent again with the next one.
        midi.clear();
    }
    plugin->releaseResources();
    // The clock is destroyed before the plug-in, which must not keep a pointer to it.
    plugin->setPlayHead(nullptr);

    const bool wavWritten = writeStereoWav(reportFile(optionValue(args, "--wav")), s.rate, output, s.total);
    // A missing "--wav" gives no file, the write returns false, and the run fails however good the
    // sound was.
    const bool pass = measure.finite && measure.peak > 1e-6 && wavWritten;
    auto report = newReport(pass ? "PASS" : "FAIL");
    report->setProperty("rate", s.rate);
    report->setProperty("bpm", clock.bpm());
    report->setProperty("finite", measure.finite);
    report->setProperty("peak", measure.peak);
    // The sum covers both channels, hence twice the sample count.
    report->setProperty("rms", std::sqrt(measure.sumOfSquares / (2.0 * s.total)));
    report->setProperty("audioDeviceOpened", false);
    writeReport(juce::var(report.get()), reportPath);
    return pass ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
