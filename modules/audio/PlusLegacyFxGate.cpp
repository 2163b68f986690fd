// Legacy FX gate: the enhanced engine's own effects replace the legacy wet signals.
#include "audio/PlusLegacyFxGate.h"

#include <cmath>

PlusLegacyFxGate::PlusLegacyFxGate() {
    for (int j = 0; j < kWetCount; ++j) registerPin(j, &originalWet_[j]);
    registerPin(4, &enhanced_);
    for (int j = 0; j < kWetCount; ++j) registerPin(5 + j, &wetOut_[j]);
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
