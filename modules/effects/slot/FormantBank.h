// Formant bank of the vowel-bank type: 16 resonators and a short FIR, set up from vowel, structure, variation.
#pragma once

#include <cstdint>

namespace kv25 {

struct FormantSection {
    double b0 = 0.0;
    double b1 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

struct FormantBankUnit {
    FormantSection sections[16];
    double states[16][2] = {};  // z1, z2 per section
    double taps[128] = {};
    double ring[128] = {};      // last driven inputs
    int32_t tapCount = 0;       // 0..128
    int32_t ringPosition = 0;   // 0..127
    float drive = 1.0f;         // the factor itself
    double rate = 48000.0;
    float cachedPosition = -1.0f;
    float cachedStructure = -1.0f;
    float cachedVariation = -1.0f;
    float cachedDrive = -1.0f;
};

// Position and structure 0..1 (non-finite 0.5), variation 0..0.9 and drive 0..1 (non-finite 0); does nothing
// when all four equal the cached values. Writes sections, taps, tap count and drive; states untouched.
void setupFormantBank(FormantBankUnit& bank, float position, float structure, float variation, float drive) noexcept;

// Zeroes the section states and the input ring, ring position 0.
void clearFormantBank(FormantBankUnit& bank) noexcept;

}  // namespace kv25
