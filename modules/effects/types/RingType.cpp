// Type 49, "Ring": each channel driven and multiplied by one sine carrier that both channels share in phase.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

struct RingType : ChannelUnitsType<RingUnit> {
    static constexpr int32_t kCode = 49;
    static constexpr const char* kName = "Ring";
    float driveGain = 1.0f;

    void prepare(EffectSlot& slot, double rate) {
        ChannelUnitsType::prepare(slot, rate);
        driveGain = 1.0f;
    }
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (RingUnit& u : units) setRingCarrier(u, c[0]);
        driveGain = driveGainForPercent(c[1]);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = ringStep(units[0], left, driveGain);
        right = ringStep(units[1], right, driveGain);
    }
    double tailSeconds(const EffectSlot&) const noexcept { return 0.0; }
};

}  // namespace

constinit const SlotTypeOps kRingTypeOps = slotTypeOps<RingType>();

}  // namespace kv25
