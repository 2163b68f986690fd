// Windowed-sinc FIR decimators from 4x and 2x oversampling back to the host rate.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <utility>

#include "dsp/SimdPath.h"

namespace kv25 {

namespace detail {

// The path the quad decimators take; tests may set it (only to a path the processor has).
SimdPath& quadDecimatorPath() noexcept;

// The windows the wide forms take in one pass (the taps loaded once for all of them).
constexpr int kQuadDecimatorWindows = 4;

// The four-channel 95-tap product with 256-bit vectors: one vector holds one partial sum of all four channels,
// in the two-lane path's order (see QuadDecimatorCore). count (1 to kQuadDecimatorWindows) windows against the
// same taps, each as if alone: window c's channels go to out01[c] and out23[c].
void quadDecimatorOutputAvx2(const double (*taps)[2], const double (*const* w)[4], int count, __m128d* out01,
                             __m128d* out23) noexcept;

// Whether the Avx2 path of the quad decimators takes its 512-bit form (avx512Allowed at start; tests may clear it).
bool& quadDecimator512() noexcept;

// The same product with 512-bit vectors over the shared taps (the taps every QuadDecimator4x holds): one vector
// holds the even and the odd partial sum of one slot, so the order is the 256-bit path's. count is 1 to
// kQuadDecimatorWindows.
void quadDecimatorOutputAvx512(const double (*const* w)[4], int count, __m128d* out01, __m128d* out23) noexcept;

// y = sum over j of r[j] x w[j], r holding the taps newest-last (r[j] = taps[N - 1 - j], so taps[0]
// meets the newest sample w[N - 1]). Summation order, fixed on every build: the pairs (j, j + 1) for
// even j go round-robin into four two-lane accumulators (pair q into accumulator q mod 4); they
// combine as (A0 + A1) + (A2 + A3), then lane 0 + lane 1, then the last term r[N - 1] x w[N - 1].
// Four independent chains and no shuffles: the product is bound by its loads.
// r is 16-byte aligned and j even, so the tap load folds into the multiply.
inline __m128d firPair(const double* r, const double* w, int j) noexcept {
    return _mm_mul_pd(_mm_load_pd(r + j), _mm_loadu_pd(w + j));
}

inline double firReduce(__m128d a0, __m128d a1, __m128d a2, __m128d a3) noexcept {
    const __m128d s = _mm_add_pd(_mm_add_pd(a0, a1), _mm_add_pd(a2, a3));
    return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
}

template <int N>
inline double firDot(const double* r, const double* w) noexcept {
    static_assert(N % 2 == 1, "the last term is taken alone");
    constexpr int kPairs = N / 2;
    __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int q = 0;
    for (; q + 4 <= kPairs; q += 4) {
        a0 = _mm_add_pd(a0, firPair(r, w, 2 * q));
        a1 = _mm_add_pd(a1, firPair(r, w, 2 * q + 2));
        a2 = _mm_add_pd(a2, firPair(r, w, 2 * q + 4));
        a3 = _mm_add_pd(a3, firPair(r, w, 2 * q + 6));
    }
    if (q < kPairs) a0 = _mm_add_pd(a0, firPair(r, w, 2 * q++));
    if (q < kPairs) a1 = _mm_add_pd(a1, firPair(r, w, 2 * q++));
    if (q < kPairs) a2 = _mm_add_pd(a2, firPair(r, w, 2 * q++));
    return firReduce(a0, a1, a2, a3) + r[N - 1] * w[N - 1];
}

// Two windows against one set of taps, each in the same order as firDot: every tap pair is loaded once.
struct FirStereoAccumulators {
    __m128d l0 = _mm_setzero_pd(), l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
};

inline void firStereoPair(__m128d& l, __m128d& r, const double* taps, const double* wl, const double* wr, int j) noexcept {
    // An unaligned load cannot fold into the multiplies, so the pair is loaded once for both of them.
    const __m128d t = _mm_loadu_pd(taps + j);
    l = _mm_add_pd(l, _mm_mul_pd(t, _mm_loadu_pd(wl + j)));
    r = _mm_add_pd(r, _mm_mul_pd(t, _mm_loadu_pd(wr + j)));
}

template <int N>
inline std::pair<double, double> firDotStereo(const double* taps, const double* wl, const double* wr) noexcept {
    constexpr int kPairs = N / 2;
    FirStereoAccumulators a;
    int q = 0;
    for (; q + 4 <= kPairs; q += 4) {
        firStereoPair(a.l0, a.r0, taps, wl, wr, 2 * q);
        firStereoPair(a.l1, a.r1, taps, wl, wr, 2 * q + 2);
        firStereoPair(a.l2, a.r2, taps, wl, wr, 2 * q + 4);
        firStereoPair(a.l3, a.r3, taps, wl, wr, 2 * q + 6);
    }
    if (q < kPairs) firStereoPair(a.l0, a.r0, taps, wl, wr, 2 * q++);
    if (q < kPairs) firStereoPair(a.l1, a.r1, taps, wl, wr, 2 * q++);
    if (q < kPairs) firStereoPair(a.l2, a.r2, taps, wl, wr, 2 * q++);
    const double last = taps[N - 1];
    return {firReduce(a.l0, a.l1, a.l2, a.l3) + last * wl[N - 1], firReduce(a.r0, a.r1, a.r2, a.r3) + last * wr[N - 1]};
}

// History ring with every sample stored twice (p and p + N), so N consecutive entries never wrap.
template <int N>
struct DecimatorCore {
    static constexpr int kTaps = N;

    // The shared taps in reverse (reversedTaps[j] is tap N - 1 - j of the table), so that the product
    // walks the taps and the history in the same direction.
    alignas(16) double reversedTaps[N] = {};
    double history[2 * N] = {};
    int32_t writePos = 0;

    void push(double x) noexcept {
        history[writePos] = x;
        history[writePos + N] = x;
        const int32_t next = writePos + 1;
        writePos = next == N ? 0 : next;
    }
    // The values in turn, as one push each: away from the ring's end one position step for all of them.
    template <class T, int K>
    void pushEach(const T (&x)[K]) noexcept {
        static_assert(K < N);
        if (writePos > N - K) {
            for (T v : x) push(v);
            return;
        }
        double* h = history + writePos;
        for (int k = 0; k < K; ++k) h[k] = h[k + N] = x[k];
        writePos = writePos + K == N ? 0 : writePos + K;
    }

    // history[writePos .. writePos + N - 1] runs oldest to newest.
    float output() const noexcept { return static_cast<float>(firDot<N>(reversedTaps, history + writePos)); }

    // This (left) and the right decimator in one pass with this decimator's taps (both hold the same
    // taps); each value equals its decimator's output().
    std::pair<float, float> outputStereo(const DecimatorCore& right) const noexcept {
        const auto [l, r] = firDotStereo<N>(reversedTaps, history + writePos, right.history + right.writePos);
        return {static_cast<float>(l), static_cast<float>(r)};
    }

    // Clears the history; the taps stay.
    void clear() noexcept {
        for (double& h : history) h = 0.0;
        writePos = 0;
    }

protected:
    void buildFrom(const double* shared) noexcept {
        for (int k = 0; k < N; ++k) reversedTaps[N - 1 - k] = shared[k];
        clear();
    }
};


// Four channels side by side with one write position and one copy of the taps. Each channel's product
// is summed in exactly firDot's order: term j goes into partial sum j mod 8 (firDot's accumulator
// (j mod 8) / 2, lane j mod 2), the partial sums combine as ((S0 + S2) + (S4 + S6)) + ((S1 + S3) + (S5 + S7)),
// then the last term. One vector holds one partial sum of two channels, so the outputs are those of four
// single decimators bit for bit. The even partial sums run first, the odd ones second: eight accumulators each.
template <int N>
struct QuadDecimatorCore {
    static_assert(N % 2 == 1, "the last term is taken alone");
    static constexpr int kTaps = N;
    static constexpr int kChannels = 4;

    // tapPairs[j] holds reversed tap j twice, so one aligned load serves two channels.
    alignas(16) double tapPairs[N][2] = {};
    // Rows of four channels, every row stored twice (p and p + N) so that N consecutive rows never wrap.
    alignas(32) double history[2 * N][kChannels] = {};
    int32_t writePos = 0;

    void push(__m128d x01, __m128d x23) noexcept { writePos = pushAt(writePos, x01, x23); }

    // push with the position held by the caller (in a register: vector stores may alias writePos): stores the row
    // at pos and its twin, and answers the next position.
    int32_t pushAt(int32_t pos, __m128d x01, __m128d x23) noexcept {
        double* row = history[pos];
        double* twin = history[pos + N];
        _mm_store_pd(row, x01);
        _mm_store_pd(row + 2, x23);
        _mm_store_pd(twin, x01);
        _mm_store_pd(twin + 2, x23);
        const int32_t next = pos + 1;
        return next == N ? 0 : next;
    }

    // count rows in turn, as count pushes.
    void pushRows(const double (*rows)[kChannels], int count) noexcept {
        int32_t pos = writePos;
        for (int r = 0; r < count; ++r) pos = pushAt(pos, _mm_load_pd(rows[r]), _mm_load_pd(rows[r] + 2));
        writePos = pos;
    }

    // Channels 0, 1 in out01 and 2, 3 in out23, each as the matching single decimator's double sum.
    void outputPairs(__m128d& out01, __m128d& out23) const noexcept {
        const QuadDecimatorCore* d[1] = {this};
        outputsOf<1>(d, &out01, &out23);
    }

    // This and the right decimator (which holds the same taps) in one pass, every tap loaded once for both: each
    // pair equals its decimator's outputPairs.
    void outputPairsStereo(const QuadDecimatorCore& right, __m128d& left01, __m128d& left23, __m128d& right01,
                           __m128d& right23) const noexcept {
        const QuadDecimatorCore* d[2] = {this, &right};
        __m128d out01[2], out23[2];
        outputsOf<2>(d, out01, out23);
        left01 = out01[0];
        left23 = out23[0];
        right01 = out01[1];
        right23 = out23[1];
    }

    // count decimators that hold the same taps, out01[c] and out23[c] as d[c]->outputPairs gives them: every tap
    // loaded once for up to kQuadDecimatorWindows of them on the wide forms, for two on the baseline.
    static void outputPairsOf(const QuadDecimatorCore* const* d, int count, __m128d* out01, __m128d* out23) noexcept {
        if constexpr (N == 95) {
            if (quadDecimatorPath() == SimdPath::Avx2) {
                const bool wide512 = quadDecimator512();
                for (; count > 0; count -= kQuadDecimatorWindows) {
                    const int c = count < kQuadDecimatorWindows ? count : kQuadDecimatorWindows;
                    Window w[kQuadDecimatorWindows];
                    for (int k = 0; k < c; ++k) w[k] = d[k]->history + d[k]->writePos;
                    if (wide512)
                        quadDecimatorOutputAvx512(w, c, out01, out23);
                    else
                        quadDecimatorOutputAvx2(d[0]->tapPairs, w, c, out01, out23);
                    d += c;
                    out01 += c;
                    out23 += c;
                }
                return;
            }
        }
        for (; count >= 2; count -= 2, d += 2, out01 += 2, out23 += 2) {
            const QuadDecimatorCore* two[2] = {d[0], d[1]};
            outputsSse2<2>(two, out01, out23);
        }
        if (count == 1) {
            const QuadDecimatorCore* one[1] = {d[0]};
            outputsSse2<1>(one, out01, out23);
        }
    }

    // outputPairs on the two-lane baseline.
    void outputPairsSse2(__m128d& out01, __m128d& out23) const noexcept {
        const QuadDecimatorCore* d[1] = {this};
        outputsSse2<1>(d, &out01, &out23);
    }

    void output(float (&out)[kChannels]) const noexcept {
        __m128d a, b;
        outputPairs(a, b);
        alignas(16) double d[kChannels];
        _mm_store_pd(d, a);
        _mm_store_pd(d + 2, b);
        for (int c = 0; c < kChannels; ++c) out[c] = static_cast<float>(d[c]);
    }

    void clear() noexcept {
        for (auto& row : history)
            for (double& h : row) h = 0.0;
        writePos = 0;
    }

    void buildFrom(const double* shared) noexcept {
        for (int k = 0; k < N; ++k) tapPairs[N - 1 - k][0] = tapPairs[N - 1 - k][1] = shared[k];
        clear();
    }

private:
    struct Slot {
        __m128d c01 = _mm_setzero_pd(), c23 = c01;
    };

    using Window = const double (*)[kChannels];

    // C decimators with d[0]'s taps, on the path the process takes.
    template <int C>
    static void outputsOf(const QuadDecimatorCore* const (&d)[C], __m128d* out01, __m128d* out23) noexcept {
        outputPairsOf(d, C, out01, out23);
    }

    template <int C>
    static void outputsSse2(const QuadDecimatorCore* const (&d)[C], __m128d* out01, __m128d* out23) noexcept {
        const double (*taps)[2] = d[0]->tapPairs;
        Window w[C];
        for (int c = 0; c < C; ++c) w[c] = d[c]->history + d[c]->writePos;
        __m128d even01[C], even23[C], odd01[C], odd23[C];
        half<0, C>(taps, w, even01, even23);
        half<1, C>(taps, w, odd01, odd23);
        const __m128d last = _mm_load_pd(taps[N - 1]);
        for (int c = 0; c < C; ++c) {
            out01[c] = _mm_add_pd(_mm_add_pd(even01[c], odd01[c]), _mm_mul_pd(last, _mm_load_pd(w[c][N - 1])));
            out23[c] = _mm_add_pd(_mm_add_pd(even23[c], odd23[c]), _mm_mul_pd(last, _mm_load_pd(w[c][N - 1] + 2)));
        }
    }

    // Term j of all four channels of every window: the tap pair is loaded once for all of them.
    template <int C>
    static void term(Slot (&slot)[C], const double (*taps)[2], const Window (&w)[C], int j) noexcept {
        const __m128d t = _mm_load_pd(taps[j]);
        for (int c = 0; c < C; ++c) {
            slot[c].c01 = _mm_add_pd(slot[c].c01, _mm_mul_pd(t, _mm_load_pd(w[c][j])));
            slot[c].c23 = _mm_add_pd(slot[c].c23, _mm_mul_pd(t, _mm_load_pd(w[c][j] + 2)));
        }
    }

    // The partial sums of parity P (terms j = 8b + 2s + P into slot s), combined as
    // (slot 0 + slot 1) + (slot 2 + slot 3), for both channel pairs of every window.
    template <int P, int C>
    static void half(const double (*taps)[2], const Window (&w)[C], __m128d (&sum01)[C], __m128d (&sum23)[C]) noexcept {
        constexpr int kTerms = N - 1;
        Slot s0[C], s1[C], s2[C], s3[C];
        int j = P;
        for (; j + 6 < kTerms; j += 8) {
            term<C>(s0, taps, w, j);
            term<C>(s1, taps, w, j + 2);
            term<C>(s2, taps, w, j + 4);
            term<C>(s3, taps, w, j + 6);
        }
        if (j < kTerms) term<C>(s0, taps, w, j);
        if (j + 2 < kTerms) term<C>(s1, taps, w, j + 2);
        if (j + 4 < kTerms) term<C>(s2, taps, w, j + 4);
        for (int c = 0; c < C; ++c) {
            sum01[c] = _mm_add_pd(_mm_add_pd(s0[c].c01, s1[c].c01), _mm_add_pd(s2[c].c01, s3[c].c01));
            sum23[c] = _mm_add_pd(_mm_add_pd(s0[c].c23, s1[c].c23), _mm_add_pd(s2[c].c23, s3[c].c23));
        }
    }
};

}  // namespace detail

// 4x to 1x: 95 taps, cutoff 0.45 of the host rate, delay 47 oversampled samples (11.75 host samples).
struct Decimator4x : detail::DecimatorCore<95> {
    // Builds the shared tap table on first use (thread-safe), copies it and clears the history.
    void build() noexcept;
};

// 2x to 1x: 47 taps, cutoff 0.45 of the host rate, delay 23 oversampled samples (11.5 host samples).
struct Decimator2x : detail::DecimatorCore<47> {
    void build() noexcept;
};

// Four Decimator4x channels in one: same taps, same outputs bit for bit, one write position.
struct QuadDecimator4x : detail::QuadDecimatorCore<95> {
    void build() noexcept;
};

// The shared tables (built once per process, read-only afterwards).
const double* decimator4xTaps() noexcept;
const double* decimator2xTaps() noexcept;

}  // namespace kv25
