// Stand-ins for the drawing frame's text helpers, so that the MIDI list and search painters draw before it lands.
#include <algorithm>

#include "panel/Korvel2Panel.h"
#include "panel/PanelListPaint.h"

namespace {

// The caller owns both results. The factory goes into factoryOut before the format is attempted,
// so a null return can still leave a factory to release; both are null when there is no host.
GmpiDrawing_API::IMpTextFormat* arial(gmpi_gui_api::IMpGraphicsHost* host, float size, bool leftAligned,
                                      GmpiDrawing_API::IMpFactory** factoryOut) {
    *factoryOut = nullptr;
    if (host == nullptr) return nullptr;
    gmpi::IMpUnknown* unknown = nullptr;
    host->GetDrawingFactory(&unknown);
    void* p = nullptr;
    if (unknown == nullptr || unknown->queryInterface(GmpiDrawing_API::SE_IID_FACTORY_MPGUI, &p) != gmpi::MP_OK) return nullptr;
    auto* factory = static_cast<GmpiDrawing_API::IMpFactory*>(p);
    *factoryOut = factory;
    GmpiDrawing_API::IMpTextFormat* format = nullptr;
    if (factory->createTextFormat("Arial", nullptr, 400, 0, 5, size, nullptr, &format) != gmpi::MP_OK) return nullptr;
    format->setTextAlignment(leftAligned ? GmpiDrawing_API::MP1_TEXT_ALIGNMENT_LEADING : GmpiDrawing_API::MP1_TEXT_ALIGNMENT_CENTER);
    format->setParagraphAlignment(2);
    format->setWordWrapping(GmpiDrawing_API::MP1_WORD_WRAPPING_NO_WRAP);
    return format;
}

}  // namespace

void Korvel2Panel::drawText(GmpiDrawing_API::IMpDeviceContext& dc, std::string_view text, const GmpiDrawing_API::MP1_RECT& rect,
                            const GmpiDrawing_API::MP1_COLOR& colour, bool leftAligned, float size) {
    GmpiDrawing_API::IMpFactory* factory = nullptr;
    GmpiDrawing_API::IMpTextFormat* format = arial(getGuiHostGfx(), size, leftAligned, &factory);
    GmpiDrawing_API::IMpSolidColorBrush* brush = nullptr;
    // Text is drawn only when both the format and the brush could be made; the releases below run
    // either way.
    if (format != nullptr && dc.createSolidColorBrush(&colour, &brush) == gmpi::MP_OK) {
        dc.drawTextU(text.data(), static_cast<int32_t>(text.size()), format, &rect, brush, 0);
        brush->release();
    }
    if (format != nullptr) format->release();
    if (factory != nullptr) factory->release();
}

void Korvel2Panel::drawLabelBox(GmpiDrawing_API::IMpDeviceContext& dc, const GmpiDrawing_API::MP1_RECT& rect, std::string_view label,
                                bool active, bool enabled) {
    using kv25::listpaint::Rgb;
    kv25::listpaint::fill(dc, rect, active ? Rgb{209, 199, 182} : Rgb{27, 27, 27});
    // The outline is centred on its path, so half a unit of inset keeps a one-unit stroke inside
    // the box: edges 10 and 50 are drawn along 10.5 and 49.5.
    kv25::listpaint::stroke(dc, {rect.left + 0.5f, rect.top + 0.5f, rect.right - 0.5f, rect.bottom - 0.5f}, Rgb{87, 87, 84}, 1.0f);
    GmpiDrawing_API::IMpFactory* factory = nullptr;
    GmpiDrawing_API::IMpTextFormat* format = arial(getGuiHostGfx(), 11.0f, false, &factory);
    // Starts at zero so that a missing format leaves a width that the size formula below can still
    // use.
    GmpiDrawing_API::MP1_SIZE measured{};
    if (format != nullptr) format->getTextExtentU(label.data(), static_cast<int32_t>(label.size()), &measured);
    if (format != nullptr) format->release();
    if (factory != nullptr) factory->release();
    // Shrinks a label that is too wide at size 11, keeping 8 units of the box free. A 68-unit box
    // leaves 60, so a label measuring 120 gets 5.5, while one measuring 40 would get 16.5 and is
    // capped at 11. The lower bounds of 1 prevent a negative size and a division by zero.
    const float size = std::min(11.0f * std::max(rect.right - rect.left - 8.0f, 1.0f) / std::max(measured.width, 1.0f), 11.0f);
    // Disabled wins over active for the text colour, although the fill above follows active alone.
    const Rgb colour = !enabled ? Rgb{110, 110, 107} : active ? Rgb{24, 24, 24} : Rgb{238, 238, 234};
    drawText(dc, label, rect, colour.linear(), false, size);
}
