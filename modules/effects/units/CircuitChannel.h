// One channel of the circuit set's resonant filter: alternative filter circuits side by side (the circuit
// code picks one), a response stage, a crossfade to the dry input and a click-free switch between settings.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/StateVariableFilter.h"
#include "effects/units/CircuitBlocks.h"
#include "effects/units/CircuitOversampler.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

inline constexpr int kCombRingLength = 8192;
inline constexpr int kMaxPhaseStages = 128;

// Formant frequencies and gains of the vowel network, five vowels of three formants.
struct CircuitVowel {
    float frequency[3];
    float gain[3];
};
inline constexpr CircuitVowel kCircuitVowels[5] = {
    {{800, 1150, 2900}, {1.0f, 0.62f, 0.34f}}, {{400, 1700, 2600}, {1.0f, 0.58f, 0.32f}},
    {{300, 2200, 3000}, {1.0f, 0.52f, 0.30f}}, {{500, 1000, 2400}, {1.0f, 0.64f, 0.36f}},
    {{350, 900, 2200}, {1.0f, 0.60f, 0.34f}},
};

struct CircuitChannel {
    // channel settings
    double sampleRate = 48000.0;
    int32_t circuitCode = 0;  // 0..20
    int32_t requestedResponse = 0;
    int32_t appliedResponse = 0;
    uint8_t slope24 = 0;
    float balance = 0.0f;  // 0..1

    // phase stages (codes 14..17) and the four-stage ladder of code 20
    std::array<float, kMaxPhaseStages> phaseStates{};
    int32_t phaseStageCount = 1;
    float allpassCoefficient = 0.0f;
    std::array<float, 4> ladderStates{};
    float ladderOutput = 0.0f;

    // switching
    float bypassGain = 0.0f;
    float bypassTarget = 0.0f;
    float switchCoefficient = 0.0f;
    uint8_t bypassStarted = 0;
    uint8_t hasRun = 0;
    uint8_t switchPending = 0;
    float heldOutput = 0.0f;
    float switchOffset = 0.0f;

    // band settings
    float cutoff = 1000.0f;
    float resonance = 0.0f;
    uint8_t outputGainOn = 0;  // the plain response branch (code 0) applies outputGain
    float outputGain = 1.0f;
    uint8_t calibratedResponse = 1;  // code 0 follows the calibrated Q and gain law

    StateVariableFilter responseFilterA;
    StateVariableFilter responseFilterB;

    // the three-band vowel network (code 5) at its fixed vowel settings
    std::array<StateVariableFilter, 3> threeBandNetwork{};
    int32_t vowelA = 0;
    int32_t vowelB = 3;
    float morph = 0.0f;
    float transpose = 0.0f;  // semitones
    std::array<float, 3> networkWeights{};
    // code 1: three stage values, the feedback value and the three stored tanh values
    std::array<float, 3> ladderValues{};
    float ladderFeedback = 0.0f;
    std::array<float, 3> ladderTanh{};
    // code 2
    float twoPole1 = 0.0f;
    float twoPole2 = 0.0f;

    DiodeStage diodeStage;
    OversampledStage oversampledStage;
    // fixed settings the refresh copies into the oversampled stage
    float shapeA = 0.0f;
    float shapeB = 0.0f;
    int32_t ladderVariant = 0;
    int32_t inputMode = 1;

    std::vector<float> combRing;  // kCombRingLength once prepared
    int32_t combWrite = 0;
    // vowel network cache: vowel A, vowel B, morph, shift, resonance
    std::array<float, 5> networkCache{};
    uint8_t networkValid = 0;
    // shared one-pole coefficient of codes 1, 2, 13, 17, 19, 20, its cache and its state
    float onePoleCutoff = -1.0f;
    double onePoleRate = -1.0;
    uint8_t onePoleValid = 0;
    float onePoleCoefficient = 0.0f;
    float onePoleState = 0.0f;
    // pre-drive cache
    float lastDrive = -1.0f;
    float driveRoot = 1.0f;

    // Sizes the ring (allocates) and prepares every sub-unit at max(rate, 1); leaves the channel cleared.
    void prepareCircuits(double rate);
    // Clears the running state; the comb ring is zeroed when clearRing is set or the code is 3.
    void resetCircuits(bool clearRing = false) noexcept;
    void selectCircuit(int32_t code) noexcept;
    void selectResponse(int32_t response) noexcept;
    void selectSlope(bool flag) noexcept;
    // Stores the clamped cutoff (10 .. 0.45 x rate) and resonance (0..1) and designs the circuit's path.
    void configureBands(float cutoffHz, float resonance) noexcept;
    // The derived settings of the oversampled stage (codes 4 and 7..12).
    void refreshCircuit() noexcept;
    float processCircuit(float x, float drive, int32_t driveType) noexcept;

    // The effect-unit face: preparation, a reset that also empties the comb ring, and the tail of the
    // circuit as configured.
    void prepare(double rate, int /*maxBlock*/ = 0) { prepareCircuits(rate); }
    void reset() noexcept { resetCircuits(true); }
    double tailSeconds() const noexcept;
    float process(float x, float drive, int32_t driveType) noexcept { return processCircuit(x, drive, driveType); }
};

static_assert(EffectUnitProcessing<CircuitChannel, float, float, int32_t>);

// Coefficients of the diode stage (code 6) for a cutoff and resonance; free when both are unchanged.
void designDiodeStage(DiodeStage& stage, float cutoff, float resonance) noexcept;
// The loop value of the diode stage's calibration for a cutoff in Hz and a resonance 0..1.
double diodeLoopValue(double cutoff, double resonance) noexcept;
// The vowel network of code 5: formants interpolated between the channel's vowels, shifted, tuned.
void refreshVowelNetwork(CircuitChannel& channel) noexcept;
// The one-pole coefficient of codes 1, 2 and 13.
void refreshDrive(CircuitChannel& channel) noexcept;

}  // namespace kv25
