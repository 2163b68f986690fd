// The kit's drawing interfaces on cairo: a device context over any cairo surface, off-screen ARGB images as PNG.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gmpi/Drawing.h"

namespace kvhost {

// The drawing factory: text formats through fontconfig ("Arial" resolves to a metric-compatible face),
// PNG images, blank bitmaps. One per process; counting does not free it.
GmpiDrawing_API::IMpFactory* cairoDrawingFactory();

// A device context drawing on a cairo surface the caller owns (an image, a window, caller memory).
// The context is reference-counted; it starts with one reference.
GmpiDrawing_API::IMpDeviceContext* createCairoContext(cairo_surface_t* surface);

// What a text format holds, for tools and the recording context.
struct TextFormatInfo {
    std::string family;
    int32_t weight = 400;
    int32_t style = 0;
    float size = 0.0f;
    int32_t textAlignment = 0;
    int32_t paragraphAlignment = 0;
    int32_t wordWrapping = 0;
};
// False when the format was not made by the cairo factory.
bool describeTextFormat(const GmpiDrawing_API::IMpTextFormat* format, TextFormatInfo& info);

// An off-screen premultiplied ARGB image with its device context.
class OffscreenSurface {
public:
    OffscreenSurface(int width, int height);
    ~OffscreenSurface();
    OffscreenSurface(const OffscreenSurface&) = delete;
    OffscreenSurface& operator=(const OffscreenSurface&) = delete;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    GmpiDrawing_API::IMpDeviceContext* context() const noexcept { return context_; }
    cairo_surface_t* surface() const noexcept { return surface_; }

    // 0xAARRGGBB as stored (premultiplied); 0 outside the image.
    uint32_t pixel(int x, int y) const;
    // Answers false with a sentence when the file cannot be written.
    bool writePng(const std::string& path, std::string* error) const;
    // Replaces the whole of target (a window's surface) with this image in one operation, so the window never
    // shows a half-drawn frame, and flushes it.
    void copyTo(cairo_surface_t* target) const;

private:
    int width_;
    int height_;
    cairo_surface_t* surface_;
    GmpiDrawing_API::IMpDeviceContext* context_;
};

// Records every drawing call as one line of text and passes it on to an inner context.
class RecordingContext final : public GmpiDrawing_API::IMpDeviceContext {
public:
    explicit RecordingContext(GmpiDrawing_API::IMpDeviceContext* inner);
    ~RecordingContext();
    RecordingContext(const RecordingContext&) = delete;
    RecordingContext& operator=(const RecordingContext&) = delete;

    const std::vector<std::string>& calls() const noexcept { return calls_; }
    void clear() { calls_.clear(); }

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    // Owned by its creator: counting does not free it.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    void getFactory(GmpiDrawing_API::IMpFactory** factory) override;
    int32_t createSolidColorBrush(const GmpiDrawing_API::MP1_COLOR* color,
                                  GmpiDrawing_API::IMpSolidColorBrush** brush) override;
    void clear(const GmpiDrawing_API::MP1_COLOR* color) override;
    void fillRectangle(const GmpiDrawing_API::MP1_RECT* rect, const GmpiDrawing_API::IMpBrush* brush) override;
    void drawRectangle(const GmpiDrawing_API::MP1_RECT* rect, const GmpiDrawing_API::IMpBrush* brush,
                       float strokeWidth) override;
    void drawLine(GmpiDrawing_API::MP1_POINT p0, GmpiDrawing_API::MP1_POINT p1, const GmpiDrawing_API::IMpBrush* brush,
                  float strokeWidth) override;
    void fillEllipse(const GmpiDrawing_API::MP1_ELLIPSE* ellipse, const GmpiDrawing_API::IMpBrush* brush) override;
    void drawEllipse(const GmpiDrawing_API::MP1_ELLIPSE* ellipse, const GmpiDrawing_API::IMpBrush* brush,
                     float strokeWidth) override;
    void drawBitmap(const GmpiDrawing_API::IMpBitmap* bitmap, const GmpiDrawing_API::MP1_RECT* destination,
                    float opacity, int32_t interpolationMode, const GmpiDrawing_API::MP1_RECT* source) override;
    void drawTextU(const char* text, int32_t length, const GmpiDrawing_API::IMpTextFormat* format,
                   const GmpiDrawing_API::MP1_RECT* layoutRect, const GmpiDrawing_API::IMpBrush* brush,
                   int32_t options) override;
    void setTransform(const GmpiDrawing_API::MP1_MATRIX_3X2* transform) override;
    void getTransform(GmpiDrawing_API::MP1_MATRIX_3X2* transform) override;
    void pushAxisAlignedClip(const GmpiDrawing_API::MP1_RECT* clipRect) override;
    void popAxisAlignedClip() override;
    void beginDraw() override;
    int32_t endDraw() override;

private:
    void record(std::string line) { calls_.push_back(std::move(line)); }
    GmpiDrawing_API::IMpDeviceContext* inner_;
    std::vector<std::string> calls_;
};

}  // namespace kvhost
