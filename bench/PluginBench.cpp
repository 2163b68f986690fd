// The plug-in's cost over the instrument runner it wraps: the same held voices rendered through JUCE's VST3
// hosting and through the runner alone, 256-sample blocks at 48 kHz, in CPU time (the machine is shared).
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "factory/FactoryPresetBank.h"
#include "kvinst/Instrument.h"
#include "presets/PresetSchema.h"
#include "presets/SoundState.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// The INIT sound, polyphonic with the largest pool.
Preset benchSound() {
    Preset sound = buildFactoryPresetBank()[0].preset;
    // The values are indexed by catalogue key, so each parameter number is first turned into a
    // catalogue index and then into its key.
    sound.values[int32_t(ParameterCatalogue[catalogueIndexOfNumber(518)].key)] = 0.0f;
    sound.values[int32_t(ParameterCatalogue[catalogueIndexOfNumber(587)].key)] = 24.0f;
    sound.image.clear();
    return sound;
}

void BM_RunnerAlone(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    std::string error;
    auto inst = kvinst::Instrument::create({KV25_SEM_PATH, KV25_PATCH_PATH, kRate, kBlock, 24}, &error);
    if (!inst) {
        state.SkipWithError(error.c_str());
        return;
    }
    inst->applyPreset(kvinst::soundOf(benchSound()));
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<kvinst::MidiMessage> notes;
    // Note-ons at the start of the block, two semitones apart: 8 voices take notes 36, 38 and so
    // on up to 50, so no note repeats. No note-off follows, which keeps them held through the
    // timed loop.
    for (int v = 0; v < voices; ++v) notes.push_back({0, 3, {0x90, static_cast<uint8_t>(36 + 2 * v), 100}});
    inst->process(l.data(), r.data(), kBlock, notes.data(), static_cast<int>(notes.size()));
    // 200 blocks of 256 samples are about 1.07 s at 48 kHz.
    for (int i = 0; i < 200; ++i) inst->process(l.data(), r.data(), kBlock, nullptr, 0);  // past the attack
    for (auto _ : state) {
        inst->process(l.data(), r.data(), kBlock, nullptr, 0);
        benchmark::DoNotOptimize(l.data());
    }
    // An inverted rate over all samples gives CPU seconds per sample, which the library prints
    // with a unit prefix: 1000 blocks in 0.064 s come to 250n, or 250 ns.
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PluginThroughJuce(benchmark::State& state) {
    // Static, so JUCE is set up once and stays up across the runs for each voice count.
    static juce::ScopedJuceInitialiser_GUI juce;
    const int voices = static_cast<int>(state.range(0));
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, KV25_PLUGIN_BUNDLE);
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // With no type found in the bundle, plugin stays null and takes the same skip path as a failed
    // creation.
    if (!types.isEmpty()) plugin = format.createInstanceFromDescription(*types[0], kRate, kBlock, error);
    if (!plugin) {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    // The same sound as in BM_RunnerAlone, here encoded as preset bytes because it has to pass
    // through the VST3 interface.
    const auto image = encodePreset(buildPresetSchema(), benchSound());
    struct SetPreset : juce::ExtensionsVisitor {
        juce::MemoryBlock image;
        void visitVST3Client(const VST3Client& c) override { c.setPreset(image); }
    } visitor;
    visitor.image = juce::MemoryBlock(image.data(), image.size());
    // JUCE calls visitVST3Client back from here for a VST3 instance, so the image must be in the
    // visitor beforehand.
    plugin->getExtensions(visitor);
    plugin->enableAllBuses();
    plugin->prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    // The same notes as the runner gets, at nearly the same velocity: 100 of 127 is about 0.79.
    for (int v = 0; v < voices; ++v) midi.addEvent(juce::MidiMessage::noteOn(1, 36 + 2 * v, 0.8f), 0);
    plugin->processBlock(buffer, midi);
    midi.clear();
    for (int i = 0; i < 200; ++i) plugin->processBlock(buffer, midi);
    for (auto _ : state) {
        // processBlock can leave the plug-in's own MIDI output in this buffer, so it is emptied to
        // keep that from being fed back as input.
        midi.clear();
        plugin->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    plugin->releaseResources();
}

BENCHMARK(BM_RunnerAlone)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PluginThroughJuce)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
