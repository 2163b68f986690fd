// Self-contained effect units: grain pitch shifter and crystal echo, in ns per stereo sample.
#include <benchmark/benchmark.h>

#include <vector>

#include "ModuleBench.h"
#include "effects/units/CrystalEcho.h"
#include "effects/units/GrainShifter.h"

namespace {

constexpr int kBlock = 256;  // samples per benchmark iteration

// Times blocks of one stereo noise block through step(left, right), reported per stereo sample.
template <class Step>
void timeStereoBlocks(benchmark::State& state, Step step) {
    kv25bench::runStereoBlocks(state, kBlock, 0.5f, step);
}

// Args: semitones, high quality. Runs long enough that the alignment searches of wrapping grains are
// part of the average.
void BM_GrainShifter(benchmark::State& state) {
    const auto st = static_cast<float>(state.range(0));
    const bool hq = state.range(1) != 0;
    kv25::GrainShifter shifter;
    shifter.prepare(48000.0);
    timeStereoBlocks(state, [&](float& l, float& r) { shifter.process(l, r, st, 1.0f, hq); });
}
BENCHMARK(BM_GrainShifter)->Args({12, 0})->Args({12, 1})->Args({-7, 0})->Args({0, 0});

// One alignment search at 48 kHz on a full history: the cost of the sample on which a grain wraps.
void BM_GrainShifterAlignment(benchmark::State& state) {
    kv25::GrainShifter shifter;
    shifter.prepare(48000.0);
    const std::vector<float> in = kv25bench::noise(shifter.length(), 0.5f, 3);
    for (float x : in) {
        float l = x, r = -x;
        shifter.process(l, r, 0.0f, 0.0f, false);
    }
    for (auto _ : state) benchmark::DoNotOptimize(shifter.findAlignment(3000.3, 2500.7));
}
BENCHMARK(BM_GrainShifterAlignment);

// Args: SHIFT A (st), high quality. Default Pitch controls otherwise (SHIFT B -12: line B reads linearly).
void BM_CrystalEcho(benchmark::State& state) {
    float c[16] = {static_cast<float>(state.range(0)), 2.0f, 9.0f, 60.0f, 0.0f, 0.0f, 25.0f};
    float d[24] = {-12.0f, 80.0f, 120.0f, 25.0f, 50.0f, 0.0f, 35.0f, 30.0f, 3.0f, 300.0f, 450.0f, 100.0f};
    const bool hq = state.range(1) != 0;
    kv25::CrystalEchoUnit unit;
    unit.prepare(48000.0);
    timeStereoBlocks(state, [&](float& l, float& r) { kv25::crystalEchoProcess(unit, l, r, c, d, 2, hq); });
}
BENCHMARK(BM_CrystalEcho)->Args({7, 0})->Args({7, 1})->Args({0, 0});

}  // namespace
