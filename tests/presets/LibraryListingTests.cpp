// Listing and loading presets, the file reader and the paths of user presets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LibraryTestSupport.h"

using namespace librarytest;

namespace {

// Checks what the preset library reads from disk: which folder entries a listing takes, in what
// order, and how loads, ids and raw file reads fail. The tests plant files straight into the
// preset folder or the scratch folder, so a broken or oddly named file can be set up without going
// through a save, and then ask the library for its view. Failures are compared as exact sentences
// through sentenceOf, which gives an empty string when nothing is thrown. File system errors are
// expected under their own exception type instead.
constexpr const char* kInvalidId = "The preset ID is invalid.";
constexpr const char* kMissing = "The preset file is missing or too large.";
// The limit is inclusive: a file of exactly this size is read in full, and one byte more is
// refused with kMissing.
constexpr size_t kLimit = 16777216;  // 16 MiB

class Listing : public LibraryTest {};

TEST_F(Listing, WithoutAFolderHoldsTheFactoryPresetsInBankOrder) {
    // Has to hold before the listing, or the last check could not tell whether listing made the
    // folder.
    ASSERT_FALSE(std::filesystem::exists(folder));
    const std::vector<PresetListEntry> entries = library.listPresets();
    const std::vector<FactoryPresetRecord> bank = smallBank();
    ASSERT_EQ(entries.size(), bank.size());
    for (size_t i = 0; i < bank.size(); ++i) {
        EXPECT_EQ(entries[i].id, bank[i].id);
        EXPECT_EQ(entries[i].name, bank[i].preset.name);
        EXPECT_TRUE(entries[i].isFactory);
        EXPECT_EQ(entries[i].category, bank[i].category);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Listing, LeavesOutEverythingButReadableCandidates) {
    const std::string good = hexId(0x600D);
    writeUserPreset(good, "Good");
    const std::vector<uint8_t> valid = encodePreset(schema(), soundNamed("Not Listed"));
    // Six capitals replace the first six digits, so the id keeps its 32 characters and only the
    // letter case rules it out.
    const std::string upper = "ABCDEF" + hexId(1).substr(6);
    kv25test::writeBytes(folder / (upper + ".vstpreset"), valid);
    // The extension is compared with its case, so a capital one does not count.
    kv25test::writeBytes(folder / (hexId(2) + ".VSTPRESET"), valid);
    // One digit short: 31 characters.
    kv25test::writeBytes(folder / (hexId(3).substr(1) + ".vstpreset"), valid);
    // The extension has to end the name. Text after it rules out this file and the next one,
    // although both hold a valid preset.
    kv25test::writeBytes(folder / (hexId(4) + ".vstpreset.bak"), valid);
    kv25test::writeBytes(folder / (hexId(5) + ".vstpreset.tmp-" + hexId(6)), valid);
    kv25test::writeBytes(folder / (hexId(7).substr(1) + "\xFF.vstpreset"), valid);  // 32 bytes, not UTF-8
    kv25test::writeBytes(folder / ".vstpreset", valid);
    // A directory with a well-formed preset name is no candidate, and the valid preset put inside
    // it must not turn up either.
    std::filesystem::create_directory(folder / (hexId(8) + ".vstpreset"));
    kv25test::writeBytes(folder / (hexId(8) + ".vstpreset") / (hexId(9) + ".vstpreset"), valid);  // not walked into
    // From here on the names are well formed and the content decides: ten stray bytes, no bytes,
    // and a preset for another plug-in id. Each is left out quietly, as one bad file must not fail
    // the whole listing.
    kv25test::writeBytes(folder / (hexId(10) + ".vstpreset"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    kv25test::writeBytes(folder / (hexId(11) + ".vstpreset"), {});
    kv25test::writeBytes(folder / (hexId(12) + ".vstpreset"),
                         presettest::fileWithText("<Preset pluginId=\"00000000\" name=\"Other\"/>"));
    // A link whose target does not exist.
    std::filesystem::create_symlink(folder / "nowhere", folder / (hexId(13) + ".vstpreset"));
    // A link to a readable preset is followed.
    kv25test::writeBytes(scratch / "elsewhere.vstpreset", encodePreset(schema(), soundNamed("Linked")));
    std::filesystem::create_symlink(scratch / "elsewhere.vstpreset", folder / (hexId(14) + ".vstpreset"));

    const std::vector<PresetListEntry> user = userEntries();
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0].id, good);
    EXPECT_EQ(user[0].name, "Good");
    EXPECT_FALSE(user[0].isFactory);
    EXPECT_EQ(user[0].category, "User");
    EXPECT_EQ(user[1].id, hexId(14));
    EXPECT_EQ(user[1].name, "Linked");
}

TEST_F(Listing, EntriesThatCannotBeExaminedAreSkippedAndSavesGoOn) {
    writeUserPreset(hexId(0x600D), "Good");
    // Links to themselves, one of any name and one named like a preset file, and a loop of two.
    std::filesystem::create_symlink("loop", folder / "loop");
    // A relative target is resolved from the link's own folder, so this link leads to itself.
    // Following it ends in an error from the system, which is a different case from a target that
    // is merely absent.
    std::filesystem::create_symlink(hexId(1) + ".vstpreset", folder / (hexId(1) + ".vstpreset"));
    std::filesystem::create_symlink("b", folder / "a");
    std::filesystem::create_symlink("a", folder / "b");
    EXPECT_EQ(userNames(), std::vector<std::string>{"Good"});
    // A save lists the folder to find the names in use, so it meets the same unreadable links and
    // has to get past them too.
    EXPECT_EQ(library.savePreset(soundNamed("Next")).name, "Next");
    EXPECT_EQ(userNames(), (std::vector<std::string>{"Good", "Next"}));
}

// A second listing reuses what it learned of a file only while the file is the same version.
TEST_F(Listing, ARepeatedListingFollowsEveryChangeOfTheFiles) {
    const std::string a = hexId(0xA), b = hexId(0xB);
    writeUserPreset(a, "First");
    writeUserPreset(b, "Second");
    // The first listing gives the library something to reuse; the changes below then test whether
    // it notices them.
    ASSERT_EQ(userEntries().size(), 2u);
    const auto names = [&] {
        std::vector<std::string> n;
        for (const PresetListEntry& e : userEntries()) n.push_back(e.name);
        return n;
    };
    writeUserPreset(a, "Renamed");  // same size class, a new version of the file
    EXPECT_EQ(names(), (std::vector<std::string>{"Renamed", "Second"}));
    // Rewritten in place with the same size and its old modification time put back: the change time still moves.
    const std::filesystem::path file = folder / (b + ".vstpreset");
    // Taken before the rewrite, so that it can be put back afterwards.
    const auto stamp = std::filesystem::last_write_time(file);
    std::vector<uint8_t> bytes = kv25test::readBytes(file);
    // Both words have six letters, so the swap changes the content but neither the file size nor
    // the position of any other byte.
    const std::string from = "Second", to = "Sekond";
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    std::copy(to.begin(), to.end(), at);
    kv25test::writeBytes(file, bytes);
    std::filesystem::last_write_time(file, stamp);
    EXPECT_EQ(names(), (std::vector<std::string>{"Renamed", "Sekond"}));
    // The same path now holds no preset, so the entry known from earlier listings has to go.
    kv25test::writeBytes(file, {1, 2, 3});
    EXPECT_EQ(names(), std::vector<std::string>{"Renamed"});
    EXPECT_EQ(names(), std::vector<std::string>{"Renamed"}) << "a file that is no preset stays out while unchanged";
    // Having been rejected must not stick to the path: a valid file under the same id is listed
    // again.
    writeUserPreset(b, "Back");
    EXPECT_EQ(names(), (std::vector<std::string>{"Back", "Renamed"}));
    std::filesystem::remove(folder / (a + ".vstpreset"));
    EXPECT_EQ(names(), std::vector<std::string>{"Back"});
}

TEST_F(Listing, SortsByNameBytesThenId) {
    writeUserPreset(hexId(1), "pad");
    writeUserPreset(hexId(2), "Pad (2)");
    writeUserPreset(hexId(9), "Pad");
    writeUserPreset(hexId(3), "\xC3\x89lan");  // a letter outside ASCII goes after every ASCII start
    writeUserPreset(hexId(4), "zebra");
    writeUserPreset(hexId(6), "Same");
    writeUserPreset(hexId(5), "Same");
    writeUserPreset(hexId(7), "Pad 10");
    writeUserPreset(hexId(8), "Pad 9");
    const std::vector<PresetListEntry> user = userEntries();
    std::vector<std::string> names, ids;
    for (const PresetListEntry& e : user) {
        names.push_back(e.name);
        ids.push_back(e.id);
    }
    // The first differing byte decides. After "Pad " come "(" (0x28), "1" (0x31) and "9" (0x39),
    // so "Pad 10" precedes "Pad 9". Capitals precede small letters, and 0xC3 counts as 195, not as
    // a negative char, which would put it first.
    EXPECT_EQ(names, (std::vector<std::string>{"Pad", "Pad (2)", "Pad 10", "Pad 9", "Same", "Same", "pad", "zebra",
                                               "\xC3\x89lan"}));
    // Equal names fall back to the id: 5 comes before 6 although 6 was written first.
    EXPECT_EQ(ids[4], hexId(5));
    EXPECT_EQ(ids[5], hexId(6));
    // Factory entries come first, unsorted.
    EXPECT_EQ(library.listPresets()[0].id, "factory:init");
}

TEST_F(Listing, FolderThatIsAFileFailsWithTheFileSystemError) {
    std::filesystem::create_directories(folder.parent_path());
    // An absent folder is an empty library, but a file in its place is an error that must reach
    // the caller.
    kv25test::writeBytes(folder, {1});
    EXPECT_THROW(library.listPresets(), std::filesystem::filesystem_error);
}

class Loading : public LibraryTest {};

TEST_F(Loading, FactoryAndUserPresets) {
    const Preset init = library.loadPreset("factory:init");
    EXPECT_EQ(init.name, "INIT");
    EXPECT_FALSE(init.image.empty());
    EXPECT_EQ(init.values.size(), schema().entries.size());

    const std::string id = hexId(0x42);
    const std::filesystem::path path = writeUserPreset(id, "Mine");
    const Preset mine = library.loadPreset(id);
    EXPECT_EQ(mine.name, "Mine");
    EXPECT_EQ(mine.values, soundNamed("Mine").values);
    // The image is the file's exact bytes, not a new encoding of the values.
    EXPECT_EQ(mine.image, kv25test::readBytes(path));
}

TEST_F(Loading, FailuresGiveTheirSentences) {
    writeUserPreset(hexId(0x10), "Fine");
    kv25test::writeBytes(folder / (hexId(0x11) + ".vstpreset"), {1, 2, 3});
    const std::string upper = "ABCDEF" + hexId(0x10).substr(6);
    struct Case {
        std::string id;
        const char* sentence;
    };
    // The id is judged before the disk: a malformed or unknown id is invalid, a well-formed user
    // id without a file is missing, and only an existing file gets as far as decoding. Factory ids
    // match exactly, so "factory:INIT" fails where "factory:init" loads.
    const Case cases[] = {
        {"factory:" + hexId(0x99), kInvalidId},
        {"factory:INIT", kInvalidId},
        {upper, kInvalidId},
        {hexId(0x12), kMissing},
        {hexId(0x11), "This is not a supported VST3 preset."},
        {"", kInvalidId},
    };
    for (const Case& c : cases) EXPECT_EQ(sentenceOf([&] { library.loadPreset(c.id); }), c.sentence) << c.id;
}

TEST_F(Loading, NoIdReachesOutsideTheFolder) {
    // A valid preset outside the folder that a path-shaped id would reach.
    std::filesystem::create_directories(folder);
    kv25test::writeBytes(folder.parent_path() / "outside.vstpreset", encodePreset(schema(), soundNamed("Out")));
    // Three of these are exactly 32 characters long, such as "./" with 30 digits or 31 digits with
    // a NUL, so a check of the length alone would let them through.
    const std::string ids[] = {"../outside",
                               "..%2Foutside",
                               "/etc/passwd",
                               "./" + hexId(1).substr(2),
                               hexId(1).substr(0, 31) + "/",
                               std::string(hexId(1).substr(0, 31)) + '\0',
                               "factory:../../outside",
                               hexId(1) + "/../../outside"};
    for (const std::string& id : ids) {
        EXPECT_EQ(sentenceOf([&] { library.pathForId(id); }), kInvalidId) << id;
        EXPECT_EQ(sentenceOf([&] { library.loadPreset(id); }), kInvalidId) << id;
    }
}

TEST_F(Loading, PathForIdJoinsTheFolderWithOneSeparator) {
    const std::string id = hexId(0xFEED);
    EXPECT_EQ(library.pathForId(id).string(), folder.string() + "/" + id + ".vstpreset");
    // A folder given with a trailing slash must lead to the same path, without a double separator.
    const PresetLibrary slash(folder.string() + "/", buildPresetSchema(), smallBank());
    EXPECT_EQ(slash.pathForId(id).string(), folder.string() + "/" + id + ".vstpreset");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

class ReadPresetFile : public LibraryTest {};

TEST_F(ReadPresetFile, ReadsWholeFilesUpTo16MiB) {
    const std::filesystem::path file = scratch / "file.bin";
    kv25test::writeBytes(file, {});
    EXPECT_TRUE(readPresetFile(file).empty());
    EXPECT_EQ(sentenceOf([&] { library.decodePreset(readPresetFile(file)); }), "This is not a supported VST3 preset.");

    std::vector<uint8_t> big(kLimit, 0x11);
    // A last byte unlike the rest shows that the read reaches the very end.
    big.back() = 0x22;
    kv25test::writeBytes(file, big);
    EXPECT_EQ(readPresetFile(file), big);

    big.push_back(0x33);
    kv25test::writeBytes(file, big);
    EXPECT_EQ(sentenceOf([&] { readPresetFile(file); }), kMissing);
}

TEST_F(ReadPresetFile, MissingOrUnreadableFiles) {
    std::filesystem::create_directory(scratch / "folder");
    EXPECT_EQ(sentenceOf([&] { readPresetFile(scratch / "absent"); }), kMissing);
    // A directory exists but is no readable file, so it gets the same sentence as an absent one.
    EXPECT_EQ(sentenceOf([&] { readPresetFile(scratch / "folder"); }), kMissing);
    // Root may read a file whatever its permission bits say, so this case can only fail as
    // expected for other users.
    if (::geteuid() != 0) {
        kv25test::writeBytes(scratch / "locked", {1});
        ::chmod((scratch / "locked").c_str(), 0);
        EXPECT_EQ(sentenceOf([&] { readPresetFile(scratch / "locked"); }), "The preset file could not be opened.");
    }
}

}  // namespace
