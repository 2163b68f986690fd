// The panel's statistics export for the standalone program's test modes.
#include "gmpi/Interfaces.h"
#include "panel/Korvel2Panel.h"

// 0: panels alive; 1: panels ever constructed; any other selector: paints so far. Plain reads.
GMPI_EXPORT int32_t KV25NativeGuiStats(int32_t selector) {
    const PanelProcessState& s = panelProcessState();
    if (selector == 0) return s.livePanels.load(std::memory_order_relaxed);
    if (selector == 1) return s.panelsConstructed.load(std::memory_order_relaxed);
    return s.paintCalls.load(std::memory_order_relaxed);
}
