// The modern effects module: the instrument's summed stereo signal through the modern effects chain while
// "Enhanced" is on, unchanged while it is off.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/engine/ModernFxEngine.h"
#include "gmpi/MpBase2.h"
#include "parameters/ParameterBlock.h"

// The manifest pin id of a logical pin key: keys 0..9 are the pins themselves, 10 is "Preset reset" and
// 100 + j the pin of parameter j (52..80); every other key gives -1.
constexpr int modernFxPinId(int key) noexcept {
    if (key >= 0 && key <= 9) return key;
    if (key == 10) return 39;
    if (key >= 152 && key <= 180) return key - 142;
    return -1;
}

class PlusModernFx final : public gmpi::MpBase2 {
public:
    PlusModernFx();

    // Prepares the chain here when the host already gives its rate, so the first block does not pay for sizing
    // and clearing every buffer (tens of milliseconds); without a rate it waits for the first pin update.
    int32_t open() override;
    void updatePins() override;
    void renderBlock(int count) noexcept;

    const kv25::ModernFxEngine& engine() const noexcept { return *engine_; }

private:
    // The chain at the first host rate the module learns, once.
    void prepareOnce();

    gmpi::AudioInPin originalL_, originalR_, dryL_, dryR_;
    gmpi::FloatInPin enhanced_;
    gmpi::FloatInPin tempo_;
    gmpi::AudioOutPin outL_, outR_;
    gmpi::AudioInPin chorusMotion_, dimensionMotion_;
    kv25::ParameterPins parameters_;
    std::unique_ptr<kv25::ModernFxEngine> engine_;
    bool prepared_ = false;
    gmpi::IntInPin presetReset_;
    int32_t lastPresetReset_ = 0;
};
