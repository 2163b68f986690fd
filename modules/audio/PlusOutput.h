// The instrument's last module: fault guard with mute and fade-in, and in the enhanced mode width, DC removal,
// anti-aliased warmth and trim; a short crossfade at preset changes.
#pragma once

#include <cstdint>

#include "dsp/CurveTables.h"
#include "dsp/DcBlocker.h"
#include "gmpi/MpBase2.h"

class PlusOutput final : public gmpi::MpBase2 {
public:
    PlusOutput();

    void updatePins() override;
    void renderBlock(int count) noexcept;

private:
    void clearSaturators() noexcept;
    static float faultGateStep(bool inputInRange, int holdLength, float fadeStep, int& holdCount,
                               float& faultGain) noexcept;
    static double warmthStep(double x, double pole, double w, double drive, double wetDivisor, double trimGain,
                             kv25::DcBlocker& dc, kv25::AdaaTanh& sat) noexcept;

    gmpi::AudioInPin left_;
    gmpi::AudioInPin right_;
    gmpi::FloatInPin enhanced_;
    gmpi::FloatInPin warmth_;
    gmpi::FloatInPin width_;
    gmpi::FloatInPin trim_;
    gmpi::AudioOutPin leftOut_;
    gmpi::AudioOutPin rightOut_;
    gmpi::IntInPin presetReset_;
    gmpi::IntOutPin circuitFault_;

    kv25::DcBlocker dc_[2];
    float smoothedWarmth_ = 0.0f;
    float smoothedWidth_ = 1.0f;
    float smoothedTrimGain_ = 1.0f;
    kv25::AdaaTanh saturator_[2];
    bool smoothersPrimed_ = false;
    bool prepared_ = false;
    int holdCount_ = 0;
    int holdLength_ = 960;           // samples of clean input before the fade-in: 20 ms at 48 kHz
    float faultGain_ = 1.0f;
    float fadeStep_ = 1.0f / 240.0f;  // per sample: a 5 ms fade-in at 48 kHz
    int32_t lastPresetReset_ = 0;
    int crossfadeCount_ = 0;
    float lastOutput_[2] = {0.0f, 0.0f};
    float crossfadeStart_[2] = {0.0f, 0.0f};
    float outputPeak_ = 0.0f;

    // Per-block coefficients, recomputed only when the rate or the trim changes (-1 Hz and 1000 dB force the first).
    float cachedRate_ = -1.0f;
    float smoothingStep_ = 0.0f;
    double dcPole_ = 0.0;
    double crossfadeLength_ = 0.0;
    float cachedTrimDb_ = 1000.0f;
    float trimGainTarget_ = 1.0f;
};
