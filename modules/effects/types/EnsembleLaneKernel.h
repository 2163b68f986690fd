// The ensemble's lane work, written once for the files that build it (EnsembleLanes.cpp for SSE2,
// EnsembleLanesAvx2.cpp for AVX2 and EnsembleLanesAvx512.cpp for a lean run's sines on AVX-512). Everything here has internal linkage and calls no inline function of another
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

// Lane by lane: a where mask is set, else b.
template <typename M, typename V>
[[gnu::always_inline]] inline V select(M mask, V a, V b) noexcept {
    return reinterpret_cast<V>((reinterpret_cast<M>(a) & mask) | (reinterpret_cast<M>(b) & ~mask));
}

#ifdef __AVX__
// floor lane by lane (the same value as fastFloor, which is floor with a short way for positive numbers).
[[gnu::always_inline]] inline Double2 floorLanes(Double2 x) noexcept {
    return reinterpret_cast<Double2>(_mm_floor_pd(reinterpret_cast<__m128d>(x)));
}
[[gnu::always_inline]] inline Double4 floorLanes(Double4 x) noexcept {
    return reinterpret_cast<Double4>(_mm256_floor_pd(reinterpret_cast<__m256d>(x)));
}

// A 64-bit lane mask as 32-bit lanes.
[[gnu::always_inline]] inline Int4 narrowMask(Long4 m) noexcept {
    const __m256 x = reinterpret_cast<__m256>(m);
    return reinterpret_cast<Int4>(_mm_shuffle_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1), _MM_SHUFFLE(2, 0, 2, 0)));
}
#else
// floor lane by lane: where both lie in (0, 2^31), as the phases do, truncation through 32-bit integers (as
// fastFloor truncates a positive number); else floor itself.
[[gnu::always_inline]] inline Double2 floorLanes(Double2 lanes) noexcept {
    const __m128d x = reinterpret_cast<__m128d>(lanes);
    const __m128d inside = _mm_and_pd(_mm_cmpgt_pd(x, _mm_setzero_pd()), _mm_cmplt_pd(x, _mm_set1_pd(2147483648.0)));
    if (_mm_movemask_pd(inside) != 3) [[unlikely]]
        return Double2{__builtin_floor(lanes[0]), __builtin_floor(lanes[1])};
    return reinterpret_cast<Double2>(_mm_cvtepi32_pd(_mm_cvttpd_epi32(x)));
}
#endif

// Four double lanes: one 256-bit vector for AVX2; for SSE2 two 128-bit halves, worked on as such (the
// compiler's own split of a 256-bit vector goes through memory).
#ifdef __AVX__
using Quad = Double4;
[[gnu::always_inline]] inline Quad quadOf(double a, double b, double c, double d) noexcept { return Quad{a, b, c, d}; }
[[gnu::always_inline]] inline Quad quadLoad(const double* p) noexcept { return loadLanes<Double4>(p); }
[[gnu::always_inline]] inline Float4 floatsOf(Quad q) noexcept { return __builtin_convertvector(q, Float4); }
[[gnu::always_inline]] inline Quad quadOf(Float4 f) noexcept { return __builtin_convertvector(f, Double4); }
[[gnu::always_inline]] inline Int4 truncated(Quad q) noexcept { return __builtin_convertvector(q, Int4); }
[[gnu::always_inline]] inline Quad quadOf(Int4 i) noexcept { return __builtin_convertvector(i, Double4); }
[[gnu::always_inline]] inline Int4 within(Quad q, double lo, double hi) noexcept { return narrowMask((q >= lo) & (q <= hi)); }
#else
struct Quad {
    Double2 lo, hi;
    friend Quad operator+(Quad a, Quad b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
    friend Quad operator-(Quad a, Quad b) noexcept { return {a.lo - b.lo, a.hi - b.hi}; }
    friend Quad operator+(Quad a, double b) noexcept { return {a.lo + b, a.hi + b}; }
    friend Quad operator+(double a, Quad b) noexcept { return {a + b.lo, a + b.hi}; }
};
[[gnu::always_inline]] inline Quad quadOf(double a, double b, double c, double d) noexcept { return {Double2{a, b}, Double2{c, d}}; }
[[gnu::always_inline]] inline Quad quadLoad(const double* p) noexcept { return {loadLanes<Double2>(p), loadLanes<Double2>(p + 2)}; }
[[gnu::always_inline]] inline Float4 floatsOf(Quad q) noexcept {
    return reinterpret_cast<Float4>(_mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(q.lo)), _mm_cvtpd_ps(reinterpret_cast<__m128d>(q.hi))));
}
[[gnu::always_inline]] inline Quad quadOf(Float4 f) noexcept {
    const __m128 x = reinterpret_cast<__m128>(f);
    return {reinterpret_cast<Double2>(_mm_cvtps_pd(x)), reinterpret_cast<Double2>(_mm_cvtps_pd(_mm_movehl_ps(x, x)))};
}
[[gnu::always_inline]] inline Int4 truncated(Quad q) noexcept {
    return reinterpret_cast<Int4>(
        _mm_unpacklo_epi64(_mm_cvttpd_epi32(reinterpret_cast<__m128d>(q.lo)), _mm_cvttpd_epi32(reinterpret_cast<__m128d>(q.hi))));
}
[[gnu::always_inline]] inline Quad quadOf(Int4 i) noexcept {
    const __m128i x = reinterpret_cast<__m128i>(i);
    return {reinterpret_cast<Double2>(_mm_cvtepi32_pd(x)), reinterpret_cast<Double2>(_mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 3, 2))))};
}
[[gnu::always_inline]] inline Int4 within(Quad q, double lo, double hi) noexcept {
    auto half = [lo, hi](Double2 x) noexcept {
        const __m128d v = reinterpret_cast<__m128d>(x);
        return _mm_castpd_ps(_mm_and_pd(_mm_cmpge_pd(v, _mm_set1_pd(lo)), _mm_cmple_pd(v, _mm_set1_pd(hi))));
    };
    return reinterpret_cast<Int4>(_mm_shuffle_ps(half(q.lo), half(q.hi), _MM_SHUFFLE(2, 0, 2, 0)));
}
[[gnu::always_inline]] inline Quad floorLanes(Quad q) noexcept { return {floorLanes(q.lo), floorLanes(q.hi)}; }
#endif

// floor, by truncation where that is exact (as fastFloor does).
[[gnu::always_inline]] inline double floorOf(double x) noexcept {
    if (x > 0.0 && x < 4503599627370496.0) return static_cast<double>(static_cast<int64_t>(x));
    return __builtin_floor(x);
}
[[gnu::always_inline]] inline Float4 turnsToRadians(float turn, Quad p) noexcept { return turn * floatsOf(p - floorLanes(p)); }

[[gnu::always_inline]] inline void sinesInPlace(float* y, int count) noexcept {
    int i = 0;
#ifdef __AVX512F__
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(y + i, Sleef_cinz_sinf16_u35avx512fnofma(_mm512_loadu_ps(y + i)));
#endif
#ifdef __AVX__
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(y + i, Sleef_cinz_sinf8_u35avx(_mm256_loadu_ps(y + i)));
#endif
    for (; i < count; i += 4) _mm_storeu_ps(y + i, Sleef_cinz_sinf4_u35sse2(_mm_loadu_ps(y + i)));
}

// The sine arguments of entries j..j+3 of each list, written once for both kernels so their bits cannot part.
[[gnu::always_inline]] inline Float4 shapedArguments(const EnsembleSineBatch& b, double lfo0, int j) noexcept {
    const Quad phase = (quadLoad(b.shapedShare + j) + lfo0) + quadLoad(b.shapedOffset + j);
    return turnsToRadians(6.2831855f, phase);  // as lfoShape takes it
}
[[gnu::always_inline]] inline Float4 ownArguments(const EnsembleSineBatch& b, const double* voicePhase, int j) noexcept {
    const Quad phase = quadOf(voicePhase[b.ownVoice[j]], voicePhase[b.ownVoice[j + 1]], voicePhase[b.ownVoice[j + 2]],
                              voicePhase[b.ownVoice[j + 3]]) +
                       quadLoad(b.ownOffsetShare + j);
    return turnsToRadians(kTurnF, phase);
}
// turn: kTurnF * lfo1 as a float, taken once per sample. V is Float4, or Float8 for eight entries in one go (two
// joined quads cost three more instructions a sample).
template <typename V>
[[gnu::always_inline]] inline V secondArguments(const EnsembleSineBatch& b, float turn, int j) noexcept {
    return (loadLanes<V>(b.secondVoicePart + j) + turn) + loadLanes<V>(b.secondSidePart + j);
}

[[gnu::always_inline]] inline void ensembleSinesKernel(const EnsembleSineBatch& b, double lfo0, double lfo1,
                                                       const double* voicePhase, float* sines) noexcept {
    for (int j = 0; j < b.shapedCount; j += 4) storeLanes(sines + j, shapedArguments(b, lfo0, j));
    float* const own = sines + b.shapedCount;
    for (int j = 0; j < b.ownCount; j += 4) storeLanes(own + j, ownArguments(b, voicePhase, j));
    float* const second = own + b.ownCount;
    const float turn = kTurnF * static_cast<float>(lfo1);
    for (int j = 0; j < b.secondCount; j += 4) storeLanes(second + j, secondArguments<Float4>(b, turn, j));
    for (int i = b.shapedCount + b.ownCount + b.secondCount; i < b.count; ++i) sines[i] = 0.0f;
    sinesInPlace(sines, b.count);
}

// Four entries of a list by their places.
[[gnu::always_inline]] inline Float4 gathered(const float* list, const int32_t* at) noexcept {
    return Float4{list[at[0]], list[at[1]], list[at[2]], list[at[3]]};
}

#ifdef __AVX2__
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Float8 gathered8(const float* list, const int32_t* at) noexcept {
    return reinterpret_cast<Float8>(_mm256_i32gather_ps(list, reinterpret_cast<__m256i>(loadLanes<Int8>(at)), 4));
}

// Eight lanes of ensembleDelaysKernel's work at once from each lane's sines (its shaped LFO's and own LFO's
// where the inputs take them, and the second LFO's): the same operations lane by lane.
[[gnu::always_inline]] inline unsigned delaysFromSines8(const EnsembleSineBatch& b, const EnsembleDelayInputs& in, Float8 shaped,
                                                        Float8 own, Float8 secondSine, int j, EnsembleReads& out) noexcept {
    Float8 lfo = in.shapedLfo != nullptr ? loadLanes<Float8>(in.shapedLfo + j) : shaped;
    if (in.ownSines) lfo = 0.88f * lfo + 0.12f * own;
    const Float8 depth = in.detailDepth ? (in.depthControl * gathered8(in.details, b.depthDetail + j)) * 0.01f : Float8{} + in.depth;
    const Float8 drift = reinterpret_cast<Float8>(
        _mm256_permutevar8x32_ps(reinterpret_cast<__m256>(loadLanes<Float8>(in.drift)), reinterpret_cast<__m256i>(loadLanes<Int8>(b.voice + j))));
    const Float8 wander = ((in.driftDetail * depth) * 0.002f) * drift;
    const Float8 centre = (in.spreadDepth * (loadLanes<Float8>(b.spanShare + j) - 0.5f)) * 0.16f + in.centreMs;
    Float8 ms = ((centre + lfo * depth) + secondSine * in.secondDepth) + wander;
    ms = select(ms < 0.5f, Float8{} + 0.5f, ms);
    storeLanes(out.delayMs + j, ms);
    const Float8 scaled = ms * in.samplesPerMs;
    Int8 index;
    for (int h = 0; h < 2; ++h) {
        const Float4 half = reinterpret_cast<Float4>(h == 0 ? _mm256_castps256_ps128(reinterpret_cast<__m256>(scaled))
                                                            : _mm256_extractf128_ps(reinterpret_cast<__m256>(scaled), 1));
        const Quad at = quadOf(half);
        const Int4 i = select(within(at, 0.0, in.last), truncated(at), Int4{} + in.newest);
        storeLanes(out.delay + j + 4 * h, at);
        storeLanes(out.fraction + j + 4 * h, floatsOf(at - quadOf(i)));
        __builtin_memcpy(reinterpret_cast<int32_t*>(&index) + 4 * h, &i, sizeof i);
    }
    storeLanes(out.index + j, index);
    const Int8 lean = index + 2 <= in.newest;
    return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(lean))) << j;
}

[[gnu::always_inline]] inline unsigned ensembleDelays8(const EnsembleSineBatch& b, const EnsembleDelayInputs& in,
                                                       const float* sines, int j, EnsembleReads& out) noexcept {
    const Float8 shaped = in.shapedLfo != nullptr ? Float8{} : gathered8(sines, b.shapedAt + j);
    const Float8 own = in.ownSines ? gathered8(sines, b.ownAt + j) : Float8{};
    return delaysFromSines8(b, in, shaped, own, loadLanes<Float8>(sines + b.shapedCount + b.ownCount + j), j, out);
}

// Two quads' floats as one vector of eight.
[[gnu::always_inline]] inline Float8 joined(Float4 lo, Float4 hi) noexcept {
    return reinterpret_cast<Float8>(_mm256_set_m128(reinterpret_cast<__m128>(hi), reinterpret_cast<__m128>(lo)));
}

[[gnu::always_inline]] inline Float8 sines8(Float8 x) noexcept {
    return reinterpret_cast<Float8>(Sleef_cinz_sinf8_u35avx(reinterpret_cast<__m256>(x)));
}

// ensembleSinesKernel and then ensembleDelaysKernel for eight lanes whose lists each fit eight entries, each list's sines in one
// vector that stays in registers and each lane taking its own by a permute in place of the round trip through
// memory and the gathers (the same bits: the sines and the delays are lane by lane).
[[gnu::always_inline]] inline void ensembleVoicesKernel(const EnsembleSineBatch& b, double lfo0, double lfo1,
                                                        const double* voicePhase, const EnsembleDelayInputs& in,
                                                        EnsembleReads& out) noexcept {
    auto permuted = [](Float8 list, const int32_t* at, int first) noexcept {
        const __m256i places = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), _mm256_set1_epi32(first));
        return reinterpret_cast<Float8>(_mm256_permutevar8x32_ps(reinterpret_cast<__m256>(list), places));
    };
    Float8 shaped{}, own{};
    if (b.shapedCount > 0)
        shaped = permuted(sines8(joined(shapedArguments(b, lfo0, 0), shapedArguments(b, lfo0, 4))), b.shapedAt, 0);
    if (b.ownCount > 0)
        own = permuted(sines8(joined(ownArguments(b, voicePhase, 0), ownArguments(b, voicePhase, 4))), b.ownAt, b.shapedCount);
    const float turn = kTurnF * static_cast<float>(lfo1);
    const Float8 second = sines8(secondArguments<Float8>(b, turn, 0));
    out.lean = delaysFromSines8(b, in, shaped, own, second, 0, out);
}
#endif

[[gnu::always_inline]] inline void ensembleDelaysKernel(const EnsembleSineBatch& b, const EnsembleDelayInputs& in,
                                                        const float* sines, int lanes, EnsembleReads& out) noexcept {
    const float* const second = sines + b.shapedCount + b.ownCount;
    const float* const d = in.details;
    out.lean = 0;
    int j = 0;
#ifdef __AVX2__
    for (; j + 8 <= lanes; j += 8) out.lean |= ensembleDelays8(b, in, sines, j, out);
#endif
    for (; j < lanes; j += 4) {
        Float4 lfo = in.shapedLfo != nullptr ? loadLanes<Float4>(in.shapedLfo + j) : gathered(sines, b.shapedAt + j);
        if (in.ownSines) lfo = 0.88f * lfo + 0.12f * gathered(sines, b.ownAt + j);
        const Float4 depth = in.detailDepth ? (in.depthControl * gathered(d, b.depthDetail + j)) * 0.01f : Float4{} + in.depth;
        const Float4 drift = gathered(in.drift, b.voice + j);
        const Float4 wander = ((in.driftDetail * depth) * 0.002f) * drift;
        const Float4 centre = (in.spreadDepth * (loadLanes<Float4>(b.spanShare + j) - 0.5f)) * 0.16f + in.centreMs;
        Float4 ms = ((centre + lfo * depth) + loadLanes<Float4>(second + j) * in.secondDepth) + wander;
        ms = select(ms < 0.5f, Float4{} + 0.5f, ms);
        storeLanes(out.delayMs + j, ms);
        // The linear read's tap and fraction; beyond the ring's reach the newest tap, which takes the full read.
        const Quad at = quadOf(ms * in.samplesPerMs);
        const Int4 i = select(within(at, 0.0, in.last), truncated(at), Int4{} + in.newest);
        storeLanes(out.delay + j, at);
        storeLanes(out.index + j, i);
        storeLanes(out.fraction + j, floatsOf(at - quadOf(i)));
        const Int4 lean = i + 2 <= in.newest;
        out.lean |= static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(lean))) << j;
    }
}

// ensembleSinesKernel and ensembleDelaysKernel for a run of samples, worked across the samples: each list entry's
// sines four or eight samples at a time, then each lane's delays four samples at a time, every element the
// operations those kernels give it in their order.
[[gnu::always_inline]] inline void ensembleRunKernel(const EnsembleSineBatch& b, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept {
    constexpr int kRun = EnsembleRun::kRun;
    const int lanes = b.secondCount;
    const int m = (run.count + 7) & ~7;
    // The last vectors' samples past the run's end take finite inputs; their results go unread.
    for (int k = run.count; k < m; ++k) {
        run.lfo0[k] = run.lfo1[k] = 0.0;
        for (int v = 0; v < 6; ++v) {
            run.voicePhase[v][k] = 0.0;
            run.drift[v][k] = 0.0f;
        }
        if (in.shapedLfo != nullptr)
            for (int r = 0; r < lanes; ++r) run.shapedLfo[r][k] = 0.0f;
    }
    alignas(32) float shaped[EnsembleSineBatch::kMax][kRun];
    alignas(32) float own[EnsembleSineBatch::kMax][kRun];
    alignas(32) float second[EnsembleSineBatch::kMax][kRun];
    for (int e = 0; e < b.shapedCount; ++e) {
        for (int k = 0; k < m; k += 4)
            storeLanes(shaped[e] + k, turnsToRadians(6.2831855f, (b.shapedShare[e] + quadLoad(run.lfo0 + k)) + b.shapedOffset[e]));
        sinesInPlace(shaped[e], m);
    }
    for (int e = 0; e < b.ownCount; ++e) {
        const double* phase = run.voicePhase[b.ownVoice[e]];
        for (int k = 0; k < m; k += 4) storeLanes(own[e] + k, turnsToRadians(kTurnF, quadLoad(phase + k) + b.ownOffsetShare[e]));
        sinesInPlace(own[e], m);
    }
    // The float work in whole vectors (eight samples on AVX2), the double work four samples at a time.
#ifdef __AVX2__
    using Floats = Float8;
    using Ints = Int8;
    constexpr int kStep = 8;
#else
    using Floats = Float4;
    using Ints = Int4;
    constexpr int kStep = 4;
#endif
    alignas(32) float turns[kRun];
    for (int k = 0; k < m; k += 4) storeLanes(turns + k, kTurnF * floatsOf(quadLoad(run.lfo1 + k)));
    for (int e = 0; e < b.secondCount; ++e) {
        for (int k = 0; k < m; k += kStep)
            storeLanes(second[e] + k, (b.secondVoicePart[e] + loadLanes<Floats>(turns + k)) + b.secondSidePart[e]);
        sinesInPlace(second[e], m);
    }
    for (int r = 0; r < lanes; ++r) {
        const float* const lfoIn = in.shapedLfo != nullptr ? run.shapedLfo[r] : shaped[b.shapedAt[r]];
        const float* const ownIn = own[in.ownSines ? b.ownAt[r] - b.shapedCount : 0];
        const float* const secondIn = second[r];
        const float* const drift = run.drift[b.voice[r]];
        const float depth = in.detailDepth ? (in.depthControl * in.details[b.depthDetail[r]]) * 0.01f : in.depth;
        const float wanderScale = (in.driftDetail * depth) * 0.002f;
        const float centre = (in.spreadDepth * (b.spanShare[r] - 0.5f)) * 0.16f + in.centreMs;
        for (int k = 0; k < m; k += kStep) {
            Floats lfo = loadLanes<Floats>(lfoIn + k);
            if (in.ownSines) lfo = 0.88f * lfo + 0.12f * loadLanes<Floats>(ownIn + k);
            const Floats wander = wanderScale * loadLanes<Floats>(drift + k);
            Floats ms = ((centre + lfo * depth) + loadLanes<Floats>(secondIn + k) * in.secondDepth) + wander;
            ms = select(ms < 0.5f, Floats{} + 0.5f, ms);
            storeLanes(run.delayMs[r] + k, ms);
            const Floats scaled = ms * in.samplesPerMs;
            storeLanes(run.delay[r] + k, scaled);
        }
        for (int k = 0; k < m; k += 4) {
            const Quad at = quadOf(loadLanes<Float4>(run.delay[r] + k));
            const Int4 i = select(within(at, 0.0, in.last), truncated(at), Int4{} + EnsembleRun::kBeyond);
            storeLanes(run.index[r] + k, i);
            storeLanes(run.fraction[r] + k, floatsOf(at - quadOf(i)));
        }
    }
    for (int k = 0; k < m; k += kStep) {
        Ints far = loadLanes<Ints>(run.index[0] + k);
        for (int r = 1; r < lanes; ++r) {
            const Ints i = loadLanes<Ints>(run.index[r] + k);
            far = select(i > far, i, far);
        }
        storeLanes(run.farthest + k, far);
    }
}

[[gnu::always_inline]] inline void ensembleAdvanceKernel(double* phase, const double* step, int count) noexcept {
#ifdef __AVX__
    const Double4 p = loadLanes<Double4>(phase), a = p + loadLanes<Double4>(step);
    storeLanes(phase, select(Long4{0, 1, 2, 3} < count, a - floorLanes(a), p));
    if (count > 4) {
        const Double2 q = loadLanes<Double2>(phase + 4), b = q + loadLanes<Double2>(step + 4);
        storeLanes(phase + 4, select(Long2{4, 5} < count, b - floorLanes(b), q));
    }
#else
    for (int v = 0; v < count; ++v) {
        phase[v] += step[v];
        phase[v] -= floorOf(phase[v]);
    }
#endif
}

// ensembleAdvanceKernel over a run, the phases kept in registers (AVX2) or taken voice by voice (SSE2).
[[gnu::always_inline]] inline void ensembleAdvanceRunKernel(double* phase, const double* step, int count, int samples,
                                                            EnsembleRun& run) noexcept {
#ifdef __AVX__
    Double4 p = loadLanes<Double4>(phase);
    Double2 q = loadLanes<Double2>(phase + 4);
    const Double4 stepLow = loadLanes<Double4>(step);
    const Double2 stepHigh = loadLanes<Double2>(step + 4);
    const Long4 movesLow = Long4{0, 1, 2, 3} < count;
    const Long2 movesHigh = Long2{4, 5} < count;
    for (int k = 0; k < samples; ++k) {
        for (int v = 0; v < 4; ++v) run.voicePhase[v][k] = p[v];
        run.voicePhase[4][k] = q[0];
        run.voicePhase[5][k] = q[1];
        const Double4 a = p + stepLow;
        p = select(movesLow, a - floorLanes(a), p);
        if (count > 4) {
            const Double2 b = q + stepHigh;
            q = select(movesHigh, b - floorLanes(b), q);
        }
    }
    storeLanes(phase, p);
    storeLanes(phase + 4, q);
#else
    for (int v = 0; v < 6; ++v) {
        double p = phase[v];
        for (int k = 0; k < samples; ++k) {
            run.voicePhase[v][k] = p;
            if (v < count) {
                p += step[v];
                p -= floorOf(p);
            }
        }
        phase[v] = p;
    }
#endif
}

}  // namespace
}  // namespace kv25::detail
