// Oscillator bank voice, stage by stage: drift, pitch law, stack layout, sub-voices with FM and ring, the mix,
// 4x decimation, DC blocking with the low side filter, and the motion outputs.
#include "audio/AnalogBankVoice.h"

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <type_traits>

#include "dsp/CurveTables.h"
#include "dsp/Exp2Lanes.h"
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
// The drift's glide in four lanes on AVX2.
[[gnu::target("avx2")]] inline void glideDriftQuad(const double* target, double* current, double step) noexcept {
    const __m256d c = _mm256_load_pd(current);
    _mm256_store_pd(current, _mm256_add_pd(c, _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(target), c), _mm256_set1_pd(step))));
}

template <bool Wide>
[[gnu::always_inline]] inline void advanceDrift(int32_t& countdown, uint32_t& random, double* target, double* current,
                                                int32_t period, double step) noexcept {
    if (countdown <= 0) {
        countdown = period;
        for (int j = 0; j < kOscillators; ++j) target[j] = static_cast<double>(kv25::nextBipolarTop(random));
    } else {
        --countdown;
    }
    if constexpr (Wide) {
        glideDriftQuad(target, current, step);
    } else {
        for (int j = 0; j < kOscillators; j += 2) {
            const __m128d c = _mm_load_pd(current + j);
            _mm_store_pd(current + j, _mm_add_pd(c, _mm_mul_pd(_mm_sub_pd(_mm_load_pd(target + j), c), _mm_set1_pd(step))));
        }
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

// pitchLaw with the four oscillators in the lanes of one AVX2 vector.
[[gnu::target("avx2")]] inline void pitchLawQuad(const float* const* pitch, int i, double vintage, double drift,
                                                 const double* voiceOffset, const double* driftCurrent,
                                                 const double* fine, double* freq) noexcept {
    const __m256d c = _mm256_cvtps_pd(_mm_setr_ps(pitch[0][i], pitch[1][i], pitch[2][i], pitch[3][i]));
    const __m256d finiteC = _mm256_cmp_pd(_mm256_sub_pd(c, c), _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d control = kv25::pitchOctavesQuad(_mm256_blendv_pd(_mm256_set1_pd(0.5), c, finiteC));
    const __m256d cents = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(vintage), _mm256_loadu_pd(voiceOffset)),
                                                      _mm256_mul_pd(_mm256_set1_pd(drift), _mm256_load_pd(driftCurrent))),
                                        _mm256_load_pd(fine));
    const __m256d x = _mm256_add_pd(control, _mm256_div_pd(cents, _mm256_set1_pd(1200.0)));
    const __m256d clamped = _mm256_min_pd(_mm256_set1_pd(12.0), _mm256_max_pd(_mm256_set1_pd(-16.0), x));
    // clamped is within the bounded form's range, or NaN.
    _mm256_store_pd(freq, _mm256_mul_pd(_mm256_set1_pd(kv25::kPitchReferenceHz), kv25::fastExp2BoundedQuad(clamped)));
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

// What a layout was computed from, compared bit for bit (a signed zero or a NaN is a different input); the block's
// gain compensation is fixed.
[[gnu::always_inline]] inline bool sameBits(double a, double b) noexcept {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

struct LayoutInputs {
    double pan, fade, detune, spread;
    int32_t count;

    bool operator==(const LayoutInputs& o) const noexcept {
        return sameBits(pan, o.pan) && sameBits(fade, o.fade) && sameBits(detune, o.detune) && sameBits(spread, o.spread) &&
               count == o.count;
    }
};

// The layout for the inputs in; was: the inputs of the layout l holds (nullptr: it holds none). The main and stack
// gains follow the fade alone and the ratios the count and detune alone: they are kept while those hold still
// (a moving pan then costs only its square roots).
[[gnu::always_inline]] inline void layOutStack(StackLayout& l, const LayoutInputs& in, const LayoutInputs* was,
                                               bool gainCompensation) noexcept {
    const bool wasStacked = was != nullptr && l.stacked;
    const int32_t count = in.count;
    // The pan law's domain is -1..1; a NaN or an infinity keeps its written effect (silence).
    double h = 0.5 * in.pan;
    if (std::fabs(h) > 1.0 && std::isfinite(h)) h = std::copysign(1.0, h);
    l.mainLeft = std::sqrt(1.0 - h);
    l.mainRight = std::sqrt(1.0 + h);
    l.stacked = in.fade > 1e-6;
    if (l.stacked) {
        if (!(wasStacked && sameBits(was->fade, in.fade))) {
            const double theta = in.fade * (kv25::kPi / 2.0);
            l.mainGain = std::cos(theta);
            l.stackGain = std::sin(theta);
        }
        const bool sameRatios = wasStacked && was->count == count && sameBits(was->detune, in.detune);
        const double comp = gainCompensation ? 1.0 / std::sqrt(static_cast<double>(count)) : 1.0;
        for (int k = 0; k < count; ++k) {
            const double u = count == 1 ? 0.0 : 2.0 * k / (count - 1) - 1.0;
            if (!sameRatios) l.ratio[k + 1] = kv25::fastExp2(u * in.detune / 1200.0);
            const double position = std::clamp(u * 0.01 * in.spread + h, -1.0, 1.0);
            l.leftGain[k] = std::sqrt(1.0 - position) * comp;
            l.rightGain[k] = std::sqrt(1.0 + position) * comp;
        }
    } else {
        l.mainGain = 1.0;
        l.stackGain = 0.0;
    }
    l.subVoices = l.stacked ? 1 + count : 1;
}

// What every sub-voice of one sample shares: the increments fixed over the four oversampled steps, FM and ring.
struct SubVoiceControls {
    alignas(32) double dt[kSubVoices][kOscillators];
    double fmFreq[kSubVoices], fmDt[kSubVoices];
    const double* freq;
    const double* ratio;
    const int* shape;
    double fmDepth, ringDepth;
    bool fmOn, ringOn;
};

// Each sub-voice's four increments in the lanes of one AVX2 vector.
[[gnu::target("avx2")]] inline void subVoiceIncrementsQuad(SubVoiceControls& c, int subVoices, double rate4) noexcept {
    const __m256d freq = _mm256_load_pd(c.freq), rate = _mm256_set1_pd(rate4);
    for (int s = 0; s < subVoices; ++s)
        _mm256_store_pd(c.dt[s], AnalogBankVoice::phaseIncrementQuad(_mm256_mul_pd(_mm256_set1_pd(c.ratio[s]), freq), rate));
}

template <bool Wide>
[[gnu::always_inline]] inline void subVoiceIncrements(SubVoiceControls& c, int subVoices, double fmRatio,
                                                      int fmModulator, double rate4) noexcept {
    if constexpr (Wide) {
        subVoiceIncrementsQuad(c, subVoices, rate4);
    } else {
        const __m128d rate4Pair = _mm_set1_pd(rate4);
        for (int s = 0; s < subVoices; ++s) {
            const __m128d r = _mm_set1_pd(c.ratio[s]);
            for (int j = 0; j < kOscillators; j += 2)
                _mm_store_pd(c.dt[s] + j, AnalogBankVoice::phaseIncrementPair(_mm_mul_pd(r, _mm_load_pd(c.freq + j)), rate4Pair));
        }
    }
    // The modulator's increments are read only while FM is on.
    if (!c.fmOn) return;
    for (int s = 0; s < subVoices; ++s) {
        c.fmFreq[s] = fmRatio * c.ratio[s] * c.freq[fmModulator];
        c.fmDt[s] = AnalogBankVoice::phaseIncrement(c.fmFreq[s], rate4);
    }
}

// Four steps of two oscillators of one shape (1, 2 or 3; pulse width 0.5), one lane each at the increments in
// inc: half of step n into ya[4 n] and yb[4 n] (Adjacent: yb is ya + 1, so one store takes both).
template <int Shape, bool Adjacent>
[[gnu::always_inline]] inline void shapePairSteps(OscillatorState& a, OscillatorState& b, __m128d inc, double* ya,
                                                  double* yb) noexcept {
    const __m128d sa = _mm_loadu_pd(&a.phase), sb = _mm_loadu_pd(&b.phase);
    __m128d phase = _mm_unpacklo_pd(sa, sb), integrator = _mm_unpackhi_pd(sa, sb);
    const __m128d half = _mm_set1_pd(0.5);
    for (int n = 0; n < kOversampling; ++n) {
        const __m128d v = _mm_mul_pd(half, AnalogBankVoice::renderShapePair<Shape>(phase, integrator, inc));
        if constexpr (Adjacent) {
            _mm_storeu_pd(ya + 4 * n, v);
        } else {
            _mm_storel_pd(ya + 4 * n, v);
            _mm_storeh_pd(yb + 4 * n, v);
        }
    }
    _mm_storeu_pd(&a.phase, _mm_unpacklo_pd(phase, integrator));
    _mm_storeu_pd(&b.phase, _mm_unpackhi_pd(phase, integrator));
}

// Sub-voice stage: the four oversampled steps of sub-voice s, oscillator by oscillator (their states are
// independent): FM on the route's carrier, then the ring pair, step by step. Oscillators whose bit is set in done
// are in y already (rendered beside other voices'). One call per sub-voice: inlined at both of its calls it would
// push the oscillator shapes out of line.
[[gnu::noinline]] void renderSubVoice(int s, const SubVoiceControls& c, const BlockConstants& k,
                                      OscillatorState (&car)[kOscillators][kSubVoices],
                                      OscillatorState (&mod)[kOscillators][kSubVoices], Steps& y, unsigned done) noexcept {
    using V = AnalogBankVoice;
    const int* shape = c.shape;
    for (int j = 0; j < kOscillators; ++j) {
        if ((done >> j) & 1u) continue;
        const bool pairable = j % 2 == 0 && ((done >> (j + 1)) & 1u) == 0 && shape[j] == shape[j + 1] &&
                              !(c.fmOn && (k.fmCarrier == j || k.fmCarrier == j + 1));
        // Two sines, neither the FM carrier: their eight phases in one call.
        if (pairable && shape[j] == 0) {
            alignas(64) double p[2 * kOversampling], v[2 * kOversampling];
            for (int o = 0; o < 2; ++o) {
                const double inc = c.dt[s][j + o];
                sinePhaseSteps(car[j + o][s].phase, [inc](int) { return inc; }, p + kOversampling * o, 1);
            }
            bankSine8(p, v);
            for (int n = 0; n < kOversampling; ++n) {
                y[n][j] = 0.5 * v[n];
                y[n][j + 1] = 0.5 * v[kOversampling + n];
            }
            ++j;
            continue;
        }
        // Two oscillators of one shape (not the sine) and neither the FM carrier: one lane each.
        if (pairable && shape[j] != 0) {
            const __m128d inc = _mm_loadu_pd(&c.dt[s][j]);
            switch (shape[j]) {
            case 1: shapePairSteps<1, true>(car[j][s], car[j + 1][s], inc, &y[0][j], &y[0][j + 1]); break;
            case 2: shapePairSteps<2, true>(car[j][s], car[j + 1][s], inc, &y[0][j], &y[0][j + 1]); break;
            default: shapePairSteps<3, true>(car[j][s], car[j + 1][s], inc, &y[0][j], &y[0][j + 1]); break;
            }
            ++j;
            continue;
        }
        // Local copies: written through y, the arrays' doubles could alias the states and keep them in memory.
        OscillatorState st = car[j][s];
        if (c.fmOn && j == k.fmCarrier) {
            OscillatorState ms = mod[j][s];
            auto carrierIncrement = [&](double m) {
                const double f = c.ratio[s] * c.freq[j] + 4.0 * c.fmDepth * c.fmFreq[s] * m;
                return V::phaseIncrement(f > 0.01 ? f : 0.01, k.rate4);  // also a NaN becomes 0.01 Hz
            };
            if (k.fmModulatorShape != 0 && shape[j] != 0) {
                // No sine on either side: the two step by step.
                for (int n = 0; n < kOversampling; ++n) {
                    const double m = V::renderAtIncrement(ms, c.fmDt[s], k.fmModulatorShape, 0.5);
                    y[n][j] = 0.5 * V::renderAtIncrement(st, carrierIncrement(m), shape[j], 0.5);
                }
            } else {
                // The modulator's steps, then the carrier's at the increments they give (the two states are apart),
                // so that a sine's four steps are taken together.
                double m[kOversampling], inc[kOversampling];
                if (k.fmModulatorShape == 0) {
                    const double fmDt[kOversampling] = {c.fmDt[s], c.fmDt[s], c.fmDt[s], c.fmDt[s]};
                    V::renderSineSteps(ms, fmDt, m);
                } else {
                    for (double& v : m) v = V::renderAtIncrement(ms, c.fmDt[s], k.fmModulatorShape, 0.5);
                }
                for (int n = 0; n < kOversampling; ++n) inc[n] = carrierIncrement(m[n]);
                if (shape[j] == 0) {
                    double v[kOversampling];
                    V::renderSineSteps(st, inc, v);
                    for (int n = 0; n < kOversampling; ++n) y[n][j] = 0.5 * v[n];
                } else {
                    for (int n = 0; n < kOversampling; ++n) y[n][j] = 0.5 * V::renderAtIncrement(st, inc[n], shape[j], 0.5);
                }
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
// the same values without the empty sums, the right channel only once the voice has split. ys holds every
// sub-voice's steps; answers the left steps (a centred mono voice's are the main sub-voice's: x times a gain of
// exactly 1 is x).
// A step's oscillators W at a time as one generic vector (W = 2 on the baseline, 4 inside the AVX2 functions), only
// by reference so that no call passes one in registers.
typedef double StepLanes2 __attribute__((vector_size(16)));
typedef double StepLanes4 __attribute__((vector_size(32)));
template <int W>
using StepLanes = std::conditional_t<W == 2, StepLanes2, StepLanes4>;

template <class V>
[[gnu::always_inline]] inline void loadLanes(V& v, const double* p) noexcept { std::memcpy(&v, p, sizeof v); }
template <class V>
[[gnu::always_inline]] inline void splatLanes(V& v, double x) noexcept {
    for (size_t k = 0; k < sizeof v / sizeof x; ++k) v[k] = x;
}
template <class V>
[[gnu::always_inline]] inline void storeLanes(double* p, const V& v) noexcept { std::memcpy(p, &v, sizeof v); }

template <int W>
[[gnu::always_inline]] inline const Steps& mixSubVoices(const StackLayout& l, const Steps* ys, bool mono, Steps& left,
                                                        Steps& right) noexcept {
    using V = StepLanes<W>;
    if (!l.stacked && mono && l.mainLeft == 1.0) return ys[0];
    const Steps& x = ys[0];
    // Each lane the scalar order; the gains are read before the stores (which could alias the layout).
    V mainL, mainR;
    splatLanes(mainL, l.mainLeft);
    splatLanes(mainR, l.mainRight);
    if (!l.stacked) {
        for (int n = 0; n < kOversampling; ++n) {
            for (int j = 0; j < kOscillators; j += W) {
                V xn;
                loadLanes(xn, &x[n][j]);
                const V panL = xn * mainL, panR = xn * mainR;
                storeLanes(&left[n][j], panL);
                if (!mono) storeLanes(&right[n][j], panR);
            }
        }
        return left;
    }
    const int stacked = l.subVoices - 1;
    V gainL[kMaxStack], gainR[kMaxStack], stack, mainGain;
    for (int s = 0; s < kMaxStack; ++s) {
        splatLanes(gainL[s], l.leftGain[s]);
        splatLanes(gainR[s], l.rightGain[s]);
    }
    splatLanes(stack, l.stackGain);
    splatLanes(mainGain, l.mainGain);
    for (int n = 0; n < kOversampling; ++n) {
        for (int j = 0; j < kOscillators; j += W) {
            // The sums in the sub-voices' order, from +0.
            V accL = {}, accR = {};
            for (int s = 0; s < stacked; ++s) {
                V y;
                loadLanes(y, &ys[s + 1][n][j]);
                accL = accL + gainL[s] * y;
                accR = accR + gainR[s] * y;
            }
            V xn;
            loadLanes(xn, &x[n][j]);
            const V main = mainGain * xn;
            const V mixedL = stack * accL + main * mainL, mixedR = stack * accR + main * mainR;
            storeLanes(&left[n][j], mixedL);
            storeLanes(&right[n][j], mixedR);
        }
    }
    return left;
}

// Rows: the decimators' inputs of one frame, [channel][step] four oscillators each.
using Rows = double[2][kOversampling][kOscillators];

// Level stage into the decimators: oscillator levels times the common level, in float as the buses come, then
// widened; a non-finite product becomes 0. into(channel, step, oscillators 0 and 1, 2 and 3) takes each row.
template <class Into>
[[gnu::always_inline]] inline void levelInto(Into&& into, const float* const* bus, int i, bool mono, const Steps& left,
                                             const Steps& right) noexcept {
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
            into(ch, n, finiteOrZero(v01), finiteOrZero(v23));
        }
    }
}

// levelInto with the four oscillators in one AVX2 vector; into still takes each row as two pairs, unless rows is
// given, which takes each row in one store (they are read back a chunk later, from the cache).
template <class Into>
[[gnu::target("avx2")]] inline void levelIntoQuad(Into&& into, const float* const* bus, int i, bool mono, const Steps& left,
                                                  const Steps& right, Rows* rows = nullptr) noexcept {
    const float* const* level = bus + kBusLevel1;
    const __m256d v = _mm256_cvtps_pd(
        _mm_mul_ps(_mm_setr_ps(level[0][i], level[1][i], level[2][i], level[3][i]), _mm_set1_ps(bus[kBusTrim][i])));
    const __m256d isFinite = _mm256_cmp_pd(_mm256_sub_pd(v, v), _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d held = _mm256_min_pd(_mm256_set1_pd(kMaxLevel), _mm256_max_pd(_mm256_set1_pd(-kMaxLevel), v));
    const __m256d bounded = _mm256_blendv_pd(v, held, isFinite);
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
        const Steps& in = ch == 0 ? left : right;
        for (int n = 0; n < kOversampling; ++n) {
            const __m256d x = _mm256_mul_pd(_mm256_loadu_pd(in[n]), bounded);
            const __m256d y = _mm256_and_pd(x, _mm256_cmp_pd(_mm256_sub_pd(x, x), _mm256_setzero_pd(), _CMP_EQ_OQ));
            if (rows != nullptr)
                _mm256_storeu_pd(&(*rows)[ch][n][0], y);
            else
                into(ch, n, _mm256_castpd256_pd128(y), _mm256_extractf128_pd(y, 1));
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

// pushRows of a frame's four rows with AVX2 vectors: one load and two stores a row; away from the ring's end the
// rows go to four consecutive places and the position steps once.
[[gnu::target("avx2")]] inline void pushRowsQuad(kv25::QuadDecimator4x& d,
                                                 const double (*rows)[kv25::QuadDecimator4x::kChannels]) noexcept {
    constexpr int32_t kN = kv25::QuadDecimator4x::kTaps;
    int32_t pos = d.writePos;
    if (pos <= kN - kOversampling) {
        double (*row)[kv25::QuadDecimator4x::kChannels] = d.history + pos;
#pragma GCC unroll 4
        for (int r = 0; r < kOversampling; ++r) {
            const __m256d x = _mm256_loadu_pd(rows[r]);
            _mm256_store_pd(row[r], x);
            _mm256_store_pd(row[r + kN], x);
        }
        pos += kOversampling;
        d.writePos = pos == kN ? 0 : pos;
        return;
    }
    for (int r = 0; r < kOversampling; ++r) {
        const __m256d x = _mm256_loadu_pd(rows[r]);
        _mm256_store_pd(d.history[pos], x);
        _mm256_store_pd(d.history[pos + kN], x);
        pos = pos + 1 == kN ? 0 : pos + 1;
    }
    d.writePos = pos;
}

// Output stage: back to the host rate, as floats, then DC blocking; the side signal loses its content below about
// 100 Hz. While mono the side is 0 and its low part stays 0, so both outputs are the blocked left value.
// decimated holds the decimators' outputs ([channel][oscillators 0, 1 or 2, 3]; the left channel's alone while mono).
[[gnu::always_inline]] inline void decimateOutputs(const kv25::QuadDecimator4x (&decimators)[2], bool mono,
                                                   __m128d (&decimated)[2][2]) noexcept {
    if (mono)
        decimators[0].outputPairs(decimated[0][0], decimated[0][1]);
    else
        decimators[0].outputPairsStereo(decimators[1], decimated[0][0], decimated[0][1], decimated[1][0], decimated[1][1]);
}

[[gnu::always_inline]] inline void blockToOutputs(__m128d (&decimated)[2][2], kv25::DcBlockerPair (&dc)[2][2],
                                                  __m128d (&sideLow)[2], __m128d pole, bool mono, bool keepLow,
                                                  double cLow, float* const* osc, int i) noexcept {
    auto toFloat = [](__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };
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
        // The left outputs alone: the block's end copies them to the right for its mono frames.
        for (int pr = 0; pr < 2; ++pr) {
            const __m128 y = _mm_cvtpd_ps(blockDc(dc[0][pr], decimated[0][pr], pole));
            osc[4 * pr][i] = _mm_cvtss_f32(y);
            osc[4 * pr + 2][i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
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

// One voice's block in progress: its settings, its hot state in locals, and the frame's controls and steps.
struct AnalogBankVoice::Run {
    AnalogBankVoice* voice;
    double* smoothedOut;
    BankSettings settings;
    BankInputs in;
    BankOutputs out;
    BlockConstants k;
    double sm[kBankSmoothedCount];
    alignas(32) double fine[kOscillators];
    OscillatorState car[kOscillators][kSubVoices];
    OscillatorState mod[kOscillators][kSubVoices];
    alignas(32) double driftCurrent[kOscillators];
    alignas(32) double driftTarget[kOscillators];
    uint32_t random;
    int32_t countdown;
    int32_t stackCount;
    double stackFade;
    bool mono;
    bool settled;
    bool laidOut;
    // DC blockers and side low parts two oscillators per vector: [channel][oscillators 0, 1 or 2, 3].
    kv25::DcBlockerPair dc[2][2];
    __m128d pole;
    __m128d sideLow[2];
    // The layout changes only with its inputs, which hold still once the pan and the smoothing have settled.
    StackLayout layout;
    LayoutInputs laidOutFor;

    // The frame's controls, and the steps of each sub-voice; done[s]: the oscillators of sub-voice s rendered
    // beside other voices' before the frame is finished.
    SubVoiceControls c;
    alignas(32) double freq[kOscillators];
    alignas(16) Steps ys[kSubVoices];
    const unsigned* done;

    // The decimators run behind the rest by up to a chunk of frames (each voice's own decimators then stay in
    // the cache while the voices go side by side): the rows waiting for them, whether they are still mono, and
    // the frame at which the voice splits into stereo (-1: not in this block).
    static constexpr int kChunk = 16;
    alignas(16) Rows pending[kChunk];
    bool decimatorsMono;
    int32_t splitAt;

    void begin(AnalogBankVoice& v, const BankSettings& blockSettings, double* smoothed, const BankInputs& blockInputs,
               const BankOutputs& blockOutputs, double rate) noexcept {
        // Copies: the sub-voice call could reach the caller's objects, which would then be reloaded after it.
        voice = &v;
        smoothedOut = smoothed;
        settings = blockSettings;
        in = blockInputs;
        out = blockOutputs;
        k = blockConstants(settings, rate);
        std::copy(smoothed, smoothed + kBankSmoothedCount, sm);
        std::copy(settings.fine, settings.fine + kOscillators, fine);
        std::copy(&v.carrier_[0][0], &v.carrier_[0][0] + kOscillators * kSubVoices, &car[0][0]);
        std::copy(&v.modulator_[0][0], &v.modulator_[0][0] + kOscillators * kSubVoices, &mod[0][0]);
        std::copy(v.driftCurrent_, v.driftCurrent_ + kOscillators, driftCurrent);
        std::copy(v.driftTarget_, v.driftTarget_ + kOscillators, driftTarget);
        random = v.randomState_;
        countdown = v.driftCountdown_;
        stackCount = v.stackCount_;
        stackFade = v.stackFade_;
        mono = v.mono_;
        decimatorsMono = mono;
        splitAt = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int pr = 0; pr < 2; ++pr)
                dc[ch][pr] = kv25::DcBlockerPair::load(v.dcBlockers_[4 * pr + ch], v.dcBlockers_[4 * pr + 2 + ch]);
        pole = _mm_set1_pd(v.dcPole_);
        sideLow[0] = _mm_loadu_pd(v.sideLow_);
        sideLow[1] = _mm_loadu_pd(v.sideLow_ + 2);
        // Smoothed values that a step leaves as they are stay so for the block (its targets and coefficient are
        // fixed).
        settled = true;
        for (int n = 0; n < kBankSmoothedCount; ++n)
            settled = settled && std::bit_cast<uint64_t>(kv25::smoothParameter(sm[n], settings.target[n], settings.smoothing)) ==
                                     std::bit_cast<uint64_t>(sm[n]);
        laidOut = false;
        laidOutFor = LayoutInputs{};
    }

    // Frame i up to the increments: drift, smoothing, FM and ring depths, stack, pitch law, layout, the split.
    // Wide: the oscillators' lanes in one AVX2 vector (only inside controlWide).
    template <bool Wide>
    [[gnu::always_inline]] void control(int i) noexcept {
        const float* const* bus = in.bus;
        const double c8 = settings.smoothing;
        advanceDrift<Wide>(countdown, random, driftTarget, driftCurrent, k.driftPeriod, k.cDrift);
        if (!settled)
            for (int n = 0; n < kBankSmoothedCount; ++n) sm[n] = kv25::smoothParameter(sm[n], settings.target[n], c8);

        c.fmDepth = std::clamp(0.01 * sm[kSmFm] + static_cast<double>(bus[kBusFmDepth][i]), 0.0, 1.0);
        c.fmOn = c.fmDepth > 1e-6;
        c.ringDepth = 0.01 * sm[kSmRing];
        c.ringOn = c.ringDepth > 1e-6;

        const int32_t wanted = bus[kBusEnableFade][i] > 0.5f ? settings.wantedStack : 1;
        advanceStack(stackCount, stackFade, wanted, sm[kSmMix], c8);

        if constexpr (Wide)
            pitchLawQuad(in.pitch, i, 0.01 * sm[kSmVintage], sm[kSmDrift], voice->voiceOffset_, driftCurrent, fine, freq);
        else
            pitchLaw(in.pitch, i, 0.01 * sm[kSmVintage], sm[kSmDrift], voice->voiceOffset_, driftCurrent, fine, freq);

        const double pan = static_cast<double>(bus[kBusPan][i]);
        const LayoutInputs inputs{pan, stackFade, sm[kSmDetune], sm[kSmSpread], stackCount};
        if (!laidOut || !(inputs == laidOutFor)) {
            layOutStack(layout, inputs, laidOut ? &laidOutFor : nullptr, settings.gainCompensation);
            laidOutFor = inputs;
            laidOut = true;
        }

        if (mono && (layout.stacked || !(0.5 * pan == 0.0))) {
            splitAt = i;  // the right channel's decimators and blockers take the left's state when they get there
            mono = false;
        }

        c.freq = freq;
        c.ratio = layout.ratio;
        c.shape = settings.shape;
        subVoiceIncrements<Wide>(c, layout.subVoices, settings.fmRatio, k.fmModulator, k.rate4);
    }

    // control<true> of n voices' frame i, everything inlined into one AVX2 function.
    [[gnu::target("avx2"), gnu::flatten]] static void controlWide(Run* runs, int n, int i) noexcept {
        for (int v = 0; v < n; ++v) runs[v].control<true>(i);
    }

    // Frame i's control of n voices on the lane path the process takes.
    static void controlAll(Run* runs, int n, int i, bool wide) noexcept {
        if (wide)
            controlWide(runs, n, i);
        else
            for (int v = 0; v < n; ++v) runs[v].control<false>(i);
    }

    // Frame i up to the decimators: the sub-voices' remaining oscillators, the mix, the levels into its rows (or,
    // alone, straight into the decimators); the motion outputs.
    // Wide: the stack mix and the levels with a step in one AVX2 vector (only inside mixWide).
    template <bool Alone, bool Wide>
    [[gnu::always_inline]] void mix(int i) noexcept {
        const float* const* bus = in.bus;
        // A sub-voice whose oscillators all ran beside other voices' is left only its ring.
        constexpr unsigned kAll = (1u << kOscillators) - 1u;
        for (int s = 0; s < layout.subVoices; ++s)
            if (done[s] != kAll || c.ringOn) renderSubVoice(s, c, k, car, mod, ys[s], done[s]);
        alignas(16) Steps left, right;
        const Steps& mixedLeft = mixSubVoices<Wide ? 4 : 2>(layout, ys, mono, left, right);
        if constexpr (Alone) {
            split(i);
            kv25::QuadDecimator4x (&d)[2] = voice->decimators_;
            int32_t pos[2] = {d[0].writePos, d[1].writePos};
            auto into = [&](int ch, int, __m128d v01, __m128d v23) { pos[ch] = d[ch].pushAt(pos[ch], v01, v23); };
            if constexpr (Wide)
                levelIntoQuad(into, bus, i, mono, mixedLeft, right);
            else
                levelInto(into, bus, i, mono, mixedLeft, right);
            d[0].writePos = pos[0];
            d[1].writePos = pos[1];
        } else {
            Rows& rows = pending[i % kChunk];
            auto into = [&](int ch, int n, __m128d v01, __m128d v23) {
                _mm_store_pd(&rows[ch][n][0], v01);
                _mm_store_pd(&rows[ch][n][2], v23);
            };
            if constexpr (Wide)
                levelIntoQuad(into, bus, i, mono, mixedLeft, right, &rows);
            else
                levelInto(into, bus, i, mono, mixedLeft, right);
        }

        // The other motion outputs are their buses as they come, copied at the block's end.
        const double offset = bus[kBusEnableFade][i] > 0.5f ? settings.motionVoiceOffset * driftCurrent[0] * 0.0003 : 0.0;
        out.cutoffMotion[i] = static_cast<float>(offset) + bus[kBusCutoff][i];
    }

    // mix<Alone, true> of n voices' frame i, all but the sub-voice calls inlined into one AVX2 function.
    template <bool Alone>
    [[gnu::target("avx2"), gnu::flatten]] static void mixWide(Run* runs, int n, int i) noexcept {
        for (int v = 0; v < n; ++v) runs[v].mix<Alone, true>(i);
    }

    template <bool Alone>
    static void mixAll(Run* runs, int n, int i, bool wide) noexcept {
        if (wide)
            mixWide<Alone>(runs, n, i);
        else
            for (int v = 0; v < n; ++v) runs[v].mix<Alone, false>(i);
    }

    // At the frame where the voice splits, the right channel's decimators and blockers take the left's state.
    [[gnu::always_inline]] void split(int i) noexcept {
        if (i != splitAt) return;
        voice->decimators_[1] = voice->decimators_[0];
        dc[1][0] = dc[0][0];
        dc[1][1] = dc[0][1];
        decimatorsMono = false;
    }

    // Frame i's rows (mixed at most a chunk of frames ago) into the decimators.
    // Wide: four rows at a time in AVX2 vectors (only inside decimateWide).
    template <bool Wide>
    [[gnu::always_inline]] void push(int i) noexcept {
        kv25::QuadDecimator4x (&decimators)[2] = voice->decimators_;
        split(i);
        const Rows& rows = pending[i % kChunk];
        for (int ch = 0; ch < (decimatorsMono ? 1 : 2); ++ch) {
            if constexpr (Wide)
                pushRowsQuad(decimators[ch], rows[ch]);
            else
                decimators[ch].pushRows(rows[ch], kOversampling);
        }
    }

    // The rest of frame i from the decimators' outputs: DC blocking, the side's low part.
    [[gnu::always_inline]] void finish(int i, __m128d (&decimated)[2][2]) noexcept {
        blockToOutputs(decimated, dc, sideLow, pole, decimatorsMono, settings.keepLow, k.cLow, out.osc, i);
    }

    // Frame i of count voices' decimation: every decimator's output in passes over the shared taps, as many at a time
    // as the path takes (each output is the decimator's own).
    template <bool Wide>
    [[gnu::always_inline]] static void decimateGroup(Run* runs, int count, int i) noexcept {
        const kv25::detail::QuadDecimatorCore<kv25::QuadDecimator4x::kTaps>* d[2 * kMaxDecimatedVoices];
        int windows = 0;
        for (int v = 0; v < count; ++v) {
            runs[v].push<Wide>(i);
            for (int ch = 0; ch < (runs[v].decimatorsMono ? 1 : 2); ++ch) d[windows++] = &runs[v].voice->decimators_[ch];
        }
        __m128d out01[2 * kMaxDecimatedVoices], out23[2 * kMaxDecimatedVoices];
        kv25::QuadDecimator4x::outputPairsOf(d, windows, out01, out23);
        for (int v = 0, w = 0; v < count; ++v) {
            __m128d decimated[2][2];
            for (int ch = 0; ch < (runs[v].decimatorsMono ? 1 : 2); ++ch, ++w) {
                decimated[ch][0] = out01[w];
                decimated[ch][1] = out23[w];
            }
            runs[v].finish(i, decimated);
        }
    }

    // A lone voice's block, frame by frame.
    template <bool Wide>
    [[gnu::always_inline]] void renderAlone(int count) noexcept {
        for (int i = 0; i < count; ++i) {
            control<Wide>(i);
            mix<true, Wide>(i);
            __m128d decimated[2][2];
            decimateOutputs(voice->decimators_, decimatorsMono, decimated);
            finish(i, decimated);
        }
    }

    [[gnu::target("avx2"), gnu::flatten]] void renderAloneWide(int count) noexcept { renderAlone<true>(count); }

    // Frames from .. to - 1 of n voices' decimation, a few voices at a time (their decimators together still stay in
    // the cache): as many as give the path's windows for one pass over the taps, counting a voice that is stereo by
    // the chunk's end as two.
    static constexpr int kMaxDecimatedVoices = kv25::detail::kQuadDecimatorWindows;

    template <bool Wide>
    [[gnu::always_inline]] static void decimateChunk(Run* runs, int n, int from, int to) noexcept {
        const int maxWindows = kv25::detail::quadDecimatorPath() == kv25::detail::SimdPath::Avx2 ? kv25::detail::kQuadDecimatorWindows : 2;
        for (int first = 0; first < n;) {
            int count = 0, windows = 0;
            while (first + count < n) {
                const Run& r = runs[first + count];
                const int w = r.decimatorsMono && !(r.splitAt >= from && r.splitAt < to) ? 1 : 2;
                if (count > 0 && windows + w > maxWindows) break;
                windows += w;
                ++count;
            }
            for (int i = from; i < to; ++i) decimateGroup<Wide>(runs + first, count, i);
            first += count;
        }
    }

    [[gnu::target("avx2"), gnu::flatten]] static void decimateChunkWide(Run* runs, int n, int from, int to) noexcept {
        decimateChunk<true>(runs, n, from, to);
    }

    // The block of count frames done: the outputs that are copies (the right outputs of the mono frames, the motion
    // buses passed on), and the state back into the voice.
    void end(int count) noexcept {
        const int monoFrames = splitAt >= 0 ? splitAt : (decimatorsMono ? count : 0);
        for (int j = 0; j < kOscillators; ++j) std::copy(out.osc[2 * j], out.osc[2 * j] + monoFrames, out.osc[2 * j + 1]);
        std::copy(in.bus[kBusResonance], in.bus[kBusResonance] + count, out.resonanceMotion);
        std::copy(in.bus[kBusChorus], in.bus[kBusChorus] + count, out.chorusMotion);
        std::copy(in.bus[kBusDimension], in.bus[kBusDimension] + count, out.dimensionMotion);
        AnalogBankVoice& v = *voice;
        std::copy(&car[0][0], &car[0][0] + kOscillators * kSubVoices, &v.carrier_[0][0]);
        std::copy(&mod[0][0], &mod[0][0] + kOscillators * kSubVoices, &v.modulator_[0][0]);
        std::copy(driftCurrent, driftCurrent + kOscillators, v.driftCurrent_);
        std::copy(driftTarget, driftTarget + kOscillators, v.driftTarget_);
        v.randomState_ = random;
        v.driftCountdown_ = countdown;
        v.stackCount_ = stackCount;
        v.stackFade_ = stackFade;
        v.mono_ = mono;
        for (int ch = 0; ch < 2; ++ch)
            for (int pr = 0; pr < 2; ++pr) dc[ch][pr].store(v.dcBlockers_[4 * pr + ch], v.dcBlockers_[4 * pr + 2 + ch]);
        _mm_storeu_pd(v.sideLow_, sideLow[0]);
        _mm_storeu_pd(v.sideLow_ + 2, sideLow[1]);
        std::copy(sm, sm + kBankSmoothedCount, smoothedOut);
    }
};

void AnalogBankVoice::render(const BankSettings& blockSettings, double (&smoothed)[kBankSmoothedCount],
                             const BankInputs& blockInputs, const BankOutputs& blockOutputs, int count, double rate) noexcept {
    Run run;
    run.begin(*this, blockSettings, smoothed, blockInputs, blockOutputs, rate);
    static constexpr unsigned kNoneDone[kSubVoices] = {};
    run.done = kNoneDone;
    if (kv25::detail::bankLanePath() == kv25::detail::SimdPath::Avx2)
        run.renderAloneWide(count);
    else
        run.renderAlone<false>(count);
    run.end(count);
}

namespace kv25::detail {

SimdPath& bankLanePath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}

bool& bankLanes512() noexcept {
    static bool wide = avx512Allowed();
    return wide;
}

}  // namespace kv25::detail

namespace {

template <int Shape>
void shapeLanesSse2(OscillatorState* const* st, const double* const* dt, double* const* y) noexcept {
    for (int l = 0; l < 4; l += 2)
        shapePairSteps<Shape, false>(*st[l], *st[l + 1], _mm_set_pd(*dt[l + 1], *dt[l]), y[l], y[l + 1]);
}

// polyBlepResidualPair in four lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d polyBlepResidualQuad(__m256d t, __m256d dt) noexcept {
    const __m256d one = _mm256_set1_pd(1.0);
    dt = _mm256_min_pd(_mm256_set1_pd(0.45), _mm256_max_pd(_mm256_set1_pd(1e-10), dt));
    const __m256d low = _mm256_cmp_pd(t, dt, _CMP_LT_OS);
    const __m256d high = _mm256_andnot_pd(low, _mm256_cmp_pd(t, _mm256_sub_pd(one, dt), _CMP_GT_OS));
    if (_mm256_movemask_pd(_mm256_or_pd(low, high)) == 0) return _mm256_setzero_pd();
    const __m256d num = _mm256_blendv_pd(_mm256_sub_pd(t, one), t, low);
    const __m256d x = _mm256_div_pd(num, dt);
    const __m256d twoX = _mm256_mul_pd(_mm256_set1_pd(2.0), x);
    const __m256d xx = _mm256_mul_pd(x, x);
    const __m256d rLow = _mm256_sub_pd(_mm256_sub_pd(twoX, xx), one);
    const __m256d rHigh = _mm256_add_pd(_mm256_add_pd(xx, twoX), one);
    return _mm256_or_pd(_mm256_and_pd(low, rLow), _mm256_and_pd(high, rHigh));
}

// Whether a lane of a or of b lies within one increment of a step, where polyBlepResidualQuad would be non-zero.
[[gnu::target("avx2"), gnu::always_inline]] inline bool nearStepQuad(__m256d a, __m256d b, __m256d dt) noexcept {
    dt = _mm256_min_pd(_mm256_set1_pd(0.45), _mm256_max_pd(_mm256_set1_pd(1e-10), dt));
    const __m256d top = _mm256_sub_pd(_mm256_set1_pd(1.0), dt);
    const __m256d nearA = _mm256_or_pd(_mm256_cmp_pd(a, dt, _CMP_LT_OS), _mm256_cmp_pd(a, top, _CMP_GT_OS));
    const __m256d nearB = _mm256_or_pd(_mm256_cmp_pd(b, dt, _CMP_LT_OS), _mm256_cmp_pd(b, top, _CMP_GT_OS));
    return _mm256_movemask_pd(_mm256_or_pd(nearA, nearB)) != 0;
}

// renderShapePair in four lanes.
template <int Shape>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d renderShapeQuad(__m256d& phase, __m256d& integrator,
                                                                         __m256d dt) noexcept {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d p = phase;
    __m256d y;
    if constexpr (Shape == 1) {
        y = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), p), one), polyBlepResidualQuad(p, dt));
    } else {
        const __m256d w = _mm256_set1_pd(0.5);
        const __m256d below = _mm256_cmp_pd(p, w, _CMP_LT_OS);
        const __m256d pw = _mm256_sub_pd(p, w);
        const __m256d q = _mm256_blendv_pd(pw, _mm256_add_pd(pw, one), below);
        const __m256d level = _mm256_blendv_pd(_mm256_set1_pd(-1.0), one, below);
        // Away from both steps the corrections are +0 and the square is its level exactly.
        const __m256d square = nearStepQuad(p, q, dt) ? _mm256_sub_pd(_mm256_add_pd(level, polyBlepResidualQuad(p, dt)),
                                                                      polyBlepResidualQuad(q, dt))
                                                      : level;
        if constexpr (Shape == 2) {
            y = square;
        } else {
            integrator = _mm256_mul_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(square, _mm256_set1_pd(4.0)), dt), integrator),
                _mm256_set1_pd(0.999999));
            y = integrator;
        }
    }
    const __m256d next = _mm256_add_pd(p, dt);
    phase = _mm256_blendv_pd(next, _mm256_sub_pd(next, one), _mm256_cmp_pd(next, one, _CMP_GE_OS));
    return y;
}

template <int Shape>
[[gnu::target("avx2")]] void shapeLanesAvx2(OscillatorState* const* st, const double* const* dt, double* const* y) noexcept {
    // (phase, integrator) of lanes 0 and 2, and of 1 and 3, then transposed into a phase and an integrator vector.
    const __m256d s02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&st[0]->phase)), _mm_loadu_pd(&st[2]->phase), 1);
    const __m256d s13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&st[1]->phase)), _mm_loadu_pd(&st[3]->phase), 1);
    __m256d phase = _mm256_unpacklo_pd(s02, s13), integrator = _mm256_unpackhi_pd(s02, s13);
    const __m256d inc = _mm256_set_pd(*dt[3], *dt[2], *dt[1], *dt[0]);
    const __m256d half = _mm256_set1_pd(0.5);
    for (int n = 0; n < kOversampling; ++n) {
        const __m256d v = _mm256_mul_pd(half, renderShapeQuad<Shape>(phase, integrator, inc));
        const __m128d v01 = _mm256_castpd256_pd128(v), v23 = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(y[0] + 4 * n, v01);
        _mm_storeh_pd(y[1] + 4 * n, v01);
        _mm_storel_pd(y[2] + 4 * n, v23);
        _mm_storeh_pd(y[3] + 4 * n, v23);
    }
    const __m256d t02 = _mm256_unpacklo_pd(phase, integrator), t13 = _mm256_unpackhi_pd(phase, integrator);
    _mm_storeu_pd(&st[0]->phase, _mm256_castpd256_pd128(t02));
    _mm_storeu_pd(&st[2]->phase, _mm256_extractf128_pd(t02, 1));
    _mm_storeu_pd(&st[1]->phase, _mm256_castpd256_pd128(t13));
    _mm_storeu_pd(&st[3]->phase, _mm256_extractf128_pd(t13, 1));
}

// renderSineLanes on the AVX2 path: the eight phases four lanes per vector, each lane the same steps.
[[gnu::target("avx2"), gnu::always_inline]] inline void sineLanesAvx2(OscillatorState* const* st, const double* const* dt,
                                                                     double* const* y) noexcept {
    alignas(64) double p[kOversampling][8];
    const __m256d one = _mm256_set1_pd(1.0);
    for (int h = 0; h < 8; h += 4) {
        __m256d phase = _mm256_set_pd(st[h + 3]->phase, st[h + 2]->phase, st[h + 1]->phase, st[h]->phase);
        const __m256d inc = _mm256_set_pd(*dt[h + 3], *dt[h + 2], *dt[h + 1], *dt[h]);
        for (int n = 0; n < kOversampling; ++n) {
            _mm256_store_pd(&p[n][h], phase);
            const __m256d next = _mm256_add_pd(phase, inc);
            phase = _mm256_blendv_pd(next, _mm256_sub_pd(next, one), _mm256_cmp_pd(next, one, _CMP_GE_OS));
        }
        const __m128d lo = _mm256_castpd256_pd128(phase), hi = _mm256_extractf128_pd(phase, 1);
        _mm_storel_pd(&st[h]->phase, lo);
        _mm_storeh_pd(&st[h + 1]->phase, lo);
        _mm_storel_pd(&st[h + 2]->phase, hi);
        _mm_storeh_pd(&st[h + 3]->phase, hi);
    }
    double* out[8];
    std::copy(y, y + 8, out);
    alignas(64) double v[kOversampling][8];
    bankSineMany(&p[0][0], &v[0][0], kOversampling * 8);
    const __m256d half = _mm256_set1_pd(0.5);
    for (int n = 0; n < kOversampling; ++n) {
        for (int h = 0; h < 8; h += 4) {
            const __m256d w = _mm256_mul_pd(half, _mm256_load_pd(&v[n][h]));
            const __m128d lo = _mm256_castpd256_pd128(w), hi = _mm256_extractf128_pd(w, 1);
            _mm_storel_pd(out[h] + 4 * n, lo);
            _mm_storeh_pd(out[h + 1] + 4 * n, lo);
            _mm_storel_pd(out[h + 2] + 4 * n, hi);
            _mm_storeh_pd(out[h + 3] + 4 * n, hi);
        }
    }
}

// Which oscillators of which voices share lanes, for as long as no voice's sub-voice count or FM carrier changes:
// each group is four oscillators of one shape, or eight sines (a short group's spare lanes render into scratch),
// and done holds the oscillators of each voice's sub-voices that the groups render.
template <int Voices>
struct LanePlan {
    struct Group {
        int shape;
        OscillatorState* states[8];  // four lanes for a saw, square or triangle, eight for a sine
        const double* dt[8];
        double* y[8];
    };
    static constexpr int kMaxGroups = kOscillators * Voices * kSubVoices / 4 + 4;
    Group groups[kMaxGroups];
    int groupCount = 0;
    unsigned done[Voices][kSubVoices];
    int32_t key[Voices];
    OscillatorState spare[7];
    double scratch[4 * kOversampling];
    double spareDt = 1e-9;
};

// The 512-bit intrinsics start from an undefined vector that the compiler takes for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// polyBlepResidualQuad in eight lanes.
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline __m512d polyBlepResidualOcta(__m512d t, __m512d dt) noexcept {
    const __m512d one = _mm512_set1_pd(1.0);
    dt = _mm512_min_pd(_mm512_set1_pd(0.45), _mm512_max_pd(_mm512_set1_pd(1e-10), dt));
    const __mmask8 low = _mm512_cmp_pd_mask(t, dt, _CMP_LT_OS);
    const __mmask8 high = static_cast<__mmask8>(~low & _mm512_cmp_pd_mask(t, _mm512_sub_pd(one, dt), _CMP_GT_OS));
    if ((low | high) == 0) return _mm512_setzero_pd();
    const __m512d num = _mm512_mask_blend_pd(low, _mm512_sub_pd(t, one), t);
    const __m512d x = _mm512_div_pd(num, dt);
    const __m512d twoX = _mm512_mul_pd(_mm512_set1_pd(2.0), x);
    const __m512d xx = _mm512_mul_pd(x, x);
    const __m512d rLow = _mm512_sub_pd(_mm512_sub_pd(twoX, xx), one);
    const __m512d rHigh = _mm512_add_pd(_mm512_add_pd(xx, twoX), one);
    return _mm512_mask_mov_pd(_mm512_maskz_mov_pd(low, rLow), high, rHigh);
}

// nearStepQuad in eight lanes.
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline bool nearStepOcta(__m512d a, __m512d b, __m512d dt) noexcept {
    dt = _mm512_min_pd(_mm512_set1_pd(0.45), _mm512_max_pd(_mm512_set1_pd(1e-10), dt));
    const __m512d top = _mm512_sub_pd(_mm512_set1_pd(1.0), dt);
    return (_mm512_cmp_pd_mask(a, dt, _CMP_LT_OS) | _mm512_cmp_pd_mask(a, top, _CMP_GT_OS) |
            _mm512_cmp_pd_mask(b, dt, _CMP_LT_OS) | _mm512_cmp_pd_mask(b, top, _CMP_GT_OS)) != 0;
}

// renderShapeQuad in eight lanes.
template <int Shape>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline __m512d renderShapeOcta(__m512d& phase, __m512d& integrator,
                                                                                              __m512d dt) noexcept {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d p = phase;
    __m512d y;
    if constexpr (Shape == 1) {
        y = _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(2.0), p), one), polyBlepResidualOcta(p, dt));
    } else {
        const __m512d w = _mm512_set1_pd(0.5);
        const __mmask8 below = _mm512_cmp_pd_mask(p, w, _CMP_LT_OS);
        const __m512d pw = _mm512_sub_pd(p, w);
        const __m512d q = _mm512_mask_blend_pd(below, pw, _mm512_add_pd(pw, one));
        const __m512d level = _mm512_mask_blend_pd(below, _mm512_set1_pd(-1.0), one);
        const __m512d square = nearStepOcta(p, q, dt) ? _mm512_sub_pd(_mm512_add_pd(level, polyBlepResidualOcta(p, dt)),
                                                                      polyBlepResidualOcta(q, dt))
                                                      : level;
        if constexpr (Shape == 2) {
            y = square;
        } else {
            integrator = _mm512_mul_pd(
                _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(square, _mm512_set1_pd(4.0)), dt), integrator),
                _mm512_set1_pd(0.999999));
            y = integrator;
        }
    }
    const __m512d next = _mm512_add_pd(p, dt);
    phase = _mm512_mask_sub_pd(next, _mm512_cmp_pd_mask(next, one, _CMP_GE_OS), next, one);
    return y;
}

// Lanes 2 K and 2 K + 1 of v into a and b.
template <int K>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline void storeQuarter(__m512d v, double* a, double* b) noexcept {
    __m128d pair;
    if constexpr (K == 0)
        pair = _mm512_castpd512_pd128(v);
    else
        pair = _mm512_extractf64x2_pd(v, K);
    _mm_storel_pd(a, pair);
    _mm_storeh_pd(b, pair);
}

// The (phase, integrator) pairs of states first, first + 2, first + 4 and first + 6 in one 512-bit vector.
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline __m512d everySecondState(OscillatorState* const* st,
                                                                                              int first) noexcept {
    __m512d r = _mm512_castpd128_pd512(_mm_loadu_pd(&st[first]->phase));
    r = _mm512_insertf64x2(r, _mm_loadu_pd(&st[first + 2]->phase), 1);
    r = _mm512_insertf64x2(r, _mm_loadu_pd(&st[first + 4]->phase), 2);
    return _mm512_insertf64x2(r, _mm_loadu_pd(&st[first + 6]->phase), 3);
}

// shapeLanesAvx2 for eight oscillators in one 512-bit vector.
template <int Shape>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::always_inline]] inline void shapeLanesAvx512(OscillatorState* const* st,
                                                                                          const double* const* dt,
                                                                                          double* const* y) noexcept {
    // (phase, integrator) of the even and of the odd lanes, then transposed into a phase and an integrator vector.
    const __m512d even = everySecondState(st, 0), odd = everySecondState(st, 1);
    __m512d phase = _mm512_unpacklo_pd(even, odd), integrator = _mm512_unpackhi_pd(even, odd);
    const __m512d inc = _mm512_set_pd(*dt[7], *dt[6], *dt[5], *dt[4], *dt[3], *dt[2], *dt[1], *dt[0]);
    const __m512d half = _mm512_set1_pd(0.5);
    for (int n = 0; n < kOversampling; ++n) {
        const __m512d v = _mm512_mul_pd(half, renderShapeOcta<Shape>(phase, integrator, inc));
        storeQuarter<0>(v, y[0] + 4 * n, y[1] + 4 * n);
        storeQuarter<1>(v, y[2] + 4 * n, y[3] + 4 * n);
        storeQuarter<2>(v, y[4] + 4 * n, y[5] + 4 * n);
        storeQuarter<3>(v, y[6] + 4 * n, y[7] + 4 * n);
    }
    // Back as (phase, integrator) pairs: lanes 2 k of the phase and the integrator, then lanes 2 k + 1.
    const __m512d tEven = _mm512_unpacklo_pd(phase, integrator), tOdd = _mm512_unpackhi_pd(phase, integrator);
    storeQuarter<0>(tEven, &st[0]->phase, &st[0]->integrator);
    storeQuarter<1>(tEven, &st[2]->phase, &st[2]->integrator);
    storeQuarter<2>(tEven, &st[4]->phase, &st[4]->integrator);
    storeQuarter<3>(tEven, &st[6]->phase, &st[6]->integrator);
    storeQuarter<0>(tOdd, &st[1]->phase, &st[1]->integrator);
    storeQuarter<1>(tOdd, &st[3]->phase, &st[3]->integrator);
    storeQuarter<2>(tOdd, &st[5]->phase, &st[5]->integrator);
    storeQuarter<3>(tOdd, &st[7]->phase, &st[7]->integrator);
}

// Every group of a plan on the AVX-512 path (eight lanes to a group), in one call.
template <class Group>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::flatten]] void renderGroupsAvx512(const Group* groups, int count) noexcept {
    for (int g = 0; g < count; ++g) {
        const Group& group = groups[g];
        switch (group.shape) {
        case 0: sineLanesAvx2(group.states, group.dt, group.y); break;
        case 1: shapeLanesAvx512<1>(group.states, group.dt, group.y); break;
        case 2: shapeLanesAvx512<2>(group.states, group.dt, group.y); break;
        default: shapeLanesAvx512<3>(group.states, group.dt, group.y); break;
        }
    }
}

#pragma GCC diagnostic pop

// Every group of a plan on the AVX2 path, in one call.
template <class Group>
[[gnu::target("avx2"), gnu::flatten]] void renderGroupsAvx2(const Group* groups, int count) noexcept {
    for (int g = 0; g < count; ++g) {
        const Group& group = groups[g];
        switch (group.shape) {
        case 0: sineLanesAvx2(group.states, group.dt, group.y); break;
        case 1: shapeLanesAvx2<1>(group.states, group.dt, group.y); break;
        case 2: shapeLanesAvx2<2>(group.states, group.dt, group.y); break;
        default: shapeLanesAvx2<3>(group.states, group.dt, group.y); break;
        }
    }
}

}  // namespace

void AnalogBankVoice::renderShapeLanes(int shape, OscillatorState* const* states, const double* const* dt,
                                       double* const* y) noexcept {
    const bool avx2 = kv25::detail::bankLanePath() == kv25::detail::SimdPath::Avx2;
    switch (shape) {
    case 1: (avx2 ? shapeLanesAvx2<1> : shapeLanesSse2<1>)(states, dt, y); break;
    case 2: (avx2 ? shapeLanesAvx2<2> : shapeLanesSse2<2>)(states, dt, y); break;
    default: (avx2 ? shapeLanesAvx2<3> : shapeLanesSse2<3>)(states, dt, y); break;
    }
}

void AnalogBankVoice::renderSineLanes(OscillatorState* const* states, const double* const* dt, double* const* y) noexcept {
    // The phases two lanes per vector.
    alignas(64) double p[kOversampling][8];
    for (int l = 0; l < 8; l += 2) {
        __m128d phase = _mm_set_pd(states[l + 1]->phase, states[l]->phase);
        const __m128d inc = _mm_set_pd(*dt[l + 1], *dt[l]);
        for (int n = 0; n < kOversampling; ++n) {
            _mm_store_pd(&p[n][l], phase);
            phase = nextPhasePair(phase, inc);
        }
        _mm_storel_pd(&states[l]->phase, phase);
        _mm_storeh_pd(&states[l + 1]->phase, phase);
    }
    double* out[8];
    std::copy(y, y + 8, out);
    alignas(64) double v[kOversampling][8];
    bankSineMany(&p[0][0], &v[0][0], kOversampling * 8);
    for (int n = 0; n < kOversampling; ++n) {
        for (int l = 0; l < 8; l += 2) {
            const __m128d half = _mm_mul_pd(_mm_set1_pd(0.5), _mm_load_pd(&v[n][l]));
            _mm_storel_pd(out[l] + 4 * n, half);
            _mm_storeh_pd(out[l + 1] + 4 * n, half);
        }
    }
}

void AnalogBankVoice::renderTogether(AnalogBankVoice* const* voices, const BankSettings* settings,
                                     double (*const* smoothed)[kBankSmoothedCount], const BankInputs* in,
                                     const BankOutputs* out, const double* rate, int voiceCount, int count) noexcept {
    constexpr int kGroup = 8;
    using Plan = LanePlan<kGroup>;
    const bool wide = kv25::detail::bankLanePath() == kv25::detail::SimdPath::Avx2;
    const bool wide512 = wide && kv25::detail::bankLanes512();
    for (int first = 0; first < voiceCount; first += kGroup) {
        const int n = std::min(kGroup, voiceCount - first);
        if (n == 1) {
            // Alone, nothing shares a lane with the voice.
            voices[first]->render(settings[first], *smoothed[first], in[first], out[first], count, rate[first]);
            continue;
        }
        Run runs[kGroup];
        Plan plan;
        for (int v = 0; v < n; ++v) {
            runs[v].begin(*voices[first + v], settings[first + v], *smoothed[first + v], in[first + v], out[first + v], rate[first + v]);
            runs[v].done = plan.done[v];
            plan.key[v] = -1;
        }
        // A voice's lanes follow its sub-voice count and its FM carrier (-1: none); shapes are fixed for the block.
        auto keyOf = [](const Run& r) { return r.layout.subVoices + 8 * (r.c.fmOn ? r.k.fmCarrier + 1 : 0); };
        auto replan = [&] {
            plan.groupCount = 0;
            for (int v = 0; v < n; ++v)
                for (unsigned& d : plan.done[v]) d = 0;
            for (int shape = 0; shape <= 3; ++shape) {
                // Every oscillator of every sub-voice of this shape, the FM carrier left to its voice.
                const int width = shape == 0 || wide512 ? 8 : 4;
                typename Plan::Group* g = nullptr;
                int lanes = 0;
                int lone = -1;
                for (int v = 0; v < n; ++v) {
                    Run& r = runs[v];
                    for (int j = 0; j < kOscillators; ++j) {
                        if (r.settings.shape[j] != shape || (r.c.fmOn && r.k.fmCarrier == j)) continue;
                        for (int s = 0; s < r.layout.subVoices; ++s) {
                            if (lanes == 0) g = &plan.groups[plan.groupCount++];
                            g->shape = shape;
                            g->states[lanes] = &r.car[j][s];
                            g->dt[lanes] = &r.c.dt[s][j];
                            g->y[lanes] = &r.ys[s][0][j];
                            plan.done[v][s] |= 1u << j;
                            lone = lanes == 0 ? (v * kSubVoices + s) * kOscillators + j : -1;
                            lanes = (lanes + 1) % width;
                        }
                    }
                }
                if (lanes == 1) {
                    // A lone oscillator renders with its voice.
                    --plan.groupCount;
                    plan.done[lone / kOscillators / kSubVoices][lone / kOscillators % kSubVoices] &= ~(1u << (lone % kOscillators));
                } else if (lanes > 1) {
                    for (int l = lanes; l < width; ++l) {
                        g->states[l] = &plan.spare[l - 1];
                        g->dt[l] = &plan.spareDt;
                        g->y[l] = plan.scratch;
                    }
                }
            }
        };
        for (int from = 0; from < count; from += Run::kChunk) {
            const int to = std::min(count, from + Run::kChunk);
            for (int i = from; i < to; ++i) {
                Run::controlAll(runs, n, i, wide);
                bool same = true;
                for (int v = 0; v < n; ++v) {
                    const int32_t key = keyOf(runs[v]);
                    same = same && key == plan.key[v];
                    plan.key[v] = key;
                }
                if (!same) replan();
                if (wide512) {
                    renderGroupsAvx512(plan.groups, plan.groupCount);
                } else if (wide) {
                    renderGroupsAvx2(plan.groups, plan.groupCount);
                } else {
                    for (int g = 0; g < plan.groupCount; ++g) {
                        const typename Plan::Group& group = plan.groups[g];
                        if (group.shape == 0)
                            renderSineLanes(group.states, group.dt, group.y);
                        else
                            renderShapeLanes(group.shape, group.states, group.dt, group.y);
                    }
                }
                Run::mixAll<false>(runs, n, i, wide);
            }
            if (wide)
                Run::decimateChunkWide(runs, n, from, to);
            else
                Run::decimateChunk<false>(runs, n, from, to);
        }
        for (int v = 0; v < n; ++v) runs[v].end(count);
    }
}
