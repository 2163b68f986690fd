// Set-up of the drawn-curve three-band unit: Butterworth split sections, curve points, smoothing coefficients.
#include "effects/units/DynamicsCurve.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace kv25 {
namespace {
constexpr float kButterworthQ = 0.70710677f;

float finiteOr(float x, float fallback) noexcept { return std::isfinite(x) ? x : fallback; }

// Breakpoint levels of the curve points, dB.
constexpr float kLevels[kCurvePointsPerBand] = {-80.0f, -60.0f, -50.457577f, -40.0f, -30.457575f, -20.0f, -10.457575f, 0.0f};

// The curve's gain at a level: linear in dB between breakpoints, the end segments extended.
float curveGainDb(const float* points, float level) noexcept {
    int k = 6;
    for (int i = 1; i < 7; ++i)
        if (level <= kLevels[i]) {
            k = i - 1;
            break;
        }
    const float t = points[k] + (points[k + 1] - points[k]) * (level - kLevels[k]) / (kLevels[k + 1] - kLevels[k]);
    return std::clamp(t, -60.0f, 48.0f);
}
}  // namespace

void DynamicsCurveUnit::prepare(double rate, int) noexcept {
    sampleRate = rate >= 1.0 ? rate : 1.0;  // a NaN rate gives 1
    envelopeSlow = static_cast<float>(std::exp(-1.0 / (0.01 * sampleRate)));
    envelopeFast = static_cast<float>(std::exp(-1.0 / (0.001 * sampleRate)));
    lowSplit = highSplit = -1.0f;  // the sections were designed for the old rate
    reset();
}

void DynamicsCurveUnit::reset() noexcept {
    for (StereoBiquad& s : sections) s.clear();
    power = {};
    gain = {};
}

void setupDynamicsCurve(DynamicsCurveUnit& unit, float lowSplit, float highSplit, float attackMs, float releaseMs,
                        const float* points) noexcept {
    const double rate = unit.sampleRate;
    const float lowMax = static_cast<float>(0.1 * rate);
    const float low = std::clamp(finiteOr(lowSplit, 20.0f), 20.0f, std::max(20.0f, lowMax));
    const float highMin = 1.2f * low;
    const float high = std::clamp(finiteOr(highSplit, highMin), highMin, std::max(highMin, static_cast<float>(0.4 * rate)));
    if (low != unit.lowSplit || high != unit.highSplit) {
        unit.lowSplit = low;
        unit.highSplit = high;
        for (int i = 0; i < 12; ++i) {
            const bool lowPass = (i % 4) < 2;
            designBiquadSection(unit.sections[static_cast<std::size_t>(i)], rate, lowPass ? kBiquadLowPass : kBiquadHighPass,
                                i < 4 ? low : high, 0.0f, kButterworthQ);
        }
    }
    for (std::size_t i = 0; i < unit.points.size(); ++i) unit.points[i] = finiteOr(points[i], 0.0f);
    const double attack = std::max(static_cast<double>(finiteOr(attackMs, 0.1f)), 0.1) * rate * 0.001;  // samples
    const double release = std::max(static_cast<double>(finiteOr(releaseMs, 0.1f)), 0.1) * rate * 0.001;
    unit.attack = static_cast<float>(std::exp(-1.0 / attack));
    unit.release = static_cast<float>(std::exp(-1.0 / release));
    unit.optionAttack = static_cast<float>(std::exp(-6.0 / attack));
    unit.optionRelease = static_cast<float>(std::exp(-0.5 / release));
}


void dynamicsCurveProcess(DynamicsCurveUnit& unit, float& left, float& right) noexcept {
    std::array<StereoBiquad, 12>& S = unit.sections;
    // Two sections at a time on both channels: the low and high parts of the low split, then the high split of
    // the high part and, so that the three bands sum flat, its all-pass turn of the low part.
    const __m128 parts = biquadStepPair(S[1], S[3], biquadStepPair(S[0], S[2], _mm_setr_ps(left, right, left, right)));
    float turned[4], upper[4];
    _mm_storeu_ps(turned, biquadStepPair(S[9], S[11], biquadStepPair(S[8], S[10], _mm_movelh_ps(parts, parts))));
    _mm_storeu_ps(upper, biquadStepPair(S[5], S[7], biquadStepPair(S[4], S[6], _mm_movehl_ps(parts, parts))));
    float band[3][2];
    for (int ch = 0; ch < 2; ++ch) {
        band[0][ch] = turned[ch] + turned[2 + ch];
        band[1][ch] = upper[ch];
        band[2][ch] = upper[2 + ch];
    }
    const float attack = unit.option ? unit.optionAttack : unit.attack;
    const float release = unit.option ? unit.optionRelease : unit.release;
    float outL = 0.0f, outR = 0.0f;
    for (int b = 0; b < 3; ++b) {
        const float l = band[b][0], r = band[b][1];
        const float p = (l * l + r * r) * 0.5f;
        unit.power[static_cast<std::size_t>(b)] = p;
        float& g = unit.gain[static_cast<std::size_t>(b)];
        if (unit.option && p < 1e-18f) {
            g = 0.0f;
            continue;
        }
        const float level = 10.0f * std::log10(std::max(2.0f * p, 1e-20f));
        const float target = curveGainDb(&unit.points[static_cast<std::size_t>(b * kCurvePointsPerBand)], level);
        const float o = g > target ? attack : release;
        g = (1.0f - o) * target + o * g;
        const float gain = std::exp2(0.16609640f * g);  // 10^(g / 20)
        outL += l * gain;
        outR += r * gain;
    }
    left = guardSample(outL);
    right = guardSample(outR);
}

}  // namespace kv25
