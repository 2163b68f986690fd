// What the window calls need to know of X11 windows (the handles JUCE's peers give): whether one exists, its root
// and its process. Asked through its own XCB connection, whose errors come back as replies, so nothing here touches
// the process-wide Xlib error handler. Without a display every X11 handle is unknown.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "WinState.h"

namespace kvwin::detail {

namespace {

struct Connection {
    std::mutex lock;
    xcb_connection_t* xcb = nullptr;
    std::string display;  // the DISPLAY the connection (or its failure) is for
    bool tried = false;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
};

Connection& connection() {
    static Connection c;
    return c;
}

// The connection for the current DISPLAY, opened once; a failed one is tried again only for another DISPLAY.
xcb_connection_t* open(Connection& c) {
    const char* env = std::getenv("DISPLAY");
    const std::string display = env ? env : "";
    // A connection that broke (its server went away) is opened again.
    if (c.tried && display == c.display && (!c.xcb || !xcb_connection_has_error(c.xcb))) return c.xcb;
    if (c.xcb) xcb_disconnect(c.xcb);
    c.xcb = nullptr;
    c.tried = true;
    c.display = display;
    c.pidAtom = XCB_ATOM_NONE;
    if (display.empty()) return nullptr;
    xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return nullptr;
    }
    c.xcb = x;
    static const char kPid[] = "_NET_WM_PID";
    if (auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, sizeof kPid - 1, kPid), nullptr)) {
        c.pidAtom = reply->atom;
        std::free(reply);
    }
    return x;
}

// X11 window ids are 29-bit resource ids; anything else is no X11 window.
bool plausibleId(HWND hwnd) {
    const auto v = reinterpret_cast<uintptr_t>(hwnd);
    return v != 0 && v <= 0x1FFFFFFFu;
}

xcb_window_t idOf(HWND hwnd) {
    return static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(hwnd));
}

struct TreeStep {
    bool ok = false;
    xcb_window_t root = 0;
    xcb_window_t parent = 0;
};

TreeStep step(xcb_connection_t* x, xcb_window_t w) {
    TreeStep s;
    if (auto* reply = xcb_query_tree_reply(x, xcb_query_tree(x, w), nullptr)) {
        s = {true, reply->root, reply->parent};
        std::free(reply);
    }
    return s;
}

// The _NET_WM_PID that JUCE (and most toolkits) put on top-level windows; 0 when absent.
DWORD pidOf(Connection& c, xcb_connection_t* x, xcb_window_t w) {
    if (c.pidAtom == XCB_ATOM_NONE) return 0;
    DWORD pid = 0;
    auto cookie = xcb_get_property(x, 0, w, c.pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    if (auto* reply = xcb_get_property_reply(x, cookie, nullptr)) {
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
        std::free(reply);
    }
    return pid;
}

// The window's root: the top-most ancestor below the screen's root that carries a process id (the program's own
// window, under any window-manager frame), else the ancestor just below the screen's root. 0 when unknown.
xcb_window_t rootOf(Connection& c, xcb_connection_t* x, xcb_window_t w) {
    xcb_window_t topWithPid = 0, top = 0;
    for (int depth = 0; depth < 64; ++depth) {
        TreeStep s = step(x, w);
        if (!s.ok) return 0;
        if (w == s.root) break;
        top = w;
        if (pidOf(c, x, w) != 0) topWithPid = w;
        if (s.parent == s.root || s.parent == 0) break;
        w = s.parent;
    }
    return topWithPid ? topWithPid : top;
}

// Runs a question on the connection; when the connection turns out broken (a server that went away is noticed only
// on use), opens a new one and asks again.
template <class Question>
auto ask(HWND hwnd, Question question) -> decltype(question(std::declval<Connection&>(), nullptr)) {
    using Answer = decltype(question(std::declval<Connection&>(), nullptr));
    if (!plausibleId(hwnd)) return Answer{};
    auto& c = connection();
    std::lock_guard guard(c.lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        xcb_connection_t* x = open(c);
        if (!x) return Answer{};
        Answer a = question(c, x);
        if (!xcb_connection_has_error(x)) return a;
        c.tried = false;
    }
    return Answer{};
}

}  // namespace

bool nativeWindowExists(HWND hwnd) {
    return ask(hwnd, [&](Connection&, xcb_connection_t* x) { return step(x, idOf(hwnd)).ok; });
}

HWND nativeAncestor(HWND hwnd, UINT flags) {
    return ask(hwnd, [&](Connection& c, xcb_connection_t* x) -> HWND {
        if (flags == GA_PARENT) {
            TreeStep s = step(x, idOf(hwnd));
            if (!s.ok || s.parent == s.root) return nullptr;
            return reinterpret_cast<HWND>(static_cast<uintptr_t>(s.parent));
        }
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(rootOf(c, x, idOf(hwnd))));
    });
}

DWORD nativeProcess(HWND hwnd) {
    return ask(hwnd, [&](Connection& c, xcb_connection_t* x) -> DWORD {
        if (DWORD pid = pidOf(c, x, idOf(hwnd))) return pid;
        // A child window belongs to the process of its root.
        const xcb_window_t root = rootOf(c, x, idOf(hwnd));
        return root ? pidOf(c, x, root) : 0;
    });
}

}  // namespace kvwin::detail
