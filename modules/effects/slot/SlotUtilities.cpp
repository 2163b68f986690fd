// Tempo divisions, percent curve, 1024-point transform and parametric bell bands of the effect slot.
#include "effects/slot/SlotUtilities.h"

#include <cmath>
#include <utility>

namespace kv25 {

// The index packs a base length and a variant as 3 x base + variant: 7 gives 0.25 x 1.5 = 0.375.
// The clamp keeps i / 3 inside kBase and makes 12, the straight 1, the last choice.
float divisionToBeats(int index) noexcept {
    static constexpr float kBase[5] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f};  // 1/16 .. 1 beat
    const int i = index < 0 ? 0 : (index > 12 ? 12 : index);
    const int variant = i % 3;  // 0 straight, 1 dotted, 2 triplet
    const float factor = variant == 1 ? 1.5f : (variant == 2 ? 0.6666667f : 1.0f);
    return kBase[i / 3] * factor;
}

float sineSquaredPercent(float percent) noexcept {
    // Tested before the clamp, so infinity gives 0 rather than the full value, and NaN cannot slip
    // through the comparisons.
    if (!std::isfinite(percent)) return 0.0f;
    const float p = percent < 0.0f ? 0.0f : (percent > 100.0f ? 100.0f : percent);
    const float s = std::sin(p * 0.015707964f);  // pi / 200
    return s * s;
}

// Radix-2 transform without scratch memory: bit-reversed reordering first, then ten passes of
// butterflies that each double the block length.
void fftInPlace1024(float* data, bool inverse) noexcept {
    constexpr int kBits = 10;  // 1024 = 2^10
    for (int i = 0; i < kFftSize; ++i) {
        int r = 0;
        for (int b = 0; b < kBits; ++b) r |= ((i >> b) & 1) << (kBits - 1 - b);
        // Swaps each pair once; without the test the second visit would undo the first. Index 1
        // trades places with 512.
        if (i < r) {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
    constexpr float kTwoPi = 6.28318530717958647692f;
    const float sign = inverse ? 1.0f : -1.0f;
    for (int d = 2; d <= kFftSize; d <<= 1) {
        const float angle = sign * kTwoPi / static_cast<float>(d);
        const float stepRe = std::cos(angle), stepIm = std::sin(angle);
        const int half = d / 2;
        for (int start = 0; start < kFftSize; start += d) {
            // The twiddle restarts at 1 for each block, so rounding error from the recurrence
            // below cannot build up across blocks.
            float wr = 1.0f, wi = 0.0f;
            for (int j = 0; j < half; ++j) {
                float* u = data + 2 * (start + j);
                float* v = data + 2 * (start + j + half);
                const float tr = wr * v[0] - wi * v[1];
                const float ti = wr * v[1] + wi * v[0];
                const float ur = u[0], ui = u[1];
                u[0] = ur + tr;
                u[1] = ui + ti;
                v[0] = ur - tr;
                v[1] = ui - ti;
                // Held in nr because the next line still needs the old wr.
                const float nr = wr * stepRe - wi * stepIm;
                wi = wr * stepIm + wi * stepRe;
                wr = nr;
            }
        }
    }
    if (inverse) {
        for (int i = 0; i < 2 * kFftSize; ++i) data[i] *= 0.0009765625f;  // 1 / 1024
    }
}

// Recomputes only the coefficients and leaves the delay state z1 and z2 alone, so a running band
// keeps its history.
void setPeakingBand(ParamEqBand& band, float sampleRate, float frequency, float gainDb, float q) noexcept {
    // Compares the raw inputs, before any limiting. NaN never equals itself, so a NaN input
    // recomputes on every call.
    if (band.valid && band.sampleRate == sampleRate && band.frequency == frequency && band.gainDb == gainDb &&
        band.q == q)
        return;
    band.sampleRate = sampleRate;
    band.frequency = frequency;
    band.gainDb = gainDb;
    band.q = q;
    band.valid = true;
    BiquadSection& b = band.section;
    constexpr float kTwoPi = 6.28318530717958647692f;
    const float limit = 0.45f * sampleRate;
    // NaN fails the comparison, and fmax then returns its other operand, 10. At 48000 Hz the upper
    // limit is 21600.
    const float f = frequency > limit ? limit : std::fmax(frequency, 10.0f);
    const float w = kTwoPi * f / sampleRate;
    const float gain = std::isfinite(gainDb) ? gainDb : 0.0f;
    // A is the square root of the linear gain, as the response at the centre is A squared: +12 dB
    // gives A = 1.995 and a peak of 3.98.
    const float A = std::pow(10.0f, gain * 0.5f * 0.05f);  // 10^(gain / 40)
    const float alpha = std::sin(w) / (2.0f * std::fmax(q, 0.2f));
    // Dividing by d normalises the leading feedback coefficient to 1, which paramEqBandStep relies
    // on.
    const float d = 1.0f + alpha / A;
    b.b0 = (1.0f + alpha * A) / d;
    b.b1 = -2.0f * std::cos(w) / d;
    b.a1 = b.b1;
    b.b2 = (1.0f - alpha * A) / d;
    b.a2 = (1.0f - alpha / A) / d;
}

}  // namespace kv25
