// Circuit units: half-band pair, diode stage, oversampled circuit stage (ns per sample), formant bank set-up (ns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ModuleBench.h"
#include "effects/units/CircuitBlocks.h"
#include "effects/units/CircuitOversampler.h"
#include "effects/units/FormantBank.h"

namespace {

constexpr int kBlock = 256;  // samples per benchmark iteration

using kv25bench::noise;

// One channel up and down through the 2x pair (six all-pass chains of three sections).
void BM_HalfbandPair(benchmark::State& state) {
    double up[6] = {}, down[6] = {}, z = 0.0;
    const std::vector<float> in = noise(kBlock, 1.0f);
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            double e, o;
            kv25::halfbandUpsample(in[i], up, e, o);
            out[i] = static_cast<float>(kv25::halfbandDownsample(e, o, down, z));
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_HalfbandPair);

// One channel of the diode stage at 48 kHz with a slowly moving drive (the law reruns on every change).
void BM_DiodeStage(benchmark::State& state) {
    kv25::DiodeStage s;
    kv25::prepareDiodeStage(s, 48000.0);
    s.shape = 3.9;
    s.biasSetting = 0.5;
    s.trim1 = 0.3;
    s.trim2 = 1.0;
    s.ladder.g = 0.06;
    s.ladder.feedback = 3.0;
    const std::vector<float> in = noise(kBlock, 0.8f);
    float out[kBlock];
    float drive = 2.0f;
    for (auto _ : state) {
        drive = drive > 8.0f ? 2.0f : drive + 0.25f;  // one law change per block
        for (int i = 0; i < kBlock; ++i) out[i] = kv25::diodeStageStep(s, in[i], drive);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_DiodeStage);

// One channel of the oversampled stage; Args: model, host rate (48000 runs at 2x, 96000 at 1x), input (0 white
// noise: the Newton loops run to their limits; 1 a 220 Hz sine: the predicted solutions end them early).
void BM_OversampledStage(benchmark::State& state) {
    kv25::OversampledStage st;
    kv25::prepareOversampledStage(st, static_cast<double>(state.range(1)));
    st.model = static_cast<int32_t>(state.range(0));
    st.secondPass = 1;
    st.shapeA = 0.4f;
    st.shapeB = 0.3f;
    kv25::refreshOversampledStage(st, 1800.0f, 0.6f);
    std::vector<float> in = noise(kBlock, 0.7f);
    if (state.range(2) == 1) {
        for (int i = 0; i < kBlock; ++i) in[i] = 0.7f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * i / kBlock));
    }
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = kv25::oversampledStep(st, in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_OversampledStage)
    ->Args({4, 48000, 0})->Args({7, 48000, 0})->Args({8, 48000, 0})->Args({9, 48000, 0})->Args({10, 48000, 0})
    ->Args({11, 48000, 0})->Args({4, 96000, 0})->Args({9, 96000, 0})
    ->Args({4, 48000, 1})->Args({7, 48000, 1})->Args({9, 48000, 1})->Args({11, 48000, 1});

// One full formant bank design with a moving position (the type's update runs it at most every 16 samples).
void BM_FormantBankSetup(benchmark::State& state) {
    kv25::FormantBankUnit bank;
    bank.rate = 48000.0;
    float position = 0.0f;
    for (auto _ : state) {
        position = position > 0.99f ? 0.0f : position + 0.01f;
        kv25::setupFormantBank(bank, position, 0.4f, 0.35f, 0.2f);
        benchmark::DoNotOptimize(bank.sections);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormantBankSetup);

}  // namespace
