// The springs: refresh every 32 samples, then per sample three delay lines with their dispersion chains.
#include "effects/units/SpringUnit.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"
#include "effects/units/AntialiasedTanh.h"
#include "effects/units/ReverbTank.h"

namespace kv25 {

// Runs three recirculating delay lines as springs. Each sample, a line's output passes through 24
// all-passes and an optional drive, is split into three bands with their own loop gains, and
// returns to the line together with the conditioned input. The output is tapped before the band
// gains and holds no direct signal. process calls refresh itself every 32 samples to turn the
// controls into coefficients, and reset zeroes the countdown so that the first sample does so
// before any are used.
void SpringUnit::prepare(double sampleRate, int) {
    rate = static_cast<float>(sampleRate);
    // At a size of 100 the longest spring reads 0.06179 x 1.35 = 83.4 ms back, well inside the
    // quarter second.
    for (DelayLine& line : lines) line.resize(saturatingTrunc(0.25 * sampleRate) + 32);
    reset();
}

void SpringUnit::reset() noexcept {
    for (DelayLine& line : lines) line.clear();
    for (auto& spring : stages)
        for (auto& stage : spring) stage.fill(0.0f);
    lowState = highState = {};
    inputDcState = inputLowCutState = {};
    driveMemory = {};
    refreshCountdown = 0;
    stageCounter = 0;
}

void SpringUnit::refresh(const float* c, const float* d) noexcept {
    const float r = rate;
    const float lim = 0.4f * r;
    // One-pole coefficient for a corner in Hz, capped at 0.4 of the rate; 8 Hz at 48000 gives
    // about 0.00105.
    auto corner = [r, lim](float hz) { return 1.0f - std::exp(-static_cast<float>(kTwoPi) * std::min(lim, hz) / r); };
    lowCrossoverCoefficient = corner(d[space::kLowCrossover]);
    highCrossoverCoefficient = corner(d[space::kHighCrossover]);
    lowCutCoefficient = corner(c[space::kLowCut]);
    dcCoefficient = corner(8.0f);
    driveGain = std::pow(10.0f, d[space::kTankDrive] * 0.05f);
    const float tension = d[space::kSpringTension] * 0.01f * 0.48f;
    float groupDelay = 0.0f;  // the chain's low-frequency delay, samples
    for (int s = 0; s < kStages; ++s) {
        // The bracket stays within 0.3..1, so at tension 100 a is at most 0.93. It has to stay
        // below 1 for the all-pass to be stable and for the division below.
        const float a = (std::sin(1.731f * static_cast<float>(s)) * 0.35f + 0.65f) * tension + 0.45f;
        dispersion[static_cast<std::size_t>(s)] = a;
        groupDelay += static_cast<float>(kStagePattern[static_cast<std::size_t>(s % 6)]) * (1.0f + a) / (1.0f - a);
    }
    // Maps 200 Hz to 0 and 18000 Hz to 1 on a logarithmic scale.
    const float p = std::clamp(std::log(std::max(c[space::kDamping], 200.0f) / 200.0f) / std::log(90.0f), 0.0f, 1.0f);
    const float highScale = (0.92f * p * p + 0.08f) * d[space::kHighDecay];
    for (int j = 0; j < kSprings; ++j) {
        const std::size_t i = static_cast<std::size_t>(j);
        readDelay[i] = std::round(static_cast<float>(kSpringTimes[i]) * r * (c[space::kSize] * 0.009f + 0.45f));
        // The loop time includes the all-pass delay, so tension does not shift the decay. A 50 ms
        // loop with a decay of 2 s gets 0.001^0.025 = 0.841.
        const float mid = std::exp(-6.9077554f * (readDelay[i] + groupDelay) / r / c[space::kDecay]);  // -60 dB
        midGain[i] = mid;
        // The root scales the decay time: a low decay of 2 turns 0.841 into 0.917, twice as long.
        lowGain[i] = std::pow(mid, 1.0f / d[space::kLowDecay]);
        highGain[i] = std::pow(mid, 1.0f / highScale);
    }
}

void SpringUnit::process(float& left, float& right, const float* c, const float* d) noexcept {
    if (lines[0].buffer.empty()) return;
    const bool freeze = c[space::kFreeze] >= 0.5f;
    const int n = std::clamp(saturatingRound(d[space::kSprings]), 1, kSprings);
    if (refreshCountdown-- <= 0) {
        refresh(c, d);
        refreshCountdown = 31;
    }
    float in[2] = {left, right};
    for (int ch = 0; ch < 2; ++ch)
        in[ch] = conditionTankInput(in[ch], inputDcState[ch], inputLowCutState[ch], dcCoefficient, lowCutCoefficient);
    const bool drive = !freeze && driveGain > 1.00001f;
    const float norm = 1.0f / std::sqrt(static_cast<float>(n));
    float l = 0.0f, r = 0.0f;
    // All three springs run whatever n is; those beyond n get no input and are not heard, but
    // their loops carry on.
    for (int s = 0; s < kSprings; ++s) {
        const std::size_t i = static_cast<std::size_t>(s);
        float x = lines[i].readLinear(readDelay[i]);
        for (int k = 0; k < kStages; ++k) {
            const float a = dispersion[static_cast<std::size_t>(k)];
            // The cell read here was written as many samples ago as the stage's delay, and is
            // overwritten just below.
            float& cell = stages[i][static_cast<std::size_t>(k)][static_cast<std::size_t>(stageCounter % kStagePattern[static_cast<std::size_t>(k % 6)])];
            const float y = cell - a * x;
            cell = x + a * y;
            x = y;
        }
        if (drive) {
            const float raw = x;
            x = static_cast<float>(antialiasedTanh(raw, driveMemory[i], driveGain, 0.0, driveIntegrals[i]));
            driveMemory[i] = raw;
        } else {
            // Keeps the previous sample current, so the drive has the right one when it switches
            // on.
            driveMemory[i] = x;
        }
        lowState[i] += (x - lowState[i]) * lowCrossoverCoefficient;
        highState[i] += (x - highState[i]) * highCrossoverCoefficient;
        // The three bands add up to x, so equal gains would leave the spectrum alone. Freeze
        // writes x back without loss.
        float v = freeze ? x : lowState[i] * lowGain[i] + (highState[i] - lowState[i]) * midGain[i] + (x - highState[i]) * highGain[i];
        // Left and right enter at 1 and 0.5 for the first spring, 0.75 each for the second, 0.5
        // and 1 for the third.
        if (s < n && !freeze) v += ((1.0f - 0.25f * s) * in[0] + (0.5f + 0.25f * s) * in[1]) * 0.22f;
        lines[i].write(v);
        if (s < n) {
            // Three springs sit at -0.75, 0 and 0.75; a single one is centred, which avoids
            // dividing by zero.
            const float pan = n == 1 ? 0.0f : (2.0f * s / static_cast<float>(n - 1) - 1.0f) * 0.75f;
            l += (1.0f - pan) * x * norm;
            r += (1.0f + pan) * x * norm;
        }
    }
    // Wrapping at a common multiple of the stage delays keeps every cell index in step.
    stageCounter = (stageCounter + 1) % kStageCycle;
    left = l;
    right = r;
}

}  // namespace kv25
