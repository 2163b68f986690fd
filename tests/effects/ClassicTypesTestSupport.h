// Helpers of the classic slot type tests: detail controls set at once, settled levels, tone measurements.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "SlotHarness.h"

namespace kv25test {

// A detail control set at once (stored, smoother and value jumped), as setControl does for main controls.
inline void setDetail(SlotHarness& h, int index, float value) {
    h.settings().details[static_cast<std::size_t>(index)] = value;
    h.apply();
    kv25::EffectSlot& s = h.slot();
    s.detailSmoothers[static_cast<std::size_t>(index)].jumpTo(s.settings.details[static_cast<std::size_t>(index)]);
    s.detailValues[static_cast<std::size_t>(index)] = s.settings.details[static_cast<std::size_t>(index)];
}

inline double peakOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) m = std::max(m, static_cast<double>(std::fabs(x[i])));
    return m;
}

inline double rmsOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i, ++n) e += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(e / static_cast<double>(n)) : 0.0;
}

inline double toDb(double x) { return 20.0 * std::log10(std::max(x, 1e-30)); }

// Level in dB of the tone at hz in x[start, start + count) relative to a full-scale sine (Hann window).
inline double toneDb(const std::vector<float>& x, int start, int count, double rate, double hz) {
    std::vector<double> hann(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += hann[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * i / (count - 1));
    const double p = tonePower(x, start, hann, rate, hz);
    return 10.0 * std::log10(std::max(p, 1e-30)) - 20.0 * std::log10(sum / 2.0);
}

// Magnitude in dB at hz of an impulse response (a direct transform of the whole response).
inline double responseDb(const std::vector<float>& ir, double rate, double hz) {
    // Horner's rule in z^-1 from the last sample back: one complex multiply per sample.
    const double w = 2.0 * 3.141592653589793 * hz / rate;
    const double c = std::cos(w), s = -std::sin(w);
    double re = 0.0, im = 0.0;
    for (std::size_t n = ir.size(); n-- > 0;) {
        const double r = re * c - im * s + ir[n];
        im = re * s + im * c;
        re = r;
    }
    return 10.0 * std::log10(std::max(re * re + im * im, 1e-30));
}

// The frequency of the deepest notch of the response between lo and hi, to within step Hz.
inline double notchFrequency(const std::vector<float>& ir, double rate, double lo, double hi, double step) {
    double best = lo, bestDb = 1e9;
    for (double f = lo; f <= hi; f += step) {
        const double d = responseDb(ir, rate, f);
        if (d < bestDb) bestDb = d, best = f;
    }
    return best;
}

}  // namespace kv25test
