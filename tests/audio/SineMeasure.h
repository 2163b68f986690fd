// Sine test signals and their measured amplitude, for the filter response tables.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kv25test {

inline constexpr double kPi = 3.14159265358979323846;

inline float sineSample(double hz, double rate, double amplitude, int64_t n) {
    return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(n) / rate));
}

// Amplitude of the hz component of y[0..count), by projection onto sine and cosine. Exact for a whole
// number of cycles in the window; everything at other multiples of rate / count drops out.
inline double sineAmplitude(const float* y, size_t count, double hz, double rate) {
    double s = 0.0, c = 0.0;
    for (size_t n = 0; n < count; ++n) {
        const double w = 2.0 * kPi * hz * static_cast<double>(n) / rate;
        s += y[n] * std::sin(w);
        c += y[n] * std::cos(w);
    }
    return 2.0 * std::hypot(s, c) / static_cast<double>(count);
}

inline double toDb(double gain) { return 20.0 * std::log10(gain); }

}  // namespace kv25test
