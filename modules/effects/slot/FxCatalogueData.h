// The catalogue's committed tables, read only by the catalogue's builder and lookups.
#pragma once

#include "effects/slot/FxCatalogue.h"

namespace kv25::fxdata {

inline constexpr int kClassicEntryCount = kFirstEngineSetType - kFirstFxType;  // 14..33
inline constexpr int kEngineSetEntryCount = kLastFxType - kFirstEngineSetType + 1;  // 34..55

struct EngineSetRow {
    int32_t code;
    const char* key;
    const char* title;
    int32_t controlsInUse;
    bool tempoSync;
    std::array<const char*, kMaxFxModes> modeNames;  // null after the last mode
};

extern const std::array<FxCatalogueEntry, kClassicEntryCount> kClassicEntries;
extern const std::array<EngineSetRow, kEngineSetEntryCount> kEngineSetRows;

extern const FxDetailTable kDetails14;
extern const FxDetailTable kDetails15;
extern const FxDetailTable kDetails16;
extern const FxDetailTable kDetails23;
extern const FxDetailTable kDetails24;
extern const FxDetailTable kDetails25;

}  // namespace kv25::fxdata
