// Control of the in-memory window system behind WinApi.h: monitors, time, input, failure injection, leak counters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvwin/WinApi.h"

#ifndef _WIN32
namespace kvwin::sim {

// Destroys every window, menu, GDI object and class and restores one 1920 x 1080 monitor whose work area is
// (0, 0)-(1920, 1040), the cursor at (0, 0), time 0 and no injected failures.
KVWIN_API void reset();

struct MonitorSpec {
    RECT monitor;
    RECT work;
};
// The first monitor is the primary one. Windows keep their places; send displayChange to tell them.
KVWIN_API void setMonitors(const std::vector<MonitorSpec>& monitors);
KVWIN_API void setMonitorInfoFails(bool fails);  // every GetMonitorInfoW fails while set

// The next `count` calls of the named function fail after `skip` calls that succeed. A failing
// RegisterClassExW sets `error` as the last error.
KVWIN_API void failCall(std::string_view function, int count = 1, int skip = 0, DWORD error = ERROR_NOT_ENOUGH_MEMORY);
KVWIN_API void clearFailures();
// The desktop's client-area animation setting that SystemParametersInfoW reports (on after reset).
KVWIN_API void setClientAreaAnimation(bool on);
// Every call of a platform function, by name, while set (for tests that check which copy GDI made).
KVWIN_API void setCallTap(std::function<void(std::string_view function)> tap);

// Objects alive now; all zero after everything was released.
struct Counts {
    int windows = 0;
    int classes = 0;
    int dcs = 0;       // memory device contexts and paint contexts not yet ended
    int bitmaps = 0;
    int brushes = 0;   // brushes that are not stock objects
    int menus = 0;
    int timers = 0;
    int apartments = 0;  // CoInitializeEx calls not yet balanced by CoUninitialize
};
KVWIN_API Counts liveCounts();

// Time in milliseconds since reset; timers fire only as it advances.
KVWIN_API int64_t now();
// Advances time, firing each due timer in time order (WM_TIMER sent to its window), painting dirty windows after
// each one. A long advance fires a timer once per period, as a pumped message loop would.
KVWIN_API void advance(int64_t milliseconds);
// Sends WM_PAINT to every visible window whose update region is not empty.
KVWIN_API void paintDirty();
KVWIN_API bool isDirty(HWND hwnd);

// Keyboard input to the focus window. A repeat carries bit 30 of lParam (the key was already down).
KVWIN_API void keyDown(UINT virtualKey, bool repeat = false);
KVWIN_API void keyUp(UINT virtualKey);
// Pointer input at a screen point: to the capture window, else to the window under the point.
KVWIN_API void mouseMove(POINT screen);
KVWIN_API void buttonDown(POINT screen, bool right = false);
KVWIN_API void buttonUp(POINT screen, bool right = false);
// Shift+F10 / the menu key: WM_CONTEXTMENU at (-1, -1) to the focus window.
KVWIN_API void contextMenuKey();
// Another application takes the activation: WM_ACTIVATEAPP false, focus and activation leave this process.
KVWIN_API void activateOtherApp();
// Another window of this thread takes the capture (WM_CAPTURECHANGED to the holder).
KVWIN_API void takeCapture(HWND hwnd);
// WM_DISPLAYCHANGE to every top-level window, after the monitors were changed.
KVWIN_API void displayChange();
// WM_DPICHANGED to the window with a suggested rectangle.
KVWIN_API void dpiChange(HWND hwnd, RECT suggested, UINT dpi = 144);

// A window of another thread or process, for owner checks; it has no procedure of its own.
KVWIN_API HWND createForeignWindow(DWORD threadId, DWORD processId, RECT rect);
// A plain top-level window of this thread (a stand-in for a panel or host window).
KVWIN_API HWND createPlainWindow(RECT rect, HWND owner = nullptr);

// TrackPopupMenu asks this chooser for the command (0: dismissed). Without one, every menu is dismissed.
struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::wstring text;
};
KVWIN_API void setMenuChooser(std::function<UINT_PTR(HWND owner, POINT at, const std::vector<MenuItem>& items)> chooser);

// What a window shows on the screen: its client area as top-down 0x00RRGGBB words (GDI's fourth byte ignored).
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};
KVWIN_API Screen screenOf(HWND hwnd);
KVWIN_API bool isMinimized(HWND hwnd);

// Top-level windows in creation order.
KVWIN_API std::vector<HWND> windows();
KVWIN_API std::wstring windowText(HWND hwnd);
KVWIN_API std::wstring windowClass(HWND hwnd);
KVWIN_API DWORD windowStyle(HWND hwnd);
KVWIN_API DWORD windowExStyle(HWND hwnd);
KVWIN_API HWND windowOwner(HWND hwnd);
KVWIN_API HCURSOR currentCursor();
KVWIN_API bool leaveTracked(HWND hwnd);

// What a presenter (the X11 one) needs to follow the windows: called after the change, on the GUI thread.
struct Observer {
    std::function<void(HWND)> shown;      // became visible, or moved or resized while visible
    std::function<void(HWND)> hidden;     // hidden or destroyed
    std::function<void(HWND)> painted;    // its screen pixels changed
};
KVWIN_API void setObserver(Observer observer);

}  // namespace kvwin::sim
#endif
