// The bundle as a JUCE host sees it: its description, buses, parameter list and processing limits.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "PluginHost.h"
#include "presets/ParameterCatalogue.h"

namespace {

// Runs during static initialisation, because gtest takes global environments only before
// RUN_ALL_TESTS. The comma operator gives the void call a value to initialise the constant with.
// With false no Xvfb is started, so these tests must not need a display.
const bool juceReady = (kv25test::useJuce(false), true);

// A failed load is recorded here with its reason, but null is still returned: ASSERT_NE cannot be
// used in a function that returns a value. Callers therefore need their own ASSERT_NE before using
// the instance.
std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& bundle = kv25test::pluginBundle()) {
    juce::String error;
    auto plugin = kv25test::loadPlugin(bundle, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// Peak of a few blocks rendered with the given MIDI in the first one; NaN when a sample is not finite.
float renderPeak(juce::AudioPluginInstance& plugin, int blocks, int blockSize, juce::MidiBuffer firstMidi = {}) {
    juce::AudioBuffer<float> buffer(2, blockSize);
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        // The buffer is reused, so without clearing, the last block's output would be measured
        // again if the plug-in wrote nothing.
        buffer.clear();
        juce::MidiBuffer midi;
        // This empties only the by-value copy, so a caller can pass the same note buffer to
        // several renders. Later blocks get no MIDI.
        if (b == 0) midi.swapWith(firstMidi);
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i) {
                const float x = buffer.getSample(c, i);
                // Checked before the maximum, since std::max(peak, NaN) compares false and would
                // keep the old peak. Infinity is reported as NaN too.
                if (!std::isfinite(x)) return std::nanf("");
                peak = std::max(peak, std::fabs(x));
            }
    }
    return peak;
}

TEST(PluginBundle, FindAllTypesFindsTheInstrument) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, kv25test::pluginBundle());
    // Fatal on a mismatch, because types[0] is dereferenced next.
    ASSERT_EQ(types.size(), 1);
    const juce::PluginDescription& d = *types[0];
    EXPECT_EQ(d.name, "Korvel2+");
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.category, "Instrument|Synth");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.numInputChannels, 0);
    EXPECT_EQ(d.numOutputChannels, 2);
}

TEST(PluginBundle, InstanceIsStereoInstrumentWithMidiInput) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 0);
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_EQ(plugin->getNumPrograms(), 1);
    EXPECT_EQ(plugin->getProgramName(plugin->getCurrentProgram()), "INIT / Four analog voices");
}

TEST(PluginBundle, EveryCatalogueRowIsAParameterIdentifiedByItsNumber) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    // Collects helpers as well as catalogue rows, so it catches duplicate ids in the loop and
    // missing rows after it.
    std::set<int> seen;
    int helpers = 0;
    for (auto* p : plugin->getParameters()) {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
        ASSERT_NE(hosted, nullptr);
        const int id = hosted->getParameterID().getIntValue();
        // getIntValue reads leading digits and ignores what follows, so an id such as "12x" would
        // pass as 12. Turning the number back into text shows that the id is that number and
        // nothing more.
        EXPECT_EQ(hosted->getParameterID(), juce::String(id));
        EXPECT_NE(id, 0);
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " twice";
        const int row = catalogueIndexOfNumber(id);
        if (row < 0) {
            EXPECT_GT(id, 626) << "a helper inside the catalogue's range";
            EXPECT_FALSE(p->isAutomatable()) << id;
            ++helpers;
            continue;
        }
        EXPECT_EQ(p->getName(256), ParameterCatalogue[row].name);
        EXPECT_TRUE(p->isAutomatable()) << id;
    }
    for (const CatalogueRow& row : ParameterCatalogue) EXPECT_EQ(seen.count(row.number), 1u) << row.number;
    // 16 channels of 128 controllers, pressure and pitch bend; the program, commit token and echo.
    EXPECT_EQ(helpers, 16 * 130 + 3);
    // Helper ids are 100000 + 130 x zero-based channel + slot, where slots 0 to 127 are
    // controllers, 128 is pressure and 129 is pitch bend. Channel 3 CC 7 is thus 100000 + 260 + 7
    // = 100267.
    for (const auto& [id, name] : {std::pair{100000 + 129, "MIDI 1 pitch bend"}, std::pair{100000 + 15 * 130 + 128, "MIDI 16 pressure"},
                                   std::pair{100000 + 2 * 130 + 7, "MIDI 3 CC 7"}})
        EXPECT_EQ(kv25test::parameterById(*plugin, id)->getName(64), name);
}

// Normalised values run linearly from minimum to maximum, also where the maximum lies below the minimum.
TEST(PluginBundle, NormalisedValuesMapLinearlyOntoTheRowRange) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    struct Case {
        int number;
        float normalised;
        const char* text;
    };
    // The plain value is minimum + normalised x (maximum - minimum). Row 503 at 0.75 gives -18 +
    // 0.75 x 24 = 0, and the downward row 268 at 0.25 gives 10 + 0.25 x -20 = 5.
    const Case cases[] = {
        {503, 0.0f, "-18"}, {503, 1.0f, "6"}, {503, 0.75f, "0"},          // OUTPUT TRIM, -18..6
        {268, 0.0f, "10"},  {268, 1.0f, "-10"}, {268, 0.25f, "5"},        // LFO 1 PAN DEPTH, 10..-10
        {32, 0.5f, "2"},                                                  // GLBFIL TENVCUTOFF, -6..10
    };
    for (const Case& c : cases) {
        auto* p = kv25test::parameterById(*plugin, c.number);
        ASSERT_NE(p, nullptr) << c.number;
        // The text is asked for a given value without setting the parameter, so the cases do not
        // depend on each other.
        EXPECT_EQ(p->getText(c.normalised, 64), c.text) << c.number << " at " << c.normalised;
    }
    // Stepped rows are discrete with their positions; continuous rows are not.
    for (const auto& [number, steps] : {std::pair{507, 3}, std::pair{500, 2}, std::pair{1, 2}}) {
        auto* p = kv25test::parameterById(*plugin, number);
        ASSERT_NE(p, nullptr) << number;
        EXPECT_TRUE(p->isDiscrete()) << number;
        EXPECT_EQ(p->getNumSteps(), steps) << number;
    }
    auto* trim = kv25test::parameterById(*plugin, 503);
    ASSERT_NE(trim, nullptr);
    EXPECT_FALSE(trim->isDiscrete());
    EXPECT_EQ(trim->getName(64), "OUTPUT TRIM");
    // The default of -14 lies 4 above the minimum in a range of 24, about 0.167 normalised.
    EXPECT_NEAR(trim->getDefaultValue(), (-14.0f + 18.0f) / 24.0f, 1e-6f);
    // The way back from text: (-6 + 18) / 24 = 0.5.
    EXPECT_NEAR(trim->getValueForText("-6"), 0.5f, 1e-6f);
}

// A rate or block the instrument cannot run at is refused at set-up: the instance stays silent and finite.
TEST(PluginBundle, UnplayableSetUpIsRefusedAndStaysSilent) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    juce::MidiBuffer note;
    // A note is played so that silence shows the refusal and not merely a lack of input.
    note.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    // In turn: no rate at all, a block above the 4096 frames the audio part accepts, and a rate
    // below its 32000 Hz.
    for (const auto& [rate, block] : {std::pair{0.0, 256}, std::pair{48000.0, 100000}, std::pair{8000.0, 256}}) {
        plugin->prepareToPlay(rate, block);
        // Rendering uses 256 frames whatever block size was announced. NaN equals nothing, so this
        // comparison also fails on output that is not finite.
        EXPECT_EQ(renderPeak(*plugin, 4, 256, note), 0.0f) << rate << " Hz, " << block;
        plugin->releaseResources();
    }
    // The same instance is then set up within the limits, so a refusal that left it producing
    // non-finite samples would show here.
    plugin->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(std::isfinite(renderPeak(*plugin, 4, 256)));
    plugin->releaseResources();
}

TEST(PluginBundle, IdleOutputIsFiniteSilence) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    plugin->enableAllBuses();
    plugin->prepareToPlay(48000.0, 256);
    // 64 blocks of 256 frames are about a third of a second. A NaN peak fails the comparison as
    // well, so finiteness needs no check of its own.
    EXPECT_LT(renderPeak(*plugin, 64, 256), 1e-7f);
    plugin->releaseResources();
}

// Each fault bundle shows its one fault to a JUCE host.
TEST(PluginFaultBundles, EachShowsItsFault) {
    {
        auto mono = load(kv25test::faultBundle("mono"));
        ASSERT_NE(mono, nullptr);
        EXPECT_EQ(mono->getTotalNumOutputChannels(), 1);
    }
    {
        auto none = load(kv25test::faultBundle("no-parameters"));
        ASSERT_NE(none, nullptr);
        EXPECT_TRUE(none->getParameters().isEmpty());
    }
    for (const auto& [name, missing] : {std::pair{"no-param-507", 507}, std::pair{"no-param-500", 500}}) {
        auto plugin = load(kv25test::faultBundle(name));
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(kv25test::parameterById(*plugin, missing), nullptr) << name;
        // Another parameter is still found, so the null above means that one id is missing and not
        // that the whole list is.
        EXPECT_NE(kv25test::parameterById(*plugin, 503), nullptr) << name;
    }
    {
        auto plugin = load(kv25test::faultBundle("no-editor"));
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->createEditorIfNeeded(), nullptr);
    }
    struct Output {
        const char* name;
        bool finite;
        float peak;
    };
    // The peak given for nan-output is a filler that is not compared. The offset bundle's peak is
    // exactly the bound in IdleOutputIsFiniteSilence, whose strict less-than would reject it.
    for (const Output& o : {Output{"nan-output", false, 0.0f}, Output{"offset", true, 1e-7f},
                            Output{"silence", true, 0.0f}}) {
        auto plugin = load(kv25test::faultBundle(o.name));
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(48000.0, 256);
        const float peak = renderPeak(*plugin, 4, 256);
        EXPECT_EQ(std::isfinite(peak), o.finite) << o.name;
        // Compared exactly: the offset must arrive through the host as the same float, and silence
        // as true zero.
        if (o.finite) EXPECT_EQ(peak, o.peak) << o.name;
        plugin->releaseResources();
    }
}

}  // namespace
