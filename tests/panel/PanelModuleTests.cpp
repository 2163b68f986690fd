// The panel module through the library's factory and directly: interfaces, counting, counters, pins, destruction.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>

#include "FakeGuiHost.h"
#include "kvhost/Host.h"
#include "panel/Korvel2Panel.h"
#include "parameters/PanelPins.h"

namespace {

// The static local opens the library on the first call, and each later call returns that same
// handle. The static keeps its own reference, so the module stays loaded after a test drops its
// copy. The result can be null when the open fails, hence the caller's assertion before it uses
// the pointer.
std::shared_ptr<kvhost::ModuleLibrary> library() {
    static std::shared_ptr<kvhost::ModuleLibrary> lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return lib;
}

using StatsFn = int32_t (*)(int32_t);

TEST(PanelFactory, GuiAndControllerAreCreatedQueriedAndReleasedWithoutAHost) {
    auto lib = library();
    ASSERT_NE(lib, nullptr);
    // The symbol comes back untyped and the cast checks nothing, so StatsFn has to keep matching
    // the exported function's signature. Argument 0 reads the panels alive now and argument 1
    // those constructed so far. The second figure only grows, which is why the test compares it
    // with a value taken beforehand.
    auto stats = reinterpret_cast<StatsFn>(lib->symbol("KV25NativeGuiStats"));
    ASSERT_NE(stats, nullptr);
    const int32_t constructedBefore = stats(1);

    void* gui = nullptr;
    // The new instance arrives with one reference, and each successful queryInterface below adds
    // another. With the key client and the graphics interface that makes three, so the releases
    // further down must report 2, 1 and 0 whichever interface they go through.
    ASSERT_EQ(lib->createInstance("BKW Korvel2Plus Panel", gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_GUI_PLUGIN2B, &gui), 0);
    auto* primary = static_cast<gmpi::IMpUserInterface2B*>(gui);
    EXPECT_EQ(stats(0), 1);
    EXPECT_EQ(stats(1), constructedBefore + 1);

    void* key = nullptr;
    ASSERT_EQ(primary->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_KEYCLIENT, &key), 0);
    void* graphics = nullptr;
    ASSERT_EQ(primary->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_MPGUI4, &graphics), 0);
    GmpiDrawing_API::MP1_SIZE desired{};
    // The space offered is zero by zero and the answer is still the full panel size, so the
    // panel's size doesn't depend on what the host offers.
    static_cast<gmpi_gui_api::IMpGraphics4*>(graphics)->measure({0, 0}, &desired);
    EXPECT_EQ(desired.width, 1024.0f);
    EXPECT_EQ(desired.height, 925.0f);
    // Starting from a non-null value makes the later null check mean something: the refused query
    // has to clear the output pointer itself.
    void* none = &none;
    EXPECT_EQ(primary->queryInterface(gmpi::MP_IID_CONTROLLER, &none), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(static_cast<gmpi_gui_api::IMpKeyClient*>(key)->release(), 2);
    EXPECT_EQ(static_cast<gmpi_gui_api::IMpGraphics4*>(graphics)->release(), 1);
    EXPECT_EQ(primary->release(), 0);  // never handed a host: destruction must not reach for one
    EXPECT_EQ(stats(0), 0);

    void* controller = nullptr;
    ASSERT_EQ(lib->createInstance("BKW Korvel2Plus Panel", gmpi::MP_SUB_TYPE_CONTROLLER, gmpi::MP_IID_PARAMETER_OBSERVER,
                                  &controller),
              0);
    auto* observer = static_cast<gmpi::IMpParameterObserver*>(controller);
    const float v = 1.0f;
    EXPECT_EQ(observer->parameterChanged(5, 0, 0, &v, 4), 0);  // unconnected: inert
    EXPECT_EQ(observer->release(), 0);
    EXPECT_EQ(lib->createInstance("BKW Korvel2Plus Panel", gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_CONTROLLER, &controller),
              gmpi::MP_NOSUPPORT);
}

constexpr int32_t kCommandPin = kv25::panelPin("Command").pin();

// The pointer passes through IMpUserInterface2B before the downcast, so the compiler can work out
// where that base sits inside the panel. The caller owns the one reference returned and has to
// release it, or the live-panel count stays too high for the tests that compare it with a fixed
// number.
Korvel2Panel* newPanel() { return static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create())); }

TEST(PanelModule, PinIndexesFollowThePinTableAndUnknownIdsHaveNone) {
    // Holds each id of each run. The neighbour check below needs it because the id just before or
    // after one run may belong to another run, and only ids outside the whole set must give -1.
    std::set<int32_t> logical;
    for (const kv25::PanelPinSpec& row : kv25::panelGuiPins)
        for (int32_t k = 0; k < row.count; ++k) {
            EXPECT_EQ(Korvel2Panel::pinIndexFor(row.logical(k)), row.pin(k)) << row.name << " " << k;
            logical.insert(row.logical(k));
        }
    // Next to each run, and far outside them all.
    for (const kv25::PanelPinSpec& row : kv25::panelGuiPins)
        for (int32_t id : {row.logical() - 1, row.logical(row.count)})
            if (!logical.count(id)) EXPECT_EQ(Korvel2Panel::pinIndexFor(id), -1) << id;
    for (int32_t id : {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
        EXPECT_EQ(Korvel2Panel::pinIndexFor(id), -1) << id;
}

TEST(PanelModule, CurrentPanelIsTheLastConstructedAndCountersFollow) {
    PanelProcessState& s = panelProcessState();
    // The constructed count carries over from earlier tests in the process, so it is compared as a
    // difference. The live count is compared with plain 2, 1 and 0, which holds only if earlier
    // tests released their panels.
    const int32_t constructed = s.panelsConstructed.load();
    Korvel2Panel* a = newPanel();
    Korvel2Panel* b = newPanel();
    EXPECT_EQ(Korvel2Panel::currentPanel(), b);
    EXPECT_EQ(s.livePanels.load(), 2);
    b->release();
    EXPECT_EQ(Korvel2Panel::currentPanel(), nullptr);  // not given back to a
    EXPECT_EQ(s.livePanels.load(), 1);
    a->release();
    EXPECT_EQ(s.livePanels.load(), 0);
    EXPECT_EQ(s.panelsConstructed.load(), constructed + 2);
}

TEST(PanelModule, NewPanelHoldsAPausedGameOfSeed37) {
    Korvel2Panel* p = newPanel();
    // A separately seeded game supplies the expected pieces, so no piece numbers are written into
    // the test. Comparing rngState as well shows that the panel's game has advanced its generator
    // exactly as far as a fresh one.
    kv25::BlockGame reference;
    reference.newGame(37);
    EXPECT_TRUE(p->gameState().paused);
    EXPECT_EQ(p->gameState().score, 0);
    EXPECT_EQ(p->gameState().current, reference.current);
    EXPECT_EQ(p->gameState().next, reference.next);
    EXPECT_EQ(p->gameState().rngState, reference.rngState);
    p->release();
}

TEST(PanelModule, PinChangesRepaintExceptCommandMidiAndToken) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    ASSERT_EQ(p->setHost(host.unknown()), 0);
    const int32_t one = 1;
    const float half = 0.5f;
    using kv25::panelPin;
    struct Case {
        const kv25::PanelPinSpec& pin;
        int32_t k;
        bool repaints;
    };
    const Case cases[] = {{panelPin("Command"), 0, false},
                          {panelPin("MIDI event"), 0, false},
                          {panelPin("Preset commit token"), 0, false},
                          {panelPin("Program name"), 0, true},
                          {panelPin("Modified"), 0, true},
                          {panelPin("Value"), 0, true},
                          {panelPin("Assignment"), kParameterCount - 1, true},
                          {panelPin("Favorite"), 0, true},
                          {panelPin("VU left"), 0, true},
                          {panelPin("VU right"), 0, true},
                          {panelPin("Circuit fault"), 0, true},
                          {panelPin("Page artwork"), 0, true},
                          {panelPin("Knob sprite"), 0, true}};
    for (const Case& c : cases) {
        // Taken again for each pin, so the difference counts only the repaints that this one pin
        // caused.
        const int before = host.invalidations;
        const int32_t index = c.pin.pin(c.k);
        // Both choices are four bytes long, matching the size passed. Float pins must receive
        // float bits, since the integer 1 read as a float would be a tiny number and the Value
        // check after the loop expects 0.5.
        p->setPin(index, 0, 4, c.pin.datatype == "float" ? static_cast<const void*>(&half) : &one);
        p->notifyPin(index, 0);
        EXPECT_EQ(host.invalidations - before, c.repaints ? 1 : 0) << c.pin.name << " " << c.k;
    }
    EXPECT_EQ(p->valuePin(0).getValue(), 0.5f);
    p->release();
    // The count is back to the fake host's own reference, so the panel gave up whatever it took in
    // setHost.
    EXPECT_EQ(host.refs, 1);
}

TEST(PanelModule, StatusPinSetsTheStatusTextAndEndsLearn) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    p->setHost(host.unknown());
    p->beginLearnForTest(7);
    const int32_t saved = 2, removed = 3, other = 9;
    const int32_t statusPin = kv25::panelPin("Status").pin();
    p->setPin(statusPin, 0, 4, &removed);
    p->notifyPin(statusPin, 0);
    EXPECT_EQ(p->status(), "MIDI assignment removed");
    // Code 3 changes the text but leaves row 7 learning. Only code 2, tested next, ends the learn
    // and sets the row to -1. The unknown code 9 keeps the old text yet still repaints, which
    // makes three invalidations for three notices.
    EXPECT_EQ(p->learningRow(), 7);
    p->setPin(statusPin, 0, 4, &saved);
    p->notifyPin(statusPin, 0);
    EXPECT_EQ(p->status(), "MIDI assignment saved");
    EXPECT_EQ(p->learningRow(), -1);
    p->setPin(statusPin, 0, 4, &other);
    p->notifyPin(statusPin, 0);
    EXPECT_EQ(p->status(), "MIDI assignment saved");
    EXPECT_EQ(host.invalidations, 3);
    p->release();
}

TEST(PanelModule, CommandsAlwaysArriveAsChanges) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    p->setHost(host.unknown());
    p->sendCommand(4, 7);
    p->sendCommand(4, 7);
    p->sendCommand(3, -1);
    // A command is packed as code * 1024 + row + 1, so (4, 7) gives 4096 + 8 = 4104 and (3, -1)
    // gives 3072. A zero goes out between commands, because two equal values in a row would not be
    // a change of the pin. The first command has no zero before it.
    EXPECT_EQ(host.intsSentOn(kCommandPin), (std::vector<int32_t>{4104, 0, 4104, 0, 3072}));
    p->release();
}

TEST(PanelModule, DestructionEndsADragAndCancelsLearnThenReleasesTheCapture) {
    struct Case {
        int32_t drag, learn;
        std::vector<int32_t> commands;
    };
    // In both fields -1 stands for none. Ending a drag of row 12 sends 5 * 1024 + 13 = 5133.
    // Cancelling a learn sends 3072 whichever row was learning. With both active the drag ends
    // first, and the usual zero separates the two.
    const Case cases[] = {{-1, -1, {}}, {12, -1, {5133}}, {-1, 3, {3072}}, {12, 3, {5133, 0, 3072}}};
    for (const Case& c : cases) {
        FakeGuiHost host;
        Korvel2Panel* p = newPanel();
        p->setHost(host.unknown());
        host.captured = true;
        p->beginDragForTest(c.drag);
        p->beginLearnForTest(c.learn);
        p->release();
        EXPECT_EQ(host.intsSentOn(kCommandPin), c.commands);
        EXPECT_EQ(host.captureReleases, 1);
        EXPECT_EQ(host.refs, 1);
    }
    Korvel2Panel* orphan = newPanel();  // dragging without a host: nothing to send through, nothing crashes
    orphan->beginDragForTest(1);
    orphan->beginLearnForTest(1);
    EXPECT_EQ(orphan->release(), 0);
}

TEST(PanelModule, SetParameterValueClampsWrapsAndRefusesDisabledRows) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    p->setHost(host.unknown());
    const int32_t oct = findCatalogueRow(256);  // 0..10
    p->setParameterValue(oct, 12.0f, true);
    EXPECT_EQ(p->valuePin(oct).getValue(), 10.0f);
    EXPECT_TRUE(p->modified().getValue());
    // With the last argument true, the write is framed by command 4 before and command 5 after,
    // both for the same row. The value 12 has been clamped to 10 rather than refused.
    EXPECT_EQ(host.intsSentOn(kCommandPin), (std::vector<int32_t>{4 * 1024 + oct + 1, 0, 5 * 1024 + oct + 1}));
    // Emptying the record lets the check below demand that the five refused calls send nothing on
    // any pin, not merely no command.
    host.sent.clear();
    // Values that are not finite are dropped, not clamped: infinity doesn't become the row's
    // maximum. The next calls try the rows just outside both ends of the table.
    p->setParameterValue(oct, std::numeric_limits<float>::quiet_NaN(), false);
    p->setParameterValue(oct, std::numeric_limits<float>::infinity(), false);
    p->setParameterValue(-1, 1.0f, false);
    p->setParameterValue(kParameterCount, 1.0f, false);
    p->setParameterValue(findCatalogueRow(501), 1.0f, false);  // WARMTH in legacy mode
    EXPECT_TRUE(host.sent.empty());
    p->setParameterValue(findCatalogueRow(500), 1.0f, false);  // ENHANCED itself stays editable
    EXPECT_EQ(p->valuePin(findCatalogueRow(500)).getValue(), 1.0f);
    p->setParameterValue(findCatalogueRow(501), 1.0f, false);
    EXPECT_EQ(p->valuePin(findCatalogueRow(501)).getValue(), 1.0f);
    EXPECT_FALSE(p->isParameterEnabled(findCatalogueRow(59)));  // DIST in enhanced mode
    EXPECT_TRUE(p->isParameterEnabled(-1));
    p->release();
}

TEST(PanelModule, EveryGuiPinIndexIsRegistered) {
    Korvel2Panel* p = newPanel();
    const int32_t zero = 0;
    for (int32_t index = 0; index < kv25::kPanelGuiPinCount; ++index) EXPECT_EQ(p->setPin(index, 0, 4, &zero), 0) << index;
    // The count itself is the first index past the end, and the panel must refuse it instead of
    // accepting a value for a pin that doesn't exist.
    EXPECT_EQ(p->setPin(kv25::kPanelGuiPinCount, 0, 4, &zero), gmpi::MP_NOSUPPORT);
    p->release();
}

TEST(PanelModule, NormalisedWritesSendNoEditCommands) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    p->setHost(host.unknown());
    p->setNormalizedValue(findCatalogueRow(93), 0.5f);
    EXPECT_TRUE(host.intsSentOn(kCommandPin).empty());
    EXPECT_EQ(p->valuePin(findCatalogueRow(93)).getValue(), 5.0f);
    p->release();
}

TEST(PanelModule, EachLfoRateFollowsItsOwnSyncRow) {
    // The order matters: rates[k] is the rate governed by the sync row with catalogue number 605 +
    // k, so the table covers 605 to 622.
    const int32_t rates[18] = {99, 106, 262, 266, 374, 347, 332, 320, 319, 318, 327, 359, 353, 367, 331, 346, 89, 86};
    Korvel2Panel* p = newPanel();
    auto set = [&](int32_t number, float v) {
        const int32_t row = findCatalogueRow(number);
        // Writing the pin directly goes round setParameterValue, with its clamping and its refusal
        // of disabled rows, so values such as 0.5001 reach the row exactly.
        p->setPin(kv25::panelPin("Value").pin(row), 0, 4, &v);
    };
    set(500, 0.5f);  // ENHANCED at exactly one half counts as enhanced here
    for (int k = 0; k < 18; ++k) {
        set(605 + k, 0.5f);  // a sync row must be above one half
        EXPECT_FALSE(p->isTempoSynced(findCatalogueRow(rates[k]))) << rates[k];
        set(605 + k, 0.5001f);
        // With one sync row on, all 18 rates are checked, so a rate that listened to another's row
        // would show up. Resetting the row afterwards keeps that true for the next k.
        for (int j = 0; j < 18; ++j) EXPECT_EQ(p->isTempoSynced(findCatalogueRow(rates[j])), j == k) << rates[k] << " " << rates[j];
        set(605 + k, 0.0f);
    }
    set(1, 7.0f);
    EXPECT_EQ(p->valueOfNumber(1), 7.0f);  // row 0 is read like any other
    p->release();
}

TEST(PanelModule, TempoSyncFollowsEngineAndSyncRows) {
    Korvel2Panel* p = newPanel();
    const int32_t rate = findCatalogueRow(99), sync = findCatalogueRow(605);
    const int32_t lastRate = findCatalogueRow(86), lastSync = findCatalogueRow(622);
    p->setParameterValue(sync, 1.0f, false);
    EXPECT_FALSE(p->isTempoSynced(rate));  // legacy engine
    p->setParameterValue(findCatalogueRow(500), 1.0f, false);
    // The write is repeated because the first one came in legacy mode, where this row is disabled
    // and setParameterValue drops the value.
    p->setParameterValue(sync, 1.0f, false);
    EXPECT_TRUE(p->isTempoSynced(rate));
    EXPECT_FALSE(p->isTempoSynced(lastRate));
    p->setParameterValue(lastSync, 1.0f, false);
    EXPECT_TRUE(p->isTempoSynced(lastRate));
    EXPECT_FALSE(p->isTempoSynced(-1));
    EXPECT_FALSE(p->isTempoSynced(sync));
    // Catalogue numbers have gaps and are not row indexes: number 2 has no row, while 626 is row
    // 414. Reading the value of a missing number gives 0.
    EXPECT_EQ(findCatalogueRow(2), -1);
    EXPECT_EQ(findCatalogueRow(626), 414);
    EXPECT_EQ(p->valueOfNumber(2), 0.0f);
    p->release();
}

}  // namespace
