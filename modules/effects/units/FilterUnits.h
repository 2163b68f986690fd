// Single-channel filter kernels of the engine-set effect types: each unit holds its coefficients and state;
// the owner sets the coefficients and calls the step once per sample. Every unit is on the effect-unit
// contract; `process` is its step.
#pragma once

#include <cstdint>

#include "dsp/StateVariableFilter.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// The drive law: a gain of 0 dB gives 1, 18 dB or more gives 16, (1 + dB/18)^4 between.
double driveFactorFor(float gain) noexcept;

// Four one-pole stages with global feedback and selectable output taps.
struct TapFilterUnit {
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    int32_t kind = 0;  // 0 low-pass, 1 high-pass, 2 band-pass, 3 low-pass, 4 and 5 high-pass blends
    double sampleRate = 44100.0;
    double cutoff = -1.0;     // set-up cache
    double resonance = -1.0;  // set-up cache
    double g = 0.0;           // w / (1 + w), w pre-warped
    double k = 0.0;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double emphasis = 0.0;
    double previous = 0.0;
    uint8_t fourStage = 0;
    uint8_t firstStageOnly = 0;

    void clear() noexcept { s1 = s2 = s3 = s4 = previous = 0.0; }
    // The effect-unit contract (EffectUnit.h): construction values at the rate; the state; the tail.
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;  // FilterSetUnits.cpp
    float process(float x) noexcept;
};

// Fourth-order resonator: four trapezoidal integrators with state feedback into the first.
struct ToneFilterAUnit {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0;  // analog denominator s^4 + a1 s^3 + a2 s^2 + a3 s + a4
    double w2 = 0.0, w3 = 0.0;                      // output weights of integrators 3 and 4
    double f1 = 0.0, f2 = 0.0, f3 = 0.0;
    double sampleRate = 44100.0;
    double g = 0.0;  // tan(pi fc / rate)
    double n = 1.0;
    double drive = 1.0;
    float driveGain = -1.0f;  // source gain of drive; -1 forces the first computation
    float cutoff = -1.0f;     // design caches
    float resonance = -1.0f;
    int32_t voicing = -1;

    void clear() noexcept { s0 = s1 = s2 = s3 = 0.0; }
    void prepare(double rate, int maxBlock = 0) noexcept;  // sets the rate, drops the design caches, clears the state
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x, float driveGain) noexcept;
};

// One- to four-pole zero-delay-feedback ladder.
struct ToneFilterBUnit {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double g = 0.0;
    double k = 0.0;
    double n = 1.0;
    double outputGain = 1.0;
    double drive = 1.0;
    float driveGain = -1.0f;
    int32_t poles = 4;  // the stage whose output is taken
    double sampleRate = 44100.0;
    float cutoff = -1.0f;  // design caches
    float resonance = -1.0f;
    int32_t designedPoles = -1;

    void clear() noexcept { s0 = s1 = s2 = s3 = 0.0; }
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x, float driveGain) noexcept;
};

// One or two oversampled (two half steps per sample) state-variable stages.
struct StateCircuitUnit {
    struct Stage {
        double low = 0.0;
        double band = 0.0;
        double previousInput = 0.0;
    };
    Stage stages[2];
    double damping1 = 2.0;
    double damping2 = 2.0;
    double g = 0.0;  // 2 sin(pi fc / (2 rate))
    double drive = 1.0;
    double variationGain = 1.0;
    float cutoff = -1.0f;
    float resonance = 0.0f;  // also the scale of the variation gain
    float driveGain = -1.0f;
    float variation = -1.0f;
    int32_t kind = 0;  // 0 low-pass, 1 high-pass, 2 band-pass
    uint8_t twoStages = 0;

    void clear() noexcept { stages[0] = Stage{}; stages[1] = Stage{}; }
    void prepare(double rate, int maxBlock = 0) noexcept;  // the rate is its owner's (updateStateCircuit)
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x, float driveGain, float variation) noexcept;
};

// Resonator sections fed by the driven input plus an FIR of up to 128 taps over the driven input.
inline constexpr int kFormantRingLength = 128;

struct FormantSection {
    double b0 = 0.0;
    double b1 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Set up by setupFormantBank, cleared by clearFormantBank (FormantBank.h).
struct FormantBankUnit {
    FormantSection sections[16];
    double states[16][2] = {};  // z1, z2 per section
    double taps[kFormantRingLength] = {};
    double ring[kFormantRingLength] = {};  // last driven inputs
    int32_t tapCount = 0;                  // 0..128
    int32_t ringPosition = 0;              // 0..127
    float drive = 1.0f;                    // the factor itself
    double rate = 48000.0;
    float cachedPosition = -1.0f;
    float cachedStructure = -1.0f;
    float cachedVariation = -1.0f;
    float cachedDrive = -1.0f;

    void prepare(double sampleRate, int maxBlock = 0) noexcept;  // rate, caches -1, cleared
    void reset() noexcept;                                       // clearFormantBank
    double tailSeconds() const noexcept;
    float process(float x) noexcept;
};

struct VocalBandsUnit {
    FormantSection sections[5];
    double states[5][2] = {};
    double taps[kFormantRingLength] = {};
    double ring[kFormantRingLength] = {};
    int32_t tapCount = 0;
    int32_t ringPosition = 0;
    float drive = 1.0f;
    double rate = 48000.0;
    float cachedPosition = -1.0f;  // set-up caches (setupVocalBands, FormantBank.h)
    float cachedStructure = -1.0f;
    float cachedResonance = -1.0f;
    float cachedDrive = -1.0f;

    void clear() noexcept;
    void prepare(double sampleRate, int maxBlock = 0) noexcept;  // rate, caches -1, cleared
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x) noexcept;
};

// A 12 or 24 dB/octave state-variable band.
struct BandFilterUnit {
    StateVariableFilter filterA;
    StateVariableFilter filterB;
    double sampleRate = 44100.0;
    int32_t kind = -1;  // 0 low-pass, 1 high-pass, 2 band-pass; -1 until designed
    uint8_t slope24 = 0;
    float cutoff = -1.0f;
    float resonance = -1.0f;
    float outputGain = 1.0f;
    float driveGain = -1.0f;
    float drive = 1.0f;
    float q = 0.5f;

    void clear() noexcept { filterA.clear(); filterB.clear(); }
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x, float driveGain) noexcept;
};

// Two trapezoidal state-variable stages whose output morphs low-pass -> notch -> high-pass.
struct MorphFilterUnit {
    struct Stage {
        double a1 = 1.0, a2 = 0.0, a3 = 0.0, k = 2.0;
        double ic1 = 0.0, ic2 = 0.0;
    };
    Stage stages[2];
    float q1 = 0.5f;
    float q2 = 0.5f;
    double sampleRate = 44100.0;
    double drive = 1.0;
    float cutoff = -1.0f;
    float resonance = -1.0f;
    float driveGain = -1.0f;

    void clear() noexcept { stages[0].ic1 = stages[0].ic2 = stages[1].ic1 = stages[1].ic2 = 0.0; }
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x, float driveGain, float morph) noexcept;
};

// One state-variable stage whose low-pass part is cut or boosted.
struct ShelfFilterUnit {
    double sampleRate = 44100.0;
    double a1 = 1.0, a2 = 0.0, a3 = 0.0, k = 2.0;
    double q = 0.5;
    double ic1 = 0.0, ic2 = 0.0;
    double drive = 1.0;
    float cutoff = -1.0f;
    float resonance = -1.0f;
    float driveGain = -1.0f;

    void clear() noexcept { ic1 = ic2 = 0.0; }
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x, float driveGain, float cutBoost) noexcept;
};

float tapFilterStep(TapFilterUnit& unit, float x) noexcept;
float toneFilterStepA(ToneFilterAUnit& unit, float x, float driveGain) noexcept;
float toneFilterStepB(ToneFilterBUnit& unit, float x, float driveGain) noexcept;
float stateCircuitStep(StateCircuitUnit& unit, float x, float driveGain, float variation) noexcept;
float formantBankStep(FormantBankUnit& unit, float x) noexcept;
float bandFilterStep(BandFilterUnit& unit, float x, float driveGain) noexcept;
float vocalBandsStep(VocalBandsUnit& unit, float x) noexcept;
float morphFilterStep(MorphFilterUnit& unit, float x, float driveGain, float morph) noexcept;
float shelfFilterStep(ShelfFilterUnit& unit, float x, float driveGain, float cutBoost) noexcept;

inline float TapFilterUnit::process(float x) noexcept { return tapFilterStep(*this, x); }
inline float ToneFilterAUnit::process(float x, float driveGain) noexcept { return toneFilterStepA(*this, x, driveGain); }
inline float ToneFilterBUnit::process(float x, float driveGain) noexcept { return toneFilterStepB(*this, x, driveGain); }
inline float StateCircuitUnit::process(float x, float driveGain, float variation) noexcept {
    return stateCircuitStep(*this, x, driveGain, variation);
}
inline float FormantBankUnit::process(float x) noexcept { return formantBankStep(*this, x); }
inline float VocalBandsUnit::process(float x) noexcept { return vocalBandsStep(*this, x); }
inline float BandFilterUnit::process(float x, float driveGain) noexcept { return bandFilterStep(*this, x, driveGain); }
inline float MorphFilterUnit::process(float x, float driveGain, float morph) noexcept {
    return morphFilterStep(*this, x, driveGain, morph);
}
inline float ShelfFilterUnit::process(float x, float driveGain, float cutBoost) noexcept {
    return shelfFilterStep(*this, x, driveGain, cutBoost);
}

static_assert(EffectUnitProcessing<TapFilterUnit, float>);
static_assert(EffectUnitProcessing<ToneFilterAUnit, float, float>);
static_assert(EffectUnitProcessing<ToneFilterBUnit, float, float>);
static_assert(EffectUnitProcessing<StateCircuitUnit, float, float, float>);
static_assert(EffectUnitProcessing<FormantBankUnit, float>);
static_assert(EffectUnitProcessing<VocalBandsUnit, float>);
static_assert(EffectUnitProcessing<BandFilterUnit, float, float>);
static_assert(EffectUnitProcessing<MorphFilterUnit, float, float, float>);
static_assert(EffectUnitProcessing<ShelfFilterUnit, float, float, float>);

}  // namespace kv25
