// "--micro-filter-probe": a held chord through a storm of filter cutoffs at full resonance, then restored, then a
// new chord after all-sound-off; the held and the new notes must still sound and everything stay finite.
#include "MicroFilterProbe.h"

#include <cmath>

#include "../HostClock.h"
#include "../StandaloneState.h"
#include "TestModes.h"
#include "TestModeSupport.h"
#include "presets/ParameterCatalogue.h"

namespace kv25standalone {

// Renders the instrument block by block without an audio device and judges whether notes survive
// heavy parameter changes. CatalogueWriter finds the plug-in's parameters by number and writes
// them in catalogue units, StormGenerator supplies repeatable values, and ProbeRun carries the
// clock, buffers and totals from phase to phase. The phases depend on their order, because the
// chord struck in the first is the one measured in the third. The writer keeps plain pointers to
// the parameters, so it must not outlive the plug-in.
CatalogueWriter::CatalogueWriter(juce::AudioProcessor& plugin) {
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            byId_[atoiText(hosted->getParameterID())] = p;
}

// The number must exist both in the catalogue and in the plug-in; otherwise nothing is written or
// counted. The value is in the catalogue's units and is normalised for the host interface here.
bool CatalogueWriter::set(int32_t number, float value) {
    const int row = catalogueIndexOfNumber(number);
    if (row < 0) return false;
    const auto it = byId_.find(number);
    if (it == byId_.end()) return false;
    it->second->setValueNotifyingHost(normalise(ParameterCatalogue[row], value));
    ++writes_;
    return true;
}

// The state wraps at 2^32. Dropping the low 8 bits leaves 24, which a float holds exactly, so the
// result runs from 0 to 1 with both ends included. A state of 0 would give 1013904223, then
// 3960563 after the shift, or about 0.236.
float StormGenerator::next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) / 16777215.0f;
}

float StormGenerator::value(int column, float u) {
    if (column == 0) return 2.0f + 7.0f * u;
    if (column <= 2) return 10.0f * u;
    return 10.0f;
}

// Every column draws a number, even those that ignore it, so each row uses exactly six and the
// sequence stays the same from run to run.
void stormBurst(CatalogueWriter& writer, StormGenerator& generator) {
    for (const auto& row : kProbeFilterTable)
        for (int j = 0; j < 6; ++j) writer.set(row[static_cast<size_t>(j)], StormGenerator::value(j, generator.next()));
}

void restoreFilters(CatalogueWriter& writer) {
    for (const auto& row : kProbeFilterTable)
        for (size_t j = 0; j < 6; ++j) writer.set(row[j], kProbeRestoreValues[j]);
}

namespace {

constexpr int kProbeBlock = 128;
constexpr int kExitNoModelParameter = 6;

enum class ProbePhaseKind : int32_t { HoldChord = 0, ParameterStorm = 1, HeldAfterRestore = 2, Retrigger = 3 };

// The totals cover every call of phase. The two energies cover only the second half of their own
// phase.
struct ProbeRun {
    juce::AudioPluginInstance& plugin;
    CatalogueWriter& writer;
    HostClock& clock;
    juce::AudioBuffer<float> audio{2, kProbeBlock};
    juce::MidiBuffer midi;
    StormGenerator generator;
    bool finite = true;
    double peak = 0.0;
    double sumOfSquares = 0.0;
    int32_t samples = 0;
    double restoredEnergy = 0.0;
    double retriggerEnergy = 0.0;

    // Renders without notes, measurement or clock movement, to let the instrument settle.
    void plainBlocks(int count) {
        for (int i = 0; i < count; ++i) {
            audio.clear();
            midi.clear();
            plugin.processBlock(audio, midi);
        }
    }

    void phase(int blocks, ProbePhaseKind kind) {
        const int half = blocks / 2;
        for (int i = 0; i < blocks; ++i) {
            audio.clear();
            midi.clear();
            // Twelve neighbouring notes, 48 to 59, get a note-on and no note-off, so they stay
            // held through the storm and the restore.
            if (i == 0 && kind == ProbePhaseKind::HoldChord)
                for (int note = 48; note <= 59; ++note) midi.addEvent(juce::MidiMessage(0x90, note, 127), 0);
            if (i == 0 && kind == ProbePhaseKind::Retrigger) {
                // Controller 120 is all-sound-off. It sits at sample 0 and the new notes at sample
                // 64, so it silences the old chord without cutting the new one.
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 120, 0), 0);
                for (const int note : {48, 55, 60}) midi.addEvent(juce::MidiMessage(0x90, note, 102), 64);
            }
            // One burst every eighth block, so the 800 blocks of the storm hold 100 bursts.
            if (kind == ProbePhaseKind::ParameterStorm && i % 8 == 0) stormBurst(writer, generator);
            plugin.processBlock(audio, midi);
            clock.advance(kProbeBlock);
            for (int ch = 0; ch < 2; ++ch) {
                const float* x = audio.getReadPointer(ch);
                for (int s = 0; s < kProbeBlock; ++s) {
                    const double v = x[s];
                    if (finite && nonFinite(x[s])) finite = false;
                    if (std::fabs(v) > peak) peak = std::fabs(v);
                    sumOfSquares += v * v;
                    // Counts both channels: the 2128 blocks of the four phases give 544,768
                    // samples.
                    ++samples;
                    // Skipping the first half keeps the previous phase's tail out of the energy:
                    // 300 of 600 blocks, which is 0.8 s at 48 kHz.
                    if (i >= half && kind == ProbePhaseKind::HeldAfterRestore) restoredEnergy += v * v;
                    if (i >= half && kind == ProbePhaseKind::Retrigger) retriggerEnergy += v * v;
                }
            }
        }
    }
};

}  // namespace

int runMicroFilterProbe(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    auto plugin = loadPluginOption(formats, args);
    if (!plugin) return kExitNoPlugin;
    const auto preset = readWholeFile(optionValue(args, "--preset"));
    if (!preset) return kExitSetUp;
    const int32_t model = atoiText(optionValue(args, "--model", "0"));
    const double rate = optionValue(args, "--rate", "48000").getDoubleValue();
    // A rate of 0, a negative one or one no instrument runs at is a set-up failure, not a measurement.
    if (!(rate >= kMinProbeRate && rate <= kMaxProbeRate)) return kExitSetUp;
    const bool legacy = hasFlag(args, "--legacy");
    setPresetImage(*plugin, *preset);
    CatalogueWriter writer(*plugin);

    HostClock clock;
    clock.start(rate);
    plugin->setPlayHead(&clock);
    plugin->enableAllBuses();
    plugin->prepareToPlay(rate, kProbeBlock);
    const juce::ScopedNoDenormals noDenormals;
    ProbeRun run{*plugin, writer, clock};
    run.plainBlocks(16);
    clock.start(rate);
    // Without either parameter the run ends here, before the earlier report is discarded.
    if (!writer.set(507, static_cast<float>(model)) || !writer.set(500, legacy ? 0.0f : 1.0f))
        return kExitNoModelParameter;
    const juce::String reportPath = optionValue(args, "--report");
    discardEarlierReport(reportPath);  // the measurement starts here
    if (hasFlag(args, "--hot-global")) {
        writer.set(208, 19.0f);
        writer.set(32, 4.52f);
        writer.set(504, 100.0f);
    }
    run.plainBlocks(8);
    clock.start(rate);
    run.phase(128, ProbePhaseKind::HoldChord);
    run.phase(800, ProbePhaseKind::ParameterStorm);
    // The chord is not struck again after this, so any energy in the next phase has to come from
    // notes that lived through the storm.
    restoreFilters(writer);
    run.phase(600, ProbePhaseKind::HeldAfterRestore);
    run.phase(600, ProbePhaseKind::Retrigger);
    plugin->releaseResources();
    plugin->setPlayHead(nullptr);

    // Silence gives an energy of exactly 0. Over the 76,800 samples of half a phase, 1e-9
    // corresponds to an RMS level of about 1.1e-7, so the limit asks for any sound at all, not for
    // a particular loudness.
    const bool pass = run.finite && run.restoredEnergy > 1e-9 && run.retriggerEnergy > 1e-9;
    auto report = newReport(pass ? "PASS" : "FAIL");
    report->setProperty("rate", rate);
    report->setProperty("model", model);
    report->setProperty("legacy", legacy);
    report->setProperty("parameterWrites", writer.writes());
    report->setProperty("finite", run.finite);
    report->setProperty("peak", run.peak);
    report->setProperty("rms", std::sqrt(run.sumOfSquares / std::max(run.samples, 1)));
    report->setProperty("restoredHeldNotesEnergy", run.restoredEnergy);
    report->setProperty("retriggeredNotesEnergy", run.retriggerEnergy);
    report->setProperty("audioDeviceOpened", false);
    report->setProperty("userStateWritten", false);
    writeReport(juce::var(report.get()), reportPath);
    return pass ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
