// Builds the effect catalogue once per process and answers lookups of entries and detail tables.
#include "effects/slot/FxCatalogue.h"

#include <algorithm>

#include "effects/slot/FxCatalogueData.h"

namespace kv25 {
namespace {

// Indexed by control number; the array length is tied to kMaxFxControls, so raising that constant
// without adding captions leaves null pointers at the end.
constexpr const char* kGenericCaptions[kMaxFxControls] = {
    "CONTROL 1", "CONTROL 2",  "CONTROL 3",  "CONTROL 4",  "CONTROL 5",  "CONTROL 6",  "CONTROL 7",  "CONTROL 8",
    "CONTROL 9", "CONTROL 10", "CONTROL 11", "CONTROL 12", "CONTROL 13", "CONTROL 14", "CONTROL 15", "CONTROL 16"};

constexpr float kGenericStep = 0.000001f;  // 1e-6: the generic controls are continuous 0..1

FxCatalogueEntry engineSetEntry(const fxdata::EngineSetRow& row) noexcept {
    FxCatalogueEntry entry;
    entry.key = row.key;
    entry.title = row.title;
    entry.category = "Engine Sets";
    entry.modeNames = row.modeNames;
    // The mode names end at the first null: three names followed by a null give 3, and a row with
    // no null counts its full array.
    entry.modeCount = static_cast<int32_t>(
        std::find(row.modeNames.begin(), row.modeNames.end(), nullptr) - row.modeNames.begin());
    // Every control gets a usable generic row, even those past controlCount; only code 35 takes
    // the variant defaults.
    entry.controls = defaultControlTable(row.code == 35);
    if (row.code == 53) {
        // The ensemble set starts at 4 voices (1 + 7 x 3/7 on its 1..8 range), its other controls half way.
        entry.controls[0].defaultValue = 3.0f / 7.0f;
        for (int i = 1; i <= 4; ++i) entry.controls[i].defaultValue = 0.5f;
    }
    entry.controlCount = row.controlsInUse;
    entry.tempoSync = row.tempoSync;
    return entry;
}

// Classic entries are placed by position, so their data must stay in type-code order starting at
// kFirstFxType. Engine-set rows are placed by their own code and may come in any order, but each
// code must lie within kFirstFxType..kLastFxType because the index is not checked.
std::array<FxCatalogueEntry, kFxTypeCount> buildCatalogue() noexcept {
    std::array<FxCatalogueEntry, kFxTypeCount> catalogue;
    std::copy(fxdata::kClassicEntries.begin(), fxdata::kClassicEntries.end(), catalogue.begin());
    for (const fxdata::EngineSetRow& row : fxdata::kEngineSetRows)
        catalogue[static_cast<size_t>(row.code - kFirstFxType)] = engineSetEntry(row);
    return catalogue;
}

const FxDetailTable kEmptyDetailTable{};

}  // namespace

// The catalogue is built on the first call, and the returned reference stays valid for the rest of
// the program. A code out of range gets the entry of the nearest end.
const FxCatalogueEntry& findFxCatalogueEntry(int32_t code) noexcept {
    static const std::array<FxCatalogueEntry, kFxTypeCount> catalogue = buildCatalogue();
    // Clamped before the subtraction, so the lowest int32 cannot overflow.
    return catalogue[static_cast<size_t>(std::clamp(code, kFirstFxType, kLastFxType) - kFirstFxType)];
}

std::array<CatalogueControl, kMaxFxControls> defaultControlTable(bool variant) noexcept {
    std::array<CatalogueControl, kMaxFxControls> controls;
    for (int i = 0; i < kMaxFxControls; ++i)
        controls[static_cast<size_t>(i)] = {kGenericCaptions[i], "", 0.0f, 1.0f, 0.0f, kGenericStep};
    if (variant) {
        controls[0].defaultValue = 1.0f / 3.0f;
        controls[1].defaultValue = 0.375f;
        controls[2].defaultValue = 1.0f;
        controls[3].defaultValue = 0.5f;
    } else {
        controls[0].defaultValue = 0.3f;
    }
    return controls;
}

void buildEngineSetDetailTable(FxDetailTable& table) noexcept {
    table = FxDetailTable{};
    const std::array<CatalogueControl, kMaxFxControls> generic = defaultControlTable(false);
    for (int i = 0; i < kMaxFxControls; ++i) {
        table.items[static_cast<size_t>(i)] = generic[static_cast<size_t>(i)];
        // The generic table starts control 0 at 0.3; details start at 0 throughout, so that
        // default is cleared here.
        table.items[static_cast<size_t>(i)].defaultValue = 0.0f;
    }
    table.count = kMaxFxControls;
}

// One table, built on first use, serves all engine-set types that have details.
const FxDetailTable& engineSetDetailTable() noexcept {
    static const FxDetailTable table = [] {
        FxDetailTable t;
        buildEngineSetDetailTable(t);
        return t;
    }();
    return table;
}

// Unlike the entry lookup, this does not clamp: an unlisted code gets the empty table, not a
// neighbour's details.
const FxDetailTable& detailTableFor(int32_t type) noexcept {
    switch (type) {
        case 14: return fxdata::kDetails14;
        case 15: return fxdata::kDetails15;
        case 16: return fxdata::kDetails16;
        case 23: return fxdata::kDetails23;
        case 24: return fxdata::kDetails24;
        case 25: return fxdata::kDetails25;
        default: break;
    }
    // Engine-set types above kLastEngineSetDetailType fall through to the empty table.
    if (type >= kFirstEngineSetType && type <= kLastEngineSetDetailType) return engineSetDetailTable();
    return kEmptyDetailTable;
}

}  // namespace kv25
