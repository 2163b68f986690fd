// The on-screen GUI host on X11: window creation, painting through cairo-xlib, pointer, wheel and key delivery.
#include "kvhost/X11Window.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "kvhost/CairoDrawing.h"
#include "kvhost/X11Popups.h"

// After the kit's headers: Xlib defines macros (Bool, Status, None) that would rename the kit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

namespace kvhost {
namespace {

// Ties one X11 window to a GuiHost: X events become pointer, wheel and key calls on the host, and
// frames drawn off screen are copied back to the window. After open has built the window,
// processEvents does the running work: it routes each queued event to a popup or to dispatch, then
// pumps the timers and paints at most once. runUntil repeats that until a condition holds or time
// runs out. syncPopups keeps popups_ in step with the host's pending records, the two being linked
// by serial, so it runs again after anything that may have changed either side.
int32_t modifierFlags(unsigned int state) {
    int32_t f = 0;
    if (state & ShiftMask) f |= gmpi_gui_api::GG_POINTER_KEY_SHIFT;
    if (state & ControlMask) f |= gmpi_gui_api::GG_POINTER_KEY_CONTROL;
    if (state & Mod1Mask) f |= gmpi_gui_api::GG_POINTER_KEY_ALT;
    return f;
}

// X numbers the middle button 2 and the right one 3, hence the swapped order. Other buttons give
// 0, and their press is still delivered, without a button flag.
int32_t buttonFlag(unsigned int button) {
    switch (button) {
        case Button1: return gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON;
        case Button3: return gmpi_gui_api::GG_POINTER_FLAG_SECONDBUTTON;
        case Button2: return gmpi_gui_api::GG_POINTER_FLAG_THIRDBUTTON;
        default: return 0;
    }
}

// The character a key stands for, as the window system's key messages give it (control keys by their ASCII codes).
wchar_t characterOf(XKeyEvent* key) {
    char text[8] = {};
    KeySym sym = NoSymbol;
    const int n = XLookupString(key, text, sizeof text, &sym, nullptr);
    // These keys come first because their symbols lie above 0xFF (Escape is 0xFF1B) and would miss
    // both range tests below.
    switch (sym) {
        case XK_Escape: return 27;
        case XK_Return: case XK_KP_Enter: return 13;
        case XK_BackSpace: return 8;
        case XK_Tab: return 9;
        case XK_Delete: return 127;
        default: break;
    }
    if (sym >= 0x20 && sym <= 0xFF) return static_cast<wchar_t>(sym);  // Latin-1 key symbols are their code points
    // Symbols of the form 0x01000000 plus a code point are Unicode: 0x010020AC gives 0x20AC, the
    // euro sign.
    if ((sym & 0xFF000000) == 0x01000000) return static_cast<wchar_t>(sym & 0x00FFFFFF);
    // Catches keys known only by their text, such as keypad 5 with symbol 0xFFB5 and text "5". The
    // unsigned cast keeps bytes above 0x7F from turning negative.
    if (n == 1) return static_cast<wchar_t>(static_cast<unsigned char>(text[0]));
    return 0;
}

}  // namespace

std::unique_ptr<X11Window> X11Window::open(Display* display, GuiHost& host, unsigned long parent, std::string* error) {
    auto fail = [&](const char* sentence) {
        if (error != nullptr) *error = sentence;
        return std::unique_ptr<X11Window>();
    };
    if (display == nullptr) return fail("No X display is open.");
    if (host.graphics() == nullptr) return fail("The module offers no graphics interface.");
    GmpiDrawing_API::MP1_SIZE desired{};
    host.graphics()->measure({4096.0f, 4096.0f}, &desired);
    // Rounds to the nearest pixel, so 599.6 gives 600. A size below 1, or one that is not a
    // number, falls back to 640 by 480.
    const int w = desired.width >= 1.0f ? static_cast<int>(desired.width + 0.5f) : 640;
    const int h = desired.height >= 1.0f ? static_cast<int>(desired.height + 0.5f) : 480;

    std::unique_ptr<X11Window> win(new X11Window());
    // Set before any step that can fail: a failed open destroys win, and the destructor flushes
    // display_.
    win->display_ = display;
    win->host_ = &host;
    win->width_ = w;
    win->height_ = h;
    const int screen = DefaultScreen(display);
    const Window owner = parent != 0 ? parent : RootWindow(display, screen);
    win->window_ = XCreateSimpleWindow(display, owner, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                       BlackPixel(display, screen), BlackPixel(display, screen));
    if (win->window_ == 0) return fail("The window could not be created.");
    // Selected before mapping, or the first Expose could be missed.
    XSelectInput(display, win->window_,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask);
    if (parent == 0) {
        Atom del = XInternAtom(display, "WM_DELETE_WINDOW", False);
        win->deleteAtom_ = del;
        XSetWMProtocols(display, win->window_, &del, 1);
        XStoreName(display, win->window_, "Korvel2+");
    }
    XMapWindow(display, win->window_);
    cairo_surface_t* s = cairo_xlib_surface_create(display, win->window_, DefaultVisual(display, screen), w, h);
    // cairo reports failure through the status, not a null pointer. The error surface is released
    // here because surface_ does not hold it yet.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return fail("The window's drawing surface could not be created.");
    }
    win->surface_ = s;
    host.graphics()->arrange({0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)});
    XFlush(display);
    return win;
}

X11Window::~X11Window() {
    // Popups go first, while the window they were opened on still exists, and the cairo surface
    // must go before its drawable. The display stays open, as the caller supplied it.
    popups_.clear();
    if (surface_ != nullptr) cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
    if (window_ != 0) XDestroyWindow(display_, window_);
    XFlush(display_);
}

int X11Window::connectionFd() const { return ConnectionNumber(display_); }

// Drawn off screen first, then copied in one operation.
void X11Window::paint() {
    OffscreenSurface frame(width_, height_);
    host_->paint(frame.context());
    frame.copyTo(static_cast<cairo_surface_t*>(surface_));
    XFlush(display_);
    ++paints_;
}

void X11Window::dispatch(const void* raw) {
    // raw must point to an XEvent. The copy gives characterOf the non-const key event that
    // XLookupString takes.
    XEvent e = *static_cast<const XEvent*>(raw);
    gmpi_gui_api::IMpGraphics4* g = host_->graphics();
    switch (e.type) {
        case Expose:
            // count tells how many Expose events are still to follow, so a batch leads to one
            // invalidation, on its last event.
            if (e.xexpose.count == 0) host_->invalidateRect(nullptr);
            break;
        case ButtonPress: {
            const GmpiDrawing_API::MP1_POINT p{static_cast<float>(e.xbutton.x), static_cast<float>(e.xbutton.y)};
            // The X core protocol reports wheel notches as presses of buttons 4 and 5. They leave
            // buttonDown_ alone, and their releases are dropped below, so scrolling during a drag
            // does not end it.
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                g->onMouseWheel(modifierFlags(e.xbutton.state), e.xbutton.button == Button4 ? 120 : -120, p);
                break;
            }
            buttonDown_ = true;
            // Key events follow the input focus, so a click claims it for this window.
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            g->onPointerDown(gmpi_gui_api::GG_POINTER_FLAG_NEW | gmpi_gui_api::GG_POINTER_FLAG_INCONTACT |
                                 buttonFlag(e.xbutton.button) | modifierFlags(e.xbutton.state),
                             p);
            break;
        }
        case ButtonRelease: {
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) break;
            buttonDown_ = false;
            g->onPointerUp(buttonFlag(e.xbutton.button) | modifierFlags(e.xbutton.state),
                           {static_cast<float>(e.xbutton.x), static_cast<float>(e.xbutton.y)});
            break;
        }
        case MotionNotify:
            g->onPointerMove((buttonDown_ ? gmpi_gui_api::GG_POINTER_FLAG_INCONTACT : 0) | modifierFlags(e.xmotion.state),
                             {static_cast<float>(e.xmotion.x), static_cast<float>(e.xmotion.y)});
            break;
        case KeyPress:
            if (host_->keyClient() != nullptr) {
                const wchar_t c = characterOf(&e.xkey);
                if (c != 0) host_->keyClient()->OnKeyPress(c);
            }
            break;
        default: break;
    }
}

unsigned long X11Window::popupWindow(size_t i) const { return i < popups_.size() ? popups_[i]->window() : 0; }

void X11Window::syncPopups() {
    // A snapshot: completePopup below may change the host's list without disturbing the loop. A
    // popup requested during that call is picked up by the next sync.
    std::vector<PopupRecord*> pending = host_->pendingPopups();
    auto recordOf = [&](uint64_t serial) -> PopupRecord* {
        for (PopupRecord* r : pending)
            if (r->serial == serial) return r;
        return nullptr;
    };
    // Completed from elsewhere (or the module went): its window goes.
    popups_.erase(std::remove_if(popups_.begin(), popups_.end(), [&](const auto& p) { return recordOf(p->serial()) == nullptr; }),
                  popups_.end());
    for (PopupRecord* r : pending) {
        const bool shown = std::any_of(popups_.begin(), popups_.end(), [&](const auto& p) { return p->serial() == r->serial; });
        if (shown) continue;
        if (std::unique_ptr<X11Popup> p = X11Popup::open(display_, window_, *r)) popups_.push_back(std::move(p));
        else host_->completePopup(r, -1);  // a popup that cannot be shown is dismissed
    }
}

int X11Window::processEvents() {
    int handled = 0;
    syncPopups();
    // XPending also flushes queued requests, and testing it first keeps XNextEvent from blocking.
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        ++handled;
        const auto owner = std::find_if(popups_.begin(), popups_.end(), [&](const auto& p) { return p->window() == e.xany.window; });
        if (owner == popups_.end()) {
            dispatch(&e);
            syncPopups();  // a press may have opened one
            continue;
        }
        if (!(*owner)->handle(&e)) continue;
        // The user is done: the window goes first, then the module hears the answer (and may open the next one).
        std::unique_ptr<X11Popup> done = std::move(*owner);
        popups_.erase(owner);
        // The answer is copied out because reset destroys the popup that holds it.
        const uint64_t serial = done->serial();
        const int32_t result = done->result, id = done->selectedId;
        const std::string text = done->text;
        done.reset();
        // The record is looked up afresh, and if it has gone the answer is dropped. The loop must
        // stop after completePopup, which may change the list.
        for (PopupRecord* r : host_->pendingPopups())
            if (r->serial == serial) {
                host_->completePopup(r, result, id, text);
                break;
            }
        syncPopups();
    }
    // Timers run before the paint test, so whatever they invalidate is drawn in this same pass.
    host_->pumpTimers();
    if (host_->needsPaint()) paint();
    return handled;
}

bool X11Window::runUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one already met answers true even with a
    // timeout of 0.
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{connectionFd(), POLLIN, 0};
        // Waits 10 ms at most, or 3 if only 3 are left, so timers keep running without X traffic.
        // The result is ignored because Xlib may already hold events that the descriptor no longer
        // shows.
        poll(&fd, 1, static_cast<int>(left < 10 ? left : 10));
        processEvents();
    }
    return true;
}

bool X11Window::saveScreenshot(const std::string& path, std::string* error) const {
    // Waits until the server has carried out all earlier drawing; False keeps the queued events.
    XSync(display_, False);
    // Read from the screen, so that popups over the window show as the user sees them.
    const Window root = DefaultRootWindow(display_);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, root, 0, 0, &rootX, &rootY, &child);
    XWindowAttributes screen{};
    XGetWindowAttributes(display_, root, &screen);
    // XGetImage fails for an area reaching outside the root, so the size is clipped: 800 wide at x
    // 1500 on a 1920 screen reads 420. A window starting left of or above the screen is refused.
    const int w = std::min(width_, screen.width - rootX), h = std::min(height_, screen.height - rootY);
    XImage* image = w > 0 && h > 0 && rootX >= 0 && rootY >= 0
                        ? XGetImage(display_, root, rootX, rootY, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap)
                        : nullptr;
    if (image == nullptr) {
        if (error != nullptr) *error = "The window's picture could not be read.";
        return false;
    }
    OffscreenSurface copy(width_, height_);
    cairo_surface_t* s = copy.surface();
    // cairo requires a flush before its pixels are written directly and mark_dirty afterwards.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        // Forces full opacity and takes the low 24 bits as red, green, blue: 0x00336699 becomes
        // 0xFF336699. This relies on a visual with that layout.
        for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    }
    cairo_surface_mark_dirty(s);
    XDestroyImage(image);
    return copy.writePng(path, error);
}

}  // namespace kvhost
