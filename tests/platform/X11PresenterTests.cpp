// The window layer's X11 presenter and its service from a foreign host's loop, on a private Xvfb: the X11 windows
// follow the in-memory ones (place, size, visibility, title, pixels), and X11 input comes back as window messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "XvfbServer.h"
#include "kvwin/WinSim.h"
#include "kvwin/X11Presenter.h"

// Xlib's macros (Bool, Status) last, after the layer's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

namespace sim = kvwin::sim;

// Checks the bridge between the in-memory windows and a real X server, in both directions. Window
// calls go through the presenter, and a second X connection, acting as a stranger, reads the
// resulting geometry, properties and pixels. Input travels the other way: that connection sends
// events to a presenter window, a pump turns them into window messages, and the window procedure
// records them for comparison. The recorded messages are shared by the whole file, so tests clear
// them after setup. The last test drives the process-wide service instead, with its own server and
// clock.
struct Message {
    UINT msg;
    WPARAM w;
    LPARAM l;
};
std::vector<Message> messages;

// The listed messages are recorded and end here with 0. Default handling would act on them:
// WM_CLOSE would destroy the window, and a right button release would add a WM_CONTEXTMENU.
// WM_PAINT draws a known picture, and the rest goes to DefWindowProcW.
LRESULT recordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_CONTEXTMENU:
    case WM_CLOSE:
    case WM_ACTIVATEAPP:
    case WM_DISPLAYCHANGE:
        messages.push_back({m, w, l});
        return 0;
    case WM_PAINT: {
        // Two colours in bands of rows, so that a picture sent in pieces is checked piece by piece.
        PAINTSTRUCT ps{};
        // BeginPaint also marks the window as painted; without it the window would stay invalid
        // and be asked to paint again.
        HDC dc = BeginPaint(h, &ps);
        RECT r{};
        GetClientRect(h, &r);
        for (LONG y = 0; y < r.bottom; y += 40) {
            // Even bands are blue, odd ones red: rows 0 to 39 are blue, 40 to 79 red, and row 299
            // falls in band 7, red. The minimum below cuts the last band at the window's bottom
            // edge.
            HBRUSH brush = CreateSolidBrush((y / 40) % 2 ? RGB(200, 30, 40) : RGB(20, 60, 220));
            const RECT band{0, y, r.right, std::min<LONG>(y + 40, r.bottom)};
            FillRect(dc, &band, brush);
            DeleteObject(brush);
        }
        EndPaint(h, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(h, m, w, l);
    }
}

// A fresh window system with the class "Recording" and no messages yet.
bool registerRecordingClass() {
    // Resetting first removes an earlier "Recording" class, which would make the registration
    // fail, and sets the time back to 0, which the tests of time count from.
    sim::reset();
    messages.clear();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = L"Recording";
    return RegisterClassExW(&wc) != 0;
}

std::vector<UINT> messageCodes() {
    std::vector<UINT> v;
    for (const Message& m : messages) v.push_back(m.msg);
    return v;
}

// Holds two connections to one private server: the presenter's own, and `other`, through which a
// test looks at the screen and sends events as a separate client. The presenter is left closed,
// because some tests need windows, or time, from before it opens.
class Presenter : public ::testing::Test {
protected:
    static constexpr int kWidth = 800, kHeight = 600;

    void SetUp() override {
        // A skip leaves SetUp at once, but TearDown still runs, so it must cope with a display
        // that was never opened.
        if (!kv25test::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        xvfb = std::make_unique<kv25test::XvfbServer>(kWidth, kHeight);
        ASSERT_TRUE(xvfb->running()) << "Xvfb did not start";
        ASSERT_TRUE(registerRecordingClass());
        other = XOpenDisplay(xvfb->display().c_str());
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override {
        // Both connections close while the server is still running, since Xlib ends the process
        // when a connection it is using breaks.
        presenter.close();
        if (other) XCloseDisplay(other);
        sim::reset();
    }

    HWND make(RECT r, const wchar_t* title = L"") {
        HWND h = CreateWindowExW(0, L"Recording", title, WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 nullptr, nullptr, nullptr, nullptr);
        // Showing it this way also activates it, so the window made last is the foreground window;
        // the focus tests count on that.
        ShowWindow(h, SW_SHOWNORMAL);
        return h;
    }
    // Pumps until done answers true, for at most about five seconds.
    template <class F>
    bool pumpUntil(F done) {
        for (int i = 0; i < 250; ++i) {
            // Pumping with 0 handles waiting X events without moving the window system's time. 250
            // turns of 20 ms make the five seconds.
            presenter.pump(0);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool pumpUntilXFocusOn(HWND hwnd) {
        return pumpUntil([&] {
            Window f;
            int revert;
            // Asks the server rather than the presenter, so it confirms what X itself holds as the
            // focus.
            XGetInputFocus(other, &f, &revert);
            return f == presenter.xWindowOf(hwnd);
        });
    }
    // An event sent by another client straight to the window that shows hwnd; pumped until it has arrived.
    void send(HWND hwnd, XEvent e, long mask) {
        // The event is a copy, so a test can alter one XEvent between sends and reuse it. The
        // window must be on the screen, as a hidden one has no X window to address.
        e.xany.window = presenter.xWindowOf(hwnd);
        e.xany.display = other;
        XSendEvent(other, e.xany.window, False, mask, &e);
        // The order matters. The first sync makes the server carry out the send; the second is a
        // round trip on the presenter's connection, after which the event is in its queue. Without
        // them a pump of 0 might find nothing yet and the test would check too early.
        XSync(other, False);
        XSync(presenter.display(), False);
        presenter.pump(0);
    }
    void key(HWND hwnd, KeySym sym, bool press, unsigned state = 0) {
        XEvent e{};
        e.xkey.type = press ? KeyPress : KeyRelease;
        // Events carry a keycode, so the symbol is translated by the server's keyboard map, which
        // both connections share. A symbol missing from the map gives 0, and the table test skips
        // those.
        e.xkey.keycode = XKeysymToKeycode(other, sym);
        e.xkey.state = state;
        e.xkey.same_screen = True;
        send(hwnd, e, press ? KeyPressMask : KeyReleaseMask);
    }
    // x and y count from the window's corner, as in real X button events, and not from the
    // screen's.
    void button(HWND hwnd, unsigned which, bool press, int x, int y) {
        XEvent e{};
        e.xbutton.type = press ? ButtonPress : ButtonRelease;
        e.xbutton.button = which;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.same_screen = True;
        send(hwnd, e, press ? ButtonPressMask : ButtonReleaseMask);
    }
    void focus(HWND hwnd, int type, int mode, int detail) {
        XEvent e{};
        e.xfocus.type = type;
        e.xfocus.mode = mode;
        e.xfocus.detail = detail;
        send(hwnd, e, FocusChangeMask);
    }
    // Where the X11 window stands on the root window, and its size; all zero without one.
    RECT xGeometry(HWND hwnd) {
        // Moves and resizes may still wait in the presenter's output buffer; the sync has them
        // carried out before the other connection asks.
        XSync(presenter.display(), False);
        const unsigned long xw = presenter.xWindowOf(hwnd);
        if (xw == 0) return {};
        XWindowAttributes a{};
        XGetWindowAttributes(other, xw, &a);
        // a.x and a.y are relative to the parent. With no window manager to put a frame around it,
        // the parent is the root window, so they are screen coordinates.
        return RECT{a.x, a.y, a.x + a.width, a.y + a.height};
    }

    // Declared before the presenter so that it is destroyed after it: members go in reverse order,
    // and the server must outlive its client.
    std::unique_ptr<kv25test::XvfbServer> xvfb;
    kvwin::x11::Presenter presenter;
    Display* other = nullptr;
};

TEST_F(Presenter, OpensOnceMakesTheScreenTheMonitorAndShowsTheWindowsThatAreVisible) {
    HWND before = make({10, 20, 110, 70});
    HWND hidden = CreateWindowExW(0, L"Recording", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    // A display that cannot be opened leaves the presenter closed and able to try again with
    // another name.
    EXPECT_FALSE(presenter.open(":kv25-none"));
    EXPECT_FALSE(presenter.isOpen());
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    EXPECT_TRUE(presenter.open(xvfb->display().c_str()));  // already open: the same display
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, 0), &info));
    EXPECT_EQ(info.rcMonitor.right, kWidth);
    EXPECT_EQ(info.rcMonitor.bottom, kHeight);
    EXPECT_EQ(info.rcWork.bottom, kHeight);
    // Opening catches up with windows made earlier: the visible one gets an X window, the hidden
    // one does not.
    EXPECT_NE(presenter.xWindowOf(before), 0u);
    EXPECT_EQ(presenter.xWindowOf(hidden), 0u);
    EXPECT_EQ(xGeometry(before).left, 10);
    EXPECT_EQ(xGeometry(before).bottom, 70);
    // Closed, it follows nothing more.
    presenter.close();
    EXPECT_FALSE(presenter.isOpen());
    EXPECT_EQ(presenter.xWindowOf(before), 0u);
    HWND after = make({0, 0, 40, 40});
    EXPECT_EQ(presenter.xWindowOf(after), 0u);
}

TEST_F(Presenter, XWindowsFollowPlaceSizeAndVisibility) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    HWND w = make({100, 50, 300, 150});
    const RECT shown = xGeometry(w);
    EXPECT_EQ(std::make_tuple(shown.left, shown.top, shown.right, shown.bottom), std::make_tuple(100, 50, 300, 150));
    const unsigned long first = presenter.xWindowOf(w);
    // The call takes a size, not edges: 200 + 120 gives the right edge 320, and 80 + 90 the bottom
    // edge 170.
    SetWindowPos(w, nullptr, 200, 80, 120, 90, SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT moved = xGeometry(w);
    EXPECT_EQ(std::make_tuple(moved.left, moved.top, moved.right, moved.bottom), std::make_tuple(200, 80, 320, 170));
    EXPECT_EQ(presenter.xWindowOf(w), first) << "moved, not made again";
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_EQ(presenter.xWindowOf(w), 0u) << "a minimised window leaves the screen";
    // SWP_NOSIZE makes the two zeros meaningless, so the size is kept for the restore. Moving must
    // not bring the X window back early.
    SetWindowPos(w, nullptr, 210, 80, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);  // moved while minimised
    EXPECT_EQ(presenter.xWindowOf(w), 0u);
    ShowWindow(w, SW_RESTORE);
    EXPECT_NE(presenter.xWindowOf(w), 0u);
    ShowWindow(w, SW_HIDE);
    EXPECT_EQ(presenter.xWindowOf(w), 0u);
    ShowWindow(w, SW_SHOWNORMAL);
    // X has no windows of zero width or height, so an empty one is taken off the screen though it
    // still counts as visible. Either side being 0 is enough, and the window returns once both are
    // positive.
    SetWindowPos(w, nullptr, 0, 0, 0, 90, SWP_NOZORDER | SWP_NOMOVE);  // no width: nothing to show
    EXPECT_EQ(presenter.xWindowOf(w), 0u);
    SetWindowPos(w, nullptr, 0, 0, 120, 0, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_EQ(presenter.xWindowOf(w), 0u);
    SetWindowPos(w, nullptr, 0, 0, 120, 90, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_NE(presenter.xWindowOf(w), 0u);
    DestroyWindow(w);
    EXPECT_EQ(presenter.xWindowOf(w), 0u);
}

// What a window manager reads: the title in UTF-8, no frame, the place asked for, and closing by request.
TEST_F(Presenter, TitleAndWindowManagerHints) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    // The three characters after the space take two, three and four bytes in UTF-8, so each longer
    // form of the encoding is covered.
    HWND w = make({30, 40, 130, 90}, L"Blocks \u00e9\u20ac\U0001F3B5");
    XSync(presenter.display(), False);
    const Window xw = presenter.xWindowOf(w);
    char* name = nullptr;
    ASSERT_NE(XFetchName(other, xw, &name), 0);
    EXPECT_EQ(std::string(name), "Blocks \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
    XFree(name);

    const Atom motif = XInternAtom(other, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(other, xw, motif, 0, 5, False, motif, &type, &format, &count, &after, &data), Success);
    ASSERT_EQ(count, 5u);
    // Xlib hands out properties of format 32 as an array of long, even where a long has 64 bits,
    // so the cast must not be to a 32-bit type.
    const auto* hints = reinterpret_cast<const unsigned long*>(data);
    EXPECT_NE(hints[0] & 2u, 0u) << "the decorations field is meant";
    EXPECT_EQ(hints[2], 0u) << "no decorations";
    XFree(data);

    XSizeHints size{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(other, xw, &size, &supplied), 0);
    // The flags say which fields a window manager may believe; the place and size would be ignored
    // without them.
    EXPECT_NE(size.flags & USPosition, 0);
    EXPECT_NE(size.flags & PSize, 0);
    EXPECT_EQ(std::make_tuple(size.x, size.y, size.width, size.height), std::make_tuple(30, 40, 100, 50));

    Atom* protocols = nullptr;
    int protocolCount = 0;
    ASSERT_NE(XGetWMProtocols(other, xw, &protocols, &protocolCount), 0);
    // With WM_DELETE_WINDOW announced, a window manager sends a message asking to close instead of
    // cutting the client off. CloseRequestsAndFocusChangesComeInAsMessages covers the answer.
    ASSERT_EQ(protocolCount, 1);
    EXPECT_EQ(protocols[0], XInternAtom(other, "WM_DELETE_WINDOW", False));
    XFree(protocols);
}

TEST_F(Presenter, TheXWindowShowsTheScreenPixelsBandByBand) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    HWND w = make({0, 0, kWidth, 300});  // 800 x 300: 81 rows a band, four bands
    InvalidateRect(w, nullptr, FALSE);
    // Paints now, inside the call, so that the in-memory pixels and the X window can be compared
    // after one sync.
    sim::paintDirty();
    XSync(presenter.display(), False);
    const sim::Screen s = sim::screenOf(w);
    ASSERT_EQ(s.height, 300);
    XImage* image = XGetImage(other, presenter.xWindowOf(w), 0, 0, kWidth, 300, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // Counts differences and reports one number, rather than a failure for each wrong pixel. All
    // 300 rows are looked at, but just 9 columns of each, 0 to 776 in steps of 97, as the picture
    // changes by row. The mask drops the byte above the colour.
    int differing = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < kWidth; x += 97)
            differing += (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu) != s.pixels[static_cast<size_t>(y) * kWidth + x];
    XDestroyImage(image);
    EXPECT_EQ(differing, 0);
    // Fixed colours as well, since two equally blank pictures would pass the comparison. RGB(20,
    // 60, 220) is 0x143CDC and RGB(200, 30, 40) is 0xC81E28.
    EXPECT_EQ(s.pixels[0], 0x143CDCu);
    EXPECT_EQ(s.pixels[static_cast<size_t>(299) * kWidth], 0xC81E28u);  // the last row, in the last band
}

TEST_F(Presenter, KeysComeInAsVirtualKeys) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    HWND w = make({0, 0, 100, 100});
    // Letters and digits arrive as their capital ASCII codes. Some keys fold together: both Shift
    // keys give VK_SHIFT, and the keypad's Enter gives VK_RETURN. Tab and F1 stand for keys that
    // are not passed on.
    const struct {
        KeySym sym;
        UINT vk;  // 0: no message
    } cases[] = {{XK_a, 'A'},          {XK_z, 'Z'},           {XK_0, '0'},           {XK_9, '9'},
                 {XK_Left, VK_LEFT},   {XK_Right, VK_RIGHT},  {XK_Up, VK_UP},        {XK_Down, VK_DOWN},
                 {XK_space, VK_SPACE}, {XK_Return, VK_RETURN}, {XK_KP_Enter, VK_RETURN}, {XK_Escape, VK_ESCAPE},
                 {XK_F10, VK_F10},     {XK_F11, VK_F11},      {XK_Shift_L, VK_SHIFT}, {XK_Shift_R, VK_SHIFT},
                 {XK_Tab, 0},          {XK_F1, 0}};
    for (const auto& c : cases) {
        if (XKeysymToKeycode(other, c.sym) == 0) continue;  // not on this keyboard map
        messages.clear();
        key(w, c.sym, true);
        key(w, c.sym, false);
        if (c.vk == 0) {
            EXPECT_TRUE(messages.empty()) << XKeysymToString(c.sym);
            continue;
        }
        ASSERT_EQ(messageCodes(), (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP})) << XKeysymToString(c.sym);
        EXPECT_EQ(messages[0].w, c.vk) << XKeysymToString(c.sym);
        EXPECT_EQ(messages[1].w, c.vk) << XKeysymToString(c.sym);
        // Bit 30 of lParam tells whether the key was already down. It must be clear here, as the
        // earlier keys were released.
        EXPECT_EQ(messages[0].l & (1 << 30), 0) << XKeysymToString(c.sym);
    }
}

TEST_F(Presenter, AHeldKeyRepeatsAndShiftF10AsksForTheContextMenu) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    HWND w = make({0, 0, 100, 100});
    key(w, XK_Left, true);
    key(w, XK_Left, true);  // pressed again before a release: a repeat
    key(w, XK_Left, false);
    key(w, XK_Left, true);  // released in between: a new press
    ASSERT_EQ(messageCodes(), (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN}));
    EXPECT_EQ(messages[0].l & (1 << 30), 0);
    EXPECT_NE(messages[1].l & (1 << 30), 0);
    EXPECT_EQ(messages[3].l & (1 << 30), 0);
    messages.clear();
    // Shift+F10 is the keyboard's way to ask for the menu: WM_CONTEXTMENU comes in place of the
    // key message, and the position (-1, -1) says that no pointer was involved.
    key(w, XK_F10, true, ShiftMask);
    ASSERT_EQ(messageCodes(), (std::vector<UINT>{WM_CONTEXTMENU}));
    EXPECT_EQ(messages[0].l, MAKELPARAM(-1, -1));
    messages.clear();
    key(w, XK_F10, true, ControlMask);  // another modifier: the key itself
    EXPECT_EQ(messageCodes(), (std::vector<UINT>{WM_KEYDOWN}));
}

TEST_F(Presenter, ButtonsAndMotionComeInAtTheirPlaceInTheWindow) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    HWND w = make({100, 50, 300, 250});
    button(w, Button1, true, 10, 20);
    button(w, Button1, false, 11, 21);
    button(w, Button3, true, 30, 40);
    button(w, Button3, false, 31, 41);
    button(w, Button2, true, 5, 5);  // neither: nothing
    button(w, Button2, false, 5, 5);
    // The exact list also shows that a button event brings no WM_MOUSEMOVE of its own, although
    // the cursor moves.
    ASSERT_EQ(messageCodes(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
    EXPECT_EQ(messages[0].l, MAKELPARAM(10, 20));
    EXPECT_EQ(messages[1].l, MAKELPARAM(11, 21));
    EXPECT_EQ(messages[2].l, MAKELPARAM(30, 40));
    EXPECT_EQ(messages[3].l, MAKELPARAM(31, 41));
    POINT at{};
    GetCursorPos(&at);
    // The last event, even an ignored button's, could set the cursor; here it is at (131, 91), the
    // window's corner (100, 50) plus the (31, 41) of the right button's release.
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(LONG{131}, LONG{91}));  // on the screen

    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.x = 7;
    motion.xmotion.y = 9;
    send(w, motion, PointerMotionMask);
    GetCursorPos(&at);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(LONG{107}, LONG{59}));
    XEvent leave{};
    leave.xcrossing.type = LeaveNotify;
    // X reports a leave when a grab starts although the pointer has not moved, so the mode decides
    // whether it counts.
    leave.xcrossing.mode = NotifyGrab;  // a grab's leave: the pointer stays
    send(w, leave, LeaveWindowMask);
    GetCursorPos(&at);
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(LONG{107}, LONG{59}));
    leave.xcrossing.mode = NotifyNormal;  // left the window: just outside its corner
    send(w, leave, LeaveWindowMask);
    GetCursorPos(&at);
    // One pixel up and left of the corner (100, 50), so that code asking for the cursor finds it
    // outside the window.
    EXPECT_EQ(std::make_pair(at.x, at.y), std::make_pair(LONG{99}, LONG{49}));
}

TEST_F(Presenter, CloseRequestsAndFocusChangesComeInAsMessages) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    HWND a = make({0, 0, 100, 100});
    HWND b = make({200, 0, 300, 100});
    ASSERT_EQ(GetForegroundWindow(), b);
    // The display's own focus events first: b, the foreground window, takes the X11 focus when it is mapped.
    ASSERT_TRUE(pumpUntilXFocusOn(b));
    XSync(other, False);
    presenter.pump(0);
    messages.clear();

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_TAKE_FOCUS", False));
    // With an empty mask, X delivers the event to the client that created the window, whatever
    // that client selected; this is how close requests travel. Which request it is stands in
    // data.l[0].
    send(a, close, NoEventMask);
    EXPECT_TRUE(messages.empty()) << "another protocol: nothing";
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
    send(a, close, NoEventMask);
    EXPECT_EQ(messageCodes(), (std::vector<UINT>{WM_CLOSE}));

    messages.clear();
    focus(a, FocusIn, NotifyGrab, NotifyAncestor);  // a grab's focus: nothing
    EXPECT_EQ(GetForegroundWindow(), b);
    // The focus moves between two windows of the same application, so the foreground changes
    // without a WM_ACTIVATEAPP, as the empty list below confirms.
    focus(a, FocusIn, NotifyNormal, NotifyAncestor);
    EXPECT_EQ(GetForegroundWindow(), a);
    focus(b, FocusOut, NotifyNormal, NotifyAncestor);  // not the foreground window: nothing
    focus(a, FocusOut, NotifyNormal, NotifyInferior);  // into a child of its own: nothing
    focus(a, FocusOut, NotifyGrab, NotifyAncestor);    // a grab: nothing
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(GetForegroundWindow(), a);
    focus(a, FocusOut, NotifyNormal, NotifyAncestor);  // another application took the focus
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    // Losing the focus to another application does produce it, twice for the two windows. The
    // record keeps no handle, so the count is what can be checked.
    EXPECT_EQ(messageCodes(), (std::vector<UINT>{WM_ACTIVATEAPP, WM_ACTIVATEAPP}));
}

TEST_F(Presenter, TheForegroundWindowTakesTheXFocusWhenMapped) {
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    make({0, 0, 100, 100});
    HWND front = make({200, 0, 300, 100});
    ASSERT_EQ(GetForegroundWindow(), front);
    // X gives the focus only to a window that is viewable, which takes a moment after mapping, so
    // this polls instead of checking once.
    EXPECT_TRUE(pumpUntilXFocusOn(front));
}

TEST_F(Presenter, PumpAndRunAdvanceTheWindowSystemsTime) {
    presenter.pump(25);  // not open: nothing
    EXPECT_EQ(sim::now(), 0);
    ASSERT_TRUE(presenter.open(xvfb->display().c_str()));
    presenter.pump(25);
    EXPECT_EQ(sim::now(), 25);
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    // run asks the condition and goes on while it is true. It has to be asked more than three
    // times and 30 ms have to pass, so neither a fast nor a slow machine ends the loop too soon.
    presenter.run([&] { return ++calls <= 3 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30); });
    EXPECT_GT(calls, 3);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Whole milliseconds are counted, so 30 ms of real time may show as 29. The upper bound says
    // that simulated time does not run ahead of the real clock; both start from the 25 pumped
    // before.
    EXPECT_GE(sim::now(), 25 + 29);
    EXPECT_LE(sim::now(), 25 + waited);
}

// The foreign host's service: one presenter for the process, opened on $DISPLAY once a window exists.
TEST(ServeWindows, OpensTheDisplayOnceThereIsAWindowAndStepsTimeAtMostFiftyMilliseconds) {
    if (!kv25test::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    kv25test::XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.running());
    // The service reads the display's name from the environment, so it must be set before the
    // first call that finds a window.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    ASSERT_TRUE(registerRecordingClass());

    // This call sets the starting point and adds no time: the next one measures from here.
    kvwin::x11::serveWindows();  // starts the clock
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    kvwin::x11::serveWindows();  // no window yet: no display, time goes on
    // 120 ms went by, and 50 were added. The remainder is dropped rather than made up later, as
    // the bounds after the next call show.
    EXPECT_EQ(sim::now(), 50) << "a stall advances at most 50 ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kvwin::x11::serveWindows();
    EXPECT_GE(sim::now(), 60);
    // At least the 10 ms slept and at most one full step of 50 come on top of the 50 already
    // there.
    EXPECT_LE(sim::now(), 100);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, 0), &info));
    // 1920 is the width the window system has by itself, so the 640 of the running server has not
    // been taken over yet.
    EXPECT_EQ(info.rcMonitor.right, 1920) << "not opened without a window";

    HWND w = CreateWindowExW(0, L"Recording", L"", WS_POPUP, 10, 10, 100, 80, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(w, SW_SHOWNORMAL);
    // Cleared after showing, so the list compared below holds what the service call itself caused.
    messages.clear();
    const int64_t before = sim::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    kvwin::x11::serveWindows();
    EXPECT_EQ(sim::now(), before + 50);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, 0), &info));
    EXPECT_EQ(std::make_pair(info.rcMonitor.right, info.rcMonitor.bottom), std::make_pair(LONG{640}, LONG{480}));
    EXPECT_EQ(messageCodes(), (std::vector<UINT>{WM_DISPLAYCHANGE})) << "the window hears of the new screen once";
    // The window stands on the display.
    Display* d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);
    // The tree lists the direct children of the root window. Without a window manager, the
    // presenter's window is among them.
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    int found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, children[i], &a);
        // Adds 1 for a window that matches in place, size and being viewable, so the total of 1
        // rules out both a missing and a doubled window.
        found += a.x == 10 && a.y == 10 && a.width == 100 && a.height == 80 && a.map_state == IsViewable;
    }
    if (children) XFree(children);
    XCloseDisplay(d);
    EXPECT_EQ(found, 1);
    messages.clear();
    kvwin::x11::serveWindows();
    EXPECT_TRUE(messages.empty()) << "opened once";
    DestroyWindow(w);
    // Lets the service deal with the destroyed window while the server, a local of this test, is
    // still running.
    kvwin::x11::serveWindows();
    sim::reset();
}

}  // namespace
