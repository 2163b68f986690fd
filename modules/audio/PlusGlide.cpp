// Glide: legato-only or always-on portamento with a lag time in milliseconds.
#include "audio/PlusGlide.h"

#include <emmintrin.h>

#include <cmath>

#include "dsp/Numeric.h"

namespace {

// Both compared as floats, so a host value of exactly 0.001 or 0.1 counts as "not above".
constexpr float kGateThreshold = 0.001f;
constexpr float kMinGlideMs = 0.1f;  // at or below this the lag is too short to hear: pass through
constexpr double kCentrePitch = 0.5;

// A non-finite input pitch counts as the centre pitch, so it never enters the held pitch.
inline double pitchOrCentre(float x) noexcept { return std::isfinite(x) ? static_cast<double>(x) : kCentrePitch; }

}  // namespace

PlusGlide::PlusGlide() {
    registerPin(kv25::pinId(kv25::glideModule, "Original pitch"), &originalPitch_);
    registerPin(kv25::pinId(kv25::glideModule, "Gate"), &gate_);
    registerPin(kv25::pinId(kv25::glideModule, "Voice active"), &voiceActive_);
    registerPin(kv25::pinId(kv25::glideModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::glideModule, "Pitch out"), &pitchOut_);
    registerPin(kv25::pinId(kv25::glideModule, "Preset reset"), &presetReset_);
    parameters_.registerPins(*this, kv25::glideModule);
}

void PlusGlide::updatePins() {
    if (presetReset_.getValue() != lastPresetReset_) {
        lastPresetReset_ = presetReset_.getValue();
        hasPitch_ = false;
        gateWasHigh_ = false;
    }
    const bool gliding = voiceActive_.getValue() > 0.0f && enhanced_.getValue() > 0.5f &&
                         parameters_.value(kModeParameter) > 0.5f && parameters_.value(kTimeParameter) > kMinGlideMs;
    const bool streams = gliding || originalPitch_.isStreaming();
    setOutputStreaming(pitchOut_, streams);
    selectRenderBlock(&PlusGlide::renderBlock);
    allowSleep(!streams);
}

void PlusGlide::renderBlock(int count) noexcept {
    const float* in = originalPitch_.getBuffer();
    float* out = pitchOut_.getBuffer();

    // "Voice active" is an event-rate value: it cannot change inside one stretch.
    if (voiceActive_.getValue() <= 0.0f) {
        // Track the input while silent so the next note glides from the last pitch this voice played.
        if (hasPitch_ && count > 0) currentPitch_ = pitchOrCentre(in[count - 1]);
        gateWasHigh_ = false;
        for (int i = 0; i < count; ++i) out[i] = in[i];
        return;
    }

    const bool enhanced = enhanced_.getValue() > 0.5f;
    const int32_t mode = kv25::saturatingTrunc(parameters_.value(kModeParameter));
    const float timeMs = parameters_.value(kTimeParameter);
    const bool glideOn = enhanced && mode != 0 && timeMs > kMinGlideMs;
    const bool legatoOnly = mode == 1;
    // One-pole lag reaching 1 - 1/e of a step after timeMs; the rate cannot change within a call.
    const double fs = hostSampleRate();
    const double coefficient = glideOn ? 1.0 - std::exp(-1.0 / (0.001 * static_cast<double>(timeMs) * fs)) : 1.0;

    const float* gate = gate_.getBuffer();
    if (!glideOn && count > 0) {
        // Without glide every sample is its own input (a non-finite one the centre): four at a time, through
        // double and back as the scalar form goes, the comparison x - x == 0 holding only for a finite x.
        const __m128d centre = _mm_set1_pd(kCentrePitch);
        auto pair = [&](__m128 x) {
            const __m128d d = _mm_cvtps_pd(x);
            const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(d, d), _mm_setzero_pd());
            return _mm_cvtpd_ps(_mm_or_pd(_mm_and_pd(finite, d), _mm_andnot_pd(finite, centre)));
        };
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m128 x = _mm_loadu_ps(in + i);
            _mm_storeu_ps(out + i, _mm_movelh_ps(pair(x), pair(_mm_movehl_ps(x, x))));
        }
        for (; i < count; ++i) out[i] = static_cast<float>(pitchOrCentre(in[i]));
        currentPitch_ = pitchOrCentre(in[count - 1]);
        hasPitch_ = true;
        gateWasHigh_ = gate[count - 1] > kGateThreshold;
        return;
    }
    double current = currentPitch_;
    bool hasPitch = hasPitch_;
    bool gateWasHigh = gateWasHigh_;
    for (int i = 0; i < count; ++i) {
        const double x = pitchOrCentre(in[i]);
        const bool gateHigh = gate[i] > kGateThreshold;
        const bool trigger = gateHigh && !gateWasHigh;
        gateWasHigh = gateHigh;
        if (glideOn && hasPitch && !(legatoOnly && trigger)) {
            current += (x - current) * coefficient;
        } else {
            current = x;
            hasPitch = true;
        }
        out[i] = static_cast<float>(current);
    }
    currentPitch_ = current;
    hasPitch_ = hasPitch;
    gateWasHigh_ = gateWasHigh;
}
