// The curve displays painter: envelopes, filter responses and wave shapes from the current values, the unison
// markers of the MOTION page and the faint band of moving waves below the controls. It only reads.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "kvwin/WinApi.h"
#include "panel/Korvel2Panel.h"
#include "panel/PanelDisplays.h"
#include "panel/PanelPaint.h"

namespace {

using namespace GmpiDrawing_API;
using namespace kv25::paint;

constexpr float kCurveWidth = 1.25f;
constexpr float kGridWidth = 0.5f;
constexpr float kMarkerWidth = 1.4f;
constexpr float kAmbientWidth = 0.7f;
constexpr float kLabelSize = 10.5f;
constexpr int32_t kMotionPage = 18;

// Catalogue numbers of one envelope: attack, decay, sustain, release.
struct EnvelopeRows {
    int32_t attack, decay, sustain, release;
};
// Indexed by the oscillator number 0 to 3 that oscillatorOf returns, like the other arrays of four
// catalogue numbers below.
constexpr EnvelopeRows kAmpEnvelope[4] = {{10, 38, 213, 204}, {276, 299, 424, 404}, {283, 303, 416, 405}, {279, 301, 418, 407}};
constexpr EnvelopeRows kFilterEnvelope[4] = {{12, 45, 216, 198}, {284, 305, 422, 410}, {275, 298, 425, 413}, {281, 302, 421, 403}};
constexpr EnvelopeRows kGlobalPitchEnvelope{14, 54, 210, 187};
constexpr EnvelopeRows kGlobalFilterEnvelope{23, 41, 215, 193};
constexpr EnvelopeRows kGlobalAmpEnvelope{15, 55, 211, 200};

constexpr int32_t kOscCutoff[4] = {98, 376, 361, 314};
constexpr int32_t kOscResonance[4] = {259, 317, 358, 360};
constexpr int32_t kGlobalCutoff = 32, kGlobalResonance = 208;

constexpr int32_t kOscShape[4] = {250, 368, 333, 344};
constexpr int32_t kLfoShapePitch[4] = {239, 369, 348, 341};
constexpr int32_t kLfoShapeCutoff[4] = {245, 326, 364, 315};
constexpr int32_t kLfoShapeResonance[4] = {261, 343, 362, 377};
constexpr int32_t kLfoShapePan[4] = {267, 370, 340, 373};
constexpr int32_t kGlobalPitchLfoShape = 242, kGlobalFilterLfoShape = 252;

constexpr int32_t kStackVoices = 517, kStackSpread = 520;

// The order must match shapeIndex and waveSample, which use the same numbers 0 to 3.
constexpr const char* kShapeNames[4] = {"SINE", "SAW", "PULSE", "TRIANGLE"};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The oscillator a title names ("OSC n..."), 0..3; -1 for a global display.
int32_t oscillatorOf(std::string_view title) {
    if (!startsWith(title, "OSC ")) return -1;
    // A missing digit, or a character below '1', counts as the first oscillator. Characters above
    // '4' end at the last one, so the result always fits the arrays of four; "OSC 3" gives 2.
    if (title.size() < 5 || title[4] < '1') return 0;
    return std::min(title[4] - '1', 3);
}

// 0 sine, 1 saw, 2 pulse, 3 triangle from a shape value (the four-step rows give 0, 3.333, 6.667, 10).
int32_t shapeIndex(float value) {
    // Example: 6.667 * 0.3 is about 2, the pulse. NaN is caught first because clamping would let
    // it through and converting it to an integer is undefined.
    const float scaled = value * 0.3f;
    if (std::isnan(scaled)) return 0;
    return static_cast<int32_t>(std::clamp(std::round(scaled), 0.0f, 3.0f));
}

// One cycle for a phase p from 0 up to 1, with results between -1 and 1. The triangle starts at -1
// and peaks at p = 0.5. An unknown shape gives the sine.
double waveSample(int32_t shape, double p) {
    switch (shape) {
        case 1: return 2.0 * p - 1.0;
        case 2: return p < 0.5 ? 1.0 : -1.0;
        case 3: return 1.0 - 4.0 * std::fabs(p - 0.5);
        default: return std::sin(2.0 * M_PI * p);
    }
}

// Line segments between consecutive points of one curve, all with one brush.
class Polyline {
public:
    Polyline(IMpDeviceContext& dc, const IMpBrush* brush, float width) : dc_(dc), brush_(brush), width_(width) {}
    // The first point only sets the start. With a null brush the points are still followed but
    // nothing is drawn, so callers need no check of their own.
    void to(double x, double y) {
        const MP1_POINT p{static_cast<float>(x), static_cast<float>(y)};
        if (started_ && brush_ != nullptr) dc_.drawLine(last_, p, brush_, width_);
        last_ = p;
        started_ = true;
    }

private:
    IMpDeviceContext& dc_;
    const IMpBrush* brush_;
    float width_;
    MP1_POINT last_{};
    bool started_ = false;
};

bool clientAreaAnimationsOn() {
    BOOL on = TRUE;  // a failed query counts as on
    SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0);
    return on != FALSE;
}

}  // namespace

// Draws each display of the current page as background, grid and curve, in that order so that the
// curve stays on top. The unison markers and the wave band follow once all displays are done.
void Korvel2Panel::paintModulationPage(IMpDeviceContext& dc) {
    const int32_t pageIndex = currentPage();
    const kv25::UiPage& page = kv25::uiPages[pageIndex];
    const Brush pen(dc, kAccent);
    const Brush grid(dc, kGrid);
    const Brush background(dc, kDisplayBackground);

    for (int32_t j = 0; j < page.displayCount; ++j) {
        const kv25::UiDisplay& display = kv25::uiDisplays[page.firstDisplay + j];
        const double L = display.bounds.left, T = display.bounds.top, R = display.bounds.right, B = display.bounds.bottom;
        const double W = R - L, H = B - T;
        const std::string_view title = display.title, kind = display.kind;
        const MP1_RECT bounds = toRect(display.bounds);
        if (background) dc.fillRectangle(&bounds, background.get());
        if (grid) {
            for (int i = 1; i <= 3; ++i) {
                const auto x = static_cast<float>(L + W * i * 0.25);
                dc.drawLine(MP1_POINT{x, bounds.top}, MP1_POINT{x, bounds.bottom}, grid.get(), kGridWidth);
            }
            const auto mid = static_cast<float>((T + B) / 2);
            dc.drawLine(MP1_POINT{bounds.left, mid}, MP1_POINT{bounds.right, mid}, grid.get(), kGridWidth);
        }
        const int32_t osc = oscillatorOf(title);
        // A new Polyline for each display keeps its curve from being joined to the end of the
        // previous one.
        Polyline curve(dc, pen.get(), kCurveWidth);

        if (kind == "envelope") {
            EnvelopeRows rows = kGlobalAmpEnvelope;
            // For an oscillator the position on the page picks the envelope: displays 1 and 2 show
            // the amp envelope, 0 and 3 the filter envelope. Beyond 3, odd positions are amp and
            // even ones filter.
            if (osc >= 0) rows = j == 2 ? kAmpEnvelope[osc] : j == 3 ? kFilterEnvelope[osc] : j % 2 == 1 ? kAmpEnvelope[osc] : kFilterEnvelope[osc];
            else if (title == "GLOBAL PITCH ENVELOPE") rows = kGlobalPitchEnvelope;
            else if (title == "GLOBAL FILTER ENVELOPE") rows = kGlobalFilterEnvelope;
            // An exponential scale from value to segment length: 0 gives 0.001, 5 gives 0.1 and 10
            // gives 10. The result is positive even at 0, so total below cannot become zero.
            const auto segment = [this](int32_t number) { return std::pow(10.0, 0.4 * valueOfNumber(number) - 3.0); };
            const double A = segment(rows.attack), D = segment(rows.decay), Rt = segment(rows.release);
            // Example: three segments of 0.1 give a total of 0.6, so each takes a sixth of the
            // width and the sustain stretch the remaining half.
            const double total = A + D + Rt + 0.3;  // 0.3: the sustain stretch's share of the width
            const float s = std::clamp(valueOfNumber(rows.sustain) * 0.1f, 0.0f, 1.0f);
            // The curve keeps 10 away from the sides and 6 from top and bottom. y grows downwards,
            // so a higher sustain makes ys smaller.
            const double w = W - 20, h = H - 12, xl = L + 10, xr = R - 10, yb = B - 6, yt = T + 6, ys = yb - h * s;
            curve.to(xl, yb);
            curve.to(xl + w * A / total, yt);
            curve.to(xl + w * (A + D) / total, ys);
            // Measured back from the right edge, this point leaves exactly the 0.3 share between
            // decay and release.
            curve.to(xr - w * Rt / total, ys);
            curve.to(xr, yb);
        } else if (title == "GLOBAL FILTER" || kind == "filter-response") {
            const double c = valueOfNumber(osc >= 0 ? kOscCutoff[osc] : kGlobalCutoff);
            // The same resonance value counts half as much for the global filter: 5 gives 0.5 for
            // an oscillator and 0.25 here.
            const double divisor = osc >= 0 ? 10.0 : 20.0;
            // One unit is an octave, with 5 at 440. A value of 0 would give 13.75 and is raised to
            // 15.
            const double fc = std::max(440.0 * std::exp2(c - 5.0), 15.0);
            const double g = std::clamp(valueOfNumber(osc >= 0 ? kOscResonance[osc] : kGlobalResonance) / divisor, 0.0, 1.0);
            for (int i = 0; i <= 180; ++i) {
                const double t = i / 180.0;
                // The horizontal axis is logarithmic from 20 to 20000; q is the ratio of the
                // frequency to the cutoff.
                const double q = 20.0 * std::pow(1000.0, t) / fc;
                // A four-pole low-pass slope: about 3 dB down at the cutoff and 24 dB down one
                // octave above it.
                const double fall = 10.0 * std::log10(1.0 + std::pow(q, 8.0));
                const double bump = std::log2(std::max(q, 0.001)) / 0.38;  // resonance bump 0.38 octave wide
                // At full resonance the bump adds 11 dB at the cutoff, which less the 3 dB fall
                // just reaches the +8 dB top of the display.
                const double level = 11.0 * g * std::exp(-bump * bump) - fall;
                const double v = std::clamp((8.0 - level) / 60.0, 0.0, 1.0);  // +8 dB at the top, -52 dB at the bottom
                curve.to(L + 8 + (W - 16) * t, T + 10 + (H - 15) * v);
            }
        } else {
            // Titles without an oscillator fall back to the global filter LFO, unless they name
            // the pitch LFO.
            int32_t number = title == "GLOBAL PITCH LFO" ? kGlobalPitchLfoShape : kGlobalFilterLfoShape;
            const bool modulation = contains(title, "MODULATION");
            if (osc >= 0 && modulation) {
                const std::string_view sub = page.subtitle;
                // The page subtitle tells which modulation is shown; a subtitle other than the
                // three tested counts as pan.
                number = sub == "Pitch" ? kLfoShapePitch[osc] : sub == "Cutoff" ? kLfoShapeCutoff[osc]
                       : sub == "Resonance" ? kLfoShapeResonance[osc] : kLfoShapePan[osc];
            } else if (osc >= 0) {
                number = kOscShape[osc];
            }
            const int32_t shape = shapeIndex(valueOfNumber(number));
            for (int i = 0; i <= 210; ++i) {
                const double t = i / 210.0;
                const double p = 3.5 * t - std::floor(3.5 * t);  // three and a half cycles across
                // The factor 0.34 keeps the wave between 16% and 84% of the display height; the
                // minus turns positive samples upwards.
                curve.to(L + W * t, T + (0.5 - 0.34 * waveSample(shape, p)) * H);
            }
            // Only the oscillator's own wave gets the name strip, which lies 2 to 19 below the
            // display and so outside its bounds.
            if (osc >= 0 && !modulation) {
                fill(dc, MP1_RECT{bounds.left, bounds.bottom + 2, bounds.right, bounds.bottom + 19}, kLabelStrip);
                drawText(&dc, kShapeNames[shape], MP1_RECT{bounds.left, bounds.bottom + 2, bounds.left + 90, bounds.bottom + 19},
                         kDimText.srgb(), true, kLabelSize);
                drawText(&dc, "SHAPE " + std::to_string(shape + 1) + "/4",
                         MP1_RECT{bounds.right - 100, bounds.bottom + 2, bounds.right, bounds.bottom + 19}, kDimText.srgb(), false,
                         kLabelSize);
            }
        }
    }

    if (pageIndex == kMotionPage && pen) {
        const float voices = valueOfNumber(kStackVoices);
        // NaN becomes one voice before the conversion to an integer; other values lose their
        // fraction and stay within 1 to 4.
        const int32_t n = std::isnan(voices) ? 1 : static_cast<int32_t>(std::clamp(std::trunc(voices), 1.0f, 4.0f));
        const double spread = valueOfNumber(kStackSpread) * 0.01;
        for (int32_t i = 0; i < n; ++i) {
            // A single voice is centred separately because n - 1 would divide by zero. Example: 3
            // voices with a spread of 50 stand at -80, 0 and 80 around x = 268.
            const double dx = n == 1 ? 0.0 : (2.0 * i / (n - 1) - 1.0) * 160.0 * spread;
            const auto x = static_cast<float>(268.0 + dx);
            dc.drawLine(MP1_POINT{x, 309}, MP1_POINT{x, 324}, pen.get(), kMarkerWidth);
        }
    }

    if (pageIndex == 0) return;
    // The band starts below the lowest control of the page body (between the header rows and the bottom bar).
    float top = 150;
    for (int32_t i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i) {
        const kv25::UiRect& b = kv25::uiWidgets[i].bounds;
        // Widgets that touch the header or the bottom bar are left out, otherwise a control in the
        // bar would push the band off the page.
        if (b.top > 150 && b.bottom < 856) top = std::max(top, b.bottom);
    }
    top += 12;
    // Below this line fewer than 23 units remain above 850, so no band is drawn.
    if (top >= 827) return;
    // With client area animations switched off in Windows the phase stays 0 and the band stands
    // still.
    const double phi = clientAreaAnimationsOn() ? 0.12 * elapsedSeconds : 0.0;
    // Example: a top of 800 leaves a height of 50, while 600 would leave 250 and is limited to 70.
    const double amp = std::min(850.0 - top, 70.0);
    const double mid = top + amp / 2;
    for (int k = 0; k < 7; ++k) {
        // The seven waves grow from 8/255 to 20/255 in opacity, and each is shifted by 0.12
        // against the one before.
        const Brush wave(dc, kAmbientWave.withAlpha(static_cast<float>(8 + 2 * k) / 255.0f));
        Polyline band(dc, wave.get(), kAmbientWidth);
        for (int i = 0; i <= 160; ++i) {
            const double a = i / 160.0;
            // The second sine is 0 at both ends, so the waves meet at mid at x = 19 and x = 1005
            // and swing widest halfway.
            band.to(19.0 + 986.0 * a, mid + std::sin(2.0 * M_PI * a + phi + 0.12 * k) * std::sin(M_PI * a) * amp * 0.24);
        }
    }
}
