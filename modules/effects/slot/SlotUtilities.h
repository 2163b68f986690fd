// Small routines around the slot's per-type processing: tempo divisions, a percent curve, the 1024-point
// transform of the spectral type and the bell bands of the parametric equalizer.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/ButterworthPair.h"
#include "dsp/CurveTables.h"
#include "dsp/Xorshift.h"  // the slot's random draws

namespace kv25 {

// Length in beats of tempo division index (clamped 0..12): straight, dotted and triplet 1/16 .. 1.
float divisionToBeats(int index) noexcept;

// The modulation shapes of the slot's LFOs at a phase in cycles: 1 triangle, 2 square, 3 rising saw, any other
// shape the sine; -1..1.
inline float lfoShape(double phase, int shape) noexcept {
    const float f = static_cast<float>(phase - std::floor(phase));
    switch (shape) {
        case 1: return 1.0f - 4.0f * std::fabs(f - 0.5f);
        case 2: return f < 0.5f ? 1.0f : -1.0f;
        case 3: return 2.0f * f - 1.0f;
        default: return std::sin(6.2831855f * f);
    }
}

// tanh of a float through the shared table (tanh itself costs several times as much on the audio path).
inline float tableTanh(float x) noexcept { return static_cast<float>(fastTanh(static_cast<double>(x))); }

// sin^2 of p x pi/200 with p clamped to 0..100; a non-finite input gives 0.
float sineSquaredPercent(float percent) noexcept;

// 1024 complex values as interleaved (real, imaginary) floats: 2048 floats. The forward transform is
// unscaled, the inverse scales by 1/1024.
inline constexpr int kFftSize = 1024;
void fftInPlace1024(float* interleaved, bool inverse) noexcept;

// One bell band of the four-band parametric equalizer, with the inputs of its last update.
struct ParamEqBand {
    BiquadSection section;
    float sampleRate = 0.0f;
    float frequency = 0.0f;
    float gainDb = 0.0f;
    float q = 0.0f;
    bool valid = false;
};

// Single-precision cookbook bell; free when called again with the same four inputs. A non-finite gain
// counts as 0 dB and a NaN frequency or Q takes its lower limit, so the coefficients stay finite.
void setPeakingBand(ParamEqBand& band, float sampleRate, float frequency, float gainDb, float q) noexcept;

// One sample; a non-finite output gives 0, otherwise it is clamped to +-32. The state is not flushed.
inline float paramEqBandStep(ParamEqBand& band, float x) noexcept {
    BiquadSection& b = band.section;
    const float y = b.b0 * x + b.z1;
    b.z1 = b.b1 * x - b.a1 * y + b.z2;
    b.z2 = b.b2 * x - b.a2 * y;
    if (!(y - y == 0.0f)) return 0.0f;  // infinite or NaN
    return y > 32.0f ? 32.0f : (y < -32.0f ? -32.0f : y);
}

}  // namespace kv25
