// Three-band dynamics: set-up of the split and the band laws, and the per-sample process.
#include "effects/units/ThreeBandDynamics.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "dsp/FloatLanes.h"
#include "dsp/Numeric.h"

namespace kv25 {
namespace {

constexpr float kButterworthQ = 0.70710677f;
constexpr float kSilent = 1e-20f;         // a band whose signal and envelope are below this is left out
constexpr float kLog10Of2x20 = 6.0205999f;  // 20 log10(x) = 6.0206 log2(x)
constexpr float kDbToLog2 = 0.16609640f;    // 10^(dB / 20) = 2^(0.1661 dB)

// Lanes 0 and 1 (a band's left and right) into p[0], p[1].
inline void storePairOf(float* p, __m128 v) noexcept { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }

// A ratio of 100 or more counts as infinite.
float inverseRatio(float ratio) noexcept { return ratio >= 100.0f ? 0.0f : 1.0f / ratio; }

// The soft knee: 0 up to -knee/2, the parabola to knee/2, the value itself beyond (a hard knee below 1e-6 dB).
float kneeLaw(float value, float knee) noexcept {
    if (knee < 1e-6f) return std::max(value, 0.0f);
    const float half = 0.5f * knee;
    if (value <= -half) return 0.0f;
    if (value < half) return (half + value) * (half + value) / (2.0f * knee);
    return value;
}

}  // namespace

void setupThreeBandDynamics(ThreeBandDynamics& unit, ThreeBandDynamicsSettings& s) noexcept {
    for (ThreeBandDynamicsSettings::Band& b : s.bands) {
        b.lowerThresholdDb = clampFiniteOr(b.lowerThresholdDb, -80.0f, 0.0f, -36.0f);
        b.upperThresholdDb = clampFiniteOr(b.upperThresholdDb, -80.0f, 0.0f, -6.0f);
        b.upwardRatio = clampFiniteOr(b.upwardRatio, 0.25f, 101.0f, 1.0f);
        b.downwardRatio = clampFiniteOr(b.downwardRatio, 0.75f, 101.0f, 1.5f);
        b.makeupDb = clampFiniteOr(b.makeupDb, -24.0f, 24.0f, 0.0f);
    }
    s.amount = clampFiniteOr(s.amount, 0.0f, 1.0f, 1.0f);
    s.lowCrossoverHz = clampFiniteOr(s.lowCrossoverHz, 30.0f, 3000.0f, 150.0f);
    s.highCrossoverHz = std::max(clampFiniteOr(s.highCrossoverHz, 300.0f, 15000.0f, 2500.0f), 1.05f * s.lowCrossoverHz);
    s.attackMs = clampFiniteOr(s.attackMs, 0.02f, 200.0f, 2.0f);
    s.releaseMs = clampFiniteOr(s.releaseMs, 1.0f, 5000.0f, 45.0f);
    s.inputDb = clampFiniteOr(s.inputDb, -24.0f, 24.0f, 0.0f);
    s.outputDb = clampFiniteOr(s.outputDb, -24.0f, 24.0f, 0.0f);
    s.kneeDb = clampFiniteOr(s.kneeDb, 0.0f, 40.0f, 20.0f);

    const double rate = unit.sampleRate;
    if (s.lowCrossoverHz != unit.lowCrossover || s.highCrossoverHz != unit.highCrossover) {
        unit.lowCrossover = s.lowCrossoverHz;
        unit.highCrossover = s.highCrossoverHz;
        for (int i = 0; i < 12; ++i) {
            const bool lowPass = i % 4 < 2;  // S1, S2 | S3, S4 | S5, S6 | S7, S8 | S9, S10 | S11, S12
            designBiquadSection(unit.sections[static_cast<std::size_t>(i)], rate, lowPass ? kBiquadLowPass : kBiquadHighPass,
                                i < 4 ? s.lowCrossoverHz : s.highCrossoverHz, 0.0f, kButterworthQ);
        }
    }
    unit.attack = static_cast<float>(std::exp(-1.0 / (static_cast<double>(s.attackMs) * 0.001 * rate)));
    unit.release = static_cast<float>(std::exp(-1.0 / (static_cast<double>(s.releaseMs) * 0.001 * rate)));
    unit.inputGain = static_cast<float>(std::pow(10.0, static_cast<double>(s.amount * s.inputDb) / 20.0));
    unit.outputGain = static_cast<float>(std::pow(10.0, static_cast<double>(s.amount * s.outputDb) / 20.0));
    unit.settings = s;
}

void ThreeBandDynamics::prepare(double rate, int) {
    sampleRate = std::isfinite(rate) ? std::max(rate, 1000.0) : 48000.0;
    lowCrossover = highCrossover = -1.0f;  // the sections belong to the old rate
    ThreeBandDynamicsSettings stored = settings;
    setupThreeBandDynamics(*this, stored);
    reset();
}

void ThreeBandDynamics::reset() noexcept {
    for (StereoBiquad& s : sections) s.clear();
    envelope = {};
    meter = 0.0f;
}

void threeBandDynamicsProcess(ThreeBandDynamics& unit, float& left, float& right) noexcept {
    const ThreeBandDynamicsSettings& s = unit.settings;
    std::array<StereoBiquad, 12>& S = unit.sections;
    float band[3][2] = {};  // low, middle, high per channel
    // Two sections at a time on both channels (lanes: left and right of one, then of the other).
    const __m128 in = _mm_mul_ps(_mm_setr_ps(left, right, left, right), _mm_set1_ps(unit.inputGain));
    __m128 rest = in;  // the part above the low split, in lanes 0 and 1
    if (s.lowSplit) {
        const __m128 parts = biquadStepPair(S[1], S[3], biquadStepPair(S[0], S[2], in));
        __m128 low = parts;
        if (s.highSplit && !s.parallel) {  // the high split's all-pass turn, so the bands sum flat
            const __m128 turned = biquadStepPair(S[9], S[11], biquadStepPair(S[8], S[10], _mm_movelh_ps(parts, parts)));
            low = lanes::guardLanes(_mm_add_ps(turned, _mm_movehl_ps(turned, turned)));
        }
        storePairOf(band[0], low);
        rest = _mm_movehl_ps(parts, parts);
    }
    if (s.highSplit) {
        float upper[4];
        _mm_storeu_ps(upper, biquadStepPair(S[5], S[7], biquadStepPair(S[4], S[6], _mm_movelh_ps(rest, s.parallel ? in : rest))));
        for (int ch = 0; ch < 2; ++ch) {
            band[1][ch] = upper[ch];
            band[2][ch] = upper[2 + ch];
        }
    } else {
        storePairOf(band[1], rest);
    }

    float outL = 0.0f, outR = 0.0f;
    float meter = 0.0f;
    for (int b = 0; b < 3; ++b) {
        if ((b == 0 && !s.lowSplit) || (b == 2 && !s.highSplit)) continue;
        const ThreeBandDynamicsSettings::Band& p = s.bands[static_cast<std::size_t>(b)];
        const float d = 0.1f * std::max(std::fabs(band[b][0]), std::fabs(band[b][1]));
        float& env = unit.envelope[static_cast<std::size_t>(b)];
        const float a = env < d ? unit.attack : unit.release;
        env = env * a + (1.0f - a) * d;
        if (d < kSilent && env < kSilent) {
            env = 0.0f;
            continue;
        }
        float dB = kLog10Of2x20 * std::log2(std::max(env, 1e-12f));
        if (s.parallel) dB = std::max(dB, -100.0f);
        const float over = kneeLaw(dB - p.upperThresholdDb, s.kneeDb);
        const float under = kneeLaw(p.lowerThresholdDb - dB, s.kneeDb);
        const float g = p.makeupDb + (inverseRatio(p.downwardRatio) - 1.0f) * over;
        const float u = (1.0f - inverseRatio(p.upwardRatio)) * under;
        float total = s.parallel ? g * s.amount + std::min(u * s.amount, 36.15f) : (g + u) * s.amount;
        total = std::clamp(total, -80.0f, 60.0f);
        meter = std::max(meter, std::max(p.makeupDb - total, 0.0f));
        const float gain = std::exp2(kDbToLog2 * total) * unit.outputGain;
        outL += band[b][0] * gain;
        outR += band[b][1] * gain;
    }
    unit.meter = meter;
    left = guardSample(outL);
    right = guardSample(outR);
}

}  // namespace kv25
