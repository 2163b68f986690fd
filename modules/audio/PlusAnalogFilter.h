// The enhanced voice filter: 4x oversampled drive stage, Newton ladder or state-variable filter, high-pass.
#pragma once

#include <cstdint>

#include "dsp/CurveTables.h"
#include "dsp/Decimators.h"
#include "dsp/DriveLadder.h"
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

    // Renders one stretch of several filters at once (all of this class): those on the ladder model side by side
    // in vector lanes, each channel a lane, the rest one by one; every output as renderBlock gives it.
    static void renderTogether(gmpi::MpBase2* const* filters, int count, int frames) noexcept;

private:
    // Everything one channel carries from sample to sample. Leaving mono mode copies channel 0 onto 1 whole.
    struct Channel {
        kv25::DriveLadderChannel core;   // drive stage, ladder and high-pass
        kv25::StateVariableFilter main;  // the state-variable model
        kv25::Decimator4x decimator;
        double previousInput = 0.0;      // last host-rate input, for the linear upsampling

        kv25::DriveLadderLane lane(double x, const kv25::DriveGains& gains, const kv25::DriveSettings& settings) noexcept {
            return {&core, previousInput, x, gains, settings};
        }
        // A lane's four oversampled outputs into the decimator; x becomes the last input.
        void takeLane(const float (&steps)[4], double x) noexcept {
            decimator.pushEach(steps);
            previousInput = x;
        }
    };

    // Per-block constants of the oversampled loop.
    struct BlockConstants;
    // A block's running values between samples, read from the members at its start and written back at its end.
    struct BlockRun;

    // The filter models' loop over a begun block, one channel at a time.
    void renderFilter(BlockRun& run, int count) noexcept;
    // False when the block needs no filter (inactive, not enhanced, legacy model): it is rendered already.
    bool beginBlock(BlockRun& run, int count) noexcept;
    // Sample i's controls: smoothing, the mono split, every channel's coefficients and input x; the number of
    // channels to compute (1 in mono mode, else 2).
    int controlSample(BlockRun& run, int i, kv25::DriveGains& gains, double (&x)[2]) noexcept;
    // Whether frames i + 1 .. end - 1 leave every control where sample i's controlSample left it (the pins' bits
    // as at i, every smoothed value at its fixed point): then inputSample does their share.
    static bool steadyAfter(const BlockRun& run, int i, int end) noexcept;
    // Sample i's channel inputs, the controls held; the number of channels.
    int inputSample(BlockRun& run, int i, double (&x)[2]) noexcept;
    void ringBlock(int count) noexcept;
    static double channelInput(float raw) noexcept;
    static double cutoffOctaves(const BlockRun& run, int i) noexcept;
    static double resonanceTarget(const BlockRun& run, int i) noexcept;
    void endBlock(const BlockRun& run) noexcept;
    static int splitFrame(const BlockRun& run, int frames) noexcept;
    void writeOutput(const BlockRun& run, int i, int channelCount) noexcept;
    static void writeValues(const BlockRun& run, int i, int channelCount, const float* values) noexcept;

    // One host sample of the first n channels (1 in mono mode, else 2), the channels interleaved step by step
    // so that their two dependency chains overlap.
    template <int N>
    void processChannels(const double (&x)[N], const kv25::DriveGains& gains, const BlockConstants& k) noexcept;
    // The legacy model in the enhanced voice: the legacy pair through the latency ring.
    void renderDelayedBypass(int count) noexcept;
    // One channel's filter coefficients for this sample's cutoff, resonance, drive and high-pass corner (the
    // high-pass only where its corner changed since the last sample).
    static void setCoefficients(Channel& ch, const BlockConstants& k, double cutoffHz, double resonance,
                                double ladderDrive, float highpassHz, bool highpassChanged) noexcept;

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
