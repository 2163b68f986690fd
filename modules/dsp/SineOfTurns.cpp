// Eight sines in one vector where the processor has AVX-512, four where it has AVX2, else two pairs; one sine
// through a pair.
#include "dsp/SineOfTurns.h"

#include <emmintrin.h>
#include <sleef.h>

#include "dsp/Numeric.h"

namespace kv25 {

namespace detail {

// In SineOfTurnsAvx2.cpp and SineOfTurnsAvx512.cpp, built for AVX2 and AVX-512; Quick: the 3.5-ulp sine.
template <bool Quick>
void sineOfTurns4Avx2(const double* p, double* y) noexcept;
template <bool Quick>
void sineOfTurns8Avx512(const double* p, double* y) noexcept;
// count phases (a multiple of 8) four or eight at a time, in one call.
template <bool Quick>
void sineOfTurnsManyAvx2(const double* p, double* y, int count) noexcept;
template <bool Quick>
void sineOfTurnsManyAvx512(const double* p, double* y, int count) noexcept;

SimdPath& sinePath() noexcept {
    static SimdPath path = preferredSimdPath();
    return path;
}

bool& sine512() noexcept {
    static bool wide = avx512Allowed();
    return wide;
}

}  // namespace detail

namespace {

template <bool Quick>
__m128d sine2(__m128d p) noexcept {
    const __m128d x = _mm_mul_pd(_mm_set1_pd(kTwoPi), p);
    if constexpr (Quick)
        return Sleef_cinz_sind2_u35sse2(x);
    else
        return Sleef_cinz_sind2_u10sse2(x);
}

template <bool Quick>
void four(const double* p, double* y) noexcept {
    if (detail::sinePath() == detail::SimdPath::Avx2) {
        detail::sineOfTurns4Avx2<Quick>(p, y);
        return;
    }
    _mm_storeu_pd(y, sine2<Quick>(_mm_loadu_pd(p)));
    _mm_storeu_pd(y + 2, sine2<Quick>(_mm_loadu_pd(p + 2)));
}

template <bool Quick>
void eight(const double* p, double* y) noexcept {
    if (detail::sine512()) {
        detail::sineOfTurns8Avx512<Quick>(p, y);
        return;
    }
    four<Quick>(p, y);
    four<Quick>(p + 4, y + 4);
}

// The path chosen once for all the phases.
template <bool Quick>
void many(const double* p, double* y, int count) noexcept {
    if (detail::sine512()) {
        detail::sineOfTurnsManyAvx512<Quick>(p, y, count);
    } else if (detail::sinePath() == detail::SimdPath::Avx2) {
        detail::sineOfTurnsManyAvx2<Quick>(p, y, count);
    } else {
        for (int n = 0; n < count; n += 2) _mm_storeu_pd(y + n, sine2<Quick>(_mm_loadu_pd(p + n)));
    }
}

}  // namespace

void sineOfTurns4(const double* p, double* y) noexcept { four<false>(p, y); }
void sineOfTurns8(const double* p, double* y) noexcept { eight<false>(p, y); }
void sineOfTurnsMany(const double* p, double* y, int count) noexcept { many<false>(p, y, count); }
double sineOfTurns(double p) noexcept { return _mm_cvtsd_f64(sine2<false>(_mm_set_sd(p))); }

void quickSineOfTurns4(const double* p, double* y) noexcept { four<true>(p, y); }
void quickSineOfTurns8(const double* p, double* y) noexcept { eight<true>(p, y); }
void quickSineOfTurnsMany(const double* p, double* y, int count) noexcept { many<true>(p, y, count); }
double quickSineOfTurns(double p) noexcept { return _mm_cvtsd_f64(sine2<true>(_mm_set_sd(p))); }

}  // namespace kv25
