// Tunes one LFO: key follow on its rate, an optional tempo-synchronised rate, and a fixed start phase.
#pragma once

#include <cstdint>

#include "parameters/ParameterBlock.h"
#include "gmpi/MpBase2.h"

class PlusLfoTuning final : public gmpi::MpBase2 {
public:
    PlusLfoTuning();

    void updatePins() override;
    void renderBlock(int count) noexcept;

    static constexpr int kSourceCount = 18;
    static constexpr int kDivisionCount = 11;

private:
    // Parameter ids of one LFO's controls; -1 where it has none.
    struct Source {
        int phase;
        int keyFollow;
        int sync;
    };
    static const Source lfoSourceTable[kSourceCount];
    static const double noteDivisions[kDivisionCount];  // beats per LFO cycle

    const Source& source() const noexcept;
    void updateSyncRates(float tempo) noexcept;

    gmpi::AudioInPin originalRate_;
    gmpi::AudioInPin voicePitch_;
    gmpi::FloatInPin enhanced_;
    gmpi::AudioOutPin rateOut_;
    gmpi::AudioOutPin phaseOut_;
    gmpi::IntInPin sourceId_;
    gmpi::FloatInPin tempo_;

    kv25::ParameterBlock parameters_;
    // Sync rate per note division, recomputed only when the tempo differs from the one they came from.
    float syncTempo_ = 0.0f;
    float syncRates_[kDivisionCount] = {};
};
