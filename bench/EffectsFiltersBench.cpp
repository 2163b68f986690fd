// Engine-set filter units, two-channel biquad, parametric bands and the 1024-point transform, in ns per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ModuleBench.h"
#include "effects/units/FilterUnits.h"
#include "effects/slot/SlotUtilities.h"
#include "dsp/StereoBiquad.h"
#include "effects/units/ToneFilterDesigns.h"

namespace {

using kv25bench::runStereoBlocks;

// Times filter units, biquad chains and the transform, with setup done before the timed loop. The
// stereo cases hand a per-sample callback to runStereoBlocks, which passes left and right by
// reference for the callback to overwrite. Units that hold one channel go through runUnitPair,
// which copies a configured prototype for each side; the biquad cases keep both channels in one
// object and the parametric bands use an array per channel.
constexpr int kBlock = 256;  // samples per benchmark iteration
constexpr double kRate = 48000.0;
constexpr float kLevel = 0.5f;  // input noise amplitude
const float kDrive = 2.0f;      // about 6 dB: the drive shaping is active

// A left and a right unit, each running step(unit, x) -> float.
template <class Unit, class Step>
void runUnitPair(benchmark::State& state, const Unit& proto, Step step) {
    // Copies taken after the design share its settings but keep separate filter state, so neither
    // channel disturbs the other. The prototype itself is never stepped.
    Unit left = proto, right = proto;
    runStereoBlocks(state, kBlock, kLevel, [&](float& l, float& r) {
        l = step(left, l);
        r = step(right, r);
    });
}

void BM_BiquadStepStereo(benchmark::State& state) {
    kv25::StereoBiquad s;
    kv25::designBiquadSection(s, kRate, kv25::kBiquadBell, 1000.0f, 6.0f, 1.0f);
    runStereoBlocks(state, kBlock, kLevel, [&](float& l, float& r) {
        // One design serves both sides; the last argument selects the channel, 0 for left and 1
        // for right.
        l = kv25::biquadStep(s, l, 0);
        r = kv25::biquadStep(s, r, 1);
    });
}
BENCHMARK(BM_BiquadStepStereo);

// Five bands in series per channel, as the five-band equalizer runs them.
void BM_FiveBandStereo(benchmark::State& state) {
    kv25::StereoBiquad sections[5];
    // Five rows of three values, one row per section, with the first value rising from 100 to
    // 12000.
    const float bands[15] = {100, 3, 0.7f, 400, -4, 1, 1500, 2, 2, 5000, 4, 0.5f, 12000, 3, 0.8f};
    kv25::designFiveBand(sections, kRate, bands, 1.0f);
    runStereoBlocks(state, kBlock, kLevel, [&](float& l, float& r) {
        for (kv25::StereoBiquad& s : sections) {
            // Each section's output is the next one's input, so the five steps of a channel depend
            // on each other and cannot run side by side.
            l = kv25::biquadStep(s, l, 0);
            r = kv25::biquadStep(s, r, 1);
        }
    });
}
BENCHMARK(BM_FiveBandStereo);

void BM_ParamEqFourBandsStereo(benchmark::State& state) {
    kv25::ParamEqBand bands[2][4];
    for (auto& channel : bands)
        for (int b = 0; b < 4; ++b) kv25::setPeakingBand(channel[b], 48000.0f, 200.0f * (b + 1) * (b + 1), 3.0f, 1.0f);
    runStereoBlocks(state, kBlock, kLevel, [&](float& l, float& r) {
        for (int b = 0; b < 4; ++b) {
            l = kv25::paramEqBandStep(bands[0][b], l);
            r = kv25::paramEqBandStep(bands[1][b], r);
        }
    });
}
BENCHMARK(BM_ParamEqFourBandsStereo);

void BM_TapFilterStereo(benchmark::State& state) {
    kv25::TapFilterUnit u;
    u.g = 0.1;
    u.k = 2.0;
    u.fourStage = 1;
    runUnitPair(state, u, [](kv25::TapFilterUnit& x, float v) { return kv25::tapFilterStep(x, v); });
}
BENCHMARK(BM_TapFilterStereo);

void BM_ToneFilterAStereo(benchmark::State& state) {
    kv25::ToneFilterAUnit u;
    // designResonator is given no sample rate; prepare is where the unit receives it, so it comes
    // first.
    u.prepare(kRate);
    kv25::designResonator(u, 1, 1200.0f, 0.6f);
    // kDrive needs no capture because it has static storage, which keeps the lambda free of state.
    runUnitPair(state, u, [](kv25::ToneFilterAUnit& x, float v) { return kv25::toneFilterStepA(x, v, kDrive); });
}
BENCHMARK(BM_ToneFilterAStereo);

void BM_ToneFilterBStereo(benchmark::State& state) {
    kv25::ToneFilterBUnit u;
    u.prepare(kRate);
    kv25::designLadder(u, 4, 1200.0f, 0.6f);
    runUnitPair(state, u, [](kv25::ToneFilterBUnit& x, float v) { return kv25::toneFilterStepB(x, v, kDrive); });
}
BENCHMARK(BM_ToneFilterBStereo);

void BM_StateCircuitStereo(benchmark::State& state) {
    kv25::StateCircuitUnit u;
    // The tuning for 1000 Hz at twice kRate: 2 * sin(pi * 1000 / 96000) is about 0.0654.
    u.g = 2.0 * std::sin(3.141592653589793 * 1000.0 / (2.0 * kRate));
    u.damping1 = u.damping2 = 0.7;
    u.twoStages = 1;
    u.resonance = 0.4f;
    runUnitPair(state, u, [](kv25::StateCircuitUnit& x, float v) { return kv25::stateCircuitStep(x, v, kDrive, 0.5f); });
}
BENCHMARK(BM_StateCircuitStereo);

// Arg: FIR tap count (0 or the full 128).
void BM_FormantBankStereo(benchmark::State& state) {
    kv25::FormantBankUnit u;
    u.tapCount = static_cast<int32_t>(state.range(0));
    // The taps are filled for both arguments, so the two runs differ only in tapCount.
    for (int i = 0; i < 128; ++i) u.taps[i] = 0.01 * std::cos(0.1 * i);
    // The third coefficient runs from -1.9 to -1.75, which makes the 16 sections differ.
    for (int i = 0; i < 16; ++i) u.sections[i] = {0.01, 0.0, -1.9 + 0.01 * i, 0.95};
    u.drive = 2.0f;
    runUnitPair(state, u, [](kv25::FormantBankUnit& x, float v) { return kv25::formantBankStep(x, v); });
}
BENCHMARK(BM_FormantBankStereo)->Arg(0)->Arg(128);

void BM_VocalBandsStereo(benchmark::State& state) {
    kv25::VocalBandsUnit u;
    // Fixed at half of the 128 taps filled below.
    u.tapCount = 64;
    for (int i = 0; i < 128; ++i) u.taps[i] = 0.01 * std::cos(0.1 * i);
    for (int i = 0; i < 5; ++i) u.sections[i] = {0.01, 0.0, -1.9 + 0.02 * i, 0.95};
    runUnitPair(state, u, [](kv25::VocalBandsUnit& x, float v) { return kv25::vocalBandsStep(x, v); });
}
BENCHMARK(BM_VocalBandsStereo);

// Arg: 1 for the 24 dB/octave slope.
void BM_BandFilterStereo(benchmark::State& state) {
    kv25::BandFilterUnit u;
    u.prepare(kRate);
    kv25::setupSvfBand(u, 0, static_cast<uint8_t>(state.range(0)), 1500.0f, 0.5f);
    runUnitPair(state, u, [](kv25::BandFilterUnit& x, float v) { return kv25::bandFilterStep(x, v, kDrive); });
}
BENCHMARK(BM_BandFilterStereo)->Arg(0)->Arg(1);

template <class S>
void setSvf(S& s, double fc, double k) {
    const double g = std::tan(3.141592653589793 * fc / kRate);
    s.k = k;
    s.a1 = 1.0 / (1.0 + g * (g + k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
}

void BM_MorphFilterStereo(benchmark::State& state) {
    kv25::MorphFilterUnit u;
    // All stages get the same tuning; only the state they build up while running can differ.
    for (auto& s : u.stages) setSvf(s, 1000.0, 1.0);
    runUnitPair(state, u, [](kv25::MorphFilterUnit& x, float v) { return kv25::morphFilterStep(x, v, kDrive, 0.3f); });
}
BENCHMARK(BM_MorphFilterStereo);

void BM_ShelfFilterStereo(benchmark::State& state) {
    kv25::ShelfFilterUnit u;
    // This unit holds the coefficients itself, so it is passed whole instead of stage by stage.
    setSvf(u, 800.0, 1.2);
    runUnitPair(state, u, [](kv25::ShelfFilterUnit& x, float v) { return kv25::shelfFilterStep(x, v, kDrive, 0.8f); });
}
BENCHMARK(BM_ShelfFilterStereo);

// One forward and one inverse transform per iteration, reported per transformed point.
void BM_Fft1024RoundTrip(benchmark::State& state) {
    // Two floats per point, for the real and imaginary parts.
    std::vector<float> buf = kv25bench::noise(2 * kv25::kFftSize, 1.0f, 3);
    for (auto _ : state) {
        // Both transforms overwrite buf, so each iteration starts from the result of the one
        // before, not from fresh noise.
        kv25::fftInPlace1024(buf.data(), false);
        kv25::fftInPlace1024(buf.data(), true);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    // The count is kFftSize although two transforms ran, so the figure is the cost of a forward
    // and an inverse pass together for one point.
    kv25bench::reportPerSample(state, kv25::kFftSize);
}
BENCHMARK(BM_Fft1024RoundTrip);

}  // namespace
