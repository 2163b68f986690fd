// One-pole DC blocker y = x - x[n-1] + pole y[n-1], scalar and two lanes at once; callers add their own guards.
#pragma once

#include <emmintrin.h>

namespace kv25 {

struct DcBlocker {
    double previousInput = 0.0;
    double previousOutput = 0.0;

    double step(double x, double pole) noexcept {
        const double y = x - previousInput + pole * previousOutput;
        previousInput = x;
        previousOutput = y;
        return y;
    }
};

// Two blockers, one per lane, each as DcBlocker::step computes it; the stored output is whatever the caller keeps.
struct DcBlockerPair {
    __m128d previousInput, previousOutput;

    static DcBlockerPair load(const DcBlocker& a, const DcBlocker& b) noexcept {
        return {_mm_set_pd(b.previousInput, a.previousInput), _mm_set_pd(b.previousOutput, a.previousOutput)};
    }

    void store(DcBlocker& a, DcBlocker& b) const noexcept {
        alignas(16) double in[2], out[2];
        _mm_store_pd(in, previousInput);
        _mm_store_pd(out, previousOutput);
        a = {in[0], out[0]};
        b = {in[1], out[1]};
    }

    // The unguarded output for this input; the input becomes the previous one.
    __m128d step(__m128d x, __m128d pole) noexcept {
        const __m128d y = _mm_add_pd(_mm_sub_pd(x, previousInput), _mm_mul_pd(pole, previousOutput));
        previousInput = x;
        return y;
    }
};

}  // namespace kv25
