// Per-sample curves and filters of the Shimmer post stage, the circuit set and the comb-bank tone mode.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kv25 {

// Table layout of the circuit curves: family-major, then amount row, then point.
inline constexpr int kCurveFamilies = 16;
inline constexpr int kCurveRows = 9;
inline constexpr int kCurvePoints = 1025;  // inputs -3 .. 3 in steps of 6 / 1024
inline constexpr int kCurveTableSize = kCurveFamilies * kCurveRows * kCurvePoints;

// The read-only curve table: built once per process, at load time, under thread-safe one-time initialisation.
const float* circuitCurveTable() noexcept;

// curve: 1..16 a table family, 0 or less an analytic curve chosen by savedCurve, above 16 the identity.
struct CircuitCurveSelector {
    int32_t circuit = 0;
    int32_t savedCurve = 0;
    float drive = 0.0f;  // the amount, 0..1 for the table families
};

float circuitCurve(const CircuitCurveSelector& selector, float x) noexcept;

// Odd soft clip: linear up to 0.9054, parabolic knee, flat at 1.0911 from 1.0946.
inline float circuitSoftClip(float x) noexcept {
    constexpr float gain = 1.0911f;
    const float m = std::fabs(x);
    if (m <= 0.9054f) return x * gain;
    float y;
    if (m >= 1.0946f) {
        y = gain;
    } else {
        const float e = m - 0.9054f;
        y = (m - e * e / 0.3784001f) * gain;  // 0.3784 = 2 x (1.0946 - 0.9054): slope 0 at the top
    }
    return x < 0.0f ? -y : y;
}


}  // namespace kv25
