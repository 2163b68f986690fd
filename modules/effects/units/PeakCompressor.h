// Stereo-linked peak compressor with a soft knee: the extended path of the Compressor type and the
// peak-dynamics mode of the effect set.
#pragma once

#include "effects/units/EffectUnit.h"

namespace kv25 {

struct PeakCompressor {
    double sampleRate = 48000.0;
    float thresholdDb = -18.0f;
    float ratio = 4.0f;
    float kneeDb = 0.0f;
    float attack = 0.0f;   // exp(-1 / (1.15 x attack samples))
    float release = 0.0f;  // exp(-1 / (0.56 x release samples))
    float makeup = 1.0f;   // linear
    float envelope = 0.0f;
    float reductionDb = 0.0f;

    // Stores the rate (non-finite 48000, at least 1000) and clears; call setupPeakCompressor afterwards.
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { envelope = reductionDb = 0.0f; }
    // The gain only scales the input: silence in is silence out at once.
    double tailSeconds() const noexcept { return 0.0; }
    void process(float& left, float& right) noexcept;
};

// Threshold -60..20 dB, ratio 1..100, attack 0.01..1000 ms, release 1..2000 ms, knee 0..24 dB, output -24..24 dB
// (non-finite values take -18, 4, 1, 100, 0 and 0); with autoGain the make-up also restores
// (1 - 1/ratio) x threshold x 0.7071 dB. Envelope and reduction stay.
void setupPeakCompressor(PeakCompressor& unit, float thresholdDb, float ratio, float attackMs, float releaseMs,
                         float kneeDb, float outputDb, bool autoGain) noexcept;

void peakCompressorStep(PeakCompressor& unit, float& left, float& right) noexcept;

inline void PeakCompressor::process(float& left, float& right) noexcept { peakCompressorStep(*this, left, right); }

static_assert(StereoEffectUnit<PeakCompressor>);

}  // namespace kv25
