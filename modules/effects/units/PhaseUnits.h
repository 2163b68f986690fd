// Modulated-delay and all-pass units of the phase types: the two-line chorus with all-pass interpolation and
// damped negative feedback, the eight-stage feedback all-pass network and the resonant two-stage phase cut.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/units/EffectUnit.h"

namespace kv25 {

// Two modulated lines per channel, four smoothing stages on each channel's LFO.
struct PhaseChorusUnit {
    struct Line {
        std::vector<double> samples;
        int32_t write = 0;
        double interpolation = 0.0;  // the all-pass reader's previous output
        double damping = 0.0;        // the one-pole low-pass state
    };
    std::array<Line, 4> lines{};              // channel 0 lines 0, 1, then channel 1
    std::array<double, 8> lfoStates{};        // four per channel
    double lfoCoefficient = 0.0;
    double sampleRate = 48000.0;  // at least 1000
    double dampingCoefficient = 0.0;
    double baseDelay = 0.0;   // samples
    double depth = 0.0;       // samples
    double increment = 0.0;   // cycles per sample
    double feedback = 0.0;
    double phase = 0.0;        // 0..1
    double phaseOffset = 0.0;  // cycles
    uint8_t quadrature = 0;
    uint8_t triangle = 0;

    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};

// Zeroes every line, index, interpolation, damping and LFO state and the phase.
void resetPhaseChorus(PhaseChorusUnit& unit) noexcept;

// Controls in item units: delay ms, depth ms, rate Hz, feedback %, stereo and triangle switches, start phase deg.
void updatePhaseChorus(PhaseChorusUnit& unit, float delayMs, float depthMs, float rateHz, float feedbackPercent,
                       float stereo, float triangle, float startDegrees) noexcept;

void phaseChorusProcess(PhaseChorusUnit& unit, float& left, float& right) noexcept;
inline void PhaseChorusUnit::process(float& left, float& right) noexcept { phaseChorusProcess(*this, left, right); }
static_assert(StereoEffectUnit<PhaseChorusUnit>);

struct PhaseNetworkUnit {
    double sampleRate = 48000.0;
    double feedback = 0.0;
    double sign = 1.0;
    std::array<double, 8> coefficients{};
    std::array<std::array<double, 8>, 2> states{};
    std::array<double, 2> feedbackStates{};

    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};

void updatePhaseNetwork(PhaseNetworkUnit& unit, float centreHz, float spreadPercent, float feedbackPercent,
                        bool inverse) noexcept;
void phaseNetworkProcess(PhaseNetworkUnit& unit, float& left, float& right) noexcept;
inline void PhaseNetworkUnit::process(float& left, float& right) noexcept { phaseNetworkProcess(*this, left, right); }
static_assert(StereoEffectUnit<PhaseNetworkUnit>);

// One channel of the phase cut: two all-pass stages in a feedback loop, a DC blocker and a 1 Hz low-pass.
struct ResonantPhaseUnit {
    double allpass[2] = {};
    double sampleRate = 48000.0;
    double dcCoefficient = 0.0;  // R = exp(-2 pi / rate)
    double coefficient = 1.0;    // c
    double feedback = 0.0;       // r
    double inverseLoop = 1.0;    // 1 / (1 + r)
    double inputGain = 1.0;
    double feedbackState = 0.0;
    double dcInput = 0.0;
    double dcOutput = 0.0;
    double lowPass = 0.0;

    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept;
    double tailSeconds() const noexcept;
    float process(float input) noexcept;
};

// Cutoff Hz (8 .. 0.45 x rate), resonance % (loop feedback, 0..99.95), drive dB (0..32).
void updateResonantPhase(ResonantPhaseUnit& unit, float cutoffHz, float resonancePercent, float driveDb) noexcept;
float resonantPhaseStep(ResonantPhaseUnit& unit, float input) noexcept;
inline float ResonantPhaseUnit::process(float input) noexcept { return resonantPhaseStep(*this, input); }
static_assert(EffectUnitProcessing<ResonantPhaseUnit, float>);

}  // namespace kv25
