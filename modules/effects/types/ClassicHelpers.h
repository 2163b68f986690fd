// Small routines the classic slot types share: the slot's random values, drift generators, a one-pole low-pass
// that keeps its coefficient and the gate that ends a tail in exact silence.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/Numeric.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotSample.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/units/AntialiasedTanh.h"

namespace kv25 {

// The slot's xorshift step; the low 24 bits of the new state as a value in -1..1.
inline float nextBipolar(uint32_t& state) noexcept { return unitDraw(xorshiftNext(state)) - 1.0f; }

// A random value that draws a new target every `period` samples and follows it by a one-pole.
struct DriftGenerator {
    int32_t countdown = 0;
    float target = 0.0f;
    float value = 0.0f;

    float step(uint32_t& seed, int32_t period, float smoothing) noexcept {
        if (countdown-- <= 0) {
            target = nextBipolar(seed);
            countdown = period;
        }
        value += (target - value) * smoothing;
        return value;
    }
};

// The state of one of the slot's one-pole low-passes, with the coefficient of the last cutoff it ran at.
struct OnePoleState {
    float state = 0.0f;
    float cutoff = -1.0f;  // none yet
    float pole = 0.0f;     // exp(-2 pi fc / rate)
};

// EffectSlot::onePoleLowpass on a state that keeps its pole: the exponential is taken again only for a new
// cutoff (a NaN cutoff each time, and it clears the state).
inline float onePoleLowpass(const EffectSlot& slot, float x, float cutoff, OnePoleState& s) noexcept {
    if (!(cutoff == s.cutoff)) {
        s.pole = slot.onePolePole(cutoff);
        s.cutoff = cutoff;
    }
    return EffectSlot::onePoleStep(x, s.pole, s.state);
}

// Ends a decaying tail in exact silence: once the input has been exactly 0 and the output below -100 dBFS for
// `window` samples in a row, the owner clears its state (what is left of the tail lies far below hearing) and
// skips its work until the input returns.
struct TailGate {
    static constexpr float kQuiet = 1e-5f;
    int32_t quietRun = 0;

    bool isClosed(int32_t window) const noexcept { return quietRun >= window; }
    // After a processed sample: true on the sample that closes the gate (the owner then clears its state).
    bool close(bool inputSilent, float left, float right, int32_t window) noexcept {
        if (!inputSilent || !(std::fabs(left) < kQuiet) || !(std::fabs(right) < kQuiet)) {
            quietRun = 0;
            return false;
        }
        if (quietRun >= window) return false;
        return ++quietRun >= window;
    }
    void reset() noexcept { quietRun = 0; }

    // One sample of `work` (which replaces left and right) behind the gate: skipped while the gate is closed,
    // `silence` clearing the owner's state on the sample that closes it. A hold keeps the gate open.
    template <typename Work, typename Silence>
    void run(bool inputSilent, bool hold, int32_t window, float& left, float& right, Work work, Silence silence) noexcept {
        if (inputSilent && !hold && isClosed(window)) {
            left = right = 0.0f;
            return;
        }
        work(left, right);
        if (close(inputSilent && !hold, left, right, window)) {
            silence();
            left = right = 0.0f;
        }
    }
    // Seconds for a full-scale (32) tail that falls 60 dB every `rt60` seconds to reach the gate level.
    static double decaySeconds(double rt60) noexcept { return rt60 * (20.0 * std::log10(32.0 / kQuiet)) / 60.0; }
};

// The sample this call wrote into the slot's history is 0 on both channels.
inline bool historyInputSilent(const EffectSlot& slot) noexcept {
    const std::size_t at = static_cast<std::size_t>(slot.historyPos);
    return slot.history[0][at] == 0.0f && slot.history[1][at] == 0.0f;
}

}  // namespace kv25
