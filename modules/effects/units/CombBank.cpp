// The comb bank: preparation, set-up from cutoff, resonance, colour and drive, the tail and the step.
#include "effects/units/CombBank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "dsp/Numeric.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

// fmax/fmin order: a NaN lands on the lower limit.
inline float clampNanLow(float v, float lo, float hi) noexcept { return std::fmin(std::fmax(v, lo), hi); }

}  // namespace

void CombBank::prepare(double rate, int) {
    // Room for 1.18 periods of the lowest MIDI note (8.1757989 Hz) and the interpolation.
    const int32_t need = saturatingTrunc(std::ceil(rate / 8.1757989 * 1.18)) + 4;
    int32_t n = 1;
    while (n < need) n <<= 1;
    std::vector<float> rings[8];
    for (int k = 0; k < 8; ++k) {
        rings[k] = std::move(combs[k].ring);
        rings[k].assign(static_cast<std::size_t>(n), 0.0f);
    }
    *this = CombBank{};
    for (int k = 0; k < 8; ++k) combs[k].ring = std::move(rings[k]);
    mask = n - 1;
    sampleRate = rate;
}

void CombBank::reset() noexcept {
    for (Comb& comb : combs) comb.x1 = comb.y1 = comb.y2 = 0.0f;
    write = filled = 0;
}

void setupCombBank(CombBank& bank, float cutoff, float resonance, float colour, float drive) noexcept {
    const double rate = bank.sampleRate;
    const float fc = clampNanLow(cutoff, 8.175799f, static_cast<float>(0.44 * rate));
    const float r = clampNanLow(resonance, 0.0f, 1.0f), c = clampNanLow(colour, 0.0f, 1.0f),
                a = clampNanLow(drive, 0.0f, 1.0f);
    if (fc == bank.cutoff && r == bank.resonance && c == bank.colour && a == bank.driveAmount) return;
    bank.cutoff = fc;
    bank.resonance = r;
    bank.colour = c;
    bank.driveAmount = a;
    bank.dampingEnable = c;
    bank.driveEnable = a;
    const float d1 = a + 1.0f;
    bank.drive = d1 * d1 * d1 * d1;
    bank.b0 = 1.0f - c;
    bank.b1 = -0.99f * (1.0f - c);
    bank.a1 = 0.99f * (1.0f + c);
    bank.a2 = 0.99f * c;
    static constexpr double kRatio[8] = {0.8098712446351929, 0.8620129870129871, 0.9266342756183745, 0.983974358974359,
                                         1.031798245614035,  1.082236842105263,  1.1298076923076925, 1.173611111111111};
    static constexpr double kOffset[8] = {1.383261802575151,  1.3636363636363622, 1.4540636042402877, 1.4487179487179487,
                                          1.5614035087719664, 1.4473684210526863, 1.6153846153846037, 1.5555555555555562};
    for (int k = 0; k < 8; ++k) {
        Comb& comb = bank.combs[k];
        const double d = std::floor(rate / fc * kRatio[k] + kOffset[k]);
        comb.delay = std::clamp(saturatingTrunc(d), int32_t{2}, std::max(bank.mask, int32_t{2}));
        const double e = comb.delay - 0.90904645;
        comb.gain = static_cast<float>(std::clamp(0.2501007 - 0.34274035 / e - 2.78575756 / (e * e), 0.0, 0.25));
        const double q = comb.delay - 3.75446367;
        comb.feedback = static_cast<float>(std::clamp((0.98984802 + 0.71373104 / q + 5.9137737 / (q * q)) * r, 0.0, 0.999));
    }
}

double CombBank::tailSeconds() const noexcept {
    int32_t longest = 0;
    double loop = 0.0;
    for (const Comb& comb : combs) {
        longest = std::max(longest, comb.delay);
        loop = std::max(loop, static_cast<double>(comb.feedback));
    }
    // Below 1e-25 the damping filter's output state is zeroed while the feedback still takes the unzeroed
    // value, so a loop that small runs through the high-pass b0 + b1 z^-1 alone; where that gain at Nyquist
    // times the feedback reaches 1 the loop holds just above the floor and never falls exactly silent.
    const bool damped = dampingEnable > 0.0f;
    if (damped && loop * (std::fabs(static_cast<double>(b0)) + std::fabs(static_cast<double>(b1))) >= 1.0)
        return std::numeric_limits<double>::infinity();
    // Passes from the ring's bound (64) below the smallest normal float; a damping filter in the loop (poles
    // 0.99 and the colour) lengthens each pass by its group delay, about 100 samples, and rings out over
    // about 6000 samples after the last one.
    const double passes = feedbackPasses(loop, 64.0);
    return ((passes + 1.0) * (longest + (damped ? 100.0 : 0.0)) + 6000.0) / sampleRate + 0.05;
}

float combBankStep(CombBank& bank, float x) noexcept {
    const int32_t mask = bank.mask;
    if (mask == 0) return 0.0f;
    if (bank.driveEnable > 0.0f) x = std::tanh(x * bank.drive / 3.0f) * 3.0f;  // soft limit at +-3
    const int32_t write = bank.write;
    const int32_t filled = bank.filled;
    const bool damped = bank.dampingEnable > 0.0f;
    const float b0 = bank.b0, b1 = bank.b1, a1 = bank.a1, a2 = bank.a2;
    float sum = 0.0f;
    for (Comb& comb : bank.combs) {
        float* ring = comb.ring.data();
        const float r = filled >= comb.delay ? ring[(write - comb.delay) & mask] : 0.0f;
        float f = r;
        if (damped) {
            f = b0 * r + b1 * comb.x1 + a1 * comb.y1 - a2 * comb.y2;
            comb.x1 = r;
            comb.y2 = comb.y1;
            comb.y1 = std::fabs(f) < 1e-25f ? 0.0f : f;
        } else {
            comb.x1 = r;
            comb.y2 = comb.y1;
            comb.y1 = r;
        }
        const float w = f * comb.feedback + x;
        // Zero-exponent values are stored as 0 too: a subnormal echo would otherwise circulate for ever.
        ring[write] = std::clamp(guardSample(w), -64.0f, 64.0f);
        sum += r * comb.gain;
    }
    bank.write = (write + 1) & mask;
    bank.filled = std::min(filled + 1, mask);
    return guardSample(sum);
}

}  // namespace kv25
