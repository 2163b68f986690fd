// The page widgets painter: every widget's face with its value text and lit state, the learn outlines, the status
// line, the engine badge, the blend pad of the MOTION page and the two VU needles. It only reads.
#include <algorithm>
#include <cmath>
#include <limits>

#include "panel/Korvel2Panel.h"
#include "panel/PanelArtwork.h"
#include "panel/PanelPaint.h"

namespace {

using namespace GmpiDrawing_API;
using namespace kv25::paint;
using kv25::UiWidget;

constexpr float kDisabledKnobOpacity = 0.4f;
constexpr float kLitThreshold = 0.005f;  // normalised position above which a toggle counts as on
constexpr float kSliderTextWidth = 33;   // the slider's value text sits left of its track
constexpr float kSliderTrackInset = 37;
constexpr float kThumbRadius = 6;
constexpr float kPadDotRadius = 4;
constexpr float kPadInset = 12;          // the pad dot stays 12 units inside the pad
constexpr float kVuLeftX = 871, kVuRightX = 963, kVuY = 89, kVuLength = 30;
constexpr double kVuFloor = 0.0001;      // -80 dB: anything quieter, and NaN, reads as silence

const char* const kChoiceArrow = "\xE2\x8C\x84";    // ⌄
const char* const kStarLit = "\xE2\x98\x85";        // ★
const char* const kStarUnlit = "\xE2\x98\x86";      // ☆
const char* const kFaultSentence = "Signal recovering \xC2\xB7 lower resonance";

// Targets 1 to 13 light for a run of four pages starting at the target: 5 is lit on pages 5 to 8.
// Target 0 and the remaining targets match a single page, except 19 and 20, which also cover 22
// and 23.
bool tabLit(int32_t target, int32_t page) {
    if (target == 0) return page == 0;
    if (target >= 1 && target <= 13) return target <= page && page < target + 4;
    if (target == 19) return page == 19 || page == 22;
    if (target == 20) return page == 20 || page == 23;
    return page == target;
}

bool drawsLearnOutline(const UiWidget& w) { return w.kind != kv25::MenuButton; }

// Where a VU needle ends for a linear level: -48 dB at -150 degrees up to +6 dB at -30 degrees.
MP1_POINT vuNeedleEnd(float centreX, float centreY, float level) {
    const double v = level >= kVuFloor ? static_cast<double>(level) : kVuFloor;  // also NaN
    // The range from -48 to +6 dB is 54 dB wide. A level of 1.0 is 0 dB, which gives 48/54 or
    // about 0.89 and an angle of about -43 degrees; quieter and louder levels stop at the ends.
    const double position = std::clamp((20.0 * std::log10(v) + 48.0) / 54.0, 0.0, 1.0);
    // Y grows downward on the drawing surface, so negative angles point up. The middle of the
    // travel, -90 degrees, stands upright and corresponds to -21 dB.
    const double angle = (position * 120.0 - 150.0) * M_PI / 180.0;
    return MP1_POINT{static_cast<float>(centreX + kVuLength * std::cos(angle)),
                     static_cast<float>(centreY + kVuLength * std::sin(angle))};
}

}  // namespace

// Paints back to front: the widgets in table order, each with its learn outline, then the status
// line, the engine text, the blend pad and finally the needles. Pins and learn state are read
// during the pass, so a change shows at the next repaint.
void Korvel2Panel::paintMainPage(IMpDeviceContext& dc) {
    const int32_t pageIndex = currentPage();
    const kv25::UiPage& page = kv25::uiPages[pageIndex];
    // The brushes are made once and shared by the whole pass. A brush can test false, and drawing
    // with it is then skipped while the rest of the page still appears.
    const Brush accent(dc, kAccent);
    const Brush frame(dc, kFrame);
    const bool legacy = isLegacyMode();

    // A page owns one contiguous run of the widget table, so widgets of different pages must not
    // be interleaved there.
    for (int32_t i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i) {
        const UiWidget& w = kv25::uiWidgets[i];
        // Negative for a widget without a parameter. The value is then 0, normalizedValue gives 0
        // and formatValue gives an empty text, so the cases below need few checks of their own.
        // isParameterEnabled receives that negative row as well.
        const int32_t row = widgetParameter(w);
        const float value = row < 0 ? 0.0f : valuePins[row].getValue();
        const bool enabled = isParameterEnabled(row);
        const MP1_RECT bounds = toRect(w.bounds);
        // Decided by kind first; a case below may still withdraw the outline.
        bool outline = drawsLearnOutline(w);

        switch (w.kind) {
            case kv25::Knob: {
                if (knobImage != nullptr) {
                    // Frames are numbered from 0, so the position is scaled by one less than their
                    // count: 0 picks the first frame and 1 the last. The clamp keeps the source
                    // rectangle inside the strip.
                    const long f = std::clamp(std::lround(normalizedValue(row) * (kv25::kKnobFrames - 1)), 0L,
                                              static_cast<long>(kv25::kKnobFrames - 1));
                    // The frames are square and stacked vertically in one image, so only the top
                    // edge of the source moves with the value.
                    const float top = static_cast<float>(f * kv25::kKnobFrameSize);
                    const MP1_RECT source{0, top, static_cast<float>(kv25::kKnobFrameSize), top + kv25::kKnobFrameSize};
                    const MP1_RECT face = toRect(w.indicatorRect);
                    dc.drawBitmap(knobImage, &face, enabled ? 1.0f : kDisabledKnobOpacity,
                                  MP1_BITMAP_INTERPOLATION_MODE_LINEAR, &source);
                }
                // Outside the image check, so the value can still be read when there is no knob
                // image.
                drawText(&dc, formatValue(row, w.label), toRect(w.labelRect),
                     (enabled ? kBrightText : kDisabledText).srgb(), false, kTextSize);
                break;
            }
            case kv25::Choice: {
                const int32_t number = row < 0 ? -1 : ParameterCatalogue[row].number;
                if (number == 583 || number == 584) {  // delay time in milliseconds: a plain value box
                    drawLabelBox(&dc, bounds, formatValue(row, "Time"), false, enabled);
                    // The break leaves before the nearest-choice search and the arrow, and with
                    // the flag cleared these boxes get no outline in learn mode either.
                    outline = false;
                    break;
                }
                // Picks the choice whose value lies nearest to the pin. The strict comparison
                // keeps the earlier one on a tie: with choices at 0 and 1, 0.5 shows the first. A
                // NaN compares false each time and also leaves the first.
                int32_t pick = 0;
                float best = std::numeric_limits<float>::max();
                for (int32_t j = 0; j < w.choiceCount; ++j) {
                    const float d = std::fabs(value - kv25::uiChoices[w.firstChoice + j].value);
                    if (d < best) {
                        best = d;
                        pick = j;
                    }
                }
                // The count is tested first, because with no choices the index would name an entry
                // belonging to another widget.
                const char* label = w.choiceCount > 0 ? kv25::uiChoices[w.firstChoice + pick].label : "";
                drawLabelBox(&dc, bounds, label, false, enabled);
                drawText(&dc, kChoiceArrow, MP1_RECT{bounds.right - 17, bounds.top, bounds.right - 2, bounds.bottom},
                         kDimText.srgb(), false, kTextSize);
                break;
            }
            case kv25::Slider: {
                const float x0 = bounds.left + kSliderTrackInset;
                // The track starts 37 units in and stops 5 before the right edge. A slider 142
                // wide has a 100-unit track, and a position of 0.25 puts the thumb's centre 62
                // units from the left.
                const float width = bounds.right - x0 - 5;
                const float y = (bounds.top + bounds.bottom) / 2;
                if (frame) dc.drawLine(MP1_POINT{x0, y}, MP1_POINT{x0 + width, y}, frame.get(), 4.0f);
                const MP1_ELLIPSE thumb{{x0 + normalizedValue(row) * width, y}, kThumbRadius, kThumbRadius};
                if (accent) dc.fillEllipse(&thumb, accent.get());
                drawText(&dc, formatValue(row, "Amount"), MP1_RECT{bounds.left, bounds.top, bounds.left + kSliderTextWidth, bounds.bottom},
                         kBrightText.srgb(), false, kTextSize);
                break;
            }
            case kv25::LedToggle: {
                const MP1_RECT square = toRect(w.indicatorRect);
                fill(dc, square, normalizedValue(row) > kLitThreshold ? kLedLit : kLedUnlit);
                if (frame) dc.drawRectangle(&square, frame.get(), 1.0f);
                break;
            }
            // Needs its own empty case, since the default branch would draw a label box for it.
            case kv25::MenuButton:
                break;
            // Tabs, switches and other buttons: the action decides whether the widget is lit, then
            // kind and action may replace the label, and only then is the face drawn.
            default: {
                std::string label = w.label;
                bool lit = false;
                switch (w.action) {
                    case kv25::GoToPage: lit = w.kind == kv25::Tab && tabLit(w.target, pageIndex); break;
                    // Pages 1 to 16 form groups of four. Page 6 gives (6 - 1) % 4 = 1, so the
                    // button with target 1 lights. Outside that range no sub-page button lights.
                    case kv25::GoToSubPage: lit = pageIndex >= 1 && pageIndex <= 16 && (pageIndex - 1) % 4 == w.target; break;
                    case kv25::Toggle: lit = normalizedValue(row) > kLitThreshold; break;
                    // In legacy mode the button with target 0 lights whatever the pin holds.
                    // Otherwise the value must lie within 0.1 of the target, which allows for
                    // float error.
                    case kv25::SetValue: lit = legacy ? w.target == 0 : std::fabs(value - static_cast<float>(w.target)) < 0.1f; break;
                    case kv25::ToggleEngine: lit = legacy; break;
                    case kv25::Favourite:
                        lit = favoritePin.getValue();
                        label = lit ? kStarLit : kStarUnlit;
                        break;
                    // Learn mode 1 lights this button and 2 lights the Unlearn button; 0 leaves
                    // both dark.
                    case kv25::Learn: lit = learnMode == 1; break;
                    case kv25::Unlearn: lit = learnMode == 2; break;
                    default: break;
                }
                // Has to follow the action switch, because the text depends on the lit state found
                // there.
                if (w.kind == kv25::Switch) label = lit ? "ON" : "OFF";
                if (w.action == kv25::ProgramName) {
                    label = programNamePin.getUtf8();
                    // The fallback is filled in before the mark for unsaved changes is added, so
                    // an unnamed, modified program reads "INIT *".
                    if (label.empty()) label = "INIT";
                    if (modifiedPin.getValue()) label += " *";
                }
                if (w.kind == kv25::Tab && w.action == kv25::GoToPage) {
                    fill(dc, bounds, kBoxFill);
                    drawText(&dc, label, bounds, (lit ? kBrightText : kDimText).srgb(), false, kTextSize);
                    // Two units thick and centred one unit above the edge, so the underline covers
                    // the bottom two units and stays within the tab.
                    if (lit && accent)
                        dc.drawLine(MP1_POINT{bounds.left, bounds.bottom - 1}, MP1_POINT{bounds.right, bounds.bottom - 1},
                                    accent.get(), 2.0f);
                } else {
                    drawLabelBox(&dc, bounds, label, lit, enabled);
                }
                break;
            }
        }

        // Drawn after the face so the outline lies on top of it. Disabled parameters and widgets
        // without one get none, and the row test also protects the index into assignmentPins.
        if (outline && learnMode != 0 && row >= 0 && enabled) {
            // The row being learned gets the thicker accent outline whether or not it already has
            // an assignment.
            if (row == learnRow) {
                if (accent) dc.drawRectangle(&bounds, accent.get(), 2.0f);
            } else {
                // Assignment numbers start at 0, and a negative one means the parameter is free.
                stroke(dc, bounds, assignmentPins[row].getValue() >= 0 ? kLearnAssigned : kLearnFree, 1.0f);
            }
        }
    }

    // Status line: a circuit fault wins over any status text.
    if (circuitFaultPin.getValue() != 0)
        drawText(&dc, kFaultSentence, toRect(page.statusRect), kFaultText.srgb(), true, kTextSize);
    else
        drawText(&dc, statusText.empty() ? std::string("Korvel2+ \xC2\xB7 ") + page.title : statusText, toRect(page.statusRect),
                 kDimText.srgb(), true, kTextSize);

    drawText(&dc, valueOfNumber(500) < 0.5f ? "2.5 / LEGACY" : "2.5 / ANALOG", toRect(page.engineRect), kDimText.srgb(), false,
             kTextSize);

    const kv25::UiRect& pad = page.blendPadRect;
    // A page without a pad has an empty rectangle, and both the dot and the four weight texts are
    // skipped.
    if (pad.right > pad.left) {
        // The two pad values are percentages. At 25, on a pad 200 units wide, the dot's centre
        // lies 12 + 0.25 * 176 = 56 units from the left edge.
        const float x = valueOfNumber(525) * 0.01f;
        const float y = valueOfNumber(526) * 0.01f;
        const MP1_ELLIPSE dot{{pad.left + kPadInset + x * (pad.right - pad.left - 2 * kPadInset),
                               pad.top + kPadInset + y * (pad.bottom - pad.top - 2 * kPadInset)},
                              kPadDotRadius, kPadDotRadius};
        if (accent) dc.fillEllipse(&dot, accent.get());
        const double X = x, Y = y;
        // Bilinear weights with OSC 1 to 4 at the top left, top right, bottom left and bottom
        // right corners; they add up to 1.
        const double weights[4] = {(1 - Y) * (1 - X), (1 - Y) * X, Y * (1 - X), X * Y};
        for (int j = 0; j < 4; ++j) {
            // Each share is rounded by itself, so the printed figures need not total 100: weights
            // of 0.375, 0.125, 0.375 and 0.125 read 38, 13, 38 and 13.
            const std::string label = "OSC " + std::to_string(j + 1) + " \xC2\xB7 " + std::to_string(std::lround(100.0 * weights[j])) + "%";
            // Columns are a fixed 119 units apart, starting at 520, 639, 758 and 877. Only the
            // vertical place follows the pad, so moving the pad sideways leaves these texts where
            // they are.
            const float left = 520.0f + 119.0f * static_cast<float>(j);
            drawText(&dc, label, MP1_RECT{left, pad.bottom + 25, left + 119, pad.bottom + 43}, kDimText.srgb(), false,
                 kTextSize);
        }
    }

    const Brush needle(dc, kVuNeedle);
    if (needle) {
        const float levels[2] = {vuLeftPin.getValue(), vuRightPin.getValue()};
        const float centres[2] = {kVuLeftX, kVuRightX};
        for (int m = 0; m < 2; ++m)
            dc.drawLine(MP1_POINT{centres[m], kVuY}, vuNeedleEnd(centres[m], kVuY, levels[m]), needle.get(), 1.0f);
    }
}
