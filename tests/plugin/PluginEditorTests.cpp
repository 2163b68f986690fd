// The plug-in's editor inside a JUCE window under a private Xvfb: its size, its X11 child window, a
// screenshot, and nothing of it left once the editor is deleted.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <vector>

#include "PluginHost.h"

namespace {

const bool juceReady = (kv25test::useJuce(true), true);

// The windows below root that carry the XEmbed client property (JUCE's own frames carry it too).
std::vector<Window> embeddedClients(Display* display, Window root) {
    std::vector<Window> found;
    const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    std::vector<Window> pending{root};
    while (!pending.empty()) {
        const Window w = pending.back();
        pending.pop_back();
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &rootReturn, &parent, &children, &count) == 0) continue;
        for (unsigned i = 0; i < count; ++i) {
            pending.push_back(children[i]);
            int n = 0;
            Atom* props = XListProperties(display, children[i], &n);
            for (int p = 0; p < n; ++p)
                if (props[p] == info) found.push_back(children[i]);
            if (props != nullptr) XFree(props);
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

// The pixels of a window as a JUCE image.
juce::Image grab(Display* display, Window window, int width, int height) {
    juce::Image image(juce::Image::RGB, width, height, true);
    XImage* shot = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (shot == nullptr) return {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(pixel >> 16), static_cast<juce::uint8>(pixel >> 8),
                                                static_cast<juce::uint8>(pixel)));
        }
    XDestroyImage(shot);
    return image;
}

// The share of pixels whose channels all lie within a tolerance of the other image's.
double sameShare(const juce::Image& a, const juce::Image& b, int tolerance) {
    if (!a.isValid() || !b.isValid() || a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return 0.0;
    long same = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const juce::Colour p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            same += std::abs(p.getRed() - q.getRed()) <= tolerance && std::abs(p.getGreen() - q.getGreen()) <= tolerance &&
                    std::abs(p.getBlue() - q.getBlue()) <= tolerance;
        }
    return static_cast<double>(same) / (static_cast<double>(a.getWidth()) * a.getHeight());
}

void writePng(const juce::Image& image, const juce::File& folder, const char* name) {
    if (!image.isValid()) return;
    folder.createDirectory();
    const juce::File file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk()) juce::PNGImageFormat().writeImageToStream(image, out);
}

// The editor on the desktop inside a holder of the given height.
void show(juce::Component& holder, juce::AudioProcessorEditor& editor, int height) {
    holder.setSize(1024, height);
    holder.addAndMakeVisible(editor);
    holder.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    holder.setVisible(true);
}

// The modules library's panel statistics (0 live panels, 2 paints); -1 without the library or its export.
int panelStats(int32_t selector) {
    void* library = ::dlopen(KV25_SEM_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return -1;
    auto stats = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(library, "KV25NativeGuiStats"));
    const int value = stats != nullptr ? stats(selector) : -1;
    ::dlclose(library);
    return value;
}
int livePanels() { return panelStats(0); }

class PluginEditor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv25test::haveDisplay()) GTEST_SKIP() << "no Xvfb to open the editor on";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
    }
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& bundle) {
        juce::String error;
        auto plugin = kv25test::loadPlugin(bundle, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }
    Display* display = nullptr;
};

TEST_F(PluginEditor, OpensAt1024x925InAJuceWindowAndLeavesNothingBehind) {
    auto plugin = load(kv25test::pluginBundle());
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1024);
    EXPECT_EQ(editor->getHeight(), 925);

    juce::Component holder;
    show(holder, *editor, 985);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
    ASSERT_NE(holder.getPeer(), nullptr);
    const auto frame = reinterpret_cast<Window>(holder.getPeer()->getNativeHandle());

    const std::vector<Window> clients = embeddedClients(display, frame);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(livePanels(), 1);
    EXPECT_GT(panelStats(2), 0) << "the panel painted";
    XWindowAttributes a{};
    ASSERT_NE(XGetWindowAttributes(display, clients[0], &a), 0);
    EXPECT_EQ(a.width, 1024);
    EXPECT_EQ(a.height, 925);
    EXPECT_EQ(a.map_state, IsViewable);
    writePng(grab(display, frame, 1024, 985), juce::File(KV25_TEST_ARTEFACTS), "plugin-editor.png");

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // The plug-in's window is destroyed, not just taken out of the frame.
    EXPECT_TRUE(embeddedClients(display, frame).empty());
    XWindowAttributes gone{};
    EXPECT_EQ(XGetWindowAttributes(display, clients[0], &gone), 0);
    EXPECT_EQ(livePanels(), 0);
    holder.removeFromDesktop();
    plugin->releaseResources();
}

// The panel in the editor, on the X server, against the same page painted off screen by the pictures tool: the
// artwork, sections, captions, bars and meters sit in the same places (values and the moving waves may differ).
TEST_F(PluginEditor, OnScreenPanelMatchesTheOffScreenPaint) {
    const juce::File reference = juce::File(KV25_ARTEFACTS).getChildFile("editor-reference");
    reference.deleteRecursively();
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{KV25_PANEL_PAGES_TOOL, "--page", "0", reference.getFullPathName()}));
    ASSERT_TRUE(tool.waitForProcessToFinish(120000));
    ASSERT_EQ(tool.getExitCode(), 0u);
    const juce::Image offScreen = juce::ImageFileFormat::loadFrom(reference.getChildFile("panel-analog-page-00.png"));
    ASSERT_TRUE(offScreen.isValid());
    // The bundle carries the artwork too.
    EXPECT_TRUE(juce::File(kv25test::pluginBundle()).getChildFile("Contents/Resources/kv25-native-knob.png").existsAsFile());

    auto plugin = load(kv25test::pluginBundle());
    ASSERT_NE(plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    juce::Component holder;
    show(holder, *editor, 925);
    const auto frame = reinterpret_cast<Window>(holder.getPeer()->getNativeHandle());
    // Poll until the panel has painted a picture like the off-screen one, or give up after 20 s.
    juce::Image onScreen;
    double share = 0.0;
    for (const auto deadline = juce::Time::getMillisecondCounter() + 20000; juce::Time::getMillisecondCounter() < deadline;) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const std::vector<Window> clients = embeddedClients(display, frame);
        if (clients.size() != 1 || panelStats(2) <= 0) continue;
        onScreen = grab(display, clients[0], 1024, 925);
        share = sameShare(onScreen, offScreen, 10);
        if (share > 0.9) break;
    }
    ASSERT_TRUE(onScreen.isValid());
    writePng(onScreen, juce::File(KV25_ARTEFACTS), "plugin-editor-panel.png");
    EXPECT_GT(share, 0.9);
    // A few places that only the layout decides: the header band, a tab's fill, a VU face, the bar's box fill.
    for (auto [x, y] : {std::pair{300, 5}, {200, 110}, {871, 60}, {300, 872}, {1015, 500}})
        EXPECT_EQ(onScreen.getPixelAt(x, y).getARGB(), offScreen.getPixelAt(x, y).getARGB()) << x << "," << y;
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    holder.removeFromDesktop();
}

TEST_F(PluginEditor, TallEditorFaultBundleIsOnePixelTaller) {
    auto plugin = load(kv25test::faultBundle("tall-editor"));
    ASSERT_NE(plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1024);
    EXPECT_EQ(editor->getHeight(), 926);
}

// The panel faults: a second panel while the editor is open, and one left alive after it closed.
TEST_F(PluginEditor, PanelFaultBundlesMiscountTheirPanels) {
    struct Case {
        const char* bundle;
        int whileOpen, afterClose;
    };
    for (const Case& c : {Case{"two-panels", 2, 0}, Case{"panel-left-alive", 1, 1}}) {
        auto plugin = load(kv25test::faultBundle(c.bundle));
        ASSERT_NE(plugin, nullptr);
        const int before = std::max(0, livePanels());
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        juce::Component holder;
        show(holder, *editor, 925);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        EXPECT_EQ(livePanels() - before, c.whileOpen) << c.bundle;
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(livePanels() - before, c.afterClose) << c.bundle;
        holder.removeFromDesktop();
    }
}

}  // namespace
