// Small circuit units of the circuit-set effect: the polyphase half-band all-pass chain and the diode stage.
#pragma once

#include <cstdint>
#include <limits>

#include "effects/units/EffectUnit.h"

namespace kv25 {

// Rational tanh approximation with its derivative; exactly +-1 with slope 0 from |v| = 3 on.
struct PadeTanh {
    double value;
    double slope;
};

inline PadeTanh padeTanh(double v) noexcept {
    if (v >= 3.0) return {1.0, 0.0};
    if (v <= -3.0) return {-1.0, 0.0};
    const double v2 = v * v;
    const double inv = 1.0 / (9.0 * v2 + 27.0);  // one division serves value and slope
    const double num = v2 - 9.0;
    return {v * (v2 + 27.0) * inv, 9.0 * num * num * inv * inv};
}

// Value only, for paths that need no slope.
inline double padeTanhValue(double v) noexcept {
    if (v >= 3.0) return 1.0;
    if (v <= -3.0) return -1.0;
    const double v2 = v * v;
    return v * (v2 + 27.0) / (9.0 * v2 + 27.0);
}

// Coefficients of the two all-pass branches of the 2x half-band pair (branch 0 at index 0, branch 1 at 3).
inline constexpr double kHalfbandCoefficients[6] = {0.04536216434896102, 0.33714968797907396, 0.7080641363635387,
                                                    0.1680874812345023,  0.5223778543083539,  0.8974455911727723};

// Three first-order all-pass sections of one branch (start 0 or 3) in series; states below 1e-25 become 0.
inline double allpassChain3(double x, double* state, int start) noexcept {
    for (int i = start; i < start + 3; ++i) {
        const double a = kHalfbandCoefficients[i];
        const double y = a * x + state[i];
        const double s = x - a * y;
        state[i] = (s < 1e-25 && s > -1e-25) ? 0.0 : s;
        x = y;
    }
    return x;
}

// 2x up-sampler: one input gives the even and the odd sample at the doubled rate.
inline void halfbandUpsample(double x, double* state, double& even, double& odd) noexcept {
    even = allpassChain3(x, state, 0);
    odd = allpassChain3(x, state, 3);
}

// 2x down-sampler: odd branch output of the previous call is kept in oddDelay.
inline double halfbandDownsample(double even, double odd, double* state, double& oddDelay) noexcept {
    const double y = (allpassChain3(even, state, 0) + oddDelay) * 0.5;
    oddDelay = allpassChain3(odd, state, 3);
    return y;
}

// Node solver inside the diode stage: an input node and four integrator nodes solved by Newton.
struct DiodeInnerLadder {
    double g = 0.0;           // integrator gain per half step
    double feedback = 0.0;    // loop gain from the fourth node back to the input node
    double inputScale = 1.0;  // gain into the input node
    double last[5] = {};      // solutions of the input node and the four nodes, last step
    double before[5] = {};    // and the step before
    double state[4] = {};     // trapezoidal integrator states
};

// Drive-dependent diode saturation around the inner ladder, with a 3 Hz DC remover on the output.
struct DiodeStage {
    double rate = 48000.0;
    // drive law, recomputed when the drive or the settings change
    double inputGain = 1.0;
    double outputGain = 1.0;
    double bias = 0.0;
    double saturatedBias = 0.0;
    // settings read by the law, written by the stage's design
    double shape = 0.0;       // q
    double biasSetting = 0.0; // p
    double trim1 = 0.0;       // t1
    double trim2 = 0.0;       // t2
    uint8_t recompute = 1;    // set by the design when a setting changed
    float cachedDrive = -1.0f;
    double previousInput = 0.0;
    double dcState = 0.0;
    double dcCoefficient = 0.0;
    // design caches (-1 forces the first design)
    double cachedFrequency = -1.0;
    float cachedCutoff = -1.0f;
    float cachedResonance = -1.0f;
    DiodeInnerLadder ladder;

    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept;
    // Past a loop value of 4 the stage seeds and holds its own oscillation: it never falls silent.
    double tailSeconds() const noexcept { return std::numeric_limits<double>::infinity(); }
    float process(float x, float drive) noexcept;
};

// Stores the rate (at least 1), the 3 Hz coefficient, sets the caches to -1 and clears the states.
void prepareDiodeStage(DiodeStage& stage, double sampleRate) noexcept;

// Clears the running state; coefficients, settings and caches stay.
void clearDiodeStage(DiodeStage& stage) noexcept;

// One sample; drive is clamped to 1..32, x to -16..16 (non-finite inputs count as 0 and 1).
float diodeStageStep(DiodeStage& stage, float x, float drive) noexcept;

inline void DiodeStage::prepare(double rate, int) noexcept { prepareDiodeStage(*this, rate); }
inline void DiodeStage::reset() noexcept { clearDiodeStage(*this); }
inline float DiodeStage::process(float x, float drive) noexcept { return diodeStageStep(*this, x, drive); }

static_assert(EffectUnitProcessing<DiodeStage, float, float>);

}  // namespace kv25
