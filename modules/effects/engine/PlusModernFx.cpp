// Modern FX: preparation on the first pin update, resets, the parameter hand-over, latency and the block.
#include "effects/engine/PlusModernFx.h"

#include <algorithm>
#include <array>

#include "parameters/ModulePins.h"

namespace {

using kv25::modernFxModule;
using kv25::pinId;

// The key table agrees with the manifest's pin table.
static_assert(modernFxPinId(0) == pinId(modernFxModule, "Original L") && modernFxPinId(3) == pinId(modernFxModule, "Dry R"));
static_assert(modernFxPinId(4) == pinId(modernFxModule, "Enhanced") && modernFxPinId(5) == pinId(modernFxModule, "Tempo"));
static_assert(modernFxPinId(6) == pinId(modernFxModule, "L out") && modernFxPinId(9) == pinId(modernFxModule, "Dimension motion"));
static_assert(modernFxPinId(10) == pinId(modernFxModule, "Preset reset"));
// Checks the whole parameter range at compile time: parameter 52 has key 152 and pin 10, parameter
// 80 has key 180 and pin 38. For a parameter outside 52..80 both sides must give -1, so a manifest
// change that moves a pin stops the build.
static_assert([] {
    for (int j = 0; j < kv25::kParameterCount; ++j)
        if (modernFxPinId(100 + j) != kv25::parameterPinId(modernFxModule, j)) return false;
    return true;
}());

}  // namespace

// The engine exists from construction on, so the other methods use it without a null test, but its
// slots stay unprepared until prepareOnce runs.
PlusModernFx::PlusModernFx() : engine_(std::make_unique<kv25::ModernFxEngine>()) {
    registerPin(modernFxPinId(0), &originalL_);
    registerPin(modernFxPinId(1), &originalR_);
    registerPin(modernFxPinId(2), &dryL_);
    registerPin(modernFxPinId(3), &dryR_);
    registerPin(modernFxPinId(4), &enhanced_);
    registerPin(modernFxPinId(5), &tempo_);
    registerPin(modernFxPinId(6), &outL_);
    registerPin(modernFxPinId(7), &outR_);
    registerPin(modernFxPinId(8), &chorusMotion_);
    registerPin(modernFxPinId(9), &dimensionMotion_);
    registerPin(modernFxPinId(10), &presetReset_);
    parameters_.registerPins(*this, modernFxModule);
}

int32_t PlusModernFx::open() {
    const int32_t result = MpBase2::open();
    if (hostSampleRate() > 0.0f) prepareOnce();
    return result;
}

void PlusModernFx::prepareOnce() {
    if (prepared_) return;
    engine_->prepare(hostSampleRate());
    prepared_ = true;
}

void PlusModernFx::updatePins() {
    kv25::ModernFxEngine& engine = *engine_;
    // Does nothing if open already prepared the chain; otherwise the buffers are allocated here,
    // before the reset and the parameters reach the engine.
    prepareOnce();
    // Any value on "Enhanced", even the one it has, restarts the chain.
    if (presetReset_.getValue() != lastPresetReset_ || enhanced_.isUpdated()) {
        // Remembered so that the next pin update with the same value does not clear the chain
        // again. A change in either direction counts, and a first value of 0 matches the initial
        // one.
        lastPresetReset_ = presetReset_.getValue();
        engine.reset();
    }
    // The engine indexes its values by parameter id, so it gets the full table; parameters owned
    // by other modules stay at their defaults.
    std::array<float, kv25::kParameterCount> values = kv25::parameterDefaults;
    for (int j = 0; j < kv25::kParameterCount; ++j)
        if (kv25::parameterOwners[j] == kv25::kOwnerModernFx) values[static_cast<std::size_t>(j)] = parameters_.raw(j);
    engine.applyParameters(values.data(), static_cast<double>(tempo_.getValue()));

    int latency = 0;
    if (enhanced_.getValue() > 0.5f) {
        using E = kv25::ModernFxEngine;
        // Read after applyParameters, which configures the slots. Reverb and ensemble run in
        // series and add up, while the two delay slots serve one side each, so the longer counts:
        // 64, 32 and delays of 10 and 20 give 116.
        latency = engine.slot(E::kReverbSlot).latencySamples() + engine.slot(E::kEnsembleSlot).latencySamples() +
                  std::max(engine.slot(E::kDelayLeftSlot).latencySamples(), engine.slot(E::kDelayRightSlot).latencySamples());
    }
    reportLatency(latency);
    setOutputStreaming(outL_, true);
    setOutputStreaming(outR_, true);
    selectRenderBlock(&PlusModernFx::renderBlock);
}

void PlusModernFx::renderBlock(int count) noexcept {
    const float* inL = originalL_.getBuffer();
    const float* inR = originalR_.getBuffer();
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    // A non-finite "Enhanced" is not below 0.5: it processes.
    if (enhanced_.getValue() < 0.5f) {
        // The engine does not run here, so its state stands still; switching "Enhanced" back on
        // passes through updatePins, which resets it.
        for (int i = 0; i < count; ++i) {
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
        return;
    }
    const float* chorus = chorusMotion_.getBuffer();
    const float* dimension = dimensionMotion_.getBuffer();
    kv25::ModernFxEngine& engine = *engine_;
    // Through copies, a sub-block at a time: an output buffer the host shares with an input is then read before
    // it is written, as sample by sample.
    constexpr int kChunk = kv25::ModernFxEngine::kSubBlock;
    for (int i = 0; i < count; i += kChunk) {
        // The last chunk may be shorter: 70 samples run as 32, 32 and 6.
        const int n = std::min(kChunk, count - i);
        float l[kChunk], r[kChunk], c[kChunk], d[kChunk];
        std::copy_n(inL + i, n, l);
        std::copy_n(inR + i, n, r);
        std::copy_n(chorus + i, n, c);
        std::copy_n(dimension + i, n, d);
        engine.processBlock(l, r, c, d, n);
        std::copy_n(l, n, outL + i);
        std::copy_n(r, n, outR + i);
    }
}
