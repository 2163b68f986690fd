// Control-rate updates, steps and tails of the engine-set filter types' units.
#include "effects/units/FilterSetUnits.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/units/FiveBandEq.h"
#include "effects/units/FormantBank.h"
#include "effects/units/ToneFilterDesigns.h"

namespace kv25 {
namespace {

// Turns control values into coefficients for a family of filter units, runs the per-sample step of
// some of them, and estimates how long they ring once their input stops. A unit is prepared with
// its rate, then updated, then stepped. Several updates return early when the clamped values match
// the stored ones, so preparation resets the stored values to let a rate change through. Many
// tails read the coefficients back, find the decay of the slowest pole and pass it to one shared
// formula. A two-channel set at the end picks among five of these filter kinds by sub-mode.
constexpr double kDriveThreshold = 1.000001;  // below this the input passes unshaped
// ln(32 / 1.17549435e-38): from the slot's bound to below the smallest normal float.
constexpr double kTailNepers = 90.8;
constexpr double kTailMargin = 0.05;  // s

// Infinity or NaN minus itself is NaN, which equals nothing. The test relies on IEEE arithmetic,
// so finite-math optimisation would defeat it.
inline bool finite(double v) noexcept { return v - v == 0.0; }

// Non-finite gives the fallback; NaN-free clamps otherwise.
inline float clampOr(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::fmin(std::fmax(v, lo), hi) : fallback;
}
// fmax/fmin order: a NaN lands on the lower limit.
inline float clampLow(float v, float lo, float hi) noexcept { return std::fmin(std::fmax(v, lo), hi); }

// Decay of a two-pole section s^2 + k wc s + wc^2.
double sectionDecay(double wc, double k) noexcept {
    // Below z = 1 the poles are a complex pair with real part -z wc; from 1 up they are real and
    // the slower one counts. Both k = 1 and k = 2.5 give 0.5 wc.
    const double z = 0.5 * k;
    return z < 1.0 ? z * wc : wc * (z - std::sqrt(z * z - 1.0));
}

// Analog corner of a trapezoidal integrator gain g = tan(pi fc / rate).
inline double cornerOf(double g, double rate) noexcept { return 2.0 * rate * std::atan(g); }

// Slowest decay of s^4 + a1 s^3 + a2 s^2 + a3 s + a4 (times wc), by Durand-Kerner iteration.
double quarticDecay(double wc, double a1, double a2, double a3, double a4) noexcept {
    using C = std::complex<double>;
    auto p = [&](C s) { return (((s + a1) * s + a2) * s + a3) * s + a4; };
    // The starting guesses are the first four powers of 0.4 + 0.9i: distinct and not real, so the
    // estimates can separate and reach complex roots.
    C z[4] = {C(0.4, 0.9), C(0.4, 0.9) * C(0.4, 0.9), C(0.4, 0.9) * C(0.4, 0.9) * C(0.4, 0.9), C(0.4, 0.9) * C(0.4, 0.9) * C(0.4, 0.9) * C(0.4, 0.9)};
    for (int it = 0; it < 200; ++it)
        for (int i = 0; i < 4; ++i) {
            C d = 1.0;
            for (int j = 0; j < 4; ++j)
                if (j != i) d *= z[i] - z[j];
            // Two estimates that coincide make the product 0; that root then waits for a later
            // pass, with no division by zero.
            if (std::abs(d) > 0.0) z[i] -= p(z[i]) / d;
        }
    // A root in the right half-plane makes the result negative, which decaySeconds turns into an
    // infinite tail.
    double slowest = 1e300;
    for (const C& s : z) slowest = std::min(slowest, -s.real());
    return slowest * wc;
}

// Small signals gain the full drive while the output stays within -3 .. 3: a drive of 4 takes 1 to
// about 2.61.
inline double drivenInput(double drive, double x) noexcept { return drive > kDriveThreshold ? 3.0 * std::tanh(drive * x / 3.0) : x; }

void designTptStage(MorphFilterUnit::Stage& s, double g, double q) noexcept {
    // k is the damping, the inverse of Q. Dividing by 1 + g (g + k) solves the stage's feedback
    // within the same sample, so a1 to a3 must be recomputed together whenever g or q changes.
    s.k = 1.0 / q;
    s.a1 = 1.0 / (1.0 + g * (g + s.k));
    s.a2 = s.a1 * g;
    s.a3 = s.a2 * g;
}

// Q of the resonance law of types 51 and 52: 0.5 / (1 - r^0.25).
inline double resonanceQ(float r) noexcept { return 0.5 / (1.0 - std::pow(static_cast<double>(r), 0.25)); }

}  // namespace

// Sigma is in nepers per second, and the time allowed is twice what the plain decay needs: 1000
// gives about 0.23 s. Zero, negative or NaN decay counts as endless.
double decaySeconds(double sigma) noexcept {
    if (!(sigma > 0.0)) return std::numeric_limits<double>::infinity();
    return 2.0 * kTailNepers / sigma + kTailMargin;
}

// Counts trips round a loop until the bound has shrunk to the smallest normal float, plus one. A
// loop gain of 0.5 and a bound of 1 give 126 + 1 passes; a gain of 1 or more, or NaN, has no end.
double feedbackPasses(double loop, double bound) noexcept {
    if (!(loop < 1.0)) return std::numeric_limits<double>::infinity();
    return loop > 0.0 ? std::log(1.17549435e-38 / bound) / std::log(loop) + 1.0 : 1.0;
}

// The decay of the slowest pole pair of four equal poles in a feedback loop: the full wc without
// feedback, about 0.29 wc at k = 1 and 0 at k = 4, where the loop sustains itself.
double loopDecay(double wc, double k) noexcept {
    return wc * (1.0 - 0.7071067811865476 * std::pow(std::fmax(k, 0.0), 0.25));
}

// Spans 18 dB: 0 percent gives a gain of 1, 50 percent about 2.82 and 100 percent about 7.94.
float driveGainForPercent(float percent) noexcept { return static_cast<float>(std::pow(10.0, 0.009 * static_cast<double>(percent))); }

void updateTapFilter(TapFilterUnit& u, int kind, float cutoff, float resonance) noexcept {
    const double fc = std::fmin(std::fmax(static_cast<double>(cutoff), 8.0), 0.48 * u.sampleRate);
    const double r = std::fmin(std::fmax(static_cast<double>(resonance), 0.0), 1.0);
    const int32_t k = kind == 1 ? 1 : 0;
    if (u.firstStageOnly && k == u.kind && fc == u.cutoff && r == u.resonance) return;
    u.firstStageOnly = 1;
    u.kind = k;
    u.emphasis = -0.105;
    u.outputGain = 1.0 + 0.29 * r;
    // Held at 3.95 from a resonance of 0.9875 up, because at 4 the decay in loopDecay reaches 0.
    u.k = std::fmin(4.0 * r, 3.95);
    const double w = kPi * fc / u.sampleRate;
    // w is the plain angle without a tangent, and g maps it below 1: 1 kHz at 48 kHz gives w of
    // about 0.0654 and g of about 0.0614.
    u.g = w / (1.0 + w);
    const double g2 = u.g * u.g;
    u.inputGain = 1.0 / (1.0 + u.k * g2 * g2);
    u.cutoff = fc;
    u.resonance = r;
}

void TapFilterUnit::prepare(double rate, int) noexcept {
    *this = TapFilterUnit{};
    sampleRate = rate;
}

double TapFilterUnit::tailSeconds() const noexcept {
    const TapFilterUnit& u = *this;
    const double w = u.g / (1.0 - u.g);  // back from g = w / (1 + w)
    return decaySeconds(loopDecay(2.0 * u.sampleRate * std::atan(w), u.k));
}

void setRingCarrier(RingUnit& u, float hz) noexcept {
    const double f = std::isfinite(hz) ? std::fmin(std::fmax(static_cast<double>(hz), 1.0), 0.44 * u.sampleRate) : 1000.0;
    u.increment = f / u.sampleRate;
}

float ringStep(RingUnit& u, float x, float driveGain) noexcept {
    // The drive factor is worked out again only when the gain changes; the negated comparison lets
    // NaN through to that branch too.
    if (!(driveGain == u.driveGain)) {
        u.driveGain = driveGain;
        u.drive = driveFactorFor(driveGain);
    }
    const double out = std::sin(kTwoPi * u.phase) * drivenInput(u.drive, x) * 1.03175;
    const double next = u.phase + u.increment;
    u.phase = next - std::floor(next);
    return static_cast<float>(out);
}

void updateMorphFilter(MorphFilterUnit& u, float cutoff, float resonance) noexcept {
    const float fc = clampLow(cutoff, 1.0f, static_cast<float>(0.44 * u.sampleRate));
    const float r = clampLow(resonance, 0.0f, 0.995f);
    if (fc == u.cutoff && r == u.resonance) return;
    u.cutoff = fc;
    u.resonance = r;
    // The Q is 0.5 at resonance 0, 1 at 0.0625 and about 399 at the 0.995 cap, which keeps the law
    // off its division by zero at 1. The second stage follows the first up to Q 1 and stays there.
    const double q1 = resonanceQ(r), q2 = std::fmin(1.0, q1);
    u.q1 = static_cast<float>(q1);
    u.q2 = static_cast<float>(q2);
    const double g = std::tan(kPi * fc / u.sampleRate);
    designTptStage(u.stages[0], g, q1);
    designTptStage(u.stages[1], g, q2);
}

void updateShelfFilter(ShelfFilterUnit& u, float cutoff, float resonance) noexcept {
    // Non-finite values fall back to 1000 Hz and no resonance here, whereas the morph filter's
    // clamp sends NaN to its lower limits.
    const float fc = clampOr(cutoff, 1.0f, static_cast<float>(0.44 * u.sampleRate), 1000.0f);
    const float r = clampOr(resonance, 0.0f, 0.995f, 0.0f);
    if (fc == u.cutoff && r == u.resonance) return;
    u.cutoff = fc;
    u.resonance = r;
    u.q = resonanceQ(r);
    u.k = 1.0 / u.q;
    const double g = std::tan(kPi * fc / u.sampleRate);
    u.a1 = 1.0 / (1.0 + g * (g + u.k));
    u.a2 = u.a1 * g;
    u.a3 = u.a2 * g;
}

void RingUnit::prepare(double rate, int) noexcept {
    *this = RingUnit{};
    sampleRate = rate;
    // In cycles per sample, so the carrier scales with the rate until setRingCarrier is called;
    // call that after preparation, which overwrites the increment.
    increment = 0.123;
}

void MorphFilterUnit::prepare(double rate, int) noexcept {
    *this = MorphFilterUnit{};
    sampleRate = rate;
}

void ShelfFilterUnit::prepare(double rate, int) noexcept {
    *this = ShelfFilterUnit{};
    sampleRate = rate;
}

double MorphFilterUnit::tailSeconds() const noexcept {
    const MorphFilterUnit& u = *this;
    const double wc = cornerOf(std::tan(kPi * std::fmax(u.cutoff, 1.0f) / u.sampleRate), u.sampleRate);
    return decaySeconds(std::fmin(sectionDecay(wc, u.stages[0].k), sectionDecay(wc, u.stages[1].k)));
}

double ShelfFilterUnit::tailSeconds() const noexcept {
    const ShelfFilterUnit& u = *this;
    const double wc = cornerOf(std::tan(kPi * std::fmax(u.cutoff, 1.0f) / u.sampleRate), u.sampleRate);
    return decaySeconds(sectionDecay(wc, u.k));
}

void updatePeakUnit(PeakFilterUnit& u, float cutoff, float resonance, float driveAmount, float variation) noexcept {
    const float fc = clampOr(cutoff, 1.0f, static_cast<float>(0.44 * u.sampleRate), 1000.0f);
    const float r = clampOr(resonance, 0.0f, 0.995f, 0.0f);
    if (fc != u.cutoff || r != u.resonance) {
        u.cutoff = fc;
        u.resonance = r;
        // The angle is halved because the step runs the filter twice per sample.
        u.g = 2.0 * std::sin(kPi * fc / (2.0 * u.sampleRate));
        // Here q is a damping, so smaller means more resonant. The first term is the stability
        // limit of this filter form: at 0.44 x rate g is about 1.27 and the limit about 0.93,
        // which overrides the 2 that zero resonance asks for.
        u.q = std::fmin(2.0 / u.g - u.g / 2.0, 2.0 * (1.0 - std::pow(static_cast<double>(r), 0.25)));
    }
    const float a = clampOr(driveAmount, 0.0f, 1.0f, 0.0f);
    if (a != u.driveAmount) {
        u.driveAmount = a;
        const double d1 = static_cast<double>(a) + 1.0;
        u.drive = d1 * d1 * d1 * d1;
    }
    const float v = clampOr(variation, 0.0f, 1.0f, 0.0f);
    u.variation = v;
    // Variation 1 leaves the level alone, and lower values cut it more as resonance rises: at
    // resonance 0.5 and variation 0 the gain is 1/3.
    const double r4 = 4.0 * static_cast<double>(r);
    u.variationGain = (r4 * v + 1.0) / (r4 + 1.0);
}

float peakFilterStep(PeakFilterUnit& u, float input) noexcept {
    if (!finite(input)) {
        u.clear();
        return 0.0f;
    }
    const double x = drivenInput(u.drive, input), g = u.g, q = u.q;
    // Two half-steps per sample: the first is fed the mean of the previous and current shaped
    // input, the second the current one. Within a half-step the order low, high, band matters, as
    // each uses the value just computed. The output averages both half-steps.
    const double low1 = u.low + g * u.band;
    const double high1 = (x + u.previous) * 0.5 - low1 - q * u.band;
    const double band1 = u.band + g * high1;
    const double low2 = low1 + g * band1;
    const double high2 = x - low2 - q * band1;
    const double band2 = band1 + g * high2;
    u.previous = x;
    const double out = ((low2 + high2 + band2) + (low1 + high1 + band1)) * 0.5;
    if (!finite(low2) || !finite(band2) || !finite(out)) {
        u.clear();
        return 0.0f;
    }
    // Low and band settle as a pair (one zeroed alone keeps the other cycling just above the floor).
    const bool settled = std::fabs(low2) < kFlush30 && std::fabs(band2) < kFlush30;
    u.low = settled ? 0.0 : low2;
    u.band = settled ? 0.0 : band2;
    return static_cast<float>(out * u.variationGain);
}

void PeakFilterUnit::prepare(double rate, int) noexcept {
    *this = PeakFilterUnit{};
    sampleRate = rate;
}

double PeakFilterUnit::tailSeconds() const noexcept {
    return decaySeconds(sectionDecay(kTwoPi * std::fmax(cutoff, 1.0f), q));
}

// The low bit of the mode picks one or two stages and the rest the kind, so mode 3 is kind 1 with
// two stages. Both are stored before the early return, so a mode change alone still takes effect.
// The rate is not compared; preparation has to come first when it changes.
void updateStateCircuit(StateCircuitUnit& u, double rate, int mode, float cutoff, float resonance) noexcept {
    const int m = std::clamp(mode, 0, 5);
    u.kind = m / 2;
    u.twoStages = (m & 1) ? 1 : 0;
    const float fc = clampOr(cutoff, 1.0f, static_cast<float>(0.44 * rate), 1000.0f);
    const float r = clampOr(resonance, 0.0f, 0.995f, 0.0f);
    if (fc == u.cutoff && r == u.resonance) return;
    u.cutoff = fc;
    u.resonance = r;
    u.variation = -1.0f;  // the variation gain follows the resonance
    u.g = 2.0 * std::sin(kPi * fc / (2.0 * rate));
    const double limit = 2.0 / u.g - u.g / 2.0;
    // t falls from 1 towards 0 as resonance rises. At resonance 0 both dampings ask for 2; at
    // 0.0625, t = 0.5 asks for 1 and 1.25. The second never asks for less than 1, so the first
    // carries the sharp peak.
    const double t = 1.0 - std::pow(static_cast<double>(r), 0.25);
    u.damping1 = std::fmin(limit, 2.0 * t);
    u.damping2 = std::fmin(limit, t * t + 1.0);
}

void StateCircuitUnit::prepare(double, int) noexcept { *this = StateCircuitUnit{}; }

double StateCircuitUnit::tailSeconds() const noexcept {
    const double wc = kTwoPi * std::fmax(cutoff, 1.0f);
    return decaySeconds(std::fmin(sectionDecay(wc, damping1), sectionDecay(wc, damping2)));
}

void updateDualBand(DualBandEqUnit& u, const float* c) noexcept {
    // Compares the raw values, so a NaN among them never matches and the sections are designed
    // again at each call.
    if (u.valid && std::equal(c, c + 8, u.applied.begin())) return;
    std::copy(c, c + 8, u.applied.begin());
    u.valid = true;
    static constexpr int kLowKinds[3] = {kBiquadLowShelf, kBiquadBell, kBiquadHighPass};
    static constexpr int kHighKinds[3] = {kBiquadHighShelf, kBiquadBell, kBiquadLowPass};
    for (int b = 0; b < 2; ++b) {
        const int choice = std::clamp(saturatingRound(static_cast<double>(c[6 + b])), 0, 2);
        const int kind = (b == 0 ? kLowKinds : kHighKinds)[choice];
        const double w = std::fmin(std::fmax(static_cast<double>(c[3 * b + 2]) / 100.0, 0.0), 1.0);
        // A width of 50 percent gives a q of about 0.62 for a shelf and 1.28 for the other kinds;
        // at 100 percent these become about 2.14 and 19.
        const double q = choice == 0 ? 1.741592653589793 * w * w * w + 0.4 : 18.9 * w * w * w * w + 0.1;
        designBiquadSection(u.sections[b], u.sampleRate, kind, c[3 * b], c[3 * b + 1], static_cast<float>(q));
    }
}

void DualBandEqUnit::prepare(double rate, int) noexcept {
    *this = DualBandEqUnit{};
    sampleRate = rate;
}

double DualBandEqUnit::tailSeconds() const noexcept {
    return (biquadRingSamples(sections[0]) + biquadRingSamples(sections[1])) / sampleRate + kTailMargin;
}

void FormantBankUnit::prepare(double sampleRate, int) noexcept {
    rate = sampleRate;
    // With -1 in the caches, settings of 0 or more no longer match after a rate change and are
    // worked out afresh.
    cachedPosition = cachedStructure = cachedVariation = cachedDrive = -1.0f;
    clearFormantBank(*this);
}

void FormantBankUnit::reset() noexcept { clearFormantBank(*this); }

// The slowest section's decay plus the FIR's length.
template <int Sections>
double resonatorBankTail(const FormantSection (&sections)[Sections], double rate) noexcept {
    // The pole radius is the root of a2, hence the half: a2 = 0.98 at 48 kHz decays at about 485
    // nepers per second. Sections with a2 of 0 or less are skipped, as they have no such
    // logarithm.
    double sigma = 1e300;
    for (const FormantSection& s : sections)
        if (s.a2 > 0.0) sigma = std::fmin(sigma, -0.5 * std::log(s.a2) * rate);
    return decaySeconds(sigma) + kFormantRingLength / rate;
}

double FormantBankUnit::tailSeconds() const noexcept { return resonatorBankTail(sections, rate); }

void VocalBandsUnit::prepare(double sampleRate, int) noexcept {
    rate = sampleRate;
    cachedPosition = cachedStructure = cachedResonance = cachedDrive = -1.0f;
    clear();
}

double VocalBandsUnit::tailSeconds() const noexcept { return resonatorBankTail(sections, rate); }

double ToneFilterBUnit::tailSeconds() const noexcept {
    return decaySeconds(loopDecay(cornerOf(g / (1.0 - g), sampleRate), k));
}

double BandFilterUnit::tailSeconds() const noexcept {
    // This q is a true Q and is inverted into a damping, unlike the peak filter's q, which already
    // is one.
    return decaySeconds(sectionDecay(kTwoPi * std::fmax(cutoff, 1.0f), 1.0 / std::fmax(q, 0.01f)));
}

double ToneFilterAUnit::tailSeconds() const noexcept {
    return decaySeconds(quarticDecay(cornerOf(g, sampleRate), a1, a2, a3, a4));
}

void ToneSetUnit::prepare(double rate, int) {
    sampleRate = rate;
    for (int ch = 0; ch < 2; ++ch) {
        bands[ch].prepare(rate);
        ladders[ch].prepare(rate);
        resonators[ch].prepare(rate);
        combs[ch].prepare(rate);
        vocals[ch].prepare(rate);
        setupVocalBands(vocals[ch], 0.0f, 0.0f, 0.0f, 0.0f);
    }
    subMode = 0;
    driveGain = 1.0f;
    reset();
}

void ToneSetUnit::reset() noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        bands[ch].clear();
        ladders[ch].clear();
        resonators[ch].clear();
        combs[ch].reset();
        vocals[ch].clear();
    }
}

// Both channels receive the same settings, so channel 0 answers for both. The sub-mode ranges must
// match those of the update and the step.
double ToneSetUnit::tailSeconds() const noexcept {
    if (subMode <= 3) return ladders[0].tailSeconds();
    if (subMode <= 9) return bands[0].tailSeconds();
    if (subMode <= 11) return resonators[0].tailSeconds();
    if (subMode == 12) return combs[0].tailSeconds();
    return vocals[0].tailSeconds();
}

void updateToneFilters(ToneSetUnit& u, const float* c, int mode) noexcept {
    const int m = std::clamp(mode, 0, 13);
    // Compared before the new sub-mode is stored, so the comb and vocal states are cleared on
    // entry and not at each control update.
    if (m != u.subMode) {
        if (m == 12) for (CombBank& bank : u.combs) bank.reset();
        if (m == 13) for (VocalBandsUnit& v : u.vocals) v.clear();
    }
    u.subMode = m;
    u.driveGain = driveGainForPercent(clampLow(c[2], 0.0f, 100.0f));
    const float resonance = c[1] / 100.0f;
    for (int ch = 0; ch < 2; ++ch) {
        if (m <= 3) {
            designLadder(u.ladders[ch], m + 1, c[0], resonance);
        } else if (m <= 9) {
            // Sub-modes 4 to 9 form three kinds in two variants: 7 gives kind 1 with the flag set.
            setupSvfBand(u.bands[ch], (m - 4) / 2, (m & 1) ? 1 : 0, c[0], resonance);
        } else if (m <= 11) {
            designResonator(u.resonators[ch], m - 10, c[0], resonance);
        } else if (m == 12) {
            setupCombBank(u.combs[ch], c[0], resonance, c[3] / 100.0f, c[2] / 100.0f);
        } else {
            setupVocalBands(u.vocals[ch], c[0] / 100.0f, c[3] / 100.0f, resonance, c[2] / 100.0f);
        }
    }
}

float toneSetStep(ToneSetUnit& u, float x, int ch) noexcept {
    switch (u.subMode) {
        case 13: return vocalBandsStep(u.vocals[ch], x);
        case 12: return u.combs[ch].process(x);
        case 10:
        case 11: return toneFilterStepA(u.resonators[ch], x, u.driveGain);
        case 0:
        case 1:
        case 2:
        case 3: return toneFilterStepB(u.ladders[ch], x, u.driveGain);
        default: return bandFilterStep(u.bands[ch], x, u.driveGain);
    }
}

}  // namespace kv25
