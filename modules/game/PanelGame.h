// The panel's side of the pause game: the game state the panel owns, its tick, its dialog buttons, and the hookup
// of the game's own window (render surface, window platform, callbacks and the hand-over of the panel's timer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "game/BlockGame.h"
#include "game/GamePainter.h"
#include "game/TetrisPlatform.h"
#include "game/TetrisRenderSurface.h"

namespace kv25 {

// The panel's modal overlay.
enum class PanelOverlay : int32_t { None = 0, SoundBrowser = 1, ParameterSearch = 2, Game = 3 };

inline constexpr int32_t kPanelTimerMs = 40;
inline constexpr uint32_t kRestartSeed = 37;

// What the game needs of the panel that owns it; all on the panel's GUI thread.
class PanelGameHost {
public:
    virtual void requestRepaint() = 0;
    virtual int32_t currentPage() = 0;
    virtual void startPanelTimer(int32_t periodMs) = 0;
    virtual void stopPanelTimer() = 0;
    // The panel's pointer handler for an open overlay (the game's part is PanelGame::gameClick).
    virtual void modalClick(float x, float y) = 0;
    // The panel's guarded best-score save (PanelGame::saveHighScore does its steps).
    virtual void saveHighScore() = 0;
    // Sets up the preset library once and reads the best score; throws a standard exception on failure.
    virtual void ensureLibrary() = 0;
    virtual std::filesystem::path userFolderPath() = 0;
    virtual void setStatusText(const std::string& text) = 0;

protected:
    ~PanelGameHost() = default;
};

// Held by the panel as a member. The panel's destructor calls shutdown() first.
class PanelGame {
public:
    explicit PanelGame(PanelGameHost& host);  // a paused first game with seed 37
    ~PanelGame();
    PanelGame(const PanelGame&) = delete;
    PanelGame& operator=(const PanelGame&) = delete;

    // The game's part of the panel's teardown: the window platform goes first (its callbacks are emptied before
    // its window closes), then the render surface, then the panel's timer stops.
    void shutdown();

    // Makes the render surface and the window platform on first use, opens the window (full screen when asked)
    // owned by boundRootWindow and hands the game's clock to its 16 ms tick. Throws a runtime error with the text
    // of what failed.
    void openGameWindow(bool fullScreen);
    // The "+" menu's game items: a new game, then the window (full screen) or the overlay. Failures go to the
    // status line; always asks for a repaint.
    void startGame(bool inWindow);
    // The dialog's FULL SCREEN: switches an open window, else opens one full screen.
    void toggleGameFullScreen();
    // Closes the window (when there is one), pauses and gives the clock back to the panel's timer.
    void closeGameOverlay();
    // One game tick: the panel's 40 ms timer runs it, and the window's 16 ms tick while the window is open.
    // Answers the time since the previous tick in seconds, unclamped.
    double timerTick();
    // The first paint starts the panel's timer.
    void onPaint();
    // A press on the game dialog at a panel point (overlay 3).
    void gameClick(float x, float y);
    // Sets bestScore to the score and writes "tetris-score.txt"; the writer's errors propagate.
    void writeHighScore();
    // ensureLibrary, then writeHighScore; a failure's text goes to the status line; then a repaint.
    void saveHighScore();
    // Draws the dialog in panel design coordinates.
    void paintGame(GmpiDrawing_API::IMpDeviceContext* context) const;

    // The panel members the game uses.
    PanelOverlay overlay = PanelOverlay::None;
    BlockGame game;
    int32_t bestScore = 0;
    bool gameOverHandled = false;
    HWND gameForegroundWindow = nullptr;
    int64_t lastTickTime = 0;  // steady-clock nanoseconds of the previous tick
    bool timerStarted = false;
    HWND boundRootWindow = nullptr;
    std::unique_ptr<TetrisRenderSurface> gameSurface;
    std::unique_ptr<TetrisPlatform> gamePlatform;

    // The steady clock in nanoseconds; tests give it a fake.
    int64_t (*steadyClock)() = &steadyNanoseconds;
    static int64_t steadyNanoseconds();

private:
    GameCallbacks makeCallbacks();
    void keyCallback(TetrisKey key, bool down);

    PanelGameHost& host_;
};

}  // namespace kv25
