// Vector lanes of doubles for the filters' cores: packs of native vectors with the scalar code's operations lane
// by lane, the curve tables and the antiderivative saturator across lanes. Only for the lanes' own sources, which
// inline all of it into their per-path entries (the 256- and 512-bit packs never cross a call).
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "dsp/CurveTables.h"
#include "dsp/FloatLanes.h"

namespace kv25::lanes {

#define KV25_LANES_INLINE __attribute__((always_inline)) inline

typedef double Double2 __attribute__((vector_size(16)));
typedef int64_t Mask2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef int64_t Mask4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

template <class N>
struct Native;
typedef int32_t Index2 __attribute__((vector_size(8)));
typedef int32_t Index4 __attribute__((vector_size(16)));
typedef int32_t Index8 __attribute__((vector_size(32)));

template <>
struct Native<Double2> {
    using Mask = Mask2;
    using Bits = Mask2;
    using Index = Index2;
    static constexpr int kLanes = 2;
    // Some lane set: the lanes' sign bits (a mask lane is all ones or zero).
    static KV25_LANES_INLINE bool any(Mask2 m) noexcept { return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0; }
    static KV25_LANES_INLINE bool all(Mask2 m) noexcept { return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3; }
    static KV25_LANES_INLINE Double2 fromIndex(Index2 i) noexcept { return __builtin_convertvector(i, Double2); }
};
template <>
struct Native<Double4> {
    using Mask = Mask4;
    using Bits = Mask4;
    using Index = Index4;
    static constexpr int kLanes = 4;
    // Only ever inlined into the entries built for AVX, where the builtins' target is met.
    static KV25_LANES_INLINE bool any(Mask4 m) noexcept { return __builtin_ia32_movmskpd256(reinterpret_cast<Double4>(m)) != 0; }
    static KV25_LANES_INLINE bool all(Mask4 m) noexcept { return __builtin_ia32_movmskpd256(reinterpret_cast<Double4>(m)) == 15; }
    // One conversion: the generic one is lowered in halves.
    static KV25_LANES_INLINE Double4 fromIndex(Index4 i) noexcept {
        return __builtin_ia32_cvtdq2pd256(reinterpret_cast<__attribute__((vector_size(16))) int>(i));
    }
};

// Eight lanes in a 512-bit register; its compares give a mask register, one bit a lane (GCC lowers a compare of
// 512-bit vectors into a vector of lanes one lane at a time).
typedef unsigned char MaskBits8;
typedef int64_t Bits8 __attribute__((vector_size(64)));
typedef long long Words8 __attribute__((vector_size(64)));  // the builtins' own type
template <>
struct Native<Double8> {
    using Mask = MaskBits8;
    using Bits = Bits8;
    using Index = Index8;
    static constexpr int kLanes = 8;
    static KV25_LANES_INLINE bool any(MaskBits8 m) noexcept { return m != 0; }
    static KV25_LANES_INLINE bool all(MaskBits8 m) noexcept { return m == 0xFF; }
    // Only ever inlined into the entries built for AVX-512, where the builtins' target is met.
    static KV25_LANES_INLINE Double8 fromIndex(Index8 i) noexcept {
        return __builtin_ia32_cvtdq2pd512_mask(reinterpret_cast<__attribute__((vector_size(32))) int>(i), Double8{}, 0xFF);
    }
};

// One table segment (four coefficients) per lane, turned into one vector per coefficient.
KV25_LANES_INLINE void transpose(const double* const* seg, Double2 (&c)[4]) noexcept {
    Double2 a01, a23, b01, b23;
    std::memcpy(&a01, seg[0], 16);
    std::memcpy(&a23, seg[0] + 2, 16);
    std::memcpy(&b01, seg[1], 16);
    std::memcpy(&b23, seg[1] + 2, 16);
    c[0] = __builtin_shufflevector(a01, b01, 0, 2);
    c[1] = __builtin_shufflevector(a01, b01, 1, 3);
    c[2] = __builtin_shufflevector(a23, b23, 0, 2);
    c[3] = __builtin_shufflevector(a23, b23, 1, 3);
}

KV25_LANES_INLINE void transpose(const double* const* seg, Double4 (&c)[4]) noexcept {
    Double4 r0, r1, r2, r3;
    std::memcpy(&r0, seg[0], 32);
    std::memcpy(&r1, seg[1], 32);
    std::memcpy(&r2, seg[2], 32);
    std::memcpy(&r3, seg[3], 32);
    const Double4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const Double4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Two rows in the halves of a 512-bit register: the upper one inserted straight from memory.
KV25_LANES_INLINE Double8 rowPair(const double* lo, const double* hi) noexcept {
    Double4 a, b;
    std::memcpy(&a, lo, 32);
    std::memcpy(&b, hi, 32);
    return __builtin_ia32_insertf64x4_mask(__builtin_ia32_pd512_256pd(a), b, 1, Double8{}, 0xFF);
}

// Eight rows: lanes l and l + 2 share a 512-bit register (rows 0 2, 1 3, 4 6, 5 7), so that the four-row transpose
// within each 256-bit half leaves every coefficient's lanes in 128-bit pieces that one shuffle puts in order.
KV25_LANES_INLINE void transpose(const double* const* seg, Double8 (&c)[4]) noexcept {
    // Each pair of rows in one load and one insert from memory, where two loads and a shuffle take longer.
    const Double8 z0 = rowPair(seg[0], seg[2]), z1 = rowPair(seg[1], seg[3]), z2 = rowPair(seg[4], seg[6]),
                  z3 = rowPair(seg[5], seg[7]);
    // t0: r0c0 r1c0 r0c2 r1c2 | r2c0 r3c0 r2c2 r3c2; t1 the same with c1 and c3; t2, t3 for rows 4-7.
    const Double8 t0 = __builtin_shufflevector(z0, z1, 0, 8, 2, 10, 4, 12, 6, 14);
    const Double8 t1 = __builtin_shufflevector(z0, z1, 1, 9, 3, 11, 5, 13, 7, 15);
    const Double8 t2 = __builtin_shufflevector(z2, z3, 0, 8, 2, 10, 4, 12, 6, 14);
    const Double8 t3 = __builtin_shufflevector(z2, z3, 1, 9, 3, 11, 5, 13, 7, 15);
    c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5, 8, 9, 12, 13);
    c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5, 8, 9, 12, 13);
    c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7, 10, 11, 14, 15);
    c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7, 10, 11, 14, 15);
}

// Compares lane by lane (false for NaN). On two lanes the SSE2 compares themselves: the generic form is lowered
// there through a select the baseline lacks, lane by lane in scalar code.
KV25_LANES_INLINE Mask2 lessThan(Double2 a, Double2 b) noexcept {
    return reinterpret_cast<Mask2>(_mm_cmplt_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
KV25_LANES_INLINE Mask2 atMost(Double2 a, Double2 b) noexcept {
    return reinterpret_cast<Mask2>(_mm_cmple_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
KV25_LANES_INLINE Mask2 greaterThan(Double2 a, Double2 b) noexcept {
    return reinterpret_cast<Mask2>(_mm_cmpgt_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
KV25_LANES_INLINE Mask4 lessThan(Double4 a, Double4 b) noexcept { return a < b; }
KV25_LANES_INLINE Mask4 atMost(Double4 a, Double4 b) noexcept { return a <= b; }
KV25_LANES_INLINE Mask4 greaterThan(Double4 a, Double4 b) noexcept { return a > b; }
// The ordered, signalling predicates of <, <= and > (_CMP_LT_OS, _CMP_LE_OS, _CMP_GT_OS).
KV25_LANES_INLINE MaskBits8 lessThan(Double8 a, Double8 b) noexcept { return __builtin_ia32_cmppd512_mask(a, b, 0x01, 0xFF, 4); }
KV25_LANES_INLINE MaskBits8 atMost(Double8 a, Double8 b) noexcept { return __builtin_ia32_cmppd512_mask(a, b, 0x02, 0xFF, 4); }
KV25_LANES_INLINE MaskBits8 greaterThan(Double8 a, Double8 b) noexcept { return __builtin_ia32_cmppd512_mask(a, b, 0x0E, 0xFF, 4); }

// The largest double below 8, the end of the [0, 8) tables.
inline constexpr double kBelowEight = 7.9999999999999991;
static_assert(std::bit_cast<uint64_t>(kBelowEight) == std::bit_cast<uint64_t>(8.0) - 1);

// x86 min and max lane by lane: min(a, b) is a < b ? a : b and max(a, b) a > b ? a : b, so a NaN in a gives b.
KV25_LANES_INLINE Double2 minLanes(Double2 a, Double2 b) noexcept {
    return reinterpret_cast<Double2>(_mm_min_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
KV25_LANES_INLINE Double2 maxLanes(Double2 a, Double2 b) noexcept {
    return reinterpret_cast<Double2>(_mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
KV25_LANES_INLINE Double4 minLanes(Double4 a, Double4 b) noexcept { return __builtin_ia32_minpd256(a, b); }
KV25_LANES_INLINE Double4 maxLanes(Double4 a, Double4 b) noexcept { return __builtin_ia32_maxpd256(a, b); }
KV25_LANES_INLINE Double8 minLanes(Double8 a, Double8 b) noexcept { return __builtin_ia32_minpd512_mask(a, b, a, 0xFF, 4); }
KV25_LANES_INLINE Double8 maxLanes(Double8 a, Double8 b) noexcept { return __builtin_ia32_maxpd512_mask(a, b, a, 0xFF, 4); }

// M native vectors as one: the lanes of M independent dependency chains, which the compiler interleaves.
template <class N, int M>
struct Pack {
    using NativeType = N;
    using NativeMask = typename Native<N>::Mask;
    using NativeBits = typename Native<N>::Bits;  // the lanes as 64-bit integers
    static constexpr int kNative = Native<N>::kLanes;
    static constexpr int kLanes = kNative * M;

    // A vector of all-ones or zero lanes, or (eight lanes) one bit a lane.
    static constexpr bool kMaskBits = sizeof(NativeMask) == 1;
    struct Mask {
        NativeMask v[M];
        KV25_LANES_INLINE Mask operator&(const Mask& o) const noexcept {
            Mask r;
            for (int m = 0; m < M; ++m) r.v[m] = static_cast<NativeMask>(v[m] & o.v[m]);
            return r;
        }
        KV25_LANES_INLINE Mask operator|(const Mask& o) const noexcept {
            Mask r;
            for (int m = 0; m < M; ++m) r.v[m] = static_cast<NativeMask>(v[m] | o.v[m]);
            return r;
        }
        KV25_LANES_INLINE Mask operator~() const noexcept {
            Mask r;
            for (int m = 0; m < M; ++m) r.v[m] = static_cast<NativeMask>(~v[m]);
            return r;
        }
        KV25_LANES_INLINE bool lane(int l) const noexcept {
            if constexpr (kMaskBits)
                return (v[l / kNative] >> (l % kNative) & 1) != 0;
            else
                return v[l / kNative][l % kNative] != 0;
        }
        KV25_LANES_INLINE void setLane(int l, bool b) noexcept {
            if constexpr (kMaskBits) {
                const NativeMask bit = static_cast<NativeMask>(1u << (l % kNative));
                v[l / kNative] = static_cast<NativeMask>(b ? v[l / kNative] | bit : v[l / kNative] & ~bit);
            } else {
                v[l / kNative][l % kNative] = b ? -1 : 0;
            }
        }
        KV25_LANES_INLINE bool any() const noexcept {
            NativeMask acc = v[0];
            for (int m = 1; m < M; ++m) acc |= v[m];
            return Native<N>::any(acc);
        }
        KV25_LANES_INLINE bool all() const noexcept {
            NativeMask acc = v[0];
            for (int m = 1; m < M; ++m) acc &= v[m];
            return Native<N>::all(acc);
        }
    };

    N v[M];

    static KV25_LANES_INLINE Pack all(double x) noexcept {
        Pack r;
        for (int m = 0; m < M; ++m) r.v[m] = N{} + x;
        return r;
    }
    KV25_LANES_INLINE double get(int l) const noexcept { return v[l / kNative][l % kNative]; }
    KV25_LANES_INLINE void set(int l, double x) noexcept { v[l / kNative][l % kNative] = x; }

#define KV25_PACK_OP(op)                                                          \
    KV25_LANES_INLINE Pack operator op(const Pack& o) const noexcept {            \
        Pack r;                                                                   \
        for (int m = 0; m < M; ++m) r.v[m] = v[m] op o.v[m];                      \
        return r;                                                                 \
    }                                                                             \
    KV25_LANES_INLINE Pack operator op(double o) const noexcept {                 \
        Pack r;                                                                   \
        for (int m = 0; m < M; ++m) r.v[m] = v[m] op o;                           \
        return r;                                                                 \
    }                                                                             \
    friend KV25_LANES_INLINE Pack operator op(double a, const Pack& b) noexcept { \
        Pack r;                                                                   \
        for (int m = 0; m < M; ++m) r.v[m] = a op b.v[m];                         \
        return r;                                                                 \
    }
    KV25_PACK_OP(+)
    KV25_PACK_OP(-)
    KV25_PACK_OP(*)
    KV25_PACK_OP(/)
#undef KV25_PACK_OP

#define KV25_PACK_CMP(op, name)                                                 \
    KV25_LANES_INLINE Mask operator op(const Pack& o) const noexcept {          \
        Mask r;                                                                 \
        for (int m = 0; m < M; ++m) r.v[m] = name(v[m], o.v[m]);                \
        return r;                                                               \
    }                                                                           \
    KV25_LANES_INLINE Mask operator op(double o) const noexcept {               \
        Mask r;                                                                 \
        for (int m = 0; m < M; ++m) r.v[m] = name(v[m], N{} + o);               \
        return r;                                                               \
    }
    KV25_PACK_CMP(<, lessThan)
    KV25_PACK_CMP(<=, atMost)
    KV25_PACK_CMP(>, greaterThan)
#undef KV25_PACK_CMP

    // m ? a : b, lane by lane.
    static KV25_LANES_INLINE Pack select(const Mask& k, const Pack& a, const Pack& b) noexcept {
        Pack r;
        for (int m = 0; m < M; ++m) {
            if constexpr (kMaskBits)  // one blend by the mask register
                r.v[m] = __builtin_ia32_blendmpd_512_mask(b.v[m], a.v[m], k.v[m]);
            else if constexpr (sizeof(N) == 32)  // one blend (by each lane's sign bit; the masks are all ones or zero)
                r.v[m] = k.v[m] < 0 ? a.v[m] : b.v[m];
            else
                r.v[m] = reinterpret_cast<N>((reinterpret_cast<NativeMask>(a.v[m]) & k.v[m]) |
                                             (reinterpret_cast<NativeMask>(b.v[m]) & ~k.v[m]));
        }
        return r;
    }
    // x > hi ? hi : (x < lo ? lo : x), lane by lane; a NaN passes. The x86 max and min, which return their second
    // operand for a NaN and so give exactly that, in two short steps where compares and blends take longer.
    KV25_LANES_INLINE Pack clampPassingNaN(double lo, double hi) const noexcept {
        Pack r;
        for (int m = 0; m < M; ++m) r.v[m] = minLanes(N{} + hi, maxLanes(N{} + lo, v[m]));
        return r;
    }
    // std::isfinite(x) ? min(max(x, lo), hi) : 0, lane by lane (lo < 0 < hi): the clamp's two short steps beside
    // the test, where selects by compares would follow one another.
    KV25_LANES_INLINE Pack finiteClamped(double lo, double hi) const noexcept {
        Pack c;
        for (int m = 0; m < M; ++m) c.v[m] = minLanes(maxLanes(v[m], N{} + lo), N{} + hi);
        return c.keptWhere(finite());
    }
    // min(x, the largest double below 8), lane by lane: x itself for x < 8, and below 8 for the rest (a NaN too).
    KV25_LANES_INLINE Pack belowEight() const noexcept {
        Pack r;
        for (int m = 0; m < M; ++m) r.v[m] = minLanes(v[m], N{} + kBelowEight);
        return r;
    }
    // m ? x : +0, lane by lane: one and with the mask, a step shorter than a blend.
    KV25_LANES_INLINE Pack keptWhere(const Mask& k) const noexcept {
        Pack r;
        for (int m = 0; m < M; ++m) {
            if constexpr (kMaskBits)
                r.v[m] = __builtin_ia32_movapd512_mask(v[m], N{}, k.v[m]);
            else
                r.v[m] = reinterpret_cast<N>(reinterpret_cast<NativeMask>(v[m]) & k.v[m]);
        }
        return r;
    }
    // |x|: the sign bit cleared, as std::fabs does.
    KV25_LANES_INLINE Pack abs() const noexcept {
        Pack r;
        for (int m = 0; m < M; ++m) r.v[m] = reinterpret_cast<N>(reinterpret_cast<NativeBits>(v[m]) & INT64_MAX);
        return r;
    }
    // std::copysign(this, sign).
    KV25_LANES_INLINE Pack withSignOf(const Pack& sign) const noexcept {
        Pack r;
        if constexpr (kMaskBits) {  // one bitwise select: the sign bit of `sign`, the rest of this
            for (int m = 0; m < M; ++m)
                r.v[m] = reinterpret_cast<N>(__builtin_ia32_pternlogq512_mask(reinterpret_cast<Words8>(sign.v[m]), reinterpret_cast<Words8>(v[m]),
                                                                              Words8{} + INT64_MIN, 0xE4, 0xFF));
            return r;
        }
        for (int m = 0; m < M; ++m)
            r.v[m] = reinterpret_cast<N>((reinterpret_cast<NativeBits>(v[m]) & INT64_MAX) |
                                         (reinterpret_cast<NativeBits>(sign.v[m]) & INT64_MIN));
        return r;
    }
    // std::isfinite, lane by lane (false for NaN and the infinities).
    KV25_LANES_INLINE Mask finite() const noexcept { return abs() <= 1.7976931348623157e308; }
};

// The table rows of the lanes' segment indices (0..2047), their byte offsets taken out two at a time: one 64-bit
// move carries two offsets, where a move per lane and a sign extension each cost more.
KV25_LANES_INLINE void rowsOf(const double (*table)[4], Index2 i, const double** seg) noexcept {
    const char* base = reinterpret_cast<const char*>(table);
    const Index2 bytes = i << 5;  // 32 bytes a row
    uint64_t w;
    std::memcpy(&w, &bytes, 8);
    seg[0] = reinterpret_cast<const double*>(base + static_cast<uint32_t>(w));
    seg[1] = reinterpret_cast<const double*>(base + (w >> 32));
}
KV25_LANES_INLINE void rowsOf(const double (*table)[4], Index4 i, const double** seg) noexcept {
    typedef uint64_t Words2 __attribute__((vector_size(16)));
    const char* base = reinterpret_cast<const char*>(table);
    const Words2 w = reinterpret_cast<Words2>(i << 5);
    const uint64_t low = w[0], high = w[1];
    seg[0] = reinterpret_cast<const double*>(base + static_cast<uint32_t>(low));
    seg[1] = reinterpret_cast<const double*>(base + (low >> 32));
    seg[2] = reinterpret_cast<const double*>(base + static_cast<uint32_t>(high));
    seg[3] = reinterpret_cast<const double*>(base + (high >> 32));
}
KV25_LANES_INLINE void rowsOf(const double (*table)[4], Index8 i, const double** seg) noexcept {
    // As two fours: as one, the offsets go through the stack.
    rowsOf(table, __builtin_shufflevector(i, i, 0, 1, 2, 3), seg);
    rowsOf(table, __builtin_shufflevector(i, i, 4, 5, 6, 7), seg + 4);
}

// CurveTables::evaluateHyper of |x| (a) for the lanes in `inside` (a < 8); the others get a value to discard.
template <class P>
KV25_LANES_INLINE P hyper(const double (*table)[4], const P& a, const typename P::Mask& inside) noexcept {
    using N = typename P::NativeType;
    using Index = typename Native<N>::Index;
    // Lanes outside read the first segment (with mask registers, one below 8: the index need not wait for the
    // compare). a < 8 keeps f below 2048, so the scalar code's clamp to the last segment never bites; truncation
    // is the scalar conversion's.
    P f, safe;
    if constexpr (P::kMaskBits) {
        f = safe = a.belowEight() * CurveTables::kSegmentsPerUnit;
    } else {
        f = a * CurveTables::kSegmentsPerUnit;
        safe = f.keptWhere(inside);
    }
    P c[4], t;
    // Unrolled whole: as a loop it keeps the indices, addresses and rows in memory.
#pragma GCC unroll 4
    for (int m = 0; m < P::kLanes / P::kNative; ++m) {
        const Index i = __builtin_convertvector(safe.v[m], Index);
        t.v[m] = f.v[m] - Native<N>::fromIndex(i);
        const double* seg[P::kNative];
        rowsOf(table, i, seg);
        N native[4];
        transpose(seg, native);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) c[k].v[m] = native[k];
    }
    return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
}

// fastTanh lane by lane; beyond the table each such lane takes the scalar function.
template <class P>
KV25_LANES_INLINE P tanhLanes(const P& x) noexcept {
    const P a = x.abs();
    const auto inside = a < CurveTables::kHyperRange;
    P r = hyper(CurveTables::tanhTable, a, inside).withSignOf(x);
    if (!inside.all())
        for (int l = 0; l < P::kLanes; ++l)
            if (!inside.lane(l)) r.set(l, fastTanh(x.get(l)));
    return r;
}

// tanhLanes of five packs side by side, with one check for lanes beyond the table in any of them.
template <class P>
KV25_LANES_INLINE void tanhLanes5(const P& x0, const P& x1, const P& x2, const P& x3, const P& x4, P& r0, P& r1, P& r2,
                                  P& r3, P& r4) noexcept {
    const P a0 = x0.abs(), a1 = x1.abs(), a2 = x2.abs(), a3 = x3.abs(), a4 = x4.abs();
    const auto i0 = a0 < CurveTables::kHyperRange, i1 = a1 < CurveTables::kHyperRange, i2 = a2 < CurveTables::kHyperRange,
               i3 = a3 < CurveTables::kHyperRange, i4 = a4 < CurveTables::kHyperRange;
    r0 = hyper(CurveTables::tanhTable, a0, i0).withSignOf(x0);
    r1 = hyper(CurveTables::tanhTable, a1, i1).withSignOf(x1);
    r2 = hyper(CurveTables::tanhTable, a2, i2).withSignOf(x2);
    r3 = hyper(CurveTables::tanhTable, a3, i3).withSignOf(x3);
    r4 = hyper(CurveTables::tanhTable, a4, i4).withSignOf(x4);
    if (!(i0 & i1 & i2 & i3 & i4).all()) [[unlikely]] {
        for (int l = 0; l < P::kLanes; ++l) {
            if (!i0.lane(l)) r0.set(l, fastTanh(x0.get(l)));
            if (!i1.lane(l)) r1.set(l, fastTanh(x1.get(l)));
            if (!i2.lane(l)) r2.set(l, fastTanh(x2.get(l)));
            if (!i3.lane(l)) r3.set(l, fastTanh(x3.get(l)));
            if (!i4.lane(l)) r4.set(l, fastTanh(x4.get(l)));
        }
    }
}

template <class P>
KV25_LANES_INLINE P logCoshLanes(const P& x) noexcept {
    const P a = x.abs();
    const auto inside = a < CurveTables::kHyperRange;
    P r = hyper(CurveTables::logCoshTable, a, inside);
    if (!inside.all())
        for (int l = 0; l < P::kLanes; ++l)
            if (!inside.lane(l)) r.set(l, fastLogCosh(x.get(l)));
    return r;
}

template <class P>
KV25_LANES_INLINE P flushLanes(const P& x, double magnitude) noexcept {
    return P::select(x.abs() < magnitude, P::all(0.0), x);
}

// AdaaTanh::process lane by lane, on the lanes' own saturator state.
template <class P>
struct AdaaLanes {
    P lastInput, lastLogCosh;
    typename P::Mask primed{};  // clear: with mask registers setLane reads the other lanes' bits

    KV25_LANES_INLINE P process(const P& v) noexcept {
        const P F = logCoshLanes(v);
        const P d = v - lastInput;
        const auto quotient = primed & (d.abs() > 1e-5);
        P out = (F - lastLogCosh) / d;
        // Below 1e-5 the midpoint tanh; before the first value the plain one.
        if (!quotient.all())
            out = P::select(quotient, out, tanhLanes(P::select(primed, (v + lastInput) * 0.5, v)));
        lastInput = v;
        lastLogCosh = F;
        primed = primed | ~primed;
        return out;
    }
    KV25_LANES_INLINE void set(int l, const AdaaTanh& s) noexcept {
        lastInput.set(l, s.lastInput);
        lastLogCosh.set(l, s.lastLogCosh);
        primed.setLane(l, s.primed);
    }
    KV25_LANES_INLINE void get(int l, AdaaTanh& s) const noexcept {
        s.lastInput = lastInput.get(l);
        s.lastLogCosh = lastLogCosh.get(l);
        s.primed = primed.lane(l);
    }
};

}  // namespace kv25::lanes
