// Lanes of delay-line reads for the reverb networks: 4 at a time with SSE2, 8 with AVX2, 16 with AVX-512, one
// kernel for all. Every lane computes what the scalar read computes, in the same order and without fused
// multiply-adds, so the paths and the scalar code give the same bits; the widest the processor has is chosen
// at start.
#pragma once

#include <immintrin.h>

#include <cstdint>

// Vectors pass by value only between functions that are inlined into one another, so the ABI note that
// GCC gives for 32-byte vectors outside an AVX function does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv25::lanes {

// Four floats, or four 32-bit integers (their bits, for masks and indices).
struct Sse2 {
    static constexpr int kWidth = 4;
    using F = __m128;
    using I = int32_t __attribute__((vector_size(16)));

    [[gnu::always_inline]] static F load(const float* p) noexcept { return _mm_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, F v) noexcept { _mm_storeu_ps(p, v); }
    [[gnu::always_inline]] static F splat(float x) noexcept { return _mm_set1_ps(x); }
    [[gnu::always_inline]] static I splatInt(int32_t x) noexcept { return I{x, x, x, x}; }
    [[gnu::always_inline]] static I loadInt(const int32_t* p) noexcept {
        return reinterpret_cast<I>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::always_inline]] static F gatherOne(const float* base, I at) noexcept {
        return _mm_setr_ps(base[at[0]], base[at[1]], base[at[2]], base[at[3]]);
    }
    // Lanes 1, 0, 3, 2 of each four.
    [[gnu::always_inline]] static F swapPairs(F a) noexcept { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
    // Lanes 0 and 2 of a, 1 and 3 of b.
    [[gnu::always_inline]] static __m128 pickPairs(__m128 a, __m128 b) noexcept {
        const __m128 t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0));  // a0 a2 b1 b3
        return _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0));
    }
    [[gnu::always_inline]] static F max(F a, F b) noexcept { return _mm_max_ps(a, b); }  // a > b ? a : b
    [[gnu::always_inline]] static F min(F a, F b) noexcept { return _mm_min_ps(a, b); }  // a < b ? a : b
    [[gnu::always_inline]] static bool any(I mask) noexcept {
        return _mm_movemask_ps(reinterpret_cast<F>(mask)) != 0;
    }

    // A lane's delay as a double: lanes 0, 1 in the first pair, 2, 3 in the second.
    using D = __m128d;
    [[gnu::always_inline]] static void widen(F delay, D (&d)[2]) noexcept {
        d[0] = _mm_cvtps_pd(delay);
        d[1] = _mm_cvtps_pd(_mm_movehl_ps(delay, delay));
    }
    // Positions in samples: the delay x share (the delay itself for a share of 1), clamped to 1..top, split
    // into the truncated whole part and the fraction as a float. Without `clamp` the caller knows every
    // position lies within 1..top already, where the clamp changes nothing.
    template <bool clamp = true>
    [[gnu::always_inline]] static void split(const D (&delay)[2], const double* share, bool unitShare, double top, I& whole,
                                             F& fraction) noexcept {
        const __m128d one = _mm_set1_pd(1.0), hi = _mm_set1_pd(top);
        __m128d p0 = unitShare ? delay[0] : _mm_mul_pd(delay[0], _mm_loadu_pd(share));
        __m128d p1 = unitShare ? delay[1] : _mm_mul_pd(delay[1], _mm_loadu_pd(share + 2));
        if constexpr (clamp) {
            p0 = _mm_min_pd(_mm_max_pd(p0, one), hi);
            p1 = _mm_min_pd(_mm_max_pd(p1, one), hi);
        }
        const __m128i i0 = _mm_cvttpd_epi32(p0), i1 = _mm_cvttpd_epi32(p1);
        whole = reinterpret_cast<I>(_mm_unpacklo_epi64(i0, i1));
        fraction = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(p0, _mm_cvtepi32_pd(i0))),
                                 _mm_cvtpd_ps(_mm_sub_pd(p1, _mm_cvtepi32_pd(i1))));
    }

    // Four neighbouring samples base[k][at[k] .. at[k] + 3] of each lane k, as four vectors c0..c3.
    // The addresses are summed as 64-bit lanes, at[k] being an index into the ring (never negative).
    [[gnu::always_inline]] static void gather(const float* const* base, I at, F (&c)[4]) noexcept {
        const float* p[kWidth];
        const __m128i offsets = _mm_slli_epi32(reinterpret_cast<__m128i>(at), 2), zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)),
                                                                   _mm_unpacklo_epi32(offsets, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2), _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2)),
                                                                       _mm_unpackhi_epi32(offsets, zero)));
        transpose(_mm_loadu_ps(p[0]), _mm_loadu_ps(p[1]), _mm_loadu_ps(p[2]), _mm_loadu_ps(p[3]), c);
    }
    // The same from one store: store[at[k] .. at[k] + 3] of each lane k.
    [[gnu::always_inline]] static void spans(const float* store, I at, F (&c)[4]) noexcept {
        // Through memory: one sign-extending load per index where extracting takes two instructions.
        alignas(16) int32_t i[kWidth];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), reinterpret_cast<__m128i>(at));
        __asm__("" : "+m"(i));  // keeps the compiler from turning the loads back into extracts
        transpose(_mm_loadu_ps(store + i[0]), _mm_loadu_ps(store + i[1]), _mm_loadu_ps(store + i[2]), _mm_loadu_ps(store + i[3]), c);
    }

private:
    // Lane k of c[m] is lane m of rk.
    [[gnu::always_inline]] static void transpose(F r0, F r1, F r2, F r3, F (&c)[4]) noexcept {
        const F t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpacklo_ps(r2, r3);
        const F t2 = _mm_unpackhi_ps(r0, r1), t3 = _mm_unpackhi_ps(r2, r3);
        c[0] = _mm_movelh_ps(t0, t1);
        c[1] = _mm_movehl_ps(t1, t0);
        c[2] = _mm_movelh_ps(t2, t3);
        c[3] = _mm_movehl_ps(t3, t2);
    }
};

// base[i[0]] .. base[i[3]] in lanes 0..3.
[[gnu::always_inline]] inline __m128 fourAt(const float* base, const int32_t* i) noexcept {
    return _mm_setr_ps(base[i[0]], base[i[1]], base[i[2]], base[i[3]]);
}

#pragma GCC push_options
#pragma GCC target("avx2")

// Eight floats or 32-bit integers; only ever inlined into functions built for AVX2.
struct Avx2 {
    static constexpr int kWidth = 8;
    using F = __m256;
    using I = int32_t __attribute__((vector_size(32)));

    static F load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) noexcept { _mm256_storeu_ps(p, v); }
    static F splat(float x) noexcept { return _mm256_set1_ps(x); }
    static I splatInt(int32_t x) noexcept { return I{x, x, x, x, x, x, x, x}; }
    static I loadInt(const int32_t* p) noexcept {
        return reinterpret_cast<I>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    // base[at[k]] of each lane k. Loaded one at a time: on the processors at hand a gather instruction costs
    // more than its loads and inserts.
    static F gatherOne(const float* base, I at) noexcept {
        alignas(32) int32_t i[kWidth];
        _mm256_store_si256(reinterpret_cast<__m256i*>(i), reinterpret_cast<__m256i>(at));
        __asm__("" : "+m"(i));  // keeps the compiler from turning the loads back into extracts
        return _mm256_set_m128(fourAt(base, i + 4), fourAt(base, i));
    }
    static F swapPairs(F a) noexcept { return _mm256_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
    static __m128 addHalves(F a) noexcept { return _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)); }
    static __m128 pickPairs(__m128 a, __m128 b) noexcept { return _mm_blend_ps(a, b, 0b1010); }
    static F max(F a, F b) noexcept { return _mm256_max_ps(a, b); }
    static F min(F a, F b) noexcept { return _mm256_min_ps(a, b); }
    static bool any(I mask) noexcept {
        return _mm256_movemask_ps(reinterpret_cast<F>(mask)) != 0;
    }

    using D = __m256d;
    static void widen(F delay, D (&d)[2]) noexcept {
        d[0] = _mm256_cvtps_pd(_mm256_castps256_ps128(delay));
        d[1] = _mm256_cvtps_pd(_mm256_extractf128_ps(delay, 1));
    }
    template <bool clamp = true>
    static void split(const D (&delay)[2], const double* share, bool unitShare, double top, I& whole, F& fraction) noexcept {
        const __m256d one = _mm256_set1_pd(1.0), hi = _mm256_set1_pd(top);
        __m256d p0 = unitShare ? delay[0] : _mm256_mul_pd(delay[0], _mm256_loadu_pd(share));
        __m256d p1 = unitShare ? delay[1] : _mm256_mul_pd(delay[1], _mm256_loadu_pd(share + 4));
        if constexpr (clamp) {
            p0 = _mm256_min_pd(_mm256_max_pd(p0, one), hi);
            p1 = _mm256_min_pd(_mm256_max_pd(p1, one), hi);
        }
        const __m128i i0 = _mm256_cvttpd_epi32(p0), i1 = _mm256_cvttpd_epi32(p1);
        whole = reinterpret_cast<I>(_mm256_set_m128i(i1, i0));
        fraction = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(p1, _mm256_cvtepi32_pd(i1))),
                                   _mm256_cvtpd_ps(_mm256_sub_pd(p0, _mm256_cvtepi32_pd(i0))));
    }

    // store[at[k] .. at[k] + 3] of each lane k, as Sse2::spans gives them. Four-sample loads and a transpose:
    // on the processors at hand that is quicker than a gather per neighbour, which loads every sample alone.
    static void spans(const float* store, I at, F (&c)[4]) noexcept {
        // Through memory: one sign-extending load per index where extracting takes two instructions.
        alignas(32) int32_t i[kWidth];
        _mm256_store_si256(reinterpret_cast<__m256i*>(i), reinterpret_cast<__m256i>(at));
        __asm__("" : "+m"(i));  // keeps the compiler from turning the loads back into extracts
        F r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) r[k] = _mm256_set_m128(_mm_loadu_ps(store + i[k + 4]), _mm_loadu_ps(store + i[k]));
        transpose(r, c);
    }
    // The same transpose as Sse2::gather in each 128-bit half: lanes 0..3 in the low half, 4..7 in the high.
    static void gather(const float* const* base, I at, F (&c)[4]) noexcept {
        const float* p[kWidth];
        const __m256i offsets = _mm256_slli_epi32(reinterpret_cast<__m256i>(at), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)),
                                                                         _mm256_cvtepu32_epi64(_mm256_castsi256_si128(offsets))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4), _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 4)),
                                                                             _mm256_cvtepu32_epi64(_mm256_extracti128_si256(offsets, 1))));
        F r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) r[k] = _mm256_set_m128(_mm_loadu_ps(p[k + 4]), _mm_loadu_ps(p[k]));
        transpose(r, c);
    }

private:
    // Lanes k and k + 4 of c[m] are lane m of the halves of r[k].
    static void transpose(const F (&r)[4], F (&c)[4]) noexcept {
        const F t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
        const F t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        c[0] = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
        c[1] = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
        c[2] = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
        c[3] = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    }
};

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq,avx512vl,avx512bw")

// Sixteen floats or 32-bit integers, the operations Avx2 has that the 16-line tank takes; only ever inlined
// into functions built for AVX-512.
struct Avx512 {
    static constexpr int kWidth = 16;
    using F = __m512;
    using I = int32_t __attribute__((vector_size(64)));

    static F load(const float* p) noexcept { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) noexcept { _mm512_storeu_ps(p, v); }
    static F splat(float x) noexcept { return _mm512_set1_ps(x); }
    static I splatInt(int32_t x) noexcept { return reinterpret_cast<I>(_mm512_set1_epi32(x)); }
    static I loadInt(const int32_t* p) noexcept { return reinterpret_cast<I>(_mm512_loadu_si512(p)); }
    // base[at[k]] of each lane k, as Avx2::gatherOne loads them.
    static F gatherOne(const float* base, I at) noexcept {
        alignas(64) int32_t i[kWidth];
        _mm512_store_si512(i, reinterpret_cast<__m512i>(at));
        __asm__("" : "+m"(i));  // keeps the compiler from turning the loads back into extracts
        F v = _mm512_castps128_ps512(fourAt(base, i));
        v = _mm512_insertf32x4(v, fourAt(base, i + 4), 1);
        v = _mm512_insertf32x4(v, fourAt(base, i + 8), 2);
        return _mm512_insertf32x4(v, fourAt(base, i + 12), 3);
    }
    static __m128 pickPairs(__m128 a, __m128 b) noexcept { return _mm_blend_ps(a, b, 0b1010); }
    static F max(F a, F b) noexcept { return _mm512_max_ps(a, b); }
    static F min(F a, F b) noexcept { return _mm512_min_ps(a, b); }
    static bool any(I mask) noexcept { return _mm512_movepi32_mask(reinterpret_cast<__m512i>(mask)) != 0; }

    using D = __m512d;
    static void widen(F delay, D (&d)[2]) noexcept {
        d[0] = _mm512_cvtps_pd(_mm512_castps512_ps256(delay));
        d[1] = _mm512_cvtps_pd(_mm512_extractf32x8_ps(delay, 1));
    }
    template <bool clamp = true>
    static void split(const D (&delay)[2], const double* share, bool unitShare, double top, I& whole, F& fraction) noexcept {
        const __m512d one = _mm512_set1_pd(1.0), hi = _mm512_set1_pd(top);
        __m512d p0 = unitShare ? delay[0] : _mm512_mul_pd(delay[0], _mm512_loadu_pd(share));
        __m512d p1 = unitShare ? delay[1] : _mm512_mul_pd(delay[1], _mm512_loadu_pd(share + 8));
        if constexpr (clamp) {
            p0 = _mm512_min_pd(_mm512_max_pd(p0, one), hi);
            p1 = _mm512_min_pd(_mm512_max_pd(p1, one), hi);
        }
        const __m256i i0 = _mm512_cvttpd_epi32(p0), i1 = _mm512_cvttpd_epi32(p1);
        whole = reinterpret_cast<I>(_mm512_inserti64x4(_mm512_castsi256_si512(i0), i1, 1));
        fraction = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_sub_pd(p0, _mm512_cvtepi32_pd(i0)))),
                                      _mm512_cvtpd_ps(_mm512_sub_pd(p1, _mm512_cvtepi32_pd(i1))), 1);
    }

    // store[at[k] .. at[k] + 3] of each lane k, as Avx2::spans gives them: lanes k, k + 4, k + 8 and k + 12 of
    // c[m] from the quarters of r[k].
    static void spans(const float* store, I at, F (&c)[4]) noexcept {
        alignas(64) int32_t i[kWidth];
        _mm512_store_si512(i, reinterpret_cast<__m512i>(at));
        __asm__("" : "+m"(i));  // keeps the compiler from turning the loads back into extracts
        F r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            F v = _mm512_castps128_ps512(_mm_loadu_ps(store + i[k]));
            v = _mm512_insertf32x4(v, _mm_loadu_ps(store + i[k + 4]), 1);
            v = _mm512_insertf32x4(v, _mm_loadu_ps(store + i[k + 8]), 2);
            r[k] = _mm512_insertf32x4(v, _mm_loadu_ps(store + i[k + 12]), 3);
        }
        // Avx2's transpose, which works within each 128-bit quarter.
        const F t0 = _mm512_unpacklo_ps(r[0], r[1]), t1 = _mm512_unpacklo_ps(r[2], r[3]);
        const F t2 = _mm512_unpackhi_ps(r[0], r[1]), t3 = _mm512_unpackhi_ps(r[2], r[3]);
        c[0] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t1)));
        c[1] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t1)));
        c[2] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t2), _mm512_castps_pd(t3)));
        c[3] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t2), _mm512_castps_pd(t3)));
    }
};

#pragma GCC pop_options

// The slot's sample rule on every lane: a value with a full exponent (infinite or NaN) becomes 0, the rest is
// held to -32..32.
template <class L>
[[gnu::always_inline]] inline typename L::F sanitize(typename L::F x) noexcept {
    using I = typename L::I;
    const I bits = reinterpret_cast<I>(x) & L::splatInt(0x7F800000);
    const I full = bits == L::splatInt(0x7F800000);
    const typename L::F held = L::min(L::max(x, L::splat(-32.0f)), L::splat(32.0f));
    return reinterpret_cast<typename L::F>(reinterpret_cast<I>(held) & ~full);
}

}  // namespace kv25::lanes

#pragma GCC diagnostic pop
