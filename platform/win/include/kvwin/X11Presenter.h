// Shows the in-memory windows in real X11 windows and feeds X11 key and pointer events back in as messages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "kvwin/WinApi.h"

#ifndef _WIN32
struct _XDisplay;

namespace kvwin::x11 {

// One per process, on the GUI thread. While open it follows every window of the window system: visible windows
// get an undecorated X11 window at the same place and size showing their screen pixels; the X11 screen becomes
// the only monitor.
class KVWIN_API Presenter {
public:
    Presenter() = default;
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Opens the display (null: $DISPLAY). False when there is none.
    bool open(const char* displayName = nullptr);
    void close();
    bool isOpen() const noexcept { return display_ != nullptr; }

    // Delivers the pending X11 events as window messages, then advances the window system's time.
    void pump(int64_t elapsedMilliseconds);
    // Pumps in real time until keepGoing answers false.
    void run(const std::function<bool()>& keepGoing);

    _XDisplay* display() const noexcept { return display_; }
    // The X11 window that shows a window (0 while it is not shown).
    unsigned long xWindowOf(HWND hwnd) const;

private:
    void show(HWND hwnd);
    void hide(HWND hwnd);
    void present(HWND hwnd);
    void handleEvents();
    HWND windowOf(unsigned long xWindow) const;

    _XDisplay* display_ = nullptr;
    std::map<HWND, unsigned long> windows_;
    std::map<unsigned, bool> keysDown_;
    unsigned long deleteAtom_ = 0;
};

// The message loop of a host that knows nothing of this layer (a plug-in's editor calls it from its run-loop
// timer): once a window of the layer exists, the process's one presenter shows it on $DISPLAY (when there is a
// display); then the pending X11 events are delivered and the window system's time advances by the real time
// since the last call, so the windows' timers fire.
KVWIN_API void serveWindows();

}  // namespace kvwin::x11
#endif
