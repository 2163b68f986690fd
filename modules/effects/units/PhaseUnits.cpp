// The phase types' units: chorus lines read through first-order all-pass interpolation, the feedback
// all-pass network and the resonant phase cut.
#include "effects/units/PhaseUnits.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {
namespace {

// A non-finite value takes the fallback, any other is clamped.
double clampOr(double v, double lo, double hi, double fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Keeps decaying feedback states out of the tiny subnormal range; a NaN fails the comparison and
// passes through, so callers test for it separately.
double flushed(double v, double magnitude) noexcept { return std::fabs(v) < magnitude ? 0.0 : v; }

// TPT one-pole coefficient T / (1 + T) for a corner in Hz.
double onePoleCoefficient(double hz, double rate) noexcept {
    // The corner must stay below half the rate, where the tangent blows up, hence the callers'
    // 0.45 x rate limit. 10000 Hz at 48000 gives t = 0.767 and a coefficient of 0.434.
    const double t = std::tan(kPi * hz / rate);
    return t / (1.0 + t);
}

// Passes of a loop of gain g until a full-scale value falls below the write flush (1e-28).
double loopPasses(double g) noexcept {
    if (!(g > 0.0)) return 0.0;
    // The cap on g keeps the logarithm away from zero. For g = 0.9 this is 67.9 / 0.105, about 645
    // passes.
    return std::log(32.0 / 1e-28) / -std::log(std::min(g, 0.999999));
}

}  // namespace

// Allocates the lines, so it belongs outside the sample loop. Delay, depth and increment are held
// per sample, so updatePhaseChorus has to follow a rate change.
void PhaseChorusUnit::prepare(double rate, int) {
    sampleRate = std::max(std::isfinite(rate) ? rate : 48000.0, 1000.0);
    // 50 ms covers the longest read: about 5 ms line spacing, 20 ms base and 10 ms depth. At 48000
    // Hz this makes 2408 samples.
    const std::size_t n = static_cast<std::size_t>(std::ceil(0.05 * sampleRate)) + 8;
    for (Line& line : lines) line.samples.assign(n, 0.0);
    dampingCoefficient = onePoleCoefficient(std::min(0.45 * sampleRate, 10000.0), sampleRate);
    lfoCoefficient = onePoleCoefficient(std::min(0.45 * sampleRate, 160.0), sampleRate);
    resetPhaseChorus(*this);
}

void PhaseChorusUnit::reset() noexcept { resetPhaseChorus(*this); }

double PhaseChorusUnit::tailSeconds() const noexcept {
    const double lineSeconds = static_cast<double>(lines[0].samples.size()) / sampleRate;
    // The interpolating readers ring out at their own rate after the lines empty: a 50 ms margin.
    return lineSeconds * (loopPasses(feedback) + 1.0) + 0.05;
}

// Line sizes, coefficients and controls stay, so the sample loop can call this to recover and
// carry on with the next sample.
void resetPhaseChorus(PhaseChorusUnit& unit) noexcept {
    for (PhaseChorusUnit::Line& line : unit.lines) {
        std::fill(line.samples.begin(), line.samples.end(), 0.0);
        line.write = 0;
        line.interpolation = 0.0;
        line.damping = 0.0;
    }
    unit.lfoStates.fill(0.0);
    unit.phase = 0.0;
}

void updatePhaseChorus(PhaseChorusUnit& unit, float delayMs, float depthMs, float rateHz, float feedbackPercent,
                       float stereo, float triangle, float startDegrees) noexcept {
    const double perMs = unit.sampleRate / 1000.0;
    unit.baseDelay = clampOr(delayMs, 0.6, 20.0, 13.1) * perMs;
    unit.depth = clampOr(depthMs, 0.0, 10.0, 2.2) * perMs;
    unit.increment = clampOr(rateHz, 0.1, 5.0, 0.58) / unit.sampleRate;
    // The 0.9 ceiling keeps the loop gain below 1, so echoes die away even when 100 % is asked
    // for.
    unit.feedback = clampOr(feedbackPercent / 100.0, 0.0, 0.9, 0.0);
    unit.quadrature = stereo >= 0.5f ? 1 : 0;
    unit.triangle = triangle >= 0.5f ? 1 : 0;
    unit.phaseOffset = clampOr(startDegrees, -360.0, 360.0, 0.0) / 360.0;
}

void phaseChorusProcess(PhaseChorusUnit& unit, float& left, float& right) noexcept {
    float* const io[2] = {&left, &right};
    const int32_t length = static_cast<int32_t>(unit.lines[0].samples.size());
    // Without prepare the lines are empty; the input then passes unchanged and no index is formed.
    if (length == 0) return;
    const double spacing = std::floor(0.005 * unit.sampleRate) + 1.0;  // the second line's extra delay
    // The reader touches n and n + 1 samples back, so the limit keeps both inside the ring.
    const double maxDelay = static_cast<double>(length - 3);
    const double k = unit.lfoCoefficient;
    double out[2] = {0.0, 0.0};
    for (int ch = 0; ch < 2; ++ch) {
        const double q = (ch == 1 && unit.quadrature) ? 0.25 : 0.0;
        double v = std::sin(kTwoPi * (unit.phase + unit.phaseOffset + q));
        // The arcsine unfolds the sine into a triangle of the same phase and range: 0.5 becomes
        // 1/3.
        if (unit.triangle) v = std::asin(v) * 2.0 / kPi;
        // Four trapezoidal one-poles at 160 Hz round the triangle's corners and smooth jumps when
        // the phase offset or a switch changes.
        for (int s = 0; s < 4; ++s) {
            double& state = unit.lfoStates[static_cast<std::size_t>(4 * ch + s)];
            const double e = (v - state) * k;
            v = state + e;
            state = v + e;
        }
        const float in = *io[ch];
        const double x = std::isfinite(in) ? in : 0.0;
        for (int j = 0; j < 2; ++j) {
            PhaseChorusUnit::Line& line = unit.lines[static_cast<std::size_t>(2 * ch + j)];
            // The two lines swing in opposite directions, so one shortens while the other
            // lengthens.
            const double swing = j == 0 ? v : -v;
            // At least 1, because the current slot is written after the read and still holds the
            // oldest sample. With 13.1 ms delay, 2.2 ms depth and v = 1 at 48000 Hz, the lines
            // read at 734.4 and 764.2 samples.
            const double delay = std::clamp(spacing * j + unit.baseDelay + swing * unit.depth, 1.0, maxDelay);
            const int32_t n = static_cast<int32_t>(delay);
            const double f = delay - n;
            // This coefficient gives the all-pass a low-frequency delay of f samples on top of n:
            // f = 0.4 gives a = 0.429, and (1 - a) / (1 + a) returns 0.4.
            const double a = (1.0 - f) / (1.0 + f);
            int32_t i0 = line.write - n;
            if (i0 < 0) i0 += length;
            const int32_t i1 = i0 == 0 ? length - 1 : i0 - 1;
            const double y = a * line.samples[static_cast<std::size_t>(i0)] + line.samples[static_cast<std::size_t>(i1)] -
                             a * line.interpolation;
            line.interpolation = y;
            const double e = (y - line.damping) * unit.dampingCoefficient;
            const double u = line.damping + e;
            line.damping = u + e;
            const double w = x - u * unit.feedback;
            // A NaN or runaway value would circulate in the line, so both channels are cleared and
            // this sample is silent.
            if (!std::isfinite(w) || std::fabs(w) > 1e12) {
                resetPhaseChorus(unit);
                left = right = 0.0f;
                return;
            }
            line.samples[static_cast<std::size_t>(line.write)] = flushed(w, 1e-28);
            if (++line.write == length) line.write = 0;
            // The damped signal u feeds both the loop and the output; the dry input is not added
            // here.
            out[ch] += u * 0.7071067811865476;
        }
    }
    left = static_cast<float>(out[0]);
    right = static_cast<float>(out[1]);
    // Advanced once per stereo sample, after both channels have used the same phase.
    const double p = unit.phase + unit.increment;
    unit.phase = p - std::floor(p);
}

void PhaseNetworkUnit::prepare(double rate, int) noexcept {
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    reset();
}

void PhaseNetworkUnit::reset() noexcept {
    for (auto& channel : states) channel.fill(0.0);
    feedbackStates.fill(0.0);
}

double PhaseNetworkUnit::tailSeconds() const noexcept {
    // Eight sections of at most a few thousand samples' ring each, inside a loop of gain up to 0.99.
    return 0.25 + 0.002 * loopPasses(feedback);
}

void updatePhaseNetwork(PhaseNetworkUnit& unit, float centreHz, float spreadPercent, float feedbackPercent,
                        bool inverse) noexcept {
    const double rate = unit.sampleRate;
    const double f = clampOr(centreHz, 20.0, 20000.0, 800.0);
    // The 0.249 x rate limit matters with the largest factor, 4: the sine's argument stays below
    // pi, so s is positive and each coefficient lies between -1 and 1/3, which keeps the sections
    // stable.
    const double centre = std::min({1.053363169881247 * std::pow(f, 0.9826847330365117), 10001.146, 0.249 * rate});
    const double g = clampOr(spreadPercent / 100.0, 0.0, 1.0, 0.0);
    // Full spread puts the four pairs at 1/4, 1/2, 2 and 4 times the centre; zero spread stacks
    // them all on it.
    const double factors[4] = {1.0 - 0.75 * g, 1.0 - 0.5 * g, 1.0 + g, 1.0 + 3.0 * g};
    for (int p = 0; p < 4; ++p) {
        const double s = std::sin(kPi * factors[p] * centre / rate);
        const double a = (2.0 * s - 1.0) / (2.0 * s + 1.0);
        unit.coefficients[static_cast<std::size_t>(2 * p)] = a;
        unit.coefficients[static_cast<std::size_t>(2 * p + 1)] = a;
    }
    // All-pass sections have unit gain, so this factor alone keeps the loop below 1 at 100 %.
    unit.feedback = clampOr(feedbackPercent / 100.0, 0.0, 1.0, 0.0) * 0.99;
    unit.sign = inverse ? -1.0 : 1.0;
}

void phaseNetworkProcess(PhaseNetworkUnit& unit, float& left, float& right) noexcept {
    float* const io[2] = {&left, &right};
    for (int ch = 0; ch < 2; ++ch) {
        const float in = *io[ch];
        // The loop takes the previous sample's output before the sign is applied, so inverse flips
        // the result without changing the resonance.
        double x = (std::isfinite(in) ? in : 0.0) + unit.feedbackStates[static_cast<std::size_t>(ch)] * unit.feedback;
        std::array<double, 8>& s = unit.states[static_cast<std::size_t>(ch)];
        double y = x;
        for (std::size_t i = 0; i < 8; ++i) {
            const double a = unit.coefficients[i];
            y = a * x + s[i];
            s[i] = flushed(x - a * y, 1e-30);
            x = y;
        }
        if (!std::isfinite(y)) y = 0.0;
        unit.feedbackStates[static_cast<std::size_t>(ch)] = y;
        *io[ch] = static_cast<float>(y * unit.sign);
    }
}

void ResonantPhaseUnit::prepare(double rate, int) noexcept {
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    dcCoefficient = std::exp(-kTwoPi / sampleRate);
    reset();
}

void ResonantPhaseUnit::reset() noexcept {
    allpass[0] = allpass[1] = 0.0;
    feedbackState = dcInput = dcOutput = lowPass = 0.0;
}

double ResonantPhaseUnit::tailSeconds() const noexcept {
    // The 1 Hz low-pass and DC blocker fall from full scale below the 1e-30 flush in about 16 s; the
    // resonant loop (gain up to 0.9995) rings for a shorter time at the cutoffs the loop allows.
    return 17.0;
}

void updateResonantPhase(ResonantPhaseUnit& unit, float cutoffHz, float resonancePercent, float driveDb) noexcept {
    const double rate = unit.sampleRate;
    const double cutoff = clampOr(cutoffHz, 8.0, 0.45 * rate, 8.0);
    // The cap holds c at or above 1 - pi/2 = -0.571, so the all-pass pole stays inside the unit
    // circle at high cutoffs.
    const double t = std::min(std::tan(kPi * cutoff / rate), kPi / 2.0);
    unit.coefficient = 1.0 - t;
    unit.feedback = clampOr(resonancePercent / 100.0, 0.0, 0.9995, 0.0);
    unit.inverseLoop = 1.0 / (1.0 + unit.feedback);
    unit.inputGain = std::pow(10.0, 0.05 * clampOr(driveDb, 0.0, 32.0, 0.0));
}

float resonantPhaseStep(ResonantPhaseUnit& unit, float input) noexcept {
    const double a = static_cast<double>(input) * unit.inputGain;
    double b = a - unit.feedbackState * unit.feedback;
    const double c = unit.coefficient;
    for (double& s : unit.allpass) {
        const double y = c * b + s;
        s = flushed(c * y - b, 1e-30);
        b = y;
    }
    unit.feedbackState = flushed(b, 1e-30);
    // At DC the two stages together have gain 1, so the loop settles at a / (1 + r) and this
    // difference cancels. Where they invert, the feedback adds up and the difference peaks.
    const double e = a * unit.inverseLoop - b;
    const double h = flushed(e - unit.dcInput + unit.dcCoefficient * unit.dcOutput, 1e-30);
    unit.dcInput = flushed(e, 1e-30);
    unit.dcOutput = h;
    // Taken before the update, so the output uses the previous sample's low-pass value.
    const double l = unit.lowPass;
    unit.lowPass = flushed((1.0 - unit.dcCoefficient) * a + unit.dcCoefficient * l, 1e-30);
    // A non-finite input would otherwise stay in the loop and the filters for good.
    if (!(std::isfinite(unit.allpass[0]) && std::isfinite(unit.allpass[1]) && std::isfinite(unit.feedbackState) &&
          std::isfinite(unit.dcInput) && std::isfinite(unit.dcOutput) && std::isfinite(unit.lowPass))) {
        unit.reset();
        return 0.0f;
    }
    // The low-pass restores the level the DC blocker removes: a steady a = 1 with r = 0.5 settles
    // at (1 / 1.5) / 2 = 0.333.
    return static_cast<float>((l * unit.inverseLoop + 0.9998 * h) / 2.0);
}

}  // namespace kv25
