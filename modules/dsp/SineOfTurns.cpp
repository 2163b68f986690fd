// Eight sines in one vector where the processor has AVX-512, four where it has AVX2, else two pairs; one sine
// through a pair.
#include "dsp/SineOfTurns.h"

#include <emmintrin.h>
#include <sleef.h>

#include "dsp/Numeric.h"

namespace kv25 {

namespace detail {

void sineOfTurns4Avx2(const double* p, double* y) noexcept;    // in SineOfTurnsAvx2.cpp, built for AVX2
void sineOfTurns8Avx512(const double* p, double* y) noexcept;  // in SineOfTurnsAvx512.cpp, built for AVX-512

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

__m128d sine2(__m128d p) noexcept { return Sleef_cinz_sind2_u10sse2(_mm_mul_pd(_mm_set1_pd(kTwoPi), p)); }

}  // namespace

void sineOfTurns4(const double* p, double* y) noexcept {
    if (detail::sinePath() == detail::SimdPath::Avx2) {
        detail::sineOfTurns4Avx2(p, y);
        return;
    }
    _mm_storeu_pd(y, sine2(_mm_loadu_pd(p)));
    _mm_storeu_pd(y + 2, sine2(_mm_loadu_pd(p + 2)));
}

void sineOfTurns8(const double* p, double* y) noexcept {
    if (detail::sine512()) {
        detail::sineOfTurns8Avx512(p, y);
        return;
    }
    sineOfTurns4(p, y);
    sineOfTurns4(p + 4, y + 4);
}

void sineOfTurnsMany(const double* p, double* y, int count) noexcept {
    for (int n = 0; n < count; n += 8) sineOfTurns8(p + n, y + n);
}

double sineOfTurns(double p) noexcept { return _mm_cvtsd_f64(sine2(_mm_set_sd(p))); }

}  // namespace kv25
