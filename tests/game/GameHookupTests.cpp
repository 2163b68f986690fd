// The panel's side of the game window, driven through a small fake panel on the in-memory window system:
// opening, the timer hand-over, keys and clicks that play a whole game, one best-score write per game, the
// letterboxed picture on the screen, closing, failures in the status line, and nothing left after teardown.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FakePanel.h"
#include "ScratchFolder.h"
#include "kvwin/Direct2D.h"
#include "kvwin/WinSim.h"

namespace kv25 {
namespace {

namespace sim = kvwin::sim;

HWND gameWindow() {
    for (HWND h : sim::windows())
        if (sim::windowClass(h) == kGameWindowClass) return h;
    return nullptr;
}

class GameHookup : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        fakeNow = 1'000'000'000;
        panel = std::make_unique<FakePanel>(scratch.root());
        panel->game.onPaint();  // the panel has painted once: its timer runs
    }
    void TearDown() override {
        panel.reset();
        sim::Counts c = sim::liveCounts();
        EXPECT_EQ(c.windows, 0);
        EXPECT_EQ(c.dcs, 0);
        EXPECT_EQ(c.bitmaps, 0);
        EXPECT_EQ(c.menus, 0);
        EXPECT_EQ(c.timers, 0);
        EXPECT_EQ(c.classes, 0);
        EXPECT_EQ(c.apartments, 0);
        EXPECT_EQ(sim::liveComObjects(), 0);
        sim::reset();
    }
    // One 16 ms window tick with the clock moving along.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            fakeNow += 16'000'000;
            sim::advance(16);
        }
    }
    void clickFrame(float x, float y) {
        HWND h = gameWindow();
        RECT r{};
        GetWindowRect(h, &r);
        POINT p{r.left + static_cast<LONG>(x), r.top + static_cast<LONG>(y)};
        sim::buttonDown(p);
        sim::buttonUp(p);
    }
    std::string scoreFile() {
        std::ifstream in(scratch.root() / "tetris-score.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    kv25test::ScratchFolder scratch;
    std::unique_ptr<FakePanel> panel;
};

TEST_F(GameHookup, OpeningHandsTheClockToTheWindowAndClosingGivesItBack) {
    PanelGame& g = panel->game;
    EXPECT_TRUE(panel->timerRunning);
    g.openGameWindow(false);
    TetrisRenderSurface* surface = g.gameSurface.get();
    TetrisPlatform* platform = g.gamePlatform.get();
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(g.overlay, PanelOverlay::Game);
    EXPECT_FALSE(panel->timerRunning);
    HWND h = gameWindow();
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(666, 192, 1254, 848));

    // Ticks advance the game by the time since the previous tick and repaint the panel.
    g.game.paused = false;
    g.game.gravityTimer = 0;
    tick();
    EXPECT_NEAR(g.game.gravityTimer, 0.016, 1e-12);
    const int row = g.game.row;
    const int repaints = panel->repaints;
    tick(80);  // 1.28 s of gravity
    EXPECT_GT(g.game.row, row);
    EXPECT_GE(panel->repaints, repaints + 80);

    // Esc closes the window: paused game back in the panel, the panel's timer runs again at 40 ms.
    sim::keyDown(VK_ESCAPE);
    EXPECT_FALSE(platform->isOpen());
    EXPECT_TRUE(g.game.paused);
    EXPECT_EQ(g.overlay, PanelOverlay::Game);
    EXPECT_TRUE(panel->timerRunning);
    EXPECT_EQ(panel->timerPeriod, 40);

    // Reopening reuses both.
    g.openGameWindow(false);
    EXPECT_EQ(g.gameSurface.get(), surface);
    EXPECT_EQ(g.gamePlatform.get(), platform);
    EXPECT_TRUE(platform->isOpen());
}

TEST_F(GameHookup, TheScreenShowsTheGameLetterboxed) {
    PanelGame& g = panel->game;
    g.openGameWindow(false);
    tick();
    HWND h = gameWindow();
    sim::Screen s = sim::screenOf(h);
    ASSERT_EQ(s.width, 588);
    auto at = [&](int x, int y) { return s.pixels[static_cast<size_t>(y) * s.width + x]; };
    EXPECT_EQ(at(5, 5), 0x1B1B1Au) << "dialog background";
    EXPECT_EQ(at(40, 70), 0x0F100Fu) << "an empty playfield cell";
    g.gamePlatform->setFullScreen(true);
    tick();
    s = sim::screenOf(h);
    ASSERT_EQ(s.width, 1920);
    EXPECT_EQ(at(100, 500), 0u) << "the left bar";
    EXPECT_EQ(at(1800, 500), 0u) << "the right bar";
    EXPECT_EQ(at(476 + 8, 8), 0x1B1B1Au) << "the dialog, drawn at 968 x 1080 from x 476";
}

TEST_F(GameHookup, KeysAndClicksPlayAGameAndTheBestScoreIsWrittenOnce) {
    PanelGame& g = panel->game;
    g.bestScore = 0;
    g.openGameWindow(false);
    // START / RESUME is the main button at panel (568, 484): frame (350, 320), acting on release.
    clickFrame(350, 320);
    ASSERT_EQ(panel->clicks.size(), 1u);
    EXPECT_EQ(panel->clicks[0], std::make_pair(568.0f, 484.0f));
    EXPECT_FALSE(g.game.paused);
    tick();
    // Moves by key.
    const int column = g.game.column;
    sim::keyDown(VK_LEFT);
    EXPECT_EQ(g.game.column, column - 1);
    sim::keyDown(VK_LEFT, true);
    sim::keyUp(VK_LEFT);
    EXPECT_EQ(g.game.column, column - 2) << "one move per key-down, repeats included";
    sim::keyDown(VK_RIGHT);
    EXPECT_EQ(g.game.column, column - 1);
    const int rotation = g.game.rotation;
    sim::keyDown(VK_UP);
    EXPECT_EQ(g.game.rotation, (rotation + 1) % 4);
    sim::keyDown('Z');
    EXPECT_EQ(g.game.rotation, rotation);
    // The dialog's arrow button: "→" at panel (701..778, 522..557).
    clickFrame(740 - 218, 540 - 164);
    EXPECT_EQ(g.game.column, column);
    // Hard drops until the game ends, a tick between drops.
    int drops = 0;
    while (!g.game.gameOver && drops < 300) {
        sim::keyDown(VK_SPACE);
        sim::keyUp(VK_SPACE);
        tick();
        ++drops;
    }
    ASSERT_TRUE(g.game.gameOver);
    EXPECT_GT(g.game.score, 0);
    EXPECT_EQ(panel->saves, 1);
    EXPECT_EQ(g.bestScore, g.game.score);
    EXPECT_EQ(scoreFile(), std::to_string(g.game.score));
    tick(10);
    EXPECT_EQ(panel->saves, 1) << "later ticks of the same game save nothing";

    // P after game over only flips the pause; Enter starts a new running game with seed 37.
    const bool paused = g.game.paused;
    sim::keyDown('P');
    EXPECT_EQ(g.game.paused, !paused);
    EXPECT_TRUE(g.game.gameOver);
    sim::keyDown(VK_RETURN);
    EXPECT_FALSE(g.game.gameOver);
    EXPECT_FALSE(g.game.paused);
    EXPECT_FALSE(g.gameOverHandled);
    BlockGame seeded;
    seeded.newGame(37);
    EXPECT_EQ(g.game.current, seeded.current);
    EXPECT_EQ(g.game.next, seeded.next);
    // Enter on a running game toggles the pause.
    sim::keyDown(VK_RETURN);
    EXPECT_TRUE(g.game.paused);
    sim::keyDown(VK_RETURN);
    EXPECT_FALSE(g.game.paused);

    // A second game that ends below the best saves nothing.
    const int32_t best = g.bestScore;
    g.game.score = 0;
    for (int i = 0; i < 500 && !g.game.gameOver; ++i) {
        g.game.hardDrop();
        g.game.score = 0;
    }
    ASSERT_TRUE(g.game.gameOver);
    tick();
    EXPECT_EQ(panel->saves, 1);
    EXPECT_EQ(g.bestScore, best);
}

TEST_F(GameHookup, ClicksOutsideButtonsAndFocusAndFullScreenPause) {
    PanelGame& g = panel->game;
    g.openGameWindow(false);
    g.game.paused = false;
    // A release reported at (-1, -1) reaches the panel at (217, 163), outside every button.
    HWND h = gameWindow();
    ShowWindow(h, SW_MINIMIZE);
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    ASSERT_EQ(panel->clicks.back(), std::make_pair(217.0f, 163.0f));
    EXPECT_FALSE(g.game.paused);
    ShowWindow(h, SW_RESTORE);
    // Full screen and back leave the game paused.
    sim::keyDown(VK_F11);
    EXPECT_TRUE(g.game.paused);
    g.game.paused = false;
    sim::keyDown(VK_F11);
    EXPECT_TRUE(g.game.paused);
    // Focus loss pauses.
    g.game.paused = false;
    sim::activateOtherApp();
    EXPECT_TRUE(g.game.paused);
}

TEST_F(GameHookup, EveryNewGameClearsTheHandledEnd) {
    PanelGame& g = panel->game;
    g.openGameWindow(false);
    auto endGame = [&] {
        g.game.paused = false;
        for (int i = 0; i < 500 && !g.game.gameOver; ++i) g.game.hardDrop();
        ASSERT_TRUE(g.game.gameOver);
        tick();
        ASSERT_TRUE(g.gameOverHandled);
    };
    endGame();
    clickFrame(350, 320);  // RESTART
    EXPECT_FALSE(g.gameOverHandled);
    EXPECT_FALSE(g.game.gameOver);
    EXPECT_FALSE(g.game.paused);
    endGame();
    clickFrame(700 - 218, 490 - 164);  // NEW GAME
    EXPECT_FALSE(g.gameOverHandled);
    EXPECT_FALSE(g.game.paused);
    endGame();
    g.startGame(true);
    EXPECT_FALSE(g.gameOverHandled);
    EXPECT_TRUE(g.gamePlatform->isFullScreen()) << "the menu's window item opens full screen";
    EXPECT_TRUE(g.game.paused) << "a menu start is paused";
}

TEST_F(GameHookup, TheOverlayGamePausesWhenAnotherWindowComesToTheFront) {
    PanelGame& g = panel->game;
    HWND panelWindow = sim::createPlainWindow(RECT{0, 0, 1024, 925});
    g.startGame(false);
    EXPECT_EQ(g.overlay, PanelOverlay::Game);
    EXPECT_EQ(g.gameForegroundWindow, panelWindow);
    EXPECT_FALSE(g.gamePlatform) << "the overlay needs no window";
    g.game.paused = false;
    panel->panelTimerFires();
    EXPECT_FALSE(g.game.paused);
    HWND front = sim::createPlainWindow(RECT{0, 0, 10, 10});  // comes to the front
    panel->panelTimerFires();
    EXPECT_TRUE(g.game.paused);
    DestroyWindow(front);
    // Opening the window clears the watch: its own focus rules apply there.
    g.openGameWindow(false);
    EXPECT_EQ(g.gameForegroundWindow, nullptr);
    DestroyWindow(panelWindow);
}

TEST_F(GameHookup, TicksRepaintTheOverlayOrAPageOtherThanTheFirst) {
    PanelGame& g = panel->game;
    g.overlay = PanelOverlay::None;
    int before = panel->repaints;
    panel->panelTimerFires();
    EXPECT_EQ(panel->repaints, before);
    panel->page = 3;
    panel->panelTimerFires();
    EXPECT_EQ(panel->repaints, before + 1);
    panel->page = 0;
    g.overlay = PanelOverlay::Game;
    panel->panelTimerFires();
    EXPECT_EQ(panel->repaints, before + 2);
}

TEST_F(GameHookup, OverlayLeftWhileTheWindowStaysOpenStopsTheGame) {
    PanelGame& g = panel->game;
    g.openGameWindow(false);
    g.game.paused = false;
    g.overlay = PanelOverlay::None;  // the panel's Esc
    const double gravity = g.game.gravityTimer;
    const int row = g.game.row;
    tick(100);
    EXPECT_EQ(g.game.row, row);
    EXPECT_EQ(g.game.gravityTimer, gravity);
    EXPECT_TRUE(g.gamePlatform->isOpen());
    EXPECT_EQ(sim::screenOf(gameWindow()).pixels[5 * 588 + 5], 0x1B1B1Au) << "the window keeps drawing the game";
}

TEST_F(GameHookup, DialogButtonsInTheWindow) {
    PanelGame& g = panel->game;
    g.openGameWindow(false);
    // FULL SCREEN (632..752, 176..206) switches the open window.
    clickFrame(690 - 218, 190 - 164);
    EXPECT_TRUE(g.gamePlatform->isFullScreen());
    clickFrame(476 + (690 - 218) * 968 / 588, (190 - 164) * 1080 / 656);
    EXPECT_FALSE(g.gamePlatform->isFullScreen());
    // BACK closes the window and the overlay, leaving the game paused.
    clickFrame(700 - 218, 630 - 164);
    EXPECT_FALSE(g.gamePlatform->isOpen());
    EXPECT_EQ(g.overlay, PanelOverlay::None);
    EXPECT_TRUE(g.game.paused);
    EXPECT_TRUE(panel->timerRunning);
    // The menu's FULL SCREEN opens the window full screen when it is closed.
    g.toggleGameFullScreen();
    EXPECT_TRUE(g.gamePlatform->isOpen());
    EXPECT_TRUE(g.gamePlatform->isFullScreen());
    // "×" closes too.
    g.gamePlatform->setFullScreen(false);
    clickFrame(777 - 218, 190 - 164);
    EXPECT_FALSE(g.gamePlatform->isOpen());
}

TEST_F(GameHookup, FailuresReachTheStatusLine) {
    PanelGame& g = panel->game;
    // The window cannot be opened: the game stays in the panel on the 40 ms timer.
    sim::failCall("CreateWindowExW");
    g.startGame(true);
    EXPECT_EQ(panel->status, "The game window could not be opened.");
    EXPECT_EQ(g.overlay, PanelOverlay::Game);
    EXPECT_TRUE(panel->timerRunning);
    ASSERT_TRUE(g.gameSurface);
    ASSERT_TRUE(g.gamePlatform);
    g.game.paused = false;
    const int row = g.game.row;
    for (int i = 0; i < 40; ++i) panel->panelTimerFires();
    EXPECT_GT(g.game.row, row) << "the game goes on inside the panel";
    // The surface cannot be made: nothing changes.
    panel.reset();
    sim::reset();
    panel = std::make_unique<FakePanel>(scratch.root());
    sim::failCall("CoInitializeEx", 1, 0, static_cast<DWORD>(E_OUTOFMEMORY));
    panel->game.startGame(true);
    EXPECT_EQ(panel->status, "The Tetris drawing surface could not be initialized.");
    EXPECT_FALSE(panel->game.gameSurface);
    EXPECT_FALSE(panel->game.gamePlatform);
    sim::failCall("D2D1CreateFactory");
    panel->game.toggleGameFullScreen();
    EXPECT_EQ(panel->status, "Windows drawing services are unavailable.");
    // A frame that fails to draw pauses the game and keeps the window.
    panel->game.openGameWindow(false);
    panel->game.game.paused = false;
    sim::failCall("ID2D1RenderTarget::EndDraw");
    tick();
    EXPECT_TRUE(panel->game.game.paused);
    EXPECT_TRUE(panel->game.gamePlatform->isOpen());
    // A best score that cannot be written shows the writer's sentence.
    std::filesystem::path missing = scratch.root() / "missing";
    FakePanel other(missing);
    other.game.game.score = 50;
    other.game.saveHighScore();
    EXPECT_FALSE(other.status.empty());
    EXPECT_EQ(other.game.bestScore, 50);
}

TEST_F(GameHookup, TeardownWithTheWindowOpenCallsNothingAndReleasesEverything) {
    panel->game.openGameWindow(true);
    tick(3);
    const int repaints = panel->repaints;
    panel->game.shutdown();
    EXPECT_EQ(panel->repaints, repaints) << "no callback runs during the teardown";
    EXPECT_FALSE(panel->timerRunning);
    EXPECT_EQ(gameWindow(), nullptr);
}

}  // namespace
}  // namespace kv25
