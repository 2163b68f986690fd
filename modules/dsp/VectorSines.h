// Single-precision sines four at a time from the vector maths library's deterministic form: the same bits in
// every lane and at every vector width, within 3.5 ulp of the correctly rounded sine.
#pragma once

#include <emmintrin.h>
#include <sleef.h>

namespace kv25 {

// y[i] = sin(x[i]) for i < count, count a multiple of 4; x and y may be the same array.
inline void vectorSines(const float* x, float* y, int count) noexcept {
    for (int i = 0; i < count; i += 4) _mm_storeu_ps(y + i, Sleef_cinz_sinf4_u35sse2(_mm_loadu_ps(x + i)));
}

// One sine, the same bits as a lane of vectorSines.
inline float vectorSine(float x) noexcept { return _mm_cvtss_f32(Sleef_cinz_sinf4_u35sse2(_mm_set1_ps(x))); }

}  // namespace kv25
