// Circuit curve lookup, the comb bank step and the one-time build of the circuit curve table.
#include "effects/slot/SlotCurves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "dsp/Numeric.h"

namespace kv25 {

namespace {

constexpr double kInputSpan = 3.0;  // the table covers inputs -3 .. 3

double softKnee(double x, double slope, double kneeFraction, double ceilingPos, double ceilingNeg) {
    // Linear at `slope` up to kneeFraction of the ceiling, then a tanh shoulder with matching slope.
    const double ceiling = x >= 0.0 ? ceilingPos : ceilingNeg;
    const double m = std::fabs(x);
    const double knee = kneeFraction * ceiling / slope;
    double y = slope * m;
    if (m > knee) {
        const double room = ceiling - slope * knee;
        y = slope * knee + room * std::tanh(slope * (m - knee) / room);
    }
    return x >= 0.0 ? y : -y;
}

// Algebraic shoulder L u / (1 + u^p)^(1/p), u = slope |x| / L: p sets the knee's hardness.
double powerShoulder(double x, double slope, double hardness, double ceilingPos, double ceilingNeg) {
    const double ceiling = x >= 0.0 ? ceilingPos : ceilingNeg;
    const double u = slope * std::fabs(x) / ceiling;
    const double y = ceiling * u / std::pow(1.0 + std::pow(u, hardness), 1.0 / hardness);
    return x >= 0.0 ? y : -y;
}

// Triangle fold with unit peaks: identity on -1..1, reflected beyond.
double triangleFold(double u) {
    const double t = std::fmod(std::fabs(u) + 1.0, 4.0);
    const double y = t < 2.0 ? t - 1.0 : 3.0 - t;
    return u >= 0.0 ? y : -y;
}

// Inputs at which some rows have fixed values, and those values (family, row).
constexpr std::array<double, 6> kAnchorX = {-3.0, -1.5, 0.0, 0.75, 1.5, 3.0};
constexpr std::array<double, 6> kFamily1Row0 = {-0.8251, -0.7499, 0.0, 0.3749, 0.7499, 0.8251};
constexpr std::array<double, 6> kFamily1Row8 = {-0.8148, -0.8139, 0.0, 0.8246, 0.8344, 0.8353};
constexpr std::array<double, 6> kFamily8Row8 = {2.1915, 0.6742, 0.0, 0.2206, -0.5441, -2.4375};
constexpr std::array<double, 6> kFamily16Row0 = {-1.4763, -0.7499, 0.0, 0.3749, 0.7499, 1.4997};

// Polynomial c1 x + .. + c5 x^5 through the five non-zero anchors of family 8 row 8 (a fold that turns over).
std::array<double, 5> foldPolynomial() {
    double m[5][6];
    int r = 0;
    for (size_t i = 0; i < kAnchorX.size(); ++i) {
        if (kAnchorX[i] == 0.0) continue;
        double p = 1.0;
        for (int k = 0; k < 5; ++k) m[r][k] = (p *= kAnchorX[i]);
        m[r][5] = kFamily8Row8[i];
        ++r;
    }
    for (int c = 0; c < 5; ++c) {  // Gauss-Jordan with partial pivoting
        int pivot = c;
        for (int i = c + 1; i < 5; ++i)
            if (std::fabs(m[i][c]) > std::fabs(m[pivot][c])) pivot = i;
        for (int k = 0; k < 6; ++k) std::swap(m[c][k], m[pivot][k]);
        for (int i = 0; i < 5; ++i) {
            if (i == c) continue;
            const double f = m[i][c] / m[c][c];
            for (int k = c; k < 6; ++k) m[i][k] -= f * m[c][k];
        }
    }
    std::array<double, 5> coeffs{};
    for (int k = 0; k < 5; ++k) coeffs[k] = m[k][5] / m[k][k];
    return coeffs;
}

// Family shapes before anchoring; a is the amount 0..1 of the row. Every shape passes through 0 at 0.
double familyShape(int family, double x, double a, const std::array<double, 5>& fold) {
    const double half = 0.5 * x;
    switch (family) {
        case 1:  // hard knee at low drive, a soft and slightly asymmetric shoulder at full drive
            return powerShoulder(x, 0.5 * std::pow(5.28, a), 50.0 * std::pow(3.57 / 50.0, a), 0.8251 + 0.0102 * a,
                                 0.8251 - 0.0103 * a);
        case 2: return std::tanh(0.5 * std::pow(10.0, a) * x);
        case 3: return 2.0 / std::numbers::pi * std::atan(0.5 * std::pow(12.0, a) * x);
        case 4: {
            const double u = 0.5 * std::pow(10.0, a) * x;
            return u / std::sqrt(1.0 + u * u);
        }
        case 5: {
            const double u = std::clamp(0.4 * std::pow(6.0, a) * x, -1.0, 1.0);
            return 1.5 * u - 0.5 * u * u * u;
        }
        case 6: return std::clamp(0.5 * std::pow(8.0, a) * x, -1.0, 1.0);
        case 7: {  // biased tube-like stage, bias removed so 0 maps to 0
            const double bias = 0.3 * a;
            return std::tanh(0.6 * std::pow(5.0, a) * x + bias) - std::tanh(bias);
        }
        case 8: {
            double p = 0.0, xp = 1.0;
            for (double c : fold) p += c * (xp *= x);
            return (1.0 - a) * half + a * p;
        }
        case 9: return std::sin((0.5 + 2.5 * a) * x);
        case 10: return triangleFold(0.5 * std::pow(6.0, a) * x);
        case 11: return (1.0 - a) * half + a * 0.5 * std::fabs(x);  // toward full-wave rectification
        case 12: return x >= 0.0 ? half : (1.0 - a) * half;          // toward half-wave rectification
        case 13: {  // diode-like: hard conduction one way, weak the other
            const double d = 0.5 * std::pow(6.0, a);
            return x >= 0.0 ? 1.0 - std::exp(-d * x) : -0.5 * (1.0 - std::exp(0.5 * d * x));
        }
        case 14: {  // smooth staircase, four steps per unit of 0.5 x at full amount
            constexpr double steps = 4.0;
            return half - a * std::sin(2.0 * std::numbers::pi * steps * half) / (2.0 * std::numbers::pi * steps);
        }
        case 15: {  // third Chebyshev polynomial blended in
            const double u = std::clamp(x / kInputSpan, -1.0, 1.0);
            return (1.0 - a) * half + a * 1.5 * (3.0 * u - 4.0 * u * u * u);
        }
        default:  // 16: clean positive half, the negative half compresses with the amount
            return x >= 0.0 ? half * (1.0 + a) / (1.0 + a * x / kInputSpan)
                            : softKnee(x, 0.5, 0.75 * (1.0 - a) + 0.1 * a, 1.5, 2.4 * (1.0 - a) + 0.4 * a);
    }
}

// Monotone piecewise-cubic (Fritsch-Carlson) through the anchor residuals.
struct AnchorCorrection {
    std::array<double, 6> value{};
    std::array<double, 6> slope{};

    explicit AnchorCorrection(const std::array<double, 6>& v) : value(v) {
        std::array<double, 5> secant{};
        for (int i = 0; i < 5; ++i) secant[i] = (v[i + 1] - v[i]) / (kAnchorX[i + 1] - kAnchorX[i]);
        slope[0] = secant[0];
        slope[5] = secant[4];
        for (int i = 1; i < 5; ++i)
            slope[i] = secant[i - 1] * secant[i] <= 0.0 ? 0.0 : 2.0 / (1.0 / secant[i - 1] + 1.0 / secant[i]);
    }

    double operator()(double x) const {
        int i = 0;
        while (i < 4 && x > kAnchorX[i + 1]) ++i;
        const double h = kAnchorX[i + 1] - kAnchorX[i];
        const double t = (x - kAnchorX[i]) / h;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * value[i] + (t3 - 2 * t2 + t) * h * slope[i] + (-2 * t3 + 3 * t2) * value[i + 1] +
               (t3 - t2) * h * slope[i + 1];
    }
};

AnchorCorrection correctionFor(int family, double a, const std::array<double, 6>& target,
                               const std::array<double, 5>& fold) {
    std::array<double, 6> residual{};
    for (size_t i = 0; i < kAnchorX.size(); ++i) residual[i] = target[i] - familyShape(family, kAnchorX[i], a, fold);
    return AnchorCorrection(residual);
}

void buildCircuitCurveTable(float* table) {
    const std::array<double, 5> fold = foldPolynomial();
    const std::array<double, 6> none{};
    for (int family = 1; family <= kCurveFamilies; ++family) {
        // Anchored rows carry their residual exactly; other rows fade it in or out with the amount.
        const AnchorCorrection low = family == 1    ? correctionFor(1, 0.0, kFamily1Row0, fold)
                                     : family == 16 ? correctionFor(16, 0.0, kFamily16Row0, fold)
                                                    : AnchorCorrection(none);
        const AnchorCorrection high = family == 1   ? correctionFor(1, 1.0, kFamily1Row8, fold)
                                      : family == 8 ? correctionFor(8, 1.0, kFamily8Row8, fold)
                                                    : AnchorCorrection(none);
        for (int row = 0; row < kCurveRows; ++row) {
            const double a = row / 8.0;
            float* out = table + ((family - 1) * kCurveRows + row) * kCurvePoints;
            for (int i = 0; i < kCurvePoints; ++i) {
                const double x = -kInputSpan + 2.0 * kInputSpan * i / 1024.0;
                const double y = familyShape(family, x, a, fold) + (1.0 - a) * low(x) + a * high(x);
                out[i] = static_cast<float>(y);
            }
            out[kCurvePoints / 2] = 0.0f;  // input 0 maps to exactly 0
        }
    }
}

}  // namespace

const float* circuitCurveTable() noexcept {
    struct Table {
        float values[kCurveTableSize];
        Table() { buildCircuitCurveTable(values); }
    };
    static const Table table;
    return table.values;
}

namespace {
// Built while the library loads (a few milliseconds), so no audio-thread call ever pays for it.
[[maybe_unused]] const float* const builtAtLoad = circuitCurveTable();
}  // namespace

float circuitCurve(const CircuitCurveSelector& selector, float x) noexcept {
    const int32_t index = selector.circuit;
    if (index > kCurveFamilies) return x;
    if (index >= 1) {
        const float a = std::clamp(selector.drive, 0.0f, 1.0f);
        const float scaled = 8.0f * a;
        const int32_t row = std::min(saturatingTrunc(scaled), int32_t{7});
        const float xi = std::clamp(x, -3.0f, 3.0f);
        const float p = (xi + 3.0f) * 170.66667f;  // 1024 points over 6 input units
        const int32_t point = std::min(saturatingTrunc(p), int32_t{1023});
        const float fp = p - static_cast<float>(point);
        const float fr = scaled - static_cast<float>(row);
        const float* lowRow = circuitCurveTable() + ((index - 1) * kCurveRows + row) * kCurvePoints;
        const float* highRow = lowRow + kCurvePoints;
        const float lower = lowRow[point] + (lowRow[point + 1] - lowRow[point]) * fp;
        const float upper = highRow[point] + (highRow[point + 1] - highRow[point]) * fp;
        return lower + (upper - lower) * fr;
    }
    const float c = selector.drive;
    switch (selector.savedCurve) {
        case 2: {
            const float c2 = c * c, c4 = c2 * c2;
            return std::clamp((1.5f * c4 * c4 + 0.5f * c + 0.5f) * x, -0.8333333f, 0.8333333f);
        }
        case 1: return std::tanh((1.585f * c * c + 0.515f) * x) * 0.97f;
        default: return 0.5f * x / (std::fabs(x) * 0.6f * c + (1.0f - 0.99f * c));
    }
}


}  // namespace kv25
