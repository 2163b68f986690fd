// Type 54, "Peak 12": a driven state-variable filter in two half steps per sample that outputs its input
// plus the resonant band, per channel.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

static_assert(EffectUnit<PeakFilterUnit>);

struct PeakFilterType {
    static constexpr int32_t kCode = 54;
    static constexpr const char* kName = "PeakFilter";
    PeakFilterUnit units[2];

    void prepare(EffectSlot&, double rate) {
        for (PeakFilterUnit& u : units) u.prepare(rate);
    }
    void reset(EffectSlot&) noexcept {
        for (PeakFilterUnit& u : units) u.reset();
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (PeakFilterUnit& u : units) updatePeakUnit(u, c[0], c[1] / 100.0f, c[2] / 100.0f, c[3] / 100.0f);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = peakFilterStep(units[0], left);
        right = peakFilterStep(units[1], right);
    }
    double tailSeconds(const EffectSlot&) const noexcept { return units[0].tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kPeakFilterTypeOps = slotTypeOps<PeakFilterType>();

}  // namespace kv25
