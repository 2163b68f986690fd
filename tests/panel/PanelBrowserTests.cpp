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
        // The argument picks the direction: true opens the export dialog, false the import dialog.
        panel->fileDialog(true);
        // A fatal check in a helper leaves only the helper. The calling test goes on and notices
        // the failure through its own checks.
        ASSERT_NE(onlyPopup(), nullptr);
        // A first argument of 0 confirms the popup and 1 cancels it, here and in the other tests.
        ASSERT_TRUE(gui->completePopup(0, -1, chosen.string()));
    }
    std::vector<std::string> userNames() {
        std::vector<std::string> names;
        // Keeps the order of the listing, so comparisons with this result also check how user
        // presets are sorted.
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
    // The current name is offered as the start text, so confirming without typing would save under
    // it.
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
    // Confirming only announces the save. The checks below show that a repaint was requested and
    // that no preset folder exists yet, so the library work has not begun.
    EXPECT_EQ(panel->status(), "Saving \xC2\xB7 My Pad");
    EXPECT_GT(gui->invalidations(), before);
    EXPECT_FALSE(std::filesystem::exists(userFolder() / "Presets")) << "nothing waits for the lock yet";
    holder.release();
    holder.close();
    // Moving the clock lets the panel's timer fire, and that tick does the actual saving. The lock
    // is given back before it.
    advanceMs(40);
    EXPECT_EQ(panel->status(), "Saved \xC2\xB7 My Pad");
    EXPECT_EQ(userNames(), std::vector<std::string>{"My Pad"});
    EXPECT_EQ(panel->programName().getUtf8(), "My Pad");
    EXPECT_EQ(panel->currentId().size(), 32u) << "the stored preset is current";
    // The change to parameter 32 came after SAVE, so the stored sound lacks it. Making the stored
    // preset current also takes it out of the panel.
    EXPECT_NE(panel->valuePin(findCatalogueRow(32)).getValue(), 3.0f) << "the sound as it was when SAVE was pressed";

    panel->save();
    ASSERT_TRUE(gui->completePopup(0, -1, "My Pad"));
    advanceMs(40);
    // A name already in use is not overwritten; the copy gets a number, starting at 2.
    EXPECT_EQ(panel->status(), "Saved \xC2\xB7 My Pad (2)");
    EXPECT_EQ(userNames(), (std::vector<std::string>{"My Pad", "My Pad (2)"}));
}

TEST_F(PresetFiles, CancelledEntriesAndDialogsChangeNothing) {
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    panel->save();
    // The popup passes a text along with the cancel code, and the text must be ignored.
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
    // Characters that file names cannot hold each become an underscore while the space stays: "/",
    // ":" and "?" in "A/B: C?" give "A_B_ C_".
    EXPECT_EQ(dialog->text, "A_B_ C_.vstpreset");
    // The dialog is cancelled so that the exports below each start with a single open popup.
    ASSERT_TRUE(gui->completePopup(1));

    // The file name follows the last "/" or "\", or a drive "X:" at the start, and ends at a first ":".
    const std::filesystem::path out = scratch / "out";
    std::filesystem::create_directories(out);
    struct Case {
        std::string chosen, written;
    };
    // Only a dot in the file name after its first character counts as an extension. ".hidden" gets
    // one added, "ends." and "..x" do not, and the dot in the folder "dir.v2" does not count. In
    // "s:tream.txt" the name ends at the colon, so "s" has no extension.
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
    // One entry for each case: no export left a second file behind, such as one under the name
    // without the extension.
    EXPECT_EQ(kv25test::folderNames(out).size(), std::size(cases));
    // A drive at the start counts as a drive, not as a stream; after it the last separator still rules.
    const std::filesystem::path cwd = std::filesystem::current_path();
    const std::filesystem::path here = scratch / "here";
    std::filesystem::create_directories(here);
    // A drive counts only at the very start of the path, so these cases need relative paths, and
    // the working folder moves to a scratch folder to receive them.
    std::filesystem::current_path(here);
    // After "C:" the rest is the name: "sound.txt" has an extension, "x" has none. In the last
    // case the name is "name", and the dot in "d.ir" belongs to a folder.
    const Case relative[] = {{"C:sound.txt", "C:sound.txt"}, {"C:a.b", "C:a.b"}, {"C:x", "C:x.vstpreset"},
                             {"C:\\d.ir\\name", "C:\\d.ir\\name.vstpreset"}};
    for (const Case& c : relative) {
        exportTo(c.chosen);
        EXPECT_TRUE(std::filesystem::exists(here / c.written)) << c.chosen;
    }
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(kv25test::folderNames(here).size(), std::size(relative));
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
    // rfind with position 0 looks only at the start of the text, so this says that the status does
    // not begin with "Imported", whatever else it reports.
    EXPECT_NE(panel->status().rfind("Imported", 0), 0u) << panel->status();
    // The failed import must leave the two earlier presets as they were and add none.
    EXPECT_EQ(userNames().size(), 2u);
}

// The browser over the whole factory bank and a few user presets.
class Browser : public HostedPanel {
protected:
    void SetUp() override {
        HostedPanel::SetUp();
        panel->runGuarded([] {});
        // These three presets are the user part of the listing. The tests below count on exactly
        // three, as in the "User" tab and in 160 + 3.
        for (const char* n : {"Zed Pad", "Alpha Lead", "Mid Bass"}) {
            panel->save();
            ASSERT_TRUE(gui->completePopup(0, -1, n));  // the timer is not running: saved at once
        }
        panel->openBrowser();
        ASSERT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    }
    void press(float x, float y) { panel->modalClick(GmpiDrawing_API::MP1_POINT{x, y}); }
    // Counts over the whole listing, before tab and search narrow it to the visible rows.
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
    // Each x lies inside its tab, and y 280 inside the tab row. "Favorites" is empty because
    // nothing has a star yet. "All" comes last, which also shows that a filter can be undone.
    const Tab tabs[] = {{300, "Analog", 32}, {450, "Legacy", legacy}, {600, "User", 3}, {730, "Favorites", 0}, {160, "All", all}};
    for (const Tab& t : tabs) {
        press(t.x, 280);
        EXPECT_EQ(panel->category(), t.name);
        EXPECT_EQ(panel->visibleRows().size(), t.rows) << t.name;
    }
    press(292, 280);  // the gap between two tabs
    // A press in the gap keeps the chosen tab and does not fall to a neighbour.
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
    // A copy, because the next search replaces the visible rows.
    const std::vector<PresetListEntry> capitals = panel->visibleRows();
    press(500, 240);
    ASSERT_TRUE(gui->completePopup(0, -1, "pad"));
    ASSERT_EQ(panel->visibleRows().size(), capitals.size());
    EXPECT_GE(capitals.size(), 2u);
    bool user = false;
    // The saved preset must be found under "PAD", so the search reaches user sounds as well as
    // factory ones and ignores case in both the text and the name.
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
        // A page is twelve rows while sixteen are visible, so four rows stay in view. The first
        // row stops at n - 16: with 40 rows it would go 12, 24, 24. Forty presses are more than
        // enough to reach the end.
        expected = std::min(expected + 12, n - 16);
        EXPECT_EQ(panel->browserFirstRow(), expected);
    }
    press(770, 760);
    // Paging up from the end goes back exactly twelve rows and does not snap to a multiple of
    // twelve.
    EXPECT_EQ(panel->browserFirstRow(), n - 16 - 12);
    press(600, 280);  // "User": three rows, scrolled back to the top
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(840, 760);
    // With three rows the end would lie at 3 - 16 = -13, so the first row has to be held at 0 in
    // both directions.
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(770, 760);
    EXPECT_EQ(panel->browserFirstRow(), 0);
}

// A refilter keeps the first row where it can: only past the new end does it move back.
TEST_F(Browser, ScrollStaysInsideTheRowsAfterEveryFilter) {
    press(700, 200);  // all legacy slots: the longest list
    const auto all = static_cast<int32_t>(panel->visibleRows().size());
    for (int i = 0; i < 40; ++i) press(840, 760);
    // The list is at its end before it shrinks, so the old first row would lie too far down for
    // the shorter list.
    ASSERT_EQ(panel->browserFirstRow(), all - 16);
    press(700, 200);  // the repeats go again
    const auto collapsed = static_cast<int32_t>(panel->visibleRows().size());
    ASSERT_LT(collapsed, all);
    // The shorter list pulls the first row back just far enough to fill the sixteen visible rows.
    EXPECT_EQ(panel->browserFirstRow(), collapsed - 16);
    press(500, 240);
    ASSERT_TRUE(gui->completePopup(0, -1, ""));  // a search, even an empty one, starts at the top
    EXPECT_EQ(panel->browserFirstRow(), 0);
}

TEST_F(Browser, ChoosingARowAppliesItAndTheStarColumnTogglesTheFavourite) {
    std::filesystem::create_directories(userFolder());
    press(840, 760);  // rows 12.. are visible
    // After one page the first visible row is 12, and the presses below hit the second visible
    // one, which is row 13. The entry is copied because the tabs change the list later.
    const PresetListEntry row13 = panel->visibleRows()[13];
    // The star column starts at x 846. Just left of it the press only chooses the row and leaves
    // the favourites alone.
    press(845.9f, 310 + 26 * 1 + 5);
    EXPECT_EQ(panel->currentId(), row13.id);
    EXPECT_TRUE(panel->favouriteIds().empty());
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    press(846, 310 + 26 * 1 + 5);
    EXPECT_EQ(panel->favouriteIds(), std::set<std::string>{row13.id});
    // The star is written to disk at once, with one id on each line.
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), row13.id + "\n");
    press(730, 280);
    ASSERT_EQ(panel->visibleRows().size(), 1u);
    EXPECT_EQ(panel->visibleRows()[0].id, row13.id);
    // The height gives (340 - 310) / 26, so row 1, which a list of one row does not have. The
    // press must be dropped before the row is looked up.
    press(500, 340);  // below the only row: nothing
    EXPECT_EQ(panel->favouriteIds().size(), 1u);
}

TEST_F(Browser, LegacySwitchListsEverySlotAndTheCloseBoxAndOutsideClose) {
    const size_t collapsed = panel->listing().size();
    press(700, 200);
    EXPECT_TRUE(panel->allLegacySlots());
    // The full list holds the 160 factory slots and the three presets from SetUp. Without the
    // switch, repeated legacy sounds are left out.
    EXPECT_EQ(panel->listing().size(), 160u + 3u);
    EXPECT_GE(panel->listing().size(), collapsed);
    press(860, 200);  // "×" lies inside the frame
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::None);
    panel->openBrowser();
    EXPECT_EQ(panel->browserFirstRow(), 0);
    // This point lies outside the frame, which starts at 136, 176.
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
        // Each popup is cancelled so that onlyPopup finds a single one for the next button.
        ASSERT_TRUE(gui->completePopup(1));
    }
}

// The painter's calls: colours, rectangles, sizes and alignments as stated ("021" leading, "221" centred).
TEST_F(Browser, PainterDrawsEachPartWhereAndHowItIsStated) {
    std::filesystem::create_directories(userFolder());
    // A press in the star column also makes the row current, so one press gives the row both its
    // band and its filled star.
    press(860, 310 + 26 * 4 + 5);  // choose and star the fifth row
    press(700, 200);              // all legacy slots
    kvhost::OffscreenSurface surface(1024, 925);
    // Passes the drawing on to the real surface and keeps each call as a line of text, which the
    // checks below compare.
    kvhost::RecordingContext log(surface.context());
    panel->paintBrowser(&log);
    const std::vector<std::string>& calls = log.calls();
    // Looks for an exact line anywhere in the log, so the order of the calls is not tested.
    const auto has = [&](const std::string& line) { return std::find(calls.begin(), calls.end(), line) != calls.end(); };
    // The rows are read after the last press, since switching to all slots rebuilds the list.
    const PresetListEntry& fifth = panel->visibleRows()[4];
    const PresetListEntry& sixth = panel->visibleRows()[5];
    const std::string n = std::to_string(panel->visibleRows().size());
    // Rows are 26 apart and 25 high: the fifth starts at 310 + 26 * 4 = 414 and ends at 439, the
    // sixth starts at 440. The light fill marks what is switched on, here the legacy switch and
    // the first tab; the dark fill is for the other buttons.
    for (const std::string& line : {
             std::string("fillRectangle 136,176,888,794 #1f1f1e"),
             std::string("drawRectangle 136,176,888,794 #91918b 1"),
             std::string("drawText \"PRESET LIBRARY\" Arial/400/13/021 152,186,600,216 #eeeeea 0"),
             std::string("fillRectangle 640,188,836,216 #d1c7b6"),
             std::string("fillRectangle 846,188,874,216 #1b1b1b"),
             std::string("fillRectangle 152,232,872,263 #1b1b1b"),
             std::string("fillRectangle 152,273,288,301 #d1c7b6"),
             std::string("fillRectangle 728,273,864,301 #1b1b1b"),
             std::string("fillRectangle 152,414,872,439 #413e38"),
             "drawText \"" + fifth.name + "\" Arial/400/11/021 160,414,690,439 #eeeeea 0",
             "drawText \"" + fifth.category + "\" Arial/400/11/221 686,414,844,439 #cdcdc8 0",
             std::string("drawText \"\xE2\x98\x85\" Arial/400/11/221 846,414,869,439 #d1c7b6 0"),
             "drawText \"" + sixth.name + "\" Arial/400/11/021 160,440,690,465 #eeeeea 0",
             std::string("drawText \"\xE2\x98\x86\" Arial/400/11/221 846,440,869,465 #d1c7b6 0"),
             std::string("fillRectangle 152,750,240,780 #1b1b1b"),
             std::string("fillRectangle 744,750,804,780 #1b1b1b"),
             std::string("fillRectangle 812,750,872,780 #1b1b1b"),
             "drawText \"" + n + " sounds\" Arial/400/11/221 462,750,720,780 #cdcdc8 0",
         })
        EXPECT_TRUE(has(line)) << line;
    size_t rows = 0;
    // In this log only the name column of the list starts at x 160, so counting that coordinate
    // counts the drawn rows.
    for (const std::string& c : calls) rows += c.find(" 160,") != std::string::npos;
    EXPECT_EQ(rows, 16u) << "sixteen visible rows";
    // Only the start of the call is compared, which leaves font, place and colour of the hint
    // open.
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.rfind("drawText \"Search sounds\xE2\x80\xA6\"", 0) == 0; }),
              calls.end());
}

// Presses on the edges of each area: rectangles hold their left and top edges, not their right and bottom.
TEST_F(Browser, PressesOnTheEdgesOfEachArea) {
    const auto n = static_cast<int32_t>(panel->visibleRows().size());
    // Landing on row 12 needs at least 28 rows, as the first row may not pass n - 16.
    press(812, 750);  // page down at its corner
    EXPECT_EQ(panel->browserFirstRow(), 12);
    press(744, 750);  // page up at its corner
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(804, 760);  // between the two
    press(872, 760);  // right of page down
    EXPECT_EQ(panel->browserFirstRow(), 0);
    press(835.9f, 215.9f);  // the legacy switch's last point
    EXPECT_TRUE(panel->allLegacySlots());
    press(836, 200);  // just right of it
    press(700, 216);  // just below it
    EXPECT_TRUE(panel->allLegacySlots());
    const std::string current = panel->currentId();
    // The right edge belongs to the star column, which chooses the row as well.
    press(871.9f, 310);  // the list's first row, right edge
    EXPECT_EQ(panel->currentId(), panel->visibleRows()[0].id);
    // The list ends at 310 + 16 * 26 = 726, and that height is already outside. Just above it,
    // 725.9 still gives row 15.
    press(500, 726);  // below the list
    press(872, 400);  // right of the list
    EXPECT_EQ(panel->currentId(), panel->visibleRows()[0].id);
    press(152, 725.9f);  // the last visible row, left edge
    EXPECT_EQ(panel->currentId(), panel->visibleRows()[15].id);
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    // The frame's own last point must not count as outside, as a press outside closes the browser;
    // x 888 below does.
    press(887.9f, 793.9f);  // the frame's last point
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    press(136, 176);  // its first
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    press(888, 400);
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::None);
    panel->openBrowser();
    press(846, 188);  // the close box's first point
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::None);
    panel->openBrowser();
    press(845.9f, 200);  // left of it: inside the frame, nothing
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::SoundBrowser);
    EXPECT_GT(n, 16);
}

TEST_F(Browser, OverlayPicture) {
    std::filesystem::create_directories(userFolder());
    // Choosing two rows in turn shows that the band moves: the picture must have it on the fifth
    // row and no longer on the third.
    press(240, 310 + 26 * 2 + 5);  // choose the third row
    press(860, 310 + 26 * 4 + 5);  // choose and star the fifth
    kvhost::OffscreenSurface surface(1024, 925);
    panel->paintPanel(surface.context());
    // The overlay goes on top of the finished panel, so the panel has to be painted first.
    panel->paintBrowser(surface.context());
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    std::string error;
    EXPECT_TRUE(surface.writePng(std::string(KV25_ARTEFACT_DIR) + "/panel-browser.png", &error)) << error;
    // Masks off the top byte, so the comparison is with the plain colour, whatever the alpha.
    const auto rgb = [&](int x, int y) { return surface.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(140, 600), 0x1F1F1Eu) << "frame";
    // The sample points avoid the lettering: x 156 lies inside the band but left of the names,
    // which start at 160, and the tabs are read near their top edge.
    EXPECT_EQ(rgb(156, 310 + 26 * 4 + 2), 0x413E38u) << "the current row's band";
    EXPECT_EQ(rgb(156, 310 + 26 * 2 + 2), 0x1F1F1Eu) << "the row chosen before";
    EXPECT_EQ(rgb(154, 276), 0xD1C7B6u) << "the active tab";
    EXPECT_EQ(rgb(300, 276), 0x1B1B1Bu) << "an inactive tab";
}

}  // namespace
}  // namespace soundtest
