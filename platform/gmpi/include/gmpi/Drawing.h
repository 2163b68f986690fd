// Drawing interfaces of the GMPI kit: device context, factory, text formats, bitmaps and brushes.
#pragma once

#include <cmath>
#include <cstdint>

#include "gmpi/Interfaces.h"

namespace GmpiDrawing_API {

using gmpi::MpGuid;

// Linear-light colour components 0..1 (convert 8-bit sRGB with srgbToLinear).
struct MP1_COLOR {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

struct MP1_POINT {
    float x = 0.0f;
    float y = 0.0f;
};

struct MP1_SIZE {
    float width = 0.0f;
    float height = 0.0f;
};

struct MP1_SIZE_U {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Left, top, right, bottom; a point is inside when left <= x < right and top <= y < bottom.
struct MP1_RECT {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

struct MP1_ELLIPSE {
    MP1_POINT point;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
};

// Affine map: x' = x * _11 + y * _21 + _31, y' = x * _12 + y * _22 + _32.
struct MP1_MATRIX_3X2 {
    float _11 = 1.0f, _12 = 0.0f;
    float _21 = 0.0f, _22 = 1.0f;
    float _31 = 0.0f, _32 = 0.0f;
};

enum MP1_FONT_WEIGHT : int32_t { MP1_FONT_WEIGHT_NORMAL = 400, MP1_FONT_WEIGHT_BOLD = 700 };
enum MP1_FONT_STYLE : int32_t { MP1_FONT_STYLE_NORMAL = 0, MP1_FONT_STYLE_OBLIQUE = 1, MP1_FONT_STYLE_ITALIC = 2 };
enum MP1_FONT_STRETCH : int32_t { MP1_FONT_STRETCH_NORMAL = 5 };
enum MP1_TEXT_ALIGNMENT : int32_t { MP1_TEXT_ALIGNMENT_LEADING = 0, MP1_TEXT_ALIGNMENT_TRAILING = 1, MP1_TEXT_ALIGNMENT_CENTER = 2 };
enum MP1_PARAGRAPH_ALIGNMENT : int32_t {
    MP1_PARAGRAPH_ALIGNMENT_NEAR = 0,
    MP1_PARAGRAPH_ALIGNMENT_FAR = 1,
    MP1_PARAGRAPH_ALIGNMENT_CENTER = 2,
};
enum MP1_WORD_WRAPPING : int32_t { MP1_WORD_WRAPPING_WRAP = 0, MP1_WORD_WRAPPING_NO_WRAP = 1 };
enum MP1_BITMAP_INTERPOLATION_MODE : int32_t {
    MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR = 0,
    MP1_BITMAP_INTERPOLATION_MODE_LINEAR = 1,
};
enum MP1_DRAW_TEXT_OPTIONS : int32_t { MP1_DRAW_TEXT_OPTIONS_NONE = 0, MP1_DRAW_TEXT_OPTIONS_CLIP = 2 };
enum MP1_BITMAP_LOCK_FLAGS : int32_t { MP1_BITMAP_LOCK_READ = 1, MP1_BITMAP_LOCK_WRITE = 2 };

class IMpFactory;

// Everything a device context creates knows its factory.
class IMpResource : public gmpi::IMpUnknown {
public:
    virtual void getFactory(IMpFactory** factory) = 0;

protected:
    ~IMpResource() = default;
};

class IMpBrush : public IMpResource {
protected:
    ~IMpBrush() = default;
};

class IMpSolidColorBrush : public IMpBrush {
public:
    virtual void setColor(const MP1_COLOR* color) = 0;
    virtual MP1_COLOR getColor() = 0;

protected:
    ~IMpSolidColorBrush() = default;
};

struct MP1_FONT_METRICS {
    float ascent = 0.0f;
    float descent = 0.0f;
    float lineGap = 0.0f;
    float capHeight = 0.0f;
    float xHeight = 0.0f;
};

class IMpTextFormat : public gmpi::IMpUnknown {
public:
    virtual int32_t setTextAlignment(int32_t textAlignment) = 0;
    virtual int32_t setParagraphAlignment(int32_t paragraphAlignment) = 0;
    virtual int32_t setWordWrapping(int32_t wordWrapping) = 0;
    // Width and height of one line of UTF-8 text (length in bytes; -1 up to the terminating zero).
    virtual void getTextExtentU(const char* utf8String, int32_t stringLength, MP1_SIZE* returnSize) = 0;
    virtual void getFontMetrics(MP1_FONT_METRICS* returnFontMetrics) = 0;

protected:
    ~IMpTextFormat() = default;
};

// Premultiplied 8-bit BGRA pixels, 4 bytes each, rows bytesPerRow apart (cairo's ARGB32 in memory).
class IMpBitmapPixels : public gmpi::IMpUnknown {
public:
    virtual uint8_t* getAddress() = 0;
    virtual int32_t getBytesPerRow() = 0;
    virtual int32_t getPixelFormat() = 0;  // 0: premultiplied BGRA

protected:
    ~IMpBitmapPixels() = default;
};

class IMpBitmap : public IMpResource {
public:
    virtual MP1_SIZE_U getSizeU() = 0;
    virtual int32_t lockPixels(IMpBitmapPixels** returnPixels, int32_t flags) = 0;

protected:
    ~IMpBitmap() = default;
};

class IMpFactory : public gmpi::IMpUnknown {
public:
    // fontCollection and localeName may be null. 0, or -1 with null when no such font can be made.
    virtual int32_t createTextFormat(const char* fontFamilyName, void* fontCollection, int32_t fontWeight,
                                     int32_t fontStyle, int32_t fontStretch, float fontSize, const char* localeName,
                                     IMpTextFormat** textFormat) = 0;
    // A PNG file (a path or a "file://" URI). -1 with null when it cannot be read.
    virtual int32_t loadImageU(const char* uri, IMpBitmap** returnBitmap) = 0;
    // A blank, fully transparent bitmap.
    virtual int32_t createImage(int32_t width, int32_t height, IMpBitmap** returnBitmap) = 0;

protected:
    ~IMpFactory() = default;
};

class IMpDeviceContext : public IMpResource {
public:
    virtual int32_t createSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** solidColorBrush) = 0;
    virtual void clear(const MP1_COLOR* clearColor) = 0;
    virtual void fillRectangle(const MP1_RECT* rect, const IMpBrush* brush) = 0;
    virtual void drawRectangle(const MP1_RECT* rect, const IMpBrush* brush, float strokeWidth) = 0;
    virtual void drawLine(MP1_POINT point0, MP1_POINT point1, const IMpBrush* brush, float strokeWidth) = 0;
    virtual void fillEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush) = 0;
    virtual void drawEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush, float strokeWidth) = 0;
    // sourceRectangle null: the whole bitmap.
    virtual void drawBitmap(const IMpBitmap* bitmap, const MP1_RECT* destinationRectangle, float opacity,
                            int32_t interpolationMode, const MP1_RECT* sourceRectangle) = 0;
    // UTF-8 text (length in bytes; -1 up to the terminating zero) laid out in the rectangle.
    virtual void drawTextU(const char* utf8String, int32_t stringLength, const IMpTextFormat* textFormat,
                           const MP1_RECT* layoutRect, const IMpBrush* brush, int32_t options) = 0;
    virtual void setTransform(const MP1_MATRIX_3X2* transform) = 0;
    virtual void getTransform(MP1_MATRIX_3X2* transform) = 0;
    virtual void pushAxisAlignedClip(const MP1_RECT* clipRect) = 0;
    virtual void popAxisAlignedClip() = 0;
    virtual void beginDraw() = 0;
    virtual int32_t endDraw() = 0;

protected:
    ~IMpDeviceContext() = default;
};

inline constexpr MpGuid SE_IID_DEVICECONTEXT_MPGUI = {0xA1D9751D, 0x0C43, 0x4F57, {0x89, 0x58, 0xE0, 0xBC, 0xE3, 0x59, 0xB2, 0xFD}};
inline constexpr MpGuid SE_IID_FACTORY_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF0}};
inline constexpr MpGuid SE_IID_TEXTFORMAT_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF1}};
inline constexpr MpGuid SE_IID_BITMAP_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF2}};
inline constexpr MpGuid SE_IID_BITMAP_PIXELS_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF3}};
inline constexpr MpGuid SE_IID_SOLIDCOLORBRUSH_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF4}};
inline constexpr MpGuid SE_IID_BRUSH_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF5}};
inline constexpr MpGuid SE_IID_RESOURCE_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x89, 0xF6}};

// 8-bit sRGB component v to linear light: entry v of the kit's 256-entry table (IEC 61966-2-1).
inline float srgbToLinear(uint8_t v) noexcept {
    static const auto table = [] {
        struct Table { float entry[256]; } t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t.entry[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table.entry[v];
}

// Linear light 0..1 back to the nearest 8-bit sRGB component (what a surface stores).
inline uint8_t linearToSrgb8(float linear) noexcept {
    if (!(linear > 0.0f)) return 0;
    if (linear >= 1.0f) return 255;
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(static_cast<double>(linear), 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(c * 255.0 + 0.5);
}

// A colour from an 8-bit sRGB triple, opaque unless an opacity is given.
inline MP1_COLOR colorFromSrgb(uint8_t r, uint8_t g, uint8_t b, float alpha = 1.0f) noexcept {
    return MP1_COLOR{srgbToLinear(r), srgbToLinear(g), srgbToLinear(b), alpha};
}

}  // namespace GmpiDrawing_API
