// The on-screen host's popups: each pending popup of the GUI host becomes an override-redirect window of our own,
// drawn through the cairo drawing context, that completes the popup when its user is done with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kvhost/GuiHost.h"

typedef struct _XDisplay Display;

namespace kvhost {

// One line of editable UTF-8 text: caret and selection in bytes, always on character boundaries.
struct LineEdit {
    std::string text;
    size_t caret = 0;
    size_t anchor = 0;  // the selection runs between anchor and caret

    void selectAll() {
        anchor = 0;
        caret = text.size();
    }
    bool hasSelection() const noexcept { return anchor != caret; }
    // Replaces the selection with typed text.
    void insert(const std::string& utf8);
    // Keys of the field: BackSpace, Delete, Left, Right, Home, End (X key symbols), with Shift extending the
    // selection and Control+A selecting all. Answers false for a key the field does not use.
    bool key(unsigned long keysym, bool shift, bool control);
};

class X11Popup {
public:
    // A window for the pending popup, placed over the parent window's rectangle; null when none can be made.
    static std::unique_ptr<X11Popup> open(Display* display, unsigned long parent, const PopupRecord& record);
    virtual ~X11Popup();
    X11Popup(const X11Popup&) = delete;
    X11Popup& operator=(const X11Popup&) = delete;

    unsigned long window() const noexcept { return window_; }
    uint64_t serial() const noexcept { return serial_; }
    // One event for this window (or of its grab); true once the user is done: result, selectedId and text are set.
    bool handle(const void* event);
    void paint();

    int32_t result = -1;
    int32_t selectedId = -1;
    std::string text;

protected:
    X11Popup(Display* display, uint64_t serial) : display_(display), serial_(serial) {}
    bool create(unsigned long parent, int x, int y, int width, int height);
    virtual void draw(void* context, int width, int height) = 0;
    // Answers true when done.
    virtual bool onButton(int x, int y, unsigned int button, bool press, unsigned long time) = 0;
    virtual bool onMotion(int x, int y) { return (void)x, (void)y, false; }
    virtual bool onKey(unsigned long keysym, const std::string& typed, bool shift, bool control) = 0;
    bool finish(int32_t r, int32_t id, std::string t = {}) {
        result = r;
        selectedId = id;
        text = std::move(t);
        return true;
    }
    bool inside(int x, int y) const noexcept { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    Display* display_;
    uint64_t serial_;
    unsigned long window_ = 0;
    int width_ = 0, height_ = 0;
    void* surface_ = nullptr;  // cairo_surface_t of the window
};

}  // namespace kvhost
