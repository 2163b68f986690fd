// Coefficient designs with calibrated resonance laws for the resonator, ladder and state-variable band units.
#pragma once

#include <cstdint>

#include "effects/units/FilterUnits.h"

namespace kv25 {

// Common clamps: cutoff 1 .. 0.44 x the unit's rate, resonance 0..1 (NaN takes the lower limit).
// Each design does nothing when called again with the same clamped arguments.

// Voicing 0..2 of the fourth-order resonator.
void designResonator(ToneFilterAUnit& unit, int voicing, float cutoff, float resonance) noexcept;

// One- to four-pole ladder; above resonance 0.9 the feedback rises towards 3.995.
void designLadder(ToneFilterBUnit& unit, int poles, float cutoff, float resonance) noexcept;

// kind 0 low-pass, 1 high-pass, 2 band-pass (clamped); slope24 cascades the unit's second filter.
void setupSvfBand(BandFilterUnit& unit, int kind, uint8_t slope24, float cutoff, float resonance) noexcept;

}  // namespace kv25
