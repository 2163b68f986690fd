// Type 15, "Echo": a stereo delay on the slot's history ring whose ten modes change the playback or the
// feedback path; it returns only the repeats.
#pragma once

#include <array>
#include <cstdint>

#include "effects/slot/DelayLine.h"
#include "effects/types/ClassicHelpers.h"
#include "effects/types/SlotType.h"

namespace kv25 {

// Three all-pass stages per channel on short lines.
struct DiffuserChain {
    std::array<std::array<DelayLine, 3>, 2> lines;  // per channel
    std::array<bool, 2> cleared{};                  // a channel's lines unwritten since its last clear

    // Lines of trunc(t x rate x s) + pad samples for the three times t, s = 1 on the left and 1.113 on the right.
    void prepare(double rate, const std::array<double, 3>& times, int32_t pad);
    void clear() noexcept;
    void clear(int channel) noexcept;  // at once where the lines are still clear
    // Three stages k d - g x (the line receives g d + k x), d read `back` samples before the line's length.
    float run(int channel, float x, float g, int32_t back) noexcept;
};

struct EchoChannel {
    OnePoleState tone;  // tone low-pass
    OnePoleState band;  // band-pass low part
    double saturatorInput = 0.0;
    ChainedTanhCache saturatorIntegral;
    float saturatorMemory = 0.0f;
    float repeatLow1 = 0.0f, repeatLow2 = 0.0f;  // repeat-tone low-pass
    float repeatHigh = 0.0f;                     // repeat low-cut state
};

struct EchoType {
    static constexpr int32_t kCode = 15;
    static constexpr const char* kName = "Echo";

    DiffuserChain repeatDiffusers;  // in the feedback path ("REPEAT DIFFUSION")
    DiffuserChain tapDiffusers;     // on the taps of "Diffuse Taps"
    DriftGenerator wow, flutter;
    int32_t wowPeriod = 0, flutterPeriod = 0;  // samples between two drift targets, set by preparation
    // Phase steps of the fixed-rate LFOs (set by preparation) and of MOTION RATE for the value it was taken at.
    double slowWowStep = 0.0, fastWowStep = 0.0, flutterStep = 0.0;
    bool motionStepValid = false;
    float motionRate = 0.0f;
    double motionStep = 0.0;
    float regen = 0.0f, riseCoefficient = 0.0f, fallCoefficient = 0.0f;
    float repeatToneCoefficient = 0.0f, repeatLowCutCoefficient = 0.0f, memoryCoefficient = 0.0f, driveGain = 1.0f;
    std::array<EchoChannel, 2> channels{};
    TailGate tail;
    // The two channels' states and the history they have written since a reset or a closed tail are equal:
    // while a sample's input and settings are symmetric, channel 1 is channel 0 and is not worked out again
    // (channels[1] then lags, and is copied from channel 0 when the symmetry breaks).
    bool channelsAlike = true;

    void prepare(EffectSlot& slot, double rate);
    void reset(EffectSlot& slot) noexcept;
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void process(EffectSlot& slot, float& left, float& right) noexcept;
    double tailSeconds(const EffectSlot& slot) const noexcept;

    float repeatDiffuser(int channel, float x, float amount) noexcept;
    float tapDiffuser(int channel, float x, float amount) noexcept;

    // a.process(al, ar) then b.process(bl, br), the same bits; where both slots run the echo, their saturators
    // (an exponential and a logarithm in a chain through each channel's memory) are worked out side by side,
    // so that the processor overlaps the two chains.
    static void processPair(EffectSlot& a, float& al, float& ar, EffectSlot& b, float& bl, float& br) noexcept;
    // processPair on count samples in place, the slots' common tests taken once where they hold for the block.
    static void processPairBlock(EffectSlot& a, float* al, float* ar, EffectSlot& b, float* bl, float* br, int count) noexcept;

private:
    // processPair's sample once both slots are known to run the echo; Lean: through their lean steps.
    template <bool Lean>
    static void pairSample(EchoType& first, EchoType& second, EffectSlot& a, float& al, float& ar, EffectSlot& b, float& bl,
                           float& br) noexcept;
    // A saturator's input for one channel: what the read, tone and band stages leave, the previous input, and
    // the gain, memory share and bias of the mode.
    struct SaturatorInput {
        float x;
        double previous;
        float gain, memoryShare, bias;
    };
    // One sample between its first part (up to the saturator inputs) and its end. A pair's first slot stops
    // there (its slot then moves on) and the second slot finishes it.
    struct Sample {
        enum Stage : uint8_t { kNone, kBegun, kFinished };
        Stage stage = kNone;
        int channelCount = 1;
        std::array<SaturatorInput, 2> inputs{};
        std::array<float, 2> out{};
        EffectSlot* slot = nullptr;  // of a deferred sample
        int32_t historyPos = 0;      // where the deferred sample's slot wrote its input
        bool inputSilent = false;
        int32_t window = 0;
        float left = 0.0f, right = 0.0f;  // a finished deferred sample's output
    };
    Sample sample_;
    bool deferring_ = false;          // the first of a pair: stop after the first part
    EchoType* partner_ = nullptr;     // the second of a pair: the first, whose sample it finishes
    // The tape wow of this slot's latest tape sample. The two slots of a pair mostly run their LFOs and drifts
    // in step: the second takes the first's wow, and saves its two sines, where the first has begun the same
    // sample in the same mode from the same phases, drift values and flutter amount.
    float tapeWow_ = 0.0f;

    // processPairBlock's samples where both slots play the tape mode with their channels alike: whether a slot's
    // settings and state let its samples take the run, and the run itself from sample k, each sample of the two
    // slots side by side with the tests that hold for the block taken once. It stops before a sample whose input
    // is silent or parts the channels, and returns that sample's index (count where it took them all).
    static bool takesTapeRun(const EchoType& e, const EffectSlot& slot) noexcept;
    struct TapeLane;
    template <bool Lockstep>
    static void tapeLanes(TapeLane& p, TapeLane& q, int& k, int count) noexcept;
    static int tapePairRun(EchoType& first, EchoType& second, EffectSlot& a, float* al, float* ar, EffectSlot& b, float* bl, float* br,
                           int k, int count) noexcept;

    void splitChannels() noexcept;
    void saturate() noexcept;
    void endEcho(EffectSlot& slot, float& left, float& right) noexcept;
    // The sample and its two parts for one mode.
    template <int Mode>
    void processOf(EffectSlot& slot, float& left, float& right) noexcept;
    template <int Mode>
    void beginEchoOf(EffectSlot& slot) noexcept;
    template <int Mode>
    void endEchoOf(EffectSlot& slot, float& left, float& right) noexcept;
    // The tail gate's close on a processed sample (the state is cleared on the sample that closes it).
    void closeTail(EffectSlot& slot, bool inputSilent, int32_t window, float& left, float& right) noexcept;
    // The end and the tail gate of the partner's deferred sample, at the place its slot wrote; the end of Mode,
    // the one a pair mostly runs in both slots, is called directly.
    template <int Mode>
    void finishDeferred() noexcept;
    int32_t tailWindow(const EffectSlot& slot) const noexcept;

    // The control-rate coefficients are worked out again only for new details or another mode (as bits; the
    // rate stays from one preparation to the next): true when they are due.
    struct CoefficientKey {
        uint32_t rise = 0, repeatTone = 0, repeatLowCut = 0, drive = 0;
        int mode = 0;
        bool valid = false;
        bool operator==(const CoefficientKey&) const noexcept = default;
    };
    CoefficientKey coefficientKey_{};
    // "Diffuse Taps": tap j of n lies at the channel's delay x (j / n)^e x (1 + 0.007 s sin(2.39996314 j)), s = -1
    // on the left and 1 on the right; the powers are taken again only for another count or exponent.
    static constexpr int kMaxTaps = 8;
    std::array<float, kMaxTaps + 1> tapPowers_{};
    std::array<std::array<float, kMaxTaps + 1>, 2> tapSpreads_{};
    int tapShapeCount_ = 0;  // none
    uint32_t tapShapeExponent_ = 0;
    void tapShape(int taps, float exponent) noexcept;
    bool refreshCoefficients(int mode, const float* d) noexcept;
};

extern const SlotTypeOps kEchoTypeOps;

}  // namespace kv25
