// Amplitude of one frequency in a stretch of samples, by projection onto its sine and cosine.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

inline double amplitudeAt(const std::vector<float>& y, size_t from, size_t count, double rate, double hz) {
    double s = 0, c = 0;
    for (size_t n = 0; n < count; ++n) {
        const double w = 6.283185307179586 * hz * double(n) / rate;
        s += y[from + n] * std::sin(w);
        c += y[from + n] * std::cos(w);
    }
    return 2.0 * std::hypot(s, c) / double(count);
}
