// Engine-set descriptors: one well-formed layout per type and mode, the stated layouts, and the mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "effects/slot/EffectDescriptor.h"
#include "effects/slot/FxCatalogue.h"
#include "effects/slot/SlotSettings.h"

using namespace kv25;

namespace {

// An unused item is not all zero: its maximum is 1. Captions and units are compared by content
// through string_view, so they must point at real strings even when empty, as a null pointer would
// be undefined behaviour.
bool isEmptyItem(const DescriptorItem& item) {
    return std::string_view(item.caption).empty() && std::string_view(item.unit).empty() && item.minimum == 0.0f &&
           item.maximum == 1.0f && item.defaultValue == 0.0f && item.shape == 0.0f;
}

void expectEmpty(const EffectDescriptor& d) {
    EXPECT_STREQ(d.displayName, "");
    EXPECT_EQ(d.count, 0);
    // Walks the whole fixed array rather than the first count items, so a leftover in an unused
    // place fails too.
    for (const DescriptorItem& item : d.items) EXPECT_TRUE(isEmptyItem(item));
}

// Builds a descriptor for each mode the catalogue lists and hands it to the callback. A fatal
// ASSERT inside a callback returns from that callback only, so the loop goes on with the next
// mode.
template <typename F>
void forEachEngineSetMode(F&& f) {
    for (int32_t type = kFirstEngineSetType; type <= kLastFxType; ++type)
        for (int32_t mode = 0; mode < findFxCatalogueEntry(type).modeCount; ++mode) {
            // Declared inside the loop body so that its scope covers the callback: a failure in
            // there is reported with the type and mode that caused it.
            SCOPED_TRACE("type " + std::to_string(type) + " mode " + std::to_string(mode));
            f(type, mode, buildEffectDescriptor(type, mode));
        }
}

std::array<float, 16> filled16(float x) {
    std::array<float, 16> a;
    a.fill(x);
    return a;
}

std::array<float, 24> filled24(float x) {
    std::array<float, 24> a;
    a.fill(x);
    return a;
}

}  // namespace

TEST(EffectDescriptor, DefaultIsTheEmptyDescriptor) {
    expectEmpty(EffectDescriptor{});
    // Classic and uncatalogued codes keep it.
    for (int32_t type : {14, 15, 23, 31, 33, 13, 56}) {
        SCOPED_TRACE(type);
        expectEmpty(buildEffectDescriptor(type, 0));
    }
    // Starts at 7 so that a mapping which skipped unused places would be caught: with a count of 0
    // it still has to write 0 everywhere.
    std::array<float, kMaxDescriptorItems> values;
    values.fill(7.0f);
    mapDescriptor(EffectDescriptor{}, filled16(0.5f), filled24(0.5f), values);
    for (float v : values) EXPECT_EQ(v, 0.0f);
}

TEST(EffectDescriptor, EveryEngineSetModeHasAWellFormedLayout) {
    forEachEngineSetMode([](int32_t type, int32_t, const EffectDescriptor& d) {
        ASSERT_NE(d.displayName, nullptr);
        EXPECT_FALSE(std::string_view(d.displayName).empty());
        ASSERT_GE(d.count, 1);
        // Items past 16 follow detail controls, which only types 34..41 have.
        ASSERT_LE(d.count, type <= kLastEngineSetDetailType ? kMaxDescriptorItems : 16);
        for (int i = 0; i < kMaxDescriptorItems; ++i) {
            const DescriptorItem& item = d.items[i];
            if (i >= d.count) {
                EXPECT_TRUE(isEmptyItem(item)) << i;
                continue;
            }
            EXPECT_FALSE(std::string_view(item.caption).empty()) << i;
            EXPECT_LT(item.minimum, item.maximum) << i;
            // The default is 0 even where the range starts above 0, as with a crossover of 20 to
            // 4000 Hz, so it can't be read as a value inside the range.
            EXPECT_EQ(item.defaultValue, 0.0f) << i;
            // An exponential sweep needs a positive start.
            if (item.shape < 0.0f) {
                EXPECT_GT(item.minimum, 0.0f) << i;
            }
        }
    });
}

TEST(EffectDescriptor, DisplayNamesComeFromTheModeUnlessTheTypeHasItsOwn) {
    const std::vector<int32_t> ownNames{40, 41, 42, 46, 52, 53, 54};
    forEachEngineSetMode([&](int32_t type, int32_t mode, const EffectDescriptor& d) {
        // Listed types are left out of the comparison with the catalogue; the literal names below
        // cover four of them.
        const bool own = std::find(ownNames.begin(), ownNames.end(), type) != ownNames.end();
        const char* modeName = findFxCatalogueEntry(type).modeNames[mode];
        if (!own) {
            EXPECT_STREQ(d.displayName, modeName);
        }
    });
    EXPECT_STREQ(buildEffectDescriptor(40, 0).displayName, "Linked Power Bands");
    EXPECT_STREQ(buildEffectDescriptor(40, 1).displayName, "Linked Level Bands");
    EXPECT_STREQ(buildEffectDescriptor(41, 1).displayName, "First Tap High Pass");
    EXPECT_STREQ(buildEffectDescriptor(42, 0).displayName, "Resonant Phase");
    EXPECT_STREQ(buildEffectDescriptor(46, 1).displayName, "Analytic Shift");
}

// Each row checks the item count and one item of a layout. The values compare exactly, since
// ranges and shapes are plain constants that must arrive unchanged.
TEST(EffectDescriptor, StatedLayouts) {
    struct Case {
        int32_t type;
        int32_t mode;
        int32_t count;
        int32_t item;  // one item checked
        const char* caption;
        const char* unit;
        float minimum;
        float maximum;
        float shape;
    };
    const Case cases[] = {
        {40, 0, 32, 16, "LOW CROSSOVER", "Hz", 20, 4000, -1},
        {40, 1, 32, 31, "MAX CUT", "dB", 0, 60, 0},
        {34, 6, 29, 28, "SILENCE GATE", "", 0, 1, 0},
        {35, 6, 1, 0, "LEVEL", "%", 0, 100, 0},
        {47, 0, 3, 0, "CUTOFF", "Hz", 8.175799f, 22093.889f, -1},
        {47, 11, 3, 2, "DRIVE", "%", 0, 100, 0},
        {47, 12, 4, 3, "LOOP COLOUR", "%", 0, 100, 0},
        {47, 13, 4, 0, "VOWEL", "%", 0, 100, 0},
        {45, 4, 7, 0, "LEFT", "ms", 1, 4000, -1},
        {45, 5, 7, 0, "LEFT", "QN", 0.0078125f, 8, -1},
        {46, 1, 10, 5, "TIME", "QN", 0.0078125f, 8, -1},
        {38, 6, 10, 1, "AUTO GAIN", "", 0, 1, 0},
        {38, 7, 10, 1, "TRIANGLE", "", 0, 1, 0},
        {53, 0, 6, 0, "VOICES", "", 1, 8, 0},
        {49, 0, 2, 0, "CARRIER", "Hz", 8.175799f, 22093.889f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
        const EffectDescriptor d = buildEffectDescriptor(c.type, c.mode);
        EXPECT_EQ(d.count, c.count);
        // An index at or past a wrong, smaller count still lies inside the fixed array, where it
        // meets an empty item, so the checks below fail by value instead of reading out of bounds.
        const DescriptorItem& item = d.items[static_cast<size_t>(c.item)];
        EXPECT_STREQ(item.caption, c.caption);
        EXPECT_STREQ(item.unit, c.unit);
        EXPECT_EQ(item.minimum, c.minimum);
        EXPECT_EQ(item.maximum, c.maximum);
        EXPECT_EQ(item.shape, c.shape);
    }
}

// Type 35 shows two settings tables through its descriptor: mode 2 the plate table, mode 3 the
// band dynamics table. Ranges come from the table, curves from the short lists here, such as shape
// 3 for plate item 0.
TEST(EffectDescriptor, TankAndBandModesCopyTheSettingsTables) {
    struct Case {
        int32_t mode;
        const CatalogueControl* table;
        int32_t count;
        std::map<int, float> shapes;  // items with a curve; every other item is linear
    };
    const Case cases[] = {
        {2, PlateParameterTable.data(), kPlateParameterCount, {{0, 3.0f}, {3, 6.0f}, {4, 6.0f}}},
        {3, BandDynamicsParameterTable.data(), kBandDynamicsParameterCount,
         {{2, 9.75f}, {3, 9.75f}, {7, 9.75f}, {8, 9.75f}, {12, 9.75f}, {13, 9.75f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const EffectDescriptor d = buildEffectDescriptor(35, c.mode);
        ASSERT_EQ(d.count, c.count);
        for (int i = 0; i < c.count; ++i) {
            // Captions and units as in the settings tables, leading blank included.
            EXPECT_STREQ(d.items[i].caption, c.table[i].caption) << i;
            EXPECT_STREQ(d.items[i].unit, c.table[i].unit) << i;
            EXPECT_EQ(d.items[i].minimum, c.table[i].minimum) << i;
            EXPECT_EQ(d.items[i].maximum, c.table[i].maximum) << i;
            const auto shaped = c.shapes.find(i);
            // An item without an entry in the map must be linear, which is shape 0.
            EXPECT_EQ(d.items[i].shape, shaped == c.shapes.end() ? 0.0f : shaped->second) << i;
        }
    }
}

// -3 falls on the first mode and 99 on the last, so a mode number out of range still gives a full
// layout. The names tell the two ends apart.
TEST(EffectDescriptor, ModeOutsideTheEntryIsClamped) {
    const EffectDescriptor low = buildEffectDescriptor(47, -3);
    const EffectDescriptor high = buildEffectDescriptor(47, 99);
    EXPECT_STREQ(low.displayName, "Ladder 6");
    EXPECT_EQ(low.count, 3);
    EXPECT_STREQ(high.displayName, "Vocal Bands");
    EXPECT_EQ(high.count, 4);
}

// Both ends are compared without tolerance, as an exponential or expm1 curve could miss the
// maximum by a rounding step. Past the count the mapped value is 0 even at full travel, although
// an empty item's maximum is 1.
TEST(DescriptorMapping, EndsGiveTheRangeWhateverTheShape) {
    forEachEngineSetMode([](int32_t, int32_t, const EffectDescriptor& d) {
        std::array<float, kMaxDescriptorItems> atZero{}, atOne{};
        mapDescriptor(d, filled16(0.0f), filled24(0.0f), atZero);
        mapDescriptor(d, filled16(1.0f), filled24(1.0f), atOne);
        for (int i = 0; i < kMaxDescriptorItems; ++i) {
            EXPECT_EQ(atZero[i], i < d.count ? d.items[i].minimum : 0.0f) << i;
            EXPECT_EQ(atOne[i], i < d.count ? d.items[i].maximum : 0.0f) << i;
        }
    });
}

// The quarter case gives 1 x 10000^0.25 = 10, the linear one -24 + 48 x 0.25 = -12. Non-finite
// travel counts as 0, so infinity lands on the minimum, not on the maximum.
TEST(DescriptorMapping, CurvesAtMidTravel) {
    struct Case {
        const char* what;
        DescriptorItem item;
        float x;
        float expected;
        float tolerance;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        // Geometric mean of 10 and 22000 Hz.
        {"exponential", {"", "", 10, 22000, 0, -1}, 0.5f, 469.0416f, 0.001f},
        {"exponential quarter", {"", "", 1, 10000, 0, -1}, 0.25f, 10.0f, 1e-5f},
        {"linear", {"", "", -24, 24, 0, 0}, 0.25f, -12.0f, 0},
        // 200 x expm1(1.5) / expm1(3) = 200 x 3.4816891 / 19.0855369 = 36.485105.
        {"expm1 shape 3", {"", "", 0, 200, 0, 3}, 0.5f, 36.485105f, 1e-4f},
        // A negative shape over a range starting at 0 cannot sweep exponentially: linear.
        {"negative shape from 0", {"", "", 0, 100, 0, -1}, 0.5f, 50.0f, 0},
        {"below 0 clamps", {"", "", 20, 20000, 0, -1}, -2.0f, 20.0f, 0},
        {"above 1 clamps", {"", "", 20, 20000, 0, -1}, 7.0f, 20000.0f, 0},
        {"NaN counts as 0", {"", "", 0.5f, 15, 0, 5}, nan, 0.5f, 0},
        {"infinity counts as 0", {"", "", -60, 24, 0, 0}, inf, -60.0f, 0},
    };
    // A tolerance of 0 demands the exact value, and a NaN result fails whatever the tolerance.
    for (const Case& c : cases) EXPECT_NEAR(mapDescriptorItem(c.item, c.x), c.expected, c.tolerance) << c.what;
}

// Main controls drive items 0 to 15 and detail k drives item 16 + k. Opposite settings on the two
// groups show which one an item listens to.
TEST(DescriptorMapping, ItemsPastSixteenFollowTheDetailControls) {
    // Type 40 starts its crossovers at their minimum while the details sit at their default of 0.
    const EffectDescriptor d = buildEffectDescriptor(40, 0);
    std::array<float, kMaxDescriptorItems> values{};
    mapDescriptor(d, filled16(1.0f), makeSlotSettings(40).details, values);
    EXPECT_EQ(values[15], 100.0f);  // AMOUNT, main control 15 at 1
    EXPECT_EQ(values[16], 20.0f);   // LOW CROSSOVER, detail 0 at 0
    EXPECT_EQ(values[31], 0.0f);    // MAX CUT, detail 15 at 0

    std::array<float, 24> details = filled24(0.0f);
    // Only detail 1 moves, so item 17 goes to its maximum while its neighbour, item 16, stays at
    // its minimum.
    details[1] = 1.0f;
    mapDescriptor(d, filled16(0.0f), details, values);
    EXPECT_EQ(values[17], 18000.0f);  // HIGH CROSSOVER
    EXPECT_EQ(values[16], 20.0f);
}
