// The on-screen host under Xvfb: a window opens and paints, a scripted click and keys reach the GUI module.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "gmpi/MpGuiBase.h"
#include "kvhost/Host.h"
#include "kvhost/X11Window.h"

// After the kit's headers: Xlib's macros would rename the kit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// An Xvfb server of our own on a display number it picks itself; stopped by its pid.
class Xvfb {
public:
    // Each failure leaves display_ null: no pipe, no Xvfb on the path, or a server that exits
    // before it is ready. The tests take that null as their reason to skip.
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        // pipe() sets no close-on-exec flag, so the write end stays open across execlp and the
        // server can be given its number as text.
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            // _exit, not exit: the child must not run the test program's exit handlers or flush
            // its copied output buffers.
            _exit(127);
        }
        // With the parent's write end closed, a server that dies early ends the read with n at 0.
        // Left open, that read would wait forever.
        close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);  // the server writes its display number when ready
        close(fds[0]);
        // If the server writes 99 and a newline, n is 3, the newline is cut and the name becomes
        // :99.
        if (n > 0) display_ = XOpenDisplay((":" + std::string(buffer, static_cast<size_t>(n - (buffer[n - 1] == '\n')))).c_str());
    }
    // The connection closes before the server stops, since Xlib ends the whole process when it
    // loses a server. The test on pid_ matters too: kill with -1 would signal every process the
    // user may signal. waitpid then reaps the child.
    ~Xvfb() {
        if (display_ != nullptr) XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Display* display() const { return display_; }

private:
    pid_t pid_ = -1;
    Display* display_ = nullptr;
};

// A GUI module that paints a known picture and records what reaches it.
class Probe final : public gmpi_gui::MpGuiGfxBase, public gmpi_gui_api::IMpKeyClient {
public:
    struct Pointer {
        // 'd', 'm' or 'u', for down, move and up, as the three handlers pass it to record.
        char what;
        int32_t flags;
        float x, y;
    };
    std::vector<Pointer> pointers;
    std::vector<wchar_t> keys;

    // The key interface is a second base at its own address, so the cast must come before the
    // pointer is stored as void. The caller receives a reference and has to release it.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        if (iid == gmpi_gui_api::SE_IID_GRAPHICS_KEYCLIENT) {
            *out = static_cast<gmpi_gui_api::IMpKeyClient*>(this);
            addRef();
            return 0;
        }
        return MpGuiGfxBase::queryInterface(iid, out);
    }
    int32_t addRef() override { return MpGuiGfxBase::addRef(); }
    int32_t release() override { return MpGuiGfxBase::release(); }
    // Ignores the space on offer. The test relies on this size for the window's width and for the
    // area it reads back.
    int32_t measure(GmpiDrawing_API::MP1_SIZE, GmpiDrawing_API::MP1_SIZE* d) override {
        *d = {320, 200};
        return 0;
    }
    // The red rectangle covers x 10 to 60 and y 10 to 40. The test samples (30, 20) inside it and
    // (200, 150) on the grey.
    int32_t OnRender(gmpi::IMpUnknown* object) override {
        void* p = nullptr;
        object->queryInterface(GmpiDrawing_API::SE_IID_DEVICECONTEXT_MPGUI, &p);
        auto* dc = static_cast<GmpiDrawing_API::IMpDeviceContext*>(p);
        const GmpiDrawing_API::MP1_COLOR grey = GmpiDrawing_API::colorFromSrgb(35, 35, 35), red = GmpiDrawing_API::colorFromSrgb(255, 0, 0);
        dc->clear(&grey);
        GmpiDrawing_API::IMpSolidColorBrush* b = nullptr;
        dc->createSolidColorBrush(&red, &b);
        const GmpiDrawing_API::MP1_RECT r{10, 10, 60, 40};
        dc->fillRectangle(&r, b);
        // The brush and the context each came with a reference of their own, given back here.
        b->release();
        dc->release();
        return 0;
    }
    int32_t onPointerDown(int32_t f, GmpiDrawing_API::MP1_POINT p) override { return record('d', f, p); }
    int32_t onPointerMove(int32_t f, GmpiDrawing_API::MP1_POINT p) override { return record('m', f, p); }
    int32_t onPointerUp(int32_t f, GmpiDrawing_API::MP1_POINT p) override { return record('u', f, p); }
    int32_t OnKeyPress(wchar_t c) override {
        keys.push_back(c);
        return 0;
    }

private:
    int32_t record(char what, int32_t f, GmpiDrawing_API::MP1_POINT p) {
        pointers.push_back({what, f, p.x, p.y});
        return 0;
    }
};

std::string artefact(const std::string& name) {
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    return std::string(KV25_ARTEFACT_DIR) + "/" + name;
}

kvhost::PluginDecl noPins() { return {}; }

TEST(X11Window, PaintsAndDeliversAScriptedClickAndKeys) {
    // Declared first and so destroyed last: the window and host still have a live display when an
    // ASSERT returns early.
    Xvfb server;
    if (server.display() == nullptr) GTEST_SKIP() << "Xvfb is not available";
    Display* d = server.display();
    auto* probe = new Probe;
    const kvhost::PluginDecl decl = noPins();
    kvhost::GuiHost host(static_cast<gmpi::IMpUserInterface2B*>(probe), decl, nullptr);
    // Gives up the reference from new. From here the raw probe pointer relies on the host's
    // reference.
    probe->release();
    ASSERT_EQ(host.open(), 0);
    std::string error;
    auto window = kvhost::X11Window::open(d, host, 0, &error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_EQ(window->width(), 320);
    // The pixels mean nothing before the first paint, so everything below waits for it.
    ASSERT_TRUE(window->runUntil([&] { return window->paints() > 0; }, 5000));

    const std::string shot = artefact("x11-probe.png");
    ASSERT_TRUE(window->saveScreenshot(shot, &error)) << error;
    XImage* image = XGetImage(d, window->window(), 0, 0, 320, 200, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // The mask drops the bits above the 24 colour bits. Grey 35 is 0x23 in each channel, hence
    // 0x232323.
    EXPECT_EQ(XGetPixel(image, 30, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(XGetPixel(image, 200, 150) & 0xFFFFFF, 0x232323u);
    XDestroyImage(image);

    int rootX = 0, rootY = 0;
    Window child;
    // XTest moves the pointer in root coordinates, so the window's (30, 25) is translated first.
    // The module must then see (30, 25) again.
    XTranslateCoordinates(d, window->window(), DefaultRootWindow(d), 30, 25, &rootX, &rootY, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    // Xlib queues requests, and the flush sends them before the wait begins.
    XFlush(d);
    // The release comes last, so once it is recorded the press is there too. Moves may come before
    // the press, which is why it is searched for and not taken from index 0.
    ASSERT_TRUE(window->runUntil([&] { return probe->pointers.size() >= 2 && probe->pointers.back().what == 'u'; }, 5000));
    const auto down = std::find_if(probe->pointers.begin(), probe->pointers.end(), [](const Probe::Pointer& p) { return p.what == 'd'; });
    ASSERT_NE(down, probe->pointers.end());
    EXPECT_EQ(down->x, 30.0f);
    EXPECT_EQ(down->y, 25.0f);
    EXPECT_TRUE(down->flags & gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON);
    EXPECT_TRUE(down->flags & gmpi_gui_api::GG_POINTER_FLAG_NEW);

    // The pointer still rests on the window from the click. The a key needs no Shift to give a
    // lower-case letter, and Escape arrives as character 27.
    for (KeySym sym : {XK_a, XK_Escape}) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XFlush(d);
    ASSERT_TRUE(window->runUntil([&] { return probe->keys.size() >= 2; }, 5000));
    EXPECT_EQ(probe->keys[0], L'a');
    EXPECT_EQ(probe->keys[1], static_cast<wchar_t>(27));
    window.reset();
    host.close();
}

using StatsFn = int32_t (*)(int32_t);

// The panel from the library inside a parent window, as a plug-in's editor holds it.
TEST(X11Window, ThePanelPaintsInsideAParentWindow) {
    Xvfb server;
    if (server.display() == nullptr) GTEST_SKIP() << "Xvfb is not available";
    Display* d = server.display();
    auto library = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    ASSERT_NE(library, nullptr);
    const kvhost::PluginDecl& entry = *library->manifest().find("BKW Korvel2Plus Panel");
    void* gui = nullptr;
    ASSERT_EQ(library->createInstance("BKW Korvel2Plus Panel", gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_GUI_PLUGIN2B, &gui), 0);
    kvhost::ParameterRouter router(entry, {});
    kvhost::GuiHost host(static_cast<gmpi::IMpUserInterface2B*>(gui), entry, &router);
    static_cast<gmpi::IMpUserInterface2B*>(gui)->release();
    ASSERT_EQ(host.open(), 0);
    // Larger than the 1024 x 925 panel, so the parent clips none of it.
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1100, 1000, 0, 0, 0);
    // A child window is viewable only while its ancestors are mapped, so the parent is mapped
    // before the panel opens in it.
    XMapWindow(d, parent);
    std::string error;
    auto window = kvhost::X11Window::open(d, host, parent, &error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_EQ(window->width(), 1024);
    EXPECT_EQ(window->height(), 925);
    auto stats = reinterpret_cast<StatsFn>(library->symbol("KV25NativeGuiStats"));
    // The count belongs to the library and not to this window, so the test compares it with a
    // reading taken before the paint.
    const int32_t before = stats(2);
    ASSERT_TRUE(window->runUntil([&] { return window->paints() > 0; }, 5000));
    EXPECT_GT(stats(2), before);
    EXPECT_EQ(host.runningTimers(), 1u);  // the first paint started the panel's timer
    ASSERT_TRUE(window->saveScreenshot(artefact("x11-panel.png"), &error)) << error;
    window.reset();
    host.close();
    // Last, because destroying a parent also destroys its children, and the panel's window must
    // already have been closed by its owner.
    XDestroyWindow(d, parent);
}

}  // namespace
