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
// end marker, so the table is never empty.
constinit const Row kRows[] = {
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
    Row{},
};

constexpr std::size_t kBuilt = sizeof(kRows) / sizeof(kRows[0]) - 1;

}  // namespace

std::span<const SlotTypeOps> slotTypeRegistry() noexcept {
    static const std::array<SlotTypeOps, kBuilt> rows = [] {
        std::array<SlotTypeOps, kBuilt> copy{};
        for (std::size_t i = 0; i < kBuilt; ++i) copy[i] = *kRows[i].ops;
        return copy;
    }();
    return rows;
}

const SlotTypeOps* findSlotType(int32_t code) noexcept {
    for (const SlotTypeOps& ops : slotTypeRegistry())
        if (ops.code == code) return &ops;
    return nullptr;
}

}  // namespace kv25
