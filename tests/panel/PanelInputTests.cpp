// Pointer, wheel and keys on the hosted panel: the commands it sends and the values that reach the engine.
#include <filesystem>

#include "PanelTestRig.h"
#include "ScratchFolder.h"
#include "game/TetrisPlatform.h"
#include "kvwin/WinSim.h"

namespace {

using namespace panelrig;
using gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON;
using gmpi_gui_api::GG_POINTER_FLAG_SECONDBUTTON;
using gmpi_gui_api::GG_POINTER_KEY_CONTROL;
using gmpi_gui_api::GG_POINTER_KEY_SHIFT;
using A = PanelTestAccess;

// Drives a hosted panel with presses, moves, wheel steps and keys, then compares the value that
// reached the engine, the commands the panel sent and the panel's own state, such as its page,
// overlay or dragged row. A value test shows a page, sets a start value, empties the command
// record with takeCommands, acts, and reads the record again; without the emptying, setup and
// action would be mixed. Overlays, learn mode and scroll offsets are often set directly through
// PanelTestAccess, so those tests do not depend on the clicks that lead there. The later tests add
// the simulated window system and a scratch folder.
constexpr int32_t kFirst = GG_POINTER_FLAG_FIRSTBUTTON;

// The first widget with that label and kind on any page, with its page.
std::pair<int32_t, int32_t> anywhere(const std::string& label, int32_t kind) {
    // Pages are tried in ascending order, so a label that occurs on several pages gives the lowest
    // one. The test is w >= 0 because widget 0 is a real widget; a failed search gives -1 for both
    // page and widget.
    for (int32_t page = 0; page < kv25::kPageCount; ++page)
        if (const int32_t w = widgetOn(page, label, kind); w >= 0) return {page, w};
    return {-1, -1};
}

class Input : public Rig {};

TEST_F(Input, DragsMoveKnobsAndSlidersWithFineStepsAndBracketThemInEdits) {
    // The start and the expected value are fractions of the row's range, so one table serves rows
    // with different units; dx and dy are the whole distance from the press point.
    struct Case {
        const char* label;
        int32_t kind;
        int32_t flags;
        float start, dx, dy, expected;  // normalised
    };
    // A knob gains 0.006 of its range per pixel upwards: 100 pixels add 0.6, so 0.2 ends at 0.8.
    // Shift or Control cuts that to 0.0005, and 100 pixels add 0.05. A slider follows dx over a
    // travel of 119.9 pixels and ignores dy: 90 pixels from 0.5 would give about 1.25, which is
    // held at 1.
    const Case cases[] = {
        {"Level", kv25::Knob, 0, 0.2f, 0, -100, 0.8f},
        {"Level", kv25::Knob, GG_POINTER_KEY_SHIFT, 0.2f, 0, -100, 0.25f},
        {"Level", kv25::Knob, GG_POINTER_KEY_CONTROL, 0.2f, 0, -100, 0.25f},
        {"Level", kv25::Knob, 0, 0.5f, 40, 50, 0.2f},  // downwards lowers; sideways does nothing
        {"Level", kv25::Knob, 0, 0.9f, 0, -100, 1.0f},
        {"Octave", kv25::Knob, 0, 0.0f, 0, -100, 0.6f},  // the page's first widget; six positions
        {"Route 1", kv25::Slider, 0, 0.5f, 50, -80, 0.5f + 50.0f / 119.9f},
        {"Route 1", kv25::Slider, 0, 0.5f, -30, 0, 0.5f - 30.0f / 119.9f},
        {"Route 1", kv25::Slider, GG_POINTER_KEY_SHIFT, 0.5f, 90, 0, 1.0f},  // no fine mode, clamped
    };
    for (const Case& c : cases) {
        const auto [page, w] = anywhere(c.label, c.kind);
        ASSERT_GE(w, 0) << c.label;
        showPage(page);
        const int32_t row = kv25::uiWidgets[w].row;
        const CatalogueRow& r = ParameterCatalogue[row];
        setValue(row, r.minimum + (r.maximum - r.minimum) * c.start);
        // Setting the start value must not count as part of the edit, so the record is emptied
        // before the press.
        takeCommands();
        // The command pin keeps its last command. When it is not zero, the next command is
        // preceded by a 0, and editOf needs to know whether to expect that.
        const bool held = panel->command().getValue() != 0;
        const GmpiDrawing_API::MP1_POINT p = centre(w);
        ASSERT_EQ(press(kFirst | c.flags, p), 0);
        EXPECT_EQ(panel->draggedRow(), row);
        EXPECT_TRUE(gui->captured());
        // The drag is made in two moves, half way and then the full distance. The expected value
        // depends on the total offset from the press alone, so a stepped knob such as Octave must
        // not lose or gain a position at the stop half way.
        EXPECT_EQ(panel->pointerMoved(c.flags, {p.x + c.dx / 2, p.y + c.dy / 2}), 0);
        EXPECT_EQ(panel->pointerMoved(c.flags, {p.x + c.dx, p.y + c.dy}), 0);
        EXPECT_EQ(panel->pointerReleased(0, {p.x + c.dx, p.y + c.dy}), 0);
        const float expected = r.minimum + (r.maximum - r.minimum) * c.expected;
        EXPECT_NEAR(engineValue(row), expected, 1e-4f) << c.label << " " << c.flags;
        // One drag is one edit, whatever the number of moves between press and release.
        EXPECT_EQ(takeCommands(), editOf(row, held)) << c.label;
        EXPECT_EQ(panel->status(), std::string(r.name) + " \xC2\xB7 " + panel->formatValue(row, c.label));
        EXPECT_FALSE(gui->captured());
        EXPECT_EQ(panel->draggedRow(), -1);
        EXPECT_EQ(panel->pointerMoved(0, p), -1);  // no drag: moves go nowhere
    }
}

TEST_F(Input, WheelStepsRowsAndFineStepsOnlyWithControl) {
    const int32_t level = widgetOn(0, "Level", kv25::Knob), shape = widgetOn(0, "Shape", kv25::Knob);
    const int32_t octave = widgetOn(0, "Octave", kv25::Knob);  // the first widget of all, six positions
    ASSERT_EQ(octave, 0);
    struct Case {
        int32_t widget, flags, delta;
        float start, expected;  // normalised
    };
    // Only the sign of delta counts: 1 steps as far as 120, and 0 goes down like a negative delta.
    // A continuous row moves by 0.01 of its range, or 0.001 with Control; Shift changes nothing
    // here, unlike in a drag. Stepped rows move one whole position even with Control: Shape has
    // four, so a step is 1/3, and Octave has six, so a step is 0.2.
    const Case cases[] = {
        {level, 0, 120, 0.5f, 0.51f},    {level, GG_POINTER_KEY_CONTROL, 120, 0.5f, 0.501f},
        {level, GG_POINTER_KEY_SHIFT, 1, 0.5f, 0.51f}, {level, 0, 0, 0.5f, 0.49f},
        {level, 0, -120, 0.0f, 0.0f},   {shape, 0, 120, 0.0f, 1.0f / 3.0f},
        {shape, GG_POINTER_KEY_CONTROL, -120, 1.0f, 2.0f / 3.0f}, {octave, 0, 120, 0.2f, 0.4f},
    };
    showPage(0);
    for (const Case& c : cases) {
        const int32_t row = kv25::uiWidgets[c.widget].row;
        const CatalogueRow& r = ParameterCatalogue[row];
        setValue(row, r.minimum + (r.maximum - r.minimum) * c.start);
        takeCommands();
        const bool held = panel->command().getValue() != 0;
        EXPECT_EQ(panel->wheelTurned(c.flags, c.delta, centre(c.widget)), 0);
        EXPECT_NEAR(engineValue(row), r.minimum + (r.maximum - r.minimum) * c.expected, 1e-4f) << c.widget << " " << c.flags;
        // Each wheel step is a complete edit of its own, with no press or release around it.
        EXPECT_EQ(takeCommands(), editOf(row, held));
    }
    EXPECT_TRUE(panel->status().empty());  // the wheel leaves the status line alone
    EXPECT_EQ(panel->wheelTurned(0, 120, {1, 1}), -1);  // nothing there
}

TEST_F(Input, WheelScrollsTheOpenListWithinItsBounds) {
    A::setOverlay(*panel, 1);
    // The browser shows 16 rows and a step scrolls by 3. With 20 rows, five steps ask for 15 and
    // are held at 20 - 16 = 4, and one step back gives 1. With 10 rows the list fits and the
    // scroll stays at 0.
    for (const auto& [rows, expectedMax] : {std::pair<int, int>{20, 4}, {10, 0}}) {
        A::browserRows(*panel).assign(static_cast<size_t>(rows), PresetListEntry{});
        A::browserScroll(*panel) = 0;
        for (int i = 0; i < 5; ++i) panel->wheelTurned(0, -120, {500, 500});
        EXPECT_EQ(A::browserScroll(*panel), expectedMax);
        panel->wheelTurned(0, 120, {500, 500});
        EXPECT_EQ(A::browserScroll(*panel), std::max(expectedMax - 3, 0));
    }
    // The search overlay has the same step of 3: 10 goes to 7, and two steps down give 13.
    A::setOverlay(*panel, 2);
    A::searchScroll(*panel) = 10;
    panel->wheelTurned(0, 120, {500, 500});
    EXPECT_EQ(A::searchScroll(*panel), 7);
    panel->wheelTurned(0, -120, {500, 500});
    panel->wheelTurned(0, -120, {500, 500});
    EXPECT_EQ(A::searchScroll(*panel), 13);
    A::searchText(*panel) = "zzz-no-match";
    // 200 steps would ask for more than 600. The limit is 399, the full catalogue of 415 rows less
    // the 16 visible ones, even though this text matches nothing; the wheel does not look at the
    // results, and painting brings the scroll back into their range.
    for (int i = 0; i < 200; ++i) panel->wheelTurned(0, -1, {500, 500});
    EXPECT_EQ(A::searchScroll(*panel), 399);  // whatever the number of results
}

TEST_F(Input, ClicksActOnReleaseOverThePressedWidgetOnly) {
    showPage(0);
    const int32_t amp = widgetOn(0, "AMP", kv25::LedToggle), lp = widgetOn(0, "LP", kv25::LedToggle);
    const int32_t row = kv25::uiWidgets[amp].row;
    setValue(row, ParameterCatalogue[row].minimum);
    takeCommands();
    // Pressing AMP captures the pointer, but the release lands on LP, so neither the value nor the
    // command record may change.
    press(kFirst, centre(amp));
    EXPECT_TRUE(gui->captured());
    EXPECT_EQ(panel->draggedRow(), -1);  // a toggle starts no drag
    panel->pointerReleased(0, centre(lp));
    EXPECT_EQ(engineValue(row), ParameterCatalogue[row].minimum);
    EXPECT_TRUE(takeCommands().empty());
    click(centre(amp));
    EXPECT_EQ(engineValue(row), ParameterCatalogue[row].maximum);
    // No command has been sent before this click, so the pin stands at 0 and the edit has no
    // leading 0.
    EXPECT_EQ(takeCommands(), editOf(row, false));
    click(centre(amp));
    EXPECT_EQ(engineValue(row), ParameterCatalogue[row].minimum);
    EXPECT_EQ(panel->pointerReleased(kFirst, centre(amp)), -1);  // nothing captured
    // An armed toggle holds the pointer but moves nothing.
    press(kFirst, centre(amp));
    // The status is kept so that the move below can be shown to leave it alone; a knob drag would
    // have written its value there.
    const std::string status = panel->status();
    EXPECT_EQ(panel->pointerMoved(kFirst, {centre(amp).x, centre(amp).y - 50}), -1);
    EXPECT_EQ(panel->status(), status);
    // Releasing away from the toggle disarms it without switching, which leaves the pointer free
    // for the next click.
    panel->pointerReleased(0, {1, 1});
    // The catalogue's first row toggles like any other.
    const int32_t on = widgetOn(0, "ON", kv25::Switch);
    // Row 0 is a valid row, so code that took 0 for "no row" would fail here.
    setValue(0, ParameterCatalogue[0].minimum);
    click(centre(on));
    EXPECT_EQ(engineValue(0), ParameterCatalogue[0].maximum);
    EXPECT_EQ(press(kFirst, {1, 1}), -1);
}

TEST_F(Input, TheEngineButtonSwitchesBetweenLegacyAndEnhanced) {
    showPage(0);
    const int32_t button = widgetOn(0, "LEGACY", kv25::TextButton);
    // The first click must give 0, so the panel starts in enhanced mode; the next two show that
    // the button goes both ways. The widget is looked up once, since its index stays the same
    // whichever mode is on.
    for (float expected : {0.0f, 1.0f, 0.0f}) {
        click(centre(button));
        EXPECT_EQ(router->floatValue(key(500)), expected);
        EXPECT_EQ(panel->isLegacyMode(), expected < 0.5f);
    }
}

TEST_F(Input, PageTabsAndSubPagesFollowTheCurrentOscillator) {
    struct Case {
        int32_t fromPage;
        const char* tab;
        int32_t expectedPage;
    };
    // The oscillator pages run from 1 to 16 in blocks of four: Pitch, Cutoff, Resonance, Pan. A
    // sub-page tab stays in its block. Resonance on page 6 gives the third page of block 5 to 8,
    // which is 7, and Pitch on page 16 goes back to 13. MIDI is a main tab and leads to the same
    // page from anywhere it is used here.
    const Case cases[] = {{6, "Resonance", 7}, {1, "Pan", 4}, {16, "Pitch", 13}, {5, "Pan", 8}, {9, "Cutoff", 10}, {0, "MIDI", 21}};
    for (const Case& c : cases) {
        showPage(c.fromPage);
        const int32_t w = widgetOn(c.fromPage, c.tab, kv25::Tab);
        ASSERT_GE(w, 0) << c.tab << " on " << c.fromPage;
        click(centre(w));
        EXPECT_EQ(panel->page().getValue(), c.expectedPage) << c.tab << " on " << c.fromPage;
    }
    // Sub-page tabs do nothing outside the oscillator pages.
    for (int32_t page : {0, 17}) {
        showPage(page);
        // The widget is borrowed from page 6 and activated directly, without a click, so the page
        // being shown alone decides what happens.
        panel->activateWidget(kv25::uiWidgets[widgetOn(6, "Resonance", kv25::Tab)]);
        EXPECT_EQ(panel->page().getValue(), page);
    }
}

TEST_F(Input, SecondButtonOpensTheMenuEvenOfADisabledRowAndLearnModePicksInsteadOfActing) {
    setEnhanced(false);  // rows numbered above 500 are disabled in legacy mode
    const auto [page, w] = anywhere("Route 1", kv25::Slider);
    showPage(page);
    const int32_t row = kv25::uiWidgets[w].row;
    EXPECT_FALSE(panel->isParameterEnabled(row));
    EXPECT_EQ(press(kFirst, centre(w)), 0);  // handled, but nothing moves
    EXPECT_EQ(panel->draggedRow(), -1);
    EXPECT_EQ(press(GG_POINTER_FLAG_SECONDBUTTON, centre(w)), 0);
    ASSERT_NE(onlyPopup(), nullptr);
    EXPECT_EQ(onlyPopup()->items.size(), 6u);
    // The menu is dismissed before the next part, which goes on with presses of its own.
    gui->completePopup(-1);

    setEnhanced(true);
    showPage(0);
    // Setting the mode directly sends no command, so the record below holds the pick alone.
    A::learnMode(*panel) = 1;
    const int32_t level = widgetOn(0, "Level", kv25::Knob);
    const int32_t levelRow = kv25::uiWidgets[level].row;
    takeCommands();
    // In learn mode the press itself picks the control. There is no capture and no drag, so no
    // release is needed.
    press(kFirst, centre(level));
    EXPECT_EQ(panel->draggedRow(), -1);
    EXPECT_FALSE(gui->captured());
    EXPECT_EQ(takeCommands(), std::vector<int32_t>{command(1, levelRow)});
    EXPECT_EQ(panel->learningRow(), levelRow);
    const int32_t on = widgetOn(0, "ON", kv25::Switch);  // bound to the catalogue's first row
    ASSERT_EQ(kv25::uiWidgets[on].row, 0);
    press(kFirst, centre(on));
    // The pin still holds the previous pick, so a 0 comes first. The row in the command is 0,
    // which must be taken as a real row.
    EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(1, 0)}));
    EXPECT_FALSE(gui->captured());
    // Widgets without a row keep working in learn mode.
    click(centre(widgetOn(0, "MIDI", kv25::Tab)));
    EXPECT_EQ(panel->page().getValue(), 21);
}

TEST_F(Input, APageChangeEndsTheDrag) {
    showPage(0);
    const int32_t w = widgetOn(0, "Level", kv25::Knob);
    const int32_t row = kv25::uiWidgets[w].row;
    press(kFirst, centre(w));
    // The press has already begun an edit. Its commands are dropped here, so what follows comes
    // from the page change alone.
    takeCommands();
    showPage(5);
    // Leaving the page must close the open edit, otherwise the row would stay in editing with its
    // widget no longer on show. The 0 separates this command from the one still on the pin.
    EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(5, row)}));
    EXPECT_FALSE(gui->captured());
    EXPECT_EQ(panel->draggedRow(), -1);
}

TEST_F(Input, HitTestCoversOverlaysTheMidiListAndWidgets) {
    showPage(0);
    EXPECT_EQ(panel->isInteractiveAt({500, 250}), -1);
    EXPECT_EQ(panel->isInteractiveAt(centre(widgetOn(0, "Level", kv25::Knob))), 0);
    // Widget 0 must count as a hit, so the test for "no widget" has to be below zero and not zero.
    EXPECT_EQ(panel->isInteractiveAt(centre(0)), 0);
    showPage(21);
    EXPECT_EQ(panel->isInteractiveAt({20, 200}), 0);
    // The MIDI list covers x from 20 up to but not including 1004, and y from 200 to 318. At x =
    // 1004 the answer depends on whether a widget lies there.
    EXPECT_EQ(panel->isInteractiveAt({1003.9f, 317.9f}), 0);
    EXPECT_EQ(panel->isInteractiveAt({1004, 250}), panel->widgetAt(1004, 250) >= 0 ? 0 : -1);
    A::setOverlay(*panel, 3);
    EXPECT_EQ(panel->isInteractiveAt({1, 1}), 0);
}

TEST_F(Input, EscClosesAnyOverlayAndPausesTheGame) {
    for (int32_t open : {1, 2, 3}) {
        A::setOverlay(*panel, open);
        // The game is set running first, so that the pause found after Esc can only come from Esc.
        A::game(*panel).paused = false;
        EXPECT_EQ(panel->keyPressed(27), 0);
        EXPECT_EQ(A::overlay(*panel), 0);
        EXPECT_TRUE(A::game(*panel).paused);
    }
    EXPECT_EQ(panel->keyPressed(27), -1);  // nothing open
    // R belongs to the game, and with no overlay open the panel leaves the key to others.
    EXPECT_EQ(panel->keyPressed(L'r'), -1);
}

bool gameWindowExists() {
    // Only the simulated window system is searched, so the answer is about windows opened since
    // its last reset.
    for (HWND h : kvwin::sim::windows())
        if (kvwin::sim::windowClass(h) == kv25::kGameWindowClass) return true;
    return false;
}

// The game in its own window holds the clock; Esc on the panel closes that window with the overlay and hands the
// clock back to the panel's timer, whichever overlay was open over it.
TEST_F(Input, EscClosesTheGameWindowAndGivesThePanelItsTimerBack) {
    kv25test::ScratchFolder scratch;  // the game's best score lives in the per-user folder
    kvwin::sim::reset();              // the in-memory window system the game window opens in
    showPage(0);
    kvhost::OffscreenSurface surface(1024, 925);
    gui->paint(surface.context());  // the first paint starts the panel's timer
    ASSERT_EQ(gui->runningTimers(), 1u);
    const int32_t plus = widgetOn(0, "+", kv25::MenuButton);
    for (bool searchOverTheGame : {false, true}) {
        press(GG_POINTER_FLAG_SECONDBUTTON, centre(plus));
        ASSERT_TRUE(gui->completePopup(0, 2));  // "Tetris · Full screen (F11)"
        ASSERT_TRUE(gameWindowExists()) << panel->status();
        // While the game window is up it drives the game, so the panel's own timer must be
        // stopped; two clocks would advance the game twice.
        EXPECT_EQ(gui->runningTimers(), 0u);
        EXPECT_EQ(A::overlay(*panel), 3);
        if (searchOverTheGame) {
            // The overlay number is now 2 while the game window still exists. Esc therefore has to
            // close the window by its existence and not by the number of the open overlay.
            A::setOverlay(*panel, 2);  // "All parameters…" opened while the window is up
        }
        A::game(*panel).paused = false;
        EXPECT_EQ(panel->keyPressed(27), 0);
        EXPECT_FALSE(gameWindowExists()) << searchOverTheGame;
        EXPECT_EQ(gui->runningTimers(), 1u) << searchOverTheGame;
        EXPECT_EQ(A::overlay(*panel), 0);
        EXPECT_TRUE(A::game(*panel).paused);
    }
    // The first item plays in the panel's own overlay.
    press(GG_POINTER_FLAG_SECONDBUTTON, centre(plus));
    ASSERT_TRUE(gui->completePopup(0, 1));
    EXPECT_EQ(A::overlay(*panel), 3);
    EXPECT_FALSE(gameWindowExists());
    EXPECT_EQ(gui->runningTimers(), 1u);
    // Closes the overlay again, so the next loop starts from 0 and a wrongly started game would
    // show.
    panel->keyPressed(27);
    // Dismissed or another id: no game.
    for (auto [result, id] : {std::pair<int32_t, int32_t>{-1, 1}, {0, 3}}) {
        press(GG_POINTER_FLAG_SECONDBUTTON, centre(plus));
        ASSERT_TRUE(gui->completePopup(result, id));
        EXPECT_EQ(A::overlay(*panel), 0);
    }
}

// The bottom bar's preset buttons, each clicked: the browser, preset steps, the favourite, save, import, export.
TEST_F(Input, PresetButtonsReachTheirActions) {
    kv25test::ScratchFolder scratch;  // the preset library lives in the per-user folder
    kvwin::sim::reset();
    showPage(0);
    // Finds a button by its action and not its label, among the widgets of page 0. When there is
    // none, the point lies outside the panel and the expectation after the click fails.
    const auto button = [](int32_t action) {
        const kv25::UiPage& p = kv25::uiPages[0];
        for (int32_t i = p.firstWidget; i < p.firstWidget + p.widgetCount; ++i)
            if (kv25::uiWidgets[i].action == action) return centre(i);
        return GmpiDrawing_API::MP1_POINT{-1, -1};
    };
    for (int32_t action : {kv25::OpenBrowser, kv25::ProgramName}) {
        click(button(action));
        EXPECT_EQ(A::overlay(*panel), 1) << action;
        // Each overlay is closed again, so the second button is tried from the same state as the
        // first.
        panel->keyPressed(27);
    }
    click(button(kv25::NextPreset));
    // The first step from a fresh panel must select some preset. Its id is the reference for the
    // step forward, the step back and the favourite.
    const std::string first = panel->currentId();
    ASSERT_FALSE(first.empty()) << panel->status();
    click(button(kv25::NextPreset));
    EXPECT_NE(panel->currentId(), first);
    click(button(kv25::PreviousPreset));
    EXPECT_EQ(panel->currentId(), first);
    click(button(kv25::Favourite));
    EXPECT_EQ(panel->favouriteIds().count(first), 1u);
    struct Opens {
        int32_t action;
        kvhost::PopupRecord::Kind kind;
        int32_t mode;
    };
    for (const Opens& o : {Opens{kv25::Save, kvhost::PopupRecord::Kind::Text, 0}, Opens{kv25::Import, kvhost::PopupRecord::Kind::FileDialog, 0},
                           Opens{kv25::Export, kvhost::PopupRecord::Kind::FileDialog, 1}}) {
        click(button(o.action));
        kvhost::PopupRecord* r = onlyPopup();
        ASSERT_NE(r, nullptr) << o.action;
        EXPECT_EQ(r->kind, o.kind);
        EXPECT_EQ(r->mode, o.mode);
        // Dismissing the popup lets the next button open its own, and nothing is saved or loaded.
        gui->completePopup(-1);
    }
}

TEST_F(Input, GameKeysMoveTheGameOnlyInItsOverlay) {
    A::setOverlay(*panel, 3);
    kv25::BlockGame& game = A::game(*panel);
    struct Case {
        wchar_t key;
        int32_t answer;
    };
    for (const Case& c : {Case{L'P', 0}, Case{L'q', -1}, Case{L'1', -1}}) {
        // P flips whatever state the game is in, so the answer is judged against the state before
        // the key. Keys that are not answered must leave it unchanged.
        const bool before = game.paused;
        EXPECT_EQ(panel->keyPressed(c.key), c.answer) << static_cast<char>(c.key);
        EXPECT_EQ(game.paused, c.answer == 0 ? !before : before);
    }
    // R restarts the seed-37 game running, the same deal every time.
    A::gameOverHandled(*panel) = true;
    EXPECT_EQ(panel->keyPressed(L'R'), 0);
    EXPECT_FALSE(game.paused);
    EXPECT_FALSE(A::gameOverHandled(*panel));
    // A second game with the same seed gives the expected deal, so no piece numbers are written
    // into the test.
    kv25::BlockGame reference;
    reference.newGame(37);
    EXPECT_EQ(game.rngState, reference.rngState);
    EXPECT_EQ(game.current, reference.current);
    EXPECT_EQ(game.next, reference.next);
    EXPECT_EQ(game.score, 0);
    const int32_t column = game.column;
    panel->keyPressed(L'a');
    // One step left, then two right: the column ends one above where it began, which also shows
    // that capital and small letters both work.
    EXPECT_EQ(game.column, column - 1);
    panel->keyPressed(L'D');
    panel->keyPressed(L'd');
    EXPECT_EQ(game.column, column + 1);
    // The space comes last because a hard drop ends the fall of the piece that the other keys
    // move.
    for (wchar_t k : {L'a', L'A', L'd', L'D', L's', L'S', L'w', L'W', L'x', L'X', L'z', L'Z', L'c', L'C', L' '})
        EXPECT_EQ(panel->keyPressed(k), 0) << static_cast<char>(k);
    EXPECT_GT(game.score, 0);  // soft drops and the hard drop scored
}

}  // namespace
