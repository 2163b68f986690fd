// Type 40, "Power Detector" and "Level Detector": three linked bands with upward and downward gain; the
// modes differ in the level the band followers track.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/BandDynamicsUnits.h"

namespace kv25 {
namespace {

struct BandDynamicsType {
    static constexpr int32_t kCode = 40;
    static constexpr const char* kName = "BandDynamics";
    BandDynamicsUnit unit;

    void prepare(EffectSlot&, double rate) { unit.prepare(rate); }
    void reset(EffectSlot&) noexcept { unit.reset(); }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot&, const DescriptorValues& c) noexcept { updateBandDynamics(unit, c.data()); }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        unit.levelDetector = slot.settings.mode == 1 ? 1 : 0;
        bandDynamicsProcess(unit, left, right);
        slot.meter = unit.meter;
    }
    double tailSeconds(const EffectSlot&) const noexcept { return unit.tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kBandDynamicsTypeOps = slotTypeOps<BandDynamicsType>();

}  // namespace kv25
