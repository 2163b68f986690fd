// Internal state of the in-memory window system, shared by its window, GDI and COM parts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvwin/WinSim.h"

namespace kvwin::detail {

struct WindowClass {
    std::wstring name;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    HCURSOR cursor = nullptr;
};

struct Window {
    std::wstring className;
    std::wstring text;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // screen coordinates; the client area is the whole window (no frame)
    HWND owner = nullptr;
    LONG_PTR userData = 0;
    DWORD thread = 0;
    DWORD process = 0;
    bool visible = false;
    bool minimized = false;
    bool dirty = false;
    bool destroying = false;
    bool trackLeave = false;
    bool pointerInside = false;
    int screenWidth = 0;  // the client pixels on the screen
    int screenHeight = 0;
    std::vector<uint32_t> screen;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    int64_t period;
    int64_t due;
    uint64_t order;  // creation order breaks ties between timers due at one time
};

struct Failure {
    int skip;
    int count;
    DWORD error;
};

struct State {
    uint64_t nextHandle = 1;
    std::map<uint64_t, std::unique_ptr<Window>> windows;
    std::vector<WindowClass> classes;
    std::vector<Timer> timers;
    uint64_t timerOrder = 0;
    std::map<uint64_t, std::vector<sim::MenuItem>> menus;
    std::vector<sim::MonitorSpec> monitors;
    bool monitorInfoFails = false;
    bool clientAreaAnimation = true;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND foreground = nullptr;
    HWND capture = nullptr;
    HCURSOR cursor = nullptr;
    POINT cursorPos{};
    int64_t now = 0;
    std::map<std::string, Failure, std::less<>> failures;
    std::function<void(std::string_view)> tap;
    std::function<UINT_PTR(HWND, POINT, const std::vector<sim::MenuItem>&)> chooser;
    sim::Observer observer;
    int apartments = 0;
};

State& state();

// Records the call for the tap and answers whether an injected failure is due for it.
bool failing(std::string_view function);
DWORD injectedError(std::string_view function);

uint64_t newHandle();
template <class H>
H toHandle(uint64_t id) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(id << 4));
}
inline uint64_t fromHandle(const void* h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)) >> 4;
}
Window* findWindow(HWND hwnd);

// A pixel target: the selected bitmap of a memory DC or the screen of a window.
struct Pixels {
    uint32_t* data = nullptr;
    int width = 0;
    int height = 0;
};

// GDI's part of reset and the leak counters.
void resetGdi();
int liveDcs();
int liveBitmaps();
int liveBrushes();
void resizeScreen(Window& w);
// Properties of a window that is being destroyed.
void removeProperties(HWND hwnd);
// X11 windows (handles the in-memory system does not hold); false, null and 0 without a display.
bool nativeWindowExists(HWND hwnd);
HWND nativeAncestor(HWND hwnd, UINT flags);
DWORD nativeProcess(HWND hwnd);
// The Direct2D part's reset.
void resetDirect2D();

}  // namespace kvwin::detail
