// Type 47, fourteen modes: ladders of one to four poles, 12 and 24 dB/octave state-variable bands, two
// fourth-order resonator voicings, an eight-comb bank and five vocal bands, per channel with a shared drive.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

struct ToneSetType : OneUnitType<ToneSetUnit> {
    static constexpr int32_t kCode = 47;
    static constexpr const char* kName = "ToneSet";

    void update(EffectSlot& slot, const DescriptorValues& c) noexcept { updateToneFilters(unit, c.data(), slot.settings.mode); }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = toneSetStep(unit, left, 0);
        right = toneSetStep(unit, right, 1);
    }
};

}  // namespace

constinit const SlotTypeOps kToneSetTypeOps = slotTypeOps<ToneSetType>();

}  // namespace kv25
