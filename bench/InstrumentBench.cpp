// The whole instrument: 1, 8 and 24 held voices through every voice module and the shared chain at 48 kHz,
// on the analog and on the legacy path, and on the analog path with every section of the modern effects on
// (target: 8 voices faster than real time on one core). Reports ns per sample per voice, the real-time factor and the
// runner's own share beside the time spent in the modules. The largest pool with the whole effect chain, and the
// factory pad "Cloud Atlas" at that pool, also on 2, 3 and 4 voice threads (targets: 1.5 times real time on one
// core, 4 times on four threads).
#include <benchmark/benchmark.h>

#include <vector>

#include "factory/FactoryPresetBank.h"
#include "kvinst/Instrument.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// Catalogue rows of the six section mixes of the modern effects (warmizer .. reverb).
constexpr int kEffectMixRows[] = {559, 563, 567, 571, 575, 579};

enum class Sound { kInit, kInitWithEffects, kCloudAtlas };

// kInitWithEffects: every section of the modern effects at half mix, where the INIT sound has them all off.
// Voices: range(0).
void runVoices(benchmark::State& state, bool enhanced, Sound sound = Sound::kInit, int threads = 1) {
    const int voices = static_cast<int>(state.range(0));
    std::string error;
    kvinst::InstrumentConfig config{KV25_SEM_PATH, KV25_PATCH_PATH, kRate, kBlock, 24};
    config.voiceThreads = threads;
    auto inst = kvinst::Instrument::create(config, &error);
    if (!inst) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The sound polyphonic with the largest pool, on either engine (the legacy engine has 12 voices).
    const auto& bank = buildFactoryPresetBank();
    const FactoryPresetRecord* record = &bank[0];
    if (sound == Sound::kCloudAtlas)
        for (const auto& r : bank)
            if (r.preset.name == "Cloud Atlas") record = &r;
    kvinst::EngineValues values = kvinst::engineValuesOf(record->preset);
    values[static_cast<size_t>(catalogueIndexOfNumber(500))] = enhanced ? 1.0f : 0.0f;
    values[static_cast<size_t>(catalogueIndexOfNumber(518))] = 0.0f;
    values[static_cast<size_t>(catalogueIndexOfNumber(587))] = 24.0f;
    if (sound == Sound::kInitWithEffects)
        for (int row : kEffectMixRows) values[static_cast<size_t>(catalogueIndexOfNumber(row))] = 50.0f;
    inst->applyPreset(kvinst::soundOf(values));
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<kvinst::MidiMessage> notes;
    for (int v = 0; v < voices; ++v) notes.push_back({0, 3, {0x90, static_cast<uint8_t>(36 + 2 * v), 100}});
    inst->process(l.data(), r.data(), kBlock, notes.data(), static_cast<int>(notes.size()));
    for (int i = 0; i < 200; ++i) inst->process(l.data(), r.data(), kBlock, nullptr, 0);  // past the attack
    if (inst->activeVoices() != voices) state.SkipWithError("the voices did not all start");
    inst->setModuleClock(true);
    const int64_t before = inst->moduleNanoseconds(), hostBefore = inst->hostSourceNanoseconds();
    for (auto _ : state) {
        inst->process(l.data(), r.data(), kBlock, nullptr, 0);
        benchmark::DoNotOptimize(l.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    const double moduleNs = static_cast<double>(inst->moduleNanoseconds() - before);
    state.counters["ns_per_sample_per_voice"] =
        benchmark::Counter(samples * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
    state.counters["module_ns_per_sample"] = moduleNs / samples;
    state.counters["host_source_ns_per_sample"] = static_cast<double>(inst->hostSourceNanoseconds() - hostBefore) / samples;
    state.counters["voice_threads"] = inst->voiceThreads();
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_InstrumentAnalog(benchmark::State& state) { runVoices(state, true); }
void BM_InstrumentLegacy(benchmark::State& state) { runVoices(state, false); }
// Voice threads: range(1).
void BM_InstrumentAnalogWholeEffectChain(benchmark::State& state) {
    runVoices(state, true, Sound::kInitWithEffects, static_cast<int>(state.range(1)));
}
void BM_InstrumentCloudAtlas(benchmark::State& state) {
    runVoices(state, true, Sound::kCloudAtlas, static_cast<int>(state.range(1)));
}

BENCHMARK(BM_InstrumentAnalog)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstrumentAnalogWholeEffectChain)
    ->Args({1, 1})->Args({8, 1})->Args({24, 1})->Args({24, 2})->Args({24, 3})->Args({24, 4})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstrumentCloudAtlas)->Args({24, 1})->Args({24, 2})->Args({24, 4})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstrumentLegacy)->Arg(1)->Arg(8)->Arg(12)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
