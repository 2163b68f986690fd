// The game's render surface: a WIC bitmap with its Direct2D target, the painter drawn into it scaled to the
// frame, and the pixels copied row by row out of the locked bitmap.
#include "game/TetrisRenderSurface.h"

#include <cstring>
#include <stdexcept>

namespace kv25 {

namespace {

using namespace GmpiDrawing_API;

// These two sizes are both the fallback for a frame that asks for no size and the divisors of the
// render scale. A 1176 x 1312 bitmap is drawn at scale 2 on both axes, while 1176 x 656 stretches
// only horizontally.
constexpr float kLogicalWidth = 588;  // the game dialog in panel design units
constexpr float kLogicalHeight = 656;
// At 96 DPI one Direct2D unit is one pixel, so the transform alone decides the scaling.
constexpr float kDpi = 96;

[[noreturn]] void fail(const char* text) {
    throw std::runtime_error(text);
}

// S_FALSE means COM was already initialized on this thread in the same mode. It still counts as an
// entry and needs its own CoUninitialize.
bool enteredApartment(HRESULT result) {
    return result == S_OK || result == S_FALSE;
}

// Translation by (dx, dy) followed by m.
MP1_MATRIX_3X2 translateThen(float dx, float dy, const MP1_MATRIX_3X2& m) {
    // Points are row vectors, so the shift passes through m before m's own offset is added. With
    // an identity m and (-218, -164), the point (218, 164) lands on (0, 0).
    return MP1_MATRIX_3X2{m._11, m._12, m._21, m._22, dx * m._11 + dy * m._21 + m._31, dx * m._12 + dy * m._22 + m._32};
}

}  // namespace

TetrisRenderSurface::Context::Context(ID2D1DeviceContext* context, gmpi::directx::Factory* factory)
    : GraphicsContext_Win7(context, factory) {
    clipRectStack.assign(1, MP1_RECT{0, 0, kLogicalWidth, kLogicalHeight});
}

TetrisRenderSurface::TetrisRenderSurface() : comInitResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
    try {
        factory.emplace();
        // RPC_E_CHANGED_MODE is accepted because COM already runs on this thread in another mode.
        // It is usable then, but teardown must not leave an apartment that was not entered here.
        if (FAILED(comInitResult) && comInitResult != RPC_E_CHANGED_MODE)
            fail("The Tetris drawing surface could not be initialized.");
        factory->init();
        factory->setSrgbBitmapSupport(false);
        if (!factory->getD2dFactory() || !factory->getWicFactory() || !factory->getDirectWriteFactory())
            fail("Windows drawing services are unavailable.");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the apartment entry has to be
        // balanced here.
        teardown();
        throw;
    }
}

TetrisRenderSurface::~TetrisRenderSurface() {
    teardown();
}

void TetrisRenderSurface::teardown() noexcept {
    // The context goes first because it was built from pointers to the device context and the
    // factory. All COM references must be gone before CoUninitialize, which is too early for the
    // members' own destructors.
    context.reset();
    deviceContext.reset();
    target.reset();
    bitmap.reset();
    factory.reset();
    if (enteredApartment(comInitResult)) CoUninitialize();
    comInitResult = RPC_E_CHANGED_MODE;  // left: a second teardown leaves nothing again
    width = height = 0;
}

void TetrisRenderSurface::ensureSize(int32_t w, int32_t h) {
    // The context is set only after every other piece was made, so a non-null context means the
    // whole set matches width and height.
    if (context && w == width && h == height) return;
    if (w < 1 || h < 1 || w > kMaxRenderSize || h > kMaxRenderSize) fail("The Tetris bitmap dimensions are invalid.");
    // The new set is built in locals, so a failure at any step throws with the old set and its
    // size still usable.
    ComRef<IWICBitmap> newBitmap;
    if (FAILED(factory->getWicFactory()->CreateBitmap(static_cast<UINT>(w), static_cast<UINT>(h),
                                                      GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad,
                                                      newBitmap.put())) ||
        !newBitmap)
        fail("The Tetris bitmap could not be allocated.");
    const D2D1_RENDER_TARGET_PROPERTIES properties{
        D2D1_RENDER_TARGET_TYPE_DEFAULT, {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED},
        kDpi, kDpi, D2D1_RENDER_TARGET_USAGE_NONE, D2D1_FEATURE_LEVEL_DEFAULT};
    ComRef<ID2D1RenderTarget> newTarget;
    if (FAILED(factory->getD2dFactory()->CreateWicBitmapRenderTarget(newBitmap.get(), &properties, newTarget.put())) ||
        !newTarget)
        fail("The Tetris drawing target could not be created.");
    ComRef<ID2D1DeviceContext> newDeviceContext;
    // This is another interface of the same target object, so what the context draws falls between
    // the target's BeginDraw and EndDraw.
    if (FAILED(newTarget->QueryInterface(newDeviceContext.put())) || !newDeviceContext)
        fail("The Tetris drawing context is unavailable.");
    auto newContext = std::make_unique<Context>(newDeviceContext.get(), &*factory);
    // None of these moves can throw, so the set is replaced as a whole.
    context = std::move(newContext);
    deviceContext = std::move(newDeviceContext);
    target = std::move(newTarget);
    bitmap = std::move(newBitmap);
    width = w;
    height = h;
}

void TetrisRenderSurface::renderFrame(TetrisFrame& frame, const GameView& view) {
    renderFrame(frame, [&view](IMpDeviceContext* drawing) { paintGame(drawing, view); });
}

void TetrisRenderSurface::renderFrame(TetrisFrame& frame, const std::function<void(IMpDeviceContext*)>& paint) {
    // Each dimension falls back separately: a request of 800 x 0 renders 800 x 656.
    ensureSize(frame.requestedWidth > 0 ? frame.requestedWidth : static_cast<int32_t>(kLogicalWidth),
               frame.requestedHeight > 0 ? frame.requestedHeight : static_cast<int32_t>(kLogicalHeight));

    target->BeginDraw();
    const D2D1_MATRIX_3X2_F scale{static_cast<float>(width) / kLogicalWidth, 0, 0,
                                  static_cast<float>(height) / kLogicalHeight, 0, 0};
    target->SetTransform(&scale);
    target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    try {
        IMpDeviceContext* drawing = nullptr;
        context->queryInterface(SE_IID_DEVICECONTEXT_MPGUI, reinterpret_cast<void**>(&drawing));
        // Declared inside the try block, so the reference is released before the handler runs,
        // also when the painter throws.
        struct Release {
            IMpDeviceContext* p;
            ~Release() {
                if (p) p->release();
            }
        } release{drawing};
        MP1_MATRIX_3X2 remembered;
        drawing->getTransform(&remembered);
        // Panel design coordinates: the dialog's corner (218, 164) lands on the bitmap's corner.
        const MP1_MATRIX_3X2 toFrame = translateThen(-kGameDialogLeft, -kGameDialogTop, remembered);
        drawing->setTransform(&toFrame);
        paint(drawing);  // the painter's first fill covers the whole dialog, so nothing is cleared first
        drawing->setTransform(&remembered);
    } catch (...) {
        // BeginDraw must be paired with EndDraw even after an exception. The result is ignored so
        // that the painter's own exception is the one passed on.
        target->EndDraw();
        throw;
    }
    // Direct2D drawing calls report no errors themselves; they surface here. The pass must also
    // end before the bitmap is locked for reading.
    if (FAILED(target->EndDraw())) fail("The Tetris frame could not be drawn.");

    const WICRect whole{0, 0, width, height};
    ComRef<IWICBitmapLock> lock;
    if (FAILED(bitmap->Lock(&whole, WICBitmapLockRead, lock.put())) || !lock) fail("The Tetris frame could not be locked.");
    UINT stride = 0;
    if (FAILED(lock->GetStride(&stride))) fail("The Tetris frame stride is unavailable.");
    UINT size = 0;
    BYTE* data = nullptr;
    if (FAILED(lock->GetDataPointer(&size, &data))) fail("The Tetris frame pixels are unavailable.");
    const uint32_t rowBytes = static_cast<uint32_t>(width) * 4u;
    // The last row need not be padded to the full stride. At 588 x 656 with a stride of 2352, 655
    // * 2352 + 2352 = 1542912 bytes are needed. The sum is done in 64 bits, and ensureSize
    // guarantees a height of at least 1.
    if (!data || stride < rowBytes ||
        static_cast<uint64_t>(size) < static_cast<uint64_t>(height - 1) * stride + rowBytes)
        fail("The Tetris frame is incomplete.");
    // Storage first, so a failed allocation leaves the frame whole.
    frame.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    frame.width = width;
    frame.height = height;
    // Rows are copied singly because the stride may be larger than rowBytes, while the frame's
    // rows lie edge to edge.
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(frame.pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(width),
                    data + static_cast<size_t>(r) * stride, rowBytes);
}

}  // namespace kv25
