// Per-voice stereo chain of the enhanced engine: 4-pole and 2-pole low-pass, 2-pole high-pass and a tanh
// saturator at twice the host rate, decimated back; the legacy pair passes through in the legacy engine.
#pragma once

#include <cstdint>

#include "dsp/CurveTables.h"
#include "dsp/Decimators.h"
#include "dsp/MicroFilterLanes.h"
#include "gmpi/MpBase2.h"

using kv25::SvfCoefficients;

struct MicroFilterState {
    static constexpr int kFilters = 3;  // LP1, LP2, HP

    SvfCoefficients lp1a, lp1b, lp2, hp;
    kv25::Decimator2x decimator[2];  // left, right
    kv25::AdaaTanh saturator[2];
    double smoothedCutoff[kFilters] = {};  // Hz
    double smoothedResonance[kFilters] = {};
    double lastRawCutoff[kFilters] = {};
    double cutoffTarget[kFilters] = {};  // Hz
    double previousInput[2] = {};
    double sampleRate = 48000.0;
    double smoothingStep = 0.0;
    bool primed = false;
    bool mono = true;
};

class AnalogMicroFilters final : public gmpi::MpBase2 {
public:
    AnalogMicroFilters();

    void updatePins() override;
    void renderBlock(int count) noexcept;

    static void resetState(MicroFilterState& state) noexcept;
    // One stereo host sample; left and right are read, then overwritten with the result.
    static void filterSample(MicroFilterState& state, float& left, float& right, const float cutoffs[3],
                             const float resonances[3]) noexcept;

    static constexpr int kLatency = 12;  // 23 samples at twice the rate = 11.5 host samples, rounded up

    // Renders one stretch of several micro filters at once (all of this class): the section chains of their
    // channels side by side in vector lanes, each channel a lane; every output as renderBlock gives it.
    static void renderTogether(gmpi::MpBase2* const* filters, int count, int frames) noexcept;

private:
    // A block's buffers.
    struct BlockRun {
        const float* rawL;
        const float* rawR;
        const float* cutoff[3];
        const float* resonance[3];
        float* outL;
        float* outR;
    };
    // False when the block needs no filter (inactive or not enhanced): it is rendered already.
    bool beginBlock(BlockRun& run, int count) noexcept;
    // The filter over a begun block, one sample at a time.
    void renderFilter(const BlockRun& run, int count) noexcept;
    static void controls(MicroFilterState& state, float left, float right, const float cutoffs[3],
                         const float resonances[3], double& inL, double& inR) noexcept;
    // The smoothing and the sections' coefficients of one sample.
    static void coefficients(MicroFilterState& state, const float cutoffs[3], const float resonances[3]) noexcept;
    // Whether the controls of frames start .. end - 1 leave every value as it stands (each raw cutoff as last seen,
    // each resonance one value, each smoothed value at its fixed point), so that the coefficients hold.
    static bool steadyControls(const MicroFilterState& state, const BlockRun& run, int start, int end) noexcept;
    // Mono to stereo: the right channel takes the left one's states.
    static void split(MicroFilterState& state) noexcept;
    // The first frame from `from` on where a mono voice's channels part (frames if none).
    static int splitFrame(const MicroFilterState& state, const BlockRun& run, int from, int frames) noexcept;
    // The saturated steps into the decimators (the right channel's only in stereo).
    static void pushSample(MicroFilterState& state, const double (&pushL)[2], const double (&pushR)[2], double inL,
                           double inR) noexcept;
    // The steps pushed, and the decimated sample.
    static void finishSample(MicroFilterState& state, const double (&pushL)[2], const double (&pushR)[2], double inL,
                             double inR, float& left, float& right) noexcept;


    gmpi::AudioInPin originalL_, originalR_;
    gmpi::AudioInPin rawL_, rawR_;
    gmpi::AudioInPin lp1Cutoff_, lp1Resonance_;
    gmpi::AudioInPin lp2Cutoff_, lp2Resonance_;
    gmpi::AudioInPin hpCutoff_, hpResonance_;
    gmpi::FloatInPin enhanced_;
    gmpi::FloatInPin voiceActive_;
    gmpi::AudioOutPin outL_, outR_;
    gmpi::IntInPin presetReset_;

    MicroFilterState state_;
    bool started_ = false;
    int32_t lastPresetReset_ = 0;
    bool lastVoiceActive_ = false;
};
