// The panel's popups: the context menu, the choice popup, the numeric value entry and the general text entry.
// Every completion acts only while its own popup is still the pending one, and takes what it needs into locals
// before it lets the popup go.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gmpi/ReturnString.h"
#include "panel/Korvel2Panel.h"

namespace {

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;

// Gives the menu a 120 by 20 anchor whose top left corner is the pointer position.
MP1_RECT menuRectAt(MP1_POINT p) { return MP1_RECT{p.x, p.y, p.x + 120.0f, p.y + 20.0f}; }
MP1_RECT toRect(const kv25::UiRect& r) { return MP1_RECT{r.left, r.top, r.right, r.bottom}; }

// The parameter menu's item ids.
enum ParameterItem : int32_t { EnterValue = 2, ResetToDefault = 3, MidiLearn = 4, RemoveAssignment = 5, AllParameters = 6 };

constexpr const char* kNotANumberSentence = "Enter a finite numeric value";

}  // namespace

// choiceMenu keeps ownership of the returned menu. Callers use the raw pointer to add items and
// later to recognise their own popup, and must not release it. Null means that there is no host or
// that creation failed, and no menu is pending then.
gmpi_gui_api::IMpPlatformMenu* Korvel2Panel::openMenu(MP1_POINT point) {
    gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx();
    if (host == nullptr) return nullptr;
    MP1_RECT rect = menuRectAt(point);
    choiceMenu.reset();  // a newer menu replaces the pending one
    if (host->createPlatformMenu(&rect, &choiceMenu.object) != gmpi::MP_OK) choiceMenu.object = nullptr;
    return choiceMenu.object;
}

void Korvel2Panel::context(int32_t w, MP1_POINT point) {
    if (w < 0 || w >= kv25::kWidgetCount) return;
    gmpi_gui_api::IMpPlatformMenu* menu = openMenu(point);
    if (menu == nullptr) return;
    const kv25::UiWidget& widget = kv25::uiWidgets[w];
    if (widget.action == kv25::Menu) {
        menu->AddItem("Take a break \xC2\xB7 Tetris", 1, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
        menu->AddItem("Tetris \xC2\xB7 Full screen (F11)", 2, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
        choiceMenu.showAsync([this, menu](int32_t result) {
            // If another menu has replaced this one, its completion must not reset or read the
            // newer one.
            if (!choiceMenu.holds(menu)) return;
            // From the reset on, only locals are used, not even this, because letting the popup go
            // may also end the lambda that holds the captures. The id has to be read before the
            // reset for the same reason: the menu may be gone afterwards.
            Korvel2Panel* panel = this;
            const int32_t id = menu->GetSelectedId();
            panel->choiceMenu.reset();
            if (result != 0) return;
            if (id == 1 || id == 2) panel->startGame(id);
        });
        return;
    }
    const int32_t row = widgetParameter(widget);
    // A widget without a parameter row gets only the last item, so its menu is never empty.
    if (row >= 0) {
        menu->AddItem("Enter value\xE2\x80\xA6", EnterValue, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
        menu->AddItem("Reset to default", ResetToDefault, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
        menu->AddItem("MIDI learn", MidiLearn, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
        menu->AddItem("Remove MIDI assignment", RemoveAssignment, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
        menu->AddItem("", 0, gmpi_gui_api::MP_PLATFORM_MENU_SEPARATOR);
    }
    menu->AddItem("All parameters\xE2\x80\xA6", AllParameters, gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
    // Copied now so that the value entry can open over the control's value text once the menu is
    // done.
    const MP1_RECT valueRect = toRect(widget.labelRect);
    choiceMenu.showAsync([this, menu, row, valueRect](int32_t result) {
        if (!choiceMenu.holds(menu)) return;
        Korvel2Panel* panel = this;
        const int32_t id = menu->GetSelectedId();
        const int32_t r = row;
        const MP1_RECT entryRect = valueRect;
        panel->choiceMenu.reset();
        if (result != 0) return;
        if (r >= 0) {
            switch (id) {
                case EnterValue: panel->numericEdit(r, entryRect); break;
                case ResetToDefault: panel->setParameterValue(r, ParameterCatalogue[r].defaultValue, true); break;
                case MidiLearn: panel->learnFromMenu(r); break;
                case RemoveAssignment: panel->sendCommand(2, r); break;
                default: break;
            }
        }
        // Tested outside the row check because this item is offered for every widget that reaches
        // this menu. The search always opens scrolled to the top.
        if (id == AllParameters) {
            panel->overlay = kv25::PanelOverlay::ParameterSearch;
            panel->searchScroll = 0;
        }
        panel->invalidateAll();
    });
}

void Korvel2Panel::select(const kv25::UiWidget& widget, MP1_POINT point) {
    const int32_t row = widgetParameter(widget);
    if (!isParameterEnabled(row)) return;
    if (row >= 0) {
        const int32_t number = ParameterCatalogue[row].number;
        if (number == 583 || number == 584) {  // delay times in milliseconds take a typed value
            numericEdit(row, toRect(widget.bounds));
            return;
        }
    }
    gmpi_gui_api::IMpPlatformMenu* menu = openMenu(point);
    if (menu == nullptr) return;
    // Choices hold plain parameter values, so the comparison uses the pin's value and not the
    // normalized one.
    const float current = row >= 0 ? valuePins[row].getValue() : 0.0f;
    for (int32_t i = 0; i < widget.choiceCount; ++i) {
        const kv25::UiChoice& choice = kv25::uiChoices[widget.firstChoice + i];
        // The tolerance absorbs float rounding: 2.00004 still ticks the choice 2, while 2.001
        // ticks nothing.
        const bool ticked = std::fabs(current - choice.value) < 0.0001f;
        // The item id is the position within this widget's choices. The completion adds
        // firstChoice again, so id 3 with a first choice of 12 reads uiChoices[15].
        menu->AddItem(choice.label, i, ticked ? gmpi_gui_api::MP_PLATFORM_MENU_TICKED : gmpi_gui_api::MP_PLATFORM_MENU_PLAIN);
    }
    const int32_t first = widget.firstChoice, count = widget.choiceCount;
    choiceMenu.showAsync([this, menu, row, first, count](int32_t result) {
        if (!choiceMenu.holds(menu)) return;
        Korvel2Panel* panel = this;
        const int32_t id = menu->GetSelectedId();
        const int32_t r = row, firstChoice = first, choices = count;
        panel->choiceMenu.reset();
        // The range check keeps an id outside this widget's list from reading another widget's
        // choice.
        if (result == 0 && id >= 0 && id < choices) panel->setParameterValue(r, kv25::uiChoices[firstChoice + id].value, true);
    });
}

// Opens the text entry filled with the current plain value at up to eight significant digits. The
// row is checked first because it indexes valuePins here and the catalogue later.
void Korvel2Panel::numericEdit(int32_t row, const MP1_RECT& rect) {
    if (row < 0 || row >= kParameterCount || !isParameterEnabled(row)) return;
    char initial[64];
    std::snprintf(initial, sizeof initial, "%.8g", static_cast<double>(valuePins[row].getValue()));
    editText(rect, initial, [this, row](const std::string& text) { parseNumericEntry(row, text); });
}

void Korvel2Panel::parseNumericEntry(int32_t row, const std::string& text) {
    try {
        // strtof sets errno on a range error but does not clear it on success, so an old ERANGE
        // would reject a good number.
        errno = 0;
        const char* begin = text.c_str();
        char* end = nullptr;
        const float value = std::strtof(begin, &end);
        // The whole text must be one finite number. "3.5" passes; "3.5 ms" stops early at the
        // space, empty text consumes nothing, "1e50" overflows a float, and "inf" parses but is
        // not finite. A rejected entry leaves the parameter unchanged.
        const bool rejected = end == begin || errno == ERANGE || *end != '\0' || !std::isfinite(value);
        if (rejected) {
            statusText = kNotANumberSentence;
            return;
        }
        setParameterValue(row, value, true);
    } catch (...) {
        statusText = kNotANumberSentence;
    }
}

void Korvel2Panel::editText(const MP1_RECT& rect, const std::string& initialText, std::function<void(const std::string&)> onDone) {
    gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx();
    if (host == nullptr) return;
    MP1_RECT r = rect;
    // A newer entry replaces the pending one, whose completion then fails the holds test and does
    // nothing.
    textEntry.reset();
    if (host->createPlatformTextEdit(&r, &textEntry.object) != gmpi::MP_OK || textEntry.object == nullptr) {
        textEntry.object = nullptr;
        return;
    }
    gmpi_gui_api::IMpPlatformText* entry = textEntry.object;
    entry->SetText(initialText.c_str());
    entry->SetTextSize(12.0f);
    textEntry.showAsync([this, entry, onDone = std::move(onDone)](int32_t result) {
        if (!textEntry.holds(entry)) return;
        completeTextEntry(entry, onDone, result);
    });
}

// onDone is taken by value so that this copy outlives the reset, which may end the lambda it came
// from. The text is fetched before the reset because the entry may not exist afterwards. A
// non-zero result drops the text without calling onDone.
void Korvel2Panel::completeTextEntry(gmpi_gui_api::IMpPlatformText* entry, std::function<void(const std::string&)> onDone,
                                     int32_t result) {
    gmpi_gui::ReturnString typed;
    entry->GetText(&typed);
    textEntry.reset();
    if (result == 0 && onDone) onDone(typed.text);
    // Repaints after a cancelled entry too; after a rejected number this is what brings up the new
    // status text.
    invalidateAll();
}
