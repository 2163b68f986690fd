// MIDI learn end to end through the controller, the MIDI page's list, and the parameter search overlay.
#include <algorithm>
#include <cctype>

#include "PanelTestRig.h"
#include "parameters/PanelPins.h"

namespace {

using namespace panelrig;
using A = PanelTestAccess;
using gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON;

// Follows MIDI learn from the button through a controller event to a stored assignment, then tests
// the list on the MIDI page and the parameter search overlay. Events and assignments are written
// to the router's pins, as the audio part would do, and the panel reacts through its status, learn
// mode and command record. The list and the search results are rebuilt from current assignments
// and text, while their scroll offsets are separate state that painting brings back into range.
// The last part records drawing calls and compares them with fixed coordinates, so a change of
// layout has to be made there as well.
constexpr int32_t kFirst = GG_POINTER_FLAG_FIRSTBUTTON;

// A control change as the panel's audio part publishes it.
int32_t controlChange(int32_t channel, int32_t controller, int32_t value, int32_t sequence) {
    // Value takes bits 0 to 6, controller 7 to 13, channel 14 to 17, counted from 0, and sequence
    // the bits from 18 up. Channel 2, controller 74, value 127 and sequence 1 give 127 + 9472 +
    // 32768 + 262144 = 304511. Nothing is masked, so a controller above 127 would spill into the
    // channel. The sequence keeps two otherwise equal events different numbers.
    return value | (controller << 7) | (channel << 14) | (sequence << 18);
}

class Learn : public Rig {
protected:
    // Sends one packed event through the router, the way a real controller move reaches the panel.
    void midi(int32_t packed) { router->setInt(router->handleOf(kv25::panelPin("MIDI event").logical()), packed); }
    // Each row has its own assignment pin, holding channel * 128 + controller with the channel
    // counted from 0, or -1 when the row is free.
    void assign(int32_t row, int32_t assignment) {
        router->setInt(router->handleOf(kv25::panelPin("Assignment").logical(row)), assignment);
    }
};

TEST_F(Learn, LearnAKnobFromAControllerThenSeeAndFreeItOnTheMidiPage) {
    showPage(0);
    click(centre(widgetOn(0, "LEARN", kv25::TextButton)));
    EXPECT_EQ(panel->status(), "LEARN \xC2\xB7 select a control");
    const int32_t knob = widgetOn(0, "Level", kv25::Knob), row = kv25::uiWidgets[knob].row;
    // Empties the record, so that the pick of the knob is the one command found in it.
    takeCommands();
    click(centre(knob));
    EXPECT_EQ(takeCommands(), std::vector<int32_t>{command(1, row)});
    EXPECT_EQ(panel->status(), std::string("Move MIDI controller \xC2\xB7 ") + ParameterCatalogue[row].name);
    midi(controlChange(2, 74, 127, 1));  // channel 3, CC 74
    EXPECT_EQ(panel->status(), "MIDI assignment saved");
    EXPECT_EQ(panel->learningRow(), -1);
    EXPECT_EQ(A::learnMode(*panel), 1);  // learn stays on for the next control
    // Channel 2 and controller 74 are stored as 330; the list shows the channel counted from 1.
    EXPECT_EQ(panel->assignmentPin(row).getValue(), 2 * 128 + 74);
    // The event that was learned also moves the row at once: its value 127 is the top of the
    // range.
    EXPECT_EQ(engineValue(row), ParameterCatalogue[row].maximum);
    midi(controlChange(2, 74, 0, 2));  // the learned controller moves the row
    EXPECT_EQ(engineValue(row), ParameterCatalogue[row].minimum);

    showPage(21);
    EXPECT_EQ(panel->midiAssignmentList(), std::vector<int32_t>{row});
    kvhost::OffscreenSurface surface(1024, 925);
    const std::vector<std::string> calls = paintCalls(surface);
    EXPECT_TRUE(anyCallContains(calls, "drawText \"" + panel->parameterLabel(row) + "\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Channel 3 \xC2\xB7 CC 74\""));
    // A single entry fits in the list, so the text that counts entries and mentions scrolling must
    // be absent.
    EXPECT_FALSE(anyCallContains(calls, "scroll\""));

    click(centre(widgetOn(21, "UNLEARN", kv25::TextButton)));
    EXPECT_EQ(A::learnMode(*panel), 2);
    takeCommands();
    // The first entry covers y from 200 to 238, so 210 lies well inside it.
    panel->pointerPressed(kFirst, {300, 210});  // the first entry
    // The pin still holds the command from learning, so a 0 goes out before the unlearn command.
    EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(2, row)}));
    EXPECT_EQ(panel->assignmentPin(row).getValue(), -1);
    EXPECT_TRUE(panel->midiAssignmentList().empty());
    const std::vector<std::string> empty = paintCalls(surface);
    EXPECT_TRUE(anyCallContains(empty, "drawText \"No MIDI assignments \xC2\xB7 choose LEARN"));
    panel->pointerPressed(kFirst, {300, 210});
    EXPECT_TRUE(takeCommands().empty());  // nothing listed, nothing picked
}

TEST_F(Learn, APickOutsideTheModesDoesNothing) {
    // With learn mode at 0 a pick is ignored: it sets no learning row and sends nothing.
    panel->pickControl(4);
    EXPECT_EQ(panel->learningRow(), -1);
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(Learn, ModesSwitchWithTheirCommandsAndTexts) {
    struct Step {
        bool learnButton;  // else the UNLEARN button
        int32_t modeAfter;
        std::vector<int32_t> commands;
        const char* status;
    };
    // Pressing the other button changes over directly, and pressing the same one again turns the
    // mode off. The command goes out whenever UNLEARN is used and when learn is switched off, but
    // not when learn is switched on. From its second use on, the pin still holds it, so a 0 comes
    // first; without that 0 the pin would not change and the repeat would go unseen.
    const Step steps[] = {
        {true, 1, {}, "LEARN \xC2\xB7 select a control"},
        {false, 2, {3072}, "UNLEARN \xC2\xB7 select controls"},
        {true, 1, {}, "LEARN \xC2\xB7 select a control"},  // no cancel from unlearn
        {true, 0, {0, 3072}, "MIDI learn off"},
        {false, 2, {0, 3072}, "UNLEARN \xC2\xB7 select controls"},
        {false, 0, {0, 3072}, "MIDI unlearn off"},
    };
    for (const Step& s : steps) {
        // A row is planted as if learning were under way, so each step has to show that it drops
        // the pending row.
        A::learnRow(*panel) = 7;
        if (s.learnButton) panel->toggleLearn();
        else panel->toggleUnlearn();
        EXPECT_EQ(A::learnMode(*panel), s.modeAfter) << s.status;
        EXPECT_EQ(panel->learningRow(), -1);
        EXPECT_EQ(takeCommands(), s.commands) << s.status;
        EXPECT_EQ(panel->status(), s.status);
    }
}

TEST_F(Learn, TheMidiListScrollsPicksAndReadsChannelsAndControllers) {
    showPage(21);
    const int32_t rows[] = {3, 40, 41, 200, 300};
    // Channel and controller in one number: 1921 is 15 * 128 + 1, shown as channel 16, CC 1, and
    // 2047 is 15 * 128 + 127, the highest possible. 130 is channel 2, CC 2.
    const int32_t assignments[] = {74, 1921, 5, 130, 2047};
    for (int i = 0; i < 5; ++i) assign(rows[i], assignments[i]);
    kvhost::OffscreenSurface surface(1024, 925);
    std::vector<std::string> calls = paintCalls(surface);
    EXPECT_TRUE(anyCallContains(calls, "drawText \"1\xE2\x80\x93" "3 / 5 \xC2\xB7 scroll\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Channel 1 \xC2\xB7 CC 74\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Channel 16 \xC2\xB7 CC 1\""));
    panel->wheelTurned(0, -120, {500, 250});
    EXPECT_EQ(A::midiListScroll(*panel), 1);  // one entry per step
    panel->wheelTurned(0, 120, {500, 250});
    // Five entries with three visible leave a highest scroll of 2, so the third step down is held
    // there. The steps back up stop at 0 in the same way.
    for (int i = 0; i < 3; ++i) panel->wheelTurned(0, -120, {500, 250});
    EXPECT_EQ(A::midiListScroll(*panel), 2);  // the third step changes nothing
    for (int i = 0; i < 3; ++i) panel->wheelTurned(0, 120, {500, 250});
    EXPECT_EQ(A::midiListScroll(*panel), 0);
    panel->wheelTurned(0, -120, {500, 250});
    panel->wheelTurned(0, -120, {500, 250});
    calls = paintCalls(surface);
    EXPECT_TRUE(anyCallContains(calls, "drawText \"3\xE2\x80\x93" "5 / 5 \xC2\xB7 scroll\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Channel 16 \xC2\xB7 CC 127\""));
    ASSERT_TRUE(surface.writePng(artefact("panel-midi-page.png"), nullptr));

    // A press at y 317 picks the third visible entry; learn mode comes on with the friendly name.
    takeCommands();
    // The third entry's line is drawn at y 316, but the list reaches down to 318, so 317 still
    // belongs to that entry. With a scroll of 2, the third visible entry is the fifth in the list,
    // row 300.
    panel->pointerPressed(kFirst, {500, 317});
    EXPECT_EQ(A::learnMode(*panel), 1);
    EXPECT_EQ(panel->learningRow(), 300);
    // No command has been sent before this pick, so there is no leading 0.
    EXPECT_EQ(takeCommands(), std::vector<int32_t>{command(1, 300)});
    EXPECT_EQ(panel->status(), "Move MIDI controller \xC2\xB7 " + panel->parameterLabel(300));
    panel->pointerPressed(gmpi_gui_api::GG_POINTER_FLAG_SECONDBUTTON, {500, 210});
    EXPECT_TRUE(takeCommands().empty());  // only the first button picks

    // The scroll is brought back in range when entries go.
    assign(300, -1);
    assign(200, -1);
    paintCalls(surface);
    EXPECT_EQ(A::midiListScroll(*panel), 0);
}

class Search : public Rig {};

TEST_F(Search, TheSearchTextFiltersTheCatalogueCaseInsensitively) {
    // An empty search text matches the whole catalogue.
    EXPECT_EQ(panel->parameterSearchResults().size(), 415u);
    A::searchText(*panel) = "lfo";
    const std::vector<int32_t> lower = panel->parameterSearchResults();
    A::searchText(*panel) = "LFO";
    EXPECT_EQ(panel->parameterSearchResults(), lower);
    size_t expected = 0;
    // The count is made straight from the catalogue with a capital search text, since its names
    // are in capitals. It must exceed 16, the number of rows the overlay can show at once.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (std::string(ParameterCatalogue[i].name).find("LFO") != std::string::npos) ++expected;
    EXPECT_EQ(lower.size(), expected);
    EXPECT_GT(expected, 16u);
    // Results are row numbers in catalogue order; the list does not sort them by name or by
    // quality of match.
    EXPECT_TRUE(std::is_sorted(lower.begin(), lower.end()));
    A::searchText(*panel) = "l\xC3\xBC";  // non-ASCII bytes match only themselves
    EXPECT_TRUE(panel->parameterSearchResults().empty());
    A::searchText(*panel) = "Cutoff Rate";
    for (int32_t row : panel->parameterSearchResults()) EXPECT_NE(std::string(ParameterCatalogue[row].name).find("CUTOFF RATE"), std::string::npos);
}

// Typed into the search box (a text entry over it), the text filters the list from its first row.
TEST_F(Search, TypingInTheSearchBoxFiltersTheList) {
    PanelTestAccess::setOverlay(*panel, 2);
    // A scroll left from a longer list would hide the first matches, so typing has to set it back
    // to 0.
    A::searchScroll(*panel) = 30;
    // The point lies in the search box, which covers 152 to 872 across and 232 to 263 down. The
    // click goes to modalClick because an open overlay takes the pointer.
    panel->modalClick({500, 245});
    kvhost::PopupRecord* entry = onlyPopup();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, kvhost::PopupRecord::Kind::Text);
    EXPECT_EQ(entry->rect.top, 232.0f);
    EXPECT_EQ(entry->text, "");
    ASSERT_TRUE(gui->completePopup(0, -1, "Lfo"));
    EXPECT_EQ(A::searchText(*panel), "Lfo");
    EXPECT_EQ(A::searchScroll(*panel), 0);
    const std::vector<int32_t> rows = panel->parameterSearchResults();
    ASSERT_FALSE(rows.empty());
    for (int32_t row : rows) EXPECT_NE(std::string(ParameterCatalogue[row].name).find("LFO"), std::string::npos);
    kvhost::OffscreenSurface surface(1024, 925);
    EXPECT_TRUE(anyCallContains(paintCalls(surface), "drawText \"" + std::string(ParameterCatalogue[rows[0]].name) + "\""));
    // The box offers the current text next time.
    panel->modalClick({500, 245});
    ASSERT_NE(onlyPopup(), nullptr);
    EXPECT_EQ(onlyPopup()->text, "Lfo");
    gui->completePopup(-1);
}

TEST_F(Search, ThePainterListsSixteenRowsWithValuesRangesAndTheFooter) {
    PanelTestAccess::setOverlay(*panel, 2);
    // The row is found by its parameter number, which is not its index in the catalogue.
    const int32_t cutoff = findCatalogueRow(93);  // 0 .. 10
    setValue(cutoff, 0.16359f);
    A::searchText(*panel) = "OSC 1";
    kvhost::OffscreenSurface surface(1024, 925);
    std::vector<std::string> calls = paintCalls(surface);
    EXPECT_TRUE(anyCallContains(calls, "drawText \"PARAMETERS\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"OSC 1\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"0.16359   [0 \xE2\x80\xA6 10]\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Select a value to edit\""));
    A::learnMode(*panel) = 2;
    A::searchScroll(*panel) = 12;
    A::searchText(*panel).clear();
    calls = paintCalls(surface);
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Select a parameter for MIDI assignment\""));
    EXPECT_TRUE(anyCallContains(calls, "drawText \"Search parameters\xE2\x80\xA6\""));
    // Each listed row draws one text with its value and range, the only kind with three spaces
    // before a bracket, so counting these counts the rows.
    const int32_t rowNames = static_cast<int32_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.find("drawText") == 0 && c.find("   [") != std::string::npos;
    }));
    EXPECT_EQ(rowNames, 16);
    // With the whole catalogue listed, a scroll of 12 is in range, and the paint must leave it
    // alone.
    EXPECT_EQ(A::searchScroll(*panel), 12);

    // 20 results and a scroll of 12: the paint brings it back to 4.
    A::searchText(*panel) = "zz";
    std::vector<int32_t> twenty;
    for (int32_t i = 0; i < kParameterCount; ++i) {
        std::string lowered = ParameterCatalogue[i].name;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lowered.find("cut") != std::string::npos) twenty.push_back(i);
    }
    A::searchText(*panel) = "cut";
    A::searchScroll(*panel) = 399;
    paintCalls(surface);
    // The highest scroll is the number of results less the 16 visible rows, and never below 0. The
    // number is counted from the catalogue above, so the check still holds when rows are added.
    EXPECT_EQ(A::searchScroll(*panel), std::max(static_cast<int32_t>(twenty.size()) - 16, 0));
    A::searchText(*panel) = "no such parameter";
    paintCalls(surface);
    // With no results the difference would be negative, so the scroll must stop at 0.
    EXPECT_EQ(A::searchScroll(*panel), 0);
}

TEST_F(Search, LegacyModeDimsTheEnhancedRowsAndTheOverlayIsPictured) {
    PanelTestAccess::setOverlay(*panel, 2);
    A::searchText(*panel) = "delay";
    setEnhanced(false);
    kvhost::OffscreenSurface surface(1024, 925);
    const std::vector<std::string> calls = paintCalls(surface);
    // Rows numbered above 500 are drawn in the disabled colour, the legacy ones in the bright text colour.
    int dimmed = 0, bright = 0;
    const std::vector<int32_t> results = panel->parameterSearchResults();
    // Only the first 16 results are drawn, so later ones must not be looked for.
    for (size_t j = 0; j < std::min<size_t>(results.size(), 16); ++j) {
        const CatalogueRow& r = ParameterCatalogue[results[j]];
        const std::string colour = r.number > 500 ? "#6e6e6b" : "#eeeeea";
        // Name and colour have to be in the same call. Looking for them separately would pass as
        // soon as some other row had the colour.
        const bool drawn = std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.find("drawText \"" + std::string(r.name) + "\" Arial/400/11/021") == 0 && c.find(colour) != std::string::npos;
        });
        EXPECT_TRUE(drawn) << r.name;
        ++(r.number > 500 ? dimmed : bright);
    }
    // Both kinds must occur among the visible rows, or one of the two colours would go untested.
    EXPECT_GT(dimmed, 0);
    EXPECT_GT(bright, 0);
    ASSERT_TRUE(surface.writePng(artefact("panel-parameter-search.png"), nullptr));
    // Far below its colour, inside the frame, the overlay's fill shows; outside it the dimmed page.
    EXPECT_EQ(surface.pixel(140, 790) & 0xFFFFFF, 0x1F1F1Eu);
    EXPECT_NE(surface.pixel(100, 100) & 0xFFFFFF, 0x232323u);
}

TEST_F(Search, ARowPressEntersAValueOrPicksItForLearningWhenEnabled) {
    PanelTestAccess::setOverlay(*panel, 2);
    A::searchText(*panel) = "OSC 1";
    const std::vector<int32_t> results = panel->parameterSearchResults();
    ASSERT_GE(results.size(), 2u);
    // Rows start at y 310 and are 26 pixels apart, so 341 falls in the second. The entry box opens
    // over the value column, from 650 to 864, although the press was on the name.
    panel->modalClick({400, 310 + 26 + 5});  // the second row
    kvhost::PopupRecord* entry = onlyPopup();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, kvhost::PopupRecord::Kind::Text);
    EXPECT_EQ(entry->rect.left, 650.0f);
    EXPECT_EQ(entry->rect.top, 336.0f);
    EXPECT_EQ(entry->rect.right, 864.0f);
    EXPECT_EQ(entry->rect.bottom, 361.0f);
    ASSERT_TRUE(gui->completePopup(0, -1, "3"));
    panel->modalClick({400, 310 + 52 + 5});  // the third row's value column
    ASSERT_NE(onlyPopup(), nullptr);
    EXPECT_EQ(onlyPopup()->rect.top, 362.0f);
    // Dismissing the third row's entry must leave the second row's value as it was entered.
    gui->completePopup(-1);
    // The typed 3 is limited to the row's range. The two ends are sorted first because std::clamp
    // needs its lower bound not to be above the upper one, and a row may run from high to low.
    EXPECT_EQ(engineValue(results[1]), std::clamp(3.0f, std::min(ParameterCatalogue[results[1]].minimum, ParameterCatalogue[results[1]].maximum),
                                                  std::max(ParameterCatalogue[results[1]].minimum, ParameterCatalogue[results[1]].maximum)));

    // The same press that opened a value entry now picks the row, and the mode is the first part
    // of the command sent.
    for (int32_t mode : {1, 2}) {
        A::learnMode(*panel) = mode;
        takeCommands();
        panel->modalClick({400, 315});
        EXPECT_EQ(panel->learningRow(), results[0]);
        EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(mode, results[0])}));
        EXPECT_EQ(PanelTestAccess::overlay(*panel), 2);  // stays open
    }
    // The list's top left corner is on the first row.
    A::learnMode(*panel) = 1;
    takeCommands();
    // The left and top edges belong to the list: x = 152 is in and 151 is out. On the right, 872
    // is already out.
    panel->modalClick({152, 310});
    EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(1, results[0])}));
    // Beside the list, within the frame: no row.
    for (float x : {151.0f, 872.0f}) {
        panel->modalClick({x, 315});
        EXPECT_TRUE(takeCommands().empty()) << x;
    }
    // A disabled row is refused, as a widget pick of it would be.
    setEnhanced(false);
    // This name matches a single row, one that legacy mode disables, so the press at y 315 can
    // only meet that row.
    A::searchText(*panel) = "DELAY LEFT MS";
    const std::vector<int32_t> delay = panel->parameterSearchResults();
    ASSERT_EQ(delay.size(), 1u);
    ASSERT_FALSE(panel->isParameterEnabled(delay[0]));
    A::learnMode(*panel) = 1;
    // The row from the earlier picks is cleared, otherwise the check below could not tell a
    // refusal from a leftover.
    A::learnRow(*panel) = -1;
    takeCommands();
    panel->modalClick({400, 315});
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_EQ(panel->learningRow(), -1);
    // y 341 is the second place in a list of one, so the place has to be compared with the number
    // of results before it is used as an index.
    panel->modalClick({400, 341});  // past the last result: nothing
    EXPECT_TRUE(takeCommands().empty());
}

}  // namespace

namespace {

// The drawing calls of one painter, brushes left out.
std::vector<std::string> drawn(Korvel2Panel& panel, void (Korvel2Panel::*painter)(GmpiDrawing_API::IMpDeviceContext&)) {
    // The painter is called on its own, so the calls hold nothing from the rest of the panel. The
    // recorder wraps a real surface's context. Brush creation is dropped because each drawing call
    // already carries its colour.
    kvhost::OffscreenSurface surface(1024, 925);
    kvhost::RecordingContext recording(surface.context());
    (panel.*painter)(recording);
    std::vector<std::string> calls;
    for (const std::string& c : recording.calls())
        if (c.rfind("createSolidColorBrush", 0) != 0) calls.push_back(c);
    return calls;
}

// True when every expected call is there, in this order, with anything between.
bool inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
    // One pass is enough: each match moves on to the next expected call. For a, x, b against a, b
    // the position goes 1, 1, 2 and the result is true. Repeated entries need as many separate
    // calls, and an empty expectation is always met.
    size_t at = 0;
    for (const std::string& c : calls)
        if (at < expected.size() && c == expected[at]) ++at;
    return at == expected.size();
}

TEST_F(Learn, TheMidiListIsDrawnWhereAndHowItIsLaidOut) {
    showPage(21);
    // An assignment of 0 is a real one, channel 1 with controller 0; only -1 means free. A test
    // for zero would lose this entry.
    assign(0, 0);  // the first row, channel 1, controller 0
    for (int32_t r : {5, 6, 7}) assign(r, 1921);
    const std::string label5 = panel->parameterLabel(5), label6 = panel->parameterLabel(6);
    // Entry i starts at y 200 + 39 * i, is 38 high and ends with its line: the third runs from 278
    // to 316. The fourth assigned row is not drawn but is counted in "3 / 4". The three rows with
    // the same controller are listed separately.
    const std::vector<std::string> expected = {
        "fillRectangle 20,200,1004,318 #20201f",
        "drawText \"" + panel->parameterLabel(0) + "\" Arial/400/11/021 34,200,690,238 #eeeeea 0",
        "drawText \"Channel 1 \xC2\xB7 CC 0\" Arial/400/11/221 750,200,986,238 #cdcdc8 0",
        "drawLine 20,238,1004,238 #4a4a47 1",
        "drawText \"" + label5 + "\" Arial/400/11/021 34,239,690,277 #eeeeea 0",
        "drawText \"Channel 16 \xC2\xB7 CC 1\" Arial/400/11/221 750,239,986,277 #cdcdc8 0",
        "drawLine 20,277,1004,277 #4a4a47 1",
        "drawText \"" + label6 + "\" Arial/400/11/021 34,278,690,316 #eeeeea 0",
        "drawText \"Channel 16 \xC2\xB7 CC 1\" Arial/400/11/221 750,278,986,316 #cdcdc8 0",
        "drawLine 20,316,1004,316 #4a4a47 1",
        "drawText \"1\xE2\x80\x93" "3 / 4 \xC2\xB7 scroll\" Arial/400/11/221 720,167,980,198 #cdcdc8 0",
    };
    // The whole list is compared, so an extra call or another order fails as well.
    EXPECT_EQ(drawn(*panel, &Korvel2Panel::paintMidiPage), expected);
    // Three entries fit without the scroll text; one entry draws one entry.
    assign(7, -1);
    std::vector<std::string> three = drawn(*panel, &Korvel2Panel::paintMidiPage);
    // With three entries left, the drawing is the same except for its last call, the scroll text.
    EXPECT_EQ(three, std::vector<std::string>(expected.begin(), expected.end() - 1));
    assign(5, -1);
    assign(6, -1);
    // The first four calls are the background and the three that make up one entry.
    EXPECT_EQ(drawn(*panel, &Korvel2Panel::paintMidiPage), std::vector<std::string>(expected.begin(), expected.begin() + 4));
    assign(0, -1);
    EXPECT_EQ(drawn(*panel, &Korvel2Panel::paintMidiPage),
              (std::vector<std::string>{"fillRectangle 20,200,1004,318 #20201f",
                                        "drawText \"No MIDI assignments \xC2\xB7 choose LEARN, select a control, then move your MIDI "
                                        "controller\" Arial/400/11/021 34,210,988,307 #cdcdc8 0"}));
    showPage(20);
    // The painter checks the page itself, so it draws nothing when called on another page.
    EXPECT_TRUE(drawn(*panel, &Korvel2Panel::paintMidiPage).empty());  // only page 21 has the list
}

TEST_F(Search, TheOverlayIsDrawnWhereAndHowItIsLaidOut) {
    A::setOverlay(*panel, 2);
    A::searchText(*panel) = "iz";  // names with Z: METALIZER, SIZEREVERB and more
    const std::vector<int32_t> rows = panel->parameterSearchResults();
    ASSERT_GE(rows.size(), 2u);
    // One common value makes the expected value text the same for the rows, leaving only their
    // ranges to differ.
    for (int32_t r : rows) setValue(r, 0.25f);
    const CatalogueRow& first = ParameterCatalogue[rows[0]];
    const CatalogueRow& second = ParameterCatalogue[rows[1]];
    char range[2][120];
    for (int i = 0; i < 2; ++i) {
        // The range text is built from the catalogue with four significant digits, so it follows
        // the row's own limits.
        const CatalogueRow& r = i == 0 ? first : second;
        std::snprintf(range[i], sizeof range[i], "0.25   [%.4g \xE2\x80\xA6 %.4g]", static_cast<double>(r.minimum), static_cast<double>(r.maximum));
    }
    // Some matching rows may be disabled in the current mode, and the first one's colour has to
    // follow that.
    const std::string nameColour = panel->isParameterEnabled(rows[0]) ? "#eeeeea" : "#6e6e6b";
    // The order matters: the separating line of a row comes before its name and value. Row i
    // starts at y 310 + 26 * i and is 25 high, so the second runs from 336 to 361.
    const std::vector<std::string> expected = {
        "fillRectangle 136,176,888,794 #1f1f1e",
        "drawRectangle 136,176,888,794 #91918b 1",
        "drawText \"PARAMETERS\" Arial/400/13/021 152,186,720,216 #eeeeea 0",
        "drawText \"PARAMETER\" Arial/400/11/021 160,273,660,302 #cdcdc8 0",
        "drawText \"VALUE / RANGE\" Arial/400/11/221 666,273,864,302 #cdcdc8 0",
        "drawLine 152,335,872,335 #41413e 1",
        "drawText \"" + std::string(first.name) + "\" Arial/400/11/021 160,310,650,335 " + nameColour + " 0",
        "drawText \"" + std::string(range[0]) + "\" Arial/400/11/221 650,310,864,335 #cdcdc8 0",
        "drawLine 152,361,872,361 #41413e 1",
        "drawText \"" + std::string(second.name) + "\" Arial/400/11/021 160,336,650,361",
        "drawText \"Select a value to edit\" Arial/400/11/021 152,750,700,780 #cdcdc8 0",
    };
    const std::vector<std::string> calls = drawn(*panel, &Korvel2Panel::paintParameterSearch);
    std::vector<std::string> trimmed;  // the second name's colour depends on its row, the rest is fixed
    // inOrder compares whole calls, but the tenth expected entry stops before the colour. Calls
    // that begin with the second name are cut to the same length, so they can match.
    for (const std::string& c : calls) trimmed.push_back(c.rfind("drawText \"" + std::string(second.name) + "\"", 0) == 0 ? c.substr(0, expected[9].size()) : c);
    EXPECT_TRUE(inOrder(trimmed, expected));
    // The boxes: close, search field, and the page buttons, each a filled and outlined box with its label.
    for (const char* box : {"fillRectangle 846,188,874,216", "fillRectangle 152,232,872,263", "fillRectangle 744,750,804,780",
                            "fillRectangle 812,750,872,780"})
        EXPECT_TRUE(anyCallContains(calls, box)) << box;
    for (const char* label : {"drawText \"\xC3\x97\"", "drawText \"iz\"", "drawText \"\xE2\x86\x91\"", "drawText \"\xE2\x86\x93\""})
        EXPECT_TRUE(anyCallContains(calls, label)) << label;
    // Inactive and enabled: the dark fill and the bright label.
    for (const char* box : {"846,188,874,216", "152,232,872,263", "744,750,804,780", "812,750,872,780"}) {
        // The order of these boxes is left open; each needs its dark fill somewhere among the
        // calls.
        EXPECT_TRUE(anyCallContains(calls, std::string("fillRectangle ") + box + " #1b1b1b")) << box;
        // A label is drawn over the full area of its box, so the same coordinates followed by the
        // bright colour identify it whatever its text is.
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind("drawText", 0) == 0 && c.find(std::string(" ") + box + " #eeeeea") != std::string::npos;
        })) << box;
    }
}

}  // namespace
