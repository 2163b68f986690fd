// Type 42, "Phase Cut": per channel two all-pass stages in a shared feedback loop, the input minus the loop,
// DC-blocked, plus a low-passed part of the input.
#include <array>

#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/PhaseUnits.h"

namespace kv25 {
namespace {

struct ResonantPhaseType {
    static constexpr int32_t kCode = 42;
    static constexpr const char* kName = "ResonantPhase";
    std::array<ResonantPhaseUnit, 2> units{};

    void prepare(EffectSlot&, double rate) {
        for (ResonantPhaseUnit& u : units) u.prepare(rate);
    }
    void reset(EffectSlot&) noexcept {
        for (ResonantPhaseUnit& u : units) u.reset();
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (ResonantPhaseUnit& u : units) updateResonantPhase(u, c[0], c[1], c[2]);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = resonantPhaseStep(units[0], left);
        right = resonantPhaseStep(units[1], right);
    }
    double tailSeconds(const EffectSlot&) const noexcept { return units[0].tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kResonantPhaseTypeOps = slotTypeOps<ResonantPhaseType>();

}  // namespace kv25
