// The ensemble's lane work, written once for the two files that build it (EnsembleLanes.cpp for SSE2 and
// EnsembleLanesAvx2.cpp for AVX2). Everything here has internal linkage and calls no inline function of another
// header, so no AVX2 copy of a shared function can stand in for the baseline's at link time.
#pragma once

#include <immintrin.h>
#include <sleef.h>

#include <numbers>

#include "effects/types/EnsembleLanes.h"

// The 256-bit lane types pass between always-inline functions only, so no call ever takes the ABI warned of.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv25::detail {
namespace {

typedef double Double4 __attribute__((vector_size(32)));
typedef double Double2 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int64_t Long4 __attribute__((vector_size(32)));
typedef int64_t Long2 __attribute__((vector_size(16)));

constexpr float kTurnF = static_cast<float>(2.0 * std::numbers::pi);

template <typename V>
[[gnu::always_inline]] inline V loadLanes(const void* p) noexcept {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void storeLanes(void* p, V v) noexcept {
    __builtin_memcpy(p, &v, sizeof v);
}

// floor lane by lane (the same value as fastFloor, which is floor with a short way for positive numbers).
[[gnu::always_inline]] inline Double4 floorLanes(Double4 x) noexcept {
#ifdef __AVX__
    return reinterpret_cast<Double4>(_mm256_floor_pd(reinterpret_cast<__m256d>(x)));
#else
    // Truncation through 32-bit integers, one down where that rounded up; an integral x is its own floor
    // (so -0 stays -0). Beyond the integers' range (or NaN) floor itself.
    const Long4 inRange = (x > -2147483648.0) & (x < 2147483648.0);
    if ((inRange[0] & inRange[1] & inRange[2] & inRange[3]) == 0)
        return Double4{__builtin_floor(x[0]), __builtin_floor(x[1]), __builtin_floor(x[2]), __builtin_floor(x[3])};
    const Double4 t = __builtin_convertvector(__builtin_convertvector(x, Int4), Double4);
    const Double4 down = t > x ? t - 1.0 : t;
    return t == x ? x : down;
#endif
}

[[gnu::always_inline]] inline Double2 floorLanes(Double2 x) noexcept {
    const Double4 f = floorLanes(Double4{x[0], x[1], x[0], x[1]});
    return Double2{f[0], f[1]};
}

[[gnu::always_inline]] inline Float4 turnsToRadians(float turn, Double4 p) noexcept {
    return turn * __builtin_convertvector(p - floorLanes(p), Float4);
}

[[gnu::always_inline]] inline void sinesInPlace(float* y, int count) noexcept {
    int i = 0;
#ifdef __AVX__
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(y + i, Sleef_cinz_sinf8_u35avx(_mm256_loadu_ps(y + i)));
#endif
    for (; i < count; i += 4) _mm_storeu_ps(y + i, Sleef_cinz_sinf4_u35sse2(_mm_loadu_ps(y + i)));
}

[[gnu::always_inline]] inline void ensembleSinesKernel(const EnsembleSineBatch& b, double lfo0, double lfo1,
                                                       const double* voicePhase, float* sines) noexcept {
    const Double4 lfo = {lfo0, lfo0, lfo0, lfo0};
    for (int j = 0; j < b.shapedCount; j += 4) {
        const Double4 phase = (loadLanes<Double4>(b.shapedShare + j) + lfo) + loadLanes<Double4>(b.shapedOffset + j);
        storeLanes(sines + j, turnsToRadians(6.2831855f, phase));  // as lfoShape takes it
    }
    float* const own = sines + b.shapedCount;
    for (int j = 0; j < b.ownCount; j += 4) {
        const Double4 phase = Double4{voicePhase[b.ownVoice[j]], voicePhase[b.ownVoice[j + 1]], voicePhase[b.ownVoice[j + 2]],
                                      voicePhase[b.ownVoice[j + 3]]} +
                              loadLanes<Double4>(b.ownOffsetShare + j);
        storeLanes(own + j, turnsToRadians(kTurnF, phase));
    }
    float* const second = own + b.ownCount;
    const float turn = kTurnF * static_cast<float>(lfo1);
    for (int j = 0; j < b.secondCount; j += 4)
        storeLanes(second + j, (loadLanes<Float4>(b.secondVoicePart + j) + turn) + loadLanes<Float4>(b.secondSidePart + j));
    for (int i = b.shapedCount + b.ownCount + b.secondCount; i < b.count; ++i) sines[i] = 0.0f;
    sinesInPlace(sines, b.count);
}

[[gnu::always_inline]] inline void ensembleAdvanceKernel(double* phase, const double* step, int count) noexcept {
    const Long4 first = Long4{0, 1, 2, 3} < count;
    const Double4 p = loadLanes<Double4>(phase), a = p + loadLanes<Double4>(step);
    storeLanes(phase, first ? a - floorLanes(a) : p);
    const Long2 rest = Long2{4, 5} < count;
    const Double2 q = loadLanes<Double2>(phase + 4), b = q + loadLanes<Double2>(step + 4);
    storeLanes(phase + 4, rest ? b - floorLanes(b) : q);
}

}  // namespace
}  // namespace kv25::detail
