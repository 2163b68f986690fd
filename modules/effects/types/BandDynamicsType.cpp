// Type 40, "Power Detector" and "Level Detector": three linked bands with upward and downward gain; the
// modes differ in the level the band followers track.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/BandDynamicsUnits.h"

namespace kv25 {
namespace {

struct BandDynamicsType : OneUnitType<BandDynamicsUnit> {
    static constexpr int32_t kCode = 40;
    static constexpr const char* kName = "BandDynamics";

    void update(EffectSlot&, const DescriptorValues& c) noexcept { updateBandDynamics(unit, c.data()); }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        unit.levelDetector = slot.settings.mode == 1 ? 1 : 0;
        bandDynamicsProcess(unit, left, right);
        slot.meter = unit.meter;
    }
};

}  // namespace

constinit const SlotTypeOps kBandDynamicsTypeOps = slotTypeOps<BandDynamicsType>();

}  // namespace kv25
