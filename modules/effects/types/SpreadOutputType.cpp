// Type 36: "Stereo Spread" (a rotating quadrature combination of four delayed taps of the mono sum, added to
// the left and taken from the right) and "Output Stage" (gain, width, mono bass and a low cut).
#include <algorithm>

#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/SpreadUnits.h"

namespace kv25 {
namespace {

struct SpreadOutputType {
    static constexpr int32_t kCode = 36;
    static constexpr const char* kName = "SpreadOutput";
    StereoSpreadUnit spread;
    OutputStageUnit output;

    void prepare(EffectSlot&, double rate) {
        spread.prepare(rate);
        output.prepare(rate);
    }
    void reset(EffectSlot&) noexcept {
        spread.reset();
        output.reset();
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        if (slot.settings.mode == 0) updateStereoSpread(spread, c[0], c[1], c[2], c[3]);
        else updateOutputStage(output, c.data());
    }
    void process(EffectSlot& slot, float& left, float& right) noexcept {
        if (slot.settings.mode == 0) stereoSpreadProcess(spread, left, right);
        else outputStageProcess(output, left, right);
    }
    double tailSeconds(const EffectSlot& slot) const noexcept {
        return slot.settings.mode == 0 ? spread.tailSeconds() : output.tailSeconds();
    }
};

}  // namespace

constinit const SlotTypeOps kSpreadOutputTypeOps = slotTypeOps<SpreadOutputType>();

}  // namespace kv25
