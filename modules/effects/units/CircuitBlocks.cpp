// Diode stage of the circuit-set effect: drive law, inner node ladder solved by Newton, DC remover.
#include "effects/units/CircuitBlocks.h"

#include <algorithm>
#include <cmath>

namespace kv25 {

namespace {

// Runs one sample through a four-node nonlinear ladder with feedback, then through a biased tanh
// stage whose gains and bias follow the drive, and removes DC. The drive law is cached and
// recomputed only when the drive or a setting changes. The ladder is implicit, so each solve
// iterates from a guess built on the two solutions before it; its history and integrator states
// therefore have to advance together. Preparation comes first, as it sets the DC coefficient and
// invalidates the caches.
inline double clampd(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// Non-finite values become 0 before they are stored.
inline double finiteOr0(double v) noexcept { return std::isfinite(v) ? v : 0.0; }

// Drive law tables over the breakpoints 0, 32, 64, 96, 127 of the drive position 0..127.
constexpr double kLawBreaks[5] = {0.0, 32.0, 64.0, 96.0, 127.0};
// computeLaw interpolates these linearly: kLawA goes into the input gain, kLawB into the output
// gain and kLawC into the bias. Each needs one entry per breakpoint.
constexpr double kLawA[5] = {2.20105764, 11.27229209, 18.32464729, 24.1130747, 30.74241775};
constexpr double kLawB[5] = {0.74463136, 0.45713796, 0.64707902, 0.79555058, 0.83659323};
constexpr double kLawC[5] = {0.0, 0.06903063, 0.27285795, 0.16754056, 0.11138958};

constexpr double kDbPerOctave = 6.0205999133;  // 20 log10(2): 2^(dB / this) = 10^(dB / 20)

// Needs a positive drive; diodeStageStep passes 1..32. Drive 1 gives o = 0, drive 4 gives 2 /
// 3.986 = 0.502 and r = 63.7 in the second segment, and from about 15.85 upward o stays at 1.
void computeLaw(DiodeStage& s, double drive) noexcept {
    const double o = clampd(std::log2(drive) / 3.9863137139, 0.0, 1.0);  // 3.986... = log2 of the drive at full law
    const double r = 127.0 * o;
    int seg = 0;
    while (seg < 3 && r > kLawBreaks[seg + 1]) ++seg;
    const double t = (r - kLawBreaks[seg]) / (kLawBreaks[seg + 1] - kLawBreaks[seg]);
    const double a = kLawA[seg] + (kLawA[seg + 1] - kLawA[seg]) * t;
    const double b = kLawB[seg] + (kLawB[seg + 1] - kLawB[seg]) * t;
    const double c = kLawC[seg] + (kLawC[seg + 1] - kLawC[seg]) * t;

    const double p = s.biasSetting;
    const double gain = 1.0 + p * (0.0069751 - 0.4200222 * o);
    s.inputGain = gain * a;
    // Dividing by gain takes the bias setting's share of the input gain back out of the output.
    double out = b * 0.8821730914942011 * (1.0 + p * (0.57449202 - 0.9453953 * o)) / gain;
    s.bias = p * 0.60881522 * o + c;

    const double q = s.shape;
    const double k = clampd((q - 3.88) / 0.12, 0.0, 1.0);
    const double l = (q - 3.7) / 0.70676695;
    const double bump = std::max(6.59184848 * std::exp(-l * l) - 0.2238, 0.0);  // dB at o = 0
    const double u = 1.0 - o;
    // The smoothstep in k fades the bump in between shape 3.88 and 4.0 (half the dB at 3.94), and
    // u * u fades it out as the drive rises.
    out *= std::exp2(k * k * (3.0 - 2.0 * k) * bump * u * u / kDbPerOctave);
    // Subtracted after the tanh in diodeStageStep, so that a ladder output of 0 gives 0 despite
    // the bias.
    s.saturatedBias = padeTanhValue(s.bias);
    out *= std::exp2((s.trim1 * 1.11752641 + 0.84637384 * o) * s.trim2 / kDbPerOctave);
    s.outputGain = out;
}

// One solve of the input node and the four nodes; returns the fourth node.
double runLadder(DiodeInnerLadder& L, double x) noexcept {
    double y[5];
    // Starts from a straight line through the last two solutions: 0.4 then 0.5 predicts 0.6. A
    // close guess is what lets two iterations suffice as the limit.
    for (int j = 0; j < 5; ++j) y[j] = 2.0 * L.last[j] - L.before[j];
    const double g = L.g, fb = L.feedback, in = x * L.inputScale;
    for (int iter = 0; iter < 2; ++iter) {
        // residuals and slopes
        const PadeTanh tu = padeTanh(in - fb * y[4]);
        const double cNode = clampd(tu.value, -1.0, 1.0);
        PadeTanh t[5];
        for (int j = 0; j < 5; ++j) t[j] = padeTanh(y[j]);
        double f[5];
        f[0] = y[0] - cNode;
        // Zero when the node equals its stored state plus g times the difference between the
        // saturated previous node and its own saturated value.
        for (int j = 1; j < 5; ++j) f[j] = y[j] - L.state[j - 1] - g * (t[j - 1].value - t[j].value);
        // Forward elimination: every correction as A + B x (correction of node 4).
        double a[5], b[5];
        a[0] = -f[0];
        // The feedback makes node 0 depend on node 4, so that unknown is carried along in b until
        // the last row.
        b[0] = -fb * tu.slope;
        for (int j = 1; j < 5; ++j) {
            const double d = 1.0 + g * t[j].slope;
            const double up = g * t[j - 1].slope;
            a[j] = (-f[j] + up * a[j - 1]) / d;
            b[j] = up * b[j - 1] / d;
        }
        // Closes the loop by solving d4 = a[4] + b[4] * d4. With g and feedback not negative, b[4]
        // is at most 0 and the divisor at least 1.
        const double d4 = a[4] / (1.0 - b[4]);
        double largest = 0.0;
        for (int j = 0; j < 5; ++j) {
            const double step = (j == 4) ? d4 : a[j] + b[j] * d4;
            y[j] += step;
            largest = std::max(largest, std::fabs(step));
        }
        if (!(largest >= 0.02)) break;  // converged (a NaN step also ends the loop)
    }
    for (int j = 0; j < 5; ++j) {
        const double v = finiteOr0(y[j]);
        L.before[j] = L.last[j];
        L.last[j] = v;
        y[j] = v;
    }
    // Trapezoidal update, from state 0.2 and node 0.3 to 0.4. Node 0 has no integrator, hence the
    // index shift.
    for (int j = 0; j < 4; ++j) L.state[j] = finiteOr0(2.0 * y[j + 1] - L.state[j]);
    return y[4];
}

}  // namespace

// A NaN rate fails the comparison and becomes 1 as well. The ladder's g, feedback and inputScale
// are not touched here.
void prepareDiodeStage(DiodeStage& stage, double sampleRate) noexcept {
    stage.rate = sampleRate >= 1.0 ? sampleRate : 1.0;
    stage.dcCoefficient = 1.0 - std::exp(-18.84955592153876 / stage.rate);  // 2 pi x 3 Hz
    stage.cachedDrive = -1.0f;
    stage.cachedCutoff = -1.0f;
    stage.cachedResonance = -1.0f;
    stage.cachedFrequency = -1.0;
    stage.recompute = 1;
    clearDiodeStage(stage);
}

void clearDiodeStage(DiodeStage& stage) noexcept {
    stage.previousInput = 0.0;
    stage.dcState = 0.0;
    DiodeInnerLadder& L = stage.ladder;
    // Both histories must go, or the next solve would start from a guess extrapolated from old
    // audio.
    for (int j = 0; j < 5; ++j) L.last[j] = L.before[j] = 0.0;
    for (int j = 0; j < 4; ++j) L.state[j] = 0.0;
}

float diodeStageStep(DiodeStage& stage, float xIn, float driveIn) noexcept {
    const double x = std::isfinite(xIn) ? clampd(xIn, -16.0, 16.0) : 0.0;
    const float drive = std::isfinite(driveIn) ? std::clamp(driveIn, 1.0f, 32.0f) : 1.0f;
    // The flag is needed besides the drive comparison because a setting can change while the drive
    // stands still.
    if (drive != stage.cachedDrive || stage.recompute) {
        stage.recompute = 0;
        stage.cachedDrive = drive;
        computeLaw(stage, drive);
    }
    DiodeInnerLadder& L = stage.ladder;
    // With all states and the input at 0, zero solves the ladder exactly, so oscillation would
    // never start by itself.
    if (stage.shape > 4.0 && std::fabs(L.state[0]) < 1e-20 && std::fabs(L.state[3]) < 1e-20) {
        L.state[0] = 0.001;  // seeds self-oscillation from silence
    }
    // The ladder runs at two steps per sample, first at the midpoint to the previous input: 0.2
    // then 0.6 solves for 0.4 and 0.6. This result is dropped, but the call advances the states.
    runLadder(L, (x + stage.previousInput) * 0.5);
    const double inner = runLadder(L, x);
    stage.previousInput = x;

    const double w = (padeTanhValue(inner * stage.inputGain + stage.bias) - stage.saturatedBias) * stage.outputGain;
    // dcState slowly follows the output and is subtracted from it, leaving the part above about 3
    // Hz.
    double dc = stage.dcState + (w - stage.dcState) * stage.dcCoefficient;
    if (!(std::fabs(dc) >= 1e-20)) dc = 0.0;  // tiny or non-finite
    stage.dcState = dc;
    return static_cast<float>(finiteOr0(w - dc));
}

}  // namespace kv25
