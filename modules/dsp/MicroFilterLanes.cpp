// The micro filters' section chain for several channels in vector lanes: each lane runs chainSteps' operations in
// its order, so its bits are those of the two-lane form whatever its neighbours.
// The 256-bit vectors only ever run inlined into the AVX2 entry; their by-value passing never crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/MicroFilterLanes.h"

#include <cmath>

namespace kv25 {

void SvfCoefficients::update(double cutoff, double q, double rate) noexcept {
    if (cutoff == cachedCutoff && q == cachedQ && rate == cachedRate) return;
    cachedCutoff = cutoff;
    cachedQ = q;
    cachedRate = rate;
    const double g = std::tan(kPi * cutoff / rate);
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

namespace {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// M vectors of W lanes: M independent chains, which the compiler interleaves (the chain is bound by its latency).
template <class V, int W, int M>
__attribute__((always_inline)) inline void runLanes(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept {
    V a1[M][4], a2[M][4], a3[M][4], ic1[M][4], ic2[M][4], hpK[M], previous[M], x[M];
    // Lanes past `count` repeat the last lane: they compute alongside and are never stored.
    for (int l = 0; l < W * M; ++l) {
        const MicroFilterLane& lane = lanes[l < count ? l : count - 1];
        const int m = l / W, w = l % W;
        for (int j = 0; j < 4; ++j) {
            const SvfCoefficients& s = *lane.section[j];
            a1[m][j][w] = s.a1;
            a2[m][j][w] = s.a2;
            a3[m][j][w] = s.a3;
            ic1[m][j][w] = s.ic1[lane.channel];
            ic2[m][j][w] = s.ic2[lane.channel];
        }
        hpK[m][w] = lane.section[3]->k;
        previous[m][w] = lane.previous;
        x[m][w] = lane.x;
    }
    V result[M][2];
    for (int m = 0; m < M; ++m) micro::chainSteps(a1[m], a2[m], a3[m], hpK[m], ic1[m], ic2[m], previous[m], x[m], result[m]);
    for (int l = 0; l < count; ++l) {
        const MicroFilterLane& lane = lanes[l];
        const int m = l / W, w = l % W;
        for (int j = 0; j < 4; ++j) {
            lane.section[j]->ic1[lane.channel] = ic1[m][j][w];
            lane.section[j]->ic2[lane.channel] = ic2[m][j][w];
        }
        out[l][0] = result[m][0][w];
        out[l][1] = result[m][1][w];
    }
}

void runLanesSse2(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept {
    for (; count > 4; count -= 4, lanes += 4, out += 4) runLanes<Double2, 2, 2>(lanes, 4, out);
    if (count > 2)
        runLanes<Double2, 2, 2>(lanes, count, out);
    else
        runLanes<Double2, 2, 1>(lanes, count, out);
}

[[gnu::target("avx2")]] void runLanesAvx2(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept {
    if (count > 4)
        runLanes<Double4, 4, 2>(lanes, count, out);
    else
        runLanes<Double4, 4, 1>(lanes, count, out);
}

}  // namespace

namespace detail {
SimdPath& microFilterLanePath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}
}  // namespace detail

void runMicroFilterLanes(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept {
    if (count <= 0) return;
    if (count > kMaxMicroFilterLanes) count = kMaxMicroFilterLanes;
    if (detail::microFilterLanePath() == detail::SimdPath::Avx2)
        runLanesAvx2(lanes, count, out);
    else
        runLanesSse2(lanes, count, out);
}

}  // namespace kv25
