// "--editor-self-test": the instrument's editor in a fixed frame off every screen, checked natively: its size,
// its child windows inside the client area, the fixed frame, one live panel while open and none after, and a
// showing pointer before, during and after.
#include <kvwin/WinApi.h>

#include "NativeWindowChecks.h"
#include "TestModes.h"
#include "TestModeSupport.h"

namespace kv25standalone {

namespace {

using StatsFn = int32_t (*)(int32_t);

// Looks only for a module this process has already loaded; GetModuleHandleW neither loads it nor
// adds a reference, so the pointer is good only while something else keeps the module loaded. Null
// when the module or the export is absent.
StatsFn panelStats() {
    HMODULE modules = GetModuleHandleW(L"Korvel2PlusModules.sem");
    if (!modules) return nullptr;
    return reinterpret_cast<StatsFn>(GetProcAddress(modules, "KV25NativeGuiStats"));
}

}  // namespace

// Takes readings before the plug-in loads, while the editor is open and after it closes, and
// passes only if all three stages agree. Failed checks do not end the run early: they are
// collected in flags, so that the report shows every reading.
int runEditorSelfTest(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    const auto pluginOption = requiredOption(args, "--plugin");
    const auto reportOption = requiredOption(args, "--report");
    if (!pluginOption || !reportOption) return kExitSetUp;
    NativeWindows native;
    // Read before the plug-in loads, as the baseline for the later pointer readings.
    const int cursorBefore = native.cursorFlags();
    auto plugin = loadPluginOption(formats, args);
    if (!plugin) return kExitNoPlugin;
    discardEarlierReport(*reportOption);

    plugin->enableAllBuses();
    plugin->prepareToPlay(48000.0, 256);
    // The caller owns the editor. A plug-in without one gives null, which fails the size check but
    // still produces a report.
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    const bool sizeOk = editor && editor->getWidth() == kEditorWidth && editor->getHeight() == kEditorHeight;
    juce::Component content;
    content.setSize(kEditorWidth, 985);
    if (editor) {
        editor->setVisible(true);
        // The content component does not take ownership, and addChildComponent leaves visibility
        // alone, hence the setVisible before it.
        content.addChildComponent(*editor);
    }
    auto window = showFixedFrameOffscreen("Korvel2+ fixed frame test", juce::Colour(0xff1a1b1b), content);
    pumpMessages(250);

    // Without a native peer the handle is 0, and the frame and off-screen checks below then come
    // out false.
    const uintptr_t handle =
        window->getPeer() ? reinterpret_cast<uintptr_t>(window->getPeer()->getNativeHandle()) : 0;
    std::vector<uintptr_t> children;
    if (handle) {
        children = native.descendants(handle);
        // Asks each child to repaint; the message loop that runs next gives the paints time to
        // happen before the counters are read.
        for (uintptr_t child : children) native.repaint(child);
    }
    pumpMessages(150);

    const StatsFn stats = panelStats();
    // -1 stands for "no statistics function". It equals neither the 1 expected while open nor the
    // 0 expected after closing, so a run without the function cannot pass.
    const int32_t live = stats ? stats(0) : -1;
    const int32_t created = stats ? stats(1) : -1;
    const int32_t paints = stats ? stats(2) : -1;
    const bool offscreen = handle && touchesNoScreen(native.screenRect(handle), native.screens());
    const int cursorDuring = native.cursorFlags();
    // The frame's style: neither a sizing border nor a maximise button (what JUCE makes of these flags natively).
    const int style = window->getPeer() ? window->getPeer()->getStyleFlags() : 0;
    const bool fixedFrame = handle &&
                            (style & (juce::ComponentPeer::windowIsResizable |
                                      juce::ComponentPeer::windowHasMaximiseButton)) == 0 &&
                            !window->isResizable();
    // Child rectangles are taken relative to the frame, so they can be compared with its client
    // area.
    std::vector<NativeRect> childRects;
    for (uintptr_t child : children) childRects.push_back(native.rectIn(handle, child));
    const bool fit = childrenFitClient(handle ? native.clientRect(handle) : NativeRect{}, childRects);
    // An empty child list is refused explicitly, since a fit says nothing without children. The
    // created and paint counts are reported but do not decide the result.
    const bool openOk = sizeOk && fixedFrame && fit && offscreen && !children.empty() && live == 1 && cursorDuring == 1;

    // The order matters: the content leaves the window, the editor is destroyed while its plug-in
    // still exists, the native window goes, and only then is the live count read.
    window->clearContentComponent();
    editor.reset();
    window->removeFromDesktop();
    const int32_t liveAfter = stats ? stats(0) : -1;
    plugin->releaseResources();
    const int cursorAfter = native.cursorFlags();
    const bool pass = openOk && liveAfter == 0 && cursorBefore == 1 && cursorAfter == 1;

    auto report = newReport(pass ? "PASS" : "FAIL");
    report->setProperty("width", kEditorWidth);
    report->setProperty("height", kEditorHeight);
    report->setProperty("cursorBeforeFlags", cursorBefore);
    report->setProperty("cursorAfterFlags", cursorAfter);
    report->setProperty("realParentHwndCreated", handle != 0);
    report->setProperty("windowRemainedOffscreen", offscreen);
    report->setProperty("cursorDuringFlags", cursorDuring);
    report->setProperty("nativeChildWindows", static_cast<int>(children.size()));
    report->setProperty("nativeGuiLive", live);
    report->setProperty("nativeGuiCreated", created);
    report->setProperty("nativeRenderCalls", paints);
    report->setProperty("nativeGuiLiveAfterClose", liveAfter);
    report->setProperty("nativeCapture", false);
    report->setProperty("fixedNativeFrame", fixedFrame);
    report->setProperty("nativeChildrenFit", fit);
    writeReport(juce::var(report.get()), *reportOption);
    // The plug-in goes last, after the window and the editor that depended on it.
    window.reset();
    plugin.reset();
    return pass ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
