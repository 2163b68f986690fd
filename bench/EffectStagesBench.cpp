// The fixed effect stages (warmizer, chorus, dimension) with the engine's settings, in ns per stereo sample.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/stages/ChorusStage.h"
#include "effects/stages/DimensionStage.h"
#include "effects/stages/WarmizerStage.h"

namespace {

// Times three effect stages with one shared loop. stageBench sets up a stage, then runs the same
// noise block through it sample by sample; the BM_ functions only pick the stage type and two
// settings, a and b. The registrations at the end choose Arg 0, where a stays set, or Arg 1, where
// blocks alternate between b and a.
constexpr int kBlock = 256;  // stereo samples per benchmark iteration
constexpr double kRate = 48000.0;

struct StereoBlock {
    std::vector<float> left, right;
    // Draws left and right in turn from one generator, so a given seed yields the same block on
    // each run.
    explicit StereoBlock(unsigned seed) : left(kBlock), right(kBlock) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
        for (int i = 0; i < kBlock; ++i) {
            left[i] = dist(rng);
            right[i] = dist(rng);
        }
    }
};

// Arg(1): the settings move every block, so the smoothers are always ramping.
template <typename Stage, typename Settings>
void stageBench(benchmark::State& state, Settings a, Settings b) {
    const bool moving = state.range(0) != 0;
    Stage stage;
    stage.setParameters(a);
    stage.prepare(kRate);
    const StereoBlock in(1);
    float outL[kBlock], outR[kBlock];
    bool flip = false;
    for (auto _ : state) {
        if (moving) {
            // The first moving block gets b, the next a. The call is timed too, its cost spread
            // over 256 samples.
            flip = !flip;
            stage.setParameters(flip ? b : a);
        }
        for (int i = 0; i < kBlock; ++i) {
            // process works in place on these copies, so the input stays the same for the next
            // iteration.
            float l = in.left[i], r = in.right[i];
            stage.process(l, r);
            outL[i] = l;
            outR[i] = r;
        }
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
        benchmark::ClobberMemory();
    }
    // Rate plus invert gives seconds per sample: 1000 iterations are 256000 samples, and over 2.56
    // ms that reads 10 ns.
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WarmizerStage(benchmark::State& s) {
    stageBench<kv25::WarmizerStage>(s, kv25::WarmizerSettings{0.6f, 0.5f, 0.35f, 7500.0f, true, false},
                                    kv25::WarmizerSettings{0.7f, 0.4f, 0.45f, 7500.0f, true, false});
}
void BM_WarmizerStageCrossfade(benchmark::State& s) {
    // Both curves during the hard-curve crossfade.
    stageBench<kv25::WarmizerStage>(s, kv25::WarmizerSettings{0.6f, 0.5f, 0.35f, 7500.0f, true, false},
                                    kv25::WarmizerSettings{0.6f, 0.5f, 0.35f, 7500.0f, true, true});
}
void BM_ChorusStage(benchmark::State& s) {
    stageBench<kv25::ChorusStage>(s, kv25::ChorusSettings{true, 0.35f, 5.0f, 12.0f, 0.3f, 1.0f},
                                  kv25::ChorusSettings{true, 0.5f, 6.0f, 12.0f, 0.4f, 1.0f});
}
void BM_DimensionStage(benchmark::State& s) {
    stageBench<kv25::DimensionStage>(s, kv25::DimensionSettings{true, 0.28f, 2.2f, 14.0f, 0.85f, 1.0f},
                                     kv25::DimensionSettings{true, 0.4f, 3.0f, 14.0f, 0.6f, 1.0f});
}
BENCHMARK(BM_WarmizerStage)->Arg(0)->Arg(1);
// No Arg(0): without the switch to b this would repeat BM_WarmizerStage/0, whose settings a are
// identical.
BENCHMARK(BM_WarmizerStageCrossfade)->Arg(1);
BENCHMARK(BM_ChorusStage)->Arg(0)->Arg(1);
BENCHMARK(BM_DimensionStage)->Arg(0)->Arg(1);

}  // namespace
