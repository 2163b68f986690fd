// Per-voice four-stage linear ladder of the legacy sound, resonance-capped near the top and guarded against
// blow-ups; silent while the voice runs the enhanced micro-filter branch.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "gmpi/MpBase2.h"

// Direct-form-I biquad coefficients and history, a0 = 1.
struct CBiQuad {
    virtual ~CBiQuad() = default;
    float x1 = 0.0f, x2 = 0.0f;  // last two inputs
    float y1 = 0.0f, y2 = 0.0f;  // last two outputs
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// One ladder pole: a zero at z = -0.3 and a pole at z = -p, scaled to unity gain at DC.
struct CMoogFilterStage : CBiQuad {
    ~CMoogFilterStage() override = default;
    float p = 0.0f;
    float gain = 0.0f;

    // c: cutoff control 0..10 (10 is a fifth of the sample rate).
    void setCutoff(float c) noexcept;
    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 in single precision, a subnormal y stored as 0. setCutoff always
    // gives b0 = 1 and b2 = a2 = 0, whose terms are exact (x and a zero), so the recursion leaves them out:
    // three dependent operations per stage instead of six, with the same result up to the sign of a zero.
    // (A non-finite y never reaches the next sample: the chain output turns non-finite and the module rebuilds.)
    float tick(float x) noexcept {
        const float y = (x + b1 * x1) - a1 * y1;
        const bool subnormal = std::fabs(y) < FLT_MIN;  // a subnormal would only decay, slowly
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = subnormal ? 0.0f : y;
        return subnormal ? 0.0f : y * gain;  // the product runs alongside the test
    }
    void clearHistory() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

struct LadderChain {
    CMoogFilterStage stage[4];
    float lastOutput = 0.0f;
    float k = 0.0f;  // feedback

    void configure(float cutoff, float resonance) noexcept;
    float tick(float x) noexcept {
        const float y = stage[3].tick(stage[2].tick(stage[1].tick(stage[0].tick(x - k * lastOutput))));
        lastOutput = y;
        return y;
    }
    void clearHistory() noexcept;
    // Every stage's history and the last output zero: a silent input then gives a silent output (each stage's
    // result is a zero, stored as +0), and leaves the history zeros up to their signs.
    bool atRest() const noexcept {
        bool rest = lastOutput == 0.0f;
        for (const CMoogFilterStage& s : stage) rest = rest && s.x1 == 0.0f && s.x2 == 0.0f && s.y1 == 0.0f && s.y2 == 0.0f;
        return rest;
    }
};

class LegacyLadderGuard final : public gmpi::MpBase2 {
public:
    LegacyLadderGuard();

    void updatePins() override;
    void renderBlock(int count) noexcept;

private:
    bool silenced() const noexcept;

    gmpi::AudioInPin signal_;
    gmpi::AudioInPin pitch_;
    gmpi::AudioInPin resonance_;
    gmpi::FloatInPin saturation_;  // accepted, not used
    gmpi::IntInPin mode_;          // accepted, not used
    gmpi::BoolInPin saturator_;    // accepted, not used
    gmpi::AudioOutPin output_;
    gmpi::FloatInPin voiceActive_;
    gmpi::IntInPin presetReset_;
    gmpi::FloatInPin enhanced_;
    gmpi::BoolInPin microFilterBranch_;

    LadderChain chain_;
    int32_t lastPresetReset_ = 0;
    bool initialised_ = false;
};
