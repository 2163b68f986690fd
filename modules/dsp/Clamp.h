// Clamp for settings and curve arguments: a NaN passes unchanged, for the caller to deal with.
#pragma once

namespace kv25 {

inline float clampTo(float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }
inline double clampTo(double x, double lo, double hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace kv25
