// Which page shows, which widget lies under a point and which catalogue row a widget edits.
#include <algorithm>

#include "panel/Korvel2Panel.h"

int32_t Korvel2Panel::currentPage() const {
    const int32_t p = std::clamp(pagePin.getValue(), 0, kv25::kPageCount - 1);
    // The effects pages follow the engine; the stored page stays as written.
    if (p == 19 || p == 22) return isLegacyMode() ? 22 : 19;
    if (p == 20 || p == 23) return isLegacyMode() ? 23 : 20;
    return p;
}

int32_t Korvel2Panel::widgetAt(float x, float y) const {
    const kv25::UiPage& page = kv25::uiPages[currentPage()];
    for (int32_t i = page.firstWidget + page.widgetCount - 1; i >= page.firstWidget; --i)
        if (kv25::uiWidgets[i].bounds.contains(x, y)) return i;
    return -1;
}

int32_t Korvel2Panel::widgetParameter(const kv25::UiWidget& widget) const {
    if (widget.row < 0 || widget.row >= kParameterCount) return -1;
    const int32_t number = ParameterCatalogue[widget.row].number;
    const std::string_view label = widget.label;
    const bool legacy = isLegacyMode();
    int32_t target = number;
    if (!legacy && valueOfNumber(582) < 0.5f && (number == 580 || number == 581)) {
        target = number == 580 ? 583 : 584;  // delay times in milliseconds while DELAY SYNC is off
    } else if (!legacy && label == "Fine" && (number == 254 || number == 312 || number == 338 || number == 323)) {
        target = number == 254 ? 623 : number == 312 ? 624 : number == 338 ? 625 : 626;
    } else if (legacy && number == 503 && label == "Master") {
        target = 115;
    } else {
        return widget.row;
    }
    return findCatalogueRow(target);
}
