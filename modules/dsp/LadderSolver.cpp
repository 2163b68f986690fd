// Newton solution of the implicit trapezoidal tanh ladder.
#include "dsp/LadderSolver.h"

#include <cmath>

#include "dsp/CurveTables.h"
#include "dsp/Numeric.h"

namespace kv25 {

double solveLadder(LadderChannelState& st, double x, int iterations) noexcept {
    const double g = st.g, k = st.k, drive = st.drive;
    if (!(std::isfinite(x) && std::isfinite(g) && std::isfinite(k) && std::isfinite(drive))) {
        st.clearSolution();
        return 0.0;
    }
    const double s1 = st.s[0], s2 = st.s[1], s3 = st.s[2], s4 = st.s[3];
    double u = st.u, y1 = st.y[0], y2 = st.y[1], y3 = st.y[2], y4 = st.y[3];
    const double target = drive * x;

    for (int it = 0; it < iterations; ++it) {
        const double t0 = fastTanh(u), t1 = fastTanh(y1), t2 = fastTanh(y2), t3 = fastTanh(y3), t4 = fastTanh(y4);
        const double d0 = 1.0 - t0 * t0, d1 = 1.0 - t1 * t1, d2 = 1.0 - t2 * t2, d3 = 1.0 - t3 * t3,
                     d4 = 1.0 - t4 * t4;
        // Stage j: residual scaled by its own derivative (b) and coupling to the stage before it (a), both over the
        // stage's denominator, taken once as a reciprocal.
        const double n1 = 1.0 + g * d1, n2 = 1.0 + g * d2, n3 = 1.0 + g * d3, n4 = 1.0 + g * d4;
        const double r1 = 1.0 / n1, r2 = 1.0 / n2, r3 = 1.0 / n3, r4 = 1.0 / n4;
        const double a1 = g * d0 * r1, a2 = g * d1 * r2, a3 = g * d2 * r3, a4 = g * d3 * r4;
        const double b1 = (g * (t0 - t1) + s1 - y1) * r1;
        const double b2 = (g * (t1 - t2) + s2 - y2) * r2;
        const double b3 = (g * (t2 - t3) + s3 - y3) * r3;
        const double b4 = (g * (t3 - t4) + s4 - y4) * r4;
        // The change of pole j is A_j du + B_j: A_j = a1 .. a_j, B_j = B_(j-1) a_j + b_j (B_1 = b1). Taken from the
        // same products as the change of y4 (P du + Q, P = A_4, Q = B_4), so that all four follow du at once.
        const double A2 = a1 * a2, A3 = A2 * a3, P = A3 * a4;
        const double B2 = b1 * a2 + b2, B3 = B2 * a3 + b3, Q = B3 * a4 + b4;
        // The first update's terms do not wait for the input, which comes from the drive stage: only its last
        // subtraction and product do.
        double du = (target - (k * y4 + u + k * Q)) * (1.0 / (1.0 + k * P));
        du = du > 2.0 ? 2.0 : (du < -2.0 ? -2.0 : du);  // a NaN passes and is rejected below
        const double dy1 = a1 * du + b1;
        const double dy2 = A2 * du + B2;
        const double dy3 = A3 * du + B3;
        const double dy4 = P * du + Q;
        u += du;
        y1 += dy1;
        y2 += dy2;
        y3 += dy3;
        y4 += dy4;
        // max(|du|, |dy1..4|) < 1e-7, as plain compares (fmax is a library call); a NaN never counts as
        // converged, and it is rejected after the loop either way.
        constexpr double kTolerance = 1e-7;
        if (std::fabs(du) < kTolerance && std::fabs(dy1) < kTolerance && std::fabs(dy2) < kTolerance &&
            std::fabs(dy3) < kTolerance && std::fabs(dy4) < kTolerance)
            break;
    }

    // 8 is the end of the tanh table; beyond it the model has left its range.
    const auto inRange = [](double v) { return std::fabs(v) < 8.0; };  // false for NaN and infinities
    if (!(std::isfinite(u) && inRange(y1) && inRange(y2) && inRange(y3) && inRange(y4))) {
        st.clearSolution();
        return 0.0;
    }
    st.u = u;
    st.y[0] = y1;
    st.y[1] = y2;
    st.y[2] = y3;
    st.y[3] = y4;
    st.s[0] = flushBelow(2.0 * y1 - s1, kFlush25);
    st.s[1] = flushBelow(2.0 * y2 - s2, kFlush25);
    st.s[2] = flushBelow(2.0 * y3 - s3, kFlush25);
    st.s[3] = flushBelow(2.0 * y4 - s4, kFlush25);
    return (1.0 + 0.35 * k) * y4;
}

}  // namespace kv25
