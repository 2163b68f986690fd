// Per-voice portamento: the output pitch follows the input pitch through a one-pole lag while glide is on.
#pragma once

#include <cstdint>

#include "parameters/ParameterBlock.h"
#include "gmpi/MpBase2.h"

class PlusGlide final : public gmpi::MpBase2 {
public:
    PlusGlide();

    void updatePins() override;
    void renderBlock(int count) noexcept;

private:
    static constexpr int kModeParameter = kv25::parameterId("GLIDE MODE");
    static constexpr int kTimeParameter = kv25::parameterId("GLIDE TIME");

    gmpi::AudioInPin originalPitch_;
    gmpi::AudioInPin gate_;
    gmpi::FloatInPin voiceActive_;
    gmpi::FloatInPin enhanced_;
    gmpi::AudioOutPin pitchOut_;
    gmpi::IntInPin presetReset_;

    kv25::ParameterBlock parameters_;
    double currentPitch_ = 0.5;  // centre of the pitch control range
    bool hasPitch_ = false;
    bool gateWasHigh_ = false;
    int32_t lastPresetReset_ = 0;
};
