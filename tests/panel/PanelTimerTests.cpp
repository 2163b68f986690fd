// The panel's 40 ms tick on a manual clock and its game glue: running time, repaint rules, games in the panel and
// in their own window (keys, buttons, focus loss, Esc giving the timer back), and one best-score save per game.
#include <gtest/gtest.h>

#include <cstring>

#include "SoundPanel.h"
#include "game/TetrisPlatform.h"

namespace soundtest {
namespace {

namespace sim = kvwin::sim;

// Global because the panel takes its clock as a plain function pointer, which cannot carry a
// fixture object.
int64_t gNowNs = 0;
int64_t fakeSteadyClock() { return gNowNs; }

// Finds the game's window by its class among the simulated ones. Null means that none is open,
// which the tests use to check closing.
HWND gameWindow() {
    for (HWND h : sim::windows())
        if (sim::windowClass(h) == kv25::kGameWindowClass) return h;
    return nullptr;
}

class PanelTimer : public HostedPanel {
protected:
    void SetUp() override {
        HostedPanel::SetUp();
        // Set again for each test, so time moved by an earlier one does not carry over. The clock
        // is replaced only after the base SetUp, when the panel exists.
        gNowNs = 7'000'000'000;
        panel->gameGlueRef().steadyClock = &fakeSteadyClock;
    }
    void TearDown() override {
        // The base tears the panel down first; a window, timer or apartment still counted after
        // that was left behind and fails the test.
        HostedPanel::TearDown();
        const sim::Counts c = sim::liveCounts();
        EXPECT_EQ(c.windows, 0);
        EXPECT_EQ(c.timers, 0);
        EXPECT_EQ(c.apartments, 0);
    }
    // The panel's clock and the host's timer clock move together.
    void tick(int64_t ms = 40) {
        // The panel's clock must move before the timers run, because a tick fired by advanceMs
        // reads it. The default 40 ms adds 40,000,000 ns.
        gNowNs += ms * 1'000'000;
        advanceMs(ms);
    }
    void press(float x, float y) { panel->modalClick(GmpiDrawing_API::MP1_POINT{x, y}); }
    kv25::BlockGame& game() { return panel->gameGlueRef().game; }
    void playUntilOver() {
        // The limit of 500 presses keeps a game that never ends from hanging the run. The ASSERT
        // below leaves only this helper, not the test that called it.
        for (int i = 0; i < 500 && !game().gameOver; ++i) press(714, 587);  // "DROP"
        ASSERT_TRUE(game().gameOver);
    }
};

TEST_F(PanelTimer, StartsAtTheFirstPaintAndAddsClampedIntervals) {
    EXPECT_EQ(gui->runningTimers(), 0u);
    EXPECT_FALSE(panel->timerIsStarted());
    paintOnce();
    EXPECT_EQ(gui->runningTimers(), 1u);
    // A second paint must not start a second timer, or running time would be added twice per tick.
    paintOnce();
    EXPECT_EQ(gui->runningTimers(), 1u);
    tick();
    EXPECT_DOUBLE_EQ(panel->runningSeconds(), 0.04);
    tick(500);  // a stalled thread: at most 0.1 s
    // The 500 ms gap counts as 0.1 s, so 0.04 + 0.1 = 0.14 and not 0.54. The next tick adds its
    // normal 0.04 again, which shows that the lost time is not made up later.
    EXPECT_DOUBLE_EQ(panel->runningSeconds(), 0.14);
    tick();
    EXPECT_DOUBLE_EQ(panel->runningSeconds(), 0.18);
}

TEST_F(PanelTimer, RepaintsOnEveryTickExceptOnPageZeroWithoutTheGame) {
    paintOnce();
    int before = gui->invalidations();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(gui->invalidations(), before) << "page 0, no overlay";
    panel->page() = 5;
    // The count is read again after each change of state, so that repaints caused by the change
    // itself are not taken for ticks. Three ticks then have to give exactly three more.
    before = gui->invalidations();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(gui->invalidations(), before + 3);
    panel->page() = 0;
    panel->startGame(1);
    before = gui->invalidations();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(gui->invalidations(), before + 3);
}

TEST_F(PanelTimer, GameInThePanelPausesWhenAnotherWindowTakesTheForeground) {
    paintOnce();
    HWND host = sim::createPlainWindow({0, 0, 1024, 925});
    // A window has to be in the foreground before the game starts; the next test shows that
    // without one the tick does not pause.
    ASSERT_TRUE(SetForegroundWindow(host));
    panel->startGame(1);
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::Game);
    EXPECT_TRUE(game().paused) << "a new game waits for START";
    press(579, 491);  // "START / RESUME"
    EXPECT_FALSE(game().paused);
    tick();
    EXPECT_FALSE(game().paused);
    HWND other = sim::createPlainWindow({0, 0, 100, 100});
    ASSERT_TRUE(SetForegroundWindow(other));
    // The change of foreground window is noticed by the tick, so one is run before the pause is
    // checked.
    tick();
    EXPECT_TRUE(game().paused);
    ASSERT_TRUE(SetForegroundWindow(host));
    tick();
    EXPECT_TRUE(game().paused) << "coming back does not resume";
    DestroyWindow(other);
    DestroyWindow(host);
}

TEST_F(PanelTimer, GameStartedWithoutAForegroundWindowIsNeverPausedByTheTick) {
    paintOnce();
    // Guards the premise of the test: a window left in front would turn this into the case above.
    ASSERT_EQ(GetForegroundWindow(), nullptr);
    panel->startGame(1);
    press(579, 491);
    HWND other = sim::createPlainWindow({0, 0, 100, 100});
    ASSERT_TRUE(SetForegroundWindow(other));
    tick();
    EXPECT_FALSE(game().paused);
    DestroyWindow(other);
}

TEST_F(PanelTimer, ButtonsMoveThePieceAndClockSeedsDealTheirGames) {
    paintOnce();
    // Set after the paint and just before the start, since the game takes its seed from the clock
    // at that moment.
    gNowNs = int64_t{1} << 32;  // low 32 bits 0: plays as seed 37
    panel->startGame(1);
    kv25::BlockGame seed37;
    seed37.newGame(37);
    EXPECT_EQ(game().current, seed37.current);
    EXPECT_EQ(game().next, seed37.next);
    // The whole bag is compared, so the pieces still to come agree with the reference game and not
    // just the two on show.
    EXPECT_EQ(std::memcmp(game().bag, seed37.bag, sizeof seed37.bag), 0);
    press(579, 491);
    const int32_t column = game().column;
    press(556, 539);  // "←"
    EXPECT_EQ(game().column, column - 1);
    press(739, 539);  // "→"
    press(739, 539);
    // One step left and two right: column - 1 + 2 = column + 1.
    EXPECT_EQ(game().column, column + 1);
    const int32_t row = game().row;
    press(647, 539);  // "↓"
    EXPECT_EQ(game().row, row + 1);
    // The score was 0, so the single step down is worth one point.
    EXPECT_EQ(game().score, 1);
    press(579, 635);  // "HOLD"
    EXPECT_TRUE(game().holdUsed);
    press(700, 635);  // "BACK"
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::None);
    EXPECT_TRUE(game().paused);
}

TEST_F(PanelTimer, OneBestScoreSavePerGameOverAndOnlyForABetterScore) {
    std::filesystem::create_directories(userFolder());
    paintOnce();
    panel->startGame(1);
    press(579, 491);
    playUntilOver();
    ASSERT_GT(game().score, 0);
    tick();
    const std::filesystem::path file = userFolder() / "tetris-score.txt";
    EXPECT_EQ(readText(file), std::to_string(game().score));
    EXPECT_EQ(panel->gameGlueRef().bestScore, game().score);
    // With the file gone, a repeated save would create it again; comparing its content could not
    // show a second write of the same score.
    std::filesystem::remove(file);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_FALSE(std::filesystem::exists(file)) << "one save per game over";

    // The same score again is no new best: nothing is written.
    const int32_t best = game().score;
    press(579, 491);  // "RESTART": the seed-37 game, running at once
    EXPECT_FALSE(game().gameOver);
    EXPECT_FALSE(game().paused);
    playUntilOver();
    // Forces the tie, so the check does not depend on the score the replay happened to reach.
    game().score = best;
    tick();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PanelTimer, GameWindowTakesTheTimerAndEscGivesItBack) {
    paintOnce();
    // Mode 2 opens the game in its own window, while mode 1 in the other tests keeps it in the
    // panel.
    panel->startGame(2);
    HWND window = gameWindow();
    ASSERT_NE(window, nullptr) << panel->status();
    EXPECT_TRUE(panel->gameGlueRef().gamePlatform->isFullScreen());
    EXPECT_EQ(gui->runningTimers(), 0u) << "the window's own tick drives the game";
    EXPECT_EQ(panel->currentOverlay(), kv25::PanelOverlay::Game);

    sim::keyDown(VK_RETURN);  // start
    sim::keyUp(VK_RETURN);
    EXPECT_FALSE(game().paused);
    const int32_t column = game().column;
    sim::keyDown(VK_LEFT);
    sim::keyUp(VK_LEFT);
    EXPECT_EQ(game().column, column - 1);
    // Both clocks are moved by hand here because it is the window's tick of 16 ms that runs, not
    // the panel's of 40 ms.
    gNowNs += 16'000'000;
    sim::advance(16);

    panel->toggleGameFullScreen();
    EXPECT_FALSE(panel->gameGlueRef().gamePlatform->isFullScreen());
    sim::activateOtherApp();
    EXPECT_TRUE(game().paused) << "focus lost";

    // Activating the other application took the focus away; it has to come back for the Esc key to
    // reach the game window.
    SetForegroundWindow(window);
    SetFocus(window);
    sim::keyDown(VK_ESCAPE);
    EXPECT_EQ(gameWindow(), nullptr);
    EXPECT_EQ(gui->runningTimers(), 1u) << "the panel's timer runs again";
    tick();
    // The 16 ms that passed in the game window are not added: running time is the one 40 ms tick
    // after the timer came back.
    EXPECT_DOUBLE_EQ(panel->runningSeconds(), 0.04);
}

TEST_F(PanelTimer, ClosingBeforeTheFirstPaintStartsNoTimer) {
    panel->startGame(1);
    panel->closeGameOverlay();
    EXPECT_TRUE(game().paused);
    // Closing the overlay normally leaves the panel's timer running, but before the first paint
    // there was none to give back.
    EXPECT_EQ(gui->runningTimers(), 0u);
}

TEST_F(PanelTimer, FullScreenWithoutAWindowOpensOneShowingTheCurrentGame) {
    paintOnce();
    panel->startGame(1);
    const int32_t next = game().next;
    panel->toggleGameFullScreen();
    ASSERT_NE(gameWindow(), nullptr);
    EXPECT_TRUE(panel->gameGlueRef().gamePlatform->isFullScreen());
    // Moving the game into a window must carry the running game over, not deal a new one.
    EXPECT_EQ(game().next, next) << "the same game";
    panel->closeGameOverlay();
    EXPECT_EQ(gameWindow(), nullptr);
}

}  // namespace
}  // namespace soundtest
