// Drive circuits: the analytic circuits 1..4, the curve table of circuits 5..7, make-up gains, the folder.
#include "effects/units/DriveCircuits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "dsp/Numeric.h"

namespace kv25 {
namespace {

// Make-up in dB per circuit 1..7 at drive 0, 6, ..., 48 dB.
constexpr float kMakeupDb[kDriveCircuits][kDriveRows] = {
    {-5.53056f, -8.662451f, -11.068651f, -12.870869f, -14.207178f, -15.138456f, -15.835518f, -16.332626f, -16.651735f},
    {-5.496016f, -9.427503f, -12.059353f, -13.561465f, -14.410837f, -14.913751f, -15.243296f, -15.462438f, -15.59826f},
    {-2.9393938f, -6.4886665f, -9.166303f, -11.085213f, -12.358303f, -13.098486f, -13.418668f, -13.431758f, -13.250668f},
    {-7.80163f, -10.626656f, -12.554859f, -13.781151f, -14.531985f, -15.00935f, -15.326869f, -15.508305f, -15.674745f},
    {-9.060081f, -11.162734f, -12.298595f, -12.808196f, -13.02167f, -13.147922f, -13.197084f, -13.276756f, -13.35467f},
    {-10.653949f, -11.909181f, -12.469888f, -12.742921f, -12.942f, -13.046869f, -13.150767f, -13.252346f, -13.329f},
    {-5.6331725f, -9.630218f, -12.293519f, -13.6938305f, -14.513067f, -14.967264f, -15.282934f, -15.484966f, -15.613086f},
};

// The measured points of circuits 5..7 at inputs -4, -1, 1 and 4 (the curve is 0 at 0), for the first and the
// last drive row; the rows between blend the two.
struct CurvePoints {
    float minus4, minus1, plus1, plus4;
};
// Indexed by circuit less 5, then by end: 0 is drive 0 dB, 1 is drive 48 dB. The minus values are
// negative, and buildDriveCurveTable flips their sign before shaping.
constexpr CurvePoints kCurveEnds[3][2] = {
    {{-2.5818002f, -1.4726455f, 1.244017f, 2.5060973f}, {-1.8945893f, -1.8724779f, 2.5123775f, 2.5309641f}},
    {{-2.4924204f, -2.5046628f, 1.2397364f, 1.2230192f}, {-2.4800000f, -2.4900000f, 1.2300000f, 1.2200000f}},
    {{-2.7882237f, -0.7336138f, 0.73360586f, 2.7882164f}, {-2.9757166f, -2.9538825f, 2.9536817f, 2.9755168f}},
};

// One side of a curve through (0, 0), (1, y1) and (4, y4): cubic Hermite pieces, a steep start, flat at 4.
double sideCurve(double x, double y1, double y4) noexcept {
    // Slopes of the straight chords from 0 to 1 and from 1 to 4. With y1 = 1.244 and y4 = 2.506
    // they are 1.244 and about 0.421.
    const double d0 = y1, d1 = (y4 - y1) / 3.0;
    const double m0 = 1.5 * d0;
    // The harmonic mean of the chords stays below twice the smaller one, so neither piece
    // overshoots its points; for the chords 1.244 and 0.421 it is about 0.629. Where the curve
    // turns or is level at 1, as with y1 = 1.2397 and y4 = 1.2230, the slope is 0, which also
    // keeps the reciprocals away from a zero chord.
    const double m1 = d0 * d1 > 0.0 ? 2.0 / (1.0 / d0 + 1.0 / d1) : 0.0;
    // t runs 0..1 across a piece h wide; s0 and s1 are slopes per unit of x, so h scales them to
    // t.
    auto hermite = [](double t, double h, double p0, double p1, double s0, double s1) {
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * h * s0 + (-2 * t3 + 3 * t2) * p1 + (t3 - t2) * h * s1;
    };
    if (x <= 1.0) return hermite(x, 1.0, 0.0, y1, m0, m1);
    return hermite((x - 1.0) / 3.0, 3.0, y1, y4, m1, 0.0);
}

// k = 0, 1024, 1536 and 2048 give -4, 0, 1 and 4. The spacing grows from about 0.000004 beside 0
// to about 0.008 at the ends.
double gridInput(int k) noexcept {
    const double u = (k - 1024) / 1024.0;
    return 4.0 * u * std::fabs(u);
}

std::unique_ptr<float[]> buildDriveCurveTable() {
    auto table = std::make_unique<float[]>(static_cast<std::size_t>(3 * kDriveRows * kDriveCurvePoints));
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < kDriveRows; ++row) {
            // Row 0 is purely the first set of points, row 8 purely the last, row 4 halfway
            // between.
            const double t = row / 8.0;
            const CurvePoints& a = kCurveEnds[c][0];
            const CurvePoints& b = kCurveEnds[c][1];
            auto blend = [t](float p, float q) { return static_cast<double>(p) + (static_cast<double>(q) - p) * t; };
            const double m4 = blend(a.minus4, b.minus4), m1 = blend(a.minus1, b.minus1);
            const double p1 = blend(a.plus1, b.plus1), p4 = blend(a.plus4, b.plus4);
            float* out = &table[static_cast<std::size_t>((c * kDriveRows + row) * kDriveCurvePoints)];
            for (int k = 0; k < kDriveCurvePoints; ++k) {
                const double x = gridInput(k);
                // sideCurve knows only the positive side, so a negative x is mirrored: input and
                // points change sign going in and the result changes sign coming out.
                out[k] = static_cast<float>(x >= 0.0 ? sideCurve(x, p1, p4) : -sideCurve(-x, -m1, -m4));
            }
        }
    return table;
}

// Gives exactly the inputs of gridInput: the square of k - 1024 is at most 2^20, which a float
// holds without rounding. The two must change together, or the lookup would interpolate between
// the wrong inputs.
float gridInputF(int k) noexcept {
    const float u = static_cast<float>(k - 1024) * (1.0f / 1024.0f);
    return 4.0f * u * std::fabs(u);
}

}  // namespace

// The first call allocates and fills the table; later calls only return the pointer, which stays
// owned here.
const float* driveCurveTable() noexcept {
    static const std::unique_ptr<float[]> table = buildDriveCurveTable();
    return table.get();
}

float circuitMakeupGain(float driveDb, int circuit, bool enabled) noexcept {
    if (!enabled) return 1.0f;
    const float d = clampFiniteOr(driveDb, 0.0f, 48.0f, 0.0f);
    // The limit of 7 keeps seg + 1 inside the row: 48 dB gives segment 7 with fraction 1, the last
    // column. For circuit 1 at 9 dB, segment 1 and fraction 0.5 give -9.866 dB, a gain of about
    // 0.321.
    const int seg = std::min(static_cast<int>(d / 6.0f), 7);
    const float* row = kMakeupDb[std::clamp(circuit, 1, 7) - 1];
    const float dB = std::lerp(row[seg], row[seg + 1], d / 6.0f - static_cast<float>(seg));
    return static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(dB)));
}

DriveCircuit makeDriveCircuit(float driveDb, int circuit) noexcept {
    DriveCircuit c;
    c.circuit = std::clamp(circuit, 1, 7);
    const float d = clampFiniteOr(driveDb, 0.0f, 48.0f, 0.0f);
    c.inputGain = std::pow(10.0, 0.05 * static_cast<double>(d));
    // Same split as in circuitMakeupGain: 20 dB gives row 3 and fraction 1/3, and 48 dB gives row
    // 7 and fraction 1, so that the row above exists in the table.
    c.row = std::min(static_cast<int>(d / 6.0f), 7);
    c.fraction = d / 6.0f - static_cast<float>(c.row);
    return c;
}

float driveCircuitStep(const DriveCircuit& c, float x) noexcept {
    // Must come before the table lookup, where a NaN would reach the conversion to int.
    if (!std::isfinite(x)) return 0.0f;
    x = std::clamp(x, -1e6f, 1e6f);
    if (c.circuit <= 4) {
        const double h = c.inputGain * static_cast<double>(x);
        switch (c.circuit) {
            case 1: {
                const double m = 0.3085438 * h;
                // Slope 3.58 x 0.3085 at 0, levelling off towards +-3.58.
                return static_cast<float>(3.5809205 * m / (std::fabs(m) + 1.0));
            }
            case 2: {
                const double o = 0.19948363 * h, r = std::fabs(o);
                // Both branches are r / (1 + r^p)^(1/p), the second divided through by r, so the
                // inner power never exceeds 1 however large the input. The result tends to 1, the
                // output to +-2.99.
                const double w = r <= 1.0 ? r / std::pow(1.0 + std::pow(r, 8.300921), 0.12046856)
                                          : 1.0 / std::pow(1.0 + std::pow(1.0 / r, 8.300921), 0.12046856);
                return static_cast<float>(std::copysign(2.9923348 * w, o));
            }
            case 3: {
                // The cubic's slope is 0 at q = +-1, so the clamp joins it without a corner; the
                // output peaks at 2/3 of 3.774, about 2.516.
                const double q = std::clamp(0.099936284 * h, -1.0, 1.0);
                return static_cast<float>((q - q * q * q / 3.0) * 3.7740178);
            }
            default:
                return static_cast<float>(std::copysign(-3.0110228 * std::expm1(-0.4586675 * std::fabs(h)), h));
        }
    }
    const float s = std::clamp(x, -4.0f, 4.0f);
    // Undoes gridInput: s = 1 gives 0.5 and k = 1536, s = -1 gives -0.5 and k = 512.
    const float grid = std::copysign(std::sqrt(std::fabs(s) * 0.25f), s);  // u of the signed-square grid
    // The sum is never negative, so truncation rounds down. s = 4 would give the last point, 2048;
    // the limit makes it 2047 with f = 1, so k + 1 stays in the row.
    const int k = std::min(static_cast<int>(1024.0f * grid + 1024.0f), kDriveCurvePoints - 2);
    const float x0 = gridInputF(k), x1 = gridInputF(k + 1);
    // The fraction is taken in the input itself, not in u, since the points are unevenly spaced.
    // Neighbouring inputs always differ, so the divisor is not 0.
    const float f = (s - x0) / (x1 - x0);
    const float* t = driveCurveTable() + static_cast<std::size_t>((c.circuit - 5) * kDriveRows * kDriveCurvePoints);
    const float* lower = t + static_cast<std::size_t>(c.row * kDriveCurvePoints);
    const float* upper = lower + kDriveCurvePoints;
    const float a = std::lerp(lower[k], lower[k + 1], f);
    const float b = std::lerp(upper[k], upper[k + 1], f);
    return std::lerp(a, b, c.fraction);
}

SineFold makeSineFold(float driveDb) noexcept {
    // inner x outer equals f, so a small input is amplified by just the drive, while a higher
    // drive folds sooner and lowers the peak. At 20 dB, f = 10, inner is about 1.78 and outer
    // about 5.62.
    const double f = std::pow(10.0, 0.05 * static_cast<double>(clampFiniteOr(driveDb, 0.0f, 36.0f, 0.0f)));
    return {0.1 * std::pow(f, 1.25), 10.0 * std::pow(f, -0.25)};
}

float sineFoldStep(const SineFold& fold, float x, bool triangle) noexcept {
    double h = std::sin(fold.inner * static_cast<double>(x));
    // asin brings the sine back to straight ramps between +-pi/2, so the triangle peaks at outer x
    // pi/2, the sine at outer.
    if (triangle) h = std::asin(h);
    return static_cast<float>(fold.outer * h);
}

}  // namespace kv25
