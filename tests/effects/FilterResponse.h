// Measures a filter's steady-state gain at one frequency by driving it with a sine.
#pragma once

#include <cmath>
#include <complex>

namespace kv25test {

inline constexpr double kPiD = 3.141592653589793;

// Gain in dB of step(x) at frequency hz: settles for half a second, then correlates a whole number of periods.
template <class Step>
double measuredGainDb(Step&& step, double rate, double hz, double amplitude = 0.01) {
    const int settle = static_cast<int>(rate * 0.5);
    const double periods = std::ceil(hz * 0.25);  // about a quarter second, whole periods
    const int span = static_cast<int>(std::lround(periods * rate / hz));
    const double w = 2.0 * kPiD * hz / rate;
    double re = 0.0, im = 0.0;
    for (int n = 0; n < settle + span; ++n) {
        const double y = step(static_cast<float>(amplitude * std::sin(w * n)));
        if (n >= settle) {
            re += y * std::sin(w * n);
            im += y * std::cos(w * n);
        }
    }
    const double gain = 2.0 * std::sqrt(re * re + im * im) / (span * amplitude);
    return 20.0 * std::log10(gain);
}

// Bilinear-transform frequency variable: s = j tan(pi f / rate) / warpedCutoff.
inline std::complex<double> bilinearS(double hz, double rate, double warpedCutoff) {
    return {0.0, std::tan(kPiD * hz / rate) / warpedCutoff};
}

inline double dB(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

}  // namespace kv25test
