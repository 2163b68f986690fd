// Preset library set-up: the template, the schema, the factory ids and names, and the encoded images.
#include <gtest/gtest.h>

#include "LibraryTestSupport.h"

using namespace librarytest;

namespace {

// These tests build a PresetLibrary from a schema and a factory bank, then check either what the
// finished library returns or which sentence the failing constructor reports. Failing cases go
// through setupSentence, which builds a throwaway library. Banks start as smallBank and are
// altered by index, so the tests depend on its order: init, Warm Glass, Deep Bass. Several cases
// carry more than one fault, to pin which check comes first.
constexpr const char* kInvalidFactoryId = "The factory preset ID is invalid.";
constexpr const char* kDuplicates = "The factory bank contains duplicate IDs.";

// Bank and schema come by value, so they can be moved into the constructor while a caller that
// passes an lvalue keeps its own bank for another attempt.
std::string setupSentence(std::vector<FactoryPresetRecord> bank, PresetSchema s = buildPresetSchema()) {
    return sentenceOf([&] { PresetLibrary library("unused", std::move(s), std::move(bank)); });
}

class LibrarySetup : public LibraryTest {};

TEST_F(LibrarySetup, EncodesEveryFactoryImageAndKeepsNames) {
    std::vector<FactoryPresetRecord> bank = smallBank();
    bank.push_back(record("factory:" + hexId(0xC3), "Glass Bell"));
    // Index 3 is the record pushed just above, after the three of smallBank. With defaults
    // throughout, a library that gave the same sound for each id would pass the value checks.
    bank[3].preset.values.begin()->second = 0.25f;  // one value away from the template's
    const PresetLibrary lib(folder, buildPresetSchema(), bank);
    for (const FactoryPresetRecord& r : bank) {
        const Preset loaded = lib.loadPreset(r.id);
        EXPECT_EQ(loaded.name, r.preset.name);
        EXPECT_EQ(loaded.values, r.preset.values);
        ASSERT_FALSE(loaded.image.empty()) << r.id;
        // The image is a complete file of this instrument holding the same sound.
        const Preset decoded = decodePreset(schema(), loaded.image);
        EXPECT_EQ(decoded.name, r.preset.name);
        EXPECT_EQ(decoded.values, r.preset.values);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));  // set-up touches no file
}

TEST_F(LibrarySetup, InitMayStandAnywhereAndTheLegacyFolderIsIgnored) {
    std::vector<FactoryPresetRecord> bank = smallBank();
    // Rotating by one turns init, A1, B2 into A1, B2, init, so back() shows that the listing keeps
    // the bank's order.
    std::rotate(bank.begin(), bank.begin() + 1, bank.end());
    const PresetLibrary lib(folder, buildPresetSchema(), bank, std::filesystem::path());
    EXPECT_EQ(lib.listPresets().back().id, "factory:init");
    EXPECT_EQ(lib.folder(), folder);
}

TEST_F(LibrarySetup, InvalidFactoryIdsStopIt) {
    const std::string digits = hexId(0x1234);
    // Each id misses the accepted form in one way: wrong case, 31 or 33 digits, an upper-case
    // digit, no prefix, or nothing at all. The last has three characters plus 29 digits, so its
    // length of 32 is right and its characters alone must stop it.
    const std::string ids[] = {"factory:Init",
                               "FACTORY:init",
                               "factory:inIt",
                               "factory:" + digits.substr(1),
                               "factory:" + digits + "0",
                               "factory:" + digits.substr(0, 31) + "A",
                               digits,
                               "",
                               "factory:../" + digits.substr(3)};
    for (const std::string& id : ids) {
        std::vector<FactoryPresetRecord> bank = smallBank();
        bank.push_back(record(id, "Bad"));
        EXPECT_EQ(setupSentence(std::move(bank)), kInvalidFactoryId) << id;
    }
}

TEST_F(LibrarySetup, DuplicateIdsStopItWhereverTheyStand) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        const char* sentence;
    };
    const std::string a = "factory:" + hexId(1), b = "factory:" + hexId(2);
    // The last two cases pin a single pass from front to back. In a, bad, a the invalid id is met
    // before the repeat; in a, a, bad the repeat is met first.
    const Case cases[] = {
        {"first and last", {a, "factory:init", b, a}, kDuplicates},
        {"neighbours", {"factory:init", b, b}, kDuplicates},
        {"init twice", {"factory:init", a, "factory:init"}, kDuplicates},
        {"invalid id before the second", {a, "factory:bad", a}, kInvalidFactoryId},
        {"invalid id after the second", {a, a, "factory:bad"}, kDuplicates},
    };
    for (const Case& c : cases) {
        std::vector<FactoryPresetRecord> bank;
        for (const std::string& id : c.ids) bank.push_back(record(id, "Same Name"));
        EXPECT_EQ(setupSentence(std::move(bank)), c.sentence) << c.what;
    }
}

TEST_F(LibrarySetup, SchemaChecksComeFirst) {
    PresetSchema noEntries = buildPresetSchema();
    noEntries.entries.clear();
    EXPECT_EQ(setupSentence(smallBank(), noEntries), "The preset parameter map is missing.");

    // A broken template is reported before the missing entries, with the container reader's sentence.
    PresetSchema broken = noEntries;
    // This copy has a cut template and no entries, and the bank below adds a bad id. Of the three
    // faults the template must be reported.
    broken.templateImage.resize(20);
    const std::string readerSentence = sentenceOf([&] { parsePresetContainer(broken.templateImage); });
    ASSERT_FALSE(readerSentence.empty());
    std::vector<FactoryPresetRecord> badBank = smallBank();
    badBank[0].id = "bad";
    EXPECT_EQ(setupSentence(badBank, broken), readerSentence);
}

TEST_F(LibrarySetup, FactoryNamesAreValidated) {
    std::vector<FactoryPresetRecord> bank = smallBank();
    bank[1].preset.name = " Warm Glass\t";
    const PresetLibrary lib(folder, buildPresetSchema(), bank);
    EXPECT_EQ(lib.listPresets()[1].name, "Warm Glass");
    EXPECT_EQ(lib.loadPreset(bank[1].id).name, "Warm Glass");

    // Trimming leaves nothing of this name, so it counts as empty.
    bank[1].preset.name = "\t \r\n";
    EXPECT_EQ(setupSentence(bank), "Enter a preset name.");
    bank[1].preset.name = "bad\xC3";
    EXPECT_EQ(setupSentence(bank), "The preset name is not valid UTF-8.");
}

TEST_F(LibrarySetup, IncompleteFactorySoundGivesTheEncoderSentence) {
    std::vector<FactoryPresetRecord> bank = smallBank();
    // Factory sounds are encoded during construction, so one missing value stops the whole library
    // there and not at a later load.
    bank[2].preset.values.erase(bank[2].preset.values.begin());
    EXPECT_EQ(setupSentence(std::move(bank)), "The current sound state is incomplete.");
}

}  // namespace
