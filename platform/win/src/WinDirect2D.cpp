// Direct2D, DirectWrite and WIC for Linux: WIC bitmaps are premultiplied BGRA pixel memory (cairo's ARGB32 layout),
// and a WIC bitmap render target draws into that memory through the kit's cairo device context.
#include <cairo.h>

#include <cstdlib>
#include <cstring>

#include "WinState.h"
#include "kvhost/CairoDrawing.h"
#include "kvwin/Direct2D.h"

namespace kvwin::detail {
namespace {

// Draws into bitmaps held in plain memory behind COM-style interfaces. The exported create
// functions hand out factories: the WIC factory allocates the pixels, a lock exposes them, and the
// Direct2D factory puts a render target over them whose cairo surface uses the same bytes, so
// drawing needs no copy back. Locks and render targets hold a reference on their bitmap, which
// therefore outlives them. Calls that can be made to fail ask failing() under an API name, and the
// counter and defect settings here are globals shared without a lock.
int liveObjects = 0;
sim::LockDefect lockDefect = sim::LockDefect::None;
// Extra bytes per row, read when a bitmap is created; bitmaps that already exist keep their
// stride.
UINT rowPadding = 0;

// Reference counting for the objects below. The count starts at 1, so whoever creates an object
// owns it without calling AddRef and must call Release once. The count is a plain integer, not an
// atomic one.
template <class Base>
class Counted : public Base {
public:
    Counted() { ++liveObjects; }
    virtual ~Counted() { --liveObjects; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The result is kept in a local because refs_ is gone after delete this.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ULONG refs_ = 1;
};

// Owns the calloc'd pixel memory and frees it with the last reference. Size, stride and address
// are const, so pointers handed out by a lock stay good for the bitmap's life.
class WicBitmap final : public Counted<IWICBitmap> {
public:
    WicBitmap(UINT w, UINT h, UINT stride, uint8_t* memory) : width(w), height(h), stride(stride), memory(memory) {}
    ~WicBitmap() override { std::free(memory); }
    HRESULT GetSize(UINT* w, UINT* h) override {
        if (!w || !h) return E_INVALIDARG;
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) override;

    const UINT width, height, stride;
    uint8_t* const memory;
};

class WicLock final : public Counted<IWICBitmapLock> {
public:
    // The defect is copied when the lock is made, so a later setLockDefect changes new locks only.
    explicit WicLock(WicBitmap* bitmap) : bitmap_(bitmap), defect_(lockDefect) { bitmap_->AddRef(); }
    ~WicLock() override { bitmap_->Release(); }
    // NarrowStride reports one pixel too few: an unpadded bitmap 10 pixels wide has a stride of 40
    // and reports 36.
    HRESULT GetStride(UINT* stride) override {
        if (!stride) return E_INVALIDARG;
        if (failing("IWICBitmapLock::GetStride")) return E_FAIL;
        *stride = bitmap_->stride - (defect_ == sim::LockDefect::NarrowStride ? 4u : 0u);
        return S_OK;
    }
    // ShortData reports one byte less than the bitmap holds: 2 rows of 40 bytes give 79. NullData
    // succeeds but hands out a null pointer.
    HRESULT GetDataPointer(UINT* size, BYTE** data) override {
        if (!size || !data) return E_INVALIDARG;
        if (failing("IWICBitmapLock::GetDataPointer")) return E_FAIL;
        *size = bitmap_->stride * bitmap_->height - (defect_ == sim::LockDefect::ShortData ? 1u : 0u);
        *data = defect_ == sim::LockDefect::NullData ? nullptr : bitmap_->memory;
        return S_OK;
    }

private:
    WicBitmap* bitmap_;
    sim::LockDefect defect_;
};

// Locks don't exclude each other: each call makes a new one over the same memory, and the caller
// releases it.
HRESULT WicBitmap::Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) {
    if (!lock) return E_INVALIDARG;
    *lock = nullptr;
    if (failing("IWICBitmap::Lock")) return E_FAIL;
    if (!(flags & (WICBitmapLockRead | WICBitmapLockWrite))) return E_INVALIDARG;
    if (rect && (rect->X != 0 || rect->Y != 0 || rect->Width != static_cast<INT>(width) ||
                 rect->Height != static_cast<INT>(height)))
        return E_INVALIDARG;  // only whole-bitmap locks are needed
    *lock = new WicLock(this);
    return S_OK;
}

class RenderTarget final : public Counted<ID2D1DeviceContext> {
public:
    // A DPI of zero or below counts as 96, a scale of 1.
    RenderTarget(WicBitmap* bitmap, FLOAT dpiX, FLOAT dpiY)
        : bitmap_(bitmap), scaleX_(dpiX > 0 ? dpiX / 96.0f : 1.0f), scaleY_(dpiY > 0 ? dpiY / 96.0f : 1.0f) {
        bitmap_->AddRef();
        surface_ = cairo_image_surface_create_for_data(bitmap_->memory, CAIRO_FORMAT_ARGB32,
                                                       static_cast<int>(bitmap_->width),
                                                       static_cast<int>(bitmap_->height),
                                                       static_cast<int>(bitmap_->stride));
        drawing_ = kvhost::createCairoContext(surface_);
        // Passes on the identity matrix at once, so the DPI scale holds even if the caller never
        // sets a transform.
        if (drawing_) SetTransform(&transform_);
    }
    // The order follows the dependencies: the context draws on the surface, and the surface uses
    // the bitmap's memory, so the bitmap goes last.
    ~RenderTarget() override {
        if (drawing_) drawing_->release();
        cairo_surface_destroy(surface_);
        bitmap_->Release();
    }
    bool usable() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && drawing_; }

    void BeginDraw() override { drawing_->beginDraw(); }
    HRESULT EndDraw() override {
        // The drawing is ended before failing() is asked, so beginDraw and endDraw stay paired
        // even when a failure is reported.
        const int32_t result = drawing_->endDraw();
        if (failing("ID2D1RenderTarget::EndDraw")) return E_FAIL;  // as a lost device reports it
        return result == 0 ? S_OK : E_FAIL;
    }
    // Keeps the caller's matrix unscaled for GetTransform and sends a scaled copy to the context.
    // At 144 DPI the scale is 1.5, so a shift of 10 units becomes 15 pixels. A null matrix changes
    // nothing.
    void SetTransform(const D2D1_MATRIX_3X2_F* t) override {
        if (!t) return;
        transform_ = *t;
        // Drawing is in device-independent units: the target's DPI maps them onto its pixels (96 DPI: 1 to 1).
        const GmpiDrawing_API::MP1_MATRIX_3X2 m{t->_11 * scaleX_, t->_12 * scaleY_, t->_21 * scaleX_,
                                                t->_22 * scaleY_, t->_31 * scaleX_, t->_32 * scaleY_};
        drawing_->setTransform(&m);
    }
    void GetTransform(D2D1_MATRIX_3X2_F* t) override {
        if (t) *t = transform_;
    }
    void SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE mode) override { antialias_ = mode; }
    D2D1_TEXT_ANTIALIAS_MODE GetTextAntialiasMode() override { return antialias_; }
    // Gives back this same object with one more reference, which the caller must release.
    HRESULT QueryInterface(ID2D1DeviceContext** context) override {
        if (!context) return E_INVALIDARG;
        *context = nullptr;
        if (failing("ID2D1RenderTarget::QueryInterface")) return E_NOINTERFACE;
        AddRef();
        *context = this;
        return S_OK;
    }
    // Borrowed: no reference is added, so the pointer must not be used after the render target is
    // gone.
    GmpiDrawing_API::IMpDeviceContext* drawing() override { return drawing_; }

private:
    WicBitmap* bitmap_;
    FLOAT scaleX_, scaleY_;
    cairo_surface_t* surface_ = nullptr;
    GmpiDrawing_API::IMpDeviceContext* drawing_ = nullptr;
    D2D1_MATRIX_3X2_F transform_{1, 0, 0, 1, 0, 0};
    D2D1_TEXT_ANTIALIAS_MODE antialias_ = D2D1_TEXT_ANTIALIAS_MODE_DEFAULT;
};

class D2dFactory final : public Counted<ID2D1Factory> {
public:
    HRESULT CreateWicBitmapRenderTarget(IWICBitmap* target, const D2D1_RENDER_TARGET_PROPERTIES* properties,
                                        ID2D1RenderTarget** renderTarget) override {
        if (!renderTarget) return E_INVALIDARG;
        *renderTarget = nullptr;
        if (failing("ID2D1Factory::CreateWicBitmapRenderTarget")) return E_FAIL;
        // The cast gives null for a null target and for a bitmap of another class, whose memory
        // would be unknown here.
        auto* bitmap = dynamic_cast<WicBitmap*>(target);
        if (!bitmap || !properties) return E_INVALIDARG;
        const D2D1_PIXEL_FORMAT& f = properties->pixelFormat;
        if ((f.format != DXGI_FORMAT_B8G8R8A8_UNORM && f.format != DXGI_FORMAT_UNKNOWN) ||
            (f.alphaMode != D2D1_ALPHA_MODE_PREMULTIPLIED && f.alphaMode != D2D1_ALPHA_MODE_UNKNOWN))
            return E_INVALIDARG;  // the WIC bitmap holds premultiplied BGRA only
        auto* made = new RenderTarget(bitmap, properties->dpiX, properties->dpiY);
        if (!made->usable()) {
            // Dropping the only reference deletes the unusable target, which also returns its
            // reference on the bitmap.
            made->Release();
            return E_OUTOFMEMORY;
        }
        *renderTarget = made;
        return S_OK;
    }
};

class WicFactory final : public Counted<IWICImagingFactory> {
public:
    HRESULT CreateBitmap(UINT width, UINT height, const WICPixelFormatGUID& format, WICBitmapCreateCacheOption,
                         IWICBitmap** bitmap) override {
        if (!bitmap) return E_INVALIDARG;
        *bitmap = nullptr;
        if (failing("IWICImagingFactory::CreateBitmap")) return E_OUTOFMEMORY;
        if (width < 1 || height < 1 || width > 32768 || height > 32768 || format.id != GUID_WICPixelFormat32bppPBGRA.id)
            return E_INVALIDARG;
        // Four bytes per pixel plus padding: width 3 with a padding of 8 gives 20.
        const UINT stride = width * 4 + rowPadding;
        // calloc: large bitmaps take zero pages lazily
        auto* memory = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride) * height, 1));
        if (!memory) return E_OUTOFMEMORY;
        *bitmap = new WicBitmap(width, height, stride, memory);
        return S_OK;
    }
};

class WriteFactory final : public Counted<IDWriteFactory> {};

}  // namespace

// Restores the settings only; liveObjects stays, since it counts objects that still exist.
void resetDirect2D() {
    lockDefect = sim::LockDefect::None;
    rowPadding = 0;
}

}  // namespace kvwin::detail

using namespace kvwin::detail;

extern "C" {

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE, ID2D1Factory** factory) {
    if (!factory) return E_INVALIDARG;
    *factory = failing("D2D1CreateFactory") ? nullptr : new D2dFactory;
    return *factory ? S_OK : E_FAIL;
}

HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE, IDWriteFactory** factory) {
    if (!factory) return E_INVALIDARG;
    *factory = failing("DWriteCreateFactory") ? nullptr : new WriteFactory;
    return *factory ? S_OK : E_FAIL;
}

// The failure name is CoCreateInstance, not this function's own name.
HRESULT CreateWicImagingFactory(IWICImagingFactory** factory) {
    if (!factory) return E_INVALIDARG;
    *factory = failing("CoCreateInstance") ? nullptr : new WicFactory;
    return *factory ? S_OK : E_FAIL;
}

}  // extern "C"

namespace kvwin::sim {

void setLockDefect(LockDefect defect) {
    lockDefect = defect;
}
// Rounds down to a multiple of 4: 7 becomes 4, and 3 becomes 0.
void setBitmapRowPadding(UINT bytes) {
    rowPadding = bytes & ~3u;  // rows stay whole pixels apart
}
int liveComObjects() {
    return liveObjects;
}

}  // namespace kvwin::sim
