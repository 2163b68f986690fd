// The enhanced voice filter: 4x oversampled drive stage, Newton ladder or state-variable filter, high-pass.
#pragma once

#include <cstdint>

#include "dsp/CurveTables.h"
#include "dsp/DcBlocker.h"
#include "dsp/Decimators.h"
#include "dsp/LadderSolver.h"
#include "parameters/ParameterBlock.h"
#include "dsp/StateVariableFilter.h"
#include "gmpi/MpBase2.h"

class PlusAnalogFilter final : public gmpi::MpBase2 {
public:
    PlusAnalogFilter();

    void updatePins() override;
    void renderBlock(int count) noexcept;

    // Clears the processing state; smoothed cutoff, resonance and parameters carry over.
    void resetState() noexcept;

    // Both decimators delay by 47 oversampled samples (11.75 host samples), reported as 12; the bypass ring
    // delays the legacy pair by exactly as much.
    static constexpr int kLatency = 12;

private:
    // Everything one channel carries from sample to sample. Leaving mono mode copies channel 0 onto 1 whole.
    struct Channel {
        kv25::LadderChannelState ladder;
        kv25::StateVariableFilter main;      // the state-variable model
        kv25::StateVariableFilter highPass;
        kv25::AdaaTanh saturator;            // drive stage
        kv25::Decimator4x decimator;
        kv25::DcBlocker dc;                  // feedback DC blocker
        double dcCoefficient = 0.9996;       // until the first reset sets the 12 Hz pole
        double previousInput = 0.0;          // last host-rate input, for the linear upsampling
        double feedback = 0.0;               // last oversampled output
        double keepLow = 0.0;                // 100 Hz one-pole of the input
    };

    // Per-block constants and per-sample gains of the oversampled loop.
    struct BlockConstants;
    struct StepGains;

    // One host sample of the first n channels (1 in mono mode, else 2), the channels interleaved step by step
    // so that their two dependency chains overlap.
    template <int N>
    void processChannels(const double (&x)[N], const StepGains& gains, const BlockConstants& k, float (&y)[N]) noexcept;
    // The legacy model in the enhanced voice: the legacy pair through the latency ring.
    void renderDelayedBypass(int count) noexcept;
    // One channel's filter coefficients for this sample's cutoff, resonance, drive and high-pass corner.
    static void setCoefficients(Channel& ch, const BlockConstants& k, double cutoffHz, double resonance,
                                double ladderDrive, float highpassHz) noexcept;

    gmpi::AudioInPin originalL_;
    gmpi::AudioInPin originalR_;
    gmpi::AudioInPin rawL_;
    gmpi::AudioInPin rawR_;
    gmpi::AudioInPin cutoff_;
    gmpi::AudioInPin resonance_;
    gmpi::FloatInPin enhanced_;
    gmpi::AudioInPin cutoffMotion_;
    gmpi::AudioInPin resonanceMotion_;
    gmpi::AudioOutPin outL_;
    gmpi::AudioOutPin outR_;
    gmpi::FloatInPin voiceActive_;
    gmpi::AudioInPin filterEnvelope_;
    gmpi::AudioInPin highpassCutoff_;
    gmpi::IntInPin svfMode_;
    kv25::ParameterBlock parameters_;

    Channel channels_[2];
    double smoothedCutoff_ = 1000.0;  // Hz; survives resets
    double smoothedResonance_ = 0.0;  // 0..1; survives resets
    bool started_ = false;
    bool mono_ = true;  // one channel computed and copied until the raw inputs first differ

    float bypassRing_[2][kLatency] = {};
    int32_t bypassIndex_ = 0;
};
