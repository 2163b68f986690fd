// The decimators' dot products with the four two-lane accumulators of firDot side by side in wider vectors: each
// accumulator lane takes the same products in the same order, so every output keeps its bits.
#include "dsp/DecimatorLanes.h"

#include <immintrin.h>

namespace kv25 {
namespace {

using detail::DecimatorCore;
using detail::firPair;
using detail::firReduce;

// firDot's tail and reduction: the pairs left after the groups of four, pair r into accumulator r, then
// (a0 + a1) + (a2 + a3), lane 0 + lane 1, and the last term alone.
template <int N>
[[gnu::always_inline]] inline double finish(__m128d (&a)[4], const double* taps, const double* w, int j) noexcept {
    constexpr int kLeft = (N / 2) % 4;
#pragma GCC unroll 4
    for (int r = 0; r < kLeft; ++r) a[r] = _mm_add_pd(a[r], firPair(taps, w, j + 2 * r));
    return firReduce(a[0], a[1], a[2], a[3]) + taps[N - 1] * w[N - 1];
}

template <int N>
constexpr int kGrouped = 8 * ((N / 2) / 4);  // terms in whole groups of four pairs

template <int N, int C>
void outputsSse2(const DecimatorCore<N>* const* d, float* out) noexcept {
    for (int c = 0; c + 1 < C; c += 2) {
        const auto [l, r] = d[c]->outputStereo(*d[c + 1]);
        out[c] = l;
        out[c + 1] = r;
    }
    if (C % 2 == 1) out[C - 1] = d[C - 1]->output();
}

// Accumulators 0, 1 in x and 2, 3 in y.
template <int N, int C>
[[gnu::target("avx2")]] void outputsAvx2(const DecimatorCore<N>* const* d, float* out) noexcept {
    const double* taps = d[0]->reversedTaps;
    const double* w[C];
    __m256d x[C], y[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        w[c] = d[c]->history + d[c]->writePos;
        x[c] = y[c] = _mm256_setzero_pd();
    }
    int j = 0;
    for (; j < kGrouped<N>; j += 8) {
        const __m256d t0 = _mm256_loadu_pd(taps + j), t1 = _mm256_loadu_pd(taps + j + 4);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            x[c] = _mm256_add_pd(x[c], _mm256_mul_pd(t0, _mm256_loadu_pd(w[c] + j)));
            y[c] = _mm256_add_pd(y[c], _mm256_mul_pd(t1, _mm256_loadu_pd(w[c] + j + 4)));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        __m128d a[4] = {_mm256_castpd256_pd128(x[c]), _mm256_extractf128_pd(x[c], 1), _mm256_castpd256_pd128(y[c]),
                        _mm256_extractf128_pd(y[c], 1)};
        out[c] = static_cast<float>(finish<N>(a, taps, w[c], j));
    }
}

// All four accumulators in one vector.
template <int N, int C>
[[gnu::target("avx512f,avx512dq,avx512vl")]] void outputsAvx512(const DecimatorCore<N>* const* d, float* out) noexcept {
    const double* taps = d[0]->reversedTaps;
    const double* w[C];
    __m512d z[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        w[c] = d[c]->history + d[c]->writePos;
        z[c] = _mm512_setzero_pd();
    }
    int j = 0;
    for (; j < kGrouped<N>; j += 8) {
        const __m512d t = _mm512_loadu_pd(taps + j);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) z[c] = _mm512_add_pd(z[c], _mm512_mul_pd(t, _mm512_loadu_pd(w[c] + j)));
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        // Through memory: the header's quarter extractions trip the compiler's uninitialised-value warning.
        alignas(64) double sums[8];
        _mm512_store_pd(sums, z[c]);
        __m128d a[4] = {_mm_load_pd(sums), _mm_load_pd(sums + 2), _mm_load_pd(sums + 4), _mm_load_pd(sums + 6)};
        out[c] = static_cast<float>(finish<N>(a, taps, w[c], j));
    }
}

// Windows in fours (the taps loaded once for them), then the rest.
template <int N>
void run(const DecimatorCore<N>* const* d, int count, float* out, void (*const (&forms)[4])(const DecimatorCore<N>* const*, float*)) noexcept {
    for (; count >= 4; count -= 4, d += 4, out += 4) forms[3](d, out);
    if (count > 0) forms[count - 1](d, out);
}

template <int N>
void (*const kSse2[4])(const DecimatorCore<N>* const*, float*) = {outputsSse2<N, 1>, outputsSse2<N, 2>, outputsSse2<N, 3>,
                                                                   outputsSse2<N, 4>};
template <int N>
void (*const kAvx2[4])(const DecimatorCore<N>* const*, float*) = {outputsAvx2<N, 1>, outputsAvx2<N, 2>, outputsAvx2<N, 3>,
                                                                   outputsAvx2<N, 4>};
template <int N>
void (*const kAvx512[4])(const DecimatorCore<N>* const*, float*) = {outputsAvx512<N, 1>, outputsAvx512<N, 2>,
                                                                     outputsAvx512<N, 3>, outputsAvx512<N, 4>};

}  // namespace

namespace detail {
SimdPath& decimatorLanePath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}
bool& decimatorLanes512() noexcept {
    static bool wide = avx512Allowed();
    return wide;
}
}  // namespace detail

template <int N>
void decimatorOutputs(const DecimatorCore<N>* const* d, int count, float* out) noexcept {
    if (detail::decimatorLanePath() != detail::SimdPath::Avx2)
        run<N>(d, count, out, kSse2<N>);
    else if (detail::decimatorLanes512())
        run<N>(d, count, out, kAvx512<N>);
    else
        run<N>(d, count, out, kAvx2<N>);
}

template void decimatorOutputs<95>(const DecimatorCore<95>* const*, int, float*) noexcept;
template void decimatorOutputs<47>(const DecimatorCore<47>* const*, int, float*) noexcept;

}  // namespace kv25
