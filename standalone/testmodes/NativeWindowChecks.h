// What the editor self-test asks of the native window system, on X11: the pointer, a window's descendants, its
// place on the screens, its fixed size and whether its children lie inside it. Kept apart from JUCE so that the
// X11 names stay in one file.
#pragma once

#include <cstdint>
#include <vector>

namespace kv25standalone {

struct NativeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Every child rectangle (in the window's client coordinates) lies inside the client area, one pixel of tolerance
// on the right and bottom; true without children.
bool childrenFitClient(const NativeRect& client, const std::vector<NativeRect>& children);

// No screen rectangle overlaps the window's rectangle.
bool touchesNoScreen(const NativeRect& window, const std::vector<NativeRect>& screens);

// A connection of the test's own to the display (the windows are the server's, so any client sees them).
class NativeWindows {
public:
    NativeWindows();
    ~NativeWindows();
    NativeWindows(const NativeWindows&) = delete;
    NativeWindows& operator=(const NativeWindows&) = delete;

    bool connected() const { return display_ != nullptr; }
    // 1 when the pointer is showing on a screen of the display, else 0 (X11 has no global hidden state).
    int cursorFlags() const;
    // The descendants that show and that another X client than the window's own made, depth first.
    std::vector<uintptr_t> descendants(uintptr_t window) const;
    // Asks the window to paint its whole area once more.
    void repaint(uintptr_t window) const;
    // The window's rectangle in root (screen) coordinates.
    NativeRect screenRect(uintptr_t window) const;
    NativeRect clientRect(uintptr_t window) const;
    // A rectangle of a descendant in the client coordinates of the window.
    NativeRect rectIn(uintptr_t window, uintptr_t child) const;
    std::vector<NativeRect> screens() const;

private:
    std::vector<uintptr_t> descendants(uintptr_t window, uintptr_t frame) const;
    void* display_ = nullptr;
};

}  // namespace kv25standalone
