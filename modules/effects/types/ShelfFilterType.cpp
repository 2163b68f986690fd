// Type 52, "Shelf": one state-variable stage per channel whose low-pass part is cut or boosted (a resonant
// low shelf).
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

// Control values arrive through update every 16th sample and are held in the units and the two
// shared fields, which process then reads for each sample of both channels.
struct ShelfFilterType : ChannelUnitsType<ShelfFilterUnit> {
    static constexpr int32_t kCode = 52;
    static constexpr const char* kName = "ShelfFilter";
    float driveGain = 1.0f;
    float cutBoost = 0.0f;

    void prepare(EffectSlot& slot, double rate) {
        ChannelUnitsType::prepare(slot, rate);
        // Back to the construction values, so that preparing again leaves the same state as
        // preparing once.
        driveGain = 1.0f;
        cutBoost = 0.0f;
    }
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (ShelfFilterUnit& u : units) updateShelfFilter(u, c[0], c[1] / 100.0f);
        driveGain = driveGainForPercent(c[2]);
        // Percent to fraction: 50 becomes 0.5.
        cutBoost = c[3] / 100.0f;
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = shelfFilterStep(units[0], left, driveGain, cutBoost);
        right = shelfFilterStep(units[1], right, driveGain, cutBoost);
    }
};

}  // namespace

// Code 52 is at least 34, so the build fails here unless update exists and is noexcept.
constinit const SlotTypeOps kShelfFilterTypeOps = slotTypeOps<ShelfFilterType>();

}  // namespace kv25
