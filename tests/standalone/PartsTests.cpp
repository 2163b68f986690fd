// The program's parts with the real instrument bundle, headless: loading, the stereo player, state restore,
// the headroom migration, and the main component without a bundle.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <vector>

#include "AudioSettingsPanel.h"
#include "InitHeadroom.h"
#include "MainComponent.h"
#include "PluginLocation.h"
#include "StandaloneState.h"
#include "StereoPlayer.h"
#include "FakeInstrument.h"
#include "ScratchFolder.h"

namespace kv25standalone {
namespace {

const juce::File kBundle(KV25_PLUGIN_BUNDLE);
// Each fault has its own folder that holds a bundle under the usual name, so the loader sees
// nothing unusual in the path.
juce::File faultBundle(const char* name) {
    return juce::File(KV25_PLUGIN_FAULTS_DIR).getChildFile(name).getChildFile(kBundleName);
}

// A note-on that the player's MIDI collector hands on with the next block.
void strikeMiddleC(StereoPlayer& player) {
    // JUCE's collector expects time stamps in seconds on the high-resolution millisecond counter,
    // hence the division by 1000. It uses them to place the message within the next block.
    player.getMidiMessageCollector().addMessageToQueue(
        juce::MidiMessage::noteOn(1, 60, 0.8f).withTimeStamp(juce::Time::getMillisecondCounterHiRes() / 1000.0));
}

// JUCE and the format list are set up once and shared by every test here. Tests must therefore put
// back global state that they change, such as the language mappings.
class Parts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This comes first because the formats, plug-ins and components made later rely on JUCE's
        // message manager.
        juce_ = new juce::ScopedJuceInitialiser_GUI();
        formats_ = new juce::AudioPluginFormatManager();
        // The manager takes ownership of the format, so it isn't deleted here.
        formats_->addFormat(new juce::VST3PluginFormat());
    }
    static void TearDownTestSuite() {
        // The teardown runs in reverse: the formats go while JUCE is still up.
        delete formats_;
        delete juce_;
    }
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& location) {
        juce::String error;
        auto p = loadInstrumentPlugin(*formats_, location, error);
        // A function that returns a value can't use ASSERT, so a failed load is reported here with
        // its text and still returns null. Callers check the pointer before they use it.
        EXPECT_NE(p, nullptr) << error;
        return p;
    }
    static juce::ScopedJuceInitialiser_GUI* juce_;
    static juce::AudioPluginFormatManager* formats_;
};
juce::ScopedJuceInitialiser_GUI* Parts::juce_ = nullptr;
juce::AudioPluginFormatManager* Parts::formats_ = nullptr;

TEST_F(Parts, LoadsTheBundleOrItsModuleAndRefusesEverythingElse) {
    auto p = load(kBundle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Korvel2+");
    // The loader prepares for 48000 Hz and blocks of 256 before a device is known.
    EXPECT_EQ(p->getSampleRate(), 48000.0);
    EXPECT_EQ(p->getBlockSize(), 256);
    p.reset();
    EXPECT_NE(load(kBundle.getChildFile(moduleInBundle(BundleLayout::linux64))), nullptr);  // the module named directly

    kv25test::ScratchFolder scratch;
    const juce::File empty = juce::File(juce::String(scratch.root().string())).getChildFile(kBundleName);
    empty.createDirectory();
    // Four ways to find no plug-in: no path at all, a bundle folder with nothing in it, a path
    // that doesn't exist, and a real file that isn't a module. All must give null and the same
    // text.
    const juce::File cases[] = {juce::File(), empty, empty.getChildFile("missing"),
                                kBundle.getChildFile("Contents/Resources/kv25-init.vstpreset")};
    for (const juce::File& location : cases) {
        juce::String error;
        EXPECT_EQ(loadInstrumentPlugin(*formats_, location, error), nullptr) << location.getFullPathName();
        EXPECT_EQ(error, kNotFoundText) << location.getFullPathName();
    }
    juce::AudioPluginFormatManager none;  // no format named VST3
    juce::String error;
    EXPECT_EQ(loadInstrumentPlugin(none, kBundle, error), nullptr);
    EXPECT_EQ(error, kNotFoundText);
}

// A device the test starts by hand: its rate, block and output count.
class TestDevice : public juce::AudioIODevice {
public:
    // Nothing here runs audio by itself: start ignores the callback object, and the tests call the
    // player's callbacks directly. That makes the number of blocks exact.
    TestDevice(int outputs, int block) : juce::AudioIODevice("test", "test"), outputs_(outputs), block_(block) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block_}; }
    int getDefaultBufferSize() override { return block_; }
    // An empty string is JUCE's sign for a device that opened without error.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block_; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override {
        juce::BigInteger b;
        // One bit stands for each active output, from 0 up: four outputs set bits 0 to 3. This
        // tells the player how many channels it has to fill.
        b.setRange(0, outputs_, true);
        return b;
    }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int outputs_, block_;
};

// Runs callbacks of one block on buffers that start out holding garbage, as device memory does.
struct Outputs {
    explicit Outputs(int channels, int block) : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block), 0.5f)) {
        // The pointers stay valid because the channel vectors are never resized after this. A copy
        // of the struct would still point into the original.
        for (auto& c : data) pointers.push_back(c.data());
    }
    void run(StereoPlayer& player, int block) {
        // The refill before each block makes a channel that the player forgets show up as 0.5, and
        // not as the previous block's output.
        for (auto& c : data) std::fill(c.begin(), c.end(), 0.5f);
        juce::AudioIODeviceCallbackContext context{};
        player.audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), static_cast<int>(pointers.size()), block, context);
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

TEST_F(Parts, PlayerCountsAdvancesTheClockAndMeasuresTheOutput) {
    auto p = load(kBundle);
    ASSERT_NE(p, nullptr);
    StereoPlayer player;
    // The tempo is set before the device starts and read again at the end, since starting resets
    // the position but must keep the tempo.
    player.clock.setBpm(150.0);
    player.attachProcessor(p.get());
    EXPECT_EQ(p->getPlayHead(), &player.clock);
    TestDevice device(2, 256);
    player.audioDeviceAboutToStart(&device);
    // The warm-up touched no statistic and left the clock at the start.
    EXPECT_EQ(player.callbackCount.load(), 0u);
    EXPECT_EQ(player.outputPeak.load(), 0.0f);
    EXPECT_EQ(player.clock.samplePosition(), 0);
    Outputs out(2, 256);
    out.run(player, 256);
    EXPECT_LT(player.outputPeak.load(), 1e-6f);  // silence before a note
    // The note is queued after the device start, because JUCE's collector needs its sample rate
    // set by a reset before it takes messages.
    strikeMiddleC(player);
    // 40 blocks of 256 samples are about 0.21 seconds at 48000 Hz, time for the note to become
    // audible. With the silent block before them that makes 41 callbacks.
    for (int i = 0; i < 40; ++i) out.run(player, 256);
    EXPECT_GT(player.outputPeak.load(), 1e-6f);
    EXPECT_TRUE(player.outputFinite.load());
    EXPECT_EQ(player.callbackCount.load(), 41u);
    EXPECT_EQ(player.clock.samplePosition(), 41 * 256);
    EXPECT_EQ(*player.clock.getPosition()->getBpm(), 150.0);
    // A device restart restarts the clock; the statistics carry on.
    player.audioDeviceAboutToStart(&device);
    EXPECT_EQ(player.clock.samplePosition(), 0);
    EXPECT_EQ(player.callbackCount.load(), 41u);
    // The plug-in was declared first and outlives the player, so it must not keep a play head
    // pointer into the player's clock.
    player.attachProcessor(nullptr);
    EXPECT_EQ(p->getPlayHead(), nullptr);
}

TEST_F(Parts, MonoPluginIsHeardOnBothSidesAndWiderChannelsAreSilent) {
    auto p = load(faultBundle("mono"));
    ASSERT_NE(p, nullptr);
    StereoPlayer player;
    player.attachProcessor(p.get());
    TestDevice device(4, 128);
    player.audioDeviceAboutToStart(&device);
    // This proves that the bundle really has one output. With two, the comparison of left and
    // right below would test something else.
    ASSERT_EQ(p->getTotalNumOutputChannels(), 1);
    strikeMiddleC(player);
    Outputs out(4, 128);
    float left = 0.0f;
    for (int i = 0; i < 40; ++i) {
        out.run(player, 128);
        for (size_t s = 0; s < 128; ++s) {
            left = std::max(left, std::fabs(out.data[0][s]));
            // The comparison is exact because the right side is a copy of the left, not a second
            // rendering.
            ASSERT_EQ(out.data[1][s], out.data[0][s]);
            ASSERT_EQ(out.data[2][s], 0.0f);  // not the device's old memory
            ASSERT_EQ(out.data[3][s], 0.0f);
        }
    }
    // Without this check, silence on both sides would pass the comparisons above.
    EXPECT_GT(left, 1e-6f);
    player.attachProcessor(nullptr);
}

TEST_F(Parts, NonFiniteOutputClearsTheFlagForGood) {
    auto p = load(faultBundle("nan-output"));
    ASSERT_NE(p, nullptr);
    StereoPlayer player;
    player.attachProcessor(p.get());
    TestDevice device(2, 256);
    player.audioDeviceAboutToStart(&device);
    EXPECT_TRUE(player.outputFinite.load());  // the warm-up does not count
    strikeMiddleC(player);
    Outputs out(2, 256);
    for (int i = 0; i < 40; ++i) out.run(player, 256);
    // The flag is read after all 40 blocks, so a finite block later on can't have set it back.
    EXPECT_FALSE(player.outputFinite.load());
    // A NaN sample must not enter the peak. Once stored, it would make every later comparison with
    // the peak false.
    EXPECT_FALSE(std::isnan(player.outputPeak.load()));
    player.attachProcessor(nullptr);
}

TEST_F(Parts, MonoOutputIsCopiedRightAndEveryUnwrittenChannelIsSilent) {
    // With two outputs only the copy to the right is tested. With four, channels 2 and 3 have no
    // source and must be cleared.
    for (int deviceOutputs : {2, 4}) {
        kv25test::FakeInstrument mono(1);
        StereoPlayer player;
        player.attachProcessor(&mono);
        TestDevice device(deviceOutputs, 64);
        player.audioDeviceAboutToStart(&device);
        Outputs out(deviceOutputs, 64);  // device memory holds 0.5 everywhere before the callback
        out.run(player, 64);
        // The fake fills its one output with 0.25, so channels 0 and 1 read 0.25 and the others 0.
        // Sample 10 stands for the block, since the level is constant.
        for (int ch = 0; ch < deviceOutputs; ++ch)
            EXPECT_EQ(out.data[static_cast<size_t>(ch)][10], ch < 2 ? 0.25f : 0.0f) << deviceOutputs << " outputs, channel " << ch;
        player.attachProcessor(nullptr);
    }
    kv25test::FakeInstrument stereo(2);  // two outputs: no copy
    // Different levels on the two sides reveal a wrong copy: the right side must stay 0.125 and
    // not become 0.25.
    stereo.levels = {0.25f, 0.125f};
    StereoPlayer player;
    player.attachProcessor(&stereo);
    TestDevice device(2, 64);
    player.audioDeviceAboutToStart(&device);
    Outputs out(2, 64);
    out.run(player, 64);
    EXPECT_EQ(out.data[1][10], 0.125f);
    EXPECT_EQ(player.outputPeak.load(), 0.25f);  // every channel scanned, the first too
    // Now the right side is the louder one. The first block took its peak from channel 0 and this
    // one takes it from channel 1, so together they show that both are scanned.
    stereo.levels = {0.0f, 0.5f};
    out.run(player, 64);
    EXPECT_EQ(player.outputPeak.load(), 0.5f);
    // The scan stops at the block's end.
    juce::AudioIODeviceCallbackContext context{};
    stereo.levels = {0.0f, 0.0f};
    // Each buffer has one sample more than the block. A scan that ran one too far would read 1e9
    // and make that the peak.
    std::vector<float> left(65, 0.0f), right(65, 0.0f);
    left[64] = right[64] = 1e9f;
    float* pointers[] = {left.data(), right.data()};
    player.audioDeviceIOCallbackWithContext(nullptr, 0, pointers, 2, 64, context);
    // The peak is a running maximum, so a silent block leaves it at 0.5.
    EXPECT_EQ(player.outputPeak.load(), 0.5f);
    player.attachProcessor(nullptr);
}

TEST_F(Parts, DeviceStartWarmsThePluginUpWithEightSilentBlocks) {
    kv25test::FakeInstrument mono(1);
    StereoPlayer player;
    player.attachProcessor(&mono);
    TestDevice device(2, 96);
    player.clock.start(48000.0);
    // The clock is moved to 5000 first. Otherwise the zero positions below would prove nothing
    // about the reset.
    player.clock.advance(5000);
    player.audioDeviceAboutToStart(&device);
    EXPECT_EQ(mono.calls, 8);
    EXPECT_EQ(mono.lastChannels, 2);  // at least two channels, whatever the plug-in has
    EXPECT_EQ(mono.lastBlock, 96);
    // The fake notes the play head's position at each call. Eight zeros mean that the clock is
    // reset before the warm-up and isn't advanced by it.
    EXPECT_EQ(mono.positions, std::vector<int64_t>(8, 0));  // the clock stands at the start throughout
    EXPECT_EQ(player.callbackCount.load(), 0u);
    EXPECT_EQ(player.outputPeak.load(), 0.0f);
    EXPECT_EQ(player.clock.samplePosition(), 0);
    player.attachProcessor(nullptr);
}

TEST_F(Parts, PlayerWithoutPluginStillCountsAndAdvances) {
    StereoPlayer player;
    TestDevice device(2, 64);
    player.audioDeviceAboutToStart(&device);
    Outputs out(2, 64);
    // Two callbacks of 64 samples bring the clock to 128, although there is no plug-in to render.
    out.run(player, 64);
    out.run(player, 64);
    EXPECT_EQ(player.callbackCount.load(), 2u);
    EXPECT_EQ(player.clock.samplePosition(), 128);
    // This is the largest 32-bit value, so the next callback brings the count to 0. Code that
    // waits for callbacks has to compare by unsigned difference.
    player.callbackCount.store(0xFFFFFFFFu);
    out.run(player, 64);
    EXPECT_EQ(player.callbackCount.load(), 0u);  // wraps
}

TEST_F(Parts, AttachingASecondPluginTakesTheClockOnlyFromItsHolder) {
    auto a = load(kBundle);
    auto b = load(kBundle);
    ASSERT_TRUE(a && b);
    StereoPlayer player;
    player.attachProcessor(a.get());
    // Attaching b must first take the clock away from a, or a would keep a pointer to a clock that
    // is no longer meant for it.
    player.attachProcessor(b.get());
    EXPECT_EQ(a->getPlayHead(), nullptr);
    EXPECT_EQ(b->getPlayHead(), &player.clock);
    HostClock other;
    b->setPlayHead(&other);  // someone else's play head now
    // The detach clears the play head only if it is still the player's own clock. A play head set
    // by someone else stays.
    player.attachProcessor(nullptr);
    EXPECT_EQ(b->getPlayHead(), &other);
}

// The plug-in's current image with OUTPUT TRIM's value text replaced (same length, so offsets stay).
juce::MemoryBlock withTrimText(juce::AudioPluginInstance& p, const char* from, const char* to) {
    juce::MemoryBlock image = presetImageOf(p);
    // The size is passed because the image may contain zero bytes, at which a plain C string would
    // end.
    std::string bytes(static_cast<const char*>(image.getData()), image.getSize());
    const std::string key = std::string("id=\"1802502003\" val=\"") + from + "\"";
    const size_t at = bytes.find(key);
    EXPECT_NE(at, std::string::npos);
    // The guard is needed because the check above doesn't stop the function, and replace throws
    // when given npos. Values are written with two digits, such as "-03", to keep the length the
    // same.
    if (at != std::string::npos) bytes.replace(at, key.size(), std::string("id=\"1802502003\" val=\"") + to + "\"");
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// The parameter is found by its display name. The result is null if no parameter has it, so a
// renamed parameter shows up here first.
juce::AudioProcessorParameter* trimOf(juce::AudioPluginInstance& p) {
    for (auto* q : p.getParameters())
        if (q->getName(128) == "OUTPUT TRIM") return q;
    return nullptr;
}

TEST_F(Parts, HeadroomMigrationMovesTheOldTrimOnce) {
    auto p = load(kBundle);
    ASSERT_NE(p, nullptr);
    // An empty File stands for "no settings folder", so there is no saved state and the bundle's
    // preset is loaded.
    restoreInstrumentState(*p, kBundle, juce::File());  // the bundle's initial preset: already at -14
    EXPECT_FALSE(migrateInitHeadroom(*p));
    ASSERT_TRUE(setPresetImage(*p, withTrimText(*p, "-14", "-03")));  // the old initial sound
    juce::AudioProcessorParameter* trim = trimOf(*p);
    ASSERT_NE(trim, nullptr);
    // The trim runs from -18 to +6, a span of 24. The value -3 is therefore (-3 + 18) / 24 = 15 /
    // 24 = 0.625.
    EXPECT_NEAR(trim->getValue(), 15.0 / 24.0, 1e-6);
    EXPECT_TRUE(migrateInitHeadroom(*p));
    // The migrated value is 4 / 24, which is -14 on the same scale: (-14 + 18) / 24.
    EXPECT_NEAR(trim->getValue(), 0.16666667f, 1e-6);
    // The instrument's own state learns of the change with the next block it processes.
    p->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    p->releaseResources();
    // The block above is needed first: until it is processed, the instrument's state would still
    // hold the old trim.
    EXPECT_FALSE(migrateInitHeadroom(*p));  // at most once

    auto q = load(kBundle);
    ASSERT_NE(q, nullptr);
    restoreInstrumentState(*q, kBundle, juce::File());
    // A trim of -4 is next to the old initial value but isn't equal to it, so it counts as a
    // choice and must stay at 14 / 24.
    ASSERT_TRUE(setPresetImage(*q, withTrimText(*q, "-14", "-04")));  // a user's own trim
    EXPECT_FALSE(migrateInitHeadroom(*q));
    EXPECT_NEAR(trimOf(*q)->getValue(), 14.0 / 24.0, 1e-6);
}

TEST_F(Parts, RestoreTakesTheSavedStateElseTheBundlesPreset) {
    kv25test::ScratchFolder scratch;
    const juce::File folder(juce::String((scratch / "state").string()));
    folder.createDirectory();
    auto p = load(kBundle);
    ASSERT_NE(p, nullptr);
    // The saved state gets a trim of -4 so that it differs from the bundle's preset at -14. The
    // trim alone then tells which of the two was loaded.
    ASSERT_TRUE(setPresetImage(*p, withTrimText(*p, "-14", "-04")));
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);
    folder.getChildFile(kInstrumentStateFile).replaceWithData(saved.getData(), saved.getSize());

    auto q = load(kBundle);
    ASSERT_NE(q, nullptr);
    restoreInstrumentState(*q, kBundle, folder);
    EXPECT_NEAR(trimOf(*q)->getValue(), 14.0 / 24.0, 1e-6);  // -4 on -18..+6

    const auto fallsBack = [&](const char* what) {
        auto r = load(kBundle);
        ASSERT_NE(r, nullptr);
        // The instance starts at -4, so -14 afterwards proves that the preset was really loaded
        // and wasn't there from the start.
        ASSERT_TRUE(setPresetImage(*r, withTrimText(*r, "-14", "-04")));
        restoreInstrumentState(*r, kBundle, folder);
        EXPECT_NEAR(trimOf(*r)->getValue(), 4.0 / 24.0, 1e-6) << what;  // -14: the bundle's preset
    };
    // JUCE deletes the file when it is given zero bytes, so create is needed afterwards to leave
    // an empty file in place of none.
    folder.getChildFile(kInstrumentStateFile).replaceWithData(nullptr, 0);
    folder.getChildFile(kInstrumentStateFile).create();
    fallsBack("empty state");
    {
        juce::MemoryBlock big(static_cast<size_t>(kMaxStateBytes) + 1, true);
        // The block starts with the valid saved state, so only the size of kMaxStateBytes + 1 can
        // be the reason to refuse it.
        std::memcpy(big.getData(), saved.getData(), saved.getSize());
        folder.getChildFile(kInstrumentStateFile).replaceWithData(big.getData(), big.getSize());
    }
    fallsBack("one byte too large");

    // Saving writes the plug-in's state; a state at the limit is still restored.
    saveStandaloneState(120.0, static_cast<const juce::XmlElement*>(nullptr), q.get(), folder);
    juce::MemoryBlock written;
    ASSERT_TRUE(folder.getChildFile(kInstrumentStateFile).loadFileAsData(written));
    juce::MemoryBlock expected;
    q->getStateInformation(expected);
    // The file must hold the plug-in's state byte for byte, without a header or wrapping.
    EXPECT_EQ(written, expected);
}

TEST_F(Parts, WithoutABundleTheComponentShowsTheMessageAndLatchStillQueues) {
    kv25test::ScratchFolder scratch;
    const juce::File folder(juce::String((scratch / "state").string()));
    // The status text is compared with the English one, so a mapping left over from elsewhere has
    // to go first.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    {
        // The inner block makes the component end before the files are looked at, because closing
        // is what writes them. The test never creates the folder itself.
        MainComponent::Locations where;
        where.bundle = juce::File(juce::String((scratch / "nowhere" / kBundleName).string()));
        where.settingsFolder = folder;
        MainComponent main(*formats_, where);
        EXPECT_EQ(main.getWidth(), 720);
        EXPECT_EQ(main.getHeight(), 440);
        EXPECT_EQ(main.plugin(), nullptr);
        EXPECT_EQ(main.statusLabel().getText(), kNotFoundText);
        EXPECT_EQ(main.statusLabel().getBounds(), juce::Rectangle<int>(10, 10, 700, 44));
        EXPECT_EQ(main.statusLabel().getJustificationType(), juce::Justification::centred);
        EXPECT_EQ(main.audioMidiButton().getBounds(), juce::Rectangle<int>(552, 384, 160, 25));
        // The two small buttons share the width of the one above: 76 + 8 + 76 = 160. Both rows end
        // at 712, which leaves 8 to the window's edge at 720.
        EXPECT_EQ(main.latchButton().getBounds(), juce::Rectangle<int>(552, 413, 76, 23));
        EXPECT_EQ(main.panicButton().getBounds(), juce::Rectangle<int>(636, 413, 76, 23));
        EXPECT_FALSE(main.keyboard().isVisible());
        EXPECT_FALSE(main.isTimerRunning());

        // The collector was readied at construction: the whole release reaches a block, in order.
        main.latchButton().triggerClick();
        // triggerClick only posts the click, so the message loop has to run before its effect can
        // be seen.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_TRUE(main.latchButton().getToggleState());
        EXPECT_TRUE(main.latchEngine().isLatched());
        main.panicButton().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        juce::MidiBuffer block;
        main.player().getMidiMessageCollector().removeNextBlockOfMessages(block, 256);
        // Switching the latch on queues nothing, so all 48 events come from the panic: 16 channels
        // with three controllers each.
        EXPECT_EQ(block.getNumEvents(), 48);
        const int controllers[] = {64, 123, 120};
        int i = 0;
        for (const auto meta : block) {
            const auto m = meta.getMessage();
            // Events come in groups of three per channel. Event 4, for example, is channel 4 / 3 +
            // 1 = 2 and controller 4 % 3 = 1, which is CC 123.
            EXPECT_EQ(m.getChannel(), i / 3 + 1);
            EXPECT_EQ(m.getControllerNumber(), controllers[i % 3]);
            ++i;
        }
    }
    // Closing wrote the tempo but no instrument state.
    EXPECT_EQ(folder.getChildFile(kTempoFile).loadFileAsString(), "120.0");
    EXPECT_FALSE(folder.getChildFile(kInstrumentStateFile).exists());
}

TEST_F(Parts, KeyboardNotesGoThroughTheLatchIntoTheCollector) {
    kv25test::ScratchFolder scratch;
    MainComponent::Locations where;
    where.bundle = juce::File(juce::String((scratch / kBundleName).string()));
    MainComponent main(*formats_, where);
    // Each call empties the collector, so a comparison sees only what was queued since the last
    // one. Bytes that a short message doesn't have become -1.
    const auto drain = [&] {
        juce::MidiBuffer block;
        main.player().getMidiMessageCollector().removeNextBlockOfMessages(block, 4096);
        std::vector<std::array<int, 3>> out;
        for (const auto meta : block)
            out.push_back({meta.data[0], meta.numBytes > 1 ? meta.data[1] : -1, meta.numBytes > 2 ? meta.data[2] : -1});
        return out;
    };
    using Msgs = std::vector<std::array<int, 3>>;
    main.handleNoteOn(nullptr, 1, 60, 0.5f);   // 63.5 rounds to even
    main.handleNoteOn(nullptr, 1, 62, 1.0f);
    main.handleNoteOff(nullptr, 1, 60, 0.7f);  // release velocity is not sent
    // Channel 20 is limited to 16, which gives status 0x9F, and 0.25 * 127 = 31.75 rounds to 32.
    main.handleNoteOn(nullptr, 20, 64, 0.25f); // channel limited to 16
    EXPECT_EQ(drain(), (Msgs{{0x90, 60, 64}, {0x90, 62, 127}, {0x80, 60, 0}, {0x9F, 64, 32}}));
    main.latchButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // Whatever the click may have queued is thrown away, so the next comparison starts empty.
    drain();
    main.handleNoteOn(nullptr, 1, 67, 0.5f);
    main.handleNoteOff(nullptr, 1, 67, 0.0f);  // latched: swallowed
    main.handleIncomingMidiMessage(nullptr, juce::MidiMessage(0x90, 69, 0, 0.0));  // a device's zero-velocity note-on too
    // One message out of three gets through. Both the screen keyboard's note-off and the device's
    // zero-velocity note-on end at the same latch.
    EXPECT_EQ(drain(), (Msgs{{0x90, 67, 64}}));
    EXPECT_TRUE(main.latchEngine().isHeld(67));
    main.handleNoteOn(nullptr, 1, 67, 0.5f);  // struck again: ends it
    main.handleIncomingMidiMessage(nullptr, juce::MidiMessage(0xF8, 0.0));  // system messages pass
    // The second strike comes out as a note-off with velocity 0, and the clock message is one byte
    // long, hence the two -1 entries.
    EXPECT_EQ(drain(), (Msgs{{0x80, 67, 0}, {0xF8, -1, -1}}));
}

TEST_F(Parts, SettingsPanelTempoFollowsTheSliderWithinItsRange) {
    juce::AudioDeviceManager devices;
    std::vector<double> received;
    AudioSettingsPanel panel(devices, 120.0, [&](double v) { received.push_back(v); });
    EXPECT_EQ(panel.getWidth(), 560);
    EXPECT_EQ(panel.getHeight(), 486);
    EXPECT_EQ(panel.tempo().getValue(), 120.0);
    EXPECT_EQ(panel.tempoLabel().getText(), "BPM");
    // The panel must not report its starting value, or opening the settings would already count as
    // a change of tempo.
    EXPECT_TRUE(received.empty());  // set without notification
    // (JUCE's selector fits its own height to the controls it shows after it is placed.)
    EXPECT_EQ(panel.selector().getBounds().withHeight(440), juce::Rectangle<int>(0, 0, 560, 440));
    // The tempo row starts 8 below the selector's 440 and ends at 448 + 28 = 476, which leaves 10
    // to the panel's height of 486.
    EXPECT_EQ(panel.tempo().getBounds(), juce::Rectangle<int>(72, 448, 180, 28));
    auto& slider = panel.tempo();
    // The synchronous notification runs the callback before setValue returns, so no message loop
    // is needed before the values are counted.
    slider.setValue(slider.getValue() + slider.getInterval(), juce::sendNotificationSync);  // one press of "+"
    slider.setValue(25.0, juce::sendNotificationSync);   // below the range
    slider.setValue(350.0, juce::sendNotificationSync);  // above it
    ASSERT_EQ(received.size(), 3u);
    EXPECT_NEAR(received[0], 120.1, 1e-9);
    // Values outside the range are reported as the nearest end, so the receiver never sees 25 or
    // 350.
    EXPECT_EQ(received[1], 30.0);
    EXPECT_EQ(received[2], 300.0);
}

TEST_F(Parts, HandshakePropertyLivesAsLongAsTheComponent) {
    HWND window = CreateWindowExW(0, L"STATIC", L"main", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    kv25test::ScratchFolder scratch;
    MainComponent::Locations where;
    where.bundle = juce::File(juce::String((scratch / kBundleName).string()));
    auto main = std::make_unique<MainComponent>(*formats_, where);
    main->attachMainWindow(window);
    EXPECT_EQ(main->nativeWindow(), window);
    // The window holds a pointer into the component. It must be gone when the component is, or a
    // reader would follow an address that is no longer valid.
    EXPECT_EQ(GetPropW(window, kHandshakeProperty), &main->handshake().presetEpoch);
    main.reset();
    EXPECT_EQ(GetPropW(window, kHandshakeProperty), nullptr);
    auto unattached = std::make_unique<MainComponent>(*formats_, where);
    unattached->attachMainWindow(nullptr);  // no native window: nothing to publish on
    EXPECT_EQ(unattached->nativeWindow(), nullptr);
    // Destroying a component that published nothing has to work as well, since it has no window to
    // clean up.
    unattached.reset();
    DestroyWindow(window);
}

TEST_F(Parts, NotFoundTextFollowsTheInterfaceLanguage) {
    // JUCE takes ownership of the mapping. The last argument, false, makes the lookup
    // case-sensitive, so the key must match the English text exactly.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
        juce::String::fromUTF8("\"Korvel2+ VST3 could not be found. Reinstall Korvel2+.\" = \"Korvel2+ VST3 est introuvable. Réinstallez Korvel2+.\""),
        false));
    kv25test::ScratchFolder scratch;
    MainComponent::Locations where;
    where.bundle = juce::File(juce::String((scratch / kBundleName).string()));
    // The component is built after the mapping is set, because the status text is translated when
    // it is put into the label.
    MainComponent main(*formats_, where);
    EXPECT_EQ(main.statusLabel().getText(), juce::String::fromUTF8("Korvel2+ VST3 est introuvable. Réinstallez Korvel2+."));
    // The mapping is global to the process, so it is removed to keep later tests on the English
    // text.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

}  // namespace
}  // namespace kv25standalone
