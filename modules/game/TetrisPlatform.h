// The game's own tool window: a borderless window centred on the monitor's work area, with a 16 ms timer,
// full screen, a popup menu and double-buffered frames; it reports to its owner only through GameCallbacks.
#pragma once

#include <memory>

#include "game/GameCallbacks.h"
#include "kvwin/WinApi.h"

namespace kv25 {

inline constexpr wchar_t kGameWindowClass[] = L"BKW.Korvel2Plus.Tetris.GameWindow.1";
inline constexpr wchar_t kGameWindowCaption[] = L"Korvel2+ Tetris";
inline constexpr UINT_PTR kGameTimerId = 715;
inline constexpr UINT kGameTimerMs = 16;

// Every call on the thread that owns the window. A callback may close, reopen or destroy the platform.
class TetrisPlatform {
public:
    struct Impl;

    explicit TetrisPlatform(GameCallbacks callbacks);
    ~TetrisPlatform();  // clears the callbacks first, so none runs while the window goes down
    TetrisPlatform(const TetrisPlatform&) = delete;
    TetrisPlatform& operator=(const TetrisPlatform&) = delete;

    // Opens the window (or raises the open one), owned by owner when that window belongs to this thread.
    bool open(HWND owner, bool fullScreen);
    // Destroys the window without telling the owner; the callbacks stay for a later open.
    void close();
    bool isOpen() const;
    bool isFullScreen() const;
    void setFullScreen(bool on);
    // The arrow cursor while the pointer is over the client area.
    void refreshCursor();

private:
    std::shared_ptr<Impl> impl;
};

// The window procedure of the game window class.
LRESULT gameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kv25
