// The factory sound tables: analog overrides, the legacy sets, the stated values, and the tables' own form.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FactoryTestSupport.h"
#include "factory/FactorySoundTables.h"

namespace {

using namespace factorytest;

// Row numbers come out in catalogue order, and a value counts as overridden when its bits differ
// from the row's default. The intersections further down rely on these lists being in ascending
// order.
std::vector<int32_t> analogOverrides(size_t index) { return numbersOffDefault(bank()[index]); }

// Two things are pinned for the presets at indices 1 to 31: how many rows each one overrides, and
// how many different rows they override between them. Index 0 is left out, so counts[0] belongs to
// preset 1.
TEST(AnalogSounds, OverrideEightyTwoRowsTwentyOneToFortyNineAtATime) {
    // Entries per preset, indices 1 to 31.
    const size_t counts[31] = {21, 22, 25, 27, 26, 26, 24, 25, 34, 47, 37, 42, 38, 42, 41, 48,
                               45, 49, 42, 41, 43, 44, 46, 42, 43, 45, 43, 44, 24, 29, 25};
    std::set<int32_t> rows;
    for (size_t i = 1; i < 32; ++i) {
        const std::vector<int32_t> over = analogOverrides(i);
        EXPECT_EQ(over.size(), counts[i - 1]) << bank()[i].preset.name;
        // Row 500 has to stay at its default in each of these presets.
        EXPECT_FALSE(std::count(over.begin(), over.end(), 500)) << bank()[i].preset.name;
        // The set drops repeats, so a row overridden by several presets counts once towards the
        // 82.
        rows.insert(over.begin(), over.end());
    }
    EXPECT_EQ(rows.size(), 82u);
}

// For each run of neighbouring presets, this derives which rows all of them override and which of
// those rows also hold one common value, then compares both lists with the stated ones. Adding or
// moving a preset means adjusting the index ranges as well as the lists.
TEST(AnalogSounds, EachCategoryShareMatchesItsSounds) {
    // Both first and last belong to the range. The rows of sameInEvery are a subset of
    // overriddenInEvery, because only rows that survive the intersection are examined for a common
    // value.
    struct Share {
        size_t first;
        size_t last;
        std::vector<std::pair<int32_t, float>> sameInEvery;
        std::vector<int32_t> overriddenInEvery;
    };
    const Share shares[] = {
        {1, 8, {{55, 6.5f}, {200, 5.2f}, {211, 8.5f}, {503, -8.0f}, {518, 1.0f}},
         {32, 55, 93, 200, 208, 211, 256, 325, 337, 372, 503, 504, 506, 518, 556, 559}},
        {9, 20,
         {{165, -0.6f}, {204, 9.4f}, {400, 0.6f}, {404, 9.4f}, {405, 9.4f}, {407, 9.4f}, {516, 1.0f}, {522, 65.0f},
          {531, 3.0f}, {532, 30.0f}, {536, 16.0f}},
         {15, 32, 55, 93, 165, 200, 204, 211, 337, 400, 404, 405, 407, 503, 504, 506, 516, 519, 520, 521, 522, 528,
          531, 532, 534, 536, 579}},
        {21, 28,
         {{115, 0.365f}, {204, 9.5f}, {404, 9.5f}, {405, 9.5f}, {407, 9.5f}, {506, 1.2f}, {516, 1.0f}, {522, 65.0f},
          {552, 24.0f}, {555, 16.0f}},
         {15, 32, 93, 115, 200, 204, 208, 211, 337, 372, 404, 405, 407, 505, 506, 511, 514, 516, 519, 522, 528, 530,
          536, 552, 555, 571, 575, 577, 579}},
        {29, 31, {{325, 4.0f}, {512, 2.0f}, {575, 13.0f}, {579, 12.0f}, {586, 65.0f}},
         {32, 93, 200, 208, 211, 325, 333, 337, 356, 366, 372, 503, 504, 512, 567, 575, 579, 586}},
    };
    for (const Share& s : shares) {
        // The list starts as the first preset's overrides and can only shrink. For presets 1 to 8
        // it begins with 21 rows; 272, 313, 333, 366 and 624 drop out on the way, which leaves the
        // 16 stated.
        std::vector<int32_t> every = analogOverrides(s.first);
        for (size_t i = s.first + 1; i <= s.last; ++i) {
            const std::vector<int32_t> over = analogOverrides(i);
            std::vector<int32_t> both;
            // std::set_intersection needs both inputs sorted and an output that overlaps neither
            // of them, hence the separate vector that is assigned back afterwards.
            std::set_intersection(every.begin(), every.end(), over.begin(), over.end(), std::back_inserter(both));
            every = both;
        }
        EXPECT_EQ(every, s.overriddenInEvery) << bank()[s.first].category;

        std::vector<std::pair<int32_t, float>> same;
        for (const int32_t n : every) {
            const float v = valueOf(bank()[s.first], n);
            bool all = true;
            // Values are compared by bits with those of the range's first preset. Row 503, for
            // example, is overridden in all of 9 to 20 but missing from their common values, so at
            // least one preset there sets it differently.
            for (size_t i = s.first; i <= s.last; ++i) all = all && bits(valueOf(bank()[i], n)) == bits(v);
            if (all) same.emplace_back(n, v);
        }
        EXPECT_EQ(same, s.sameInEvery) << bank()[s.first].category;
    }
}

// The name is asserted before the values, so a reordered bank is reported as such and not as a
// series of wrong numbers.
TEST(AnalogSounds, StudioFoundationHoldsItsListAndDefaultsElsewhere) {
    const FactoryPresetRecord& r = bank()[1];
    ASSERT_EQ(r.preset.name, "Studio Foundation");
    EXPECT_EQ(valueOf(r, 503), -8.0f);
    EXPECT_EQ(valueOf(r, 518), 1.0f);
    EXPECT_EQ(valueOf(r, 624), 2.0f);
    const std::vector<int32_t> listed = {32,  55,  93,  200, 208, 211, 256, 272, 313, 325, 333,
                                         337, 366, 372, 503, 504, 506, 518, 556, 559, 624};
    // Comparing the whole list covers the defaults too: an override in any row that is not listed
    // would add a number and fail.
    EXPECT_EQ(analogOverrides(1), listed);
}

// Each of the six rows is looked up in all 31 presets from index 1 on. The expected result is true
// at index 30 alone, so the test fails both when Solar Brass loses an override and when another of
// these presets gains one.
TEST(AnalogSounds, SolarBrassAloneOverridesItsSixRows) {
    const FactoryPresetRecord& r = bank()[30];
    ASSERT_EQ(r.preset.name, "Solar Brass");
    EXPECT_EQ(valueOf(r, 588), 160.0f);
    EXPECT_EQ(valueOf(r, 625), -7.0f);
    for (const int32_t n : {23, 41, 133, 215, 588, 625})
        for (size_t i = 1; i < 32; ++i) {
            const bool overridden = bits(valueOf(bank()[i], n)) != bits(rowOf(n).defaultValue);
            EXPECT_EQ(overridden, i == 30) << bank()[i].preset.name << " row " << n;
        }
}

// Rows 512 and 534 are not among those overridden throughout presets 21 to 28, so the category
// test above does not cover the values this preset gives them.
TEST(AnalogSounds, InterstellarGrainHoldsItsRatioAndInterval) {
    const FactoryPresetRecord& r = bank()[28];
    ASSERT_EQ(r.preset.name, "Interstellar Grain");
    EXPECT_EQ(bits(valueOf(r, 512)), bits(7.2f));
    EXPECT_EQ(bits(valueOf(r, 534)), bits(2.5f));
}

// The totals come to 186 and 36. An entry that merely repeated its row's default would not be
// counted, so these sums also show that no entry is idle.
TEST(LegacySounds, BaseSetAndIntDifferFromInitWhereTheirListsSay) {
    // Among rows 1 to 425 the base set names 182 rows and "001 / INT" 32, all off their defaults;
    // the four rows of the legacy rule come on top.
    EXPECT_EQ(numbersOffDefault(bank()[kLegacyBaseSetExample]).size(), 182u + 4u);
    EXPECT_EQ(numbersOffDefault(bank()[32]).size(), 32u + 4u);
}

// Presets 43, 44 and 159 are compared pairwise. The last two hold identical values, and 43 departs
// from both in row 145 alone, with 0.3 against 0. Only values are compared, so ids and names may
// differ.
TEST(LegacySounds, OnlyFxStereoSetsCopyFourApart) {
    const FactoryPresetRecord& copy4 = bank()[43];
    ASSERT_EQ(copy4.preset.name, "012 / (Copy 4) INT");
    EXPECT_EQ(differingNumbers(copy4, bank()[44]), std::vector<int32_t>{145});
    EXPECT_EQ(differingNumbers(copy4, bank()[159]), std::vector<int32_t>{145});
    EXPECT_EQ(bits(valueOf(copy4, 145)), bits(0.3f));
    EXPECT_EQ(bits(valueOf(bank()[44], 145)), bits(0.0f));
    EXPECT_TRUE(differingNumbers(bank()[44], bank()[159]).empty());
}

// The step counts are asserted first, since on a continuous row an uneven value would prove
// nothing about rounding. Comparing bits then shows that the builder did not move the value to the
// nearest position.
TEST(LegacySounds, OffStepValuesReachTheRecordUnrounded) {
    ASSERT_EQ(rowOf(256).steps, 11);
    EXPECT_EQ(bits(valueOf(bank()[32], 256)), bits(1.73834f));  // "001 / INT", OCT OSC 1
    ASSERT_EQ(rowOf(239).steps, 7);
    EXPECT_EQ(bits(valueOf(bank()[44], 239)), bits(5.22825f));  // "013 / (Copy 1) (Copy 4) INT", LFO 1 SHAPE
}

// Expected distances of one legacy preset: fromBaseSet counts the rows that differ from the base
// set, fromInit those that differ from the catalogue defaults. The group counts add up to
// fromBaseSet; for index 39 that is 16+8+5+4+4+3+3+2+1+1 = 47.
struct OwnSet {
    size_t index;
    size_t fromBaseSet;
    size_t fromInit;
    std::map<std::string, size_t> groups;  // catalogue group: rows that differ from the base set
};

TEST(LegacySounds, SetsOfTheirOwnDifferAsTheirProfilesSay) {
    const OwnSet sets[] = {
    {33, 140, 199,
     {{"MODULATION", 56}, {"FILTER & ENVELOPES", 37}, {"OSCILLATOR", 24}, {"GLOBAL MODULATION", 8},
      {"GLOBAL FILTER", 6}, {"GLOBAL ENVELOPES", 3}, {"OUTPUT / MIDI", 3}, {"GLOBAL PERFORMANCE", 1},
      {"REVERB", 1}, {"DELAY", 1}}},
    {34, 167, 207,
     {{"MODULATION", 72}, {"FILTER & ENVELOPES", 40}, {"OSCILLATOR", 24}, {"GLOBAL MODULATION", 14},
      {"GLOBAL FILTER", 7}, {"GLOBAL ENVELOPES", 4}, {"OUTPUT / MIDI", 3}, {"GLOBAL PERFORMANCE", 1},
      {"REVERB", 1}, {"DELAY", 1}}},
    {35, 53, 193,
     {{"MODULATION", 24}, {"FILTER & ENVELOPES", 12}, {"GLOBAL MODULATION", 6},
      {"GLOBAL PERFORMANCE", 4}, {"OUTPUT / MIDI", 3}, {"GLOBAL ENVELOPES", 1}, {"GLOBAL FILTER", 1},
      {"REVERB", 1}, {"DELAY", 1}}},
    {36, 109, 219,
     {{"MODULATION", 48}, {"FILTER & ENVELOPES", 36}, {"GLOBAL MODULATION", 10}, {"GLOBAL FILTER", 3},
      {"GLOBAL PERFORMANCE", 3}, {"DELAY", 3}, {"OUTPUT / MIDI", 2}, {"REVERB", 2},
      {"GLOBAL ENVELOPES", 1}, {"EXPRESSION", 1}}},
    {37, 194, 246,
     {{"MODULATION", 88}, {"FILTER & ENVELOPES", 56}, {"OSCILLATOR", 20}, {"GLOBAL MODULATION", 14},
      {"GLOBAL FILTER", 4}, {"DELAY", 4}, {"OUTPUT / MIDI", 3}, {"GLOBAL PERFORMANCE", 3}, {"REVERB", 2}}},
    {38, 96, 223,
     {{"MODULATION", 48}, {"FILTER & ENVELOPES", 32}, {"GLOBAL FILTER", 3}, {"OUTPUT / MIDI", 3},
      {"DELAY", 3}, {"EXPRESSION", 3}, {"REVERB", 2}, {"GLOBAL MODULATION", 2}}},
    {39, 47, 205,
     {{"FILTER & ENVELOPES", 16}, {"MODULATION", 8}, {"GLOBAL MODULATION", 5}, {"GLOBAL FILTER", 4},
      {"OSCILLATOR", 4}, {"OUTPUT / MIDI", 3}, {"EXPRESSION", 3}, {"GLOBAL ENVELOPES", 2}, {"REVERB", 1},
      {"DELAY", 1}}},
    {40, 53, 206,
     {{"FILTER & ENVELOPES", 16}, {"MODULATION", 12}, {"GLOBAL MODULATION", 6}, {"OUTPUT / MIDI", 5},
      {"GLOBAL FILTER", 4}, {"OSCILLATOR", 4}, {"GLOBAL ENVELOPES", 2}, {"EXPRESSION", 2}, {"REVERB", 1},
      {"DELAY", 1}}},
    {41, 190, 258,
     {{"MODULATION", 88}, {"FILTER & ENVELOPES", 44}, {"OSCILLATOR", 24}, {"GLOBAL MODULATION", 13},
      {"GLOBAL FILTER", 5}, {"GLOBAL PERFORMANCE", 4}, {"EXPRESSION", 4}, {"GLOBAL ENVELOPES", 3},
      {"REVERB", 3}, {"OUTPUT / MIDI", 1}, {"DELAY", 1}}},
    {42, 208, 245,
     {{"MODULATION", 112}, {"FILTER & ENVELOPES", 32}, {"OSCILLATOR", 24}, {"GLOBAL MODULATION", 17},
      {"GLOBAL FILTER", 5}, {"GLOBAL PERFORMANCE", 4}, {"EXPRESSION", 4}, {"GLOBAL ENVELOPES", 3},
      {"REVERB", 3}, {"OUTPUT / MIDI", 3}, {"DELAY", 1}}},
    {45, 119, 219,
     {{"MODULATION", 68}, {"FILTER & ENVELOPES", 24}, {"OSCILLATOR", 20}, {"OUTPUT / MIDI", 3},
      {"GLOBAL FILTER", 2}, {"REVERB", 1}, {"DELAY", 1}}},
    {48, 184, 220,
     {{"MODULATION", 112}, {"FILTER & ENVELOPES", 37}, {"OSCILLATOR", 24}, {"GLOBAL FILTER", 3},
      {"OUTPUT / MIDI", 3}, {"GLOBAL ENVELOPES", 2}, {"REVERB", 2}, {"DELAY", 1}}},
    {49, 110, 188,
     {{"MODULATION", 37}, {"OSCILLATOR", 20}, {"FILTER & ENVELOPES", 19}, {"GLOBAL MODULATION", 15},
      {"GLOBAL FILTER", 5}, {"OUTPUT / MIDI", 4}, {"DELAY", 4}, {"GLOBAL ENVELOPES", 2},
      {"EXPRESSION", 2}, {"GLOBAL PERFORMANCE", 1}, {"REVERB", 1}}},
    };
    // The base set is represented by a finished preset from the bank, so rows that the legacy rule
    // sets alike in both presets cancel out of the comparison.
    const FactoryPresetRecord& base = bank()[kLegacyBaseSetExample];
    for (const OwnSet& s : sets) {
        const FactoryPresetRecord& r = bank()[s.index];
        const std::vector<int32_t> differing = differingNumbers(r, base);
        EXPECT_EQ(differing.size(), s.fromBaseSet) << r.preset.name;
        EXPECT_EQ(numbersOffDefault(r).size(), s.fromInit) << r.preset.name;
        std::map<std::string, size_t> groups;
        for (const int32_t n : differing) {
            // Legacy sounds may depart from the base set only in rows below 500; from there on
            // they all have to agree with it.
            EXPECT_LT(n, 500) << r.preset.name;
            // A missing group starts at zero and is created by its first row. Groups without a
            // difference therefore never appear, and the expected maps must leave them out instead
            // of listing a 0.
            ++groups[rowOf(n).group];
        }
        EXPECT_EQ(groups, s.groups) << r.preset.name;
    }
}

TEST(LegacySounds, EverySoundKeepsAnOscillatorSwitchedOn) {
    const int32_t switches[] = {1, 270, 271, 272};  // "ON" of oscillators 1, 4, 2 and 3
    for (size_t i = 32; i < 160; ++i) {
        int on = 0;
        // Each comparison adds 1 or 0, and 5 lies midway between the two positions. Switches at
        // 10, 0, 0 and 10 give a count of 2.
        for (const int32_t n : switches) on += valueOf(bank()[i], n) > 5.0f;  // two-step rows of 0 to 10
        EXPECT_GT(on, 0) << bank()[i].preset.name;
    }
}

// The tables' own form: entries the builder could not place would vanish without a trace.
TEST(SoundTables, EntriesAscendAndNameCatalogueRows) {
    using namespace kv25::factory;
    // The bound is exclusive: with 627 the highest number accepted is 626. A negative index means
    // that the catalogue has no row of that number.
    auto check = [](std::span<const SoundEntry> entries, const char* what, int32_t below) {
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_GE(catalogueIndexOfNumber(entries[i].number), 0) << what << " names " << entries[i].number;
            EXPECT_LT(entries[i].number, below) << what;
            if (i > 0) {
                // The comparison is strict, so a number listed twice in one table fails as well as
                // one out of order.
                EXPECT_LT(entries[i - 1].number, entries[i].number) << what;
            }
        }
    };
    check(kLegacyRule, "legacy rule", 627);
    check(kLegacyBaseSet, "legacy base set", 500);
    // Legacy sounds are held to rows below 500, the same limit as their base set, while the other
    // sounds may use rows up to 626.
    for (const FactorySound& s : kFactorySounds)
        check(s.entries, s.name, s.category == Category::Legacy ? 500 : 627);
}

}  // namespace
