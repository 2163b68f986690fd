// The registry of built slot types: one row per type file, in ascending code order.
#include "effects/types/SlotType.h"

#include <array>

#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

// A row refers to a type file's constant-initialised ops, so the table below is constant-initialised too:
// a copy of those ops here would be made at dynamic initialisation, and a caller during static
// initialisation (a benchmark registering itself) would find it still empty.
struct Row {
    const SlotTypeOps* ops = nullptr;
    constexpr Row() = default;
    constexpr Row(const SlotTypeOps& o) : ops(&o) {}  // NOLINT: the rows read as the ops they name
};

// A type joins by adding its row here (its file declares the row in SlotTypeList.h). The last row is the
// end marker, so the table is never empty. The table is copied at its first use, not during static
// initialisation: the rows of the type files are constant-initialised, so they are ready whenever that is,
// while a namespace-scope copy could still be empty when another file's initialiser (a benchmark's
// registration, say) walks the registry.
std::span<const SlotTypeOps> rows() noexcept {
    static const SlotTypeOps kRows[] = {
        kSpaceTypeOps,
        kEchoTypeOps,
        kPitchTypeOps,
        kMotionTypeOps,
        kFuzzTypeOps,
        kLoFiTypeOps,
        kBufferTypeOps,
        kEnsembleTypeOps,
        kSweepTypeOps,
        kCombTypeOps,
        kParamEqTypeOps,
        kDynamicsTypeOps,
        kCompressorTypeOps,
        kLimiterTypeOps,
        kCircuitSetTypeOps,
        kEffectSetTypeOps,
        kSpreadOutputTypeOps,
        kPhaseChorusTypeOps,
        kShaperTypeOps,
        kPhaseNetworkTypeOps,
        kBandDynamicsTypeOps,
        kTapFilterTypeOps,
        kResonantPhaseTypeOps,
        kGainDynamicsTypeOps,
        kPitchEchoTypeOps,
        kEchoSetTypeOps,
        kAnalyticShiftTypeOps,
        kToneSetTypeOps,
        kDualBandEqTypeOps,
        kRingTypeOps,
        kFormantBankTypeOps,
        kMorphFilterTypeOps,
        kShelfFilterTypeOps,
        kEnsembleSetTypeOps,
        kPeakFilterTypeOps,
        kStateCircuitTypeOps,
        SlotTypeOps{},
    };
    return {kRows, sizeof(kRows) / sizeof(kRows[0]) - 1};  // without the end marker
}

}  // namespace

std::span<const SlotTypeOps> slotTypeRegistry() noexcept { return rows(); }

const SlotTypeOps* findSlotType(int32_t code) noexcept {
    for (const SlotTypeOps& ops : slotTypeRegistry())
        if (ops.code == code) return &ops;
    return nullptr;
}

}  // namespace kv25
