// Single drawing elements of the MIDI list and parameter-search painters, each with its own brush.
#pragma once

#include <cstdint>

#include "game/GamePainter.h"
#include "gmpi/Drawing.h"

namespace kv25::listpaint {

using Rgb = kv25::Srgb;

// Owns the brush for the length of one call: draw must finish with it before returning and must
// not keep the pointer. If the brush cannot be made, draw is not called and the element is simply
// left out. The colour is converted from sRGB to the drawing interface's own form first.
template <class Draw>
void withBrush(GmpiDrawing_API::IMpDeviceContext& dc, Rgb colour, Draw draw) {
    const GmpiDrawing_API::MP1_COLOR c = GmpiDrawing_API::colorFromSrgb(colour.r, colour.g, colour.b);
    GmpiDrawing_API::IMpSolidColorBrush* brush = nullptr;
    if (dc.createSolidColorBrush(&c, &brush) != gmpi::MP_OK || brush == nullptr) return;
    draw(brush);
    brush->release();
}

// Capturing by reference works here and below because withBrush runs the lambda before it returns.
inline void fill(GmpiDrawing_API::IMpDeviceContext& dc, const GmpiDrawing_API::MP1_RECT& r, Rgb colour) {
    withBrush(dc, colour, [&](GmpiDrawing_API::IMpSolidColorBrush* b) { dc.fillRectangle(&r, b); });
}
inline void stroke(GmpiDrawing_API::IMpDeviceContext& dc, const GmpiDrawing_API::MP1_RECT& r, Rgb colour, float width) {
    withBrush(dc, colour, [&](GmpiDrawing_API::IMpSolidColorBrush* b) { dc.drawRectangle(&r, b, width); });
}
inline void line(GmpiDrawing_API::IMpDeviceContext& dc, float x0, float y0, float x1, float y1, Rgb colour, float width) {
    withBrush(dc, colour, [&](GmpiDrawing_API::IMpSolidColorBrush* b) { dc.drawLine({x0, y0}, {x1, y1}, b, width); });
}

}  // namespace kv25::listpaint
