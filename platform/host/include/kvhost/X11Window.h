// The on-screen GUI host: an X11 window (top level or inside a parent) that paints a GUI module with cairo-xlib
// and feeds it pointer, wheel and key events, driven from the host's own run loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvhost/GuiHost.h"

typedef struct _XDisplay Display;

namespace kvhost {

class X11Popup;

class X11Window {
public:
    // Opens a window the size the module asks for (as a child of parent when it is not 0) on an open display.
    // Answers null with a sentence when the window cannot be made.
    static std::unique_ptr<X11Window> open(Display* display, GuiHost& host, unsigned long parent, std::string* error);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    unsigned long window() const noexcept { return window_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // The display's file descriptor, for a run loop that waits on it.
    int connectionFd() const;

    // Handles every queued event, pumps the GUI timers and repaints when asked; answers the events handled.
    int processEvents();
    // Calls processEvents until done() holds or the time runs out; answers done().
    bool runUntil(const std::function<bool()>& done, int timeoutMs);
    int paints() const noexcept { return paints_; }
    // The module's popups shown on screen now (menus, text fields, file dialogs), each its own window.
    size_t openPopups() const noexcept { return popups_.size(); }
    unsigned long popupWindow(size_t i) const;

    // What the X server shows in the window, as a PNG.
    bool saveScreenshot(const std::string& path, std::string* error) const;

private:
    X11Window() = default;
    void paint();
    void dispatch(const void* event);
    // Opens a window for each newly shown popup, completes those whose user is done, drops those gone elsewhere.
    void syncPopups();

    Display* display_ = nullptr;
    GuiHost* host_ = nullptr;
    unsigned long window_ = 0;
    int width_ = 0;
    int height_ = 0;
    int paints_ = 0;
    bool buttonDown_ = false;
    void* surface_ = nullptr;  // cairo_surface_t of the window
    unsigned long deleteAtom_ = 0;
    std::vector<std::unique_ptr<X11Popup>> popups_;
};

}  // namespace kvhost
