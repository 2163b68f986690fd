// Writes one debug PNG per panel page showing every widget rectangle, its face or LED square, its label and its index;
// then the panel as it paints, with its artwork: every page in both engine modes, and every overlay.
// Run: kv25-panel-pages OUTPUT_FOLDER, or kv25-panel-pages --page N OUTPUT_FOLDER for one painted page (enhanced engine).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvhost/CairoDrawing.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "panel/Korvel2Panel.h"
#include "panel/PanelLayout.h"

namespace {

using namespace GmpiDrawing_API;
using namespace kv25;

// One colour per widget kind, so overlaps and gaps show at a glance.
MP1_COLOR kindColour(int32_t kind, float alpha) {
    // TextButton has no case of its own and takes the default grey, as would a kind added later.
    // Callers pass alpha 0.35 for the body, 0.8 for the face or LED and 1.0 for the outline.
    switch (kind) {
        case Knob: return colorFromSrgb(70, 130, 200, alpha);
        case LedToggle: return colorFromSrgb(220, 180, 60, alpha);
        case Tab: return colorFromSrgb(90, 180, 110, alpha);
        case Choice: return colorFromSrgb(200, 90, 160, alpha);
        case Slider: return colorFromSrgb(230, 120, 60, alpha);
        case Switch: return colorFromSrgb(150, 150, 230, alpha);
        case MenuButton: return colorFromSrgb(240, 240, 240, alpha);
        default: return colorFromSrgb(160, 160, 150, alpha);
    }
}

// Draws on a context it only borrows, so it must not outlive the surface behind it. The two text
// formats are its own and are released in the destructor.
struct Painter {
    IMpDeviceContext* dc;
    IMpTextFormat* small = nullptr;
    IMpTextFormat* title = nullptr;

    // Only the small format is centred and kept on one line, since it labels widgets; the title
    // format keeps its default alignment.
    explicit Painter(IMpDeviceContext* context) : dc(context) {
        kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, 9.0f, nullptr, &small);
        kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 700, 0, 5, 14.0f, nullptr, &title);
        small->setTextAlignment(MP1_TEXT_ALIGNMENT_CENTER);
        small->setParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT_CENTER);
        small->setWordWrapping(MP1_WORD_WRAPPING_NO_WRAP);
    }
    ~Painter() {
        small->release();
        title->release();
    }
    void fill(const UiRect& r, MP1_COLOR c) {
        IMpSolidColorBrush* b = nullptr;
        dc->createSolidColorBrush(&c, &b);
        const MP1_RECT m{r.left, r.top, r.right, r.bottom};
        dc->fillRectangle(&m, b);
        b->release();
    }
    // The half-unit inset keeps the one-unit stroke inside the rectangle: a left edge at 10 is
    // stroked from 10 to 11, so neighbours that touch don't draw over each other's outlines.
    void frame(const UiRect& r, MP1_COLOR c) {
        IMpSolidColorBrush* b = nullptr;
        dc->createSolidColorBrush(&c, &b);
        const MP1_RECT m{r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f};
        dc->drawRectangle(&m, b, 1.0f);
        b->release();
    }
    void text(const std::string& s, const UiRect& r, IMpTextFormat* format, MP1_COLOR c) {
        IMpSolidColorBrush* b = nullptr;
        dc->createSolidColorBrush(&c, &b);
        const MP1_RECT m{r.left, r.top, r.right, r.bottom};
        dc->drawTextU(s.c_str(), -1, format, &m, b, MP1_DRAW_TEXT_OPTIONS_CLIP);
        b->release();
    }
};

// Reports a failure on stderr and returns false, leaving the caller to decide whether to go on.
bool writePng(const kvhost::OffscreenSurface& surface, const std::string& path) {
    std::string error;
    if (surface.writePng(path, &error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

// The panel hosted as the plug-in hosts it, painted off screen.
bool writePaintedPages(const std::string& folder, int onlyPage) {
    std::string error;
    const auto library = kvhost::ModuleLibrary::open(KV25_DEFAULT_SEM, &error);
    if (!library) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const kvhost::PluginDecl& entry = *library->manifest().find("BKW Korvel2Plus Panel");
    kvhost::ParameterRouter router(entry, {});
    auto* panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
    bool ok = true;
    {
        // The inner block bounds the panel's life. After the release below, the raw panel pointer
        // is good only while host exists, so every use of it stays inside these braces.
        kvhost::GuiHost host(static_cast<gmpi::IMpUserInterface2B*>(panel), entry, &router);
        panel->release();  // the host holds it now, and lets it go while its timers still exist
        host.open();
        // 500 is the catalogue number carried by the engine button on each page; the panel's pins
        // are indexed by catalogue row, hence the lookup.
        const int32_t enhanced = findCatalogueRow(500);
        kvhost::OffscreenSurface surface(1024, 925);
        for (const char* mode : {"analog", "legacy"}) {
            // A single page is painted in the enhanced engine only, so the loop ends before the
            // legacy pass.
            if (onlyPage >= 0 && std::string(mode) == "legacy") break;
            panel->valuePin(enhanced) = std::string(mode) == "analog" ? 1.0f : 0.0f;
            for (int p = 0; p < kPageCount; ++p) {
                if (onlyPage >= 0 && p != onlyPage) continue;
                panel->page() = p;
                host.paint(surface.context());
                char name[64];
                std::snprintf(name, sizeof name, "/panel-%s-page-%02d.png", mode, p);
                // The write comes before "&& ok" so that it still runs after an earlier failure;
                // swapped, one bad page would suppress all later files.
                ok = writePng(surface, folder + name) && ok;
            }
        }
        // The loop above can end in legacy mode on the last page, so the engine and page are set
        // again to give each overlay the same background.
        panel->valuePin(enhanced) = 1.0f;
        panel->page() = 0;
        static const char* overlays[4] = {"", "browser", "search", "game"};
        // Overlay numbers index the names above. Zero means no overlay, so counting starts at 1,
        // and a single-page run skips them all.
        for (int o = 1; o <= 3 && onlyPage < 0; ++o) {
            panel->setOverlayForTest(o);
            host.paint(surface.context());
            ok = writePng(surface, folder + "/panel-overlay-" + overlays[o] + ".png") && ok;
        }
        panel->setOverlayForTest(0);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // -1 paints everything, 0 to kPageCount - 1 picks one page, and -2 marks a bad number. The
    // separate mark keeps "--page -1" from passing as a full run.
    int onlyPage = -1;
    if (argc == 4 && std::string(argv[1]) == "--page") {
        onlyPage = std::atoi(argv[2]);
        if (onlyPage < 0 || onlyPage >= kPageCount) onlyPage = -2;
        // Dropping two arguments leaves the folder in argv[1] for both forms of the command.
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || onlyPage == -2) {
        std::fprintf(stderr, "usage: kv25-panel-pages [--page N] OUTPUT_FOLDER\n");
        return 2;
    }
    if (onlyPage >= 0) {
        // The error_code overload reports failure without throwing. The code isn't read here; a
        // folder that could not be made shows up when the PNG write fails.
        std::error_code made;
        std::filesystem::create_directories(argv[1], made);
        return writePaintedPages(argv[1], onlyPage) ? 0 : 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    for (int p = 0; p < kPageCount; ++p) {
        // Declared before the painter, so the painter is destroyed first and its context stays
        // valid throughout.
        kvhost::OffscreenSurface surface(1024, 925);
        Painter paint(surface.context());
        const MP1_COLOR background = colorFromSrgb(35, 35, 35);
        surface.context()->clear(&background);
        const UiPage& page = uiPages[p];
        paint.text("page " + std::to_string(p) + " " + page.title + " / " + page.subtitle, {600, 150, 1010, 175}, paint.title,
                   colorFromSrgb(238, 238, 234));
        paint.frame(page.statusRect, colorFromSrgb(120, 120, 120));
        paint.frame(page.engineRect, colorFromSrgb(120, 120, 120));
        if (!page.blendPadRect.empty()) paint.frame(page.blendPadRect, colorFromSrgb(230, 230, 90));
        // A page owns one contiguous run of uiWidgets, so i is the index in the whole table, and
        // that is the number printed on the widget.
        for (int i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i) {
            const UiWidget& w = uiWidgets[i];
            paint.fill(w.bounds, kindColour(w.kind, 0.35f));
            paint.frame(w.bounds, kindColour(w.kind, 1.0f));
            if (!w.indicatorRect.empty()) paint.fill(w.indicatorRect, kindColour(w.kind, 0.8f));
            if (!w.labelRect.empty()) paint.frame(w.labelRect, colorFromSrgb(238, 238, 234, 0.6f));
            // Knobs get their text in the bottom 13 units, clear of the face. One 85.4 high at y
            // 200 has its face from 223 to 267 and its text from 272.4 to 285.4.
            const UiRect lower{w.bounds.left, w.bounds.bottom - 13, w.bounds.right, w.bounds.bottom};
            paint.text(std::to_string(i) + " " + w.label, w.kind == Knob ? lower : w.bounds, paint.small, colorFromSrgb(255, 255, 255));
        }
        char name[32];
        std::snprintf(name, sizeof name, "/panel-page-%02d.png", p);
        std::string error;
        // Unlike the painted pages, the first failed write here ends the run.
        if (!surface.writePng(std::string(argv[1]) + name, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return writePaintedPages(argv[1], -1) ? 0 : 1;
}
