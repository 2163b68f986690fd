// The whole instrument: 1, 8 and 24 held voices through every voice module and the shared chain at 48 kHz,
// on the analog and on the legacy path, and on the analog path with every section of the modern effects on
// (target: 8 voices faster than real time on one core), each with the voice batch on and off. The stereo case stacks
// two oscillators a side, so that every channel after the bank differs (targets: an analog voice at most 700 ns
// per sample mono, 1.2 us stereo). Reports ns per sample per voice, the real-time factor and the runner's own share
// beside the time spent in the modules, and each phase of a block (where the serial share and the waiting go).
// The largest pool with the whole effect chain, and the factory pad "Cloud Atlas" at that pool, also on 2, 3 and 4
// voice threads (targets: 1.5 times real time on one core, 4 times on four threads). The voice threads' hand-off
// alone: a job of one empty group per thread, back to back (workers awake) and after an idle spell (workers
// parked: the wake-up), at an ordinary and at a realtime class where the system grants it.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VoiceThreads.h"

#include "factory/FactoryPresetBank.h"
#include "kvinst/Instrument.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// Catalogue rows of the six section mixes of the modern effects (warmizer .. reverb).
constexpr int kEffectMixRows[] = {559, 563, 567, 571, 575, 579};

// Module parameter p is the plus row of this key plus p.
constexpr uint32_t kModuleParameterKeys = 1802620000u;

enum class Sound { kInit, kInitWithEffects, kCloudAtlas };

// kInitWithEffects: every section of the modern effects at half mix, where the INIT sound has them all off.
// Args: voices, batch (0/1).
void runVoices(benchmark::State& state, bool enhanced, Sound sound = Sound::kInit, bool stereo = false, int threads = 1) {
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
    // Stacking needs the motion section on (its enable fade); the stack spreads the pair across the sides.
    if (stereo) {
        values[static_cast<size_t>(catalogueIndexOfKey(kModuleParameterKeys + kv25::parameterId("STACK VOICES")))] = 2.0f;
        values[static_cast<size_t>(catalogueIndexOfKey(kModuleParameterKeys + kv25::parameterId("MOTION ENABLE")))] = 1.0f;
    }
    inst->setVoiceBatching(state.range(1) != 0);
    inst->applyPreset(kvinst::soundOf(values));
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<kvinst::MidiMessage> notes;
    for (int v = 0; v < voices; ++v) notes.push_back({0, 3, {0x90, static_cast<uint8_t>(36 + 2 * v), 100}});
    inst->process(l.data(), r.data(), kBlock, notes.data(), static_cast<int>(notes.size()));
    for (int i = 0; i < 200; ++i) inst->process(l.data(), r.data(), kBlock, nullptr, 0);  // past the attack
    if (inst->activeVoices() != voices) state.SkipWithError("the voices did not all start");
    inst->setModuleClock(true);
    const int64_t before = inst->moduleNanoseconds(), hostBefore = inst->hostSourceNanoseconds();
    const kvinst::Instrument::PhaseNanoseconds phasesBefore = inst->phaseNanoseconds();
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
    // Per sample: the audio thread's phases, and of the voices' phase the busiest thread (the rest is waiting and
    // hand-off) beside the mean thread (the gap between them is imbalance). With several threads a block goes in
    // parts: the chain runs on each part inside the voices' phase ("beside", on the audio thread, counted in its
    // busy time), and "after" is the last part's chain alone. The mean thread's processor time in its groups beside
    // its wall time there tells the work from the preemption on a loaded machine.
    const kvinst::Instrument::PhaseNanoseconds& phases = inst->phaseNanoseconds();
    auto perSample = [&](int64_t now, int64_t then) { return static_cast<double>(now - then) / samples; };
    state.counters["before_ns"] = perSample(phases.before, phasesBefore.before);
    state.counters["voices_ns"] = perSample(phases.voices, phasesBefore.voices);
    state.counters["busiest_ns"] = perSample(phases.busiest, phasesBefore.busiest);
    state.counters["mean_thread_ns"] = perSample(phases.groups, phasesBefore.groups) / inst->voiceThreads();
    state.counters["beside_ns"] = perSample(phases.beside, phasesBefore.beside);
    state.counters["mean_thread_cpu_ns"] = perSample(phases.groupsCpu, phasesBefore.groupsCpu) / inst->voiceThreads();
    state.counters["after_ns"] = perSample(phases.after, phasesBefore.after);
    // Each thread's busy time per sample and its busy time per lane and frame of its groups (0: the audio thread).
    for (int t = 0; t < inst->voiceThreads(); ++t) {
        const std::string at = std::to_string(t);
        const int64_t busy = phases.threadBusy[t] - phasesBefore.threadBusy[t];
        const int64_t lanes = phases.threadLaneFrames[t] - phasesBefore.threadLaneFrames[t];
        state.counters["busy" + at + "_ns"] = perSample(busy, 0);
        state.counters["lanes" + at] = static_cast<double>(lanes) / samples;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_InstrumentAnalog(benchmark::State& state) { runVoices(state, true); }
void BM_InstrumentLegacy(benchmark::State& state) { runVoices(state, false); }
void BM_InstrumentAnalogStereo(benchmark::State& state) { runVoices(state, true, Sound::kInit, true); }
// Args: voices, batch, voice threads.
void BM_InstrumentAnalogWholeEffectChain(benchmark::State& state) {
    runVoices(state, true, Sound::kInitWithEffects, false, static_cast<int>(state.range(2)));
}
void BM_InstrumentCloudAtlas(benchmark::State& state) {
    runVoices(state, true, Sound::kCloudAtlas, false, static_cast<int>(state.range(2)));
}

void emptyGroup(void* context, int, int) noexcept { static_cast<std::atomic<int>*>(context)->fetch_add(1, std::memory_order_relaxed); }

// Args: threads, idle microseconds before each job (0: back to back), realtime class (0/1).
void BM_VoiceThreadHandOff(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto idle = std::chrono::microseconds(state.range(1));
    std::atomic<int> groups{0};
    kvinst::VoiceThreads pool;
    pool.prepare(threads, &emptyGroup, &groups);
    int policy = SCHED_OTHER;
    sched_param saved{};
    pthread_getschedparam(pthread_self(), &policy, &saved);
    if (state.range(2) != 0) {
        sched_param fifo{};
        fifo.sched_priority = 10;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
            state.SkipWithError("no realtime class here");
            return;
        }
    }
    pool.run(threads);  // every worker started
    for (auto _ : state) {
        if (idle.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(idle);
            state.ResumeTiming();
        }
        pool.run(threads);
    }
    pthread_setschedparam(pthread_self(), policy, &saved);
    state.counters["groups"] = groups.load();
}

BENCHMARK(BM_VoiceThreadHandOff)
    ->ArgsProduct({{2, 4}, {0}, {0, 1}})
    ->ArgNames({"threads", "idle_us", "realtime"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// Past the idle spell after which workers park (a few seconds each: the idle time is not counted).
BENCHMARK(BM_VoiceThreadHandOff)
    ->ArgsProduct({{2, 4}, {10000}, {0, 1}})
    ->ArgNames({"threads", "idle_us", "realtime"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(300);
BENCHMARK(BM_InstrumentAnalog)->ArgsProduct({{1, 8, 24}, {0, 1}})->ArgsProduct({{2, 4, 6}, {1}})->ArgNames({"voices", "batch"})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstrumentAnalogStereo)->ArgsProduct({{1, 8, 24}, {0, 1}})->ArgNames({"voices", "batch"})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InstrumentAnalogWholeEffectChain)
    ->ArgsProduct({{1, 8, 24}, {0, 1}, {1}})
    ->ArgsProduct({{24}, {1}, {2, 3, 4}})
    ->ArgNames({"voices", "batch", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_InstrumentCloudAtlas)
    ->ArgsProduct({{24}, {1}, {1, 2, 4}})
    ->ArgNames({"voices", "batch", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_InstrumentLegacy)->ArgsProduct({{1, 8, 12}, {1}})->ArgNames({"voices", "batch"})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
