// Type 34, the circuit set: "Saturation", "Stereo Delay", "Dual Equalizer", "Resonant Filter", "Phase
// Network", "Stereo Level" and "Three-Band Transfer".
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/CircuitSet.h"

namespace kv25 {
namespace {

struct CircuitSetType : OneUnitType<CircuitSetUnit> {
    static constexpr int32_t kCode = 34;
    static constexpr const char* kName = "CircuitSet";

    void prepare(EffectSlot&, double rate) {
        unit = CircuitSetUnit{};  // settings too: preparing again must equal one preparation
        unit.prepare(rate);
    }
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept { updateCircuitSet(unit, slot.settings.mode, c.data()); }
    void process(EffectSlot&, float& left, float& right) noexcept { unit.process(left, right); }
};

}  // namespace

constinit const SlotTypeOps kCircuitSetTypeOps = slotTypeOps<CircuitSetType>();

}  // namespace kv25
