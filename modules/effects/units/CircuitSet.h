// The circuit set: saturation, stereo delay, dual equalizer, resonant filter, phase network, stereo level and
// three-band transfer, one of them running at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/StateVariableFilter.h"
#include "dsp/StereoBiquad.h"
#include "effects/units/CircuitChannel.h"
#include "effects/units/DynamicsCurve.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

struct CircuitStereoDelay {
    std::array<std::vector<float>, 2> rings;  // equal lengths; empty until prepared
    std::array<StereoBiquad, 2> echoFilters{};
    int32_t write = 0;
    float feedback = 0.0f;
    uint8_t crossFeed = 0;
    std::array<double, 2> delay{{1.0, 1.0}};  // samples
};

// Channel 0 or 1 at its delay behind the write index, linearly interpolated (0 before preparation).
float readStereoDelay(const CircuitStereoDelay& delay, int channel) noexcept;

struct CircuitSetUnit {
    double sampleRate = 48000.0;
    int32_t mode = 0;
    int32_t stageCount = 1;
    int32_t circuit = 0;
    int32_t filterPosition = 0;
    int32_t savedCurve = 0;
    float phaseCoefficient = 0.0f;
    float driveGain = 1.0f;
    float outputGain = 1.0f;
    float drive = 0.0f;
    float dcCoefficient = 0.0f;
    float level = 1.0f;
    float width = 0.0f;
    StereoBiquad toneFilter;
    // per channel: up-stage 1, up-stage 2, down-stage 2, down-stage 1, then the two delayed odd outputs
    struct Oversampler {
        double up1[6] = {}, up2[6] = {}, down2[6] = {}, down1[6] = {};
        double z2 = 0.0, z1 = 0.0;
    };
    std::array<Oversampler, 2> oversampler{};
    std::array<float, 2> dcInput{};
    std::array<float, 2> dcOutput{};
    CircuitStereoDelay stereoDelay;
    std::array<StateVariableFilter, 4> lowCutFilters{};  // left 19.98 Hz, left 29.71 Hz, then right
    float lastDrive = -1.0f;
    float preGain = 0.0f;
    float threshold = 0.0f;
    float powerCoefficient = 0.0f;
    float gainCoefficient = 0.0f;
    float power = 0.0f;
    float gain = 1.0f;
    DynamicsCurveUnit transfer;
    uint8_t transferOption = 0;
    std::array<CircuitChannel, 2> channels{};
    std::array<StereoBiquad, 2> equalizer{};
    std::array<std::array<float, kMaxPhaseStages>, 2> phaseStates{};

    // Sizes the rings (allocates) and prepares every part at the rate; leaves the unit cleared.
    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};

// c holds the 29 mapped controls of the mode (the first 16 main, then the details).
void updateCircuitSet(CircuitSetUnit& unit, int32_t mode, const float* c) noexcept;
// Clears every state but the circuit-4 follower's power and gain.
void resetCircuitSet(CircuitSetUnit& unit) noexcept;

static_assert(StereoEffectUnit<CircuitSetUnit>);

}  // namespace kv25
