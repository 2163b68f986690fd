// The panel's input side: hit test, pointer presses, drags and releases, the wheel, keys, widget actions.
#include <algorithm>

#include "panel/Korvel2Panel.h"

namespace {

using GmpiDrawing_API::MP1_POINT;
using gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON;
using gmpi_gui_api::GG_POINTER_FLAG_SECONDBUTTON;
using gmpi_gui_api::GG_POINTER_KEY_CONTROL;
using gmpi_gui_api::GG_POINTER_KEY_SHIFT;

// Result codes shared by the pointer, wheel and key handlers; zero means the event was taken.
constexpr int32_t kHandled = 0;
constexpr int32_t kNotHandled = -1;

// Knob travel per unit of vertical pointer movement, and the fine travel with Shift or Control held.
constexpr float kKnobTravel = 0.006f;
constexpr float kFineKnobTravel = 0.0005f;
// Wheel steps of a continuous row, and the fine step with Control held.
constexpr float kWheelStep = 0.01f;
constexpr float kFineWheelStep = 0.001f;

}  // namespace

// Tests in the same order as pointerPressed: an open overlay claims every point, then the MIDI
// list, then the widgets. A disabled widget still counts as interactive, since its menu can be
// opened.
int32_t Korvel2Panel::isInteractiveAt(MP1_POINT point) const {
    if (overlay != kv25::PanelOverlay::None) return kHandled;
    if (isOverMidiList(point)) return kHandled;
    return widgetAt(point.x, point.y) >= 0 ? kHandled : kNotHandled;
}

// The order of the tests decides who gets the press: overlay, MIDI list, context menu, learn mode,
// choice popup, and last the captured press that pointerMoved and pointerReleased continue.
// Everything before that last case finishes here and takes no capture.
int32_t Korvel2Panel::pointerPressed(int32_t flags, MP1_POINT point) {
    const bool first = (flags & GG_POINTER_FLAG_FIRSTBUTTON) != 0;
    if (overlay != kv25::PanelOverlay::None) {
        if (first) modalClick(point);
        return kHandled;
    }
    if (isOverMidiList(point)) {
        if (first) pickListRow(point);
        return kHandled;
    }
    const int32_t w = widgetAt(point.x, point.y);
    if (w < 0) return kNotHandled;
    // The menu comes before the enabled test: a disabled parameter still has its menu.
    if ((flags & GG_POINTER_FLAG_SECONDBUTTON) != 0) {
        context(w, point);
        return kHandled;
    }
    if (!first) return kNotHandled;
    const kv25::UiWidget& widget = kv25::uiWidgets[w];
    const int32_t row = widgetParameter(widget);
    // A disabled control swallows the press, so nothing is captured and no drag or click can
    // follow.
    if (!isParameterEnabled(row)) return kHandled;
    // In learn mode a press picks the parameter instead of changing it. Widgets without a
    // parameter row fall through and work as usual.
    if (learnMode != 0 && row >= 0) {
        pickControl(row);
        return kHandled;
    }
    if (widget.kind == kv25::Choice) {
        select(widget, point);
        return kHandled;
    }
    pressedWidget = w;
    // Both later handlers ignore the pointer unless it is captured, so without this neither a drag
    // nor a click would complete.
    if (gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx()) host->setCapture();
    if (widget.kind == kv25::Knob || widget.kind == kv25::Slider) {
        dragRow = row;
        dragStartY = point.y;
        dragStartX = point.x;
        // A drag is computed from the value and position at the press, not added up move by move,
        // so rounding does not build up and returning to the start point gives the start value.
        dragStartValue = normalizedValue(row);
        // Command 4 goes out before the first change and command 5 after the last, in
        // pointerReleased. wheelTurned sends the same pair around its single step; keep them
        // matched.
        sendCommand(4, row);
    }
    return kHandled;
}

namespace {

// A null host reads as not captured, which is why pointerReleased can use its host after this test
// alone.
bool pointerCaptured(gmpi_gui_api::IMpGraphicsHost* host) {
    int32_t captured = 0;
    if (host != nullptr) host->getCapture(captured);
    return captured != 0;
}

}  // namespace

int32_t Korvel2Panel::pointerMoved(int32_t flags, MP1_POINT point) {
    // dragRow is set only for knobs and sliders, so moving with a captured button or switch does
    // nothing.
    if (dragRow < 0 || !pointerCaptured(getGuiHostGfx())) return kNotHandled;
    const kv25::UiWidget& widget = kv25::uiWidgets[pressedWidget];
    float v;
    if (widget.kind == kv25::Slider) {
        // A slider's full width spans the whole normalized range: on a 200-unit slider, 50 units
        // to the right add 0.25. The minimum width of 1 avoids a division by zero.
        v = dragStartValue + (point.x - dragStartX) / std::max(widget.bounds.right - widget.bounds.left, 1.0f);
    } else {
        const bool fine = (flags & (GG_POINTER_KEY_SHIFT | GG_POINTER_KEY_CONTROL)) != 0;
        // Upward movement raises the value because y grows downwards: 50 units up add 0.3, or
        // 0.025 with a modifier. The factor applies to the whole distance since the press.
        v = dragStartValue + (dragStartY - point.y) * (fine ? kFineKnobTravel : kKnobTravel);
    }
    setNormalizedValue(dragRow, v);
    statusText = std::string(ParameterCatalogue[dragRow].name) + " \xC2\xB7 " + formatValue(dragRow, widget.label);
    return kHandled;
}

int32_t Korvel2Panel::pointerReleased(int32_t, MP1_POINT point) {
    gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx();
    if (!pointerCaptured(host)) return kNotHandled;
    host->releaseCapture();
    // A drag ends wherever the pointer is; only the click path below cares about the release
    // position.
    if (dragRow >= 0) {
        sendCommand(5, dragRow);
        pressedWidget = -1;
        dragRow = -1;
        return kHandled;
    }
    const int32_t w = pressedWidget;
    // Cleared before the action runs, so the press is already over when activateWidget starts.
    pressedWidget = -1;
    // A click acts on release, and only over the widget that was pressed.
    if (w >= 0 && widgetAt(point.x, point.y) == w) activateWidget(kv25::uiWidgets[w]);
    return kHandled;
}

int32_t Korvel2Panel::wheelTurned(int32_t flags, int32_t delta, MP1_POINT point) {
    // Only the sign of delta counts, so a large turn moves no further than a small one.
    const bool up = delta > 0;
    if (overlay == kv25::PanelOverlay::SoundBrowser) {
        const int32_t n = static_cast<int32_t>(browserRows.size());
        // The inner maximum keeps the upper limit at zero when the list is shorter than its
        // window; std::clamp needs limits in order.
        browserScroll = std::clamp(browserScroll + (up ? -3 : 3), 0, std::max(n - kOverlayListRows, 0));
        invalidateAll();
        return kHandled;
    }
    if (overlay == kv25::PanelOverlay::ParameterSearch) {
        searchScroll = std::clamp(searchScroll + (up ? -3 : 3), 0, kSearchScrollLimit);
        invalidateAll();
        return kHandled;
    }
    // No overlay, or the game's: the wheel still works on the page under the pointer.
    if (isOverMidiList(point)) {
        const int32_t n = static_cast<int32_t>(midiAssignmentList().size());
        // Three rows stay in view: five assignments allow offsets 0 to 2, two allow only 0.
        midiListScroll = std::clamp(midiListScroll + (up ? -1 : 1), 0, std::max(n - 3, 0));
        invalidateAll();
        return kHandled;
    }
    const int32_t w = widgetAt(point.x, point.y);
    if (w < 0) return kNotHandled;
    const int32_t row = widgetParameter(kv25::uiWidgets[w]);
    if (row < 0 || !isParameterEnabled(row)) return kNotHandled;
    const int32_t s = stepCount(row);
    // A stepped row moves by exactly one position: five steps lie 0.25 apart. Control refines only
    // rows with no more than one step.
    const float step = s > 1 ? 1.0f / static_cast<float>(s - 1)
                             : ((flags & GG_POINTER_KEY_CONTROL) != 0 ? kFineWheelStep : kWheelStep);
    sendCommand(4, row);
    setNormalizedValue(row, normalizedValue(row) + (up ? step : -step));
    sendCommand(5, row);
    return kHandled;
}

int32_t Korvel2Panel::keyPressed(wchar_t key) {
    // Key 27 is Escape. It closes whichever overlay is open, and the game is paused for the
    // browser and the search too.
    if (key == 27 && overlay != kv25::PanelOverlay::None) {
        game.paused = true;
        // The game window closes with its overlay, and the panel's timer takes the clock back.
        closeGameOverlay();
        overlay = kv25::PanelOverlay::None;
        invalidateAll();
        return kHandled;
    }
    if (overlay != kv25::PanelOverlay::Game) return kNotHandled;
    switch (key) {
        case L' ': game.hardDrop(); break;
        case L'A': case L'a': game.shift(-1); break;
        case L'D': case L'd': game.shift(+1); break;
        case L'S': case L's': game.softDrop(); break;
        case L'W': case L'w': case L'X': case L'x': game.rotate(+1); break;
        case L'Z': case L'z': game.rotate(-1); break;
        case L'C': case L'c': game.hold(); break;
        case L'P': case L'p': game.paused = !game.paused; break;
        case L'R': case L'r':
            game.newGame(0);  // seed 37: every restart deals the same sequence
            game.paused = false;
            gameOverHandled = false;
            break;
        default: return kNotHandled;
    }
    invalidateAll();
    return kHandled;
}

void Korvel2Panel::activateWidget(const kv25::UiWidget& widget) {
    const int32_t row = widgetParameter(widget);
    switch (widget.action) {
        case kv25::GoToPage:
            pagePin = widget.target;
            statusText.clear();
            break;
        case kv25::GoToSubPage: {
            const int32_t p = currentPage();
            // Integer division finds the first page of the current group of four, and target
            // selects within it. On page 7 with target 3 this gives 4 * 1 + 1 + 3 = 8. Pages
            // outside 1 to 16 stay where they are.
            if (p >= 1 && p <= 16) pagePin = 4 * ((p - 1) / 4) + 1 + widget.target;
            break;
        }
        case kv25::Toggle:
            if (row >= 0 && isParameterEnabled(row)) {
                const CatalogueRow& r = ParameterCatalogue[row];
                // Anything above 0.005 of the range counts as on and goes to the minimum;
                // otherwise the maximum is set, so an intermediate value switches off first.
                setParameterValue(row, normalizedValue(row) > 0.005f ? r.minimum : r.maximum, true);
            }
            break;
        case kv25::SetValue: setParameterValue(row, static_cast<float>(widget.target), true); break;
        // The row is looked up by catalogue number 500, not used as an index. Legacy mode writes 1
        // and the other mode writes 0.
        case kv25::ToggleEngine: setParameterValue(findCatalogueRow(500), isLegacyMode() ? 1.0f : 0.0f, true); break;
        case kv25::OpenBrowser:
        case kv25::ProgramName: openBrowser(); break;
        case kv25::PreviousPreset: stepPreset(-1); break;
        case kv25::NextPreset: stepPreset(+1); break;
        case kv25::Favourite: runGuarded([this] { toggleFavourite(); }); break;
        case kv25::Save: save(); break;
        case kv25::Import: runGuarded([this] { fileDialog(false); }); break;
        case kv25::Export: runGuarded([this] { fileDialog(true); }); break;
        case kv25::Learn: toggleLearn(); break;
        case kv25::Unlearn: toggleUnlearn(); break;
        default: break;  // the "+" button's menu opens from the second button
    }
    invalidateAll();
}
