// The game window on a real X11 display (a private Xvfb): it opens over a stand-in panel window, a key pressed on
// the display moves the piece, and a screenshot of the screen is kept as a CI artefact.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FakePanel.h"
#include "ScratchFolder.h"
#include "XvfbServer.h"
#include "kvwin/WinSim.h"
#include "kvwin/X11Presenter.h"

// Xlib's macros (Bool, Status) last, after the kit's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kv25 {
namespace {

namespace sim = kvwin::sim;

// Pumps in small real-time steps until done answers true or about five seconds have passed.
template <class F>
bool pumpUntil(kvwin::x11::Presenter& presenter, F done) {
    for (int i = 0; i < 300; ++i) {
        fakeNow += 16'000'000;
        presenter.pump(16);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return false;
}

void press(Display* d, KeySym key) {
    const KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
}

// The root window as PNG; answers the 0x00RRGGBB pixels as well.
std::vector<uint32_t> screenshot(Display* d, int width, int height, const std::string& path) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                             CAIRO_FORMAT_RGB24, width, height, width * 4);
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    return pixels;
}

HWND gameWindow() {
    for (HWND h : sim::windows())
        if (sim::windowClass(h) == kGameWindowClass) return h;
    return nullptr;
}

TEST(GameX11, KeyPressOnTheDisplayMovesThePieceAndTheScreenShowsTheGame) {
    if (!kv25test::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    constexpr int kWidth = 1280, kHeight = 1024;
    kv25test::XvfbServer xvfb(kWidth, kHeight);
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
    kv25test::ScratchFolder scratch;
    sim::reset();
    {
        kvwin::x11::Presenter presenter;
        ASSERT_TRUE(presenter.open(xvfb.display().c_str()));
        fakeNow = 1'000'000'000;
        FakePanel panel(scratch.root());
        // The panel's window, which owns the game window.
        HWND panelWindow = sim::createPlainWindow(RECT{128, 50, 128 + 1024, 50 + 925});
        panel.game.boundRootWindow = panelWindow;
        panel.game.onPaint();
        panel.game.openGameWindow(false);
        HWND game = gameWindow();
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(sim::windowOwner(game), panelWindow);
        ASSERT_TRUE(pumpUntil(presenter, [&] {
            Window focus;
            int revert;
            XGetInputFocus(presenter.display(), &focus, &revert);
            return focus == presenter.xWindowOf(game);
        })) << "the game window takes the X11 focus";

        press(presenter.display(), XK_Return);  // a new game starts paused; Enter resumes it
        ASSERT_TRUE(pumpUntil(presenter, [&] { return !panel.game.game.paused; }));
        const int column = panel.game.game.column;
        press(presenter.display(), XK_Left);
        ASSERT_TRUE(pumpUntil(presenter, [&] { return panel.game.game.column == column - 1; }))
            << "the piece moves one column left";
        presenter.pump(16);

        RECT r{};
        GetWindowRect(game, &r);
        EXPECT_EQ(std::make_pair(r.left, r.top), std::make_pair((kWidth - 588) / 2, (kHeight - 656) / 2));
        std::filesystem::create_directories(KV25_ARTEFACT_DIR);
        XSync(presenter.display(), False);
        const auto shot = screenshot(presenter.display(), kWidth, kHeight,
                                     std::string(KV25_ARTEFACT_DIR) + "/game-window-xvfb.png");
        auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * kWidth + x]; };
        EXPECT_EQ(at(r.left + 5, r.top + 5), 0x1B1B1Au) << "the dialog background on the display";
        const sim::Screen s = sim::screenOf(game);
        int differing = 0;
        for (int y = 0; y < s.height; y += 7)
            for (int x = 0; x < s.width; x += 7)
                differing += at(r.left + x, r.top + y) != s.pixels[static_cast<size_t>(y) * s.width + x];
        EXPECT_EQ(differing, 0) << "the display shows the window's screen pixels";

        // Esc on the display closes the window; the panel's timer runs again.
        press(presenter.display(), XK_Escape);
        ASSERT_TRUE(pumpUntil(presenter, [&] { return !panel.game.gamePlatform->isOpen(); }));
        EXPECT_TRUE(panel.timerRunning);
        DestroyWindow(panelWindow);
    }
    EXPECT_EQ(sim::liveCounts().windows, 0);
    sim::reset();
}

}  // namespace
}  // namespace kv25
