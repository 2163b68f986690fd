// The panel's curve displays: one static row per display, taken by page through UiPage::firstDisplay and
// UiPage::displayCount. A title never shows; it chooses the parameters the display draws.
#pragma once

#include <cstdint>

#include "panel/PanelLayout.h"

namespace kv25 {

struct UiDisplay {
    UiRect bounds;
    const char* title;
    const char* kind;  // "wave", "envelope" or "filter-response"
};

inline constexpr int32_t kDisplayCount = 91;
extern const UiDisplay uiDisplays[kDisplayCount];

}  // namespace kv25
