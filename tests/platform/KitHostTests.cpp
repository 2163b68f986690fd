// The kit's block processing and the factory's answers, seen through the host on a test module library.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ProbeLog.h"
#include "kvhost/Host.h"

// Loads the probe module library through kvhost and checks how the kit cuts a block into updates,
// MIDI calls and renders, and how the factory and manifest answer. A test creates a module, queues
// events at frame positions, calls process() and then compares the library's call log, or the
// captured outputs, with what it expects. The log is one global shared by all modules of the
// library, so it is cleared before each test and again where earlier calls would get in the way.
// ProbeCall gets equality and printing here so that whole logs can be compared and shown.
inline bool operator==(const ProbeCall& a, const ProbeCall& b) {
    return a.kind == b.kind && a.position == b.position && a.x == b.x && a.y == b.y;
}

// GoogleTest finds this by argument type, so it must stay in ProbeCall's namespace, outside the
// unnamed one below.
inline void PrintTo(const ProbeCall& c, std::ostream* os) {
    *os << "{kind " << c.kind << ", pos " << c.position << ", " << c.x << ", " << c.y << "}";
}

namespace {

class KitHost : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        library = kvhost::ModuleLibrary::open(KV25_PROBE_PATH, &error);
        // A fatal failure here also keeps the test body from running, so the bodies can use
        // library without checking it.
        ASSERT_NE(library, nullptr) << error;
        // Symbols are looked up by bare name and carry no type; the cast must agree with the
        // exported function's signature.
        readLog = reinterpret_cast<ProbeLogFn>(library->symbol("kv25ProbeLog"));
        clearLog = reinterpret_cast<ProbeClearFn>(library->symbol("kv25ProbeClear"));
        ASSERT_NE(readLog, nullptr);
        // The log belongs to the library and not to this object, so it could still hold calls from
        // an earlier test.
        clearLog();
    }

    std::unique_ptr<kvhost::AudioModule> probe(int block = 64) {
        auto m = kvhost::AudioModule::create(library, "Test Probe", 48000.0f, block);
        EXPECT_NE(m, nullptr);
        return m;
    }

    // Returns a copy, since the library's buffer is overwritten after the next clear.
    std::vector<ProbeCall> log() const {
        const ProbeCall* calls = nullptr;
        const int n = readLog(&calls);
        return {calls, calls + n};
    }

    // The two function pointers below point into this library and are valid only while it stays
    // loaded.
    std::shared_ptr<kvhost::ModuleLibrary> library;
    ProbeLogFn readLog = nullptr;
    ProbeClearFn clearLog = nullptr;
};

TEST_F(KitHost, EventsAtOneInstantGiveOneUpdateAndSplitTheBlock) {
    auto m = probe();
    // Without the host's initial values the update at frame 0 reports A alone, as nothing touched
    // B.
    m->setSendInitialValues(false);
    m->setFloat(0, 0, 0.25f);
    m->setFloat(10, 0, 0.5f);
    m->setFloat(10, 1, 0.75f);
    m->process(32);
    const std::vector<ProbeCall> expected = {
        {kProbeUpdate, 0, 1, 0},
        {kProbeRender, 0, 10, 0},
        {kProbeUpdate, 10, 1, 1},
        {kProbeRender, 10, 22, 0},
    };
    // The two events at frame 10 share one update and cut the 32 frames into 10 and 22.
    EXPECT_EQ(log(), expected);
}

TEST_F(KitHost, MidiAloneReachesReceiveMidiWithoutUpdatePins) {
    auto m = probe();
    m->process(16);  // initial values and graph start
    clearLog();
    // Arrives at frame 5 on pin 2 and splits the block into 5 and 11 frames; 0x90 is the first
    // byte the probe records.
    m->sendMidi(5, 2, {0x90, 60, 100});
    m->process(16);
    const std::vector<ProbeCall> expected = {
        {kProbeRender, 0, 5, 0},
        {kProbeMidi, 5, 2, 0x90},
        {kProbeRender, 5, 11, 0},
    };
    EXPECT_EQ(log(), expected);
}

TEST_F(KitHost, NothingRendersBeforeTheModuleSelectsItsRoutine) {
    auto m = probe();
    m->setSendInitialValues(false);
    m->sendMidi(3, 2, {0x80, 60, 0});
    m->process(8);
    // The probe picks its render routine in updatePins, which MIDI alone does not trigger, so the
    // message is the only call.
    EXPECT_EQ(log(), (std::vector<ProbeCall>{{kProbeMidi, 3, 2, 0x80}}));
}

TEST_F(KitHost, InitialValuesComeAsOneGroupAtFrameZero) {
    auto m = probe();
    m->setFloat(0, 1, 1.0f);  // queued by the test at frame 0: joins the host's initial group
    m->process(8);
    const auto calls = log();
    ASSERT_EQ(calls.size(), 2u);
    // Both pins are marked as updated in a single call; the second call in the log is the render.
    EXPECT_EQ(calls[0], (ProbeCall{kProbeUpdate, 0, 1, 1}));
    EXPECT_TRUE(m->outputStreaming(3));
}

TEST_F(KitHost, AudioAndControlOutputsReachTheHostAtTheirPositions) {
    auto m = probe(16);
    for (int i = 0; i < 16; ++i) m->input(5)[i] = static_cast<float>(i);
    m->process(16);
    // Drops the count event of the first block, so that only the one caused by the change at frame
    // 4 remains.
    m->clearCaptured();
    m->setFloat(4, 0, 2.0f);
    m->process(16);
    EXPECT_FLOAT_EQ(m->output(3)[3], 3.0f);   // before the change: In + 0
    EXPECT_FLOAT_EQ(m->output(3)[4], 6.0f);   // from frame 4: In + 2
    ASSERT_EQ(m->outputEvents().size(), 1u);
    EXPECT_EQ(m->outputEvents()[0].pinId, 4);
    // Event times run on across blocks: 16 frames of the first block plus position 4 in the
    // second.
    EXPECT_EQ(m->outputEvents()[0].time, 16 + 4);
    // The probe sends its number of updates: one for the initial values, one for this change.
    EXPECT_EQ(m->outputEvents()[0].asInt(), 2);
}

TEST_F(KitHost, SleepsOnceAllowedAndQuietAndWakesOnAnEvent) {
    auto m = probe(16);
    m->setFloat(0, 0, 1.0f);  // allow sleep; B stays 0, so nothing streams
    m->process(16);
    EXPECT_TRUE(m->sleepAllowed());
    EXPECT_TRUE(m->asleep());
    clearLog();
    m->process(16);
    EXPECT_TRUE(log().empty()) << "a sleeping module is not run";
    // The input is silent and A is 1, so In + A settles at 1.
    EXPECT_FLOAT_EQ(m->output(3)[15], 1.0f) << "its outputs hold their settled value";
    m->setFloat(0, 1, 1.0f);  // B streams: no more sleep
    m->process(16);
    EXPECT_FALSE(m->asleep());
    EXPECT_FALSE(log().empty());
    // A block without events must not send it back to sleep while its output streams.
    m->process(16);
    EXPECT_FALSE(m->asleep());
}

TEST_F(KitHost, FactoryAnswersByIdSubTypeAndInterface) {
    void* object = nullptr;
    EXPECT_EQ(library->createInstance("No Such Module", 0, gmpi::MP_IID_PLUGIN2, &object), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(library->createInstance("Test Probe", gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_PLUGIN2, &object), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(library->createInstance("Test Probe", 0, gmpi::MP_IID_FACTORY, &object), gmpi::MP_NOSUPPORT);
    // None of the three refusals above may leave a pointer behind.
    EXPECT_EQ(object, nullptr);
    // The throwing constructor's allocations are freed; the sanitizer build checks that nothing leaks.
    EXPECT_EQ(library->createInstance("Test Thrower", 0, gmpi::MP_IID_PLUGIN2, &object), gmpi::MP_FAIL);
    EXPECT_EQ(object, nullptr);
    // The first registration of a key stays: "Test Probe" was registered again with the thrower.
    ASSERT_EQ(library->createInstance("Test Probe", 0, gmpi::MP_IID_PLUGIN2, &object), gmpi::MP_OK);
    auto* plugin = static_cast<gmpi::IMpPlugin2*>(object);
    // The object arrives with one reference, owned by the caller, so the last release below must
    // reach 0.
    EXPECT_EQ(plugin->addRef(), 2);
    EXPECT_EQ(plugin->release(), 1);
    float buffer[4] = {};
    EXPECT_EQ(plugin->setBuffer(99, buffer), gmpi::MP_FAIL) << "no pin under that id";
    EXPECT_EQ(plugin->setBuffer(0, buffer), gmpi::MP_FAIL) << "not an audio pin";
    EXPECT_EQ(plugin->setBuffer(3, buffer), gmpi::MP_OK);
    EXPECT_EQ(plugin->release(), 0);
}

TEST_F(KitHost, TwoCreationsAreIndependent) {
    auto first = probe();
    auto second = probe();
    for (int i = 0; i < 3; ++i) {
        first->setFloat(0, 0, static_cast<float>(i));
        first->process(8);
    }
    second->process(8);
    ASSERT_FALSE(first->outputEvents().empty());
    ASSERT_FALSE(second->outputEvents().empty());
    // Each module counts its own updates: three blocks with a change each give 3, the single
    // initial group gives 1.
    EXPECT_EQ(first->outputEvents().back().asInt(), 3);
    EXPECT_EQ(second->outputEvents().back().asInt(), 1);
}

TEST_F(KitHost, HostReadsTheLibraryManifest) {
    const auto* decl = library->manifest().find("Test Probe");
    ASSERT_NE(decl, nullptr);
    ASSERT_EQ(decl->audioPins.size(), 6u);
    EXPECT_TRUE(decl->audioPins[3].audioRate && decl->audioPins[3].out);
    EXPECT_EQ(decl->audioPins[2].datatype, "midi");
    // The library registers its manifest under number 1 only.
    EXPECT_FALSE(library->resource("GMPXML", 2).has_value());
    std::string error;
    // A pin id must be a number, so "x" makes the whole parse fail with a message.
    EXPECT_FALSE(kvhost::Manifest::parse("<PluginList><Plugin><Audio><Pin id=\"x\"/></Audio></Plugin></PluginList>", &error));
    EXPECT_EQ(error, "A manifest pin has no valid id.");
    EXPECT_FALSE(kvhost::Manifest::parse("<notxml", &error));
    EXPECT_FALSE(kvhost::ModuleLibrary::open("/nonexistent/x.sem", &error));
}

}  // namespace
