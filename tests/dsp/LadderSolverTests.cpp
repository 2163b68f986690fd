// Ladder solver: rest, the output scale, the first Newton update, the du clamp, convergence, rejection and
// recovery; and the allocation-free audio path of all the DSP helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "AllocationCounter.h"
#include "dsp/CurveTables.h"
#include "dsp/Decimators.h"
#include "dsp/DriveLadder.h"
#include "dsp/LadderSolver.h"
#include "dsp/Numeric.h"
#include "dsp/StateVariableFilter.h"

namespace {

using kv25::LadderChannelState;
using kv25::solveLadder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

LadderChannelState withCoefficients(double g, double k, double drive) {
    LadderChannelState s;
    s.g = g;
    s.k = k;
    s.drive = drive;
    return s;
}

bool solutionIsClear(const LadderChannelState& s) {
    for (int j = 0; j < 4; ++j)
        if (s.s[j] != 0.0 || s.y[j] != 0.0) return false;
    return s.u == 0.0;
}

TEST(LadderSolver, ZeroInputAtRestStaysExactlyZero) {
    for (int iterations : {1, 4, 8}) {
        LadderChannelState s = withCoefficients(0.3, 4.35, 2.0);
        EXPECT_EQ(solveLadder(s, 0.0, iterations), 0.0);
        EXPECT_TRUE(solutionIsClear(s));
    }
}

TEST(LadderSolver, OutputIsScaledByTheFeedbackCompensation) {
    struct Case { double k; double scale; };
    const Case cases[] = {{0.0, 1.0}, {4.35, 2.5225}, {2.0, 1.7}};
    for (const Case& c : cases) {
        LadderChannelState s = withCoefficients(0.2, c.k, 1.0);
        const double out = solveLadder(s, 0.3, 8);
        EXPECT_EQ(out, (1.0 + 0.35 * c.k) * s.y[3]) << c.k;
        EXPECT_NEAR(out, c.scale * s.y[3], 1e-15) << c.k;
        EXPECT_NE(s.y[3], 0.0);
    }
}

// From rest every tanh slope is 1, so one update solves the linear ladder exactly:
// y_j = G y_(j-1) with G = g / (1 + g), and u = drive x / (1 + k G^4).
TEST(LadderSolver, OneIterationIsOneNewtonUpdate) {
    const double g = 0.4, k = 3.0, drive = 1.5, x = 0.01;
    LadderChannelState s = withCoefficients(g, k, drive);
    const double out = solveLadder(s, x, 1);
    const double G = g / (1.0 + g);
    const double u = drive * x / (1.0 + k * G * G * G * G);
    EXPECT_NEAR(s.u, u, 1e-15);
    EXPECT_NEAR(s.y[0], G * u, 1e-15);
    EXPECT_NEAR(s.y[3], G * G * G * G * u, 1e-15);
    EXPECT_NEAR(s.s[0], 2.0 * G * u, 1e-15);  // integrator s = 2y - s
    EXPECT_EQ(out, (1.0 + 0.35 * k) * s.y[3]);

    // The nonlinearity at this level needs more updates: a second one still moves the solution.
    LadderChannelState t = withCoefficients(g, k, drive);
    solveLadder(t, 0.8, 1);
    LadderChannelState t2 = withCoefficients(g, k, drive);
    solveLadder(t2, 0.8, 2);
    EXPECT_NE(t.u, t2.u);
}

TEST(LadderSolver, TheInputStepIsClampedToTwo) {
    struct Case { double x; double u; };
    const Case cases[] = {{10.0, 2.0}, {-10.0, -2.0}, {1.999, 1.999}};
    const double g = 0.25, G = g / (1.0 + g);
    for (const Case& c : cases) {
        LadderChannelState s = withCoefficients(g, 0.0, 1.0);
        solveLadder(s, c.x, 1);
        EXPECT_EQ(s.u, c.u) << c.x;
        // The pole updates follow from the clamped du (from rest b = 0 and every a is g / (1 + g)).
        EXPECT_NEAR(s.y[0], G * c.u, 1e-15) << c.x;
        EXPECT_NEAR(s.y[3], G * G * G * G * c.u, 1e-15) << c.x;
    }
}

// With enough iterations every step satisfies the implicit equations it solves.
TEST(LadderSolver, ConvergedStepsSolveTheLadderEquations) {
    struct Case { double g; double k; double drive; double amplitude; int iterations; double tolerance; };
    const Case cases[] = {
        {0.05, 0.0, 1.0, 0.5, 8, 1e-9}, {0.3, 4.35, 4.0, 0.9, 8, 1e-9}, {1.2, 2.0, 16.0, 1.0, 8, 1e-9},
        {0.3, 4.35, 4.0, 0.9, 4, 1e-6},
    };
    for (const Case& c : cases) {
        LadderChannelState st = withCoefficients(c.g, c.k, c.drive);
        double worst = 0.0;
        for (int n = 0; n < 4000; ++n) {
            const double x = c.amplitude * std::sin(0.01 * n) + 0.3 * c.amplitude * std::sin(0.173 * n);
            double sPrev[4];
            for (int j = 0; j < 4; ++j) sPrev[j] = st.s[j];
            const double out = solveLadder(st, x, c.iterations);
            ASSERT_TRUE(std::isfinite(out));
            worst = std::fmax(worst, std::fabs(st.u - (c.drive * x - c.k * st.y[3])));
            double prev = st.u;
            for (int j = 0; j < 4; ++j) {
                const double r = st.y[j] - (sPrev[j] + c.g * (kv25::fastTanh(prev) - kv25::fastTanh(st.y[j])));
                worst = std::fmax(worst, std::fabs(r));
                prev = st.y[j];
            }
        }
        EXPECT_LT(worst, c.tolerance) << "g " << c.g << " k " << c.k << " iterations " << c.iterations;
    }
}

TEST(LadderSolver, NonFiniteInputOrCoefficientClearsAndTheNextStepStartsFromRest) {
    struct Case { const char* what; double x; double g; double k; double drive; };
    const Case cases[] = {
        {"NaN input", kNaN, 0.3, 2.0, 1.0},   {"infinite input", kInf, 0.3, 2.0, 1.0},
        {"-infinite input", -kInf, 0.3, 2.0, 1.0}, {"NaN g", 0.5, kNaN, 2.0, 1.0},
        {"infinite k", 0.5, 0.3, kInf, 1.0},  {"infinite drive", 0.5, 0.3, 2.0, kInf},
    };
    for (const Case& c : cases) {
        LadderChannelState st = withCoefficients(0.3, 2.0, 1.0);
        for (int n = 0; n < 50; ++n) solveLadder(st, 0.7, 8);
        ASSERT_FALSE(solutionIsClear(st));
        st.g = c.g;
        st.k = c.k;
        st.drive = c.drive;
        EXPECT_EQ(solveLadder(st, c.x, 8), 0.0) << c.what;
        EXPECT_TRUE(solutionIsClear(st)) << c.what;

        st.g = 0.3;
        st.k = 2.0;
        st.drive = 1.0;
        LadderChannelState fresh = withCoefficients(0.3, 2.0, 1.0);
        EXPECT_EQ(solveLadder(st, 0.4, 8), solveLadder(fresh, 0.4, 8)) << c.what;
    }
}

TEST(LadderSolver, ASolutionOutsideTheTableIsRejected) {
    LadderChannelState st = withCoefficients(0.3, 0.0, 1.0);
    st.s[0] = 50.0;  // an integrator far outside the range pulls y1 past 8
    EXPECT_EQ(solveLadder(st, 0.0, 8), 0.0);
    EXPECT_TRUE(solutionIsClear(st));
    EXPECT_EQ(st.g, 0.3);  // the coefficients stay
}

TEST(LadderSolver, TinyIntegratorStatesAreFlushed) {
    LadderChannelState st = withCoefficients(0.5, 0.0, 1.0);
    solveLadder(st, 1e-30, 8);
    EXPECT_NE(st.y[0], 0.0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(st.s[j], 0.0) << j;
}

TEST(LadderSolver, FullResonanceStaysBoundedAndFinite) {
    LadderChannelState st = withCoefficients(0.1, 4.35, 1.0);
    double peak = 0.0;
    for (int n = 0; n < 20000; ++n) {
        const double out = solveLadder(st, n == 0 ? 1.0 : 0.0, 4);
        ASSERT_TRUE(std::isfinite(out));
        peak = std::fmax(peak, std::fabs(out));
    }
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(peak, 8.0 * 2.5225);
}

// The solver before its Newton update was regrouped (each quotient its own division, the pole changes one after
// another), kept to measure the regrouped form against.
double solveLadderUnregrouped(LadderChannelState& st, double x, int iterations) {
    const double g = st.g, k = st.k, drive = st.drive;
    if (!(std::isfinite(x) && std::isfinite(g) && std::isfinite(k) && std::isfinite(drive))) {
        st.clearSolution();
        return 0.0;
    }
    const double s1 = st.s[0], s2 = st.s[1], s3 = st.s[2], s4 = st.s[3];
    double u = st.u, y1 = st.y[0], y2 = st.y[1], y3 = st.y[2], y4 = st.y[3];
    const double target = drive * x;
    for (int it = 0; it < iterations; ++it) {
        using kv25::fastTanh;
        const double t0 = fastTanh(u), t1 = fastTanh(y1), t2 = fastTanh(y2), t3 = fastTanh(y3), t4 = fastTanh(y4);
        const double d0 = 1.0 - t0 * t0, d1 = 1.0 - t1 * t1, d2 = 1.0 - t2 * t2, d3 = 1.0 - t3 * t3;
        const double d4 = 1.0 - t4 * t4;
        const double n1 = 1.0 + g * d1, n2 = 1.0 + g * d2, n3 = 1.0 + g * d3, n4 = 1.0 + g * d4;
        const double a1 = g * d0 / n1, a2 = g * d1 / n2, a3 = g * d2 / n3, a4 = g * d3 / n4;
        const double b1 = (g * (t0 - t1) + s1 - y1) / n1;
        const double b2 = (g * (t1 - t2) + s2 - y2) / n2;
        const double b3 = (g * (t2 - t3) + s3 - y3) / n3;
        const double b4 = (g * (t3 - t4) + s4 - y4) / n4;
        const double P = a1 * a2 * a3 * a4;
        const double Q = ((b1 * a2 + b2) * a3 + b3) * a4 + b4;
        double du = (target - k * y4 - u - k * Q) / (1.0 + k * P);
        du = du > 2.0 ? 2.0 : (du < -2.0 ? -2.0 : du);
        const double dy1 = a1 * du + b1;
        const double dy2 = a2 * dy1 + b2;
        const double dy3 = a3 * dy2 + b3;
        const double dy4 = a4 * dy3 + b4;
        u += du;
        y1 += dy1;
        y2 += dy2;
        y3 += dy3;
        y4 += dy4;
        constexpr double kTolerance = 1e-7;
        if (std::fabs(du) < kTolerance && std::fabs(dy1) < kTolerance && std::fabs(dy2) < kTolerance &&
            std::fabs(dy3) < kTolerance && std::fabs(dy4) < kTolerance)
            break;
    }
    const auto inRange = [](double v) { return std::fabs(v) < 8.0; };
    if (!(std::isfinite(u) && inRange(y1) && inRange(y2) && inRange(y3) && inRange(y4))) {
        st.clearSolution();
        return 0.0;
    }
    st.u = u;
    st.y[0] = y1;
    st.y[1] = y2;
    st.y[2] = y3;
    st.y[3] = y4;
    for (int j = 0; j < 4; ++j) st.s[j] = kv25::flushBelow(2.0 * st.y[j] - st.s[j], kv25::kFlush25);
    return (1.0 + 0.35 * k) * y4;
}

// The regrouped update rounds differently, nothing more: through the whole channel (drive stage, feedback, high-pass)
// over three seconds at the oversampled rate, the ladder's output stays within 1e-8 of its peak of the unregrouped
// one (measured: 1.5e-10 of the peak in the high-quality case, below 1e-13 in the others), with the resonance up to
// self-oscillation, heavy drive, a cutoff swept over six octaves several times a second and keep-low on.
TEST(LadderSolver, TheRegroupedUpdateMatchesTheUnregroupedOneOverADemandingRender) {
    struct Case {
        const char* what;
        double resonance;   // k
        double drive;       // ladder input gain
        double mixer;       // drive-stage gains 1 + 3d, 1 + 4d, 1 + 1.7d
        double feedbackDrive;
        double sweepHz;     // cutoff sweep rate, 100 Hz .. 6.4 kHz
        double level;       // input level; 0 after the first half second
        int iterations;
        bool keepLow;
    };
    const Case cases[] = {
        {"self-oscillating, swept", 4.35, 1.0, 0.0, 0.0, 7.0, 0.3, 4, false},
        {"driven hard, feedback saturated, keep-low", 3.9, 16.0, 3.0, 0.3, 3.0, 1.0, 4, true},
        {"high quality, fast sweep, keep-low", 4.2, 4.0, 1.0, 0.05, 13.0, 0.6, 8, true},
    };
    constexpr double kRate = 192000.0, kPi = 3.141592653589793;
    constexpr int kSteps = 3 * 192000;
    for (const Case& c : cases) {
        kv25::DriveLadderChannel now, before;
        for (kv25::DriveLadderChannel* ch : {&now, &before}) {
            ch->highPass.prepare(kRate);
            ch->highPass.setMode(kv25::StateVariableFilter::HighPass);
            ch->highPass.setCutoffResonance(20.0f, 0.0f);
            ch->dcCoefficient = 0.9996;
            ch->ladder.k = c.resonance;
            ch->ladder.drive = c.drive;
        }
        const kv25::DriveGains gains{c.feedbackDrive, 1 + 3 * c.mixer, 1 + 4 * c.mixer, 1 + 1.7 * c.mixer};
        const kv25::DriveSettings settings{0.0032672, c.iterations, c.keepLow};
        double peak = 0.0, worst = 0.0, tail = 0.0;
        for (int n = 0; n < kSteps; ++n) {
            const double time = n / kRate;
            const double cutoff = 100.0 * std::exp2(3.0 + 3.0 * std::sin(2.0 * kPi * c.sweepHz * time));
            now.ladder.g = before.ladder.g = std::tan(kPi * cutoff / kRate);
            // A 110 Hz saw with a 1.7 kHz partial, then silence: the resonance rings on (or oscillates) alone.
            const double phase = 110.0 * time - std::floor(110.0 * time);
            const double x = time < 0.5 ? c.level * (2.0 * phase - 1.0 + 0.2 * std::sin(2.0 * kPi * 1700.0 * time)) : 0.0;
            // ladderStep's own steps, so that the ladder's double output is seen before the high-pass rounds it.
            const double a = solveLadder(now.ladder, now.drive(x, gains, settings), settings.iterations);
            const double b = solveLadderUnregrouped(before.ladder, before.drive(x, gains, settings), settings.iterations);
            now.finish(a);
            before.finish(b);
            peak = std::fmax(peak, std::fabs(b));
            worst = std::fmax(worst, std::fabs(a - b));
            if (time > 2.5) tail = std::fmax(tail, std::fabs(b));
        }
        EXPECT_GT(peak, 0.1) << c.what;
        EXPECT_LE(worst, 1e-8 * peak) << c.what << ": worst " << worst << " of a peak of " << peak;
        if (c.resonance > 4.3) EXPECT_GT(tail, 0.1 * peak) << c.what << ": it should oscillate on its own";
    }
}

}  // namespace

namespace {

// The audio-thread contract of the helpers: building the decimators (the shared tables included) and
// running every helper allocate nothing.
TEST(DspHelpers, BuildAndProcessAllocateNothing) {
    const std::size_t before = kv25test::allocationCount();
    kv25::Decimator4x d4;
    kv25::Decimator2x d2l, d2r;
    d4.build();
    d2l.build();
    d2r.build();
    kv25::StateVariableFilter svf;
    svf.prepare(192000.0);
    kv25::AdaaTanh sat;
    LadderChannelState st = withCoefficients(0.2, 3.0, 2.0);
    float sink = 0.0f;
    for (int n = 0; n < 1000; ++n) {
        const double x = std::sin(0.01 * n);
        svf.setCutoffResonance(1000.0f + n, 0.5f);
        const double s = sat.process(3.0 * x);
        d4.push(solveLadder(st, s, 8));
        d2l.push(kv25::multimodeFilterStep(svf, static_cast<float>(s)));
        d2r.push(x);
        const auto [l, r] = d2l.outputStereo(d2r);
        sink += d4.output() + l + r;
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
