// tanh saturation by the first-order antiderivative difference quotient, shared by the echo, the ensemble,
// the reverb tank and the springs.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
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

// What antialiasedTanhChained keeps: the antiderivative as above, and the output's scale and offset for the
// gain and bias they were taken at.
struct ChainedTanhCache {
    TanhIntegralCache integral;
    double gain = std::numeric_limits<double>::quiet_NaN();
    double scale = 0.0;   // cosh^2(bias) / k, or 1 / k without a bias
    double offset = 0.0;  // tanh(bias) x scale
    // The output of the tiny-step branch for the argument (bits) it was taken at, for this gain and bias: a held
    // or silent input takes the same tanh sample after sample.
    bool held = false;
    uint64_t heldArgument = 0;
    double heldOutput = 0.0;
};

// antialiasedTanh for a saturator whose output is waited on: the same operations regrouped so that only an
// addition, a multiplication and a subtraction follow the logarithm (the step's reciprocal, the constant part of
// the antiderivative and the previous value are combined beside the exponential). Within 1e-10 of antialiasedTanh
// (relative, above 1); its cached antiderivative is summed in that order too, so the two caches do not mix.
inline double antialiasedTanhChained(double x, double x0, double k, double bias, ChainedTanhCache& cache) noexcept {
    constexpr double kLn2 = 0.69314718055994531;
    auto integral = [](double u) noexcept {
        const double a = std::fabs(u);
        return std::log1p(std::exp(-2.0 * a)) + (a - kLn2);
    };
    TanhIntegralCache& c = cache.integral;
    if (!(bias == c.bias)) {
        const double h = std::cosh(bias);
        c.bias = bias;
        c.tanhBias = std::tanh(bias);
        c.coshSquared = h * h;
        cache.gain = std::numeric_limits<double>::quiet_NaN();
    }
    if (!(k == cache.gain)) {
        cache.gain = k;
        cache.held = false;
        cache.scale = (bias == 0.0 ? 1.0 : c.coshSquared) / k;
        cache.offset = bias == 0.0 ? 0.0 : c.tanhBias * cache.scale;
    }
    const double p = k * x, q = k * x0, d = p - q;
    if (std::fabs(d) < 1e-5) {
        const double u = (q + p) * 0.5 + bias;
        const uint64_t bits = std::bit_cast<uint64_t>(u);
        if (cache.held && bits == cache.heldArgument) return cache.heldOutput;
        const double y = std::tanh(u);
        cache.held = true;
        cache.heldArgument = bits;
        cache.heldOutput = bias == 0.0 ? y / k : (y - c.tanhBias) * c.coshSquared / k;
        return cache.heldOutput;
    }
    const double a = bias + p, b = bias + q;
    const double magnitude = std::fabs(a);
    const double lead = magnitude - kLn2;
    const double fb = b == c.argument ? c.value : integral(b);
    const double rest = lead - fb;
    const double r = cache.scale / d;
    const double tail = std::log1p(std::exp(-2.0 * magnitude));
    c.argument = a;
    c.value = tail + lead;
    return (tail + rest) * r - cache.offset;
}

inline double antialiasedTanh(double x, double x0, double k, double bias = 0.0) noexcept {
    TanhIntegralCache none;
    return antialiasedTanh(x, x0, k, bias, none);
}

}  // namespace kv25
