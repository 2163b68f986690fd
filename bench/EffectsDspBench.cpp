// Effect slot DSP helpers: Butterworth pair, windowed-sinc reads, circuit curves, comb bank, in ns per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ModuleBench.h"
#include "dsp/ButterworthPair.h"
#include "dsp/SincResampler.h"
#include "effects/slot/SlotCurves.h"
#include "effects/units/CombBank.h"

namespace {

constexpr int kBlock = 256;  // samples per benchmark iteration

using kv25bench::noise;

// One stereo sample at factor 4: four oversampled steps through a left and a right pair.
void BM_ButterworthPairStereoX4(benchmark::State& state) {
    kv25::ButterworthPair left, right;
    kv25::setupButterworthPair(left, 48000.0, 4);
    kv25::setupButterworthPair(right, 48000.0, 4);
    const std::vector<float> inL = noise(4 * kBlock, 1.0f, 1), inR = noise(4 * kBlock, 1.0f, 2);
    float outL[kBlock], outR[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            float l = 0.0f, r = 0.0f;
            for (int j = 0; j < 4; ++j) {
                l = kv25::filterPairStep(left, inL[4 * i + j]);
                r = kv25::filterPairStep(right, inR[4 * i + j]);
            }
            outL[i] = l;
            outR[i] = r;
        }
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_ButterworthPairStereoX4);

// One read per sample at a moving fractional delay; Arg is 1 for the slot reader, 0 for the echo-ring reader.
void BM_WindowedResample(benchmark::State& state) {
    const bool slotReader = state.range(0) != 0;
    constexpr int kLength = 1 << 16;
    const std::vector<float> ring = noise(kLength, 1.0f);
    const kv25::ResampleSource src{ring.data(), kLength, 1000, kLength - 1};
    kv25::sincWindowTable();
    float out[kBlock];
    double delay = 300.0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            delay += 0.37;
            if (delay > 30000.0) delay = 300.0;
            out[i] = slotReader ? kv25::windowedResample(delay, 1.6, src) : kv25::windowedRingResample(delay, 1.6, src);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_WindowedResample)->Arg(1)->Arg(0);

// Arg: curve index (5: a table family, 0: an analytic curve).
void BM_CircuitCurve(benchmark::State& state) {
    const kv25::CircuitCurveSelector sel{static_cast<int32_t>(state.range(0)), 1, 0.37f};
    kv25::circuitCurveTable();
    const std::vector<float> in = noise(kBlock, 3.5f);
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = kv25::circuitCurve(sel, in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_CircuitCurve)->Arg(5)->Arg(0);

void BM_CircuitSoftClip(benchmark::State& state) {
    const std::vector<float> in = noise(kBlock, 1.5f);
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = kv25::circuitSoftClip(in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_CircuitSoftClip);

// One channel's bank at 48 kHz sizes (ring 4096), damping and drive on.
void BM_CombBankStep(benchmark::State& state) {
    kv25::CombBank bank;
    bank.mask = 4095;
    int delay = 97;
    for (auto& comb : bank.combs) {
        comb.ring.assign(4096, 0.0f);
        comb.delay = delay;
        comb.gain = 0.2f;
        comb.feedback = 0.8f;
        delay += 13;
    }
    bank.dampingEnable = bank.driveEnable = 0.5f;
    bank.drive = 5.0f;
    bank.b0 = 0.5f;
    bank.b1 = -0.495f;
    bank.a1 = 1.485f;
    bank.a2 = 0.495f;
    const std::vector<float> in = noise(kBlock, 0.5f);
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = kv25::combBankStep(bank, in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(BM_CombBankStep);

}  // namespace
