// Type 43, "Gain Dynamics": a linked peak compressor with separate detector and gain time constants.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/BandDynamicsUnits.h"

namespace kv25 {
namespace {

struct GainDynamicsType {
    static constexpr int32_t kCode = 43;
    static constexpr const char* kName = "GainDynamics";
    GainDynamicsState state;

    void prepare(EffectSlot&, double rate) { state.prepare(rate); }
    void reset(EffectSlot&) noexcept { state.reset(); }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot&, const DescriptorValues& c) noexcept { updateGainDynamics(state, c.data()); }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        slot.meter = gainDynamicsStep(state, left, right);
    }
    double tailSeconds(const EffectSlot&) const noexcept { return state.tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kGainDynamicsTypeOps = slotTypeOps<GainDynamicsType>();

}  // namespace kv25
