// Peak compressor: coefficient set-up and the per-sample gain computer.
#include "effects/units/PeakCompressor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"

namespace kv25 {

// Turns a stereo pair's peak level into one smoothed gain that both channels share, so the balance
// between them holds. Set-up derives the smoothing coefficients from the stored sample rate, so it
// has to run after prepare and again whenever the rate changes. Each step then updates the
// envelope, measures it in dB against the threshold and scales the pair in place.
void PeakCompressor::prepare(double rate, int) noexcept {
    sampleRate = std::isfinite(rate) ? std::max(rate, 1000.0) : 48000.0;
    reset();
}

void setupPeakCompressor(PeakCompressor& unit, float thresholdDb, float ratio, float attackMs, float releaseMs,
                         float kneeDb, float outputDb, bool autoGain) noexcept {
    unit.thresholdDb = clampFiniteOr(thresholdDb, -60.0f, 20.0f, -18.0f);
    unit.ratio = clampFiniteOr(ratio, 1.0f, 100.0f, 4.0f);
    unit.kneeDb = clampFiniteOr(kneeDb, 0.0f, 24.0f, 0.0f);
    const double perMs = 0.001 * unit.sampleRate;
    const double attack = static_cast<double>(clampFiniteOr(attackMs, 0.01f, 1000.0f, 1.0f));
    const double release = static_cast<double>(clampFiniteOr(releaseMs, 1.0f, 2000.0f, 100.0f));
    // Time constant in samples: 1 ms at 48 kHz gives 55.2, so a coefficient near 0.982.
    unit.attack = static_cast<float>(std::exp(-1.0 / (attack * perMs * 1.15)));
    unit.release = static_cast<float>(std::exp(-1.0 / (release * perMs * 0.56)));
    // Threshold -18 and ratio 4 give 0.75 * 18 * 0.707, about 9.5 dB of lift.
    const float automatic = autoGain ? -(1.0f - 1.0f / unit.ratio) * unit.thresholdDb * 0.70710677f : 0.0f;
    unit.makeup = static_cast<float>(std::pow(10.0, static_cast<double>(automatic + clampFiniteOr(outputDb, -24.0f, 24.0f, 0.0f)) / 20.0));
}

void peakCompressorStep(PeakCompressor& unit, float& left, float& right) noexcept {
    const float p = std::max(std::fabs(left), std::fabs(right));
    const float c = unit.envelope < p ? unit.attack : unit.release;
    float env = (1.0f - c) * p + c * unit.envelope;
    if (env < 1e-30f) env = 0.0f;  // keeps the release out of the subnormal range
    else if (!(env <= std::numeric_limits<float>::max())) env = 0.0f;  // a non-finite input is not kept
    unit.envelope = env;
    // The floor keeps the logarithm finite when the envelope is zero.
    const float dB = 20.0f * std::log10(std::max(env, 1e-12f)) - unit.thresholdDb;
    const float k = unit.kneeDb;
    float over;
    // The parabola meets both straight parts: with a 6 dB knee, over is 0 at -3, 0.75 at 0 and 3
    // at +3.
    if (k > 0.0f && std::fabs(dB) < 0.5f * k)
        over = (dB + 0.5f * k) * (dB + 0.5f * k) / (2.0f * k);
    else
        over = std::max(dB, 0.0f);
    unit.reductionDb = (1.0f - 1.0f / unit.ratio) * over;
    const float gain = std::exp2(-0.16609640f * unit.reductionDb) * unit.makeup;  // 10^(-dB / 20)
    left *= gain;
    right *= gain;
}

}  // namespace kv25
