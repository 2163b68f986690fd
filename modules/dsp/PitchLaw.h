// The pitch law: a control c means 440 x 2^(10c - 5) Hz; its fast, two-lane, inverse and legacy float forms.
#pragma once

#include <immintrin.h>

#include <cmath>

#include "dsp/CurveTables.h"

namespace kv25 {

inline constexpr double kPitchReferenceHz = 440.0;

// Octaves from 440 Hz of control c.
inline double pitchOctaves(double c) noexcept { return 10.0 * c - 5.0; }

// pitchOctaves of both lanes.
inline __m128d pitchOctavesPair(__m128d c) noexcept {
    return _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(10.0), c), _mm_set1_pd(5.0));
}

// pitchOctaves of four lanes on AVX2.
[[gnu::target("avx2")]] inline __m256d pitchOctavesQuad(__m256d c) noexcept {
    return _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(10.0), c), _mm256_set1_pd(5.0));
}

// 440 x 2^octaves through fastExp2, the form the modules render with.
inline double hzOfOctaves(double octaves) noexcept { return kPitchReferenceHz * fastExp2(octaves); }

// hzOfOctaves of both lanes.
inline __m128d hzOfOctavesPair(__m128d octaves) noexcept {
    return _mm_mul_pd(_mm_set1_pd(kPitchReferenceHz), fastExp2Pair(octaves));
}

// hzOfOctaves of four lanes on AVX2.
[[gnu::target("avx2")]] inline __m256d hzOfOctavesQuad(__m256d octaves) noexcept {
    return _mm256_mul_pd(_mm256_set1_pd(kPitchReferenceHz), fastExp2Quad(octaves));
}

// The control of a frequency: the inverse law.
inline double pitchOfHz(double hz) noexcept { return (std::log2(hz / kPitchReferenceHz) + 5.0) * 0.1; }

// The legacy ladder's form, in float arithmetic throughout.
inline float legacyPitchToHz(float c) noexcept { return 440.0f * std::pow(2.0f, 10.0f * c - 5.0f); }

}  // namespace kv25
