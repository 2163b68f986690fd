// The panel hosted as the instrument hosts it, for interaction tests: the GUI host with its popup queue, the
// controller and the engine parameters behind one router, and a log of every command the panel sends.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <type_traits>
#include <memory>
#include <string>
#include <vector>

#include "kvhost/CairoDrawing.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "panel/Korvel2Panel.h"
#include "parameters/PanelPins.h"
#include "panel/PanelController.h"

// The tests' way into the panel's input state.
struct PanelTestAccess {
    // The accessors that return a reference let a test overwrite the panel's field directly; no
    // panel code runs on such a write, so the test has to trigger the repaint or tick it wants to
    // see.
    static int32_t& learnMode(Korvel2Panel& p) { return p.learnMode; }
    static int32_t& learnRow(Korvel2Panel& p) { return p.learnRow; }
    static std::string& statusText(Korvel2Panel& p) { return p.statusText; }
    static int32_t overlay(const Korvel2Panel& p) { return static_cast<int32_t>(p.overlay); }
    // The enumeration type is taken from the member itself, so it need not be named here. The
    // number is cast without a range check.
    static void setOverlay(Korvel2Panel& p, int32_t v) { p.overlay = static_cast<std::remove_reference_t<decltype(p.overlay)>>(v); }
    static int32_t& searchScroll(Korvel2Panel& p) { return p.searchScroll; }
    static int32_t& browserScroll(Korvel2Panel& p) { return p.browserScroll; }
    static int32_t& midiListScroll(Korvel2Panel& p) { return p.midiListScroll; }
    static std::string& searchText(Korvel2Panel& p) { return p.searchText; }
    static std::vector<PresetListEntry>& browserRows(Korvel2Panel& p) { return p.browserRows; }
    static kv25::BlockGame& game(Korvel2Panel& p) { return p.game; }
    static bool& gameOverHandled(Korvel2Panel& p) { return p.gameOverHandled; }
    static gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformMenu>& choiceMenu(Korvel2Panel& p) { return p.choiceMenu; }
    static gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformText>& textEntry(Korvel2Panel& p) { return p.textEntry; }
};

namespace panelrig {

// The library is opened on the first call and kept in a static, so later fixtures share it and the
// returned reference into its manifest stays usable between tests.
inline const kvhost::PluginDecl& panelEntry() {
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return *lib->manifest().find("BKW Korvel2Plus Panel");
}

// The catalogue keys come first, in row order, followed by the four fixed handles. The router is
// built with this list as its engine side.
inline std::vector<int32_t> engineHandles() {
    std::vector<int32_t> h;
    for (const CatalogueRow& r : ParameterCatalogue) h.push_back(static_cast<int32_t>(r.key));
    for (int32_t fixed : {kVoiceModeHandle, kVoiceCountHandle, kVoiceCountMirrorHandle, presetCommitHandle}) h.push_back(fixed);
    return h;
}

// Hears every change of the panel's parameters the way a controller does, and keeps the commands.
class CommandLog final : public gmpi::IMpController, public gmpi::IMpParameterObserver {
public:
    // Expects the router's handle of the command parameter, not the pin's logical id; handleOf
    // converts one to the other.
    explicit CommandLog(int32_t commandHandle) : handle_(commandHandle) {}
    std::vector<int32_t> commands;

    // The class has two interface bases at different addresses, so each id must be answered with
    // the cast to its own base; storing plain this would give callers the wrong table of
    // functions. Other ids get null and MP_NOSUPPORT.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        if (iid == gmpi::MP_IID_CONTROLLER) *out = static_cast<gmpi::IMpController*>(this);
        else if (iid == gmpi::MP_IID_PARAMETER_OBSERVER) *out = static_cast<gmpi::IMpParameterObserver*>(this);
        else {
            *out = nullptr;
            return gmpi::MP_NOSUPPORT;
        }
        return gmpi::MP_OK;
    }
    // The counts are constants because the rig's unique_ptr owns the log. release() never deletes
    // it, so the log has to outlive the host that refers to it.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setHost(gmpi::IMpUnknown*) override { return 0; }
    int32_t open() override { return 0; }
    int32_t setPinDefault(int32_t, int32_t, const char*) override { return 0; }
    int32_t setPin(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t notifyPin(int32_t, int32_t) override { return 0; }
    int32_t onDelete() override { return 0; }
    int32_t preSaveState() override { return 0; }
    // Only four-byte values of the watched handle are kept. Zeros are logged too, since tests
    // check the resets between commands as well as the commands.
    int32_t parameterChanged(int32_t handle, int32_t, int32_t, const void* data, int32_t size) override {
        if (handle == handle_ && size == 4) {
            int32_t v = 0;
            std::memcpy(&v, data, 4);
            commands.push_back(v);
        }
        return 0;
    }

private:
    int32_t handle_;
};

// The row is stored plus one, so the low field of a row command is never 0. Row 0 with code 4
// gives 4 * 1024 + 0 + 1 = 4097, and row 414 gives 4511.
inline int32_t command(int32_t code, int32_t row) { return code * 1024 + row + 1; }
// Begin and end edit of a row as the host sees them: a 0 goes first while the pin still holds a command.
inline std::vector<int32_t> editOf(int32_t row, bool pinHeldACommand) {
    // For row 0 the list is 4097, 0, 5121; the zero between them separates the end from the begin.
    // With a command still held it becomes 0, 4097, 0, 5121.
    std::vector<int32_t> v{command(4, row), 0, command(5, row)};
    if (pinHeldACommand) v.insert(v.begin(), 0);
    return v;
}
// Takes a parameter number, not a row index. The number has to be in the catalogue, because the
// row found is used as an index at once.
inline int32_t key(int32_t number) { return static_cast<int32_t>(ParameterCatalogue[findCatalogueRow(number)].key); }

// The widget of a page with that label (and kind, unless -1).
inline int32_t widgetOn(int32_t page, const std::string& label, int32_t kind = -1) {
    // A page owns one contiguous run of the widget table, so only that run is searched. The first
    // match wins when a label occurs twice, which is when the kind is needed.
    const kv25::UiPage& p = kv25::uiPages[page];
    for (int32_t i = p.firstWidget; i < p.firstWidget + p.widgetCount; ++i)
        if (label == kv25::uiWidgets[i].label && (kind < 0 || kv25::uiWidgets[i].kind == kind)) return i;
    // Check for -1 before passing the result to centre(), which indexes the table with it
    // directly.
    return -1;
}

inline GmpiDrawing_API::MP1_POINT centre(int32_t widget) {
    const kv25::UiRect& b = kv25::uiWidgets[widget].bounds;
    return {(b.left + b.right) / 2, (b.top + b.bottom) / 2};
}

class Rig : public ::testing::Test {
protected:
    void SetUp() override {
        // The router is made first because both controller hosts and the GUI host are given a raw
        // pointer to it.
        router = std::make_unique<kvhost::ParameterRouter>(panelEntry(), engineHandles());
        gmpi::IMpUnknown* created = PanelController::create();
        controller = std::make_unique<kvhost::ControllerHost>(created, router.get());
        // Drops the reference that came with create(); from here the controller lives by its
        // host's references.
        created->release();
        ASSERT_EQ(controller->open(), 0);
        // The log is connected before the panel exists, so it also hears what the panel writes
        // while it opens.
        log = std::make_unique<CommandLog>(router->handleOf(kv25::panelPin("Command").logical()));
        logHost = std::make_unique<kvhost::ControllerHost>(static_cast<gmpi::IMpController*>(log.get()), router.get());
        ASSERT_EQ(logHost->open(), 0);
        panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
        gui = std::make_unique<kvhost::GuiHost>(static_cast<gmpi::IMpUserInterface2B*>(panel), panelEntry(), router.get());
        panel->release();  // the host holds it now
        ASSERT_EQ(gui->open(), 0);
        setEnhanced(true);
        // Opening the panel and switching parameter 500 on may already have produced commands;
        // clearing them lets a test count from nothing.
        log->commands.clear();
    }
    void TearDown() override {
        // The panel goes first, while the controller and router it talks to still exist. The raw
        // panel pointer must not be used after this line.
        gui.reset();
        logHost.reset();
        controller.reset();
    }

    void setEnhanced(bool on) { router->setFloat(key(500), on ? 1.0f : 0.0f); }
    // Writes the engine's parameter, not the panel's pin, so the value reaches the panel through
    // the controller. It takes a row index, whereas key() takes a parameter number.
    void setValue(int32_t row, float v) { router->setFloat(static_cast<int32_t>(ParameterCatalogue[row].key), v); }
    float engineValue(int32_t row) const { return router->floatValue(static_cast<int32_t>(ParameterCatalogue[row].key)); }
    void showPage(int32_t page) { router->setInt(router->handleOf(kv25::panelPin("UI page").logical()), page); }
    // Hands over the commands since the last call and starts again. The explicit clear is needed
    // because a moved-from vector has no guaranteed content.
    std::vector<int32_t> takeCommands() {
        std::vector<int32_t> c = std::move(log->commands);
        log->commands.clear();
        return c;
    }
    // Presses without releasing, for tests that look at the state in between or at the returned
    // code.
    int32_t press(int32_t flags, GmpiDrawing_API::MP1_POINT p) { return panel->pointerPressed(flags, p); }
    void click(GmpiDrawing_API::MP1_POINT p) {
        panel->pointerPressed(gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON, p);
        panel->pointerReleased(gmpi_gui_api::GG_POINTER_FLAG_FIRSTBUTTON, p);
    }
    // Returns null both when no popup is pending and when there are several, so a test that
    // expects one also notices a surplus one.
    kvhost::PopupRecord* onlyPopup() {
        const auto pending = gui->pendingPopups();
        return pending.size() == 1 ? pending[0] : nullptr;
    }
    // The panel painted off screen, recorded.
    std::vector<std::string> paintCalls(kvhost::OffscreenSurface& surface) {
        kvhost::RecordingContext recording(surface.context());
        gui->paint(&recording);
        return recording.calls();
    }

    // Members are destroyed in reverse order, so the router, declared first, outlives the hosts
    // that point to it, and the log outlives logHost.
    std::unique_ptr<kvhost::ParameterRouter> router;
    std::unique_ptr<kvhost::ControllerHost> controller;
    std::unique_ptr<CommandLog> log;
    std::unique_ptr<kvhost::ControllerHost> logHost;
    // Not owned: the reference from create() is released in SetUp, and the GUI host keeps the
    // panel alive.
    Korvel2Panel* panel = nullptr;
    std::unique_ptr<kvhost::GuiHost> gui;
};

inline bool anyCallContains(const std::vector<std::string>& calls, const std::string& part) {
    for (const std::string& c : calls)
        if (c.find(part) != std::string::npos) return true;
    return false;
}

inline std::string artefact(const std::string& name) {
    const std::string folder = std::string(KV25_ARTEFACT_DIR);
    std::error_code ignored;
    // The error code overload does not throw. If the folder cannot be made, the caller's own write
    // into it is what fails.
    std::filesystem::create_directories(folder, ignored);
    return folder + "/" + name;
}

}  // namespace panelrig
