// Windowed-sinc coefficient table and the two ring readers built on it.
#include "dsp/SincResampler.h"

#include <cmath>
#include <numbers>

#include "dsp/Numeric.h"

namespace kv25 {

void buildSincWindowTable(float* table) noexcept {
    for (int k = 0; k < kSincRows; ++k) {
        const double a = 2.0 * kSincRowCutoffs[k];
        for (int p = 0; p < kSincPhases; ++p) {
            const double d = p / static_cast<double>(kSincPhases);
            float* taps = table + (k * kSincPhases + p) * kSincTaps;
            double sum = 0.0;
            for (int j = 0; j < kSincTaps; ++j) {
                const double e = (j - 7 - d) * a;
                const double s = std::fabs(e) < 1e-9 ? 1.0 : std::sin(kPi * e) / (kPi * e);
                // 16-point Blackman window over j = 0..15
                const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * j / 15.0) + 0.08 * std::cos(4.0 * kPi * j / 15.0);
                taps[j] = static_cast<float>(w * a * s);
                sum += taps[j];
            }
            for (int j = 0; j < kSincTaps; ++j) taps[j] = static_cast<float>(taps[j] / sum);
        }
    }
}

const float* sincWindowTable() noexcept {
    struct Table {
        float values[kSincTableSize];
        Table() noexcept { buildSincWindowTable(values); }
    };
    static const Table table;
    return table.values;
}

int sincRowForSpeed(double speed) noexcept {
    const double c = 0.45 / (speed > 1.0 ? speed : 1.0);  // NaN fails the test and counts as 1
    int row = 0;
    while (row < kSincRows - 1 && c < kSincRowCutoffs[row]) ++row;
    return row;
}

namespace {

// The 16 taps of a row for a finite delay (the phase of the fraction below the ceiling); n is that ceiling, the
// delay of tap 7.
const float* sincTaps(double delay, const float* row, int64_t& n) noexcept {
    const double ceiled = std::ceil(delay);
    n = saturatingTrunc(ceiled);
    int32_t phase = saturatingTrunc((ceiled - delay) * kSincPhases);
    phase = phase < 0 ? 0 : (phase > kSincPhases - 1 ? kSincPhases - 1 : phase);
    return row + phase * kSincTaps;
}

// Shared body; MinDelay is the smallest tap delay that may read (0 for slot history, 1 for echo rings),
// BelowCount says whether the largest readable delay is count - 1 (true) or count (false); Lanes partial sums
// overlap the adds of the inner stretch (1 keeps the plain tap order).
template <int MinDelay, bool BelowCount, int Lanes = 1>
float resampleRow(double delay, const float* coeffs, const ResampleSource& src) noexcept {
    if (!std::isfinite(delay)) return 0.0f;  // no defined tap position
    int64_t n;
    coeffs = sincTaps(delay, coeffs, n);

    const int64_t maxDelay = BelowCount ? int64_t{src.count} - 1 : int64_t{src.count};
    float sum = 0.0f;
    // All sixteen taps readable and in one stretch of the ring: the same taps without the per-tap checks,
    // summed in order (one lane) or in interleaved partial sums.
    const int64_t first = src.writePos - (n + 7);
    if (n - 8 >= MinDelay && n + 7 <= maxDelay && first >= 0) {
        const float* x = src.ring + first;
        float lanes[Lanes] = {};
        for (int j = 0; j < kSincTaps; j += Lanes)
            for (int k = 0; k < Lanes; ++k) lanes[k] += x[j + k] * coeffs[j + k];
        for (int k = 0; k < Lanes; ++k) sum += lanes[k];
        return sum;
    }
    for (int j = 0; j < kSincTaps; ++j) {
        const int64_t tapDelay = n + 7 - j;
        float sample = 0.0f;
        if (tapDelay >= MinDelay && tapDelay <= maxDelay) {
            int64_t index = src.writePos - tapDelay;
            if (index < 0) index += src.length;
            sample = src.ring[index];
        }
        sum += sample * coeffs[j];
    }
    return sum;
}

template <int MinDelay, bool BelowCount, int Lanes = 1>
float resample(double delay, double speed, const ResampleSource& src) noexcept {
    return resampleRow<MinDelay, BelowCount, Lanes>(delay, sincRowCoefficients(sincRowForSpeed(speed)), src);
}

}  // namespace

const float* sincRowCoefficients(int row) noexcept { return sincWindowTable() + (row * kSincPhases) * kSincTaps; }

float windowedResample(double delay, double speed, const ResampleSource& source) noexcept {
    return resample<0, true>(delay, speed, source);
}

float windowedResampleQuick(double delay, double speed, const ResampleSource& source) noexcept {
    return resample<0, true, 4>(delay, speed, source);
}

float windowedResampleQuickRow(double delay, const float* row, const ResampleSource& source) noexcept {
    return resampleRow<0, true, 4>(delay, row, source);
}

void windowedResamplePair(double delay, double speed, const ResampleSource& a, const ResampleSource& b, float& outA,
                          float& outB) noexcept {
    if (!std::isfinite(delay)) {
        outA = outB = 0.0f;
        return;
    }
    int64_t n;
    const float* coeffs = sincTaps(delay, sincRowCoefficients(sincRowForSpeed(speed)), n);
    const int64_t first = a.writePos - (n + 7);
    if (n - 8 >= 0 && n + 7 <= int64_t{a.count} - 1 && first >= 0) {
        float sa = 0.0f, sb = 0.0f;
        for (int j = 0; j < kSincTaps; ++j) {
            sa += a.ring[first + j] * coeffs[j];
            sb += b.ring[first + j] * coeffs[j];
        }
        outA = sa;
        outB = sb;
        return;
    }
    outA = windowedResample(delay, speed, a);
    outB = windowedResample(delay, speed, b);
}

float windowedRingResample(double delay, double speed, const ResampleSource& source) noexcept {
    return resample<1, false>(delay, speed, source);
}

}  // namespace kv25
