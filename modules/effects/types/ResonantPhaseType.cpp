// Type 42, "Phase Cut": per channel two all-pass stages in a shared feedback loop, the input minus the loop,
// DC-blocked, plus a low-passed part of the input.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/PhaseUnits.h"

namespace kv25 {
namespace {

struct ResonantPhaseType : ChannelUnitsType<ResonantPhaseUnit> {
    static constexpr int32_t kCode = 42;
    static constexpr const char* kName = "ResonantPhase";

    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (ResonantPhaseUnit& u : units) updateResonantPhase(u, c[0], c[1], c[2]);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = resonantPhaseStep(units[0], left);
        right = resonantPhaseStep(units[1], right);
    }
};

}  // namespace

constinit const SlotTypeOps kResonantPhaseTypeOps = slotTypeOps<ResonantPhaseType>();

}  // namespace kv25
