// Type 50, "Vowel Bank": sixteen formant resonators and a short FIR per channel, morphed over vowel,
// structure and variation.
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/FilterSetUnits.h"
#include "effects/units/FormantBank.h"

namespace kv25 {
namespace {

static_assert(EffectUnit<FormantBankUnit>);

struct FormantBankType {
    static constexpr int32_t kCode = 50;
    static constexpr const char* kName = "FormantBank";
    FormantBankUnit banks[2];

    void prepare(EffectSlot&, double rate) {
        for (FormantBankUnit& b : banks) b.prepare(rate);
    }
    void reset(EffectSlot&) noexcept {
        for (FormantBankUnit& b : banks) b.reset();
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    void update(EffectSlot&, const DescriptorValues& c) noexcept {
        for (FormantBankUnit& b : banks) setupFormantBank(b, c[0] / 100.0f, c[3] / 100.0f, c[1] / 100.0f, c[2] / 100.0f);
    }
    void process(EffectSlot&, float& left, float& right) noexcept {
        left = formantBankStep(banks[0], left);
        right = formantBankStep(banks[1], right);
    }
    double tailSeconds(const EffectSlot&) const noexcept { return banks[0].tailSeconds(); }
};

}  // namespace

constinit const SlotTypeOps kFormantBankTypeOps = slotTypeOps<FormantBankType>();

}  // namespace kv25
