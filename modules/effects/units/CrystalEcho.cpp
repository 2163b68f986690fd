// Crystal echo: line writes with cross feed, reversed grain reads, smear all-passes and the filtered feedback.
#include "effects/units/CrystalEcho.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/Numeric.h"
#include "effects/units/GrainSines.h"
#include "effects/slot/SlotSample.h"

namespace kv25 {

namespace {

constexpr int kUpdatePeriod = 32;          // samples between ratio updates
constexpr float kSmearCoef = 0.57f;        // all-pass coefficient of every smear stage
constexpr float kFeedbackLimit = 8.0f;     // bound of the filtered feedback, so the loop cannot run away
constexpr float kRootTwo = 1.4142135f;     // sum/difference pair scaled by 1/sqrt 2 on the way in and out
constexpr double kLineSeconds = 6.1;       // longest read: 1 s delay + 1 s grain x (4 + 1) at +24 st
constexpr double kSmearSeconds[CrystalEchoUnit::kSmearStages] = {0.0053, 0.0117, 0.0191};
constexpr double kSmearScale[2] = {1.0, 1.137};  // line B's all-passes are longer, so the lines decorrelate

// y - floor(y) for 0 <= y < 2 (a grain offset i / n plus a phase in 0..1, or a phase plus at most 1/16).
inline double fracBelowTwo(double y) noexcept { return y >= 1.0 ? y - 1.0 : y; }

// Grain offsets i / n (exact binary fractions) for two and four grains.
constexpr double kGrainOffsets2[4] = {0.0, 0.5, 0.0, 0.0};
constexpr double kGrainOffsets4[4] = {0.0, 0.25, 0.5, 0.75};

// Zero, subnormal and non-finite values are stored as 0 (the loop would otherwise park on the smallest
// subnormal for ever), then clamped to -32..32.
inline float storable(float x) noexcept { return sanitizeSample(guardSample(x)); }

inline void writeRing(EchoRing& ring, float x) noexcept {
    const int32_t len = ring.length();
    ring.data[ring.writeIndex] = storable(x);
    if (++ring.writeIndex >= len) ring.writeIndex = 0;
    if (ring.filled < len) ++ring.filled;
}

// Sample at an integral delay: 0 unless 1 <= delay <= filled.
inline float tap(const EchoRing& ring, int32_t delay) noexcept {
    if (delay < 1 || delay > ring.filled) return 0.0f;
    int32_t i = ring.writeIndex - delay;
    if (i < 0) i += ring.length();
    return ring.data[i];
}

// Linear read with the delay clamped to 1..length - 3 (a NaN delay reads at 1).
inline float readLinear(const EchoRing& ring, double delay) noexcept {
    const double top = ring.length() - 3;
    if (!(delay >= 1.0)) delay = 1.0;
    if (delay > top) delay = top;
    const int32_t d = saturatingTrunc(delay);  // delay >= 1: trunc is floor
    const float f = static_cast<float>(delay - d);
    const float s0 = tap(ring, d);
    const float s1 = tap(ring, d + 1);
    return s0 + (s1 - s0) * f;
}

// Grain window from b = sin(pi phi): sine, sine squared, sine to the fourth as the shape goes 0, 0.5, 1.
inline double grainWindow(double b, double shape) noexcept {
    const double b2 = b * b;
    return shape < 0.5 ? b + 2.0 * shape * (b2 - b) : b2 + (b2 * b2 - b2) * (2.0 * shape - 1.0);
}


}  // namespace

void CrystalEchoUnit::prepare(double rate, int) {
    if (!std::isfinite(rate)) rate = 48000.0;
    rate = std::clamp(rate, 8000.0, 384000.0);
    sampleRate = static_cast<float>(rate);
    for (EchoRing& line : lines) line.data.assign(static_cast<std::size_t>(saturatingTrunc(kLineSeconds * rate)) + 32, 0.0f);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < kSmearStages; ++k)
            smear[t * kSmearStages + k].data.assign(
                static_cast<std::size_t>(saturatingTrunc(kSmearScale[t] * kSmearSeconds[k] * rate)) + 32, 0.0f);
    // Rate-only coefficients: the feedback low-pass at min(0.4 x rate, 10 kHz) and the 10 Hz DC leak.
    lowCoef = static_cast<float>(expOnePoleCoefficient(std::min(0.4 * sampleRate, 10000.0), sampleRate));
    dcCoef = static_cast<float>(1.0 - std::exp(-62.831856 / sampleRate));
    sincWindowTable();  // the shared table is built here, not on the audio thread's first windowed read
    reset();
}

void CrystalEchoUnit::reset() noexcept {
    for (EchoRing& ring : lines) ring.writeIndex = ring.filled = 0;
    for (EchoRing& ring : smear) ring.writeIndex = ring.filled = 0;
    grainPhase[0] = 0.07;
    grainPhase[1] = 0.43;
    ratio[0] = ratio[1] = 1.0;
    sincRow[0] = sincRow[1] = sincRowForSpeed(1.0);
    for (int t = 0; t < 2; ++t) feedback[t] = feedbackLow[t] = feedbackDc[t] = 0.0f;
    updateCountdown = 0;
}

void crystalEchoProcess(CrystalEchoUnit& u, float& left, float& right, const float* c, const float* d, int voices,
                        bool highQuality) noexcept {
    if (u.lines[0].data.empty()) return;  // never prepared

    if (u.updateCountdown-- < 1) {
        u.ratio[0] = std::exp2(c[0] / 12.0);
        u.ratio[1] = std::exp2(d[0] / 12.0);
        for (int t = 0; t < 2; ++t) u.sincRow[t] = sincRowForSpeed(u.ratio[t]);
        u.updateCountdown = kUpdatePeriod - 1;
    }

    // Line writes from the previous sample's feedback: each line keeps 1 - x of its own and takes x of the other.
    const float in[2] = {left, right};
    const float amount[2] = {c[6] * 0.01f, d[3] * 0.01f};
    const float x = d[5] * 0.01f;
    const float write[2] = {
        0.85f * in[0] + 0.15f * in[1] + amount[0] * u.feedback[0] * (1.0f - x) + x * amount[1] * u.feedback[1],
        0.15f * in[0] + 0.85f * in[1] + amount[1] * u.feedback[1] * (1.0f - x) + x * amount[0] * u.feedback[0]};
    writeRing(u.lines[0], write[0]);
    writeRing(u.lines[1], write[1]);

    const double rate = u.sampleRate;
    const int grains = highQuality ? 4 : 2;
    const double shape = (c[3] - 15.0) / 105.0;  // WINDOW 15..120 ms mapped to 0..1
    const float smearMix = d[6] * 0.01f;
    float out[2];
    for (int t = 0; t < 2; ++t) {
        const EchoRing& line = u.lines[t];
        double grain = rate * d[9 + t] * 0.001;
        if (!(grain >= 16.0)) grain = 16.0;  // at least 16 samples (a NaN length too)
        const double base = rate * d[1 + t] * 0.001 + 10.0;
        const double r = u.ratio[t];
        const double sweep = grain * (r + 1.0);  // the read delay grows by r + 1 per sample: backwards at r
        const bool windowed = r > 1.02;
        const ResampleSource source = line.source();

        const double* offsets = highQuality ? kGrainOffsets4 : kGrainOffsets2;
        double sines[4];
        grainSines(u.grainPhase[t], grains, sines);
        double delays[4];
        float samples[4];
        for (int i = 0; i < grains; ++i) delays[i] = sweep * fracBelowTwo(offsets[i] + u.grainPhase[t]) + base;
        if (windowed) {
            windowedRingResamples(delays, grains, sincRowCoefficients(u.sincRow[t]), source, samples);
        } else {
            for (int i = 0; i < grains; ++i) samples[i] = readLinear(line, delays[i]);
        }
        double weighted = 0.0, windows = 0.0;
        for (int i = 0; i < grains; ++i) {
            const double w = grainWindow(sines[i], shape);
            weighted += w * samples[i];
            windows += w;
        }
        const float pre = static_cast<float>(weighted / std::max(windows, 0.001));

        float a = pre;
        for (int k = 0; k < CrystalEchoUnit::kSmearStages; ++k) {
            EchoRing& stage = u.smear[t * CrystalEchoUnit::kSmearStages + k];
            const float delayed = tap(stage, stage.length() - 3);
            const float o = delayed - kSmearCoef * a;
            writeRing(stage, a + kSmearCoef * o);
            a = o;
        }
        const float lineOut = pre + (a - pre) * smearMix;

        // Feedback: low-pass, then the 10 Hz leak removes its DC, bounded so full feedback cannot run away.
        const float low = guardSample(u.feedbackLow[t] + (lineOut - u.feedbackLow[t]) * u.lowCoef);
        const float dc = guardSample(u.feedbackDc[t] + (low - u.feedbackDc[t]) * u.dcCoef);
        u.feedbackLow[t] = low;
        u.feedbackDc[t] = dc;
        u.feedback[t] = std::clamp(low - dc, -kFeedbackLimit, kFeedbackLimit);

        u.grainPhase[t] = fracBelowTwo(u.grainPhase[t] + 1.0 / grain);
        out[t] = lineOut;
    }

    float gainA = 1.0f, gainB = 0.0f;  // one voice: line A alone
    if (voices != 1) {
        if (d[4] != u.balanceCached) {
            const double angle = d[4] * 0.01 * kPi / 2.0;  // BALANCE 0..100 % to 0..pi/2
            u.balanceGain[0] = static_cast<float>(std::cos(angle));
            u.balanceGain[1] = static_cast<float>(std::sin(angle));
            u.balanceCached = d[4];
        }
        gainA = u.balanceGain[0];
        gainB = u.balanceGain[1];
    }
    left = kRootTwo * gainA * out[0];
    right = kRootTwo * gainB * out[1];
}

}  // namespace kv25
