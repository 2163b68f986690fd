// The eight-phase sine in one 512-bit vector; this file alone is built for AVX-512 (the library's header declares
// its 512-bit functions only there).
#include <immintrin.h>
#include <sleef.h>

#include "dsp/Numeric.h"

namespace kv25::detail {

namespace {

template <bool Quick>
[[gnu::always_inline]] inline void sine8(const double* p, double* y) noexcept {
    const __m512d x = _mm512_mul_pd(_mm512_set1_pd(kTwoPi), _mm512_loadu_pd(p));
    if constexpr (Quick)
        _mm512_storeu_pd(y, Sleef_cinz_sind8_u35avx512fnofma(x));
    else
        _mm512_storeu_pd(y, Sleef_cinz_sind8_u10avx512fnofma(x));
}

}  // namespace

template <bool Quick>
void sineOfTurns8Avx512(const double* p, double* y) noexcept {
    sine8<Quick>(p, y);
}

template <bool Quick>
void sineOfTurnsManyAvx512(const double* p, double* y, int count) noexcept {
    for (int n = 0; n < count; n += 8) sine8<Quick>(p + n, y + n);
}

template void sineOfTurns8Avx512<false>(const double*, double*) noexcept;
template void sineOfTurns8Avx512<true>(const double*, double*) noexcept;
template void sineOfTurnsManyAvx512<false>(const double*, double*, int) noexcept;
template void sineOfTurnsManyAvx512<true>(const double*, double*, int) noexcept;

}  // namespace kv25::detail
