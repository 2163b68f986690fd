// Type 48, "Dual Band": a low band (low shelf, bell or high-pass cut) and a high band (high shelf, bell or
// low-pass cut) in series on each channel.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

struct DualBandEqType : OneUnitType<DualBandEqUnit> {
    static constexpr int32_t kCode = 48;
    static constexpr const char* kName = "DualBandEq";

    void update(EffectSlot&, const DescriptorValues& c) noexcept { updateDualBand(unit, c.data()); }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = dualBandStep(unit, left, 0);
        right = dualBandStep(unit, right, 1);
    }
};

}  // namespace

constinit const SlotTypeOps kDualBandEqTypeOps = slotTypeOps<DualBandEqType>();

}  // namespace kv25
