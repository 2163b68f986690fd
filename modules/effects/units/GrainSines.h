// Window sines of evenly spaced grains: |sin(pi frac(i / n + p))| for n = 2 or 4, from one sine and cosine.
#pragma once

#include <emmintrin.h>
#include <sleef.h>

#include <cmath>
#include <numbers>

namespace kv25 {

// sin(pi frac(y)) = |sin(pi y)|, and sin(pi p + i pi / n) expands by the angle-sum rule, so grains i = 0..n-1
// need only s = sin(pi p) and c = cos(pi p). n is 2 or 4 (anything else counts as 2).
inline void grainSinesOf(double s, double c, int n, double* out) noexcept {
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

// One phase's grains, the sine and cosine from the standard library.
inline void grainSines(double p, int n, double* out) noexcept {
    grainSinesOf(std::sin(std::numbers::pi * p), std::cos(std::numbers::pi * p), n, out);
}

// Two phases' grains at once, sin(pi p) and cos(pi p) of both from the vector maths library's deterministic
// form (within 0.506 ulp of the exact values, no fused multiply-add: the same bits on every processor).
inline void grainSinesPair(const double* p, int n, double* outA, double* outB) noexcept {
    const Sleef___m128d_2 sc = Sleef_cinz_sincospid2_u05sse2(_mm_loadu_pd(p));
    double s[2], c[2];
    _mm_storeu_pd(s, sc.x);
    _mm_storeu_pd(c, sc.y);
    grainSinesOf(s[0], c[0], n, outA);
    grainSinesOf(s[1], c[1], n, outB);
}

}  // namespace kv25
