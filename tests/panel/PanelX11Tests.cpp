// The panel on screen under Xvfb: a real right click opens its context menu, a pick opens the value entry, typed
// keys change the parameter as far as the engine.
#include "PanelTestRig.h"
#include "XvfbServer.h"
#include "kvhost/X11Window.h"

// After the kit's and the test framework's headers: Xlib's macros would rename their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace panelrig;

class OnScreen : public Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        if (!kv25test::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<kv25test::XvfbServer>(1280, 1024);
        ASSERT_TRUE(server->running());
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        std::string error;
        window = kvhost::X11Window::open(display, *gui, 0, &error);
        ASSERT_NE(window, nullptr) << error;
        ASSERT_TRUE(window->runUntil([&] { return window->paints() > 0; }, 10000));
    }
    void TearDown() override {
        window.reset();
        if (display != nullptr) XCloseDisplay(display);
        Rig::TearDown();
    }
    // Real pointer and key events, as the X server sends them to whichever window is under the pointer.
    void moveTo(float x, float y) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, window->window(), DefaultRootWindow(display), static_cast<int>(x), static_cast<int>(y), &rootX,
                              &rootY, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
        XFlush(display);
    }
    void clickButton(unsigned int button, float x, float y) {
        moveTo(x, y);
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
    }
    void type(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
    }
    bool waitFor(const std::function<bool()>& condition) { return window->runUntil(condition, 10000); }
    bool popupOfKind(kvhost::PopupRecord::Kind kind) {
        const auto pending = gui->pendingPopups();
        return window->openPopups() == 1 && pending.size() == 1 && pending[0]->kind == kind;
    }

    std::unique_ptr<kv25test::XvfbServer> server;
    Display* display = nullptr;
    std::unique_ptr<kvhost::X11Window> window;
};

TEST_F(OnScreen, RightClickMenuPickAndTypedValueChangeTheParameter) {
    showPage(0);
    const int32_t knob = widgetOn(0, "Level", kv25::Knob);
    const int32_t row = kv25::uiWidgets[knob].row;
    setValue(row, 5.0f);
    const GmpiDrawing_API::MP1_POINT c = centre(knob);

    clickButton(3, c.x, c.y);
    ASSERT_TRUE(waitFor([&] { return popupOfKind(kvhost::PopupRecord::Kind::Menu); }));
    std::string error;
    ASSERT_TRUE(window->saveScreenshot(artefact("x11-panel-context-menu.png"), &error)) << error;

    // The menu opens at the press point; its first item, "Enter value…", is the first 22 units below a 3-unit margin.
    EXPECT_EQ(gui->pendingPopups()[0]->items[0].first, "Enter value\xE2\x80\xA6");
    clickButton(1, c.x + 40, c.y + 3 + 11);
    ASSERT_TRUE(waitFor([&] { return popupOfKind(kvhost::PopupRecord::Kind::Text); }));
    EXPECT_EQ(gui->pendingPopups()[0]->text, "5");
    ASSERT_TRUE(window->saveScreenshot(artefact("x11-panel-value-entry.png"), &error)) << error;

    takeCommands();
    for (KeySym k : {XK_7, XK_period, XK_5, XK_Return}) type(k);  // the selected "5" is replaced
    ASSERT_TRUE(waitFor([&] { return engineValue(row) == 7.5f; }));
    EXPECT_EQ(panel->valuePin(row).getValue(), 7.5f);
    EXPECT_EQ(window->openPopups(), 0u);
    EXPECT_TRUE(gui->pendingPopups().empty());
    const std::vector<int32_t> commands = takeCommands();
    EXPECT_EQ(std::vector<int32_t>(commands.end() - 3, commands.end()), (std::vector<int32_t>{command(4, row), 0, command(5, row)}));
}

TEST_F(OnScreen, AChoicePopupTicksTheValueAndEscapeDismissesAMenu) {
    showPage(0);
    const int32_t voices = widgetOn(0, "Voices", kv25::Choice);
    const kv25::UiWidget& widget = kv25::uiWidgets[voices];
    setValue(widget.row, kv25::uiChoices[widget.firstChoice].value);
    const GmpiDrawing_API::MP1_POINT c = centre(voices);
    clickButton(1, c.x, c.y);
    ASSERT_TRUE(waitFor([&] { return popupOfKind(kvhost::PopupRecord::Kind::Menu); }));
    std::string error;
    ASSERT_TRUE(window->saveScreenshot(artefact("x11-panel-choice-popup.png"), &error)) << error;
    type(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return window->openPopups() == 0 && gui->pendingPopups().empty(); }));
    EXPECT_EQ(engineValue(widget.row), kv25::uiChoices[widget.firstChoice].value);
    // Again, and the third item is picked with the pointer.
    clickButton(1, c.x, c.y);
    ASSERT_TRUE(waitFor([&] { return popupOfKind(kvhost::PopupRecord::Kind::Menu); }));
    clickButton(1, c.x + 30, c.y + 3 + 22 * 2 + 11);
    ASSERT_TRUE(waitFor([&] { return engineValue(widget.row) == kv25::uiChoices[widget.firstChoice + 2].value; }));
}

}  // namespace
