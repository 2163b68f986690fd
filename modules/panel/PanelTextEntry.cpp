// The host text entry the save action and the overlays' search field open, and the parameter-search list press.
#include "gmpi/ReturnString.h"
#include "panel/Korvel2Panel.h"

void Korvel2Panel::editText(const GmpiDrawing_API::MP1_RECT& rect, const std::string& initialText,
                            std::function<void(const std::string&)> onDone) {
    gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx();
    if (host == nullptr) return;
    GmpiDrawing_API::MP1_RECT r = rect;
    gmpi_gui_api::IMpPlatformText* entry = nullptr;
    host->createPlatformTextEdit(&r, &entry);
    if (entry == nullptr) return;
    textEntry.reset();
    textEntry.object = entry;
    entry->SetText(initialText.c_str());
    entry->SetTextSize(12);
    // The completion runs from its own copy: the entry and its handler may go while it runs.
    textEntry.showAsync([this, onDone = std::move(onDone)](int32_t result) {
        if (textEntry.object == nullptr) return;
        gmpi_gui::ReturnString text;
        textEntry.object->GetText(&text);
        textEntry.reset();
        if (result == 0) onDone(text.text);
        invalidateAll();
    });
}

void Korvel2Panel::pressParameterSearchList(GmpiDrawing_API::MP1_POINT) {}
