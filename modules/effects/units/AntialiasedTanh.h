// tanh saturation by the first-order antiderivative difference quotient, shared by the echo, the ensemble,
// the reverb tank and the springs.
#pragma once

#include <cmath>

namespace kv25 {

// log cosh u, the antiderivative of tanh, in a form that does not overflow.
inline double tanhIntegral(double u) noexcept {
    const double a = std::fabs(u);
    return a + std::log1p(std::exp(-2.0 * a)) - 0.69314718055994531;  // ln 2
}

// tanh(k x + bias) from the previous input x0, with the bias's offset removed and unit gain for small signals
// around the bias point.
inline double antialiasedTanh(double x, double x0, double k, double bias = 0.0) noexcept {
    const double p = k * x, q = k * x0, d = p - q;
    const double y = std::fabs(d) < 1e-5 ? std::tanh((q + p) * 0.5 + bias) : (tanhIntegral(bias + p) - tanhIntegral(bias + q)) / d;
    if (bias == 0.0) return y / k;
    const double c = std::cosh(bias);
    return (y - std::tanh(bias)) * c * c / k;
}

}  // namespace kv25
