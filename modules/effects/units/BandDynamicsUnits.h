// The engine-set dynamics units: three linked bands with upward and downward gain around two thresholds, and
// a linked peak compressor with separate detector and gain time constants.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/StereoBiquad.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

struct BandDynamicsUnit {
    struct Band {
        double lower = -24.0;  // dB
        double upper = -6.0;   // dB
        double upward = 0.0;   // 0..1
        double slope = 0.0;    // 1 - 1 / ratio
        double makeup = 0.0;   // dB
        double attack = 0.0;   // detector coefficients
        double release = 0.0;
        double recovery = 0.0;
    };
    // LP1, LP2, HP1, HP2 at the low crossover, then the same four at the high crossover.
    std::array<StereoBiquad, 8> sections{};
    std::array<double, 3> envelope{};
    std::array<double, 3> gain{};  // dB
    std::array<double, 2> previousSum{};
    std::array<double, 2> highPassState{};
    double highPassA = 1.0;  // the 12 Hz output high-pass
    double highPassB = 1.0;
    std::array<Band, 3> bands{};
    double gainAttack = 0.0;
    double amount = 1.0;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double maxBoost = 40.0;
    double maxCut = 40.0;
    double sampleRate = 48000.0;
    float designedLow = -1.0f;  // the crossovers last designed; -1 forces the first design
    float designedHigh = -1.0f;
    float meter = 0.0f;
    uint8_t levelDetector = 0;

    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};

// c holds the mapped controls 1..32 at c[0..31].
void updateBandDynamics(BandDynamicsUnit& unit, const float* c) noexcept;
void bandDynamicsProcess(BandDynamicsUnit& unit, float& left, float& right) noexcept;
inline void BandDynamicsUnit::process(float& left, float& right) noexcept { bandDynamicsProcess(*this, left, right); }
static_assert(StereoEffectUnit<BandDynamicsUnit>);

struct GainDynamicsState {
    double sampleRate = 48000.0;
    float threshold = 0.0f;  // dB
    float slope = 0.0f;      // 1 - 1 / ratio
    float detectAttack = 0.0f;
    float detectRelease = 0.0f;
    float gainAttack = 0.0f;
    float gainRelease = 0.0f;
    float envelope = 0.0f;
    float reduction = 0.0f;  // dB
    float trim = 0.0f;       // dB
    float makeup = 0.0f;     // dB

    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept;
    double tailSeconds() const noexcept { return 0.0; }  // a gain on the input: silence in, silence out
    void process(float& left, float& right) noexcept;
};

// c holds threshold dB, ratio, detector attack and release ms, gain attack and release ms, trim dB, output dB.
void updateGainDynamics(GainDynamicsState& state, const float* c) noexcept;
// Both channels in place; returns the gain reduction in dB.
float gainDynamicsStep(GainDynamicsState& state, float& left, float& right) noexcept;
inline void GainDynamicsState::process(float& left, float& right) noexcept { gainDynamicsStep(*this, left, right); }
static_assert(StereoEffectUnit<GainDynamicsState>);

}  // namespace kv25
