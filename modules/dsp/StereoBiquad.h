// Two-channel biquad with shared coefficients, its cookbook designs and the five-band equalizer set-up.
#pragma once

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

}  // namespace kv25
