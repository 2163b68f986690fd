// Type 35, the effect set: nine processors, one per mode; the band-dynamics and peak-dynamics modes leave
// their gain reduction in the slot's meter.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/EffectSetUnit.h"

namespace kv25 {
namespace {

struct EffectSetType : OneUnitType<EffectSetUnit> {
    static constexpr int32_t kCode = 35;
    static constexpr const char* kName = "EffectSet";

    void configure(EffectSlot&, const SlotChange& change) noexcept {
        if (change.qualityChanged) unit.reset();  // the decimators start afresh on the other path
    }
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        updateEffectSet(unit, slot.settings.mode, c.data(), slot.settings.highQuality, slot.settings.bandDynamicsOption);
    }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        effectSetProcess(unit, left, right);
        slot.meter = unit.meter();
    }
};

}  // namespace

constinit const SlotTypeOps kEffectSetTypeOps = slotTypeOps<EffectSetType>();

}  // namespace kv25
