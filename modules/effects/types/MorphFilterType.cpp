// Type 51: two trapezoidal state-variable stages per channel whose output morphs from a four-pole low-pass
// through a notch to a four-pole high-pass.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

struct MorphFilterType : ChannelUnitsType<MorphFilterUnit> {
    static constexpr int32_t kCode = 51;
    static constexpr const char* kName = "MorphFilter";
    float driveGain = 1.0f;
    float morph = 0.0f;

    void prepare(EffectSlot& slot, double rate) {
        ChannelUnitsType::prepare(slot, rate);
        driveGain = 1.0f;
        morph = 0.0f;
    }
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (MorphFilterUnit& u : units) updateMorphFilter(u, c[0], c[1] / 100.0f);
        driveGain = driveGainForPercent(c[2]);
        morph = c[3] / 100.0f;
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = morphFilterStep(units[0], left, driveGain, morph);
        right = morphFilterStep(units[1], right, driveGain, morph);
    }
};

}  // namespace

constinit const SlotTypeOps kMorphFilterTypeOps = slotTypeOps<MorphFilterType>();

}  // namespace kv25
