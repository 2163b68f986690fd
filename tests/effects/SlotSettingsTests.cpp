// Slot settings: per-type defaults from the catalogue and detail tables, the fixed defaults, and the
// parameter tables of the alternative paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "effects/slot/SlotSettings.h"

using namespace kv25;

namespace {

// The list holds both int32 extremes, the codes on either side of the valid range 14 to 55, and
// 33, 34 and 35 around the point where the engine-set types begin. Tests that loop over it
// therefore cover clamped lookups as well as exact ones.
const std::vector<int32_t> kProbeCodes{INT32_MIN, -5, 0, 13, 14, 15, 16, 19, 23, 26, 27, 31, 32,
                                       33, 34, 35, 41, 42, 53, 55, 56, 1000, INT32_MAX};

// N is deduced from both arguments, so a record array whose length differs from its table fails to
// compile. EXPECT_EQ compares floats exactly, which means a default has to reach the record
// unchanged, without rounding or rescaling.
template <size_t N>
void expectDefaultsOf(const std::array<float, N>& values, const std::array<CatalogueControl, N>& table,
                      const char* what) {
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(values[i], table[i].defaultValue) << what << ' ' << i;
}

// The checks are non-fatal, so one bad row does not hide the rows after it; the trace names the
// table and index.
template <size_t N>
void expectTableWellFormed(const std::array<CatalogueControl, N>& table, const char* what) {
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(std::string(what) + " item " + std::to_string(i));
        const CatalogueControl& c = table[i];
        const std::string_view unit(c.unit);
        EXPECT_FALSE(std::string_view(c.caption).empty());
        // A unit is either empty or exactly one space followed by text, so " ms" passes while
        // "ms", " " and "  ms" fail. The size test comes first because it guards the two index
        // reads.
        EXPECT_TRUE(unit.empty() || (unit.size() >= 2 && unit[0] == ' ' && unit[1] != ' '));
        // The range must have a width, but a default may sit on either end of it.
        EXPECT_LT(c.minimum, c.maximum);
        EXPECT_GE(c.defaultValue, c.minimum);
        EXPECT_LE(c.defaultValue, c.maximum);
    }
}

}  // namespace

// Expected values are read from the tables themselves, so editing a catalogue default does not
// break this test; the literal values are pinned in StatedDefaultsOfTheLiveTypes. Entries past a
// type's own count must be zero, and the conditional keeps the table from being read beyond that
// count.
TEST(SlotSettings, ControlsAndDetailsFollowTheCatalogue) {
    for (int32_t code : kProbeCodes) {
        SCOPED_TRACE("type " + std::to_string(code));
        const EffectSlotSettings s = makeSlotSettings(code);
        const FxCatalogueEntry& entry = findFxCatalogueEntry(code);
        for (int i = 0; i < kMaxFxControls; ++i)
            EXPECT_EQ(s.controls[i], i < entry.controlCount ? entry.controls[i].defaultValue : 0.0f) << i;
        const FxDetailTable& details = detailTableFor(code);
        for (int i = 0; i < kMaxFxDetails; ++i)
            EXPECT_EQ(s.details[i], i < details.count ? details.items[i].defaultValue : 0.0f) << i;
    }
}

// These values must not depend on the type code, so they are checked for out-of-range codes too.
TEST(SlotSettings, FixedDefaultsInEveryRecord) {
    for (int32_t code : kProbeCodes) {
        SCOPED_TRACE("type " + std::to_string(code));
        const EffectSlotSettings s = makeSlotSettings(code);
        EXPECT_EQ(s.mode, 0);
        EXPECT_FALSE(s.tempoSync);
        EXPECT_EQ(s.syncDivision, 6);
        EXPECT_EQ(s.tempo, 120.0);
        EXPECT_FALSE(s.highQuality);
        EXPECT_FALSE(s.shimmerGate);
        EXPECT_FALSE(s.shimmerFeedback);
        EXPECT_EQ(s.echoModel, 0);
        EXPECT_EQ(s.fuzzVariant, 0);
        EXPECT_EQ(s.fuzzCircuit, 0);
        EXPECT_FALSE(s.fuzzCircuitFlag);
        EXPECT_EQ(s.fuzzCircuitDrive, 0.0f);
        EXPECT_FALSE(s.singleBand);
        EXPECT_EQ(s.bandFrequency, 8000.0f);
        EXPECT_EQ(s.bandGain, 0.0f);
        EXPECT_EQ(s.bandQ, 0.70710677f);
        EXPECT_EQ(s.bandMix, 1.0f);
        EXPECT_FALSE(s.platePath);
        expectDefaultsOf(s.plateParameters, PlateParameterTable, "plate");
        EXPECT_FALSE(s.bandDynamics);
        EXPECT_FALSE(s.bandDynamicsOption);
        expectDefaultsOf(s.bandDynamicsParameters, BandDynamicsParameterTable, "band dynamics");
        EXPECT_FALSE(s.extendedCompressor);
        expectDefaultsOf(s.compressorParameters, CompressorParameterTable, "compressor");
        EXPECT_FALSE(s.stereoAmountMode);
        EXPECT_EQ(s.stereoAmount, 0.66995054f);
        for (float w : s.dynamicsWeights) EXPECT_EQ(w, 1.0f);
        EXPECT_FALSE(s.dynamicsCurveOn);
        EXPECT_FALSE(s.dynamicsCurveOption);
        EXPECT_FALSE(s.motionOption);
        for (float p : s.dynamicsCurvePoints) EXPECT_EQ(p, 0.0f);
    }
}

TEST(SlotSettings, StatedDefaultsOfTheLiveTypes) {
    struct Case {
        int32_t code;
        std::vector<float> controls;  // the 16 controls
        std::vector<float> details;   // the leading details; the rest must be 0
        // Stated separately because trailing zeros are real details: type 23 ends in two, and a
        // comparison of values alone could not tell 12 details from 10.
        size_t detailCount;
    };
    const Case cases[] = {
        {14,
         {3, 60, 7500, 70, 90, 12, 0, 80, 50, 12, 50, 0, 0.2f, -45, 10, 400},
         {1, 0.7f, 250, 4500, 25, 0.18f, 0.17f, 35, 60, 3, 250, 120, 400, 75, 50, 1.37f, 0, 0, 0, 20000, 0, 20000},
         22},
        {15,
         {375, 35, 6500, 50, 25, 50, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0.35f, 18000, 20, 0, 15, 0, 0, 0, 1500},
         10},
        {23,
         {0.35f, 4, 14, 10, 90, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {14000, 20, 20, 62.28f, 0.17f, 0.2f, 100, 100, 100, 15, 0, 0},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.code));
        const EffectSlotSettings s = makeSlotSettings(c.code);
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(s.controls[i], c.controls[i]) << "control " << i;
        // The loop runs past the listed values, so for type 15 the entries 10 to 23 must be zero.
        for (size_t i = 0; i < 24; ++i)
            EXPECT_EQ(s.details[i], i < c.details.size() ? c.details[i] : 0.0f) << "detail " << i;
        EXPECT_EQ(detailTableFor(c.code).count, static_cast<int32_t>(c.detailCount));
    }
}

// Controls clamp to the nearest type but details do not: code 13 gets the controls of type 14, yet
// none of its 22 details. Clamping the code once before both lookups would break this. The low
// codes are the ones that show it, since type 55 has zero details anyway.
TEST(SlotSettings, OutOfRangeCodesTakeTheNearestEndWithoutDetails) {
    struct Case {
        int32_t code;
        int32_t nearest;
    };
    const Case cases[] = {{13, 14}, {-5, 14}, {INT32_MIN, 14}, {56, 55}, {INT32_MAX, 55}};
    for (const Case& c : cases) {
        const EffectSlotSettings s = makeSlotSettings(c.code);
        EXPECT_EQ(s.controls, makeSlotSettings(c.nearest).controls) << c.code;
        for (float d : s.details) EXPECT_EQ(d, 0.0f) << c.code;
    }
    // The type-14 record itself has its 22 details.
    EXPECT_EQ(makeSlotSettings(14).details[21], 20000.0f);
}

TEST(SlotSettings, EngineSetTypesGetControlDefaultsButZeroDetails) {
    for (int32_t code = 34; code <= 55; ++code) {
        const EffectSlotSettings s = makeSlotSettings(code);
        EXPECT_EQ(s.controls[0], findFxCatalogueEntry(code).controls[0].defaultValue) << code;
        // Without this, the comparison above would also pass if both the catalogue default and the
        // record were zero.
        EXPECT_NE(s.controls[0], 0.0f) << code;
        for (float d : s.details) EXPECT_EQ(d, 0.0f) << code;
    }
    EXPECT_EQ(makeSlotSettings(53).controls[1], 0.5f);
    EXPECT_EQ(makeSlotSettings(35).controls[2], 1.0f);
}

TEST(SlotParameterTables, WellFormedWithTheStatedSteps) {
    expectTableWellFormed(PlateParameterTable, "plate");
    expectTableWellFormed(BandDynamicsParameterTable, "band dynamics");
    expectTableWellFormed(CompressorParameterTable, "compressor");
    for (size_t i = 0; i < PlateParameterTable.size(); ++i) EXPECT_EQ(PlateParameterTable[i].step, 0.001f) << i;
    // Rows 22 and 23 move in whole steps, unlike the rest of the table.
    for (size_t i = 0; i < BandDynamicsParameterTable.size(); ++i)
        EXPECT_EQ(BandDynamicsParameterTable[i].step, (i == 22 || i == 23) ? 1.0f : 0.001f) << i;
    for (size_t i = 0; i < CompressorParameterTable.size(); ++i)
        EXPECT_EQ(CompressorParameterTable[i].step, i == 6 ? 1.0f : 0.001f) << i;
}

TEST(SlotParameterTables, BandDynamicsRepeatsOneLayoutPerBand) {
    const char* bands[] = {"LOW", "MID", "HIGH"};
    const char* parts[] = {" BELOW", " ABOVE", " UP RATIO", " DOWN RATIO", " OUT"};
    for (int b = 0; b < 3; ++b)
        for (int p = 0; p < 5; ++p) {
            // Rows are grouped by band, five to each: b = 1 and p = 2 give row 7, whose caption
            // must be "MID UP RATIO". Reordering the table breaks this.
            const CatalogueControl& c = BandDynamicsParameterTable[static_cast<size_t>(b * 5 + p)];
            // The LOW rows serve as the reference, so a changed range or default there has to be
            // repeated for MID and HIGH.
            const CatalogueControl& low = BandDynamicsParameterTable[static_cast<size_t>(p)];
            EXPECT_EQ(std::string(c.caption), std::string(bands[b]) + parts[p]);
            EXPECT_EQ(c.minimum, low.minimum);
            EXPECT_EQ(c.maximum, low.maximum);
            EXPECT_EQ(c.defaultValue, low.defaultValue);
        }
}
