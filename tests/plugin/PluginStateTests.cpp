// The plug-in state through a JUCE host: .vstpreset images of the preset library in and out, the factory
// bank round trip and refused damaged chunks.
#include <gtest/gtest.h>

#include <cmath>

#include "PluginHost.h"
#include "PluginPreset.h"
#include "factory/FactoryPresetBank.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetContainer.h"
#include "presets/PresetSchema.h"
#include "presets/SoundState.h"

namespace {

// The comma expression makes the call run during static initialisation, before any fixture loads a
// plug-in. The constant exists only to hold that call.
const bool juceReady = (kv25test::useJuce(false), true);

// Braces around two pointers select the iterator-range constructor, so the bytes are copied and
// the result outlives the block. An empty block gives an empty vector.
std::vector<uint8_t> bytesOf(const juce::MemoryBlock& block) {
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return {data, data + block.getSize()};
}

juce::MemoryBlock blockOf(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// Each test gets a fresh fixture and so its own plug-in instance; no sound leaks from one test
// into the next.
class PluginState : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, which is why the tests use the
    // plugin pointer without checking it again.
    void SetUp() override {
        juce::String error;
        plugin = kv25test::loadPlugin(kv25test::pluginBundle(), error);
        ASSERT_NE(plugin, nullptr) << error;
    }
    // Reads the sound back through the same preset image a host would save, so it shows what the
    // plug-in reports and not what the test sent.
    Preset currentSound() { return decodePreset(schema, bytesOf(kv25standalone::presetImageOf(*plugin))); }

    PresetSchema schema = buildPresetSchema();
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F(PluginState, PresetImageCarriesEveryCatalogueKey) {
    const std::vector<uint8_t> image = bytesOf(kv25standalone::presetImageOf(*plugin));
    ASSERT_FALSE(image.empty());
    EXPECT_FALSE(checkPresetClassId(image, kCurrentPresetClassId));
    const std::string xml = soundStateText(parsePresetContainer(image));
    // The closing quote is part of the search text, so key 12 cannot be satisfied by an entry with
    // id 123.
    for (const CatalogueRow& row : ParameterCatalogue)
        EXPECT_NE(xml.find("<Param id=\"" + std::to_string(row.key) + "\""), std::string::npos) << row.number;
    const Preset sound = decodePreset(schema, image);
    // The search above finds missing keys; the exact count also rules out surplus ones.
    EXPECT_EQ(sound.values.size(), static_cast<std::size_t>(kParameterCount));
    EXPECT_EQ(sound.name, "INIT / Four analog voices");
}

// Every factory preset, as the preset library writes it, sets the host's parameters and comes back whole.
TEST_F(PluginState, EveryFactoryPresetRoundTripsThroughSetPresetAndGetPreset) {
    // One instance takes all presets in turn, so a parameter that a load fails to set keeps the
    // previous preset's value and shows up wherever the two differ.
    for (const FactoryPresetRecord& record : buildFactoryPresetBank()) {
        SCOPED_TRACE(record.preset.name);
        ASSERT_TRUE(kv25standalone::setPresetImage(*plugin, blockOf(encodePreset(schema, record.preset))));
        for (const CatalogueRow& row : ParameterCatalogue) {
            auto* p = kv25test::parameterById(*plugin, row.number);
            ASSERT_NE(p, nullptr);
            // Preset values are stored under the row's key, while the host parameter is looked up
            // by the row's number.
            const float value = record.preset.values.at(static_cast<int32_t>(row.key));
            // The host side holds normalised values, so the plain preset value is converted first
            // and compared with a small float tolerance.
            ASSERT_NEAR(p->getValue(), normalise(row, value), 1e-6f) << row.number;
        }
        EXPECT_EQ(plugin->getProgramName(plugin->getCurrentProgram()), juce::String::fromUTF8(record.preset.name.c_str()));
        const Preset back = currentSound();
        EXPECT_EQ(back.name, record.preset.name);
        // Plain values are compared exactly here, since encoding, loading and saving must not
        // change even the last bit.
        for (const CatalogueRow& row : ParameterCatalogue)
            ASSERT_EQ(back.values.at(static_cast<int32_t>(row.key)), record.preset.values.at(static_cast<int32_t>(row.key)))
                << row.number;
    }
}

// A damaged or foreign sound is refused and the current sound stays as it was.
TEST_F(PluginState, DamagedChunksAreRefusedAndLeaveTheSoundUntouched) {
    const auto bank = buildFactoryPresetBank();
    ASSERT_TRUE(kv25standalone::setPresetImage(*plugin, blockOf(encodePreset(schema, bank[5].preset))));
    // These bytes are both the raw material for the damaged images and the reference that the
    // plug-in must still return after each refusal.
    const std::vector<uint8_t> before = bytesOf(kv25standalone::presetImageOf(*plugin));
    const std::string xml = soundStateText(parsePresetContainer(before));

    // Starts again from the intact image on each call, so a case carries only its own damage
    // inside an otherwise rebuilt container.
    auto withText = [&](std::string text) {
        std::vector<PresetChunk> chunks = parsePresetContainer(before);
        setSoundStateText(chunks, text);
        return buildPresetContainer(before, kCurrentPresetClassId, chunks);
    };
    // Uses EXPECT because a GoogleTest ASSERT cannot return from a lambda that yields a value. If
    // the text is not found, the image stays undamaged and the case also fails later, when it is
    // accepted.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = xml;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return withText(text);
    };
    const std::string firstKey = "<Param id=\"" + std::to_string(ParameterCatalogue[0].key) + "\"";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    };
    std::vector<uint8_t> badLength = before;
    {
        // The chunk's own length word claims one byte more than it holds.
        const auto chunks = parsePresetContainer(before);
        std::vector<PresetChunk> copy = chunks;
        // Only the first byte changes and the data keeps its size. The cast wraps 255 to 0, so the
        // byte differs from the original in every case.
        for (auto& c : copy)
            if (c.id == "Comp") c.data[0] = static_cast<uint8_t>(c.data[0] + 1);
        badLength = buildPresetContainer(before, kCurrentPresetClassId, copy);
    }
    // Halving the text cuts off its closing root tag. The missing-row case renames the first row's
    // tag, so no Param carries that key. The foreign-id case keeps the chunks intact and changes
    // only the class id.
    const Case cases[] = {
        {"truncated XML", withText(xml.substr(0, xml.size() / 2))},
        {"not XML", withText("this is no sound")},
        {"length word", badLength},
        {"missing legacy row", replaced(firstKey, "<Other id=\"1\"")},
        {"non-finite value", replaced(firstKey + " val=\"", firstKey + " val=\"nan")},
        {"foreign class id", buildPresetContainer(before, "00000000000000000000000000000000",
                                                  parsePresetContainer(before))},
        {"empty", {}},
    };
    // The sound is not reloaded between cases, so each refusal must leave the instance fit for the
    // next comparison.
    for (const Case& c : cases) {
        EXPECT_FALSE(kv25standalone::setPresetImage(*plugin, blockOf(c.image))) << c.what;
        // Comparing whole images catches a partial load in any row; the program name and the
        // parameter below check what the host itself sees.
        EXPECT_EQ(bytesOf(kv25standalone::presetImageOf(*plugin)), before) << c.what;
        EXPECT_EQ(plugin->getProgramName(0), juce::String(bank[5].preset.name)) << c.what;
        auto* p = kv25test::parameterById(*plugin, ParameterCatalogue[0].number);
        EXPECT_NEAR(p->getValue(), normalise(ParameterCatalogue[0], bank[5].preset.values.at(int32_t(ParameterCatalogue[0].key))),
                    1e-6f)
            << c.what;
    }
}

// JUCE's own opaque state carries the same sound into a second instance.
TEST_F(PluginState, HostStateRestoresTheSoundInAnotherInstance) {
    const auto bank = buildFactoryPresetBank();
    ASSERT_TRUE(kv25standalone::setPresetImage(*plugin, blockOf(encodePreset(schema, bank[40].preset))));
    // 503 is a catalogue number, not a key; the value check at the end translates it through the
    // catalogue index.
    auto* trim = kv25test::parameterById(*plugin, 503);
    ASSERT_NE(trim, nullptr);
    // Host changes reach the audio part, and so its state, with the next block.
    plugin->prepareToPlay(48000.0, 256);
    // Moving one parameter after the load makes the sound differ from the stored preset, so
    // restoring the preset by name alone would not pass.
    trim->setValueNotifyingHost(0.25f);  // -12 dB
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // Must run before the state is read. The rendered audio is not examined.
    plugin->processBlock(buffer, midi);
    plugin->releaseResources();
    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    juce::String error;
    // The first instance stays alive, and only the state block passes from it to the second one.
    auto other = kv25test::loadPlugin(kv25test::pluginBundle(), error);
    ASSERT_NE(other, nullptr) << error;
    other->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The second instance has processed no audio yet, so the restored sound must be readable
    // straight after the state is set.
    const Preset sound = decodePreset(schema, bytesOf(kv25standalone::presetImageOf(*other)));
    EXPECT_EQ(sound.name, bank[40].preset.name);
    // The same change is checked twice: as the plain value -12 in the saved sound, then as the
    // normalised 0.25 on the host parameter.
    EXPECT_EQ(sound.values.at(static_cast<int32_t>(ParameterCatalogue[catalogueIndexOfNumber(503)].key)), -12.0f);
    EXPECT_NEAR(kv25test::parameterById(*other, 503)->getValue(), 0.25f, 1e-6f);
    EXPECT_EQ(other->getProgramName(0), juce::String(bank[40].preset.name));
}

}  // namespace
