// fastExp2 of four lanes whose arguments the caller has already bounded: fewer steps than the general form on the
// way to the table and back to the scale, the same operations on every value, so the same bits.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/CurveTables.h"

namespace kv25 {

// fastExp2 of four lanes on AVX2, each lane in [-64, 64] or NaN (a NaN in any lane takes the scalar form for all).
[[gnu::target("avx2")]] inline __m256d fastExp2BoundedQuad(__m256d x) noexcept {
    if (_mm256_movemask_pd(_mm256_cmp_pd(x, x, _CMP_UNORD_Q)) != 0) {
        alignas(32) double v[4];
        _mm256_store_pd(v, x);
        return _mm256_set_pd(fastExp2(v[3]), fastExp2(v[2]), fastExp2(v[1]), fastExp2(v[0]));
    }
    // floor(x) in one rounding (x - floor(x) is exact, so the segment stays below the last; a -0 lane gives the
    // same 2^x as the truncating floor's +0).
    const __m256d n = _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d f = _mm256_mul_pd(_mm256_sub_pd(x, n), _mm256_set1_pd(CurveTables::kSegmentsPerUnit));
    const __m128i i = _mm_min_epi32(_mm256_cvttpd_epi32(f), _mm_set1_epi32(CurveTables::kExp2Segments - 1));
    const __m256d t = _mm256_sub_pd(f, _mm256_cvtepi32_pd(i));
    // Where the segments start, through memory: a load of each index in place of an extraction and a widening.
    static_assert(sizeof CurveTables::exp2Table[0] == 4 * sizeof(double));
    alignas(16) int32_t start[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(start), _mm_slli_epi32(i, 2));
    const double* coefficients = &CurveTables::exp2Table[0][0];
    const __m256d r0 = _mm256_load_pd(coefficients + start[0]), r1 = _mm256_load_pd(coefficients + start[1]);
    const __m256d r2 = _mm256_load_pd(coefficients + start[2]), r3 = _mm256_load_pd(coefficients + start[3]);
    // Rows 0 and 2, 1 and 3 by halves, then coefficient k of every row in lane order.
    const __m256d low02 = _mm256_permute2f128_pd(r0, r2, 0x20), low13 = _mm256_permute2f128_pd(r1, r3, 0x20);
    const __m256d high02 = _mm256_permute2f128_pd(r0, r2, 0x31), high13 = _mm256_permute2f128_pd(r1, r3, 0x31);
    const __m256d c0 = _mm256_unpacklo_pd(low02, low13), c1 = _mm256_unpackhi_pd(low02, low13);
    const __m256d c2 = _mm256_unpacklo_pd(high02, high13), c3 = _mm256_unpackhi_pd(high02, high13);
    const __m256d p = _mm256_add_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c3, t), c2), t), c1), t), c0);
    // 2^n exactly: n + 1023 is the low part of 2^52 + 1023 + n (exact for these n), shifted into the exponent field.
    const __m256d biased = _mm256_add_pd(n, _mm256_set1_pd(4503599627370496.0 + 1023.0));
    const __m256i scale = _mm256_slli_epi64(_mm256_castpd_si256(biased), 52);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
}

}  // namespace kv25
