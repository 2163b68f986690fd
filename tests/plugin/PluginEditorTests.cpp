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

void saveScreenshot(Display* display, Window window, int width, int height, const char* name) {
    XImage* shot = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             AllPlanes, ZPixmap);
    if (shot == nullptr) return;
    juce::Image image(juce::Image::RGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(pixel >> 16), static_cast<juce::uint8>(pixel >> 8),
                                                static_cast<juce::uint8>(pixel)));
        }
    XDestroyImage(shot);
    const juce::File folder(KV25_TEST_ARTEFACTS);
    folder.createDirectory();
    juce::FileOutputStream out(folder.getChildFile(name));
    if (out.openedOk()) {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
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
    holder.setSize(1024, 985);
    holder.addAndMakeVisible(*editor);
    holder.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    holder.setVisible(true);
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
    saveScreenshot(display, frame, 1024, 985, "plugin-editor.png");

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
        holder.setSize(1024, 925);
        holder.addAndMakeVisible(*editor);
        holder.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        holder.setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        EXPECT_EQ(livePanels() - before, c.whileOpen) << c.bundle;
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(livePanels() - before, c.afterClose) << c.bundle;
        holder.removeFromDesktop();
    }
}

}  // namespace
