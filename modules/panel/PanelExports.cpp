// The bridge exports the standalone program calls by name: binding, factory choice and statistics.
#include "gmpi/Interfaces.h"
#include "panel/Korvel2Panel.h"

// 0: panels alive; 1: panels ever constructed; any other selector: paints so far. Plain reads.
GMPI_EXPORT int32_t KV25NativeGuiStats(int32_t selector) {
    const PanelProcessState& s = panelProcessState();
    if (selector == 0) return s.livePanels.load(std::memory_order_relaxed);
    if (selector == 1) return s.panelsConstructed.load(std::memory_order_relaxed);
    return s.paintCalls.load(std::memory_order_relaxed);
}

// Binds the single live panel to the standalone's root window, which must be of this process and carry the
// hand-over property. 0 and no change when any check fails.
GMPI_EXPORT int32_t KV25NativeGuiBindStandalone(HWND window) {
    Korvel2Panel* panel = Korvel2Panel::currentPanel();
    if (panelProcessState().livePanels.load(std::memory_order_relaxed) != 1 || panel == nullptr || window == nullptr)
        return 0;
    HWND root = nullptr;
    if (Korvel2Panel::handshakeAt(window, &root) == nullptr) return 0;
    panel->bindRoot(root);
    return 1;
}

// Applies factory preset index on the single live panel; 0 for anything else. Binding is not needed.
GMPI_EXPORT int32_t KV25NativeGuiChooseFactory(int32_t index) {
    Korvel2Panel* panel = Korvel2Panel::currentPanel();
    if (panelProcessState().livePanels.load(std::memory_order_relaxed) != 1 || panel == nullptr) return 0;
    return panel->chooseFactoryPreset(index);
}
