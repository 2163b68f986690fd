// The real bank in the preset library: accepted at set-up, listed in bank order, loaded by id unchanged.
#include <gtest/gtest.h>

#include "FactoryTestSupport.h"
#include "ScratchFolder.h"
#include "presets/PresetLibrary.h"
#include "presets/SoundState.h"

namespace {

using namespace factorytest;

TEST(FactoryBankInLibrary, IsAcceptedListedAndLoadedUnchanged) {
    kv25test::ScratchFolder scratch;
    const PresetLibrary library(scratch / "Presets", buildPresetSchema(), buildFactoryPresetBank());

    const std::vector<PresetListEntry> listing = library.listPresets();  // the folder does not exist yet
    ASSERT_EQ(listing.size(), bank().size());
    for (size_t i = 0; i < bank().size(); ++i) {
        const FactoryPresetRecord& r = bank()[i];
        EXPECT_EQ(listing[i].id, r.id);
        EXPECT_EQ(listing[i].name, r.preset.name);
        EXPECT_EQ(listing[i].category, r.category);
        EXPECT_TRUE(listing[i].isFactory);

        const Preset loaded = library.loadPreset(r.id);
        EXPECT_EQ(loaded.name, r.preset.name);
        EXPECT_EQ(valueBits(FactoryPresetRecord{r.id, r.category, loaded}), valueBits(r)) << r.id;
        // The image the library made at set-up holds the same sound.
        const Preset fromImage = library.decodePreset(loaded.image);
        EXPECT_EQ(valueBits(FactoryPresetRecord{r.id, r.category, fromImage}), valueBits(r)) << r.id;
    }
}

}  // namespace
