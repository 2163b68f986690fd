// Stereo wideners of types 36 and 53: the quadrature spread, the output stage and the triangle ensemble.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/StereoBiquad.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// Adds and subtracts a rotating combination of four delayed taps of the mono sum.
struct StereoSpreadUnit {
    std::vector<float> ring;  // mono sum
    int32_t write = 0;
    double delays[4] = {1.0, 1.0, 1.0, 1.0};  // samples
    double sampleRate = 48000.0;
    double phase = 0.0;      // radians
    double increment = 0.0;  // radians per sample
    double offset = 0.0;     // radians
    float amount = 0.0f;

    // Rate at least 1000; a ring of ceil(0.21 rate) + 8 samples; the set-up (0, 100, 0.454875 Hz, 0) (allocates).
    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;  // ring, position and phase
    double tailSeconds() const noexcept { return static_cast<double>(ring.size()) / sampleRate; }
    void process(float& left, float& right) noexcept;
};
// Size 0..100 (taps at (size + 15) x 1.18^i ms), amount 0..100 (x 0.005), rate 0.01..4 Hz, phase 0..360.
void updateStereoSpread(StereoSpreadUnit& unit, float size, float amount, float rateHz, float phaseDegrees) noexcept;
float readSpreadTap(const StereoSpreadUnit& unit, double delay) noexcept;
void stereoSpreadProcess(StereoSpreadUnit& unit, float& left, float& right) noexcept;

// Gain, width, a fourth-order high-pass on the side (mono bass) and one on both channels (cut).
struct OutputStageUnit {
    double sampleRate = 48000.0;
    StereoBiquad sections[4];  // 0, 1: the cut; 2, 3: the mono bass
    float gain = 1.0f;
    float width = 1.0f;
    uint8_t monoBass = 0;
    uint8_t cut = 0;

    // The rate; coefficients of a flat stage (0 dB, width 100 %, switches off, corners at 10 Hz).
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept {
        for (StereoBiquad& s : sections) s.clear();
    }
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};
// c: c1..c6 (gain dB, width %, mono bass switch, bass Hz, cut Hz, cut switch).
void updateOutputStage(OutputStageUnit& unit, const float* c) noexcept;
void outputStageProcess(OutputStageUnit& unit, float& left, float& right) noexcept;

inline constexpr int kEnsembleVoices = 7;

// Up to seven triangle-modulated delay voices per channel, then a stereo spread blended in.
struct EnsembleUnit {
    std::vector<float> lines[2];
    StereoBiquad input;  // high-pass at 242.595 Hz
    StereoSpreadUnit spread;
    double phases[2][kEnsembleVoices] = {};
    double sampleRate = 48000.0;
    double incrementBase = 0.0;  // cycles per sample before the voice's factor
    double depth = 0.0;          // seconds
    int32_t write = 0;
    float ensembleMix = 0.0f;
    float dimensionMix = 0.0f;
    int32_t voices = 1;
    uint8_t running = 0;

    void prepare(double rate, int maxBlock = 0);  // allocates
    void reset() noexcept;                        // resetEnsemble
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};
// c: c1..c6 (voices, rate %, detune %, ensemble mix %, dimension size %, dimension mix %).
void updateEnsemble(EnsembleUnit& unit, const float* c) noexcept;
void resetEnsemble(EnsembleUnit& unit) noexcept;
void ensembleProcess(EnsembleUnit& unit, float& left, float& right) noexcept;

inline void StereoSpreadUnit::process(float& left, float& right) noexcept { stereoSpreadProcess(*this, left, right); }
inline void OutputStageUnit::process(float& left, float& right) noexcept { outputStageProcess(*this, left, right); }
inline void EnsembleUnit::process(float& left, float& right) noexcept { ensembleProcess(*this, left, right); }

static_assert(StereoEffectUnit<StereoSpreadUnit>);
static_assert(StereoEffectUnit<OutputStageUnit>);
static_assert(StereoEffectUnit<EnsembleUnit>);

}  // namespace kv25
