// A device context that writes each drawing call as a line of text and passes it on to an inner context.
#include <cstdio>

#include "kvhost/CairoDrawing.h"

namespace kvhost {
namespace {

using namespace GmpiDrawing_API;

// Turns drawing calls into lines of plain text, hands each line to record, then makes the same
// call with the same arguments on the inner context and passes back its result where there is one.
// The free functions format numbers, rectangles, colours and brushes, so a value is written alike
// in whichever line it appears. A line is recorded before its call is forwarded, so it is there
// even when the inner call fails. The inner context is reference-counted from construction to
// destruction.
std::string num(float v) {
    char b[32];
    // %g keeps six significant digits and drops trailing zeros: 12.0f gives "12", and 0.1f gives
    // "0.1" rather than the long tail of its double value.
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

std::string rectText(const MP1_RECT* r) {
    if (r == nullptr) return "null";
    return num(r->left) + "," + num(r->top) + "," + num(r->right) + "," + num(r->bottom);
}

// "#rrggbb" in 8-bit sRGB, then "@alpha" when not opaque.
std::string colourText(const MP1_COLOR& c) {
    char b[40];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", linearToSrgb8(c.r), linearToSrgb8(c.g), linearToSrgb8(c.b));
    std::string s = b;
    if (c.a != 1.0f) s += "@" + num(c.a);
    return s;
}

std::string brushText(const IMpBrush* brush) {
    if (brush == nullptr) return "null";
    void* p = nullptr;
    auto* b = const_cast<IMpBrush*>(brush);
    // Only a brush that answers as a solid colour brush has a single colour to print; another kind
    // becomes the word "brush".
    if (b->queryInterface(SE_IID_SOLIDCOLORBRUSH_MPGUI, &p) != gmpi::MP_OK || p == nullptr) return "brush";
    auto* solid = static_cast<IMpSolidColorBrush*>(p);
    const std::string s = colourText(solid->getColor());
    solid->release();
    return s;
}

}  // namespace

RecordingContext::RecordingContext(IMpDeviceContext* inner) : inner_(inner) {
    if (inner_ != nullptr) inner_->addRef();
}

RecordingContext::~RecordingContext() {
    if (inner_ != nullptr) inner_->release();
}

int32_t RecordingContext::queryInterface(const gmpi::MpGuid& iid, void** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    if (iid == SE_IID_DEVICECONTEXT_MPGUI || iid == SE_IID_RESOURCE_MPGUI || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<IMpDeviceContext*>(this);
        return gmpi::MP_OK;
    }
    *out = nullptr;
    // The out pointer is null for an unknown id, so a caller that tests only the pointer does not
    // pick up a stale one.
    return gmpi::MP_NOSUPPORT;
}

void RecordingContext::getFactory(IMpFactory** factory) {
    if (factory == nullptr) return;
    // Objects made from the inner context's own factory fit that context; the cairo factory serves
    // when there is no inner context.
    if (inner_ != nullptr) inner_->getFactory(factory);
    else *factory = cairoDrawingFactory();
}

int32_t RecordingContext::createSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** brush) {
    record("createSolidColorBrush " + (color != nullptr ? colourText(*color) : std::string("null")));
    return inner_->createSolidColorBrush(color, brush);
}

void RecordingContext::clear(const MP1_COLOR* color) {
    record("clear " + (color != nullptr ? colourText(*color) : std::string("null")));
    inner_->clear(color);
}

void RecordingContext::fillRectangle(const MP1_RECT* rect, const IMpBrush* brush) {
    record("fillRectangle " + rectText(rect) + " " + brushText(brush));
    inner_->fillRectangle(rect, brush);
}

void RecordingContext::drawRectangle(const MP1_RECT* rect, const IMpBrush* brush, float strokeWidth) {
    record("drawRectangle " + rectText(rect) + " " + brushText(brush) + " " + num(strokeWidth));
    inner_->drawRectangle(rect, brush, strokeWidth);
}

void RecordingContext::drawLine(MP1_POINT p0, MP1_POINT p1, const IMpBrush* brush, float strokeWidth) {
    record("drawLine " + num(p0.x) + "," + num(p0.y) + "," + num(p1.x) + "," + num(p1.y) + " " + brushText(brush) + " " +
           num(strokeWidth));
    inner_->drawLine(p0, p1, brush, strokeWidth);
}

void RecordingContext::fillEllipse(const MP1_ELLIPSE* e, const IMpBrush* brush) {
    record("fillEllipse " + (e != nullptr ? num(e->point.x) + "," + num(e->point.y) + "," + num(e->radiusX) + "," + num(e->radiusY) : "null") +
           " " + brushText(brush));
    inner_->fillEllipse(e, brush);
}

void RecordingContext::drawEllipse(const MP1_ELLIPSE* e, const IMpBrush* brush, float strokeWidth) {
    record("drawEllipse " + (e != nullptr ? num(e->point.x) + "," + num(e->point.y) + "," + num(e->radiusX) + "," + num(e->radiusY) : "null") +
           " " + brushText(brush) + " " + num(strokeWidth));
    inner_->drawEllipse(e, brush, strokeWidth);
}

void RecordingContext::drawBitmap(const IMpBitmap* bitmap, const MP1_RECT* destination, float opacity,
                                  int32_t interpolationMode, const MP1_RECT* source) {
    // The std::string is needed because two character pointers cannot be added. Bitmaps are
    // recorded by presence only, so two different bitmaps give the same word.
    record("drawBitmap " + std::string(bitmap != nullptr ? "bitmap" : "null") + " " + rectText(destination) + " " + num(opacity) +
           " " + std::to_string(interpolationMode) + " " + rectText(source));
    inner_->drawBitmap(bitmap, destination, opacity, interpolationMode, source);
}

void RecordingContext::drawTextU(const char* text, int32_t length, const IMpTextFormat* format, const MP1_RECT* layoutRect,
                                 const IMpBrush* brush, int32_t options) {
    // A negative length means the text ends at its terminator; otherwise exactly that many bytes
    // are taken. Null is tested first because a std::string cannot be built from it.
    std::string s = text == nullptr ? std::string() : length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    TextFormatInfo info;
    std::string f = "format";
    // The last three settings are joined without a separator: Arial, weight 400, size 12 and
    // settings 0, 2 and 1 give "Arial/400/12/021". A format that cannot be described stays
    // "format".
    if (describeTextFormat(format, info))
        f = info.family + "/" + std::to_string(info.weight) + "/" + num(info.size) + "/" + std::to_string(info.textAlignment) +
            std::to_string(info.paragraphAlignment) + std::to_string(info.wordWrapping);
    record("drawText \"" + s + "\" " + f + " " + rectText(layoutRect) + " " + brushText(brush) + " " + std::to_string(options));
    inner_->drawTextU(text, length, format, layoutRect, brush, options);
}

void RecordingContext::setTransform(const MP1_MATRIX_3X2* t) {
    // The identity matrix is written as "1,0,0,1,0,0".
    record("setTransform " + (t != nullptr ? num(t->_11) + "," + num(t->_12) + "," + num(t->_21) + "," + num(t->_22) + "," +
                                                num(t->_31) + "," + num(t->_32)
                                          : std::string("null")));
    inner_->setTransform(t);
}

// A query changes nothing in the drawing, so it leaves no line in the record.
void RecordingContext::getTransform(MP1_MATRIX_3X2* t) { inner_->getTransform(t); }

void RecordingContext::pushAxisAlignedClip(const MP1_RECT* clipRect) {
    record("pushClip " + rectText(clipRect));
    inner_->pushAxisAlignedClip(clipRect);
}

void RecordingContext::popAxisAlignedClip() {
    record("popClip");
    inner_->popAxisAlignedClip();
}

void RecordingContext::beginDraw() {
    record("beginDraw");
    inner_->beginDraw();
}

int32_t RecordingContext::endDraw() {
    record("endDraw");
    return inner_->endDraw();
}

}  // namespace kvhost
