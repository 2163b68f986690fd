// Curve tables: exact points, range hand-over to the library, maximum error against std::, the saturator.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <limits>
#include <vector>

#include "dsp/CurveTables.h"
#include "dsp/SimdPath.h"

namespace {

using kv25::CurveTables;
using kv25::fastExp2;
using kv25::fastLogCosh;
using kv25::fastTanh;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// log cosh without the cancellation of log(cosh x) near 0.
double referenceLogCosh(double x) {
    const double s = std::sinh(0.5 * x);
    return std::log1p(2.0 * s * s);
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

TEST(CurveTables, Exp2IsExactAtTheStatedPoints) {
    struct Case { double x; double expected; };
    const Case cases[] = {
        {0.0, 1.0}, {1.0, 2.0}, {-1.0, 0.5}, {6.0, 64.0}, {-64.0, 0x1p-64}, {64.0, 0x1p64},
        {-10.5, std::ldexp(1.4142135623730951, -11)},  // n = -11, segment 128, t = 0
    };
    for (const Case& c : cases) EXPECT_EQ(fastExp2(c.x), c.expected) << c.x;
}

TEST(CurveTables, OutsideTheTablesTheLibraryAnswers) {
    const double exp2Args[] = {-64.5, 64.5, 1000.0, -1000.0, kInf, -kInf};
    for (double x : exp2Args) EXPECT_EQ(bits(fastExp2(x)), bits(std::exp2(x))) << x;
    EXPECT_TRUE(std::isnan(fastExp2(kNaN)));

    const double hyperArgs[] = {8.0, -8.0, 100.0, -100.0, kInf, -kInf, 1e300};
    for (double x : hyperArgs) {
        EXPECT_EQ(bits(fastTanh(x)), bits(std::tanh(x))) << x;
        const double a = std::fabs(x);
        EXPECT_EQ(bits(fastLogCosh(x)), bits(std::log1p(std::exp(-2.0 * a)) + a - 0.69314718055994529)) << x;
    }
    EXPECT_EQ(fastTanh(100.0), 1.0);
    EXPECT_NEAR(fastTanh(8.0), 1.0, 2.3e-7);  // tanh 8 = 1 - 2.25e-7
    EXPECT_NEAR(fastLogCosh(8.0), referenceLogCosh(8.0), 1e-14);
    EXPECT_TRUE(std::isnan(fastTanh(kNaN)));
    EXPECT_TRUE(std::isnan(fastLogCosh(kNaN)));
}

TEST(CurveTables, SymmetryAndSignedZero) {
    EXPECT_EQ(bits(fastTanh(-0.0)), bits(-0.0));
    EXPECT_EQ(bits(fastTanh(0.0)), bits(0.0));
    EXPECT_EQ(fastLogCosh(0.0), 0.0);
    for (double x = 0.0; x < 9.0; x += 0.0371) {
        EXPECT_EQ(fastTanh(-x), -fastTanh(x)) << x;
        EXPECT_EQ(fastLogCosh(-x), fastLogCosh(x)) << x;
    }
    EXPECT_EQ(fastLogCosh(-3.0), fastLogCosh(3.0));
}

TEST(CurveTables, FirstSegmentsAndEndsFollowTheRule) {
    EXPECT_EQ(CurveTables::exp2Table[0][0], 1.0);
    EXPECT_EQ(CurveTables::tanhTable[0][0], 0.0);
    EXPECT_EQ(CurveTables::tanhTable[0][1], 0.00390625);  // slope 1 times the width 1/256
    EXPECT_EQ(CurveTables::logCoshTable[0][0], 0.0);
    EXPECT_EQ(CurveTables::logCoshTable[0][1], 0.0);
    EXPECT_EQ(CurveTables::evaluate(CurveTables::exp2Table[255], 1.0), 2.0);

    // Values at every segment start, and each segment's end meeting the next start.
    const double h = 1.0 / 256.0;
    for (int i = 0; i < CurveTables::kExp2Segments; ++i)
        EXPECT_NEAR(CurveTables::exp2Table[i][0], std::exp2(i * h), 2.3e-16) << i;
    for (int i = 0; i < CurveTables::kHyperSegments; ++i) {
        EXPECT_NEAR(CurveTables::tanhTable[i][0], std::tanh(i * h), 1.2e-16) << i;
        EXPECT_NEAR(CurveTables::logCoshTable[i][0], referenceLogCosh(i * h), 1e-15) << i;
        if (i + 1 < CurveTables::kHyperSegments) {
            EXPECT_NEAR(CurveTables::evaluate(CurveTables::tanhTable[i], 1.0), CurveTables::tanhTable[i + 1][0], 1e-15);
            EXPECT_NEAR(CurveTables::evaluate(CurveTables::logCoshTable[i], 1.0), CurveTables::logCoshTable[i + 1][0], 1e-14);
        }
    }
}

// Maximum errors over the whole table domain on a grid finer than the segments (about 37 points per
// segment). Measured: 1.40e-13 relative for 2^x, 2.47e-12 for tanh, 1.21e-12 for log cosh, each at the
// cubic Hermite bound h^4 / 384 x max|f| with h = 1/256; the bounds leave a little room above that.
TEST(CurveTables, MaximumErrorAgainstTheLibrary) {
    struct Case {
        const char* name;
        double (*fast)(double);
        double (*reference)(double);
        double from, to;
        bool relative;
        double bound;
    };
    const Case cases[] = {
        {"fastExp2 relative on [-64, 64]", fastExp2, [](double x) { return std::exp2(x); }, -64.0, 64.0, true, 2e-13},
        {"fastTanh absolute on [-8, 8]", fastTanh, [](double x) { return std::tanh(x); }, -8.0, 8.0, false, 3e-12},
        {"fastLogCosh absolute on [-8, 8]", fastLogCosh, referenceLogCosh, -8.0, 8.0, false, 1.5e-12},
    };
    for (const Case& c : cases) {
        double worst = 0.0, worstAt = 0.0;
        const int steps = static_cast<int>((c.to - c.from) * 256.0 * 37.0);
        for (int s = 0; s <= steps; ++s) {
            const double x = c.from + (c.to - c.from) * s / steps;
            const double ref = c.reference(x);
            const double err = std::fabs(c.fast(x) - ref) / (c.relative ? ref : 1.0);
            if (err > worst) {
                worst = err;
                worstAt = x;
            }
        }
        RecordProperty(c.name, std::to_string(worst));
        std::printf("%s: worst error %.3g at %.6f (bound %.3g)\n", c.name, worst, worstAt, c.bound);
        EXPECT_LT(worst, c.bound) << c.name << ": worst " << worst << " at " << worstAt;
    }
}

TEST(AdaaTanh, FirstCallIsPlainTanhThenTheDifferenceQuotient) {
    kv25::AdaaTanh sat;
    EXPECT_EQ(sat.process(0.7), fastTanh(0.7));
    EXPECT_TRUE(sat.primed);

    // A step larger than 1e-5: (F(u) - F(prev)) / (u - prev).
    EXPECT_EQ(sat.process(1.3), (fastLogCosh(1.3) - fastLogCosh(0.7)) / (1.3 - 0.7));
    // The same u again: the midpoint rule, no division by zero.
    EXPECT_EQ(sat.process(1.3), fastTanh(1.3));
    // A step just under 1e-5 also takes the midpoint.
    EXPECT_EQ(sat.process(1.3 + 5e-6), fastTanh((1.3 + 5e-6 + 1.3) * 0.5));

    sat.clear();
    EXPECT_FALSE(sat.primed);
    EXPECT_EQ(sat.lastInput, 0.0);
    EXPECT_EQ(sat.lastLogCosh, 0.0);
    EXPECT_EQ(sat.process(-2.0), fastTanh(-2.0));
}

TEST(AdaaTanh, TracksTanhOfTheMidpointOnASlowSignal) {
    kv25::AdaaTanh sat;
    double prev = 0.0, worst = 0.0;
    for (int n = 0; n < 4000; ++n) {
        const double u = 4.0 * std::sin(2.0 * 3.141592653589793 * n / 4000.0);
        const double y = sat.process(u);
        if (n > 0) worst = std::fmax(worst, std::fabs(y - std::tanh(0.5 * (u + prev))));
        prev = u;
    }
    EXPECT_LT(worst, 1e-5);  // the quotient equals tanh at the midpoint to second order in the step
}

}  // namespace

namespace {

[[gnu::target("avx2")]] void exp2Quad(const double* x, double* y) { _mm256_storeu_pd(y, kv25::fastExp2Quad(_mm256_loadu_pd(x))); }

// The two- and four-lane 2^x against the scalar one, bit for bit: a dense sweep with integers, segment edges and
// their neighbours, and lanes the tables do not cover (each lane answers for itself).
TEST(CurveTables, Exp2PairEqualsTheScalarLaneByLane) {
    std::vector<double> xs;
    for (int k = -64 * 256; k <= 64 * 256; ++k) {
        const double x = k / 256.0;
        xs.insert(xs.end(), {x, std::nextafter(x, -kInf), std::nextafter(x, kInf), x + 0.3 / 256.0});
    }
    xs.insert(xs.end(), {-0.0, 1e-300, -1e-300, 64.5, -64.5, kInf, -kInf, kNaN});
    for (size_t a = 0; a < xs.size(); ++a) {
        const double x0 = xs[a], x1 = xs[(a * 7919 + 13) % xs.size()];
        alignas(16) double got[2];
        _mm_store_pd(got, kv25::fastExp2Pair(_mm_set_pd(x1, x0)));
        if (std::isnan(x0)) EXPECT_TRUE(std::isnan(got[0]));
        else ASSERT_EQ(bits(got[0]), bits(fastExp2(x0))) << x0;
        if (std::isnan(x1)) EXPECT_TRUE(std::isnan(got[1]));
        else ASSERT_EQ(bits(got[1]), bits(fastExp2(x1))) << x1;
        if (!kv25::detail::cpuHasAvx2()) continue;
        // Four lanes: the two above and two more from elsewhere in the sweep, so a lone odd lane takes the
        // scalar fallback for the vector.
        const double x2 = xs[(a * 104729 + 5) % xs.size()], x3 = xs[(a * 31 + 1) % xs.size()];
        const double quadIn[4] = {x0, x1, x2, x3};
        alignas(32) double quad[4];
        exp2Quad(quadIn, quad);
        for (int l = 0; l < 4; ++l) {
            if (std::isnan(quadIn[l])) EXPECT_TRUE(std::isnan(quad[l]));
            else ASSERT_EQ(bits(quad[l]), bits(fastExp2(quadIn[l]))) << quadIn[l] << " in lane " << l;
        }
    }
    // Every lane just beyond one end of the tables: the library's 2^x, not the tables'.
    if (!kv25::detail::cpuHasAvx2()) return;
    for (const double side : {1.0, -1.0}) {
        const double beyond[4] = {side * 64.1, side * 64.3, side * 64.5, side * 64.6};
        alignas(32) double quad[4];
        exp2Quad(beyond, quad);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(quad[l]), bits(std::exp2(beyond[l]))) << beyond[l];
    }
}

}  // namespace
