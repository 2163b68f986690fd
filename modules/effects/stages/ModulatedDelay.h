// What the chorus and dimension stages share: two delay lines read by a sine LFO sweep, and five smoothed settings.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <emmintrin.h>

#include "dsp/Numeric.h"
#include "dsp/RampSmoother.h"
#include "dsp/SineOfTurns.h"

namespace kv25 {

class ModulatedDelay {
public:
    // Linear interpolation between the two samples around the delay (in samples) behind the write index.
    float readDelay(const std::vector<float>& line, float delay) const noexcept;
    // N (2 or 4) reads at once: out[k] equals readDelay(line channels[k], delays[k]), bit for bit.
    template <int N>
    void readDelays(const int (&channels)[N], const float (&delays)[N], float (&out)[N]) const noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    // Seconds until silence: the line length plus, with feedback, the passes that take the largest sample
    // (32) below the smallest stored one (writes flush subnormals), each pass lasting loopMs.
    static double feedbackTail(double lineSeconds, float feedback, float loopMs) noexcept;
    double phase() const noexcept { return phase_; }
    int32_t lineLength() const noexcept { return static_cast<int32_t>(lines_[0].size()); }
    int32_t writeIndex() const noexcept { return writeIndex_; }
    const std::vector<float>& leftLine() const noexcept { return lines_[0]; }
    const std::vector<float>& rightLine() const noexcept { return lines_[1]; }
    // The phases in turns of the two sines the next sample's sweeps take: the LFO's and a quarter cycle on. A
    // caller may take them in one vector with other stages' sines and hand them to the stage's process.
    static constexpr int kSines = 2;
    void sineTurns(double* turns) const noexcept;
    // The most samples a stage's processRun takes at once.
    static constexpr int kRunMax = 32;

protected:
    // Smoothed values, in the order rate, depth, base delay, feedback or width, mix.
    static constexpr int kSettings = 5;
    struct Values {
        float v[kSettings];
    };

    ModulatedDelay() noexcept = default;

    // Sizes both lines for lineSeconds of delay plus 8 samples at the rate, and jumps to the settings.
    void prepareLines(double rate, double lineSeconds, float rampTime, const Values& settings);
    void clearLines(const Values& settings) noexcept;
    void setTargets(const Values& settings) noexcept;
    // The values after one step, read from the stage (valid until the next step).
    const Values& advanceSmoothers() noexcept;
    // sineTurns's phases for each of the next count samples (at turns[k x stride] and the one after it), where
    // every one of those samples steps the LFO (the stage's to say) and the smoothers rest, so its rate stays;
    // false, writing nothing, where they move.
    bool turnsAhead(double* turns, int stride, int count) const noexcept;

    bool isPrepared() const noexcept { return !lines_[0].empty(); }
    // sin(2 pi t), rounded to float, at the phases sineTurns gives.
    void ownSines(float (&out)[kSines]) const noexcept;
    void advancePhase(float rate) noexcept;
    // N (2 or 4) swept delays in ms to samples: depth * sweep[k] + base in float, held at no less than 0.5 ms
    // (also for a NaN sweep), then scaled in double and rounded to float.
    template <int N>
    void sweptDelays(const float (&sweep)[N], float depth, float base, float (&out)[N]) const noexcept;
    // Writes are guarded: a non-finite or denormal sample would otherwise stay in the line (for good, with feedback).
    void store(int channel, float x) noexcept;
    // After both lines have been read and written for this sample.
    void advanceWrite() noexcept;

    std::vector<float> lines_[2];  // left, right

private:
    double sampleRate_ = 44100.0;
    double msToSamples_ = 44.1;  // sample rate x 0.001
    double phase_ = 0.0;         // 0 <= phase < 1
    RampSmoother smoothers_[kSettings];
    // No smoother ramps: the values of the last step, which restingValues_ holds, stand for the next.
    bool smoothersAtRest_ = false;
    Values restingValues_{};
    int32_t writeIndex_ = 0;  // shared by both lines
};

// Per-sample helpers, inline: they run several times per sample.

inline const ModulatedDelay::Values& ModulatedDelay::advanceSmoothers() noexcept {
    if (smoothersAtRest_) return restingValues_;
    bool moving = false;
    for (int i = 0; i < kSettings; ++i) {
        restingValues_.v[i] = smoothers_[i].advance();
        moving = moving || smoothers_[i].isRamping();
    }
    smoothersAtRest_ = !moving;
    return restingValues_;
}



inline void ModulatedDelay::ownSines(float (&out)[kSines]) const noexcept {
    double turns[4], y[4];
    sineTurns(turns);
    _mm_storeu_pd(turns + 2, _mm_setzero_pd());
    sineOfTurns4(turns, y);
    out[0] = static_cast<float>(y[0]);
    out[1] = static_cast<float>(y[1]);
}

namespace detail {

// phase one step of rate on at sampleRate.
inline double advancedPhase(double phase, float rate, double sampleRate) noexcept {
    double next = phase + static_cast<double>(rate) / sampleRate;
    if (next >= 1.0) next -= std::floor(next);
    // A NaN rate holds the LFO where it is; a NaN phase would stall it for good.
    return next >= 0.0 ? next : phase;
}

// The LFO's phase and a quarter cycle on, into turns[0] and turns[1].
inline void phaseTurns(double phase, double* turns) noexcept {
    // The phase is in [0, 1), so one subtraction is the exact fmod.
    const double quarter = phase + 0.25;
    // Both in one 16-byte store: the sine's load of the pair then takes them straight from it (a wider load
    // over narrower stores waits until they reach the cache).
    _mm_storeu_pd(turns, _mm_set_pd(quarter >= 1.0 ? quarter - 1.0 : quarter, phase));
}

}  // namespace detail

inline void ModulatedDelay::sineTurns(double* turns) const noexcept { detail::phaseTurns(phase_, turns); }

inline void ModulatedDelay::advancePhase(float rate) noexcept { phase_ = detail::advancedPhase(phase_, rate, sampleRate_); }

inline bool ModulatedDelay::turnsAhead(double* turns, int stride, int count) const noexcept {
    if (!smoothersAtRest_) return false;
    double phase = phase_;
    for (int k = 0; k < count; ++k) {
        detail::phaseTurns(phase, turns + k * stride);
        phase = detail::advancedPhase(phase, restingValues_.v[0], sampleRate_);
    }
    return true;
}

inline float ModulatedDelay::readDelay(const std::vector<float>& line, float delay) const noexcept {
    if (line.empty()) return 0.0f;
    const float length = static_cast<float>(line.size());
    float pos = static_cast<float>(writeIndex_) - delay;
    while (pos < 0.0f) pos += length;
    while (pos >= length) pos -= length;
    const int32_t i = saturatingTrunc(pos);
    const float frac = pos - static_cast<float>(i);
    const std::size_t next = static_cast<std::size_t>(i) + 1 == line.size() ? 0 : static_cast<std::size_t>(i) + 1;
    return line[static_cast<std::size_t>(i)] + (line[next] - line[static_cast<std::size_t>(i)]) * frac;
}

namespace detail {

// The first N (2 or 4) floats of p in the low lanes; the others 0.
template <int N>
__attribute__((always_inline)) inline __m128 loadLanes(const float* p) noexcept {
    if constexpr (N == 4) return _mm_loadu_ps(p);
    else return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
}

template <int N>
__attribute__((always_inline)) inline void storeLanes(float* p, __m128 x) noexcept {
    if constexpr (N == 4) _mm_storeu_ps(p, x);
    else _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(x));
}

// Lane-wise a where mask is set, else b.
inline __m128 selectLanes(__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

}  // namespace detail

template <int N>
__attribute__((always_inline)) inline void ModulatedDelay::sweptDelays(const float (&sweep)[N], float depth, float base,
                                                                       float (&out)[N]) const noexcept {
    static_assert(N == 2 || N == 4);
    // Lane by lane: the float sweep and hold (max gives 0.5 for a NaN too), then the double scaling.
    const __m128 ms = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(depth), detail::loadLanes<N>(sweep)), _mm_set1_ps(base));
    const __m128 held = _mm_max_ps(ms, _mm_set1_ps(0.5f));
    const __m128d scale = _mm_set1_pd(msToSamples_);
    __m128 delays = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(held), scale));
    if constexpr (N == 4) delays = _mm_movelh_ps(delays, _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(held, held)), scale)));
    detail::storeLanes<N>(out, delays);
}

template <int N>
__attribute__((always_inline)) inline void ModulatedDelay::readDelays(const int (&channels)[N], const float (&delays)[N],
                                                                      float (&out)[N]) const noexcept {
    static_assert(N == 2 || N == 4);
    const int32_t size = static_cast<int32_t>(lines_[0].size());
    if (size == 0) {
        for (float& y : out) y = 0.0f;
        return;
    }
    // The reads side by side, each lane doing readDelay's float steps; the lanes past N are left out.
    const __m128 zero = _mm_setzero_ps(), length = _mm_set1_ps(static_cast<float>(size));
    __m128 pos = _mm_sub_ps(_mm_set1_ps(static_cast<float>(writeIndex_)), detail::loadLanes<N>(delays));
    // readDelay's first wrap only: a delay within the line, as the stages sweep, needs no more. A position still
    // outside (or one rounded up to the length itself) reads at 0 here and sends the call to readDelay.
    pos = detail::selectLanes(_mm_cmplt_ps(pos, zero), _mm_add_ps(pos, length), pos);
    const __m128 in = _mm_and_ps(_mm_cmpge_ps(pos, zero), _mm_cmplt_ps(pos, length));  // false for a NaN
    pos = _mm_and_ps(in, pos);
    const __m128i i = _mm_cvttps_epi32(pos);
    const __m128 frac = _mm_sub_ps(pos, _mm_cvtepi32_ps(i));
    const __m128i after = _mm_add_epi32(i, _mm_set1_epi32(1));
    const __m128i next = _mm_andnot_si128(_mm_cmpeq_epi32(after, _mm_set1_epi32(size)), after);
    alignas(16) int32_t at[4], atNext[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    _mm_store_si128(reinterpret_cast<__m128i*>(atNext), next);
    __m128 a[4], b[4];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const float* line = lines_[channels[k] & 1].data();
        a[k] = _mm_load_ss(line + at[k]);
        b[k] = _mm_load_ss(line + atNext[k]);
    }
    __m128 x = _mm_unpacklo_ps(a[0], a[1]), y = _mm_unpacklo_ps(b[0], b[1]);
    if constexpr (N == 4) {
        x = _mm_movelh_ps(x, _mm_unpacklo_ps(a[2], a[3]));
        y = _mm_movelh_ps(y, _mm_unpacklo_ps(b[2], b[3]));
    }
    if ((_mm_movemask_ps(in) & ((1 << N) - 1)) != (1 << N) - 1) {
        for (int k = 0; k < N; ++k) out[k] = readDelay(lines_[channels[k] & 1], delays[k]);
        return;
    }
    detail::storeLanes<N>(out, _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), frac)));
}

inline void ModulatedDelay::store(int channel, float x) noexcept {
    lines_[channel][static_cast<std::size_t>(writeIndex_)] = guardSample(x);
}

inline void ModulatedDelay::advanceWrite() noexcept {
    if (++writeIndex_ == static_cast<int32_t>(lines_[0].size())) writeIndex_ = 0;
}

}  // namespace kv25
