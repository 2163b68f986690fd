// The X11 presenter: each visible window of the in-memory window system gets an undecorated X11 window showing its
// screen pixels; X11 keys, buttons, motion, focus and close requests come back in as window messages.
#include "kvwin/X11Presenter.h"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "gmpi/Utf8.h"
#include "kvwin/WinSim.h"

namespace kvwin::x11 {

namespace {

// A failed focus request on a window not yet viewable must not end the process, as Xlib's default handler would.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Letters of either case fold to one code: XK_c and XK_C both give 'A' + 2, which is 'C'. Zero
// means the key has no mapping here, and handleEvents() drops such keys.
UINT virtualKey(KeySym ks) {
    if (ks >= XK_a && ks <= XK_z) return static_cast<UINT>('A' + (ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z) return static_cast<UINT>('A' + (ks - XK_A));
    if (ks >= XK_0 && ks <= XK_9) return static_cast<UINT>('0' + (ks - XK_0));
    switch (ks) {
    case XK_Left:
        return VK_LEFT;
    case XK_Right:
        return VK_RIGHT;
    case XK_Up:
        return VK_UP;
    case XK_Down:
        return VK_DOWN;
    case XK_space:
        return VK_SPACE;
    case XK_Return:
    case XK_KP_Enter:
        return VK_RETURN;
    case XK_Escape:
        return VK_ESCAPE;
    case XK_F10:
        return VK_F10;
    case XK_F11:
        return VK_F11;
    case XK_Shift_L:
    case XK_Shift_R:
        return VK_SHIFT;
    default:
        return 0;
    }
}

// X reports pointer positions relative to the window, while the simulated input takes screen
// positions. With a window at (100, 50), an event at (5, 7) becomes (105, 57).
POINT screenPoint(HWND hwnd, int x, int y) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return POINT{r.left + x, r.top + y};
}

}  // namespace

Presenter::~Presenter() {
    close();
}

// Returns true at once when a display is already open, whatever name is passed. On failure nothing
// but the null display_ has been touched, so the call can be repeated later.
bool Presenter::open(const char* displayName) {
    if (display_) return true;
    display_ = XOpenDisplay(displayName);
    if (!display_) return false;
    XSetErrorHandler(ignoreErrors);
    Bool supported = False;
    // Without this the server sends a release before each repeated press, which would clear
    // keysDown_ and make every repeat look like a fresh press.
    XkbSetDetectableAutoRepeat(display_, True, &supported);  // a held key repeats presses without releases
    deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    const int screen = DefaultScreen(display_);
    const LONG w = DisplayWidth(display_, screen);
    const LONG h = DisplayHeight(display_, screen);
    sim::setMonitors({{RECT{0, 0, w, h}, RECT{0, 0, w, h}}});
    // The callbacks capture this, so they must be withdrawn before the presenter goes away;
    // close() does that.
    sim::setObserver({[this](HWND hwnd) { show(hwnd); }, [this](HWND hwnd) { hide(hwnd); },
                      [this](HWND hwnd) { present(hwnd); }});
    // Windows made visible before the observer was set are picked up here.
    for (HWND hwnd : sim::windows())
        if (IsWindowVisible(hwnd)) show(hwnd);
    return true;
}

// The observer goes first, so no later window change calls back into a presenter without a
// display. The X windows are destroyed while the connection still exists. A second call returns
// early, so the destructor may follow an explicit close().
void Presenter::close() {
    if (!display_) return;
    sim::setObserver({});
    for (auto& [hwnd, xw] : windows_) XDestroyWindow(display_, xw);
    windows_.clear();
    XCloseDisplay(display_);
    display_ = nullptr;
}

unsigned long Presenter::xWindowOf(HWND hwnd) const {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? 0 : it->second;
}

// Searches by value because the map is keyed by HWND. Null is a normal result: events may still be
// queued for a window that hide() has already destroyed.
HWND Presenter::windowOf(unsigned long xWindow) const {
    for (auto& [hwnd, xw] : windows_)
        if (xw == xWindow) return hwnd;
    return nullptr;
}

// Brings the X window in line with the current state of hwnd, whatever changed: it creates, moves,
// resizes or removes as needed.
void Presenter::show(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    // X refuses windows of zero width or height, and a negative size would turn into a huge one in
    // the unsigned casts below.
    if (!IsWindowVisible(hwnd) || sim::isMinimized(hwnd) || w <= 0 || h <= 0) {
        hide(hwnd);
        return;
    }
    auto it = windows_.find(hwnd);
    if (it != windows_.end()) {
        XMoveResizeWindow(display_, it->second, r.left, r.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
        present(hwnd);
        return;
    }
    const int screen = DefaultScreen(display_);
    Window xw = XCreateSimpleWindow(display_, RootWindow(display_, screen), r.left, r.top, static_cast<unsigned>(w),
                                    static_cast<unsigned>(h), 0, BlackPixel(display_, screen),
                                    BlackPixel(display_, screen));
    XSelectInput(display_, xw,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     LeaveWindowMask | FocusChangeMask | ExposureMask | StructureNotifyMask);
    // No frame: the windows are borderless popups.
    struct {
        // Xlib reads format 32 property data as an array of C longs, even where a long has 64
        // bits, so the fields must stay long-sized. The flags value 2 marks only the decorations
        // field as valid, and its 0 asks for none.
        unsigned long flags, functions, decorations;
        long inputMode;
        unsigned long status;
    } motif{2, 0, 0, 0, 0};
    Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, xw, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&motif), 5);
    XSizeHints size{};
    size.flags = PPosition | PSize | USPosition;
    size.x = r.left;
    size.y = r.top;
    size.width = w;
    size.height = h;
    XSetWMNormalHints(display_, xw, &size);
    // Announcing this protocol makes the window manager send a ClientMessage on close instead of
    // cutting the connection.
    Atom protocols[] = {deleteAtom_};
    XSetWMProtocols(display_, xw, protocols, 1);
    const std::string title = gmpi_text::wideToUtf8(sim::windowText(hwnd));
    XStoreName(display_, xw, title.c_str());
    XMapRaised(display_, xw);
    // Nothing is drawn yet: the first pixels go out when the Expose event arrives, and
    // handleEvents() can match that event only through this entry.
    windows_[hwnd] = xw;
    XFlush(display_);
}

void Presenter::hide(HWND hwnd) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    XDestroyWindow(display_, it->second);
    windows_.erase(it);
    XFlush(display_);
}

void Presenter::present(HWND hwnd) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    sim::Screen s = sim::screenOf(hwnd);
    if (s.width <= 0 || s.height <= 0) return;
    const int screen = DefaultScreen(display_);
    // The image borrows the buffer of s without copying it: 24 bits of colour in 32-bit pixels, so
    // a row takes width * 4 bytes.
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(s.pixels.data()), static_cast<unsigned>(s.width),
                                 static_cast<unsigned>(s.height), 32, s.width * 4);
    if (!image) return;
    // In bands of at most 256 KiB: one huge request (a full screen is megabytes) can stall inside a process
    // whose other connections the X server is also feeding, as a plug-in's host is.
    const int bandRows = std::max(1, (256 * 1024) / (s.width * 4));
    // At 1920 x 1080 a row is 7680 bytes, so a band has 34 rows: 31 full bands cover 1054 rows and
    // the last one sends 26. The minimum of one row keeps the loop advancing for extremely wide
    // windows.
    for (int y = 0; y < s.height; y += bandRows)
        XPutImage(display_, it->second, DefaultGC(display_, screen), image, 0, y, 0, y, static_cast<unsigned>(s.width),
                  static_cast<unsigned>(std::min(bandRows, s.height - y)));
    // XDestroyImage() would otherwise free the buffer as well.
    image->data = nullptr;  // the pixels belong to s
    XDestroyImage(image);
    XFlush(display_);
}

void Presenter::handleEvents() {
    while (display_ && XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        HWND hwnd = windowOf(e.xany.window);
        if (!hwnd || !IsWindow(hwnd)) continue;
        switch (e.type) {
        case MapNotify:
            // X rejects a focus request for a window that is not viewable, so the foreground
            // window gets the focus only once it is mapped.
            if (GetForegroundWindow() == hwnd) XSetInputFocus(display_, e.xmap.window, RevertToParent, CurrentTime);
            break;
        case Expose:
            // The count tells how many Expose events are still to follow; present() redraws the
            // whole window, so the last one is enough.
            if (e.xexpose.count == 0) present(hwnd);
            break;
        case KeyPress:
        case KeyRelease: {
            // Index 0 is the unshifted symbol, so Shift+F10 still arrives as F10 and Shift+1 as
            // the digit.
            const UINT vk = virtualKey(XLookupKeysym(&e.xkey, 0));
            if (!vk) break;
            if (e.type == KeyRelease) {
                keysDown_[vk] = false;
                sim::keyUp(vk);
                break;
            }
            if (vk == VK_F10 && (e.xkey.state & ShiftMask)) {
                sim::contextMenuKey();
                break;
            }
            // A held key gives press, press, press, release: repeat is false for the first press
            // and true for the next two, until the release clears the entry.
            const bool repeat = keysDown_[vk];
            keysDown_[vk] = true;
            sim::keyDown(vk, repeat);
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            // X also reports wheel steps as buttons; those and the middle button are ignored.
            if (e.xbutton.button != Button1 && e.xbutton.button != Button3) break;
            const POINT p = screenPoint(hwnd, e.xbutton.x, e.xbutton.y);
            const bool right = e.xbutton.button == Button3;
            if (e.type == ButtonPress)
                sim::buttonDown(p, right);
            else
                sim::buttonUp(p, right);
            break;
        }
        case MotionNotify:
            sim::mouseMove(screenPoint(hwnd, e.xmotion.x, e.xmotion.y));
            break;
        case LeaveNotify:
            // Offset (-1, -1) lies just outside the top left corner, so the simulated pointer
            // leaves the window too. Crossings caused by a pointer grab are skipped.
            if (e.xcrossing.mode == NotifyNormal) sim::mouseMove(screenPoint(hwnd, -1, -1));
            break;
        case FocusIn:
            if (e.xfocus.mode == NotifyNormal && GetForegroundWindow() != hwnd) SetForegroundWindow(hwnd);
            break;
        case FocusOut:
            // NotifyInferior means the focus went to a child of this same window. If another
            // window is already in the foreground, losing the X focus here changes nothing.
            if (e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyInferior && GetForegroundWindow() == hwnd)
                sim::activateOtherApp();
            break;
        case ClientMessage:
            // Only the message is sent; the X window stays until hide() or close() destroys it.
            if (static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom_) SendMessageW(hwnd, WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
    }
}

// Input is delivered before time advances, so whatever the advance triggers already sees the new
// input state.
void Presenter::pump(int64_t elapsedMilliseconds) {
    if (!display_) return;
    handleEvents();
    sim::advance(elapsedMilliseconds);
    XFlush(display_);
}

void Presenter::run(const std::function<bool()>& keepGoing) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    while (display_ && keepGoing()) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 4);  // wakes for input, else often enough for a 16 ms timer
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        // Only whole milliseconds are consumed: after 4.7 ms, 4 are passed on and 0.7 stays for
        // the next round, so the simulated time does not drift. Unlike in serveWindows(), the step
        // has no upper limit.
        last += std::chrono::milliseconds(ms);
        pump(ms);
    }
}

}  // namespace kvwin::x11
