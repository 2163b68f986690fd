// The kit's Direct2D drawing: a factory holding the Direct2D, DirectWrite and imaging factories, and the device
// context class that gives a Direct2D device context the kit's drawing interface.
#pragma once

#include <optional>
#include <vector>

#include "gmpi/Drawing.h"
#include "kvwin/Direct2D.h"

namespace gmpi::directx {

// Held by value by its user; counting never frees it. Text formats and images come from the kit's drawing.
class Factory : public GmpiDrawing_API::IMpFactory {
public:
    Factory() = default;
    ~Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Takes the given Direct2D factory, else makes a single-threaded one; also a shared DirectWrite factory and
    // an imaging factory. A factory that cannot be made stays null.
    void init(ID2D1Factory* existing = nullptr);
    ID2D1Factory* getD2dFactory() const noexcept { return d2d_; }
    IDWriteFactory* getDirectWriteFactory() const noexcept { return writer_; }
    IWICImagingFactory* getWicFactory() const noexcept { return wic_; }
    // Off: bitmaps get plain 8-bit BGRA and their pixels are not converted.
    void setSrgbBitmapSupport(bool on) noexcept { srgbBitmaps_ = on; }
    bool srgbBitmapSupport() const noexcept { return srgbBitmaps_; }

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t createTextFormat(const char* fontFamilyName, void* fontCollection, int32_t fontWeight, int32_t fontStyle,
                             int32_t fontStretch, float fontSize, const char* localeName,
                             GmpiDrawing_API::IMpTextFormat** textFormat) override;
    int32_t loadImageU(const char* uri, GmpiDrawing_API::IMpBitmap** returnBitmap) override;
    int32_t createImage(int32_t width, int32_t height, GmpiDrawing_API::IMpBitmap** returnBitmap) override;

private:
    ID2D1Factory* d2d_ = nullptr;
    IDWriteFactory* writer_ = nullptr;
    IWICImagingFactory* wic_ = nullptr;
    bool srgbBitmaps_ = true;
};

// The kit's drawing interface over a Direct2D device context: drawing and the transform go to that context.
// Its owner deletes it; counting does not.
class GraphicsContext : public GmpiDrawing_API::IMpDeviceContext {
public:
    GraphicsContext(ID2D1DeviceContext* context, Factory* factory);  // takes a reference of its own
    virtual ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refs_; }
    int32_t release() override { return --refs_; }
    void getFactory(GmpiDrawing_API::IMpFactory** factory) override;
    int32_t createSolidColorBrush(const GmpiDrawing_API::MP1_COLOR* color,
                                  GmpiDrawing_API::IMpSolidColorBrush** brush) override;
    void clear(const GmpiDrawing_API::MP1_COLOR* color) override;
    void fillRectangle(const GmpiDrawing_API::MP1_RECT* rect, const GmpiDrawing_API::IMpBrush* brush) override;
    void drawRectangle(const GmpiDrawing_API::MP1_RECT* rect, const GmpiDrawing_API::IMpBrush* brush,
                       float strokeWidth) override;
    void drawLine(GmpiDrawing_API::MP1_POINT p0, GmpiDrawing_API::MP1_POINT p1,
                  const GmpiDrawing_API::IMpBrush* brush, float strokeWidth) override;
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

    const std::vector<GmpiDrawing_API::MP1_RECT>& clipRects() const noexcept { return clipRectStack; }

protected:
    std::vector<GmpiDrawing_API::MP1_RECT> clipRectStack;

private:
    ID2D1DeviceContext* context_;
    Factory* factory_;
    int32_t refs_ = 1;
};

// The context for targets that do no colour conversion: the painter's linear colours reach the pixels as the
// 8-bit sRGB values they came from (the kit's drawing encodes them).
class GraphicsContext_Win7 : public GraphicsContext {
public:
    using GraphicsContext::GraphicsContext;
};

}  // namespace gmpi::directx
