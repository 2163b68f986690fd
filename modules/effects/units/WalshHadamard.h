// The unnormalised fast Walsh-Hadamard transform in natural order, the feedback matrix of the reverb networks.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace kv25 {

// n a power of two: butterflies (a, b) -> (a + b, a - b) over spans 1, 2, 4, ...
inline void walshHadamard(float* f, int n) noexcept {
    for (int h = 1; h < n; h *= 2)
        for (int j = 0; j < n; j += 2 * h)
            for (int k = j; k < j + h; ++k) {
                const float a = f[k], b = f[k + h];
                f[k] = a + b;
                f[k + h] = a - b;
            }
}

// The same transform for n = 8 or 16 in four-float vectors, bit for bit: spans 1 and 2 pair lanes within a
// vector, the longer spans pair whole vectors. a - b is taken as a + (-b), which IEEE arithmetic rounds alike.
// Two or four vectors.
template <int vectors>
[[gnu::always_inline]] inline void walshHadamardVectors(float* f) noexcept {
    const __m128 flip13 = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
    const __m128 flip23 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, INT32_MIN, INT32_MIN));
    __m128 v[vectors];
#pragma GCC unroll 4
    for (int q = 0; q < vectors; ++q) {
        __m128 x = _mm_loadu_ps(f + 4 * q);
        x = _mm_add_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0)), _mm_xor_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1)), flip13));
        x = _mm_add_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 1, 0)), _mm_xor_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 2, 3, 2)), flip23));
        v[q] = x;
    }
    auto butterfly = [&v](int a, int b) noexcept {
        const __m128 x = v[a], y = v[b];
        v[a] = _mm_add_ps(x, y);
        v[b] = _mm_sub_ps(x, y);
    };
    butterfly(0, 1);  // span 4
    if constexpr (vectors == 4) {
        butterfly(2, 3);
        butterfly(0, 2);  // span 8
        butterfly(1, 3);
    }
#pragma GCC unroll 4
    for (int q = 0; q < vectors; ++q) _mm_storeu_ps(f + 4 * q, v[q]);
}

[[gnu::always_inline]] inline void walshHadamard8or16(float* f, int n) noexcept {
    if (n == 16) walshHadamardVectors<4>(f);
    else walshHadamardVectors<2>(f);
}

}  // namespace kv25
