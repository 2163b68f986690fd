// Four-pole tanh ladder, trapezoidal, solved implicitly by Newton's method at each oversampled step.
#pragma once

namespace kv25 {

// Fourteen doubles; the solver owns s, y and u, the module owns g, k, drive and the cache.
struct LadderChannelState {
    double s[4] = {};  // integrator states of the four poles
    double y[4] = {};  // pole outputs of the last accepted solution: the next step's starting guess
    double u = 0.0;    // input-stage value of the last accepted solution (drive x input - k x y4)
    double g = 0.0;    // pole coefficient tan(pi fc / oversampled rate)
    double k = 0.0;    // feedback, 0..4.35
    double drive = 1.0;  // input gain, 0.1..16
    double cachedCutoff = -1.0;  // -1: nothing cached yet
    double cachedRate = -1.0;

    // The module's reset: the solution goes, the coefficients and the cache stay.
    void clearSolution() noexcept {
        for (int j = 0; j < 4; ++j) s[j] = y[j] = 0.0;
        u = 0.0;
    }
};

// One oversampled step for input x with at most `iterations` Newton updates; returns (1 + 0.35 k) y4.
// A non-finite input or coefficient, or a solution outside the tanh table (|y| >= 8), clears the
// solution and returns 0.
double solveLadder(LadderChannelState& state, double x, int iterations) noexcept;

}  // namespace kv25
