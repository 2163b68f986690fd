// The on-screen host's popups: the line editor's keys, and under Xvfb the file dialog and the text field driven
// by real pointer and key events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "XvfbServer.h"
#include "gmpi/MpGuiBase.h"
#include "gmpi/ReturnString.h"
#include "kvhost/X11Popups.h"
#include "kvhost/X11Window.h"

// After the kit's and the test framework's headers: Xlib's macros would rename their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

TEST(LineEdit, TypingReplacesTheSelectionAndKeysMoveByCharacters) {
    kvhost::LineEdit e;
    e.text = "0.5";
    e.selectAll();
    e.insert("7");
    EXPECT_EQ(e.text, "7");
    EXPECT_EQ(e.caret, 1u);
    e.insert("\xC3\xA9x");  // é then x
    EXPECT_EQ(e.text, "7\xC3\xA9x");
    struct Step {
        unsigned long key;
        bool shift, control;
        const char* text;
        size_t caret, anchor;
    };
    const Step steps[] = {
        {XK_Left, false, false, "7\xC3\xA9x", 3, 3},       {XK_Left, false, false, "7\xC3\xA9x", 1, 1},  // over é's two bytes
        {XK_Right, true, false, "7\xC3\xA9x", 3, 1},        {XK_BackSpace, false, false, "7x", 1, 1},    // the selection goes
        {XK_BackSpace, false, false, "x", 0, 0},            {XK_BackSpace, false, false, "x", 0, 0},
        {XK_End, false, false, "x", 1, 1},                  {XK_Home, true, false, "x", 0, 1},
        {XK_Delete, false, false, "", 0, 0},                {XK_Delete, false, false, "", 0, 0},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(e.key(s.key, s.shift, s.control));
        EXPECT_EQ(e.text, s.text);
        EXPECT_EQ(e.caret, s.caret) << s.key;
        EXPECT_EQ(e.anchor, s.anchor) << s.key;
    }
    e.insert("abc");
    EXPECT_TRUE(e.key(XK_a, false, true));
    EXPECT_EQ(e.anchor, 0u);
    EXPECT_EQ(e.caret, 3u);
    EXPECT_FALSE(e.key(XK_a, false, false));  // a plain letter is typed, not a field key
    EXPECT_TRUE(e.key(XK_Right, false, false));  // a collapsed selection leaves the caret at its end
    EXPECT_EQ(e.caret, 3u);
    EXPECT_FALSE(e.hasSelection());
}

// A GUI module of one size that opens the popups the tests ask for.
class Owner final : public gmpi_gui::MpGuiGfxBase {
public:
    int32_t measure(GmpiDrawing_API::MP1_SIZE, GmpiDrawing_API::MP1_SIZE* d) override {
        *d = {640, 480};
        return 0;
    }
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpFileDialog> dialog;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformText> entry;
    int32_t result = -99;
    std::string answer;

    void openDialog(int32_t mode, const std::string& folder, const std::string& name) {
        dialog.reset();
        ASSERT_EQ(getGuiHostGfx()->createFileDialog(mode, &dialog.object), 0);
        dialog.object->AddExtension("vstpreset", "Korvel2+ preset");
        dialog.object->SetInitialFilename(name.c_str());
        dialog.object->setInitialDirectory(folder.c_str());
        show(dialog, &gmpi_gui_api::IMpFileDialog::GetSelectedFilename);
    }
    void openEntry(const std::string& text) {
        GmpiDrawing_API::MP1_RECT r{100, 100, 300, 124};
        entry.reset();
        ASSERT_EQ(getGuiHostGfx()->createPlatformTextEdit(&r, &entry.object), 0);
        entry.object->SetText(text.c_str());
        show(entry, &gmpi_gui_api::IMpPlatformText::GetText);
    }

private:
    // Keeps the result and the popup's text.
    template <class Popup>
    void show(gmpi_gui::PendingPopup<Popup>& pending, int32_t (Popup::*read)(gmpi::IString*)) {
        pending.showAsync([this, &pending, read](int32_t r) {
            result = r;
            gmpi_gui::ReturnString t;
            (pending.object->*read)(&t);
            answer = t.text;
        });
    }
};

class Popups : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv25test::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<kv25test::XvfbServer>(1280, 1024);
        ASSERT_TRUE(server->running());
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        owner = new Owner;
        host = std::make_unique<kvhost::GuiHost>(static_cast<gmpi::IMpUserInterface2B*>(owner), decl, nullptr);
        owner->release();
        ASSERT_EQ(host->open(), 0);
        std::string error;
        window = kvhost::X11Window::open(display, *host, 0, &error);
        ASSERT_NE(window, nullptr) << error;
        ASSERT_TRUE(window->runUntil([&] { return window->paints() > 0; }, 10000));
    }
    void TearDown() override {
        window.reset();
        host.reset();
        if (display != nullptr) XCloseDisplay(display);
    }
    bool waitFor(const std::function<bool()>& condition) { return window->runUntil(condition, 10000); }
    // A press and release at a point of the open popup.
    void clickPopup(int x, int y) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, window->popupWindow(0), DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);  // the server has sent the events: one turn of the loop handles them
        window->processEvents();
    }
    void type(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) {
            const KeyCode code = XKeysymToKeycode(display, k);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
        XFlush(display);
    }

    std::unique_ptr<kv25test::XvfbServer> server;
    Display* display = nullptr;
    kvhost::PluginDecl decl;
    Owner* owner = nullptr;
    std::unique_ptr<kvhost::GuiHost> host;
    std::unique_ptr<kvhost::X11Window> window;
};

std::string artefact(const std::string& name) {
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    return std::string(KV25_ARTEFACT_DIR) + "/" + name;
}

// Rows of the dialog's list: 20 units from y 56; the folder's parent comes first, then folders, then the files
// of the preset extension in byte order.
int rowY(int row) { return 56 + 20 * row + 10; }

TEST_F(Popups, TheFileDialogListsFoldersAndMatchingFilesAndOpensThePickedOne) {
    kv25test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.root() / "presets";
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"b.vstpreset", "a.VSTPRESET", "notes.txt"}) std::ofstream(folder / name) << "x";
    owner->openDialog(gmpi_gui_api::MP_FILE_DIALOG_OPEN, folder.string(), "");
    ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
    std::string error;
    ASSERT_TRUE(window->saveScreenshot(artefact("x11-file-dialog.png"), &error)) << error;

    clickPopup(100, rowY(4));  // below the last listed file: notes.txt is not there
    type({XK_Return});         // no name: nothing opens
    XSync(display, False);
    window->processEvents();
    EXPECT_EQ(owner->result, -99);
    clickPopup(100, rowY(3));
    clickPopup(100, rowY(3));  // a double click opens
    ASSERT_TRUE(waitFor([&] { return owner->result != -99; }));
    EXPECT_EQ(owner->result, 0);
    EXPECT_EQ(owner->answer, (folder / "b.vstpreset").string());
    EXPECT_EQ(window->openPopups(), 0u);
}

TEST_F(Popups, TheSaveDialogEntersAFolderAndAddsTheExtensionToATypedName) {
    kv25test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.root() / "presets";
    std::filesystem::create_directories(folder / "sub");
    owner->openDialog(gmpi_gui_api::MP_FILE_DIALOG_SAVE, folder.string(), "INIT.vstpreset");
    ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
    clickPopup(100, rowY(1));  // "sub/"
    type({XK_x, XK_Return});   // the selected initial name is replaced
    ASSERT_TRUE(waitFor([&] { return owner->result != -99; }));
    EXPECT_EQ(owner->result, 0);
    EXPECT_EQ(owner->answer, (folder / "sub" / "x.vstpreset").string());

    owner->result = -99;
    owner->openDialog(gmpi_gui_api::MP_FILE_DIALOG_SAVE, folder.string(), "kept.vstpreset");
    ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
    type({XK_Escape});
    ASSERT_TRUE(waitFor([&] { return owner->result != -99; }));
    EXPECT_EQ(owner->result, -1);
}

TEST_F(Popups, TheTextFieldEditsConfirmsWithEnterAndCancelsWithEscapeOrAPressElsewhere) {
    owner->openEntry("0.5");
    ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
    type({XK_End, XK_BackSpace, XK_2, XK_5, XK_Return});
    ASSERT_TRUE(waitFor([&] { return owner->result != -99; }));
    EXPECT_EQ(owner->result, 0);
    EXPECT_EQ(owner->answer, "0.25");

    // Shift makes capitals and types nothing by itself.
    owner->result = -99;
    owner->openEntry("");
    ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    type({XK_a});
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    type({XK_b, XK_Return});
    ASSERT_TRUE(waitFor([&] { return owner->result != -99; }));
    EXPECT_EQ(owner->answer, "Ab");

    for (bool escape : {true, false}) {
        owner->result = -99;
        owner->openEntry("keep");
        ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
        if (escape) type({XK_Escape});
        else clickPopup(-50, 200);  // the field holds the pointer: a press outside it still comes to it
        ASSERT_TRUE(waitFor([&] { return owner->result != -99; }));
        EXPECT_EQ(owner->result, -1) << escape;
    }
}

// Where a field opens: over its rectangle, at least 60 x 22 and centred on a smaller one; with no rectangle at
// all, in the middle of the window.
TEST_F(Popups, TheTextFieldSitsOverItsRectangle) {
    struct Case {
        GmpiDrawing_API::MP1_RECT rect;
        int x, y, w, h;
    };
    const Case cases[] = {
        {{100, 100, 300, 124}, 100, 100, 200, 24},
        {{0, 100, 200, 116}, 0, 97, 200, 22},
        {{60, 300, 66, 316}, 33, 297, 60, 22},
        {{0, 0, 0, 0}, 210, 227, 220, 26},
    };
    for (const Case& c : cases) {
        owner->entry.reset();
        GmpiDrawing_API::MP1_RECT r = c.rect;
        ASSERT_EQ(owner->getGuiHostGfx()->createPlatformTextEdit(&r, &owner->entry.object), 0);
        owner->entry.showAsync([](int32_t) {});
        ASSERT_TRUE(waitFor([&] { return window->openPopups() == 1; }));
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window->popupWindow(0), window->window(), 0, 0, &x, &y, &child);
        XWindowAttributes a{};
        XGetWindowAttributes(display, window->popupWindow(0), &a);
        EXPECT_EQ(x, c.x) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(y, c.y) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(a.width, c.w);
        EXPECT_EQ(a.height, c.h);
        type({XK_Escape});
        ASSERT_TRUE(waitFor([&] { return window->openPopups() == 0; }));
    }
}

}  // namespace
