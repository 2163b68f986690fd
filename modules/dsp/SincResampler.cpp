// Windowed-sinc coefficient table and the two ring readers built on it.
#include "dsp/SincResampler.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/Numeric.h"

namespace kv25 {

void buildSincWindowTable(float* table) noexcept {
    for (int k = 0; k < kSincRows; ++k) {
        const double a = 2.0 * kSincRowCutoffs[k];
        for (int p = 0; p < kSincPhases; ++p) {
            const double d = p / static_cast<double>(kSincPhases);
            float* taps = table + (k * kSincPhases + p) * kSincTaps;
            double sum = 0.0;
            for (int j = 0; j < kSincTaps; ++j) {
                const double e = (j - 7 - d) * a;
                const double s = std::fabs(e) < 1e-9 ? 1.0 : std::sin(kPi * e) / (kPi * e);
                // 16-point Blackman window over j = 0..15
                const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * j / 15.0) + 0.08 * std::cos(4.0 * kPi * j / 15.0);
                taps[j] = static_cast<float>(w * a * s);
                sum += taps[j];
            }
            for (int j = 0; j < kSincTaps; ++j) taps[j] = static_cast<float>(taps[j] / sum);
        }
    }
}

const float* sincWindowTable() noexcept {
    struct Table {
        float values[kSincTableSize];
        Table() noexcept { buildSincWindowTable(values); }
    };
    static const Table table;
    return table.values;
}

int sincRowForSpeed(double speed) noexcept {
    const double c = 0.45 / (speed > 1.0 ? speed : 1.0);  // NaN fails the test and counts as 1
    int row = 0;
    while (row < kSincRows - 1 && c < kSincRowCutoffs[row]) ++row;
    return row;
}

namespace {

// The 16 taps of a row for a finite delay (the phase of the fraction below the ceiling); n is that ceiling, the
// delay of tap 7.
const float* sincTaps(double delay, const float* row, int64_t& n) noexcept {
    const double ceiled = std::ceil(delay);
    n = saturatingTrunc(ceiled);
    int32_t phase = saturatingTrunc((ceiled - delay) * kSincPhases);
    phase = phase < 0 ? 0 : (phase > kSincPhases - 1 ? kSincPhases - 1 : phase);
    return row + phase * kSincTaps;
}

// The echo-ring reads' order of adding a read's sixteen products p: q_j = p_j + p_(j + 8), then
// ((q0 + q1) + (q2 + q3)) + ((q4 + q5) + (q6 + q7)), the order in which the vector forms below add them.
inline float pairwiseSum(const float* p) noexcept {
    float q[8];
    for (int j = 0; j < 8; ++j) q[j] = p[j] + p[j + 8];
    return ((q[0] + q[1]) + (q[2] + q[3])) + ((q[4] + q[5]) + (q[6] + q[7]));
}

// Shared body; MinDelay is the smallest tap delay that may read (0 for slot history, 1 for echo rings),
// BelowCount says whether the largest readable delay is count - 1 (true) or count (false); Lanes partial sums
// overlap the adds of the inner stretch (1 keeps the plain tap order); Pairwise adds the products in
// pairwiseSum's order instead.
template <int MinDelay, bool BelowCount, int Lanes = 1, bool Pairwise = false>
float resampleRow(double delay, const float* coeffs, const ResampleSource& src) noexcept {
    if (!std::isfinite(delay)) return 0.0f;  // no defined tap position
    int64_t n;
    coeffs = sincTaps(delay, coeffs, n);

    const int64_t maxDelay = BelowCount ? int64_t{src.count} - 1 : int64_t{src.count};
    // No tap readable (as a grain's read is beyond the filled count while a line fills): a sum of signed zeros
    // with a positive coefficient among them (tap 7's), +0 in either order.
    if (n - 8 > maxDelay || n + 7 < MinDelay) return 0.0f;
    float sum = 0.0f;
    float products[kSincTaps];
    // All sixteen taps readable and in one stretch of the ring: the same taps without the per-tap checks,
    // summed in order (one lane) or in interleaved partial sums.
    const int64_t first = src.writePos - (n + 7);
    if (n - 8 >= MinDelay && n + 7 <= maxDelay && first >= 0) {
        const float* x = src.ring + first;
        if constexpr (Pairwise) {
            for (int j = 0; j < kSincTaps; ++j) products[j] = x[j] * coeffs[j];
            return pairwiseSum(products);
        }
        float lanes[Lanes] = {};
        for (int j = 0; j < kSincTaps; j += Lanes)
            for (int k = 0; k < Lanes; ++k) lanes[k] += x[j + k] * coeffs[j + k];
        for (int k = 0; k < Lanes; ++k) sum += lanes[k];
        return sum;
    }
    for (int j = 0; j < kSincTaps; ++j) {
        const int64_t tapDelay = n + 7 - j;
        float sample = 0.0f;
        if (tapDelay >= MinDelay && tapDelay <= maxDelay) {
            int64_t index = src.writePos - tapDelay;
            if (index < 0) index += src.length;
            sample = src.ring[index];
        }
        products[j] = sample * coeffs[j];
        sum += products[j];
    }
    return Pairwise ? pairwiseSum(products) : sum;
}

template <int MinDelay, bool BelowCount, int Lanes = 1, bool Pairwise = false>
float resample(double delay, double speed, const ResampleSource& src) noexcept {
    return resampleRow<MinDelay, BelowCount, Lanes, Pairwise>(delay, sincRowCoefficients(sincRowForSpeed(speed)), src);
}

}  // namespace

const float* sincRowCoefficients(int row) noexcept { return sincWindowTable() + (row * kSincPhases) * kSincTaps; }

float windowedResample(double delay, double speed, const ResampleSource& source) noexcept {
    return resample<0, true>(delay, speed, source);
}

float windowedResampleQuick(double delay, double speed, const ResampleSource& source) noexcept {
    return resample<0, true, 4>(delay, speed, source);
}

float windowedResampleQuickRow(double delay, const float* row, const ResampleSource& source) noexcept {
    return resampleRow<0, true, 4>(delay, row, source);
}

void windowedResamplePair(double delay, double speed, const ResampleSource& a, const ResampleSource& b, float& outA,
                          float& outB) noexcept {
    if (!std::isfinite(delay)) {
        outA = outB = 0.0f;
        return;
    }
    int64_t n;
    const float* coeffs = sincTaps(delay, sincRowCoefficients(sincRowForSpeed(speed)), n);
    const int64_t first = a.writePos - (n + 7);
    if (n - 8 >= 0 && n + 7 <= int64_t{a.count} - 1 && first >= 0) {
        float sa = 0.0f, sb = 0.0f;
        for (int j = 0; j < kSincTaps; ++j) {
            sa += a.ring[first + j] * coeffs[j];
            sb += b.ring[first + j] * coeffs[j];
        }
        outA = sa;
        outB = sb;
        return;
    }
    outA = windowedResample(delay, speed, a);
    outB = windowedResample(delay, speed, b);
}

float windowedRingResample(double delay, double speed, const ResampleSource& source) noexcept {
    return resample<1, false, 1, true>(delay, speed, source);
}

namespace {

// Taps and coefficients of a lane that reads nothing (padding, or a read left to the scalar path).
constexpr float kZeroTaps[kSincTaps] = {};

// Lanes of sixteen products summed from 0 in tap order, as the scalar loop does: lane k of ring r is
// x[r][k][0] c[k][0] + ... + x[r][k][15] c[k][15]. Each lane's products are formed four taps at a time in its own
// row, the rows of four lanes transposed, and the transposed products added in tap order; the groups' add
// chains are interleaved so that they overlap.
template <int Groups, int Rings>
[[gnu::always_inline]] inline void sumLanes(const float* const (*x)[kSincBatch], const float* const* c,
                                            float (*out)[kSincBatch]) noexcept {
    __m128 acc[Rings][Groups];
    for (int r = 0; r < Rings; ++r)
        for (int g = 0; g < Groups; ++g) acc[r][g] = _mm_setzero_ps();
    for (int m = 0; m < kSincTaps; m += 4)
        for (int g = 0; g < Groups; ++g) {
            const int k = 4 * g;
            const __m128 c0 = _mm_loadu_ps(c[k] + m), c1 = _mm_loadu_ps(c[k + 1] + m), c2 = _mm_loadu_ps(c[k + 2] + m),
                         c3 = _mm_loadu_ps(c[k + 3] + m);
            for (int r = 0; r < Rings; ++r) {
                __m128 p0 = _mm_mul_ps(_mm_loadu_ps(x[r][k] + m), c0), p1 = _mm_mul_ps(_mm_loadu_ps(x[r][k + 1] + m), c1),
                       p2 = _mm_mul_ps(_mm_loadu_ps(x[r][k + 2] + m), c2), p3 = _mm_mul_ps(_mm_loadu_ps(x[r][k + 3] + m), c3);
                _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
                acc[r][g] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(acc[r][g], p0), p1), p2), p3);
            }
        }
    for (int r = 0; r < Rings; ++r)
        for (int g = 0; g < Groups; ++g) _mm_storeu_ps(out[r] + 4 * g, acc[r][g]);
}

// Four 8-float rows transposed within each 128-bit half: half h of row j becomes element j of the halves.
[[gnu::target("avx2"), gnu::always_inline]] inline void transposeHalves(__m256& r0, __m256& r1, __m256& r2,
                                                                       __m256& r3) noexcept {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Lane k's products of taps m..m + 3, ring 0 low and ring 1 high.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 pairProduct(const float* const (*x)[kSincBatch],
                                                                     const float* const* c, int k, int m) noexcept {
    return _mm256_mul_ps(_mm256_loadu2_m128(x[1][k] + m, x[0][k] + m),
                         _mm256_broadcast_ps(reinterpret_cast<const __m128*>(c[k] + m)));
}

// The two-ring sums with both rings of a group in one 8-lane vector (ring 0 low, ring 1 high): the same
// products and adds lane by lane.
template <int Groups>
[[gnu::target("avx2")]] void sumLanePairsAvx2(const float* const (*x)[kSincBatch], const float* const* c,
                                              float (*out)[kSincBatch]) noexcept {
    __m256 acc[Groups];
    for (int g = 0; g < Groups; ++g) acc[g] = _mm256_setzero_ps();
    for (int m = 0; m < kSincTaps; m += 4)
        for (int g = 0; g < Groups; ++g) {
            const int k = 4 * g;
            __m256 p0 = pairProduct(x, c, k, m), p1 = pairProduct(x, c, k + 1, m), p2 = pairProduct(x, c, k + 2, m),
                   p3 = pairProduct(x, c, k + 3, m);
            transposeHalves(p0, p1, p2, p3);
            acc[g] = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(acc[g], p0), p1), p2), p3);
        }
    for (int g = 0; g < Groups; ++g) {
        _mm_storeu_ps(out[0] + 4 * g, _mm256_castps256_ps128(acc[g]));
        _mm_storeu_ps(out[1] + 4 * g, _mm256_extractf128_ps(acc[g], 1));
    }
}

template <bool Wide, int Groups, int Rings>
[[gnu::always_inline]] inline void sumGroups(const float* const (*x)[kSincBatch], const float* const* c,
                                             float (*out)[kSincBatch]) noexcept {
    if constexpr (Wide && Rings == 2)
        sumLanePairsAvx2<Groups>(x, c, out);
    else
        sumLanes<Groups, Rings>(x, c, out);
}

// The ceiling of a read's delay and its phase, as sincTaps finds them; delays below 2^31 (all real reads) take
// the integer conversion in place of the library's ceiling.
[[gnu::always_inline]] inline const float* batchTaps(double delay, const float* row, int64_t& n) noexcept {
    if (!(std::fabs(delay) < 2147483647.0)) return sincTaps(delay, row, n);
    const double t = static_cast<double>(static_cast<int64_t>(delay));
    const double ceiled = t < delay ? t + 1.0 : t;  // -0 for -1 < delay <= 0 comes out +0: the same taps
    n = static_cast<int64_t>(ceiled);
    int32_t phase = static_cast<int32_t>((ceiled - delay) * kSincPhases);
    phase = phase > kSincPhases - 1 ? kSincPhases - 1 : phase;
    return row + phase * kSincTaps;
}

// Where a read's sixteen taps start in the ring when they are all readable (MinDelay and BelowCount as in
// resampleRow) and side by side, else -1; coeffs is then the row's phase for the read. A stretch wholly
// behind the start of the ring is the same samples one ring length on.
template <int MinDelay, bool BelowCount>
[[gnu::always_inline]] inline int64_t stagedStart(double delay, const float* row, const ResampleSource& geometry,
                                                  const float*& coeffs) noexcept {
    if (!std::isfinite(delay)) return -1;
    int64_t n = 0;  // tap 7's delay: the taps are n - 8 .. n + 7
    coeffs = batchTaps(delay, row, n);
    const int64_t highest = (BelowCount ? int64_t{geometry.count} - 1 : int64_t{geometry.count}) - 7;
    const int64_t first = geometry.writePos - (n + 7);
    if (n < int64_t{MinDelay} + 8 || n > highest || (first < 0 && first + (kSincTaps - 1) >= 0)) return -1;
    return first < 0 ? first + geometry.length : first;
}

// stagedStart's checks and starts for the tap-7 delays n in 32-bit lanes (-1 where refused); the lanes hold
// every tap delay and start that can pass.
template <int MinDelay, bool BelowCount>
[[gnu::always_inline]] inline __m128i stagedStarts(__m128i n, const ResampleSource& geometry) noexcept {
    const int32_t highest = (BelowCount ? geometry.count - 1 : geometry.count) - 7;
    const __m128i first = _mm_sub_epi32(_mm_set1_epi32(geometry.writePos - 7), n);
    const __m128i behind = _mm_cmplt_epi32(first, _mm_setzero_si128());
    const __m128i straddles = _mm_and_si128(behind, _mm_cmpgt_epi32(first, _mm_set1_epi32(-kSincTaps)));
    const __m128i refused = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(n, _mm_set1_epi32(MinDelay + 8)),
                                                      _mm_cmpgt_epi32(n, _mm_set1_epi32(highest))),
                                         straddles);
    return _mm_or_si128(_mm_add_epi32(first, _mm_and_si128(behind, _mm_set1_epi32(geometry.length))), refused);
}

// stagedStart of two reads side by side: the ceiling through the 32-bit conversion, the phase clamped before
// its truncation (the same for a phase of at least 0), the checks in 32-bit lanes, which hold every tap delay
// and start that can pass them. A NaN, infinite or out-of-range delay converts to INT32_MIN, whose ceiling
// fails the lowest tap delay: refused, as there. Lanes 0 and 1 of at take the starts (-1 where refused), of
// phase the phases.
template <int MinDelay, bool BelowCount>
[[gnu::always_inline]] inline void stagePair(const double* delays, const ResampleSource& geometry, __m128i& at,
                                             __m128i& phase) noexcept {
    const __m128d d = _mm_loadu_pd(delays);
    const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(d));
    const __m128d ceiled = _mm_add_pd(t, _mm_and_pd(_mm_cmplt_pd(t, d), _mm_set1_pd(1.0)));
    const __m128i n = _mm_cvttpd_epi32(ceiled);
    const __m128d scaled = _mm_mul_pd(_mm_sub_pd(ceiled, d), _mm_set1_pd(kSincPhases));
    phase = _mm_cvttpd_epi32(_mm_min_pd(scaled, _mm_set1_pd(kSincPhases - 1)));
    at = stagedStarts<MinDelay, BelowCount>(n, geometry);
}

// base + 4 x index in each 64-bit lane (index from 32-bit lanes 0 and 1, at least 0), or `instead` where the
// 32-bit lane of `refused` is all ones.
[[gnu::always_inline]] inline __m128i lanePointers(const void* base, __m128i index, int shift, __m128i refused,
                                                  const void* instead) noexcept {
    const __m128i wide = _mm_unpacklo_epi32(index, _mm_setzero_si128());
    const __m128i mask = _mm_unpacklo_epi32(refused, refused);
    const __m128i p = _mm_add_epi64(_mm_set1_epi64x(reinterpret_cast<int64_t>(base)), _mm_sll_epi64(wide, _mm_cvtsi32_si128(shift)));
    return _mm_or_si128(_mm_andnot_si128(mask, p), _mm_and_si128(mask, _mm_set1_epi64x(reinterpret_cast<int64_t>(instead))));
}

// stagedStart of count reads (at most kSincBatch) with their tap pointers: x[r][k] the start of read k's taps
// in ring r, c[k] its row's phase, both the zero taps where the read is refused; returns the mask of the
// refused reads. rows[k] is read k's row, or rows[0] for all when SharedRow.
template <int MinDelay, bool BelowCount, bool SharedRow, int Rings>
[[gnu::always_inline]] inline uint32_t stageReads(const double* delays, const float* const* rows, int count,
                                                  const ResampleSource* const* sources,
                                                  const float* (*x)[kSincBatch], const float** c) noexcept {
    uint32_t refused = 0;
    for (int k = 0; k < count; k += 2) {
        if (k + 2 <= count) {
            __m128i at, phase;
            stagePair<MinDelay, BelowCount>(delays + k, *sources[0], at, phase);
            const __m128i no = _mm_srai_epi32(at, 31);
            refused |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(no)) & 3) << k;
            for (int r = 0; r < Rings; ++r)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(x[r] + k), lanePointers(sources[r]->ring, at, 2, no, kZeroTaps));
            if constexpr (SharedRow) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c + k), lanePointers(rows[0], phase, 6, no, kZeroTaps));
            } else {
                // Each read's own row: its pointer plus the phase's offset.
                const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k));
                const __m128i offset = lanePointers(nullptr, phase, 6, _mm_setzero_si128(), nullptr);
                const __m128i wide = _mm_unpacklo_epi32(no, no);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c + k),
                                 _mm_or_si128(_mm_andnot_si128(wide, _mm_add_epi64(own, offset)),
                                              _mm_and_si128(wide, _mm_set1_epi64x(reinterpret_cast<int64_t>(kZeroTaps)))));
            }
            continue;
        }
        // The odd read out.
        const float* coeffs = kZeroTaps;
        const int64_t start = stagedStart<MinDelay, BelowCount>(delays[k], rows[SharedRow ? 0 : k], *sources[0], coeffs);
        for (int r = 0; r < Rings; ++r) x[r][k] = start >= 0 ? sources[r]->ring + start : kZeroTaps;
        c[k] = start >= 0 ? coeffs : kZeroTaps;
        refused |= start >= 0 ? 0u : 1u << k;
    }
    return refused;
}

// The batch on one path: stage every read whose sixteen taps are readable and side by side (MinDelay and
// BelowCount as in resampleRow), sum the staged ones in lanes, read the rest one by one.
// rows[k] is read k's row, or rows[0] for all when SharedRow.
template <bool Wide, int MinDelay, bool BelowCount, int Rings, bool SharedRow>
[[gnu::always_inline]] inline void readBatch(const double* delays, const float* const* rows, int count,
                                             const ResampleSource* const* sources, float* const* outs) noexcept {
    count = count < 0 ? 0 : (count > kSincBatch ? kSincBatch : count);
    const float* x[Rings][kSincBatch];
    const float* c[kSincBatch];
    uint32_t unstaged = stageReads<MinDelay, BelowCount, SharedRow, Rings>(delays, rows, count, sources, x, c);
    const int groups = (count + 3) / 4;
    for (int k = count; k < 4 * groups; ++k) {  // padding lanes
        for (int r = 0; r < Rings; ++r) x[r][k] = kZeroTaps;
        c[k] = kZeroTaps;
    }
    float sums[Rings][kSincBatch];
    switch (groups) {
        case 1: sumGroups<Wide, 1, Rings>(x, c, sums); break;
        case 2: sumGroups<Wide, 2, Rings>(x, c, sums); break;
        case 3: sumGroups<Wide, 3, Rings>(x, c, sums); break;
        case 4: sumGroups<Wide, 4, Rings>(x, c, sums); break;
        default: break;
    }
    for (int r = 0; r < Rings; ++r)
        for (int k = 0; k < count; ++k) outs[r][k] = sums[r][k];
    for (; unstaged != 0; unstaged &= unstaged - 1) {
        const int k = std::countr_zero(unstaged);
        for (int r = 0; r < Rings; ++r)
            outs[r][k] = resampleRow<MinDelay, BelowCount>(delays[k], rows[SharedRow ? 0 : k], *sources[r]);
    }
}

void readPairsSse2(const double* delays, const float* const* rows, int count, const ResampleSource* const* sources,
                   float* const* outs) noexcept {
    readBatch<false, 0, true, 2, false>(delays, rows, count, sources, outs);
}

[[gnu::target("avx2")]] void readPairsAvx2(const double* delays, const float* const* rows, int count,
                                           const ResampleSource* const* sources, float* const* outs) noexcept {
    readBatch<true, 0, true, 2, false>(delays, rows, count, sources, outs);
}

}  // namespace

namespace detail {

SimdPath& sincBatchPath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}

}  // namespace detail

void windowedResamplePairs(const double* delays, const float* const* rows, int count, const ResampleSource& a,
                           const ResampleSource& b, float* outA, float* outB) noexcept {
    const ResampleSource* sources[2] = {&a, &b};
    float* outs[2] = {outA, outB};
    if (detail::sincBatchPath() == detail::SimdPath::Avx2)
        readPairsAvx2(delays, rows, count, sources, outs);
    else
        readPairsSse2(delays, rows, count, sources, outs);
}

namespace {

constexpr int64_t kGrainPrefetch = 32;  // floats ahead of a backward read: two cache lines

// [a0 + a1, a2 + a3, b0 + b1, b2 + b3], as the SSE3 horizontal add forms them.
[[gnu::always_inline]] inline __m128 pairSums(__m128 a, __m128 b) noexcept {
    return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// A read's q_0..q_3 (lo) and q_4..q_7 (hi) of pairwiseSum.
[[gnu::always_inline]] inline void pairedProducts(const float* x, const float* c, __m128& lo, __m128& hi) noexcept {
    lo = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x), _mm_loadu_ps(c)), _mm_mul_ps(_mm_loadu_ps(x + 8), _mm_loadu_ps(c + 8)));
    hi = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + 4), _mm_loadu_ps(c + 4)), _mm_mul_ps(_mm_loadu_ps(x + 12), _mm_loadu_ps(c + 12)));
}

// Two reads' sums in lanes 0 and 1, four reads' in lanes 0..3, each in pairwiseSum's order.
[[gnu::always_inline]] inline __m128 pairwiseTwo(const float* const* x, const float* const* c) noexcept {
    __m128 lo0, hi0, lo1, hi1;
    pairedProducts(x[0], c[0], lo0, hi0);
    pairedProducts(x[1], c[1], lo1, hi1);
    const __m128 t = pairSums(pairSums(lo0, lo1), pairSums(hi0, hi1));  // the low halves' sums, then the high
    return _mm_add_ps(t, _mm_movehl_ps(t, t));
}
[[gnu::always_inline]] inline __m128 pairwiseFour(const float* const* x, const float* const* c) noexcept {
    __m128 lo[4], hi[4];
    for (int k = 0; k < 4; ++k) pairedProducts(x[k], c[k], lo[k], hi[k]);
    return _mm_add_ps(pairSums(pairSums(lo[0], lo[1]), pairSums(lo[2], lo[3])),
                      pairSums(pairSums(hi[0], hi[1]), pairSums(hi[2], hi[3])));
}

// A grain set of up to four reads of one ring with one row: one group of lanes, or two lanes. Count is the
// number of reads when known at compile time (two or four, the usual sets), else 0 and count holds it.
template <int Count>
[[gnu::always_inline]] inline void readGrainSet(const double* delays, int count, const float* row,
                                                const ResampleSource& source, float* out) noexcept {
    if constexpr (Count != 0) count = Count;
    const ResampleSource* sources[1] = {&source};
    const float* x[1][kSincBatch];  // lanes 0..3 used
    const float* c[kSincBatch];
    const uint32_t unstaged = stageReads<1, false, true, 1>(delays, &row, count, sources, x, c);
    for (int k = count; k < 4; ++k) x[0][k] = c[k] = kZeroTaps;
    // A grain reads backwards through a ring far larger than the caches, a few samples on per call: fetching
    // the stretch it reaches next now hides the memory's latency.
    for (int k = 0; k < count; ++k)
        if ((unstaged >> k & 1u) == 0 && x[0][k] - source.ring >= kGrainPrefetch) __builtin_prefetch(x[0][k] - kGrainPrefetch);
    float sums[4];
    _mm_storeu_ps(sums, count <= 2 ? pairwiseTwo(x[0], c) : pairwiseFour(x[0], c));
    for (int k = 0; k < count; ++k) out[k] = unstaged >> k & 1u ? resampleRow<1, false, 1, true>(delays[k], row, source) : sums[k];
}

// The grain sets out of line, so that the callers keep their light frames.
template <int Count>
[[gnu::noinline]] void grainSet(const double* delays, int count, const float* row, const ResampleSource& source,
                                float* out) noexcept {
    readGrainSet<Count>(delays, count, row, source, out);
}

// base + (index << Shift) in each 64-bit lane, index from four 32-bit lanes of at least 0.
template <int Shift>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i widePointers(const void* base, __m128i index) noexcept {
    return _mm256_add_epi64(_mm256_set1_epi64x(reinterpret_cast<int64_t>(base)),
                            _mm256_slli_epi64(_mm256_cvtepu32_epi64(index), Shift));
}

// A set of four grain reads in 256-bit lanes: the four stagings at once, as stagePair takes two (a delay the
// conversion cannot hold refused as there), and each read's sixteen products eight at a time, added in
// pairwiseSum's order as pairwiseFour forms it. Any read the lanes cannot take sends the whole set to
// grainSet<4> (the same bits).
[[gnu::target("avx2")]] void readGrainFourAvx2(const double* delays, const float* row, const ResampleSource& source,
                                               float* out) noexcept {
    // Loaded as the two pairs a caller usually stores them as, so each load takes its store's value directly.
    const __m256d d = _mm256_loadu2_m128d(delays + 2, delays);
    const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(d));
    const __m256d ceiled = _mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, d, _CMP_LT_OQ), _mm256_set1_pd(1.0)));
    const __m128i n = _mm256_cvttpd_epi32(ceiled);
    const __m256d scaled = _mm256_mul_pd(_mm256_sub_pd(ceiled, d), _mm256_set1_pd(kSincPhases));
    const __m128i phase = _mm256_cvttpd_epi32(_mm256_min_pd(scaled, _mm256_set1_pd(kSincPhases - 1)));
    const __m128i at = stagedStarts<1, false>(n, source);
    if (_mm_movemask_ps(_mm_castsi128_ps(at)) != 0) {  // a refused read
        grainSet<4>(delays, 4, row, source, out);
        return;
    }
    const float* x[4];
    const float* c[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x), widePointers<2>(source.ring, at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c), widePointers<6>(row, phase));
    // A grain reads backwards through a ring far larger than the caches, a few samples on per call: fetching
    // the stretch it reaches next now hides the memory's latency. The addresses are formed as integers (a
    // fetch never faults, and one below the ring's start is merely wasted).
    uintptr_t ahead[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ahead),
                        _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)),
                                         _mm256_set1_epi64x(kGrainPrefetch * static_cast<int64_t>(sizeof(float)))));
#pragma GCC unroll 4
    for (uintptr_t a : ahead) __builtin_prefetch(reinterpret_cast<const void*>(a));
    // q_j of pairwiseSum for each read, eight at a time, then the pairs' sums as pairwiseFour forms them.
    __m256 q[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        q[k] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x[k]), _mm256_loadu_ps(c[k])),
                             _mm256_mul_ps(_mm256_loadu_ps(x[k] + 8), _mm256_loadu_ps(c[k] + 8)));
    const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(q[0], q[1]), _mm256_hadd_ps(q[2], q[3]));
    const __m128 acc = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
    _mm_storeu_ps(out, acc);
}

}  // namespace

namespace {

// Any count in sets of four, out of line so that the usual sets keep a light entry.
[[gnu::noinline]] void ringSets(const double* delays, int count, const float* row, const ResampleSource& source,
                                float* out) noexcept {
    const bool wide = detail::sincBatchPath() == detail::SimdPath::Avx2;
    for (int k = 0; k < count; k += 4) {
        const int n = count - k < 4 ? count - k : 4;
        if (n == 4 && wide)
            readGrainFourAvx2(delays + k, row, source, out + k);
        else if (n == 4)
            grainSet<4>(delays + k, n, row, source, out + k);
        else if (n == 2)
            grainSet<2>(delays + k, n, row, source, out + k);
        else
            grainSet<0>(delays + k, n, row, source, out + k);
    }
}

}  // namespace

namespace detail {

void ringFourAvx2(const double* delays, const float* row, const ResampleSource& source, float* out) noexcept {
    readGrainFourAvx2(delays, row, source, out);
}

}  // namespace detail

void windowedRingResamples(const double* delays, int count, const float* row, const ResampleSource& source,
                           float* out) noexcept {
    if (count == 4 && detail::sincBatchPath() == detail::SimdPath::Avx2)
        readGrainFourAvx2(delays, row, source, out);
    else if (count == 2)
        grainSet<2>(delays, count, row, source, out);
    else
        ringSets(delays, count, row, source, out);
}

}  // namespace kv25
