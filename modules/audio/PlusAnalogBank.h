// Per-voice analog oscillator bank module: reads its pins and parameters, and runs one AnalogBankVoice.
#pragma once

#include <cstdint>

#include "audio/AnalogBankVoice.h"
#include "parameters/ParameterBlock.h"
#include "gmpi/MpBase2.h"

class PlusAnalogBank final : public gmpi::MpBase2 {
public:
    static constexpr int kOscillators = AnalogBankVoice::kOscillators;
    static constexpr int kLatency = 12;  // 47 oversampled samples of decimator delay, rounded up to host samples

    PlusAnalogBank();

    void updatePins() override;
    void renderBlock(int count) noexcept;
    // Several banks' blocks side by side, each as its renderBlock would give it.
    static void renderTogether(gmpi::MpBase2* const* banks, int count, int frames) noexcept;

private:
    BankSettings blockSettings() noexcept;
    // The block's outputs and inputs, and the smoothed parameters; false (the outputs silenced) when the bank is
    // off or its voice inactive.
    bool beginBlock(BankOutputs& out, BankInputs& in, double (&smoothed)[kBankSmoothedCount], int count) noexcept;
    void endBlock(const double (&smoothed)[kBankSmoothedCount]) noexcept;

    // Pins, in manifest order.
    gmpi::AudioInPin pitch_[kOscillators];
    gmpi::IntInPin shape_[kOscillators];
    gmpi::AudioInPin gate_;
    gmpi::FloatInPin voiceActive_;
    gmpi::AudioInPin modWheel_;
    gmpi::AudioInPin aftertouch_;
    gmpi::FloatInPin tempo_;
    gmpi::AudioOutPin oscOut_[2 * kOscillators];  // oscillator j: left 2j, right 2j + 1
    gmpi::AudioOutPin cutoffMotion_;
    gmpi::AudioOutPin resonanceMotion_;
    gmpi::AudioOutPin chorusMotion_;
    gmpi::AudioOutPin dimensionMotion_;
    gmpi::FloatInPin enhanced_;
    gmpi::IntInPin voiceId_;
    gmpi::AudioInPin motionBus_[kv25::kMotionBusCount];

    kv25::ParameterBlock parameters_;
    AnalogBankVoice voice_;
    bool prepared_ = false;
    bool lastActive_ = false;
};
