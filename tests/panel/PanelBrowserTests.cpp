// Save, import and export through the GUI host's popups in a scratch folder, and the sound browser: opening,
// tabs, search, paging, choosing, stars, closing, and a PNG of the overlay.
#include <gtest/gtest.h>

#include "SoundPanel.h"
#include "factory/FactoryPresetBank.h"
#include "kvwin/NamedMutex.h"
#include "presets/PresetLibrary.h"

namespace soundtest {
namespace {

using Kind = kvhost::PopupRecord::Kind;

class PresetFiles : public HostedPanel {
protected:
    // Opens the export dialog and confirms it with a path.
    void exportTo(const std::filesystem::path& chosen) {
        panel->fileDialog(true);
        ASSERT_NE(onlyPopup(), nullptr);
        ASSERT_TRUE(gui->completePopup(0, -1, chosen.string()));
    }
    std::vector<std::string> userNames() {
        std::vector<std::string> names;
        for (const PresetListEntry& e : panel->listing())
            if (!e.isFactory) names.push_back(e.name);
        return names;
    }
};

TEST_F(PresetFiles, SaveAsksForANameShowsTheStatusFirstAndStoresANewUniquePreset) {
    paintOnce();  // the panel's timer runs
    ASSERT_EQ(panel->chooseFactoryPreset(5), 1);
    const std::string factoryName = panel->programName().getUtf8();
    panel->save();
    kvhost::PopupRecord* entry = onlyPopup();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, Kind::Text);
    EXPECT_EQ(entry->text, factoryName);
    EXPECT_EQ(entry->rect.left, 278);
    EXPECT_EQ(entry->rect.top, 869);
    EXPECT_EQ(entry->rect.right, 750);
    EXPECT_EQ(entry->rect.bottom, 897);
    panel->setParameterValue(findCatalogueRow(32), 3.0f, false);  // after SAVE: not in the saved sound

    // The library may wait for its lock: the status line is painted before that wait.
    kvwin::NamedMutex holder = kvwin::NamedMutex::open(kPresetLibraryMutexName);
    ASSERT_EQ(holder.wait(std::chrono::milliseconds(1000)), kvwin::NamedMutex::WaitResult::Acquired);
    const int before = gui->invalidations();
    ASSERT_TRUE(gui->completePopup(0, -1, "My Pad"));
    EXPECT_EQ(panel->status(), "Saving \xC2\xB7 My Pad");
    EXPECT_GT(gui->invalidations(), before);
    EXPECT_FALSE(std::filesystem::exists(userFolder() / "Presets")) << "nothing waits for the lock yet";
    holder.release();
    holder.close();
    advanceMs(40);
    EXPECT_EQ(panel->status(), "Saved \xC2\xB7 My Pad");
    EXPECT_EQ(userNames(), std::vector<std::string>{"My Pad"});
    EXPECT_EQ(panel->programName().getUtf8(), "My Pad");
    EXPECT_EQ(panel->currentId().size(), 32u) << "the stored preset is current";
    EXPECT_NE(panel->valuePin(findCatalogueRow(32)).getValue(), 3.0f) << "the sound as it was when SAVE was pressed";

    panel->save();
    ASSERT_TRUE(gui->completePopup(0, -1, "My Pad"));
    advanceMs(40);
    EXPECT_EQ(panel->status(), "Saved \xC2\xB7 My Pad (2)");
    EXPECT_EQ(userNames(), (std::vector<std::string>{"My Pad", "My Pad (2)"}));
}

TEST_F(PresetFiles, CancelledEntriesAndDialogsChangeNothing) {
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    panel->save();
    ASSERT_TRUE(gui->completePopup(1, -1, "Ignored"));
    panel->fileDialog(false);
    const int before = gui->invalidations();
    ASSERT_TRUE(gui->completePopup(1, -1, (scratch / "x.vstpreset").string()));
    EXPECT_EQ(gui->invalidations(), before) << "a cancelled dialog does not even repaint";
    EXPECT_EQ(panel->status(), panel->programName().getUtf8());
    EXPECT_FALSE(std::filesystem::exists(userFolder() / "Presets"));
}

TEST_F(PresetFiles, ExportProposesASafeNameAndAddsTheExtensionOnlyWhenTheNameHasNone) {
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    panel->programName().setUtf8("A/B: C?");
    panel->fileDialog(true);
    kvhost::PopupRecord* dialog = onlyPopup();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kind, Kind::FileDialog);
    EXPECT_EQ(dialog->mode, 1);
    EXPECT_EQ(dialog->extensions, (std::vector<std::pair<std::string, std::string>>{{"vstpreset", "Korvel2+ preset"}}));
    EXPECT_EQ(dialog->text, "A_B_ C_.vstpreset");
    ASSERT_TRUE(gui->completePopup(1));

    // The file name follows the last "/" or "\", or a drive "X:" at the start, and ends at a first ":".
    const std::filesystem::path out = scratch / "out";
    std::filesystem::create_directories(out);
    struct Case {
        std::string chosen, written;
    };
    const Case cases[] = {
        {"plain", "plain.vstpreset"},    {"notes.txt", "notes.txt"},        {".hidden", ".hidden.vstpreset"},
        {"ends.", "ends."},              {"x", "x.vstpreset"},              {"dir.v2\\name", "dir.v2\\name.vstpreset"},
        {"a.b\\c.d", "a.b\\c.d"},        {"s:tream.txt", "s:tream.txt.vstpreset"}, {"..x", "..x"},
    };
    for (const Case& c : cases) {
        exportTo(out / c.chosen);
        EXPECT_EQ(panel->status(), "Preset exported") << c.chosen;
        EXPECT_TRUE(std::filesystem::exists(out / c.written)) << c.chosen;
    }
    // A drive at the start counts as a drive, not as a stream.
    exportTo("C:sound.txt");
    EXPECT_TRUE(std::filesystem::exists("C:sound.txt"));
    std::filesystem::remove("C:sound.txt");
    EXPECT_EQ(kv25test::folderNames(out).size(), std::size(cases));
}

TEST_F(PresetFiles, ImportStoresEachFileAsANewPresetAndAppliesIt) {
    ASSERT_EQ(panel->chooseFactoryPreset(9), 1);
    const std::string name = panel->programName().getUtf8();
    const std::filesystem::path file = scratch / "shared.vstpreset";
    exportTo(file);
    ASSERT_TRUE(std::filesystem::exists(file));
    // A factory preset holds the name already: the library numbers each copy.
    for (const std::string& expected : {name + " (2)", name + " (3)"}) {
        panel->fileDialog(false);
        kvhost::PopupRecord* dialog = onlyPopup();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->mode, 0);
        EXPECT_TRUE(dialog->text.empty()) << "no proposed name for an import";
        ASSERT_TRUE(gui->completePopup(0, -1, file.string()));
        EXPECT_EQ(panel->status(), "Imported \xC2\xB7 " + expected);
        EXPECT_EQ(panel->programName().getUtf8(), expected);
    }
    EXPECT_EQ(userNames(), (std::vector<std::string>{name + " (2)", name + " (3)"}));

    kv25test::writeBytes(scratch / "junk.vstpreset", {'n', 'o', 'p', 'e'});
    panel->fileDialog(false);
    ASSERT_TRUE(gui->completePopup(0, -1, (scratch / "junk.vstpreset").string()));
    EXPECT_NE(panel->status().rfind("Imported", 0), 0u) << panel->status();
    EXPECT_EQ(userNames().size(), 2u);
}

// The browser over the whole factory bank and a few user presets.
class Browser : public HostedPanel {
protected:
    void SetUp() override {
        HostedPanel::SetUp();
        panel->runGuarded([] {});
        for (const char* n : {"Zed Pad", "Alpha Lead", "Mid Bass"}) {
            panel->save();
            ASSERT_TRUE(gui->completePopup(0, -1, n));  // the timer is not running: saved at once
        }
        panel->openBrowser();
        ASSERT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    }
    void press(float x, float y) { panel->modalClick(GmpiDrawing_API::MP1_POINT{x, y}); }
    size_t count(const std::function<bool(const PresetListEntry&)>& f) {
        return static_cast<size_t>(std::count_if(panel->listing().begin(), panel->listing().end(), f));
    }
};

TEST_F(Browser, TabsFilterTheListingByCategory) {
    const size_t all = panel->listing().size();
    EXPECT_EQ(panel->visibleRows().size(), all);
    struct Tab {
        float x;
        const char* name;
        size_t rows;
    };
    const size_t legacy = count([](const PresetListEntry& e) { return e.category.find("Legacy") != std::string::npos; });
    const Tab tabs[] = {{300, "Analog", 32}, {450, "Legacy", legacy}, {600, "User", 3}, {730, "Favorites", 0}, {160, "All", all}};
    for (const Tab& t : tabs) {
        press(t.x, 280);
        EXPECT_EQ(panel->category(), t.name);
        EXPECT_EQ(panel->visibleRows().size(), t.rows) << t.name;
    }
    press(292, 280);  // the gap between two tabs
    EXPECT_EQ(panel->category(), "All");
    press(300, 200);  // the title
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
}

TEST_F(Browser, SearchIgnoresCapitalsAndMatchesCategories) {
    press(500, 240);
    kvhost::PopupRecord* entry = onlyPopup();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->rect.left, 152);
    EXPECT_EQ(entry->rect.top, 232);
    ASSERT_TRUE(gui->completePopup(0, -1, "PAD"));
    const std::vector<PresetListEntry> capitals = panel->visibleRows();
    press(500, 240);
    ASSERT_TRUE(gui->completePopup(0, -1, "pad"));
    ASSERT_EQ(panel->visibleRows().size(), capitals.size());
    EXPECT_GE(capitals.size(), 2u);
    bool user = false;
    for (const PresetListEntry& e : capitals) user = user || e.name == "Zed Pad";
    EXPECT_TRUE(user);
    press(500, 240);
    ASSERT_TRUE(gui->completePopup(0, -1, "user"));  // the category is searched too
    EXPECT_EQ(panel->visibleRows().size(), 3u);
    press(500, 240);
    ASSERT_TRUE(gui->completePopup(0, -1, "\xC3\x84"));  // non-ASCII matches only the same bytes
    EXPECT_TRUE(panel->visibleRows().empty());
    press(500, 240);
    ASSERT_TRUE(gui->completePopup(0, -1, ""));
    EXPECT_EQ(panel->visibleRows().size(), panel->listing().size());
}

TEST_F(Browser, PagesTwelveRowsAndNeverPastTheLastSixteen) {
    const auto n = static_cast<int32_t>(panel->visibleRows().size());
    int32_t expected = 0;
    for (int i = 0; i < 40; ++i) {
        press(840, 760);
        expected = std::min(expected + 12, n - 16);
        EXPECT_EQ(panel->browserFirstRow(), expected);
    }
    press(770, 760);
    EXPECT_EQ(panel->browserFirstRow(), n - 16 - 12);
    press(600, 280);  // "User": three rows, scrolled back to the top
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(840, 760);
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(770, 760);
    EXPECT_EQ(panel->browserFirstRow(), 0);
}

TEST_F(Browser, ChoosingARowAppliesItAndTheStarColumnTogglesTheFavourite) {
    std::filesystem::create_directories(userFolder());
    press(840, 760);  // rows 12.. are visible
    const PresetListEntry row13 = panel->visibleRows()[13];
    press(845.9f, 310 + 26 * 1 + 5);
    EXPECT_EQ(panel->currentId(), row13.id);
    EXPECT_TRUE(panel->favouriteIds().empty());
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    press(846, 310 + 26 * 1 + 5);
    EXPECT_EQ(panel->favouriteIds(), std::set<std::string>{row13.id});
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), row13.id + "\n");
    press(730, 280);
    ASSERT_EQ(panel->visibleRows().size(), 1u);
    EXPECT_EQ(panel->visibleRows()[0].id, row13.id);
    press(500, 340);  // below the only row: nothing
    EXPECT_EQ(panel->favouriteIds().size(), 1u);
}

TEST_F(Browser, LegacySwitchListsEverySlotAndTheCloseBoxAndOutsideClose) {
    const size_t collapsed = panel->listing().size();
    press(700, 200);
    EXPECT_TRUE(panel->allLegacySlots());
    EXPECT_EQ(panel->listing().size(), 160u + 3u);
    EXPECT_GE(panel->listing().size(), collapsed);
    press(860, 200);  // "×" lies inside the frame
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::None);
    panel->openBrowser();
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(100, 100);
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::None);
    EXPECT_TRUE(panel->allLegacySlots()) << "closing resets nothing";
}

TEST_F(Browser, SaveImportAndExportButtonsOpenTheirPopups) {
    const struct {
        float x;
        Kind kind;
        int32_t mode;
    } buttons[] = {{200, Kind::Text, 0}, {300, Kind::FileDialog, 0}, {400, Kind::FileDialog, 1}};
    for (const auto& b : buttons) {
        press(b.x, 760);
        kvhost::PopupRecord* p = onlyPopup();
        ASSERT_NE(p, nullptr) << b.x;
        EXPECT_EQ(p->kind, b.kind);
        EXPECT_EQ(p->mode, b.mode);
        ASSERT_TRUE(gui->completePopup(1));
    }
}

TEST_F(Browser, OverlayPicture) {
    std::filesystem::create_directories(userFolder());
    press(240, 310 + 26 * 2 + 5);  // choose the third row
    press(860, 310 + 26 * 4 + 5);  // choose and star the fifth
    kvhost::OffscreenSurface surface(1024, 925);
    panel->paintPanel(surface.context());
    panel->paintBrowser(surface.context());
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    std::string error;
    EXPECT_TRUE(surface.writePng(std::string(KV25_ARTEFACT_DIR) + "/panel-browser.png", &error)) << error;
    const auto rgb = [&](int x, int y) { return surface.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(140, 600), 0x1F1F1Eu) << "frame";
    EXPECT_EQ(rgb(156, 310 + 26 * 4 + 2), 0x413E38u) << "the current row's band";
    EXPECT_EQ(rgb(156, 310 + 26 * 2 + 2), 0x1F1F1Eu) << "the row chosen before";
    EXPECT_EQ(rgb(154, 276), 0xD1C7B6u) << "the active tab";
    EXPECT_EQ(rgb(300, 276), 0x1B1B1Bu) << "an inactive tab";
}

}  // namespace
}  // namespace soundtest
