// The instrument's parameter catalogue: one constant row per sound parameter, with lookups and value scaling.
#pragma once

#include <cstdint>

struct CatalogueRow {
    int32_t number;      // public parameter number, 1 to 626
    uint32_t key;        // identity in preset files and value maps, and the host parameter handle; below 2^31
    const char* name;    // display name; not unique
    int64_t section;     // 1 to 7, for people only
    const char* group;   // for people only
    float minimum;       // value at normalised 0 (above maximum on the four pan-depth rows)
    float maximum;       // value at normalised 1
    float defaultValue;
    int32_t steps;       // 0 continuous, else the number of evenly spaced positions, both ends included
    bool integerValued;  // travels to and from the host as int32
};

inline constexpr int kParameterCount = 415;
// Rows 0 to 287 are the legacy rows (numbers 1 to 425), rows 288 to 414 the plus rows (numbers 500 to 626).
inline constexpr int kLegacyParameterCount = 288;

extern const CatalogueRow ParameterCatalogue[kParameterCount];

// Position of the first row with that number or key, or -1.
int catalogueIndexOfNumber(int32_t number) noexcept;
int catalogueIndexOfKey(uint32_t key) noexcept;

// Value limited to the row's range, whichever bound the minimum field holds.
float clampToRange(const CatalogueRow& row, float value) noexcept;

// (value - minimum) / (maximum - minimum), limited to 0..1.
float normalise(const CatalogueRow& row, float value) noexcept;

// minimum + n x (maximum - minimum) for n limited to 0..1; a stepped row gives exactly its nearest position.
float denormalise(const CatalogueRow& row, float normalised) noexcept;

// A normalised value moved to the nearest position of a stepped row (halves go up); continuous rows only clamp.
float snapNormalised(const CatalogueRow& row, float normalised) noexcept;

// Value of position j (0 to steps - 1) of a stepped row.
float stepPosition(const CatalogueRow& row, int32_t j) noexcept;

// Index of the nearest position for a normalised value of a stepped row.
int32_t nearestStep(const CatalogueRow& row, float normalised) noexcept;
