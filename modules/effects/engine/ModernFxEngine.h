// The modern effects chain: warmizer, ensemble, chorus, dimension, delay and reverb in series, one stereo
// sample at a time or a block at a time, each section blended into the running signal by its own smoothed mix.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <emmintrin.h>

#include "effects/slot/EffectSlot.h"
#include "effects/stages/ChorusStage.h"
#include "effects/stages/DimensionStage.h"
#include "effects/stages/WarmizerStage.h"
#include "parameters/ParameterTable.h"

namespace kv25 {

class ModernFxEngine {
public:
    enum Section : int { kWarmizer = 0, kEnsemble, kChorus, kDimension, kDelay, kReverb, kSections };
    enum SlotIndex : int { kEnsembleSlot = 0, kDelayLeftSlot, kDelayRightSlot, kReverbSlot, kSlots };

    // The stages at their initial settings, the parameters at their defaults, four unprepared slots (allocates).
    ModernFxEngine();

    // Allocates. A non-finite rate gives 48000; others are held to 8000..384000 Hz, as in the slots.
    void prepare(double rate);
    // Back to the never-activated state: every section silent and unlatched, mixes 0.
    void reset() noexcept;
    // values: the 123 module parameters by id; tempo in BPM. Configures the stages and the slots.
    void applyParameters(const float* values, double tempo) noexcept;
    // One stereo sample in place.
    void processSample(float& left, float& right, float chorusMotion, float dimensionMotion) noexcept;
    // count stereo samples in place, the bits of processSample on each in turn: the mixes step for every sample
    // of a sub-block first, then each section runs over the sub-block, so its code and state stay in cache.
    static constexpr int kSubBlock = 32;
    void processBlock(float* left, float* right, const float* chorusMotion, const float* dimensionMotion, int count) noexcept;
    // Slot `index` on a copy of the pair, blended into it by `mix`.
    void mixSlot(int index, float mix, float& left, float& right) noexcept;

    EffectSlot& slot(int index) noexcept { return *slots_[static_cast<std::size_t>(index)]; }
    const EffectSlot& slot(int index) const noexcept { return *slots_[static_cast<std::size_t>(index)]; }
    double mixValue(int section) const noexcept { return mix_[static_cast<std::size_t>(section)]; }
    bool latched(int section) const noexcept { return latches_[static_cast<std::size_t>(section)]; }
    bool activated() const noexcept { return activated_; }
    double mixCoefficient() const noexcept { return mixCoefficient_; }
    const WarmizerStage& warmizer() const noexcept { return warmizer_; }
    const ChorusStage& chorus() const noexcept { return chorus_; }
    const DimensionStage& dimension() const noexcept { return dimension_; }

    // The delay "TIME" of a side in ms: a tempo division when "DELAY SYNC" is on, else its millisecond parameter.
    static float delayTime(const float* values, double tempo, bool right) noexcept;

private:
    // mixSlot with the slot's sample taken as type T's (void: through the registry).
    template <typename T>
    void mixSlotAs(int index, float mix, float& left, float& right) noexcept;
    // mixSlotAs<T> on samples from..count - 1 of a sub-block (mix: the sub-block's mixes), the slot's samples
    // taken as a block.
    template <typename T>
    void mixSlotBlock(int index, const float* mix, int from, int count, float* left, float* right) noexcept;
    // The chorus and dimension mix parameters as the two lanes' target offsets; one step of those two mixes and
    // their latches at the motion inputs.
    __m128d motionPairScale() const noexcept;
    void stepMotionPair(__m128d scaled, float chorusMotion, float dimensionMotion) noexcept;
    // One step of the mix smoothers of the sections in `pending` (bit s: section s) and their latches.
    void stepMixes(uint32_t pending, float chorusMotion, float dimensionMotion) noexcept;
    // Whether the chain runs for a sample with these motion inputs: it stays idle while they and every mix are 0.
    bool activate(float chorusMotion, float dimensionMotion) noexcept;
    // The mixes' and latches' step of one sample.
    void advanceMixes(float chorusMotion, float dimensionMotion) noexcept;
    // Each section's sample blended into the pair by its mix (modulation: the chorus, then the dimension, their
    // sines taken together).
    void warmizerSample(float mix, float& left, float& right) noexcept;
    void chorusSample(float mix, float& left, float& right) noexcept;
    void dimensionSample(float mix, float& left, float& right) noexcept;
    void modulationSample(float chorusMix, float dimensionMix, float& left, float& right) noexcept;
    void delaySample(float mix, float width, float& left, float& right) noexcept;
    // delaySample on samples from..count - 1 of a sub-block, the pair's samples taken as a block.
    void delayBlock(const float* mix, int from, int count, float* left, float* right) noexcept;
    // processBlock on at most kSubBlock samples of an activated chain.
    void processSubBlock(float* left, float* right, const float* chorusMotion, const float* dimensionMotion, int count) noexcept;

    WarmizerStage warmizer_;
    ChorusStage chorus_;
    DimensionStage dimension_;
    std::array<std::unique_ptr<EffectSlot>, kSlots> slots_;
    std::array<double, kSections> mix_{};
    // Bit s: the last step of mix s left it unchanged. Its target stays put until the parameters change or, for
    // the chorus and dimension, the motion input does, so the mix skips its steps till then: one test per sample
    // serves a mix at rest and one that moves beside it.
    uint32_t settled_ = 0;
    uint32_t chorusMotionBits_ = 0;  // the motion inputs of the sections' last steps, as they came
    uint32_t dimensionMotionBits_ = 0;
    std::array<float, kSections> mixes_{};  // the mixes of the last steps, rounded to float
    std::array<float, kParameterCount> parameters_ = parameterDefaults;
    double mixCoefficient_ = 0.0;
    bool activated_ = false;
    std::array<bool, kSections> latches_{};
};

}  // namespace kv25
