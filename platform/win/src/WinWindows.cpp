// The in-memory window system: classes, windows, activation, focus, capture, timers, monitors and popup menus,
// with messages delivered synchronously inside the calls, as the Windows calls deliver them.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "WinState.h"

namespace kvwin::detail {

// Built on first use and kept for the whole process, so a reference taken once stays valid across
// the messages a call sends.
State& state() {
    static State s;
    return s;
}

namespace {
// Each thread has its own last error, as on Windows.
thread_local DWORD lastError = 0;
// A floor above zero also lets advance() end: with a period of 0 a timer's due time would never
// pass the target.
constexpr int64_t kMinTimerPeriod = 10;  // USER_TIMER_MINIMUM
// A fixed value instead of one from newHandle(), so LoadCursorW gives the same handle on each
// call.
const HCURSOR kArrowCursor = toHandle<HCURSOR>(0x7F00);

// makeWindow inserts at the back, bringToTop moves to the front and destroyNow removes;
// WindowFromPoint searches from the front.
std::vector<HWND>& zOrder() {  // top-level windows, the frontmost last
    static std::vector<HWND> order;
    return order;
}

// Removing before appending keeps each handle in the list once.
void bringToTop(HWND h) {
    auto& z = zOrder();
    z.erase(std::remove(z.begin(), z.end(), h), z.end());
    z.push_back(h);
}

// Calls the window procedure directly and returns its result; an unknown handle, or a foreign
// window without a procedure, gives 0. The procedure may destroy any window, so after a send a
// caller must look its handle up again before it touches a Window pointer.
LRESULT send(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Window* win = findWindow(h);
    if (!win || !win->proc) return 0;
    WNDPROC proc = win->proc;
    return proc(h, msg, w, l);
}

// Both ids must match. Windows made by createForeignWindow carry the ids passed in, which is how
// focus, timers and DestroyWindow come to refuse them.
bool ownThread(const Window& w) {
    return w.thread == GetCurrentThreadId() && w.process == GetCurrentProcessId();
}

LONG width(const RECT& r) {
    return r.right - r.left;
}
LONG height(const RECT& r) {
    return r.bottom - r.top;
}

// The callback is copied before it runs, so an observer that calls setObserver does not destroy
// the function it is running in.
void notifyShown(HWND h) {
    auto& s = state();
    if (s.observer.shown) {
        auto f = s.observer.shown;
        f(h);
    }
}
void notifyHidden(HWND h) {
    auto& s = state();
    if (s.observer.hidden) {
        auto f = s.observer.hidden;
        f(h);
    }
}

// Active window, foreground and z-order change before any message goes out, so handlers already
// see the new state. The old window hears first; its handler may destroy the new window or
// activate another one, hence the second check before WA_ACTIVE is sent. A window that is active
// already gets no message.
void activate(HWND h) {
    auto& s = state();
    if (s.active == h) {
        s.foreground = h;
        return;
    }
    HWND old = s.active;
    s.active = h;
    s.foreground = h;
    if (h) bringToTop(h);
    if (old && findWindow(old)) send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(h));
    if (h && findWindow(h) && s.active == h) send(h, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
}

// Zero inside the rectangle. Right and bottom are exclusive: with edges 0 and 1920, x = 1920 is 1
// away and x = -5 is 5 away. The square is enough for comparing, so no root is taken.
int64_t distanceSquared(const RECT& r, POINT p) {
    int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

// One is added so that the first monitor does not get a null handle; GetMonitorInfoW subtracts it
// again.
HMONITOR monitorHandle(size_t index) {
    return toHandle<HMONITOR>(index + 1);
}

// Picks the monitor when nothing was hit directly. The first in the list counts as primary; flags
// other than the null and primary ones mean the nearest. The strict comparison gives a tie to the
// earlier monitor.
HMONITOR fallback(DWORD flags, POINT p) {
    auto& s = state();
    if (s.monitors.empty() || flags == MONITOR_DEFAULTTONULL) return nullptr;
    if (flags == MONITOR_DEFAULTTOPRIMARY) return monitorHandle(0);
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < s.monitors.size(); ++i) {
        int64_t d = distanceSquared(s.monitors[i].monitor, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return monitorHandle(best);
}

void destroyNow(HWND h);

}  // namespace

// The tap hears each call, whether or not a failure is set. Calls first use up skip, then count:
// with skip 2 and count 1 the first two calls pass, the third fails and later ones pass. Each
// query consumes one step, so a function must ask once per call. Some callers ignore the answer
// and ask only to record the call.
bool failing(std::string_view function) {
    auto& s = state();
    if (s.tap) {
        // Copied so that the tap may replace or clear itself while it runs.
        auto tap = s.tap;
        tap(function);
    }
    auto it = s.failures.find(function);
    if (it == s.failures.end()) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    if (it->second.count > 0) {
        --it->second.count;
        return true;
    }
    return false;
}

// The entry stays in the map after its count has run out, so the error can still be read once
// failing() has used the last failure.
DWORD injectedError(std::string_view function) {
    auto& s = state();
    auto it = s.failures.find(function);
    return it == s.failures.end() ? ERROR_NOT_ENOUGH_MEMORY : it->second.error;
}

// Windows and menus draw from one counter, and reset() does not rewind it, so a stale handle
// cannot come to name a newer window. toHandle shifts the id by four bits: id 1 becomes handle 16.
uint64_t newHandle() {
    return state().nextHandle++;
}

// The pointer is good only until the window is destroyed, which any sent message can cause.
Window* findWindow(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& s = state();
    auto it = s.windows.find(fromHandle(hwnd));
    return it == s.windows.end() ? nullptr : it->second.get();
}

// Matches the pixel buffer to the window's rectangle. Going from 4x3 to 6x2 keeps the 4 left
// columns of the 2 upper rows and leaves the new columns zero.
void resizeScreen(Window& w) {
    // An inverted rectangle counts as empty; a negative size would turn into a huge one in the
    // size_t product below.
    int nw = w.minimized ? 0 : std::max<LONG>(0, width(w.rect));
    int nh = w.minimized ? 0 : std::max<LONG>(0, height(w.rect));
    if (w.minimized) return;  // a minimised window keeps its screen pixels for the restore
    if (nw == w.screenWidth && nh == w.screenHeight) return;
    // Rows lie back to back with the width as stride, so a change of width moves each row after
    // the first and needs a fresh buffer.
    std::vector<uint32_t> next(static_cast<size_t>(nw) * static_cast<size_t>(nh), 0u);
    for (int y = 0; y < std::min(nh, w.screenHeight); ++y)
        for (int x = 0; x < std::min(nw, w.screenWidth); ++x)
            next[static_cast<size_t>(y) * nw + x] = w.screen[static_cast<size_t>(y) * w.screenWidth + x];
    w.screen.swap(next);
    w.screenWidth = nw;
    w.screenHeight = nh;
}

namespace {

// Takes a window down in steps: owned windows, visibility, capture, focus, activation, timers, the
// two destroy messages, and at last the entry itself. Many steps run outside code, so the window
// is looked up by handle again instead of keeping the first pointer.
void destroyNow(HWND h) {
    auto& s = state();
    Window* w = findWindow(h);
    if (!w || w->destroying) return;
    // Set before any message: a handler that destroys the window again returns at the check above,
    // SetFocus refuses the window and paintDirty passes over it.
    w->destroying = true;
    // Owned windows go first.
    std::vector<HWND> owned;
    // The handles are gathered first because destroying a window erases it from the map being
    // walked. The recursion then reaches windows owned by the owned ones.
    for (auto& [id, other] : s.windows)
        if (other->owner == h) owned.push_back(toHandle<HWND>(id));
    for (HWND o : owned) destroyNow(o);
    if ((w = findWindow(h)) && w->visible) {
        w->visible = false;
        notifyHidden(h);
    }
    // The field is cleared before the message, so the handler finds the capture already free; the
    // focus below is treated the same way.
    if (s.capture == h) {
        s.capture = nullptr;
        send(h, WM_CAPTURECHANGED, 0, 0);
    }
    if (s.focus == h) {
        s.focus = nullptr;
        send(h, WM_KILLFOCUS, 0, 0);
    }
    if (s.active == h) {
        Window* self = findWindow(h);
        // Activation passes to the owner if it still exists, otherwise to nobody. Because active
        // is null before activate() runs, the dying window gets no WM_ACTIVATE.
        HWND next = self && findWindow(self->owner) ? self->owner : nullptr;
        s.active = nullptr;
        s.foreground = next;
        if (next) activate(next);
    }
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
                   s.timers.end());
    send(h, WM_DESTROY, 0, 0);
    send(h, WM_NCDESTROY, 0, 0);
    // Handlers of the two messages above can still take the capture, become active or start a
    // timer on this handle. This second round removes such leftovers before the handle dies.
    if (s.focus == h) s.focus = nullptr;
    if (s.active == h) s.active = nullptr;
    if (s.foreground == h) s.foreground = nullptr;
    if (s.capture == h) s.capture = nullptr;
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
                   s.timers.end());
    auto& z = zOrder();
    z.erase(std::remove(z.begin(), z.end(), h), z.end());
    // Done after WM_NCDESTROY, so the last handler can still read the window's properties.
    removeProperties(h);
    // Frees the Window; pointers to it are dead from here on.
    s.windows.erase(fromHandle(h));
}

// Only builds the entry and sends nothing; messages are up to the caller. A null proc makes a
// window that receives none. The window starts hidden and at the back of the z-order until it is
// shown.
HWND makeWindow(const std::wstring& cls, const std::wstring& text, WNDPROC proc, HINSTANCE instance, DWORD exStyle,
                DWORD style, RECT rect, HWND owner, DWORD thread, DWORD process) {
    auto& s = state();
    auto w = std::make_unique<Window>();
    w->className = cls;
    w->text = text;
    w->proc = proc;
    w->instance = instance;
    w->exStyle = exStyle;
    // Visibility lives in the visible field alone, so the stored style does not carry the bit.
    w->style = style & ~WS_VISIBLE;
    w->rect = rect;
    w->owner = owner;
    w->thread = thread;
    w->process = process;
    resizeScreen(*w);
    uint64_t id = newHandle();
    s.windows.emplace(id, std::move(w));
    HWND h = toHandle<HWND>(id);
    zOrder().insert(zOrder().begin(), h);
    return h;
}

}  // namespace
}  // namespace kvwin::detail

using namespace kvwin::detail;

extern "C" {

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}
DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(gettid());
}

// Finds the module that holds an address or, for a null name, the one this function is linked
// into. The output is nulled before the lookup, so the failures after that leave a null handle.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    if (failing("GetModuleHandleExW")) {
        SetLastError(injectedError("GetModuleHandleExW"));
        return FALSE;
    }
    // With this flag moduleName is no string but an address inside the wanted module, and dladdr
    // maps it to the base address.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<const void*>(moduleName), &info) || !info.dli_fbase) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *module = reinterpret_cast<HMODULE>(info.dli_fbase);
        return TRUE;
    }
    if (moduleName) {  // lookup by name is not needed by the game window
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&GetModuleHandleExW), &info);
    *module = reinterpret_cast<HMODULE>(info.dli_fbase);
    return TRUE;
}

// Count and mode are kept per thread, while apartments totals them over all threads. The first
// call on a thread gives S_OK, a nested one with the same mode S_FALSE, and one with another mode
// RPC_E_CHANGED_MODE without being counted. When the count is back at 0 a new mode may be chosen.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    thread_local int count = 0;
    thread_local DWORD mode = 0;
    auto& s = state();
    if (failing("CoInitializeEx")) return static_cast<HRESULT>(injectedError("CoInitializeEx"));
    // The count is a local of this function, so leaving goes through it too, with a special mode
    // value. Leaving more often than entering changes nothing.
    if (coInit == ~0u) {  // CoUninitialize's path
        if (count > 0) {
            --count;
            --s.apartments;
        }
        return S_OK;
    }
    if (count > 0 && mode != coInit) return RPC_E_CHANGED_MODE;
    mode = coInit;
    ++count;
    ++s.apartments;
    return count == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    auto& s = state();
    // The shared path asks failing(), which would use up an injected failure meant for a real
    // CoInitializeEx. Setting the table aside keeps its skip and count values as they were.
    auto saved = s.failures;
    s.failures.clear();  // leaving is never failed by injection
    CoInitializeEx(nullptr, ~0u);
    s.failures = std::move(saved);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (failing("LoadCursorW")) return nullptr;
    // The name is compared as a pointer, because IDC_ARROW is a resource number in pointer form
    // and not readable text.
    if (!instance && name == IDC_ARROW) return kArrowCursor;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    // Asked only for the record: the cursor changes even when a failure is due.
    failing("SetCursor");
    auto& s = state();
    HCURSOR old = s.cursor;
    s.cursor = cursor;
    return old;
}

// A class is identified by name and instance together, so two modules can register the same name.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    auto& s = state();
    if (failing("RegisterClassExW")) {
        SetLastError(injectedError("RegisterClassExW"));
        return 0;
    }
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (auto& c : s.classes)
        if (c.name == wc->lpszClassName && c.instance == wc->hInstance) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    s.classes.push_back({wc->lpszClassName, wc->hInstance, wc->lpfnWndProc, wc->hCursor});
    // The first class gets 0xC001, so a success is never mistaken for the 0 of a failure.
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

// A class can go only when no window with its name and instance is left, so windows must be
// destroyed first.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    auto& s = state();
    if (failing("UnregisterClassW") || !className) return FALSE;
    auto it = std::find_if(s.classes.begin(), s.classes.end(),
                           [&](const WindowClass& c) { return c.name == className && c.instance == instance; });
    if (it == s.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (auto& [id, w] : s.windows)
        if (w->className == className && w->instance == instance) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    s.classes.erase(it);
    return TRUE;
}

// Chooses the class, enters the window in the table and then sends WM_NCCREATE, WM_CREATE, WM_SIZE
// and WM_MOVE before showing it. The window exists from the first message on, so handlers can
// already store user data on its handle. Each of them may also destroy it, hence the repeated
// lookups.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto& s = state();
    if (failing("CreateWindowExW")) {
        SetLastError(injectedError("CreateWindowExW"));
        return nullptr;
    }
    if (!className) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    const WindowClass* cls = nullptr;
    // The first class with the name is taken, and a later one replaces it only if its instance
    // matches. With the name registered for instances 1 and 2, asking with 2 ends at the second,
    // and asking with 3 stays at the first.
    for (auto& c : s.classes)
        if (c.name == className && (c.instance == instance || !cls)) cls = &c;
    // The system's own "STATIC" class is always there.
    static const WindowClass kStatic{L"STATIC", nullptr, DefWindowProcW, nullptr};
    // A registered class of this name wins over the built-in one.
    if (!cls && std::wstring_view(className) == L"STATIC") cls = &kStatic;
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    // HWND_MESSAGE is a marker and not a window, so it must become null before the parent is
    // looked up below.
    if (parent == HWND_MESSAGE) {  // message-only: no owner, never shown
        parent = nullptr;
        style &= ~WS_VISIBLE;
    }
    if (parent && !findWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    RECT rect{x, y, x + std::max(0, width), y + std::max(0, height)};
    HWND h = makeWindow(cls->name, windowName ? windowName : L"", cls->proc, instance, exStyle, style, rect, parent,
                        GetCurrentThreadId(), GetCurrentProcessId());
    // Lives on this stack frame, so a handler may use it only during the two create messages and
    // must copy what it wants to keep, such as param.
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    // A zero answer refuses the window. A procedure that handles this message must return nonzero,
    // as DefWindowProcW does.
    if (!send(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        destroyNow(h);
        return nullptr;
    }
    // Here only -1 refuses; 0 means go on.
    if (findWindow(h) && send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroyNow(h);
        return nullptr;
    }
    if (!findWindow(h)) return nullptr;
    send(h, WM_SIZE, 0, MAKELPARAM(width, height));
    send(h, WM_MOVE, 0, MAKELPARAM(x, y));
    // Tests the local style, since the stored one has lost WS_VISIBLE. ShowWindow then raises the
    // window, tells the observer and activates it.
    if (findWindow(h) && (style & WS_VISIBLE)) ShowWindow(h, SW_SHOWNORMAL);
    return findWindow(h) ? h : nullptr;
}

// Only the thread that created a window may destroy it, and a second call from inside its own
// destruction gives FALSE.
BOOL DestroyWindow(HWND hwnd) {
    if (failing("DestroyWindow")) return FALSE;
    Window* w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!ownThread(*w) || w->destroying) return FALSE;
    destroyNow(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return findWindow(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    Window* w = findWindow(hwnd);
    if (!w) {
        // An X11 window: its process's main thread, whose id is the process id.
        const DWORD pid = nativeProcess(hwnd);
        if (processId) *processId = pid;
        if (!pid) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return pid;
    }
    if (processId) *processId = w->process;
    return w->thread;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    Window* w = findWindow(hwnd);
    if (!w) return nativeAncestor(hwnd, flags);
    // Climbs from owner to owner and stops at a window whose owner is null or gone. For a popup
    // owned by B, which A owns, the answer is A; an unowned window is its own root owner.
    if (flags == GA_ROOTOWNER) {
        HWND h = hwnd;
        while (Window* c = findWindow(h)) {
            if (!findWindow(c->owner)) break;
            h = c->owner;
        }
        return h;
    }
    return flags == GA_PARENT ? nullptr : hwnd;  // every window here is top-level
}

// Several defaults lead to further messages: closing destroys the window, a right button release
// asks for the context menu, and activation brings the focus. A procedure that does not pass these
// messages on loses that follow-up.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = findWindow(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_RBUTTONUP: {
        // The macros keep the sign, so a release left of or above the window, possible under
        // capture, gives negative coordinates. The context menu message carries screen
        // coordinates, hence the conversion.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &p);
        return send(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
    }
    case WM_PAINT: {
        // Beginning and ending a paint without drawing is the usual way to validate a window.
        PAINTSTRUCT ps{};
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        // Only the client area uses the class cursor; the class is found by name, and the first
        // match that has a cursor decides.
        if (LOWORD(lParam) == HTCLIENT) {
            for (auto& c : state().classes)
                if (c.name == w->className && c.cursor) {
                    SetCursor(c.cursor);
                    return TRUE;
                }
        }
        return FALSE;
    case WM_ACTIVATE:
        // The low word holds the activation state. A minimised window gets no focus, and a window
        // that has it already is left alone.
        if (LOWORD(wParam) != WA_INACTIVE && !w->minimized && GetFocus() != hwnd) SetFocus(hwnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return send(hwnd, msg, wParam, lParam);
}

// The handler has finished before this returns, so code that posts in order to act later must cope
// with being called back at once. The handler's result is dropped.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!findWindow(hwnd)) return FALSE;
    send(hwnd, msg, wParam, lParam);  // the single-threaded loop delivers at once
    return TRUE;
}

// Zero is also a valid stored value, and success leaves the last error as it was. To tell the
// cases apart, clear the last error before calling.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Window* w = findWindow(hwnd);
    if (!w || index != GWLP_USERDATA) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->userData;
}

// Returns the value it replaces, which is 0 the first time because userData starts at zero.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    Window* w = findWindow(hwnd);
    if (!w || index != GWLP_USERDATA) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = w->userData;
    w->userData = value;
    return old;
}

// The result tells whether the window was visible before, not whether the call worked. Commands
// other than hide and minimise all show the window and end a minimised state.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
    // Only recorded: a due failure does not stop the window from changing.
    failing("ShowWindow");
    Window* w = findWindow(hwnd);
    if (!w) return FALSE;
    BOOL wasVisible = w->visible;
    if (cmdShow == SW_HIDE) {
        if (w->visible) {
            w->visible = false;
            send(hwnd, WM_SHOWWINDOW, FALSE, 0);
            notifyHidden(hwnd);
        }
        return wasVisible;
    }
    if (cmdShow == SW_MINIMIZE) {
        // A minimised window still counts as visible; the minimized flag is what takes it out of
        // hit testing and painting.
        w->visible = true;
        if (!w->minimized) {
            w->minimized = true;
            send(hwnd, WM_SIZE, 1 /* SIZE_MINIMIZED */, 0);
            // Off the screen until restored, as on the desktop.
            if (findWindow(hwnd)) notifyHidden(hwnd);
        }
        return wasVisible;
    }
    bool restore = w->minimized;
    w->minimized = false;
    if (!w->visible) {
        w->visible = true;
        w->dirty = true;
        send(hwnd, WM_SHOWWINDOW, TRUE, 0);
    }
    // Minimising sent a size of zero, so restoring must send the real size again and ask for a
    // repaint.
    if ((w = findWindow(hwnd)) && restore) {
        w->dirty = true;
        send(hwnd, WM_SIZE, 0, MAKELPARAM(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top));
    }
    if ((w = findWindow(hwnd))) {
        bringToTop(hwnd);
        notifyShown(hwnd);
        // A window with this style is raised and reported as shown, but the active window stays as
        // it is.
        if (!(w->exStyle & 0x08000000u /* WS_EX_NOACTIVATE */)) activate(hwnd);
    }
    return wasVisible;
}

// Works out the new rectangle, stores it and only then sends messages, so handlers read the final
// position. The window to insert after is ignored: without SWP_NOZORDER the window goes to the
// front.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (failing("SetWindowPos")) return FALSE;
    Window* w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT old = w->rect;
    RECT next = old;
    if (!(flags & SWP_NOMOVE)) {
        // Right and bottom shift by the same distance as left and top, so the size stays. Moving
        // 10..110 to x = 30 adds 20 to the right edge and gives 30..130. They must change before
        // left and top are overwritten.
        next.right += x - next.left;
        next.bottom += y - next.top;
        next.left = x;
        next.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        next.right = next.left + std::max(0, cx);
        next.bottom = next.top + std::max(0, cy);
    }
    w->rect = next;
    // WM_SIZE and WM_MOVE go out only for a real change, so repeating a position sends neither.
    bool resized = width(next) != width(old) || height(next) != height(old);
    bool moved = next.left != old.left || next.top != old.top;
    if (resized || (flags & SWP_FRAMECHANGED)) w->dirty = true;
    // Must come before WM_SIZE, so that a handler drawing at once finds a buffer of the new size.
    resizeScreen(*w);
    if (!(flags & SWP_NOZORDER)) bringToTop(hwnd);
    if (resized) send(hwnd, WM_SIZE, 0, MAKELPARAM(width(next), height(next)));
    if (moved && findWindow(hwnd)) send(hwnd, WM_MOVE, 0, MAKELPARAM(next.left, next.top));
    if ((w = findWindow(hwnd)) && w->visible) {
        notifyShown(hwnd);
        if (!(flags & SWP_NOACTIVATE)) activate(hwnd);
    }
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    Window* w = findWindow(hwnd);
    if (!w || !rect || failing("GetWindowRect")) return FALSE;
    *rect = w->rect;
    return TRUE;
}

// The origin is always 0,0, and the size is that of the window, since there is no frame. A
// minimised window reports an empty area.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
    Window* w = findWindow(hwnd);
    if (!w || !rect || failing("GetClientRect")) return FALSE;
    *rect = w->minimized ? RECT{0, 0, 0, 0} : RECT{0, 0, width(w->rect), height(w->rect)};
    return TRUE;
}

// With the window at 100,50 the client point 5,5 becomes 105,55.
BOOL ClientToScreen(HWND hwnd, POINT* point) {
    Window* w = findWindow(hwnd);
    if (!w || !point || failing("ClientToScreen")) return FALSE;
    point->x += w->rect.left;
    point->y += w->rect.top;
    return TRUE;
}

// Simulated mouse input converts its points through here too, so it shows up in the tap and counts
// towards injected failures.
BOOL ScreenToClient(HWND hwnd, POINT* point) {
    Window* w = findWindow(hwnd);
    if (!w || !point || failing("ScreenToClient")) return FALSE;
    point->x -= w->rect.left;
    point->y -= w->rect.top;
    return TRUE;
}

HWND WindowFromPoint(POINT point) {
    auto& z = zOrder();
    // Walks from the frontmost window back; hidden and minimised windows let the point through to
    // those behind them.
    for (auto it = z.rbegin(); it != z.rend(); ++it) {
        Window* w = findWindow(*it);
        if (w && w->visible && !w->minimized && PtInRect(&w->rect, point)) return *it;
    }
    return nullptr;
}

// Left and top belong to the rectangle, right and bottom do not. Adjacent rectangles never share a
// point, and an empty one contains none.
BOOL PtInRect(const RECT* rect, POINT point) {
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

// The rectangle is ignored and the whole window marked. Several calls before the next paintDirty()
// lead to a single WM_PAINT.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    failing("InvalidateRect");
    Window* w = findWindow(hwnd);
    if (!w) return FALSE;
    w->dirty = true;
    return TRUE;
}

// Answers only for the calling thread's own window, unlike GetForegroundWindow below, which
// reports a window of any thread.
HWND GetActiveWindow() {
    Window* w = findWindow(state().active);
    return w && ownThread(*w) ? state().active : nullptr;
}

HWND GetForegroundWindow() {
    return findWindow(state().foreground) ? state().foreground : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (failing("SetForegroundWindow")) return FALSE;
    Window* w = findWindow(hwnd);
    if (!w || !ownThread(*w)) return FALSE;
    activate(hwnd);
    return TRUE;
}

HWND GetFocus() {
    Window* w = findWindow(state().focus);
    return w && ownThread(*w) ? state().focus : nullptr;
}

// Moves the focus and activates the window first if needed. The loser gets WM_KILLFOCUS before the
// winner gets WM_SETFOCUS, and the result is the former holder.
HWND SetFocus(HWND hwnd) {
    auto& s = state();
    if (failing("SetFocus")) return nullptr;
    HWND old = s.focus;
    if (!hwnd) {
        s.focus = nullptr;
        if (old) send(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    Window* w = findWindow(hwnd);
    if (!w || !ownThread(*w) || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (s.focus == hwnd) return hwnd;
    if (s.active != hwnd) activate(hwnd);  // activation may already have moved the focus here
    // Activation sends WM_ACTIVATE, whose default handling calls SetFocus again. That inner call
    // completes the change, so the outer one must stop here or the messages would go out twice.
    if (s.focus == hwnd || !findWindow(hwnd)) return old;
    // Read again, because handlers run during activation may have moved the focus.
    old = s.focus;
    s.focus = hwnd;
    if (old) send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The handler that lost the focus may have given it to another window; then this one must not
    // be told that it has it.
    if (s.focus == hwnd) send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetCapture() {
    return findWindow(state().capture) ? state().capture : nullptr;
}

// An unknown handle leaves the capture where it is. Taking it again for the same window sends
// nothing.
HWND SetCapture(HWND hwnd) {
    auto& s = state();
    failing("SetCapture");
    HWND old = GetCapture();
    if (!findWindow(hwnd)) return old;
    s.capture = hwnd;
    if (old && old != hwnd) send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    auto& s = state();
    if (failing("ReleaseCapture")) return FALSE;
    HWND old = GetCapture();
    // Cleared before the message, so a handler that calls ReleaseCapture again finds no holder and
    // the messages do not repeat.
    s.capture = nullptr;
    if (old) send(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

BOOL GetCursorPos(POINT* point) {
    if (!point || failing("GetCursorPos")) return FALSE;
    *point = state().cursorPos;
    return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* event) {
    if (failing("TrackMouseEvent")) return FALSE;
    if (!event || event->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Window* w = findWindow(event->hwndTrack);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Tracking lasts for one leave: leaveOthers clears it before it sends WM_MOUSELEAVE, and the
    // window has to ask again.
    if (event->dwFlags & TME_LEAVE) w->trackLeave = !(event->dwFlags & TME_CANCEL);
    return TRUE;
}

// Timers run on the simulated clock and fire only inside advance(). At time 100 an elapse of 5 is
// raised to a period of 10 and falls due at 110. The callback argument is ignored; timers arrive
// as WM_TIMER.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void*) {
    auto& s = state();
    if (failing("SetTimer")) return 0;
    Window* w = findWindow(hwnd);
    if (!w || !ownThread(*w)) return 0;
    int64_t period = std::max<int64_t>(kMinTimerPeriod, elapse);
    // The same window and id restart the existing timer from now, and it keeps its place in the
    // creation order.
    for (auto& t : s.timers)
        if (t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.due = s.now + period;
            return id;
        }
    s.timers.push_back({hwnd, id, period, s.now + period, s.timerOrder++});
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto& s = state();
    if (failing("KillTimer")) return FALSE;
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == s.timers.end()) return FALSE;
    s.timers.erase(it);
    return TRUE;
}

// Takes the monitor with the largest overlap. With monitors at 0..1920 and 1920..3840, a rectangle
// from 1800 to 2400 covers 120 columns of the first and 480 of the second, so the second wins.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    auto& s = state();
    if (!rect) return nullptr;
    int64_t bestArea = 0;
    size_t best = 0;
    for (size_t i = 0; i < s.monitors.size(); ++i) {
        const RECT& m = s.monitors[i].monitor;
        int64_t w = std::min(m.right, rect->right) - std::max(m.left, rect->left);
        int64_t h = std::min(m.bottom, rect->bottom) - std::max(m.top, rect->top);
        // Both spans must be positive: a rectangle that misses a monitor in both directions has
        // two negative spans, whose product would look like an area.
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = i;
        }
    }
    if (bestArea > 0) return monitorHandle(best);
    // Without any overlap the centre of the rectangle decides.
    return fallback(flags, POINT{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2});
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    auto& s = state();
    for (size_t i = 0; i < s.monitors.size(); ++i)
        if (PtInRect(&s.monitors[i].monitor, point)) return monitorHandle(i);
    return fallback(flags, point);
}

// For an unknown window the point 0,0 stands in.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    Window* w = findWindow(hwnd);
    if (!w) return fallback(flags, POINT{0, 0});
    return MonitorFromRect(&w->rect, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    auto& s = state();
    if (failing("GetMonitorInfoW") || s.monitorInfoFails) return FALSE;
    // A monitor handle is just a position in the list counted from 1, so after setMonitors() the
    // same handle can mean another monitor. A null handle gives 0 and is refused.
    uint64_t index = fromHandle(monitor);
    if (!info || info->cbSize < sizeof(MONITORINFO) || index < 1 || index > s.monitors.size()) return FALSE;
    info->rcMonitor = s.monitors[index - 1].monitor;
    info->rcWork = s.monitors[index - 1].work;
    info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

HMENU CreatePopupMenu() {
    if (failing("CreatePopupMenu")) return nullptr;
    uint64_t id = newHandle();
    // The subscript alone creates the empty menu. It counts as live until DestroyMenu or reset().
    state().menus[id];
    return toHandle<HMENU>(id);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    auto& s = state();
    auto it = s.menus.find(fromHandle(menu));
    if (it == s.menus.end() || failing("AppendMenuW")) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // A separator loses its id and text, and a null text is stored as an empty one.
    it->second.push_back({flags, (flags & MF_SEPARATOR) ? 0 : id, (flags & MF_SEPARATOR) || !text ? L"" : text});
    return TRUE;
}

// Shows nothing: the chooser set by setMenuChooser stands for the user and returns the id picked.
// Without a chooser the menu counts as dismissed.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
    auto& s = state();
    auto it = s.menus.find(fromHandle(menu));
    if (it == s.menus.end() || !findWindow(hwnd) || failing("TrackPopupMenu")) return FALSE;
    // Copied because the capture handler and the chooser may change or destroy the menu while it
    // is open.
    std::vector<kvwin::sim::MenuItem> items = it->second;
    // The menu's modal loop takes the capture from whoever holds it.
    if (HWND holder = GetCapture()) {
        s.capture = nullptr;
        send(holder, WM_CAPTURECHANGED, 0, 0);
    }
    UINT_PTR chosen = 0;
    if (s.chooser) {
        auto chooser = s.chooser;
        chosen = chooser(hwnd, POINT{x, y}, items);
    }
    bool valid = false;
    // Only the id of an entry that is no separator counts as a choice. Zero means dismissed, so an
    // entry with id 0 cannot be chosen.
    for (auto& item : items)
        if (!(item.flags & MF_SEPARATOR) && item.id == chosen) valid = chosen != 0;
    if (!valid) chosen = 0;
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
    return state().menus.erase(fromHandle(menu)) ? TRUE : FALSE;
}

}  // extern "C"

namespace kvwin::sim {

namespace {

// The casts to short keep negative positions intact in the 16-bit halves. With the window's left
// edge at 100, screen x = 90 gives -10, which GET_X_LPARAM reads back as -10.
LPARAM clientPoint(HWND h, POINT screen) {
    POINT p = screen;
    ScreenToClient(h, &p);
    return MAKELPARAM(static_cast<short>(p.x), static_cast<short>(p.y));
}

// The capture holder gets the pointer wherever it is; otherwise the frontmost window under the
// point does.
HWND pointerTarget(POINT screen) {
    HWND capture = GetCapture();
    return capture ? capture : WindowFromPoint(screen);
}

// Sends WM_MOUSELEAVE to tracking windows the pointer is no longer in, except the capture holder.
// Handles are gathered first, since a handler may destroy windows and so change the map.
void leaveOthers(POINT screen, HWND target) {
    auto& s = state();
    std::vector<HWND> leaving;
    for (auto& [id, w] : s.windows) {
        HWND h = toHandle<HWND>(id);
        bool inside = h == target && PtInRect(&w->rect, screen);
        if (w->trackLeave && !inside && GetCapture() != h) leaving.push_back(h);
    }
    for (HWND h : leaving)
        if (Window* w = findWindow(h)) {
            // Cleared before sending, so a handler that asks for tracking again keeps it.
            w->trackLeave = false;
            send(h, WM_MOUSELEAVE, 0, 0);
        }
}

}  // namespace

// Failures and callbacks go first, so the teardown is neither failed on purpose nor observed.
// Windows are destroyed while classes and menus still exist, because their handlers may use them.
// The apartment count is kept: it follows the threads' own counts, which cannot be cleared from
// here.
void reset() {
    auto& s = state();
    s.failures.clear();
    s.tap = nullptr;
    s.chooser = nullptr;
    s.observer = {};
    std::vector<HWND> all;
    for (auto& [id, w] : s.windows) all.push_back(toHandle<HWND>(id));
    for (HWND h : all) {
        Window* w = findWindow(h);
        // Destroying an owner has already removed the windows it owns.
        if (!w) continue;
        // Only windows of this thread get the full run of destroy messages; foreign ones and those
        // of other threads are just dropped.
        if (w->proc && w->thread == GetCurrentThreadId())
            destroyNow(h);
        else
            s.windows.erase(fromHandle(h));
    }
    s.windows.clear();
    zOrder().clear();
    s.classes.clear();
    s.timers.clear();
    s.menus.clear();
    s.focus = s.active = s.foreground = s.capture = nullptr;
    s.cursor = nullptr;
    s.cursorPos = {0, 0};
    s.now = 0;
    s.monitorInfoFails = false;
    s.clientAreaAnimation = true;
    // One monitor whose work area is 40 pixels shorter at the bottom. The list is empty before the
    // first reset() or setMonitors(), and monitor lookups then give null.
    s.monitors = {{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
    resetGdi();
    resetDirect2D();
}

void setMonitors(const std::vector<MonitorSpec>& monitors) {
    state().monitors = monitors;
}
void setMonitorInfoFails(bool fails) {
    state().monitorInfoFails = fails;
}

// Replaces an earlier entry for the same function, including what was left of its counts.
void failCall(std::string_view function, int count, int skip, DWORD error) {
    state().failures[std::string(function)] = {skip, count, error};
}
void clearFailures() {
    state().failures.clear();
}
void setCallTap(std::function<void(std::string_view)> tap) {
    state().tap = std::move(tap);
}

Counts liveCounts() {
    auto& s = state();
    Counts c;
    // Foreign windows have no procedure and are left out, so the count covers only windows that
    // can receive messages.
    for (auto& [id, w] : s.windows)
        if (w->proc) ++c.windows;
    c.classes = static_cast<int>(s.classes.size());
    c.dcs = liveDcs();
    c.bitmaps = liveBitmaps();
    c.brushes = liveBrushes();
    c.menus = static_cast<int>(s.menus.size());
    c.timers = static_cast<int>(s.timers.size());
    c.apartments = s.apartments;
    return c;
}

int64_t now() {
    return state().now;
}

// Gathers the windows first, as painting may create or destroy some. Hidden and minimised ones
// stay dirty until they can be seen. An invalidation made by a handler during its own paint is
// cleared with the rest.
void paintDirty() {
    auto& s = state();
    std::vector<HWND> dirty;
    for (auto& [id, w] : s.windows)
        if (w->dirty && w->visible && !w->minimized && !w->destroying && w->proc) dirty.push_back(toHandle<HWND>(id));
    for (HWND h : dirty) {
        Window* w = findWindow(h);
        if (!w || !w->dirty) continue;
        send(h, WM_PAINT, 0, 0);
        if ((w = findWindow(h))) w->dirty = false;  // an unhandled paint validates, as DefWindowProc's does
    }
}

bool isDirty(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w && w->dirty;
}

// Runs the clock forward and fires due timers in order of time. With periods 10 and 25 both
// started at 0, advance(30) fires at 10, 20, 25 and 30. The list is searched afresh after each
// message, because handlers may add, restart or kill timers; one added on the way still fires if
// it falls due by the target.
void advance(int64_t milliseconds) {
    auto& s = state();
    const int64_t target = s.now + std::max<int64_t>(0, milliseconds);
    for (;;) {
        const Timer* next = nullptr;
        for (auto& t : s.timers)
            if (t.due <= target && (!next || t.due < next->due || (t.due == next->due && t.order < next->order)))
                next = &t;
        if (!next) break;
        // Handle and id are copied and the next due time is set before the send, since a handler
        // that adds or kills a timer can leave the pointer dangling.
        HWND h = next->hwnd;
        UINT_PTR id = next->id;
        s.now = std::max(s.now, next->due);
        const_cast<Timer*>(next)->due += next->period;
        send(h, WM_TIMER, id, 0);
        // Painting after each timer shows every step of an animation, not just the last.
        paintDirty();
    }
    s.now = target;
    paintDirty();
}

void keyDown(UINT virtualKey, bool repeat) {
    // The low word is a repeat count of 1, and bit 30 says the key was down already. Without a
    // focused window of this thread the key is lost.
    if (HWND focus = GetFocus()) send(focus, WM_KEYDOWN, virtualKey, 1 | (repeat ? (LPARAM{1} << 30) : 0));
}

void keyUp(UINT virtualKey) {
    // Bits 30 and 31 are both set on a release: the key was down and is now going up.
    if (HWND focus = GetFocus()) send(focus, WM_KEYUP, virtualKey, 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31));
}

// The window left behind hears before the new one gets its cursor query and the move. Under
// capture the cursor query is left out, as on Windows.
void mouseMove(POINT screen) {
    auto& s = state();
    s.cursorPos = screen;
    HWND target = pointerTarget(screen);
    leaveOthers(screen, target);
    if (!target) return;
    if (!GetCapture()) send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    if (findWindow(target)) send(target, WM_MOUSEMOVE, 0, clientPoint(target, screen));
}

void buttonDown(POINT screen, bool right) {
    auto& s = state();
    s.cursorPos = screen;
    HWND target = pointerTarget(screen);
    if (!target) return;
    if (!GetCapture() && s.active != target) activate(target);  // a click activates, as WM_MOUSEACTIVATE does
    // Activation runs handlers that may have destroyed the target.
    if (findWindow(target))
        send(target, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? 2 : 1, clientPoint(target, screen));
}

// Sends only the button message; the context menu after a right click comes from DefWindowProcW,
// if the window passes the message on.
void buttonUp(POINT screen, bool right) {
    state().cursorPos = screen;
    HWND target = pointerTarget(screen);
    if (target) send(target, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, clientPoint(target, screen));
}

void contextMenuKey() {
    // The position -1,-1 tells the handler that the menu was asked for by keyboard, so it must
    // pick a place itself.
    if (HWND focus = GetFocus()) send(focus, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(focus), MAKELPARAM(-1, -1));
}

// All windows of this thread hear WM_ACTIVATEAPP while the old active window and focus are still
// in place. The fields are then cleared before the two last messages, so their handlers see that
// nothing here is active.
void activateOtherApp() {
    auto& s = state();
    std::vector<HWND> mine;
    for (auto& [id, w] : s.windows)
        if (w->proc && ownThread(*w)) mine.push_back(toHandle<HWND>(id));
    for (HWND h : mine) send(h, WM_ACTIVATEAPP, FALSE, 0);
    HWND oldActive = s.active;
    HWND oldFocus = s.focus;
    s.active = s.foreground = s.focus = nullptr;
    if (oldActive) send(oldActive, WM_ACTIVATE, WA_INACTIVE, 0);
    if (oldFocus) send(oldFocus, WM_KILLFOCUS, 0, 0);
}

void takeCapture(HWND hwnd) {
    SetCapture(hwnd);
}

// Reports the size of the first monitor at 32 bits per pixel. setMonitors() sends nothing itself,
// so it has to be called before this.
void displayChange() {
    auto& s = state();
    std::vector<HWND> mine;
    for (auto& [id, w] : s.windows)
        if (w->proc) mine.push_back(toHandle<HWND>(id));
    LONG w = s.monitors.empty() ? 0 : width(s.monitors[0].monitor);
    LONG h = s.monitors.empty() ? 0 : height(s.monitors[0].monitor);
    for (HWND hw : mine) send(hw, WM_DISPLAYCHANGE, 32, MAKELPARAM(w, h));
}

// The window is not resized here; its handler has to apply the suggested rectangle, which is valid
// only during the message.
void dpiChange(HWND hwnd, RECT suggested, UINT dpi) {
    send(hwnd, WM_DPICHANGED, MAKELPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// A window that takes up screen space but receives no messages. It is made visible directly, so
// neither observer nor activation takes part, and it lies at the back of the z-order.
HWND createForeignWindow(DWORD threadId, DWORD processId, RECT rect) {
    HWND h = makeWindow(L"Foreign", L"", nullptr, nullptr, 0, WS_POPUP, rect, nullptr, threadId, processId);
    findWindow(h)->visible = true;
    return h;
}

namespace {
LRESULT plainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcW(h, m, w, l);
}
}  // namespace

// Goes through ShowWindow, so the new window comes to the front, is reported to the observer and
// becomes active.
HWND createPlainWindow(RECT rect, HWND owner) {
    HWND h = makeWindow(L"Plain", L"", plainProc, nullptr, 0, WS_POPUP, rect, owner, GetCurrentThreadId(),
                        GetCurrentProcessId());
    ShowWindow(h, SW_SHOWNORMAL);
    return h;
}

void setMenuChooser(std::function<UINT_PTR(HWND, POINT, const std::vector<MenuItem>&)> chooser) {
    state().chooser = std::move(chooser);
}

// Returns a copy, which later painting does not change. The top byte of each pixel is cleared so
// that comparisons see only the colour; an unknown window gives an empty screen.
Screen screenOf(HWND hwnd) {
    Screen out;
    if (Window* w = findWindow(hwnd)) {
        out.width = w->screenWidth;
        out.height = w->screenHeight;
        out.pixels = w->screen;
        for (auto& p : out.pixels) p &= 0x00FFFFFFu;
    }
    return out;
}

bool isMinimized(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w && w->minimized;
}

// The map is sorted by id, so the handles come in order of creation, foreign windows included.
std::vector<HWND> windows() {
    std::vector<HWND> out;
    for (auto& [id, w] : state().windows) out.push_back(toHandle<HWND>(id));
    return out;
}

std::wstring windowText(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w ? w->text : L"";
}
std::wstring windowClass(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w ? w->className : L"";
}
// Does not contain WS_VISIBLE, whatever the window was created with; ask IsWindowVisible for that.
DWORD windowStyle(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w ? w->style : 0;
}
DWORD windowExStyle(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w ? w->exStyle : 0;
}
HWND windowOwner(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w ? w->owner : nullptr;
}
HCURSOR currentCursor() {
    return state().cursor;
}
bool leaveTracked(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w && w->trackLeave;
}

void setObserver(Observer observer) {
    state().observer = std::move(observer);
}

}  // namespace kvwin::sim
