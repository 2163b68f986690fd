// The game window: its state, window procedure, placement, full screen, menu and closing; the two GDI frame
// buffers with the letterbox and the placeholder; and the message handler that turns input into keys and points.
#include "game/TetrisPlatform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv25 {

namespace {

// Runs a Win32 popup window that shows the game's picture and passes input back through callbacks.
// gameWindowProc finds the Impl behind a window and hands it the message. A timer message runs
// tick, which calls onTick, lets onFrame fill the frame, fits it into the back buffer and swaps
// that to the front; paint then copies the front buffer to the screen. Mouse points are turned
// into units of the 588 x 656 picture. A callback may close the window, so tick, setFullScreen and
// showContextMenu compare the handle again after calling one. Windows must be destroyed on the
// thread that made them, so calls belong on that thread.
constexpr int kFrameWidth = 588;  // the game picture's logical size
constexpr int kFrameHeight = 656;
constexpr int kWorkMargin = 32;   // 16 pixels each side of the work area
// At this limit a 32-bit buffer takes 8192 x 8192 x 4 bytes, which is 256 MiB and still fits an
// int.
constexpr int kMaxDib = 8192;
constexpr wchar_t kPlaceholderText[] = L"Game rendering unavailable. Press Esc to close.";
constexpr int kPlaceholderLength = 47;
// Keeps the count given to TextOutW in step with the text; the minus one drops the terminating
// zero.
static_assert(sizeof(kPlaceholderText) / sizeof(wchar_t) - 1 == kPlaceholderLength);

// Numbered from 1 because TrackPopupMenu with TPM_RETURNCMD answers 0 when the menu is dismissed.
enum MenuCommand : UINT_PTR { kMenuPause = 1, kMenuFullScreen = 2, kMenuClose = 3 };

// Finds the module by an address inside it, because in a DLL GetModuleHandle(nullptr) would name
// the host's executable instead. The reference count stays unchanged, so nobody has to free the
// handle.
HINSTANCE gameModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&gameWindowProc), &module);
    return module;
}

BITMAPINFO dibInfo(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows run top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row takes width x 4 bytes, already a multiple of four, so rows follow one
    // another without padding, just as TetrisFrame's pixels do.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

bool validSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxDib && height <= kMaxDib;
}

// One GDI drawing buffer: a memory device context with a top-down 32-bit DIB section selected into it.
struct DibSurface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the device context was created with. It is selected back before ours is deleted,
    // because a bitmap still selected into a context cannot be deleted.
    HGDIOBJ previous = nullptr;
    // Memory that belongs to the DIB section and goes with the bitmap; it is not freed separately.
    void* bits = nullptr;
    int width = 0;
    int height = 0;

    DibSurface() = default;
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;
    ~DibSurface() { destroy(); }

    // Deselects, then deletes the bitmap and the context. Nulling the fields lets the destructor
    // follow an explicit call without freeing anything twice.
    void destroy() noexcept {
        if (dc && previous && previous != HGDI_ERROR) SelectObject(dc, previous);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        dc = nullptr;
        bitmap = nullptr;
        previous = nullptr;
        bits = nullptr;
        width = height = 0;
    }

    // Makes the buffer w x h, or keeps the current one when the size already matches. A
    // replacement is built completely before the old handles are given up, so every failure
    // answers false and leaves the surface as it was. A kept buffer still holds its earlier
    // picture, which is why callers paint it black first.
    bool ensure(int w, int h) {
        if (dc && width == w && height == h) return true;
        if (!validSize(w, h)) return false;
        HDC newDc = CreateCompatibleDC(nullptr);
        if (!newDc) return false;
        BITMAPINFO info = dibInfo(w, h);
        void* newBits = nullptr;
        HBITMAP newBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &newBits, nullptr, 0);
        if (!newBitmap || !newBits) {
            if (newBitmap) DeleteObject(newBitmap);
            DeleteDC(newDc);
            return false;
        }
        HGDIOBJ replaced = SelectObject(newDc, newBitmap);
        if (!replaced || replaced == HGDI_ERROR) {
            DeleteObject(newBitmap);
            DeleteDC(newDc);
            return false;
        }
        // Takes over the current handles and leaves nulls here for the new ones to fill.
        DibSurface old;
        swapWith(old);
        dc = newDc;
        bitmap = newBitmap;
        previous = replaced;
        bits = newBits;
        width = w;
        height = h;
        return true;  // old is released here, as a destroyed buffer is
    }

    // Trades handles, not pixels, so bringing the back buffer to the front costs the same at any
    // size and cannot fail halfway.
    void swapWith(DibSurface& other) noexcept {
        std::swap(dc, other.dc);
        std::swap(bitmap, other.bitmap);
        std::swap(previous, other.previous);
        std::swap(bits, other.bits);
        std::swap(width, other.width);
        std::swap(height, other.height);
    }
};

// The largest 588 : 656 rectangle centred in the client area; the rest is black bars.
RECT fitFrameRect(int width, int height) {
    // The smaller ratio wins, so neither side overflows. A 1920 x 1080 client gives min(1.646,
    // 3.265) = 1.646, hence a picture of 968 x 1080 with its left edge at 476.
    const double scale = std::min(static_cast<double>(height) / kFrameHeight, static_cast<double>(width) / kFrameWidth);
    const int w = static_cast<int>(std::lround(scale * kFrameWidth));
    const int h = static_cast<int>(std::lround(scale * kFrameHeight));
    const int left = (width - w) / 2;
    const int top = (height - h) / 2;
    return RECT{left, top, left + w, top + h};
}

bool fillBlack(DibSurface& surface) {
    RECT all{0, 0, surface.width, surface.height};
    return FillRect(surface.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))) != 0;
}

// kBusy means another render was under way and nothing was touched; tick turns to the placeholder
// for kFailed only.
enum RenderResult { kPresented = 0, kBusy = 1, kFailed = 2 };

// The front buffer (what paint shows), the back buffer (the next picture) and the frame lent to onFrame.
struct TetrisBufferedFrames {
    DibSurface front;
    DibSurface back;
    TetrisFrame frame{kFrameWidth, kFrameHeight, 0, 0, {}};
    // Set while render runs, so a nested call from inside the callback gets kBusy instead of the
    // frame that is already lent out.
    bool rendering = false;

    // Checks the picture, letterboxes it into the back buffer and swaps the buffers as the last
    // step. Every failure returns before the swap, so the last good picture stays in front.
    bool present(const TetrisFrame& f, int width, int height) {
        // The pixel count must match exactly, because GDI reads width x height words from a bare
        // pointer and cannot know the vector's length.
        if (!validSize(f.width, f.height) ||
            f.pixels.size() != static_cast<size_t>(f.width) * static_cast<size_t>(f.height))
            return false;
        if (!back.ensure(width, height) || !fillBlack(back)) return false;
        const RECT r = fitFrameRect(width, height);
        const int saved = SaveDC(back.dc);
        if (!saved) return false;
        const BITMAPINFO info = dibInfo(f.width, f.height);
        int copied;
        // A picture that already has the target size is copied pixel for pixel; only a renderer
        // that delivered some other size pays for resampling.
        if (f.width == r.right - r.left && f.height == r.bottom - r.top) {
            copied = SetDIBitsToDevice(back.dc, r.left, r.top, static_cast<DWORD>(f.width),
                                       static_cast<DWORD>(f.height), 0, 0, 0, static_cast<UINT>(f.height),
                                       f.pixels.data(), &info, DIB_RGB_COLORS);
        } else {
            SetStretchBltMode(back.dc, HALFTONE);
            // HALFTONE mode calls for the brush origin to be set afterwards; otherwise the brushes
            // may be misaligned.
            SetBrushOrgEx(back.dc, 0, 0, nullptr);
            copied = StretchDIBits(back.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, f.width,
                                   f.height, f.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        }
        // Takes back the stretch mode and brush origin, since this context is used again for later
        // frames.
        RestoreDC(back.dc, saved);
        if (copied == 0 || copied == static_cast<int>(GDI_ERROR)) return false;
        // GDI may batch its drawing; the flush makes sure it has reached the DIB's memory before
        // the buffers change places.
        if (!GdiFlush()) return false;
        front.swapWith(back);
        return true;
    }

    bool showPlaceholder(int width, int height) {
        if (front.dc) return true;  // a picture exists; the placeholder never covers it
        if (!back.ensure(width, height) || !fillBlack(back)) return false;
        SetBkMode(back.dc, TRANSPARENT);
        SetTextColor(back.dc, RGB(235, 235, 230));
        TextOutW(back.dc, 24, 24, kPlaceholderText, kPlaceholderLength);
        if (!GdiFlush()) return false;
        front.swapWith(back);
        return true;
    }

    // Lends frame to the callback and presents what it filled in. An empty callback, a client side
    // outside 1 to 8192 and an exception all count as kFailed. The same frame object is lent each
    // time, so its pixel vector can keep its storage between pictures.
    int render(const std::function<void(TetrisFrame&)>& callback, int width, int height) {
        if (rendering) return kBusy;
        rendering = true;
        // Clears the flag on every way out, whether by return or by exception.
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{rendering};
        if (!callback || !validSize(width, height)) return kFailed;
        const RECT r = fitFrameRect(width, height);
        // Tells the renderer the letterboxed size, so it can draw at device resolution and spare
        // present the stretching. A 1920 x 1080 client asks for 968 x 1080.
        frame.requestedWidth = r.right - r.left;
        frame.requestedHeight = r.bottom - r.top;
        try {
            callback(frame);
            return present(frame, width, height) ? kPresented : kFailed;
        } catch (...) {
            return kFailed;
        }
    }
};

std::pair<int, int> sizeOf(const RECT& r) {
    return {r.right - r.left, r.bottom - r.top};
}

// Letters are compared as virtual-key codes, which equal the capital letters whatever Shift or
// Caps Lock say. When the answer is false, key is left unset and must not be read.
bool keyFor(WPARAM virtualKey, TetrisKey& key) {
    switch (virtualKey) {
    case VK_UP:
    case 'W':
    case 'X':
        key = TetrisKey::Rotate;
        return true;
    case VK_DOWN:
    case 'S':
        key = TetrisKey::SoftDrop;
        return true;
    case VK_LEFT:
    case 'A':
        key = TetrisKey::Left;
        return true;
    case VK_RIGHT:
    case 'D':
        key = TetrisKey::Right;
        return true;
    case 'Z':
        key = TetrisKey::RotateBack;
        return true;
    case VK_SPACE:
        key = TetrisKey::HardDrop;
        return true;
    case 'C':
        key = TetrisKey::Hold;
        return true;
    case VK_RETURN:
        key = TetrisKey::Enter;
        return true;
    case 'P':
        key = TetrisKey::Pause;
        return true;
    case VK_ESCAPE:
        key = TetrisKey::Escape;
        return true;
    case VK_F11:
        key = TetrisKey::FullScreen;
        return true;
    default:
        return false;
    }
}

// Only these three moves accept the keyboard's auto-repeat; the others act once per press, so
// holding Space drops a single piece.
bool repeats(TetrisKey key) {
    return key == TetrisKey::SoftDrop || key == TetrisKey::Left || key == TetrisKey::Right;
}

// GetMonitorInfoW fails unless cbSize holds the structure's size, so info is cleared and sized
// before the call.
bool monitorInfo(HMONITOR monitor, MONITORINFO& info) {
    info = MONITORINFO{};
    info.cbSize = sizeof(MONITORINFO);
    return GetMonitorInfoW(monitor, &info) != FALSE;
}

bool setWindowRect(HWND hwnd, HWND after, const RECT& r, UINT flags) {
    return SetWindowPos(hwnd, after, r.left, r.top, r.right - r.left, r.bottom - r.top, flags) != FALSE;
}

}  // namespace

// Lives in a shared_ptr so that the facade and gameWindowProc can hold a reference while a
// callback runs, even one that destroys the owning TetrisPlatform.
struct TetrisPlatform::Impl : std::enable_shared_from_this<TetrisPlatform::Impl> {
    GameCallbacks callbacks;
    // This flag and the next are true while their key is down with focus, so releaseHeldKeys can
    // supply the key-up that would otherwise go to another window.
    bool rotateHeld = false;
    bool softDropHeld = false;
    HWND hwnd = nullptr;
    bool fullScreen = false;
    // True during closeWindow, so that the focus and capture messages caused by the destruction do
    // not reach onFocusLost.
    bool closing = false;
    // A TME_LEAVE request ends once its WM_MOUSELEAVE is delivered; this tells whether one is
    // outstanding or the next move must ask again.
    bool leaveTracked = false;
    // Marks our own ReleaseCapture, whose WM_CAPTURECHANGED must not count as focus loss.
    bool releasingCapture = false;
    RECT restoreRect{};
    // Shared so that tick and paint can keep the buffers alive when a callback closes the window
    // midway.
    std::shared_ptr<TetrisBufferedFrames> frames;
    bool ticking = false;

    explicit Impl(GameCallbacks cb) : callbacks(std::move(cb)) {}
    ~Impl() {
        // Emptied before the window closes, so the destruction calls back into nobody.
        callbacks = GameCallbacks{};
        closeWindow();
    }

    bool open(HWND owner, bool wantFullScreen);
    void closeWindow() noexcept;
    void userClose();
    void setFullScreen(bool on);
    void showContextMenu(POINT screen);
    void handleFocusLoss() noexcept;
    void releaseHeldKeys() noexcept;
    void tick(bool advance);
    void paint();
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    RECT frameRect() const;
    std::pair<float, float> toFramePoint(POINT client) const;
    void refreshCursor();

private:
    LRESULT key(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void pointerButton(HWND window, bool down, LPARAM lParam);
    void displayChanged();
    void dpiChanged(const RECT* suggested);
};

// ---- window platform ----

bool TetrisPlatform::Impl::open(HWND owner, bool wantFullScreen) {
    // A window that is already open is only switched up to full screen and raised; asking for a
    // normal window does not take it out of full screen.
    if (hwnd) {
        if (wantFullScreen) setFullScreen(true);
    } else {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(WNDCLASSEXW);
        wc.lpfnWndProc = gameWindowProc;
        wc.hInstance = gameModule();
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kGameWindowClass;
        // The class may already be registered by another panel's window in this module, so that
        // one error is accepted.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

        // An owner must belong to this process and thread, because owning a window across threads
        // ties their input queues together.
        auto accepted = [](HWND candidate) {
            if (!candidate || !IsWindow(candidate)) return false;
            DWORD process = 0;
            const DWORD thread = GetWindowThreadProcessId(candidate, &process);
            return process == GetCurrentProcessId() && thread == GetCurrentThreadId();
        };
        HWND chosen = nullptr;
        // The first match wins: the caller's window, then the active one, then the foreground one.
        // If none is accepted, the window has no owner and opens on the cursor's monitor.
        for (HWND candidate : {owner, GetActiveWindow(), GetForegroundWindow()})
            if (accepted(candidate)) {
                chosen = candidate;
                break;
            }

        HMONITOR monitor;
        if (chosen) {
            monitor = MonitorFromWindow(chosen, MONITOR_DEFAULTTONEAREST);
        } else {
            POINT cursor{};
            GetCursorPos(&cursor);
            monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
        }
        MONITORINFO info;
        if (!monitorInfo(monitor, info)) return false;

        const auto [workW, workH] = sizeOf(info.rcWork);
        // At most 1, so the window opens at 588 x 656 or smaller. A work area of 1280 x 600 gives
        // 568 / 656 = 0.866, hence 509 x 568. The inner maximum keeps the scale positive on a tiny
        // work area.
        const double scale = std::min({1.0, std::max(1.0, static_cast<double>(workW - kWorkMargin)) / kFrameWidth,
                                       std::max(1.0, static_cast<double>(workH - kWorkMargin)) / kFrameHeight});
        const int width = static_cast<int>(std::lround(scale * kFrameWidth));
        const int height = static_cast<int>(std::lround(scale * kFrameHeight));
        const int x = info.rcWork.left + (workW - width) / 2;
        const int y = info.rcWork.top + (workH - height) / 2;

        rotateHeld = softDropHeld = fullScreen = closing = false;
        // The last argument reaches gameWindowProc in WM_NCCREATE, where window and state are tied
        // together.
        HWND created = CreateWindowExW(WS_EX_TOOLWINDOW, kGameWindowClass, kGameWindowCaption,
                                       WS_POPUP | WS_CLIPCHILDREN, x, y, width, height, chosen, nullptr,
                                       gameModule(), this);
        hwnd = created;
        if (!hwnd) return false;
        // Stays in use for leaving full screen if setFullScreen cannot read the window's
        // rectangle.
        restoreRect = RECT{x, y, x + width, y + height};
        // Made after the window, so messages sent during creation find frames empty, which tick
        // and paint both allow for.
        frames = std::make_shared<TetrisBufferedFrames>();
        SetTimer(hwnd, kGameTimerId, kGameTimerMs, nullptr);
        if (wantFullScreen) setFullScreen(true);
        if (!hwnd) return false;
        tick(false);  // a first picture before the window is shown
        if (!hwnd) return false;
    }
    // A callback may have closed the window meanwhile; then there is nothing to raise.
    HWND window = hwnd;
    if (!window) return false;
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    SetFocus(window);
    return true;
}

// Ends the window without telling the panel; userClose adds that. hwnd is nulled before
// DestroyWindow, so messages sent during the destruction find nothing to tick, and a nested call
// has nothing left to destroy.
void TetrisPlatform::Impl::closeWindow() noexcept {
    closing = true;
    // May run onKey, so hwnd is looked at only afterwards.
    releaseHeldKeys();
    if (hwnd) {
        HWND window = hwnd;
        hwnd = nullptr;
        KillTimer(window, kGameTimerId);
        if (GetCapture() == window) ReleaseCapture();
        DestroyWindow(window);
    }
    frames.reset();
    UnregisterClassW(kGameWindowClass, gameModule());  // fails while another panel's window uses the class
    fullScreen = closing = leaveTracked = false;
}

// onClose is copied beforehand, because closing can run callbacks that change the bundle, and is
// called last. It therefore finds isOpen false, and its own call to close meets no window.
void TetrisPlatform::Impl::userClose() {
    auto onClose = callbacks.onClose;
    closeWindow();
    if (onClose) onClose();
}

void TetrisPlatform::Impl::setFullScreen(bool on) {
    if (!hwnd || on == fullScreen) return;
    releaseHeldKeys();
    // The handle before the callback. A different one afterwards means the window was closed or
    // replaced, and the switch is dropped.
    const HWND start = hwnd;
    // PanelGame pauses in this callback, so the game stands still while the window changes size.
    if (auto onFocusLost = callbacks.onFocusLost) onFocusLost();
    if (hwnd != start) return;
    const UINT flags = SWP_NOOWNERZORDER | SWP_FRAMECHANGED;
    if (on) {
        MONITORINFO info;
        if (!monitorInfo(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), info)) return;
        RECT current{};
        // Read at the moment of the switch, so leaving full screen returns to the window's latest
        // place and not to where it first opened.
        if (GetWindowRect(hwnd, &current)) restoreRect = current;
        // Without SWP_NOZORDER the null handle means HWND_TOP, so the window also comes to the
        // front.
        setWindowRect(hwnd, nullptr, info.rcMonitor, flags);
    } else {
        setWindowRect(hwnd, nullptr, restoreRect, flags);
    }
    fullScreen = on;
    if (auto onFullScreenChanged = callbacks.onFullScreenChanged) onFullScreenChanged(on);
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

void TetrisPlatform::Impl::showContextMenu(POINT screen) {
    if (!hwnd) return;
    releaseHeldKeys();
    const HWND start = hwnd;
    if (auto onFocusLost = callbacks.onFocusLost) onFocusLost();
    if (hwnd != start) return;
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kMenuPause, L"Resume / pause\tP");
    AppendMenuW(menu, MF_STRING | (fullScreen ? MF_CHECKED : 0u), kMenuFullScreen, L"Full screen\tF11");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kMenuClose, L"Close game\tEsc");
    // TrackPopupMenu runs its own message loop until the menu goes away, so ticks, focus changes
    // and even the end of the window can happen inside this call. That is why the handle is
    // compared again before the command is carried out.
    const auto command = static_cast<UINT_PTR>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, screen.x, screen.y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (hwnd != start || closing) return;
    switch (command) {
    case kMenuPause:
        // With PanelGame's callbacks the game was paused before the menu opened, so this toggle
        // resumes it.
        if (auto onKey = callbacks.onKey) onKey(TetrisKey::Pause, true);  // no key-up follows
        break;
    case kMenuFullScreen:
        setFullScreen(!fullScreen);
        break;
    case kMenuClose:
        userClose();
        break;
    default:
        break;  // dismissed: the game stays paused
    }
}

// Held keys are let go even while closing, but onFocusLost is then left out. Exceptions stop here
// because the method is noexcept and also runs inside gameWindowProc's catch block.
void TetrisPlatform::Impl::handleFocusLoss() noexcept {
    releaseHeldKeys();
    if (closing) return;
    try {
        if (auto onFocusLost = callbacks.onFocusLost) onFocusLost();
    } catch (...) {
    }
}

// Both flags are cleared before any callback runs, so a nested call finds nothing left to release.
// The second key-up is sent only if the bundle still has an onKey, since the first may have
// emptied it.
void TetrisPlatform::Impl::releaseHeldKeys() noexcept {
    const bool rotate = std::exchange(rotateHeld, false);
    const bool softDrop = std::exchange(softDropHeld, false);
    try {
        if (auto onKey = callbacks.onKey) {
            if (rotate) onKey(TetrisKey::Rotate, false);
            if (softDrop && callbacks.onKey) onKey(TetrisKey::SoftDrop, false);
        }
    } catch (...) {
    }
}

// ---- frame buffers ----

void TetrisPlatform::Impl::tick(bool advance) {
    // A callback that pumps messages can bring in another WM_TIMER; the flag turns that nested
    // tick away.
    if (!hwnd || ticking) return;
    ticking = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{ticking};
    // Keeps the buffers alive if a callback closes the window, and lets the comparisons below
    // notice a reopened window, which has new buffers.
    const std::shared_ptr<TetrisBufferedFrames> buffers = frames;
    if (!buffers) return;
    const HWND start = hwnd;
    if (advance)
        if (auto onTick = callbacks.onTick) onTick();
    if (hwnd != start || frames != buffers) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    const auto [width, height] = sizeOf(client);
    if (width <= 0 || height <= 0) return;  // minimised
    const auto onFrame = callbacks.onFrame;  // a copy: the callback may replace the bundle
    const int result = buffers->render(onFrame, width, height);
    if (hwnd != start || frames != buffers) return;
    // A failed picture pauses the game through onFocusLost, so it does not run on unseen. The
    // placeholder then appears only if no picture has been shown yet.
    if (result == kFailed) {
        handleFocusLoss();
        buffers->showPlaceholder(width, height);
    }
    if (hwnd == start) InvalidateRect(hwnd, nullptr, FALSE);
}

void TetrisPlatform::Impl::paint() {
    const std::shared_ptr<TetrisBufferedFrames> buffers = frames;
    const HWND window = hwnd;
    PAINTSTRUCT ps{};
    // BeginPaint marks the window's update region as drawn; without it WM_PAINT would keep coming,
    // so it is called even when there are no buffers to show.
    HDC hdc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    const auto [width, height] = sizeOf(client);
    if (buffers) {
        buffers->showPlaceholder(width, height);
        const DibSurface& front = buffers->front;
        if (hdc && front.dc && width > 0 && height > 0) {
            if (const int saved = SaveDC(hdc)) {
                // The client area may have changed since the last tick; the old picture is
                // stretched, bars included, until the next tick fits a new one.
                if (width == front.width && height == front.height) {
                    BitBlt(hdc, 0, 0, width, height, front.dc, 0, 0, SRCCOPY);
                } else {
                    SetStretchBltMode(hdc, HALFTONE);
                    SetBrushOrgEx(hdc, 0, 0, nullptr);
                    StretchBlt(hdc, 0, 0, width, height, front.dc, 0, 0, front.width, front.height, SRCCOPY);
                }
                RestoreDC(hdc, saved);
            }
        }
    }
    EndPaint(window, &ps);
}

// ---- input ----

RECT TetrisPlatform::Impl::frameRect() const {
    // Uses fitFrameRect's arithmetic on the client area as it is now. Without a window the
    // rectangle is empty, and toFramePoint then answers (-1, -1).
    RECT client{};
    if (!hwnd || !GetClientRect(hwnd, &client)) client = RECT{};
    const float sx = static_cast<float>(client.right - client.left) / static_cast<float>(kFrameWidth);
    const float sy = static_cast<float>(client.bottom - client.top) / static_cast<float>(kFrameHeight);
    const float scale = std::max(0.0f, std::min(sx, sy));
    const int w = static_cast<int>(std::lround(scale * static_cast<float>(kFrameWidth)));
    const int h = static_cast<int>(std::lround(scale * static_cast<float>(kFrameHeight)));
    const int left = (client.right - w) / 2;
    const int top = (client.bottom - h) / 2;
    return RECT{left, top, left + w, top + h};
}

// Points on the black bars are clamped to the nearest picture edge. In a 1176 x 1400 client the
// scale is 2 and the picture starts at y = 44, so client point (100, 244) becomes (50, 100).
std::pair<float, float> TetrisPlatform::Impl::toFramePoint(POINT client) const {
    const RECT r = frameRect();
    const float s = static_cast<float>(r.right - r.left) / static_cast<float>(kFrameWidth);
    if (!(s > 0.0f)) return {-1.0f, -1.0f};
    const float x = std::clamp(static_cast<float>(client.x - r.left) / s, 0.0f, static_cast<float>(kFrameWidth));
    const float y = std::clamp(static_cast<float>(client.y - r.top) / s, 0.0f, static_cast<float>(kFrameHeight));
    return {x, y};
}

void TetrisPlatform::Impl::refreshCursor() {
    if (!hwnd) return;
    POINT p{};
    // The arrow is set only when the pointer is over this very window, so the cursor of a window
    // lying in front is not disturbed.
    if (!GetCursorPos(&p) || WindowFromPoint(p) != hwnd || !ScreenToClient(hwnd, &p)) return;
    RECT client{};
    if (!GetClientRect(hwnd, &client) || !PtInRect(&client, p)) return;
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

LRESULT TetrisPlatform::Impl::key(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TetrisKey k;
    if (!keyFor(wParam, k)) return DefWindowProcW(window, message, wParam, lParam);
    const bool down = message == WM_KEYDOWN;
    // Bit 30 tells that the key was already down before this message.
    if (down && (lParam & (LPARAM{1} << 30)) && !repeats(k)) return 0;  // an auto-repeat
    const bool focused = hwnd && GetFocus() == hwnd && GetActiveWindow() == hwnd;
    // Recorded before an unfocused key-down is dropped, so the flag ends up false in that case as
    // well.
    if (k == TetrisKey::Rotate) rotateHeld = focused && down;
    if (k == TetrisKey::SoftDrop) softDropHeld = focused && down;
    if (down && !focused) return 0;
    if (down && k == TetrisKey::FullScreen) {
        setFullScreen(!fullScreen);
        return 0;
    }
    if (down && k == TetrisKey::Escape) {
        // Escape steps out one level at a time: from full screen to the window, and from the
        // window to closed.
        if (fullScreen)
            setFullScreen(false);
        else
            userClose();
        return 0;
    }
    if (auto onKey = callbacks.onKey) onKey(k, down);
    return 0;
}

void TetrisPlatform::Impl::pointerButton(HWND window, bool down, LPARAM lParam) {
    if (down) {
        SetFocus(window);
        // Capture brings the release here even when the button goes up outside the window;
        // toFramePoint then clamps the point to the picture.
        SetCapture(window);
    }
    const auto [x, y] = toFramePoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (auto onPointerButton = callbacks.onPointerButton) onPointerButton(x, y, down);
    // The callback may have closed the window, and closeWindow has then released the capture
    // already.
    if (!hwnd) return;
    if (!down && GetCapture() == hwnd) {
        releasingCapture = true;
        ReleaseCapture();
        releasingCapture = false;
    }
    refreshCursor();
}

void TetrisPlatform::Impl::displayChanged() {
    MONITORINFO info;
    if (monitorInfo(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), info)) {
        RECT target = info.rcMonitor;
        if (!fullScreen) {
            RECT window{};
            GetWindowRect(hwnd, &window);
            const RECT& work = info.rcWork;
            const auto [workW, workH] = sizeOf(work);
            const auto [winW, winH] = sizeOf(window);
            const LONG w = std::min(workW, winW);
            const LONG h = std::min(workH, winH);
            // Pushes the window back inside the work area. With a left edge of 1500, a width of
            // 588 and a work area from 0 to 1280, min(1500, 692) gives 692. The maximum comes
            // last, so the left edge wins if both cannot hold.
            const LONG x = std::max(work.left, std::min(window.left, work.right - w));
            const LONG y = std::max(work.top, std::min(window.top, work.bottom - h));
            target = RECT{x, y, x + w, y + h};
        }
        setWindowRect(hwnd, nullptr, target, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
    handleFocusLoss();
}

void TetrisPlatform::Impl::dpiChanged(const RECT* suggested) {
    if (suggested) {
        if (fullScreen) {
            MONITORINFO info;
            // In full screen the suggested rectangle only serves to find the monitor, whose whole
            // area is then used; a normal window takes the suggestion as it is.
            if (monitorInfo(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST), info))
                setWindowRect(hwnd, nullptr, info.rcMonitor, SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        } else {
            setWindowRect(hwnd, nullptr, *suggested, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        }
    }
    handleFocusLoss();
}

LRESULT TetrisPlatform::Impl::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SETFOCUS:
        return 0;
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
        handleFocusLoss();
        return 0;
    case WM_PAINT:
        paint();
        return 0;
    case WM_CLOSE:
        userClose();
        return 0;
    case WM_ERASEBKGND:
        return 1;  // only the front buffer's pixels ever reach the screen
    case WM_ACTIVATEAPP:
        if (!wParam) handleFocusLoss();
        return 0;
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wParam) != window) return 0;
        // Answering 1 ends the cursor handling, so the arrow set by refreshCursor stays.
        if (LOWORD(lParam) == HTCLIENT) {
            refreshCursor();
            return 1;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_CONTEXTMENU: {
        // These macros read signed halves. On a monitor left of the primary, x = -200 stays -200,
        // where LOWORD would give 65336.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (p.x == -1 && p.y == -1) {  // the menu key or Shift+F10
            p = POINT{64, 64};
            ClientToScreen(window, &p);
        }
        showContextMenu(p);
        return 0;
    }
    case WM_DISPLAYCHANGE:
        if (hwnd) displayChanged();
        return 0;
    case WM_DPICHANGED:
        if (hwnd) dpiChanged(reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_NCDESTROY:
        // A window destroyed from outside (with its owner) ends here too; a newer window is left alone.
        if (hwnd == window || !hwnd) {
            // After closeWindow the handle is null already and closing keeps handleFocusLoss
            // quiet; after a destruction from outside, onFocusLost is called.
            hwnd = nullptr;
            handleFocusLoss();
            frames.reset();
        }
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
        return key(window, message, wParam, lParam);
    case WM_TIMER:
        if (wParam == kGameTimerId) tick(true);
        return 0;
    case WM_MOUSEMOVE: {
        if (!leaveTracked) {
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
            leaveTracked = TrackMouseEvent(&track) != FALSE;
        }
        const auto [x, y] = toFramePoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (auto onPointerMove = callbacks.onPointerMove) onPointerMove(x, y);
        if (hwnd) refreshCursor();
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        pointerButton(window, message == WM_LBUTTONDOWN, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        // When another window takes the capture, the release of a press may not arrive here, so it
        // counts as focus loss.
        if (!releasingCapture && !closing && reinterpret_cast<HWND>(lParam) != window) handleFocusLoss();
        return 0;
    case WM_MOUSELEAVE:
        leaveTracked = false;
        releaseHeldKeys();  // leaving the client area is not focus loss
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Fetches the Impl stored with the window and lets it handle the message; before WM_NCCREATE has
// stored one, messages take the default route. Exceptions end here because they must not travel
// through the system code that called this procedure.
LRESULT gameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<TetrisPlatform::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        state = static_cast<TetrisPlatform::Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        // Set before CreateWindowExW returns, so handlers that run during creation already see the
        // handle.
        if (state) state->hwnd = window;
    }
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    std::shared_ptr<TetrisPlatform::Impl> self;  // lives until the procedure returns
    try {
        self = std::shared_ptr<TetrisPlatform::Impl>(state->weak_from_this());  // throws once the state is going
        return state->handleMessage(window, message, wParam, lParam);
    } catch (...) {
        // self is empty when the state is already being destroyed, and state must then not be
        // used.
        if (self) state->handleFocusLoss();
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- facade ----

TetrisPlatform::TetrisPlatform(GameCallbacks callbacks) : impl(std::make_shared<Impl>(std::move(callbacks))) {}

// The callbacks go before the window, so closing it no longer reaches the panel. A message still
// being handled may hold its own reference and keep the Impl alive past the reset.
TetrisPlatform::~TetrisPlatform() {
    if (impl) {
        impl->callbacks = GameCallbacks{};
        impl->closeWindow();
    }
    impl.reset();
}

bool TetrisPlatform::open(HWND owner, bool fullScreen) {
    // The local reference keeps the Impl alive through a call whose callbacks might destroy this
    // object; close, setFullScreen and refreshCursor hold one for the same reason.
    const auto hold = impl;
    return hold->open(owner, fullScreen);
}

void TetrisPlatform::close() {
    const auto hold = impl;
    hold->closeWindow();
}

// Runs no callback, so it needs no held reference; the same goes for isFullScreen.
bool TetrisPlatform::isOpen() const {
    return impl->hwnd != nullptr;
}

bool TetrisPlatform::isFullScreen() const {
    return impl->fullScreen;
}

void TetrisPlatform::setFullScreen(bool on) {
    const auto hold = impl;
    hold->setFullScreen(on);
}

void TetrisPlatform::refreshCursor() {
    const auto hold = impl;
    hold->refreshCursor();
}

}  // namespace kv25
