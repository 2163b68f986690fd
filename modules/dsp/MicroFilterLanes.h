// The micro filters' chain of four trapezoidal sections at twice the rate (LP1 as two sections, LP2, HP): one step
// for any vector of lanes, and the chain for several channels side by side, each lane one channel.
#pragma once

#include <cstdint>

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
    const MaskOf<V> ok = (absolute(n1) <= limit) & (absolute(n2) <= limit);
    // A lane whose two words have both decayed below 1e-25 becomes 0, so a held voice in silence never runs
    // on subnormal numbers. Flushing one word alone would leave the other a slow leak instead of a resonance.
    const MaskOf<V> keep = ok & ((absolute(n1) >= flush) | (absolute(n2) >= flush));
    ic1 = masked(keep, n1);
    ic2 = masked(keep, n2);
    return {low, band, ok};
}

// The chain's two oversampled steps from the last input to this one (the midpoint, then the new input), in order
// lp1a, lp1b, lp2, hp; out[s] is step s's high-pass output.
template <class V>
__attribute__((always_inline)) inline void chainSteps(const V (&a1)[4], const V (&a2)[4], const V (&a3)[4], V hpK,
                                                      V (&ic1)[4], V (&ic2)[4], V previous, V in, V (&out)[2]) noexcept {
    const V delta = in - previous;
    for (int s = 1; s <= 2; ++s) {
        const V xs = previous + delta * static_cast<double>(s) * 0.5;
        V y = xs;
        SectionResult<V> r{};
        for (int j = 0; j < 4; ++j) {
            r = sectionStep(a1[j], a2[j], a3[j], ic1[j], ic2[j], y);
            if (j < 3) y = masked(r.ok, r.low);
        }
        out[s - 1] = masked(r.ok, y - hpK * r.band - r.low);
    }
}

}  // namespace micro

// One channel's share of a host sample for the lanes.
struct MicroFilterLane {
    SvfCoefficients* section[4];  // lp1a, lp1b, lp2, hp; their coefficients, and their state of this channel
    int channel;                  // 0 left, 1 right
    double previous;              // the last host-rate input
    double x;                     // this one
};

inline constexpr int kMaxMicroFilterLanes = 8;

// The chain's two steps for up to kMaxMicroFilterLanes channels side by side: every lane gives the bits of the
// two-lane form (chainSteps on one channel pair), its states written back; out[lane][step] the high-pass output.
void runMicroFilterLanes(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept;

namespace detail {
// The path the lanes take; tests may set it (only to a path the processor has).
SimdPath& microFilterLanePath() noexcept;
}  // namespace detail

}  // namespace kv25
