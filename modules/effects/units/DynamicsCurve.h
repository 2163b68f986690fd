// The drawn-curve three-band unit of the dynamics type (and the circuit set): split sections, curve points,
// band followers and gain smoothing, set up by setupDynamicsCurve.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/StereoBiquad.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

inline constexpr int kCurvePointsPerBand = 8;

struct DynamicsCurveUnit {
    // Sections 0, 1 low-pass and 2, 3 high-pass at the low split; 4, 5, 8, 9 low-pass and 6, 7, 10, 11
    // high-pass at the high split.
    std::array<StereoBiquad, 12> sections{};
    std::array<float, 3 * kCurvePointsPerBand> points{};  // dB, 8 per band
    std::array<float, 3> power{};                         // band envelopes
    std::array<float, 3> gain{};                          // smoothed band gains, dB
    float attack = 0.0f;         // gain smoothing coefficients: exp(-1 / samples)
    float release = 0.0f;
    float optionAttack = 0.0f;   // with the option: exp(-6 / attack samples), exp(-0.5 / release samples)
    float optionRelease = 0.0f;
    float envelopeFast = 0.0f;   // exp(-1 / (0.001 rate)) and exp(-1 / (0.01 rate)), set by preparation
    float envelopeSlow = 0.0f;
    float lowSplit = -1.0f;      // the splits the sections were designed for; -1 forces the first design
    float highSplit = -1.0f;
    double sampleRate = 48000.0;
    bool option = false;  // faster attack, slower release; the caller copies it in before processing

    // Stores the rate (at least 1) and its envelope coefficients, clears the state; the curve stays, and the
    // next set-up designs the sections for the new rate.
    void prepare(double rate, int maxBlock = 0) noexcept;
    // Section states, envelopes and gains to 0.
    void reset() noexcept;
    // Silent input leaves every band silent once the split sections have rung out (30 Hz at the lowest split).
    double tailSeconds() const noexcept { return 1.0; }
    void process(float& left, float& right) noexcept;
};

// Clamps the low split to 20 .. 0.1 x rate and the high split to 1.2 x low .. 0.4 x rate (non-finite: the
// lower bound); re-designs the sections only when a split changed; copies the 24 points (non-finite: 0 dB);
// attack and release in ms (at least 0.1, non-finite 0.1) give the smoothing coefficients.
void setupDynamicsCurve(DynamicsCurveUnit& unit, float lowSplit, float highSplit, float attackMs, float releaseMs,
                        const float* points) noexcept;

// One stereo sample in place: the three bands, each gained by its smoothed curve value. The caller copies its
// option flag into the unit first.
void dynamicsCurveProcess(DynamicsCurveUnit& unit, float& left, float& right) noexcept;

inline void DynamicsCurveUnit::process(float& left, float& right) noexcept { dynamicsCurveProcess(*this, left, right); }

static_assert(StereoEffectUnit<DynamicsCurveUnit>);

}  // namespace kv25
