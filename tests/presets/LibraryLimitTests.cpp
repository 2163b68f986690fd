// The 4,096-preset limit of the listing and of saving, on a folder filled with links to one preset file.
#include <gtest/gtest.h>

#include "LibraryTestSupport.h"

using namespace librarytest;

namespace {

class LibraryLimit : public LibraryTest {
protected:
    std::filesystem::path original = scratch / "one.vstpreset";

    // User presets with ids 1 to count, all hard links to one file: the listing reads each one in full.
    void fill(size_t count) {
        kv25test::writeBytes(original, encodePreset(schema(), soundNamed("Many")));
        std::filesystem::create_directories(folder);
        for (size_t i = 1; i <= count; ++i) std::filesystem::create_hard_link(original, library.pathForId(hexId(i)));
    }
    size_t userCount() const { return userEntries().size(); }
};

TEST_F(LibraryLimit, HoldsAtMost4096UserPresets) {
    fill(kMaxUserPresets - 1);
    EXPECT_EQ(userCount(), 4095u);

    // With 4,095 a save succeeds; with 4,096 the library is full.
    EXPECT_EQ(library.savePreset(soundNamed("Many")).name, "Many (2)");
    EXPECT_EQ(userCount(), 4096u);
    const size_t files = folderEntryCount();
    EXPECT_EQ(sentenceOf([&] { library.savePreset(soundNamed("One Too Many")); }), "The preset library is full.");
    EXPECT_EQ(folderEntryCount(), files);

    // One more candidate, reached after the 4,096th entry, fails the listing and so the save.
    std::filesystem::create_hard_link(original, library.pathForId(hexId(0xFFFFF)));
    constexpr const char* kLimit = "The preset library has reached its size limit.";
    EXPECT_EQ(sentenceOf([&] { library.listPresets(); }), kLimit);
    EXPECT_EQ(sentenceOf([&] { library.savePreset(soundNamed("Later")); }), kLimit);
}

}  // namespace
