// Type 47's comb bank: eight feedback combs sharing one power-of-two ring length, a damping filter in each
// loop and a soft-limiting input drive.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/units/EffectUnit.h"

namespace kv25 {

struct Comb {
    std::vector<float> ring;
    int32_t delay = 2;
    float gain = 0.0f;
    float feedback = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// An effect unit (EffectUnit.h), set up by setupCombBank.
struct CombBank {
    Comb combs[8];
    int32_t mask = 0;  // ring length - 1; 0 until prepared
    int32_t write = 0;
    int32_t filled = 0;
    float dampingEnable = 0.0f;
    float driveEnable = 0.0f;
    float drive = 1.0f;
    float b0 = 1.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    double sampleRate = 48000.0;
    // The set-up inputs last applied, clamped; -1 until the first set-up.
    float cutoff = -1.0f, resonance = -1.0f, colour = -1.0f, driveAmount = -1.0f;

    // Rings of one power-of-two length holding 1.18 periods of the lowest MIDI note (allocates); silent until
    // set up.
    void prepare(double rate, int maxBlock = 0);
    // Feedback, damping states and ring position cleared (rings are not rewritten: reads stop at `filled`).
    void reset() noexcept;
    double tailSeconds() const noexcept;
    float process(float x) noexcept;
};

// Cutoff clamp(8.175799, 0.44 rate), the rest clamp(0, 1); free when all four equal the last applied.
void setupCombBank(CombBank& bank, float cutoff, float resonance, float colour, float drive) noexcept;
float combBankStep(CombBank& bank, float x) noexcept;

inline float CombBank::process(float x) noexcept { return combBankStep(*this, x); }

static_assert(EffectUnitProcessing<CombBank, float>);

}  // namespace kv25
