// Single-precision sines of a batch of arguments.
#pragma once

#include <cmath>

namespace kv25 {

// y[i] = sin(x[i]) for i < count, count a multiple of 4; x and y may be the same array.
inline void vectorSines(const float* x, float* y, int count) noexcept {
    for (int i = 0; i < count; ++i) y[i] = std::sin(x[i]);
}

// One sine, the same bits as an element of vectorSines.
inline float vectorSine(float x) noexcept { return std::sin(x); }

}  // namespace kv25
