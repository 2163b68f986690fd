// Type 37, "Phase Chorus" and "Inverse Chorus": two modulated lines per channel; the second mode negates both
// outputs.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/PhaseUnits.h"

namespace kv25 {
namespace {

struct PhaseChorusType : OneUnitType<PhaseChorusUnit> {
    static constexpr int32_t kCode = 37;
    static constexpr const char* kName = "PhaseChorus";

    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        updatePhaseChorus(unit, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
    }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        phaseChorusProcess(unit, left, right);
        if (slot.settings.mode == 1) {
            left = -left;
            right = -right;
        }
    }
};

}  // namespace

constinit const SlotTypeOps kPhaseChorusTypeOps = slotTypeOps<PhaseChorusType>();

}  // namespace kv25
