// Grain pitch shifter: history write with anti-alias filtering, grain sum, and the correlation alignment search.
#include "effects/units/GrainShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/Numeric.h"
#include "effects/units/GrainSines.h"
#include "effects/slot/SlotSample.h"

namespace kv25 {

namespace {

constexpr int kRefreshPeriod = 32;  // samples between anti-alias coefficient updates

inline double frac(double y) noexcept { return y - std::floor(y); }

// y - floor(y) for 0 <= y < 2, the range of a grain offset i / n plus a phase in 0..1, without floor().
inline double fracBelowTwo(double y) noexcept { return y >= 1.0 ? y - 1.0 : y; }

// Grain offsets i / n (exact binary fractions) for two and four grains.
constexpr double kGrainOffsets2[GrainShifter::kMaxGrains] = {0.0, 0.5, 0.0, 0.0};
constexpr double kGrainOffsets4[GrainShifter::kMaxGrains] = {0.0, 0.25, 0.5, 0.75};

// Half-width of the alignment search: max(trunc(25 ms), 4) samples.
inline int32_t searchRadius(double rate) noexcept { return std::max(saturatingTrunc(0.025 * rate), 4); }

}  // namespace

void GrainShifter::prepare(double rate, int) {
    if (!std::isfinite(rate)) rate = 48000.0;
    sampleRate = std::clamp(rate, 8000.0, 384000.0);
    const auto size = static_cast<std::size_t>(std::ceil(0.175 * sampleRate)) + 16;  // 175 ms + guard
    for (auto& b : buffers) b.assign(size, 0.0f);
    const int32_t radius = searchRadius(sampleRate);
    alignmentScratch.assign(2 * static_cast<std::size_t>(2 * radius + kAlignmentWindow), 0.0f);
    reset();
}

void GrainShifter::reset() noexcept {
    writeIndex = 0;
    filled = 0;
    refreshCountdown = 0;
    phase = 0.0;
    ratio = 1.0;
    lastSemitones = 99.0f;
    smoothing = 1.0f;
    for (auto& channel : antiAliasState)
        for (float& s : channel) s = 0.0f;
    for (int i = 0; i < kMaxGrains; ++i) {
        grainOffset[i] = 0.0;
        grainPhase[i] = 0.0;
    }
}

float GrainShifter::read(int channel, double delay, bool cubic) const noexcept {
    const std::vector<float>& ring = buffers[channel != 0 ? 1 : 0];
    const int32_t len = static_cast<int32_t>(ring.size());
    // The negated test also turns a NaN delay away; a negative delay would read the oldest, stale samples.
    if (len == 0 || !(delay + 2.0 <= filled) || delay < 0.0) return 0.0f;
    const double p = writeIndex - delay + len;
    int32_t i = saturatingTrunc(p);
    const float t = static_cast<float>(p - i);  // p > 0: trunc is floor
    if (i >= len) i -= len;                     // p < 2 len here, so one subtraction is the modulo
    const int32_t i1 = i + 1 < len ? i + 1 : i + 1 - len;
    const float y1 = ring[i];
    const float y2 = ring[i1];
    if (cubic && delay >= 2.0 && delay + 3.0 <= filled) {
        const float y0 = ring[i > 0 ? i - 1 : len - 1];
        const float y3 = ring[i1 + 1 < len ? i1 + 1 : i1 + 1 - len];
        // Catmull-Rom through y0..y3 at t between y1 and y2
        return ((2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3 + (3.0f * (y1 - y2) + y3 - y0) * t) * t + (y2 - y0)) * t / 2.0f + y1;
    }
    return y1 + (y2 - y1) * t;
}

double GrainShifter::findAlignment(double a, double b) noexcept {
    if (alignmentScratch.empty()) return 0.0;
    constexpr int W = kAlignmentWindow;
    const int32_t radius = std::min(searchRadius(sampleRate),
                                    static_cast<int32_t>(alignmentScratch.size() / 2 - W) / 2);

    float reference[2][W];
    double energyRef = 0.0;
    for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < W; ++j) {
            const float r = read(c, b + j, false);
            reference[c][j] = r;
            energyRef += static_cast<double>(r) * r;
        }
    }
    if (energyRef < 1e-12) return 0.0;  // silent reference: nothing to align to

    // Every score reads the history at a + o + j; offsets overlap, so each delay a + k is read once.
    const int32_t span = 2 * radius + W;
    float* candidates[2] = {alignmentScratch.data(), alignmentScratch.data() + span};
    for (int c = 0; c < 2; ++c)
        for (int32_t k = 0; k < span; ++k) candidates[c][k] = read(c, a + (k - radius), false);

    auto score = [&](int32_t o) noexcept -> double {
        const double d = a + o;
        if (d < 3.0 || d + 27.0 > filled) return -2.0;  // the window would leave the stored history
        // The channels accumulate apart (four independent sums), then join.
        const float* x0 = candidates[0] + (o + radius);
        const float* x1 = candidates[1] + (o + radius);
        double cross0 = 0.0, cross1 = 0.0, energy0 = 0.0, energy1 = 0.0;
        for (int j = 0; j < W; ++j) {
            const double v0 = x0[j], v1 = x1[j];
            cross0 += reference[0][j] * v0;
            cross1 += reference[1][j] * v1;
            energy0 += v0 * v0;
            energy1 += v1 * v1;
        }
        return (cross0 + cross1) / std::sqrt(std::max(energyRef * (energy0 + energy1), 1e-24));
    };

    double best = -2.0;
    int32_t bestOffset = 0;
    auto consider = [&](int32_t o) noexcept {
        const double s = score(o);
        if (s > best) {  // strictly greater: the earliest offset wins a tie
            best = s;
            bestOffset = o;
        }
    };
    for (int32_t o = -radius; o <= radius; o += 4) consider(o);
    const int32_t lo = std::max(-radius, bestOffset - 3), hi = std::min(bestOffset + 3, radius);
    for (int32_t o = lo; o <= hi; ++o) consider(o);
    return bestOffset;
}

void GrainShifter::process(float& x0, float& x1, float semitones, float mix, bool highQuality) noexcept {
    const int32_t len = length();
    if (len == 0) return;

    const float st = hasFullExponent(semitones) ? 0.0f : std::clamp(semitones, -12.0f, 12.0f);
    const float m = hasFullExponent(mix) ? 0.0f : std::clamp(mix, 0.0f, 1.0f);
    const float e[2] = {sanitizeSample(x0), sanitizeSample(x1)};

    if (st != lastSemitones) {
        ratio = std::exp2(st / 12.0);
        lastSemitones = st;
    }
    if (refreshCountdown-- < 1) {
        // one-pole low-pass near 0.43 x rate / ratio, so an upward shift does not fold its top octave back
        smoothing = static_cast<float>(expOnePoleCoefficient(0.43, std::max(ratio, 1.0)));
        refreshCountdown = kRefreshPeriod - 1;
    }

    const bool shiftingUp = st > 0.001f;
    const float k = smoothing;
    for (int c = 0; c < 2; ++c) {
        float y = e[c];
        for (float& s : antiAliasState[c]) {
            s = sanitizeSample(s + (y - s) * k);
            y = s;
        }
        buffers[c][writeIndex] = shiftingUp ? y : e[c];
    }
    filled = std::min(filled + 1, len - 1);

    const float v = std::min(std::fabs(st) / 0.05f, 1.0f) * m;  // fades the shift in over the first 0.05 st
    const double span = sampleRate * (highQuality ? 0.1 : 0.08);  // grain span A: 100 or 80 ms
    if (v == 0.0f) {
        x0 = e[0];
        x1 = e[1];
    } else {
        const double shortest = sampleRate * 0.025 + 4.0;  // B: 25 ms + 4 samples
        const int n = highQuality ? 4 : 2;
        const double weightBase = 2.0 / n;  // sin^2 windows at 1/n spacing add up to n/2
        const double alignFill = sampleRate * 0.025 + shortest + span + 32.0;
        double sum[2] = {0.0, 0.0};
        const double* offsets = highQuality ? kGrainOffsets4 : kGrainOffsets2;
        double sines[kMaxGrains];
        grainSines(phase, n, sines);
        for (int i = 0; i < n; ++i) {
            const double g = fracBelowTwo(offsets[i] + phase);
            if (std::fabs(g - grainPhase[i]) > 0.5 && filled > alignFill) {
                const int j = i + 1 < n ? i + 1 : 0;
                const double gj = fracBelowTwo(offsets[j] + phase);
                grainOffset[i] = findAlignment(g * span + shortest, gj * span + shortest + grainOffset[j]);
            }
            grainPhase[i] = g;
            const double weight = sines[i] * sines[i] * weightBase;
            const double d = g * span + shortest + grainOffset[i];
            for (int c = 0; c < 2; ++c) sum[c] += read(c, d, highQuality) * weight;
        }
        x0 = sanitizeSample(e[0] + (static_cast<float>(sum[0]) - e[0]) * v);
        x1 = sanitizeSample(e[1] + (static_cast<float>(sum[1]) - e[1]) * v);
    }

    phase = frac(phase + (1.0 - ratio) / span);
    if (++writeIndex >= len) writeIndex = 0;
}

}  // namespace kv25
