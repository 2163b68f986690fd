// Static tables of the formant bank: resonator rows and FIR rows over vowel, structure and variation.
#pragma once

namespace kv25 {

inline constexpr int kFormantPositions = 9;
inline constexpr int kFormantStructures = 3;
inline constexpr int kFormantVariations = 4;
inline constexpr int kFormantTableRows = kFormantPositions * kFormantStructures * kFormantVariations;

// [position][structure][variation][section 0..15][frequency Hz, decay per second, cos amp, sin amp, gain]
extern const double kFormantResonatorTable[kFormantTableRows * 16 * 5];
// [position][structure][variation][tap 0..23], taps at 48 kHz
extern const double kFormantTapTable[kFormantTableRows * 24];

}  // namespace kv25
