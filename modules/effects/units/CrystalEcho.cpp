// Crystal echo: line writes with cross feed, reversed grain reads, smear all-passes and the filtered feedback.
#include "effects/units/CrystalEcho.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/FloatLanes.h"
#include "dsp/Numeric.h"
#include "effects/units/GrainSines.h"
#include "effects/slot/SlotSample.h"

namespace kv25 {

namespace {

constexpr int kUpdatePeriod = 32;          // samples between ratio updates
constexpr float kSmearCoef = 0.57f;        // all-pass coefficient of every smear stage
constexpr float kFeedbackLimit = 8.0f;     // bound of the filtered feedback, so the loop cannot run away
constexpr float kRootTwo = 1.4142135f;     // sum/difference pair scaled by 1/sqrt 2 on the way in and out
constexpr int32_t kPrefetchAhead = 32;  // floats behind a linear grain read: two cache lines
constexpr double kLineSeconds = 6.1;       // longest read: 1 s delay + 1 s grain x (4 + 1) at +24 st
constexpr double kSmearSeconds[CrystalEchoUnit::kSmearStages] = {0.0053, 0.0117, 0.0191};
constexpr double kSmearScale[2] = {1.0, 1.137};  // line B's all-passes are longer, so the lines decorrelate

// y - floor(y) for 0 <= y < 2 (a grain offset i / n plus a phase in 0..1, or a phase plus at most 1/16).
inline double fracBelowTwo(double y) noexcept { return y >= 1.0 ? y - 1.0 : y; }

// Grain offsets i / n (exact binary fractions) for two and four grains.
constexpr double kGrainOffsets2[4] = {0.0, 0.5, 0.0, 0.0};
constexpr double kGrainOffsets4[4] = {0.0, 0.25, 0.5, 0.75};

// Writes a value already made storable, counting it filled.
inline void writeRing(EchoRing& ring, float stored) noexcept {
    const int32_t len = ring.length();
    ring.data[ring.writeIndex] = stored;
    if (++ring.writeIndex >= len) ring.writeIndex = 0;
    if (ring.filled < len) ++ring.filled;
}

inline __m128 guardLanes(__m128 x) noexcept { return lanes::guardLanes(x); }

// What the rings store, in each lane: zero, subnormal and non-finite values as 0 (the loop would otherwise park
// on the smallest subnormal for ever), then clamped to -32..32.
inline __m128 storableLanes(__m128 x) noexcept {
    return _mm_max_ps(_mm_min_ps(guardLanes(x), _mm_set1_ps(kSlotSampleLimit)), _mm_set1_ps(-kSlotSampleLimit));
}

inline __m128 loadPair(const float* p) noexcept { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); }
inline void storePair(float* p, __m128 v) noexcept { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }

// The smear all-passes of both lines side by side: line A in lane 0, line B in lane 1, each lane the scalar
// steps in their order. Full: every stage's read is filled (set here once they are).
template <bool Full>
inline __m128 smearLines(CrystalEchoUnit& u, __m128 a) noexcept {
    SmearRings& s = u.smear;
    const uint32_t at = s.position;
    // A stage's read at its delay: 0 until that many are written.
    auto tap = [&](int k) noexcept {
        return Full || s.written >= s.delay[k] ? s.ring[k][(at - static_cast<uint32_t>(s.delay[k])) & s.mask[k]] : 0.0f;
    };
    const __m128 coef = _mm_set1_ps(kSmearCoef);
    for (int k = 0; k < CrystalEchoUnit::kSmearStages; ++k) {
        const int kb = CrystalEchoUnit::kSmearStages + k;
        const __m128 o = _mm_sub_ps(_mm_setr_ps(tap(k), tap(kb), 0.0f, 0.0f), _mm_mul_ps(coef, a));
        float stored[4];
        _mm_storeu_ps(stored, storableLanes(_mm_add_ps(a, _mm_mul_ps(coef, o))));
        s.ring[k][at & s.mask[k]] = stored[0];
        s.ring[kb][at & s.mask[kb]] = stored[1];
        a = o;
    }
    s.position = at + 1;
    if constexpr (!Full) {
        ++s.written;
        u.smearFull = s.written >= s.longest;
    }
    return a;
}

// Sample at an integral delay: 0 unless 1 <= delay <= filled.
inline float tap(const EchoRing& ring, int32_t delay) noexcept {
    if (delay < 1 || delay > ring.filled) return 0.0f;
    int32_t i = ring.writeIndex - delay;
    if (i < 0) i += ring.length();
    return ring.data[i];
}

// Linear read at integral delay d >= 1 plus fraction f.
inline float linearAt(const EchoRing& ring, int32_t d, float f) noexcept {
    // The grains read backwards through a ring far larger than the caches: fetch the stretch reached next.
    const int32_t at = ring.writeIndex - d;
    if (at >= kPrefetchAhead) __builtin_prefetch(ring.data.data() + (at - kPrefetchAhead));
    float s0, s1;
    if (d < ring.filled && at >= 1) {  // both taps filled and ahead of the ring's start
        s0 = ring.data[at];
        s1 = ring.data[at - 1];
    } else {
        s0 = tap(ring, d);
        s1 = tap(ring, d + 1);
    }
    return s0 + (s1 - s0) * f;
}

// Linear reads of two grains with the delays clamped to 1..length - 3 (a NaN delay reads at 1): the clamps
// and fractions side by side (max and min pass a NaN's other operand, 1), the reads one by one.
[[gnu::always_inline]] inline void readLinearPair(const EchoRing& ring, __m128d delays, float* out) noexcept {
    const __m128d clamped = _mm_min_pd(_mm_max_pd(delays, _mm_set1_pd(1.0)), _mm_set1_pd(ring.length() - 3));
    const __m128i d = _mm_cvttpd_epi32(clamped);  // clamped >= 1: trunc is floor
    float f[4];
    _mm_storeu_ps(f, _mm_cvtpd_ps(_mm_sub_pd(clamped, _mm_cvtepi32_pd(d))));
    out[0] = linearAt(ring, _mm_cvtsi128_si32(d), f[0]);
    out[1] = linearAt(ring, _mm_cvtsi128_si32(_mm_shuffle_epi32(d, 1)), f[1]);
}

// readLinearPair of four grains (two pairs of delays): where every read's taps are filled and ahead of the
// ring's start, the clamps, fractions, checks and interpolations side by side and the taps loaded directly.
[[gnu::always_inline]] inline void readLinearFour(const EchoRing& ring, const __m128d* delays, float* out) noexcept {
    const __m128d low = _mm_set1_pd(1.0), high = _mm_set1_pd(ring.length() - 3);
    const __m128d c0 = _mm_min_pd(_mm_max_pd(delays[0], low), high), c1 = _mm_min_pd(_mm_max_pd(delays[1], low), high);
    const __m128i d0 = _mm_cvttpd_epi32(c0), d1 = _mm_cvttpd_epi32(c1);  // clamped >= 1: trunc is floor
    const __m128i d = _mm_unpacklo_epi64(d0, d1);
    const __m128i at = _mm_sub_epi32(_mm_set1_epi32(ring.writeIndex), d);
    const __m128i usable = _mm_and_si128(_mm_cmplt_epi32(d, _mm_set1_epi32(ring.filled)), _mm_cmpgt_epi32(at, _mm_setzero_si128()));
    if (_mm_movemask_ps(_mm_castsi128_ps(usable)) != 15) {
        readLinearPair(ring, delays[0], out);
        readLinearPair(ring, delays[1], out + 2);
        return;
    }
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(c0, _mm_cvtepi32_pd(d0))), _mm_cvtpd_ps(_mm_sub_pd(c1, _mm_cvtepi32_pd(d1))));
    int32_t i[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(i), at);
    const float* x = ring.data.data();
    // The stretches reached next (see linearAt), addressed as integers: a fetch never faults.
    for (int k = 0; k < 4; ++k) {
        const intptr_t ahead = static_cast<intptr_t>(i[k]) - kPrefetchAhead;
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(x) + static_cast<uintptr_t>(ahead) * sizeof(float)));
    }
    const __m128 s0 = _mm_setr_ps(x[i[0]], x[i[1]], x[i[2]], x[i[3]]);
    const __m128 s1 = _mm_setr_ps(x[i[0] - 1], x[i[1] - 1], x[i[2] - 1], x[i[3] - 1]);
    _mm_storeu_ps(out, _mm_add_ps(s0, _mm_mul_ps(_mm_sub_ps(s1, s0), f)));
}

// The delays of two of a line's grains: sweep x frac(offset + phase) + base, the fraction as fracBelowTwo
// takes it.
inline __m128d grainDelayPair(const double* offsets, double phase, double sweep, double base) noexcept {
    const __m128d y = _mm_add_pd(_mm_loadu_pd(offsets), _mm_set1_pd(phase));
    const __m128d wrapped = _mm_sub_pd(y, _mm_and_pd(_mm_cmpge_pd(y, _mm_set1_pd(1.0)), _mm_set1_pd(1.0)));
    return _mm_add_pd(_mm_mul_pd(_mm_set1_pd(sweep), wrapped), _mm_set1_pd(base));
}

// Grain windows from b = sin(pi phi) in two lanes: sine, sine squared, sine to the fourth as the shape goes
// 0, 0.5, 1. Upper: the shape is 0.5 or more; k is 2 x shape, or 2 x shape - 1 when Upper.
template <bool Upper>
[[gnu::always_inline]] inline __m128d grainWindows(__m128d b, __m128d k) noexcept {
    const __m128d b2 = _mm_mul_pd(b, b);
    if constexpr (!Upper) return _mm_add_pd(b, _mm_mul_pd(k, _mm_sub_pd(b2, b)));
    return _mm_add_pd(b2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(b2, b2), b2), k));
}

// Each line's window-weighted grain sum over the sum of the windows, both lines side by side in double lanes
// (line A low): the scalar sums in grain order. widened[i] holds grain i's samples of both lines.
template <bool Upper, int Grains>
[[gnu::always_inline]] inline __m128 windowedSum(const __m128d* grainSine, const __m128d* widened, double shape) noexcept {
    const __m128d k = _mm_set1_pd(Upper ? 2.0 * shape - 1.0 : 2.0 * shape);
    __m128d weighted = _mm_setzero_pd(), windows = _mm_setzero_pd();
#pragma GCC unroll 4
    for (int i = 0; i < Grains; ++i) {
        const __m128d w = grainWindows<Upper>(grainSine[i], k);
        weighted = _mm_add_pd(weighted, _mm_mul_pd(w, widened[i]));
        windows = _mm_add_pd(windows, w);
    }
    // std::max(windows, 0.001) in lanes: a NaN sum stays NaN, as there
    return _mm_cvtpd_ps(_mm_div_pd(weighted, _mm_max_pd(_mm_set1_pd(0.001), windows)));
}


}  // namespace

void SmearRings::resize(const int32_t* lengths) {
    std::size_t total = 0;
    longest = 0;
    for (int k = 0; k < kRings; ++k) {
        length[k] = lengths[k];
        delay[k] = lengths[k] - 3;
        longest = std::max(longest, delay[k]);
        mask[k] = std::bit_ceil(static_cast<uint32_t>(lengths[k])) - 1u;
        total += mask[k] + 1u;
    }
    store.assign(total, 0.0f);
    float* next = store.data();
    for (int k = 0; k < kRings; ++k) {
        ring[k] = next;
        next += mask[k] + 1u;
    }
    position = 0;
    written = 0;
}

void CrystalEchoUnit::prepare(double rate, int) {
    if (!std::isfinite(rate)) rate = 48000.0;
    rate = std::clamp(rate, 8000.0, 384000.0);
    sampleRate = static_cast<float>(rate);
    for (EchoRing& line : lines) line.resize(static_cast<std::size_t>(saturatingTrunc(kLineSeconds * rate)) + 32);
    int32_t smearLengths[SmearRings::kRings];
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < kSmearStages; ++k)
            smearLengths[t * kSmearStages + k] = saturatingTrunc(kSmearScale[t] * kSmearSeconds[k] * rate) + 32;
    smear.resize(smearLengths);
    // Rate-only coefficients: the feedback low-pass at min(0.4 x rate, 10 kHz) and the 10 Hz DC leak.
    lowCoef = static_cast<float>(expOnePoleCoefficient(std::min(0.4 * sampleRate, 10000.0), sampleRate));
    dcCoef = static_cast<float>(1.0 - std::exp(-62.831856 / sampleRate));
    sincWindowTable();  // the shared table is built here, not on the audio thread's first windowed read
    wide = detail::sincBatchPath() == detail::SimdPath::Avx2;  // the windowed reads' path, which tests may set
    reset();
}

void CrystalEchoUnit::reset() noexcept {
    for (EchoRing& ring : lines) ring.writeIndex = ring.filled = 0;
    smear.position = 0;
    smear.written = 0;
    grainPhase[0] = 0.07;
    grainPhase[1] = 0.43;
    ratio[0] = ratio[1] = 1.0;
    sincRow[0] = sincRow[1] = sincRowCoefficients(sincRowForSpeed(1.0));
    for (int t = 0; t < 2; ++t) feedback[t] = feedbackLow[t] = feedbackDc[t] = 0.0f;
    updateCountdown = 0;
    turning[0] = turning[1] = false;
    smearFull = false;
    for (CrystalEchoUnit::Geometry& g : geometry) g.reverseMs = std::numeric_limits<float>::quiet_NaN();  // recompute
    windowMs = std::numeric_limits<float>::quiet_NaN();
}

namespace {

// One sample with Grains grains a line (4 in high quality, else 2).
// Wide: the sample is built for AVX2 and takes its four-read sets directly.
template <int Grains, bool Wide>
[[gnu::always_inline]] inline void crystalSample(CrystalEchoUnit& u, float& left, float& right, const float* c, const float* d,
                                                 int voices) noexcept {
    static_assert(Grains == 2 || Grains == 4, "two grains a line, four in high quality");
    const bool update = u.updateCountdown-- < 1;
    if (update) {
        u.ratio[0] = std::exp2(c[0] / 12.0);
        u.ratio[1] = std::exp2(d[0] / 12.0);
        for (int t = 0; t < 2; ++t) u.sincRow[t] = sincRowCoefficients(sincRowForSpeed(u.ratio[t]));
        u.updateCountdown = kUpdatePeriod - 1;
    }

    // Line writes from the previous sample's feedback: each line keeps 1 - x of its own and takes x of the other,
    // line A in lane 0 and line B in lane 1, each lane
    //   0.85 in_own + 0.15 in_other + amount_own fb_own (1 - x) + x amount_other fb_other
    // in that order (in_own the line's side of the input pair).
    {
        const __m128 amount = _mm_mul_ps(_mm_setr_ps(c[6], d[3], 0.0f, 0.0f), _mm_set1_ps(0.01f));
        const __m128 fb = loadPair(u.feedback);
        const __m128 x = _mm_set1_ps(d[5] * 0.01f);
        const __m128 inputs = _mm_add_ps(_mm_mul_ps(_mm_setr_ps(0.85f, 0.15f, 0.0f, 0.0f), _mm_set1_ps(left)),
                                         _mm_mul_ps(_mm_setr_ps(0.15f, 0.85f, 0.0f, 0.0f), _mm_set1_ps(right)));
        const __m128 kept = _mm_mul_ps(_mm_mul_ps(amount, fb), _mm_sub_ps(_mm_set1_ps(1.0f), x));
        const __m128 taken = _mm_mul_ps(_mm_mul_ps(x, _mm_shuffle_ps(amount, amount, _MM_SHUFFLE(3, 2, 0, 1))),
                                        _mm_shuffle_ps(fb, fb, _MM_SHUFFLE(3, 2, 0, 1)));
        float stored[4];
        _mm_storeu_ps(stored, storableLanes(_mm_add_ps(_mm_add_ps(inputs, kept), taken)));
        writeRing(u.lines[0], stored[0]);
        writeRing(u.lines[1], stored[1]);
    }

    constexpr int grains = Grains;
    const double* offsets = Grains == 4 ? kGrainOffsets4 : kGrainOffsets2;
    if (c[3] != u.windowMs) {
        u.windowMs = c[3];
        u.windowShape = (c[3] - 15.0) / 105.0;  // WINDOW 15..120 ms mapped to 0..1
    }
    const double shape = u.windowShape;
    double sine[2], cosine[2];  // of pi x each line's phase
    float samples[2][4] = {};  // two grains fill the first two of each row
    // Unrolled: the two lines' steps interleave without spilling each other's values.
#pragma GCC unroll 2
    for (int t = 0; t < 2; ++t) {
        const double r = u.ratio[t];
        CrystalEchoUnit::Geometry& g = u.geometry[t];
        if (d[9 + t] != g.reverseMs || d[1 + t] != g.delayMs || r != g.ratio) {
            const double rate = u.sampleRate;
            g.reverseMs = d[9 + t];
            g.delayMs = d[1 + t];
            g.ratio = r;
            g.grain = rate * d[9 + t] * 0.001;
            if (!(g.grain >= 16.0)) g.grain = 16.0;  // at least 16 samples (a NaN length too)
            g.step = 1.0 / g.grain;
            g.base = rate * d[1 + t] * 0.001 + 10.0;
            g.sweep = g.grain * (r + 1.0);  // the read delay grows by r + 1 per sample: backwards at r
            u.turning[t] = false;
        }
        const double phase = u.grainPhase[t];
        double s, cs;
        if (update || !u.turning[t]) {
            s = std::sin(kPi * phase);
            cs = std::cos(kPi * phase);
            if (update) {
                if (g.step != u.turnStep[t]) {
                    u.turnStep[t] = g.step;
                    u.turnSine[t] = std::sin(kPi * g.step);
                    u.turnCosine[t] = std::cos(kPi * g.step);
                }
                u.turning[t] = true;
            }
        } else {
            s = u.phaseSine[t];
            cs = u.phaseCosine[t];
        }
        sine[t] = s;
        cosine[t] = cs;
        __m128d delays[2];
        for (int i = 0; i < grains; i += 2) delays[i / 2] = grainDelayPair(offsets + i, phase, g.sweep, g.base);
        if (r > 1.02) {
            if constexpr (Wide && Grains == 4)
                detail::ringFourAvx2(reinterpret_cast<const double*>(delays), u.sincRow[t], u.lines[t].source(), samples[t]);
            else
                windowedRingResamples(reinterpret_cast<const double*>(delays), grains, u.sincRow[t], u.lines[t].source(), samples[t]);
        } else {
            if constexpr (Grains == 4)
                readLinearFour(u.lines[t], delays, samples[t]);
            else
                readLinearPair(u.lines[t], delays[0], samples[t]);
        }
        u.grainPhase[t] = fracBelowTwo(phase + g.step);
    }

    const __m128d sines = _mm_loadu_pd(sine), cosines = _mm_loadu_pd(cosine);
    const __m128d turnSines = _mm_loadu_pd(u.turnSine), turnCosines = _mm_loadu_pd(u.turnCosine);
    _mm_storeu_pd(u.phaseSine, _mm_add_pd(_mm_mul_pd(sines, turnCosines), _mm_mul_pd(cosines, turnSines)));
    _mm_storeu_pd(u.phaseCosine, _mm_sub_pd(_mm_mul_pd(cosines, turnCosines), _mm_mul_pd(sines, turnSines)));
    __m128d grainSine[4];
    grainSines(sines, cosines, grains, grainSine);
    // Grain i's samples of both lines, [A_i, B_i], from the lines' rows interleaved.
    __m128d widened[4];
    const __m128 lower = _mm_unpacklo_ps(_mm_loadu_ps(samples[0]), _mm_loadu_ps(samples[1]));
    widened[0] = _mm_cvtps_pd(lower);
    widened[1] = _mm_cvtps_pd(_mm_movehl_ps(lower, lower));
    if constexpr (Grains == 4) {
        const __m128 upper = _mm_unpackhi_ps(_mm_loadu_ps(samples[0]), _mm_loadu_ps(samples[1]));
        widened[2] = _mm_cvtps_pd(upper);
        widened[3] = _mm_cvtps_pd(_mm_movehl_ps(upper, upper));
    }
    const __m128 preLanes = shape < 0.5 ? windowedSum<false, Grains>(grainSine, widened, shape)
                                        : windowedSum<true, Grains>(grainSine, widened, shape);

    // Smear and feedback of both lines side by side: line A in lane 0, line B in lane 1, each lane the
    // scalar steps in their order.
    const __m128 a = u.smearFull ? smearLines<true>(u, preLanes) : smearLines<false>(u, preLanes);
    const __m128 lineOut = _mm_add_ps(preLanes, _mm_mul_ps(_mm_sub_ps(a, preLanes), _mm_set1_ps(d[6] * 0.01f)));

    // Feedback: low-pass, then the 10 Hz leak removes its DC, bounded so full feedback cannot run away.
    const __m128 lowState = loadPair(u.feedbackLow), dcState = loadPair(u.feedbackDc);
    const __m128 low = guardLanes(_mm_add_ps(lowState, _mm_mul_ps(_mm_sub_ps(lineOut, lowState), _mm_set1_ps(u.lowCoef))));
    const __m128 dc = guardLanes(_mm_add_ps(dcState, _mm_mul_ps(_mm_sub_ps(low, dcState), _mm_set1_ps(u.dcCoef))));
    storePair(u.feedbackLow, low);
    storePair(u.feedbackDc, dc);
    storePair(u.feedback, _mm_max_ps(_mm_min_ps(_mm_sub_ps(low, dc), _mm_set1_ps(kFeedbackLimit)), _mm_set1_ps(-kFeedbackLimit)));
    float out[4];
    _mm_storeu_ps(out, lineOut);

    float gainA = 1.0f, gainB = 0.0f;  // one voice: line A alone
    if (voices != 1) {
        if (d[4] != u.balanceCached) {
            const double angle = d[4] * 0.01 * kPi / 2.0;  // BALANCE 0..100 % to 0..pi/2
            u.balanceGain[0] = static_cast<float>(std::cos(angle));
            u.balanceGain[1] = static_cast<float>(std::sin(angle));
            u.balanceCached = d[4];
        }
        gainA = u.balanceGain[0];
        gainB = u.balanceGain[1];
    }
    left = kRootTwo * gainA * out[0];
    right = kRootTwo * gainB * out[1];
}

// The sample on each path: the same operations in the same order (no fused multiply-adds), so the same bits;
// built for AVX2, the steps take the three-operand encodings.
[[gnu::noinline]] void crystalSampleSse2(CrystalEchoUnit& u, float& left, float& right, const float* c, const float* d,
                                         int voices, bool highQuality) noexcept {
    if (highQuality)
        crystalSample<4, false>(u, left, right, c, d, voices);
    else
        crystalSample<2, false>(u, left, right, c, d, voices);
}

[[gnu::target("avx2"), gnu::noinline]] void crystalSampleAvx2(CrystalEchoUnit& u, float& left, float& right, const float* c,
                                                               const float* d, int voices, bool highQuality) noexcept {
    if (highQuality)
        crystalSample<4, true>(u, left, right, c, d, voices);
    else
        crystalSample<2, true>(u, left, right, c, d, voices);
}

}  // namespace

void crystalEchoProcess(CrystalEchoUnit& u, float& left, float& right, const float* c, const float* d, int voices,
                        bool highQuality) noexcept {
    if (u.lines[0].size == 0) return;  // never prepared
    if (u.wide)
        crystalSampleAvx2(u, left, right, c, d, voices, highQuality);
    else
        crystalSampleSse2(u, left, right, c, d, voices, highQuality);
}

}  // namespace kv25
