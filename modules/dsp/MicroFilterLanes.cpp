// The micro filters' section chain for several channels in vector lanes: each lane runs chainSteps' operations in
// its order, so its bits are those of the two-lane form whatever its neighbours.
// The 256-bit vectors only ever run inlined into the AVX2 entry; their by-value passing never crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/MicroFilterLanes.h"

#include <cmath>
#include <cstring>

#include "dsp/LanePack.h"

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

using lanes::Double2;
using lanes::Double4;

// M vectors of W lanes: M independent chains, which the compiler interleaves (the chain is bound by its latency). The
// states stay in the lanes from the first frame to the last. Runs lanes first .. first + count - 1.
template <class V, int W, int M>
__attribute__((always_inline)) inline void runFrames(const MicroFilterLane* lanes, int count, const MicroFilterFrames& in,
                                                     int frameCount, double (*out)[2][kMaxMicroFilterLanes],
                                                     int first) noexcept {
    lanes += first;
    using P = lanes::Pack<V, M>;
    V ic1[M][4], ic2[M][4], previous[M];
    lanes::AdaaLanes<P> saturator;
    // Lanes past `count` repeat the last lane: they compute alongside and are never stored.
    for (int l = 0; l < W * M; ++l) {
        const MicroFilterLane& lane = lanes[l < count ? l : count - 1];
        const int m = l / W, w = l % W;
        for (int j = 0; j < 4; ++j) {
            ic1[m][j][w] = lane.section[j]->ic1[lane.channel];
            ic2[m][j][w] = lane.section[j]->ic2[lane.channel];
        }
        previous[m][w] = lane.previous;
        saturator.set(l, *lane.saturator);
    }
    for (int f = 0; f < frameCount; ++f) {
        const MicroFilterFrames::Frame& frame = in.frame[f];
        const MicroFilterFrames::Frame& coefficients = in.frame[in.held ? 0 : f];
        V result[M][2];
        for (int m = 0; m < M; ++m) {
            micro::LaneCoefficients<V> k;
            V hpK, x;
            const int at = first + m * W;
            for (int j = 0; j < 4; ++j) {
                std::memcpy(&k.c1[j], &coefficients.a1[j][at], sizeof(V));
                std::memcpy(&k.c2[j], &coefficients.a2[j][at], sizeof(V));
                std::memcpy(&k.c3[j], &coefficients.a3[j][at], sizeof(V));
            }
            std::memcpy(&hpK, &coefficients.hpK[at], sizeof(V));
            std::memcpy(&x, &frame.x[at], sizeof(V));
            micro::chainSteps(k, hpK, ic1[m], ic2[m], previous[m], x, result[m]);
            previous[m] = x;
        }

        // The saturators, both steps of a lane in turn.
        for (int s = 0; s < 2; ++s) {
            P h;
            for (int m = 0; m < M; ++m) h.v[m] = result[m][s];
            P u = h / micro::kSaturatorScale;
            u = P::select(u.finite(), u, P::all(0.0));
            u = P::select(u < -micro::kSaturatorInputLimit, P::all(-micro::kSaturatorInputLimit),
                          P::select(u > micro::kSaturatorInputLimit, P::all(micro::kSaturatorInputLimit), u));
            P y = micro::kSaturatorScale * saturator.process(lanes::flushLanes(u, kFlush25));
            y = P::select(y.finite(), y, P::all(0.0));
            y = lanes::flushLanes(y, kFlush25);
            for (int m = 0; m < M; ++m) std::memcpy(&out[f][s][first + m * W], &y.v[m], sizeof(V));
        }
    }
    for (int l = 0; l < count; ++l) {
        const MicroFilterLane& lane = lanes[l];
        const int m = l / W, w = l % W;
        for (int j = 0; j < 4; ++j) {
            lane.section[j]->ic1[lane.channel] = ic1[m][j][w];
            lane.section[j]->ic2[lane.channel] = ic2[m][j][w];
        }
        saturator.get(l, *lane.saturator);
    }
}

void runFramesSse2(const MicroFilterLane* lanes, int count, const MicroFilterFrames& in, int frameCount,
                   double (*out)[2][kMaxMicroFilterLanes]) noexcept {
    // Sixteen registers hold one chain of four lanes (two vectors of two); more would spill, so eight run as two fours.
    if (count > 4) {
        runFrames<Double2, 2, 2>(lanes, 4, in, frameCount, out, 0);
        runFrames<Double2, 2, 2>(lanes, count - 4, in, frameCount, out, 4);
    } else if (count > 2) {
        runFrames<Double2, 2, 2>(lanes, count, in, frameCount, out, 0);
    } else {
        runFrames<Double2, 2, 1>(lanes, count, in, frameCount, out, 0);
    }
}

[[gnu::target("avx2")]] void runFramesAvx2(const MicroFilterLane* lanes, int count, const MicroFilterFrames& in,
                                           int frameCount, double (*out)[2][kMaxMicroFilterLanes]) noexcept {
    if (count > 4)
        runFrames<Double4, 4, 2>(lanes, count, in, frameCount, out, 0);
    else
        runFrames<Double4, 4, 1>(lanes, count, in, frameCount, out, 0);
}

// The AVX2 code with the AVX-512 registers: thirty-two of them hold both chains of four (sixteen states, their
// coefficients and the saturators) where sixteen spill, and the compares give mask registers. The same operations
// in the same order, so the same bits.
[[gnu::target("avx2,avx512f,avx512dq,avx512vl,avx512bw")]] void runFramesAvx512(const MicroFilterLane* lanes, int count,
                                                                                const MicroFilterFrames& in, int frameCount,
                                                                                double (*out)[2][kMaxMicroFilterLanes]) noexcept {
    if (count > 4)
        runFrames<Double4, 4, 2>(lanes, count, in, frameCount, out, 0);
    else
        runFrames<Double4, 4, 1>(lanes, count, in, frameCount, out, 0);
}

}  // namespace

namespace detail {
SimdPath& microFilterLanePath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}
bool& microFilterLanes512() noexcept {
    static bool wide = avx512Allowed();
    return wide;
}
}  // namespace detail

void runMicroFilterFrames(const MicroFilterLane* lanes, int count, const MicroFilterFrames& frames, int frameCount,
                          double (*out)[2][kMaxMicroFilterLanes]) noexcept {
    if (count <= 0 || frameCount <= 0) return;
    if (count > kMaxMicroFilterLanes) count = kMaxMicroFilterLanes;
    if (frameCount > MicroFilterFrames::kFrames) frameCount = MicroFilterFrames::kFrames;
    if (detail::microFilterLanePath() == detail::SimdPath::Avx2 && detail::microFilterLanes512())
        runFramesAvx512(lanes, count, frames, frameCount, out);
    else if (detail::microFilterLanePath() == detail::SimdPath::Avx2)
        runFramesAvx2(lanes, count, frames, frameCount, out);
    else
        runFramesSse2(lanes, count, frames, frameCount, out);
}

void runMicroFilterLanes(const MicroFilterLane* lanes, int count, double (*out)[2]) noexcept {
    if (count <= 0) return;
    if (count > kMaxMicroFilterLanes) count = kMaxMicroFilterLanes;
    MicroFilterFrames one;
    MicroFilterFrames::Frame& frame = one.frame[0];
    for (int l = 0; l < count; ++l) frame.setLane(l, lanes[l].section, lanes[l].x);
    frame.pad(count, true);
    double values[1][2][kMaxMicroFilterLanes];
    runMicroFilterFrames(lanes, count, one, 1, values);
    for (int l = 0; l < count; ++l) {
        out[l][0] = values[0][0][l];
        out[l][1] = values[0][1][l];
    }
}

}  // namespace kv25
