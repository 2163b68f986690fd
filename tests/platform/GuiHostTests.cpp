// Tests of the GUI host: pin wiring from the manifest, timers on a manual clock, popups that complete later.
#include <gtest/gtest.h>

#include "gmpi/MpGuiBase.h"
#include "gmpi/ReturnString.h"
#include "kvhost/GuiHost.h"

namespace {

using namespace gmpi_gui;

// Runs kvhost::GuiHost against a small module defined here and checks what each sees of the other.
// entry() declares parameters and GUI pins, and Fixture joins a router, a Probe and a host over
// that declaration, then opens the host. Values go from the router through the host into the pins,
// and back when the module writes a pin. Nothing happens by itself: a test moves the fixture's
// clock and pumps the timers, or completes a popup, and then reads the counters that Probe keeps.
kvhost::PluginDecl entry() {
    kvhost::PluginDecl d;
    d.id = "probe";
    // Each row is id, name, type and default text. Ids 2 to 5 have no pin; they are there for the
    // test of how defaults are parsed, such as "true" to 1 and "-1" to -1.
    d.parameters = {{0, "Level", "float", "0.5"}, {1, "Count", "int", "3"}, {2, "On", "bool", "true"},
                    {3, "Off", "bool", "false"}, {4, "Ten", "int", "10"}, {5, "None", "int", "-1"}};
    kvhost::PinDecl level;
    level.id = 0;
    level.datatype = "float";
    level.parameterId = 0;
    kvhost::PinDecl count;
    count.id = 1;
    count.datatype = "int";
    count.parameterId = 1;
    // Bound to no parameter, so its opening value is its own default text.
    kvhost::PinDecl file;
    file.id = 2;
    file.datatype = "string";
    file.defaultValue = "knob.png";
    // Fed by the host string of this name, which a test sets through the router.
    kvhost::PinDecl name;
    name.id = 3;
    name.datatype = "string";
    name.hostConnect = "ProgramName";
    d.guiPins = {level, count, file, name};
    return d;
}

class Probe final : public MpGuiGfxBase, public TimerClient {
public:
    FloatGuiPin level;
    IntGuiPin count;
    StringGuiPin file, name;
    // lastResult starts at -99, which is neither an item id nor the -1 stored for a cancelled
    // menu, so an untouched value shows.
    int changes = 0, ticks = 0, completions = 0, lastResult = -99;
    bool stopOnTick = false;
    PendingPopup<gmpi_gui_api::IMpPlatformMenu> menu;
    // The numbers must match the pin ids in entry(). All four pins share one callback, so changes
    // counts updates over the whole module.
    Probe() {
        initializePin(0, level, &Probe::changed);
        initializePin(1, count, &Probe::changed);
        initializePin(2, file, &Probe::changed);
        initializePin(3, name, &Probe::changed);
    }
    void changed() { ++changes; }
    // Answers true even when stopping, so that the stop comes from stopTimer() inside the tick and
    // not from the return value.
    bool onTimer() override {
        ++ticks;
        if (stopOnTick) stopTimer();
        return true;
    }
    // Returns false when the host creates no menu; menu.object is then null. Otherwise the menu
    // stays pending until a test completes it or menu is reset.
    bool openMenu() {
        // createPlatformMenu writes straight into menu.object, so a popup still held there must be
        // given up first or its reference would be lost.
        menu.reset();
        GmpiDrawing_API::MP1_RECT r{1, 2, 121, 22};
        if (getGuiHostGfx()->createPlatformMenu(&r, &menu.object) != 0) return false;
        menu.object->AddItem("One", 0, 0);
        menu.object->AddItem("Two", 1, 4);
        // The function captures this and reads the selection through menu.object, so both must
        // still be there at completion. Result 0 means an item was chosen; any other result is
        // stored as -1.
        return menu.showAsync([this](int32_t result) {
            ++completions;
            lastResult = result == 0 ? menu.object->GetSelectedId() : -1;
        });
    }
};

// Members are built in this order and destroyed in reverse: the host uses decl, the router and the
// clock, so it must stay last.
struct Fixture {
    int64_t now = 1000;
    kvhost::PluginDecl decl = entry();
    kvhost::ParameterRouter router{decl, {}};
    Probe* probe = new Probe;
    // The cast picks one base of a class with several interfaces. The clock function captures
    // this, so a Fixture must not be copied or moved.
    kvhost::GuiHost host{static_cast<gmpi::IMpUserInterface2B*>(probe), decl, &router, [this] { return now; }};
    Fixture() {
        // Drops the reference from new; the host holds its own. From here probe is a plain
        // pointer, valid only while the host keeps the module.
        probe->release();
        host.open();
    }
};

TEST(GuiHost, OpenSendsEveryPinItsInitialValue) {
    Fixture f;
    EXPECT_EQ(f.probe->level.getValue(), 0.5f);
    EXPECT_EQ(f.probe->count.getValue(), 3);
    EXPECT_EQ(f.probe->file.getUtf8(), "knob.png");
    // One callback for each of the four pins, the name pin included, although no program name has
    // been set yet.
    EXPECT_EQ(f.probe->changes, 4);
    f.router.setHostString("ProgramName", "INIT");
    EXPECT_EQ(f.probe->name.getUtf8(), "INIT");
    f.probe->count = 9;  // the module's write reaches the parameter and is not echoed back
    EXPECT_EQ(f.router.intValue(f.router.handleOf(1)), 9);
    EXPECT_EQ(f.probe->changes, 5);
    f.router.setInt(f.router.handleOf(1), 9);  // unchanged: nothing
    EXPECT_EQ(f.probe->changes, 5);
}

TEST(GuiHost, ParameterDefaultsAndUnknownHandles) {
    Fixture f;
    // Pairs of parameter id and expected integer; parameter 0 is left out because it is a float.
    const std::pair<int32_t, int32_t> ints[] = {{1, 3}, {2, 1}, {3, 0}, {4, 10}, {5, -1}};
    for (auto [id, v] : ints) EXPECT_EQ(f.router.intValue(f.router.handleOf(id)), v) << id;
    EXPECT_EQ(f.router.handleOf(9), -1);
    EXPECT_TRUE(f.router.value(0x7FFFFFFF).empty());  // never written: nothing, beyond every known handle
    EXPECT_TRUE(f.router.value(0).empty());
    int32_t h = 0;
    f.host.getHandle(h);
    EXPECT_EQ(h, f.router.moduleHandle());
}

TEST(GuiHost, CaptureResourcesAndTimerStops) {
    Fixture f;
    // Starts at neither 0 nor 1, so the first check proves that getCapture wrote it.
    int32_t held = 7;
    f.host.getCapture(held);
    EXPECT_EQ(held, 0);
    f.host.setCapture();
    f.host.getCapture(held);
    EXPECT_EQ(held, 1);
    f.host.releaseCapture();
    f.host.getCapture(held);
    EXPECT_EQ(held, 0);

    gmpi_gui::ReturnString uri;
    f.host.addResource("page-1.png", "file:///art/page-1.png");
    EXPECT_EQ(f.host.findResourceU("page-1.png", "Image", &uri), 0);
    EXPECT_EQ(uri.text, "file:///art/page-1.png");
    // Both name and type must match: an unknown name, a known name under another type and a null
    // name all get the same answer.
    EXPECT_EQ(f.host.findResourceU("page-2.png", "Image", &uri), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(f.host.findResourceU("page-1.png", "Sound", &uri), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(f.host.findResourceU(nullptr, "Image", &uri), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(f.host.stopTimer(99), gmpi::MP_FAIL);
    gmpi::IMpUnknown* factory = nullptr;
    f.host.GetDrawingFactory(&factory);
    EXPECT_NE(factory, nullptr);
}

TEST(GuiHost, TextEntryAndFileDialogHandBackWhatWasEntered) {
    Fixture f;
    gmpi_gui_api::IMpGraphicsHost* gfx = &f.host;
    GmpiDrawing_API::MP1_RECT r{0, 0, 100, 20};
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformText> entry;
    ASSERT_EQ(gfx->createPlatformTextEdit(&r, &entry.object), 0);
    entry.object->SetText("4.5");
    gmpi_gui::ReturnString typed, chosen;
    // A cancelled dialog must hand back an empty string; starting from "unset" shows that it was
    // really written.
    typed.text = chosen.text = "unset";
    int32_t entryResult = -9;
    EXPECT_EQ(f.host.pendingPopups().size(), 0u);  // not shown yet
    ASSERT_TRUE(entry.showAsync([&](int32_t result) {
        entryResult = result;
        entry.object->GetText(&typed);
    }));
    ASSERT_EQ(f.host.pendingPopups().size(), 1u);
    EXPECT_EQ(f.host.pendingPopups()[0]->text, "4.5");
    EXPECT_EQ(entry.object->ShowAsync(entry.handler()), gmpi::MP_FAIL);  // shown once
    // The arguments are the result given to the handler, the selected item id (-1 for none) and
    // the entered text. The handler runs inside this call, so both checks can follow at once.
    ASSERT_TRUE(f.host.completePopup(0, -1, "7.25"));
    EXPECT_EQ(entryResult, 0);
    EXPECT_EQ(typed.text, "7.25");

    gmpi_gui::PendingPopup<gmpi_gui_api::IMpFileDialog> dialog;
    ASSERT_EQ(gfx->createFileDialog(gmpi_gui_api::MP_FILE_DIALOG_SAVE, &dialog.object), 0);
    dialog.object->AddExtension("vstpreset", "Korvel2+ preset");
    dialog.object->SetInitialFilename("INIT.vstpreset");
    int32_t dialogResult = -9;
    dialog.showAsync([&](int32_t result) {
        dialogResult = result;
        dialog.object->GetSelectedFilename(&chosen);
    });
    const kvhost::PopupRecord& d = *f.host.pendingPopups()[0];
    EXPECT_EQ(d.mode, 1);
    ASSERT_EQ(d.extensions.size(), 1u);
    EXPECT_EQ(d.extensions[0], std::make_pair(std::string("vstpreset"), std::string("Korvel2+ preset")));
    EXPECT_EQ(d.text, "INIT.vstpreset");
    ASSERT_TRUE(f.host.completePopup(-1, -1, ""));  // cancelled
    EXPECT_EQ(dialogResult, -1);
    EXPECT_EQ(chosen.text, "");
}

// Built without Fixture because the test keeps its own reference to the probe, which lets it read
// the pins after the host has closed.
TEST(GuiHost, AClosedHostHearsNothingMore) {
    kvhost::PluginDecl decl = entry();
    kvhost::ParameterRouter router(decl, {});
    Probe* probe = new Probe;
    auto host = std::make_unique<kvhost::GuiHost>(static_cast<gmpi::IMpUserInterface2B*>(probe), decl, &router);
    host->open();
    host->close();
    const int changes = probe->changes;
    router.setInt(router.handleOf(1), 42);  // the router no longer knows the closed host
    EXPECT_EQ(probe->changes, changes);
    EXPECT_EQ(probe->count.getValue(), 3);
    probe->release();
}

TEST(GuiHost, TimersTickOnTheManualClockAndStopFromInsideATick) {
    Fixture f;
    // The timer starts at 1000, so it is due at 1040: nothing at 1039, one tick at 1040, one at
    // 1440 after the stall, and the third, which stops it, at 1480.
    ASSERT_TRUE(f.probe->startTimer(40));
    EXPECT_EQ(f.host.pumpTimers(), 0);
    f.now += 39;
    EXPECT_EQ(f.host.pumpTimers(), 0);
    f.now += 1;
    EXPECT_EQ(f.host.pumpTimers(), 1);
    f.now += 400;  // a stall ticks once, not ten times
    EXPECT_EQ(f.host.pumpTimers(), 1);
    EXPECT_EQ(f.probe->ticks, 2);
    f.probe->stopOnTick = true;
    f.now += 40;
    f.host.pumpTimers();
    EXPECT_EQ(f.host.runningTimers(), 0u);
    f.now += 400;
    EXPECT_EQ(f.host.pumpTimers(), 0);
    EXPECT_EQ(f.probe->ticks, 3);
}

TEST(GuiHost, PopupsCompleteLaterAndNeverAfterRelease) {
    Fixture f;
    ASSERT_TRUE(f.probe->openMenu());
    EXPECT_EQ(f.probe->completions, 0);  // not inside ShowAsync
    ASSERT_EQ(f.host.pendingPopups().size(), 1u);
    const kvhost::PopupRecord& r = *f.host.pendingPopups()[0];
    EXPECT_EQ(r.items.size(), 2u);
    // Item "Two" was added with id 1 and flags 4; flags are kept in the order the items were
    // added.
    EXPECT_EQ(r.flags[1], 4);
    EXPECT_EQ(r.rect.right, 121.0f);
    EXPECT_TRUE(f.host.completePopup(0, 1));
    EXPECT_EQ(f.probe->completions, 1);
    EXPECT_EQ(f.probe->lastResult, 1);
    EXPECT_FALSE(f.host.completePopup(0, 1));  // called once

    ASSERT_TRUE(f.probe->openMenu());
    f.probe->menu.reset();  // the module gave the popup up
    EXPECT_FALSE(f.host.completePopup(0, 0));
    EXPECT_EQ(f.probe->completions, 1);

    // With popups switched off creation fails, so openMenu() returns before it adds items to a
    // null menu.
    f.host.setPopupsOffered(false);
    EXPECT_FALSE(f.probe->openMenu());
    EXPECT_EQ(f.probe->menu.object, nullptr);
}

// On screen the user finishes popups in any order; each completes once, through its own handler.
TEST(GuiHost, APopupCompletesByItselfAndAReplacedOneNever) {
    Fixture f;
    gmpi_gui_api::IMpGraphicsHost* gfx = &f.host;
    GmpiDrawing_API::MP1_RECT r{0, 0, 100, 20};
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformText> first, second;
    std::vector<std::string> done;
    ASSERT_EQ(gfx->createPlatformTextEdit(&r, &first.object), 0);
    ASSERT_EQ(gfx->createPlatformTextEdit(&r, &second.object), 0);
    first.showAsync([&](int32_t) { done.push_back("first"); });
    second.showAsync([&](int32_t) { done.push_back("second"); });
    const auto pending = f.host.pendingPopups();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_LT(pending[0]->serial, pending[1]->serial);
    // Names the newer popup by its record, to show that completion need not follow the order of
    // showing.
    const kvhost::PopupRecord* later = pending[1];
    EXPECT_TRUE(f.host.completePopup(later, 0));
    EXPECT_FALSE(f.host.completePopup(later, 0));
    EXPECT_EQ(done, std::vector<std::string>{"second"});

    // The first holder lets go: its popup is dropped, its handler disarmed, and the host forgets both.
    gmpi_gui::MpCompletionHandler* given = first.handler();
    // An extra reference keeps the handler alive past reset(), so that its state can still be
    // examined.
    given->addRef();
    first.reset();
    EXPECT_FALSE(given->armed());
    EXPECT_FALSE(f.host.completePopup(0));
    EXPECT_EQ(given->release(), 0);  // ours was the last reference
    EXPECT_EQ(done, std::vector<std::string>{"second"});
}

TEST(GuiHost, ReleasedModuleLeavesNoPopupBehind) {
    // The fixture gave up its own reference to the probe, so f->probe must not be used once the
    // host has closed.
    auto f = std::make_unique<Fixture>();
    ASSERT_TRUE(f->probe->openMenu());
    f->host.close();  // the module dies with a popup pending; the sanitizer build checks nothing leaks
    EXPECT_FALSE(f->host.completePopup(0, 0));
}

}  // namespace
