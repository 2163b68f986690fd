// Cookbook designs of the two-channel biquad and the five-band equalizer set-up.
#include "dsp/StereoBiquad.h"
#include "dsp/Numeric.h"

#include <cmath>

namespace kv25 {

namespace {
constexpr float kButterworthQ = 0.70710677f;  // 1 / sqrt 2 in single precision
}  // namespace

void designBiquadSection(StereoBiquad& s, double sampleRate, int kind, float frequency, float gainDb,
                         float q) noexcept {
    const double f = std::fmin(std::fmax(static_cast<double>(frequency), 10.0), 0.45 * sampleRate);
    const double qq = std::fmin(std::fmax(static_cast<double>(q), 0.05), 20.0);
    const double gain = std::isfinite(gainDb) ? static_cast<double>(gainDb) : 0.0;
    const double A = std::pow(10.0, gain / 40.0);
    const double w = 2.0 * kPi * f / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * qq);
    double b0, b1, b2, a0, a1, a2;
    switch (kind) {
        case kBiquadLowShelf: {
            const double r = 2.0 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0) - (A - 1.0) * cw + r);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
            b2 = A * ((A + 1.0) - (A - 1.0) * cw - r);
            a0 = (A + 1.0) + (A - 1.0) * cw + r;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
            a2 = (A + 1.0) + (A - 1.0) * cw - r;
            break;
        }
        case kBiquadBell:
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cw;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha / A;
            break;
        case kBiquadHighPass:
            b0 = (1.0 + cw) / 2.0;
            b1 = -(1.0 + cw);
            b2 = (1.0 + cw) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        case kBiquadLowPass:
            b0 = (1.0 - cw) / 2.0;
            b1 = 1.0 - cw;
            b2 = (1.0 - cw) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        case kBiquadBandPass:
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        default: {  // high shelf
            const double r = 2.0 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0) + (A - 1.0) * cw + r);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
            b2 = A * ((A + 1.0) + (A - 1.0) * cw - r);
            a0 = (A + 1.0) - (A - 1.0) * cw + r;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
            a2 = (A + 1.0) - (A - 1.0) * cw - r;
            break;
        }
    }
    s.b0 = static_cast<float>(b0 / a0);
    s.b1 = static_cast<float>(b1 / a0);
    s.b2 = static_cast<float>(b2 / a0);
    s.a1 = static_cast<float>(a1 / a0);
    s.a2 = static_cast<float>(a2 / a0);
}

void designFiveBand(StereoBiquad (&sections)[5], double sampleRate, const float* bands, float scale) noexcept {
    const float k = std::isfinite(scale) ? std::fmin(std::fmax(scale, 0.0f), 1.0f) : 0.0f;
    for (int i = 0; i < 5; ++i) {
        const float f = bands[3 * i], g = bands[3 * i + 1], q = bands[3 * i + 2];
        const int kind = i == 0 ? kBiquadLowShelf : (i == 4 ? kBiquadHighShelf : kBiquadBell);
        const float gain = std::isfinite(g) ? std::fmin(std::fmax(g, -36.0f), 36.0f) : 0.0f;
        designBiquadSection(sections[i], sampleRate, kind, std::isfinite(f) ? f : 1000.0f, gain * k,
                            std::isfinite(q) ? q : kButterworthQ);
    }
}

}  // namespace kv25
