// Shared helpers of the factory bank tests: one bank per program, and values by catalogue number.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "factory/FactoryPresetBank.h"
#include "presets/ParameterCatalogue.h"

namespace factorytest {

inline const std::vector<FactoryPresetRecord>& bank() {
    static const std::vector<FactoryPresetRecord> b = buildFactoryPresetBank();
    return b;
}

inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

inline const CatalogueRow& rowOf(int32_t number) {
    const int i = catalogueIndexOfNumber(number);
    EXPECT_GE(i, 0) << number;
    return ParameterCatalogue[i < 0 ? 0 : i];
}

// The record's value of the row with that number (NaN when the record lacks its key).
inline float valueOf(const FactoryPresetRecord& r, int32_t number) {
    const auto it = r.preset.values.find(int32_t(rowOf(number).key));
    return it == r.preset.values.end() ? std::bit_cast<float>(0x7fc00000u) : it->second;
}

// The record's 415 values in catalogue row order, as bit patterns.
inline std::vector<uint32_t> valueBits(const FactoryPresetRecord& r) {
    std::vector<uint32_t> out;
    out.reserve(kParameterCount);
    for (const CatalogueRow& row : ParameterCatalogue) out.push_back(bits(valueOf(r, row.number)));
    return out;
}

// Catalogue numbers of the rows in which two records' values differ bit for bit.
inline std::vector<int32_t> differingNumbers(const FactoryPresetRecord& a, const FactoryPresetRecord& b) {
    std::vector<int32_t> out;
    for (const CatalogueRow& row : ParameterCatalogue)
        if (bits(valueOf(a, row.number)) != bits(valueOf(b, row.number))) out.push_back(row.number);
    return out;
}

inline std::vector<int32_t> numbersOffDefault(const FactoryPresetRecord& r) {
    std::vector<int32_t> out;
    for (const CatalogueRow& row : ParameterCatalogue)
        if (bits(valueOf(r, row.number)) != bits(row.defaultValue)) out.push_back(row.number);
    return out;
}

// True when a stepped row's value is exactly one of its positions; continuous rows always are.
inline bool onStep(const CatalogueRow& row, float v) {
    if (row.steps < 2) return true;
    for (int32_t j = 0; j < row.steps; ++j)
        if (bits(stepPosition(row, j)) == bits(v)) return true;
    return false;
}

inline constexpr int kLegacyBaseSetExample = 44;  // "013 / (Copy 1) (Copy 4) INT", one of the base set's presets

}  // namespace factorytest
