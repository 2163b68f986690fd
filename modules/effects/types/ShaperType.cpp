// Type 38, the wave shaper: "Exponential", "Rounded Clip", "Cubic Drive", "Tape Curve", "Germanium", "Dual
// Fold", "Howl" and "Phase Fold" (the mode picks the curve).
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/ShaperUnit.h"

namespace kv25 {
namespace {

struct ShaperType : OneUnitType<ShaperUnit> {
    static constexpr int32_t kCode = 38;
    static constexpr const char* kName = "Shaper";

    void configure(EffectSlot&, const SlotChange& change) noexcept {
        if (change.qualityChanged) unit.reset();  // the decimators start afresh on the other path
    }
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        updateShaper(unit, slot.settings.mode, c.data(), slot.settings.highQuality);
    }
    void process(EffectSlot&, float& left, float& right) noexcept { shaperProcess(unit, left, right); }
};

}  // namespace

constinit const SlotTypeOps kShaperTypeOps = slotTypeOps<ShaperType>();

}  // namespace kv25
