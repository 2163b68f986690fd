// The panel's paint: background, page artwork, page painters and the open overlay; the text and label-box helpers.
#include <algorithm>

#include "panel/Korvel2Panel.h"
#include "panel/PanelPaint.h"

namespace {

using namespace GmpiDrawing_API;
using namespace kv25::paint;

constexpr MP1_RECT kWholePanel{0, 0, 1024, 925};
constexpr int32_t kTimerPeriodMs = 40;

}  // namespace

int32_t Korvel2Panel::paintPanel(gmpi::IMpUnknown* drawingContext) {
    panelProcessState().paintCalls.fetch_add(1);
    loadPageImages();
    if (!timerStarted) {
        timerStarted = true;
        lastTick = std::chrono::steady_clock::now();
        startTimer(kTimerPeriodMs);
    }
    // A drawing object without the device context paints nothing (and is not an error of the panel's state).
    Held<IMpDeviceContext> held;
    if (drawingContext == nullptr ||
        drawingContext->queryInterface(SE_IID_DEVICECONTEXT_MPGUI, reinterpret_cast<void**>(held.put())) != gmpi::MP_OK ||
        !held) {
        held.reset();
        return gmpi::MP_FAIL;
    }
    IMpDeviceContext& dc = *held.get();
    fill(dc, kWholePanel, kBackground);
    if (IMpBitmap* artwork = pageImages[currentPage()]) {
        const MP1_SIZE_U size = artwork->getSizeU();
        const MP1_RECT source{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
        dc.drawBitmap(artwork, &kWholePanel, 1.0f, MP1_BITMAP_INTERPOLATION_MODE_LINEAR, &source);
    }
    paintModulationPage(dc);
    paintMainPage(dc);
    paintMidiPage(dc);
    if (overlay != 0) fill(dc, kWholePanel, kOverlayDim);
    switch (overlay) {
        case 1: paintBrowser(dc); break;
        case 2: paintParameterSearch(dc); break;
        case 3: paintGame(dc); break;
        default: break;
    }
    return gmpi::MP_OK;
}

void Korvel2Panel::drawText(IMpDeviceContext& dc, std::string_view text, const MP1_RECT& rect, const MP1_COLOR& colour,
                            bool leftAligned, float size) {
    // The host's factory, also when the context is another surface's (the game window's).
    const Held<IMpFactory> factory = factoryOf(getGuiHostGfx());
    kv25::paint::text(dc, factory.get(), text, rect, colour, leftAligned, size);
}

void Korvel2Panel::drawLabelBox(IMpDeviceContext& dc, const MP1_RECT& rect, std::string_view label, bool active,
                                bool enabled) {
    fill(dc, rect, active ? kAccent : kBoxFill);
    stroke(dc, MP1_RECT{rect.left + 0.5f, rect.top + 0.5f, rect.right - 0.5f, rect.bottom - 0.5f}, kFrame, 1.0f);
    float measured = 0.0f;
    {
        const Held<IMpFactory> factory = factoryOf(getGuiHostGfx());
        const Held<IMpTextFormat> format = textFormat(factory.get(), kTextSize, false);
        if (format) {
            MP1_SIZE extent{};
            format->getTextExtentU(label.data(), static_cast<int32_t>(label.size()), &extent);
            measured = extent.width;
        }
    }
    // Keeps 4 units of room on each side; the label only ever shrinks.
    const float size = std::min(kTextSize, kTextSize * std::max(rect.right - rect.left - 8.0f, 1.0f) / std::max(measured, 1.0f));
    const Rgb colour = !enabled ? kDisabledText : active ? kActiveText : kBrightText;
    if (!label.empty()) drawText(dc, label, rect, colour.linear(), false, size);
}
