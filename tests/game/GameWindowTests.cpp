// The game window on the in-memory window system: placement, frames on the screen, full screen, menu, closing,
// keys, pointer, focus loss, re-entrant callbacks, injected failures and the leak counters after close.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "game/TetrisPlatform.h"
#include "kvwin/WinSim.h"

namespace kv25 {
namespace {

namespace sim = kvwin::sim;

// A frame whose every pixel says where it is, so a 1:1 copy can be checked exactly.
uint32_t patternPixel(int x, int y) {
    // Red holds the low byte of x and green that of y, so the pattern repeats every 256 pixels:
    // (300, 10) gives 0xFF2C0A40. Blue is 0x40 everywhere, which keeps each pattern pixel
    // different from the black bars and recognisable even after stretching.
    return 0xFF000000u | (static_cast<uint32_t>(x & 0xFF) << 16) | (static_cast<uint32_t>(y & 0xFF) << 8) | 0x40u;
}

// Collects what the platform reports and lets a test act from inside a callback. The callbacks
// hold a reference to it, so a Recorder has to outlive the platform it serves; tests declare it
// first for that reason.
struct Recorder {
    int ticks = 0;
    int frames = 0;
    int focusLost = 0;
    int closes = 0;
    std::vector<std::pair<TetrisKey, bool>> keys;
    std::vector<std::tuple<float, float, bool>> buttons;
    std::vector<std::pair<float, float>> moves;
    std::vector<bool> fullScreenChanges;
    std::vector<std::pair<int, int>> requests;
    // Makes onFrame deliver one pixel more than width * height, which the platform must refuse as
    // a failed frame.
    bool badFrame = false;
    int fixedWidth = 0;  // answer every request with this size when set
    int fixedHeight = 0;
    // The hooks run inside their callback, after the event has been counted. An empty hook is
    // skipped.
    std::function<void()> duringTick;
    std::function<void()> duringFrame;
    std::function<void()> duringClose;
    std::function<void(TetrisKey, bool)> duringKey;
};

// The lambdas capture r by reference, so a test can change hooks, sizes and badFrame while the
// window is open and the next callback follows.
GameCallbacks callbacksFor(Recorder& r) {
    GameCallbacks c;
    c.onFrame = [&r](TetrisFrame& f) {
        ++r.frames;
        // The request is noted before the hook runs, so it is on record even if the hook closes
        // the window.
        r.requests.emplace_back(f.requestedWidth, f.requestedHeight);
        if (r.duringFrame) r.duringFrame();
        // Zero means no fixed size, and the frame then gets exactly the requested one. Width and
        // height are chosen separately.
        f.width = r.fixedWidth ? r.fixedWidth : f.requestedWidth;
        f.height = r.fixedHeight ? r.fixedHeight : f.requestedHeight;
        // The extra pixel of a bad frame lies behind the last row, so the loop below never writes
        // to it.
        f.pixels.resize(static_cast<size_t>(f.width) * f.height + (r.badFrame ? 1 : 0));
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) f.pixels[static_cast<size_t>(y) * f.width + x] = patternPixel(x, y);
    };
    c.onPointerMove = [&r](float x, float y) { r.moves.emplace_back(x, y); };
    c.onPointerButton = [&r](float x, float y, bool down) { r.buttons.emplace_back(x, y, down); };
    c.onKey = [&r](TetrisKey k, bool down) {
        r.keys.emplace_back(k, down);
        if (r.duringKey) r.duringKey(k, down);
    };
    c.onTick = [&r] {
        ++r.ticks;
        if (r.duringTick) r.duringTick();
    };
    c.onFocusLost = [&r] { ++r.focusLost; };
    c.onClose = [&r] {
        ++r.closes;
        if (r.duringClose) r.duringClose();
    };
    c.onFullScreenChanged = [&r](bool on) { r.fullScreenChanges.push_back(on); };
    return c;
}

// Returns the first window of the game's class, or null when none exists. With two game windows
// open it cannot say whose it found.
HWND gameWindow() {
    for (HWND h : sim::windows())
        if (sim::windowClass(h) == kGameWindowClass) return h;
    return nullptr;
}

RECT rectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// The simulated pointer takes screen coordinates, while the tests think in client coordinates. The
// conversion follows the window when it moves or changes to full screen.
POINT screenPoint(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
}

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        sim::setCallTap({});  // a test's tap captures its locals, gone by now
        sim::setMenuChooser(nullptr);
        // The platform goes before the simulator is reset, because its destructor still has a
        // window, a timer and a class to give back.
        platform.reset();
        sim::reset();
    }
    // Opens through the fixture's recorder. One frame has already been drawn when this returns, so
    // rec.frames starts at 1 and not at 0.
    HWND openWindow(bool fullScreen = false, HWND owner = nullptr) {
        platform = std::make_unique<TetrisPlatform>(callbacksFor(rec));
        EXPECT_TRUE(platform->open(owner, fullScreen));
        return gameWindow();
    }
    // Declared before the platform, so it is destroyed after it and the callbacks never refer to a
    // dead recorder.
    Recorder rec;
    std::unique_ptr<TetrisPlatform> platform;
};

TEST_F(GameWindow, OpensCentredOnTheWorkAreaAtMostTheGameSize) {
    struct Case {
        RECT work;
        RECT expected;
    };
    // The window keeps the ratio 588 : 656 and leaves 16 pixels free above and below. For 1024 x
    // 600 the height is 600 - 32 = 568, the width 568 * 588 / 656 = 509, and the left edge (1024 -
    // 509) / 2 = 257, rounded down.
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {666, 192, 666 + 588, 192 + 656}},
        {{0, 0, 1024, 600}, {257, 16, 257 + 509, 16 + 568}},
        {{0, 0, 800, 560}, {163, 16, 163 + 473, 16 + 528}},
        {{100, 50, 200, 70}, {149, 59, 150, 60}},  // tiny: the fit never goes below one pixel
    };
    for (const Case& c : cases) {
        // SetUp resets the simulator once per test, but each case needs it empty. The platform of
        // the previous round is already destroyed at this point.
        sim::reset();
        // The monitor is 40 pixels taller than its work area, like a screen with a taskbar.
        // Centring on the monitor instead would put the window 20 pixels too low.
        sim::setMonitors({{RECT{c.work.left, c.work.top, c.work.right, c.work.bottom + 40}, c.work}});
        Recorder r;
        TetrisPlatform p(callbacksFor(r));
        ASSERT_TRUE(p.open(nullptr, false));
        HWND h = gameWindow();
        ASSERT_NE(h, nullptr);
        RECT got = rectOf(h);
        EXPECT_EQ(std::make_tuple(got.left, got.top, got.right, got.bottom),
                  std::make_tuple(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
            << "work area " << c.work.right - c.work.left << " x " << c.work.bottom - c.work.top;
        EXPECT_EQ(sim::windowText(h), kGameWindowCaption);
        EXPECT_EQ(sim::windowStyle(h), WS_POPUP | WS_CLIPCHILDREN);
        EXPECT_EQ(sim::windowExStyle(h), WS_EX_TOOLWINDOW);
        EXPECT_TRUE(IsWindowVisible(h));
        EXPECT_EQ(GetFocus(), h);
        EXPECT_EQ(GetForegroundWindow(), h);
        EXPECT_EQ(r.frames, 1) << "a first picture before the window is shown";
        EXPECT_EQ(r.ticks, 0) << "the first picture takes no game step";
    }
}

// The sum of the steps is 15 + 1 + 160 = 176 ms, which is 11 periods of 16 ms. There are 12 frames
// because opening drew one without a tick.
TEST_F(GameWindow, TicksEverySixteenMillisecondsAndShowsTheFrameOneToOne) {
    HWND h = openWindow();
    sim::advance(15);
    EXPECT_EQ(rec.ticks, 0);
    sim::advance(1);
    EXPECT_EQ(rec.ticks, 1);
    sim::advance(160);
    EXPECT_EQ(rec.ticks, 11);
    EXPECT_EQ(rec.frames, 12);
    EXPECT_EQ(rec.requests.back(), std::make_pair(588, 656));
    sim::Screen s = sim::screenOf(h);
    ASSERT_EQ(s.width, 588);
    ASSERT_EQ(s.height, 656);
    // Mismatches are summed and checked once, so a wrong picture gives one failure instead of up
    // to 385728. The mask is needed because the simulated screen holds no alpha.
    int wrong = 0;
    for (int y = 0; y < 656; ++y)
        for (int x = 0; x < 588; ++x) wrong += s.pixels[static_cast<size_t>(y) * 588 + x] != (patternPixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
}

TEST_F(GameWindow, FullScreenLetterboxesTheFrameWithBlackBars) {
    HWND h = openWindow();
    std::vector<std::string> calls;
    sim::setCallTap([&](std::string_view f) { calls.emplace_back(f); });
    platform->setFullScreen(true);
    // The second call asks for the mode already set and must do nothing: one focus loss and one
    // change are expected, not two.
    platform->setFullScreen(true);
    EXPECT_EQ(rec.focusLost, 1);
    EXPECT_EQ(rec.fullScreenChanges, std::vector<bool>{true});
    RECT r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(0, 0, 1920, 1080)) << "covers the taskbar";
    // Drops the calls made by the switch itself, so those found below come from the tick.
    calls.clear();
    sim::advance(16);
    // The frame fills the height: 1080 * 588 / 656 = 968 wide. The bars are (1920 - 968) / 2 = 476
    // pixels each, so the picture covers columns 476 to 1443.
    EXPECT_EQ(rec.requests.back(), std::make_pair(968, 1080));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDIBitsToDevice"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "BitBlt"), calls.end());
    sim::Screen s = sim::screenOf(h);
    ASSERT_EQ(s.width, 1920);
    auto at = [&](int x, int y) { return s.pixels[static_cast<size_t>(y) * 1920 + x]; };
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(475, 1079), 0u);
    // The first and last picture columns show the pattern's own corners, which proves a copy
    // without scaling or shift.
    EXPECT_EQ(at(476, 0), patternPixel(0, 0) & 0xFFFFFF);
    EXPECT_EQ(at(1443, 1079), patternPixel(967, 1079) & 0xFFFFFF);
    EXPECT_EQ(at(1444, 500), 0u);
    EXPECT_EQ(at(1919, 0), 0u);

    // A picture of the wrong size is stretched into the same rectangle with HALFTONE.
    rec.fixedWidth = 588;
    // The size now differs from the 968 x 1080 requested, so a plain copy would no longer fill the
    // rectangle.
    rec.fixedHeight = 656;
    calls.clear();
    sim::advance(16);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StretchDIBits"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetStretchBltMode"), calls.end());
    s = sim::screenOf(h);
    // The columns on both sides of each edge show that the stretch neither spills into the bars
    // nor leaves a gap. Inside, only "not black" is checked, since HALFTONE mixes neighbouring
    // pixels.
    EXPECT_EQ(at(475, 540), 0u);
    EXPECT_NE(at(476, 540), 0u);
    EXPECT_NE(at(1443, 540), 0u);
    EXPECT_EQ(at(1444, 540), 0u);

    // F11 and Esc return to the rectangle computed at creation; Esc in full screen keeps the window.
    rec.focusLost = 0;
    sim::keyDown(VK_ESCAPE);
    r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(666, 192, 1254, 848));
    EXPECT_TRUE(platform->isOpen());
    EXPECT_FALSE(platform->isFullScreen());
    EXPECT_EQ(rec.fullScreenChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(rec.focusLost, 1);
    sim::keyDown(VK_F11);
    EXPECT_TRUE(platform->isFullScreen());
    sim::keyUp(VK_F11);
    // The key-up is passed on although its key-down was not, so a game has to accept a release
    // without a press.
    EXPECT_EQ(rec.keys.back(), std::make_pair(TetrisKey::FullScreen, false));
    EXPECT_EQ(std::count_if(rec.keys.begin(), rec.keys.end(), [](auto& k) { return k.second; }), 0)
        << "F11 and Esc key-downs are the window's own";
}

TEST_F(GameWindow, OpenFullScreenSwitchesBeforeTheFirstShowAndASecondOpenKeepsIt) {
    std::vector<std::string> order;
    // The observer notes that the window was shown at all. That the switch came first is read from
    // the first request below, which is already 968 x 1080.
    sim::setObserver({[&](HWND) { order.push_back("shown"); }, nullptr, nullptr});
    HWND h = openWindow(true);
    ASSERT_FALSE(order.empty());
    RECT r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(0, 0, 1920, 1080));
    EXPECT_EQ(rec.requests.front(), std::make_pair(968, 1080)) << "the first picture is drawn full screen";
    HWND other = sim::createPlainWindow(RECT{0, 0, 100, 100});
    EXPECT_EQ(GetForegroundWindow(), other);
    // A second open asks for a normal window, but the one that exists is only brought to the front
    // with the focus and keeps its mode.
    EXPECT_TRUE(platform->open(nullptr, false));
    EXPECT_TRUE(platform->isFullScreen());
    EXPECT_EQ(GetForegroundWindow(), h);
    EXPECT_EQ(GetFocus(), h);
    // The windowed rectangle was worked out at creation, so F11 can return to it although the
    // window has never been shown at that size.
    sim::keyDown(VK_F11);
    r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(666, 192, 1254, 848));
}

TEST_F(GameWindow, OwnerMustBelongToThisThread) {
    // Two ways of not belonging here: another thread of this process, and the same thread id in
    // another process. Both ids must be checked to refuse both.
    HWND foreign = sim::createForeignWindow(GetCurrentThreadId() + 1, GetCurrentProcessId(), RECT{0, 0, 10, 10});
    HWND otherProcess = sim::createForeignWindow(GetCurrentThreadId(), GetCurrentProcessId() + 1, RECT{0, 0, 10, 10});
    {
        Recorder r;
        TetrisPlatform p(callbacksFor(r));
        // An unsuitable owner does not make open fail. With no active window on this thread to
        // take its place, the game window simply has none.
        ASSERT_TRUE(p.open(foreign, false));
        EXPECT_EQ(sim::windowOwner(gameWindow()), nullptr);
        p.close();
        ASSERT_TRUE(p.open(otherProcess, false));
        EXPECT_EQ(sim::windowOwner(gameWindow()), nullptr);
    }
    // A new plain window becomes the active one, which open falls back to when it refuses the
    // given owner.
    HWND active = sim::createPlainWindow(RECT{2000, 0, 2100, 100});  // on a second monitor
    sim::setMonitors({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}, {RECT{1920, 0, 2944, 600}, RECT{1920, 0, 2944, 600}}});
    Recorder r;
    TetrisPlatform p(callbacksFor(r));
    ASSERT_TRUE(p.open(foreign, false));
    HWND h = gameWindow();
    EXPECT_EQ(sim::windowOwner(h), active) << "the thread's active window";
    RECT got = rectOf(h);
    // The second monitor's work area is 1024 x 600, so the placement is that of the same case in
    // the centring test, moved right by 1920.
    EXPECT_EQ(std::make_tuple(got.left, got.top), std::make_tuple(1920 + 257, 16)) << "on the owner's monitor";
}

TEST_F(GameWindow, PopupMenuPausesThenResumesTogglesOrCloses) {
    HWND h = openWindow();
    std::vector<sim::MenuItem> shown;
    UINT_PTR answer = 0;
    int focusLostAtMenu = -1;
    // Stands in for the user's choice: the returned id is the command picked, 0 meaning dismissed.
    // It captures answer by reference, so later steps change the choice without setting a new
    // chooser.
    sim::setMenuChooser([&](HWND owner, POINT, const std::vector<sim::MenuItem>& items) {
        EXPECT_EQ(owner, h);
        // Copied while the menu is up, which proves that the pause comes before it. The start
        // value of -1 would remain if the menu never opened.
        focusLostAtMenu = rec.focusLost;
        shown = items;
        return answer;
    });
    // Dismissed: one focus loss before the menu, nothing after it.
    POINT p = screenPoint(h, 100, 100);
    sim::buttonDown(p, true);
    sim::buttonUp(p, true);
    EXPECT_EQ(focusLostAtMenu, 1);
    EXPECT_EQ(rec.focusLost, 1);
    EXPECT_TRUE(rec.keys.empty());
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, L"Resume / pause\tP");
    EXPECT_EQ(shown[1].text, L"Full screen\tF11");
    EXPECT_EQ(shown[0].flags, MF_STRING);
    EXPECT_EQ(shown[1].flags, MF_STRING);
    EXPECT_EQ(shown[3].flags, MF_STRING);
    EXPECT_EQ(shown[2].flags, MF_SEPARATOR);
    EXPECT_EQ(shown[3].text, L"Close game\tEsc");
    // The menu handle must be destroyed after each use, also when nothing was picked.
    EXPECT_EQ(sim::liveCounts().menus, 0);

    answer = 1;
    sim::contextMenuKey();
    // The command arrives as a key-down of Pause alone, with no key-up after it.
    EXPECT_EQ(rec.keys, (std::vector<std::pair<TetrisKey, bool>>{{TetrisKey::Pause, true}}));

    answer = 2;
    sim::contextMenuKey();
    EXPECT_TRUE(platform->isFullScreen());
    // The menu is built before the command is carried out. This second run therefore still shows
    // the check mark, and picking the item then leaves full screen.
    sim::contextMenuKey();
    EXPECT_EQ(shown[1].flags, MF_STRING | MF_CHECKED) << "checked while full screen";
    EXPECT_FALSE(platform->isFullScreen());

    answer = 3;
    // Starts as true, so the check below also fails if onClose never runs. The hook reads the
    // state from inside the callback, where the window must already be gone.
    bool openInClose = true;
    rec.duringClose = [&] { openInClose = platform->isOpen() || IsWindow(h); };
    sim::contextMenuKey();
    EXPECT_EQ(rec.closes, 1);
    EXPECT_FALSE(openInClose);
}

TEST_F(GameWindow, MenuOpensAtTheKeyboardPointOrThePointer) {
    HWND h = openWindow();
    std::vector<POINT> at;
    sim::setMenuChooser([&](HWND, POINT p, const std::vector<sim::MenuItem>&) {
        at.push_back(p);
        return UINT_PTR{0};
    });
    sim::contextMenuKey();
    sim::buttonUp(screenPoint(h, 300, 200), true);
    ASSERT_EQ(at.size(), 2u);
    // The keyboard has no pointer position, so the menu opens at client point (64, 64), here
    // 730,256 on the screen. The pointer menu opens where the button was released.
    EXPECT_EQ(std::make_pair(at[0].x, at[0].y), std::make_pair(666 + 64, 192 + 64));
    EXPECT_EQ(std::make_pair(at[1].x, at[1].y), std::make_pair(666 + 300, 192 + 200));
}

TEST_F(GameWindow, ClosingPathsAndWhatTheyTellTheOwner) {
    // The owner's close tells it nothing.
    HWND h = openWindow();
    platform->close();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(rec.closes, 0);
    EXPECT_EQ(rec.focusLost, 0);
    // With no other game window open, close also unregisters the window class, so the count falls
    // back to zero.
    EXPECT_EQ(sim::liveCounts().classes, 0);
    // Reopening makes a new window with the same callbacks.
    ASSERT_TRUE(platform->open(nullptr, false));
    h = gameWindow();
    // WM_CLOSE runs the user close.
    SendMessageW(h, WM_CLOSE, 0, 0);
    // Unlike the owner's own close, a close by the user is reported through onClose, and without a
    // focus loss.
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.focusLost, 0);
    EXPECT_FALSE(platform->isOpen());
    // Esc outside full screen closes; onClose finds the window gone and may close again.
    ASSERT_TRUE(platform->open(nullptr, false));
    // Starts as true for the same reason as in the menu test: a hook that never runs must not
    // pass.
    bool stillThere = true;
    rec.duringClose = [&] {
        stillThere = gameWindow() != nullptr;
        // This nested close finds nothing left to do. If it reported again, the count below would
        // be 3, or the calls would recurse without end.
        platform->close();
    };
    sim::keyDown(VK_ESCAPE);
    EXPECT_EQ(rec.closes, 2);
    EXPECT_FALSE(stillThere);
    // Destroyed from outside with its owner: focus loss, no close, isOpen false.
    HWND owner = sim::createPlainWindow(RECT{0, 0, 300, 300});
    rec.duringClose = nullptr;
    ASSERT_TRUE(platform->open(owner, false));
    EXPECT_EQ(sim::windowOwner(gameWindow()), owner);
    rec.focusLost = 0;
    // Windows destroys owned windows together with their owner, so the game window goes without
    // the platform having asked for it.
    DestroyWindow(owner);
    EXPECT_FALSE(platform->isOpen());
    EXPECT_EQ(rec.closes, 2);
    // Only a minimum is checked, since losing the window can bring more than one message that
    // counts as focus loss.
    EXPECT_GE(rec.focusLost, 1);
    EXPECT_EQ(sim::liveCounts().classes, 1) << "registered until the next close";
    platform->close();
    EXPECT_EQ(sim::liveCounts().classes, 0);
}

TEST_F(GameWindow, DestroyingThePlatformWhileOpenCallsNothingAndReleasesEverything) {
    HWND h = openWindow();
    // Three ticks pass, at 16, 32 and 48 ms, so the timer and the drawing buffers are in use when
    // the platform goes.
    sim::advance(50);
    sim::keyDown(VK_UP);
    sim::keyDown(VK_DOWN);
    const auto keysBefore = rec.keys.size();
    const int focusBefore = rec.focusLost;
    // Two keys are still held here. Leaving or losing focus would report their release, but the
    // destructor must stay silent, as the owner may be half destroyed itself.
    platform.reset();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(rec.keys.size(), keysBefore);
    EXPECT_EQ(rec.focusLost, focusBefore);
    EXPECT_EQ(rec.closes, 0);
    // Counts what the simulator still holds. Each kind has its own check, so a leak names its
    // resource.
    sim::Counts c = sim::liveCounts();
    EXPECT_EQ(c.windows, 0);
    EXPECT_EQ(c.classes, 0);
    EXPECT_EQ(c.dcs, 0);
    EXPECT_EQ(c.bitmaps, 0);
    EXPECT_EQ(c.menus, 0);
    EXPECT_EQ(c.timers, 0);
}

TEST_F(GameWindow, TwoWindowsShareTheClassUntilTheLastCloses) {
    // Two panels, each owning its game window.
    openWindow(false, sim::createPlainWindow(RECT{0, 0, 100, 100}));
    Recorder second;
    TetrisPlatform other(callbacksFor(second));
    ASSERT_TRUE(other.open(sim::createPlainWindow(RECT{0, 0, 100, 100}), false));
    // Closing one window must not unregister a class that the other still uses.
    platform->close();
    EXPECT_EQ(sim::liveCounts().classes, 1);
    // Two periods pass for the window still open, while the closed one's timer must be gone: its
    // recorder stays at zero ticks.
    sim::advance(32);
    EXPECT_EQ(second.ticks, 2);
    EXPECT_EQ(rec.ticks, 0);
    other.close();
    EXPECT_EQ(sim::liveCounts().classes, 0);
}

TEST_F(GameWindow, KeysRepeatHoldAndFocusRules) {
    HWND h = openWindow();
    // Up held: one Rotate; Left repeats; Space repeats dropped.
    sim::keyDown(VK_UP);
    // The second argument marks an auto-repeat. Moves may repeat, but a repeated rotation or hard
    // drop would act again on every repeat while the key is held.
    sim::keyDown(VK_UP, true);
    // W has not been pressed before, and is dropped all the same: a repeat of a rotate key does
    // not count as its first press.
    sim::keyDown('W', true);
    sim::keyDown(VK_LEFT);
    sim::keyDown(VK_LEFT, true);
    sim::keyDown(VK_LEFT, true);
    sim::keyDown(VK_SPACE);
    sim::keyDown(VK_SPACE, true);
    sim::keyUp(VK_LEFT);
    using K = TetrisKey;
    // Of nine key messages six arrive. The repeats of Up, W and Space are missing, and all three
    // downs of Left are there.
    EXPECT_EQ(rec.keys, (std::vector<std::pair<K, bool>>{{K::Rotate, true}, {K::Left, true}, {K::Left, true},
                                                        {K::Left, true}, {K::HardDrop, true}, {K::Left, false}}));
    // Every game key maps; others go to DefWindowProc.
    rec.keys.clear();
    // Several keys share one action, such as W and X for Rotate. Up, Left and Space are left out
    // because the sequence above has covered them.
    const std::pair<UINT, K> table[] = {{'W', K::Rotate},     {'X', K::Rotate},   {VK_DOWN, K::SoftDrop},
                                        {'S', K::SoftDrop},   {'A', K::Left},     {VK_RIGHT, K::Right},
                                        {'D', K::Right},      {'Z', K::RotateBack}, {'C', K::Hold},
                                        {VK_RETURN, K::Enter}, {'P', K::Pause}};
    for (auto [vk, k] : table) {
        sim::keyDown(vk);
        sim::keyUp(vk);
        // Guards the index size() - 2, which would wrap around to a huge number with fewer than
        // two entries.
        ASSERT_GE(rec.keys.size(), 2u);
        EXPECT_EQ(rec.keys[rec.keys.size() - 2], std::make_pair(k, true)) << vk;
        EXPECT_EQ(rec.keys.back(), std::make_pair(k, false)) << vk;
    }
    const auto before = rec.keys.size();
    sim::keyDown('Q');
    sim::keyDown(VK_F10);
    EXPECT_EQ(rec.keys.size(), before);
    // A key-down without the focus is dropped; its key-up still arrives.
    HWND other = sim::createPlainWindow(RECT{0, 0, 50, 50});
    SetFocus(other);
    rec.keys.clear();
    // Sent straight to the window, as it does not have the focus. Accepting a press here would let
    // the game react to typing meant for another window.
    SendMessageW(h, WM_KEYDOWN, VK_LEFT, 1);
    // Bits 30 and 31 of the parameter mark a key that was down and is now being released, as in a
    // real key-up. The release is let through so that no key stays held.
    SendMessageW(h, WM_KEYUP, VK_LEFT, 1 | (LPARAM{3} << 30));
    EXPECT_EQ(rec.keys, (std::vector<std::pair<K, bool>>{{K::Left, false}}));
}

TEST_F(GameWindow, HeldKeysAreReleasedOnLeaveAndFocusLossWithoutPausingOnLeave) {
    HWND h = openWindow();
    // The first move over the window asks the system for a leave message. Without that request,
    // leaving would go unnoticed.
    sim::mouseMove(screenPoint(h, 10, 10));
    EXPECT_TRUE(sim::leaveTracked(h));
    sim::keyDown(VK_DOWN);
    sim::keyDown(VK_UP);
    rec.keys.clear();
    sim::mouseMove(POINT{5, 5});  // outside the window
    using K = TetrisKey;
    // Down was pressed first, yet Rotate is released first, so the releases do not follow the
    // order of the presses.
    EXPECT_EQ(rec.keys, (std::vector<std::pair<K, bool>>{{K::Rotate, false}, {K::SoftDrop, false}}));
    EXPECT_EQ(rec.focusLost, 0);
    // A key already released is not reported again.
    sim::keyDown(VK_DOWN);
    sim::keyUp(VK_DOWN);
    // A leave message ends the tracking, so the pointer must come back in before it can leave a
    // second time.
    sim::mouseMove(screenPoint(h, 10, 10));
    rec.keys.clear();
    sim::mouseMove(POINT{5, 5});
    EXPECT_TRUE(rec.keys.empty());
    // Focus loss releases and pauses.
    sim::keyDown(VK_DOWN);
    rec.keys.clear();
    sim::activateOtherApp();
    EXPECT_EQ(rec.keys, (std::vector<std::pair<K, bool>>{{K::SoftDrop, false}}));
    // Switching to another application can reach the window as several messages, so the number of
    // losses is left open above one.
    EXPECT_GE(rec.focusLost, 1);
}

TEST_F(GameWindow, PointerPositionsAreInFrameUnitsClampedToTheFrame) {
    HWND h = openWindow(true);  // 968 x 1080 frame at (476, 0)
    // Screen x = 100 lies left of the picture, which starts at 476, so the position is clamped to
    // 0 and still reported instead of being dropped.
    sim::buttonDown(POINT{100, 540});
    // The capture keeps the pointer's messages coming to this window until the release, even when
    // it happens outside.
    EXPECT_EQ(GetCapture(), h);
    sim::buttonUp(POINT{476 + 484, 540});
    ASSERT_EQ(rec.buttons.size(), 2u);
    EXPECT_EQ(std::get<0>(rec.buttons[0]), 0.0f) << "in the left bar";
    EXPECT_TRUE(std::get<2>(rec.buttons[0]));
    // Positions are given in the 588 x 656 units of the game, whatever the size on screen: 484 of
    // 968 pixels is the middle, 294.
    EXPECT_NEAR(std::get<0>(rec.buttons[1]), 294.0f, 0.01f);
    // Both axes use the one scale taken from the width, 968 / 588. The height would give 1080 /
    // 656 and a result about 0.016 lower, which the tolerance tells apart.
    EXPECT_NEAR(std::get<1>(rec.buttons[1]), 540.0f / (968.0f / 588.0f), 0.01f);
    EXPECT_FALSE(std::get<2>(rec.buttons[1]));
    // A release outside the window while the capture is held: clamped, capture given back, no focus loss.
    platform->setFullScreen(false);
    // Leaving full screen has just counted as a focus loss, so it is cleared before the release is
    // tested.
    rec.focusLost = 0;
    rec.buttons.clear();
    sim::buttonDown(screenPoint(h, 10, 10));
    // The window's corner is at 666,192, so this is client point (1234, 808), beyond both far
    // edges, and is clamped to the full 588 x 656.
    sim::buttonUp(POINT{1900, 1000});
    ASSERT_EQ(rec.buttons.size(), 2u);
    EXPECT_EQ(std::make_pair(std::get<0>(rec.buttons[1]), std::get<1>(rec.buttons[1])), std::make_pair(588.0f, 656.0f));
    EXPECT_EQ(GetCapture(), nullptr);
    // Giving back the capture makes Windows send WM_CAPTURECHANGED. The window must recognise its
    // own release, or each click would pause the game.
    EXPECT_EQ(rec.focusLost, 0);
    // Another window taking the capture is focus loss (the handler's own releases left no mark).
    HWND other = sim::createPlainWindow(RECT{0, 0, 50, 50});
    // Creating the other window took the foreground away, so the game gets it back before the
    // button goes down.
    SetForegroundWindow(h);
    sim::buttonDown(screenPoint(h, 10, 10));
    rec.focusLost = 0;
    sim::takeCapture(other);
    EXPECT_EQ(rec.focusLost, 1);
    ReleaseCapture();
    DestroyWindow(other);
    // A minimised window reports (-1, -1).
    ShowWindow(h, SW_MINIMIZE);
    rec.buttons.clear();
    // Sent directly, with a client point that would be valid in a normal window. The result
    // therefore depends on the minimised state and not on the position.
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_EQ(rec.buttons.size(), 1u);
    EXPECT_EQ(std::make_pair(std::get<0>(rec.buttons[0]), std::get<1>(rec.buttons[0])), std::make_pair(-1.0f, -1.0f));
}

TEST_F(GameWindow, PlaceholderUntilAPictureThenTheLastPictureStays) {
    rec.badFrame = true;
    HWND h = openWindow();
    EXPECT_EQ(rec.focusLost, 1) << "the failed first frame pauses";
    // Handles the pending repaint, so the screen shows what the window paints when it has no
    // picture yet.
    sim::paintDirty();
    sim::Screen s = sim::screenOf(h);
    // Lit pixels are counted apart: inside the text's area, 20 rows high from (24, 24), and
    // everywhere else, where there must be none.
    int lit = 0, litOutside = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            bool on = s.pixels[static_cast<size_t>(y) * s.width + x] != 0;
            bool inText = x >= 24 && y >= 24 && y < 24 + 20;
            (inText ? lit : litOutside) += on;
        }
    EXPECT_GT(lit, 100) << "the placeholder text is drawn at (24, 24)";
    EXPECT_NE(std::find(s.pixels.begin(), s.pixels.end(), 0xEBEBE6u), s.pixels.end()) << "in (235, 235, 230)";
    // Text edges may be blended towards black but never brighter, so the pure text colour is the
    // largest value on the screen.
    EXPECT_EQ(*std::max_element(s.pixels.begin(), s.pixels.end()), 0xEBEBE6u);
    EXPECT_EQ(litOutside, 0) << "on black";
    rec.badFrame = false;
    sim::advance(16);
    s = sim::screenOf(h);
    // The point (30, 30) lies in the area where the placeholder text stood, so this also shows
    // that the picture has replaced it.
    EXPECT_EQ(s.pixels[30 * 588 + 30], patternPixel(30, 30) & 0xFFFFFF);
    rec.badFrame = true;
    rec.focusLost = 0;
    // Two ticks fail, and each reports its own loss. The failure must not touch the buffer that
    // holds the last good picture.
    sim::advance(32);
    EXPECT_EQ(rec.focusLost, 2) << "each failed tick pauses";
    s = sim::screenOf(h);
    EXPECT_EQ(s.pixels[30 * 588 + 30], patternPixel(30, 30) & 0xFFFFFF) << "the last picture stays";
}

TEST_F(GameWindow, ReentrantAndClosingCallbacks) {
    HWND h = openWindow();
    // A tick entered again from onTick or onFrame does nothing; the outer one completes.
    rec.duringTick = [&] { SendMessageW(h, WM_TIMER, kGameTimerId, 0); };
    // SendMessageW runs the window procedure at once, inside the callback. Without a guard against
    // a second entry, tick and frame would call each other without end.
    rec.duringFrame = [&] { SendMessageW(h, WM_TIMER, kGameTimerId, 0); };
    rec.frames = 0;
    sim::advance(16);
    EXPECT_EQ(rec.ticks, 1);
    EXPECT_EQ(rec.frames, 1);
    // onTick closing the window: no frame, nothing invalidated.
    rec.duringFrame = nullptr;
    // After onTick returns, the tick must look again whether the window still exists before it
    // asks for a frame.
    rec.duringTick = [&] { platform->close(); };
    rec.frames = 0;
    sim::advance(16);
    EXPECT_EQ(rec.frames, 0);
    EXPECT_FALSE(IsWindow(h));
    // onFrame closing the window during the render.
    rec.duringTick = nullptr;
    ASSERT_TRUE(platform->open(nullptr, false));
    h = gameWindow();
    // Set only after open, which draws a first picture itself and would otherwise be closed from
    // within. The callback still fills its frame after the hook, so the render has to cope with a
    // window that is gone.
    rec.duringFrame = [&] { platform->close(); };
    sim::advance(16);
    EXPECT_FALSE(platform->isOpen());
    // The contexts and bitmaps in use by the interrupted render must be freed too.
    EXPECT_EQ(sim::liveCounts().dcs, 0);
    EXPECT_EQ(sim::liveCounts().bitmaps, 0);
    // A minimised window ticks but draws nothing.
    rec.duringFrame = nullptr;
    ASSERT_TRUE(platform->open(nullptr, false));
    h = gameWindow();
    ShowWindow(h, SW_MINIMIZE);
    rec.frames = rec.ticks = 0;
    int invalidated = 0;
    // Counts repaint requests: a minimised window has nothing to show, so a tick that goes on with
    // the game must not ask for one.
    sim::setCallTap([&](std::string_view f) { invalidated += f == "InvalidateRect"; });
    sim::advance(16);
    EXPECT_EQ(rec.ticks, 1);
    EXPECT_EQ(rec.frames, 0);
    EXPECT_EQ(invalidated, 0);
}

// An exception must not travel through the system's message dispatch, which knows nothing of C++
// unwinding. The window turns it into a focus loss, so the game pauses, and stays open.
TEST_F(GameWindow, ACallbackThatThrowsIsCaughtByTheWindowProcedure) {
    HWND h = openWindow();
    rec.duringKey = [](TetrisKey, bool) { throw std::runtime_error("key"); };
    rec.focusLost = 0;
    EXPECT_NO_THROW(sim::keyDown(VK_LEFT));
    EXPECT_EQ(rec.focusLost, 1);
    rec.duringKey = nullptr;
    rec.duringTick = [] { throw std::runtime_error("tick"); };
    EXPECT_NO_THROW(sim::advance(16));
    EXPECT_EQ(rec.focusLost, 2);
    rec.duringTick = nullptr;
    sim::advance(16);
    // One frame comes from opening and one from this last tick. The tick that threw drew none,
    // because onTick runs before onFrame.
    EXPECT_EQ(rec.frames, 2) << "the timer goes on after a failed tick";
    EXPECT_TRUE(IsWindow(h));
}

TEST_F(GameWindow, EnlargedWindowStretchesTheOldPictureUntilTheNextTick) {
    HWND h = openWindow();
    sim::advance(16);
    // Exactly double the size, 2 * 588 by 2 * 656, so the new client has the same ratio and no
    // bars.
    SetWindowPos(h, nullptr, 0, 0, 1176, 1312, SWP_NOMOVE | SWP_NOZORDER);
    sim::paintDirty();
    sim::Screen s = sim::screenOf(h);
    ASSERT_EQ(s.width, 1176);
    // Blue is the same in every pattern pixel, so it survives any mixing, while red and green
    // depend on the method. The bottom right corner shows that the stretch reaches the whole
    // client.
    EXPECT_EQ(s.pixels[static_cast<size_t>(1311) * 1176 + 1175] & 0xFF, 0x40u) << "the old picture stretched";
    sim::advance(16);
    // The next tick asks for a picture in the new size, which is then copied pixel by pixel again.
    EXPECT_EQ(rec.requests.back(), std::make_pair(1176, 1312));
    s = sim::screenOf(h);
    EXPECT_EQ(s.pixels[static_cast<size_t>(1000) * 1176 + 1000], patternPixel(1000, 1000) & 0xFFFFFF);
}

TEST_F(GameWindow, DisplayAndDpiChangesRefitTheWindow) {
    HWND h = openWindow();
    sim::setMonitors({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}}});
    rec.focusLost = 0;
    sim::displayChange();
    RECT r = rectOf(h);
    // The window is fitted, not centred again: its 588 pixels of width still fit, so it moves left
    // until it ends at 800, while the height is cut from 656 to the 560 of the work area.
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(212, 0, 800, 560));
    EXPECT_EQ(rec.focusLost, 1);
    // Outside full screen the rectangle suggested with the DPI change is taken as it is.
    sim::dpiChange(h, RECT{10, 20, 610, 720});
    r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(10, 20, 610, 720));
    EXPECT_EQ(rec.focusLost, 2);
    sim::setMonitors({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}}, {RECT{800, 0, 2000, 900}, RECT{800, 0, 2000, 860}}});
    platform->setFullScreen(true);
    // In full screen the suggested rectangle only chooses the monitor. It lies on the second one,
    // so the window covers that from 800 to 2000 instead of shrinking to 100 x 90.
    sim::dpiChange(h, RECT{900, 10, 1000, 100});
    r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(800, 0, 2000, 900));
    // Without monitor information the window stays; focus loss still runs.
    sim::setMonitorInfoFails(true);
    // Read after the switch to full screen, which added a loss of its own. The two events below
    // must add exactly one each.
    const int before = rec.focusLost;
    sim::displayChange();
    sim::dpiChange(h, RECT{0, 0, 10, 10});
    r = rectOf(h);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(800, 0, 2000, 900));
    EXPECT_EQ(rec.focusLost, before + 2);
    // A result of 1 tells Windows that the background is dealt with, so it is not erased before
    // each paint.
    EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(GameWindow, LeaveTrackingIsArmedAgainAfterAFailedRequest) {
    HWND h = openWindow();
    // Only the next call fails. The window must not take a failed request for an armed one, or
    // held keys would not be released when the pointer leaves.
    sim::failCall("TrackMouseEvent");
    sim::mouseMove(screenPoint(h, 10, 10));
    EXPECT_FALSE(sim::leaveTracked(h));
    sim::mouseMove(screenPoint(h, 11, 10));
    EXPECT_TRUE(sim::leaveTracked(h)) << "the next move asks again";
}

TEST_F(GameWindow, TallClientMapsPointsBelowTheTopBar) {
    HWND h = openWindow();
    SetWindowPos(h, nullptr, 0, 0, 588, 1000, SWP_NOMOVE | SWP_NOZORDER);  // the frame at (0, 172)-(588, 828)
    // The bar above is (1000 - 656) / 2 = 172 pixels high and the scale is 1, so client y = 500
    // gives 500 - 172 = 328. The last two points lie in the bars and are clamped to 0 and 656.
    for (auto [clientY, frameY] : {std::pair{172, 0.0f}, std::pair{500, 328.0f}, std::pair{100, 0.0f}, std::pair{900, 656.0f}}) {
        rec.buttons.clear();
        SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(10, clientY));
        ASSERT_EQ(rec.buttons.size(), 1u);
        EXPECT_FLOAT_EQ(std::get<1>(rec.buttons[0]), frameY) << clientY;
    }
    sim::advance(16);
    EXPECT_EQ(rec.requests.back(), std::make_pair(588, 656)) << "the letterbox size, not the client's";
    // A picture of another size is stretched into the letterbox only.
    rec.fixedWidth = 294;
    // Half the requested size with the same ratio, so it has to be enlarged to fill the letterbox.
    rec.fixedHeight = 328;
    sim::advance(16);
    const sim::Screen s = sim::screenOf(h);
    auto at = [&](int x, int y) { return s.pixels[static_cast<size_t>(y) * s.width + x]; };
    // Rows 171 and 828 are the bar rows next to the picture, which covers 172 to 827.
    EXPECT_EQ(at(300, 171), 0u);
    EXPECT_NE(at(300, 172), 0u);
    EXPECT_NE(at(300, 827), 0u);
    EXPECT_EQ(at(300, 828), 0u);
}

TEST_F(GameWindow, StableSizeReusesTheBuffersAndOversizedClientsDrawNothing) {
    HWND h = openWindow();
    // Two ticks let both buffers reach their size before the counting starts.
    sim::advance(32);
    int dibs = 0;
    sim::setCallTap([&](std::string_view f) { dibs += f == "CreateDIBSection"; });
    // Five more ticks at the same size must not create a single bitmap. Creating them anew for
    // each frame would cost time sixty times a second.
    sim::advance(80);
    EXPECT_EQ(dibs, 0) << "both buffers are reused at a stable size";
    // A client wider than 8192 is never rendered; the game pauses.
    SetWindowPos(h, nullptr, 0, 0, 8200, 656, SWP_NOMOVE | SWP_NOZORDER);
    const int frames = rec.frames;
    rec.focusLost = 0;
    sim::advance(16);
    // The size is refused before onFrame is called, so no frame of that size is even asked for.
    EXPECT_EQ(rec.frames, frames);
    EXPECT_EQ(rec.focusLost, 1);
    // A frame wider than 8192 with a matching pixel count is refused too.
    SetWindowPos(h, nullptr, 0, 0, 588, 656, SWP_NOMOVE | SWP_NOZORDER);
    // 8193 x 1 with 8193 pixels passes the check of the pixel count, so only the limit on the
    // width can refuse it. The window itself is back at a normal size.
    rec.fixedWidth = 8193;
    rec.fixedHeight = 1;
    rec.focusLost = 0;
    sim::advance(16);
    EXPECT_EQ(rec.focusLost, 1);
}

TEST_F(GameWindow, MessageResults) {
    HWND h = openWindow();
    // These messages are handled by the window itself and answered with 0, even when sent with
    // empty parameters.
    const UINT zero[] = {WM_SIZE, WM_SETFOCUS, WM_KILLFOCUS, WM_ACTIVATEAPP, WM_TIMER, WM_MOUSELEAVE,
                         WM_CAPTURECHANGED, WM_DISPLAYCHANGE, WM_CANCELMODE, WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP};
    // WM_ACTIVATEAPP gets 1, meaning that the application is being activated.
    for (UINT m : zero) EXPECT_EQ(SendMessageW(h, m, m == WM_ACTIVATEAPP ? 1 : 0, 0), 0) << m;
    EXPECT_EQ(SendMessageW(h, WM_KEYDOWN, VK_LEFT, 1), 0);
    EXPECT_EQ(SendMessageW(h, WM_KEYUP, VK_LEFT, 1), 0);
    EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
    // Comes last because it destroys the window that the other messages need.
    EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(GameWindow, CursorIsTheArrowOverTheClientArea) {
    HWND h = openWindow();
    // Clears the cursor first, so the arrow found afterwards must have been set by the move.
    SetCursor(nullptr);
    sim::mouseMove(screenPoint(h, 20, 20));
    EXPECT_EQ(sim::currentCursor(), LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    // Here the message does not name the game window as the one under the pointer, so the cursor
    // is left alone and 0 is returned.
    EXPECT_EQ(SendMessageW(h, WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 0);
}

TEST_F(GameWindow, OpenFailsCleanlyOnInjectedFailures) {
    struct Case {
        const char* function;
        DWORD error;
    };
    // One case for each call that open depends on. Failing later in the order means more to undo,
    // such as the class once CreateWindowExW fails.
    for (Case c : {Case{"RegisterClassExW", ERROR_NOT_ENOUGH_MEMORY}, Case{"GetMonitorInfoW", 0},
                   Case{"CreateWindowExW", ERROR_NOT_ENOUGH_MEMORY}}) {
        sim::reset();
        // Fails one call only, which lets the second open below succeed on the same platform
        // object.
        sim::failCall(c.function, 1, 0, c.error);
        Recorder r;
        TetrisPlatform p(callbacksFor(r));
        EXPECT_FALSE(p.open(nullptr, false)) << c.function;
        EXPECT_FALSE(p.isOpen());
        EXPECT_EQ(sim::liveCounts().timers, 0);
        EXPECT_EQ(sim::liveCounts().windows, 0);
        // No picture is requested for a window that could not be opened.
        EXPECT_EQ(r.frames, 0);
        EXPECT_TRUE(p.open(nullptr, false)) << "works once the failure is gone: " << c.function;
    }
}

TEST_F(GameWindow, GdiFailuresFailTheFrameAndKeepTheOldBuffers) {
    HWND h = openWindow();
    sim::advance(16);
    int grow = 0;
    // Each name is a step of drawing a frame, from creating the buffers to the copy. Whichever one
    // fails, the frame must count as failed and pause the game once.
    for (const char* f : {"CreateCompatibleDC", "CreateDIBSection", "SelectObject", "FillRect", "SaveDC",
                          "SetDIBitsToDevice", "GdiFlush"}) {
        grow += 10;  // a size never used before needs new buffers
        SetWindowPos(h, nullptr, 0, 0, 588 + grow, 656 + grow, SWP_NOMOVE | SWP_NOZORDER);
        sim::failCall(f);
        rec.focusLost = 0;
        sim::advance(16);
        EXPECT_EQ(rec.focusLost, 1) << f;
        sim::clearFailures();
        // A good tick at the enlarged size follows, so the window has to recover from the failure
        // before it shrinks back.
        sim::advance(16);
        SetWindowPos(h, nullptr, 0, 0, 588, 656, SWP_NOMOVE | SWP_NOZORDER);
        sim::advance(16);
        // Back at the first size, the pattern must be copied exactly again, which shows that no
        // half-made buffer stayed in use.
        EXPECT_EQ(sim::screenOf(h).pixels[100 * 588 + 100], patternPixel(100, 100) & 0xFFFFFF) << f;
    }
    // A failed popup menu shows nothing; the game stays paused.
    sim::failCall("CreatePopupMenu");
    bool shown = false;
    sim::setMenuChooser([&](HWND, POINT, const std::vector<sim::MenuItem>&) {
        shown = true;
        // Would pick the pause command if the menu opened after all.
        return UINT_PTR{1};
    });
    rec.focusLost = 0;
    sim::contextMenuKey();
    EXPECT_FALSE(shown);
    // The focus loss is reported before the menu is created, so it comes even though the menu
    // fails.
    EXPECT_EQ(rec.focusLost, 1);
    platform->close();
    sim::Counts c = sim::liveCounts();
    // After all the injected failures nothing may be left over. Each count is zero or more, so a
    // sum of 0 means that every one of them is 0.
    EXPECT_EQ(c.dcs + c.bitmaps + c.menus + c.windows + c.timers + c.classes, 0);
}

}  // namespace
}  // namespace kv25
