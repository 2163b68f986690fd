// Cookbook designs of the two-channel biquad and the five-band equalizer set-up.
#include "dsp/StereoBiquad.h"
#include "dsp/Numeric.h"

#include <cmath>

namespace kv25 {

namespace {
constexpr float kButterworthQ = 0.70710677f;  // 1 / sqrt 2 in single precision

// Relative errors above which the rounding is mended: of the denominator's value at z = 1 (10 % moves the low
// corner, which goes with its square root, by about 5 %) and of the gain at DC (1 %, under 0.1 dB).
constexpr double kDenominatorTolerance = 0.1;
constexpr double kDcGainTolerance = 0.01;

// Single-precision coefficients of a normalised section. A low corner at a high rate puts both poles within a
// few float steps of z = 1, where a1 and a2 rounded apart can leave 1 + a1 + a2 at 0 (an integrator that holds
// DC) or far from its value, and the b's rounded apart can miss the gain at DC by decibels. There a2 is
// re-rounded to bring 1 + a1 + a2 nearest its exact, positive value, and b2 to give the exact gain at DC
// against the realised denominator. Other sections round plainly.
void roundSection(StereoBiquad& s, double b0, double b1, double b2, double a1, double a2) noexcept {
    s.b0 = static_cast<float>(b0);
    s.b1 = static_cast<float>(b1);
    s.b2 = static_cast<float>(b2);
    s.a1 = static_cast<float>(a1);
    s.a2 = static_cast<float>(a2);
    const double exact = 1.0 + a1 + a2;
    if (!(exact > 0.0)) return;
    // Sums of floats of these magnitudes are exact in double.
    auto denominator = [&s](float a2f) noexcept { return 1.0 + static_cast<double>(s.a1) + static_cast<double>(a2f); };
    if (std::fabs(denominator(s.a2) - exact) > kDenominatorTolerance * exact) {
        float a2f = static_cast<float>(exact - 1.0 - static_cast<double>(s.a1));  // the nearest float to the need
        if (!(denominator(a2f) > 0.0)) a2f = std::nextafter(a2f, 2.0f);
        if (a2f < 1.0f && denominator(a2f) > 0.0) s.a2 = a2f;
    }
    const double dcGain = (b0 + b1 + b2) / exact;
    const double realised = denominator(s.a2);
    if (!(realised > 0.0)) return;
    const double realisedGain = (static_cast<double>(s.b0) + static_cast<double>(s.b1) + static_cast<double>(s.b2)) / realised;
    if (std::fabs(realisedGain - dcGain) > kDcGainTolerance * std::fabs(dcGain))
        s.b2 = static_cast<float>(dcGain * realised - static_cast<double>(s.b0) - static_cast<double>(s.b1));
}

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
    roundSection(s, b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0);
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
