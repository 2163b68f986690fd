// Numeric rules shared by every module: exponent-field sample guards, flushes, rounding, safe truncation.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace kv25 {

// The one pi of the code base, and its double.
inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The coefficient c of a one-pole low-pass y += c (x - y) with its corner at hz.
inline double expOnePoleCoefficient(double hz, double rate) noexcept { return 1.0 - std::exp(-kTwoPi * hz / rate); }

// Zero, subnormal, infinite and NaN values (exponent bits all 0 or all 1) become 0 before they are stored.
inline float guardSample(float x) noexcept {
    const uint32_t e = std::bit_cast<uint32_t>(x) & 0x7F800000u;
    return (e == 0u || e == 0x7F800000u) ? 0.0f : x;
}

inline double guardSample(double x) noexcept {
    const uint64_t e = std::bit_cast<uint64_t>(x) & 0x7FF0000000000000ull;
    return (e == 0ull || e == 0x7FF0000000000000ull) ? 0.0 : x;
}

// True for an infinity or a NaN: the exponent bits are all one.
inline bool hasFullExponent(float x) noexcept {
    return (std::bit_cast<uint32_t>(x) & 0x7F800000u) == 0x7F800000u;
}


// Flush thresholds for double-precision filter states.
inline constexpr double kFlush25 = 1e-25;
inline constexpr double kFlush30 = 1e-30;

// A state below the magnitude becomes 0 (a NaN passes: callers that need it guard separately).
inline double flushBelow(double x, double magnitude) noexcept { return std::fabs(x) < magnitude ? 0.0 : x; }

// v clamped to lo..hi; a non-finite v gives the fallback.
inline float clampFiniteOr(float v, float lo, float hi, float fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

// round(): halves away from zero.
inline double roundHalfAway(double x) noexcept { return std::round(x); }

// trunc() into an int: non-finite gives 0, out-of-range values saturate. A plain cast would be undefined.
inline int32_t saturatingTrunc(double x) noexcept {
    if (!std::isfinite(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

inline int32_t saturatingRound(double x) noexcept { return saturatingTrunc(roundHalfAway(x)); }

// std::floor, bit for bit, in two conversions where x is positive and below 2^52 (a phase in cycles, say):
// there truncation is floor and exact. Zero (either sign), negatives, large values and NaN take std::floor.
inline double fastFloor(double x) noexcept {
    if (x > 0.0 && x < 4503599627370496.0) return static_cast<double>(static_cast<int64_t>(x));
    return std::floor(x);
}

// Whether every value of x[from .. end - 1] has the bits of `held` (a control that stands still): four values to
// a compare.
inline bool holdsBits(const float* x, int from, int end, float held) noexcept {
    const __m128i h = _mm_set1_epi32(std::bit_cast<int32_t>(held));
    __m128i diff = _mm_setzero_si128();
    int j = from;
    for (; j + 4 <= end; j += 4) diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)), h));
    uint32_t rest = 0;
    for (; j < end; ++j) rest |= std::bit_cast<uint32_t>(x[j]) ^ std::bit_cast<uint32_t>(held);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) == 0xFFFF && rest == 0;
}

// One value over count floats, eight a store (left to itself the compiler writes this loop a float at a time).
// Always inlined, so that an AVX2 caller gets one 256-bit store and the baseline two 128-bit ones.
__attribute__((always_inline)) inline void fillFloats(float* out, int count, float v) noexcept {
    typedef float Float8 __attribute__((vector_size(32)));
    const Float8 x = {v, v, v, v, v, v, v, v};
    int i = 0;
    for (; i + 8 <= count; i += 8) std::memcpy(out + i, &x, sizeof(Float8));
    for (; i < count; ++i) out[i] = v;
}

// The first index in [from, end) where a and b part (!(a == b): a NaN parts from everything), or end; with
// zeroNonFinite an infinity or NaN counts as 0 on either side. Four values to a compare.
template <bool zeroNonFinite = false>
inline int firstParting(const float* a, const float* b, int from, int end) noexcept {
    auto keep = [](__m128 v) noexcept {
        if constexpr (!zeroNonFinite) return v;
        const __m128i exponent = _mm_set1_epi32(0x7f800000);
        const __m128i full = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        return _mm_andnot_ps(_mm_castsi128_ps(full), v);
    };
    int j = from;
    for (; j + 4 <= end; j += 4) {
        const int same = _mm_movemask_ps(_mm_cmpeq_ps(keep(_mm_loadu_ps(a + j)), keep(_mm_loadu_ps(b + j))));
        if (same != 0xF) return j + std::countr_one(static_cast<unsigned>(same));
    }
    for (; j < end; ++j) {
        const float x = zeroNonFinite && hasFullExponent(a[j]) ? 0.0f : a[j];
        const float y = zeroNonFinite && hasFullExponent(b[j]) ? 0.0f : b[j];
        if (!(x == y)) return j;
    }
    return end;
}

}  // namespace kv25
