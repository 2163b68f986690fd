// Fourth-order Butterworth low-pass (two biquad sections) that guards oversampled processing in an effect slot.
#pragma once

#include <cstdint>

#include "dsp/Numeric.h"

namespace kv25 {

// Transposed direct form II section; a0 is normalised to 1.
struct BiquadSection {
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;
};

// factor 1 passes samples through untouched; 2 and 4 filter at that multiple of the base rate.
struct ButterworthPair {
    int32_t factor = 1;
    BiquadSection first;
    BiquadSection second;
};

// Section Q values of a fourth-order Butterworth response: 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
inline constexpr double kButterworthQ1 = 0.541196100146197;
inline constexpr double kButterworthQ2 = 1.306562964876377;

// Cookbook low-pass coefficients at designRate; the state words are left alone.
void designLowpassSection(BiquadSection& section, double designRate, double cutoffHz, double q) noexcept;

// Chooses the factor (4, 2 or 1), designs both sections with the corner at 0.45 x sampleRate, clears the state.
void setupButterworthPair(ButterworthPair& pair, double sampleRate, int factor) noexcept;

inline void clearBiquadSection(BiquadSection& section) noexcept {
    section.z1 = 0.0f;
    section.z2 = 0.0f;
}

inline void clearFilterPair(ButterworthPair& pair) noexcept {
    clearBiquadSection(pair.first);
    clearBiquadSection(pair.second);
}

// Zero, subnormal and non-finite values are replaced by 0 at the input, at the output and in both state words.
inline float biquadSectionStep(BiquadSection& s, float x) noexcept {
    x = guardSample(x);
    const float y = guardSample(s.b0 * x + s.z1);
    s.z1 = guardSample(s.b1 * x - s.a1 * y + s.z2);
    s.z2 = guardSample(s.b2 * x - s.a2 * y);
    return y;
}

inline float filterPairStep(ButterworthPair& pair, float x) noexcept {
    if (pair.factor == 1) return x;
    return biquadSectionStep(pair.second, biquadSectionStep(pair.first, x));
}

// A curve run four times per sample on the points previous + (x - previous) j / 4, j = 1..4, each result
// through the pair; returns the last. The fourth point is x itself: previous + (x - previous) x 1 need not
// round to x.
template <typename Curve>
inline float oversampledCurve(ButterworthPair& pair, float previous, float x, const Curve& curve) noexcept {
    const float step = x - previous;
    filterPairStep(pair, curve(previous + step * 0.25f));
    filterPairStep(pair, curve(previous + step * 0.5f));
    filterPairStep(pair, curve(previous + step * 0.75f));
    return filterPairStep(pair, curve(x));
}

// oversampledCurve for both channels at once: the eight points (the left's four, then the right's) and the
// curve on all of them in one call, so that it can work on them side by side; points(x, y) fills y[0..7] from
// x[0..7]. The pairs stay one step at a time: each is a chain of dependent steps, and the two channels'
// chains already overlap in the processor.
template <typename Points>
inline void oversampledCurvePair(ButterworthPair& left, ButterworthPair& right, const float* previous, const float* x,
                                 const Points& points, float* out) noexcept {
    float at[8], y[8];
    for (int ch = 0; ch < 2; ++ch) {
        const float step = x[ch] - previous[ch];
        at[4 * ch] = previous[ch] + step * 0.25f;
        at[4 * ch + 1] = previous[ch] + step * 0.5f;
        at[4 * ch + 2] = previous[ch] + step * 0.75f;
        at[4 * ch + 3] = x[ch];
    }
    points(at, y);
    for (int j = 0; j < 3; ++j) {
        filterPairStep(left, y[j]);
        filterPairStep(right, y[4 + j]);
    }
    out[0] = filterPairStep(left, y[3]);
    out[1] = filterPairStep(right, y[7]);
}

}  // namespace kv25
