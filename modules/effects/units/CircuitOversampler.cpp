// Oversampled circuit stage: state-variable, OTA, diode-style and two-pole models solved by bounded Newton.
#include "effects/units/CircuitOversampler.h"
#include "dsp/Numeric.h"

#include <algorithm>
#include <cmath>

namespace kv25 {

namespace {


// Runs nonlinear filter circuits sample by sample, solving their implicit trapezoidal equations
// with a few bounded Newton iterations. oversampledStep bounds the input, splits it into two
// half-band samples when the factor is 2, sends them through runModel in time order, recombines
// them and removes DC at the channel rate. The solvers extrapolate a starting guess from the last
// two solutions and write the new solution and integrator states back, so skipping or repeating a
// call changes the next result. prepareOversampledStage fixes the rates that
// refreshOversampledStage divides by, so it comes first; a changed model, shape or input mode
// reaches the prefilter at the next refresh.
inline double clampd(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// Clamp with a non-finite value replaced by 0.
inline double boundOr0(double v, double limit) noexcept {
    return std::isfinite(v) ? clampd(v, -limit, limit) : 0.0;
}

// Turns a decayed state into exact zero before it reaches the slow subnormal range. NaN fails both
// comparisons and passes through, so callers bound the value first.
inline double flush25(double v) noexcept { return (v < 1e-25 && v > -1e-25) ? 0.0 : v; }

// TPT one-pole low-pass with stored gain g; returns the low output.
inline double onePoleLow(double& s, double x, double g) noexcept {
    // The step g / (1 + g) solves the implicit one-pole directly. With g = 1, s = 0 and x = 1, v
    // is 0.5, the output is 0.5 and the state moves to 1.
    const double v = (x - s) * g / (g + 1.0);
    const double low = s + v;
    s = low + v;
    return low;
}

// Dispatches one sample at the oversampled rate; at factor 2 it runs twice per channel sample.
// Models 4 and 11 keep their integrators in svf, while 7 to 10 share state, last and before, so
// moving between those without a clear starts from the other model's solution.
double runModel(OversampledStage& st, double x) noexcept {
    switch (st.model) {
        case 4: {
            double y = svfSaturated(st, x, 0, 0.62, 1.65, false);
            if (st.secondPass) y = svfSaturated(st, y, 1, 0.62, 1.65, true);
            return y;
        }
        // The low-passed input is added back to the dry input, which lifts content below about 115
        // Hz by up to 1.9 times at shapeA 1.
        case 7: {
            const double l1 = onePoleLow(st.onePole1, x, st.couplingCoefficient);
            const double h = st.shapeA * l1 * 0.9 + x;
            onePoleLow(st.onePole2, h, st.prefilterCoefficient);  // runs for its state; input mode 1 keeps h
            return otaLadder(st, h, 4, st.resonance * 4.06, st.shapeB * 12.0 + 0.55, 0.0, st.g, false);
        }
        case 8: {
            // A follower with separate rise and fall coefficients lowers the integrator gain, so
            // loud input pulls the cutoff down. At shapeB 1 and an envelope of 2 or more, the gain
            // is g / 7.
            const double e = std::fabs(x);
            st.envelope += (e - st.envelope) * (e > st.envelope ? st.attackCoefficient : st.releaseCoefficient);
            const double gain = st.g / (st.shapeB * 3.0 * std::min(st.envelope, 2.0) + 1.0);
            return otaLadder(st, x, 4, st.resonance * 4.12, 1.45, (st.shapeA - 0.5) * 0.8, gain, true);
        }
        // Subtracting the one-pole low-pass from the input leaves its high-pass. The corner was
        // chosen in refreshOversampledStage, from shapeB for model 9 and from shapeA for model 10.
        case 9: return diodeLadder(st, x - onePoleLow(st.onePole2, x, st.prefilterCoefficient));
        case 10: return twoPoleFeedback(st, x - onePoleLow(st.onePole2, x, st.prefilterCoefficient));
        // The two shapers sit before and after the filter with separate histories. shapeA sets
        // both the first shaper's amount and the filter's saturation scale, so raising it drives
        // both.
        case 11: {
            const double scale = st.shapeA * 2.4 + 0.9;
            double y = svfSaturated(st, adaaShaper(st.shapers[0], x, st.shapeA), 0, 0.72, scale, false);
            if (st.secondPass) y = svfSaturated(st, y, 1, 0.72, scale, true);
            return adaaShaper(st.shapers[1], y, st.shapeB);
        }
        default: return x;
    }
}

}  // namespace

// Commits a solution for the ladder and two-pole models. The trapezoidal state becomes 2v - state,
// using the bounded v so that a failed solve cannot leave a non-finite value in last. The shift
// into before must precede the write to last, because the next guess is 2 last - before.
void storeSolution(OversampledStage& st, const double* y, int count) noexcept {
    for (int j = 0; j < count; ++j) {
        const double v = boundOr0(y[j], 16.0);
        st.state[j] = flush25(2.0 * v - st.state[j]);
        st.before[j] = st.last[j];
        st.last[j] = v;
    }
}

// Antiderivative shaper whose output is the mean slope of F between the previous and current
// driven input, which softens aliasing. With steady input it settles to d / sqrt(1 + d^2) /
// sqrt(p): amount 1 and x = 1 give p = 9, d = 9 and about 0.331.
double adaaShaper(AdaaShaperState& sh, double x, double amount) noexcept {
    // Written as a negated comparison so that a NaN amount also passes the input. Dropping primed
    // keeps a stale input from entering the average when the amount rises again.
    if (!(amount > 0.0)) {
        sh.primed = 0;
        return x;
    }
    const double p = 8.0 * amount + 1.0;
    const double d = p * x;
    if (!sh.primed) {
        // On the first active sample the history equals the current value, so the result is the
        // static curve and not an average with zero.
        sh.previous = d;
        sh.primed = 1;
    }
    const double e = sh.previous;
    sh.previous = d;
    // (F(d) - F(e)) / (d - e) for F(v) = sqrt(1 + v^2), in a form without the division by d - e
    return (e + d) / (std::sqrt(e * e + 1.0) + std::sqrt(d * d + 1.0)) / std::sqrt(p);
}

// Solves band b and low l together, with each integrator blending a linear path and a tanh path by
// mix. The blend's slope at zero is dry + mix = 1, so tuning at small levels is independent of
// scale. Each pass owns its own states, so two passes can run in the same sample.
double svfSaturated(OversampledStage& st, double x, int pass, double mix, double scale, bool floorFlag) noexcept {
    SvfPassState& ps = st.svf[pass];
    const double g = st.g;
    const double r = st.resonance;
    // Damping falls from 2 at resonance 0 to 0.045 at resonance 1. The flagged second pass stops
    // at 0.24, reached near resonance 0.95, so the cascade does not stack two equally sharp peaks.
    const double w = std::max(2.0 - 1.955 * r * r, floorFlag ? 0.24 : 0.045);
    const double scale2 = scale * 0.8;
    const double dry = 1.0 - mix;
    double b = 2.0 * ps.last[0] - ps.before[0];
    double l = 2.0 * ps.last[1] - ps.before[1];
    for (int iter = 0; iter < 3; ++iter) {
        const PadeTanh tb = padeTanh(scale * b);
        const PadeTanh tl = padeTanh(scale2 * l);
        const double sb = dry * b + mix * tb.value / scale;
        const double sl = dry * l + mix * tl.value / scale2;
        const double dsb = dry + mix * tb.slope;
        const double dsl = dry + mix * tl.slope;
        const double f1 = b - ps.state[0] - g * (x - w * sb - sl);
        const double f2 = l - ps.state[1] - g * sb;
        const double j11 = 1.0 + g * w * dsb, j12 = g * dsl;
        const double j21 = -g * dsb, j22 = 1.0;
        const double det = j11 * j22 - j12 * j21;
        // The negated test also catches a NaN determinant. Leaving here keeps the current guess,
        // which is still bounded and stored below.
        if (!(std::fabs(det) > 1e-12)) break;
        const double invDet = 1.0 / det;
        // Cramer's rule on the 2x2 Jacobian. The limit of 8 per iteration stops a poor
        // linearisation from throwing the guess far away.
        const double db = clampd((-f1 * j22 + f2 * j12) * invDet, -8.0, 8.0);
        const double dl = clampd((-f2 * j11 + f1 * j21) * invDet, -8.0, 8.0);
        b += db;
        l += dl;
        if (!(std::max(std::fabs(db), std::fabs(dl)) >= 0.001)) break;
    }
    b = boundOr0(b, 32.0);
    l = boundOr0(l, 32.0);
    ps.state[0] = flush25(2.0 * b - ps.state[0]);
    ps.state[1] = flush25(2.0 * l - ps.state[1]);
    ps.before[0] = ps.last[0];
    ps.before[1] = ps.last[1];
    ps.last[0] = b;
    ps.last[1] = l;

    // The outputs are rebuilt from the final b and l, because sb and sl inside the loop belong to
    // the guess before the last correction.
    const double band = dry * b + mix * padeTanhValue(scale * b) / scale;
    const double low = dry * l + mix * padeTanhValue(scale2 * l) / scale2;
    const double high = x - w * band - low;
    double out;
    switch (st.outputMode) {
        case 1: out = high; break;
        case 2: out = band; break;
        case 4: out = low + high; break;
        default: out = low; break;
    }
    // The factors 4 and 0.25 cancel for small signals, so this last saturation shows only on large
    // outputs.
    return 4.0 * padeTanhValue(out * 0.25);
}

// Four coupled stages in which each also loads its neighbour. The coefficients in every row sum to
// zero, for example 1 - 1.35 + 0.35, so equal stage voltages are an equilibrium; keep that sum
// when retuning.
double diodeLadder(OversampledStage& st, double x) noexcept {
    double y[4];
    for (int j = 0; j < 4; ++j) y[j] = 2.0 * st.last[j] - st.before[j];
    const double h = st.shapeA * 3.2 + 0.65;
    const double k = 13.5 * st.resonance * st.resonance;
    const double a = st.diodeGain;
    // Makes up for the level lost to feedback: at resonance 1, k is 13.5 and the input is scaled
    // by 5.455.
    const double xin = x * (0.33 * k + 1.0);
    for (int iter = 0; iter < 4; ++iter) {
        double t[4], dt[4];
        for (int j = 0; j < 4; ++j) {
            const PadeTanh p = padeTanh(h * y[j]);
            t[j] = p.value / h;
            dt[j] = p.slope;
        }
        const PadeTanh pin = padeTanh(h * (xin - k * y[3]));
        const double tin = pin.value / h;
        double f[4];
        f[0] = y[0] - st.state[0] - a * (tin - 1.35 * t[0] + 0.35 * t[1]);
        f[1] = y[1] - st.state[1] - a * (0.5 * t[0] - 0.75 * t[1] + 0.25 * t[2]);
        f[2] = y[2] - st.state[2] - a * (0.5 * t[1] - 0.75 * t[2] + 0.25 * t[3]);
        f[3] = y[3] - st.state[3] - a * (0.5 * t[2] - 0.5 * t[3]);
        // Tridiagonal Jacobian plus the feedback entry of row 0 in column 3.
        double d0 = 1.0 + a * 1.35 * dt[0], u0 = -a * 0.35 * dt[1], c0 = a * k * pin.slope;
        double l1 = -a * 0.5 * dt[0], d1 = 1.0 + a * 0.75 * dt[1], u1 = -a * 0.25 * dt[2];
        double l2 = -a * 0.5 * dt[1], d2 = 1.0 + a * 0.75 * dt[2], u2 = -a * 0.25 * dt[3];
        double l3 = -a * 0.5 * dt[2], d3 = 1.0 + a * 0.5 * dt[3];
        double r0 = -f[0], r1 = -f[1], r2 = -f[2], r3 = -f[3];
        // elimination from stage 0 to stage 3
        double m = l1 / d0;
        d1 -= m * u0;
        // Eliminating row 1 carries the feedback entry of row 0 into column 3. This fill-in e1
        // must then be folded into u2 and used again for s1.
        double e1 = -m * c0;
        r1 -= m * r0;
        m = l2 / d1;
        d2 -= m * u1;
        u2 -= m * e1;
        r2 -= m * r1;
        m = l3 / d2;
        d3 -= m * u2;
        r3 -= m * r2;
        // back-substitution
        double s3 = r3 / d3;
        double s2 = (r2 - u2 * s3) / d2;
        double s1 = (r1 - u1 * s2 - e1 * s3) / d1;
        double s0 = (r0 - u0 * s1 - c0 * s3) / d0;
        // Clamping waits until back-substitution is done, so the unclamped steps stay consistent
        // with one another.
        s0 = clampd(s0, -4.0, 4.0);
        s1 = clampd(s1, -4.0, 4.0);
        s2 = clampd(s2, -4.0, 4.0);
        s3 = clampd(s3, -4.0, 4.0);
        y[0] += s0;
        y[1] += s1;
        y[2] += s2;
        y[3] += s3;
        const double largest = std::max(std::max(std::fabs(s0), std::fabs(s1)), std::max(std::fabs(s2), std::fabs(s3)));
        if (!(largest >= 0.001)) break;
    }
    storeSolution(st, y, 4);
    return boundOr0(y[3], 16.0);
}

// Solves n cascaded tanh stages with feedback k from the last one. Dividing the tanh by c keeps
// small-signal gain independent of c, and n is held to 1..4 because the arrays have four slots.
double otaLadder(OversampledStage& st, double x, int n, double k, double c, double d, double gain,
                 bool mismatch) noexcept {
    // The four factors multiply to about 1.003, so the stages spread apart while their combined
    // gain hardly moves.
    static constexpr double kMismatch[4] = {1.045, 0.96, 1.025, 0.975};
    n = std::clamp(n, 1, 4);
    double y[4], a[4];
    for (int j = 0; j < n; ++j) {
        y[j] = 2.0 * st.last[j] - st.before[j];
        a[j] = mismatch ? gain * kMismatch[j] : gain;
    }
    // Subtracting the tanh of the bias makes silence with cleared states solve to zero, so the
    // bias adds asymmetry without an offset at rest.
    const double tanhBias = d == 0.0 ? 0.0 : padeTanhValue(d);
    for (int iter = 0; iter < 3; ++iter) {
        // corrections chained forward as A + B x (correction of the last stage)
        double ca[4], cb[4];
        double u = x - k * y[n - 1];
        for (int j = 0; j < n; ++j) {
            const PadeTanh t = padeTanh(c * (u - y[j]) + d);
            const double f = y[j] - st.state[j] - a[j] * (t.value - tanhBias) / c;
            const double at = a[j] * t.slope;
            const double den = 1.0 + at;
            if (j == 0) {
                ca[0] = -f / den;
                cb[0] = -at * k / den;
            } else {
                ca[j] = (-f + at * ca[j - 1]) / den;
                cb[j] = at * cb[j - 1] / den;
            }
            u = y[j];
        }
        // The last stage's correction satisfies dl = A + B dl, hence A / (1 - B). The other stages
        // then follow from dl.
        const double dl = ca[n - 1] / (1.0 - cb[n - 1]);  // feedback closed in one division
        double largest = 0.0;
        double step[4];
        for (int j = 0; j < n; ++j) {
            step[j] = clampd(j == n - 1 ? dl : ca[j] + cb[j] * dl, -4.0, 4.0);
            largest = std::max(largest, std::fabs(step[j]));
        }
        for (int j = 0; j < n; ++j) y[j] += step[j];
        if (!(largest >= 0.001)) break;
    }
    storeSolution(st, y, n);
    // Gives back passband level lost to feedback: k = 4.06 gives a factor of about 1.447.
    return (1.0 + 0.11 * k) * st.last[n - 1];
}

// Two coupled integrators with a saturating difference fed back positively. Linearised, the loop's
// damping is 3 - k: resonance 1 gives k = 2.86 at shapeB 0, still damped, and 3.02 at shapeB 1,
// where the tanh terms must hold the level.
double twoPoleFeedback(OversampledStage& st, double x) noexcept {
    const double m = 3.0 * st.shapeB + 0.75;
    const double k = (0.16 * st.shapeB + 2.86) * st.resonance;
    const double g = st.g;
    double r = 2.0 * st.last[0] - st.before[0];
    double t = 2.0 * st.last[1] - st.before[1];
    for (int iter = 0; iter < 3; ++iter) {
        const PadeTanh pr = padeTanh(m * r);
        const PadeTanh pt = padeTanh(m * t);
        const double f1 = r - st.state[0] - g * (x - 2.0 * r + t + k * (pr.value / m - pt.value / m));
        const double f2 = t - st.state[1] - g * (r - t);
        const double j11 = 1.0 + g * (2.0 - k * pr.slope);
        const double j12 = -g * (1.0 - k * pt.slope);
        const double j21 = -g, j22 = 1.0 + g;
        const double det = j11 * j22 - j12 * j21;
        // This guard can matter here: with k near 3, r near zero and t saturated, the determinant
        // is about 1 - 2 g^2, which vanishes near g = 0.707.
        if (!(std::fabs(det) > 1e-12)) break;
        const double invDet = 1.0 / det;
        const double dr = clampd((-f1 * j22 + f2 * j12) * invDet, -4.0, 4.0);
        const double dt = clampd((-f2 * j11 + f1 * j21) * invDet, -4.0, 4.0);
        r += dr;
        t += dt;
        if (!(std::max(std::fabs(dr), std::fabs(dt)) >= 0.001)) break;
    }
    const double y[2] = {r, t};
    storeSolution(st, y, 2);
    return st.last[1];
}

float oversampledStep(OversampledStage& st, float xIn) noexcept {
    const double b = boundOr0(xIn, 32.0);
    double c;
    if (st.factor == 2) {
        double u0, u1;
        halfbandUpsample(b, st.up, u0, u1);
        // u0 must run before u1, since the model carries its states from one to the other.
        const double y0 = runModel(st, u0);
        const double y1 = runModel(st, u1);
        c = halfbandDownsample(y0, y1, st.down, st.oddDelay);
    } else {
        c = runModel(st, b);
    }
    st.lastInput = b;
    st.dcState += (c - st.dcState) * st.dcCoefficient;
    c -= st.dcState;
    return static_cast<float>(boundOr0(c, 16.0));
}

// Clears signal memory but leaves coefficients, caches and settings, so a reset needs no redesign.
void clearOversampledStage(OversampledStage& st) noexcept {
    st.lastInput = st.onePole1 = st.onePole2 = st.envelope = 0.0;
    for (int j = 0; j < 4; ++j) st.state[j] = st.last[j] = st.before[j] = 0.0;
    for (SvfPassState& p : st.svf) p = SvfPassState{};
    for (AdaaShaperState& s : st.shapers) s = AdaaShaperState{};
    for (int i = 0; i < 6; ++i) st.up[i] = st.down[i] = 0.0;
    st.oddDelay = 0.0;
    st.dcState = 0.0;
}

void prepareOversampledStage(OversampledStage& st, double sampleRate) noexcept {
    const double rate = sampleRate >= 1.0 ? sampleRate : 1.0;  // a NaN rate gives 1
    st.rate = std::max(rate, 8000.0);
    st.factor = st.rate >= 88200.0 ? 1 : 2;
    st.overRate = st.rate * st.factor;
    // The cutoff cache does not know the rate, so it has to be invalidated when the rate changes.
    // Clamped cutoffs start at 10, so -1 never matches.
    st.cachedCutoff = -1.0f;
    st.cachedResonance = -1.0f;
    clearOversampledStage(st);
    refreshOversampledStage(st, 1000.0f, 0.0f);
}

void refreshOversampledStage(OversampledStage& st, float cutoff, float resonance) noexcept {
    // Capping at 0.45 of the rate keeps tan below its pole: at factor 1 the largest g is about
    // 6.31, at factor 2 about 0.85.
    const float limit = static_cast<float>(0.45 * st.rate);
    cutoff = std::isfinite(cutoff) ? std::clamp(cutoff, 10.0f, limit) : 1000.0f;
    resonance = std::isfinite(resonance) ? std::clamp(resonance, 0.0f, 1.0f) : 0.0f;
    if (cutoff != st.cachedCutoff) {
        st.cachedCutoff = cutoff;
        st.g = std::tan(kPi * cutoff / st.overRate);
        st.diodeGain = 2.55 * st.g;
    }
    st.cachedResonance = resonance;
    st.resonance = resonance;
    // These run on every call because the cache covers just the cutoff, while model, shapes and
    // input mode may have changed too.
    st.couplingCoefficient = std::tan(kPi * 115.0 / st.overRate);
    st.dcCoefficient = 1.0 - std::exp(-4.0 * kPi / st.rate);              // 2 Hz at the channel rate
    st.attackCoefficient = 1.0 - std::exp(-1.0 / (0.006 * st.overRate));  // 6 ms
    st.releaseCoefficient = 1.0 - std::exp(-1.0 / (0.09 * st.overRate));  // 90 ms
    double l;
    // The corner sweeps in octaves: model 9 goes from 8 Hz to 512 Hz over shapeB 0..1, model 10
    // from 10 Hz to 1280 Hz over shapeA.
    if (st.model == 9) l = 8.0 * std::exp2(6.0 * st.shapeB);
    else if (st.model == 10) l = 10.0 * std::exp2(7.0 * st.shapeA);
    else if (st.inputMode == 2) l = 150.0;
    else if (st.inputMode == 3) l = 420.0;
    else l = 115.0;
    st.prefilterCoefficient = std::tan(kPi * l / st.overRate);
}

}  // namespace kv25
