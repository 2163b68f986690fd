// The panel's popups completed through the GUI host's queue: context menus, choice popups, value entry, and
// completions that arrive for a replaced popup or after the panel is gone.
#include <cmath>
#include <limits>

#include "PanelTestRig.h"

namespace {

using namespace panelrig;
using A = PanelTestAccess;
using gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON;
using gmpi_gui_api::GG_POINTER_FLAG_SECONDBUTTON;

class Menus : public Rig {
protected:
    // Opens the context menu of a widget and answers its items.
    std::vector<std::pair<std::string, int32_t>> menuOf(int32_t widget, std::vector<int32_t>* flags = nullptr) {
        panel->context(widget, centre(widget));
        kvhost::PopupRecord* r = onlyPopup();
        if (r == nullptr) return {};
        if (flags != nullptr) *flags = r->flags;
        return r->items;
    }
    // Opens the value entry of the Level knob through its menu.
    kvhost::PopupRecord* enterValueOfLevel() {
        menuOf(widgetOn(0, "Level", kv25::Knob));
        gui->completePopup(0, 2);
        return onlyPopup();
    }
    int32_t levelRow() const { return kv25::uiWidgets[widgetOn(0, "Level", kv25::Knob)].row; }
};

TEST_F(Menus, EachWidgetKindGetsItsItems) {
    showPage(0);
    using Items = std::vector<std::pair<std::string, int32_t>>;
    std::vector<int32_t> flags;
    EXPECT_EQ(menuOf(widgetOn(0, "Level", kv25::Knob), &flags),
              (Items{{"Enter value\xE2\x80\xA6", 2}, {"Reset to default", 3}, {"MIDI learn", 4}, {"Remove MIDI assignment", 5},
                     {"", 0}, {"All parameters\xE2\x80\xA6", 6}}));
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 0, 0, 8, 0}));
    EXPECT_FLOAT_EQ(onlyPopup()->rect.right - onlyPopup()->rect.left, 120.0f);
    EXPECT_FLOAT_EQ(onlyPopup()->rect.bottom - onlyPopup()->rect.top, 20.0f);
    gui->completePopup(-1);
    EXPECT_EQ(menuOf(widgetOn(0, "ON", kv25::Switch)).size(), 6u);  // the catalogue's first row has its items
    gui->completePopup(-1);
    for (const char* rowless : {"MIDI", "LEARN"}) {
        int32_t w = widgetOn(0, rowless);
        EXPECT_EQ(menuOf(w), (Items{{"All parameters\xE2\x80\xA6", 6}})) << rowless;
        gui->completePopup(-1);
    }
    const int32_t plus = widgetOn(0, "+", kv25::MenuButton);
    EXPECT_EQ(menuOf(plus), (Items{{"Take a break \xC2\xB7 Tetris", 1}, {"Tetris \xC2\xB7 Full screen (F11)", 2}}));
    gui->completePopup(-1);
    // The "+" button's primary click does nothing.
    const int32_t page = panel->page().getValue();
    click(centre(plus));
    EXPECT_EQ(panel->page().getValue(), page);
    EXPECT_TRUE(gui->pendingPopups().empty());
}

TEST_F(Menus, ParameterItemsResetLearnRemoveAndOpenTheSearch) {
    showPage(0);
    const int32_t w = widgetOn(0, "Level", kv25::Knob), row = levelRow();
    setValue(row, 7.0f);
    menuOf(w);
    takeCommands();
    ASSERT_TRUE(gui->completePopup(0, 3));  // Reset to default
    EXPECT_EQ(engineValue(row), ParameterCatalogue[row].defaultValue);
    EXPECT_EQ(takeCommands(), editOf(row, false));

    menuOf(w);
    ASSERT_TRUE(gui->completePopup(0, 4));  // MIDI learn
    EXPECT_EQ(A::learnMode(*panel), 1);
    EXPECT_EQ(panel->learningRow(), row);
    EXPECT_EQ(panel->status(), "Move a MIDI controller");
    EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(1, row)}));

    menuOf(w);
    ASSERT_TRUE(gui->completePopup(0, 5));  // Remove MIDI assignment: only the command
    EXPECT_EQ(takeCommands(), (std::vector<int32_t>{0, command(2, row)}));
    EXPECT_EQ(panel->status(), "MIDI assignment removed");  // the controller's answer

    A::searchScroll(*panel) = 40;
    menuOf(widgetOn(0, "MIDI"));
    const int before = gui->invalidations();
    ASSERT_TRUE(gui->completePopup(0, 6));
    EXPECT_EQ(A::overlay(*panel), 2);
    EXPECT_EQ(A::searchScroll(*panel), 0);
    EXPECT_GT(gui->invalidations(), before);

    // Dismissed: nothing changes, nothing repaints.
    A::setOverlay(*panel, 0);
    menuOf(w);
    const int quiet = gui->invalidations();
    ASSERT_TRUE(gui->completePopup(-1, 6));
    EXPECT_EQ(A::overlay(*panel), 0);
    EXPECT_EQ(gui->invalidations(), quiet);
    EXPECT_EQ(A::choiceMenu(*panel).object, nullptr);
}

TEST_F(Menus, ValueEntryStartsFromTheValueAndTakesOnlyWholeFiniteNumbers) {
    showPage(0);
    const int32_t row = levelRow();  // 0 to 10
    struct Start {
        float value;
        const char* text;
    };
    for (const Start& s : {Start{0.1f, "0.1"}, Start{10.0f, "10"}, Start{0.3f, "0.30000001"}, Start{0.00001f, "9.9999997e-06"}}) {
        setValue(row, s.value);
        kvhost::PopupRecord* entry = enterValueOfLevel();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->kind, kvhost::PopupRecord::Kind::Text);
        EXPECT_EQ(entry->text, s.text);
        const kv25::UiRect& label = kv25::uiWidgets[widgetOn(0, "Level", kv25::Knob)].labelRect;
        EXPECT_EQ(entry->rect.left, label.left);
        EXPECT_EQ(entry->rect.bottom, label.bottom);
        gui->completePopup(-1);
    }
    struct Typed {
        const char* text;
        float stored;  // NaN: refused
    };
    const float refused = std::numeric_limits<float>::quiet_NaN();
    const Typed cases[] = {{"1e3", 10.0f}, {"99999", 10.0f}, {" 2", 2.0f}, {"-4", 0.0f}, {"3.25", 3.25f},
                           {"1,5", refused}, {"inf", refused}, {"2 ", refused}, {"", refused}, {"nan", refused},
                           {"1e39", refused}, {"abc", refused}};
    for (const Typed& c : cases) {
        setValue(row, 5.0f);
        A::statusText(*panel).clear();
        enterValueOfLevel();
        takeCommands();
        const bool held = panel->command().getValue() != 0;
        ASSERT_TRUE(gui->completePopup(0, -1, c.text));
        if (std::isnan(c.stored)) {
            EXPECT_EQ(engineValue(row), 5.0f) << c.text;
            EXPECT_EQ(panel->status(), "Enter a finite numeric value") << c.text;
            EXPECT_TRUE(takeCommands().empty());
        } else {
            EXPECT_EQ(engineValue(row), c.stored) << c.text;
            EXPECT_EQ(takeCommands(), editOf(row, held)) << c.text;
        }
    }
    // Cancelled: no value, but a repaint.
    enterValueOfLevel();
    const int before = gui->invalidations();
    ASSERT_TRUE(gui->completePopup(-1, -1, "7"));
    EXPECT_EQ(engineValue(row), 5.0f);
    EXPECT_GT(gui->invalidations(), before);
    EXPECT_EQ(A::textEntry(*panel).object, nullptr);
}

TEST_F(Menus, ChoicePopupTicksTheCurrentValueAndSetsThePick) {
    showPage(0);
    const int32_t w = widgetOn(0, "Voices", kv25::Choice);
    ASSERT_GE(w, 0);
    const kv25::UiWidget& widget = kv25::uiWidgets[w];
    const int32_t row = widget.row;
    setValue(row, kv25::uiChoices[widget.firstChoice + 1].value);
    takeCommands();
    ASSERT_EQ(panel->pointerPressed(GG_POINTER_FLAG_FIRSTBUTTON, {100, 690}), 0);
    kvhost::PopupRecord* menu = onlyPopup();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->rect.left, 100.0f);
    EXPECT_EQ(menu->rect.top, 690.0f);
    EXPECT_EQ(menu->rect.right, 220.0f);
    EXPECT_EQ(menu->rect.bottom, 710.0f);
    ASSERT_EQ(menu->items.size(), static_cast<size_t>(widget.choiceCount));
    for (int32_t i = 0; i < widget.choiceCount; ++i) {
        EXPECT_EQ(menu->items[static_cast<size_t>(i)], std::make_pair(std::string(kv25::uiChoices[widget.firstChoice + i].label), i));
        EXPECT_EQ(menu->flags[static_cast<size_t>(i)], i == 1 ? 4 : 0);
    }
    ASSERT_TRUE(gui->completePopup(0, 2));
    EXPECT_EQ(engineValue(row), kv25::uiChoices[widget.firstChoice + 2].value);
    EXPECT_EQ(takeCommands(), editOf(row, false));
    // An id outside the choices, or a dismissal, changes nothing.
    for (auto [result, id] : {std::pair<int32_t, int32_t>{0, widget.choiceCount}, {0, -1}, {-1, 0}}) {
        panel->select(widget, {100, 690});
        ASSERT_TRUE(gui->completePopup(result, id));
        EXPECT_EQ(engineValue(row), kv25::uiChoices[widget.firstChoice + 2].value);
    }
}

TEST_F(Menus, DelayTimesInMillisecondsAreTypedAndDisabledRowsOpenNothing) {
    const auto findDelay = [] {
        for (int32_t page = 0; page < kv25::kPageCount; ++page)
            if (int32_t w = widgetOn(page, "Delay left time", kv25::Choice); w >= 0) return w;
        return -1;
    }();
    ASSERT_GE(findDelay, 0);
    const kv25::UiWidget& widget = kv25::uiWidgets[findDelay];
    router->setFloat(key(582), 0.0f);  // delay sync off: the widget stands for the milliseconds row
    panel->select(widget, {200, 520});
    kvhost::PopupRecord* entry = onlyPopup();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, kvhost::PopupRecord::Kind::Text);
    EXPECT_EQ(entry->rect.left, widget.bounds.left);
    EXPECT_EQ(entry->rect.right, widget.bounds.right);
    gui->completePopup(-1);
    router->setFloat(key(582), 1.0f);
    panel->select(widget, {200, 520});
    ASSERT_NE(onlyPopup(), nullptr);
    EXPECT_EQ(onlyPopup()->kind, kvhost::PopupRecord::Kind::Menu);
    gui->completePopup(-1);
    setEnhanced(false);
    panel->select(widget, {200, 520});
    panel->numericEdit(findCatalogueRow(583), {0, 0, 10, 10});
    EXPECT_TRUE(gui->pendingPopups().empty());
    gui->setPopupsOffered(false);
    setEnhanced(true);
    panel->select(widget, {200, 520});
    panel->context(findDelay, {200, 520});
    EXPECT_TRUE(gui->pendingPopups().empty());
}

// A newer popup replaces the pending one; whatever the host still does with the old one reaches nothing.
TEST_F(Menus, AReplacedPopupsLateCompletionDoesNothing) {
    showPage(0);
    const int32_t w = widgetOn(0, "Level", kv25::Knob), row = levelRow();
    setValue(row, 5.0f);
    panel->context(w, centre(w));
    kvhost::PopupRecord* first = onlyPopup();
    gmpi::IMpUnknown* firstMenu = first->object;
    firstMenu->addRef();  // a host that completes a popup whatever the module did with it
    panel->context(widgetOn(0, "MIDI"), {500, 120});
    ASSERT_EQ(gui->pendingPopups().size(), 2u);
    takeCommands();
    ASSERT_TRUE(gui->completePopup(first, 0, 3));  // "Reset to default" of the replaced menu
    EXPECT_EQ(engineValue(row), 5.0f);
    EXPECT_TRUE(takeCommands().empty());
    ASSERT_NE(A::choiceMenu(*panel).object, nullptr);  // the newer menu is still pending
    ASSERT_TRUE(gui->completePopup(0, 6));
    EXPECT_EQ(A::overlay(*panel), 2);
    firstMenu->release();

    // The same for text entries: the value entry replaced by another keeps its hands off the row.
    A::setOverlay(*panel, 0);
    kvhost::PopupRecord* entry = enterValueOfLevel();
    gmpi::IMpUnknown* entryObject = entry->object;
    entryObject->addRef();
    panel->numericEdit(row, {0, 0, 50, 20});
    ASSERT_TRUE(gui->completePopup(entry, 0, -1, "1"));
    EXPECT_EQ(engineValue(row), 5.0f);
    ASSERT_TRUE(gui->completePopup(0, -1, "2"));
    EXPECT_EQ(engineValue(row), 2.0f);
    entryObject->release();
}

// The panel is released with popups pending; a completion that still arrives must touch nothing of it.
TEST_F(Menus, ACompletionAfterThePanelIsReleasedTouchesNothing) {
    showPage(0);
    panel->context(widgetOn(0, "Level", kv25::Knob), {40, 300});
    panel->numericEdit(levelRow(), {0, 0, 50, 20});
    std::vector<std::pair<gmpi::IMpUnknown*, gmpi_gui_api::IMpCompletionHandler*>> kept;
    for (kvhost::PopupRecord* r : gui->pendingPopups()) {
        r->object->addRef();
        r->handler->addRef();
        kept.emplace_back(r->object, r->handler);
    }
    ASSERT_EQ(kept.size(), 2u);
    gui->close();  // the panel goes
    EXPECT_FALSE(gui->completePopup(0, 3));
    for (auto [object, handler] : kept) {
        handler->OnComplete(0);  // a careless host: the sanitizer build reports any use of the dead panel
        handler->release();
        object->release();
    }
}

}  // namespace
