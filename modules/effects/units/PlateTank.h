// Plate reverb tank: pre-delay, input filters, four diffusers and a two-branch figure-eight loop with
// modulated all-passes; the plate path of the Space type and the diffusion-tank mode of the effect set.
#pragma once

#include <array>

#include "effects/slot/DelayLine.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// The tank's parameters in processing units. setupPlateTank clamps them in place.
struct PlateTankParameters {
    float preDelayMs = 20.0f;
    float decay = 0.46f;            // loop gain, 0..0.925
    float damping = 0.6f;           // 0..0.9995
    float highCutHz = 15000.0f;
    float lowCutHz = 200.0f;        // 0 turns the input high-pass off
    float size = 1.0f;              // 0.1..1.9
    float width = 1.0f;             // 0..1
    float modulationDepth = 0.00027f;  // seconds
    float lfoRateHz = 1.0f;
    float modulationBase = 0.0f;    // samples at the 29761 Hz design rate
    float phaseOffset = 0.0f;       // radians
    float rightPhaseOffset = 1.5707964f;  // radians, added for branch 1
    float secondRateFactor = 1.0f;  // LFO rate factor of branch 1
};

struct PlateTank {
    static constexpr int kLineCount = 13;
    // Line order: diffusers 1..4, modulated all-passes 0 and 1, long delays 0 and 1, second all-passes 0 and 1,
    // end delays 0 and 1, pre-delay.
    enum Line { kDiffuser1, kDiffuser2, kDiffuser3, kDiffuser4, kModulated0, kModulated1, kLong0, kLong1,
                kSecond0, kSecond1, kEnd0, kEnd1, kPreDelay };

    double sampleRate = 48000.0;
    double delayScale = 48000.0 / 29761.0;  // rate / 29761 x size
    std::array<double, 2> phase{};          // LFO phases of the two branches, radians
    PlateTankParameters parameters;
    std::array<DelayLine, kLineCount> lines;
    std::array<float, 2> dampingState{};
    float lowpassState = 0.0f;
    float highpassState = 0.0f;
    float highpassCoefficient = 0.0f;  // exp(-2 pi low cut / rate)
    float lowpassCoefficient = 0.0f;   // exp(-2 pi min(high cut, 0.45 rate) / rate)
    // Worked out by setupPlateTank, since they change only with the size, the rate or a parameter: the fixed
    // reads as whole delays already clamped to their lines, the modulated reads' base, the pre-delay in
    // samples, the modulation depth in samples and the LFO's step in radians per sample.
    static constexpr int kOutputTaps = 14;
    std::array<int32_t, 4> diffuserTaps{};
    std::array<int32_t, 2> endTaps{};     // the end line each branch reads: branch 0 reads end 1
    std::array<int32_t, 2> longTaps{};
    std::array<int32_t, 2> secondTaps{};
    std::array<int32_t, kOutputTaps> outputTaps{};
    std::array<double, 2> modulatedBase{};
    double preDelaySamples = 0.0;
    double modulationSamples = 0.0;
    double lfoStep = 0.0;

    // Sizes the lines for the rate (non-finite 48000, at least 1000), sets up the stored parameters, clears.
    void prepare(double rate, int maxBlock = 0);
    // Line positions and fill counts, filter states and LFO phases to 0.
    void reset() noexcept;
    // With the longest decay and size the loop needs this long to fall from full scale to exact silence.
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};

// The tank's record from thirteen values in the units of the plate parameter table (pre-delay ms, decay %,
// damping %, high cut Hz, low cut Hz, size, width %, modulation depth ms, LFO rate Hz, phase offset and right-branch
// phase offset in degrees, modulation offset in ms at the 29761 Hz design rate, second-LFO rate factor).
PlateTankParameters plateTankParametersFrom(const float* v) noexcept;

// Each value clamped to its range; a non-finite one takes its default.
void clampPlateTankParameters(PlateTankParameters& p) noexcept;

// How long the tank rings on from full scale to exact silence with these (clamped) parameters.
double plateTankTailSeconds(const PlateTankParameters& p) noexcept;

// Clamps the record (as clampPlateTankParameters) and copies it into the tank with the delay scale and
// the input filter coefficients; lines, phases and filter states stay.
void setupPlateTank(PlateTank& tank, PlateTankParameters& parameters) noexcept;

// One stereo sample in place: the mono sum through the tank, a stereo pair out.
void plateTankProcess(PlateTank& tank, float& left, float& right) noexcept;

inline void PlateTank::process(float& left, float& right) noexcept { plateTankProcess(*this, left, right); }

static_assert(StereoEffectUnit<PlateTank>);

}  // namespace kv25
