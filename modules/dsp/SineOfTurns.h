// sin(2 pi p) of phases given in turns, through the vector maths library's deterministic functions (no fused
// multiply-add): one, two or four at a time give the same bits, so a caller may take whichever its path has.
#pragma once

#include "dsp/SimdPath.h"

namespace kv25 {

namespace detail {
// The path the four-phase form takes; tests may set it (only to a path the processor has).
SimdPath& sinePath() noexcept;
// Whether the eight-phase form takes one 512-bit vector (avx512Allowed at start; tests may clear it).
bool& sine512() noexcept;
}  // namespace detail

// y[n] = sin(2 pi p[n]) for n = 0 .. 3.
void sineOfTurns4(const double* p, double* y) noexcept;
// y[n] = sin(2 pi p[n]) for n = 0 .. 7: one 512-bit vector where allowed, else two of the four-phase form.
void sineOfTurns8(const double* p, double* y) noexcept;
// y[n] = sin(2 pi p[n]) for n < count (a multiple of 8), eight at a time.
void sineOfTurnsMany(const double* p, double* y, int count) noexcept;
// The same value for one phase.
double sineOfTurns(double p) noexcept;

// The same four forms through the library's 3.5-ulp sine: a fraction of the cost, an ulp or so from the forms
// above, and again the same bits whichever form and path takes them.
void quickSineOfTurns4(const double* p, double* y) noexcept;
void quickSineOfTurns8(const double* p, double* y) noexcept;
void quickSineOfTurnsMany(const double* p, double* y, int count) noexcept;
double quickSineOfTurns(double p) noexcept;

}  // namespace kv25
