// Per-voice stereo chain of the enhanced engine: 4-pole and 2-pole low-pass, 2-pole high-pass and a tanh
// saturator at twice the host rate, decimated back; the legacy pair passes through in the legacy engine.
#pragma once

#include <cstdint>

#include "dsp/CurveTables.h"
#include "dsp/Decimators.h"
#include "gmpi/MpBase2.h"

// One trapezoidal state-variable section in double precision with its left/right state.
struct SvfCoefficients {
    double a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double k = 1.0;  // 1/Q
    double cachedCutoff = -1.0, cachedQ = -1.0, cachedRate = -1.0;  // -1: nothing computed yet
    double ic1[2] = {};  // left, right
    double ic2[2] = {};

    // Recomputes (one tan) only when the cutoff, Q or rate differs exactly from the cached values.
    void update(double cutoff, double q, double rate) noexcept;
    // The coefficients of a section that was just updated with the same cutoff, Q and rate.
    void adoptCoefficients(const SvfCoefficients& from) noexcept;
};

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

private:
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
