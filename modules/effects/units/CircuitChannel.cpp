// The circuit channel: preparation, setters, band configuration, sub-unit designs and the per-sample path.
#include "effects/units/CircuitChannel.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"
#include "effects/units/CircuitGainTables.h"

namespace kv25 {
namespace {

// A non-finite value takes the fallback, not a bound: an infinite cutoff becomes 1000 Hz in
// configureBands, not the upper limit.
float clampOr(float v, float lo, float hi, float fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Unlike clampOr this has no fallback: NaN fails both comparisons and comes back as NaN.
double clampd(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// tanh to float precision without the library's (slow) expm1 path: its odd series below 0.5 (nine terms,
// the next one below 1e-9 there), 1 - 2 / (e^2x + 1) above, in double.
float tanhOf(float xf) noexcept {
    const double x = xf, a = std::fabs(x);
    if (a < 0.5) {
        static constexpr double kSeries[9] = {1.0,
                                              -1.0 / 3.0,
                                              2.0 / 15.0,
                                              -17.0 / 315.0,
                                              62.0 / 2835.0,
                                              -1382.0 / 155925.0,
                                              21844.0 / 6081075.0,
                                              -929569.0 / 638512875.0,
                                              6404582.0 / 10854718875.0};
        // Horner's rule runs in x squared and the last factor x makes the result odd, so tiny
        // inputs keep their sign and relative precision.
        const double x2 = x * x;
        double p = kSeries[8];
        for (int i = 7; i >= 0; --i) p = p * x2 + kSeries[i];
        return static_cast<float>(x * p);
    }
    // The negated test catches NaN as well as large values. From 20 upward the distance to 1 is
    // far below float precision, and stopping here also keeps exp from overflowing.
    if (!(a < 20.0)) return std::isnan(xf) ? xf : (x > 0.0 ? 1.0f : -1.0f);
    return static_cast<float>(std::copysign(1.0 - 2.0 / (std::exp(2.0 * a) + 1.0), x));
}

// Codes whose one-pole coefficient comes from refreshDrive. Codes 14 to 17, 19 and 20 use the same
// field but have it written by configureBands.
bool usesDriveOnePole(int32_t code) noexcept { return code == 1 || code == 2 || code == 13; }

// TPT one-pole low-pass with coefficient c = T / (1 + T); the state never keeps a tiny or non-finite value.
float onePoleLowPass(float& state, float x, float c) noexcept {
    // v is half the state's move: the output sits in the middle and the state takes the full step.
    // With c = 0.5, state 0 and x = 1, the output is 0.5 and the state becomes 1.
    const float v = (x - state) * c;
    const float y = state + v;
    state = guardSample(y + v);
    return y;
}

// T / (1 + T) for a corner in Hz.
float tptCoefficient(double hz, double rate) noexcept {
    // The corner must stay below half the rate, where the tangent runs to infinity, so callers cap
    // it first. At a quarter of the rate t is 1 and c is 0.5.
    const double t = std::tan(kPi * hz / rate);
    return static_cast<float>(t / (1.0 + t));
}

}  // namespace

// Reads three piecewise-linear curves at resonance x 127 and blends them by frequency. For r =
// 0.5, b is 63.5, which falls in the segment 48..72 at t = 0.646, so kP gives about 2.56 and kQ
// adds nothing.
double diodeLoopValue(double f, double r) noexcept {
    static constexpr double kBreaks[9] = {0, 24, 48, 72, 88, 96, 104, 112, 127};
    static constexpr double kP[9] = {0, 0.95547003, 1.92437005, 2.91032004, 3.61420989, 3.88, 4.12, 4.5, 5.05};
    static constexpr double kQ[9] = {0, 0, 0, 0, 0, 0.07, 0.06, 0, 0};
    static constexpr double kS[9] = {0, 0.95547003, 1.92437005, 2.91032004, 3.3, 3.5, 3.7, 3.93, 5};
    const double b = 127.0 * r;
    // k stops at 7 so that k + 1 stays inside the nine-entry tables. A value exactly on a break
    // stays in the lower segment with t = 1, which reads the same point.
    int k = 0;
    while (k < 7 && b > kBreaks[k + 1]) ++k;
    const double t = (b - kBreaks[k]) / (kBreaks[k + 1] - kBreaks[k]);
    auto read = [k, t](const double* curve) { return curve[k] + (curve[k + 1] - curve[k]) * t; };
    // c rises from 0 at 400 Hz to 1 near 2600 Hz (2.7 octaves), fading out the kQ addition. d then
    // moves the result from that sum to kS between 1500 and 14000 Hz.
    const double c = clampd(std::log2(std::max(f, 400.0) / 400.0) / 2.7, 0.0, 1.0);
    const double a = read(kP) + (1.0 - c) * read(kQ);
    const double d = clampd((f - 1500.0) / 12500.0, 0.0, 1.0);
    return a + (read(kS) - a) * d;
}

void designDiodeStage(DiodeStage& stage, float cutoff, float resonance) noexcept {
    const float f = clampOr(cutoff, 10.0f, static_cast<float>(0.4 * stage.rate), 1000.0f);
    const float r = clampOr(resonance, 0.0f, 1.0f, 0.0f);
    // The comparison uses the clamped values, so settings that differ only beyond the limits cost
    // nothing.
    if (f == stage.cachedCutoff && r == stage.cachedResonance) return;
    stage.cachedCutoff = f;
    stage.cachedResonance = r;
    const double loop = diodeLoopValue(f, r);
    // The loop value sets the inner ladder's feedback and the law's shape; the three weights blend the
    // law's bias and trims; the input scale stays at 1.
    stage.shape = loop;
    stage.ladder.feedback = loop;
    // The weights are ramps: biasSetting goes from 0 at loop 4 to 1 at 5.05, trim1 from 1 at 1200
    // Hz to 0 at 14000 Hz, and trim2 from 1 at loop 2.6 to 0 at 4.
    stage.biasSetting = clampd((loop - 4.0) / 1.05, 0.0, 1.0);
    stage.trim1 = clampd(std::log(14000.0 / std::max(static_cast<double>(f), 1200.0)) / 2.4567357728, 0.0, 1.0);
    stage.trim2 = clampd((4.0 - loop) / 1.4, 0.0, 1.0);
    stage.ladder.inputScale = 1.0;
    stage.recompute = 1;
    const double p = std::max(loop - 4.0, 0.0);
    // Tuning correction: resonance above 96/127 lowers the frequency, and a loop value above 4
    // raises it a little. At 1000 Hz and full resonance the loop is 5.05, so the factors 0.9535
    // and 1.0207 give about 973 Hz.
    const double t = (1.0 - std::max(127.0 * r - 96.0, 0.0) * 0.0015) * f * (1.0 + 0.03 * p / (0.5 * p + 1.0));
    // Resonance up to 96/127 leaves t equal to f, so sweeping it there skips the tangent.
    if (t != stage.cachedFrequency) {
        stage.cachedFrequency = t;
        stage.ladder.g = std::tan(kPi * t / (2.0 * stage.rate));
    }
}

void refreshVowelNetwork(CircuitChannel& ch) noexcept {
    // The vowel indices are stored as floats so one array comparison covers all inputs. The sample
    // rate is not among them, which is why prepareCircuits has to clear networkValid.
    const std::array<float, 5> inputs{static_cast<float>(ch.vowelA), static_cast<float>(ch.vowelB), ch.morph,
                                      ch.transpose, ch.resonance};
    if (ch.networkValid && inputs == ch.networkCache) return;
    ch.networkCache = inputs;
    ch.networkValid = 1;
    const CircuitVowel& a = kCircuitVowels[std::clamp(ch.vowelA, 0, 4)];
    const CircuitVowel& b = kCircuitVowels[std::clamp(ch.vowelB, 0, 4)];
    const float m = clampOr(ch.morph, 0.0f, 1.0f, 0.0f);
    const float shift = std::exp2(clampOr(ch.transpose, -48.0f, 48.0f, 0.0f) / 12.0f);
    for (std::size_t i = 0; i < 3; ++i) {
        // Formants move linearly in Hz, then shift by semitones. Between vowels 0 and 3 at morph
        // 0.5 the first is 650 Hz, and a transpose of 12 doubles it to 1300 Hz.
        const float f = std::max(((b.frequency[i] - a.frequency[i]) * m + a.frequency[i]) * shift, 40.0f);
        StateVariableFilter& band = ch.threeBandNetwork[i];
        band.setMode(StateVariableFilter::BandPass);
        // The bands stay between 0.55 and 0.90 of the resonance range, so the vowel remains
        // audible at resonance 0.
        band.setCutoffResonance(f, 0.35f * ch.resonance + 0.55f);
        ch.networkWeights[i] = (b.gain[i] - a.gain[i]) * m + a.gain[i];
    }
}

void refreshDrive(CircuitChannel& ch) noexcept {
    // The key holds cutoff and rate but not the circuit code. Codes 1 and 2 share one law and can
    // share the value; code 13 uses another, so selectCircuit invalidates the cache when entering
    // or leaving it.
    if (ch.onePoleValid && ch.cutoff == ch.onePoleCutoff && ch.sampleRate == ch.onePoleRate) return;
    ch.onePoleValid = 1;
    ch.onePoleCutoff = ch.cutoff;
    ch.onePoleRate = ch.sampleRate;
    const double rate = ch.sampleRate;
    if (ch.circuitCode == 13) {
        ch.onePoleCoefficient = tptCoefficient(std::min(static_cast<double>(ch.cutoff), 0.45 * rate), rate);
    } else {
        const double c = expOnePoleCoefficient(ch.cutoff, rate);
        ch.onePoleCoefficient = static_cast<float>(clampd(c, 0.00001, 0.95));
    }
}

void CircuitChannel::prepareCircuits(double rate) {
    sampleRate = std::isfinite(rate) ? std::max(rate, 1.0) : 48000.0;
    // The diode and oversampled stages get at least 8000 Hz, while the other filters run at the
    // channel's own rate.
    const double floorRate = std::max(sampleRate, 8000.0);
    combRing.assign(kCombRingLength, 0.0f);
    prepareDiodeStage(diodeStage, std::max(floorRate, 1.0));
    prepareOversampledStage(oversampledStage, floorRate);
    networkValid = 0;
    onePoleValid = 0;
    // Drive is clamped to 1..32 before it is compared, so -1 never matches and the first driven
    // sample computes the root.
    lastDrive = -1.0f;
    responseFilterA.prepare(sampleRate);
    responseFilterB.prepare(sampleRate);
    for (StateVariableFilter& band : threeBandNetwork) band.prepare(sampleRate);
    // Per-sample decay with a 5 ms time constant, shared by the bypass fade and the switch offset;
    // about 0.99584 at 48 kHz.
    switchCoefficient = static_cast<float>(std::exp(-1.0 / (sampleRate * 0.005)));
    // Makes the next selectResponse set the bypass gain at once instead of fading to it.
    bypassStarted = 0;
    resetCircuits(true);
    refreshVowelNetwork(*this);
    if (usesDriveOnePole(circuitCode)) refreshDrive(*this);
    if (circuitCode == 6) designDiodeStage(diodeStage, cutoff, resonance);
    refreshCircuit();
}

// Clears signal memory only: settings, coefficients and their caches stay valid, so no redesign is
// needed afterwards. The bypass fade jumps to its target.
void CircuitChannel::resetCircuits(bool clearRing) noexcept {
    responseFilterA.clear();
    responseFilterB.clear();
    for (StateVariableFilter& band : threeBandNetwork) band.clear();
    clearDiodeStage(diodeStage);
    clearOversampledStage(oversampledStage);
    phaseStates.fill(0.0f);
    ladderStates.fill(0.0f);
    ladderOutput = 0.0f;
    ladderValues.fill(0.0f);
    ladderFeedback = 0.0f;
    ladderTanh.fill(0.0f);
    twoPole1 = twoPole2 = 0.0f;
    onePoleState = 0.0f;
    if (clearRing || circuitCode == 3) std::fill(combRing.begin(), combRing.end(), 0.0f);
    combWrite = 0;
    bypassGain = bypassTarget;
    hasRun = 0;
    switchPending = 0;
    heldOutput = 0.0f;
    switchOffset = 0.0f;
}

void CircuitChannel::selectCircuit(int32_t code) noexcept {
    if (code == circuitCode) return;
    if (code == 13 || circuitCode == 13) onePoleValid = 0;
    // The new code must be stored before the reset, which tests it to decide whether to empty the
    // comb ring.
    circuitCode = code;
    // The reset wipes these two, yet the switch needs the last output to start from, so they are
    // carried across. switchPending is set after the reset for the same reason.
    const uint8_t ran = hasRun;
    const float held = heldOutput;
    resetCircuits();
    hasRun = ran;
    heldOutput = held;
    switchPending = (hasRun && requestedResponse != 3) ? 1 : 0;
    // Only these derived values are rebuilt here, from the stored cutoff and resonance. Codes 14
    // to 20 get their coefficients in configureBands, which has to run after switching to one of
    // them.
    if (code == 6) designDiodeStage(diodeStage, cutoff, resonance);
    if (usesDriveOnePole(code)) refreshDrive(*this);
    refreshCircuit();
}

void CircuitChannel::selectResponse(int32_t response) noexcept {
    // Entering or leaving response 3 is smoothed by the bypass fade, so the offset is used only
    // between two filtering responses.
    if (response != requestedResponse && hasRun && response != 3 && requestedResponse != 3) switchPending = 1;
    requestedResponse = response;
    // Response 3 is the bypass. appliedResponse and the filter modes keep their last values, so
    // the circuit continues with its old response while it fades out.
    if (response == 3) {
        bypassTarget = 1.0f;
    } else {
        appliedResponse = response;
        responseFilterA.setMode(response);
        responseFilterB.setMode(response);
        bypassTarget = 0.0f;
    }
    if (!bypassStarted) {
        bypassGain = bypassTarget;
        bypassStarted = 1;
    }
    refreshCircuit();
}

void CircuitChannel::selectSlope(bool flag) noexcept {
    const uint8_t value = flag ? 1 : 0;
    if (value != slope24 && hasRun && requestedResponse != 3) switchPending = 1;
    slope24 = value;
    refreshCircuit();
}

void CircuitChannel::configureBands(float cutoffHz, float res) noexcept {
    const double rate = sampleRate;
    cutoff = clampOr(cutoffHz, 10.0f, static_cast<float>(0.45 * rate), 1000.0f);
    resonance = clampOr(res, 0.0f, 1.0f, 0.0f);
    switch (circuitCode) {
        case 18: {
            // Resonance 0 gives a Q of 0.5, 0.5 gives about 3.1, and the 0.02 floor limits it to
            // 50 at full resonance, where the divisor would be zero.
            const float q = 1.0f / std::max(2.0f * (1.0f - std::pow(resonance, 0.25f)), 0.02f);
            responseFilterA.setMode(StateVariableFilter::BandPass);
            responseFilterA.setCutoffQ(cutoff, q);
            responseFilterB.setMode(StateVariableFilter::Notch);
            // Balance sweeps the notch exponentially, from about 8.2 Hz at 0 to about 13.3 kHz at
            // 1.
            responseFilterB.setCutoffQ(8.175799f * std::exp2(balance * 10.666667f), 0.5f);
            return;
        }
        // The coefficients written directly below leave the shared cache, so a later switch to a code
        // that derives it from the cutoff computes it afresh.
        case 19:
            // The damping corner inside the comb loop is fixed; the cutoff sets only the delay
            // length. The 0.45 limit takes over at rates below about 20.9 kHz.
            onePoleCoefficient = tptCoefficient(std::min(0.45 * rate, 9409.0), rate);
            onePoleValid = 0;
            return;
        case 20:
            onePoleCoefficient = tptCoefficient(std::min(0.18 * rate, static_cast<double>(cutoff)), rate);
            onePoleValid = 0;
            return;
        case 14:
        case 15:
        case 16:
        case 17: {
            // At a quarter of the rate t is 1, giving an all-pass coefficient of 0 and a one-pole
            // coefficient of 0.5. Lower cutoffs move the all-pass coefficient towards -1.
            const double t = std::tan(kPi * std::min(0.49 * rate, static_cast<double>(cutoff)) / rate);
            allpassCoefficient = static_cast<float>((t - 1.0) / (t + 1.0));
            onePoleCoefficient = static_cast<float>(t / (t + 1.0));
            onePoleValid = 0;
            return;
        }
        default: break;
    }
    if (circuitCode == 6) designDiodeStage(diodeStage, cutoff, resonance);
    if (circuitCode == 0 && calibratedResponse) {
        // Exponential Q law from 0.5 to 15 that leaves most of the rise to the top of the range:
        // resonance 0.5 gives only about 1.6.
        const float q = static_cast<float>(14.5 * std::expm1(5.0 * resonance) / std::expm1(5.0) + 0.5);
        responseFilterA.setCutoffQ(cutoff, q);
        responseFilterB.setCutoffQ(cutoff, q);
        outputGainOn = 1;
        // The gain in dB depends on response and slope as well as resonance, so this must run
        // again after either changes. Responses above 1 stay at unity.
        outputGain = requestedResponse > 1 ? 1.0f
                                           : static_cast<float>(std::pow(10.0, 0.05 * responseGainDb(resonance, slope24 != 0)));
    } else {
        responseFilterA.setCutoffResonance(cutoff, resonance);
        responseFilterB.setCutoffResonance(cutoff, resonance);
        outputGainOn = 0;
    }
    refreshVowelNetwork(*this);
    if (usesDriveOnePole(circuitCode)) refreshDrive(*this);
    refreshCircuit();
}

void CircuitChannel::refreshCircuit() noexcept {
    if (!(circuitCode == 4 || (circuitCode >= 7 && circuitCode <= 12))) return;
    OversampledStage& st = oversampledStage;
    st.outputMode = requestedResponse;
    st.secondPass = slope24;
    st.model = circuitCode;
    st.shapeA = clampOr(shapeA, 0.0f, 1.0f, 0.0f);
    st.shapeB = clampOr(shapeB, 0.0f, 1.0f, 0.0f);
    st.ladderVariant = std::clamp(ladderVariant, 0, 2);
    st.inputMode = std::clamp(inputMode, 0, 3);
    refreshOversampledStage(st, cutoff, resonance);
}

float CircuitChannel::processCircuit(float xIn, float drive, int32_t driveType) noexcept {
    const float x = guardSample(xIn);
    const int32_t code = circuitCode;
    // The short-cut needs the fade fully landed and no switch in progress, or it would cut off a
    // transition. Codes below 7 other than 4 keep running under bypass, so their state follows the
    // input.
    if ((code == 4 || code >= 7) && bypassTarget == 1.0f && bypassGain == 1.0f && switchOffset == 0.0f &&
        !switchPending) {
        heldOutput = x;
        hasRun = 1;
        return x;
    }

    float s;
    // Codes 6 and 20 apply the drive inside their own circuits, so the input goes in unscaled.
    if (code == 6 || code == 20) {
        s = x;
    } else if (code == 18 || code == 19) {
        s = guardSample(x * drive);
    } else {
        const float d = clampOr(drive, 1.0f, 32.0f, 1.0f);
        s = x * d;
        if (driveType >= 0 && driveType <= 3) {
            if (d != lastDrive) {
                lastDrive = d;
                driveRoot = std::sqrt(d);
            }
            switch (driveType) {
                // Each shape is divided by the root of the drive to hold back the level: at drive
                // 4 the linear type gains 2, not 4. A type outside 0..3 gets the full gain
                // unshaped.
                case 0: s = s / driveRoot; break;
                case 1: s = s / (std::fabs(s) + 1.0f) * 1.25f / driveRoot; break;
                case 2: s = tanhOf(s) / driveRoot; break;
                // Different gains for the two half-waves make the curve asymmetric, which adds
                // even harmonics.
                default: s = tanhOf((s >= 0.0f ? 1.35f : 0.72f) * s) / driveRoot; break;
            }
        }
    }

    auto responseStage = [this](float v) noexcept {
        if (appliedResponse >= 6 && appliedResponse <= 8) return v;
        float y = multimodeFilterStep(responseFilterA, v);
        if (slope24 && (appliedResponse == 0 || appliedResponse == 1)) y = multimodeFilterStep(responseFilterB, y);
        return y;
    };

    float out;
    switch (code) {
        case 0: out = responseStage(s) * (outputGainOn ? outputGain : 1.0f); break;
        case 1: {
            const float a = onePoleCoefficient;
            float b = ladderFeedback;
            // The feedback is the fourth stage's value from the previous sample, so the loop has a
            // one-sample delay and needs no solver.
            float c = tanhOf(s - resonance * 3.85f * b);
            for (std::size_t k = 0; k < 3; ++k) {
                float v = (c - ladderTanh[k]) * a + ladderValues[k];
                c = tanhOf(v);
                ladderTanh[k] = c;
                const float guarded = guardSample(v);
                // When the guard replaces v, the tanh taken from it no longer belongs to the
                // stored value. NaN is caught too, since it is unequal to itself.
                if (guarded != v) ladderTanh[k] = 0.0f;
                ladderValues[k] = guarded;
            }
            b = guardSample((ladderTanh[2] - tanhOf(b)) * a + b);
            ladderFeedback = b;
            switch (appliedResponse) {
                case 0: out = slope24 ? b : ladderValues[1]; break;
                case 1: out = s - b; break;
                case 2: out = ladderValues[1] - b; break;
                default: out = s; break;
            }
            break;
        }
        case 2: {
            const float c = onePoleCoefficient;
            const float a = tanhOf(s - resonance * 1.85f * twoPole2);
            twoPole1 = guardSample((a - twoPole1) * c + twoPole1);
            twoPole2 = guardSample((tanhOf(1.15f * twoPole1) - twoPole2) * c + twoPole2);
            switch (appliedResponse) {
                case 0: out = twoPole2; break;
                case 1: out = s - twoPole2; break;
                case 2: out = twoPole1 - twoPole2; break;
                case 4: out = s - 2.0f * (twoPole1 - twoPole2); break;
                default: out = s; break;
            }
            break;
        }
        case 3:
        case 19: {
            if (combRing.empty()) {
                out = s;
                break;
            }
            // The delay is one period of the cutoff: 1000 Hz at 44.1 kHz gives 44.1 samples, mixed
            // from 90% of the value 44 back and 10% of the one 45 back. The 8191 limit keeps the
            // older read inside the ring.
            const double delay = clampd(sampleRate / std::max(static_cast<double>(cutoff), 20.0), 1.0, 8191.0);
            const int32_t n = static_cast<int32_t>(delay);
            const float f = static_cast<float>(delay - n);
            // The mask wraps negative indices because the ring length is a power of two: write
            // position 10 less 48 is -38, which becomes 8154.
            const int32_t i0 = (combWrite - n) & (kCombRingLength - 1);
            float r = guardSample(combRing[static_cast<std::size_t>(i0)]);
            if (f != 0.0f) {
                const float older = guardSample(combRing[static_cast<std::size_t>((i0 - 1) & (kCombRingLength - 1))]);
                r += (older - r) * f;
            }
            float written;
            if (code == 19) {
                r = onePoleLowPass(onePoleState, r, onePoleCoefficient);
                const float g = resonance * 1.019f;
                // The feedback is inverted and held to 0.98 at most, reached at a resonance of
                // about 0.96, so the loop always decays.
                written = (g < 0.98f ? -g : -0.98f) * r + s;
                out = (s - 0.1858f * r) * 0.3463f;
            } else {
                // The tanh keeps what enters the ring within -1..1 whatever the drive.
                written = tanhOf(resonance * 0.94f * r + s);
                switch (appliedResponse) {
                    case 0: out = r; break;
                    case 1: out = s - r; break;
                    case 2:
                    case 7: out = (r + s) * 0.5f; break;
                    case 8: out = (s - r) * 0.5f; break;
                    default: out = s; break;
                }
            }
            combRing[static_cast<std::size_t>(combWrite)] = guardSample(written);
            combWrite = (combWrite + 1) & (kCombRingLength - 1);
            break;
        }
        case 4: out = (appliedResponse >= 5 && appliedResponse <= 8) ? s : oversampledStep(oversampledStage, s); break;
        case 5: {
            if (appliedResponse != 6) {
                out = s;
                break;
            }
            float sum = 0.0f, weights = 0.0f;
            for (std::size_t i = 0; i < 3; ++i) {
                sum += networkWeights[i] * multimodeFilterStep(threeBandNetwork[i], s);
                weights += networkWeights[i];
            }
            // Dividing by the weight sum keeps the level steady as the morph changes the gains.
            out = weights > 0.0f ? 1.35f / weights * sum : s;
            break;
        }
        case 6: out = diodeStageStep(diodeStage, s, drive); break;
        case 7:
        case 8:
        case 9:
        case 10:
        case 11: out = oversampledStep(oversampledStage, s); break;
        case 12: {
            StateVariableFilter& f = responseFilterA;
            // Steps filter A by hand because low and high are both needed from one update. Balance
            // 0 gives the low-pass, 1 the high-pass, and 0.5 an equal mix.
            const float e = s - f.ic2;
            const float band = f.a1 * f.ic1 + f.a2 * e;
            const float low = f.ic2 + f.a2 * f.ic1 + f.a3 * e;
            f.ic1 = guardSample(2.0f * band - f.ic1);
            f.ic2 = guardSample(2.0f * low - f.ic2);
            const float high = s - f.k * band - low;
            out = low + (high - low) * clampOr(balance, 0.0f, 1.0f, 0.0f);
            break;
        }
        case 13: {
            const float y = onePoleLowPass(onePoleState, s, onePoleCoefficient);
            out = appliedResponse == 1 ? s - y : y;
            break;
        }
        case 14:
        case 15:
        case 16:
        case 17: {
            const float a = allpassCoefficient;
            const int32_t stages = std::clamp(phaseStageCount, 1, kMaxPhaseStages);
            float y = s;
            // Each stage shifts phase without changing level; notches appear only when codes 15
            // and 16 mix the result with the stage input.
            for (int32_t i = 0; i < stages; ++i) {
                float& state = phaseStates[static_cast<std::size_t>(i)];
                const float t = a * y + state;
                state = guardSample(y - a * t);
                y = t;
            }
            if (code == 15) out = (y + s) * 0.5f;
            else if (code == 16) out = (s - y) * 0.5f;
            else if (code == 17) out = y - onePoleLowPass(onePoleState, y, onePoleCoefficient);
            else out = y;
            break;
        }
        case 18: out = multimodeFilterStep(responseFilterB, multimodeFilterStep(responseFilterA, s)); break;
        case 20: {
            const float k = resonance * 3.85f;
            const float d = clampOr(drive, 1.0f, 16.0f, 1.0f);
            // Dividing by d after the tanh keeps the small-signal feedback at k for any drive;
            // more drive just makes it saturate sooner, at k / d.
            float u = s - tanhOf(d * ladderOutput) * k / d;
            for (float& state : ladderStates) u = onePoleLowPass(state, u, onePoleCoefficient);
            ladderOutput = guardSample(u);
            // Makes up for the level the feedback takes away: the factor is 1 at resonance 0 and
            // about 3.5 at full resonance.
            out = (0.65f * k + 1.0f) * ladderOutput;
            break;
        }
        default: out = responseStage(s); break;
    }

    // Near its target the fade's step rounds away and the gain would stall a little short of it (and the
    // bypass short-cut above would never engage): a step that no longer moves it lands it on the target.
    const float faded = bypassTarget + (bypassGain - bypassTarget) * switchCoefficient;
    bypassGain = faded == bypassGain ? bypassTarget : faded;
    const float c = std::clamp(bypassGain, 0.0f, 1.0f);
    float y = (1.0f - c) * out + c * x;
    if (switchPending) {
        // Makes the first sample after a switch repeat the last output. With 0.5 held and a new
        // value of 0.2, the offset is 0.3; it then decays over a few times 5 ms.
        switchOffset = heldOutput - y;
        switchPending = 0;
    }
    if (switchOffset != 0.0f) {
        y += switchOffset;
        switchOffset *= switchCoefficient;
        // Ends the decay at an exact zero, which the bypass short-cut tests for.
        if (std::fabs(switchOffset) < 1e-9f) switchOffset = 0.0f;
    }
    y = guardSample(y);
    heldOutput = y;
    hasRun = 1;
    return y;
}

namespace {

constexpr double kSilenceSpan = 120.0;  // nepers from full scale (32) to well below the smallest float

// The decay time constant of a state-variable block is Q / (pi f).
double svfRingSeconds(const StateVariableFilter& f) noexcept {
    return f.cutoff > 0.0f ? kSilenceSpan * f.q / (kPi * f.cutoff) : 0.0;
}

// Passes of a loop of gain g before a full-scale value falls below the smallest float.
double loopPasses(double g) noexcept {
    g = std::fabs(g);
    if (!(g > 0.0)) return 0.0;
    // The cap keeps the logarithm away from zero, limiting the answer to about 1.2 million passes.
    // A gain of 0.94 gives about 1940.
    return kSilenceSpan / -std::log(std::min(g, 0.9999));
}

}  // namespace

double CircuitChannel::tailSeconds() const noexcept {
    const CircuitChannel& ch = *this;
    const double rate = ch.sampleRate;
    const double filters = svfRingSeconds(ch.responseFilterA) + svfRingSeconds(ch.responseFilterB);
    switch (ch.circuitCode) {
        case 1:
        case 2:
        case 20: {
            // The loop's resonance (feedback up to 3.85 around four poles) slows the decay: up to 16 times.
            const double resonant = 1.0 + 15.0 * ch.resonance;
            // With a coefficient of 0.1 at 48 kHz this is 1200 samples, or 25 ms, rising to 0.4 s
            // at full resonance.
            return kSilenceSpan / std::max(static_cast<double>(ch.onePoleCoefficient), 1e-5) / rate * resonant;
        }
        case 3:
        case 19: {
            const double delay = std::clamp(rate / std::max(static_cast<double>(ch.cutoff), 20.0), 1.0, 8191.0) / rate;
            const double g = ch.circuitCode == 3 ? 0.94 * ch.resonance : std::min(1.019 * ch.resonance, 0.98);
            // Two extra passes cover the ring's first trip and the interpolated read, and the last
            // term adds the one-pole's own decay.
            return delay * (loopPasses(g) + 2.0) + kSilenceSpan / std::max(static_cast<double>(ch.onePoleCoefficient), 1e-5) / rate;
        }
        // The oversampled stage's 2 Hz DC remover keeps no flush: its state takes seconds to leave the float range.
        case 4:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11: return 12.0;
        case 5: return 3.0;
        case 6: return 12.0;
        case 13: return kSilenceSpan / std::max(static_cast<double>(ch.onePoleCoefficient), 1e-5) / rate;
        case 14:
        case 15:
        case 16:
        case 17: {
            const double a = std::fabs(static_cast<double>(ch.allpassCoefficient));
            const double perStage = a > 0.0 ? kSilenceSpan / -std::log(std::min(a, 0.99999)) / rate : 0.0;
            // The stages are in series, so their decays are summed as an upper estimate, with one
            // more for margin and the one-pole of code 17 on top.
            return perStage * (std::clamp(ch.phaseStageCount, 1, kMaxPhaseStages) + 1) +
                   kSilenceSpan / std::max(static_cast<double>(ch.onePoleCoefficient), 1e-5) / rate;
        }
        // Covers the codes built on the two response filters, such as 0, 12 and 18.
        default: return filters;
    }
}


}  // namespace kv25
