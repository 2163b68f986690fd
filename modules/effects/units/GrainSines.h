// Window sines of evenly spaced grains: |sin(pi frac(i / n + p))| for n = 2 or 4, from one sine and cosine.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <numbers>

namespace kv25 {

// sin(pi frac(y)) = |sin(pi y)|, and sin(pi p + i pi / n) expands by the angle-sum rule, so grains i = 0..n-1
// need only s = sin(pi p) and c = cos(pi p) (or both negated). n is 2 or 4 (anything else counts as 2).
inline void grainSines(double s, double c, int n, double* out) noexcept {
    constexpr double h = 0.7071067811865476;  // sin(pi / 4) = cos(pi / 4)
    if (n == 4) {
        out[0] = std::fabs(s);
        out[1] = std::fabs((s + c) * h);  // + pi / 4
        out[2] = std::fabs(c);            // + pi / 2
        out[3] = std::fabs((c - s) * h);  // + 3 pi / 4
    } else {
        out[0] = std::fabs(s);
        out[1] = std::fabs(c);
    }
}

// The same for two sets side by side in double lanes: each lane the steps above.
inline void grainSines(__m128d s, __m128d c, int n, __m128d* out) noexcept {
    const __m128d h = _mm_set1_pd(0.7071067811865476), sign = _mm_set1_pd(-0.0);
    out[0] = _mm_andnot_pd(sign, s);
    if (n == 4) {
        out[1] = _mm_andnot_pd(sign, _mm_mul_pd(_mm_add_pd(s, c), h));
        out[2] = _mm_andnot_pd(sign, c);
        out[3] = _mm_andnot_pd(sign, _mm_mul_pd(_mm_sub_pd(c, s), h));
    } else {
        out[1] = _mm_andnot_pd(sign, c);
    }
}

inline void grainSines(double p, int n, double* out) noexcept {
    grainSines(std::sin(std::numbers::pi * p), std::cos(std::numbers::pi * p), n, out);
}

}  // namespace kv25
