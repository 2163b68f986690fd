// The off-screen Direct2D target that draws the game for its own window, at the size the window asks for, and
// hands the pixels back in a TetrisFrame.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "game/GamePainter.h"
#include "game/TetrisFrame.h"
#include "gmpi/DirectXGfx.h"

namespace kv25 {

// A counted COM reference: released when replaced or dropped.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }
    void reset() noexcept {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T** put() noexcept {
        reset();
        return &p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

inline constexpr int32_t kMaxRenderSize = 8192;

// Used only on the panel's GUI thread. Every failure throws a std::runtime_error with one of the stated texts.
class TetrisRenderSurface {
public:
    // The painter's context: the kit's context over the target, whose clip stack starts with the logical frame.
    class Context : public gmpi::directx::GraphicsContext_Win7 {
    public:
        Context(ID2D1DeviceContext* context, gmpi::directx::Factory* factory);
    };

    // Enters the thread's single-threaded apartment and makes the drawing factories.
    TetrisRenderSurface();
    ~TetrisRenderSurface();
    TetrisRenderSurface(const TetrisRenderSurface&) = delete;
    TetrisRenderSurface& operator=(const TetrisRenderSurface&) = delete;

    // Bitmap, target and context at exactly this pixel size; an unchanged size costs nothing.
    void ensureSize(int32_t width, int32_t height);
    // Paints the game at the frame's requested size (0 or less: 588 x 656) and copies the pixels into the frame;
    // a failure leaves the frame as it was.
    void renderFrame(TetrisFrame& frame, const GameView& view);
    // The same with any painter working in panel design coordinates; its exceptions end the drawing pass and
    // pass on unchanged.
    void renderFrame(TetrisFrame& frame, const std::function<void(GmpiDrawing_API::IMpDeviceContext*)>& paint);
    // Releases everything in order and leaves the apartment when construction entered it.
    void teardown() noexcept;

    int32_t pixelWidth() const noexcept { return width; }

private:
    HRESULT comInitResult;
    std::optional<gmpi::directx::Factory> factory;
    ComRef<IWICBitmap> bitmap;
    ComRef<ID2D1RenderTarget> target;
    ComRef<ID2D1DeviceContext> deviceContext;
    int32_t width = 0;
    int32_t height = 0;
    std::unique_ptr<Context> context;
};

}  // namespace kv25
