// The four-phase sine in one 256-bit vector; this file alone is built for AVX2 (the library's header declares
// its 256-bit functions only there).
#include <immintrin.h>
#include <sleef.h>

#include "dsp/Numeric.h"

namespace kv25::detail {

namespace {

template <bool Quick>
[[gnu::always_inline]] inline void sine4(const double* p, double* y) noexcept {
    // The phases as two 16-byte halves: callers that write them in pairs (the modulated delays) then have each
    // half forwarded from its store, where one 32-byte load over two stores would wait for the cache.
    const __m256d x = _mm256_mul_pd(_mm256_set1_pd(kTwoPi), _mm256_loadu2_m128d(p + 2, p));
    if constexpr (Quick)
        _mm256_storeu_pd(y, Sleef_cinz_sind4_u35avx(x));
    else
        _mm256_storeu_pd(y, Sleef_cinz_sind4_u10avx(x));
}

}  // namespace

template <bool Quick>
void sineOfTurns4Avx2(const double* p, double* y) noexcept {
    sine4<Quick>(p, y);
}

template <bool Quick>
void sineOfTurnsManyAvx2(const double* p, double* y, int count) noexcept {
    for (int n = 0; n < count; n += 4) sine4<Quick>(p + n, y + n);
}

template void sineOfTurns4Avx2<false>(const double*, double*) noexcept;
template void sineOfTurns4Avx2<true>(const double*, double*) noexcept;
template void sineOfTurnsManyAvx2<false>(const double*, double*, int) noexcept;
template void sineOfTurnsManyAvx2<true>(const double*, double*, int) noexcept;

}  // namespace kv25::detail
