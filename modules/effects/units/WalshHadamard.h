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
inline void walshHadamard8or16(float* f, int n) noexcept {
    const __m128 flip13 = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
    const __m128 flip23 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, INT32_MIN, INT32_MIN));
    __m128 v[4];
    const int vectors = n / 4;
    for (int q = 0; q < vectors; ++q) {
        __m128 x = _mm_loadu_ps(f + 4 * q);
        x = _mm_add_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0)), _mm_xor_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1)), flip13));
        x = _mm_add_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 1, 0)), _mm_xor_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 2, 3, 2)), flip23));
        v[q] = x;
    }
    for (int h = 1; h < vectors; h *= 2)
        for (int j = 0; j < vectors; j += 2 * h)
            for (int k = j; k < j + h; ++k) {
                const __m128 a = v[k], b = v[k + h];
                v[k] = _mm_add_ps(a, b);
                v[k + h] = _mm_sub_ps(a, b);
            }
    for (int q = 0; q < vectors; ++q) _mm_storeu_ps(f + 4 * q, v[q]);
}

}  // namespace kv25
