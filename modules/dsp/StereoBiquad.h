// Two-channel biquad with shared coefficients, its cookbook designs and the five-band equalizer set-up.
#pragma once

#include <emmintrin.h>

#include "dsp/FloatLanes.h"
#include "dsp/Numeric.h"

namespace kv25 {

// Transposed direct form II, a0 normalised to 1; z1/z2 hold channel 0 then channel 1.
struct StereoBiquad {
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1[2] = {0.0f, 0.0f};
    float z2[2] = {0.0f, 0.0f};

    void clear() noexcept { z1[0] = z1[1] = z2[0] = z2[1] = 0.0f; }
};

// Section kinds of designBiquadSection; any other value designs a high shelf.
enum BiquadKind : int {
    kBiquadLowShelf = 0,
    kBiquadBell = 1,
    kBiquadHighPass = 2,
    kBiquadHighShelf = 3,
    kBiquadLowPass = 4,
    kBiquadBandPass = 5,  // constant 0 dB peak gain
};

// Cookbook coefficients with the frequency clamped to 10..0.45 x rate, Q to 0.05..20 and A = 10^(gain/40).
// A NaN frequency or Q lands on the lower clamp and a non-finite gain counts as 0 dB, so no NaN coefficient
// can poison the state. The state words are untouched.
void designBiquadSection(StereoBiquad& section, double sampleRate, int kind, float frequency, float gainDb,
                         float q) noexcept;

// bands holds frequency Hz, gain dB and Q of bands 1..5 (15 floats): low shelf, three bells, high shelf.
// Gains are clamped to +-36 dB and scaled by clamp(scale, 0, 1); states untouched.
void designFiveBand(StereoBiquad (&sections)[5], double sampleRate, const float* bands, float scale) noexcept;

// Below this magnitude on both words a section's state is cleared: zeroing one word alone leaves the other
// to run on through the section's denominator, which keeps a low, narrow section cycling just above it.
inline constexpr float kBiquadStateFloor = 1e-30f;

// One sample of one channel; no subnormal or non-finite value is stored or returned, and a state decayed
// below kBiquadStateFloor on both words becomes exactly 0.
inline float biquadStep(StereoBiquad& s, float x, int channel) noexcept {
    const int ch = channel & 1;
    const float y = s.b0 * x + s.z1[ch];
    const float n1 = s.b1 * x - s.a1 * y + s.z2[ch];
    const float n2 = s.b2 * x - s.a2 * y;
    const bool settled = std::fabs(n1) < kBiquadStateFloor && std::fabs(n2) < kBiquadStateFloor;
    s.z1[ch] = settled ? 0.0f : guardSample(n1);
    s.z2[ch] = settled ? 0.0f : guardSample(n2);
    return guardSample(y);
}

// Two sections' steps on both channels side by side: lanes [a channel 0, a channel 1, b channel 0, b channel 1]
// of x and of the result, each lane biquadStep's operations in its order, so the same bits.
inline __m128 biquadStepPair(StereoBiquad& a, StereoBiquad& b, __m128 x) noexcept {
    const auto both = [](float p, float q) noexcept { return _mm_setr_ps(p, p, q, q); };
    const auto words = [](const float* p, const float* q) noexcept {
        return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)), reinterpret_cast<const __m64*>(q));
    };
    const __m128 y = _mm_add_ps(_mm_mul_ps(both(a.b0, b.b0), x), words(a.z1, b.z1));
    const __m128 n1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(both(a.b1, b.b1), x), _mm_mul_ps(both(a.a1, b.a1), y)), words(a.z2, b.z2));
    const __m128 n2 = _mm_sub_ps(_mm_mul_ps(both(a.b2, b.b2), x), _mm_mul_ps(both(a.a2, b.a2), y));
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), floor = _mm_set1_ps(kBiquadStateFloor);
    const __m128 settled = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(n1, magnitude), floor), _mm_cmplt_ps(_mm_and_ps(n2, magnitude), floor));
    const __m128 z1 = _mm_andnot_ps(settled, lanes::guardLanes(n1)), z2 = _mm_andnot_ps(settled, lanes::guardLanes(n2));
    _mm_storel_pi(reinterpret_cast<__m64*>(a.z1), z1);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b.z1), z1);
    _mm_storel_pi(reinterpret_cast<__m64*>(a.z2), z2);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b.z2), z2);
    return lanes::guardLanes(y);
}

}  // namespace kv25
