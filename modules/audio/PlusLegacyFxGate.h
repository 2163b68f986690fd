// Passes the legacy effects' four wet signals on in the legacy engine, guarded; mutes them in the enhanced engine.
#pragma once

#include "gmpi/MpBase2.h"

class PlusLegacyFxGate final : public gmpi::MpBase2 {
public:
    PlusLegacyFxGate();

    void updatePins() override;
    void renderBlock(int count) noexcept;

    static constexpr int kWetCount = 4;

private:
    gmpi::AudioInPin originalWet_[kWetCount];
    gmpi::FloatInPin enhanced_;
    gmpi::AudioOutPin wetOut_[kWetCount];
};
