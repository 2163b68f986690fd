// Engine-set slot types in tests: controls set by their mapped value, responses from impulse responses, the
// frequency of a tone.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "SlotHarness.h"
#include "effects/slot/EffectDescriptor.h"

namespace kv25test {

// The generic control (0..1) that the descriptor item maps to value.
inline float controlFor(const kv25::DescriptorItem& item, double value) {
    const double lo = item.minimum, hi = item.maximum;
    if (item.shape < 0.0f && lo > 0.0) return static_cast<float>(std::log(value / lo) / std::log(hi / lo));
    if (item.shape > 0.0f) {
        const double s = item.shape;
        return static_cast<float>(std::log1p((value - lo) / (hi - lo) * std::expm1(s)) / s);
    }
    return static_cast<float>((value - lo) / (hi - lo));
}

// Sets main control i of the configured engine-set type so that item i maps to value.
inline void setMapped(SlotHarness& h, int i, double value) {
    h.setControl(i, controlFor(h.slot().descriptor.items[static_cast<std::size_t>(i)], value));
}

// The transform of x at hz (the DFT evaluated at one frequency).
inline std::complex<double> transformAt(const std::vector<float>& x, double rate, double hz, std::size_t start = 0) {
    const double w = 2.0 * 3.141592653589793 * hz / rate;
    std::complex<double> sum = 0.0, step = std::polar(1.0, -w), z = 1.0;
    for (std::size_t n = start; n < x.size(); ++n) {
        sum += static_cast<double>(x[n]) * z;
        z *= step;
        if ((n & 1023) == 0) z /= std::abs(z);  // keep the rotation on the unit circle
    }
    return sum;
}

inline double db(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

// The frequency of the strongest component of x[start..) near guess (within +-span Hz), to a small fraction
// of a hertz: the peak of the Hann-windowed transform, refined by golden-section search.
inline double toneFrequency(const std::vector<float>& x, double rate, double guess, double span, std::size_t start) {
    std::vector<float> w(x.begin() + static_cast<std::ptrdiff_t>(start), x.end());
    const double n = static_cast<double>(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] *= static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) / n));
    auto mag = [&](double hz) { return std::abs(transformAt(w, rate, hz)); };
    double best = guess, bestMag = 0.0;
    const double step = rate / n / 4.0;
    for (double f = guess - span; f <= guess + span; f += step) {
        const double m = mag(f);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    double a = best - step, b = best + step;
    for (int i = 0; i < 30; ++i) {
        const double c = b - (b - a) * 0.618, d = a + (b - a) * 0.618;
        if (mag(c) > mag(d)) b = d;
        else a = c;
    }
    return 0.5 * (a + b);
}


}  // namespace kv25test
