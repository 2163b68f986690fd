// Type 52, "Shelf": one state-variable stage per channel whose low-pass part is cut or boosted (a resonant
// low shelf).
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

static_assert(EffectUnit<ShelfFilterUnit>);

struct ShelfFilterType {
    static constexpr int32_t kCode = 52;
    static constexpr const char* kName = "ShelfFilter";
    ShelfFilterUnit units[2];
    float driveGain = 1.0f;
    float cutBoost = 0.0f;

    void prepare(EffectSlot&, double rate) {
        for (ShelfFilterUnit& u : units) u.prepare(rate);
        driveGain = 1.0f;
        cutBoost = 0.0f;
    }
    void reset(EffectSlot&) noexcept {
        for (ShelfFilterUnit& u : units) u.reset();
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (ShelfFilterUnit& u : units) updateShelfFilter(u, c[0], c[1] / 100.0f);
        driveGain = driveGainForPercent(c[2]);
        cutBoost = c[3] / 100.0f;
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = shelfFilterStep(units[0], left, driveGain, cutBoost);
        right = shelfFilterStep(units[1], right, driveGain, cutBoost);
    }
    double tailSeconds(const EffectSlot&) const noexcept { return units[0].tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kShelfFilterTypeOps = slotTypeOps<ShelfFilterType>();

}  // namespace kv25
