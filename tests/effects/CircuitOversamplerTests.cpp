// Oversampled circuit stage: preparation, solver pieces, small-signal responses of every model, guards, reset.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "effects/units/CircuitOversampler.h"

namespace {

using Complex = std::complex<double>;
using kv25::OversampledStage;
constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Preparation has to come first because refreshing derives its coefficients from the prepared
// rates, and the model and shapes have to be in place before the refresh because they select the
// pre-filter corner. A test that later changes one of these fields must refresh again.
OversampledStage makeStage(double rate, int model, float cutoff, float resonance, int outputMode = 0,
                           float shapeA = 0.0f, float shapeB = 0.0f, bool secondPass = false) {
    OversampledStage st;
    kv25::prepareOversampledStage(st, rate);
    st.model = model;
    st.outputMode = outputMode;
    st.shapeA = shapeA;
    st.shapeB = shapeB;
    st.secondPass = secondPass ? 1 : 0;
    kv25::refreshOversampledStage(st, cutoff, resonance);
    return st;
}

// Steady-state gain in dB of the stage for a small sine at f Hz.
double measuredGainDb(OversampledStage st, double f, double amplitude = 1e-3) {
    // The stage arrives by value, so the measurement advances a copy and the caller can probe many
    // frequencies from the same starting state.
    const double rate = st.rate;
    // The first 0.3 s let the start-up transient die away. The 0.2 s window holds whole cycles of
    // frequencies that are multiples of 5 Hz, for example 20 cycles at 100 Hz, so the sine and
    // cosine sums stay orthogonal.
    const int settle = static_cast<int>(rate * 0.3), span = static_cast<int>(rate * 0.2);
    double s = 0, c = 0;
    for (int n = 0; n < settle + span; ++n) {
        const double ph = 2 * kPi * f * n / rate;
        const float y = kv25::oversampledStep(st, static_cast<float>(amplitude * std::sin(ph)));
        if (n >= settle) {
            s += y * std::sin(ph);
            c += y * std::cos(ph);
        }
    }
    // A sine of amplitude A times gain G correlates to A * G * span / 2 over the window, whatever
    // its phase once both sums are combined. Multiplying by 2 and dividing by span and amplitude
    // therefore leaves G.
    return 20 * std::log10(2 * std::hypot(s, c) / span / amplitude);
}

// Linear state model jW y = M y + e x at the normalised frequency W = tan(pi f / overRate) / gain; returns
// the response of output index `out` (the bilinear map of the trapezoidal integrators).
template <int N>
Complex linearResponse(const double (&m)[N][N], const double (&e)[N], int out, double w) {
    // The last column holds the right-hand side, so elimination transforms it together with the
    // matrix (jW I - M).
    Complex a[N][N + 1];
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) a[i][j] = (i == j ? Complex(0, w) : 0.0) - m[i][j];
        a[i][N] = e[i];
    }
    // Elimination runs without row exchanges, so each pivot must stay non-zero. The matrices
    // passed below have negative diagonals, which gives the starting diagonal a positive real part
    // besides jW.
    for (int p = 0; p < N; ++p)
        for (int i = p + 1; i < N; ++i) {
            const Complex f = a[i][p] / a[p][p];
            for (int j = p; j <= N; ++j) a[i][j] -= f * a[p][j];
        }
    Complex y[N];
    // Back substitution goes from the last unknown upwards, because each row needs the values of
    // the unknowns after it.
    for (int i = N - 1; i >= 0; --i) {
        Complex s = a[i][N];
        for (int j = i + 1; j < N; ++j) s -= a[i][j] * y[j];
        y[i] = s / a[i][i];
    }
    return y[out];
}

// Converts a magnitude to dB. A response of exactly zero gives minus infinity, which the notch
// branch below catches through its -80 dB comparison.
double db(Complex h) { return 20 * std::log10(std::abs(h)); }

TEST(OversampledStage, PrepareChoosesFactorAndRates) {
    // The factor falls from 2 to 1 exactly at 88200 Hz. Rates of 4000, 0 and NaN all end up at
    // 8000 Hz, so later divisions by the rate stay finite.
    const struct { double asked, rate; int factor; } cases[] = {
        {44100, 44100, 2}, {48000, 48000, 2}, {88199, 88199, 2}, {88200, 88200, 1},
        {96000, 96000, 1}, {4000, 8000, 2},   {0, 8000, 2},      {std::nan(""), 8000, 2}};
    for (const auto& c : cases) {
        OversampledStage st;
        // Dirty one value in each kind of history so that the zero checks below prove preparation
        // clears them.
        st.up[2] = st.dcState = st.state[1] = 0.5;
        kv25::prepareOversampledStage(st, c.asked);
        EXPECT_EQ(st.rate, c.rate) << c.asked;
        EXPECT_EQ(st.factor, c.factor) << c.asked;
        EXPECT_EQ(st.overRate, c.rate * c.factor) << c.asked;
        EXPECT_EQ(st.up[2], 0.0);
        EXPECT_EQ(st.dcState, 0.0);
        EXPECT_EQ(st.state[1], 0.0);
        // This is the one-pole coefficient 1 - exp(-2 pi fc / rate) with fc = 2 Hz, taken at the
        // base rate and not the oversampled one.
        EXPECT_DOUBLE_EQ(st.dcCoefficient, 1 - std::exp(-4 * kPi / c.rate));
    }
}

TEST(OversampledStage, RefreshClampsAndDesigns) {
    OversampledStage st = makeStage(48000, 4, 5.0f, 2.0f);
    EXPECT_EQ(st.cachedCutoff, 10.0f);
    EXPECT_EQ(st.resonance, 1.0f);
    // The integrator gain uses the oversampled rate, 2 * 48000 = 96000, because the solvers run
    // once per oversampled step.
    EXPECT_DOUBLE_EQ(st.g, std::tan(kPi * 10.0 / 96000));
    EXPECT_DOUBLE_EQ(st.diodeGain, 2.55 * st.g);
    // The upper cutoff limit follows the base rate: 0.45 * 48000 = 21600 Hz, even though the
    // solver runs at 96000. A NaN resonance becomes 0.
    kv25::refreshOversampledStage(st, 1e9f, kNaN);
    EXPECT_EQ(st.cachedCutoff, static_cast<float>(0.45 * 48000));
    EXPECT_EQ(st.resonance, 0.0f);
    // A NaN cutoff falls back to 1000 Hz, not to either end of the permitted range.
    kv25::refreshOversampledStage(st, kNaN, 0.5f);
    EXPECT_EQ(st.cachedCutoff, 1000.0f);
    EXPECT_DOUBLE_EQ(st.couplingCoefficient, std::tan(kPi * 115 / 96000));
    // Time constants of 6 ms for the attack and 90 ms for the release, counted in oversampled
    // steps.
    EXPECT_DOUBLE_EQ(st.attackCoefficient, 1 - std::exp(-1 / (0.006 * 96000)));
    EXPECT_DOUBLE_EQ(st.releaseCoefficient, 1 - std::exp(-1 / (0.09 * 96000)));
    // The pre-filter corner depends on the model, and on the shapes or the input mode. Model 9
    // with shapeB 0.5 gives 8 * 2^3 = 64 Hz, model 10 with shapeA 0.25 gives 10 * 2^1.75, about
    // 33.6 Hz, and model 7 moves from 150 to 420 Hz between input modes 2 and 3.
    const struct { int model, inputMode; float a, b; double hz; } pre[] = {
        {9, 1, 0.0f, 0.5f, 8 * std::exp2(3.0)}, {10, 1, 0.25f, 0.0f, 10 * std::exp2(1.75)}, {7, 2, 0, 0, 150},
        {7, 3, 0, 0, 420}, {8, 1, 0, 0, 115}};
    for (const auto& p : pre) {
        OversampledStage s = makeStage(48000, p.model, 1000, 0);
        // makeStage leaves the input mode at its default, so the fields set here take effect only
        // through the refresh that follows.
        s.inputMode = p.inputMode;
        s.shapeA = p.a;
        s.shapeB = p.b;
        kv25::refreshOversampledStage(s, 1000, 0);
        EXPECT_DOUBLE_EQ(s.prefilterCoefficient, std::tan(kPi * p.hz / 96000)) << p.model;
    }
}

TEST(StoreSolution, ClampsGuardsAndShiftsHistory) {
    OversampledStage st;
    st.state[0] = 1.0;
    st.state[1] = 0.25;
    st.state[2] = 3.0;
    st.last[0] = 0.5;
    // Each entry takes one path: 2.0 is stored as it is, 100.0 is limited to 16 and NaN is
    // replaced by 0. The trapezoidal state then becomes 2 * y - state, giving 4 - 1 = 3, 32 - 0.25
    // = 31.75 and 0 - 3 = -3.
    const double y[3] = {2.0, 100.0, std::nan("")};
    kv25::storeSolution(st, y, 3);
    EXPECT_EQ(st.state[0], 3.0);
    EXPECT_EQ(st.state[1], 31.75);
    EXPECT_EQ(st.state[2], -3.0);
    EXPECT_EQ(st.last[0], 2.0);
    EXPECT_EQ(st.last[1], 16.0);
    EXPECT_EQ(st.last[2], 0.0);
    // The previous solution moves from last to before ahead of being overwritten, so two past
    // solutions remain available.
    EXPECT_EQ(st.before[0], 0.5);
    const double tiny[1] = {0.5 + 1e-26};
    st.state[0] = 1.0;
    kv25::storeSolution(st, tiny, 1);
    EXPECT_EQ(st.state[0], 0.0) << "states below 1e-25 are flushed";
}

TEST(AdaaShaper, ZeroAmountPassesAndRestarts) {
    kv25::AdaaShaperState sh;
    // First call after forgetting: e = d, so the result is f(d) / sqrt(p) with f(v) = v / sqrt(1 + v^2).
    const double p = 8 * 0.5 + 1;
    // With amount 0.5 the pre-gain p is 5, so 0.3 becomes 1.5, the curve gives about 0.832 and
    // division by sqrt(5) gives about 0.372.
    EXPECT_NEAR(kv25::adaaShaper(sh, 0.3, 0.5), (p * 0.3) / std::sqrt(1 + p * p * 0.09) / std::sqrt(p), 1e-15);
    // Then the antiderivative difference quotient over the two last inputs.
    const double e = p * 0.3, d = p * -0.7;
    // sqrt(1 + v^2) is the antiderivative of the curve. Going from e = 1.5 to d = -3.5 gives
    // (3.640 - 1.803) / -5, about -0.367, and about -0.164 after division by sqrt(5).
    EXPECT_NEAR(kv25::adaaShaper(sh, -0.7, 0.5), (std::sqrt(1 + d * d) - std::sqrt(1 + e * e)) / (d - e) / std::sqrt(p),
                1e-14);
    // Zero, negative and NaN amounts return the input untouched. Bypassing also drops the primed
    // flag, so a stale input cannot enter a later difference quotient.
    EXPECT_EQ(kv25::adaaShaper(sh, 1.25, 0.0), 1.25);
    EXPECT_EQ(sh.primed, 0);
    EXPECT_EQ(kv25::adaaShaper(sh, 2.0, -1.0), 2.0);
    EXPECT_EQ(kv25::adaaShaper(sh, 0.5, kNaN), 0.5);
    // Restarted: the next call behaves like a first call again.
    const double q = 8 * 0.25 + 1;
    EXPECT_NEAR(kv25::adaaShaper(sh, 0.4, 0.25), (q * 0.4) / std::sqrt(1 + q * q * 0.16) / std::sqrt(q), 1e-15);
}

// Small-signal responses: the saturators are linear near 0, so each model is its linear prototype.
struct ResponseCase {
    double rate;
    int model;
    int outputMode;
    float resonance;
    double cutoff;
    // Probe points lie below, at and above the cutoff, so errors in passband gain, resonance and
    // slope each show up.
    double freqs[4];
};

TEST(OversampledStage, StateVariableModelsSmallSignal) {
    const ResponseCase cases[] = {
        {48000, 4, 0, 0.0f, 1000, {100, 1000, 3000, 12000}}, {48000, 4, 1, 0.0f, 1000, {200, 1000, 3000, 12000}},
        {48000, 4, 2, 0.5f, 2000, {300, 2000, 5000, 15000}}, {44100, 4, 4, 0.3f, 1500, {300, 1000, 1500, 8000}},
        {96000, 4, 0, 0.8f, 4000, {500, 4000, 9000, 30000}}, {96000, 11, 0, 0.2f, 3000, {300, 3000, 9000, 20000}},
        {44100, 11, 2, 0.6f, 800, {200, 800, 2000, 10000}}};
    for (const ResponseCase& c : cases) {
        const OversampledStage st = makeStage(c.rate, c.model, static_cast<float>(c.cutoff), c.resonance, c.outputMode);
        // Damping falls with the square of the resonance: 2 at 0, 1.51125 at 0.5 and 0.045 at 1,
        // where it meets the floor.
        const double w = std::max(2.0 - 1.955 * double(c.resonance) * c.resonance, 0.045);
        for (double f : c.freqs) {
            // The same tangent warping applies to the probe and to g, so s is exactly j at the
            // cutoff. There the low-pass reduces to 1 / (j w): about -6 dB at resonance 0, and
            // about +2.5 dB at 0.8, where w = 0.7488.
            const Complex s(0, std::tan(kPi * f / st.overRate) / st.g);
            const Complex den = s * s + w * s + 1.0;
            Complex h;
            // Modes 1, 2 and 4 are high-pass, band-pass and notch; the default branch serves mode
            // 0, the low-pass. The band-pass is not normalised, so its peak is 1 / w.
            switch (c.outputMode) {
                case 1: h = s * s / den; break;
                case 2: h = s / den; break;
                case 4: h = (s * s + 1.0) / den; break;
                default: h = 1.0 / den; break;
            }
            const double expected = db(h), got = measuredGainDb(st, f);
            // At the notch centre the numerator vanishes and the expected level is only rounding
            // residue, so the test demands depth instead of a matching value.
            if (expected < -80.0) {
                EXPECT_LT(got, -80.0) << c.rate << " notch at " << f;  // the notch centre itself
            } else {
                EXPECT_NEAR(got, expected, 0.05) << c.rate << " model " << c.model << " mode " << c.outputMode << " at " << f;
            }
        }
    }
}

TEST(OversampledStage, LadderModelsSmallSignal) {
    const struct { double rate; int model; float resonance; double cutoff; double freqs[4]; } cases[] = {
        {48000, 7, 0.0f, 1000, {200, 1000, 2000, 6000}},  {44100, 7, 0.6f, 2000, {300, 1500, 2000, 5000}},
        {96000, 7, 0.3f, 5000, {500, 5000, 10000, 20000}}, {48000, 8, 0.0f, 1500, {200, 1500, 3000, 8000}},
        {48000, 8, 0.5f, 800, {200, 800, 1600, 5000}},      {48000, 9, 0.0f, 1000, {300, 1000, 2000, 8000}},
        {44100, 9, 0.4f, 2500, {500, 2500, 5000, 10000}},  {96000, 9, 0.2f, 4000, {800, 4000, 8000, 20000}},
        {48000, 10, 0.0f, 1000, {300, 1000, 3000, 8000}},  {44100, 10, 0.5f, 2000, {400, 2000, 4000, 10000}}};
    for (const auto& c : cases) {
        const OversampledStage st = makeStage(c.rate, c.model, static_cast<float>(c.cutoff), c.resonance);
        const double r = c.resonance;
        for (double f : c.freqs) {
            const double t = std::tan(kPi * f / st.overRate);
            Complex h;
            if (c.model == 7 || c.model == 8) {
                // Four one-poles of gain a_j tanh'(bias), feedback k around them, output (1 + 0.11 k) y3.
                const bool mismatch = c.model == 8;
                const double k = r * (mismatch ? 4.12 : 4.06);
                // Model 8 works around a bias of -0.4, where the saturator is less steep than at
                // 0. That slope scales the effective gain of each pole, just as the per-stage
                // factors do.
                const double slope = mismatch ? kv25::padeTanh(-0.4).slope : 1.0;
                const double mm[4] = {1.045, 0.96, 1.025, 0.975};
                Complex loop = 1.0;
                for (int j = 0; j < 4; ++j) loop *= 1.0 / (1.0 + Complex(0, t / (st.g * (mismatch ? mm[j] : 1.0) * slope)));
                // Closing the loop gives loop / (1 + k loop), and the output factor restores part
                // of the level lost to feedback. For model 7 at resonance 0.6, k is 2.436 and the
                // gain well below the cutoff is 1.268 / 3.436, about -8.7 dB.
                h = (1 + 0.11 * k) * loop / (1.0 + k * loop);
            } else if (c.model == 9) {
                const double k = 13.5 * r * r;
                // This is the solver's equation set with each saturator replaced by its unit slope
                // at 0. The -k in the top right corner is the feedback from the last stage into
                // the first, and the coefficients must match those in the equation test below.
                const double m[4][4] = {{-1.35, 0.35, 0, -k}, {0.5, -0.75, 0.25, 0}, {0, 0.5, -0.75, 0.25}, {0, 0, 0.5, -0.5}};
                const double e[4] = {0.33 * k + 1, 0, 0, 0};
                // This ladder integrates with diodeGain, which is 2.55 g, so the frequency is
                // normalised by that value and not by g.
                h = linearResponse(m, e, 3, t / st.diodeGain);
            } else {
                const double k = 2.86 * r;
                // The feedback acts on the difference of the two unknowns. At very low frequencies
                // they become equal, k cancels and the solver's gain is 1 at every resonance.
                const double m[2][2] = {{-2 + k, 1 - k}, {1, -1}};
                const double e[2] = {1, 0};
                h = linearResponse(m, e, 1, t / st.g);
            }
            if (c.model >= 9) {
                // The pre-filter high-pass ahead of the solver (8 Hz and 10 Hz with the shapes at 0).
                const double p = st.prefilterCoefficient;
                h *= Complex(0, t) / (Complex(0, t) + p);
            }
            EXPECT_NEAR(measuredGainDb(st, f), db(h), 0.05) << c.rate << " model " << c.model << " r " << r << " at " << f;
        }
    }
}

// Every solver leaves a solution that satisfies its implicit equations, loud input included.
TEST(OversampledStage, SolversSatisfyTheirEquations) {
    // A blend of the straight signal and a saturated one. Dividing by scale after the curve keeps
    // the small-signal slope at 1, which is why the linear tests can ignore mix and scale.
    auto S = [](double v, double mix, double scale) { return (1 - mix) * v + mix * kv25::padeTanhValue(scale * v) / scale; };
    for (float r : {0.0f, 0.5f, 0.9f}) {
        // The last three solvers share state and last in this one stage. That is valid because
        // each block copies the state just before its own call and checks only that single step.
        // Shapes 0.4 and 0.6 reappear as literals in the equations below and must change together
        // with them.
        OversampledStage st = makeStage(48000, 4, 2500, r, 0, 0.4f, 0.6f);
        double worst[4] = {};
        for (int n = 0; n < 4000; ++n) {
            const double x = 1.8 * std::sin(2 * kPi * 300 * n / 96000.0);
            // saturating state-variable pass
            {
                // Read the integrator states before the call, since the solver replaces them, and
                // the equations need the old ones.
                const double sb = st.svf[0].state[0], sl = st.svf[0].state[1];
                kv25::svfSaturated(st, x, 0, 0.62, 1.65, false);
                const double b = st.svf[0].last[0], l = st.svf[0].last[1];
                const double w = std::max(2.0 - 1.955 * r * r, 0.045);
                // The band unknown saturates with scale 1.65 but the low unknown with 1.32, so the
                // two terms are not interchangeable.
                const double f1 = b - sb - st.g * (x - w * S(b, 0.62, 1.65) - S(l, 0.62, 1.32));
                const double f2 = l - sl - st.g * S(b, 0.62, 1.65);
                worst[0] = std::max(worst[0], std::max(std::fabs(f1), std::fabs(f2)));
            }
            // differential ladder of circuit 7
            {
                double s0[4];
                std::memcpy(s0, st.state, sizeof s0);
                const double k = r * 4.06, c = 0.6 * 12 + 0.55;
                kv25::otaLadder(st, x, 4, k, c, 0.0, st.g, false);
                // Feedback uses the newly solved last output, not the one from the previous step,
                // so a solver with a one-step delay in its loop would leave a residual here.
                double u = x - k * st.last[3];
                for (int j = 0; j < 4; ++j) {
                    const double f = st.last[j] - s0[j] - st.g * kv25::padeTanhValue(c * (u - st.last[j])) / c;
                    worst[1] = std::max(worst[1], std::fabs(f));
                    u = st.last[j];
                }
            }
            // diode-style ladder
            {
                double s0[4];
                std::memcpy(s0, st.state, sizeof s0);
                kv25::diodeLadder(st, x);
                // From shapeA 0.4 the curve scale is 1.93, and at resonance 0.9 the feedback k is
                // 10.935.
                const double h = 0.4 * 3.2 + 0.65, k = 13.5 * r * r, a = st.diodeGain;
                auto T = [&](double v) { return kv25::padeTanhValue(h * v) / h; };
                const double* y = st.last;
                const double tin = T(x * (0.33 * k + 1) - k * y[3]);
                const double f[4] = {y[0] - s0[0] - a * (tin - 1.35 * T(y[0]) + 0.35 * T(y[1])),
                                     y[1] - s0[1] - a * (0.5 * T(y[0]) - 0.75 * T(y[1]) + 0.25 * T(y[2])),
                                     y[2] - s0[2] - a * (0.5 * T(y[1]) - 0.75 * T(y[2]) + 0.25 * T(y[3])),
                                     y[3] - s0[3] - a * (0.5 * T(y[2]) - 0.5 * T(y[3]))};
                for (double v : f) worst[2] = std::max(worst[2], std::fabs(v));
            }
            // two-pole feedback filter
            {
                const double s0 = st.state[0], s1 = st.state[1];
                kv25::twoPoleFeedback(st, x);
                // From shapeB 0.6 the curve scale is 2.55, and k is 2.956 times the resonance.
                const double m = 3 * 0.6 + 0.75, k = (0.16 * 0.6 + 2.86) * r;
                auto T = [&](double v) { return kv25::padeTanhValue(m * v) / m; };
                const double rr = st.last[0], t = st.last[1];
                const double f1 = rr - s0 - st.g * (x - 2 * rr + t + k * (T(rr) - T(t)));
                const double f2 = t - s1 - st.g * (rr - t);
                worst[3] = std::max(worst[3], std::max(std::fabs(f1), std::fabs(f2)));
            }
        }
        // The limit applies to the worst residual over 4000 steps, which cover 12.5 cycles of the
        // 300 Hz input.
        for (int i = 0; i < 4; ++i) EXPECT_LT(worst[i], 1e-4) << "solver " << i << " resonance " << r;
    }
}

TEST(OversampledStage, RunsWithoutOversamplingAt96k) {
    // Model 0 is the identity, so at factor 1 the output is the input minus the 2 Hz DC remover.
    OversampledStage st = makeStage(96000, 0, 1000, 0);
    ASSERT_EQ(st.factor, 1);
    double m = 0.0;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-1, 1);
    for (int n = 0; n < 1000; ++n) {
        const float x = dist(rng);
        // The mean is updated before it is subtracted, and the subtraction happens in double
        // before narrowing. Exact equality below depends on both.
        m += (double(x) - m) * st.dcCoefficient;
        ASSERT_EQ(kv25::oversampledStep(st, x), static_cast<float>(double(x) - m));
    }
    // At 48 kHz the identity model still sees the half-band pair: the waveform is phase shifted, not copied.
    OversampledStage over = makeStage(48000, 0, 1000, 0);
    ASSERT_EQ(over.factor, 2);
    float y = 0.0f;
    for (int n = 0; n < 20; ++n) y = kv25::oversampledStep(over, static_cast<float>(std::sin(0.7 * n)));
    EXPECT_GT(std::fabs(y - std::sin(0.7 * 19)), 1e-3);
    // The pair changes phase but not level, even at 19200 Hz. The settling time also removes the
    // history left by the 20 steps above.
    EXPECT_NEAR(measuredGainDb(over, 0.4 * 48000, 0.5), 0.0, 2e-3);  // the DC remover's leak near Nyquist
}

TEST(OversampledStage, ConstantInputSettlesToZero) {
    for (int model : {4, 7, 8, 9, 10, 11}) {
        for (double rate : {48000.0, 96000.0}) {
            OversampledStage st = makeStage(rate, model, 1200, 0.4f, 0, 0.3f, 0.4f, true);
            float y = 1.0f, prev = 0.0f;
            // Two seconds are about 25 time constants of the 2 Hz DC remover (roughly 80 ms each),
            // so what remains would be an offset or oscillation that persists.
            for (int n = 0; n < static_cast<int>(2 * rate); ++n) {
                prev = y;
                y = kv25::oversampledStep(st, 0.5f);
            }
            EXPECT_LT(std::fabs(y), 1e-4f) << model << " " << rate;
            // Comparing neighbouring samples catches a small oscillation that would still fit
            // under the level bound above.
            EXPECT_LT(std::fabs(y - prev), 1e-6f) << model << " " << rate;
        }
    }
}

TEST(OversampledStage, LoudInputLowersModelEightGain) {
    // Above an envelope of 2 the ladder gain is g / (6 shapeB + 1): the same as a stage whose g is that.
    OversampledStage loud = makeStage(48000, 8, 2000, 0.3f, 0, 0.2f, 1.0f);
    OversampledStage ref = makeStage(48000, 8, 2000, 0.3f, 0, 0.2f, 0.0f);
    // With shapeB 1 the divisor is 6 * 1 + 1 = 7; with shapeB 0 it is 1 at any envelope, so the
    // reference gets the reduced gain directly. It is patched after makeStage, which computes g
    // from the cutoff.
    ref.g = loud.g / 7.0;
    // Starting above 2 puts the reduction fully in force from the first sample; a follower rising
    // from 0 would make the early samples differ.
    loud.envelope = 3.0;
    for (int n = 0; n < 4800; ++n) {
        const float x = static_cast<float>(3.0 * std::sin(2 * kPi * 1000 * n / 48000.0));
        const float a = kv25::oversampledStep(loud, x);
        const float b = kv25::oversampledStep(ref, x);
        // The equivalence holds only while the envelope stays above 2, so this precondition is
        // checked at every sample.
        ASSERT_GT(loud.envelope, 2.0) << n;
        ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << n;
    }
    // A quiet input keeps nearly the full gain.
    OversampledStage quiet = makeStage(48000, 8, 2000, 0.0f, 0, 0.5f, 1.0f);
    OversampledStage plain = makeStage(48000, 8, 2000, 0.0f, 0, 0.5f, 0.0f);
    EXPECT_NEAR(measuredGainDb(quiet, 2000, 1e-5), measuredGainDb(plain, 2000, 1e-5), 0.002);
}

TEST(OversampledStage, NonFiniteAndHugeInputs) {
    // Non-finite input must act as 0, and finite input is limited to 32 in either direction.
    const struct { float x, same; } cases[] = {{kNaN, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f}, {1e30f, 32.0f}, {-100.0f, -32.0f}};
    for (int model : {0, 4, 7, 8, 9, 10, 11}) {
        for (const auto& c : cases) {
            OversampledStage a = makeStage(48000, model, 900, 0.7f, 2, 0.5f, 0.5f, true);
            OversampledStage b = a;
            for (int n = 0; n < 200; ++n) {
                const float base = static_cast<float>(0.3 * std::sin(0.05 * n));
                const float ya = kv25::oversampledStep(a, n == 50 ? c.x : base);
                const float yb = kv25::oversampledStep(b, n == 50 ? c.same : base);
                // Both copies start from identical state and differ only at sample 50. The
                // remaining samples prove that the odd input left no trace in the filter history,
                // and comparing bits also separates +0 from -0.
                ASSERT_EQ(std::bit_cast<uint32_t>(ya), std::bit_cast<uint32_t>(yb)) << model << " " << c.x << " " << n;
                ASSERT_TRUE(std::isfinite(ya));
            }
        }
    }
}

TEST(OversampledStage, BoundedUnderStressClearReproducesNoAllocation) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-30.0f, 30.0f);
    std::vector<float> in(12000);
    for (float& v : in) v = dist(rng);
    for (double rate : {44100.0, 96000.0}) {
        for (int model : {4, 7, 8, 9, 10, 11}) {
            for (float cutoff : {30.0f, 2000.0f, 30000.0f}) {
                // model % 5 spreads the output modes 0 to 4 over the models. The 30000 Hz cutoff
                // exceeds the limit at 44100 Hz (19845 Hz) but not at 96000 Hz (43200 Hz), so both
                // cases run.
                OversampledStage st = makeStage(rate, model, cutoff, 1.0f, model % 5, 1.0f, 1.0f, true);
                std::vector<float> first(in.size()), second(in.size());
                // The count is taken after the vectors are built, so only the processing loop is
                // measured.
                const std::size_t before = kv25test::allocationCount();
                for (std::size_t i = 0; i < in.size(); ++i) first[i] = kv25::oversampledStep(st, in[i]);
                EXPECT_EQ(kv25test::allocationCount(), before);
                for (float y : first) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 16.0f) << model;
                for (double s : st.state) ASSERT_TRUE(std::isfinite(s));
                // No refresh follows, so clearing has to erase all signal history while keeping
                // the coefficients; otherwise the second run would not match byte for byte.
                kv25::clearOversampledStage(st);
                for (std::size_t i = 0; i < in.size(); ++i) second[i] = kv25::oversampledStep(st, in[i]);
                EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0)
                    << model << " " << rate << " " << cutoff;
            }
        }
    }
}

TEST(OversampledStage, SecondPassSteepensTheStateVariableModel) {
    // Two passes of the low-pass at resonance 0 give the square of one pass's response.
    const OversampledStage one = makeStage(48000, 4, 1000, 0.0f, 0, 0, 0, false);
    const OversampledStage two = makeStage(48000, 4, 1000, 0.0f, 0, 0, 0, true);
    for (double f : {500.0, 2000.0, 6000.0}) {
        // the second pass has the damping floor 0.24 only below resonance ~0.95, so at 0 both are w = 2
        EXPECT_NEAR(measuredGainDb(two, f), 2 * measuredGainDb(one, f), 0.1) << f;
    }
}

}  // namespace
