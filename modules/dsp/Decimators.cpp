// Shared tap tables of the decimators, built once per process.
#include "dsp/Decimators.h"
#include "dsp/Numeric.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kv25 {

namespace {


// Blackman-windowed sinc low-pass, N taps centred on M, cutoff c of the oversampled Nyquist; DC gain 1.
template <int N>
std::array<double, N> makeTaps(int centre, double cutoff) {
    std::array<double, N> taps{};
    const double sinFactor = cutoff * kPi;
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
        const double d = i - centre;
        const double h = d != 0.0 ? std::sin(sinFactor * d) / (kPi * d) : cutoff;
        const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * i / (N - 1)) + 0.08 * std::cos(4.0 * kPi * i / (N - 1));
        taps[i] = h * w;
        sum += taps[i];
    }
    for (double& t : taps) t /= sum;
    return taps;
}

}  // namespace

// Function-local statics: the run time's guarded one-time initialisation makes the first build thread-safe.
const double* decimator4xTaps() noexcept {
    static const std::array<double, 95> taps = makeTaps<95>(47, 0.225);
    return taps.data();
}

const double* decimator2xTaps() noexcept {
    static const std::array<double, 47> taps = makeTaps<47>(23, 0.45);
    return taps.data();
}

void Decimator4x::build() noexcept { buildFrom(decimator4xTaps()); }

void Decimator2x::build() noexcept { buildFrom(decimator2xTaps()); }

void QuadDecimator4x::build() noexcept { buildFrom(decimator4xTaps()); }

namespace detail {

bool cpuHasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

SimdPath preferredSimdPath() noexcept {
    const char* forced = std::getenv("KV25_SIMD");
    if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return SimdPath::Sse2;
    return cpuHasAvx2() ? SimdPath::Avx2 : SimdPath::Sse2;
}

bool cpuHasAvx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

bool avx512Allowed() noexcept {
    const char* forced = std::getenv("KV25_SIMD");
    if (forced != nullptr && (std::strcmp(forced, "sse2") == 0 || std::strcmp(forced, "avx2") == 0)) return false;
    return cpuHasAvx2() && cpuHasAvx512();
}

SimdPath& quadDecimatorPath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}

bool& quadDecimator512() noexcept {
    static bool wide = avx512Allowed();
    return wide;
}

namespace {

// Term j of the four channels of every window: the tap times the history row, into slot s. No fused
// multiply-add: the product is rounded before the sum, as on the two-lane path.
template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline void termAvx2(__m256d (&s)[C], const double (*taps)[2],
                                                                const double (*const* w)[4], int j) noexcept {
    const __m256d t = _mm256_broadcast_sd(&taps[j][0]);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) s[c] = _mm256_add_pd(s[c], _mm256_mul_pd(t, _mm256_loadu_pd(w[c][j])));
}

// Partial sums 2 Slot + P and 2 Slot + 2 + P of every window (terms j = 8b + 2 Slot + P and j + 2), added: a pass
// holds two accumulators a window, so that four windows fit the registers.
template <int P, int Slot, int C>
[[gnu::target("avx2"), gnu::always_inline]] inline void slotPairAvx2(const double (*taps)[2], const double (*const* w)[4],
                                                                    __m256d (&sum)[C]) noexcept {
    constexpr int kTerms = 95 - 1;
    __m256d a[C], b[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) a[c] = b[c] = _mm256_setzero_pd();
#pragma GCC unroll 12
    for (int j = 2 * Slot + P; j < kTerms; j += 8) {
        termAvx2<C>(a, taps, w, j);
        if (j + 2 < kTerms) termAvx2<C>(b, taps, w, j + 2);
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) sum[c] = _mm256_add_pd(a[c], b[c]);
}

// The partial sums of parity P, combined as (slot 0 + slot 1) + (slot 2 + slot 3).
template <int P, int C>
[[gnu::target("avx2"), gnu::always_inline]] inline void halfAvx2(const double (*taps)[2], const double (*const* w)[4],
                                                                __m256d (&sum)[C]) noexcept {
    __m256d low[C], high[C];
    slotPairAvx2<P, 0, C>(taps, w, low);
    slotPairAvx2<P, 2, C>(taps, w, high);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) sum[c] = _mm256_add_pd(low[c], high[c]);
}

template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline void outputsAvx2(const double (*taps)[2], const double (*const* w)[4],
                                                                   __m128d* out01, __m128d* out23) noexcept {
    __m256d even[C], odd[C];
    halfAvx2<0, C>(taps, w, even);
    halfAvx2<1, C>(taps, w, odd);
    const __m256d lastTap = _mm256_broadcast_sd(&taps[94][0]);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        const __m256d y = _mm256_add_pd(_mm256_add_pd(even[c], odd[c]), _mm256_mul_pd(lastTap, _mm256_loadu_pd(w[c][94])));
        out01[c] = _mm256_castpd256_pd128(y);
        out23[c] = _mm256_extractf128_pd(y, 1);
    }
}

}  // namespace

[[gnu::target("avx2")]] void quadDecimatorOutputAvx2(const double (*taps)[2], const double (*const* w)[4], int count,
                                                     __m128d* out01, __m128d* out23) noexcept {
    static_assert(kQuadDecimatorWindows == 4);
    switch (count) {
    case 4: outputsAvx2<4>(taps, w, out01, out23); break;
    case 3: outputsAvx2<3>(taps, w, out01, out23); break;
    case 2: outputsAvx2<2>(taps, w, out01, out23); break;
    default: outputsAvx2<1>(taps, w, out01, out23); break;
    }
}

namespace {

// The 95 taps reversed (reversed[j] meets window row j), for broadcasts: two of them make a pair of terms' taps,
// cheaper than a 512-bit load.
struct QuadTaps {
    double reversed[95];
};

const QuadTaps& quadTaps() noexcept {
    static const QuadTaps r = [] {
        QuadTaps t{};
        const double* taps = decimator4xTaps();
        for (int j = 0; j < 95; ++j) t.reversed[j] = taps[94 - j];
        return t;
    }();
    return r;
}

// Terms 2k and 2k + 1 of every window into slot k mod 4: the low half is the 256-bit path's even partial sum of
// that slot, the high half its odd one.
template <int C>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline void pairAvx512(__m512d (&slot)[C], const double* taps,
                                                                  const double (*const* w)[4], int k) noexcept {
    const __m512d t = _mm512_mask_broadcastsd_pd(_mm512_set1_pd(taps[2 * k]), 0xF0, _mm_load_sd(taps + 2 * k + 1));
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) slot[c] = _mm512_add_pd(slot[c], _mm512_mul_pd(t, _mm512_loadu_pd(w[c][2 * k])));
}

template <int C>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline void outputsAvx512(const double (*const* w)[4], __m128d* out01,
                                                                     __m128d* out23) noexcept {
    const double* taps = quadTaps().reversed;
    __m512d s0[C], s1[C], s2[C], s3[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) s0[c] = s1[c] = s2[c] = s3[c] = _mm512_setzero_pd();
    int k = 0;
#pragma GCC unroll 12
    for (; k + 3 < 47; k += 4) {
        pairAvx512<C>(s0, taps, w, k);
        pairAvx512<C>(s1, taps, w, k + 1);
        pairAvx512<C>(s2, taps, w, k + 2);
        pairAvx512<C>(s3, taps, w, k + 3);
    }
    pairAvx512<C>(s0, taps, w, k);
    pairAvx512<C>(s1, taps, w, k + 1);
    pairAvx512<C>(s2, taps, w, k + 2);
    const __m256d lastTap = _mm256_broadcast_sd(taps + 94);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        const __m512d sum = _mm512_add_pd(_mm512_add_pd(s0[c], s1[c]), _mm512_add_pd(s2[c], s3[c]));
        // Through memory: the header's half extractions trip the compiler's uninitialised-value warning.
        alignas(64) double halves[8];
        _mm512_store_pd(halves, sum);
        const __m256d even = _mm256_load_pd(halves), odd = _mm256_load_pd(halves + 4);
        const __m256d y = _mm256_add_pd(_mm256_add_pd(even, odd), _mm256_mul_pd(lastTap, _mm256_loadu_pd(w[c][94])));
        out01[c] = _mm256_castpd256_pd128(y);
        out23[c] = _mm256_extractf128_pd(y, 1);
    }
}

}  // namespace

[[gnu::target("avx512f,avx512dq,avx512vl")]] void quadDecimatorOutputAvx512(const double (*const* w)[4], int count, __m128d* out01,
                                                        __m128d* out23) noexcept {
    static_assert(kQuadDecimatorWindows == 4);
    switch (count) {
    case 4: outputsAvx512<4>(w, out01, out23); break;
    case 3: outputsAvx512<3>(w, out01, out23); break;
    case 2: outputsAvx512<2>(w, out01, out23); break;
    default: outputsAvx512<1>(w, out01, out23); break;
    }
}

}  // namespace detail

}  // namespace kv25
