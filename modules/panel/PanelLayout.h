// The panel's static layout: 24 pages, their widgets and the choice entries, with the kind and action codes.
#pragma once

#include <cstdint>

namespace kv25 {

// Rectangles are left, top, right, bottom in the 1024 x 925 design space; four zeros mean none.
struct UiRect {
    float left, top, right, bottom;
    bool contains(float x, float y) const noexcept { return left <= x && x < right && top <= y && y < bottom; }
    bool empty() const noexcept { return left == 0.0f && top == 0.0f && right == 0.0f && bottom == 0.0f; }
};

enum UiWidgetKind : int32_t {
    TextButton = 0,
    LedToggle = 1,
    Tab = 2,
    Switch = 3,
    MenuButton = 4,
    Knob = 10,
    Choice = 11,
    Slider = 12,
};

enum UiAction : int32_t {
    NoAction = 0,
    GoToPage = 1,
    GoToSubPage = 2,
    Toggle = 3,
    SetValue = 4,
    ToggleEngine = 5,
    OpenBrowser = 6,
    ProgramName = 7,
    PreviousPreset = 8,
    NextPreset = 9,
    Favourite = 10,
    Save = 11,
    Import = 12,
    Export = 13,
    Learn = 14,
    Unlearn = 15,
    Menu = 16,
};

struct UiPage {
    int32_t firstWidget;
    int32_t widgetCount;
    int32_t firstDisplay;
    int32_t displayCount;
    UiRect statusRect;
    UiRect engineRect;
    UiRect blendPadRect;
    const char* title;
    const char* subtitle;
};

struct UiWidget {
    UiRect bounds;
    UiRect indicatorRect;  // knob face or LED square
    UiRect labelRect;      // a knob's value text
    int32_t row;           // catalogue row, -1 for none
    int32_t action;        // UiAction
    int32_t target;
    const char* label;
    int32_t kind;  // UiWidgetKind
    int32_t firstChoice;
    int32_t choiceCount;
};

struct UiChoice {
    const char* label;
    float value;
};

inline constexpr int32_t kPageCount = 24;
inline constexpr int32_t kWidgetCount = 1603;
inline constexpr int32_t kChoiceCount = 107;

extern const UiPage uiPages[kPageCount];
extern const UiWidget uiWidgets[kWidgetCount];
extern const UiChoice uiChoices[kChoiceCount];

}  // namespace kv25
