// Legacy FX gate: the enhanced engine's own effects replace the legacy wet signals.
#include "audio/PlusLegacyFxGate.h"
#include "parameters/ModulePins.h"

#include <cmath>

PlusLegacyFxGate::PlusLegacyFxGate() {
    constexpr const kv25::ModuleSpec& m = kv25::legacyFxGateModule;
    for (int j = 0; j < kWetCount; ++j) registerPin(kv25::pinRun(m, "Original wet 0", "Original wet 3", kWetCount) + j, &originalWet_[j]);
    registerPin(kv25::pinId(m, "Enhanced"), &enhanced_);
    for (int j = 0; j < kWetCount; ++j) registerPin(kv25::pinRun(m, "Wet out 0", "Wet out 3", kWetCount) + j, &wetOut_[j]);
}

void PlusLegacyFxGate::updatePins() {
    // Streams only strictly below 0.5, while processing mutes only strictly above: 0.5 copies without streaming.
    bool anyStreaming = false;
    for (int j = 0; j < kWetCount; ++j) {
        const bool streams = enhanced_.getValue() < 0.5f && originalWet_[j].isStreaming();
        wetOut_[j].setStreaming(streams);
        anyStreaming = anyStreaming || streams;
    }
    selectRenderBlock(&PlusLegacyFxGate::renderBlock);
    allowSleep(!anyStreaming);
}

void PlusLegacyFxGate::renderBlock(int count) noexcept {
    const bool mute = enhanced_.getValue() > 0.5f;
    for (int j = 0; j < kWetCount; ++j) {
        const float* in = originalWet_[j].getBuffer();
        float* out = wetOut_[j].getBuffer();
        for (int i = 0; i < count; ++i) {
            const float x = in[i];
            // A runaway legacy effect (|x| >= 1e6, inf or NaN) must not reach the mix.
            out[i] = (!mute && std::fabs(x) < 1000000.0f) ? x : 0.0f;
        }
    }
}
