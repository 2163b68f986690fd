// Ties the module parameter table to the parameter catalogue: every plus row is a parameter of its module.
#include <gtest/gtest.h>

#include <string_view>

#include "parameters/ParameterTable.h"
#include "presets/ParameterCatalogue.h"

namespace {

// A stored preset's plus rows and the modules' parameters are one set: row number - 504 is the parameter id, with
// the same name, owned by the module the row's group names.
TEST(ParameterCatalogueTie, EveryModuleParameterIsItsCatalogueRow) {
    struct GroupOwner {
        std::string_view group;
        int32_t owner;
    };
    const GroupOwner groups[] = {{"BANK", kv25::kOwnerAnalogBank}, {"PERFORMANCE", kv25::kOwnerAnalogBank}, {"MOTION", kv25::kOwnerMotion},
                                 {"FILTER", kv25::kOwnerAnalogFilter}, {"FX", kv25::kOwnerModernFx}, {"LFO", kv25::kOwnerLfoTuning},
                                 {"GLIDE", kv25::kOwnerGlide}};
    int plusRows = 0;
    for (const CatalogueRow& row : ParameterCatalogue) {
        if (row.number < 504) continue;
        ++plusRows;
        const int j = row.number - 504;
        ASSERT_LT(j, kv25::kParameterCount) << row.number;
        EXPECT_EQ(kv25::parameterTable[j].name, row.name) << row.number;
        int32_t owner = -1;
        for (const GroupOwner& g : groups)
            if (g.group == row.group) owner = g.owner;
        EXPECT_EQ(kv25::parameterOwners[j], owner) << row.number << " " << row.group;
        // The manifest keeps defaults of its own only for the two detuned oscillators.
        const bool ownDefault = row.name == std::string_view("ANALOG OSC 2 FINE") || row.name == std::string_view("ANALOG OSC 3 FINE");
        if (ownDefault) {
            EXPECT_EQ(kv25::parameterDefaults[j], 0.0f) << row.name;
        } else {
            EXPECT_EQ(kv25::parameterDefaults[j], row.defaultValue) << row.name;
        }
    }
    EXPECT_EQ(plusRows, kv25::kParameterCount);
    for (int32_t number = 500; number < 504; ++number) {
        const int row = catalogueIndexOfNumber(number);
        ASSERT_GE(row, 0) << number;
        EXPECT_EQ(std::string_view(ParameterCatalogue[row].group), "PLUS ENGINE") << number;
    }
}

}  // namespace
