// Shared DSP helpers: decimators, state-variable filter, ladder solver and curve functions, in ns per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/CurveTables.h"
#include "dsp/DecimatorLanes.h"
#include "dsp/Decimators.h"
#include "dsp/DriveLadder.h"
#include "dsp/LadderSolver.h"
#include "dsp/StateVariableFilter.h"

namespace {

constexpr int kBlock = 256;  // host samples per benchmark iteration

// The default seed makes the sequence identical on every call and run, so two benchmarks with the
// same length and amplitude process the same data.
std::vector<double> noise(int n, double amplitude, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> v(n);
    for (double& x : v) x = dist(rng);
    return v;
}

// Call it after the timing loop, when state.iterations() holds the final count. The rate flag
// divides by the measured time and the invert flag turns samples per second into seconds per
// sample: 1000 iterations of 256 samples in 2.56 ms are 1e8 samples per second, shown as 10 ns.
void perSample(benchmark::State& state, int samplesPerIteration) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * samplesPerIteration,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One host sample: F pushes and the product (F = 4: four pushes and the 95-tap product).
template <typename D, int F>
void decimatorBench(benchmark::State& state) {
    D dec;
    dec.build();
    // F inputs are needed per output: with F = 4, 1024 values feed 256 outputs, and the last push
    // reads index 4 * 255 + 3 = 1023.
    const std::vector<double> in = noise(F * kBlock, 1.0);
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            for (int j = 0; j < F; ++j) dec.push(in[F * i + j]);
            out[i] = dec.output();
        }
        // Together these two calls make the compiler treat out as read, so it cannot drop the
        // stores or the work behind them.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}

void BM_Decimator4x(benchmark::State& state) { decimatorBench<kv25::Decimator4x, 4>(state); }
void BM_Decimator2x(benchmark::State& state) { decimatorBench<kv25::Decimator2x, 2>(state); }
BENCHMARK(BM_Decimator4x);
BENCHMARK(BM_Decimator2x);

// Left and right: two pushes each and one stereo product (the cost of both channels).
void BM_Decimator2xStereo(benchmark::State& state) {
    constexpr int F = 2;
    kv25::Decimator2x left, right;
    left.build();
    right.build();
    // Separate seeds give the two channels different signals.
    const std::vector<double> inL = noise(F * kBlock, 1.0, 1), inR = noise(F * kBlock, 1.0, 2);
    float outL[kBlock], outR[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            for (int j = 0; j < F; ++j) {
                left.push(inL[F * i + j]);
                right.push(inR[F * i + j]);
            }
            // Both decimators have taken the same number of pushes here, so the pair belongs to
            // one host sample.
            const auto [l, r] = left.outputStereo(right);
            outL[i] = l;
            outR[i] = r;
        }
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
        benchmark::ClobberMemory();
    }
    // A stereo pair counts as one sample, so compare this figure with twice that of
    // BM_Decimator2x.
    perSample(state, kBlock);
}

BENCHMARK(BM_Decimator2xStereo);

// Several decimators' outputs in one pass (decimatorOutputs), on each path the processor has, against their own
// output() one by one. Args: decimators, path (0 one by one, 1 baseline pairs, 2 AVX2, 3 AVX-512). Reports ns per
// output.
void BM_DecimatorOutputs(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int path = static_cast<int>(state.range(1));
    // Path 3 needs both checks because it is the AVX2 path with the 512-bit switch on top.
    // Returning here is harmless to later benchmarks, as no setting has been changed yet.
    if ((path >= 2 && !kv25::detail::cpuHasAvx2()) || (path == 3 && !kv25::detail::cpuHasAvx512())) {
        state.SkipWithError("path not available here");
        return;
    }
    // The accessors return references to settings that outlive this function, so the values found
    // here are put back at the end. Any new exit after this point must restore them too.
    const kv25::detail::SimdPath savedPath = kv25::detail::decimatorLanePath();
    const bool savedWide = kv25::detail::decimatorLanes512();
    kv25::detail::decimatorLanePath() = path >= 2 ? kv25::detail::SimdPath::Avx2 : kv25::detail::SimdPath::Sse2;
    kv25::detail::decimatorLanes512() = path == 3;
    std::vector<kv25::Decimator4x> d(static_cast<size_t>(count));
    // This array and out hold 16 entries, which is the upper limit for the decimators argument.
    // The stored pointers stay valid because d is never resized after its construction.
    const kv25::detail::DecimatorCore<95>* windows[16];
    for (int c = 0; c < count; ++c) {
        d[static_cast<size_t>(c)].build();
        // 200 pushes are more than the 95 taps, so every window is full of signal before timing.
        // The timed loop pushes nothing and therefore measures the outputs alone.
        for (int i = 0; i < 200; ++i) d[static_cast<size_t>(c)].push(std::sin(0.01 * (c + 1) * i));
        windows[c] = &d[static_cast<size_t>(c)];
    }
    float out[16];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (path == 0)
                for (int c = 0; c < count; ++c) out[c] = d[static_cast<size_t>(c)].output();
            else
                kv25::decimatorOutputs<95>(windows, count, out);
            // This stands inside the sample loop because the windows do not change: without it the
            // compiler could compute the outputs once and reuse them for all 256 rounds.
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["per_output"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * count,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kv25::detail::decimatorLanePath() = savedPath;
    kv25::detail::decimatorLanes512() = savedWide;
}
BENCHMARK(BM_DecimatorOutputs)->ArgsProduct({{1, 2, 8}, {0, 1, 2, 3}})->ArgNames({"decimators", "path"});

// One step of one filter; Arg(1) also calls the setter with steady values every sample.
void BM_SvfStep(benchmark::State& state) {
    const bool withSetter = state.range(0) != 0;
    kv25::StateVariableFilter f;
    // 192 kHz is four times 48 kHz, so the reported figure is for one filter step, and a 4x
    // oversampled host sample at 48 kHz takes four of them.
    f.prepare(192000.0);
    f.setMode(kv25::StateVariableFilter::LowPass);
    f.setCutoffResonance(2000.0f, 0.6f);
    std::vector<float> in(kBlock);
    const std::vector<double> src = noise(kBlock, 1.0);
    for (int i = 0; i < kBlock; ++i) in[i] = static_cast<float>(src[i]);
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            // The values equal those set before the loop, so the difference between the two
            // arguments is the price of a redundant setter call.
            if (withSetter) f.setCutoffResonance(2000.0f, 0.6f);
            out[i] = kv25::multimodeFilterStep(f, in[i]);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}
BENCHMARK(BM_SvfStep)->Arg(0)->Arg(1);

// One oversampled step with the given iteration cap, on a band-limited signal.
void BM_LadderStep(benchmark::State& state) {
    const int iterations = static_cast<int>(state.range(0));
    kv25::LadderChannelState st;
    // The usual tangent mapping of a cutoff: pi * 2000 / 192000 is 0.03272, and its tangent gives
    // g of about 0.03274.
    st.g = std::tan(3.141592653589793 * 2000.0 / 192000.0);
    st.k = 4.35 * 0.7;
    st.drive = 2.0;
    std::vector<double> in(kBlock);
    // At 192 kHz the two tones lie near 1.5 kHz and 9.5 kHz, and their sum cannot exceed 1.0 in
    // size.
    for (int i = 0; i < kBlock; ++i) in[i] = 0.8 * std::sin(0.05 * i) + 0.2 * std::sin(0.31 * i);
    double out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = kv25::solveLadder(st, in[i], iterations);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}
BENCHMARK(BM_LadderStep)->Arg(4)->Arg(8);

// The filter core's four steps per host sample for several channels in vector lanes, on each path the processor has,
// one call per sample or (frames) the lanes holding their states through stretches of 16 samples.
// Args: lanes, path (0 baseline, 1 AVX2, 2 AVX-512), frames (0/1). Reports ns per host sample per lane.
void BM_DriveLadderLanes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int path = static_cast<int>(state.range(1));
    const bool framed = state.range(2) != 0;
    if ((path >= 1 && !kv25::detail::cpuHasAvx2()) || (path == 2 && !kv25::detail::cpuHasAvx512())) {
        state.SkipWithError("path not available here");
        return;
    }
    const kv25::detail::SimdPath savedPath = kv25::detail::driveLadderLanePath();
    const bool savedWide = kv25::detail::driveLadderLanes512();
    // The path is set explicitly even for the baseline, so the result does not depend on what was
    // selected before. Path 2 also selects AVX2 and differs only in the 512-bit switch below.
    kv25::detail::driveLadderLanePath() = path == 0 ? kv25::detail::SimdPath::Sse2 : kv25::detail::SimdPath::Avx2;
    kv25::detail::driveLadderLanes512() = path == 2;
    std::vector<kv25::DriveLadderChannel> channels(static_cast<size_t>(count));
    for (int l = 0; l < count; ++l) {
        kv25::DriveLadderChannel& c = channels[static_cast<size_t>(l)];
        c.highPass.prepare(192000.0);
        c.highPass.setMode(kv25::StateVariableFilter::HighPass);
        c.highPass.setCutoffResonance(30.0f, 0.0f);
        // Each lane gets its own cutoff, 100 Hz apart: eight lanes run from 1500 to 2200 Hz.
        c.ladder.g = std::tan(3.141592653589793 * (1500.0 + 100.0 * l) / 192000.0);
        c.ladder.k = 4.35 * 0.6;
        c.ladder.drive = 1.4;
    }
    // Band-limited inputs, a different tone per lane, at the core's 1/20 level.
    std::vector<double> in(static_cast<size_t>(kBlock * count));
    // Inputs are interleaved by lane: with four lanes, sample 2 of lane 3 is at index 2 * 4 + 3 =
    // 11.
    for (int i = 0; i < kBlock; ++i)
        for (int l = 0; l < count; ++l)
            in[static_cast<size_t>(i * count + l)] = 0.04 * std::sin((0.02 + 0.003 * l) * i) + 0.01 * std::sin(0.21 * i);
    // The last input of each lane, carried across calls, stretches and benchmark iterations
    // because every lane is handed its preceding input along with the new ones.
    std::vector<double> previous(static_cast<size_t>(count), 0.0);
    float out[kv25::kMaxDriveLanes][4];
    constexpr int kStretch = kv25::DriveLadderFrames::kFrames;
    // The framed loop always reads a full stretch, so a remainder would run past the end of the
    // input.
    static_assert(kBlock % kStretch == 0, "whole stretches");
    kv25::DriveLadderFrames frames;
    float framedOut[kStretch][4][kv25::kMaxDriveLanes];
    for (auto _ : state) {
        if (framed) {
            for (int i = 0; i < kBlock; i += kStretch) {
                kv25::DriveLadderLane lanes[kv25::kMaxDriveLanes];
                for (int l = 0; l < count; ++l) {
                    kv25::DriveLadderChannel& c = channels[static_cast<size_t>(l)];
                    // The input stays 0.0 and the settings stay empty here, because the framed
                    // call gets both per sample through setLane below. The one-call-per-sample
                    // branch puts the same four settings into the lane itself.
                    lanes[l] = {&c, previous[static_cast<size_t>(l)], 0.0, {}, {0.0032672, 4, false}};
                    for (int f = 0; f < kStretch; ++f)
                        frames.frame[f].setLane(l, in[static_cast<size_t>((i + f) * count + l)], c.ladder, {0.2, 1.6, 1.8, 1.34});
                    // The next stretch continues from the last sample of this one: with 16 frames,
                    // the stretch starting at 0 leaves sample 15 here.
                    previous[static_cast<size_t>(l)] = in[static_cast<size_t>((i + kStretch - 1) * count + l)];
                }
                for (int f = 0; f < kStretch; ++f) frames.frame[f].pad(count);
                kv25::runDriveLadderFrames(lanes, count, frames, kStretch, framedOut);
                benchmark::DoNotOptimize(framedOut);
            }
            // Either branch handles kBlock samples for every lane, so one counter formula serves
            // both and their figures compare directly.
            continue;
        }
        for (int i = 0; i < kBlock; ++i) {
            kv25::DriveLadderLane lanes[kv25::kMaxDriveLanes];
            for (int l = 0; l < count; ++l) {
                const double x = in[static_cast<size_t>(i * count + l)];
                lanes[l] = {&channels[static_cast<size_t>(l)], previous[static_cast<size_t>(l)], x, {0.2, 1.6, 1.8, 1.34},
                            {0.0032672, 4, false}};
                // Update this only after the lane has been filled, or the lane would receive the
                // current input as its previous one.
                previous[static_cast<size_t>(l)] = x;
            }
            kv25::runDriveLadderLanes(lanes, count, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["per_sample_per_lane"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * count,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Restores the settings saved above, so that later benchmarks run on the path that was
    // selected before.
    kv25::detail::driveLadderLanePath() = savedPath;
    kv25::detail::driveLadderLanes512() = savedWide;
}
BENCHMARK(BM_DriveLadderLanes)->ArgsProduct({{1, 2, 4, 8}, {0, 1, 2}, {0, 1}})->ArgNames({"lanes", "path", "frames"});

// The function is a template argument, so its address is known at compile time and the compiler
// can inline it into the loop. A run-time pointer could add the cost of an indirect call.
template <double (*F)(double)>
void curveBench(benchmark::State& state, double amplitude) {
    const std::vector<double> in = noise(kBlock, amplitude);
    double out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = F(in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}

// These wrappers give the overloaded library functions one plain double signature that can serve
// as the template argument.
double libTanh(double x) { return std::tanh(x); }
double libExp2(double x) { return std::exp2(x); }
// The direct formula suits the tested range of -6 to 6, where cosh stays below 202; for arguments
// beyond about 710 cosh overflows a double.
double libLogCosh(double x) { return std::log(std::cosh(x)); }

// Each fast function and its library counterpart use the same amplitude, and with the default seed
// the same inputs, so their times compare directly.
void BM_FastTanh(benchmark::State& s) { curveBench<kv25::fastTanh>(s, 6.0); }
void BM_FastExp2(benchmark::State& s) { curveBench<kv25::fastExp2>(s, 10.0); }
void BM_FastLogCosh(benchmark::State& s) { curveBench<kv25::fastLogCosh>(s, 6.0); }
void BM_StdTanh(benchmark::State& s) { curveBench<libTanh>(s, 6.0); }
void BM_StdExp2(benchmark::State& s) { curveBench<libExp2>(s, 10.0); }
void BM_StdLogCosh(benchmark::State& s) { curveBench<libLogCosh>(s, 6.0); }
BENCHMARK(BM_FastTanh);
BENCHMARK(BM_FastExp2);
BENCHMARK(BM_FastLogCosh);
BENCHMARK(BM_StdTanh);
BENCHMARK(BM_StdExp2);
BENCHMARK(BM_StdLogCosh);

// A chain where each call waits for the previous result: the latency, not the throughput.
void BM_FastTanhChained(benchmark::State& state) {
    double x = 0.3;
    for (auto _ : state) {
        // The chain cannot run away, since tanh keeps x within -1 to 1 and the next argument
        // within -2.9 to 3.1. From 0.3 the first argument is 1.0, giving about 0.76, and x then
        // settles near 0.996.
        for (int i = 0; i < kBlock; ++i) x = kv25::fastTanh(x * 3.0 + 0.1);
        benchmark::DoNotOptimize(x);
    }
    perSample(state, kBlock);
}
BENCHMARK(BM_FastTanhChained);

void BM_AdaaTanh(benchmark::State& state) {
    kv25::AdaaTanh sat;
    std::vector<double> in(kBlock);
    // Neighbouring inputs differ by at most 0.06, except where a block restarts and the input
    // jumps from about -2.8 back to 0.
    for (int i = 0; i < kBlock; ++i) in[i] = 3.0 * std::sin(0.02 * i);
    double out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = sat.process(in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}
BENCHMARK(BM_AdaaTanh);

}  // namespace
