// Type 43, "Gain Dynamics": a linked peak compressor with separate detector and gain time constants.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/BandDynamicsUnits.h"

namespace kv25 {
namespace {

struct GainDynamicsType : OneUnitType<GainDynamicsState> {
    static constexpr int32_t kCode = 43;
    static constexpr const char* kName = "GainDynamics";

    void update(EffectSlot&, const DescriptorValues& c) noexcept { updateGainDynamics(unit, c.data()); }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        slot.meter = gainDynamicsStep(unit, left, right);
    }
};

}  // namespace

constinit const SlotTypeOps kGainDynamicsTypeOps = slotTypeOps<GainDynamicsType>();

}  // namespace kv25
