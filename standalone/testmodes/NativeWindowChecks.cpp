// The editor self-test's native checks through Xlib.
#include "NativeWindowChecks.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // the connection's resource mask
#include <X11/Xutil.h>

namespace kv25standalone {

// Answers geometry questions about X11 windows: plain rectangle tests that need no display, and a
// class that owns one Xlib connection and turns window attributes, tree walks and coordinate
// translation into such rectangles. The class's queries check the connection first and give zero
// or an empty result without one. Right and bottom are position plus size, so they lie one past
// the last pixel.
bool childrenFitClient(const NativeRect& client, const std::vector<NativeRect>& children) {
    bool fit = true;
    for (const NativeRect& c : children)  // every child is measured, also after one failed
        fit = fit && c.left >= 0 && c.top >= 0 && c.right <= client.right + 1 && c.bottom <= client.bottom + 1;
    return fit;
}

// Edges are half-open, so touching is not overlap: a window whose left is 1920 beside a screen
// ending at 1920 passes, since 1920 < 1920 is false. With no screens the answer is true.
bool touchesNoScreen(const NativeRect& w, const std::vector<NativeRect>& screens) {
    for (const NativeRect& s : screens)
        if (w.left < s.right && s.left < w.right && w.top < s.bottom && s.top < w.bottom) return false;
    return true;
}

namespace {

Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;  // a window may go while it is looked at
}

}  // namespace

NativeWindows::NativeWindows() : display_(XOpenDisplay(nullptr)) {
    // The handler applies to the whole process, not to this connection alone; Xlib's default one
    // would end the process on an error such as a bad window.
    if (display_) XSetErrorHandler(ignoreErrors);
}

NativeWindows::~NativeWindows() {
    if (display_) XCloseDisplay(dpy(display_));
}

int NativeWindows::cursorFlags() const {
    if (!display_) return 0;
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    return XQueryPointer(dpy(display_), DefaultRootWindow(dpy(display_)), &root, &child, &rx, &ry, &wx, &wy, &mask)
               ? 1
               : 0;
}

std::vector<uintptr_t> NativeWindows::descendants(uintptr_t window) const {
    return descendants(window, window);
}

std::vector<uintptr_t> NativeWindows::descendants(uintptr_t window, uintptr_t frame) const {
    std::vector<uintptr_t> found;
    if (!display_ || !window) return found;
    // The connection's resource mask tells which X client made a window.
    const uintptr_t clientBits = ~static_cast<uintptr_t>(dpy(display_)->resource_mask);
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy(display_), static_cast<::Window>(window), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        // A window is viewable only when its ancestors are mapped too, so skipping an unmapped one
        // loses no showing window below it.
        if (!XGetWindowAttributes(dpy(display_), children[i], &a) || a.map_state != IsViewable) continue;
        // The frame's own toolkit keeps helper windows in it (a 1 x 1 one at -1, -1 among them); the editor's
        // windows are those another client made.
        if ((children[i] & clientBits) != (frame & clientBits)) found.push_back(children[i]);
        // The walk also goes below the frame's own helpers, and frame stays the starting window,
        // so the client comparison is the same at every depth.
        for (uintptr_t d : descendants(children[i], frame)) found.push_back(d);
    }
    if (children) XFree(children);
    return found;
}

void NativeWindows::repaint(uintptr_t window) const {
    if (!display_) return;
    // Zero width and height reach to the window's far edges, and True makes the server send the
    // exposure events that cause the painting.
    XClearArea(dpy(display_), static_cast<::Window>(window), 0, 0, 0, 0, True);
    XFlush(dpy(display_));
}

NativeRect NativeWindows::clientRect(uintptr_t window) const {
    XWindowAttributes a{};
    if (!display_ || !XGetWindowAttributes(dpy(display_), static_cast<::Window>(window), &a)) return {};
    return {0, 0, a.width, a.height};
}

NativeRect NativeWindows::rectIn(uintptr_t window, uintptr_t child) const {
    XWindowAttributes a{};
    if (!display_ || !XGetWindowAttributes(dpy(display_), static_cast<::Window>(child), &a)) return {};
    int x = 0, y = 0;
    ::Window unused;
    // Only the origin is translated; a 100 x 50 child at 10, 20 gives 10, 20, 110, 70.
    XTranslateCoordinates(dpy(display_), static_cast<::Window>(child), static_cast<::Window>(window), 0, 0, &x, &y,
                          &unused);
    return {x, y, x + a.width, y + a.height};
}

NativeRect NativeWindows::screenRect(uintptr_t window) const {
    if (!display_) return {};
    return rectIn(DefaultRootWindow(dpy(display_)), window);
}

std::vector<NativeRect> NativeWindows::screens() const {
    std::vector<NativeRect> s;
    if (!display_) return s;
    for (int i = 0; i < ScreenCount(dpy(display_)); ++i)
        s.push_back({0, 0, DisplayWidth(dpy(display_), i), DisplayHeight(dpy(display_), i)});
    return s;
}

}  // namespace kv25standalone
