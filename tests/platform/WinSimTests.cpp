// The in-memory window system itself: messages delivered inside the calls in Windows' order, timers by time,
// monitors, classes, GDI pixels, injected failures and the leak counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kvwin/WinSim.h"

namespace {

namespace sim = kvwin::sim;

// Drives the in-memory window system through ordinary Win32 calls and checks what a window
// procedure hears, what the calls return and what reaches a bitmap. The fixture resets the system,
// empties the shared log and registers the class "Log", whose procedure notes messages before
// passing them to the default handling. Tests clear the log just before the step under test, so
// that setup traffic does not count, then read one window's part of it. Time moves when a test
// advances it, so timer counts are exact.
std::vector<std::string> logged;

std::string name(UINT m) {
    switch (m) {
    case WM_NCCREATE: return "NCCREATE";
    case WM_CREATE: return "CREATE";
    case WM_SIZE: return "SIZE";
    case WM_MOVE: return "MOVE";
    case WM_SHOWWINDOW: return "SHOWWINDOW";
    case WM_ACTIVATE: return "ACTIVATE";
    case WM_SETFOCUS: return "SETFOCUS";
    case WM_KILLFOCUS: return "KILLFOCUS";
    case WM_CAPTURECHANGED: return "CAPTURECHANGED";
    case WM_DESTROY: return "DESTROY";
    case WM_NCDESTROY: return "NCDESTROY";
    case WM_TIMER: return "TIMER";
    case WM_PAINT: return "PAINT";
    case WM_CONTEXTMENU: return "CONTEXTMENU";
    case WM_RBUTTONUP: return "RBUTTONUP";
    default: return std::to_string(m);
    }
}

// Logs before calling DefWindowProcW, so a message that the default handling sends from inside
// lands after the one that caused it. Lines look like "12:SIZE", the number being the handle
// modulo 1000; windows whose handles differ by a multiple of 1000 would share a prefix.
// WM_SETCURSOR and WM_MOUSEMOVE are left out to keep the exact lists free of pointer traffic.
LRESULT logProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_SETCURSOR && m != WM_MOUSEMOVE) logged.push_back(std::to_string(reinterpret_cast<uintptr_t>(h) % 1000) + ":" + name(m));
    return DefWindowProcW(h, m, w, l);
}

std::vector<std::string> logFor(HWND h) {
    // The colon belongs to the prefix: without it, window 1 would also collect the lines of window
    // 12.
    const std::string prefix = std::to_string(reinterpret_cast<uintptr_t>(h) % 1000) + ":";
    std::vector<std::string> out;
    for (auto& l : logged)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

class WinSim : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the registration, because a class name that is still
        // registered makes RegisterClassExW return 0, as ClassesAndInjectedFailures checks.
        sim::reset();
        logged.clear();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = logProc;
        wc.lpszClassName = L"Log";
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    void TearDown() override { sim::reset(); }
    // Turns the edges into the width and height CreateWindowExW wants. The style lacks WS_VISIBLE,
    // so SHOWWINDOW and the activation messages wait until a test calls ShowWindow.
    HWND make(RECT r, HWND owner = nullptr) {
        return CreateWindowExW(0, L"Log", L"", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, owner,
                               nullptr, nullptr, nullptr);
    }
};

TEST_F(WinSim, MessagesArriveInsideTheCallsInOrder) {
    HWND a = make({0, 0, 100, 100});
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"NCCREATE", "CREATE", "SIZE", "MOVE"}));
    logged.clear();
    ShowWindow(a, SW_SHOWNORMAL);
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"SHOWWINDOW", "ACTIVATE", "SETFOCUS"}));
    EXPECT_EQ(GetFocus(), a);
    HWND b = make({50, 50, 150, 150}, a);
    ShowWindow(b, SW_SHOWNORMAL);
    logged.clear();
    // b took the focus when it was shown, so moving it to a makes b hear the loss; without the
    // ShowWindow above there would be nothing to lose.
    SetFocus(a);
    EXPECT_EQ(logFor(b), (std::vector<std::string>{"ACTIVATE", "KILLFOCUS"}));
    SetCapture(a);
    logged.clear();
    SetCapture(b);
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"CAPTURECHANGED"}));
    logged.clear();
    ReleaseCapture();
    EXPECT_EQ(logFor(b), (std::vector<std::string>{"CAPTURECHANGED"}));
    EXPECT_EQ(GetCapture(), nullptr);
    // Destroying the owner destroys the owned window first; the focus holder hears it lose the focus.
    logged.clear();
    // a still holds the focus from SetFocus, hence its KILLFOCUS ahead of DESTROY. b lost the
    // focus earlier and hears the two destruction messages alone.
    DestroyWindow(a);
    ASSERT_GE(logged.size(), 4u);
    EXPECT_EQ(logFor(b), (std::vector<std::string>{"DESTROY", "NCDESTROY"}));
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"KILLFOCUS", "DESTROY", "NCDESTROY"}));
    // Gives the position of a line in the shared log, which is what allows order to be compared
    // between two windows. A line that is absent yields logged.size(); the exact lists checked
    // above rule that out here.
    auto at = [](HWND h, const char* m) {
        const std::string line = std::to_string(reinterpret_cast<uintptr_t>(h) % 1000) + ":" + m;
        return std::find(logged.begin(), logged.end(), line) - logged.begin();
    };
    EXPECT_LT(at(b, "NCDESTROY"), at(a, "DESTROY")) << "owned windows go first";
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(b));
    EXPECT_EQ(sim::liveCounts().windows, 0);
}

TEST_F(WinSim, TimersFireByTimeAndPaintFollows) {
    HWND a = make({0, 0, 10, 10});
    ShowWindow(a, SW_SHOWNORMAL);
    // Gets the first paint out of the way, so that the PAINT expected further down can come from
    // InvalidateRect alone.
    sim::paintDirty();
    SetTimer(a, 1, 10, nullptr);
    SetTimer(a, 2, 25, nullptr);
    logged.clear();
    sim::advance(50);
    std::vector<std::string> timers;
    for (auto& l : logFor(a))
        if (l == "TIMER") timers.push_back(l);
    // Over 50 ms the 10 ms timer fires at 10, 20, 30, 40 and 50, and the 25 ms timer at 25 and 50.
    // A timer due exactly at the end of the step is included.
    EXPECT_EQ(timers.size(), 5u + 2u);
    EXPECT_EQ(sim::now(), 50);
    KillTimer(a, 1);
    logged.clear();
    // Time goes from 50 to 75, where timer 2 is due once more; timer 1 would have added two
    // firings had it not been killed.
    sim::advance(25);
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"TIMER"}));
    InvalidateRect(a, nullptr, FALSE);
    logged.clear();
    // From 75 to 76 no timer is due, so the painting of the invalid window stands alone in the
    // log.
    sim::advance(1);
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"PAINT"}));
    EXPECT_FALSE(sim::isDirty(a));
    EXPECT_EQ(SetTimer(nullptr, 3, 10, nullptr), 0u) << "no window";
}

TEST_F(WinSim, MonitorsAndTheirInformation) {
    // Each monitor is given as its full rectangle, then its work area, here 40 rows shorter. The
    // first is the primary one, so the second reports no flags below.
    sim::setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 984}}});
    MONITORINFO mi{};
    mi.cbSize = 39;
    EXPECT_FALSE(GetMonitorInfoW(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST), &mi)) << "cbSize must be 40";
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({5000, 500}, MONITOR_DEFAULTTONEAREST), &mi));
    EXPECT_EQ(mi.rcWork.left, 1920) << "nearest";
    EXPECT_EQ(MonitorFromPoint({5000, 500}, MONITOR_DEFAULTTONULL), nullptr);
    // From 1800 to 1920 it covers 120 columns of the first monitor, from 1920 to 2100 it covers
    // 180 of the second.
    RECT straddle{1800, 0, 2100, 100};  // more of it on the second
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromRect(&straddle, MONITOR_DEFAULTTONULL), &mi));
    EXPECT_EQ(mi.rcMonitor.left, 1920);
    EXPECT_EQ(mi.dwFlags, 0u);
    sim::setMonitorInfoFails(true);
    EXPECT_FALSE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
}

TEST_F(WinSim, ClassesAndInjectedFailures) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = logProc;
    wc.lpszClassName = L"Log";
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    HWND a = make({0, 0, 10, 10});
    // A class stays registered while one of its windows exists, so the same call succeeds once a
    // is destroyed and fails again when the class is gone.
    EXPECT_FALSE(UnregisterClassW(L"Log", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(a);
    EXPECT_TRUE(UnregisterClassW(L"Log", nullptr));
    EXPECT_FALSE(UnregisterClassW(L"Log", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    // The second SetTimer fails, the first and third succeed.
    ASSERT_NE(RegisterClassExW(&wc), 0);
    a = make({0, 0, 10, 10});
    // The arguments after the name are how many calls fail and how many succeed before that.
    // Counting starts here, not at the reset: the registration below fails at once although this
    // test has registered classes before.
    sim::failCall("SetTimer", 1, 1);
    EXPECT_EQ(SetTimer(a, 1, 10, nullptr), 1u);
    EXPECT_EQ(SetTimer(a, 2, 10, nullptr), 0u);
    EXPECT_EQ(SetTimer(a, 3, 10, nullptr), 3u);
    // The last argument is the error code that GetLastError reports after the injected failure.
    sim::failCall("RegisterClassExW", 1, 0, 5);
    wc.lpszClassName = L"Other";
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(WinSim, GdiDrawsRealPixels) {
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down: px[0] is the upper left pixel, and pixel (x,
    // y) is px[4 * y + x].
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bits, nullptr);
    HGDIOBJ previous = SelectObject(dc, bmp);
    ASSERT_NE(previous, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT left{0, 0, 2, 2};
    EXPECT_TRUE(FillRect(dc, &left, red));
    const uint32_t* px = static_cast<const uint32_t*>(bits);
    // RGB() keeps red in the lowest byte, while a 32-bit DIB pixel keeps it in bits 16 to 23, so
    // this also checks the swap. px[2] stays zero because a rectangle's right edge is exclusive.
    EXPECT_EQ(px[0], 0x00FF0000u);
    EXPECT_EQ(px[2], 0u);
    // A 2 x 2 checker halved with HALFTONE averages; the default mode picks a pixel.
    const uint32_t checker[4] = {0x00FFFFFFu, 0, 0, 0x00FFFFFFu};
    BITMAPINFO two{};
    two.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    SetStretchBltMode(dc, HALFTONE);
    EXPECT_EQ(StretchDIBits(dc, 3, 0, 1, 1, 0, 0, 2, 2, checker, &two, DIB_RGB_COLORS, SRCCOPY), 2);
    // Two white and two black pixels average (255 + 0 + 0 + 255) / 4 = 127.5 for each channel,
    // rounded up to 0x80. The call returned 2, the source rows, not the single row drawn.
    EXPECT_EQ(px[3], 0x00808080u);
    // Copies without scaling to columns 2 and 3 of both rows, so the checker's white corners land
    // on px[2] and px[7].
    EXPECT_EQ(SetDIBitsToDevice(dc, 2, 0, 2, 2, 0, 0, 0, 2, checker, &two, DIB_RGB_COLORS), 2);
    EXPECT_EQ(px[2], 0x00FFFFFFu);
    EXPECT_EQ(px[4 + 3], 0x00FFFFFFu);
    EXPECT_FALSE(DeleteObject(bmp)) << "still selected";
    // Selecting the previous bitmap back releases bmp from the device context, which is what lets
    // the deletion below succeed.
    EXPECT_EQ(SelectObject(dc, previous), static_cast<HGDIOBJ>(bmp));
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteDC(dc));
    sim::Counts c = sim::liveCounts();
    EXPECT_EQ(c.dcs + c.bitmaps + c.brushes, 0);
    info.bmiHeader.biBitCount = 24;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << "32 bits only";
}

TEST_F(WinSim, RightButtonReleaseBecomesAContextMenuAtTheScreenPoint) {
    HWND a = make({100, 200, 300, 400});
    ShowWindow(a, SW_SHOWNORMAL);
    logged.clear();
    // The point is in screen coordinates and lies inside the window, which starts at (100, 200).
    // The CONTEXTMENU depends on logProc handing the button message on to the default handling.
    sim::buttonUp({150, 260}, true);
    EXPECT_EQ(logFor(a), (std::vector<std::string>{"RBUTTONUP", "CONTEXTMENU"}));
    EXPECT_EQ(WindowFromPoint({150, 260}), a);
    EXPECT_EQ(WindowFromPoint({50, 50}), nullptr);
}

// A module's file name by its handle, as the panel finds the folder its artwork sits in.
TEST_F(WinSim, ModuleFileNamesByHandle) {
    const std::wstring program = std::filesystem::read_symlink("/proc/self/exe").wstring();
    HMODULE self = nullptr, layer = nullptr;
    // With the FROM_ADDRESS flag the name argument is an address inside the wanted module. The
    // function name() lies in this test program, GetLastError in the window layer's shared
    // library.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&name), &self));
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetLastError), &layer));
    WCHAR buffer[4096];
    EXPECT_EQ(GetModuleFileNameW(self, buffer, 4096), program.size());
    EXPECT_EQ(std::wstring(buffer), program);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 4096), program.size());
    const DWORD n = GetModuleFileNameW(layer, buffer, 4096);
    ASSERT_GT(n, 0u);
    const std::filesystem::path layerPath(std::wstring(buffer, n));
    EXPECT_TRUE(layerPath.is_absolute());
    EXPECT_EQ(layerPath.filename(), "libkv25_win.so");
    // Too small a buffer: truncated, ended with a zero, the whole size reported, and the shortage told.
    EXPECT_EQ(GetModuleFileNameW(self, buffer, 5), 5u);
    EXPECT_EQ(std::wstring(buffer), program.substr(0, 4));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(uintptr_t{0x1000}), buffer, 4096), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleFileNameW(self, nullptr, 4096), 0u);
    // With no counts given, one call fails and the next works again.
    sim::failCall("GetModuleFileNameW");
    EXPECT_EQ(GetModuleFileNameW(self, buffer, 4096), 0u);
    EXPECT_EQ(GetModuleFileNameW(self, buffer, 4096), program.size());
}

TEST_F(WinSim, ClientAreaAnimationSetting) {
    // Starts as the opposite of the expected answer, so a call that succeeded without writing
    // would be caught. The same holds after the reset, when it is still FALSE.
    BOOL on = FALSE;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0));
    EXPECT_TRUE(on);
    sim::setClientAreaAnimation(false);
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0));
    EXPECT_FALSE(on);
    EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &on, 0));
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, nullptr, 0));
    sim::reset();
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0));
    EXPECT_TRUE(on);
}

}  // namespace
