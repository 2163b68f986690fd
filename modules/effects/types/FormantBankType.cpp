// Type 50, "Vowel Bank": sixteen formant resonators and a short FIR per channel, morphed over vowel,
// structure and variation.
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/FilterSetUnits.h"
#include "effects/units/FormantBank.h"

namespace kv25 {
namespace {

struct FormantBankType : ChannelUnitsType<FormantBankUnit> {
    static constexpr int32_t kCode = 50;
    static constexpr const char* kName = "FormantBank";

    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (FormantBankUnit& u : units) setupFormantBank(u, c[0] / 100.0f, c[3] / 100.0f, c[1] / 100.0f, c[2] / 100.0f);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = formantBankStep(units[0], left);
        right = formantBankStep(units[1], right);
    }
};

}  // namespace

constinit const SlotTypeOps kFormantBankTypeOps = slotTypeOps<FormantBankType>();

}  // namespace kv25
