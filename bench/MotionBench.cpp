// Motion module cost in ns per host sample through the host (target: under 75 ns at 64-sample blocks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "kvhost/Host.h"

namespace {

constexpr const char* kMotion = "BKW Korvel2Plus Motion";

std::shared_ptr<kvhost::ModuleLibrary> library() {
    static std::shared_ptr<kvhost::ModuleLibrary> lib = [] {
        std::string error;
        return kvhost::ModuleLibrary::open(KV25_SEM_PATH, &error);
    }();
    return lib;
}

// Args: block size, LFO shape (0 sine, 1 triangle), enabled (0/1).
void motionBlock(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    auto m = kvhost::AudioModule::create(library(), kMotion, 48000.0f, block);
    if (!m) {
        state.SkipWithError("the motion module could not be created");
        return;
    }
    // Every route live, blend away from the centre, trim applied: the full per-sample path.
    m->setFloat(0, 16, state.range(2) != 0 ? 1.0f : 0.0f);
    m->setParameter(0, 12, 1.0f);
    m->setParameter(0, 24, 70.0f);
    m->setParameter(0, 39, -3.0f);
    m->setParameter(0, 25, static_cast<float>(state.range(1)));
    for (int i = 0; i < block; ++i) {
        m->input(13)[i] = 0.5f + 0.3f * std::sin(0.01f * static_cast<float>(i));
        m->input(14)[i] = 0.2f;
    }
    m->process(block);
    for (auto _ : state) {
        m->process(block);
        benchmark::DoNotOptimize(m->output(0)[block - 1]);
    }
    // Seconds per host sample, printed with its SI prefix (e.g. "55ns").
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(motionBlock)->ArgNames({"block", "shape", "on"})->ArgsProduct({{16, 64, 256}, {0, 1}, {1}})->Args({64, 0, 0});

}  // namespace
