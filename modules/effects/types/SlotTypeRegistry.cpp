// The registry of built slot types: one row per type file, in ascending code order.
#include "effects/types/SlotType.h"

#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

// A type joins by adding its row here (its file declares the row in SlotTypeList.h). The last row is the
// end marker, so the table is never empty.
const SlotTypeOps kRows[] = {
    kPitchTypeOps,
    kMotionTypeOps,
    kFuzzTypeOps,
    kLoFiTypeOps,
    kBufferTypeOps,
    kSweepTypeOps,
    kCombTypeOps,
    kParamEqTypeOps,
    kDynamicsTypeOps,
    kCompressorTypeOps,
    kLimiterTypeOps,
    kCircuitSetTypeOps,
    kEffectSetTypeOps,
    kPhaseChorusTypeOps,
    kShaperTypeOps,
    kPhaseNetworkTypeOps,
    kBandDynamicsTypeOps,
    kResonantPhaseTypeOps,
    kGainDynamicsTypeOps,
    SlotTypeOps{},
};

constexpr std::size_t kBuilt = sizeof(kRows) / sizeof(kRows[0]) - 1;

}  // namespace

std::span<const SlotTypeOps> slotTypeRegistry() noexcept { return {kRows, kBuilt}; }

const SlotTypeOps* findSlotType(int32_t code) noexcept {
    for (const SlotTypeOps& ops : slotTypeRegistry())
        if (ops.code == code) return &ops;
    return nullptr;
}

}  // namespace kv25
