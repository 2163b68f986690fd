// Shared pieces of the module benchmarks: the built library, opened once, and the timed block loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kvhost/Host.h"
#include "kvhost/RealtimeModule.h"

namespace kv25bench {

inline std::shared_ptr<kvhost::ModuleLibrary> library() {
    static std::shared_ptr<kvhost::ModuleLibrary> lib = [] {
        std::string error;
        return kvhost::ModuleLibrary::open(KV25_SEM_PATH, &error);
    }();
    return lib;
}

// The module, or nullptr with the benchmark marked as skipped.
inline std::unique_ptr<kvhost::AudioModule> createOrSkip(benchmark::State& state, std::string_view id, float rate, int frames) {
    auto m = kvhost::AudioModule::create(library(), id, rate, frames);
    if (!m) state.SkipWithError(("cannot create \"" + std::string(id) + "\"").c_str());
    return m;
}

// One block of a group of voices of one module: in one voice-batch call, or each voice alone.
inline void processGroup(const std::vector<kvhost::RealtimeModule*>& group, int frames, bool batch) {
    if (batch) {
        kvhost::RealtimeModule::processTogether(group.data(), static_cast<int>(group.size()), frames);
    } else {
        for (auto* m : group) m->process(frames);
    }
}

// A streaming input with slow movement, so the module never sleeps.
inline void fillSine(float* buffer, int frames, float centre, float depth) {
    for (int i = 0; i < frames; ++i) buffer[i] = centre + depth * std::sin(0.01f * static_cast<float>(i));
}

// Uniform white noise in -amplitude..amplitude, the same for a given seed.
inline std::vector<float> noise(int n, float amplitude, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Reports the cost per host sample as "per_sample", for a timed loop of blocks of frames.
inline void reportPerSample(benchmark::State& state, int frames) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(frames),
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times blocks of frames stereo samples of noise; pairStep(left, right) processes one pair in place.
template <class PairStep>
void runStereoBlocks(benchmark::State& state, int frames, float amplitude, PairStep&& pairStep) {
    const std::vector<float> inL = noise(frames, amplitude, 1), inR = noise(frames, amplitude, 2);
    std::vector<float> outL(frames), outR(frames);
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            float l = inL[i], r = inR[i];
            pairStep(l, r);
            outL[i] = l;
            outR[i] = r;
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}

// Runs the first block untimed (initial values and graph start), then times whole blocks.
inline void runBlocks(benchmark::State& state, kvhost::AudioModule& m, int frames) {
    m.process(frames);
    for (auto _ : state) {
        m.process(frames);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}

}  // namespace kv25bench
