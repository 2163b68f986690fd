// Two-pole trapezoidal state-variable filter with a mode-selected response.
#pragma once

#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {

struct StateVariableFilter {
    enum Mode : int { LowPass = 0, HighPass = 1, BandPass = 2, Bypass = 3, Notch = 4, BandBoost = 5 };

    float cutoff = 0.0f;  // after clamping
    float q = 0.0f;       // after clamping
    bool valid = false;   // coefficients computed since the last prepare
    double sampleRate = 44100.0;
    int mode = LowPass;
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float k = 2.0f;  // damping 1/q
    float ic1 = 0.0f, ic2 = 0.0f;

    void prepare(double rate) noexcept {
        sampleRate = rate >= 1.0 ? rate : 1.0;  // a NaN rate gives 1
        valid = false;
        clear();
    }

    void clear() noexcept { ic1 = ic2 = 0.0f; }

    void setMode(int m) noexcept { mode = m; }

    // Cheap when nothing changed: tan runs only when the clamped cutoff or Q differs (a NaN passes the clamps).
    void setCutoffQ(float f, float newQ) noexcept {
        const float limit = static_cast<float>(sampleRate * 0.45);
        f = f > limit ? limit : (f < 1.0f ? 1.0f : f);
        newQ = newQ > 50.0f ? 50.0f : (newQ < 0.05f ? 0.05f : newQ);
        if (valid && f == cutoff && newQ == q) return;
        cutoff = f;
        q = newQ;
        valid = true;
        k = 1.0f / newQ;
        const float g = static_cast<float>(std::tan(kPi * f / sampleRate));
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // Resonance 0..1 maps to Q 0.5..20 along a square law; the cutoff floor is 10 Hz here.
    void setCutoffResonance(float f, float r) noexcept {
        r = r > 1.0f ? 1.0f : (r < 0.0f ? 0.0f : r);
        const float newQ = 19.5f * r * r + 0.5f;
        const float limit = static_cast<float>(sampleRate * 0.45);
        f = f > limit ? limit : (f < 10.0f ? 10.0f : f);
        setCutoffQ(f, newQ);
    }
};

// One sample, single precision. Mode 3 passes the (guarded) input and leaves the state alone; unknown
// modes pass the input with the state advanced. No zero, subnormal or non-finite value survives in the state.
inline float multimodeFilterStep(StateVariableFilter& s, float x) noexcept {
    x = guardSample(x);
    if (s.mode == StateVariableFilter::Bypass) return x;
    const float ic1 = s.ic1, ic2 = s.ic2;
    const float e = x - ic2;
    const float band = s.a1 * ic1 + s.a2 * e;
    const float low = ic2 + s.a2 * ic1 + s.a3 * e;
    const float n1 = 2.0f * band - ic1, n2 = 2.0f * low - ic2;
    // The two states settle as a pair below 1e-30: guarding each alone at the subnormal edge let the other
    // keep the pair cycling there for ever.
    const bool settled = std::fabs(n1) < 1e-30f && std::fabs(n2) < 1e-30f;
    s.ic1 = settled ? 0.0f : guardSample(n1);
    s.ic2 = settled ? 0.0f : guardSample(n2);
    switch (s.mode) {
        case StateVariableFilter::LowPass: return guardSample(low);
        case StateVariableFilter::HighPass: return guardSample(x - s.k * band - low);
        case StateVariableFilter::BandPass: return guardSample(band);
        case StateVariableFilter::Notch: return guardSample((x - s.k * band - low) + low);
        case StateVariableFilter::BandBoost: return guardSample(x + (2.0f - s.k) * band * 0.5f);
        default: return x;
    }
}

}  // namespace kv25
