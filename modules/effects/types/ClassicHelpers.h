// Small routines the classic slot types share: the slot's random values, drift generators, a one-pole low-pass
// that keeps its coefficient, the driven feedback path of the phaser and flanger and the gate that ends a tail
// in exact silence.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/Numeric.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotSample.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/units/AntialiasedTanh.h"

namespace kv25 {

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

// The feedback path of the phaser and the flanger after their wet signal: a drive (antiderivative tanh, only
// above unity gain), then a low-pass and a low cut in series whose difference is fed back. The coefficients,
// set at control rate, serve both channels.
struct FeedbackDriveCoefficients {
    float lowCoef = 0.0f, cutCoef = 0.0f, drive = 1.0f;

    // Low-pass at lowHz (at most 0.45 x rate), low cut at cutHz, drive in dB.
    void set(double rate, float lowHz, float cutHz, float driveDb) noexcept {
        lowCoef = static_cast<float>(expOnePoleCoefficient(std::min(0.45 * rate, static_cast<double>(lowHz)), rate));
        cutCoef = static_cast<float>(expOnePoleCoefficient(static_cast<double>(cutHz), rate));
        drive = static_cast<float>(std::pow(10.0, 0.05 * driveDb));
    }
    bool driven() const noexcept { return drive > 1.00001f; }
};

// One channel of that path.
struct FeedbackDrive {
    float low = 0.0f, cut = 0.0f;
    double previous = 0.0;  // the last pre-drive sample

    // Drives x in place and returns the band-limited feedback of the driven sample.
    float step(float& x, const FeedbackDriveCoefficients& k) noexcept {
        if (k.driven()) {
            const double p = previous;
            previous = x;
            x = static_cast<float>(antialiasedTanh(x, p, k.drive));
        } else {
            previous = x;
        }
        low += (x - low) * k.lowCoef;
        cut += (low - cut) * k.cutCoef;
        return low - cut;
    }
    // A decayed filter would otherwise keep the loop among the smallest floats.
    void flush() noexcept {
        if (std::fabs(low) < 1e-30f) low = 0.0f;
        if (std::fabs(cut) < 1e-30f) cut = 0.0f;
    }
};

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
