// Invariants of the parameter catalogue, its lookups and its value scaling.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "presets/ParameterCatalogue.h"

namespace {

// Checks a fixed parameter table against literal counts, ranges and names, then the functions that
// look up rows and scale their values. Sweeps take rows by position; single rows are fetched by
// number through rowByNumber, which records a failure for an unknown number and falls back to row
// 0 so that the reference stays valid. Most expectations are tied to the table's exact content, so
// adding a row or changing its steps means updating several of them. Floats are compared exactly,
// not within a tolerance.
const CatalogueRow& rowByNumber(int32_t number) {
    const int i = catalogueIndexOfNumber(number);
    EXPECT_GE(i, 0) << number;
    return ParameterCatalogue[i < 0 ? 0 : i];
}

TEST(Catalogue, NumbersAscendAndSplitIntoLegacyAndPlusRows) {
    // Strictly ascending, so no number occurs twice.
    for (int i = 1; i < kParameterCount; ++i) EXPECT_LT(ParameterCatalogue[i - 1].number, ParameterCatalogue[i].number) << i;
    for (int i = 0; i < kLegacyParameterCount; ++i) {
        EXPECT_GE(ParameterCatalogue[i].number, 1);
        EXPECT_LE(ParameterCatalogue[i].number, 425);
    }
    // The second part starts at row 288, so the last row, 414, has number 500 + (414 - 288) = 626.
    for (int i = kLegacyParameterCount; i < kParameterCount; ++i)
        EXPECT_EQ(ParameterCatalogue[i].number, 500 + (i - kLegacyParameterCount));  // no gap from 500 to 626
}

TEST(Catalogue, KeysAreDistinctAndPlusKeysFollowTheNumber) {
    std::set<uint32_t> keys;
    uint32_t smallest = UINT32_MAX, largest = 0;
    for (int i = 0; i < kParameterCount; ++i) {
        const CatalogueRow& r = ParameterCatalogue[i];
        EXPECT_TRUE(keys.insert(r.key).second) << r.number;
        // Below 2^31, so that a key also fits a signed 32-bit integer without turning negative.
        EXPECT_LT(r.key, 1u << 31) << r.number;
        if (i < kLegacyParameterCount) {
            smallest = std::min(smallest, r.key);
            largest = std::max(largest, r.key);
        } else if (r.number <= 503) {
            // Rows 500 to 503 have keys of their own base; from 504 on another base applies, so
            // 626 gives 1802620000 + 122.
            EXPECT_EQ(r.key, 1802502000u + uint32_t(r.number - 500));
        } else {
            EXPECT_EQ(r.key, 1802620000u + uint32_t(r.number - 504));
        }
    }
    EXPECT_EQ(smallest, 12219u);
    EXPECT_EQ(largest, 2115514883u);
    // Signed and unsigned orderings agree because every key stays positive as int32.
    EXPECT_GT(int32_t(largest), 0);
}

TEST(Catalogue, StepCountCensus) {
    std::map<int32_t, int> census;
    for (const CatalogueRow& r : ParameterCatalogue) ++census[r.steps];
    // Pairs of step count and number of rows, 415 rows together; 0 marks a continuous row. The
    // maps must be equal, so a step count not listed here fails too.
    const std::map<int32_t, int> expected = {{0, 302}, {2, 67}, {3, 4}, {4, 5}, {5, 1}, {7, 21}, {8, 6}, {11, 8}, {19, 1}};
    EXPECT_EQ(census, expected);
    // There are 21 of these rows with 7 steps each, and the census has 21 rows with 7 steps, so
    // the two groups are the same.
    int shapeRows = 0;
    for (const CatalogueRow& r : ParameterCatalogue)
        if (r.section <= 5 && std::strstr(r.name, "SHAPE") != nullptr) {
            ++shapeRows;
            EXPECT_EQ(r.steps, 7) << r.number;
        }
    EXPECT_EQ(shapeRows, 21);
}

// Which rows are stepped, and over which range.
TEST(Catalogue, SteppedRowsAndTheirRanges) {
    // Compares whole names, unlike the strstr test for the shape rows.
    const auto named = [](const CatalogueRow& r, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (std::strcmp(r.name, n) == 0) return true;
        return false;
    };
    const auto range = [](const CatalogueRow& r, float lo, float hi) { return r.minimum == lo && r.maximum == hi; };
    for (const CatalogueRow& r : ParameterCatalogue) {
        bool ok = true;
        // steps is the number of positions, both ends included: 11 positions over 0 to 10 lie 1
        // apart, 5 over the same range 2.5 apart.
        switch (r.steps) {
            case 0: break;
            case 2: ok = std::strcmp(r.name, "ON") == 0 ? range(r, 0, 10) : range(r, 0, 1); break;
            case 3: ok = named(r, {"FILTER MODEL", "FM ROUTE", "RING PAIR", "GLIDE MODE"}) && range(r, 0, 2); break;
            case 4:
                ok = (named(r, {"STACK VOICES"}) && range(r, 1, 4)) ||
                     (named(r, {"MOTION 1 SOURCE", "MOTION 2 SOURCE", "MOTION 3 SOURCE", "MOTION 4 SOURCE"}) && range(r, 0, 3));
                break;
            // The space inside FIL TER belongs to the stored name; the comparison would miss the
            // row without it.
            case 5: ok = named(r, {"GLOBAL FIL TER TYPE"}) && range(r, 0, 10); break;
            case 7: ok = std::strstr(r.name, "SHAPE") != nullptr && r.section <= 5 && range(r, 0, 10); break;
            case 8:
                ok = named(r, {"MOTION 1 DESTINATION", "MOTION 2 DESTINATION", "MOTION 3 DESTINATION",
                               "MOTION 4 DESTINATION", "DELAY LEFT TIME", "DELAY RIGHT TIME"}) && range(r, 0, 7);
                break;
            case 11:
                ok = named(r, {"NOTE OSC 1", "NOTE OSC 2", "NOTE OSC 3", "NOTE OSC 4", "OCT OSC 1", "OCT OSC 2",
                               "OCT OSC 3", "OCT OSC 4"}) && range(r, 0, 10);
                break;
            // 24 - 6 + 1 = 19, so every whole number in the range is a position.
            case 19: ok = named(r, {"VOICE POOL"}) && range(r, 6, 24); break;
            // A new step count needs its own case here as well as an entry in the census.
            default: ok = false;
        }
        EXPECT_TRUE(ok) << r.number << " " << r.name << " steps " << r.steps;
    }
}

// Rows whose scale runs downwards: minimum 10, maximum -10.
bool isPanDepth(const CatalogueRow& r) {
    // Listed by number and not derived from minimum > maximum, so that another row whose range got
    // turned round fails the range test below.
    return r.number == 268 || r.number == 342 || r.number == 335 || r.number == 316;
}

TEST(Catalogue, DefaultsLieInRangeAndOnAStep) {
    int inverted = 0;
    for (const CatalogueRow& r : ParameterCatalogue) {
        if (isPanDepth(r)) {
            ++inverted;
            EXPECT_EQ(r.minimum, 10.0f);
            EXPECT_EQ(r.maximum, -10.0f);
            // The default is the stored minimum, which is normalised 0 although it is the highest
            // value.
            EXPECT_EQ(r.defaultValue, 10.0f);
            EXPECT_EQ(std::string(r.name).substr(0, 4), "LFO ");
            EXPECT_NE(std::strstr(r.name, "PAN DEPTH"), nullptr);
        } else {
            EXPECT_LE(r.minimum, r.defaultValue) << r.number;
            EXPECT_LE(r.defaultValue, r.maximum) << r.number;
        }
        if (r.steps >= 2) {
            bool onStep = false;
            // Compares bit patterns, which is stricter than ==: 0.0f and -0.0f would differ. A
            // stepped default must therefore be stored exactly as stepPosition computes it.
            for (int32_t j = 0; j < r.steps; ++j)
                onStep |= std::bit_cast<uint32_t>(stepPosition(r, j)) == std::bit_cast<uint32_t>(r.defaultValue);
            EXPECT_TRUE(onStep) << r.number << " " << r.name;
        }
    }
    EXPECT_EQ(inverted, 4);
}

TEST(Catalogue, OnlyMidiChannelIsIntegerValued) {
    int count = 0;
    // The flag adds 1 for each row that has it.
    for (const CatalogueRow& r : ParameterCatalogue) count += r.integerValued;
    EXPECT_EQ(count, 1);
    const CatalogueRow& midi = rowByNumber(117);
    EXPECT_TRUE(midi.integerValued);
    EXPECT_STREQ(midi.name, "MIDI CHANNEL");
    EXPECT_EQ(midi.minimum, -1.0f);
    EXPECT_EQ(midi.maximum, 15.0f);
    EXPECT_EQ(midi.defaultValue, -1.0f);
}

TEST(Catalogue, SectionSizesAndNames) {
    std::map<int64_t, int> sections;
    for (const CatalogueRow& r : ParameterCatalogue) {
        ++sections[r.section];
        const size_t len = std::strlen(r.name);
        if (r.number != 60 && r.number != 61) {  // "DelayL" and "DelayR" keep their mixed case
            // 26 characters at most, without the terminating zero.
            EXPECT_LE(len, 26u) << r.number;
            for (const char* c = r.name; *c; ++c) EXPECT_FALSE(*c >= 'a' && *c <= 'z') << r.name;
        }
    }
    const std::map<int64_t, int> expected = {{1, 52}, {2, 52}, {3, 52}, {4, 52}, {5, 45}, {6, 141}, {7, 21}};
    EXPECT_EQ(sections, expected);
    // Rows that the naming rule of oscillator sections 2 to 4 treats specially.
    const std::map<int32_t, std::string> names = {
        {80, "FIL 2 LP"},       {376, "FIL 2 LP"},       {371, "FIL 2 LP2"},     {355, "FIL 3 LP2"},
        {328, "FIL 4 LP2"},     {257, "RES1 LP"},        {259, "RES1 LP"},       {349, "RES2 HP"},
        {357, "RES3 HP"},       {324, "RES4 HP"},        {381, "FIL ENV2 ONOFF"}, {397, "FIL 3 ENVONOFF"},
        {387, "FIL 4 ENVONOFF"}, {271, "ON"},            {400, "PAN"},           {276, "A2 AMP"},
        {339, "RES2 LP2"},      {425, "SFIL 3"},         {500, "ENHANCED"},      {626, "ANALOG OSC 4 FINE"},
        {110, "GLOBAL LFO CUTOFF"}, {252, "GLOBAL LFO CUTOFF"}};
    // Numbers 80 and 376 share a name, so a name does not identify a row; the number and the key
    // do.
    for (const auto& [number, name] : names) EXPECT_STREQ(rowByNumber(number).name, name.c_str()) << number;
}

TEST(Catalogue, LookupByNumberAndKey) {
    // Covers a number below the table, a gap within the first part, the gap between the parts, and
    // numbers past the end.
    for (const int32_t missing : {0, 2, 426, 450, 499, 627, 1000, -1}) EXPECT_EQ(catalogueIndexOfNumber(missing), -1) << missing;
    EXPECT_EQ(catalogueIndexOfNumber(1), 0);
    // The last row of the first part; 500 follows directly at 288 although the numbers jump.
    EXPECT_EQ(catalogueIndexOfNumber(425), 287);
    EXPECT_EQ(catalogueIndexOfNumber(500), 288);
    EXPECT_EQ(catalogueIndexOfNumber(626), 414);
    EXPECT_EQ(catalogueIndexOfKey(12219u), 0);
    EXPECT_EQ(catalogueIndexOfKey(1802620122u), 414);
    // Includes the direct neighbours of the newer key blocks: one past the key of 503, one before
    // that of 504 and one past that of 626.
    for (const uint32_t missing : {0u, 1u, 1802502004u, 1802619999u, 1802620123u, 649154949u})
        EXPECT_EQ(catalogueIndexOfKey(missing), -1) << missing;
    for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(catalogueIndexOfKey(ParameterCatalogue[i].key), i);
}

TEST(Catalogue, DownwardScaleOfPanDepth) {
    const CatalogueRow& r = rowByNumber(268);
    EXPECT_STREQ(r.name, "LFO 1 PAN DEPTH");
    EXPECT_EQ(denormalise(r, 0.0f), 10.0f);
    EXPECT_EQ(denormalise(r, 1.0f), -10.0f);
    // 10 + 0.25 * (-10 - 10) = 5; the negative span makes the usual formula run downwards.
    EXPECT_EQ(denormalise(r, 0.25f), 5.0f);
    EXPECT_EQ(normalise(r, 5.0f), 0.25f);
    EXPECT_EQ(normalise(r, 10.0f), 0.0f);
    EXPECT_EQ(normalise(r, -10.0f), 1.0f);
    // The stored bounds are the wrong way round for a plain clamp, so the function has to treat
    // -10 as the low end and 10 as the high one.
    EXPECT_EQ(clampToRange(r, 15.0f), 10.0f);
    EXPECT_EQ(clampToRange(r, -15.0f), -10.0f);
    EXPECT_EQ(clampToRange(r, 3.0f), 3.0f);
}

TEST(Catalogue, ScalingClampsOutsideZeroToOne) {
    const CatalogueRow& trim = rowByNumber(503);  // OUTPUT TRIM, -18 to 6
    EXPECT_EQ(denormalise(trim, -0.5f), -18.0f);
    EXPECT_EQ(denormalise(trim, 2.0f), 6.0f);
    EXPECT_EQ(normalise(trim, 100.0f), 1.0f);
    EXPECT_EQ(normalise(trim, -100.0f), 0.0f);
    // (-14 + 18) / (6 + 18) = 4 / 24, computed in double and rounded once to float; the function
    // must give the same float.
    EXPECT_EQ(normalise(trim, -14.0f), float(4.0 / 24.0));
}

TEST(Catalogue, SteppedRowsSnapToTheirPositions) {
    const CatalogueRow& on = rowByNumber(1);
    EXPECT_EQ(snapNormalised(on, 0.5f), 1.0f);  // halves go up
    EXPECT_EQ(denormalise(on, 0.5f), 10.0f);
    // With two positions, anything below 0.5 goes to the lower one.
    EXPECT_EQ(denormalise(on, 0.49f), 0.0f);
    EXPECT_EQ(stepPosition(on, 0), 0.0f);
    EXPECT_EQ(stepPosition(on, 1), 10.0f);

    const CatalogueRow& pool = rowByNumber(587);
    EXPECT_STREQ(pool.name, "VOICE POOL");
    for (int32_t j = 0; j < pool.steps; ++j) EXPECT_EQ(stepPosition(pool, j), float(6 + j));
    // 12 normalises to 6 / 18, which a float cannot hold exactly. The value still comes back as 12
    // because denormalise snaps to step 6 first.
    EXPECT_EQ(denormalise(pool, normalise(pool, 12.0f)), 12.0f);
    EXPECT_EQ(denormalise(pool, 1.0f), 24.0f);

    const CatalogueRow& shape = rowByNumber(250);
    EXPECT_STREQ(shape.name, "SHAPE OSC 1");
    // Step 2 of 7 over 0 to 10 is 10 * 2 / 6, about 3.33.
    EXPECT_EQ(shape.defaultValue, stepPosition(shape, 2));
    EXPECT_EQ(nearestStep(shape, normalise(shape, shape.defaultValue)), 2);
    EXPECT_EQ(denormalise(shape, normalise(shape, shape.defaultValue)), shape.defaultValue);
    // 0.3 * 6 = 1.8, nearest to step 2, and step 2 lies at 2 / 6.
    EXPECT_EQ(snapNormalised(shape, 0.3f), float(2.0 / 6.0));

    const CatalogueRow& continuous = rowByNumber(501);  // WARMTH
    // Without steps there is nothing to snap to, so the value passes unchanged and only the limits
    // 0 and 1 apply.
    EXPECT_EQ(snapNormalised(continuous, 0.123f), 0.123f);
    EXPECT_EQ(snapNormalised(continuous, 1.5f), 1.0f);
}

}  // namespace
