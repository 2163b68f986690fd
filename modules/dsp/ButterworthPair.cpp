// Design of the Butterworth pair's low-pass sections.
#include "dsp/ButterworthPair.h"
#include "dsp/Numeric.h"

#include <cmath>
#include <numbers>

namespace kv25 {

namespace {
// max() written so that a NaN first argument stays NaN (std::fmax would hide it).
double maxKeepNaN(double x, double floor) noexcept { return x < floor ? floor : x; }
}  // namespace

void designLowpassSection(BiquadSection& section, double designRate, double cutoffHz, double q) noexcept {
    const double rate = maxKeepNaN(designRate, 1.0);
    const double limit = 0.45 * rate;  // keeps the corner clear of Nyquist
    const double f = cutoffHz > limit ? limit : maxKeepNaN(cutoffHz, 10.0);
    const double w = kTwoPi * f / rate;
    const double c = std::cos(w);
    const double s = std::sin(w);
    const double alpha = s / (2.0 * maxKeepNaN(q, 0.05));
    const double a0 = 1.0 + alpha;
    section.b0 = static_cast<float>((1.0 - c) * 0.5 / a0);
    section.b1 = static_cast<float>((1.0 - c) / a0);
    section.b2 = section.b0;
    section.a1 = static_cast<float>(-2.0 * c / a0);
    section.a2 = static_cast<float>((1.0 - alpha) / a0);
}

void setupButterworthPair(ButterworthPair& pair, double sampleRate, int factor) noexcept {
    pair.factor = factor >= 4 ? 4 : (factor >= 2 ? 2 : 1);
    if (pair.factor > 1) {
        const double designRate = maxKeepNaN(sampleRate, 1.0) * pair.factor;
        const double cutoff = maxKeepNaN(0.45 * sampleRate, 10.0);  // Hz, 0.45 of the base rate
        designLowpassSection(pair.first, designRate, cutoff, kButterworthQ1);
        designLowpassSection(pair.second, designRate, cutoff, kButterworthQ2);
    }
    clearFilterPair(pair);
}

}  // namespace kv25
