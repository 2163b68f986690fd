// Three-band upward and downward dynamics on a Linkwitz-Riley split: the band-dynamics path of the Dynamics
// type and the up/down-bands mode of the effect set.
#pragma once

#include <array>

#include "dsp/StereoBiquad.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// What setupThreeBandDynamics takes; it clamps the record in place.
struct ThreeBandDynamicsSettings {
    struct Band {
        float lowerThresholdDb = -36.0f;  // upward processing below it
        float upperThresholdDb = -6.0f;   // downward processing above it
        float upwardRatio = 1.0f;
        float downwardRatio = 1.5f;
        float makeupDb = 0.0f;
    };
    std::array<Band, 3> bands{};  // low, mid, high
    float amount = 1.0f;          // 0..1
    float lowCrossoverHz = 150.0f;
    float highCrossoverHz = 2500.0f;
    float attackMs = 2.0f;
    float releaseMs = 45.0f;
    float inputDb = 0.0f;
    float outputDb = 0.0f;
    float kneeDb = 20.0f;
    bool lowSplit = true;
    bool highSplit = true;
    bool parallel = false;  // high band from the whole signal, no low-band compensation, levels floored at -100 dB
};

struct ThreeBandDynamics {
    ThreeBandDynamicsSettings settings;
    double sampleRate = 48000.0;
    // S1, S2 low-pass and S3, S4 high-pass at the low crossover; S5, S6 low-pass and S7, S8 high-pass at the
    // high crossover; S9, S10 low-pass and S11, S12 high-pass at the high crossover (the low band's all-pass).
    std::array<StereoBiquad, 12> sections{};
    std::array<float, 3> envelope{};
    float lowCrossover = -1.0f;  // the pair the sections were designed for; -1 forces the first design
    float highCrossover = -1.0f;
    float attack = 0.0f;  // envelope coefficients exp(-1 / samples)
    float release = 0.0f;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float meter = 0.0f;  // dB of the largest band reduction in the last sample

    // Stores the rate (non-finite 48000, at least 1000), sets up the stored settings, clears.
    void prepare(double rate, int maxBlock = 0);
    // Section states, envelopes and meter to 0.
    void reset() noexcept;
    // A band is muted once its signal and envelope are below 1e-20, so the tail is the crossover sections'
    // ring (30 Hz at the lowest: well under a second) whatever the release.
    double tailSeconds() const noexcept { return 1.0; }
    void process(float& left, float& right) noexcept;
};

// Clamps the record (non-finite values take their defaults), designs the twelve sections when a crossover
// changed, sets the envelope and gain coefficients and copies the record into the unit.
void setupThreeBandDynamics(ThreeBandDynamics& unit, ThreeBandDynamicsSettings& settings) noexcept;

// The record from the 25 values of the band-dynamics table (three bands of five, amount %, crossovers,
// attack, release, input, output, low and high band switches, knee) and the parallel switch.
inline ThreeBandDynamicsSettings threeBandDynamicsSettings(const float* v, bool parallel) noexcept {
    ThreeBandDynamicsSettings t;
    for (std::size_t b = 0; b < 3; ++b) t.bands[b] = {v[5 * b], v[5 * b + 1], v[5 * b + 2], v[5 * b + 3], v[5 * b + 4]};
    t.amount = v[15] / 100.0f;
    t.lowCrossoverHz = v[16];
    t.highCrossoverHz = v[17];
    t.attackMs = v[18];
    t.releaseMs = v[19];
    t.inputDb = v[20];
    t.outputDb = v[21];
    t.lowSplit = v[22] >= 0.5f;
    t.highSplit = v[23] >= 0.5f;
    t.kneeDb = v[24];
    t.parallel = parallel;
    return t;
}

void threeBandDynamicsProcess(ThreeBandDynamics& unit, float& left, float& right) noexcept;

inline void ThreeBandDynamics::process(float& left, float& right) noexcept { threeBandDynamicsProcess(*this, left, right); }

static_assert(StereoEffectUnit<ThreeBandDynamics>);

}  // namespace kv25
