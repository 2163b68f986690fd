// Writes the panel's artwork from its layout tables: kv25-native-page-N.png (N = 0..23, 1024 x 925) with section
// panels and headings, knob, LED, switch and choice captions, display frames and titles, the VU faces, the menu
// button and the blend pad; and kv25-native-knob.png, the 40 x 2000 knob sprite of 50 frames.
// The same tables give the same bytes: no time, no randomness, fixed font options.
// Run: kv25-panel-artwork OUTPUT_FOLDER
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "panel/PanelDisplays.h"
#include "panel/PanelLayout.h"

namespace {

using namespace kv25;

// Layout bounds are used directly as pixel positions on a page image of this size, with no scaling
// in between.
constexpr int kWidth = 1024, kHeight = 925;
// These set both the sheet's height (50 * 40 = 2000) and the step between knob positions, which is
// 1 / (kKnobFrames - 1). Frame i fills the rows from 40 * i up to 40 * i + 39.
constexpr int kKnobFrames = 50, kKnobSize = 40;

// Channels run from 0 to 1, as cairo takes them, and a colour is opaque unless an alpha is given.
struct Colour {
    double r, g, b, a = 1.0;
};
// The colour channels are given as 0..255 and divided here; alpha is passed on unchanged, so it
// must already be 0..1.
Colour rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

const Colour kBase = rgb(35, 35, 35);           // the panel's plain background
const Colour kHeaderBand = rgb(29, 29, 29);
const Colour kSectionFill = rgb(41, 41, 40);
const Colour kSectionEdge = rgb(60, 60, 57);
const Colour kHeading = rgb(178, 170, 150);
const Colour kCaption = rgb(172, 170, 163);
const Colour kDisplayEdge = rgb(74, 74, 70);
const Colour kAccent = rgb(209, 199, 182);

// Cairo has one current source for fills, strokes and text alike, so a shape with a different edge
// colour needs a second call between its fill and its stroke.
void set(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Only builds the path; the caller fills or strokes it. With y growing downwards cairo's angles
// run clockwise on screen, so the corners go top right, bottom right, bottom left, top left, and
// cairo_arc adds the straight sides by joining each arc to the last point.
void roundedRect(cairo_t* cr, double l, double t, double r, double b, double radius) {
    // Showing text leaves a current point behind, and without a new sub-path the first arc would
    // be joined to it by a stray line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r - radius, t + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r - radius, b - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, l + radius, b - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, l + radius, t + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Text with fixed font options, so the glyphs do not depend on the desktop's settings.
void text(cairo_t* cr, const std::string& s, double x, double y, double size, bool bold, const Colour& c, double align = 0.0,
          double spacing = 0.0) {
    // y is the baseline, not the top of the text. The size and the weight are set on every call,
    // so nothing carries over from the previous text.
    cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    size_t glyphs = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). "STACK
    // \xC2\xB7 BLEND" has 14 bytes but counts as 13.
    for (char ch : s) glyphs += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    // n characters have n - 1 gaps. The test for zero keeps the unsigned subtraction from wrapping
    // round on an empty string.
    const double width = e.x_advance + spacing * static_cast<double>(glyphs > 0 ? glyphs - 1 : 0);
    // align is the share of the width that lies left of x: 0 starts the text at x, 0.5 centres it
    // and 1 ends it there. With x = 100 and a width of 30, these start at 100, 85 and 70.
    double pen = x - align * width;
    set(cr, c);
    if (spacing == 0.0) {
        cairo_move_to(cr, pen, y);
        cairo_show_text(cr, s.c_str());
        return;
    }
    for (size_t i = 0; i < s.size();) {  // one UTF-8 sequence at a time
        // Starting at one byte makes the loop advance even on a stray continuation byte, and the
        // bounds test below stops a sequence cut short at the end of the string.
        size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        const std::string one = s.substr(i, n);
        cairo_move_to(cr, pen, y);
        cairo_show_text(cr, one.c_str());
        // Reuses e for the single character. The advance is needed rather than the ink width,
        // because a space has no ink but must still move the pen.
        cairo_text_extents(cr, one.c_str(), &e);
        pen += e.x_advance + spacing;
        i += n;
    }
}

// A section: a heading and the page-relative widgets (first..last) whose bounds it holds.
struct Section {
    const char* heading;
    // Both ends are inclusive and count from the page's firstWidget, so {0, 5} covers six widgets.
    int first, last;
};

// Starts from the first widget's own bounds; an all-zero start would stretch the result to the
// page's origin. The range is not checked, so both ends must lie within the page's widgets.
UiRect unionOf(const UiPage& page, int first, int last) {
    UiRect u = uiWidgets[page.firstWidget + first].bounds;
    for (int i = first; i <= last; ++i) {
        const UiRect& b = uiWidgets[page.firstWidget + i].bounds;
        u = {std::fmin(u.left, b.left), std::fmin(u.top, b.top), std::fmax(u.right, b.right), std::fmax(u.bottom, b.bottom)};
    }
    return u;
}

// The panel's size comes from its widgets, so moving a widget in the layout tables moves or
// stretches its panel too. It is filled opaque and must be drawn before the captions and displays
// that sit on it.
void sectionPanel(cairo_t* cr, const UiPage& page, const Section& s) {
    const UiRect u = unionOf(page, s.first, s.last);
    // The larger margin at the top makes room for the heading. For widgets spanning (100, 200) to
    // (300, 260) the panel runs from (97, 190) to (303, 261), with the heading's baseline at
    // 198.2, just above the widgets.
    const double l = u.left - 3, t = u.top - 10, r = u.right + 3, b = u.bottom + 1;
    roundedRect(cr, l, t, r, b, 4);
    set(cr, kSectionFill);
    // Keeps the path for the edge stroke that follows; a plain cairo_fill would clear it and no
    // edge would appear.
    cairo_fill_preserve(cr);
    set(cr, kSectionEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    text(cr, s.heading, l + 7, t + 8.2, 8.5, true, kHeading, 0.0, 0.9);
}

// Page-relative widget ranges of each page's sections (the common header and bar are drawn for every page).
std::vector<Section> sectionsOf(int p) {
    if (p == 0)
        return {{"OSC 1", 0, 5}, {"OSC 2", 6, 11}, {"OSC 3", 12, 17}, {"OSC 4", 18, 23}, {"FILTER \xC2\xB7 AMP \xC2\xB7 MASTER", 24, 33}};
    if (p >= 1 && p <= 16) {
        // Pages 1 to 16 repeat in groups of four that differ only in their last two sections. Page
        // 7 gives (7 - 1) % 4 = 2, so it gets "RESONANCE LFO" and "LFO PHASE \xC2\xB7 KEY".
        const int sub = (p - 1) % 4;
        std::vector<Section> s = {{"OSCILLATOR", 0, 5}, {"FILTER CUTOFF", 6, 8}, {"RESONANCE", 9, 11}, {"AMP ENVELOPE", 12, 15},
                                  {"FILTER ENVELOPE", 16, 19}};
        static const char* lfo[4] = {"PITCH LFO", "CUTOFF LFO", "RESONANCE LFO", "PAN LFO"};
        s.push_back({lfo[sub], 20, 23});
        // The first two pages of each group end in a four-widget envelope; the other two have just
        // two widgets, 24 and 25, in that place.
        if (sub < 2) s.push_back({sub == 0 ? "PITCH ENVELOPE" : "CUTOFF ENVELOPE", 24, 27});
        else s.push_back({"LFO PHASE \xC2\xB7 KEY", 24, 25});
        return s;
    }
    switch (p) {
        // The ranges need not be contiguous. Widgets 28 to 62 of this page are in no section, so
        // no panel is drawn behind them.
        case 17: return {{"PITCH LFO", 0, 3}, {"PITCH ENVELOPE", 4, 7}, {"FILTER LFO", 8, 11}, {"FILTER ENVELOPE", 12, 15},
                         {"GLOBAL PITCH ENVELOPE", 16, 19}, {"GLOBAL FILTER ENVELOPE", 20, 23}, {"GLOBAL AMP ENVELOPE", 24, 27},
                         {"PITCH", 63, 65}, {"FILTER", 66, 68}};
        case 18: return {{"STACK \xC2\xB7 BLEND", 0, 4}, {"BLEND \xC2\xB7 SLOW LFO", 5, 9}, {"MOTION", 10, 14}, {"CONTROL \xC2\xB7 OUTPUT", 15, 19},
                         {"SWITCHES", 55, 59}};
        case 19: return {{"WARMIZER", 0, 3}, {"ENSEMBLE", 4, 7}, {"DELAY", 8, 11}, {"REVERB", 12, 15}, {"CHORUS", 16, 19},
                         {"DIMENSION", 20, 23}, {"DELAY TIME", 61, 63}};
        // Both pages share one table, so their widgets must keep the same order.
        case 20: case 23:
            return {{"SOURCES", 0, 3}, {"DRIVE", 4, 5}, {"ANALOG", 6, 7}, {"FM", 8, 9}, {"RING", 10, 11}, {"OPTIONS", 49, 52}};
        case 21: return {{"VELOCITY", 0, 6}, {"AFTERTOUCH", 7, 13}};
        case 22: return {{"ECHO", 0, 4}, {"REVERB", 5, 9}, {"COLOUR \xC2\xB7 SOURCES", 10, 14}, {"OUTPUT \xC2\xB7 BEND", 15, 19}};
        // An empty list makes writePage draw no section panels.
        default: return {};
    }
}

// self is an index into the whole uiWidgets table, not a page-relative one as in Section. Passing
// -1 leaves no widget out, as the display titles do.
bool overlapsAny(const UiPage& page, double l, double t, double r, double b, int self) {
    for (int i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i) {
        if (i == self) continue;
        const UiRect& w = uiWidgets[i].bounds;
        // The comparisons are strict, so rectangles that merely touch do not overlap: a strip
        // ending at y = 99 is clear of a widget that starts at 99.
        if (l < w.right && w.left < r && t < w.bottom && w.top < b) return true;
    }
    return false;
}

// (cx, cy) is the needle's pivot, not the middle of the face. The face reaches 38 above the pivot
// but only 10 below it, and 41 to either side.
void vuFace(cairo_t* cr, double cx, double cy, const char* name) {
    roundedRect(cr, cx - 41, cy - 38, cx + 41, cy + 10, 3);
    set(cr, rgb(214, 206, 186));
    cairo_fill_preserve(cr);
    set(cr, rgb(90, 86, 78));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The needle's sweep: -48 dB at -150 degrees to +6 dB at -30 degrees; red above 0 dB.
    auto angleOf = [](double db) { return ((db + 48.0) / 54.0 * 120.0 - 150.0) * M_PI / 180.0; };
    cairo_set_line_width(cr, 2.2);
    set(cr, rgb(70, 66, 60));
    // 0 dB falls at 48 / 54 * 120 - 150, about -43.3 degrees. The dark arc ends there and the red
    // one starts at the same angle, so the scale has no gap.
    cairo_arc(cr, cx, cy, 26, angleOf(-48), angleOf(0));
    cairo_stroke(cr);
    set(cr, rgb(178, 58, 40));
    cairo_arc(cr, cx, cy, 26, angleOf(0), angleOf(6));
    cairo_stroke(cr);
    // The tick at 0 dB is thicker and still dark; only those above it are red, in line with the
    // arcs.
    for (double db : {-48.0, -36.0, -24.0, -12.0, -6.0, 0.0, 3.0, 6.0}) {
        const double a = angleOf(db);
        set(cr, db > 0 ? rgb(178, 58, 40) : rgb(60, 56, 50));
        cairo_set_line_width(cr, db == 0 ? 1.4 : 0.9);
        cairo_move_to(cr, cx + 27.5 * std::cos(a), cy + 27.5 * std::sin(a));
        cairo_line_to(cr, cx + 32 * std::cos(a), cy + 32 * std::sin(a));
        cairo_stroke(cr);
    }
    text(cr, "VU", cx, cy - 9, 8, true, rgb(70, 66, 60), 0.5);
    text(cr, name, cx + 34, cy + 6, 7.5, true, rgb(70, 66, 60), 1.0);
    cairo_arc(cr, cx, cy, 2.5, 0, 2 * M_PI);
    set(cr, rgb(50, 48, 44));
    cairo_fill(cr);
}

// The bands have fixed positions: the header takes y 0 to 150 and the bar y 858 to the bottom
// edge, each with a one-pixel line on its inner side. The LED groups and the menu button follow
// the layout tables instead.
void headerAndBar(cairo_t* cr, const UiPage& page) {
    cairo_rectangle(cr, 0, 0, kWidth, 150);
    set(cr, kHeaderBand);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 150, kWidth, 1);
    set(cr, rgb(52, 52, 50));
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 858, kWidth, kHeight - 858);
    set(cr, kHeaderBand);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 857, kWidth, 1);
    set(cr, rgb(52, 52, 50));
    cairo_fill(cr);
    // The common widgets come first after a page's own: 14 LEDs, the menu button, 9 tabs, LEGACY, the bar.
    int common = -1;
    // Finds where the common widgets start by their first LED. The first match wins, so a
    // LedToggle labelled "AMP" among the page's own widgets would be taken instead and shift every
    // offset below.
    for (int i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i)
        if (uiWidgets[i].kind == LedToggle && std::string(uiWidgets[i].label) == "AMP") {
            common = i;
            break;
        }
    // Without a match the LED group boxes and the menu button are left out, while the wordmark and
    // the VU faces are still drawn.
    if (common >= 0) {
        // Group g covers the seven LEDs from common + 7 * g to common + 7 * g + 6. The box takes
        // its height from the first LED alone, so the seven must stand in one row.
        for (int g = 0; g < 2; ++g) {
            const UiRect& a = uiWidgets[common + 7 * g].bounds;
            const UiRect& z = uiWidgets[common + 7 * g + 6].bounds;
            roundedRect(cr, a.left - 2, a.top - 20, z.right + 2, a.bottom + 3, 4);
            set(cr, kSectionFill);
            cairo_fill_preserve(cr);
            set(cr, kSectionEdge);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            text(cr, g == 0 ? "AFTERTOUCH" : "VELOCITY", a.left + 5, a.top - 9, 8.5, true, kHeading, 0.0, 0.9);
        }
        // The two groups use offsets 0 to 13, which puts the menu button at 14. A change to the
        // order or number of common widgets has to be made here as well.
        const UiRect& menu = uiWidgets[common + 14].bounds;
        roundedRect(cr, menu.left + 0.5, menu.top + 0.5, menu.right - 0.5, menu.bottom - 0.5, 3);
        set(cr, rgb(27, 27, 27));
        cairo_fill_preserve(cr);
        set(cr, rgb(87, 87, 84));
        // The line width is still 1 from the group boxes. With the half-pixel inset above, the
        // stroke fills whole pixels when the button's bounds are whole numbers.
        cairo_stroke(cr);
        text(cr, "MENU  +", (menu.left + menu.right) / 2, (menu.top + menu.bottom) / 2 + 4, 11, false, rgb(238, 238, 234), 0.5);
    }
    // The wordmark between the page tabs and the engine switch.
    text(cr, "KORVEL", 590, 133, 22, true, rgb(214, 206, 186), 0.0, 2.0);
    text(cr, "2+", 700, 133, 22, false, rgb(209, 150, 110), 0.0, 1.0);
    text(cr, "POLYPHONIC SYNTHESIZER", 591, 145, 7, true, rgb(120, 116, 106), 0.0, 1.6);
    // Each face is 82 wide, so pivots 92 apart leave a gap of 10 between the two.
    vuFace(cr, 871, 89, "L");
    vuFace(cr, 963, 89, "R");
}

void captions(cairo_t* cr, const UiPage& page) {
    for (int i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i) {
        const UiWidget& w = uiWidgets[i];
        const double cx = (w.bounds.left + w.bounds.right) / 2;
        switch (w.kind) {
            case Knob: {
                // The knob's ring well, under the sprite, and its caption below the face.
                const double r = (w.indicatorRect.right - w.indicatorRect.left) / 2;
                // The radius comes from the width alone and is measured down from the top edge, so
                // the well stays round and at the top even if the rectangle is taller than it is
                // wide.
                const double fx = w.indicatorRect.left + r, fy = w.indicatorRect.top + r;
                cairo_arc(cr, fx, fy, r + 1.5, 0, 2 * M_PI);
                set(cr, rgb(28, 28, 27));
                cairo_fill(cr);
                // Centred on the widget's bounds, not on the knob face. The larger size needs a
                // radius above 20, so a face exactly 40 wide still gets 9.5.
                text(cr, w.label, cx, w.indicatorRect.bottom + 12.5, r > 20 ? 10 : 9.5, false, kCaption, 0.5);
                break;
            }
            case LedToggle:
                text(cr, w.label, cx, w.indicatorRect.top - 6, 8.5, true, kCaption, 0.5);
                break;
            case Switch:
                // Switches show this fixed word to their right; their own label is not drawn.
                text(cr, "ACTIVE", w.bounds.right + 6, (w.bounds.top + w.bounds.bottom) / 2 + 3.5, 8.5, true, kCaption, 0.0, 0.6);
                break;
            case Choice:
            case Slider: {
                // Above the box where the page leaves room, else left out (the section heading names it).
                const double t = w.bounds.top - 14, b = w.bounds.top - 1;
                // The motion routes are named by their column heads.
                const bool route = std::string(w.label).rfind("Motion route ", 0) == 0;
                // Sliders share this case but are never captioned. For a choice box with its top
                // at 200 the strip checked is y 186 to 199, so a widget above it that reaches down
                // to 190 suppresses the caption. Only the box's own width is checked, not the
                // width of the text.
                if (w.kind == Choice && !route && !overlapsAny(page, w.bounds.left, t, w.bounds.right, b, i))
                    text(cr, w.label, w.bounds.left + 2, w.bounds.top - 4, 9.5, false, kCaption, 0.0);
                break;
            }
            default: break;
        }
    }
}

void displays(cairo_t* cr, const UiPage& page) {
    for (int j = 0; j < page.displayCount; ++j) {
        const UiDisplay& d = uiDisplays[page.firstDisplay + j];
        // The frame lies 1.5 outside the display's bounds, so its one-pixel edge does not cover
        // the display's own area.
        roundedRect(cr, d.bounds.left - 1.5, d.bounds.top - 1.5, d.bounds.right + 1.5, d.bounds.bottom + 1.5, 2);
        set(cr, rgb(20, 20, 19));
        cairo_fill_preserve(cr);
        set(cr, kDisplayEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        std::string title = d.title;
        const size_t slash = title.find(" / ");
        // Keeps what follows the first separator, whose length is the 3: "A / B" becomes "B". A
        // title without a separator is kept whole.
        if (slash != std::string::npos) title = title.substr(slash + 3);
        // For pages whose first display index is 6 to 85, the fourth and third displays get fixed
        // titles in place of those in the table. Adding displays ahead of these pages would move
        // the range.
        if (j == 3 && page.firstDisplay >= 6 && page.firstDisplay < 86) title = "FILTER ENVELOPE";
        else if (j == 2 && page.firstDisplay >= 6 && page.firstDisplay < 86) title = "AMP ENVELOPE";
        // A title that would run into a control is left out.
        if (!overlapsAny(page, d.bounds.left, d.bounds.top - 14, d.bounds.left + 160, d.bounds.top - 2, -1))
            text(cr, title, d.bounds.left + 1, d.bounds.top - 6, 8.5, true, kHeading, 0.0, 0.9);
    }
}

// The pad brings its own panel, 4 wider on each side and 16 higher at the top for its heading, so
// it needs no entry in sectionsOf.
void blendPad(cairo_t* cr, const UiRect& pad) {
    roundedRect(cr, pad.left - 4, pad.top - 16, pad.right + 4, pad.bottom + 4, 4);
    set(cr, kSectionFill);
    cairo_fill_preserve(cr);
    set(cr, kSectionEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    text(cr, "BLEND PAD", pad.left + 3, pad.top - 5, 8.5, true, kHeading, 0.0, 0.9);
    cairo_rectangle(cr, pad.left, pad.top, pad.right - pad.left, pad.bottom - pad.top);
    set(cr, rgb(22, 23, 21));
    cairo_fill(cr);
    cairo_set_line_width(cr, 0.5);
    set(cr, rgb(53, 54, 51));
    // Collects three vertical and three horizontal lines at the quarters, then strokes them
    // together. On a pad 200 wide the vertical ones stand 50, 100 and 150 from its left edge.
    for (int i = 1; i < 4; ++i) {
        const double x = pad.left + (pad.right - pad.left) * i / 4.0, y = pad.top + (pad.bottom - pad.top) * i / 4.0;
        cairo_move_to(cr, x, pad.top);
        cairo_line_to(cr, x, pad.bottom);
        cairo_move_to(cr, pad.left, y);
        cairo_line_to(cr, pad.right, y);
    }
    cairo_stroke(cr);
    // The half-pixel inset keeps the one-pixel edge inside the pad, and drawing it after the grid
    // covers the ends of the grid lines.
    cairo_rectangle(cr, pad.left + 0.5, pad.top + 0.5, pad.right - pad.left - 1, pad.bottom - pad.top - 1);
    set(cr, kDisplayEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    text(cr, "OSC 1", pad.left + 5, pad.top + 12, 8.5, true, kCaption);
    text(cr, "OSC 2", pad.right - 5, pad.top + 12, 8.5, true, kCaption, 1.0);
    text(cr, "OSC 3", pad.left + 5, pad.bottom - 5, 8.5, true, kCaption);
    text(cr, "OSC 4", pad.right - 5, pad.bottom - 5, 8.5, true, kCaption, 1.0);
}

// These positions are fixed and do not come from the layout tables, so the heads must be moved by
// hand if the grid moves. writePage calls this only for a page that has a blend pad.
void motionExtras(cairo_t* cr) {
    // The route grid's column heads (sources, destinations, amounts from y 550).
    text(cr, "SOURCE", 528, 546, 8.5, true, kHeading, 0.0, 0.9);
    text(cr, "DESTINATION", 700, 546, 8.5, true, kHeading, 0.0, 0.9);
    text(cr, "AMOUNT", 878, 546, 8.5, true, kHeading, 0.0, 0.9);
}

bool writePage(int p, const std::string& folder) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey antialiasing avoids colour fringes tied to one screen's subpixel order, and without
    // hinting the glyph shapes and advances are not rounded to the pixel grid. The options must be
    // set before the first text is drawn.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    set(cr, kBase);
    cairo_paint(cr);
    const UiPage& page = uiPages[p];
    headerAndBar(cr, page);
    // Later steps paint over earlier ones: the section panels are opaque, so the blend pad,
    // displays and captions have to follow them.
    for (const Section& s : sectionsOf(p)) sectionPanel(cr, page, s);
    if (!page.blendPadRect.empty()) {
        blendPad(cr, page.blendPadRect);
        motionExtras(cr);
    }
    displays(cr, page);
    captions(cr, page);
    cairo_font_options_destroy(options);
    // A cairo context keeps its first error and ignores later drawing calls, so one check after
    // all the drawing is enough. It has to be read before the context is destroyed.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    // After a drawing error no PNG is written for this page, and the surface is released here
    // because the normal path below is skipped.
    if (drawn != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "page %d: %s\n", p, cairo_status_to_string(drawn));
        cairo_surface_destroy(surface);
        return false;
    }
    const std::string path = folder + "/kv25-native-page-" + std::to_string(p) + ".png";
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), cairo_status_to_string(status));
    return status == CAIRO_STATUS_SUCCESS;
}

// Frame i shows i / 49 of the knob's travel: a cap, a value arc from -135 to +135 degrees and a pointer.
bool writeKnob(const std::string& folder) {
    // A new ARGB32 surface is fully transparent and nothing is painted behind the knobs, so the
    // page artwork shows through around them.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kKnobSize, kKnobSize * kKnobFrames);
    cairo_t* cr = cairo_create(surface);
    // Cairo's zero angle points right, so -225 degrees is the lower left and a sweep of 270 ends
    // at +45, the lower right. Half travel is -90 degrees, straight up.
    const double start = -225.0 * M_PI / 180.0, sweep = 270.0 * M_PI / 180.0;
    for (int i = 0; i < kKnobFrames; ++i) {
        const double cx = kKnobSize / 2.0, cy = kKnobSize * i + kKnobSize / 2.0;
        // Dividing by 49 makes the first frame exactly 0 and the last exactly 1. No frame is
        // exactly centred: frame 24 points to about -92.8 degrees and frame 25 to about -87.2.
        const double v = i / static_cast<double>(kKnobFrames - 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 3.0);
        set(cr, rgb(58, 58, 56));
        // Radius 17 plus half the line width of 3 reaches 18.5, which stays inside the frame's
        // half size of 20, so no frame spills into the next.
        cairo_arc(cr, cx, cy, 17, start, start + sweep);
        cairo_stroke(cr);
        // At zero travel the arc has no length, but its round caps would still show as a dot.
        if (i > 0) {
            set(cr, kAccent);
            cairo_arc(cr, cx, cy, 17, start, start + sweep * v);
            cairo_stroke(cr);
        }
        // The inner circle is shifted up and to the left, so the light part of the cap appears lit
        // from that side.
        cairo_pattern_t* cap = cairo_pattern_create_radial(cx - 4, cy - 5, 1, cx, cy, 13.5);
        cairo_pattern_add_color_stop_rgb(cap, 0, 0.36, 0.36, 0.35);
        cairo_pattern_add_color_stop_rgb(cap, 1, 0.15, 0.15, 0.145);
        cairo_arc(cr, cx, cy, 13.5, 0, 2 * M_PI);
        cairo_set_source(cr, cap);
        cairo_fill_preserve(cr);
        // The context holds its own reference once the pattern is set as its source, so this one
        // can be dropped straight away.
        cairo_pattern_destroy(cap);
        set(cr, rgb(12, 12, 12));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // The same angle as the end of the value arc, so pointer and arc agree in every frame.
        const double a = start + sweep * v;
        cairo_set_line_width(cr, 2.2);
        set(cr, rgb(238, 238, 234));
        cairo_move_to(cr, cx + 4 * std::cos(a), cy + 4 * std::sin(a));
        cairo_line_to(cr, cx + 12 * std::cos(a), cy + 12 * std::sin(a));
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    const std::string path = folder + "/kv25-native-knob.png";
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), cairo_status_to_string(status));
    return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv25-panel-artwork OUTPUT_FOLDER\n");
        return 2;
    }
    std::error_code ec;
    // The error code overload does not throw, and ec is not read afterwards. A folder that cannot
    // be created shows up as failed PNG writes, which set the exit code.
    std::filesystem::create_directories(argv[1], ec);
    bool ok = writeKnob(argv[1]);
    // writePage stands before ok on purpose: with the operands swapped, the first failure would
    // short-circuit and skip the remaining pages.
    for (int p = 0; p < kPageCount; ++p) ok = writePage(p, argv[1]) && ok;
    // All surfaces and contexts must be destroyed before this call, and it has to come before
    // FcFini because cairo's font caches hold fontconfig objects.
    cairo_debug_reset_static_data();  // give the font caches back, so a leak checker sees only real leaks
    FcFini();
    return ok ? 0 : 1;
}
