// Micro filters: LP1 (two sections), LP2 and HP in series at twice the rate, saturated, decimated by 2.
#include "audio/AnalogMicroFilters.h"
#include "parameters/ModulePins.h"
#include "dsp/Numeric.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"
#include "dsp/PitchLaw.h"

namespace {

constexpr double kButterworthQ = 0.70710678118654757;  // 1/sqrt(2)
constexpr double kStateLimit = 1e8;                    // a section beyond this has run away
constexpr double kSaturatorScale = 20.0;               // the tanh knee sits at 20 (full scale is 1)
constexpr double kSaturatorInputLimit = 40.0;          // in units of the scale; tanh is flat long before
constexpr double kCeilingFraction = 0.43;              // of the host rate: keeps LP cutoffs clear of 2x Nyquist
constexpr double kFloorHz = 10.0;
constexpr double kSmoothingSeconds = 0.004;

// Q grows with the square of resonance: LP1 reaches 4.7071 per section, LP2 and HP 7.7071.
constexpr double kLp1ResonanceQ = 4.0;
constexpr double kLp2HpResonanceQ = 7.0;

// Lanes are left and right; both run through one piece of code.
struct Lanes {
    __m128d ic1, ic2;
};

inline Lanes load(const SvfCoefficients& s) noexcept { return {_mm_loadu_pd(s.ic1), _mm_loadu_pd(s.ic2)}; }

inline void store(SvfCoefficients& s, const Lanes& l) noexcept {
    _mm_storeu_pd(s.ic1, l.ic1);
    _mm_storeu_pd(s.ic2, l.ic2);
}

inline __m128d absolute(__m128d x) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }

struct StepResult {
    __m128d low, band, ok;  // ok: all-ones in a lane whose state stayed finite and within the limit
};

// One trapezoidal step; a lane whose new state is non-finite or beyond the limit is cleared.
inline StepResult sectionStep(const SvfCoefficients& s, Lanes& st, __m128d in) noexcept {
    const __m128d a1 = _mm_set1_pd(s.a1), a2 = _mm_set1_pd(s.a2), a3 = _mm_set1_pd(s.a3), two = _mm_set1_pd(2.0);
    const __m128d e = _mm_sub_pd(in, st.ic2);
    const __m128d band = _mm_add_pd(_mm_mul_pd(a1, st.ic1), _mm_mul_pd(a2, e));
    const __m128d low = _mm_add_pd(_mm_add_pd(st.ic2, _mm_mul_pd(a2, st.ic1)), _mm_mul_pd(a3, e));
    const __m128d n1 = _mm_sub_pd(_mm_mul_pd(two, band), st.ic1);
    const __m128d n2 = _mm_sub_pd(_mm_mul_pd(two, low), st.ic2);
    const __m128d limit = _mm_set1_pd(kStateLimit);
    // A NaN compares false, so it clears its lane too.
    const __m128d ok = _mm_and_pd(_mm_cmple_pd(absolute(n1), limit), _mm_cmple_pd(absolute(n2), limit));
    // A lane whose two words have both decayed below 1e-25 becomes 0, so a held voice in silence never runs
    // on subnormal numbers. Flushing one word alone would leave the other a slow leak instead of a resonance.
    const __m128d flush = _mm_set1_pd(kv25::kFlush25);
    const __m128d keep = _mm_and_pd(ok, _mm_or_pd(_mm_cmpge_pd(absolute(n1), flush), _mm_cmpge_pd(absolute(n2), flush)));
    st.ic1 = _mm_and_pd(keep, n1);
    st.ic2 = _mm_and_pd(keep, n2);
    return {low, band, ok};
}

inline double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

// The saturated oversampled sample of one channel, pushed into its decimator; the saturator's input and
// the pushed value are flushed like the sections' states.
inline void saturateAndPush(kv25::AdaaTanh& saturator, kv25::Decimator2x& decimator, double hpOut) noexcept {
    const double u = std::clamp(finiteOrZero(hpOut / kSaturatorScale), -kSaturatorInputLimit, kSaturatorInputLimit);
    const double y = finiteOrZero(kSaturatorScale * saturator.process(kv25::flushBelow(u, kv25::kFlush25)));
    decimator.push(kv25::flushBelow(y, kv25::kFlush25));
}

}  // namespace

void SvfCoefficients::update(double cutoff, double q, double rate) noexcept {
    if (cutoff == cachedCutoff && q == cachedQ && rate == cachedRate) return;
    cachedCutoff = cutoff;
    cachedQ = q;
    cachedRate = rate;
    const double g = std::tan(kv25::kPi * cutoff / rate);
    k = 1.0 / q;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

void SvfCoefficients::adoptCoefficients(const SvfCoefficients& from) noexcept {
    a1 = from.a1;
    a2 = from.a2;
    a3 = from.a3;
    k = from.k;
    cachedCutoff = from.cachedCutoff;
    cachedQ = from.cachedQ;
    cachedRate = from.cachedRate;
}

AnalogMicroFilters::AnalogMicroFilters() {
    registerPin(kv25::pinId(kv25::microFiltersModule, "Original L"), &originalL_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Original R"), &originalR_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Raw L"), &rawL_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Raw R"), &rawR_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP1 cutoff"), &lp1Cutoff_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP1 resonance"), &lp1Resonance_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP2 cutoff"), &lp2Cutoff_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP2 resonance"), &lp2Resonance_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "HP cutoff"), &hpCutoff_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "HP resonance"), &hpResonance_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Voice active"), &voiceActive_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "L out"), &outL_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "R out"), &outR_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Preset reset"), &presetReset_);
}

void AnalogMicroFilters::resetState(MicroFilterState& state) noexcept {
    for (SvfCoefficients* s : {&state.lp1a, &state.lp1b, &state.lp2, &state.hp}) {
        s->ic1[0] = s->ic1[1] = 0.0;
        s->ic2[0] = s->ic2[1] = 0.0;
    }
    for (int c = 0; c < 2; ++c) {
        state.saturator[c].clear();
        state.decimator[c].clear();
        state.previousInput[c] = 0.0;
    }
    state.primed = false;
    state.mono = true;
}

void AnalogMicroFilters::updatePins() {
    if (!started_) {
        state_.sampleRate = hostSampleRate();
        state_.smoothingStep = 1.0 - std::exp(-1.0 / (kSmoothingSeconds * state_.sampleRate));
        state_.decimator[0].build();
        state_.decimator[1].build();
        resetState(state_);
        started_ = true;
    }
    const bool active = voiceActive_.getValue() > 0.0f;
    if ((active && !lastVoiceActive_) || presetReset_.getValue() != lastPresetReset_) resetState(state_);
    lastPresetReset_ = presetReset_.getValue();
    lastVoiceActive_ = active;

    setOutputStreaming(outL_, active);
    setOutputStreaming(outR_, active);
    reportLatency(enhanced_.getValue() > 0.5f ? kLatency : 0);
    selectRenderBlock(&AnalogMicroFilters::renderBlock);
    allowSleep(!active);
}

void AnalogMicroFilters::filterSample(MicroFilterState& state, float& left, float& right, const float cutoffs[3],
                                      const float resonances[3]) noexcept {
    // Controls: 2^x only when a raw cutoff changes; every smoothed value follows its target by the 4 ms step.
    for (int j = 0; j < MicroFilterState::kFilters; ++j) {
        const double raw = cutoffs[j];
        if (!(state.primed && raw == state.lastRawCutoff[j])) {
            state.lastRawCutoff[j] = raw;
            const double v = std::clamp(kv25::pitchOctaves(std::isfinite(raw) ? raw : 0.5), -16.0, 16.0);
            const double hz = std::min(kv25::hzOfOctaves(v), kCeilingFraction * state.sampleRate);
            state.cutoffTarget[j] = std::max(hz, kFloorHz);
        }
        const double r = std::clamp(finiteOrZero(resonances[j]), 0.0, 1.0);
        if (!state.primed) {
            state.smoothedCutoff[j] = state.cutoffTarget[j];
            state.smoothedResonance[j] = r;
        } else {
            state.smoothedCutoff[j] += (state.cutoffTarget[j] - state.smoothedCutoff[j]) * state.smoothingStep;
            state.smoothedResonance[j] += (r - state.smoothedResonance[j]) * state.smoothingStep;
        }
    }
    state.primed = true;

    const double rate = 2.0 * state.sampleRate;
    const double* rs = state.smoothedResonance;
    state.lp1a.update(state.smoothedCutoff[0], kButterworthQ + kLp1ResonanceQ * (rs[0] * rs[0]), rate);
    state.lp1b.adoptCoefficients(state.lp1a);  // same inputs, same coefficients: one tan
    state.lp2.update(state.smoothedCutoff[1], kButterworthQ + kLp2HpResonanceQ * (rs[1] * rs[1]), rate);
    state.hp.update(state.smoothedCutoff[2], kButterworthQ + kLp2HpResonanceQ * (rs[2] * rs[2]), rate);

    const double inL = finiteOrZero(left), inR = finiteOrZero(right);
    if (state.mono && inL != inR) {
        // The channels part: the right one continues from where the shared (left) evaluation stands.
        for (SvfCoefficients* s : {&state.lp1a, &state.lp1b, &state.lp2, &state.hp}) {
            s->ic1[1] = s->ic1[0];
            s->ic2[1] = s->ic2[0];
        }
        state.decimator[1] = state.decimator[0];
        state.saturator[1] = state.saturator[0];
        state.previousInput[1] = state.previousInput[0];
        state.mono = false;
    }

    // Both lanes always run (the right one idles on the left's values while mono); only the scalar
    // saturator and decimator of the right channel are skipped while mono.
    Lanes lp1a = load(state.lp1a), lp1b = load(state.lp1b), lp2 = load(state.lp2), hp = load(state.hp);
    const __m128d in = _mm_set_pd(inR, inL);
    const __m128d previous = _mm_loadu_pd(state.previousInput);
    const __m128d delta = _mm_sub_pd(in, previous);
    const __m128d hpK = _mm_set1_pd(state.hp.k);
    __m128d hpOut[2];
    for (int s = 1; s <= 2; ++s) {
        // Linear interpolation: the midpoint, then the new input.
        const __m128d xs = _mm_add_pd(previous, _mm_mul_pd(_mm_mul_pd(delta, _mm_set1_pd(s)), _mm_set1_pd(0.5)));
        StepResult r = sectionStep(state.lp1a, lp1a, xs);
        __m128d y = _mm_and_pd(r.ok, r.low);
        r = sectionStep(state.lp1b, lp1b, y);
        y = _mm_and_pd(r.ok, r.low);
        r = sectionStep(state.lp2, lp2, y);
        y = _mm_and_pd(r.ok, r.low);
        r = sectionStep(state.hp, hp, y);
        hpOut[s - 1] = _mm_and_pd(r.ok, _mm_sub_pd(_mm_sub_pd(y, _mm_mul_pd(hpK, r.band)), r.low));
    }
    // The saturators run after both steps of the sections: their latency then overlaps the filter chain's.
    for (const __m128d& h : hpOut) saturateAndPush(state.saturator[0], state.decimator[0], _mm_cvtsd_f64(h));
    if (!state.mono)
        for (const __m128d& h : hpOut) saturateAndPush(state.saturator[1], state.decimator[1], _mm_cvtsd_f64(_mm_unpackhi_pd(h, h)));
    store(state.lp1a, lp1a);
    store(state.lp1b, lp1b);
    store(state.lp2, lp2);
    store(state.hp, hp);
    _mm_storeu_pd(state.previousInput, in);

    if (state.mono) {
        left = right = state.decimator[0].output();
    } else {
        const auto [l, r] = state.decimator[0].outputStereo(state.decimator[1]);
        left = l;
        right = r;
    }
}

void AnalogMicroFilters::renderBlock(int count) noexcept {
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    if (!(voiceActive_.getValue() > 0.0f)) {
        std::fill(outL, outL + count, 0.0f);
        std::fill(outR, outR + count, 0.0f);
        return;
    }
    if (enhanced_.getValue() < 0.5f) {
        std::copy(originalL_.getBuffer(), originalL_.getBuffer() + count, outL);
        std::copy(originalR_.getBuffer(), originalR_.getBuffer() + count, outR);
        return;
    }
    const float* rawL = rawL_.getBuffer();
    const float* rawR = rawR_.getBuffer();
    const float* cutoff[3] = {lp1Cutoff_.getBuffer(), lp2Cutoff_.getBuffer(), hpCutoff_.getBuffer()};
    const float* resonance[3] = {lp1Resonance_.getBuffer(), lp2Resonance_.getBuffer(), hpResonance_.getBuffer()};
    for (int i = 0; i < count; ++i) {
        float l = rawL[i], r = rawR[i];
        const float c[3] = {cutoff[0][i], cutoff[1][i], cutoff[2][i]};
        const float q[3] = {resonance[0][i], resonance[1][i], resonance[2][i]};
        filterSample(state_, l, r, c, q);
        outL[i] = l;
        outR[i] = r;
    }
}
