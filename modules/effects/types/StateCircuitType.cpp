// Type 55, six modes: low-, high- or band-pass from one or two oversampled state-variable stages per channel.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"

namespace kv25 {
namespace {

// Keeps two values common to both channels, a drive gain and a variation, beside the filter units
// of its base. update turns the controls into the units' settings and those two values, and
// process then only steps units[0] for the left channel and units[1] for the right.
struct StateCircuitType : ChannelUnitsType<StateCircuitUnit> {
    static constexpr int32_t kCode = 55;
    static constexpr const char* kName = "StateCircuit";
    float driveGain = 1.0f;
    float variation = 0.0f;

    void prepare(EffectSlot& slot, double rate) {
        ChannelUnitsType::prepare(slot, rate);
        // Until update next runs, process steps with these neutral values rather than ones left
        // from before prepare.
        driveGain = 1.0f;
        variation = 0.0f;
    }
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        for (StateCircuitUnit& u : units) updateStateCircuit(u, slot.sampleRate, slot.settings.mode, c[0], c[1] / 100.0f);
        driveGain = driveGainForPercent(c[2]);
        variation = c[3] / 100.0f;
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = stateCircuitStep(units[0], left, driveGain, variation);
        right = stateCircuitStep(units[1], right, driveGain, variation);
    }
};

}  // namespace

constinit const SlotTypeOps kStateCircuitTypeOps = slotTypeOps<StateCircuitType>();

}  // namespace kv25
