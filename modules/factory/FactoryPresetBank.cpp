// Builds the factory bank: each sound's group values with its entries laid over them, one map per record.
#include "factory/FactoryPresetBank.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "factory/FactorySoundTables.h"
#include "presets/ParameterCatalogue.h"

namespace {

using kv25::factory::SoundEntry;
using Values = std::array<float, kParameterCount>;

static_assert(kv25::factory::kFactorySoundCount == kFactoryPresetCount);

constexpr int kHighestNumber = 626;

struct RowFinder {
    std::array<int16_t, kHighestNumber + 1> indexOfNumber;

    RowFinder() {
        indexOfNumber.fill(-1);
        // Backwards, so that a repeated number finds its first row, as catalogue lookups do.
        for (int i = kParameterCount - 1; i >= 0; --i) {
            const int32_t n = ParameterCatalogue[i].number;
            if (n >= 0 && n <= kHighestNumber) indexOfNumber[size_t(n)] = int16_t(i);
        }
    }

    // Entries whose number the catalogue lacks change nothing; the table tests rule them out.
    void lay(Values& values, std::span<const SoundEntry> entries) const {
        for (const SoundEntry& e : entries) {
            if (e.number < 0 || e.number > kHighestNumber) continue;
            const int16_t i = indexOfNumber[size_t(e.number)];
            if (i >= 0) values[size_t(i)] = e.value;
        }
    }
};

}  // namespace

std::vector<FactoryPresetRecord> buildFactoryPresetBank() {
    using namespace kv25::factory;

    const RowFinder finder;
    Values defaults;
    for (int i = 0; i < kParameterCount; ++i) defaults[size_t(i)] = ParameterCatalogue[i].defaultValue;
    Values legacyRule = defaults;
    finder.lay(legacyRule, kLegacyRule);
    Values legacyBaseSet = legacyRule;
    finder.lay(legacyBaseSet, kLegacyBaseSet);

    // Rows in ascending key order, so that every map insertion lands at the end (amortised constant).
    std::array<int16_t, kParameterCount> byKey;
    std::iota(byKey.begin(), byKey.end(), int16_t{0});
    std::sort(byKey.begin(), byKey.end(), [](int16_t a, int16_t b) {
        return int32_t(ParameterCatalogue[a].key) < int32_t(ParameterCatalogue[b].key);
    });

    std::vector<FactoryPresetRecord> bank;
    bank.reserve(kFactoryPresetCount);
    for (const FactorySound& sound : kFactorySounds) {
        FactoryPresetRecord record;
        record.id = sound.id;
        record.category = kCategoryNames[size_t(sound.category)];
        record.preset.name = sound.name;

        Values values = sound.base == SoundBase::Init         ? defaults
                        : sound.base == SoundBase::LegacyRule ? legacyRule
                                                              : legacyBaseSet;
        finder.lay(values, sound.entries);

        auto& map = record.preset.values;
        for (const int16_t i : byKey)
            map.emplace_hint(map.end(), int32_t(ParameterCatalogue[i].key), values[size_t(i)]);
        bank.push_back(std::move(record));
    }
    return bank;
}
