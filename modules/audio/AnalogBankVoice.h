// The oscillator bank's DSP voice: four drifting oscillators with stacked sub-voices, FM and ring at 4x the host
// rate, then decimation, DC blocking and the low side filter. The module reads the pins; this renders.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/MotionBuses.h"
#include "dsp/DcBlocker.h"
#include "dsp/Decimators.h"
#include "dsp/Numeric.h"
#include "dsp/SineOfTurns.h"

namespace kv25::detail {
// The path the bank's oscillator lanes take; tests may set it (only to a path the processor has).
SimdPath& bankLanePath() noexcept;
// Whether the batch's saw, square and triangle groups take eight lanes in one 512-bit vector (on the AVX2 path, where
// avx512Allowed at start; tests may clear it).
bool& bankLanes512() noexcept;
// Whether the bank's sines take the library's quick form (tests may clear it for the 1-ulp form).
inline bool& bankQuickSine() noexcept {
    static bool quick = true;
    return quick;
}
}  // namespace kv25::detail

// The bank's sine of turns, one, four, eight or many at a time, in the form bankQuickSine says.
inline double bankSine(double p) noexcept {
    return kv25::detail::bankQuickSine() ? kv25::quickSineOfTurns(p) : kv25::sineOfTurns(p);
}
inline void bankSine4(const double* p, double* y) noexcept {
    (kv25::detail::bankQuickSine() ? kv25::quickSineOfTurns4 : kv25::sineOfTurns4)(p, y);
}
inline void bankSine8(const double* p, double* y) noexcept {
    (kv25::detail::bankQuickSine() ? kv25::quickSineOfTurns8 : kv25::sineOfTurns8)(p, y);
}
inline void bankSineMany(const double* p, double* y, int count) noexcept {
    (kv25::detail::bankQuickSine() ? kv25::quickSineOfTurnsMany : kv25::sineOfTurnsMany)(p, y, count);
}

// One oscillator's running state: phase in [0, 1) and the triangle's leaky integrator.
struct OscillatorState {
    double phase = 0.25;
    double integrator = 0.0;
};

// PolyBLEP correction at phase t for the increment dt: the band-limited step minus the naive one.
inline double polyBlepResidual(double t, double dt) noexcept {
    dt = std::clamp(dt, 1e-10, 0.45);
    if (t < dt) {
        const double x = t / dt;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - dt) {
        const double x = (t - 1.0) / dt;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

// What the voice renders from: the pitch controls and the motion buses of one block.
struct BankInputs {
    const float* pitch[4];
    const float* bus[kv25::kMotionBusCount];
};

// Where it renders to: oscillator j left 2j, right 2j + 1, then the four motion outputs.
struct BankOutputs {
    float* osc[8];
    float* cutoffMotion;
    float* resonanceMotion;
    float* chorusMotion;
    float* dimensionMotion;
};

// The parameters the voice smooths once per sample, in this order.
enum BankSmoothed : int { kSmDrift, kSmFm, kSmRing, kSmDetune, kSmSpread, kSmVintage, kSmMix, kBankSmoothedCount };

// The block's settings, read once per block from the parameters and pins.
struct BankSettings {
    double smoothing;          // per-sample coefficient of the parameter smoothing
    int fmRoute;               // 0 .. 2
    int ringPair;              // 0 .. 2
    double fmRatio;
    double ringBalance;        // 0 .. 1 as set; outside it one ring gain is NaN
    int32_t wantedStack;       // 1 .. kMaxStack
    bool gainCompensation;
    bool keepLow;
    double motionVoiceOffset;
    double fine[4];            // cents, used as they come
    int shape[4];              // 0 .. 3
    double target[kBankSmoothedCount];
};

class AnalogBankVoice {
public:
    static constexpr int kOscillators = 4;
    static constexpr int kSubVoices = 5;  // the main sub-voice and up to four stacked ones
    static constexpr int kMaxStack = 4;
    static constexpr int kOversampling = 4;

    // Builds the decimators' taps; once, before the first reset.
    void prepare() noexcept;
    // A new note on this voice: seeded by "Voice ID", decimators and filters cleared, mono, no stack.
    void reset(double rate, int32_t voiceId) noexcept;
    // count samples; smoothed holds the smoothed parameters and carries them to the next block.
    void render(const BankSettings& settings, double (&smoothed)[kBankSmoothedCount], const BankInputs& in,
                const BankOutputs& out, int count, double rate) noexcept;

    // Several voices' blocks of count samples side by side, frame by frame: each voice's outputs and state are
    // what its own render gives it; oscillators of one shape in different voices (or sub-voices) share vectors.
    static void renderTogether(AnalogBankVoice* const* voices, const BankSettings* settings,
                               double (*const* smoothed)[kBankSmoothedCount], const BankInputs* in,
                               const BankOutputs* out, const double* rate, int voiceCount, int count) noexcept;

    // The phase increment of a frequency at a rate: a non-finite frequency counts as 0; at most 0.45 of a cycle
    // per sample.
    static double phaseIncrement(double frequency, double rate) noexcept {
        const double dt = (std::isfinite(frequency) ? frequency : 0.0) / rate;
        // A NaN increment (0 / 0 at an unknown rate) takes the minimum so that it never reaches the phase.
        return dt > 1e-9 ? std::min(dt, 0.45) : 1e-9;
    }

    // phaseIncrement of both lanes, bit for bit.
    static __m128d phaseIncrementPair(__m128d frequency, __m128d rate) noexcept {
        // v - v is 0 exactly for a finite v: the mask keeps finite frequencies and makes the rest +0.
        const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(frequency, frequency), _mm_setzero_pd());
        const __m128d dt = _mm_div_pd(_mm_and_pd(frequency, finite), rate);
        const __m128d above = _mm_cmpgt_pd(dt, _mm_set1_pd(1e-9));  // false for NaN
        const __m128d capped = _mm_min_pd(dt, _mm_set1_pd(0.45));
        return _mm_or_pd(_mm_and_pd(above, capped), _mm_andnot_pd(above, _mm_set1_pd(1e-9)));
    }

    // phaseIncrement of four lanes on AVX2, bit for bit.
    [[gnu::target("avx2")]] static __m256d phaseIncrementQuad(__m256d frequency, __m256d rate) noexcept {
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(frequency, frequency), _mm256_setzero_pd(), _CMP_EQ_OQ);
        const __m256d dt = _mm256_div_pd(_mm256_and_pd(frequency, finite), rate);
        const __m256d above = _mm256_cmp_pd(dt, _mm256_set1_pd(1e-9), _CMP_GT_OS);  // false for NaN
        const __m256d capped = _mm256_min_pd(dt, _mm256_set1_pd(0.45));
        return _mm256_blendv_pd(_mm256_set1_pd(1e-9), capped, above);
    }

    // Always inlined: the FM carrier and its modulator call it for every step.
    [[gnu::always_inline]] static double renderAtIncrement(OscillatorState& state, double dt, int shape,
                                                           double pulseWidth) noexcept;

    // renderShape<Shape> of two oscillators at once (Shape 1, 2 or 3, pulse width 0.5), lane by lane bit for
    // bit: phase and integrator hold one oscillator per lane.
    template <int Shape>
    static __m128d renderShapePair(__m128d& phase, __m128d& integrator, __m128d dt) noexcept;

    // Four oscillators of one shape (1, 2 or 3; pulse width 0.5), one per lane at the increment *dt[l], four steps
    // each: y[l][4 n] is half step n of oscillator l, lane by lane bit for bit renderShape. One 256-bit vector on
    // the AVX2 path, else two pairs.
    static void renderShapeLanes(int shape, OscillatorState* const* states, const double* const* dt,
                                 double* const* y) noexcept;

    // renderShapeLanes for eight sines: y[l][4 n] is half the sine of oscillator l before its step n.
    static void renderSineLanes(OscillatorState* const* states, const double* const* dt, double* const* y) noexcept;

    // Four steps of the sine at the increments dt[n], bit for bit renderShape<0> four times: the phases first,
    // then their sines together.
    static void renderSineSteps(OscillatorState& state, const double* dt, double* y) noexcept;

    // renderAtIncrement for a shape fixed at compile time (3 stands for every value but 0, 1 and 2).
    template <int Shape>
    static double renderShape(OscillatorState& state, double dt, double pulseWidth) noexcept;

private:
    struct Run;

    void seed(int32_t voiceId) noexcept;

    OscillatorState carrier_[kOscillators][kSubVoices];
    OscillatorState modulator_[kOscillators][kSubVoices];
    kv25::QuadDecimator4x decimators_[2];  // left and right; channel j is oscillator j
    kv25::DcBlocker dcBlockers_[2 * kOscillators];
    double dcPole_ = 0.9996;  // 3 Hz at the host rate
    double driftCurrent_[kOscillators] = {};
    double driftTarget_[kOscillators] = {};
    double voiceOffset_[kOscillators] = {};
    uint32_t randomState_ = 0x9E3779B9u;
    int32_t driftCountdown_ = 0;
    int32_t stackCount_ = 1;
    double stackFade_ = 0.0;
    bool mono_ = true;
    double sideLow_[kOscillators] = {};
};

template <int Shape>
inline double AnalogBankVoice::renderShape(OscillatorState& state, double dt, double pulseWidth) noexcept {
    const double p = state.phase;
    double y;
    if constexpr (Shape == 0) {
        y = bankSine(p);
    } else if constexpr (Shape == 1) {
        y = 2.0 * p - 1.0 - polyBlepResidual(p, dt);
    } else if constexpr (Shape == 2) {
        const double w = std::clamp(pulseWidth, 0.05, 0.95);
        const double q = p < w ? p - w + 1.0 : p - w;
        y = (p < w ? 1.0 : -1.0) + polyBlepResidual(p, dt) - polyBlepResidual(q, dt);
    } else {
        // Triangle: leaky integration of the band-limited square; 4 dt scales the slope to +-1 per half cycle.
        const double q = p < 0.5 ? p - 0.5 + 1.0 : p - 0.5;
        const double square = (p < 0.5 ? 1.0 : -1.0) + polyBlepResidual(p, dt) - polyBlepResidual(q, dt);
        state.integrator = (square * 4.0 * dt + state.integrator) * 0.999999;
        y = state.integrator;
    }
    // p - floor(p) for p = phase + dt, which lies in [0, 2): the phase stays in [0, 1) and dt is at most 0.45.
    const double next = p + dt;
    state.phase = next >= 1.0 ? next - 1.0 : next;
    return y;
}

// polyBlepResidual of both lanes; the division is skipped where neither lane is near a step.
inline __m128d polyBlepResidualPair(__m128d t, __m128d dt) noexcept {
    const __m128d one = _mm_set1_pd(1.0);
    // clamp to [1e-10, 0.45]: max and min answer their second operand when unordered, as clamp does.
    dt = _mm_min_pd(_mm_set1_pd(0.45), _mm_max_pd(_mm_set1_pd(1e-10), dt));
    const __m128d low = _mm_cmplt_pd(t, dt);
    const __m128d high = _mm_andnot_pd(low, _mm_cmpgt_pd(t, _mm_sub_pd(one, dt)));
    if (_mm_movemask_pd(_mm_or_pd(low, high)) == 0) return _mm_setzero_pd();
    const __m128d num = _mm_or_pd(_mm_and_pd(low, t), _mm_andnot_pd(low, _mm_sub_pd(t, one)));
    const __m128d x = _mm_div_pd(num, dt);
    const __m128d twoX = _mm_mul_pd(_mm_set1_pd(2.0), x);
    const __m128d xx = _mm_mul_pd(x, x);
    const __m128d rLow = _mm_sub_pd(_mm_sub_pd(twoX, xx), one);
    const __m128d rHigh = _mm_add_pd(_mm_add_pd(xx, twoX), one);
    return _mm_or_pd(_mm_and_pd(low, rLow), _mm_and_pd(high, rHigh));
}

// phase + dt in both lanes, wrapped as renderShape wraps it.
inline __m128d nextPhasePair(__m128d phase, __m128d dt) noexcept {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d next = _mm_add_pd(phase, dt);
    const __m128d wrap = _mm_cmpge_pd(next, one);
    return _mm_or_pd(_mm_and_pd(wrap, _mm_sub_pd(next, one)), _mm_andnot_pd(wrap, next));
}

// The same step in four lanes, for the AVX2 path.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d nextPhaseQuad(__m256d phase, __m256d dt) noexcept {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d next = _mm256_add_pd(phase, dt);
    return _mm256_blendv_pd(next, _mm256_sub_pd(next, one), _mm256_cmp_pd(next, one, _CMP_GE_OS));
}

template <int Shape>
inline __m128d AnalogBankVoice::renderShapePair(__m128d& phase, __m128d& integrator, __m128d dt) noexcept {
    static_assert(Shape >= 1 && Shape <= 3, "the sine has no two-lane form");
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d p = phase;
    __m128d y;
    if constexpr (Shape == 1) {
        y = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(2.0), p), one), polyBlepResidualPair(p, dt));
    } else {
        // The square at width 0.5 (clamp(0.5, 0.05, 0.95) is 0.5), and the triangle integrating it.
        const __m128d w = _mm_set1_pd(0.5);
        const __m128d below = _mm_cmplt_pd(p, w);
        const __m128d pw = _mm_sub_pd(p, w);
        const __m128d q = _mm_or_pd(_mm_and_pd(below, _mm_add_pd(pw, one)), _mm_andnot_pd(below, pw));
        const __m128d level = _mm_or_pd(_mm_and_pd(below, one), _mm_andnot_pd(below, _mm_set1_pd(-1.0)));
        const __m128d square = _mm_sub_pd(_mm_add_pd(level, polyBlepResidualPair(p, dt)), polyBlepResidualPair(q, dt));
        if constexpr (Shape == 2) {
            y = square;
        } else {
            integrator = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(square, _mm_set1_pd(4.0)), dt), integrator),
                                    _mm_set1_pd(0.999999));
            y = integrator;
        }
    }
    phase = nextPhasePair(p, dt);
    return y;
}

// The phases before each of four steps at the increments dt(n), into p[stride n]; the phase moves on four steps
// as renderShape<0> moves it.
template <class Increment>
[[gnu::always_inline]] inline void sinePhaseSteps(double& phase, Increment dt, double* p, int stride) noexcept {
    double q = phase;  // a local: the stores to p could otherwise alias the phase
    for (int n = 0; n < 4; ++n) {
        p[stride * n] = q;
        const double next = q + dt(n);
        q = next >= 1.0 ? next - 1.0 : next;
    }
    phase = q;
}

inline void AnalogBankVoice::renderSineSteps(OscillatorState& state, const double* dt, double* y) noexcept {
    double p[4];
    sinePhaseSteps(state.phase, [dt](int n) { return dt[n]; }, p, 1);
    bankSine4(p, y);
}

inline double AnalogBankVoice::renderAtIncrement(OscillatorState& state, double dt, int shape, double pulseWidth) noexcept {
    switch (shape) {
    case 0: return renderShape<0>(state, dt, pulseWidth);
    case 1: return renderShape<1>(state, dt, pulseWidth);
    case 2: return renderShape<2>(state, dt, pulseWidth);
    default: return renderShape<3>(state, dt, pulseWidth);
    }
}
