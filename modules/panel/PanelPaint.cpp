// The panel painters' shared drawing helpers: the host's factory, the panel's text format, single elements.
#include "panel/PanelPaint.h"

namespace kv25::paint {

using namespace GmpiDrawing_API;

Held<IMpFactory> factoryOf(gmpi_gui_api::IMpGraphicsHost* host) {
    Held<IMpFactory> factory;
    if (host == nullptr) return factory;
    Held<gmpi::IMpUnknown> unknown;
    host->GetDrawingFactory(unknown.put());
    if (unknown) unknown->queryInterface(SE_IID_FACTORY_MPGUI, reinterpret_cast<void**>(factory.put()));
    return factory;
}

Held<IMpTextFormat> textFormat(IMpFactory* factory, float size, bool leading) {
    Held<IMpTextFormat> format;
    if (factory == nullptr ||
        factory->createTextFormat(kFontFamily, nullptr, MP1_FONT_WEIGHT_NORMAL, MP1_FONT_STYLE_NORMAL,
                                  MP1_FONT_STRETCH_NORMAL, size, nullptr, format.put()) != gmpi::MP_OK) {
        format.reset();
        return format;
    }
    format->setTextAlignment(leading ? MP1_TEXT_ALIGNMENT_LEADING : MP1_TEXT_ALIGNMENT_CENTER);
    format->setParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT_CENTER);
    format->setWordWrapping(MP1_WORD_WRAPPING_NO_WRAP);
    return format;
}

void fill(IMpDeviceContext& dc, const MP1_RECT& r, Rgb colour) {
    const Brush brush(dc, colour);
    if (brush) dc.fillRectangle(&r, brush.get());
}

void stroke(IMpDeviceContext& dc, const MP1_RECT& r, Rgb colour, float width) {
    const Brush brush(dc, colour);
    if (brush) dc.drawRectangle(&r, brush.get(), width);
}

void line(IMpDeviceContext& dc, float x0, float y0, float x1, float y1, Rgb colour, float width) {
    const Brush brush(dc, colour);
    if (brush) dc.drawLine(MP1_POINT{x0, y0}, MP1_POINT{x1, y1}, brush.get(), width);
}

void text(IMpDeviceContext& dc, IMpFactory* factory, std::string_view utf8, const MP1_RECT& rect,
          const MP1_COLOR& colour, bool leading, float size) {
    const Held<IMpTextFormat> format = textFormat(factory, size, leading);
    if (!format) return;
    const Brush brush(dc, colour);
    if (brush)
        dc.drawTextU(utf8.data(), static_cast<int32_t>(utf8.size()), format.get(), &rect, brush.get(),
                     MP1_DRAW_TEXT_OPTIONS_NONE);
}

}  // namespace kv25::paint
