// The panel, its controller and the engine parameters wired through the GUI host's router, end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "kvhost/CairoDrawing.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "panel/Korvel2Panel.h"
#include "panel/PanelArtwork.h"
#include "panel/PanelController.h"
#include "parameters/PanelPins.h"

namespace {

using kv25::panelPin;

// The module is opened once and kept in a static; the fixtures and tests all use the same manifest
// entry.
const kvhost::PluginDecl& panelEntry() {
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return *lib->manifest().find("BKW Korvel2Plus Panel");
}

// Tells the router which handles belong to the engine: one per catalogue row, then the fixed ones
// for the voice setting and the preset commit.
std::vector<int32_t> engineHandles() {
    std::vector<int32_t> h;
    for (const CatalogueRow& r : ParameterCatalogue) h.push_back(static_cast<int32_t>(r.key));
    for (int32_t fixed : {kVoiceModeHandle, kVoiceCountHandle, kVoiceCountMirrorHandle, presetCommitHandle}) h.push_back(fixed);
    return h;
}

// From parameter number to engine handle. Numbers and row indices differ, so findCatalogueRow has
// to come between them.
int32_t key(int32_t number) { return static_cast<int32_t>(ParameterCatalogue[findCatalogueRow(number)].key); }

// MIDI control change as the audio part packs it.
int32_t packed(int32_t channel, int32_t controller, int32_t value, int32_t sequence = 1) {
    // Value in bits 0 to 6, controller in 7 to 13, channel in 14 to 17, sequence from 18 up.
    // Channel 2, controller 7, value 127, sequence 1 give 127 + 896 + 32768 + 262144 = 295935. The
    // sequence keeps two otherwise equal events from packing to the same number.
    return value | (controller << 7) | (channel << 14) | (sequence << 18);
}

// The controller through the router, without a panel: the host's view of its writes.
class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        router = std::make_unique<kvhost::ParameterRouter>(panelEntry(), engineHandles());
        gmpi::IMpUnknown* created = PanelController::create();
        controller = std::make_unique<kvhost::ControllerHost>(created, router.get());
        created->release();  // the host holds its own references
        ASSERT_EQ(controller->open(), 0);
    }
    // The controller goes before the router it was given; the router follows when the fixture's
    // members are destroyed.
    void TearDown() override { controller.reset(); }

    int32_t param(int32_t id) const { return router->handleOf(id); }
    // For a pin that repeats per row, k picks the row: param(panelPin("Value"), 3) is the handle
    // of row 3's value.
    int32_t param(const kv25::PanelPinSpec& pin, int32_t k = 0) const { return param(pin.logical(k)); }
    // Writes the panel's value parameter, so the engine sees the value only if the controller
    // forwards it.
    void panelWrites(int32_t row, float v) { router->setFloat(param(panelPin("Value"), row), v); }
    void command(int32_t c) {
        // The 0 in between makes a repeated command a change again; without it, sending the same
        // number twice would leave the parameter as it was.
        router->setInt(param(panelPin("Command")), 0);
        router->setInt(param(panelPin("Command")), c);
    }
    void midi(int32_t p) { router->setInt(param(panelPin("MIDI event")), p); }
    int32_t status() const { return router->intValue(param(panelPin("Status"))); }
    // The write list only grows within these tests, so the difference from an earlier size counts
    // the writes made since.
    size_t writesSince(size_t mark) const { return router->engineWrites().size() - mark; }

    std::unique_ptr<kvhost::ParameterRouter> router;
    std::unique_ptr<kvhost::ControllerHost> controller;
};

TEST_F(Controller, HandlesOfThePanelNeverMeetEngineOrFixedHandles) {
    const std::vector<int32_t> engine = engineHandles();
    const std::set<int32_t> taken(engine.begin(), engine.end());
    std::set<int32_t> seen;
    for (const kvhost::ParameterDecl& p : panelEntry().parameters) {
        const int32_t h = param(p.id);
        EXPECT_FALSE(taken.count(h)) << p.id;
        // insert() reports false in second when the handle was seen before, so two panel
        // parameters sharing a handle fail here with the id of the later one.
        EXPECT_TRUE(seen.insert(h).second) << p.id;
    }
    EXPECT_EQ(seen.size(), 840u);
    EXPECT_EQ(status(), 0);  // connected
}

TEST_F(Controller, PanelValueReachesTheEngineOnceAndIntegersRound) {
    const int32_t cutoff = findCatalogueRow(32);
    const size_t mark = router->engineWrites().size();
    panelWrites(cutoff, 6.5f);
    EXPECT_EQ(router->floatValue(key(32)), 6.5f);
    panelWrites(cutoff, 6.5f);  // unchanged: not sent again
    EXPECT_EQ(writesSince(mark), 1u);
    const int32_t channel = findCatalogueRow(117);  // MIDI CHANNEL travels as int32
    panelWrites(channel, 2.5f);
    // Halves round away from zero: 2.5 becomes 3 and, below, -0.5 becomes -1. Rounding to even
    // would give 2 and 0, and truncation 2 and 0 as well.
    EXPECT_EQ(router->intValue(key(117)), 3);
    panelWrites(channel, -0.5f);
    EXPECT_EQ(router->intValue(key(117)), -1);
    const size_t before = router->engineWrites().size();
    panelWrites(cutoff, std::numeric_limits<float>::quiet_NaN());
    panelWrites(cutoff, std::numeric_limits<float>::infinity());
    EXPECT_EQ(writesSince(before), 0u);  // non-finite values are dropped, no voice setting either
    // An engine change comes back into the value parameter; an integer row arrives converted.
    router->setFloat(key(32), 1.25f);
    EXPECT_EQ(router->floatValue(param(panelPin("Value"), cutoff)), 1.25f);
    router->setInt(key(117), 7);
    EXPECT_EQ(router->floatValue(param(panelPin("Value"), channel)), 7.0f);
    // Not-a-number is stopped in this direction too: the panel's parameter keeps the 1.25 from
    // before.
    router->setFloat(key(32), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(router->floatValue(param(panelPin("Value"), cutoff)), 1.25f);
}

TEST_F(Controller, CommandsBeginAndEndEditsAndDriveLearn) {
    // 4511 is 4 * 1024 + 415, and the row field is the row plus one.
    command(4511);  // begin edit of row 414
    command(4 * 1024 + 1);
    command(5 * 1024 + 1);
    // Three commands, three entries: begin of row 414, then begin and end of row 0. The second
    // member of a grab is 1 for begin and 0 for end.
    ASSERT_EQ(router->grabs().size(), 3u);
    EXPECT_EQ(router->grabs()[0], std::make_pair(static_cast<int32_t>(ParameterCatalogue[414].key), uint8_t{1}));
    EXPECT_EQ(router->grabs()[2], std::make_pair(static_cast<int32_t>(ParameterCatalogue[0].key), uint8_t{0}));
    command(4512);  // row field 416
    // Field 416 would be row 415. The command is answered with status 5 instead of opening an
    // edit.
    EXPECT_EQ(status(), 5);
    // 1025 is 1 * 1024 + 1, learn for row 0, and status 1 means waiting for a controller. 3072
    // below is 3 * 1024 with an empty row field and ends the wait.
    command(1025);
    EXPECT_EQ(status(), 1);
    command(3072);
    EXPECT_EQ(status(), 0);
    command(1025);
    command(1026);  // a second learn moves the wait
    midi(packed(2, 7, 127));
    EXPECT_EQ(status(), 2);
    // An assignment is channel * 128 + controller, here 263. It lands on row 1, the last one asked
    // for, while row 0 still has -1 for none.
    EXPECT_EQ(router->intValue(param(panelPin("Assignment"), 1)), 2 * 128 + 7);
    EXPECT_EQ(router->intValue(param(panelPin("Assignment"), 0)), -1);
    command(2 * 1024 + 2);  // remove row 1's assignment
    EXPECT_EQ(status(), 3);
    EXPECT_EQ(router->intValue(param(panelPin("Assignment"), 1)), -1);
}

TEST_F(Controller, LearnedControllersMoveEveryRowThatSharesTheAssignment) {
    const int32_t a = findCatalogueRow(32), b = findCatalogueRow(93), onOff = findCatalogueRow(1);
    command(1024 + a + 1);
    midi(packed(0, 20, 0, 1));  // the learning event moves the row at once
    // Controller value 0 maps to the row's minimum, and 127 further down to its maximum.
    EXPECT_EQ(router->floatValue(key(32)), ParameterCatalogue[a].minimum);
    router->setInt(param(panelPin("Assignment"), b), 20);  // assignments kept by the host come back in
    // 20 is channel 0, controller 20, so three rows now share the assignment that the first one
    // learned.
    router->setInt(param(panelPin("Assignment"), onOff), 20);
    midi(packed(0, 20, 127, 2));
    EXPECT_EQ(router->floatValue(key(32)), ParameterCatalogue[a].maximum);
    EXPECT_EQ(router->floatValue(key(93)), ParameterCatalogue[b].maximum);
    EXPECT_EQ(router->floatValue(param(panelPin("Value"), b)), ParameterCatalogue[b].maximum);  // mirrored back to the panel
    // A switch has no values in between: 63 is the last controller value that gives the minimum
    // and 64 the first that gives the maximum.
    const std::pair<int32_t, float> steps[] = {{63, ParameterCatalogue[onOff].minimum}, {64, ParameterCatalogue[onOff].maximum}};
    for (auto [value, expected] : steps) {
        midi(packed(0, 20, value, 3 + value));
        EXPECT_EQ(router->floatValue(key(1)), expected) << value;
    }
    const size_t mark = router->engineWrites().size();
    command(1024 + a + 1);
    for (int32_t cc = 120; cc < 128; ++cc) midi(packed(0, cc, 5, 10 + cc));  // channel-mode messages
    // Controllers 120 to 127 neither complete the learn nor move a row: the status stays at
    // waiting and the engine gets no write.
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(writesSince(mark), 0u);
    router->setInt(param(panelPin("Assignment"), b), 5000);  // outside 0..2047 is stored as none
    midi(packed(1, 3, 64, 200));
    // The learn started before the loop is still open, so this event completes it: channel 1,
    // controller 3, 128 + 3 = 131. It replaces the 20 learned at the start.
    EXPECT_EQ(router->intValue(param(panelPin("Assignment"), a)), 128 + 3);
}

TEST_F(Controller, VoiceSettingFollowsItsFourRows) {
    struct Case {
        int32_t number;
        float value;
        int32_t mode, voices;
    };
    // The order matters, because the values stay set from one case to the next. Parameter 500 at
    // 0.5 still counts as off, while 518 at 0.5 already changes the mode. Parameter 587 sets the
    // voices: 30 is held at 24, 4.4 is raised to 6 and 8.5 rounds to 9. The last case turns 500
    // off and brings back 768 and 12 although the other three are still set.
    const Case cases[] = {
        {500, 0.5f, 768, 12},  {500, 1.0f, 11008, 12}, {518, 0.5f, 15104, 12}, {518, 1.0f, 15104, 12}, {585, 1.0f, 6912, 12},
        {587, 30.0f, 6912, 24}, {587, 4.4f, 6912, 6},  {587, 8.5f, 6912, 9},    {500, 0.0f, 768, 12},
    };
    for (const Case& c : cases) {
        router->setFloat(key(c.number), c.value);  // reported by the engine
        EXPECT_EQ(router->intValue(kVoiceModeHandle), c.mode) << c.number << " " << c.value;
        EXPECT_EQ(router->intValue(kVoiceCountHandle), c.voices);
        EXPECT_EQ(router->intValue(kVoiceCountMirrorHandle), c.voices);
    }
}

TEST_F(Controller, CommitTokensAreForwardedFromOne) {
    router->setInt(param(panelPin("Preset commit token")), 0);
    router->setInt(param(panelPin("Preset commit token")), -4);
    // An empty value means that the handle was never written: tokens below 1 are dropped, not
    // forwarded as 0.
    EXPECT_TRUE(router->value(presetCommitHandle).empty());
    router->setInt(param(panelPin("Preset commit token")), 1);
    EXPECT_EQ(router->intValue(presetCommitHandle), 1);
    router->setInt(param(panelPin("Preset commit token")), 17);
    EXPECT_EQ(router->intValue(presetCommitHandle), 17);
}

// The panel itself hosted beside the controller: gestures travel to the engine and engine changes come back.
class PanelRoad : public Controller {
protected:
    void SetUp() override {
        // The controller is connected first, so the panel opens with its counterpart already
        // answering.
        Controller::SetUp();
        panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
        gui = std::make_unique<kvhost::GuiHost>(static_cast<gmpi::IMpUserInterface2B*>(panel), panelEntry(), router.get());
        panel->release();  // the host holds it now
        ASSERT_EQ(gui->open(), 0);
    }
    void TearDown() override {
        // The panel leaves before the controller and the router that its host still refers to.
        gui.reset();
        Controller::TearDown();
    }
    Korvel2Panel* panel = nullptr;
    std::unique_ptr<kvhost::GuiHost> gui;
};

TEST_F(PanelRoad, AnEditTravelsToTheEngineAndBack) {
    EXPECT_EQ(panel->valuePin(0).getValue(), 10.0f);  // "Value 1" default from the manifest
    const int32_t cutoff = findCatalogueRow(32);
    router->setFloat(key(32), 7.8f);  // the engine's value arrives through the controller
    // Exact comparison is right here, since the float is passed along without conversion.
    EXPECT_EQ(panel->valuePin(cutoff).getValue(), 7.8f);
    // With true the call makes a complete edit of its own, so the last two grabs must be the begin
    // and the end for this handle.
    panel->setParameterValue(cutoff, 3.0f, true);
    EXPECT_EQ(router->floatValue(key(32)), 3.0f);
    ASSERT_GE(router->grabs().size(), 2u);
    EXPECT_EQ(router->grabs()[router->grabs().size() - 2], std::make_pair(key(32), uint8_t{1}));
    EXPECT_EQ(router->grabs().back(), std::make_pair(key(32), uint8_t{0}));
    router->setFloat(key(32), -2.0f);
    // The engine has the last word: its later value replaces the one the panel has just set.
    EXPECT_EQ(panel->valuePin(cutoff).getValue(), -2.0f);
}

TEST_F(PanelRoad, LearnFromThePanelEndsWithItsStatusText) {
    const int32_t row = findCatalogueRow(93);
    panel->sendCommand(1, row);
    // The command puts the controller into waiting; this call puts the panel into its own learn
    // state, which the status coming back has to end.
    panel->beginLearnForTest(row);
    EXPECT_EQ(router->intValue(param(panelPin("Status"))), 1);
    midi(packed(3, 11, 127));
    EXPECT_EQ(panel->status(), "MIDI assignment saved");
    EXPECT_EQ(panel->learningRow(), -1);
    // Channel 3, controller 11 gives 3 * 128 + 11 = 395. The same event also moves the row, and
    // its value 127 puts it at the maximum.
    EXPECT_EQ(panel->assignmentPin(row).getValue(), 3 * 128 + 11);
    EXPECT_EQ(panel->valuePin(row).getValue(), ParameterCatalogue[row].maximum);
    panel->sendCommand(2, row);
    EXPECT_EQ(panel->status(), "MIDI assignment removed");
    EXPECT_EQ(panel->assignmentPin(row).getValue(), -1);
}

TEST_F(PanelRoad, TwoViewsOfOnePanelStayInStep) {
    auto* second = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
    // Local to the test, so the second view is gone before TearDown removes the controller and the
    // router.
    kvhost::GuiHost other(static_cast<gmpi::IMpUserInterface2B*>(second), panelEntry(), router.get());
    second->release();
    ASSERT_EQ(other.open(), 0);
    const int32_t row = findCatalogueRow(93);
    const int before = other.invalidations();
    panel->setParameterValue(row, 4.0f, false);
    // Nothing is called on the second panel; the value reaches it through the shared router and
    // also makes its host ask for a repaint.
    EXPECT_EQ(second->valuePin(row).getValue(), 4.0f);
    EXPECT_GT(other.invalidations(), before);
    EXPECT_TRUE(second->modified().getValue());  // the host's program-modified flag is one state
}

TEST_F(PanelRoad, FirstPaintStartsTheTimerAndEveryPaintCounts) {
    kv25::overridePanelLibraryFile("");  // no artwork: the plain background shows
    kvhost::OffscreenSurface surface(1024, 925);
    kvhost::RecordingContext log(surface.context());
    // The counter belongs to the process, not to this panel, so earlier tests may have raised it
    // and only the difference of two is checked.
    const int32_t paints = panelProcessState().paintCalls.load();
    EXPECT_FALSE(panel->timerIsStarted());
    EXPECT_EQ(gui->runningTimers(), 0u);
    EXPECT_EQ(gui->paint(&log), 0);
    EXPECT_TRUE(panel->timerIsStarted());
    EXPECT_EQ(gui->runningTimers(), 1u);
    // Painted straight to the surface without the recorder, so the recorded calls below are those
    // of the first paint alone.
    EXPECT_EQ(gui->paint(surface.context()), 0);
    EXPECT_EQ(gui->runningTimers(), 1u);
    EXPECT_EQ(panelProcessState().paintCalls.load(), paints + 2);
    EXPECT_FALSE(gui->needsPaint());
    ASSERT_FALSE(log.calls().empty());
    // The background has to be the second recorded call and to cover the full 1024 by 925 surface.
    EXPECT_EQ(log.calls()[1], "fillRectangle 0,0,1024,925 #232323");
    // Both opposite corners and a point near the middle are read back; 0xFF232323 is the fill
    // colour #232323 with full opacity.
    for (auto [x, y] : {std::pair{0, 0}, {1023, 924}, {512, 460}}) EXPECT_EQ(surface.pixel(x, y), 0xFF232323u) << x << "," << y;
    // The override outlives this fixture, so it is lifted here for the tests that run later in the
    // same process.
    kv25::overridePanelLibraryFile(nullptr);
}

}  // namespace
