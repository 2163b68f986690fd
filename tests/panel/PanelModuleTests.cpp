// The panel module through the library's factory and directly: interfaces, counting, counters, pins, destruction.
#include <gtest/gtest.h>

#include <memory>

#include "FakeGuiHost.h"
#include "kvhost/Host.h"
#include "panel/Korvel2Panel.h"

namespace {

std::shared_ptr<kvhost::ModuleLibrary> library() {
    static std::shared_ptr<kvhost::ModuleLibrary> lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return lib;
}

using StatsFn = int32_t (*)(int32_t);

TEST(PanelFactory, GuiAndControllerAreCreatedQueriedAndReleasedWithoutAHost) {
    auto lib = library();
    ASSERT_NE(lib, nullptr);
    auto stats = reinterpret_cast<StatsFn>(lib->symbol("KV25NativeGuiStats"));
    ASSERT_NE(stats, nullptr);
    const int32_t constructedBefore = stats(1);

    void* gui = nullptr;
    ASSERT_EQ(lib->createInstance("BKW Korvel2Plus Panel", gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_GUI_PLUGIN2B, &gui), 0);
    auto* primary = static_cast<gmpi::IMpUserInterface2B*>(gui);
    EXPECT_EQ(stats(0), 1);
    EXPECT_EQ(stats(1), constructedBefore + 1);

    void* key = nullptr;
    ASSERT_EQ(primary->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_KEYCLIENT, &key), 0);
    void* graphics = nullptr;
    ASSERT_EQ(primary->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_MPGUI4, &graphics), 0);
    GmpiDrawing_API::MP1_SIZE desired{};
    static_cast<gmpi_gui_api::IMpGraphics4*>(graphics)->measure({0, 0}, &desired);
    EXPECT_EQ(desired.width, 1024.0f);
    EXPECT_EQ(desired.height, 925.0f);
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

Korvel2Panel* newPanel() { return static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create())); }

TEST(PanelModule, PinIndexes) {
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 0},     {4, 4},     {6, 860},  {12, 866}, {16, 5},    {430, 833}, {1024, 6},  {1438, 834}, {2500, 835},
        {2523, 858}, {2600, 859}, {5, -1},  {13, -1},  {15, -1},   {431, -1},  {1023, -1}, {1439, -1},  {2499, -1},
        {2524, -1}, {2599, -1}, {2601, -1}, {-1, -1}};
    for (auto [id, index] : cases) EXPECT_EQ(Korvel2Panel::pinIndexFor(id), index) << id;
}

TEST(PanelModule, CurrentPanelIsTheLastConstructedAndCountersFollow) {
    PanelProcessState& s = panelProcessState();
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
    struct Case {
        int32_t pin;
        bool repaints;
    };
    const Case cases[] = {{0, false}, {2, false}, {866, false}, {3, true}, {4, true}, {5, true}, {834, true},
                          {861, true}, {862, true}, {863, true}, {864, true}, {835, true}, {859, true}};
    for (const Case& c : cases) {
        const int before = host.invalidations;
        const bool isFloat = c.pin == 5 || c.pin == 862 || c.pin == 863;
        p->setPin(c.pin, 0, 4, isFloat ? static_cast<const void*>(&half) : &one);
        p->notifyPin(c.pin, 0);
        EXPECT_EQ(host.invalidations - before, c.repaints ? 1 : 0) << "pin " << c.pin;
    }
    EXPECT_EQ(p->valuePin(0).getValue(), 0.5f);
    p->release();
    EXPECT_EQ(host.refs, 1);
}

TEST(PanelModule, StatusPinSetsTheStatusTextAndEndsLearn) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    p->setHost(host.unknown());
    p->beginLearnForTest(7);
    const int32_t saved = 2, removed = 3, other = 9;
    p->setPin(1, 0, 4, &removed);
    p->notifyPin(1, 0);
    EXPECT_EQ(p->status(), "MIDI assignment removed");
    EXPECT_EQ(p->learningRow(), 7);
    p->setPin(1, 0, 4, &saved);
    p->notifyPin(1, 0);
    EXPECT_EQ(p->status(), "MIDI assignment saved");
    EXPECT_EQ(p->learningRow(), -1);
    p->setPin(1, 0, 4, &other);
    p->notifyPin(1, 0);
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
    EXPECT_EQ(host.intsSentOn(0), (std::vector<int32_t>{4104, 0, 4104, 0, 3072}));
    p->release();
}

TEST(PanelModule, DestructionEndsADragAndCancelsLearnThenReleasesTheCapture) {
    struct Case {
        int32_t drag, learn;
        std::vector<int32_t> commands;
    };
    const Case cases[] = {{-1, -1, {}}, {12, -1, {5133}}, {-1, 3, {3072}}, {12, 3, {5133, 0, 3072}}};
    for (const Case& c : cases) {
        FakeGuiHost host;
        Korvel2Panel* p = newPanel();
        p->setHost(host.unknown());
        host.captured = true;
        p->beginDragForTest(c.drag);
        p->beginLearnForTest(c.learn);
        p->release();
        EXPECT_EQ(host.intsSentOn(0), c.commands);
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
    EXPECT_EQ(host.intsSentOn(0), (std::vector<int32_t>{4 * 1024 + oct + 1, 0, 5 * 1024 + oct + 1}));
    host.sent.clear();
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
    for (int32_t index = 0; index < 867; ++index) EXPECT_EQ(p->setPin(index, 0, 4, &zero), 0) << index;
    EXPECT_EQ(p->setPin(867, 0, 4, &zero), gmpi::MP_NOSUPPORT);
    p->release();
}

TEST(PanelModule, NormalisedWritesSendNoEditCommands) {
    FakeGuiHost host;
    Korvel2Panel* p = newPanel();
    p->setHost(host.unknown());
    p->setNormalizedValue(findCatalogueRow(93), 0.5f);
    EXPECT_TRUE(host.intsSentOn(0).empty());
    EXPECT_EQ(p->valuePin(findCatalogueRow(93)).getValue(), 5.0f);
    p->release();
}

TEST(PanelModule, EachLfoRateFollowsItsOwnSyncRow) {
    const int32_t rates[18] = {99, 106, 262, 266, 374, 347, 332, 320, 319, 318, 327, 359, 353, 367, 331, 346, 89, 86};
    Korvel2Panel* p = newPanel();
    auto set = [&](int32_t number, float v) {
        const int32_t row = findCatalogueRow(number);
        p->setPin(Korvel2Panel::pinIndexFor(16 + row), 0, 4, &v);
    };
    set(500, 0.5f);  // ENHANCED at exactly one half counts as enhanced here
    for (int k = 0; k < 18; ++k) {
        set(605 + k, 0.5f);  // a sync row must be above one half
        EXPECT_FALSE(p->isTempoSynced(findCatalogueRow(rates[k]))) << rates[k];
        set(605 + k, 0.5001f);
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
    p->setParameterValue(sync, 1.0f, false);
    EXPECT_TRUE(p->isTempoSynced(rate));
    EXPECT_FALSE(p->isTempoSynced(lastRate));
    p->setParameterValue(lastSync, 1.0f, false);
    EXPECT_TRUE(p->isTempoSynced(lastRate));
    EXPECT_FALSE(p->isTempoSynced(-1));
    EXPECT_FALSE(p->isTempoSynced(sync));
    EXPECT_EQ(findCatalogueRow(2), -1);
    EXPECT_EQ(findCatalogueRow(626), 414);
    EXPECT_EQ(p->valueOfNumber(2), 0.0f);
    p->release();
}

}  // namespace
