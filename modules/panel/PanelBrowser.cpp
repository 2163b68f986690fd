// The sound browser: its filter, the press handler of the three overlays and the browser's painter.
#include <algorithm>
#include <cmath>
#include <string>

#include "panel/Korvel2Panel.h"

namespace {

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;

// The click area from 310 to 726 holds 416 / 26 = 16 rows, so paging by 12 moves less than one
// full screen of rows.
constexpr int32_t kPageRows = 12;
constexpr float kListTop = 310, kListBottom = 726, kRowPitch = 26;
constexpr float kListLeft = 152, kListRight = 872;
constexpr float kStarColumn = 846;
constexpr const char* kTabs[5] = {"All", "Analog", "Legacy", "User", "Favorites"};
constexpr MP1_RECT kLegacySwitch{640, 188, 836, 216};
constexpr MP1_RECT kPageUp{744, 750, 804, 780};
constexpr MP1_RECT kPageDown{812, 750, 872, 780};
constexpr MP1_RECT kSaveButton{152, 750, 240, 780};
constexpr MP1_RECT kImportButton{248, 750, 336, 780};
constexpr MP1_RECT kExportButton{344, 750, 432, 780};

// Left and top edges count as inside, right and bottom edges do not, so two rectangles that share
// an edge cannot both claim a point.
bool inside(const MP1_RECT& r, MP1_POINT p) { return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom; }

// Tabs are 136 wide with a gap of 8: tab 1 runs from 296 to 432. modalClick repeats the vertical
// range 273 to 301 as literals, so both places must change together.
MP1_RECT tabRect(int i) { return {152.0f + 144.0f * i, 273, 288.0f + 144.0f * i, 301}; }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

// Bytes outside A to Z pass through unchanged, which keeps multi-byte UTF-8 text intact but leaves
// accented letters case-sensitive in searches.
std::string toLower(std::string text) {
    // Only A to Z: the C library's tolower in the default locale, whatever locale the host set.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool startsWith(const std::string& text, const char* prefix) noexcept {
    const std::string_view p(prefix);
    return text.size() >= p.size() && std::string_view(text).substr(0, p.size()) == p;
}

// Rebuilds browserRows from presetList, the category test first and the search text second. It
// must run after a change to browserCategory or searchText, because painting and clicking read
// only browserRows. A category that matches none of the five names leaves the list empty.
void Korvel2Panel::filterPresetList() {
    browserRows.clear();
    const std::string needle = toLower(searchText);
    for (const PresetListEntry& e : presetList) {
        bool passes = false;
        // The tabs overlap: a non-factory entry whose category contains "Legacy" appears under
        // both Legacy and User. Analog excludes such categories and takes factory entries only.
        if (browserCategory == "All") passes = true;
        else if (browserCategory == "Analog") passes = e.isFactory && !contains(e.category, "Legacy");
        else if (browserCategory == "Legacy") passes = contains(e.category, "Legacy");
        else if (browserCategory == "User") passes = !e.isFactory;
        else if (browserCategory == "Favorites") passes = favourites.count(e.id) != 0;
        // Name and category are joined into one text, so a search can match either of them or run
        // across the space between them.
        if (passes && !needle.empty()) passes = contains(toLower(e.name + " " + e.category), needle);
        if (passes) browserRows.push_back(e);
    }
    const auto n = static_cast<int32_t>(browserRows.size());
    // The inner maximum keeps the upper limit at 0 when fewer rows match than fit, so a short list
    // starts at its first row.
    browserScroll = std::min(std::max(browserScroll, 0), std::max(0, n - kOverlayListRows));
}

// The order of the tests decides who gets a press: the game takes every press while it is open,
// then come closing, the legacy switch and the search box, then paging and the list. Branches that
// return early either repaint themselves or hand over to another method; the rest reach the
// repaint at the end.
void Korvel2Panel::modalClick(MP1_POINT p) {
    if (overlay == kv25::PanelOverlay::Game) {
        gameGlue.gameClick(p.x, p.y);
        return;
    }
    const bool browser = overlay == kv25::PanelOverlay::SoundBrowser;
    if (!browser && overlay != kv25::PanelOverlay::ParameterSearch) return;
    // A press outside the frame closes the overlay just as the close button does, so the tests
    // below see only points within the frame.
    if (inside(overlayCloseButton, p) || !inside(overlayFrame, p)) {
        overlay = kv25::PanelOverlay::None;
        invalidateAll();
        return;
    }
    if (browser && inside(kLegacySwitch, p)) {
        showAllLegacySlots = !showAllLegacySlots;
        // A failed refresh puts its message in statusText and does not undo the toggle; the
        // repaint below then shows both.
        try {
            refreshPresetList();
        } catch (const std::exception& e) {
            statusText = e.what();
        }
        invalidateAll();
        return;
    }
    if (inside(overlaySearchBox, p)) {
        // Both overlays share searchText, so a new text resets both scroll positions, but only the
        // browser has rows to filter again. The callback captures this, so the panel must still
        // exist whenever editText calls it.
        editText(overlaySearchBox, searchText, [this](const std::string& text) {
            searchText = text;
            searchScroll = 0;
            browserScroll = 0;
            if (overlay == kv25::PanelOverlay::SoundBrowser) filterPresetList();
        });
        return;
    }
    const auto n = static_cast<int32_t>(browserRows.size());
    if (inside(kPageUp, p)) {
        int32_t& scroll = browser ? browserScroll : searchScroll;
        scroll = std::max(0, scroll - kPageRows);
    } else if (inside(kPageDown, p)) {
        // The browser stops where the last matches fill the list; the parameter search has no row
        // count here and stops at a fixed limit.
        if (browser)
            browserScroll = std::min(browserScroll + kPageRows, std::max(0, n - kOverlayListRows));
        else
            searchScroll = std::min(searchScroll + kPageRows, kSearchScrollLimit);
    } else if (!browser) {
        // This branch takes every remaining press of the parameter search, so the tabs and file
        // buttons below respond in the browser only.
        if (kListLeft <= p.x && p.x < kListRight && kListTop <= p.y && p.y < kListBottom) pressParameterSearchList(p);
    } else if (273 <= p.y && p.y < 301) {
        for (int i = 0; i < 5; ++i)
            if (inside(tabRect(i), p)) {
                browserCategory = kTabs[i];
                browserScroll = 0;
                filterPresetList();
            }
    } else if (inside(kSaveButton, p)) {
        save();
        return;
    } else if (inside(kImportButton, p) || inside(kExportButton, p)) {
        // One call serves both buttons: the argument is true for export and false for import.
        fileDialog(inside(kExportButton, p));
        return;
    } else if (kListLeft <= p.x && p.x < kListRight && kListTop <= p.y && p.y < kListBottom) {
        // Example: with browserScroll at 12, a press at y = 365 gives floor(55 / 26) = 2 and so
        // row 14.
        const int32_t row = browserScroll + static_cast<int32_t>(std::floor((p.y - kListTop) / kRowPitch));
        // The space under the last match still lies in the list area, so row has to be checked
        // against n. The x position goes along so that chooseBrowserEntry can tell the columns
        // apart.
        if (row < n) chooseBrowserEntry(row, p.x);
    }
    invalidateAll();
}

void Korvel2Panel::paintBrowser(GmpiDrawing_API::IMpDeviceContext* dc) {
    using kv25::Srgb;
    // Each call creates a brush and releases it again. When creation fails the rectangle is left
    // out and painting goes on.
    const auto fill = [dc](const MP1_RECT& r, Srgb c) {
        const GmpiDrawing_API::MP1_COLOR colour = GmpiDrawing_API::colorFromSrgb(c.r, c.g, c.b);
        GmpiDrawing_API::IMpSolidColorBrush* brush = nullptr;
        if (dc->createSolidColorBrush(&colour, &brush) != gmpi::MP_OK || brush == nullptr) return;
        dc->fillRectangle(&r, brush);
        brush->release();
    };
    fill(overlayFrame, {31, 31, 30});
    {
        const GmpiDrawing_API::MP1_COLOR colour = GmpiDrawing_API::colorFromSrgb(145, 145, 139);
        GmpiDrawing_API::IMpSolidColorBrush* brush = nullptr;
        if (dc->createSolidColorBrush(&colour, &brush) == gmpi::MP_OK && brush != nullptr) {
            dc->drawRectangle(&overlayFrame, brush, 1.0f);
            brush->release();
        }
    }
    drawText(dc, "PRESET LIBRARY", {152, 186, 600, 216}, {238, 238, 234}, true, 13);
    drawLabelBox(dc, kLegacySwitch, "ALL LEGACY SLOTS", showAllLegacySlots, true);
    drawLabelBox(dc, overlayCloseButton, "\xC3\x97", false, true);
    drawLabelBox(dc, overlaySearchBox, searchText.empty() ? "Search sounds\xE2\x80\xA6" : searchText, false, true);
    for (int i = 0; i < 5; ++i) drawLabelBox(dc, tabRect(i), kTabs[i], browserCategory == kTabs[i], true);
    const auto n = static_cast<int32_t>(browserRows.size());
    for (int32_t k = 0; k < kOverlayListRows && browserScroll + k < n; ++k) {
        const PresetListEntry& e = browserRows[static_cast<size_t>(browserScroll + k)];
        // A row is 25 high within a pitch of 26, which leaves a gap of 1: row 2 runs from 362 to
        // 387.
        const float top = kListTop + kRowPitch * k, bottom = 335.0f + kRowPitch * k;
        // The highlight is filled before the texts of the row, otherwise it would cover them.
        if (e.id == currentPresetId) fill({kListLeft, top, kListRight, bottom}, {65, 62, 56});
        drawText(dc, e.name, {160, top, 690, bottom}, {238, 238, 234}, true, 11);
        drawText(dc, e.category, {686, top, 844, bottom}, {205, 205, 200}, false, 11);
        drawText(dc, favourites.count(e.id) ? "\xE2\x98\x85" : "\xE2\x98\x86", {kStarColumn, top, 869, bottom},
                 {209, 199, 182}, false, 11);
    }
    drawLabelBox(dc, kSaveButton, "SAVE", false, true);
    drawLabelBox(dc, kImportButton, "IMPORT", false, true);
    drawLabelBox(dc, kExportButton, "EXPORT", false, true);
    drawLabelBox(dc, kPageUp, "\xE2\x86\x91", false, true);
    drawLabelBox(dc, kPageDown, "\xE2\x86\x93", false, true);
    // The number counts the rows that pass the current filter, not the whole preset list.
    drawText(dc, std::to_string(n) + " sounds", {462, 750, 720, 780}, {205, 205, 200}, false, 11);
}
