// Drive circuits: make-up table, the analytic circuits' limits, the curve table's measured points and lookup,
// and the wave folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "effects/units/DriveCircuits.h"
#include "effects/units/DrivePoints.h"

namespace {

TEST(DriveCircuits, MakeupGainFollowsItsTableAndIsOneWhenOff) {
    EXPECT_EQ(kv25::circuitMakeupGain(24.0f, 3, false), 1.0f);
    struct Case {
        float drive;
        int circuit;
        double dB;
    };
    const Case cases[] = {
        {0, 3, -2.9393938},  {48, 1, -16.651735},       {3, 1, (-5.53056 - 8.662451) / 2},
        {45, 7, (-15.484966 - 15.613086) / 2}, {-10, 5, -9.060081}, {99, 6, -13.329},
        {12, 0, -11.068651},  // circuit clamped to 1
        {12, 9, -12.293519},  // and to 7
        {std::numeric_limits<float>::quiet_NaN(), 2, -5.496016},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(20.0 * std::log10(kv25::circuitMakeupGain(c.drive, c.circuit, true)), c.dB, 1e-4) << c.drive << " " << c.circuit;
}

TEST(DriveCircuits, MakeupGainAtEveryColumnOfItsTable) {
    const double table[7][9] = {
        {-5.53056, -8.662451, -11.068651, -12.870869, -14.207178, -15.138456, -15.835518, -16.332626, -16.651735},
        {-5.496016, -9.427503, -12.059353, -13.561465, -14.410837, -14.913751, -15.243296, -15.462438, -15.59826},
        {-2.9393938, -6.4886665, -9.166303, -11.085213, -12.358303, -13.098486, -13.418668, -13.431758, -13.250668},
        {-7.80163, -10.626656, -12.554859, -13.781151, -14.531985, -15.00935, -15.326869, -15.508305, -15.674745},
        {-9.060081, -11.162734, -12.298595, -12.808196, -13.02167, -13.147922, -13.197084, -13.276756, -13.35467},
        {-10.653949, -11.909181, -12.469888, -12.742921, -12.942, -13.046869, -13.150767, -13.252346, -13.329},
        {-5.6331725, -9.630218, -12.293519, -13.6938305, -14.513067, -14.967264, -15.282934, -15.484966, -15.613086},
    };
    for (int circuit = 1; circuit <= 7; ++circuit)
        for (int column = 0; column < 9; ++column)
            EXPECT_NEAR(20.0 * std::log10(kv25::circuitMakeupGain(6.0f * column, circuit, true)), table[circuit - 1][column], 1e-4)
                << circuit << " at " << 6 * column << " dB";
}

TEST(DriveCircuits, AnalyticCircuitsSaturateAtTheirLimits) {
    // Circuit 3 flattens at two thirds of its scale, both signs; circuit 1 tends to its scale.
    EXPECT_NEAR(kv25::circuitDrive(1e5f, 0.0f, 3), 2.0 / 3.0 * 3.7740178, 1e-5);
    EXPECT_NEAR(kv25::circuitDrive(-1e5f, 0.0f, 3), -2.0 / 3.0 * 3.7740178, 1e-5);
    EXPECT_NEAR(kv25::circuitDrive(1e6f, 48.0f, 1), 3.5809205, 1e-3);
    EXPECT_NEAR(kv25::circuitDrive(1e6f, 48.0f, 2), 2.9923348, 1e-3);
    EXPECT_NEAR(kv25::circuitDrive(-1e6f, 48.0f, 4), -3.0110228, 1e-3);
    // Small signals: the slope at 0 is the circuit's gain times 10^(drive / 20).
    EXPECT_NEAR(kv25::circuitDrive(1e-4f, 6.0f, 1) / 1e-4, 3.5809205 * 0.3085438 * std::pow(10.0, 0.3), 1e-3);
    for (int circuit = 1; circuit <= 7; ++circuit) {
        EXPECT_EQ(kv25::circuitDrive(0.0f, 20.0f, circuit), 0.0f) << circuit;
        EXPECT_EQ(kv25::circuitDrive(std::numeric_limits<float>::infinity(), 20.0f, circuit), 0.0f) << circuit;
        EXPECT_EQ(kv25::circuitDrive(std::numeric_limits<float>::quiet_NaN(), 20.0f, circuit), 0.0f) << circuit;
    }
}

TEST(DriveCircuits, CurveTableHoldsTheMeasuredPoints) {
    struct Case {
        int circuit, row;
        float p0, p512, p1536, p2048;
    };
    const Case cases[] = {
        {5, 0, -2.5818002f, -1.4726455f, 1.244017f, 2.5060973f},  {5, 8, -1.8945893f, -1.8724779f, 2.5123775f, 2.5309641f},
        {6, 0, -2.4924204f, -2.5046628f, 1.2397364f, 1.2230192f}, {7, 0, -2.7882237f, -0.7336138f, 0.73360586f, 2.7882164f},
        {7, 8, -2.9757166f, -2.9538825f, 2.9536817f, 2.9755168f},
    };
    const float* table = kv25::driveCurveTable();
    for (const Case& c : cases) {
        const float* row = table + ((c.circuit - 5) * kv25::kDriveRows + c.row) * kv25::kDriveCurvePoints;
        EXPECT_FLOAT_EQ(row[0], c.p0) << c.circuit << "/" << c.row;
        EXPECT_FLOAT_EQ(row[512], c.p512) << c.circuit << "/" << c.row;
        EXPECT_EQ(row[1024], 0.0f) << c.circuit << "/" << c.row;
        EXPECT_FLOAT_EQ(row[1536], c.p1536) << c.circuit << "/" << c.row;
        EXPECT_FLOAT_EQ(row[2048], c.p2048) << c.circuit << "/" << c.row;
        // The lookup lands on the grid points: inputs -4, -1, 1, 4 at the row's drive.
        const float drive = 6.0f * static_cast<float>(c.row);
        EXPECT_NEAR(kv25::circuitDrive(-1.0f, drive, c.circuit), c.p512, 1e-6);
        EXPECT_NEAR(kv25::circuitDrive(1.0f, drive, c.circuit), c.p1536, 1e-6);
        EXPECT_NEAR(kv25::circuitDrive(4.0f, drive, c.circuit), c.p2048, 1e-6);
        EXPECT_NEAR(kv25::circuitDrive(9.0f, drive, c.circuit), c.p2048, 1e-6);  // inputs beyond 4 are clamped
    }
    // Between rows the drive blends linearly: 3 dB is half way from row 0 to row 1.
    const float* c5 = table;
    EXPECT_NEAR(kv25::circuitDrive(1.0f, 3.0f, 5), 0.5f * (c5[1536] + c5[kv25::kDriveCurvePoints + 1536]), 1e-6);
    // Between grid points linearly: half way between points 1536 and 1537.
    const double u0 = 0.5, u1 = 513.0 / 1024.0;
    const float mid = static_cast<float>(2.0 * (u0 * u0 + u1 * u1));
    EXPECT_NEAR(kv25::circuitDrive(mid, 0.0f, 5), 0.5 * (c5[1536] + c5[1537]), 1e-5);
}

TEST(DriveCircuits, SineFolderAtItsEdges) {
    EXPECT_NEAR(kv25::sineFoldDrive(2.0f, 0.0f, false), 10.0 * std::sin(0.2), 1e-6);
    EXPECT_NEAR(kv25::sineFoldDrive(1e-3f, 0.0f, true), 1e-3, 1e-9);  // triangle: 10 x 0.1 x
    // 20 dB: f = 10, inner 0.1 x 10^1.25, outer 10 x 10^-0.25.
    EXPECT_NEAR(kv25::sineFoldDrive(0.5f, 20.0f, false), 10.0 * std::pow(10.0, -0.25) * std::sin(0.1 * std::pow(10.0, 1.25) * 0.5), 1e-5);
    EXPECT_EQ(kv25::sineFoldDrive(0.5f, 60.0f, false), kv25::sineFoldDrive(0.5f, 36.0f, false));  // drive clamped
    // The triangle folds linearly: twice the input past the first fold comes back down.
    const float peak = kv25::sineFoldDrive(static_cast<float>(M_PI / 2 / 0.1), 0.0f, true);
    EXPECT_NEAR(peak, 10.0 * M_PI / 2, 1e-4);
}

// The eight-point kernels on each vector path the processor has: every lane equals the one-point curve bit
// for bit (circuits 2 and 4 within one float step, below), at the awkward inputs (signed zeros, subnormals, non-finite values, the clamps' edges, the curve
// table's grid points and the cells' ends) and on noise, for every circuit at drives across the table.
class DrivePoints : public ::testing::TestWithParam<kv25::detail::SimdPath> {
protected:
    void SetUp() override {
        if (GetParam() == kv25::detail::SimdPath::Avx2 && !kv25::detail::cpuHasAvx2())
            GTEST_SKIP() << "this processor has no AVX2";
        saved_ = kv25::drivePointsPath();
        kv25::drivePointsPath() = GetParam();
    }
    void TearDown() override { kv25::drivePointsPath() = saved_; }

    static std::vector<float> inputs() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        std::vector<float> x = {0.0f, -0.0f, 1e-40f, -1e-40f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                3.4028235e38f, -3.4028235e38f, 1e6f, -1e6f, 2e6f, -2e6f, 4.0f, -4.0f, 4.0000005f,
                                -3.9999998f, 1.0f, -1.0f, 10.0f, -10.0f, 100.0f, 1e-8f, -1e-8f, 32.0f, -32.0f};
        for (int k = 0; k < kv25::kDriveCurvePoints; k += 7) {  // grid points 4 u |u| and their neighbours
            const float u = static_cast<float>(k - 1024) * (1.0f / 1024.0f);
            const float g = 4.0f * u * std::fabs(u);
            for (float v : {g, std::nextafter(g, 5.0f), std::nextafter(g, -5.0f)}) x.push_back(v);
        }
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> wide(-40.0f, 40.0f), narrow(-1.0f, 1.0f);
        for (int i = 0; i < 400; ++i) x.push_back(i % 2 ? wide(rng) : narrow(rng) * narrow(rng));
        while (x.size() % kv25::kDrivePoints != 0) x.push_back(0.5f);
        return x;
    }
    static void expectSameBits(float got, float want, float x, const char* what) {
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << what << " at " << x << ": " << got << " vs " << want;
    }

private:
    kv25::detail::SimdPath saved_ = kv25::detail::SimdPath::Sse2;
};

TEST_P(DrivePoints, EveryCircuitMatchesItsOnePointCurve) {
    const std::vector<float> x = inputs();
    for (int circuit = 1; circuit <= 7; ++circuit)
        for (float drive : {0.0f, 2.5f, 6.0f, 17.3f, 24.0f, 41.9f, 48.0f}) {
            if (circuit == 2 || circuit == 4) continue;  // the vector library's: VectorMathsCircuitsStayWithinAFloatStepOrTwo
            const kv25::DriveCircuit c = kv25::makeDriveCircuit(drive, circuit);
            for (std::size_t i = 0; i < x.size(); i += kv25::kDrivePoints) {
                float y[kv25::kDrivePoints];
                kv25::driveCircuitPoints(c, &x[i], y);
                for (int j = 0; j < kv25::kDrivePoints; ++j)
                    expectSameBits(y[j], kv25::driveCircuitStep(c, x[i + j]), x[i + j],
                                   ("circuit " + std::to_string(circuit) + " drive " + std::to_string(drive)).c_str());
            }
        }
}

TEST_P(DrivePoints, CubicMatchesTheShapersOnePointLaw) {
    const std::vector<float> x = inputs();
    for (double scale : {0.1, 0.35, 2.5, 25.1}) {
        for (std::size_t i = 0; i < x.size(); i += kv25::kDrivePoints) {
            float y[kv25::kDrivePoints];
            kv25::cubicPoints(scale, 1.0, 15.0, &x[i], y);
            for (int j = 0; j < kv25::kDrivePoints; ++j) {
                const float in = x[i + j];
                float want = 0.0f;
                if (std::isfinite(in)) {
                    const double v = std::clamp(scale * std::clamp(in, -1e6f, 1e6f), -1.0, 1.0);
                    want = static_cast<float>((v - v * v * v / 3.0) * 15.0);
                }
                expectSameBits(y[j], want, in, "cubic");
            }
        }
    }
}

// Circuit 2's points take their two powers and circuit 4's its exponential in float from the vector maths
// library. Measured against the one-point curves (in double) on the awkward inputs and on a dense sweep through
// the power law's knee at r = 1 and far into both flat ends: circuit 2 at most one float step apart (6e-8
// relative), circuit 4 two (expm1's own step and its argument's); zero, signs and non-finite inputs exactly
// as the one-point curve has them.
TEST_P(DrivePoints, VectorMathsCircuitsStayWithinAFloatStepOrTwo) {
    std::vector<float> x = inputs();
    for (int i = -4000; i <= 4000; ++i) x.push_back(static_cast<float>(i) * (i % 2 ? 0.01f : 0.0003f));
    while (x.size() % kv25::kDrivePoints != 0) x.push_back(0.25f);
    struct Case {
        int circuit, steps;
    };
    for (const Case k : {Case{2, 1}, Case{4, 2}}) {
        int worstSteps = 0;
        for (float drive : {0.0f, 2.5f, 6.0f, 17.3f, 24.0f, 41.9f, 48.0f}) {
            const kv25::DriveCircuit c = kv25::makeDriveCircuit(drive, k.circuit);
            for (std::size_t i = 0; i < x.size(); i += kv25::kDrivePoints) {
                float y[kv25::kDrivePoints];
                kv25::driveCircuitPoints(c, &x[i], y);
                for (int j = 0; j < kv25::kDrivePoints; ++j) {
                    const float want = kv25::driveCircuitStep(c, x[i + j]);
                    if (want == 0.0f || !std::isfinite(x[i + j])) {
                        expectSameBits(y[j], want, x[i + j], "zero or a non-finite input");
                        continue;
                    }
                    ASSERT_EQ(std::signbit(y[j]), std::signbit(want)) << x[i + j];
                    const int steps =
                        std::abs(static_cast<int>(std::bit_cast<uint32_t>(y[j]) - std::bit_cast<uint32_t>(want)));
                    worstSteps = std::max(worstSteps, steps);
                    EXPECT_LE(steps, k.steps) << "circuit " << k.circuit << " drive " << drive << " at " << x[i + j]
                                              << ": " << y[j] << " vs " << want;
                }
            }
        }
        EXPECT_GT(worstSteps, 0) << k.circuit;  // the sweep reaches inputs where the float maths rounds apart
    }
}

// The folder's points take sin and asin in double from the vector maths library, a double step at most from
// the standard library's, so rounded to float they differ only where a value sits on a float rounding edge
// (none here): at most one float step on the awkward inputs and a sweep across many folds (the shaper's inner
// factor of 0.157 D^1.25 reaches 157 at 48 dB, so arguments run to thousands of radians).
TEST_P(DrivePoints, FolderStaysWithinAFloatStep) {
    std::vector<float> x = inputs();
    for (int i = -4000; i <= 4000; ++i) x.push_back(static_cast<float>(i) * 0.008f);
    while (x.size() % kv25::kDrivePoints != 0) x.push_back(0.25f);
    for (bool triangle : {false, true})
        for (double inner : {0.1, 0.157, 3.7, 157.0}) {
            const kv25::SineFold fold{inner, 10.0 * std::pow(inner / 0.1, -0.2)};
            int differing = 0;
            for (std::size_t i = 0; i < x.size(); i += kv25::kDrivePoints) {
                float y[kv25::kDrivePoints];
                kv25::sineFoldPoints(fold, triangle, &x[i], y);
                for (int j = 0; j < kv25::kDrivePoints; ++j) {
                    const float want = kv25::sineFoldStep(fold, x[i + j], triangle);
                    if (!std::isfinite(want)) {
                        EXPECT_TRUE(std::isnan(y[j])) << x[i + j];
                        continue;
                    }
                    const int32_t a = std::bit_cast<int32_t>(y[j]), b = std::bit_cast<int32_t>(want);
                    const bool same = a == b || (y[j] == 0.0f && want == 0.0f);
                    differing += !same;
                    if (!same) {
                        ASSERT_EQ(std::signbit(y[j]), std::signbit(want)) << x[i + j];
                        EXPECT_LE(std::abs(a - b), 1) << "inner " << inner << " at " << x[i + j] << ": " << y[j] << " vs " << want;
                    }
                }
            }
            EXPECT_LT(differing, static_cast<int>(x.size()) / 50) << "inner " << inner << " triangle " << triangle;
        }
}

INSTANTIATE_TEST_SUITE_P(Paths, DrivePoints, ::testing::Values(kv25::detail::SimdPath::Sse2, kv25::detail::SimdPath::Avx2),
                         [](const auto& info) { return info.param == kv25::detail::SimdPath::Avx2 ? "Avx2" : "Sse2"; });

// The vector maths library gives the same bits at every width, so circuits 2 and 4 and the folder do not depend
// on the path.
TEST(DrivePointsPaths, VectorMathsCurvesGiveTheSameBitsOnEveryPath) {
    if (!kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> wide(-40.0f, 40.0f), narrow(-1.0f, 1.0f);
    const kv25::detail::SimdPath saved = kv25::drivePointsPath();
    int differing = 0;
    for (int circuit : {2, 4})
        for (float drive : {0.0f, 9.0f, 30.5f, 48.0f}) {
            const kv25::DriveCircuit c = kv25::makeDriveCircuit(drive, circuit);
            for (int n = 0; n < 400; ++n) {
                float x[kv25::kDrivePoints], sse2[kv25::kDrivePoints], avx2[kv25::kDrivePoints];
                for (float& v : x) v = n % 2 ? wide(rng) : narrow(rng) * narrow(rng);
                kv25::drivePointsPath() = kv25::detail::SimdPath::Sse2;
                kv25::driveCircuitPoints(c, x, sse2);
                kv25::drivePointsPath() = kv25::detail::SimdPath::Avx2;
                kv25::driveCircuitPoints(c, x, avx2);
                for (int j = 0; j < kv25::kDrivePoints; ++j)
                    differing += std::bit_cast<uint32_t>(sse2[j]) != std::bit_cast<uint32_t>(avx2[j]);
            }
        }
    for (bool triangle : {false, true})
        for (double inner : {0.1, 157.0}) {
            const kv25::SineFold fold{inner, 4.0};
            for (int n = 0; n < 400; ++n) {
                float x[kv25::kDrivePoints], sse2[kv25::kDrivePoints], avx2[kv25::kDrivePoints];
                for (float& v : x) v = n % 2 ? wide(rng) : narrow(rng);
                kv25::drivePointsPath() = kv25::detail::SimdPath::Sse2;
                kv25::sineFoldPoints(fold, triangle, x, sse2);
                kv25::drivePointsPath() = kv25::detail::SimdPath::Avx2;
                kv25::sineFoldPoints(fold, triangle, x, avx2);
                for (int j = 0; j < kv25::kDrivePoints; ++j)
                    differing += std::bit_cast<uint32_t>(sse2[j]) != std::bit_cast<uint32_t>(avx2[j]);
            }
        }
    kv25::drivePointsPath() = saved;
    EXPECT_EQ(differing, 0);
}

}  // namespace
