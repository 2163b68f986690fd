// The analog filter's core for several channels at once: each vector lane is one channel, computed with the
// scalar code's operations in its order, so every lane's bits are those of DriveLadderChannel::ladderStep.
// The 256- and 512-bit packs only ever run inlined into the AVX2 and AVX-512 entries; their by-value passing never
// crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/DriveLadder.h"
#include "dsp/LanePack.h"

namespace kv25 {
namespace {

using namespace lanes;

// The high-pass runs in single precision, four lanes to one 128-bit vector (eight to a 256-bit one with AVX-512).
typedef float Float2 __attribute__((vector_size(8)));

// The lanes' doubles rounded to float, as static_cast<float> rounds each: four lanes to a Float4.
template <int M>
KV25_LANES_INLINE void toFloats(const Pack<Double2, M>& p, Float4* f) noexcept {
    if constexpr (M == 1) {  // two lanes: the upper pair repeats them and is never stored
        const Float2 h = __builtin_convertvector(p.v[0], Float2);
        f[0] = __builtin_shufflevector(h, h, 0, 1, 0, 1);
    }
    for (int m = 0; m < M / 2; ++m)
        f[m] = __builtin_shufflevector(__builtin_convertvector(p.v[2 * m], Float2),
                                       __builtin_convertvector(p.v[2 * m + 1], Float2), 0, 1, 2, 3);
}
template <int M>
KV25_LANES_INLINE void toFloats(const Pack<Double4, M>& p, Float4* f) noexcept {
    for (int m = 0; m < M; ++m) f[m] = __builtin_convertvector(p.v[m], Float4);
}

template <int M>
KV25_LANES_INLINE void fromFloats(const Float4* f, Pack<Double2, M>& p) noexcept {
    if constexpr (M == 1) p.v[0] = __builtin_convertvector(__builtin_shufflevector(f[0], f[0], 0, 1), Double2);
    for (int m = 0; m < M / 2; ++m) {
        p.v[2 * m] = __builtin_convertvector(__builtin_shufflevector(f[m], f[m], 0, 1), Double2);
        p.v[2 * m + 1] = __builtin_convertvector(__builtin_shufflevector(f[m], f[m], 2, 3), Double2);
    }
}
template <int M>
KV25_LANES_INLINE void fromFloats(const Float4* f, Pack<Double4, M>& p) noexcept {
    for (int m = 0; m < M; ++m) p.v[m] = __builtin_convertvector(f[m], Double4);
}

// Eight float lanes in one 256-bit register, for the eight-lane packs.
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Bits8f __attribute__((vector_size(32)));

// Eight lanes' doubles rounded to float in one register, and back.
KV25_LANES_INLINE void toFloats(const Pack<Double8, 1>& p, Float8* f) noexcept { f[0] = __builtin_convertvector(p.v[0], Float8); }
KV25_LANES_INLINE void fromFloats(const Float8* f, Pack<Double8, 1>& p) noexcept { p.v[0] = __builtin_convertvector(f[0], Double8); }

template <class V>
struct FloatBits;
template <>
struct FloatBits<Float4> {
    using Type = Bits4;
};
template <>
struct FloatBits<Float8> {
    using Type = Bits8f;
};

template <class V>
KV25_LANES_INLINE V absLanes(V x) noexcept {
    using B = typename FloatBits<V>::Type;
    return reinterpret_cast<V>(reinterpret_cast<B>(x) & 0x7FFFFFFF);
}
using lanes::guardLanes;
// guardLanes on eight lanes: the AVX2 compares, which give the mask itself.
KV25_LANES_INLINE Float8 guardLanes(Float8 x) noexcept {
    typedef int Int8 __attribute__((vector_size(32)));  // the builtins' own type
    const Int8 e = reinterpret_cast<Int8>(x) & 0x7F800000;
    const Int8 bad = __builtin_ia32_pcmpeqd256(e, Int8{}) | __builtin_ia32_pcmpeqd256(e, Int8{} + 0x7F800000);
    return reinterpret_cast<Float8>(reinterpret_cast<Int8>(x) & ~bad);
}
// |a| < floor and |b| < floor, lane by lane, as a mask. The SSE and AVX compares give the mask itself (the generic
// one is lowered lane by lane on the baseline, and into a mask register with AVX-512).
KV25_LANES_INLINE Bits4 bothBelow(Float4 a, Float4 b, float floor) noexcept {
    const __m128 f = _mm_set1_ps(floor);
    return reinterpret_cast<Bits4>(_mm_and_ps(_mm_cmplt_ps(absLanes(a), f), _mm_cmplt_ps(absLanes(b), f)));
}
KV25_LANES_INLINE Bits8f bothBelow(Float8 a, Float8 b, float floor) noexcept {
    const Float8 f = Float8{} + floor;
    return reinterpret_cast<Bits8f>(__builtin_ia32_cmpps256(absLanes(a), f, 0x01)) &
           reinterpret_cast<Bits8f>(__builtin_ia32_cmpps256(absLanes(b), f, 0x01));
}

// The channels' high-pass filters (multimodeFilterStep in the high-pass mode), G vectors V of lanes.
template <class V, int G>
struct HighPassLanes {
    using B = typename FloatBits<V>::Type;
    static constexpr int W = sizeof(V) / sizeof(float);
    V a1[G], a2[G], a3[G], k[G], ic1[G], ic2[G];

    KV25_LANES_INLINE void load(const DriveLadderLane* lanes, int count) noexcept {
        for (int l = 0; l < W * G; ++l) {
            const StateVariableFilter& f = lanes[l < count ? l : count - 1].channel->highPass;
            a1[l / W][l % W] = f.a1;
            a2[l / W][l % W] = f.a2;
            a3[l / W][l % W] = f.a3;
            k[l / W][l % W] = f.k;
            ic1[l / W][l % W] = f.ic1;
            ic2[l / W][l % W] = f.ic2;
        }
    }
    KV25_LANES_INLINE void store(const DriveLadderLane* lanes, int count) const noexcept {
        for (int l = 0; l < count; ++l) {
            StateVariableFilter& f = lanes[l].channel->highPass;
            f.ic1 = ic1[l / W][l % W];
            f.ic2 = ic2[l / W][l % W];
        }
    }
    KV25_LANES_INLINE void step(V (&io)[G]) noexcept {
        for (int m = 0; m < G; ++m) {
            const V x = guardLanes(io[m]);
            const V e = x - ic2[m];
            const V band = a1[m] * ic1[m] + a2[m] * e;
            const V low = ic2[m] + a2[m] * ic1[m] + a3[m] * e;
            const V n1 = 2.0f * band - ic1[m], n2 = 2.0f * low - ic2[m];
            const B settled = bothBelow(n1, n2, 1e-30f);
            ic1[m] = reinterpret_cast<V>(reinterpret_cast<B>(guardLanes(n1)) & ~settled);
            ic2[m] = reinterpret_cast<V>(reinterpret_cast<B>(guardLanes(n2)) & ~settled);
            io[m] = guardLanes(x - k[m] * band - low);
        }
    }
};

template <class P>
KV25_LANES_INLINE P lanesAt(const double* p) noexcept {
    P r;
    for (int m = 0; m < P::kLanes / P::kNative; ++m) std::memcpy(&r.v[m], p + m * P::kNative, sizeof(r.v[m]));
    return r;
}

// Every state and setting of the lanes, one pack per field.
template <class P>
struct LaneState {
    using Mask = typename P::Mask;
    P s[4], y[4], u, g, k, drive;  // ladder
    AdaaLanes<P> saturator;
    P dcIn, dcOut, dcCoefficient, keepLow, feedback;
    P previous, x, feedbackDrive, feedbackGain, driveGain, normaliser, keepLowStep, iterations;
    Mask keepLowOn{};  // clear: with mask registers setLane reads the other lanes' bits

    // Lanes past `count` repeat the last lane: they compute alongside and are never stored.
    KV25_LANES_INLINE void load(const DriveLadderLane* lanes, int count) noexcept {
#pragma GCC unroll 8
        for (int l = 0; l < P::kLanes; ++l) {
            const DriveLadderLane& lane = lanes[l < count ? l : count - 1];
            const DriveLadderChannel& c = *lane.channel;
            for (int j = 0; j < 4; ++j) {
                s[j].set(l, c.ladder.s[j]);
                y[j].set(l, c.ladder.y[j]);
            }
            u.set(l, c.ladder.u);
            saturator.set(l, c.saturator);
            dcIn.set(l, c.dc.previousInput);
            dcOut.set(l, c.dc.previousOutput);
            dcCoefficient.set(l, c.dcCoefficient);
            keepLow.set(l, c.keepLow);
            feedback.set(l, c.feedback);
            previous.set(l, lane.previous);
            keepLowStep.set(l, lane.settings.keepLowStep);
            iterations.set(l, lane.settings.iterations);
            keepLowOn.setLane(l, lane.settings.keepLow);
        }
    }

    KV25_LANES_INLINE void store(const DriveLadderLane* lanes, int count) const noexcept {
        for (int l = 0; l < count; ++l) {
            DriveLadderChannel& c = *lanes[l].channel;
            for (int j = 0; j < 4; ++j) {
                c.ladder.s[j] = s[j].get(l);
                c.ladder.y[j] = y[j].get(l);
            }
            c.ladder.u = u.get(l);
            saturator.get(l, c.saturator);
            c.dc.previousInput = dcIn.get(l);
            c.dc.previousOutput = dcOut.get(l);
            c.keepLow = keepLow.get(l);
            c.feedback = feedback.get(l);
        }
    }

    // Frame f's input, coefficients and gains (held ones only at the first frame), lanes first .. first + P::kLanes - 1.
    KV25_LANES_INLINE void take(const DriveLadderFrames& in, int f, int first) noexcept {
        x = lanesAt<P>(in.frame[f].x + first);
        if (f == 0 || !in.held) takeCoefficients(in.frame[f], first);
    }
    KV25_LANES_INLINE void takeCoefficients(const DriveLadderFrames::Frame& f, int first) noexcept {
        g = lanesAt<P>(f.g + first);
        k = lanesAt<P>(f.k + first);
        drive = lanesAt<P>(f.drive + first);
        feedbackDrive = lanesAt<P>(f.feedbackDrive + first);
        feedbackGain = lanesAt<P>(f.feedbackGain + first);
        driveGain = lanesAt<P>(f.driveGain + first);
        normaliser = lanesAt<P>(f.normaliser + first);
    }

    // DriveLadderChannel::drive.
    KV25_LANES_INLINE P driveStage(const P& xk) noexcept {
        keepLow = flushLanes(keepLow + (xk - keepLow) * keepLowStep, kFlush25);
        const P raw = feedback - dcIn + dcCoefficient * dcOut;
        dcIn = feedback;
        const auto flushed = raw.abs() <= kFlush25;
        dcOut = P::select(flushed, P::all(0.0), raw);
        const auto fed = feedbackDrive > 0.0;
        P t = P::all(0.0);
        // The gain times the flushed value, the product taken beside the compare (gain x 0 for a flushed lane).
        if (fed.any()) t = P::select(fed, tanhLanes(P::select(flushed, feedbackGain * 0.0, feedbackGain * raw)), t);
        P v = (xk + 1.35 * feedbackDrive * t) * driveGain;
        v = v.finiteClamped(-DriveLadderChannel::kDriveLimit, DriveLadderChannel::kDriveLimit);
        P out = saturator.process(v) / normaliser;
        if (keepLowOn.any()) out = P::select(keepLowOn, 0.92 * out + 0.08 * keepLow, out);
        return out;
    }

    // solveLadder.
    KV25_LANES_INLINE P ladder(const P& in) noexcept {
        const auto usable = in.finite() & g.finite() & k.finite() & drive.finite();
        const P s1 = s[0], s2 = s[1], s3 = s[2], s4 = s[3];
        P uu = u, y1 = y[0], y2 = y[1], y3 = y[2], y4 = y[3];
        const P target = drive * in;
        auto active = usable & (iterations > 0.0);
        constexpr double kTolerance = 1e-7;
        for (int it = 0; active.any(); ++it) {
            P t0, t1, t2, t3, t4;
            tanhLanes5(uu, y1, y2, y3, y4, t0, t1, t2, t3, t4);
            const P d0 = 1.0 - t0 * t0, d1 = 1.0 - t1 * t1, d2 = 1.0 - t2 * t2, d3 = 1.0 - t3 * t3, d4 = 1.0 - t4 * t4;
            const P n1 = 1.0 + g * d1, n2 = 1.0 + g * d2, n3 = 1.0 + g * d3, n4 = 1.0 + g * d4;
            const P r1 = 1.0 / n1, r2 = 1.0 / n2, r3 = 1.0 / n3, r4 = 1.0 / n4;
            const P a1 = g * d0 * r1, a2 = g * d1 * r2, a3 = g * d2 * r3, a4 = g * d3 * r4;
            const P b1 = (g * (t0 - t1) + s1 - y1) * r1;
            const P b2 = (g * (t1 - t2) + s2 - y2) * r2;
            const P b3 = (g * (t2 - t3) + s3 - y3) * r3;
            const P b4 = (g * (t3 - t4) + s4 - y4) * r4;
            // Each pole's change follows du at once: A_j du + B_j (see solveLadder).
            const P A2 = a1 * a2, A3 = A2 * a3, Pc = A3 * a4;
            const P B2 = b1 * a2 + b2, B3 = B2 * a3 + b3, Q = B3 * a4 + b4;
            // The input enters last, over a reciprocal taken while the drive stage runs (see solveLadder).
            P du = (target - (k * y4 + uu + k * Q)) * (1.0 / (1.0 + k * Pc));
            // As the scalar clamp: a NaN passes and is rejected below.
            du = du.clampPassingNaN(-2.0, 2.0);
            const P dy1 = a1 * du + b1;
            const P dy2 = A2 * du + B2;
            const P dy3 = A3 * du + B3;
            const P dy4 = Pc * du + Q;
            // With mask registers a masked add is as short as a plain one: no branch, which mispredicts where the
            // lanes part. Otherwise most steps have every lane still iterating, and take no blend on the chain.
            if (!P::kMaskBits && active.all()) {
                uu = uu + du;
                y1 = y1 + dy1;
                y2 = y2 + dy2;
                y3 = y3 + dy3;
                y4 = y4 + dy4;
            } else {
                uu = P::select(active, uu + du, uu);
                y1 = P::select(active, y1 + dy1, y1);
                y2 = P::select(active, y2 + dy2, y2);
                y3 = P::select(active, y3 + dy3, y3);
                y4 = P::select(active, y4 + dy4, y4);
            }
            const auto converged = (du.abs() < kTolerance) & (dy1.abs() < kTolerance) & (dy2.abs() < kTolerance) &
                                   (dy3.abs() < kTolerance) & (dy4.abs() < kTolerance);
            active = active & ~converged & (iterations > static_cast<double>(it + 1));
        }
        const auto accepted = usable & uu.finite() & (y1.abs() < 8.0) & (y2.abs() < 8.0) & (y3.abs() < 8.0) &
                              (y4.abs() < 8.0);
        // A rejected lane clears its solution and gives 0.
        const P zero = P::all(0.0);
        u = P::select(accepted, uu, zero);
        y[0] = P::select(accepted, y1, zero);
        y[1] = P::select(accepted, y2, zero);
        y[2] = P::select(accepted, y3, zero);
        y[3] = P::select(accepted, y4, zero);
        s[0] = P::select(accepted, flushLanes(2.0 * y1 - s1, kFlush25), zero);
        s[1] = P::select(accepted, flushLanes(2.0 * y2 - s2, kFlush25), zero);
        s[2] = P::select(accepted, flushLanes(2.0 * y3 - s3, kFlush25), zero);
        s[3] = P::select(accepted, flushLanes(2.0 * y4 - s4, kFlush25), zero);
        return P::select(accepted, (1.0 + 0.35 * k) * y4, zero);
    }
};

// `frameCount` frames of four steps of `count` lanes (first .. first + count - 1); the high-pass runs per lane on
// the channel's own filter.
template <class P>
KV25_LANES_INLINE void runFrames(const DriveLadderLane* lanes, int count, const DriveLadderFrames& in, int frameCount,
                                 float (*out)[4][kMaxDriveLanes], int first) noexcept {
    static_assert(P::kLanes % 4 == 0 || P::kLanes == 2, "the high-pass lanes come in fours (or a padded pair)");
    // Eight lanes in one register take the high-pass in one too: no halves to split and join on the chain.
    using V = std::conditional_t<P::kNative == 8, Float8, Float4>;
    constexpr int W = sizeof(V) / sizeof(float);
    constexpr int G = (P::kLanes + W - 1) / W;
    lanes += first;
    LaneState<P> st;
    st.load(lanes, count);
    // The module keeps its high-passes in that mode; any other mode takes the scalar step.
    bool allHighPass = true;
    for (int l = 0; l < count; ++l) allHighPass = allHighPass && lanes[l].channel->highPass.mode == StateVariableFilter::HighPass;
    if (allHighPass) {
        HighPassLanes<V, G> hp;
        hp.load(lanes, count);
        for (int f = 0; f < frameCount; ++f) {
            st.take(in, f, first);
            for (int step = 1; step <= 4; ++step) {
                const P xk = st.previous + (st.x - st.previous) * static_cast<double>(step) * 0.25;
                V o[G];
                toFloats(st.ladder(st.driveStage(xk)), o);
                hp.step(o);
                fromFloats(o, st.feedback);
                for (int m = 0; m < G; ++m) std::memcpy(&out[f][step - 1][first + W * m], &o[m], sizeof(V));
            }
            st.previous = st.x;
        }
        hp.store(lanes, count);
    } else {
        for (int f = 0; f < frameCount; ++f) {
            st.take(in, f, first);
            for (int step = 1; step <= 4; ++step) {
                const P xk = st.previous + (st.x - st.previous) * static_cast<double>(step) * 0.25;
                const P z = st.ladder(st.driveStage(xk));
                for (int l = 0; l < count; ++l) {
                    const float o = multimodeFilterStep(lanes[l].channel->highPass, static_cast<float>(z.get(l)));
                    st.feedback.set(l, o);
                    out[f][step - 1][first + l] = o;
                }
            }
            st.previous = st.x;
        }
    }
    st.store(lanes, count);
}

// Sixteen registers hold one chain of four lanes (two vectors of two on the baseline); more would spill, so on
// the baseline eight lanes run as two fours.
template <class P>
KV25_LANES_INLINE void runInFours(const DriveLadderLane* lanes, int count, const DriveLadderFrames& in, int frameCount,
                                  float (*out)[4][kMaxDriveLanes]) noexcept {
    if (count > 4) {
        runFrames<P>(lanes, 4, in, frameCount, out, 0);
        runFrames<P>(lanes, count - 4, in, frameCount, out, 4);
    } else {
        runFrames<P>(lanes, count, in, frameCount, out, 0);
    }
}

void runFramesSse2(const DriveLadderLane* lanes, int count, const DriveLadderFrames& in, int frameCount,
                   float (*out)[4][kMaxDriveLanes]) noexcept {
    runInFours<Pack<Double2, 2>>(lanes, count, in, frameCount, out);
}

[[gnu::target("avx2")]] void runFramesAvx2(const DriveLadderLane* lanes, int count, const DriveLadderFrames& in,
                                           int frameCount, float (*out)[4][kMaxDriveLanes]) noexcept {
    // Two chains of four side by side spill a few registers, but the Newton loop is bound by its latency, so the
    // second chain's work fills the first one's waits.
    if (count > 4)
        runFrames<Pack<Double4, 2>>(lanes, count, in, frameCount, out, 0);
    else
        runFrames<Pack<Double4, 1>>(lanes, count, in, frameCount, out, 0);
}

// With the AVX-512 registers eight lanes go in one 512-bit chain, its compares into mask registers: about half
// the instructions of two chains of four, and the step's latency, which bounds it, a little shorter. Four or fewer
// take the AVX2 code with thirty-two registers. The same operations in the same order, so the same bits.
[[gnu::target("avx2,avx512f,avx512dq,avx512vl,avx512bw")]] void runFramesAvx512(const DriveLadderLane* lanes, int count,
                                                                                const DriveLadderFrames& in, int frameCount,
                                                                                float (*out)[4][kMaxDriveLanes]) noexcept {
    if (count > 4)
        runFrames<Pack<Double8, 1>>(lanes, count, in, frameCount, out, 0);
    else
        runFrames<Pack<Double4, 1>>(lanes, count, in, frameCount, out, 0);
}

}  // namespace

namespace detail {
SimdPath& driveLadderLanePath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}
bool& driveLadderLanes512() noexcept {
    static bool wide = avx512Allowed();
    return wide;
}
}  // namespace detail

void runDriveLadderFrames(const DriveLadderLane* lanes, int count, const DriveLadderFrames& frames, int frameCount,
                          float (*out)[4][kMaxDriveLanes]) noexcept {
    if (count <= 0 || frameCount <= 0) return;
    if (count > kMaxDriveLanes) count = kMaxDriveLanes;
    if (frameCount > DriveLadderFrames::kFrames) frameCount = DriveLadderFrames::kFrames;
    if (count == 1) {
        // One channel fills no vector: the scalar steps, without the lanes' table transposes. The channel's own
        // coefficients are not the frames' business: they are put back.
        const DriveLadderLane& lane = lanes[0];
        LadderChannelState& ladder = lane.channel->ladder;
        const double g = ladder.g, k = ladder.k, drive = ladder.drive;
        double previous = lane.previous;
        for (int f = 0; f < frameCount; ++f) {
            const DriveLadderFrames::Frame& in = frames.frame[frames.held ? 0 : f];
            const double x = frames.frame[f].x[0];
            ladder.g = in.g[0];
            ladder.k = in.k[0];
            ladder.drive = in.drive[0];
            const DriveGains gains{in.feedbackDrive[0], in.feedbackGain[0], in.driveGain[0], in.normaliser[0]};
            for (int step = 1; step <= 4; ++step)
                out[f][step - 1][0] = lane.channel->ladderStep(previous + (x - previous) * step * 0.25, gains, lane.settings);
            previous = x;
        }
        ladder.g = g;
        ladder.k = k;
        ladder.drive = drive;
        return;
    }
    if (count == 2) {
        // A stereo pair in one 128-bit chain: about the latency of one channel, where two scalar chains run one
        // after the other (each step's Newton loop is too long for the processor to overlap the next one).
        runFrames<Pack<Double2, 1>>(lanes, count, frames, frameCount, out, 0);
        return;
    }
    if (detail::driveLadderLanePath() == detail::SimdPath::Avx2 && detail::driveLadderLanes512())
        runFramesAvx512(lanes, count, frames, frameCount, out);
    else if (detail::driveLadderLanePath() == detail::SimdPath::Avx2)
        runFramesAvx2(lanes, count, frames, frameCount, out);
    else
        runFramesSse2(lanes, count, frames, frameCount, out);
}

void runDriveLadderLanes(const DriveLadderLane* lanes, int count, float (*out)[4]) noexcept {
    if (count <= 0) return;
    if (count > kMaxDriveLanes) count = kMaxDriveLanes;
    if (count == 1) {
        const DriveLadderLane& lane = lanes[0];
        for (int step = 1; step <= 4; ++step)
            out[0][step - 1] = lane.channel->ladderStep(lane.previous + (lane.x - lane.previous) * step * 0.25,
                                                        lane.gains, lane.settings);
        return;
    }
    DriveLadderFrames one;
    for (int l = 0; l < count; ++l) one.frame[0].setLane(l, lanes[l].x, lanes[l].channel->ladder, lanes[l].gains);
    one.frame[0].pad(count);
    float values[1][4][kMaxDriveLanes];
    runDriveLadderFrames(lanes, count, one, 1, values);
    for (int l = 0; l < count; ++l)
        for (int step = 0; step < 4; ++step) out[l][step] = values[0][step][l];
}

}  // namespace kv25
