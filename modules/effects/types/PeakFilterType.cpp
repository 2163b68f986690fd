// Type 54, "Peak 12": a driven state-variable filter in two half steps per sample that outputs its input
// plus the resonant band, per channel.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

struct PeakFilterType : ChannelUnitsType<PeakFilterUnit> {
    static constexpr int32_t kCode = 54;
    static constexpr const char* kName = "PeakFilter";

    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (PeakFilterUnit& u : units) updatePeakUnit(u, c[0], c[1] / 100.0f, c[2] / 100.0f, c[3] / 100.0f);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = peakFilterStep(units[0], left);
        right = peakFilterStep(units[1], right);
    }
};

}  // namespace

constinit const SlotTypeOps kPeakFilterTypeOps = slotTypeOps<PeakFilterType>();

}  // namespace kv25
