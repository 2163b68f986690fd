// The panel's paint: background, page artwork, page painters and the open overlay over a dimmed panel.
#include "panel/Korvel2Panel.h"
#include "panel/PanelPaint.h"

namespace {

using namespace GmpiDrawing_API;
using namespace kv25::paint;

constexpr MP1_RECT kWholePanel{0, 0, 1024, 925};

}  // namespace

int32_t Korvel2Panel::paintPanel(gmpi::IMpUnknown* drawingContext) {
    panelProcessState().paintCalls.fetch_add(1);
    loadPageImages();
    gameGlue.onPaint();  // the first paint starts the 40 ms timer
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
    if (overlay != kv25::PanelOverlay::None) fill(dc, kWholePanel, kOverlayDim);
    switch (overlay) {
        case kv25::PanelOverlay::SoundBrowser: paintBrowser(&dc); break;
        case kv25::PanelOverlay::ParameterSearch: paintParameterSearch(dc); break;
        case kv25::PanelOverlay::Game: paintGame(&dc); break;
        default: break;
    }
    return gmpi::MP_OK;
}
