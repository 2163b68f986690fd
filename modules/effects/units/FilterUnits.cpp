// Per-sample kernels of the engine-set filter units and their shared drive law.
#include "effects/units/FilterUnits.h"

#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {

namespace {

// Each kernel turns one input sample into one output sample using coefficients the owner has
// already stored in the unit. Filter memory stays in the unit, so each channel needs its own unit
// and must be stepped in sample order. Where a drive gain is passed in, it becomes a cached tanh
// drive ahead of the filter. The feedback loops written out here test for non-finite values, so
// one bad sample cannot circulate forever. The prepare methods at the end only drop design caches
// and set rates, so a design pass has to follow before stepping.
constexpr double kDriveThreshold = 1.000001;  // below this the input passes unshaped

// Infinity minus infinity and NaN minus NaN are both NaN, which compares unequal to 0. This relies
// on strict IEEE arithmetic, as fast-math options may fold the test to true.
inline bool finite(double v) noexcept { return v - v == 0.0; }

// Recomputes the factor only when the gain changed (a NaN always counts as changed).
inline void applyDriveLaw(double& drive, float& cached, float gain) noexcept {
    if (!(gain == cached)) {
        cached = gain;
        drive = driveFactorFor(gain);
    }
}

// Small signals are multiplied by drive and large ones saturate at ±3. With drive 16, an input of
// 0.1 gives 3 tanh(0.533), about 1.46 instead of 1.6.
inline double shape(double x, double drive) noexcept {
    return drive > kDriveThreshold ? 3.0 * std::tanh(drive * x / 3.0) : x;
}

inline double flush30(double v) noexcept { return std::fabs(v) < kFlush30 ? 0.0 : v; }

// A two-state section settles only as a pair: zeroing one word while the other is still above the floor lets
// that one run on through the section's feedback, which keeps the pair cycling just above the floor.
inline void settlePair(double& a, double& b) noexcept {
    if (std::fabs(a) < kFlush30 && std::fabs(b) < kFlush30) a = b = 0.0;
}

// sum of newest[-i] x taps[i] for i < n, with four accumulators so the adds overlap.
inline double dotBackwards(const double* newest, const double* taps, int n) noexcept {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        a0 += newest[-i] * taps[i];
        a1 += newest[-i - 1] * taps[i + 1];
        a2 += newest[-i - 2] * taps[i + 2];
        a3 += newest[-i - 3] * taps[i + 3];
    }
    for (; i < n; ++i) a0 += newest[-i] * taps[i];
    return (a0 + a1) + (a2 + a3);
}

// FIR over the last driven inputs plus the resonator sections; skipZero drops sections whose b0 and b1 are 0.
template <int Sections, bool SkipZero, class Unit>
float resonatorBankStep(Unit& u, float input) noexcept {
    const float drive = u.drive;
    const double x = drive > static_cast<float>(kDriveThreshold) ? 3.0 * std::tanh(drive * static_cast<double>(input) / 3.0)
                                                                   : static_cast<double>(input);
    int pos = u.ringPosition & (kFormantRingLength - 1);
    // Stored before the sums so that taps[0] weights the current sample. A non-finite value stays
    // here until it slides out of the taps' reach, and the output is 0 meanwhile.
    u.ring[pos] = x;
    const int count = u.tapCount < 0 ? 0 : (u.tapCount > kFormantRingLength ? kFormantRingLength : u.tapCount);
    // taps 0..pos read backwards from the write position, the rest wrap to the ring's end
    const int first = count < pos + 1 ? count : pos + 1;
    double sum = dotBackwards(u.ring + pos, u.taps, first);
    // With pos 2 and count 5, the first call reads ring[2], ring[1], ring[0], and this one reads
    // ring[127] and ring[126] with taps[3] and taps[4].
    if (count > first) sum += dotBackwards(u.ring + pos + kFormantRingLength - first, u.taps + first, count - first);
    u.ringPosition = (pos + 1) & (kFormantRingLength - 1);
    for (int i = 0; i < Sections; ++i) {
        const FormantSection& c = u.sections[i];
        double* z = u.states[i];
        if (SkipZero && c.b0 == 0.0 && c.b1 == 0.0) {
            // Clearing a skipped section makes it start from rest when its coefficients return,
            // not from an old resonance.
            z[0] = z[1] = 0.0;
            continue;
        }
        // Transposed direct form II without a b2 term. A section that blows up is reset and left
        // out of the sum, while the others carry on.
        const double y = c.b0 * x + z[0];
        z[0] = c.b1 * x - c.a1 * y + z[1];
        z[1] = -c.a2 * y;
        if (!finite(y)) {
            z[0] = z[1] = 0.0;
            continue;
        }
        sum += y;
    }
    return finite(sum) ? static_cast<float>(sum) : 0.0f;
}

// One trapezoidal state-variable step; false when a state turned non-finite (the stage is then cleared).
template <class S>
inline bool svfStep(S& s, double x, double& band, double& low) noexcept {
    const double d = x - s.ic2;
    band = s.a1 * s.ic1 + s.a2 * d;
    low = s.ic2 + s.a2 * s.ic1 + s.a3 * d;
    // The trapezoidal state update is twice the new output minus the old state. It is tested
    // before being stored, and on failure the caller must not use band or low.
    double n1 = 2.0 * band - s.ic1;
    double n2 = 2.0 * low - s.ic2;
    if (!finite(n1) || !finite(n2)) {
        s.ic1 = s.ic2 = 0.0;
        return false;
    }
    settlePair(n1, n2);
    s.ic1 = n1;
    s.ic2 = n2;
    return true;
}

}  // namespace

double driveFactorFor(float gain) noexcept {
    const double db = 20.0 * std::log10(std::fmax(static_cast<double>(gain), 1.0));  // NaN counts as 1
    // t runs from 1 to 2, so its fourth power runs from 1 to 16. A gain of 2.818 is 9 dB, giving t
    // = 1.5 and a factor of 5.0625.
    const double t = 1.0 + std::fmin(std::fmax(db / 18.0, 0.0), 1.0);
    return t * t * t * t;
}

float tapFilterStep(TapFilterUnit& u, float input) noexcept {
    const double x = input, g = u.g;
    // y4 equals g^4 in + (1 - g)(g^3 s1 + g^2 s2 + g s3 + s4). S is k times the part owed to the
    // states, so it must be taken before the stages overwrite them.
    const double S = u.k * (1.0 - g) * (g * g * g * u.s1 + g * g * u.s2 + g * u.s3 + u.s4);
    const double in = (x - S) * u.inputGain;
    double v = (in - u.s1) * g;
    const double y1 = u.s1 + v;
    u.s1 = flush30(y1 + v);
    v = (y1 - u.s2) * g;
    const double y2 = u.s2 + v;
    u.s2 = flush30(y2 + v);
    v = (y2 - u.s3) * g;
    const double y3 = u.s3 + v;
    u.s3 = flush30(y3 + v);
    v = (y3 - u.s4) * g;
    const double y4 = u.s4 + v;
    u.s4 = flush30(y4 + v);
    double tap;
    if (u.firstStageOnly) {
        tap = u.kind == 1 ? in - y1 : y1;
    } else {
        // With L as the response of one stage, kind 1 is (1 - L)^2 of in, and kind 2 is L(1 - L)
        // or its square. Kind 4 is 1 - 2L + 2L^2, which is 1 at both ends of the spectrum and 0 at
        // the stage cutoff. Kind 5 is (1 - 2L)^2, which changes only phase relative to in.
        switch (u.kind) {
            case 1: tap = in - 2.0 * y1 + y2; break;
            case 2: tap = u.fourStage ? y2 - 2.0 * y3 + y4 : y1 - y2; break;
            case 4: tap = in - 2.0 * y1 + 2.0 * y2; break;
            case 5: tap = in - 4.0 * y1 + 4.0 * y2; break;
            default: tap = u.fourStage ? y4 : y2; break;
        }
    }
    // A non-finite input would otherwise stay in the loop for good.
    if (!(finite(u.s1) && finite(u.s2) && finite(u.s3) && finite(u.s4) && finite(tap))) {
        u.clear();
        return 0.0f;
    }
    // The difference term lifts high frequencies and leaves a constant level alone: an emphasis of
    // 0.5 gives gain 1 at DC and 2 at Nyquist.
    const double out = (tap + u.emphasis * (tap - u.previous)) * u.outputGain;
    u.previous = tap;
    return static_cast<float>(out);
}

float toneFilterStepA(ToneFilterAUnit& u, float input, float driveGain) noexcept {
    applyDriveLaw(u.drive, u.driveGain, driveGain);
    const double x = shape(input, u.drive), g = u.g;
    // The first integrator's output is solved directly from the input and all four states, so the
    // feedback has no sample of delay. b, c and d then follow in chain order.
    const double a = (g * x + u.s0 - u.f1 * u.s1 - u.f2 * u.s2 - u.f3 * u.s3) * u.n;
    const double b = g * a + u.s1;
    const double c = g * b + u.s2;
    const double d = g * c + u.s3;
    auto guard = [](double v) noexcept { return finite(v) ? v : 0.0; };
    // Each bad state is replaced by 0 on its own. The output below still uses the unguarded c and
    // d, and has its own test.
    const double n0 = guard(2.0 * a - u.s0), n1 = guard(2.0 * b - u.s1), n2 = guard(2.0 * c - u.s2), n3 = guard(2.0 * d - u.s3);
    // The four integrators settle together (one zeroed alone would be refilled by the others).
    const bool settled = std::fabs(n0) <= kFlush30 && std::fabs(n1) <= kFlush30 && std::fabs(n2) <= kFlush30 &&
                         std::fabs(n3) <= kFlush30;
    u.s0 = settled ? 0.0 : n0;
    u.s1 = settled ? 0.0 : n1;
    u.s2 = settled ? 0.0 : n2;
    u.s3 = settled ? 0.0 : n3;
    const double y = u.w2 * c + u.w3 * d;
    return finite(y) ? static_cast<float>(y) : 0.0f;
}

float toneFilterStepB(ToneFilterBUnit& u, float input, float driveGain) noexcept {
    applyDriveLaw(u.drive, u.driveGain, driveGain);
    const double x = shape(input, u.drive), g = u.g, o = 1.0 - g;
    // The states' contribution to the fourth stage's output, in nested form. Feedback comes from
    // all four stages whatever poles selects, because poles only picks the output.
    const double S = ((u.s0 * o * g + u.s1 * o) * g + u.s2 * o) * g + u.s3 * o;
    const double y1 = (x - u.k * S) * u.n * g + u.s0 * o;
    const double y2 = u.s1 * o + g * y1;
    const double y3 = u.s2 * o + g * y2;
    const double y4 = u.s3 * o + g * y3;
    u.s0 = 2.0 * y1 - u.s0;
    u.s1 = 2.0 * y2 - u.s1;
    u.s2 = 2.0 * y3 - u.s2;
    u.s3 = 2.0 * y4 - u.s3;
    // A non-finite input would otherwise stay in the loop for good.
    if (!(finite(u.s0) && finite(u.s1) && finite(u.s2) && finite(u.s3))) {
        u.clear();
        return 0.0f;
    }
    double y;
    switch (u.poles) {
        case 1: y = y1; break;
        case 2: y = y2; break;
        case 3: y = y3; break;
        case 4: y = y4; break;
        default: return 0.0f;
    }
    return static_cast<float>(y * u.outputGain);
}

float stateCircuitStep(StateCircuitUnit& u, float input, float driveGain, float variation) noexcept {
    if (!finite(input)) {
        u.clear();
        return 0.0f;
    }
    applyDriveLaw(u.drive, u.driveGain, finite(driveGain) ? driveGain : 1.0f);
    float v = finite(variation) ? variation : 0.0f;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    if (v != u.variation) {
        u.variation = v;
        const double r4 = 4.0 * static_cast<double>(u.resonance);
        // Variation 1 gives gain 1 and variation 0 gives 1 / (1 + 4r). At resonance 0.5,
        // variations 0, 0.5 and 1 give 1/3, 2/3 and 1. Only v is compared, so a new resonance
        // alone does not trigger this.
        u.variationGain = (v * r4 + 1.0) / (r4 + 1.0);
    }
    double h = shape(input, u.drive);
    const int count = u.twoStages ? 2 : 1;
    const double g = u.g;
    for (int i = 0; i < count; ++i) {
        StateCircuitUnit::Stage& s = u.stages[i];
        const double q = i == 0 ? u.damping1 : u.damping2;
        double low = s.low, band = s.band, taps[2];
        // The first half step takes the midpoint between the previous and current input: going
        // from 0 to 1 feeds 0.5, then 1.
        const double inputs[2] = {(h + s.previousInput) * 0.5, h};
        for (int half = 0; half < 2; ++half) {
            // The order matters: low uses the old band, high uses the new low, and band then uses
            // that high. Reordering changes the filter's response and stability.
            low = low + g * band;
            const double high = inputs[half] - low - q * band;
            band = band + g * high;
            taps[half] = u.kind == 1 ? high : (u.kind == 2 ? band : low);
        }
        s.previousInput = h;
        // Averaging both half steps brings the result back to one value per sample, which also
        // feeds the second stage.
        const double out = (taps[0] + taps[1]) * 0.5;
        if (!finite(low) || !finite(band) || !finite(out)) {
            // A failure in either stage clears both, since the second has been fed by the first.
            u.clear();
            return 0.0f;
        }
        settlePair(low, band);
        s.low = low;
        s.band = band;
        h = out;
    }
    return static_cast<float>(h * u.variationGain);
}

float formantBankStep(FormantBankUnit& u, float x) noexcept { return resonatorBankStep<16, true>(u, x); }

// No section is skipped here, so one with a zero numerator still rings down through its feedback.
float vocalBandsStep(VocalBandsUnit& u, float x) noexcept { return resonatorBankStep<5, false>(u, x); }

void VocalBandsUnit::clear() noexcept {
    for (double* z : states) z[0] = z[1] = 0.0;
    for (double& r : ring) r = 0.0;
    ringPosition = 0;
}

float bandFilterStep(BandFilterUnit& u, float input, float driveGain) noexcept {
    // Same caching as applyDriveLaw, repeated because this unit keeps its factor as a float.
    if (!(driveGain == u.driveGain)) {
        u.driveGain = driveGain;
        u.drive = static_cast<float>(driveFactorFor(driveGain));
    }
    float x = u.drive > static_cast<float>(kDriveThreshold) ? 3.0f * std::tanh(u.drive * input / 3.0f) : input;
    x = multimodeFilterStep(u.filterA, x);
    if (u.slope24) x = multimodeFilterStep(u.filterB, x);
    return x * u.outputGain;
}

float morphFilterStep(MorphFilterUnit& u, float input, float driveGain, float morph) noexcept {
    applyDriveLaw(u.drive, u.driveGain, driveGain);
    const double m2 = 2.0 * std::fmin(std::fmax(static_cast<double>(morph), 0.0), 1.0);  // NaN counts as 0
    // Morph 0 weights high and low 0 and 1, 0.25 gives 0.5 and 1, 0.5 gives 1 and 1 (a notch), and
    // 1 gives 1 and 0. The weights apply in both stages.
    const double highWeight = std::fmin(m2, 1.0), lowWeight = std::fmin(2.0 - m2, 1.0);
    double x = shape(input, u.drive);
    for (MorphFilterUnit::Stage& s : u.stages) {
        double band, low;
        if (!svfStep(s, x, band, low)) return 0.0f;
        x = static_cast<float>((x - s.k * band - low) * highWeight + low * lowWeight);
    }
    return static_cast<float>(x);
}

float shelfFilterStep(ShelfFilterUnit& u, float input, float driveGain, float cutBoost) noexcept {
    if (!finite(input)) {
        u.clear();
        return 0.0f;
    }
    applyDriveLaw(u.drive, u.driveGain, finite(driveGain) ? driveGain : 1.0f);
    const double x = shape(input, u.drive);
    double band, low;
    // The filter steps even when the gain turns out to be 1, so its states follow the signal and
    // are current once cutBoost moves.
    if (!svfStep(u, x, band, low)) return 0.0f;
    if (!finite(cutBoost)) return static_cast<float>(x);
    const double c = std::fmin(std::fmax(static_cast<double>(cutBoost), 0.0), 1.0);
    const double c2 = 2.0 * c - 1.0;
    // The cubic is flat around the centre and steeper for boost: cutBoost 0, 0.25, 0.5, 0.75 and 1
    // give G = 0, 0.875, 1, 2 and 9.
    const double G = (c2 < 0.0 ? 1.0 : 8.0) * c2 * c2 * c2 + 1.0;
    if (G == 1.0) return static_cast<float>(x);
    // x - k band - low is the high-pass part, so G scales that part and the rest passes unchanged.
    return static_cast<float>(x + (G - 1.0) * (x - u.k * band - low));
}

void ToneFilterAUnit::prepare(double rate, int) noexcept {
    sampleRate = rate;
    // No valid setting equals -1, so the next design cannot be skipped as unchanged. The drive
    // cache is kept because the drive law does not depend on the rate.
    cutoff = resonance = -1.0f;
    voicing = -1;
    clear();
}

void ToneFilterBUnit::prepare(double rate, int) noexcept {
    sampleRate = rate;
    cutoff = resonance = -1.0f;
    // The pole count is part of the design key, so it is invalidated along with cutoff and
    // resonance.
    designedPoles = -1;
    clear();
}

void BandFilterUnit::prepare(double rate, int) noexcept {
    sampleRate = rate;
    filterA.prepare(rate);
    filterB.prepare(rate);
    // Marks the band as undesigned; gains, slope and drive keep their values.
    kind = -1;
    cutoff = resonance = -1.0f;
}

}  // namespace kv25
