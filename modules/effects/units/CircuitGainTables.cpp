// The calibration tables: the measured end segments of each curve are stored; the segments between them
// follow a quintic bridge that meets both ends in value, slope and curvature, sampled at every segment
// boundary (value and slope), so neighbouring segments meet with a common value and slope.
#include "effects/units/CircuitGainTables.h"

#include <array>
#include <cmath>

namespace kv25 {
namespace {

struct Jet {
    double value, slope, curvature;
};

constexpr Jet endOf(const GainSegment& s, double h) {
    return {segmentValue(s, h), (3.0 * s.a * h + 2.0 * s.b) * h + s.c, 6.0 * s.a * h + 2.0 * s.b};
}
constexpr Jet startOf(const GainSegment& s) { return {s.d, s.c, 2.0 * s.b}; }

// Quintic on [0, L] with the given jets at both ends; returns value and slope at t.
struct Quintic {
    double k[6];
    constexpr Quintic(const Jet& p, const Jet& q, double L) : k{} {
        k[0] = p.value;
        k[1] = p.slope;
        k[2] = p.curvature / 2.0;
        // Remaining three coefficients from the end conditions.
        const double L2 = L * L, L3 = L2 * L;
        const double r0 = q.value - (k[0] + k[1] * L + k[2] * L2);
        const double r1 = q.slope - (k[1] + 2.0 * k[2] * L);
        const double r2 = q.curvature - 2.0 * k[2];
        k[3] = (20.0 * r0 - 8.0 * r1 * L + r2 * L2) / (2.0 * L3);
        k[4] = (-30.0 * r0 + 14.0 * r1 * L - 2.0 * r2 * L2) / (2.0 * L3 * L);
        k[5] = (12.0 * r0 - 6.0 * r1 * L + r2 * L2) / (2.0 * L3 * L2);
    }
    constexpr double value(double t) const {
        return ((((k[5] * t + k[4]) * t + k[3]) * t + k[2]) * t + k[1]) * t + k[0];
    }
    constexpr double slope(double t) const {
        return (((5.0 * k[5] * t + 4.0 * k[4]) * t + 3.0 * k[3]) * t + 2.0 * k[2]) * t + k[1];
    }
};

// Cubic Hermite segment of width h from (p0, m0) to (p1, m1).
constexpr GainSegment hermite(double p0, double m0, double p1, double m1, double h) {
    return {(2.0 * (p0 - p1) + h * (m0 + m1)) / (h * h * h), (3.0 * (p1 - p0) - h * (2.0 * m0 + m1)) / (h * h), m0, p0};
}

// N segments of width h: the stored first `head` and last segment, the ones between bridged.
template <int N>
constexpr std::array<GainSegment, N> curve(const GainSegment* head, int headCount, const GainSegment& last, double h) {
    std::array<GainSegment, N> out{};
    for (int i = 0; i < headCount; ++i) out[static_cast<std::size_t>(i)] = head[i];
    out[N - 1] = last;
    const double span = h * (N - 1 - headCount);
    const Quintic q(endOf(head[headCount - 1], h), startOf(last), span);
    for (int i = headCount; i < N - 1; ++i) {
        const double t0 = h * (i - headCount), t1 = t0 + h;
        out[static_cast<std::size_t>(i)] = hermite(q.value(t0), q.slope(t0), q.value(t1), q.slope(t1), h);
    }
    return out;
}

// Response gain: slope off (first two segments measured), slope on.
constexpr GainSegment kResponseOffHead[] = {{5.265638135, -2.379907264, -0.639156071, 4.127241777e-05},
                                             {0.009602447707, -2.380387386, -0.8376545113, -0.03720809452}};
constexpr GainSegment kResponseOffLast{0.1092397204, 1.179665058, -12.97579673, -5.354169522};
constexpr GainSegment kResponseOnHead[] = {{7.864306101, -3.560988307, -0.9592139521, 5.348534083e-05}};
constexpr GainSegment kResponseOnLast{6.70308796, -23.29555427, -76.35128873, -24.12499867};

constexpr std::array<GainSegment, 20> kResponseOff = curve<20>(kResponseOffHead, 2, kResponseOffLast, 0.05);
constexpr std::array<GainSegment, 20> kResponseOn = curve<20>(kResponseOnHead, 1, kResponseOnLast, 0.05);

// Stage cascade: measured first and last deciles for one and three stages; two stages take the mean of
// their neighbours' end segments.
constexpr GainSegment kOneOtherFirst{6.757849107, -3.435219643, -0.5748739387, -1.311193751e-06};
constexpr GainSegment kOneOtherLast{1.709619936, 4.454369074, -13.43877586, -4.702389353};
constexpr GainSegment kOneBandFirst{13.5165161, -6.870696669, -1.149719792, 5.999998894};
constexpr GainSegment kOneBandLast{3.42053241, 8.910288653, -26.87751688, -5.404785474};
constexpr GainSegment kThreeOtherFirst{20.27478427, -10.3060472, -1.724578731, -2.43188102e-06};
constexpr GainSegment kThreeOtherLast{392.9669568, -295.0145473, -115.2613105, -33.9167431};
constexpr GainSegment kThreeBandFirst{67.58447865, -34.35406547, -5.748524407, 19.99999256};
constexpr GainSegment kThreeBandLast{83.84545597, -123.594144, -135.264233, -33.32153505};

constexpr GainSegment mean(const GainSegment& x, const GainSegment& y, double d) {
    return {(x.a + y.a) / 2.0, (x.b + y.b) / 2.0, (x.c + y.c) / 2.0, d};
}
// Two stages: twice one stage's opening segment (+12 dB for the band-pass kind, which five times the
// single stage's shape carries), and the mean closing segment.
constexpr GainSegment kTwoOtherFirst{2.0 * 6.757849107, 2.0 * -3.435219643, 2.0 * -0.5748739387, 0.0};
constexpr GainSegment kTwoBandFirst{5.0 * 6.757849107, 5.0 * -3.435219643, 5.0 * -0.5748739387, 12.0};
constexpr GainSegment kTwoOtherLast = mean(kOneOtherLast, kThreeOtherLast, (-4.702389353 + -33.9167431) / 2.0);
constexpr GainSegment kTwoBandLast = mean(kOneBandLast, kThreeBandLast, (-5.404785474 + -33.32153505) / 2.0);

constexpr std::array<GainSegment, 10> kCascade[6] = {
    curve<10>(&kOneOtherFirst, 1, kOneOtherLast, 0.1),     curve<10>(&kOneBandFirst, 1, kOneBandLast, 0.1),
    curve<10>(&kTwoOtherFirst, 1, kTwoOtherLast, 0.1),     curve<10>(&kTwoBandFirst, 1, kTwoBandLast, 0.1),
    curve<10>(&kThreeOtherFirst, 1, kThreeOtherLast, 0.1), curve<10>(&kThreeBandFirst, 1, kThreeBandLast, 0.1),
};

double clamp01(double r) noexcept { return std::isfinite(r) ? (r < 0.0 ? 0.0 : (r > 1.0 ? 1.0 : r)) : 0.0; }

}  // namespace

const GainSegment& responseGainSegment(int segment, bool slope24) noexcept {
    segment = segment < 0 ? 0 : (segment > 19 ? 19 : segment);
    return (slope24 ? kResponseOn : kResponseOff)[static_cast<std::size_t>(segment)];
}

double responseGainDb(double resonance, bool slope24) noexcept {
    const double r = clamp01(resonance);
    const int segment = static_cast<int>(20.0 * r) > 19 ? 19 : static_cast<int>(20.0 * r);
    return segmentValue(responseGainSegment(segment, slope24), r - 0.05 * segment);
}

const GainSegment& stageCascadeRow(int row) noexcept {
    row = row < 0 ? 0 : (row > 59 ? 59 : row);
    return kCascade[row / 10][static_cast<std::size_t>(row % 10)];
}

double stageCascadeGainDb(int stages, bool bandPass, double resonance) noexcept {
    stages = stages < 1 ? 1 : (stages > 3 ? 3 : stages);
    const double r = clamp01(resonance);
    const int decile = static_cast<int>(10.0 * r) > 9 ? 9 : static_cast<int>(10.0 * r);
    return segmentValue(stageCascadeRow(20 * (stages - 1) + (bandPass ? 10 : 0) + decile), r - 0.1 * decile);
}

}  // namespace kv25
