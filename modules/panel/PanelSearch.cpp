// The parameter search overlay: the list rule shared by its painter and its presses, the painter, a press on a row.
#include <algorithm>
#include <cstdio>

#include "panel/Korvel2Panel.h"
#include "panel/PanelPaint.h"

namespace {

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;

// Sixteen rows, 26 units apart, the first at y 310, between x 152 and 872.
constexpr float kRowPitch = 26.0f;
constexpr float kListTop = 310.0f;
constexpr float kListLeft = 152.0f, kListRight = 872.0f;
// Sixteen times the pitch of 26 is 416, added to 310. As the press test excludes this value, k
// stays at 15 or below.
constexpr float kListBottom = 726.0f;  // sixteen rows below the first

// Only A to Z fold: the bytes of other characters stay as they are.
std::string foldAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Hits come in catalogue order and are worked out afresh at each call. Painter and press both
// index this list with searchScroll plus a visible row, so a press lands on the row that was drawn
// as long as search text and scroll have not changed since.
std::vector<int32_t> Korvel2Panel::parameterSearchResults() const {
    const std::string needle = foldAscii(searchText);
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (needle.empty() || foldAscii(ParameterCatalogue[i].name).find(needle) != std::string::npos) rows.push_back(i);
    return rows;
}

void Korvel2Panel::paintParameterSearch(GmpiDrawing_API::IMpDeviceContext& dc) {
    using kv25::paint::Rgb;
    const kv25::Srgb bright = kv25::paint::kBrightText.srgb(), dim = kv25::paint::kDimText.srgb(),
                     disabled = kv25::paint::kDisabledText.srgb();
    kv25::paint::fill(dc, overlayFrame, Rgb{31, 31, 30});
    kv25::paint::stroke(dc, overlayFrame, Rgb{145, 145, 139}, 1.0f);
    drawText(&dc, "PARAMETERS", MP1_RECT{152, 186, 720, 216}, bright, true, 13.0f);
    drawLabelBox(&dc, overlayCloseButton, "\xC3\x97", false, true);
    drawLabelBox(&dc, overlaySearchBox, searchText.empty() ? "Search parameters\xE2\x80\xA6" : searchText, false, true);

    const std::vector<int32_t> results = parameterSearchResults();
    const int32_t n = static_cast<int32_t>(results.size());
    // A narrower search can leave the scroll past the end of the new results. The limit is 0 when
    // they all fit, and the press reads the value stored here.
    searchScroll = std::clamp(searchScroll, 0, std::max(n - kOverlayListRows, 0));
    drawText(&dc, "PARAMETER", MP1_RECT{160, 273, 660, 302}, dim, true, 11.0f);
    drawText(&dc, "VALUE / RANGE", MP1_RECT{666, 273, 864, 302}, dim, false, 11.0f);
    for (int32_t j = 0; j < kOverlayListRows && searchScroll + j < n; ++j) {
        const int32_t row = results[static_cast<size_t>(searchScroll + j)];
        const CatalogueRow& r = ParameterCatalogue[row];
        // Each row is 25 high in a pitch of 26: row 2 runs from 362 to 387, and row 3 starts at
        // 388.
        const float y0 = kListTop + kRowPitch * static_cast<float>(j), y1 = y0 + 25.0f;
        kv25::paint::line(dc, {kListLeft, y1}, {kListRight, y1}, Rgb{65, 65, 62}, 1.0f);
        drawText(&dc, r.name, MP1_RECT{160, y0, 650, y1}, isParameterEnabled(row) ? bright : disabled, true, 11.0f);
        char value[120];  // the text is cut to 119 bytes
        // The value shows five significant digits and the limits four: 1234.56 reads 1234.6 as a
        // value and 1235 as a limit.
        std::snprintf(value, sizeof value, "%.5g   [%.4g \xE2\x80\xA6 %.4g]", static_cast<double>(valuePins[row].getValue()),
                      static_cast<double>(r.minimum), static_cast<double>(r.maximum));
        drawText(&dc, value, MP1_RECT{650, y0, 864, y1}, dim, false, 11.0f);
    }
    drawText(&dc, learnMode != 0 ? "Select a parameter for MIDI assignment" : "Select a value to edit",
             MP1_RECT{152, 750, 700, 780}, dim, true, 11.0f);
    drawLabelBox(&dc, MP1_RECT{744, 750, 804, 780}, "\xE2\x86\x91", false, true);
    drawLabelBox(&dc, MP1_RECT{812, 750, 872, 780}, "\xE2\x86\x93", false, true);
}

void Korvel2Panel::pressParameterSearchList(MP1_POINT p) {
    if (p.x >= kListLeft && p.x < kListRight && p.y >= kListTop && p.y < kListBottom) {
        const std::vector<int32_t> results = parameterSearchResults();
        const int32_t k = static_cast<int32_t>((p.y - kListTop) / kRowPitch);
        const int32_t index = searchScroll + k;
        // The area may be taller than the results, so a press under the last one finds no row and
        // only repaints.
        if (index >= 0 && index < static_cast<int32_t>(results.size())) {
            const int32_t row = results[static_cast<size_t>(index)];
            // The edit field covers the value column of the pressed row, so y0 must follow the
            // painter's formula: a press at y 365 gives k = 2 and y0 = 362.
            const float y0 = kListTop + kRowPitch * static_cast<float>(k);
            if (learnMode == 0) {
                numericEdit(row, MP1_RECT{650, y0, 864, y0 + 25.0f});
            } else if (isParameterEnabled(row)) {  // the rule a widget pick follows
                // The learn mode is left as it is, so further rows can be picked.
                learnRow = row;
                sendCommand(learnMode == 1 ? 1 : 2, row);
            }
        }
    }
    invalidateAll();
}
