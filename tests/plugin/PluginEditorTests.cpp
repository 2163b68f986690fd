// The plug-in's editor inside a JUCE window under a private Xvfb: its size, its X11 child window, a
// screenshot, nothing of it left once the editor is deleted, and the pause game's window opened over it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "PluginHost.h"
#include "PluginPreset.h"
#include "ScratchFolder.h"
#include "factory/FactoryPresetBank.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetSchema.h"
#include "presets/SoundState.h"
#include "kvwin/WinSim.h"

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

void saveScreenshot(Display* display, Window window, int width, int height, const char* name) {
    writePng(grab(display, window, width, height), juce::File(KV25_TEST_ARTEFACTS), name);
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

// Real pointer and key events at root coordinates, as the X server sends them to the window under the pointer.
void clickAt(Display* display, int x, int y, unsigned button) {
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}
void typeKey(Display* display, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// The editor in a window of its own on the desktop, as a host frame holds it.
void showOnDesktop(juce::Component& holder, juce::Component& editor, int height) {
    holder.setSize(1024, height);
    holder.addAndMakeVisible(editor);
    holder.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    holder.setVisible(true);
}

// The root's children that are on screen now.
std::vector<Window> topLevelViewable(Display* display) {
    std::vector<Window> found;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable) found.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Turns the message loop until the condition holds, at most 10 s.
bool loopUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return condition();
}

HWND gameWindow() {
    for (HWND h : kvwin::sim::windows())
        if (kvwin::sim::windowClass(h) == L"BKW.Korvel2Plus.Tetris.GameWindow.1") return h;
    return nullptr;
}

// The leftmost board column that shows anything but the empty cells' colour, in the window's 588 x 656 picture
// (board at (28, 58), cells of 24); -1 when the board is empty.
int leftmostFilledColumn(const kvwin::sim::Screen& screen) {
    if (screen.width != 588 || screen.height != 656) return -2;
    const auto cell = [&](int c, int r) {
        return screen.pixels[static_cast<size_t>((58 + 24 * r + 12) * screen.width + 28 + 24 * c + 12)];
    };
    std::map<uint32_t, int> counts;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 10; ++c) ++counts[cell(c, r)];
    const uint32_t empty =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    for (int c = 0; c < 10; ++c)
        for (int r = 0; r < 20; ++r)
            if (cell(c, r) != empty) return c;
    return -1;
}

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
    showOnDesktop(holder, *editor, 985);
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

// The "+" menu's full-screen game from the editor's panel: its window opens over the editor, F11 gives it its
// normal size, Enter starts the game and a Left key moves the piece one column; Esc closes it again.
TEST_F(PluginEditor, GameWindowOpensOverTheEditorAndPlaysFromTheKeyboard) {
    kvwin::sim::reset();
    auto plugin = load(kv25test::pluginBundle());
    ASSERT_NE(plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    juce::Component holder;
    showOnDesktop(holder, *editor, 925);
    ASSERT_TRUE(loopUntil([&] { return holder.getPeer() != nullptr && panelStats(2) > 0; }));
    const auto frame = reinterpret_cast<Window>(holder.getPeer()->getNativeHandle());
    const std::vector<Window> clients = embeddedClients(display, frame);
    ASSERT_EQ(clients.size(), 1u);
    int panelX = 0, panelY = 0;
    Window child = 0;
    XTranslateCoordinates(display, clients[0], DefaultRootWindow(display), 0, 0, &panelX, &panelY, &child);

    // Right click on "+", then the menu's second item (3 units of margin, items 22 units high).
    const size_t windowsBefore = topLevelViewable(display).size();
    clickAt(display, panelX + 900, panelY + 26, 3);
    ASSERT_TRUE(loopUntil([&] { return topLevelViewable(display).size() > windowsBefore; })) << "the \"+\" menu";
    clickAt(display, panelX + 940, panelY + 26 + 3 + 22 + 11, 1);
    ASSERT_TRUE(loopUntil([&] { return gameWindow() != nullptr; })) << "the game window did not open";
    HWND game = gameWindow();
    ASSERT_TRUE(loopUntil([&] { return kvwin::sim::screenOf(game).width == 1280; })) << "full screen";

    // Over the editor: a top-level window of the whole screen, stacked above the editor's frame.
    const std::vector<Window> shown = topLevelViewable(display);
    const auto frameAt = std::find(shown.begin(), shown.end(), frame);
    const auto gameAt = std::find_if(shown.begin(), shown.end(), [&](Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, w, &a) != 0 && a.width == 1280 && a.height == 1024;
    });
    ASSERT_NE(frameAt, shown.end());
    ASSERT_NE(gameAt, shown.end());
    EXPECT_GT(gameAt, frameAt) << "the game window lies above the editor";

    // Keys go to the window under the pointer.
    XTestFakeMotionEvent(display, DefaultScreen(display), 640, 512, CurrentTime);
    typeKey(display, XK_F11);
    ASSERT_TRUE(loopUntil([&] { return kvwin::sim::screenOf(game).width == 588; })) << "normal size after F11";
    RECT placed{};
    GetWindowRect(game, &placed);
    XTestFakeMotionEvent(display, DefaultScreen(display), placed.left + 294, placed.top + 328, CurrentTime);
    typeKey(display, XK_Return);  // start
    int before = -1;
    ASSERT_TRUE(loopUntil([&] { return (before = leftmostFilledColumn(kvwin::sim::screenOf(game))) >= 1; }));
    typeKey(display, XK_Left);
    EXPECT_TRUE(loopUntil([&] { return leftmostFilledColumn(kvwin::sim::screenOf(game)) == before - 1; }))
        << "the piece moved one column left of " << before;
    saveScreenshot(display, DefaultRootWindow(display), 1280, 1024, "plugin-game-window.png");

    typeKey(display, XK_Escape);
    EXPECT_TRUE(loopUntil([&] { return gameWindow() == nullptr; }));
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    holder.removeFromDesktop();
    EXPECT_EQ(kvwin::sim::liveCounts().windows, 0);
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
    showOnDesktop(holder, *editor, 925);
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

// A sound the panel applies becomes the instance's program name and its state, as a host sees them through JUCE:
// the name, and every value as the bank holds it (within the single precision JUCE carries a normalised value in).
TEST_F(PluginEditor, PresetChosenOnThePanelNamesTheProgramAndFillsTheState) {
    kv25test::ScratchFolder scratch;  // the panel's per-user folder
    auto plugin = load(kv25test::pluginBundle());
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    juce::Component holder;
    showOnDesktop(holder, *editor, 925);
    ASSERT_TRUE(loopUntil([&] { return livePanels() == 1; }));
    void* library = ::dlopen(KV25_SEM_PATH, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto choose = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(library, "KV25NativeGuiChooseFactory"));
    ASSERT_NE(choose, nullptr);

    const PresetSchema schema = buildPresetSchema();
    const auto bank = buildFactoryPresetBank();
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (const int index : {34, 12}) {
        const Preset& want = bank[static_cast<std::size_t>(index)].preset;
        const juce::String name = juce::String::fromUTF8(want.name.c_str());
        ASSERT_EQ(choose(index), 1) << index;
        EXPECT_TRUE(loopUntil([&] { return plugin->getProgramName(plugin->getCurrentProgram()) == name; })) << index;
        plugin->processBlock(buffer, midi);  // the edits reach the audio part with a block
        const juce::MemoryBlock image = kv25standalone::presetImageOf(*plugin);
        const auto* bytes = static_cast<const uint8_t*>(image.getData());
        const Preset state = decodePreset(schema, std::vector<uint8_t>(bytes, bytes + image.getSize()));
        EXPECT_EQ(state.name, want.name) << index;
        int mismatches = 0;
        for (const CatalogueRow& row : ParameterCatalogue) {
            const float expected = want.values.at(static_cast<int32_t>(row.key));
            const float got = state.values.at(static_cast<int32_t>(row.key));
            if (std::fabs(got - expected) > 2e-6f * std::max(1.0f, std::fabs(expected)) && ++mismatches <= 4)
                ADD_FAILURE() << index << " row " << row.number << ": " << got << " for " << expected;
        }
        EXPECT_EQ(mismatches, 0) << index;
    }
    ::dlclose(library);
    editor.reset();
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
        showOnDesktop(holder, *editor, 925);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        EXPECT_EQ(livePanels() - before, c.whileOpen) << c.bundle;
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(livePanels() - before, c.afterClose) << c.bundle;
        holder.removeFromDesktop();
    }
}

}  // namespace
