// Stereo branch: selects the engine's stereo pair and places the analog one with a constant-power pan.
#include "audio/PlusStereoBranch.h"
#include "parameters/ModulePins.h"
#include "dsp/Numeric.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace {

// Two floats from p, widened.
inline __m128d loadPair(const float* p) noexcept {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// m ? a : b by bits.
inline __m128d select(__m128d m, __m128d a, __m128d b) noexcept { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
// x > 0 ? x : 0 (a NaN gives 0).
inline __m128d positiveOrZero(__m128d x) noexcept { return _mm_and_pd(_mm_cmpgt_pd(x, _mm_setzero_pd()), x); }

}  // namespace

PlusStereoBranch::PlusStereoBranch() {
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Original L"), &originalL_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Original R"), &originalR_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Analog L"), &analogL_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Analog R"), &analogR_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Level"), &level_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "On"), &on_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Pan"), &pan_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "L out"), &outL_);
    registerPin(kv25::pinId(kv25::stereoBranchModule, "R out"), &outR_);
}

void PlusStereoBranch::updatePins() {
    const bool streams = enhancedOn() ? (analogL_.isStreaming() || analogR_.isStreaming())
                                      : (originalL_.isStreaming() || originalR_.isStreaming());
    outL_.setStreaming(streams);
    outR_.setStreaming(streams);
    selectRenderBlock(&PlusStereoBranch::renderBlock);
    allowSleep(!streams);
}

void PlusStereoBranch::renderBlock(int count) noexcept {
    if (count <= 0) return;
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    if (!enhancedOn()) {
        // The legacy pair is copied as it is, unchecked.
        std::memcpy(outL, originalL_.getBuffer(), static_cast<size_t>(count) * sizeof(float));
        std::memcpy(outR, originalR_.getBuffer(), static_cast<size_t>(count) * sizeof(float));
        return;
    }
    const float* inL = analogL_.getBuffer();
    const float* inR = analogR_.getBuffer();
    const float* level = level_.getBuffer();
    const float* on = on_.getBuffer();
    const float* pan = pan_.getBuffer();
    constexpr double kFullGain = 56.568542494923797;  // 40 x sqrt 2
    // The pan's two roots of a pair of pan values (the clamp by compares, so a NaN passes).
    auto roots = [](__m128d pair, __m128d& left, __m128d& right) noexcept {
        const __m128d v = _mm_mul_pd(_mm_set1_pd(2.0), pair);
        const __m128d lo = _mm_set1_pd(-1.0), hi = _mm_set1_pd(1.0);
        const __m128d p = select(_mm_cmplt_pd(v, lo), lo, select(_mm_cmplt_pd(hi, v), hi, v));
        left = _mm_sqrt_pd(_mm_sub_pd(hi, p));
        right = _mm_sqrt_pd(_mm_add_pd(hi, p));
    };
    // A pan that holds through the block (as it does between control changes) takes its roots once.
    const bool panHeld = kv25::holdsBits(pan, 0, count, pan[0]);
    __m128d rootL = _mm_setzero_pd(), rootR = _mm_setzero_pd();
    if (panHeld) roots(_mm_set1_pd(static_cast<double>(pan[0])), rootL, rootR);
    // Two samples at a time, each lane with the scalar loop's operations.
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d g = _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(kFullGain), positiveOrZero(loadPair(level + i))),
                                     positiveOrZero(loadPair(on + i)));
        if (!panHeld) roots(loadPair(pan + i), rootL, rootR);
        const __m128d left = _mm_mul_pd(_mm_mul_pd(loadPair(inL + i), g), rootL);
        const __m128d right = _mm_mul_pd(_mm_mul_pd(loadPair(inR + i), g), rootR);
        _mm_storel_pi(reinterpret_cast<__m64*>(outL + i), _mm_cvtpd_ps(left));
        _mm_storel_pi(reinterpret_cast<__m64*>(outR + i), _mm_cvtpd_ps(right));
    }
    for (; i < count; ++i) {
        // A NaN or negative level or switch counts as 0 (the comparisons are false for NaN).
        const double l = level[i] > 0.0f ? static_cast<double>(level[i]) : 0.0;
        const double s = on[i] > 0.0f ? static_cast<double>(on[i]) : 0.0;
        const double g = kFullGain * l * s;
        // Pan -0.5 is hard left, 0.5 hard right; left^2 + right^2 stays 2 g^2.
        const double p = std::clamp(2.0 * static_cast<double>(pan[i]), -1.0, 1.0);
        // Both sides in one SSE2 register: x * g * sqrt(1 -/+ p), rounded exactly as the scalar form.
        const __m128d root = _mm_sqrt_pd(_mm_set_pd(1.0 + p, 1.0 - p));
        const __m128d x = _mm_set_pd(static_cast<double>(inR[i]), static_cast<double>(inL[i]));
        const __m128d y = _mm_mul_pd(_mm_mul_pd(x, _mm_set1_pd(g)), root);
        double side[2];
        _mm_storeu_pd(side, y);
        outL[i] = static_cast<float>(side[0]);
        outR[i] = static_cast<float>(side[1]);
    }
}
