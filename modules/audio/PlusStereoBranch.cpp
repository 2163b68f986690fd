// Stereo branch: selects the engine's stereo pair and places the analog one with a constant-power pan.
#include "audio/PlusStereoBranch.h"
#include "parameters/ModulePins.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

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
    for (int i = 0; i < count; ++i) {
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
