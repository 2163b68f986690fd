// Type 14, "Space": twelve reverb modes around two reverb tanks, the springs and the shimmer network, with early
// reflections, an output EQ, width, gate and duck gains and the high-cut output stage.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/RampSmoother.h"
#include "effects/types/ClassicHelpers.h"
#include "effects/types/SlotType.h"
#include "effects/units/HeldValue.h"
#include "effects/units/PlateTank.h"
#include "effects/units/ReverbTank.h"
#include "effects/units/SpaceNetwork.h"
#include "effects/units/SpringUnit.h"

namespace kv25 {

// Two-pole low-pass (trapezoidal state-variable form, damping sqrt 2) per channel, blended with its input.
struct HighCutStage {
    std::array<float, 3> coefficients{};  // a1, a2, a3
    int32_t countdown = 0;
    std::array<float, 4> state{};  // s1 of the left and right channels, then s2 of both

    void setCutoff(double rate, float hz) noexcept;
    // Both channels; the states advance whatever the wet share.
    inline void step(float& left, float& right, float wet) noexcept;  // defined where run is
    // Both channels at a cutoff (20..20000 Hz) whose coefficients refresh every `period` samples; the wet share
    // falls to 0 as the cutoff reaches 20 kHz.
    [[gnu::always_inline]] inline void run(double rate, float cutoff, int32_t period, float& left, float& right) noexcept;
    // run on n samples in place, the states and coefficients held in registers between the refreshes.
    void runOver(double rate, float cutoff, int32_t period, float* left, float* right, int n) noexcept;
    void clear() noexcept {
        state = {};
        countdown = 0;
        tanHeld.forget();  // the rate may have moved
    }
    HeldValue<float> tanHeld;  // setCutoff's tangent, kept with its cutoff
};

// The early reflections' 48 history reads (12 per side, each from both channels): their positions behind the
// newest sample change only with SIZE, the pre-delay and the rate, so their whole and fractional parts are
// kept until one of those moves; each sample then only finds the four neighbours in the ring.
struct EarlyReads {
    static constexpr int kReads = 48;
    std::array<double, kReads> delay{};    // samples behind the newest
    std::array<int32_t, kReads> whole{};   // trunc of the clamped delay; -1: the slot's own read decides
    std::array<float, kReads> fraction{};
    // The late part's read of both channels at the pre-delay, split alike.
    double lateDelay = 0.0;
    int32_t lateWhole = -1;
    float lateFraction = 0.0f;
    int32_t lowest = -1, highest = -1;          // the least and greatest of whole
    float size = NAN, pre = NAN, perMs = NAN;  // what the table was built from
    int32_t ringLength = -1;
    // Every read's four neighbours as the last sample found them, its oldest in row `start`. While a sample's
    // reads sit one sample on from the last one's, three of each four are the same ring samples (the ring
    // changes only at the write position), so only the newest is read again. Off, every sample reads all four.
    alignas(32) std::array<std::array<float, kReads>, 4> window{};
    int start = 0;
    bool windowValid = false;
    bool slide = true;
    uint64_t windowCounter = 0;  // the slot's sample counter and history position the window was read at
    int32_t windowPos = -1;

    // Rebuilds the table when SIZE, the pre-delay (samples), the rate or the ring length changed.
    void update(float sizeControl, float preSamples, float samplesPerMs, int32_t ring) noexcept;
};

struct SpaceType {
    static constexpr int32_t kCode = 14;
    static constexpr const char* kName = "Space";
    static constexpr int kReverseTaps = 32;

    std::array<ReverbTank, 2> tanks;  // the second runs only in "Dual"
    SpringUnit springs;
    SpaceNetwork network;
    PlateTank plate;  // the plate path (settings.platePath), in every mode

    // The slot's Space state around the tank.
    std::array<float, 2> crossCoefficients{};  // output EQ low and high crossover
    std::array<float, 3> levelGains{1.0f, 1.0f, 1.0f};
    std::array<float, 4> eqState{};  // the low band of the left and right channels, then the high band of both
    float earlyToneCoefficient = 1.0f;
    // The control-rate maths calls above, kept with their inputs: the crossovers, the three levels, the early tone.
    std::array<HeldValue<float>, 6> controlsHeld;
    std::array<float, 2> earlyToneState{};
    float earlyLate = -1.0f;  // the EARLY / LATE value the two weights below belong to
    float lateWeight = 1.0f, earlyWeight = 0.0f;
    HighCutStage highCut;
    EarlyReads early;
    // The shimmer network's post stage: the same low-pass at a smoothed HIGH CUT.
    HighCutStage shimmerHighCut;
    RampSmoother shimmerCutoff;
    float gateGain = 0.0f;   // "Gated"
    int32_t gateHold = 0;    // samples of hold left
    TailGate tail;
    // The early reflections' sums of a lean run's first samples (left, right), found before the run with the
    // samples in vector lanes; earlyRunReady of them, from sample counter earlyRunStart.
    static constexpr int kEarlyRun = 32;
    alignas(32) std::array<std::array<float, kEarlyRun>, 2> earlyRun{};
    uint64_t earlyRunStart = 0;
    uint64_t earlyRunReady = 0;

    void prepare(EffectSlot& slot, double rate);
    void reset(EffectSlot& slot) noexcept;
    void configure(EffectSlot& slot, const SlotChange& change) noexcept;
    // "Shimmer" (without the plate path): the network and its post stage, before the slot's common steps. The
    // test is inline: every other mode pays only for it.
    bool processDirect(EffectSlot& slot, float& left, float& right) noexcept {
        if (slot.settings.platePath || slot.settings.mode != space::kShimmer) return false;
        processShimmer(slot, left, right);
        return true;
    }
    void processShimmer(EffectSlot& slot, float& left, float& right) noexcept;
    // Before a run of lean steps on these inputs: writes them into the slot's history ahead (each step writes
    // the same again) and finds the early reflections of as many of the first samples as read whole runs of
    // ring samples, where nothing else the run reads lies in the ring's part written ahead (false: it wrote
    // nothing, the steps find everything themselves).
    bool beginLeanRun(EffectSlot& slot, const float* left, const float* right, int count) noexcept;
    // A run of lean steps in place (EffectSlot::processBlockAs), the same bits. Where beginLeanRun wrote the
    // history ahead and the tail gate cannot close within kEarlyRun samples, each stage runs over them in
    // turn: the late reads, the tanks or springs, then the early part, mix, output EQ and high cut sample by
    // sample; else the lean steps.
    void runLean(EffectSlot& slot, float* left, float* right, int count) noexcept;
    void process(EffectSlot& slot, float& left, float& right) noexcept;
    double tailSeconds(const EffectSlot& slot) const noexcept;

    // The pieces of the per-sample path, in order.
    void processSpace(EffectSlot& slot, float& left, float& right) noexcept;
    // processSpace on one lane path (effects/units/TankLanes.h).
    template <class L>
    [[gnu::always_inline]] inline void processSpaceOn(EffectSlot& slot, float& left, float& right) noexcept;
    // runLean's passes over n samples on one lane path, the slot standing at the first of them.
    template <class L>
    [[gnu::always_inline]] inline void leanPassesOn(EffectSlot& slot, float* left, float* right, int n) noexcept;
    [[gnu::always_inline]] inline void spaceOutputStage(const EffectSlot& slot, float& left, float& right) noexcept;
    void shimmerPostStage(const EffectSlot& slot, float& left, float& right) noexcept;

private:
    // processSpace's pieces: the control-rate values (every 32nd sample), the late part on its read, and the
    // early part, mix, output EQ, width and gain on the two parts.
    [[gnu::always_inline]] inline void refreshControls(const EffectSlot& slot) noexcept;
    [[gnu::always_inline]] inline void latePart(const EffectSlot& slot, float& left, float& right) noexcept;
    [[gnu::always_inline]] inline void mixParts(EffectSlot& slot, float lateL, float lateR, float earlyL, float earlyR, float& left,
                                                float& right) noexcept;
    // The early and late weights, kept with the EARLY / LATE value; the gate's or the ducker's gain of one step.
    [[gnu::always_inline]] inline void mixWeights(const EffectSlot& slot) noexcept;
    [[gnu::always_inline]] inline float gainStep(const EffectSlot& slot) noexcept;
    int32_t tailWindow(const EffectSlot& slot) const noexcept;
    void silence() noexcept;
};

extern const SlotTypeOps kSpaceTypeOps;

namespace detail {
// On the Avx2 path, whether the early reflections may read the newest samples of both channels with one gather
// (where the two rings lie within reach of 32-bit indices of each other); tests may clear it to reach the
// two-gather form.
bool& spaceOneGather() noexcept;
}  // namespace detail

}  // namespace kv25
