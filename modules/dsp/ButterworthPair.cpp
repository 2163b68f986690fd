// Design of the Butterworth pair's low-pass sections.
#include "dsp/ButterworthPair.h"
#include "dsp/Numeric.h"

#include <emmintrin.h>

#include <cmath>
#include <numbers>

namespace kv25 {

namespace {

// guardSample on each lane: zero, subnormal and non-finite values become 0.
inline __m128 guardLanes(__m128 x) noexcept {
    const __m128i e = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7F800000));
    const __m128i drop = _mm_or_si128(_mm_cmpeq_epi32(e, _mm_setzero_si128()), _mm_cmpeq_epi32(e, _mm_set1_epi32(0x7F800000)));
    return _mm_andnot_ps(_mm_castsi128_ps(drop), x);
}

// One section of each channel in lanes 0 and 1.
struct SectionLanes {
    __m128 b0, b1, b2, a1, a2, z1, z2;
    SectionLanes(const BiquadSection& l, const BiquadSection& r) noexcept
        : b0(_mm_setr_ps(l.b0, r.b0, 0.0f, 0.0f)), b1(_mm_setr_ps(l.b1, r.b1, 0.0f, 0.0f)),
          b2(_mm_setr_ps(l.b2, r.b2, 0.0f, 0.0f)), a1(_mm_setr_ps(l.a1, r.a1, 0.0f, 0.0f)),
          a2(_mm_setr_ps(l.a2, r.a2, 0.0f, 0.0f)), z1(_mm_setr_ps(l.z1, r.z1, 0.0f, 0.0f)),
          z2(_mm_setr_ps(l.z2, r.z2, 0.0f, 0.0f)) {}
    __m128 step(__m128 x) noexcept {  // biquadSectionStep's operations in its order
        x = guardLanes(x);
        const __m128 y = guardLanes(_mm_add_ps(_mm_mul_ps(b0, x), z1));
        z1 = guardLanes(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), z2));
        z2 = guardLanes(_mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y)));
        return y;
    }
    void store(BiquadSection& l, BiquadSection& r) const noexcept {
        alignas(16) float v1[4], v2[4];
        _mm_store_ps(v1, z1);
        _mm_store_ps(v2, z2);
        l.z1 = v1[0];
        r.z1 = v1[1];
        l.z2 = v2[0];
        r.z2 = v2[1];
    }
};

// max() written so that a NaN first argument stays NaN (std::fmax would hide it).
double maxKeepNaN(double x, double floor) noexcept { return x < floor ? floor : x; }
}  // namespace

void designLowpassSection(BiquadSection& section, double designRate, double cutoffHz, double q) noexcept {
    const double rate = maxKeepNaN(designRate, 1.0);
    const double limit = 0.45 * rate;  // keeps the corner clear of Nyquist
    const double f = cutoffHz > limit ? limit : maxKeepNaN(cutoffHz, 10.0);
    const double w = kTwoPi * f / rate;
    const double c = std::cos(w);
    const double s = std::sin(w);
    const double alpha = s / (2.0 * maxKeepNaN(q, 0.05));
    const double a0 = 1.0 + alpha;
    section.b0 = static_cast<float>((1.0 - c) * 0.5 / a0);
    section.b1 = static_cast<float>((1.0 - c) / a0);
    section.b2 = section.b0;
    section.a1 = static_cast<float>(-2.0 * c / a0);
    section.a2 = static_cast<float>((1.0 - alpha) / a0);
}

void filterPairSteps(ButterworthPair& left, ButterworthPair& right, const float* y, float* out) noexcept {
    if (left.factor == 1 || right.factor == 1) {  // a pass-through channel: one step at a time
        for (int j = 0; j < 3; ++j) {
            filterPairStep(left, y[j]);
            filterPairStep(right, y[4 + j]);
        }
        out[0] = filterPairStep(left, y[3]);
        out[1] = filterPairStep(right, y[7]);
        return;
    }
    SectionLanes first(left.first, right.first), second(left.second, right.second);
    __m128 v = _mm_setzero_ps();
    for (int j = 0; j < 4; ++j) v = second.step(first.step(_mm_setr_ps(y[j], y[4 + j], 0.0f, 0.0f)));
    first.store(left.first, right.first);
    second.store(left.second, right.second);
    alignas(16) float last[4];
    _mm_store_ps(last, v);
    out[0] = last[0];
    out[1] = last[1];
}

void setupButterworthPair(ButterworthPair& pair, double sampleRate, int factor) noexcept {
    pair.factor = factor >= 4 ? 4 : (factor >= 2 ? 2 : 1);
    if (pair.factor > 1) {
        const double designRate = maxKeepNaN(sampleRate, 1.0) * pair.factor;
        const double cutoff = maxKeepNaN(0.45 * sampleRate, 10.0);  // Hz, 0.45 of the base rate
        designLowpassSection(pair.first, designRate, cutoff, kButterworthQ1);
        designLowpassSection(pair.second, designRate, cutoff, kButterworthQ2);
    }
    clearFilterPair(pair);
}

}  // namespace kv25
