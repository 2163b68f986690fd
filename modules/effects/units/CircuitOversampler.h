// Oversampled circuit stage: Newton-solved zero-delay-feedback filter models inside a 2x half-band pair.
#pragma once

#include <cstdint>

#include "effects/units/CircuitBlocks.h"

namespace kv25 {

// History of the antiderivative shaper; forgotten while its amount is 0 or below.
struct AdaaShaperState {
    double previous = 0.0;
    uint8_t primed = 0;
};

// Band and low integrators of one pass of the saturating state-variable model.
struct SvfPassState {
    double state[2] = {};
    double last[2] = {};
    double before[2] = {};
};

struct OversampledStage {
    double rate = 48000.0;      // the channel's rate floor
    double overRate = 96000.0;  // rate x factor
    double g = 0.0;             // trapezoidal integrator gain at the oversampled rate
    double diodeGain = 0.0;     // integrator gain of the diode-style ladder
    double couplingCoefficient = 0.0;   // first input one-pole, TPT g (the step uses g / (1 + g))
    double prefilterCoefficient = 0.0;  // second input one-pole, TPT g
    double dcCoefficient = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double lastInput = 0.0;
    double onePole1 = 0.0;
    double onePole2 = 0.0;
    double envelope = 0.0;

    float resonance = 0.0f;
    int32_t model = 0;       // circuit code 4 or 7..11; anything else passes the input
    int32_t factor = 2;      // 1 at 88200 Hz and above
    int32_t outputMode = 0;  // 1 high, 2 band, 4 notch, other low
    uint8_t secondPass = 0;
    float shapeA = 0.0f;
    float shapeB = 0.0f;
    int32_t ladderVariant = 0;
    int32_t inputMode = 1;
    float cachedCutoff = -1.0f;
    float cachedResonance = -1.0f;

    // ladder solutions: integrator states, last solution and the one before it
    double state[4] = {};
    double last[4] = {};
    double before[4] = {};

    SvfPassState svf[2];
    AdaaShaperState shapers[2];
    double up[6] = {};
    double down[6] = {};
    double oddDelay = 0.0;
    double dcState = 0.0;

    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept;
    // The 2 Hz DC remover keeps no flush: from full scale its state takes seconds to leave the float range.
    double tailSeconds() const noexcept { return 12.0; }
    float process(float x) noexcept;
};

// Rate floor max(rate, 8000), factor, oversampled rate, caches -1, states cleared, coefficients designed
// for the stage's stored cutoff-free defaults (1000 Hz, resonance 0).
void prepareOversampledStage(OversampledStage& stage, double sampleRate) noexcept;

// Clears every solution, state, follower, shaper history and sampler state.
void clearOversampledStage(OversampledStage& stage) noexcept;

// Coefficients for a cutoff (clamped 10 .. 0.45 x rate, non-finite 1000) and resonance (0..1, non-finite 0).
void refreshOversampledStage(OversampledStage& stage, float cutoff, float resonance) noexcept;

float oversampledStep(OversampledStage& stage, float x) noexcept;

inline void OversampledStage::prepare(double rate, int) noexcept { prepareOversampledStage(*this, rate); }
inline void OversampledStage::reset() noexcept { clearOversampledStage(*this); }
inline float OversampledStage::process(float x) noexcept { return oversampledStep(*this, x); }

static_assert(EffectUnitProcessing<OversampledStage, float>);

// Model solvers, exposed for tests; each runs at the oversampled rate.
double svfSaturated(OversampledStage& stage, double x, int pass, double mix, double scale, bool floorFlag) noexcept;
double diodeLadder(OversampledStage& stage, double x) noexcept;
double otaLadder(OversampledStage& stage, double x, int stages, double feedback, double scale, double bias, double gain,
                 bool mismatch) noexcept;
double twoPoleFeedback(OversampledStage& stage, double x) noexcept;
void storeSolution(OversampledStage& stage, const double* y, int count) noexcept;
double adaaShaper(AdaaShaperState& shaper, double x, double amount) noexcept;

}  // namespace kv25
