// The layout tables as data: ranges, counts, geometry forms, telling rows, and the operations that read them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "panel/Korvel2Panel.h"
#include "parameters/PanelPins.h"
#include "panel/PanelLayout.h"

namespace {

using namespace kv25;

float height(const UiRect& r) { return r.bottom - r.top; }
float width(const UiRect& r) { return r.right - r.left; }
// The comparisons are strict, so two rectangles that only share an edge do not overlap: one with
// right 100 and one with left 100 may stand side by side.
bool overlap(const UiRect& a, const UiRect& b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; }
// Exact float comparison without tolerance. It holds when the table and the expected literal give
// the same float, so an expected value must be written with the same decimals as the table's.
bool same(const UiRect& a, const UiRect& b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }

TEST(Layout, PagesOwnContiguousRangesAndTheirDisplays) {
    // Each pair is the first and the last widget index of a page, both inclusive. Adding a widget
    // to one page shifts each pair after it.
    const std::pair<int, int> ranges[24] = {
        {0, 83},      {84, 153},    {154, 223},   {224, 290},   {291, 357},   {358, 427},   {428, 497},   {498, 564},
        {565, 631},   {632, 701},   {702, 771},   {772, 838},   {839, 905},   {906, 975},   {976, 1045},  {1046, 1112},
        {1113, 1179}, {1180, 1248}, {1249, 1323}, {1324, 1387}, {1388, 1440}, {1441, 1492}, {1493, 1549}, {1550, 1602}};
    int next = 0;
    for (int p = 0; p < kPageCount; ++p) {
        const UiPage& page = uiPages[p];
        EXPECT_EQ(page.firstWidget, ranges[p].first) << p;
        EXPECT_EQ(page.firstWidget + page.widgetCount - 1, ranges[p].second) << p;
        // `next` is one past the previous page's last widget, so a gap or a shared widget between
        // pages fails here. Page 0 has 84 widgets from 0, so page 1 must start at 84.
        EXPECT_EQ(page.firstWidget, next);
        next = page.firstWidget + page.widgetCount;
        if (p >= 1 && p <= 17) {
            // Page 0 owns displays 0 to 5, then pages 1 to 17 own five each in page order: page 1
            // starts at 6, page 2 at 11, page 17 at 86.
            EXPECT_EQ(page.firstDisplay, 6 + 5 * (p - 1));
            EXPECT_EQ(page.displayCount, 5);
        }
        if (p >= 18) {
            EXPECT_EQ(page.displayCount, 0);
        }
        EXPECT_TRUE(same(page.statusRect, {19, 902.25f, 888.16f, 917.64f}));
        EXPECT_TRUE(same(page.engineRect, {926.75f, 117.55f, 1005, 132.94f}));
        // The pad rectangle is filled in for page 18 alone; on the other pages it must be empty.
        EXPECT_EQ(page.blendPadRect.empty(), p != 18);
    }
    // With the running check above, this proves that the pages cover the whole widget table: the
    // last range ends at 1602, so the table holds 1603 widgets.
    EXPECT_EQ(next, kWidgetCount);
    EXPECT_EQ(uiPages[0].displayCount, 6);
    EXPECT_STREQ(uiPages[16].title, "OSC 4");
    EXPECT_STREQ(uiPages[15].subtitle, "Resonance");
    EXPECT_STREQ(uiPages[21].title, "MIDI");
}

TEST(Layout, KindActionAndRowCounts) {
    std::map<int, int> kinds, actions;
    int noRow = 0;
    for (const UiWidget& w : uiWidgets) {
        ++kinds[w.kind];
        ++actions[w.action];
        // The comparison adds 1 for each widget with a negative row, the mark of a widget that is
        // tied to no parameter.
        noRow += w.row < 0;
        ASSERT_LT(w.row, kParameterCount);
        // Holds in both directions: a Choice must have choices, and a widget of another kind must
        // have none.
        EXPECT_EQ(w.choiceCount > 0, w.kind == Choice);
        if (w.kind == Choice) {
            EXPECT_GE(w.firstChoice, 0);
            // A Choice names a slice of the shared choice table, and the slice may end exactly at
            // the table's end.
            EXPECT_LE(w.firstChoice + w.choiceCount, kChoiceCount);
        }
    }
    // Whole maps are compared, so a kind that is not listed fails as well as a wrong count. The
    // counts add up to the 1603 widgets of the page ranges, and so do the action counts below.
    EXPECT_EQ(kinds, (std::map<int, int>{{TextButton, 331}, {LedToggle, 336}, {Tab, 288}, {Switch, 4}, {MenuButton, 24},
                                         {Knob, 596}, {Choice, 20}, {Slider, 4}}));
    EXPECT_EQ(actions, (std::map<int, int>{{NoAction, 620}, {GoToPage, 230}, {GoToSubPage, 64}, {Toggle, 396}, {SetValue, 3},
                                           {ToggleEngine, 24}, {OpenBrowser, 24}, {ProgramName, 24}, {PreviousPreset, 24},
                                           {NextPreset, 24}, {Favourite, 24}, {Save, 24}, {Import, 24}, {Export, 24},
                                           {Learn, 25}, {Unlearn, 25}, {Menu, 24}}));
    EXPECT_EQ(noRow, 560);
}

TEST(Layout, ChoicesAndTheirValues) {
    struct Case {
        int index;
        const char* label;
        float value;
    };
    // The value belongs to the choice and is not its position: "All channels" at index 84 is -1,
    // so "Channel 1" at 85 is 0 and "Channel 16" at 100 is 15. One label may occur in several
    // lists, as at 25 and 61.
    const Case cases[] = {{0, "6 voices", 6},     {2, "24 voices", 24},          {5, "Always", 2},   {11, "Mono / legato", 1},
                          {17, "Aftertouch", 3},  {25, "Dimension mix", 7},      {61, "Dimension mix", 7}, {69, "1/2 dotted", 7},
                          {78, "OSC 2 \xE2\x86\x92 OSC 1", 0}, {83, "OSC 3 \xC3\x97 OSC 4", 2}, {84, "All channels", -1},
                          {85, "Channel 1", 0},   {100, "Channel 16", 15},      {106, "OSC 3 \xC3\x97 OSC 4", 2}};
    for (const Case& c : cases) {
        EXPECT_STREQ(uiChoices[c.index].label, c.label) << c.index;
        EXPECT_EQ(uiChoices[c.index].value, c.value) << c.index;
    }
}

TEST(Layout, GeometryFormsAndNoOverlapWithinAPage) {
    for (int p = 0; p < kPageCount; ++p) {
        const UiPage& page = uiPages[p];
        for (int i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i) {
            const UiWidget& w = uiWidgets[i];
            // Coordinates are in a panel space 1024 wide and 925 high, and a widget may touch the
            // border.
            EXPECT_TRUE(w.bounds.left >= 0 && w.bounds.top >= 0 && w.bounds.right <= 1024 && w.bounds.bottom <= 925) << i;
            EXPECT_GT(width(w.bounds), 0.0f) << i;
            // Comparing only with earlier widgets of the same page visits each pair once. Widgets
            // of different pages may cover the same place.
            for (int j = page.firstWidget; j < i; ++j) EXPECT_FALSE(overlap(w.bounds, uiWidgets[j].bounds)) << "page " << p << ": " << i << " and " << j;
            const float cx = (w.bounds.left + w.bounds.right) / 2;
            switch (w.kind) {
                case Knob: {
                    EXPECT_TRUE(height(w.bounds) >= 74 && height(w.bounds) <= 90) << i;
                    const float face = width(w.indicatorRect);
                    // A knob face comes in two sizes, 44 or 35 wide, and the next check makes it
                    // square.
                    EXPECT_TRUE(std::fabs(face - 44) < 1e-3f || std::fabs(face - 35) < 1e-3f) << i;
                    EXPECT_NEAR(height(w.indicatorRect), face, 1e-3);
                    // The tolerance leaves room for coordinates kept to two decimals: widget 0 has
                    // its centre at 63.165 and its face centre at 63.16.
                    EXPECT_NEAR((w.indicatorRect.left + w.indicatorRect.right) / 2, cx, 0.011) << i;
                    const float below = w.indicatorRect.top - w.bounds.top;
                    // The face starts 20 to 23 below the widget's top, with a hundredth of slack
                    // for float subtraction. Widget 0 gives 318.64 - 295.64 = 23.
                    EXPECT_TRUE(below >= 19.99f && below <= 23.01f) << i;
                    EXPECT_NEAR(height(w.labelRect), 16, 1e-3) << i;
                    const float text = w.labelRect.top - w.bounds.top;
                    // The label starts 2 or 3 below the top, above the face: 298.64 - 295.64 = 3
                    // for widget 0.
                    EXPECT_TRUE(std::fabs(text - 2) < 0.01f || std::fabs(text - 3) < 0.01f) << i;
                    break;
                }
                case LedToggle:
                    EXPECT_NEAR(height(w.bounds), 43.4f, 0.02f) << i;
                    EXPECT_NEAR(width(w.indicatorRect), 12, 1e-3);
                    // The lamp's centre is measured from the widget's top, so the check holds
                    // wherever the toggle stands on the page.
                    EXPECT_NEAR((w.indicatorRect.top + w.indicatorRect.bottom) / 2 - w.bounds.top, 28.4f, 0.01f) << i;
                    EXPECT_NEAR((w.indicatorRect.left + w.indicatorRect.right) / 2, cx, 0.011) << i;
                    break;
                case Tab: EXPECT_TRUE(height(w.bounds) == 40 || std::fabs(height(w.bounds) - 27.4f) < 0.01f) << i; break;
                case Choice: EXPECT_TRUE(height(w.bounds) >= 24 && height(w.bounds) <= 29) << i; break;
                case Slider: EXPECT_NEAR(height(w.bounds), 20, 1e-3) << i; break;
                default:
                    // The kinds without a case of their own carry no inner rectangles.
                    EXPECT_TRUE(w.indicatorRect.empty() && w.labelRect.empty()) << i;
                    // 868.25 has an exact binary form, so comparing with == finds the bottom row
                    // of buttons reliably. The next test picks the same row in this way.
                    if (w.bounds.top == 868.25f) {
                        EXPECT_NEAR(height(w.bounds), 29, 1e-3);
                    }
                    break;
            }
        }
    }
}

TEST(Layout, EveryPageShowsTheSameThirtyFiveWidgets) {
    // Collects the page's shared widgets in table order. The conditions are joined by "or", so a
    // widget that meets several of them is still taken once. A Tab counts only at top 105.25,
    // which leaves out tabs elsewhere on the page.
    auto common = [](int page) {
        std::vector<const UiWidget*> v;
        const UiPage& p = uiPages[page];
        for (int i = p.firstWidget; i < p.firstWidget + p.widgetCount; ++i) {
            const UiWidget& w = uiWidgets[i];
            if (w.kind == LedToggle || w.kind == MenuButton || w.bounds.top == 868.25f || w.action == ToggleEngine ||
                (w.kind == Tab && w.bounds.top == 105.25f))
                v.push_back(&w);
        }
        return v;
    };
    const auto first = common(0);
    ASSERT_EQ(first.size(), 35u);
    for (int p = 1; p < kPageCount; ++p) {
        const auto other = common(p);
        // A fatal check, because the loop below indexes both lists up to 34.
        ASSERT_EQ(other.size(), 35u) << p;
        for (size_t k = 0; k < 35; ++k) {
            // Position k is compared with position k, so the shared widgets must also stand in the
            // same relative order on each page.
            EXPECT_TRUE(same(first[k]->bounds, other[k]->bounds)) << p << " " << k;
            EXPECT_EQ(first[k]->row, other[k]->row);
            EXPECT_EQ(first[k]->action, other[k]->action);
            EXPECT_EQ(first[k]->target, other[k]->target);
        }
    }
}

TEST(Layout, TellingRows) {
    EXPECT_TRUE(same(uiWidgets[0].bounds, {26, 295.64f, 100.33f, 385.03f}));
    EXPECT_TRUE(same(uiWidgets[0].indicatorRect, {41.16f, 318.64f, 85.16f, 362.64f}));
    EXPECT_TRUE(same(uiWidgets[0].labelRect, {60.09f, 298.64f, 66.22f, 314.64f}));
    // A widget stores a row of the catalogue, while the tests name parameters by number;
    // findCatalogueRow turns the number into the row.
    EXPECT_EQ(uiWidgets[0].row, findCatalogueRow(256));
    EXPECT_TRUE(same(uiWidgets[84].bounds, {28, 269.6f, 126.4f, 355}));
    EXPECT_EQ(uiWidgets[84].row, findCatalogueRow(250));
    EXPECT_TRUE(same(uiWidgets[1320].bounds, {876.1f, 554.2f, 996, 574.2f}));
    EXPECT_EQ(uiWidgets[1320].kind, Slider);
    EXPECT_EQ(uiWidgets[1320].row, findCatalogueRow(546));
    EXPECT_TRUE(same(uiWidgets[1492].bounds, {161.3f, 348.8f, 326, 377.8f}));
    EXPECT_EQ(uiWidgets[1492].row, findCatalogueRow(117));
    // Choice 84 is "All channels" with the value -1, the first entry of this widget's list.
    EXPECT_EQ(uiWidgets[1492].firstChoice, 84);
}

class Pages : public ::testing::Test {
protected:
    // The pointer goes through the interface type first, so that the step down to the panel class
    // starts from the right base.
    void SetUp() override { panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create())); }
    void TearDown() override { panel->release(); }
    void set(int32_t number, float v) {
        // Value pins are addressed by row and not by parameter number. The 4 passed below is the
        // size of the float in bytes.
        const int32_t row = findCatalogueRow(number);
        panel->setPin(kv25::panelPin("Value").pin(row), 0, 4, &v);
    }
    void page(int32_t p) { panel->setPin(kv25::panelPin("UI page").pin(), 0, 4, &p); }
    // Returns the first widget on the page that matches both label and row, or -1. The label alone
    // is not enough, since a word such as "Fine" stands for several parameters.
    int32_t widgetOn(int32_t p, const char* label, int32_t number) {
        for (int i = uiPages[p].firstWidget; i < uiPages[p].firstWidget + uiPages[p].widgetCount; ++i)
            if (std::string(uiWidgets[i].label) == label && uiWidgets[i].row == findCatalogueRow(number)) return i;
        return -1;
    }
    Korvel2Panel* panel = nullptr;
};

TEST_F(Pages, EffectsPagesFollowTheEngine) {
    // Each case is the stored page, the value of parameter 500 and the page shown. The stored page
    // is first brought into 0 to 23 and then swapped for the engine: 40 becomes 23, which stays
    // with 500 off and turns into 20 with 500 on. Pages 19 and 20 pair with 22 and 23.
    const std::tuple<int32_t, float, int32_t> cases[] = {{40, 0, 23}, {40, 1, 20}, {-3, 0, 0}, {22, 1, 19}, {19, 0, 22},
                                                         {23, 1, 20}, {20, 0, 23}, {5, 0, 5},   {21, 1, 21}};
    for (auto [stored, enhanced, shown] : cases) {
        set(500, enhanced);
        page(stored);
        EXPECT_EQ(panel->currentPage(), shown) << stored << " " << enhanced;
        EXPECT_EQ(panel->page().getValue(), stored);  // the stored page is not rewritten
    }
}

TEST_F(Pages, HitTestsAreHalfOpen) {
    page(0);
    const UiRect& b = uiWidgets[0].bounds;
    EXPECT_EQ(panel->widgetAt(b.left, b.top), 0);
    EXPECT_EQ(panel->widgetAt(b.right - 0.01f, b.bottom - 0.01f), 0);
    // Only "not widget 0" is asked here, since the right edge may already belong to a neighbour.
    // Below the widget, the next check expects no widget at all, which is -1.
    EXPECT_NE(panel->widgetAt(b.right, b.top + 10), 0);
    EXPECT_EQ(panel->widgetAt(b.left + 10, b.bottom), -1);
    EXPECT_EQ(panel->widgetAt(1020, 500), -1);
    page(18);
    EXPECT_EQ(panel->widgetAt(900, 560), 1320);
    const UiRect& last = uiWidgets[1323].bounds;  // the last widget of the page is tested too
    EXPECT_EQ(panel->widgetAt(last.left + 1, last.top + 1), 1323);
}

TEST_F(Pages, WidgetsEditTheRedirectedRows) {
    // The numbers are the parameters stored in the layout. widgetParameter may answer with another
    // row, depending on the current values of 500 and 582.
    const int32_t master = widgetOn(0, "Master", 503), fine = widgetOn(0, "Fine", 254), delayLeft = widgetOn(19, "Delay left time", 580);
    ASSERT_GE(master, 0);
    ASSERT_GE(fine, 0);
    ASSERT_GE(delayLeft, 0);
    EXPECT_EQ(panel->widgetParameter(uiWidgets[master]), findCatalogueRow(115));  // legacy: MASTER LEVEL
    EXPECT_EQ(panel->widgetParameter(uiWidgets[fine]), findCatalogueRow(254));
    set(500, 1);
    EXPECT_EQ(panel->widgetParameter(uiWidgets[master]), findCatalogueRow(503));
    EXPECT_EQ(panel->widgetParameter(uiWidgets[fine]), findCatalogueRow(623));
    // Stored parameter and its replacement while 500 is on, one pair per oscillator page: the loop
    // visits pages 1, 5, 9 and 13.
    const std::pair<int32_t, int32_t> fines[4] = {{254, 623}, {312, 624}, {338, 625}, {323, 626}};
    for (int o = 0; o < 4; ++o) {
        const int32_t w = widgetOn(1 + 4 * o, "Fine", fines[o].first);
        ASSERT_GE(w, 0);
        EXPECT_EQ(panel->widgetParameter(uiWidgets[w]), findCatalogueRow(fines[o].second)) << o;
    }
    // With 582 below one half, the two delay time widgets edit 583 and 584 in place of 580 and
    // 581.
    EXPECT_EQ(panel->widgetParameter(uiWidgets[delayLeft]), findCatalogueRow(583));  // DELAY SYNC off
    EXPECT_EQ(panel->widgetParameter(uiWidgets[widgetOn(19, "Delay right time", 581)]), findCatalogueRow(584));
    set(582, 0.5f);  // exactly half counts as on
    EXPECT_EQ(panel->widgetParameter(uiWidgets[delayLeft]), findCatalogueRow(580));
    set(582, 1);
    EXPECT_EQ(panel->widgetParameter(uiWidgets[delayLeft]), findCatalogueRow(580));
    EXPECT_EQ(panel->widgetParameter(uiWidgets[widgetOn(0, "ON", 1)]), 0);  // row 0 is a row like any other
    EXPECT_EQ(panel->widgetParameter(uiWidgets[widgetOn(0, "+", -1)]), -1);
    set(115, ParameterCatalogue[findCatalogueRow(115)].maximum);
    set(503, -3);
    set(500, 0);
    // Both parameters keep their own value, and the switch only selects which one the widget
    // shows: 115 stands at its maximum, 503 at -3.
    EXPECT_EQ(panel->formatValue(panel->widgetParameter(uiWidgets[master]), "Master"), "100%");  // MASTER LEVEL's position
    set(500, 1);
    EXPECT_EQ(panel->formatValue(panel->widgetParameter(uiWidgets[master]), "Master"), "-3.0 dB");
}

}  // namespace
