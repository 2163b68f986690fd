// Type 39, "Feedback Phase" and "Inverse Phase": eight first-order all-pass sections per channel inside a
// feedback loop; the second mode inverts the output.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/PhaseUnits.h"

namespace kv25 {
namespace {

struct PhaseNetworkType : OneUnitType<PhaseNetworkUnit> {
    static constexpr int32_t kCode = 39;
    static constexpr const char* kName = "PhaseNetwork";

    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        updatePhaseNetwork(unit, c[0], c[1], c[2], slot.settings.mode == 1);
    }
    void process(EffectSlot&, float& left, float& right) noexcept { phaseNetworkProcess(unit, left, right); }
};

}  // namespace

constinit const SlotTypeOps kPhaseNetworkTypeOps = slotTypeOps<PhaseNetworkType>();

}  // namespace kv25
