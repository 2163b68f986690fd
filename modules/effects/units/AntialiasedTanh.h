// tanh saturation by the first-order antiderivative difference quotient, shared by the echo, the ensemble,
// the reverb tank and the springs.
#pragma once

#include <cmath>
#include <limits>

namespace kv25 {

// log cosh u, the antiderivative of tanh, in a form that does not overflow.
inline double tanhIntegral(double u) noexcept {
    const double a = std::fabs(u);
    return a + std::log1p(std::exp(-2.0 * a)) - 0.69314718055994531;  // ln 2
}

// What one saturator keeps between samples: the antiderivative at its previous argument and the bias terms, so
// that a run of samples takes one logarithm each. A default cache matches nothing.
struct TanhIntegralCache {
    double argument = std::numeric_limits<double>::quiet_NaN();
    double value = 0.0;
    double bias = std::numeric_limits<double>::quiet_NaN();
    double tanhBias = 0.0;
    double coshSquared = 1.0;
};

// tanh(k x + bias) from the previous input x0, with the bias's offset removed and unit gain for small signals
// around the bias point.
inline double antialiasedTanh(double x, double x0, double k, double bias, TanhIntegralCache& cache) noexcept {
    const double p = k * x, q = k * x0, d = p - q;
    double y;
    if (std::fabs(d) < 1e-5) {
        y = std::tanh((q + p) * 0.5 + bias);
    } else {
        const double a = bias + p, b = bias + q;
        const double fb = b == cache.argument ? cache.value : tanhIntegral(b);
        const double fa = tanhIntegral(a);
        cache.argument = a;
        cache.value = fa;
        y = (fa - fb) / d;
    }
    if (bias == 0.0) return y / k;
    if (!(bias == cache.bias)) {
        const double c = std::cosh(bias);
        cache.bias = bias;
        cache.tanhBias = std::tanh(bias);
        cache.coshSquared = c * c;
    }
    return (y - cache.tanhBias) * cache.coshSquared / k;
}

inline double antialiasedTanh(double x, double x0, double k, double bias = 0.0) noexcept {
    TanhIntegralCache none;
    return antialiasedTanh(x, x0, k, bias, none);
}

}  // namespace kv25
