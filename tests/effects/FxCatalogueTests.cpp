// Effect catalogue: shape of every entry and detail table, the clamped lookup and the stated values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "effects/slot/FxCatalogue.h"

using namespace kv25;

namespace {

// Checks the effect catalogue as constant data: the entry for each type code, the detail table for
// each type code and the generic control layout. Most tests walk the codes from kFirstFxType to
// kLastFxType, look each one up and compare the result with values stated here. The helpers above
// the tests define what a used and an unused control look like, and both the entry tests and the
// detail table tests rely on them. Several checks compare addresses instead of contents, because
// the lookups must return references into one shared table. The last test makes the lookups from
// several threads at once.
bool isEngineSet(int32_t code) { return code >= kFirstEngineSetType; }

// Empty, or one blank followed by text.
bool unitWellFormed(std::string_view unit) {
    // " Hz" passes; "Hz", a lone blank and a unit with two leading blanks do not.
    return unit.empty() || (unit.size() >= 2 && unit[0] == ' ' && unit[1] != ' ');
}

// The state of an unused slot: no texts, range 0 to 1, default 0 and step 0.001. The floats are
// compared exactly, so a slot that was only partly reset is caught.
bool isEmptyControl(const CatalogueControl& c) {
    return std::string_view(c.caption).empty() && std::string_view(c.unit).empty() && c.minimum == 0.0f &&
           c.maximum == 1.0f && c.defaultValue == 0.0f && c.step == 0.001f;
}

// A control in use: captioned, a non-empty range that holds its default, a positive step.
void expectControlWellFormed(const CatalogueControl& c, const std::string& where) {
    SCOPED_TRACE(where);
    // A string_view must not be built from a null pointer, so these two checks stop the helper
    // before the texts are read. They end only this helper; the calling loop goes on to the next
    // control.
    ASSERT_NE(c.caption, nullptr);
    ASSERT_NE(c.unit, nullptr);
    EXPECT_FALSE(std::string_view(c.caption).empty());
    EXPECT_TRUE(unitWellFormed(c.unit)) << '"' << c.unit << '"';
    EXPECT_LT(c.minimum, c.maximum);
    EXPECT_GE(c.defaultValue, c.minimum);
    EXPECT_LE(c.defaultValue, c.maximum);
    EXPECT_GT(c.step, 0.0f);
}

// Captions count from 1 while indices count from 0: index 0 gives "CONTROL 1".
std::string genericCaption(int i) { return "CONTROL " + std::to_string(i + 1); }

}  // namespace

TEST(FxCatalogue, HoldsFortyTwoDistinctEntriesInCodeOrder) {
    std::set<std::string> keys;
    for (int32_t code = kFirstFxType; code <= kLastFxType; ++code) {
        const FxCatalogueEntry& entry = findFxCatalogueEntry(code);
        // The first code has no predecessor: code - 1 would be clamped back to the same entry and
        // the address check would fail.
        if (code > kFirstFxType) {
            EXPECT_EQ(&entry, &findFxCatalogueEntry(code - 1) + 1) << code;
        }
        // insert reports false in second when the key is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(keys.insert(entry.key).second) << "key repeated: " << entry.key;
        EXPECT_FALSE(std::string_view(entry.title).empty()) << code;
        EXPECT_FALSE(std::string_view(entry.category).empty()) << code;
    }
    EXPECT_EQ(keys.size(), 42u);
}

TEST(FxCatalogue, EveryEntryIsWellFormed) {
    for (int32_t code = kFirstFxType; code <= kLastFxType; ++code) {
        SCOPED_TRACE("type " + std::to_string(code));
        const FxCatalogueEntry& entry = findFxCatalogueEntry(code);
        // Fatal checks, because the counts decide below which slots are treated as used.
        ASSERT_GE(entry.modeCount, 1);
        ASSERT_LE(entry.modeCount, 14);
        std::set<std::string> modes;
        // Goes on past modeCount, since the unused name slots have to be null and not merely
        // ignored.
        for (int m = 0; m < kMaxFxModes; ++m) {
            if (m < entry.modeCount) {
                ASSERT_NE(entry.modeNames[m], nullptr) << "mode " << m;
                EXPECT_FALSE(std::string_view(entry.modeNames[m]).empty()) << "mode " << m;
                EXPECT_TRUE(modes.insert(entry.modeNames[m]).second) << entry.modeNames[m];
            } else {
                EXPECT_EQ(entry.modeNames[m], nullptr) << "mode " << m;
            }
        }
        ASSERT_GE(entry.controlCount, 0);
        ASSERT_LE(entry.controlCount, kMaxFxControls);
        for (int i = 0; i < kMaxFxControls; ++i) {
            const CatalogueControl& c = entry.controls[i];
            const std::string where = "control " + std::to_string(i);
            // Tested before controlCount, because engine sets fill even their unused slots. Their
            // captions and the step of 1e-6 would fail isEmptyControl.
            if (isEngineSet(code)) {
                // All 16 keep the generic layout, in use or not.
                EXPECT_EQ(c.caption, genericCaption(i)) << where;
                EXPECT_STREQ(c.unit, "") << where;
                EXPECT_EQ(c.minimum, 0.0f) << where;
                EXPECT_EQ(c.maximum, 1.0f) << where;
                EXPECT_EQ(c.step, 1e-6f) << where;
                expectControlWellFormed(c, where);
            } else if (i < entry.controlCount) {
                expectControlWellFormed(c, where);
            } else {
                EXPECT_TRUE(isEmptyControl(c)) << where;
            }
        }
        if (isEngineSet(code)) {
            EXPECT_STREQ(entry.category, "Engine Sets");
        }
    }
}

TEST(FxCatalogue, MainControlUnitsComeFromTheStatedSet) {
    const std::set<std::string> units{"", " Hz", " ms", " %", " dB", " st", " ct", " deg", " x", " s", " MIDI"};
    for (int32_t code = kFirstFxType; code <= kLastFxType; ++code) {
        const FxCatalogueEntry& entry = findFxCatalogueEntry(code);
        // Only the controls in use are looked at; the rest are covered by the well-formedness
        // test.
        for (int i = 0; i < entry.controlCount; ++i)
            EXPECT_TRUE(units.count(entry.controls[i].unit))
                << code << '/' << i << " \"" << entry.controls[i].unit << '"';
    }
}

TEST(FxCatalogue, LookupClampsCodesIntoTheTable) {
    struct Case {
        int32_t code;
        int32_t expected;
    };
    // Codes just outside the range, far outside it and at the limits of int32_t. The limits matter
    // because an offset taken before clamping, such as INT32_MIN - 14, would overflow.
    const Case cases[] = {{13, 14}, {0, 14}, {-5, 14}, {INT32_MIN, 14}, {56, 55}, {1000, 55}, {INT32_MAX, 55}};
    // Equal addresses prove that the clamped code reaches the very same entry, not just one that
    // looks alike.
    for (const Case& c : cases) EXPECT_EQ(&findFxCatalogueEntry(c.code), &findFxCatalogueEntry(c.expected)) << c.code;

    const FxCatalogueEntry& space = findFxCatalogueEntry(14);
    EXPECT_STREQ(space.key, "Space");
    EXPECT_EQ(space.modeCount, 12);
    EXPECT_EQ(space.controlCount, 16);
    EXPECT_STREQ(space.modeNames[0], "Room");
}

TEST(FxCatalogue, StatedControlAndModeCounts) {
    struct Case {
        int32_t code;
        int32_t modes;
        int32_t controls;
    };
    // Each row is code, modes, controls. Type 32 shows that an entry may have no controls at all,
    // though it still has one mode.
    const Case cases[] = {{14, 12, 16}, {15, 10, 7}, {22, 2, 5}, {23, 6, 7}, {26, 5, 16}, {29, 2, 3},
                          {30, 3, 16},  {32, 1, 0},  {33, 7, 4}, {34, 7, 16}, {35, 9, 16}, {41, 2, 16},
                          {42, 1, 3},   {43, 1, 8},  {45, 6, 7}, {46, 2, 10}, {47, 14, 4}, {49, 1, 2},
                          {53, 1, 6},   {55, 6, 4}};
    for (const Case& c : cases) {
        const FxCatalogueEntry& entry = findFxCatalogueEntry(c.code);
        EXPECT_EQ(entry.modeCount, c.modes) << c.code;
        EXPECT_EQ(entry.controlCount, c.controls) << c.code;
    }
    EXPECT_STREQ(findFxCatalogueEntry(32).modeNames[0], "Impulse Response");
}

TEST(FxCatalogue, EngineSetDefaultsAndTempoSync) {
    for (int32_t code = kFirstEngineSetType; code <= kLastFxType; ++code) {
        SCOPED_TRACE("type " + std::to_string(code));
        const FxCatalogueEntry& entry = findFxCatalogueEntry(code);
        // Starts from sixteen zeros, so each branch names only the defaults that differ. Type 35
        // sets the first four, type 53 the first five and the other engine sets just control 0.
        std::vector<float> expected(16, 0.0f);
        if (code == 35) {
            expected[0] = 0.33333334f;
            expected[1] = 0.375f;
            expected[2] = 1.0f;
            expected[3] = 0.5f;
        } else if (code == 53) {
            expected[0] = 0.42857143f;
            for (int i = 1; i <= 4; ++i) expected[i] = 0.5f;
        } else {
            expected[0] = 0.3f;
        }
        // Compares all 16 slots, including those past the entry's controlCount.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(entry.controls[i].defaultValue, expected[i]) << "control " << i;
        EXPECT_EQ(entry.tempoSync, code == 44);
    }
}

TEST(FxCatalogue, ClassicTempoSyncFlags) {
    const std::set<int32_t> synced{15, 18, 21, 23, 24, 25, 30, 31};
    // Stops short of the engine sets, whose flags are checked in the test above, so the two tests
    // together cover each code once.
    for (int32_t code = kFirstFxType; code < kFirstEngineSetType; ++code)
        EXPECT_EQ(findFxCatalogueEntry(code).tempoSync, synced.count(code) == 1) << code;
}

TEST(FxCatalogue, GenericControlTableVariants) {
    // The flag selects the defaults only; the captions are the same in both variants. With true,
    // the first four values are those expected of type 35 above.
    const auto first = defaultControlTable(false);
    const auto second = defaultControlTable(true);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(first[i].caption, genericCaption(i));
        EXPECT_EQ(second[i].caption, genericCaption(i));
        const float firstDefault = i == 0 ? 0.3f : 0.0f;
        const float secondDefaults[4] = {0.33333334f, 0.375f, 1.0f, 0.5f};
        EXPECT_EQ(first[i].defaultValue, firstDefault) << i;
        EXPECT_EQ(second[i].defaultValue, i < 4 ? secondDefaults[i] : 0.0f) << i;
    }
}

TEST(FxDetailTables, CountsPerType) {
    struct Case {
        int32_t code;
        int32_t count;
    };
    // Unlike the entry lookup, this one does not clamp: 13 gives an empty table, where clamping to
    // 14 would give 22 items.
    std::vector<Case> cases{{14, 22}, {15, 10}, {16, 20}, {23, 12}, {24, 8}, {25, 6}, {13, 0}, {56, 0}, {-1, 0}};
    // Leaves out 23 to 25, which have tables of their own and are listed above. With the two loops
    // below, each code from 14 to 55 is checked once.
    for (int32_t code = 17; code <= 33; ++code)
        if (code < 23 || code > 25) cases.push_back({code, 0});
    for (int32_t code = 34; code <= 41; ++code) cases.push_back({code, 16});
    for (int32_t code = 42; code <= 55; ++code) cases.push_back({code, 0});
    for (const Case& c : cases) EXPECT_EQ(detailTableFor(c.code).count, c.count) << c.code;
}

TEST(FxDetailTables, EveryTableIsWellFormed) {
    // Starts and ends two codes outside the catalogue, so the empty table returned there is
    // checked for clean slots too.
    for (int32_t code = 12; code <= 57; ++code) {
        const FxDetailTable& table = detailTableFor(code);
        ASSERT_GE(table.count, 0);
        ASSERT_LE(table.count, kMaxFxDetails);
        // Runs to the full capacity, because slots past count must still hold the empty control.
        for (int i = 0; i < kMaxFxDetails; ++i) {
            const std::string where = "type " + std::to_string(code) + " item " + std::to_string(i);
            if (i < table.count) {
                expectControlWellFormed(table.items[i], where);
            } else {
                EXPECT_TRUE(isEmptyControl(table.items[i])) << where;
            }
        }
    }
}

TEST(FxDetailTables, EngineSetTableIsSharedAndStartsAtZero) {
    const FxDetailTable& shared = engineSetDetailTable();
    // The same address for all eight codes: one table is shared instead of being copied per type.
    for (int32_t code = 34; code <= 41; ++code) EXPECT_EQ(&detailTableFor(code), &shared) << code;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(shared.items[i].caption, genericCaption(i));
        EXPECT_EQ(shared.items[i].step, 1e-6f);
        EXPECT_EQ(shared.items[i].defaultValue, 0.0f) << i;
    }
    // Unlike the main controls of the same types.
    EXPECT_EQ(findFxCatalogueEntry(34).controls[0].defaultValue, 0.3f);

    FxDetailTable rebuilt;
    // Item 20 lies past the 16 that the build fills, so the old caption disappears only if the
    // build also resets the unused slots.
    rebuilt.items[20].caption = "stale";
    buildEngineSetDetailTable(rebuilt);
    EXPECT_EQ(rebuilt.count, 16);
    EXPECT_TRUE(isEmptyControl(rebuilt.items[20]));
}

TEST(FxDetailTables, StatedDefaults) {
    // The lists are as long as the tables of types 15 and 23, 10 and 12 items, so each default in
    // use is compared.
    const std::vector<float> echo{0, 0.35f, 18000, 20, 0, 15, 0, 0, 0, 1500};
    const std::vector<float> ensemble{14000, 20, 20, 62.28f, 0.17f, 0.2f, 100, 100, 100, 15, 0, 0};
    for (size_t i = 0; i < echo.size(); ++i) EXPECT_EQ(detailTableFor(15).items[i].defaultValue, echo[i]) << i;
    for (size_t i = 0; i < ensemble.size(); ++i)
        EXPECT_EQ(detailTableFor(23).items[i].defaultValue, ensemble[i]) << i;
    EXPECT_STREQ(detailTableFor(14).items[0].caption, "LOW DECAY");
    EXPECT_STREQ(detailTableFor(14).items[21].caption, "HIGH CUT");
}

// Each test runs in a process of its own under CTest, so this is the catalogue's first use there.
TEST(FxCatalogue, ConcurrentFirstUseBuildsOneTable) {
    // Eight threads match the eight codes 34 to 41 that share the engine set table; the entry
    // lookups use codes 14 to 21.
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed.
    std::vector<const FxCatalogueEntry*> entries(kThreads);
    std::vector<const FxDetailTable*> tables(kThreads);
    std::vector<std::thread> threads;
    // t is captured by value, as the loop changes it while earlier threads may still be running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            entries[t] = &findFxCatalogueEntry(14 + t);
            tables[t] = &detailTableFor(34 + t);
        });
    // The results may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        // If two threads had each built a table, some pointers would not lie at their offset from
        // the entry for 14.
        EXPECT_EQ(entries[t], &findFxCatalogueEntry(14) + t);
        EXPECT_EQ(tables[t], &engineSetDetailTable());
        EXPECT_STREQ(entries[t]->modeNames[0], findFxCatalogueEntry(14 + t).modeNames[0]);
    }
}
