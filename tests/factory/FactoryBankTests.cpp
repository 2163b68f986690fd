// The factory bank's records: order, ids, categories, names, group rules and the trip through the preset codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FactoryTestSupport.h"
#include "presets/PresetSchema.h"
#include "presets/SoundState.h"

namespace {

using namespace factorytest;

// Comparing the two key sets catches what the count alone would let pass: a record that lacks one
// key and holds a foreign one still has 415 values, but its set differs from the catalogue's.
TEST(FactoryBank, HoldsOneRecordPerPresetWithEveryCatalogueKey) {
    ASSERT_EQ(bank().size(), 160u);
    std::set<int32_t> keys;
    for (const CatalogueRow& row : ParameterCatalogue) keys.insert(int32_t(row.key));
    for (const FactoryPresetRecord& r : bank()) {
        EXPECT_EQ(r.preset.values.size(), 415u) << r.id;
        std::set<int32_t> got;
        for (const auto& [key, value] : r.preset.values) got.insert(key);
        EXPECT_EQ(got, keys) << r.id;
        // A freshly built record carries no encoded bytes. The image is filled by decodePreset,
        // which the last test checks against the encoded file.
        EXPECT_TRUE(r.preset.image.empty()) << r.id;
    }
    EXPECT_EQ(bank()[0].id, "factory:init");
    // C2 B7 is the UTF-8 form of the middle dot. The space after it also ends the hex escape,
    // which would otherwise take in any hex digit that followed.
    EXPECT_EQ(bank()[0].category, "Analog \xC2\xB7 Init");
    EXPECT_EQ(bank()[0].preset.name, "INIT / Four analog voices");
    EXPECT_EQ(bank()[159].id, "factory:e25615e00b585cfeb95d78a35f24c0ce");
    EXPECT_EQ(bank()[159].preset.name, "128 / (Copy 116) (Copy 4) INT");
}

TEST(FactoryBank, IdsAreDistinctFactoryIdsOfNameBasedForm) {
    std::set<std::string> seen;
    for (size_t i = 0; i < bank().size(); ++i) {
        const std::string& id = bank()[i].id;
        EXPECT_TRUE(isFactoryPresetId(id)) << id;
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
        // The first record has the readable id factory:init, so it takes part in the prefix and
        // uniqueness checks above but not in the hex checks below.
        if (i == 0) continue;
        ASSERT_EQ(id.rfind("factory:", 0), 0u) << id;
        const std::string hex = id.substr(8);
        // The length has to be asserted before digits 12 and 16 are read. The 32 digits are a UUID
        // written without hyphens, where those two places hold the version and the variant.
        ASSERT_EQ(hex.size(), 32u) << id;
        EXPECT_EQ(hex[12], '5') << id;  // version 5
        // Variant bits 10 leave two free bits in the digit, 1000 to 1011, hence 8, 9, a or b.
        // Upper-case A or B would fail.
        EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos) << id;  // variant bits 10
    }
}

TEST(FactoryBank, CategoriesFollowTheBankRanges) {
    struct Range {
        const char* category;
        size_t first;
        size_t last;
    };
    const Range ranges[] = {
        {"Analog \xC2\xB7 Init", 0, 0},      {"Analog \xC2\xB7 Bass", 1, 8},     {"Analog \xC2\xB7 Pad", 9, 20},
        {"Analog \xC2\xB7 Texture", 21, 28}, {"Analog \xC2\xB7 Lead", 29, 31}, {"Legacy 2.45", 32, 159},
    };
    // Both ends of a range are inclusive and the ranges join without a gap from 0 to 159, so each
    // record is checked exactly once. A preset added or moved means shifting every range after it.
    for (const Range& r : ranges)
        for (size_t i = r.first; i <= r.last; ++i) EXPECT_EQ(bank()[i].category, r.category) << i;

    const std::string bass = bank()[1].category;
    const std::vector<uint8_t> bytes(bass.begin(), bass.end());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0x6E, 0x61, 0x6C, 0x6F, 0x67, 0x20, 0xC2, 0xB7, 0x20, 0x42, 0x61,
                                           0x73, 0x73}));
}

// The limits are the lengths of real names in bytes: "001 / INT" has 9 and "128 / (Copy 116) (Copy
// 4) INT" has 29.
TEST(FactoryBank, NamesAreDistinctValidAndShort) {
    std::set<std::string> seen;
    for (const FactoryPresetRecord& r : bank()) {
        const std::string& name = r.preset.name;
        EXPECT_GE(name.size(), 9u) << name;
        EXPECT_LE(name.size(), 29u) << name;
        // The byte is read as unsigned because, where char is signed, a UTF-8 byte from 0x80 up
        // would be negative and fail the lower bound.
        for (const unsigned char c : name) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << name;
        EXPECT_EQ(validatePresetName(name), name);
        EXPECT_TRUE(seen.insert(name).second) << "repeated " << name;
    }
}

// The legacy program's own name for its number in the legacy bank, 1 to 128.
std::string legacyOwnName(int k) {
    if (k == 1) return "INT";
    char buf[32];
    // Programs 2 to 11 are Kortone 01 to 10. Program 18 is the exception among the copies: by the
    // rule at the end it would be copy 6, but it is Kortone 17.
    if (k <= 11 || k == 18) {
        std::snprintf(buf, sizeof buf, "Kortone %02d", k == 18 ? 17 : k - 1);
        return buf;
    }
    if (k == 12) return "(Copy 4) INT";
    // Copies count from program 13, so 13 gives copy 1 and 128 gives copy 116.
    std::snprintf(buf, sizeof buf, "(Copy %d) (Copy 4) INT", k - 12);
    return buf;
}

TEST(FactoryBank, LegacyNamesCarryTheirProgramNumber) {
    for (int k = 1; k <= 128; ++k) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", k);
        // Legacy program 1 sits at index 32, after the 32 analog presets, so program k is at k +
        // 31 and program 128 at 159.
        EXPECT_EQ(bank()[size_t(k + 31)].preset.name, std::string(number) + " / " + legacyOwnName(k));
    }
    // No copy number 6: its place holds a program of its own.
    EXPECT_EQ(bank()[48].preset.name, "017 / (Copy 5) (Copy 4) INT");
    EXPECT_EQ(bank()[49].preset.name, "018 / Kortone 17");
    EXPECT_EQ(bank()[50].preset.name, "019 / (Copy 7) (Copy 4) INT");
}

TEST(FactoryBank, InitHoldsEveryDefaultAndMatchesTheTemplate) {
    const FactoryPresetRecord& init = bank()[0];
    for (const CatalogueRow& row : ParameterCatalogue)
        EXPECT_EQ(bits(valueOf(init, row.number)), bits(row.defaultValue)) << row.number;
    const Preset fromTemplate = decodePreset(buildPresetSchema(), buildPresetSchema().templateImage);
    EXPECT_EQ(fromTemplate.values, init.preset.values);
}

TEST(FactoryBank, EngineSwitchAndPlusRowsFollowEachGroup) {
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(valueOf(bank()[i], 500), 1.0f) << i;
    for (size_t i = 32; i < 160; ++i) {
        const FactoryPresetRecord& r = bank()[i];
        // This index is a position in the catalogue, while 500, 503, 624 and 625 are row numbers,
        // so the two must not be mixed. Apart from those four rows, every row from
        // kLegacyParameterCount on must hold its default in a legacy preset.
        for (int i2 = kLegacyParameterCount; i2 < kParameterCount; ++i2) {
            const CatalogueRow& row = ParameterCatalogue[i2];
            float expected = row.defaultValue;
            if (row.number == 500) expected = 0.0f;
            if (row.number == 503) expected = -3.0f;
            if (row.number == 624 || row.number == 625) expected = 0.0f;
            EXPECT_EQ(bits(valueOf(r, row.number)), bits(expected)) << r.preset.name << " row " << row.number;
        }
    }
}

TEST(FactoryBank, EveryValueIsFiniteAndInsideItsRange) {
    for (const FactoryPresetRecord& r : bank())
        for (const CatalogueRow& row : ParameterCatalogue) {
            const float v = valueOf(r, row.number);
            ASSERT_TRUE(std::isfinite(v)) << r.preset.name << " row " << row.number;
            // The pan-depth rows run from 10 down to -10.
            EXPECT_GE(v, std::min(row.minimum, row.maximum)) << r.preset.name << " row " << row.number;
            EXPECT_LE(v, std::max(row.minimum, row.maximum)) << r.preset.name << " row " << row.number;
        }
}

// Legacy values must not be rounded to the parameter steps: each legacy preset has to keep at
// least one value off its step. The one exception, program 6 at index 37, happens to have none.
TEST(FactoryBank, AnalogPresetsSitOnStepsAndLegacyPresetsNeedNot) {
    for (size_t i = 0; i < 160; ++i) {
        const FactoryPresetRecord& r = bank()[i];
        int offStep = 0;
        for (const CatalogueRow& row : ParameterCatalogue) offStep += !onStep(row, valueOf(r, row.number));
        if (i < 32 || r.preset.name == "006 / Kortone 05")
            EXPECT_EQ(offStep, 0) << r.preset.name;
        else
            EXPECT_GT(offStep, 0) << r.preset.name;
    }
}

TEST(FactoryBank, HoldsFortyEightValueSetsSharedAsTheBankSays) {
    std::set<std::vector<uint32_t>> sets;
    for (const FactoryPresetRecord& r : bank()) sets.insert(valueBits(r));
    // The count follows from the sharing below: 44, 46, 47 and the 110 presets from 50 to 159 make
    // one set, and the remaining 47 presets bring one each, 1 + 47 = 48. Checking both also proves
    // that those 47 differ from one another.
    EXPECT_EQ(sets.size(), 48u);

    // 44, 46, 47 and 50 to 159 share the legacy base set; every other preset has a set no other holds.
    const std::vector<uint32_t> baseSet = valueBits(bank()[kLegacyBaseSetExample]);
    for (size_t i = 0; i < 160; ++i) {
        const bool shared = i == 44 || i == 46 || i == 47 || i >= 50;
        EXPECT_EQ(valueBits(bank()[i]) == baseSet, shared) << bank()[i].preset.name;
    }
}

void expectEqualBanks(const std::vector<FactoryPresetRecord>& a, const std::vector<FactoryPresetRecord>& b) {
    // A failed ASSERT leaves only this helper, not the test that called it, but it does keep the
    // loop from indexing past the shorter bank.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].category, b[i].category);
        EXPECT_EQ(a[i].preset.name, b[i].preset.name);
        EXPECT_EQ(valueBits(a[i]), valueBits(b[i])) << a[i].id;
        EXPECT_EQ(a[i].preset.image, b[i].preset.image);
    }
}

TEST(FactoryBank, EveryCallBuildsTheSameBank) {
    std::vector<FactoryPresetRecord> second = buildFactoryPresetBank();
    expectEqualBanks(bank(), second);
    // A caller's changes to its copy reach no later bank.
    second[0].preset.values.begin()->second = 1234.0f;
    second[1].preset.name = "changed";
    expectEqualBanks(bank(), buildFactoryPresetBank());
}

TEST(FactoryBank, BuildsOnSeveralThreadsAtOnce) {
    // The vector gets its full size before any thread starts, so no element moves while a thread
    // writes to it. Each thread fills its own element, and the banks are read only after every
    // join.
    std::vector<std::vector<FactoryPresetRecord>> banks(4);
    std::vector<std::thread> threads;
    for (auto& b : banks) threads.emplace_back([&b] { b = buildFactoryPresetBank(); });
    for (auto& t : threads) t.join();
    for (const auto& b : banks) expectEqualBanks(bank(), b);
}

TEST(FactoryBank, EveryPresetSurvivesTheFileFormatBitForBit) {
    const PresetSchema schema = buildPresetSchema();
    for (const FactoryPresetRecord& r : bank()) {
        const std::vector<uint8_t> file = encodePreset(schema, r.preset);
        const Preset back = decodePreset(schema, file);
        EXPECT_EQ(back.name, r.preset.name);
        // The loop below tests only the original's end while it advances both iterators, so equal
        // sizes must be certain before it starts.
        ASSERT_EQ(back.values.size(), r.preset.values.size()) << r.preset.name;
        for (auto a = back.values.begin(), b = r.preset.values.begin(); b != r.preset.values.end(); ++a, ++b) {
            EXPECT_EQ(a->first, b->first) << r.preset.name;
            EXPECT_EQ(bits(a->second), bits(b->second)) << r.preset.name << " key " << b->first;
        }
        // Decoding keeps the bytes it was given as the preset's image, so the image must equal the
        // whole encoded file.
        EXPECT_EQ(back.image, file);
    }
}

}  // namespace
