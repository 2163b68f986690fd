// The drive curves on eight points at once: the kernels of DrivePointsKernels.inc over SSE2 words (twice
// four points) and, in a region compiled for AVX2 (without FMA), over AVX2 words (eight points).
#include "effects/units/DrivePoints.h"

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>
#include <cstdint>

// The header declares its AVX functions only where the whole file is built for AVX.
#pragma GCC push_options
#pragma GCC target("avx2")
extern "C" __m256 Sleef_cinz_expf8_u10avx(__m256);
// With C linkage the symbol carries no types, so a wrong parameter or return type here would still
// link; keep these signatures equal to the library's.
extern "C" __m256 Sleef_cinz_logf8_u10avx(__m256);
extern "C" __m256 Sleef_cinz_log1pf8_u10avx(__m256);
extern "C" __m256 Sleef_cinz_expm1f8_u10avx(__m256);
extern "C" __m256d Sleef_cinz_sind4_u10avx(__m256d);
extern "C" __m256d Sleef_cinz_asind4_u10avx(__m256d);
#pragma GCC pop_options

namespace kv25 {
namespace {

// The table rows a circuit of 5..7 blends, as driveCircuitStep finds them.
struct TableRows {
    // Both point into the shared table of driveCurveTable and own nothing.
    const float* lower;
    const float* upper;
};
// Only for circuits 5..7: a smaller number would give an offset before the table. The row must be
// at most 7, as makeDriveCircuit leaves it, so that the upper row belongs to the same circuit.
TableRows tableRows(const DriveCircuit& c) noexcept {
    const float* t = driveCurveTable() + static_cast<std::size_t>((c.circuit - 5) * kDriveRows * kDriveCurvePoints);
    const float* lower = t + static_cast<std::size_t>(c.row * kDriveCurvePoints);
    return {lower, lower + kDriveCurvePoints};
}

namespace sse2 {

using F = __m128;
using D = __m128d;
using I = __m128i;

inline F splat(float v) noexcept { return _mm_set1_ps(v); }
inline F add(F a, F b) noexcept { return _mm_add_ps(a, b); }
inline F sub(F a, F b) noexcept { return _mm_sub_ps(a, b); }
inline F mul(F a, F b) noexcept { return _mm_mul_ps(a, b); }
inline F div(F a, F b) noexcept { return _mm_div_ps(a, b); }
// When either operand is NaN the instruction returns the second, b, here and in maxv, so the order
// of the arguments matters.
inline F minv(F a, F b) noexcept { return _mm_min_ps(a, b); }
inline F maxv(F a, F b) noexcept { return _mm_max_ps(a, b); }
inline F sqrtv(F a) noexcept { return _mm_sqrt_ps(a); }
inline F andv(F a, F b) noexcept { return _mm_and_ps(a, b); }
inline F orv(F a, F b) noexcept { return _mm_or_ps(a, b); }
inline F xorv(F a, F b) noexcept { return _mm_xor_ps(a, b); }
inline F notv(F a) noexcept { return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
// -0.0f has only the sign bit set: clearing it gives the magnitude, and keeping only it, as signv
// does, gives a sign that can be put onto another value.
inline F fabsv(F a) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
inline F signv(F a) noexcept { return _mm_and_ps(_mm_set1_ps(-0.0f), a); }
// Comparisons give all ones in a lane where they hold and all zeros where not; with a NaN operand
// these four give zeros.
inline F cmple(F a, F b) noexcept { return _mm_cmple_ps(a, b); }
inline F cmpge(F a, F b) noexcept { return _mm_cmpge_ps(a, b); }
inline F cmpgt(F a, F b) noexcept { return _mm_cmpgt_ps(a, b); }
inline F cmpeq(F a, F b) noexcept { return _mm_cmpeq_ps(a, b); }
// Merges bit by bit, so each mask lane must be all ones or all zeros, as the comparisons make it.
inline F select(F mask, F a, F b) noexcept { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
// Rounds towards zero, like the cast to int in driveCircuitStep.
inline I truncv(F a) noexcept { return _mm_cvttps_epi32(a); }
inline I splatI(int32_t v) noexcept { return _mm_set1_epi32(v); }
inline I addI(I a, I b) noexcept { return _mm_add_epi32(a, b); }
inline I subI(I a, I b) noexcept { return _mm_sub_epi32(a, b); }
inline F toFloat(I a) noexcept { return _mm_cvtepi32_ps(a); }
// SSE2 has no gather instruction, so the four indices go through memory, aligned to 16 because the
// store demands it. Nothing checks the indices: each must lie within the array at base.
inline F gather(const float* base, I k) noexcept {
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), k);
    return _mm_setr_ps(base[i[0]], base[i[1]], base[i[2]], base[i[3]]);
}
inline D splatD(double v) noexcept { return _mm_set1_pd(v); }
inline D addD(D a, D b) noexcept { return _mm_add_pd(a, b); }
inline D subD(D a, D b) noexcept { return _mm_sub_pd(a, b); }
inline D mulD(D a, D b) noexcept { return _mm_mul_pd(a, b); }
inline D divD(D a, D b) noexcept { return _mm_div_pd(a, b); }
inline D minD(D a, D b) noexcept { return _mm_min_pd(a, b); }
inline D maxD(D a, D b) noexcept { return _mm_max_pd(a, b); }
inline D fabsD(D a) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
// Lanes 0 and 1 as doubles; hi gives lanes 2 and 3, moved down first because the conversion reads
// only the lower pair.
inline D lo(F a) noexcept { return _mm_cvtps_pd(a); }
inline D hi(F a) noexcept { return _mm_cvtps_pd(_mm_movehl_ps(a, a)); }
// Rounds back to float, like the static_cast at the end of the one-point curves, and restores the
// lane order: join(lo(a), hi(a)) is a.
inline F join(D l, D h) noexcept { return _mm_movelh_ps(_mm_cvtpd_ps(l), _mm_cvtpd_ps(h)); }
inline D cmpleD(D a, D b) noexcept { return _mm_cmple_pd(a, b); }
inline D selectD(D mask, D a, D b) noexcept { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
// The sign comes from the sign bit, so a negative zero counts as negative, as with std::copysign.
inline D copysignD(D magnitude, D sign) noexcept {
    const D s = _mm_set1_pd(-0.0);
    return _mm_or_pd(_mm_andnot_pd(s, magnitude), _mm_and_pd(s, sign));
}
// These are the library's variants without fused multiply-adds, as are the ones in the avx2
// namespace; mixing in another variant could make the two paths differ in their last bits.
inline F expv(F a) noexcept { return Sleef_cinz_expf4_u10sse2(a); }
inline F logv(F a) noexcept { return Sleef_cinz_logf4_u10sse2(a); }
inline F log1pv(F a) noexcept { return Sleef_cinz_log1pf4_u10sse2(a); }
inline F expm1v(F a) noexcept { return Sleef_cinz_expm1f4_u10sse2(a); }
inline D sinD(D a) noexcept { return Sleef_cinz_sind2_u10sse2(a); }
inline D asinD(D a) noexcept { return Sleef_cinz_asind2_u10sse2(a); }

#include "effects/units/DrivePointsKernels.inc"

// Two rounds of four points. Loads and stores are unaligned, so x and y need no alignment, and y
// may be x itself, since each group is read before it is written.
void circuit1(const float* x, float* y, double gain) noexcept {
    for (int i = 0; i < kDrivePoints; i += 4) _mm_storeu_ps(y + i, circuit1Points(_mm_loadu_ps(x + i), gain));
}
void circuit2(const float* x, float* y, double gain) noexcept {
    for (int i = 0; i < kDrivePoints; i += 4) _mm_storeu_ps(y + i, circuit2Points(_mm_loadu_ps(x + i), gain));
}
void circuit4(const float* x, float* y, double gain) noexcept {
    for (int i = 0; i < kDrivePoints; i += 4) _mm_storeu_ps(y + i, circuit4Points(_mm_loadu_ps(x + i), gain));
}
void fold(const float* x, float* y, SineFold f, bool triangle) noexcept {
    for (int i = 0; i < kDrivePoints; i += 4) _mm_storeu_ps(y + i, foldPoints(_mm_loadu_ps(x + i), f, triangle));
}
// g and k stay separate rather than being passed as one product: k (g x) rounds twice, as the
// one-point circuit does, and a combined factor could change the last bit.
void cubic(const float* x, float* y, double g, double k, double g3) noexcept {
    for (int i = 0; i < kDrivePoints; i += 4) _mm_storeu_ps(y + i, cubicPointsV(_mm_loadu_ps(x + i), g, k, g3));
}
// Each point is read from both rows, and fraction blends the two results, as at the end of
// driveCircuitStep.
void table(const float* x, float* y, TableRows rows, float fraction) noexcept {
    for (int i = 0; i < kDrivePoints; i += 4)
        _mm_storeu_ps(y + i, tablePoints(_mm_loadu_ps(x + i), rows.lower, rows.upper, fraction));
}

}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

using F = __m256;
using D = __m256d;
using I = __m256i;

// From here to the matching pop the compiler may use AVX2 instructions, so this code may run only
// after the processor has been found to have them.
inline F splat(float v) noexcept { return _mm256_set1_ps(v); }
inline F add(F a, F b) noexcept { return _mm256_add_ps(a, b); }
inline F sub(F a, F b) noexcept { return _mm256_sub_ps(a, b); }
inline F mul(F a, F b) noexcept { return _mm256_mul_ps(a, b); }
inline F div(F a, F b) noexcept { return _mm256_div_ps(a, b); }
inline F minv(F a, F b) noexcept { return _mm256_min_ps(a, b); }
inline F maxv(F a, F b) noexcept { return _mm256_max_ps(a, b); }
inline F sqrtv(F a) noexcept { return _mm256_sqrt_ps(a); }
inline F andv(F a, F b) noexcept { return _mm256_and_ps(a, b); }
inline F orv(F a, F b) noexcept { return _mm256_or_ps(a, b); }
inline F xorv(F a, F b) noexcept { return _mm256_xor_ps(a, b); }
inline F notv(F a) noexcept { return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
inline F fabsv(F a) noexcept { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
inline F signv(F a) noexcept { return _mm256_and_ps(_mm256_set1_ps(-0.0f), a); }
// The ordered predicates give zeros for a NaN operand, matching the SSE2 comparisons.
inline F cmple(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline F cmpge(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline F cmpgt(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline F cmpeq(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
// The instruction takes its second operand where the mask is set, hence b before a. It looks only
// at each lane's top bit, which for comparison masks gives the same as the SSE2 merge.
inline F select(F mask, F a, F b) noexcept { return _mm256_blendv_ps(b, a, mask); }
inline I truncv(F a) noexcept { return _mm256_cvttps_epi32(a); }
inline I splatI(int32_t v) noexcept { return _mm256_set1_epi32(v); }
inline I addI(I a, I b) noexcept { return _mm256_add_epi32(a, b); }
inline I subI(I a, I b) noexcept { return _mm256_sub_epi32(a, b); }
inline F toFloat(I a) noexcept { return _mm256_cvtepi32_ps(a); }
// The scale 4 is the size of a float in bytes, so k counts elements as in the SSE2 version.
inline F gather(const float* base, I k) noexcept { return _mm256_i32gather_ps(base, k, 4); }
inline D splatD(double v) noexcept { return _mm256_set1_pd(v); }
inline D addD(D a, D b) noexcept { return _mm256_add_pd(a, b); }
inline D subD(D a, D b) noexcept { return _mm256_sub_pd(a, b); }
inline D mulD(D a, D b) noexcept { return _mm256_mul_pd(a, b); }
inline D divD(D a, D b) noexcept { return _mm256_div_pd(a, b); }
inline D minD(D a, D b) noexcept { return _mm256_min_pd(a, b); }
inline D maxD(D a, D b) noexcept { return _mm256_max_pd(a, b); }
inline D fabsD(D a) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
// The lower four lanes as doubles, and hi the upper four, so a kernel computing in double works on
// two halves and joins them.
inline D lo(F a) noexcept { return _mm256_cvtps_pd(_mm256_castps256_ps128(a)); }
inline D hi(F a) noexcept { return _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)); }
// _mm256_set_m128 takes the upper half first, hence h before l.
inline F join(D l, D h) noexcept { return _mm256_set_m128(_mm256_cvtpd_ps(h), _mm256_cvtpd_ps(l)); }
inline D cmpleD(D a, D b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
inline D selectD(D mask, D a, D b) noexcept { return _mm256_blendv_pd(b, a, mask); }
inline D copysignD(D magnitude, D sign) noexcept {
    const D s = _mm256_set1_pd(-0.0);
    return _mm256_or_pd(_mm256_andnot_pd(s, magnitude), _mm256_and_pd(s, sign));
}
inline F expv(F a) noexcept { return Sleef_cinz_expf8_u10avx(a); }
inline F logv(F a) noexcept { return Sleef_cinz_logf8_u10avx(a); }
inline F log1pv(F a) noexcept { return Sleef_cinz_log1pf8_u10avx(a); }
inline F expm1v(F a) noexcept { return Sleef_cinz_expm1f8_u10avx(a); }
inline D sinD(D a) noexcept { return Sleef_cinz_sind4_u10avx(a); }
inline D asinD(D a) noexcept { return Sleef_cinz_asind4_u10avx(a); }

#include "effects/units/DrivePointsKernels.inc"

// One word holds all eight points, so there is no loop; unlike the SSE2 versions, these six
// functions would not follow a larger kDrivePoints. They take pointers and scalars, not vector
// words, so the callers outside this region can stay plain baseline code.
void circuit1(const float* x, float* y, double gain) noexcept { _mm256_storeu_ps(y, circuit1Points(_mm256_loadu_ps(x), gain)); }
void circuit2(const float* x, float* y, double gain) noexcept { _mm256_storeu_ps(y, circuit2Points(_mm256_loadu_ps(x), gain)); }
void circuit4(const float* x, float* y, double gain) noexcept { _mm256_storeu_ps(y, circuit4Points(_mm256_loadu_ps(x), gain)); }
void fold(const float* x, float* y, SineFold f, bool triangle) noexcept {
    _mm256_storeu_ps(y, foldPoints(_mm256_loadu_ps(x), f, triangle));
}
void cubic(const float* x, float* y, double g, double k, double g3) noexcept {
    _mm256_storeu_ps(y, cubicPointsV(_mm256_loadu_ps(x), g, k, g3));
}
void table(const float* x, float* y, TableRows rows, float fraction) noexcept {
    _mm256_storeu_ps(y, tablePoints(_mm256_loadu_ps(x), rows.lower, rows.upper, fraction));
}

}  // namespace avx2
#pragma GCC pop_options

}  // namespace

detail::SimdPath& drivePointsPath() noexcept {
    // The processor is asked once, on the first call; later calls return the same variable. It is
    // a plain static, so setting it through the reference must not overlap with processing on
    // another thread.
    static detail::SimdPath path = detail::cpuHasAvx2() ? detail::SimdPath::Avx2 : detail::SimdPath::Sse2;
    return path;
}

// c should come from makeDriveCircuit, which keeps the circuit in 1..7 and the row in 0..7;
// nothing is clamped again here.
void driveCircuitPoints(const DriveCircuit& c, const float* x, float* y) noexcept {
    const bool wide = drivePointsPath() == detail::SimdPath::Avx2;
    switch (c.circuit) {
        case 1: wide ? avx2::circuit1(x, y, c.inputGain) : sse2::circuit1(x, y, c.inputGain); return;
        case 2: wide ? avx2::circuit2(x, y, c.inputGain) : sse2::circuit2(x, y, c.inputGain); return;
        // The constants repeat those of circuit 3 in driveCircuitStep, and both places must change
        // together for the results to stay equal. The shared cubic chooses its path itself.
        case 3: cubicPoints(c.inputGain, 0.099936284, 3.7740178, x, y); return;
        case 4: wide ? avx2::circuit4(x, y, c.inputGain) : sse2::circuit4(x, y, c.inputGain); return;
        default: {  // the table circuits 5..7
            const TableRows rows = tableRows(c);
            // The input gain plays no part here: the drive acts through the row and the fraction.
            wide ? avx2::table(x, y, rows, c.fraction) : sse2::table(x, y, rows, c.fraction);
            return;
        }
    }
}

// Flat once |k g x| reaches 1, at two thirds of g3: with k = 1 and g3 = 15 the output peaks at 10.
void cubicPoints(double g, double k, double g3, const float* x, float* y) noexcept {
    if (drivePointsPath() == detail::SimdPath::Avx2)
        avx2::cubic(x, y, g, k, g3);
    else
        sse2::cubic(x, y, g, k, g3);
}

// The fold is passed on by value, its inner and outer already worked out by makeSineFold, so one
// set-up serves many calls while the drive stands still.
void sineFoldPoints(const SineFold& fold, bool triangle, const float* x, float* y) noexcept {
    if (drivePointsPath() == detail::SimdPath::Avx2)
        avx2::fold(x, y, fold, triangle);
    else
        sse2::fold(x, y, fold, triangle);
}

}  // namespace kv25
