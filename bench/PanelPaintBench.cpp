// One full panel paint off screen at 1024 x 925: the panel as built, and a whole page of widgets drawn through the
// drawing interfaces the way the painters draw (a brush and a text format per call, measured labels, value texts).
#include <benchmark/benchmark.h>

#include "kvhost/CairoDrawing.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "panel/Korvel2Panel.h"

namespace {

using namespace GmpiDrawing_API;

// The function-local static opens the library on the first call and holds it until the program
// ends. HostedPanel passes the returned reference to both its router and its host, so the manifest
// behind it has to outlive them.
const kvhost::PluginDecl& panelEntry() {
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return *lib->manifest().find("BKW Korvel2Plus Panel");
}

// Creates its own brush and releases it before returning, so the cost of one brush per rectangle
// is part of what gets timed.
void fill(IMpDeviceContext* dc, const MP1_RECT& r, MP1_COLOR c) {
    IMpSolidColorBrush* b = nullptr;
    dc->createSolidColorBrush(&c, &b);
    dc->fillRectangle(&r, b);
    b->release();
}

// Centres the text vertically in r; left only picks the horizontal alignment. Wrapping is off, so
// text wider than r stays on one line. Format and brush are both owned here and released after the
// draw.
void text(IMpDeviceContext* dc, const std::string& s, const MP1_RECT& r, MP1_COLOR c, float size, bool left) {
    IMpTextFormat* f = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, size, nullptr, &f);
    f->setTextAlignment(left ? MP1_TEXT_ALIGNMENT_LEADING : MP1_TEXT_ALIGNMENT_CENTER);
    f->setParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT_CENTER);
    f->setWordWrapping(MP1_WORD_WRAPPING_NO_WRAP);
    IMpSolidColorBrush* b = nullptr;
    dc->createSolidColorBrush(&c, &b);
    dc->drawTextU(s.c_str(), -1, f, &r, b, 0);
    b->release();
    f->release();
}

// A labelled box: fill, inset frame, the label shrunk to fit and centred.
void labelBox(IMpDeviceContext* dc, const MP1_RECT& r, const char* label, bool active) {
    fill(dc, r, active ? colorFromSrgb(209, 199, 182) : colorFromSrgb(27, 27, 27));
    IMpSolidColorBrush* b = nullptr;
    const MP1_COLOR edge = colorFromSrgb(87, 87, 84);
    dc->createSolidColorBrush(&edge, &b);
    // A stroke one unit wide straddles its path, so the half-unit inset puts it on whole pixels:
    // with left at 10 the path runs at 10.5 and covers 10 to 11.
    const MP1_RECT inset{r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f};
    dc->drawRectangle(&inset, b, 1.0f);
    b->release();
    IMpTextFormat* f = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, 11.0f, nullptr, &f);
    MP1_SIZE size;
    f->getTextExtentU(label, -1, &size);
    f->release();
    // The label was measured at size 11, and the size shrinks in proportion when it exceeds the
    // box width less 8. A box 100 wide and a label 120 wide give 11 * 92 / 120, about 8.4; a label
    // 50 wide stays at 11. The inner limits of 1 keep the size positive in very narrow boxes and
    // avoid a division by zero for an empty label.
    const float fit = std::min(11.0f, 11.0f * std::max(r.right - r.left - 8.0f, 1.0f) / std::max(size.width, 1.0f));
    text(dc, label, r, active ? colorFromSrgb(24, 24, 24) : colorFromSrgb(238, 238, 234), fit, false);
}

// Draws the page straight from the uiPages and uiWidgets tables, bypassing the panel's own paint.
// The panel is asked only for each widget's parameter row and its current value.
void pageScene(IMpDeviceContext* dc, Korvel2Panel& panel, int page) {
    const MP1_RECT whole{0, 0, 1024, 925};
    fill(dc, whole, colorFromSrgb(35, 35, 35));
    const kv25::UiPage& p = kv25::uiPages[page];
    // A page's widgets are one contiguous run in uiWidgets, starting at firstWidget.
    for (int i = p.firstWidget; i < p.firstWidget + p.widgetCount; ++i) {
        const kv25::UiWidget& w = kv25::uiWidgets[i];
        const MP1_RECT bounds{w.bounds.left, w.bounds.top, w.bounds.right, w.bounds.bottom};
        const int32_t row = panel.widgetParameter(w);
        if (w.kind == kv25::Knob) {
            // The radius comes from the width alone and also sets the vertical centre, so the face
            // is a circle hung from the top of indicatorRect, whatever its height.
            const float r = (w.indicatorRect.right - w.indicatorRect.left) / 2;
            const MP1_ELLIPSE face{{w.indicatorRect.left + r, w.indicatorRect.top + r}, r, r};
            IMpSolidColorBrush* b = nullptr;
            const MP1_COLOR c = colorFromSrgb(60, 60, 58);
            dc->createSolidColorBrush(&c, &b);
            dc->fillEllipse(&face, b);
            b->release();
            // Widened equally on both sides, so the value text keeps the label's centre.
            const MP1_RECT value{w.labelRect.left - 30, w.labelRect.top, w.labelRect.right + 30, w.labelRect.bottom};
            text(dc, panel.formatValue(row, w.label), value, colorFromSrgb(238, 238, 234), 10.0f, false);
            const MP1_RECT name{bounds.left, bounds.bottom - 14, bounds.right, bounds.bottom};
            text(dc, w.label, name, colorFromSrgb(200, 200, 196), 10.0f, false);
        } else if (w.kind == kv25::LedToggle) {
            const MP1_RECT square{w.indicatorRect.left, w.indicatorRect.top, w.indicatorRect.right, w.indicatorRect.bottom};
            fill(dc, square, colorFromSrgb(230, 60, 40));
            const MP1_RECT name{bounds.left, bounds.top + 2, bounds.right, bounds.top + 18};
            text(dc, w.label, name, colorFromSrgb(238, 238, 234), 10.0f, false);
        } else {
            // A negative row means no parameter to read, so the test comes first and such a widget
            // is drawn inactive.
            labelBox(dc, bounds, w.label, row >= 0 && panel.normalizedValue(row) > 0.5f);
        }
    }
    text(dc, "SYNTH", MP1_RECT{19, 902.25f, 888.16f, 917.64f}, colorFromSrgb(238, 238, 234), 11.0f, true);
}

// Member order matters: host is built from panel and router, and being declared last it is
// destroyed first, while the router still exists.
struct HostedPanel {
    kvhost::ParameterRouter router{panelEntry(), {}};
    Korvel2Panel* panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
    kvhost::GuiHost host{static_cast<gmpi::IMpUserInterface2B*>(panel), panelEntry(), &router};
    HostedPanel() {
        // Gives up the reference from create(); from here the host's reference keeps the panel
        // alive, so the raw pointer is good only as long as host is.
        panel->release();
        host.open();
    }
};

// The whole paint of one page as the host asks for it: artwork, curve displays, widgets, status line and meters
// (the build tree's artwork beside the program is found and loaded at the first paint).
void BM_PanelPaint(benchmark::State& state) {
    HostedPanel hosted;
    const int page = static_cast<int>(state.range(0));
    hosted.panel->page() = page;
    kvhost::OffscreenSurface surface(1024, 925);
    // The untimed first paint takes the artwork loading out of the measurement.
    hosted.host.paint(surface.context());
    for (auto _ : state) {
        hosted.host.paint(surface.context());
        surface.context()->endDraw();
    }
    // Asked after painting, since the artwork is not loaded before the first paint. The label
    // keeps times with and without artwork from being compared by mistake.
    state.SetLabel(std::string(kv25::uiPages[page].title) + (hosted.panel->hasPageImage(page) ? " with artwork" : " without artwork"));
}
BENCHMARK(BM_PanelPaint)->Arg(0)->Arg(1)->Arg(17)->Arg(18)->Arg(19)->Arg(21)->Unit(benchmark::kMillisecond);

// Uses the hosted panel only as a source of values and never calls host.paint, so the time covers
// pageScene's own drawing calls.
void BM_PanelPageScene(benchmark::State& state) {
    HostedPanel hosted;
    kvhost::OffscreenSurface surface(1024, 925);
    for (auto _ : state) {
        pageScene(surface.context(), *hosted.panel, static_cast<int>(state.range(0)));
        surface.context()->endDraw();
    }
    state.SetLabel(std::to_string(kv25::uiPages[state.range(0)].widgetCount) + " widgets");
}
BENCHMARK(BM_PanelPageScene)->Arg(0)->Arg(1)->Arg(18)->Unit(benchmark::kMillisecond);

}  // namespace
