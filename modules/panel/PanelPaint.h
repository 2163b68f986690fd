// What every panel painter draws with: the panel's colours and holders for the drawing objects of one call (brush,
// factory) that release themselves on every path. Text and label boxes: Korvel2Panel::drawText and drawLabelBox.
#pragma once

#include <cstdint>
#include <string_view>

#include "game/GamePainter.h"
#include "gmpi/Drawing.h"
#include "gmpi/GuiInterfaces.h"
#include "panel/PanelLayout.h"

namespace kv25::paint {

using GmpiDrawing_API::MP1_COLOR;
using GmpiDrawing_API::MP1_RECT;

// An 8-bit sRGB triple with an opacity; the panel writes every colour this way.
struct Rgb {
    uint8_t r, g, b;
    float alpha = 1.0f;
    MP1_COLOR linear() const noexcept { return GmpiDrawing_API::colorFromSrgb(r, g, b, alpha); }
    kv25::Srgb srgb() const noexcept { return kv25::Srgb{r, g, b}; }  // the text helpers' form (opaque)
    Rgb withAlpha(float a) const noexcept { return Rgb{r, g, b, a}; }
};

// The panel's palette.
inline constexpr Rgb kBackground{35, 35, 35};
inline constexpr Rgb kAccent{209, 199, 182};        // slider thumb, tab underline, pad dot, picked learn row, curves
inline constexpr Rgb kFrame{87, 87, 84};            // slider track, LED and label-box outline
inline constexpr Rgb kBrightText{238, 238, 234};
inline constexpr Rgb kDimText{205, 205, 200};
inline constexpr Rgb kDisabledText{110, 110, 107};
inline constexpr Rgb kBoxFill{27, 27, 27};          // label boxes and tabs
inline constexpr Rgb kLedLit{201, 68, 54};
inline constexpr Rgb kLedUnlit{42, 42, 42};
inline constexpr Rgb kLearnAssigned{149, 190, 153};
inline constexpr Rgb kLearnFree{148, 166, 180};
inline constexpr Rgb kFaultText{220, 130, 90};
inline constexpr Rgb kVuNeedle{138, 74, 45};
inline constexpr Rgb kOverlayDim{0, 0, 0, 0.64f};
inline constexpr Rgb kDisplayBackground{24, 25, 23};
inline constexpr Rgb kGrid{53, 54, 51};
inline constexpr Rgb kLabelStrip{32, 33, 31};
inline constexpr Rgb kAmbientWave{139, 135, 123};

inline constexpr const char* kFontFamily = "Arial";
inline constexpr float kTextSize = 11.0f;

inline MP1_RECT toRect(const UiRect& r) noexcept { return MP1_RECT{r.left, r.top, r.right, r.bottom}; }

// A reference-counted kit object of one drawing call.
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* p) noexcept : p_(p) {}
    Held(Held&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p_ != nullptr) p_->release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T** put() noexcept { return &p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        if (p_ != nullptr) p_->release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// A solid brush of one colour; empty when the context could not make it (then the element is left out).
class Brush {
public:
    Brush(GmpiDrawing_API::IMpDeviceContext& dc, const MP1_COLOR& colour) {
        if (dc.createSolidColorBrush(&colour, brush_.put()) != gmpi::MP_OK) brush_.reset();
    }
    Brush(GmpiDrawing_API::IMpDeviceContext& dc, Rgb colour) : Brush(dc, colour.linear()) {}
    const GmpiDrawing_API::IMpSolidColorBrush* get() const noexcept { return brush_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(brush_); }

private:
    Held<GmpiDrawing_API::IMpSolidColorBrush> brush_;
};

// The drawing factory the graphics host offers; empty without a host or a factory.
Held<GmpiDrawing_API::IMpFactory> factoryOf(gmpi_gui_api::IMpGraphicsHost* host);

// Single elements in one colour, each with its own brush.
void fill(GmpiDrawing_API::IMpDeviceContext& dc, const MP1_RECT& r, Rgb colour);
void stroke(GmpiDrawing_API::IMpDeviceContext& dc, const MP1_RECT& r, Rgb colour, float width);
void line(GmpiDrawing_API::IMpDeviceContext& dc, GmpiDrawing_API::MP1_POINT from, GmpiDrawing_API::MP1_POINT to, Rgb colour,
          float width);

}  // namespace kv25::paint
