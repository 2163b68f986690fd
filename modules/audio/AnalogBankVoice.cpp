// Oscillator bank voice, stage by stage: drift, pitch law, stack layout, sub-voices with FM and ring, the mix,
// 4x decimation, DC blocking with the low side filter, and the motion outputs.
#include "audio/AnalogBankVoice.h"

#include <bit>

#include "dsp/CurveTables.h"
#include "dsp/Numeric.h"
#include "parameters/ParameterTable.h"
#include "dsp/PitchLaw.h"
#include "dsp/Xorshift.h"

namespace {

using kv25::kBusCutoff;
using kv25::kBusDimension;
using kv25::kBusChorus;
using kv25::kBusEnableFade;
using kv25::kBusFmDepth;
using kv25::kBusLevel1;
using kv25::kBusPan;
using kv25::kBusResonance;
using kv25::kBusTrim;

constexpr int kOscillators = AnalogBankVoice::kOscillators;
constexpr int kSubVoices = AnalogBankVoice::kSubVoices;
constexpr int kMaxStack = AnalogBankVoice::kMaxStack;
constexpr int kOversampling = AnalogBankVoice::kOversampling;
constexpr double kMaxLevel = 4.0;  // an oscillator's level: a blend bus of at most 2 times a trim gain of at most 2

// Four oversampled steps of the four oscillators.
using Steps = double[kOversampling][kOscillators];

// FM route r: modulator kFmModulator[r] drives carrier kFmCarrier[r]; ring pair p multiplies kRingA[p] and kRingB[p].
constexpr int kFmModulator[3] = {1, 2, 3};
constexpr int kFmCarrier[3] = {0, 0, 1};
constexpr int kRingA[3] = {0, 0, 2};
constexpr int kRingB[3] = {1, 2, 3};

inline OscillatorState seededOscillator(uint32_t& random) noexcept {
    const double a = (static_cast<double>(kv25::nextBipolarTop(random)) + 1.0) * 0.5;
    const double phase = a - std::floor(a);
    return {phase, 1.0 - 4.0 * std::fabs(phase - 0.5)};  // the triangle's value at that phase
}

// v where v is finite, else +0 (v - v is 0 exactly for a finite v).
inline __m128d finiteOrZero(__m128d v) noexcept { return _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd())); }

// Per-block constants of the rendering.
struct BlockConstants {
    double cLow;       // one-pole step of the 100 Hz side low part
    double cDrift;     // one-pole step of the 0.7 s drift glide
    double rate4;      // oversampled rate
    int32_t driftPeriod;
    int fmModulator, fmCarrier, ringA, ringB;
    double ringGainA, ringGainB;
    int fmModulatorShape;
};

BlockConstants blockConstants(const BankSettings& s, double fs) noexcept {
    BlockConstants k;
    k.cLow = 1.0 - std::exp(-628.3185307179587 / fs);  // 100 Hz: 2 pi 100 / fs
    k.cDrift = 1.0 - std::exp(-1.0 / (0.7 * fs));
    k.rate4 = kOversampling * fs;
    k.driftPeriod = kv25::saturatingTrunc(0.31 * fs);  // new drift targets every 0.31 s
    k.fmModulator = kFmModulator[s.fmRoute];
    k.fmCarrier = kFmCarrier[s.fmRoute];
    k.ringA = kRingA[s.ringPair];
    k.ringB = kRingB[s.ringPair];
    // Outside 0..1 one factor is NaN; the sum then reaches the decimator as 0.
    k.ringGainA = std::sqrt(2.0 * (1.0 - s.ringBalance));
    k.ringGainB = std::sqrt(2.0 * s.ringBalance);
    k.fmModulatorShape = s.shape[k.fmModulator];
    return k;
}

// Drift stage: new targets every period + 1 samples, approached with a 0.7 s time constant. Stored as vectors so
// that the pitch law's vector loads take them straight from the stores.
[[gnu::always_inline]] inline void advanceDrift(int32_t& countdown, uint32_t& random, double* target, double* current,
                                                int32_t period, double step) noexcept {
    if (countdown <= 0) {
        countdown = period;
        for (int j = 0; j < kOscillators; ++j) target[j] = static_cast<double>(kv25::nextBipolarTop(random));
    } else {
        --countdown;
    }
    for (int j = 0; j < kOscillators; j += 2) {
        const __m128d c = _mm_load_pd(current + j);
        _mm_store_pd(current + j, _mm_add_pd(c, _mm_mul_pd(_mm_sub_pd(_mm_load_pd(target + j), c), _mm_set1_pd(step))));
    }
}

// Stack stage: a new count is taken only once the old stack has faded out; the fade follows the stack mix.
[[gnu::always_inline]] inline void advanceStack(int32_t& count, double& fade, int32_t wanted, double mix,
                                                double smoothing) noexcept {
    if (wanted != count && fade < 1e-4) count = wanted;
    const double fadeTarget = (wanted == count && count > 1) ? 0.01 * mix : 0.0;
    fade += (fadeTarget - fade) * smoothing;
}

// Pitch law stage: control c is 440 x 2^(10c - 5) Hz, plus vintage offset, drift and fine tuning in cents; two
// oscillators per vector, each lane as the scalar law would compute it.
[[gnu::always_inline]] inline void pitchLaw(const float* const* pitch, int i, double vintage, double drift,
                                            const double* voiceOffset, const double* driftCurrent, const double* fine,
                                            double* freq) noexcept {
    // Pairs built in registers: two scalar stores read back as one vector would stall the load.
    auto pairOf = [](const float* a, const float* b) { return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b))); };
    for (int j = 0; j < kOscillators; j += 2) {
        // A non-finite control counts as 0.5.
        const __m128d c = pairOf(pitch[j] + i, pitch[j + 1] + i);
        const __m128d finiteC = _mm_cmpeq_pd(_mm_sub_pd(c, c), _mm_setzero_pd());
        const __m128d controlC = _mm_or_pd(_mm_and_pd(finiteC, c), _mm_andnot_pd(finiteC, _mm_set1_pd(0.5)));
        const __m128d control = kv25::pitchOctavesPair(controlC);
        const __m128d cents = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(vintage), _mm_loadu_pd(voiceOffset + j)),
                                                    _mm_mul_pd(_mm_set1_pd(drift), _mm_load_pd(driftCurrent + j))),
                                         _mm_load_pd(fine + j));
        const __m128d x = _mm_add_pd(control, _mm_div_pd(cents, _mm_set1_pd(1200.0)));
        // clamp to [-16, 12] keeping a NaN: max and min answer their second operand when unordered.
        const __m128d clamped = _mm_min_pd(_mm_set1_pd(12.0), _mm_max_pd(_mm_set1_pd(-16.0), x));
        _mm_store_pd(freq + j, kv25::hzOfOctavesPair(clamped));
    }
}

// Stack layout of one sample: main and stack gains, each sub-voice's pitch ratio and pan gains.
struct StackLayout {
    double mainLeft, mainRight;  // pan gains of the main sub-voice
    double mainGain = 1.0, stackGain = 0.0;
    double ratio[kSubVoices] = {1.0};
    double leftGain[kMaxStack] = {}, rightGain[kMaxStack] = {};
    bool stacked;
    int subVoices;
};

[[gnu::always_inline]] inline void layOutStack(StackLayout& l, double pan, double fade, int32_t count, double detune,
                                               double spread, bool gainCompensation) noexcept {
    // The pan law's domain is -1..1; a NaN or an infinity keeps its written effect (silence).
    double h = 0.5 * pan;
    if (std::fabs(h) > 1.0 && std::isfinite(h)) h = std::copysign(1.0, h);
    l.mainLeft = std::sqrt(1.0 - h);
    l.mainRight = std::sqrt(1.0 + h);
    l.stacked = fade > 1e-6;
    if (l.stacked) {
        const double theta = fade * (kv25::kPi / 2.0);
        l.mainGain = std::cos(theta);
        l.stackGain = std::sin(theta);
        const double comp = gainCompensation ? 1.0 / std::sqrt(static_cast<double>(count)) : 1.0;
        for (int k = 0; k < count; ++k) {
            const double u = count == 1 ? 0.0 : 2.0 * k / (count - 1) - 1.0;
            l.ratio[k + 1] = kv25::fastExp2(u * detune / 1200.0);
            const double position = std::clamp(u * 0.01 * spread + h, -1.0, 1.0);
            l.leftGain[k] = std::sqrt(1.0 - position) * comp;
            l.rightGain[k] = std::sqrt(1.0 + position) * comp;
        }
    }
    l.subVoices = l.stacked ? 1 + count : 1;
}

// What a layout was computed from, compared bit for bit (a signed zero or a NaN is a different input); the block's
// gain compensation is fixed.
struct LayoutInputs {
    double pan, fade, detune, spread;
    int32_t count;

    bool operator==(const LayoutInputs& o) const noexcept {
        auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
        return same(pan, o.pan) && same(fade, o.fade) && same(detune, o.detune) && same(spread, o.spread) && count == o.count;
    }
};

// What every sub-voice of one sample shares: the increments fixed over the four oversampled steps, FM and ring.
struct SubVoiceControls {
    alignas(16) double dt[kSubVoices][kOscillators];
    double fmFreq[kSubVoices], fmDt[kSubVoices];
    const double* freq;
    const double* ratio;
    const int* shape;
    double fmDepth, ringDepth;
    bool fmOn, ringOn;
};

[[gnu::always_inline]] inline void subVoiceIncrements(SubVoiceControls& c, int subVoices, double fmRatio,
                                                      int fmModulator, double rate4) noexcept {
    const __m128d rate4Pair = _mm_set1_pd(rate4);
    for (int s = 0; s < subVoices; ++s) {
        const __m128d r = _mm_set1_pd(c.ratio[s]);
        for (int j = 0; j < kOscillators; j += 2)
            _mm_store_pd(c.dt[s] + j, AnalogBankVoice::phaseIncrementPair(_mm_mul_pd(r, _mm_load_pd(c.freq + j)), rate4Pair));
        c.fmFreq[s] = fmRatio * c.ratio[s] * c.freq[fmModulator];
        c.fmDt[s] = AnalogBankVoice::phaseIncrement(c.fmFreq[s], rate4);
    }
}

// Sub-voice stage: the four oversampled steps of sub-voice s, oscillator by oscillator (their states are
// independent): FM on the route's carrier, then the ring pair, step by step. One call per sub-voice: inlined at
// both of its calls it would push the oscillator shapes out of line.
[[gnu::noinline]] void renderSubVoice(int s, const SubVoiceControls& c, const BlockConstants& k,
                                                  OscillatorState (&car)[kOscillators][kSubVoices],
                                                  OscillatorState (&mod)[kOscillators][kSubVoices], Steps& y) noexcept {
    using V = AnalogBankVoice;
    const int* shape = c.shape;
    for (int j = 0; j < kOscillators; ++j) {
        // Two oscillators of one shape (not the sine) and neither the FM carrier: one lane each.
        if (j % 2 == 0 && shape[j] == shape[j + 1] && shape[j] != 0 &&
            !(c.fmOn && (k.fmCarrier == j || k.fmCarrier == j + 1))) {
            const __m128d a = _mm_loadu_pd(&car[j][s].phase), b = _mm_loadu_pd(&car[j + 1][s].phase);
            __m128d phase = _mm_unpacklo_pd(a, b), integrator = _mm_unpackhi_pd(a, b);
            const __m128d inc = _mm_loadu_pd(&c.dt[s][j]);
            const __m128d half = _mm_set1_pd(0.5);
            for (int n = 0; n < kOversampling; ++n) {
                __m128d v;
                switch (shape[j]) {
                case 1: v = V::renderShapePair<1>(phase, integrator, inc); break;
                case 2: v = V::renderShapePair<2>(phase, integrator, inc); break;
                default: v = V::renderShapePair<3>(phase, integrator, inc); break;
                }
                _mm_store_pd(&y[n][j], _mm_mul_pd(half, v));
            }
            _mm_storeu_pd(&car[j][s].phase, _mm_unpacklo_pd(phase, integrator));
            _mm_storeu_pd(&car[j + 1][s].phase, _mm_unpackhi_pd(phase, integrator));
            ++j;
            continue;
        }
        // Local copies: written through y, the arrays' doubles could alias the states and keep them in memory.
        OscillatorState st = car[j][s];
        if (c.fmOn && j == k.fmCarrier) {
            // The modulator's steps, then the carrier's at the increments they give (the two states are apart).
            OscillatorState ms = mod[j][s];
            double m[kOversampling], inc[kOversampling];
            if (k.fmModulatorShape == 0) {
                const double fmDt[kOversampling] = {c.fmDt[s], c.fmDt[s], c.fmDt[s], c.fmDt[s]};
                V::renderSineSteps(ms, fmDt, m);
            } else {
                for (double& v : m) v = V::renderAtIncrement(ms, c.fmDt[s], k.fmModulatorShape, 0.5);
            }
            for (int n = 0; n < kOversampling; ++n) {
                const double f = c.ratio[s] * c.freq[j] + 4.0 * c.fmDepth * c.fmFreq[s] * m[n];
                inc[n] = V::phaseIncrement(f > 0.01 ? f : 0.01, k.rate4);  // also a NaN becomes 0.01 Hz
            }
            if (shape[j] == 0) {
                double v[kOversampling];
                V::renderSineSteps(st, inc, v);
                for (int n = 0; n < kOversampling; ++n) y[n][j] = 0.5 * v[n];
            } else {
                for (int n = 0; n < kOversampling; ++n) y[n][j] = 0.5 * V::renderAtIncrement(st, inc[n], shape[j], 0.5);
            }
            mod[j][s] = ms;
        } else {
            const double inc = c.dt[s][j];
            switch (shape[j]) {
            case 0: {
                const double dt[kOversampling] = {inc, inc, inc, inc};
                double v[kOversampling];
                V::renderSineSteps(st, dt, v);
                for (int n = 0; n < kOversampling; ++n) y[n][j] = 0.5 * v[n];
                break;
            }
            case 1: for (auto& row : y) row[j] = 0.5 * V::renderShape<1>(st, inc, 0.5); break;
            case 2: for (auto& row : y) row[j] = 0.5 * V::renderShape<2>(st, inc, 0.5); break;
            default: for (auto& row : y) row[j] = 0.5 * V::renderShape<3>(st, inc, 0.5); break;
            }
        }
        car[j][s] = st;
    }
    if (c.ringOn) {
        for (int n = 0; n < kOversampling; ++n) {
            const double ya = y[n][k.ringA], yb = y[n][k.ringB];
            const double p = 2.0 * ya * yb * c.ringDepth;
            y[n][k.ringA] = k.ringGainA * p + (1.0 - c.ringDepth) * ya;
            y[n][k.ringB] = k.ringGainB * p + (1.0 - c.ringDepth) * yb;
        }
    }
}

// Mix stage: stacked sub-voices summed per channel, (stack gain x acc + main gain x x x pan gain); without a stack
// the same values without the empty sums, the right channel only once the voice has split.
[[gnu::always_inline]] inline void mixSubVoices(const StackLayout& l, const SubVoiceControls& c, const BlockConstants& k,
                                                OscillatorState (&car)[kOscillators][kSubVoices],
                                                OscillatorState (&mod)[kOscillators][kSubVoices], bool mono,
                                                Steps& left, Steps& right) noexcept {
    // A centred mono voice: x times a gain of exactly 1 is x.
    if (!l.stacked && mono && l.mainLeft == 1.0) {
        renderSubVoice(0, c, k, car, mod, left);
        return;
    }
    alignas(16) Steps x;
    renderSubVoice(0, c, k, car, mod, x);
    if (l.stacked) {
        double accL[kOversampling][kOscillators] = {}, accR[kOversampling][kOscillators] = {};
        for (int s = 1; s < l.subVoices; ++s) {
            alignas(16) Steps y;
            renderSubVoice(s, c, k, car, mod, y);
            for (int j = 0; j < kOscillators; ++j) {
                for (int n = 0; n < kOversampling; ++n) {
                    accL[n][j] += l.leftGain[s - 1] * y[n][j];
                    accR[n][j] += l.rightGain[s - 1] * y[n][j];
                }
            }
        }
        for (int j = 0; j < kOscillators; ++j) {
            for (int n = 0; n < kOversampling; ++n) {
                left[n][j] = l.stackGain * accL[n][j] + l.mainGain * x[n][j] * l.mainLeft;
                right[n][j] = l.stackGain * accR[n][j] + l.mainGain * x[n][j] * l.mainRight;
            }
        }
    } else {
        for (int j = 0; j < kOscillators; ++j)
            for (int n = 0; n < kOversampling; ++n) left[n][j] = x[n][j] * l.mainLeft;
        if (!mono) {
            for (int j = 0; j < kOscillators; ++j)
                for (int n = 0; n < kOversampling; ++n) right[n][j] = x[n][j] * l.mainRight;
        }
    }
}

// Level stage into the decimators: oscillator levels times the common level, in float as the buses come, then
// widened; a non-finite product becomes 0.
[[gnu::always_inline]] inline void levelIntoDecimators(kv25::QuadDecimator4x (&decimators)[2], const float* const* bus,
                                                       int i, bool mono, const Steps& left, const Steps& right) noexcept {
    const __m128 common = _mm_set1_ps(bus[kBusTrim][i]);
    const float* const* level = bus + kBusLevel1;
    const __m128d lv01 = _mm_cvtps_pd(_mm_mul_ps(_mm_unpacklo_ps(_mm_load_ss(level[0] + i), _mm_load_ss(level[1] + i)), common));
    const __m128d lv23 = _mm_cvtps_pd(_mm_mul_ps(_mm_unpacklo_ps(_mm_load_ss(level[2] + i), _mm_load_ss(level[3] + i)), common));
    // A finite level beyond the largest the motion module makes (a blend bus of 2 times a trim gain of 2) is held
    // there: a huge one would linger in the decimators and DC blockers for seconds. A non-finite level still
    // silences the sample.
    auto bounded = [](__m128d v) {
        const __m128d isFinite = _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd());
        const __m128d held = _mm_min_pd(_mm_set1_pd(kMaxLevel), _mm_max_pd(_mm_set1_pd(-kMaxLevel), v));
        return _mm_or_pd(_mm_and_pd(isFinite, held), _mm_andnot_pd(isFinite, v));
    };
    const __m128d level01 = bounded(lv01), level23 = bounded(lv23);
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
        const Steps& in = ch == 0 ? left : right;
        for (int n = 0; n < kOversampling; ++n) {
            const __m128d v01 = _mm_mul_pd(_mm_load_pd(&in[n][0]), level01);
            const __m128d v23 = _mm_mul_pd(_mm_load_pd(&in[n][2]), level23);
            decimators[ch].push(finiteOrZero(v01), finiteOrZero(v23));
        }
    }
}

// The bank's guarded blocker step: a sum beyond the float range comes back infinite and would stick in the blocker
// for good, so it enters as 0; an output at or below 1e-25 (or NaN) is flushed.
[[gnu::always_inline]] inline __m128d blockDc(kv25::DcBlockerPair& dc, __m128d decimated, __m128d pole) noexcept {
    __m128d y = dc.step(finiteOrZero(decimated), pole);
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y);
    y = _mm_and_pd(y, _mm_cmpgt_pd(magnitude, _mm_set1_pd(kv25::kFlush25)));
    dc.previousOutput = y;
    return y;
}

// Output stage: back to the host rate, as floats, then DC blocking; the side signal loses its content below about
// 100 Hz. While mono the side is 0 and its low part stays 0, so both outputs are the blocked left value.
[[gnu::always_inline]] inline void decimateToOutputs(kv25::QuadDecimator4x (&decimators)[2],
                                                     kv25::DcBlockerPair (&dc)[2][2], __m128d (&sideLow)[2],
                                                     __m128d pole, bool mono, bool keepLow, double cLow,
                                                     float* const* osc, int i) noexcept {
    __m128d decimated[2][2];
    auto toFloat = [](__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };
    if (mono)
        decimators[0].outputPairs(decimated[0][0], decimated[0][1]);
    else
        decimators[0].outputPairsStereo(decimators[1], decimated[0][0], decimated[0][1], decimated[1][0], decimated[1][1]);
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        for (__m128d& v : decimated[ch]) v = toFloat(v);
    auto write = [&](int j, __m128d l, __m128d r) {
        const __m128 fl = _mm_cvtpd_ps(l), fr = _mm_cvtpd_ps(r);
        osc[2 * j][i] = _mm_cvtss_f32(fl);
        osc[2 * j + 1][i] = _mm_cvtss_f32(fr);
        osc[2 * j + 2][i] = _mm_cvtss_f32(_mm_shuffle_ps(fl, fl, 1));
        osc[2 * j + 3][i] = _mm_cvtss_f32(_mm_shuffle_ps(fr, fr, 1));
    };
    if (mono) {
        for (int pr = 0; pr < 2; ++pr) {
            const __m128d y = blockDc(dc[0][pr], decimated[0][pr], pole);
            write(2 * pr, y, y);
        }
        return;
    }
    const __m128d half = _mm_set1_pd(0.5);
    for (int pr = 0; pr < 2; ++pr) {
        const __m128d l = blockDc(dc[0][pr], decimated[0][pr], pole);
        const __m128d r = blockDc(dc[1][pr], decimated[1][pr], pole);
        const __m128d mid = _mm_mul_pd(half, _mm_add_pd(l, r));
        __m128d side = _mm_mul_pd(half, _mm_sub_pd(l, r));
        if (keepLow) {
            sideLow[pr] = _mm_add_pd(sideLow[pr], _mm_mul_pd(_mm_sub_pd(side, sideLow[pr]), _mm_set1_pd(cLow)));
            side = _mm_sub_pd(side, sideLow[pr]);
        }
        write(2 * pr, _mm_add_pd(mid, side), _mm_sub_pd(mid, side));
    }
}

}  // namespace

void AnalogBankVoice::prepare() noexcept {
    for (kv25::QuadDecimator4x& d : decimators_) d.build();
}

void AnalogBankVoice::seed(int32_t voiceId) noexcept {
    // Unsigned arithmetic: "Voice ID" + 1 wraps modulo 2^32 instead of overflowing.
    const uint32_t id1 = static_cast<uint32_t>(voiceId) + 1u;
    randomState_ = id1 * 0x9E3779B9u;
    for (int j = 0; j < kOscillators; ++j) {
        for (int s = 0; s < kSubVoices; ++s) {
            carrier_[j][s] = seededOscillator(randomState_);
            modulator_[j][s] = seededOscillator(randomState_);
        }
    }
    const double idPlusOne = static_cast<double>(static_cast<int64_t>(voiceId) + 1);
    for (int j = 0; j < kOscillators; ++j) voiceOffset_[j] = 1.5 * std::sin(idPlusOne * 3.71 + j * 1.21);
    for (int j = 0; j < kOscillators; ++j) driftCurrent_[j] = driftTarget_[j] = 0.0;
    driftCountdown_ = 0;
}

void AnalogBankVoice::reset(double rate, int32_t voiceId) noexcept {
    seed(voiceId);
    for (kv25::QuadDecimator4x& d : decimators_) d.clear();
    // A 3 Hz one-pole high-pass at the host rate: exp(-2 pi 3 / fs).
    dcPole_ = std::exp(-18.84955592153876 / rate);
    for (kv25::DcBlocker& b : dcBlockers_) b = kv25::DcBlocker{};
    stackCount_ = 1;
    stackFade_ = 0.0;
    for (double& s : sideLow_) s = 0.0;
    mono_ = true;
}

void AnalogBankVoice::render(const BankSettings& blockSettings, double (&smoothed)[kBankSmoothedCount],
                             const BankInputs& blockInputs, const BankOutputs& blockOutputs, int count, double rate) noexcept {
    // Local copies: the sub-voice call could reach the caller's objects, which would then be reloaded after it.
    const BankSettings settings = blockSettings;
    const BankInputs in = blockInputs;
    const BankOutputs out = blockOutputs;
    const BlockConstants k = blockConstants(settings, rate);
    const double c8 = settings.smoothing;
    const double* target = settings.target;
    double sm[kBankSmoothedCount];
    std::copy(smoothed, smoothed + kBankSmoothedCount, sm);
    alignas(16) double fine[kOscillators];
    std::copy(settings.fine, settings.fine + kOscillators, fine);
    const float* const* bus = in.bus;

    // Hot voice state in locals.
    OscillatorState car[kOscillators][kSubVoices];
    OscillatorState mod[kOscillators][kSubVoices];
    std::copy(&carrier_[0][0], &carrier_[0][0] + kOscillators * kSubVoices, &car[0][0]);
    std::copy(&modulator_[0][0], &modulator_[0][0] + kOscillators * kSubVoices, &mod[0][0]);
    alignas(16) double driftCurrent[kOscillators];
    alignas(16) double driftTarget[kOscillators];
    std::copy(driftCurrent_, driftCurrent_ + kOscillators, driftCurrent);
    std::copy(driftTarget_, driftTarget_ + kOscillators, driftTarget);
    uint32_t random = randomState_;
    int32_t countdown = driftCountdown_;
    int32_t stackCount = stackCount_;
    double stackFade = stackFade_;
    bool mono = mono_;
    // DC blockers and side low parts two oscillators per vector: [channel][oscillators 0, 1 or 2, 3].
    kv25::DcBlockerPair dc[2][2];
    for (int ch = 0; ch < 2; ++ch)
        for (int pr = 0; pr < 2; ++pr) dc[ch][pr] = kv25::DcBlockerPair::load(dcBlockers_[4 * pr + ch], dcBlockers_[4 * pr + 2 + ch]);
    const __m128d pole = _mm_set1_pd(dcPole_);
    __m128d sideLow[2] = {_mm_loadu_pd(sideLow_), _mm_loadu_pd(sideLow_ + 2)};

    // Smoothed values that a step leaves as they are stay so for the block (its targets and coefficient are fixed).
    bool settled = true;
    for (int n = 0; n < kBankSmoothedCount; ++n)
        settled = settled && std::bit_cast<uint64_t>(kv25::smoothParameter(sm[n], target[n], c8)) == std::bit_cast<uint64_t>(sm[n]);

    // The layout changes only with its inputs, which hold still once the pan and the smoothing have settled.
    StackLayout layout;
    LayoutInputs laidOutFor{};
    bool laidOut = false;

    for (int i = 0; i < count; ++i) {
        advanceDrift(countdown, random, driftTarget, driftCurrent, k.driftPeriod, k.cDrift);
        if (!settled)
            for (int n = 0; n < kBankSmoothedCount; ++n) sm[n] = kv25::smoothParameter(sm[n], target[n], c8);

        SubVoiceControls c;
        c.fmDepth = std::clamp(0.01 * sm[kSmFm] + static_cast<double>(bus[kBusFmDepth][i]), 0.0, 1.0);
        c.fmOn = c.fmDepth > 1e-6;
        c.ringDepth = 0.01 * sm[kSmRing];
        c.ringOn = c.ringDepth > 1e-6;

        const int32_t wanted = bus[kBusEnableFade][i] > 0.5f ? settings.wantedStack : 1;
        advanceStack(stackCount, stackFade, wanted, sm[kSmMix], c8);

        alignas(16) double freq[kOscillators];
        pitchLaw(in.pitch, i, 0.01 * sm[kSmVintage], sm[kSmDrift], voiceOffset_, driftCurrent, fine, freq);

        const double pan = static_cast<double>(bus[kBusPan][i]);
        const LayoutInputs inputs{pan, stackFade, sm[kSmDetune], sm[kSmSpread], stackCount};
        if (!laidOut || !(inputs == laidOutFor)) {
            layout = StackLayout{};
            layOutStack(layout, pan, stackFade, stackCount, sm[kSmDetune], sm[kSmSpread], settings.gainCompensation);
            laidOutFor = inputs;
            laidOut = true;
        }

        if (mono && (layout.stacked || !(0.5 * pan == 0.0))) {
            decimators_[1] = decimators_[0];
            dc[1][0] = dc[0][0];
            dc[1][1] = dc[0][1];
            mono = false;
        }

        c.freq = freq;
        c.ratio = layout.ratio;
        c.shape = settings.shape;
        subVoiceIncrements(c, layout.subVoices, settings.fmRatio, k.fmModulator, k.rate4);

        alignas(16) Steps left, right;
        mixSubVoices(layout, c, k, car, mod, mono, left, right);
        levelIntoDecimators(decimators_, bus, i, mono, left, right);
        decimateToOutputs(decimators_, dc, sideLow, pole, mono, settings.keepLow, k.cLow, out.osc, i);

        const double offset = bus[kBusEnableFade][i] > 0.5f ? settings.motionVoiceOffset * driftCurrent[0] * 0.0003 : 0.0;
        out.cutoffMotion[i] = static_cast<float>(offset) + bus[kBusCutoff][i];
        out.resonanceMotion[i] = bus[kBusResonance][i];
        out.chorusMotion[i] = bus[kBusChorus][i];
        out.dimensionMotion[i] = bus[kBusDimension][i];
    }

    std::copy(&car[0][0], &car[0][0] + kOscillators * kSubVoices, &carrier_[0][0]);
    std::copy(&mod[0][0], &mod[0][0] + kOscillators * kSubVoices, &modulator_[0][0]);
    std::copy(driftCurrent, driftCurrent + kOscillators, driftCurrent_);
    std::copy(driftTarget, driftTarget + kOscillators, driftTarget_);
    randomState_ = random;
    driftCountdown_ = countdown;
    stackCount_ = stackCount;
    stackFade_ = stackFade;
    mono_ = mono;
    for (int ch = 0; ch < 2; ++ch)
        for (int pr = 0; pr < 2; ++pr) dc[ch][pr].store(dcBlockers_[4 * pr + ch], dcBlockers_[4 * pr + 2 + ch]);
    _mm_storeu_pd(sideLow_, sideLow[0]);
    _mm_storeu_pd(sideLow_ + 2, sideLow[1]);
    std::copy(sm, sm + kBankSmoothedCount, smoothed);
}
