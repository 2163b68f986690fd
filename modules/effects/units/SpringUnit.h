// The Space reverb's spring mode: three springs, each a delay line behind a chain of 24 short all-passes (the
// dispersion that makes a spring chirp), with three-band decay and a drive.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "effects/slot/DelayLine.h"
#include "effects/units/AntialiasedTanh.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// An effect unit (EffectUnit.h); process takes the Space type's control and detail values.
struct SpringUnit {
    static constexpr int kSprings = 3;
    static constexpr int kStages = 24;
    static constexpr int kStageCells = 12;
    static constexpr int kStageCycle = 2310;  // least common multiple of the stage delays
    static constexpr std::array<double, kSprings> kSpringTimes = {0.03271, 0.04613, 0.06179};  // s
    static constexpr std::array<int32_t, 6> kStagePattern = {1, 2, 3, 5, 7, 11};               // samples

    std::array<DelayLine, kSprings> lines;
    std::array<std::array<std::array<float, kStageCells>, kStages>, kSprings> stages{};
    std::array<float, kSprings> lowState{};
    std::array<float, kSprings> highState{};
    std::array<float, kSprings> lowGain{};
    std::array<float, kSprings> midGain{};
    std::array<float, kSprings> highGain{};
    std::array<float, kSprings> readDelay{};  // samples
    std::array<float, 2> inputDcState{};
    std::array<float, 2> inputLowCutState{};
    std::array<float, kStages> dispersion{};
    float lowCrossoverCoefficient = 0.0f;
    float highCrossoverCoefficient = 0.0f;
    float lowCutCoefficient = 0.0f;
    float dcCoefficient = 0.0f;
    float driveGain = 1.0f;
    float rate = 48000.0f;
    int32_t refreshCountdown = 0;
    int32_t stageCounter = 0;
    std::array<double, kSprings> driveMemory{};
    // Each spring's last drive antiderivative, the next sample's previous one (valid whatever came before).
    std::array<TanhIntegralCache, kSprings> driveIntegrals{};

    // Three lines of trunc(0.25 x rate) + 32 samples (allocates), then reset.
    void prepare(double sampleRate, int maxBlock = 0);
    void reset() noexcept;
    double tailSeconds() const noexcept { return std::numeric_limits<double>::infinity(); }  // FREEZE
    void process(float& left, float& right, const float* controls, const float* details) noexcept;

private:
    void refresh(const float* controls, const float* details) noexcept;
};

static_assert(EffectUnitProcessing<SpringUnit, float&, float&, const float*, const float*>);

}  // namespace kv25
