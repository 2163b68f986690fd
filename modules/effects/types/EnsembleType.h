// Type 23, "Ensemble": a chorus of up to six voices reading the slot's history ring at modulated delays, with
// drive, tone, low cut, feedback into the ring and width; it returns only the wet signal.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/FloatLanes.h"
#include "effects/types/ClassicHelpers.h"
#include "effects/types/EnsembleLanes.h"
#include "effects/types/SlotType.h"

namespace kv25 {

// Both channels' filter states, lane 0 left and lane 1 right (the float lanes 2 and 3 stay 0).
struct EnsembleChannels {
    double driveInput[2] = {};
    alignas(16) float low1[4] = {};  // tone low-pass
    alignas(16) float low2[4] = {};
    alignas(16) float high[4] = {};  // low-cut state
};

struct EnsembleType {
    static constexpr int32_t kCode = 23;
    static constexpr const char* kName = "Ensemble";
    static constexpr int kVoices = 6;
    static constexpr std::array<double, kVoices> kStartPhases = {0.0, 0.173, 0.346, 0.519, 0.692, 0.865};

    std::array<double, kVoices> voicePhase = kStartPhases;  // cycles
    // The voices' drift generators (DriftGenerator's state, lane by lane; the last two lanes unused).
    alignas(16) std::array<int32_t, 8> driftCountdown{};
    alignas(16) std::array<float, 8> driftTarget{}, driftValue{};
    std::array<int32_t, kVoices> driftPeriods{};  // samples between two drift targets, set by preparation
    float toneCoefficient = 0.0f, lowCutCoefficient = 0.0f, driveGain = 1.0f;
    EnsembleChannels channels;
    TailGate tail;
    // The delays of the last sample's reads, ms, voice v of n on channel ch at ch x n + v (for inspection; the
    // entries past the voices' hold nothing of use).
    std::array<float, 2 * kVoices> voiceDelaysMs{};
    float centreLevel = NAN;  // CENTER LEVEL the gain below belongs to
    float centreGain = 1.6f;
    // The LFO phase steps of the RATE and SECOND RATE they were worked out for (valid false: none yet).
    struct PhaseSteps {
        bool valid = false;
        float rate = 0.0f, secondRate = 0.0f;
        double lfo = 0.0, second = 0.0;
        std::array<double, kVoices> voices{};
    };
    PhaseSteps steps;
    // What a sample's voices take from the mode, the voice count, the shape, STEREO PHASE and the centre gain
    // (a voice count of 0, as at first, matches none): per voice and side (a lane) the parts of its sines'
    // arguments and of its delay, and per side each voice's source channel and weight and the weights' sum.
    struct Layout {
        int mode = 0, count = 0, shape = 0;
        uint32_t stereoPhase = 0, centre = 0;  // bits
        // The batch's arguments' parts by kind, packed (shaped, own, second).
        detail::EnsembleSineBatch batch;
        int lanes = 0;  // 2 x the voice count, to whole vectors
        // Per lane the shaped LFO's share of the phases and its offset (the lanes past the last voice 0).
        double lfoShare[2 * kVoices];
        double lfoOffset[2 * kVoices];
        int sources[2 * kVoices];  // side-major, as the history reads go
        float weights[2][kVoices];
        float weightSums[2];
    };
    Layout layout;
    // A lean run's samples still to come, and those of them worked out ahead (runNext: the next one to take).
    int32_t leanLeft = 0;
    int runNext = 0;
    detail::EnsembleRun run{};

    void prepare(EffectSlot& slot, double rate);
    void reset(EffectSlot& slot) noexcept;
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void process(EffectSlot& slot, float& left, float& right) noexcept;
    // Before a run of lean samples: the voices' delays are then worked out ahead, up to kRun samples at a time.
    void beginLeanRun(EffectSlot& slot, const float* left, const float* right, int count) noexcept;
    double tailSeconds(const EffectSlot& slot) const noexcept;

    // The delay of voice v (of n) on channel ch for this sample's values, ms, at least 0.5.
    float voiceDelayMs(const EffectSlot& slot, int v, int n, int ch) const noexcept;

private:
    // Voice v's LFO phase offset on channel ch; the arguments of the sines a voice takes (its shaped LFO's, its
    // own LFO's at that offset, the second LFO's on channel ch); its shaped LFO from those sines (each read
    // only where the shape takes it); and the delay from that LFO and the second LFO's sine.
    static double voiceOffset(const EffectSlot& slot, int v, int ch) noexcept;
    // A voice's place among n: v / n (of the LFO phases) and v / (n - 1) (of the spread and the weights).
    struct VoiceShare {
        double ofCount;
        float ofSpan;
    };
    static VoiceShare voiceShare(int v, int n) noexcept;
    // The arguments from their parts that stay while the layout does: the voice's share of the LFO phases
    // and its offset; 0.27 x its offset; 2.119 x its index and 0.31 x the channel.
    static float shapedSineArgument(double share, double lfoPhase, double offset) noexcept;
    static float ownSineArgument(double voicePhase, double offsetShare) noexcept;
    static float secondSineArgument(float voicePart, double lfoPhase, float sidePart) noexcept;
    static double ownOffsetShare(double offset) noexcept { return 0.27 * offset; }
    static float secondVoicePart(int v) noexcept { return 2.119f * static_cast<float>(v); }
    static float secondSidePart(int ch) noexcept { return 0.31f * static_cast<float>(ch); }
    static float voiceLfo(const EffectSlot& slot, const VoiceShare& share, double offset, int shape, float shapedSine, float ownSine) noexcept;
    // What a voice's delay takes from the controls and its drift, the same on both sides: its centre (the
    // spread about DELAY), its swing and its wander, all ms; and the delay from them, an LFO and a second sine.
    struct VoiceSwing {
        float centre, depth, wander;
    };
    VoiceSwing voiceSwing(const EffectSlot& slot, int v, const VoiceShare& share) const noexcept;
    static float voiceDelayMs(const EffectSlot& slot, const VoiceSwing& swing, float lfo, float secondSine) noexcept;
    void refreshLayout(const EffectSlot& slot, int n, int shape) noexcept;
    // The centre gain and the layout for this sample's controls; what the delays take besides the sines.
    void followLayout(const EffectSlot& slot, int n, int shape) noexcept;
    detail::EnsembleDelayInputs delayInputs(const EffectSlot& slot, int shape, const float* shapedLfo) const noexcept;
    void stepDrift(EffectSlot& slot) noexcept;
    // The same on the generators' lanes (the last two unused), and those lanes from and back to the state.
    struct DriftLanes {
        lanes::Bits4 count[2];
        lanes::Float4 target[2], value[2];
    };
    void stepDriftLanes(EffectSlot& slot, DriftLanes& lanes) noexcept;
    DriftLanes driftLanes() const noexcept;
    void keepDrift(const DriftLanes& lanes) noexcept;
    // The phase steps for the rates; the LFO phases and the voices' own ones one sample on.
    void refreshSteps(const EffectSlot& slot) noexcept;
    void advancePhases(EffectSlot& slot) noexcept;
    // The next count samples' state stepped ahead into run, and their delays.
    void planRun(EffectSlot& slot, int count) noexcept;
    // This sample's wet pair from the voices' reads: tap(r) gives lane r's tap index, fraction and delay.
    template <typename Taps>
    void mixVoices(const EffectSlot& slot, unsigned lean, const Taps& taps, float (&y)[2]) const noexcept;
    void processEnsemble(EffectSlot& slot, float& left, float& right) noexcept;
    int32_t tailWindow(const EffectSlot& slot) const noexcept;
};

extern const SlotTypeOps kEnsembleTypeOps;

}  // namespace kv25
