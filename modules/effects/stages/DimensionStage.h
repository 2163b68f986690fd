// Dimension: four swept taps across both lines at four LFO phases, without feedback, widened in mid/side.
#pragma once

#include "effects/stages/ModulatedDelay.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

struct DimensionSettings {
    bool enabled = false;
    float rate = 0.28f;      // Hz, 0.03..2
    float depth = 2.2f;      // ms, 0..6
    float baseDelay = 14.0f; // ms, 6..30
    float width = 0.85f;     // 0..1
    float mix = 0.35f;       // 0..1
};

class DimensionStage : public ModulatedDelay {
public:
    DimensionStage() noexcept = default;

    // Allocates the lines: 50 ms plus 8 samples.
    void prepare(double rate, int maxBlock = 0);
    void setParameters(const DimensionSettings& settings) noexcept;
    void reset() noexcept;
    // No feedback: the lines' length.
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
    // The same with the sines given (sineTurns's phases: taps A and C; B and D, half a cycle on, take their
    // negatives).
    void process(float& left, float& right, const float (&sines)[kSines]) noexcept;
    // The phases of the sines of the next count samples, taken ahead (turnsAhead) while the stage runs.
    bool sineTurnsAhead(double* turns, int stride, int count) const noexcept {
        return settings_.enabled && isPrepared() && turnsAhead(turns, stride, count);
    }
    // Those count samples in place, the sines of their phases given (sample k's two at sines[k x stride]): the
    // bits of process on each.
    void processRun(float* left, float* right, const double* sines, int stride, int count) noexcept;

    const DimensionSettings& settings() const noexcept { return settings_; }

private:
    Values values() const noexcept;
    // process's step once its reads' delays are known.
    [[gnu::always_inline]] inline void step(float& left, float& right, const Values& values, const float* delays) noexcept;

    DimensionSettings settings_;
};

static_assert(StereoEffectUnit<DimensionStage>);

}  // namespace kv25
