// The effect catalogue: names, modes and main controls of the 42 slot effect types, and their detail tables.
#pragma once

#include <array>
#include <cstdint>

namespace kv25 {

// One control of a catalogue entry or a detail table. A non-empty unit starts with one blank (" Hz").
// The member defaults are the empty control that fills unused places.
struct CatalogueControl {
    const char* caption = "";
    const char* unit = "";
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float step = 0.001f;
};

inline constexpr int32_t kFirstFxType = 14;
inline constexpr int32_t kLastFxType = 55;
inline constexpr int32_t kFxTypeCount = kLastFxType - kFirstFxType + 1;  // 42
inline constexpr int32_t kFirstEngineSetType = 34;        // 34..55 have generic controls
inline constexpr int32_t kLastEngineSetDetailType = 41;    // 34..41 also have generic detail controls
inline constexpr int kMaxFxModes = 16;
inline constexpr int kMaxFxControls = 16;
inline constexpr int kMaxFxDetails = 24;

struct FxCatalogueEntry {
    const char* key = "";
    const char* title = "";
    const char* category = "";
    std::array<const char*, kMaxFxModes> modeNames{};  // null from modeCount on
    int32_t modeCount = 0;
    std::array<CatalogueControl, kMaxFxControls> controls{};
    int32_t controlCount = 0;
    bool tempoSync = false;  // control 0 may follow the tempo
};

struct FxDetailTable {
    std::array<CatalogueControl, kMaxFxDetails> items{};
    int32_t count = 0;
};

// Entry of clamp(code, 14, 55). The catalogue is built on the first call, safely against concurrent first
// calls; afterwards it is only read.
const FxCatalogueEntry& findFxCatalogueEntry(int32_t code) noexcept;

// The 16 generic controls of the engine-set types ("CONTROL 1".."CONTROL 16", 0..1, step 1e-6). Control 1
// defaults to 0.3; the second variant instead starts controls 1 to 4 at 1/3, 0.375, 1 and 0.5.
std::array<CatalogueControl, kMaxFxControls> defaultControlTable(bool variant) noexcept;

// Fills the detail table shared by types 34..41: the first-variant generic controls, every default 0.
void buildEngineSetDetailTable(FxDetailTable& table) noexcept;

// The shared engine-set detail table, built once on first use.
const FxDetailTable& engineSetDetailTable() noexcept;

// Detail table of a raw type code: 14, 15, 16, 23, 24 and 25 have their own, 34..41 share the engine-set
// table, every other code (out-of-range codes included) gets a table with count 0.
const FxDetailTable& detailTableFor(int32_t type) noexcept;

}  // namespace kv25
