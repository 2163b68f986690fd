// The drive curves on the eight oversampled points of one stereo sample at once (each channel's four),
// with SSE2 always and AVX2 where the processor has it. Every lane does the one-point curve's operations
// in the same order without fused multiply-adds, so each result equals it bit for bit; only circuits 2 and 4
// take their powers or exponential in float from the vector maths library (the same bits on both paths),
// within a float step.
#pragma once

#include "dsp/Decimators.h"
#include "effects/units/DriveCircuits.h"

namespace kv25 {

inline constexpr int kDrivePoints = 8;

// The path the point kernels take; tests may set it (only to a path the processor has).
detail::SimdPath& drivePointsPath() noexcept;

// y[i] = driveCircuitStep(c, x[i]) for the eight points (circuits 2 and 4 within a float step of it).
void driveCircuitPoints(const DriveCircuit& c, const float* x, float* y) noexcept;

// y[i] = float((q - q q q / 3) g3) with q = clamp(k (g x[i]), -1, 1) in double: the cubic of circuit 3
// (g its input gain, k 0.099936284, g3 3.7740178) and of the shaper (g its scale, k 1, g3 15). x non-finite
// gives 0 and is clamped to +-1e6 first, as the circuits do (for the shaper's points, within +-32, both
// leave x as it is).
void cubicPoints(double g, double k, double g3, const float* x, float* y) noexcept;

// y[i] = sineFoldStep(fold, x[i], triangle) for the eight points, within a float step of it (its sin and asin
// from the vector maths library, the same bits on both paths).
void sineFoldPoints(const SineFold& fold, bool triangle, const float* x, float* y) noexcept;

}  // namespace kv25
