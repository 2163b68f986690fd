// The panel painters' shared drawing helpers: the host's factory and single elements in one colour.
#include "panel/PanelPaint.h"

namespace kv25::paint {

using namespace GmpiDrawing_API;

// The returned holder carries the reference that queryInterface wrote through put(); unknown keeps
// its own and releases it when the function ends. Without a host or an unknown the holder comes
// back empty, so callers must test it before use.
Held<IMpFactory> factoryOf(gmpi_gui_api::IMpGraphicsHost* host) {
    Held<IMpFactory> factory;
    if (host == nullptr) return factory;
    Held<gmpi::IMpUnknown> unknown;
    host->GetDrawingFactory(unknown.put());
    if (unknown) unknown->queryInterface(SE_IID_FACTORY_MPGUI, reinterpret_cast<void**>(factory.put()));
    return factory;
}

void fill(IMpDeviceContext& dc, const MP1_RECT& r, Rgb colour) {
    const Brush brush(dc, colour);
    // The brush lives for this one call and is released on return, whether or not anything was
    // drawn.
    if (brush) dc.fillRectangle(&r, brush.get());
}

void stroke(IMpDeviceContext& dc, const MP1_RECT& r, Rgb colour, float width) {
    const Brush brush(dc, colour);
    if (brush) dc.drawRectangle(&r, brush.get(), width);
}

void line(IMpDeviceContext& dc, GmpiDrawing_API::MP1_POINT from, GmpiDrawing_API::MP1_POINT to, Rgb colour, float width) {
    const Brush brush(dc, colour);
    if (brush) dc.drawLine(from, to, brush.get(), width);
}

}  // namespace kv25::paint
