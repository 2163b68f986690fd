// Per-voice stereo branch: the legacy pair unchanged, or the analog pair scaled and panned in the enhanced engine.
#pragma once

#include "gmpi/MpBase2.h"

class PlusStereoBranch final : public gmpi::MpBase2 {
public:
    PlusStereoBranch();

    void updatePins() override;
    void renderBlock(int count) noexcept;

private:
    // Both streaming and processing take the analog pair strictly above 0.5 (NaN is legacy).
    bool enhancedOn() const noexcept { return enhanced_.getValue() > 0.5f; }

    gmpi::AudioInPin originalL_;
    gmpi::AudioInPin originalR_;
    gmpi::AudioInPin analogL_;
    gmpi::AudioInPin analogR_;
    gmpi::AudioInPin level_;
    gmpi::AudioInPin on_;
    gmpi::AudioInPin pan_;
    gmpi::FloatInPin enhanced_;
    gmpi::AudioOutPin outL_;
    gmpi::AudioOutPin outR_;
};
