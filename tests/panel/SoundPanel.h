// Shared set-up of the panel's sound tests: a scratch per-user folder, a fresh window system, and panels hosted by
// the recording fake host or by the GUI host with its popups and manual timer clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeGuiHost.h"
#include "ScratchFolder.h"
#include "kvhost/CairoDrawing.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "kvwin/WinSim.h"
#include "panel/Korvel2Panel.h"
#include "parameters/PanelPins.h"

namespace soundtest {

inline constexpr wchar_t kHandshake[] = L"BKW_Korvel25_PresetHandshake_v2";

inline Korvel2Panel* newPanel() {
    return static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
}

inline int32_t valuePinIndex(int32_t row) { return kv25::panelPin("Value").pin(row); }
inline constexpr int32_t kProgramNamePin = kv25::panelPin("Program name").pin();
inline constexpr int32_t kModifiedPin = kv25::panelPin("Modified").pin();
inline constexpr int32_t kFavoritePin = kv25::panelPin("Favorite").pin();
inline constexpr int32_t kAckPin = kv25::panelPin("Preset commit acknowledgement").pin();
inline constexpr int32_t kTokenPin = kv25::panelPin("Preset commit token").pin();

inline const kvhost::PluginDecl& panelEntry() {
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return *lib->manifest().find("BKW Korvel2Plus Panel");
}

inline std::string readText(const std::filesystem::path& p) {
    const std::vector<uint8_t> b = kv25test::readBytes(p);
    return std::string(b.begin(), b.end());
}

// The standalone's two hand-over words, published on a window of this process.
struct Handshake {
    alignas(8) int64_t words[2] = {0, 0};
    HWND root = kvwin::sim::createPlainWindow({0, 0, 1024, 985});
    Handshake() { SetPropW(root, kHandshake, words); }
};

// One panel on the recording host: every pin it sends is logged in order.
class RecordedPanel : public ::testing::Test {
protected:
    void SetUp() override {
        kvwin::sim::reset();
        panel = newPanel();
        panel->setHost(host.unknown());
    }
    void TearDown() override {
        panel->release();
        kvwin::sim::reset();
    }
    std::filesystem::path userFolder() const { return scratch / "config" / "Brackwater" / "Korvel2+"; }

    kv25test::ScratchFolder scratch;
    FakeGuiHost host;
    Korvel2Panel* panel = nullptr;
};

// One panel on the GUI host: popups complete later through its queue, timers run on a manual clock.
class HostedPanel : public ::testing::Test {
protected:
    void SetUp() override {
        kvwin::sim::reset();
        router = std::make_unique<kvhost::ParameterRouter>(panelEntry(), std::vector<int32_t>{});
        gmpi::IMpUnknown* created = Korvel2Panel::create();
        panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(created));
        gui = std::make_unique<kvhost::GuiHost>(created, panelEntry(), router.get(), [this] { return nowMs; });
        created->release();  // the host holds its own references
        ASSERT_EQ(gui->open(), 0);
    }
    void TearDown() override {
        gui.reset();
        kvwin::sim::reset();
    }
    std::filesystem::path userFolder() const { return scratch / "config" / "Brackwater" / "Korvel2+"; }
    kvhost::PopupRecord* onlyPopup() {
        auto pending = gui->pendingPopups();
        return pending.size() == 1 ? pending.front() : nullptr;
    }
    // The first paint: it starts the panel's 40 ms timer.
    void paintOnce() {
        kvhost::OffscreenSurface surface(16, 16);
        gui->paint(surface.context());
    }
    void advanceMs(int64_t ms) {
        nowMs += ms;
        gui->pumpTimers();
    }

    kv25test::ScratchFolder scratch;
    int64_t nowMs = 1000;
    std::unique_ptr<kvhost::ParameterRouter> router;
    std::unique_ptr<kvhost::GuiHost> gui;
    Korvel2Panel* panel = nullptr;
};

}  // namespace soundtest
