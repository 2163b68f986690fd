// Formant bank of the vowel-bank type: 16 resonators and a short FIR, set up from vowel, structure, variation.
#pragma once

#include "effects/units/FilterUnits.h"

namespace kv25 {

// Position and structure 0..1 (non-finite 0.5), variation 0..0.9 and drive 0..1 (non-finite 0); does nothing
// when all four equal the cached values. Writes sections, taps, tap count and drive; states untouched.
void setupFormantBank(FormantBankUnit& bank, float position, float structure, float variation, float drive) noexcept;

// Position, structure and drive 0..1, resonance 0..0.9 (non-finite: the lower limit); does nothing when all
// four equal the cached values. Writes sections, taps, tap count and drive; states untouched.
void setupVocalBands(VocalBandsUnit& unit, float position, float structure, float resonance, float drive) noexcept;

// Zeroes the section states and the input ring, ring position 0.
void clearFormantBank(FormantBankUnit& bank) noexcept;

}  // namespace kv25
