// Type 53, "Ensemble": up to seven triangle-modulated delay voices per channel blended with the dry signal,
// then a stereo spread blended in by the dimension mix.
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/SpreadUnits.h"

namespace kv25 {
namespace {

struct EnsembleSetType : OneUnitType<EnsembleUnit> {
    static constexpr int32_t kCode = 53;
    static constexpr const char* kName = "EnsembleSet";

    void update(EffectSlot&, const DescriptorValues& c) noexcept { updateEnsemble(unit, c.data()); }
    void process(EffectSlot&, float& left, float& right) noexcept { ensembleProcess(unit, left, right); }
};

}  // namespace

constinit const SlotTypeOps kEnsembleSetTypeOps = slotTypeOps<EnsembleSetType>();

}  // namespace kv25
