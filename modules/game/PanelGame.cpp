// The panel's game: ticks, dialog buttons, the best-score save, and the hookup of the game's own window.
#include "game/PanelGame.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "game/BestScoreFile.h"

namespace kv25 {

// Runs one game that can show itself either as an overlay painted by the panel or in a window of
// its own, both drawing the same state. Each of the two clocks reaches timerTick, which advances
// the game, and moves from keys and dialog buttons meet in applyMove. openGameWindow stops the
// panel's timer once the window is open and closeGameOverlay starts it again, so the clocks hand
// over instead of running side by side. Losing focus, closing the window or switching its size
// sets the shared paused flag. Standard exceptions from starting, switching or saving end as
// status text.
PanelGame::PanelGame(PanelGameHost& host) : host_(host) {
    game.newGame(kRestartSeed);
}

PanelGame::~PanelGame() {
    // The platform goes first because its callbacks capture this and onFrame draws through
    // gameSurface.
    gamePlatform.reset();
    gameSurface.reset();
}

int64_t PanelGame::steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PanelGame::shutdown() {
    gamePlatform.reset();  // empties its callbacks, then closes its window
    gameSurface.reset();
    host_.stopPanelTimer();
}

GameCallbacks PanelGame::makeCallbacks() {
    GameCallbacks c;
    // The view is built anew for each frame, so it carries the current bestScore, while game is
    // held by reference. gameSurface is not checked for null: openGameWindow makes it before the
    // platform that calls this.
    c.onFrame = [this](TetrisFrame& frame) { gameSurface->renderFrame(frame, GameView{game, bestScore}); };
    // onPointerMove stays empty: moving the pointer in the window does nothing.
    c.onPointerButton = [this](float x, float y, bool down) {
        // Buttons act on release in the window; frame units map onto the dialog at (218, 164).
        if (!down) host_.modalClick(x + kGameDialogLeft, y + kGameDialogTop);
    };
    c.onKey = [this](TetrisKey key, bool down) { keyCallback(key, down); };
    c.onTick = [this] { timerTick(); };
    c.onFocusLost = [this] { game.paused = true; };
    c.onClose = [this] { closeGameOverlay(); };
    c.onFullScreenChanged = [this](bool) { game.paused = true; };
    return c;
}

void PanelGame::openGameWindow(bool fullScreen) {
    // Both objects survive a close, so a later opening reuses them with the callbacks already
    // bound.
    if (!gameSurface) gameSurface = std::make_unique<TetrisRenderSurface>();
    if (!gamePlatform) gamePlatform = std::make_unique<TetrisPlatform>(makeCallbacks());
    overlay = PanelOverlay::Game;
    // Null switches off the foreground test in timerTick; the window reports its own focus loss
    // through onFocusLost.
    gameForegroundWindow = nullptr;
    // Restarting the clock here keeps the time before the opening out of the first step.
    lastTickTime = steadyClock();
    if (!gamePlatform->open(boundRootWindow, fullScreen)) throw std::runtime_error("The game window could not be opened.");
    // Stopped only after the window has opened, so a failed opening leaves the panel's tick
    // running.
    host_.stopPanelTimer();
    gamePlatform->refreshCursor();
}

void PanelGame::startGame(bool inWindow) {
    try {
        host_.ensureLibrary();
        game.newGame(static_cast<uint32_t>(steadyClock()));  // the low 32 bits of the clock
        gameOverHandled = false;
        if (inWindow) {
            openGameWindow(true);
        } else {
            overlay = PanelOverlay::Game;
            // Remembers the window in front at the start; timerTick pauses once another one has
            // taken its place.
            gameForegroundWindow = GetForegroundWindow();
        }
    } catch (const std::exception& e) {
        host_.setStatusText(e.what());
    }
    host_.requestRepaint();
}

void PanelGame::toggleGameFullScreen() {
    try {
        host_.ensureLibrary();
        // A platform that exists but is closed takes the other branch, so the button also works
        // from the overlay.
        if (gamePlatform && gamePlatform->isOpen())
            gamePlatform->setFullScreen(!gamePlatform->isFullScreen());
        else
            openGameWindow(true);
    } catch (const std::exception& e) {
        host_.setStatusText(e.what());
    }
    host_.requestRepaint();
}

void PanelGame::closeGameOverlay() {
    if (gamePlatform) gamePlatform->close();  // harmless when the window is already gone
    game.paused = true;
    gameForegroundWindow = nullptr;
    // Before the first paint timerStarted is false and the timer stays off, since onPaint will
    // start it.
    if (timerStarted) host_.startPanelTimer(kPanelTimerMs);
    host_.requestRepaint();
}

double PanelGame::timerTick() {
    const int64_t now = steadyClock();
    // Nanoseconds to seconds: two ticks 40,000,000 apart give 0.04.
    const double dt = static_cast<double>(now - lastTickTime) / 1e9;
    // Moved on at every tick, even with no game showing, so idle time does not pile up into one
    // long step.
    lastTickTime = now;
    if (overlay == PanelOverlay::Game) {
        if (gameForegroundWindow && gameForegroundWindow != GetForegroundWindow()) game.paused = true;
        game.advance(dt);  // the game clamps the step
        if (takeGameEnd(game, gameOverHandled, bestScore)) host_.saveHighScore();
    }
    if (overlay == PanelOverlay::Game || host_.currentPage() != 0) host_.requestRepaint();
    return dt;
}

void PanelGame::onPaint() {
    if (timerStarted) return;
    timerStarted = true;
    // lastTickTime begins at 0, so without this the first step would span the clock's whole
    // reading.
    lastTickTime = steadyClock();
    host_.startPanelTimer(kPanelTimerMs);
}

namespace {

// The moves a key or a dialog button makes.
void applyMove(BlockGame& game, TetrisKey key) {
    switch (key) {
    case TetrisKey::Rotate:
        game.rotate(+1);
        break;
    case TetrisKey::SoftDrop:
        game.softDrop();
        break;
    case TetrisKey::Left:
        game.shift(-1);
        break;
    case TetrisKey::Right:
        game.shift(+1);
        break;
    case TetrisKey::RotateBack:
        game.rotate(-1);
        break;
    case TetrisKey::HardDrop:
        game.hardDrop();
        break;
    case TetrisKey::Hold:
        game.hold();
        break;
    default:
        break;  // Enter and Pause act on the panel's state; Escape and FullScreen belong to the window
    }
}

}  // namespace

void PanelGame::keyCallback(TetrisKey key, bool down) {
    // Moves act on key-down alone; key-ups, including those the window supplies itself in
    // releaseHeldKeys, end here.
    if (!down) return;
    if (key == TetrisKey::Enter) {
        if (game.gameOver) {
            game.newGame(kRestartSeed);
            gameOverHandled = false;
            game.paused = false;  // the new game runs at once
        } else {
            game.paused = !game.paused;
        }
    } else if (key == TetrisKey::Pause) {
        game.paused = !game.paused;  // also while the game is over
    } else {
        applyMove(game, key);
    }
}

void PanelGame::gameClick(float x, float y) {
    const GameButton button = gameButtonAt(x, y);
    switch (button) {
    case GameButton::FullScreen:
        // Asks for its own repaint, which is why the shared request below is skipped.
        toggleGameFullScreen();
        return;  // the only press that asks for no repaint here
    case GameButton::Close:
    case GameButton::Back:
        closeGameOverlay();
        // closeGameOverlay leaves overlay as it was, so the dialog is taken off the panel here.
        overlay = PanelOverlay::None;
        game.paused = true;
        break;
    case GameButton::Main:
        if (game.gameOver) {
            game.newGame(kRestartSeed);
            gameOverHandled = false;
        }
        // Serves a restart as well as a pause: a new game that begins paused, as the constructor's
        // does, runs after this toggle.
        game.paused = !game.paused;
        break;
    case GameButton::NewGame:
        // Seeds from the clock, where a restart after a game over uses the fixed 37.
        game.newGame(static_cast<uint32_t>(steadyClock()));
        game.paused = false;
        gameOverHandled = false;
        break;
    case GameButton::Left:
        applyMove(game, TetrisKey::Left);
        break;
    case GameButton::Right:
        applyMove(game, TetrisKey::Right);
        break;
    case GameButton::Down:
        applyMove(game, TetrisKey::SoftDrop);
        break;
    case GameButton::Rotate:
        applyMove(game, TetrisKey::Rotate);
        break;
    case GameButton::Drop:
        applyMove(game, TetrisKey::HardDrop);
        break;
    case GameButton::Hold:
        applyMove(game, TetrisKey::Hold);
        break;
    case GameButton::None:
        break;
    }
    host_.requestRepaint();
}

void PanelGame::writeHighScore() {
    writeBestScore(bestScore, game.score, host_.userFolderPath());
}

void PanelGame::saveHighScore() {
    try {
        // Comes first because it reads the stored best score, which the write then replaces.
        host_.ensureLibrary();
        writeHighScore();
    } catch (const std::exception& e) {
        host_.setStatusText(e.what());
    }
    host_.requestRepaint();
}

void PanelGame::paintGame(GmpiDrawing_API::IMpDeviceContext* context) const {
    // The qualified name picks the free function; a plain paintGame would find this one-argument
    // member and not compile.
    kv25::paintGame(context, GameView{game, bestScore});
}

}  // namespace kv25
