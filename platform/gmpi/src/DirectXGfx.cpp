// The kit's Direct2D factory and device context on the Windows drawing calls of platform/win.
#include "gmpi/DirectXGfx.h"

#include "kvhost/CairoDrawing.h"

namespace gmpi::directx {

using namespace GmpiDrawing_API;

// Each pointer is tested because init() leaves null for whatever could not be created.
Factory::~Factory() {
    if (wic_) wic_->Release();
    if (writer_) writer_->Release();
    if (d2d_) d2d_->Release();
}

// Takes over a Direct2D factory the caller already has, or creates a single-threaded one. Failures
// are not reported: the pointer concerned is set to null and the other parts are still tried.
void Factory::init(ID2D1Factory* existing) {
    if (existing) {
        // The destructor releases d2d_ in either case, so a borrowed factory needs a reference of
        // its own here.
        existing->AddRef();
        d2d_ = existing;
    } else if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, &d2d_))) {
        d2d_ = nullptr;
    }
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, &writer_))) writer_ = nullptr;
    if (FAILED(CreateWicImagingFactory(&wic_))) wic_ = nullptr;
}

int32_t Factory::queryInterface(const gmpi::MpGuid& iid, void** out) {
    if (!out) return gmpi::MP_FAIL;
    if (iid == SE_IID_FACTORY_MPGUI || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<IMpFactory*>(this);
        return gmpi::MP_OK;
    }
    *out = nullptr;
    return gmpi::MP_NOSUPPORT;
}

// Text formats and images come from the shared Cairo drawing factory, not from d2d_, writer_ or
// wic_, so these calls do not depend on how init() went.
int32_t Factory::createTextFormat(const char* family, void* collection, int32_t weight, int32_t style,
                                  int32_t stretch, float size, const char* locale, IMpTextFormat** format) {
    return kvhost::cairoDrawingFactory()->createTextFormat(family, collection, weight, style, stretch, size, locale,
                                                           format);
}

int32_t Factory::loadImageU(const char* uri, IMpBitmap** bitmap) {
    return kvhost::cairoDrawingFactory()->loadImageU(uri, bitmap);
}

int32_t Factory::createImage(int32_t width, int32_t height, IMpBitmap** bitmap) {
    return kvhost::cairoDrawingFactory()->createImage(width, height, bitmap);
}

// The context must not be null, since it is counted at once. The factory is stored without
// counting, so it has to outlive this object.
GraphicsContext::GraphicsContext(ID2D1DeviceContext* context, Factory* factory) : context_(context), factory_(factory) {
    context_->AddRef();
}

GraphicsContext::~GraphicsContext() {
    context_->Release();
}

int32_t GraphicsContext::queryInterface(const gmpi::MpGuid& iid, void** out) {
    if (!out) return gmpi::MP_FAIL;
    if (iid == SE_IID_DEVICECONTEXT_MPGUI || iid == SE_IID_RESOURCE_MPGUI || iid == gmpi::MP_IID_UNKNOWN) {
        // Counted on behalf of the caller, who must release the pointer again.
        addRef();
        *out = static_cast<IMpDeviceContext*>(this);
        return gmpi::MP_OK;
    }
    *out = nullptr;
    return gmpi::MP_NOSUPPORT;
}

// Hands out the stored pointer without adding a reference to it.
void GraphicsContext::getFactory(GmpiDrawing_API::IMpFactory** factory) {
    if (factory) *factory = factory_;
}

// This and the drawing calls below go to the context's drawing() object with their arguments
// unchanged, so null handling and the result are decided there.
int32_t GraphicsContext::createSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** brush) {
    return context_->drawing()->createSolidColorBrush(color, brush);
}
void GraphicsContext::clear(const MP1_COLOR* color) {
    context_->drawing()->clear(color);
}
void GraphicsContext::fillRectangle(const MP1_RECT* rect, const IMpBrush* brush) {
    context_->drawing()->fillRectangle(rect, brush);
}
void GraphicsContext::drawRectangle(const MP1_RECT* rect, const IMpBrush* brush, float strokeWidth) {
    context_->drawing()->drawRectangle(rect, brush, strokeWidth);
}
void GraphicsContext::drawLine(MP1_POINT p0, MP1_POINT p1, const IMpBrush* brush, float strokeWidth) {
    context_->drawing()->drawLine(p0, p1, brush, strokeWidth);
}
void GraphicsContext::fillEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush) {
    context_->drawing()->fillEllipse(ellipse, brush);
}
void GraphicsContext::drawEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush, float strokeWidth) {
    context_->drawing()->drawEllipse(ellipse, brush, strokeWidth);
}
void GraphicsContext::drawBitmap(const IMpBitmap* bitmap, const MP1_RECT* destination, float opacity,
                                 int32_t interpolationMode, const MP1_RECT* source) {
    context_->drawing()->drawBitmap(bitmap, destination, opacity, interpolationMode, source);
}
void GraphicsContext::drawTextU(const char* text, int32_t length, const IMpTextFormat* format,
                                const MP1_RECT* layoutRect, const IMpBrush* brush, int32_t options) {
    context_->drawing()->drawTextU(text, length, format, layoutRect, brush, options);
}

// The matrix is copied field by field between the two types, with the translation in _31 and _32:
// a pure shift by (10, 20) is {1, 0, 0, 1, 10, 20}. A null pointer keeps the current transform.
void GraphicsContext::setTransform(const MP1_MATRIX_3X2* t) {
    if (!t) return;
    const D2D1_MATRIX_3X2_F m{t->_11, t->_12, t->_21, t->_22, t->_31, t->_32};
    context_->SetTransform(&m);
}

void GraphicsContext::getTransform(MP1_MATRIX_3X2* t) {
    if (!t) return;
    // Zeroed first, so the copy below never reads indeterminate fields.
    D2D1_MATRIX_3X2_F m{};
    context_->GetTransform(&m);
    *t = MP1_MATRIX_3X2{m._11, m._12, m._21, m._22, m._31, m._32};
}

// The rectangle is kept in clipRectStack as well as sent to the drawing object, and both must stay
// in step. A null rectangle pushes nothing, so it must not be matched by a pop.
void GraphicsContext::pushAxisAlignedClip(const MP1_RECT* clipRect) {
    if (!clipRect) return;
    clipRectStack.push_back(*clipRect);
    context_->drawing()->pushAxisAlignedClip(clipRect);
}

void GraphicsContext::popAxisAlignedClip() {
    // Popping an empty vector is undefined behaviour, hence the test; the drawing object gets its
    // pop either way.
    if (!clipRectStack.empty()) clipRectStack.pop_back();
    context_->drawing()->popAxisAlignedClip();
}

void GraphicsContext::beginDraw() {
    context_->BeginDraw();
}

// Reduces the HRESULT to MP_OK or MP_FAIL, so the caller does not see which error ended the
// drawing.
int32_t GraphicsContext::endDraw() {
    return SUCCEEDED(context_->EndDraw()) ? gmpi::MP_OK : gmpi::MP_FAIL;
}

}  // namespace gmpi::directx
