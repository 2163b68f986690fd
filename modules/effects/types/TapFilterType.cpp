// Type 41, "Low Pass" and "High Pass": a one-pole low- or high-pass taken from the first stage of a four-stage
// resonant loop, per channel, after an input gain.
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

struct TapFilterType : ChannelUnitsType<TapFilterUnit> {
    static constexpr int32_t kCode = 41;
    static constexpr const char* kName = "TapFilter";
    float inputGain = 1.0f;

    void prepare(EffectSlot& slot, double rate) {
        ChannelUnitsType::prepare(slot, rate);
        inputGain = 1.0f;
    }
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        for (TapFilterUnit& u : units) updateTapFilter(u, slot.settings.mode == 1 ? 1 : 0, c[0], c[1] / 100.0f);
        inputGain = static_cast<float>(std::pow(10.0, static_cast<double>(c[2]) / 20.0));
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = tapFilterStep(units[0], left * inputGain);
        right = tapFilterStep(units[1], right * inputGain);
    }
};

}  // namespace

constinit const SlotTypeOps kTapFilterTypeOps = slotTypeOps<TapFilterType>();

}  // namespace kv25
