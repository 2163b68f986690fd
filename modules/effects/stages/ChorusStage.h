// Chorus: one swept tap per channel, with feedback into the lines and a dry/wet mix of its own.
#pragma once

#include "effects/stages/ModulatedDelay.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

struct ChorusSettings {
    bool enabled = false;
    float rate = 0.35f;      // Hz, 0.01..8
    float depth = 5.0f;      // ms, 0..20
    float baseDelay = 12.0f; // ms, 1..35
    float feedback = 0.1f;   // -0.8..0.8
    float mix = 0.25f;       // 0..1
};

class ChorusStage : public ModulatedDelay {
public:
    ChorusStage() noexcept = default;

    // Allocates the lines: 60 ms plus 8 samples.
    void prepare(double rate, int maxBlock = 0);
    void setParameters(const ChorusSettings& settings) noexcept;
    void reset() noexcept;
    void process(float& left, float& right) noexcept;
    // The same with the sines given (sineTurns's phases: the sweep and its quadrature).
    void process(float& left, float& right, const float (&sines)[kSines]) noexcept;
    // The phases of the sines of the next count samples, taken ahead (turnsAhead) while the stage runs.
    bool sineTurnsAhead(double* turns, int stride, int count) const noexcept {
        return settings_.enabled && isPrepared() && turnsAhead(turns, stride, count);
    }
    // Those count samples in place, the sines of their phases given (sample k's two at sines[k x stride]): the
    // bits of process on each.
    void processRun(float* left, float* right, const double* sines, int stride, int count) noexcept;
    // Each pass round the feedback loop takes at most base + depth and scales by |feedback|.
    double tailSeconds() const noexcept;

    const ChorusSettings& settings() const noexcept { return settings_; }

private:
    Values values() const noexcept;
    // process's step once its reads' delays are known.
    [[gnu::always_inline]] inline void step(float& left, float& right, const Values& values, const float* delays) noexcept;

    ChorusSettings settings_;
};

static_assert(StereoEffectUnit<ChorusStage>);

}  // namespace kv25
