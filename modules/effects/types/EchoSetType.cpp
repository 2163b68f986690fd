// Type 45: two delay lines with band-pass filtered feedback, routed as stereo, bouncing or serial echoes, with
// times in milliseconds or in beats of the slot's tempo rounded to a power of two.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/StereoEchoUnit.h"

namespace kv25 {
namespace {

struct EchoSetType {
    static constexpr int32_t kCode = 45;
    static constexpr const char* kName = "EchoSet";
    StereoEchoUnit unit;

    // The slot sizes its history before preparing any type, so the loan stays valid until the next prepare.
    void prepare(EffectSlot& slot, double rate) {
        unit.attachHistory(slot.history[0].data(), slot.history[1].data(), slot.historyLength());
        unit.prepare(rate);
    }
    void reset(EffectSlot&) noexcept { unit.reset(); }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        updateStereoEcho(unit, c.data(), slot.settings.mode, slot.settings.tempo);
    }
    void process(EffectSlot&, float& left, float& right) noexcept { unit.process(left, right); }
    double tailSeconds(const EffectSlot&) const noexcept { return unit.tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kEchoSetTypeOps = slotTypeOps<EchoSetType>();

}  // namespace kv25
