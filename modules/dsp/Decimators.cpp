// Shared tap tables of the decimators, built once per process.
#include "dsp/Decimators.h"
#include "dsp/Numeric.h"

#include <array>
#include <cmath>

namespace kv25 {

namespace {


// Blackman-windowed sinc low-pass, N taps centred on M, cutoff c of the oversampled Nyquist; DC gain 1.
template <int N>
std::array<double, N> makeTaps(int centre, double cutoff) {
    std::array<double, N> taps{};
    const double sinFactor = cutoff * kPi;
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
        const double d = i - centre;
        const double h = d != 0.0 ? std::sin(sinFactor * d) / (kPi * d) : cutoff;
        const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * i / (N - 1)) + 0.08 * std::cos(4.0 * kPi * i / (N - 1));
        taps[i] = h * w;
        sum += taps[i];
    }
    for (double& t : taps) t /= sum;
    return taps;
}

}  // namespace

// Function-local statics: the run time's guarded one-time initialisation makes the first build thread-safe.
const double* decimator4xTaps() noexcept {
    static const std::array<double, 95> taps = makeTaps<95>(47, 0.225);
    return taps.data();
}

const double* decimator2xTaps() noexcept {
    static const std::array<double, 47> taps = makeTaps<47>(23, 0.45);
    return taps.data();
}

void Decimator4x::build() noexcept { buildFrom(decimator4xTaps()); }

void Decimator2x::build() noexcept { buildFrom(decimator2xTaps()); }

void QuadDecimator4x::build() noexcept { buildFrom(decimator4xTaps()); }

}  // namespace kv25
