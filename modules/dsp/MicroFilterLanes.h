// The micro filters' chain of four trapezoidal sections at twice the rate (LP1 as two sections, LP2, HP): one step
// for any vector of lanes, and the chain for several channels side by side, each lane one channel.
#pragma once

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include <cstdint>

#include "dsp/CurveTables.h"
#include "dsp/Numeric.h"
#include "dsp/SimdPath.h"

namespace kv25 {

// One trapezoidal state-variable section in double precision with its left/right state.
struct SvfCoefficients {
    double a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double k = 1.0;  // 1/Q
    double cachedCutoff = -1.0, cachedQ = -1.0, cachedRate = -1.0;  // -1: nothing computed yet
    double ic1[2] = {};  // left, right
    double ic2[2] = {};

    // Recomputes (one tan) only when the cutoff, Q or rate differs exactly from the cached values.
    void update(double cutoff, double q, double rate) noexcept;
    // The coefficients of a section that was just updated with the same cutoff, Q and rate.
    void adoptCoefficients(const SvfCoefficients& from) noexcept;
};

namespace micro {

inline constexpr double kStateLimit = 1e8;  // a section beyond this has run away

template <class V>
using MaskOf = decltype(V{} < V{});

template <class V>
struct SectionResult {
    V low, band;
    MaskOf<V> ok;  // all ones in a lane whose state stayed finite and within the limit
};

template <class V>
__attribute__((always_inline)) inline V masked(MaskOf<V> m, V x) noexcept {
    return reinterpret_cast<V>(m & reinterpret_cast<MaskOf<V>>(x));
}

template <class V>
__attribute__((always_inline)) inline V absolute(V x) noexcept {
    return reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(x) & INT64_MAX);
}

// a <= b and a >= b lane by lane (false for NaN). On two lanes the SSE2 compares themselves: the generic form is
// lowered there through a select the baseline lacks, lane by lane in scalar code.
template <class V>
__attribute__((always_inline)) inline MaskOf<V> atMost(V a, V b) noexcept {
    if constexpr (sizeof(V) == 16)
        return reinterpret_cast<MaskOf<V>>(_mm_cmple_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
    else
        return a <= b;
}
template <class V>
__attribute__((always_inline)) inline MaskOf<V> atLeast(V a, V b) noexcept {
    if constexpr (sizeof(V) == 16)
        return reinterpret_cast<MaskOf<V>>(_mm_cmpge_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
    else
        return a >= b;
}

// One trapezoidal step of every lane; a lane whose new state is non-finite or beyond the limit is cleared.
template <class V>
__attribute__((always_inline)) inline SectionResult<V> sectionStep(V a1, V a2, V a3, V& ic1, V& ic2, V in) noexcept {
    const V e = in - ic2;
    const V band = a1 * ic1 + a2 * e;
    const V low = ic2 + a2 * ic1 + a3 * e;
    const V n1 = 2.0 * band - ic1;
    const V n2 = 2.0 * low - ic2;
    // A NaN compares false, so it clears its lane too.
    const V limit = V{} + kStateLimit, flush = V{} + kFlush25;
    const MaskOf<V> ok = atMost(absolute(n1), limit) & atMost(absolute(n2), limit);
    // A lane whose two words have both decayed below 1e-25 becomes 0, so a held voice in silence never runs
    // on subnormal numbers. Flushing one word alone would leave the other a slow leak instead of a resonance.
    const MaskOf<V> keep = ok & (atLeast(absolute(n1), flush) | atLeast(absolute(n2), flush));
    ic1 = masked(keep, n1);
    ic2 = masked(keep, n2);
    return {low, band, ok};
}

// The chain's two oversampled steps from the last input to this one (the midpoint, then the new input), in order
// lp1a, lp1b, lp2, hp; out[s] is step s's high-pass output. coefficients.a1(j) .. a3(j) give section j's.
template <class V, class C>
__attribute__((always_inline)) inline void chainSteps(const C& coefficients, V hpK, V (&ic1)[4], V (&ic2)[4], V previous,
                                                      V in, V (&out)[2]) noexcept {
    const V delta = in - previous;
#pragma GCC unroll 2
    for (int s = 1; s <= 2; ++s) {
        V y = previous + delta * static_cast<double>(s) * 0.5;
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            const SectionResult<V> r = sectionStep(coefficients.a1(j), coefficients.a2(j), coefficients.a3(j), ic1[j], ic2[j], y);
            y = masked(r.ok, r.low);
        }
        const SectionResult<V> r = sectionStep(coefficients.a1(3), coefficients.a2(3), coefficients.a3(3), ic1[3], ic2[3], y);
        out[s - 1] = masked(r.ok, y - hpK * r.band - r.low);
    }
}

// Every lane's own coefficients, one vector per coefficient and section.
template <class V>
struct LaneCoefficients {
    V c1[4], c2[4], c3[4];
    __attribute__((always_inline)) V a1(int j) const noexcept { return c1[j]; }
    __attribute__((always_inline)) V a2(int j) const noexcept { return c2[j]; }
    __attribute__((always_inline)) V a3(int j) const noexcept { return c3[j]; }
};

// One set of sections for every lane (a voice's two channels), read as each step needs them.
template <class V>
struct SharedCoefficients {
    const SvfCoefficients* const* section;
    __attribute__((always_inline)) V a1(int j) const noexcept { return broadcast(section[j]->a1); }
    __attribute__((always_inline)) V a2(int j) const noexcept { return broadcast(section[j]->a2); }
    __attribute__((always_inline)) V a3(int j) const noexcept { return broadcast(section[j]->a3); }
    static __attribute__((always_inline)) V broadcast(double x) noexcept {
        V v;
        for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(double)); ++i) v[i] = x;
        return v;
    }
};

inline constexpr double kSaturatorScale = 20.0;       // the tanh knee sits at 20 (full scale is 1)
inline constexpr double kSaturatorInputLimit = 40.0;  // in units of the scale; tanh is flat long before

inline double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

// The saturated value of one oversampled high-pass output, for the decimator; the saturator's input and the
// value are flushed like the sections' states.
inline double saturateForDecimator(AdaaTanh& saturator, double hpOut) noexcept {
    const double u = std::clamp(finiteOrZero(hpOut / kSaturatorScale), -kSaturatorInputLimit, kSaturatorInputLimit);
    const double y = finiteOrZero(kSaturatorScale * saturator.process(flushBelow(u, kFlush25)));
    return flushBelow(y, kFlush25);
}

}  // namespace micro

// One channel's share of a host sample for the lanes.
struct MicroFilterLane {
    SvfCoefficients* section[4];  // lp1a, lp1b, lp2, hp; their coefficients, and their state of this channel
    AdaaTanh* saturator;          // the channel's saturator
    int channel;                  // 0 left, 1 right
    double previous;              // the last host-rate input
    double x;                     // this one
};

inline constexpr int kMaxMicroFilterLanes = 8;

// The chain's two steps and the saturator for up to kMaxMicroFilterLanes channels side by side: every lane gives
// the bits of the two-lane form (chainSteps on one channel pair, then saturateForDecimator on each step), its states
// written back; out[lane][step] the value for the channel's decimator.
void runMicroFilterLanes(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept;

// A stretch of host samples for the lanes, lane by lane: each sample's section coefficients and input.
struct MicroFilterFrames {
    static constexpr int kFrames = 16;
    struct Frame {
        double a1[4][kMaxMicroFilterLanes], a2[4][kMaxMicroFilterLanes], a3[4][kMaxMicroFilterLanes];
        double hpK[kMaxMicroFilterLanes];
        double x[kMaxMicroFilterLanes];

        // Lane l takes the sections' present coefficients and this input.
        void setLane(int l, const SvfCoefficients* const* section, double input) noexcept {
            for (int j = 0; j < 4; ++j) {
                a1[j][l] = section[j]->a1;
                a2[j][l] = section[j]->a2;
                a3[j][l] = section[j]->a3;
            }
            hpK[l] = section[3]->k;
            x[l] = input;
        }
        // Lanes from `count` up to the next four repeat the last one: they compute alongside and are never stored.
        void pad(int count, bool withCoefficients) noexcept {
            for (int l = count; l % 4 != 0 && l < kMaxMicroFilterLanes; ++l) {
                if (withCoefficients) {
                    for (int j = 0; j < 4; ++j) {
                        a1[j][l] = a1[j][count - 1];
                        a2[j][l] = a2[j][count - 1];
                        a3[j][l] = a3[j][count - 1];
                    }
                    hpK[l] = hpK[count - 1];
                }
                x[l] = x[count - 1];
            }
        }
    };
    Frame frame[kFrames];
    // The first frame's coefficients serve every frame (their own are not read): the controls stood still.
    bool held = false;
};

// `frames` (at most kFrames) host samples of up to kMaxMicroFilterLanes channels, their states held in the lanes from
// the first sample to the last: lanes[l] gives lane l's states (its sections' of its channel, its saturator) and its
// input before the first sample (its x is not read), each frame its coefficients (or the first one's, where they
// are held) and input; out[frame][step][lane]
// the values for the decimators (lanes past count up to the next four hold values to discard). The bits and states of `frames` runMicroFilterLanes calls.
void runMicroFilterFrames(const MicroFilterLane* lanes, int count, const MicroFilterFrames& frames, int frameCount,
                          double (*out)[2][kMaxMicroFilterLanes]) noexcept;

namespace detail {
// The path the lanes take; tests may set it (only to a path the processor has).
SimdPath& microFilterLanePath() noexcept;
// Whether the Avx2 path takes the AVX-512 registers (only where the processor has them; tests may set it).
bool& microFilterLanes512() noexcept;
}  // namespace detail

}  // namespace kv25
