// The instrument played through JUCE's VST3 hosting: pitch, release, controllers through the MIDI mapping,
// parameter changes in the next block, finite output under a parameter storm.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "PluginHost.h"
#include "PluginPreset.h"
#include "factory/FactoryPresetBank.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetSchema.h"
#include "presets/SoundState.h"

namespace {

// The comma discards the call's result. The initialiser is there to run useJuce ahead of the
// tests.
const bool juceReady = (kv25test::useJuce(false), true);

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// The INIT sound reduced to one plain sine per voice, filter open: a pitch shows as one frequency.
Preset sineSound() {
    // Each row pairs a catalogue number with a plain value. Anything not listed keeps the value of
    // the bank's first preset.
    Preset sound = buildFactoryPresetBank().front().preset;
    const std::pair<int, float> rows[] = {{500, 1.0f}, {250, 0.0f}, {270, 0.0f}, {271, 0.0f}, {272, 0.0f},
                                          {623, 0.0f}, {624, 0.0f}, {625, 0.0f}, {626, 0.0f}, {256, 4.0f},
                                          {255, 0.0f}, {254, 0.0f}, {32, 10.0f},  {587, 12.0f}, {518, 0.0f}};
    // The preset stores values under the row's key, not its number, so each number is looked up in
    // the catalogue first.
    for (const auto& [number, value] : rows) sound.values[int32_t(ParameterCatalogue[catalogueIndexOfNumber(number)].key)] = value;
    sound.image.clear();
    return sound;
}

class PluginAudio : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs, which is why
    // it checks plugin for null.
    void SetUp() override {
        juce::String error;
        plugin = kv25test::loadPlugin(kv25test::pluginBundle(), error);
        ASSERT_NE(plugin, nullptr) << error;
        const auto image = encodePreset(buildPresetSchema(), sineSound());
        ASSERT_TRUE(kv25standalone::setPresetImage(*plugin, juce::MemoryBlock(image.data(), image.size())));
        // The bus layout has to be settled before prepareToPlay.
        plugin->enableAllBuses();
        plugin->prepareToPlay(kRate, kBlock);
    }
    void TearDown() override {
        if (plugin) plugin->releaseResources();
    }

    // Renders seconds of audio, appending the left channel to out; the MIDI goes into the first block.
    void render(double seconds, juce::MidiBuffer first = {}) {
        // Rounds up to whole blocks: 1.2 s is exactly 225, but 1.0 s is 187.5 and becomes 188, or
        // about 1.003 s. Later renders therefore start slightly after the sum of the times asked
        // for.
        const int blocks = static_cast<int>(std::ceil(seconds * kRate / kBlock));
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            juce::MidiBuffer midi;
            // The swap leaves first empty, and event offsets must lie within this one block.
            if (b == 0) midi.swapWith(first);
            plugin->processBlock(buffer, midi);
            for (int i = 0; i < kBlock; ++i) {
                const float l = buffer.getSample(0, i), r = buffer.getSample(1, i);
                // Once false, the flag stays false, so one check at the end covers the whole test.
                // Both channels count, though only the left is kept.
                finite = finite && std::isfinite(l) && std::isfinite(r);
                out.push_back(l);
            }
        }
    }
    // Times run from the start of the test across all renders. A range past the end is cut short
    // and an empty one gives 0, so a silence check needs its range inside the rendered audio.
    double peak(double fromSeconds, double toSeconds) const {
        double p = 0;
        const auto from = static_cast<std::size_t>(fromSeconds * kRate);
        const auto to = std::min(out.size(), static_cast<std::size_t>(toSeconds * kRate));
        for (std::size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(out[i])));
        return p;
    }
    // Frequency from the rising zero crossings between two times, interpolated between samples.
    double pitch(double fromSeconds, double toSeconds) const {
        double first = -1, last = -1;
        int crossings = 0;
        const auto from = static_cast<std::size_t>(fromSeconds * kRate);
        const auto to = std::min(out.size(), static_cast<std::size_t>(toSeconds * kRate));
        for (std::size_t i = from + 1; i < to; ++i) {
            if (!(out[i - 1] < 0.0f && out[i] >= 0.0f)) continue;
            // With -0.25 at sample 100 and 0.75 at 101, t is 100 + 0.25 = 100.25. The test above
            // takes a sample of exactly zero as the end of a rise, so it counts once.
            const double t = double(i - 1) + out[i - 1] / double(out[i - 1] - out[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
        // n crossings span n - 1 periods: 5 crossings over 436.36 samples give 4 * 48000 / 436.36,
        // about 440 Hz. Fewer than two give 0, which fails the pitch checks.
        return crossings > 1 ? (crossings - 1) * kRate / (last - first) : 0.0;
    }
    static juce::MidiBuffer one(const juce::MidiMessage& m, int offset = 0) {
        juce::MidiBuffer b;
        b.addEvent(m, offset);
        return b;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer{2, kBlock};
    std::vector<float> out;
    bool finite = true;
};

// Pitch is read from 0.4 s, clear of the attack. The silence range starts 5.5 s after the note
// off, leaving the release time to die away.
TEST_F(PluginAudio, NoteSoundsAtItsPitchAndFallsSilentAfterRelease) {
    render(1.2, one(juce::MidiMessage::noteOn(1, 69, 0.8f), 100));
    EXPECT_GT(peak(0.2, 1.2), 1e-6);
    EXPECT_NEAR(pitch(0.4, 1.2), 440.0, 1.0);
    render(6.0, one(juce::MidiMessage::noteOff(1, 69)));
    EXPECT_LT(peak(6.7, 7.2), 1e-7);
    EXPECT_TRUE(finite);
}

// Controllers reach a VST3 plug-in only as mapped parameters; they must act as the MIDI they were.
TEST_F(PluginAudio, ControllersThroughTheMidiMappingActAsMidi) {
    // The wheel moves before the note starts. 16383 is 8191 steps above the centre of 8192, which
    // makes the expected pitch about 493.9 Hz.
    juce::MidiBuffer start;
    start.addEvent(juce::MidiMessage::pitchWheel(3, 16383), 0);
    start.addEvent(juce::MidiMessage::noteOn(3, 69, 0.8f), 10);
    render(1.2, start);
    EXPECT_NEAR(pitch(0.4, 1.2), 440.0 * std::exp2((2.0 * 8191 / 8192) / 12.0), 1.0);  // full bend: 2 semitones

    render(1.0, one(juce::MidiMessage::controllerEvent(3, 64, 127)));  // sustain
    // The note off arrives at about 2.2 s with the pedal down. The range from 2.8 s would be quiet
    // if the note had been released.
    render(1.0, one(juce::MidiMessage::noteOff(3, 69)));
    EXPECT_GT(peak(2.8, 3.2), 1e-3) << "the pedal holds the note";
    render(6.0, one(juce::MidiMessage::controllerEvent(3, 64, 0)));
    EXPECT_LT(peak(8.7, 9.2), 1e-7) << "released with the pedal";

    render(1.0, one(juce::MidiMessage::noteOn(3, 60, 0.8f)));
    EXPECT_GT(peak(9.5, 10.2), 1e-3);
    render(6.0, one(juce::MidiMessage::controllerEvent(3, 123, 0)));  // all notes off
    EXPECT_LT(peak(15.7, 16.2), 1e-7);
    EXPECT_TRUE(finite);
}

TEST_F(PluginAudio, AllSoundOffSilencesAtOnce) {
    render(0.5, one(juce::MidiMessage::noteOn(1, 60, 0.8f)));
    EXPECT_GT(peak(0.2, 0.5), 1e-3);
    // The silence range starts only 0.2 s after this message, where the note-off tests allow 5.5
    // s.
    render(0.5, one(juce::MidiMessage::allSoundOff(1)));
    EXPECT_LT(peak(0.7, 1.0), 1e-7);
}

// A value set through the host is in the sound of the very next block.
TEST_F(PluginAudio, ParameterSetThroughTheHostReachesTheNextBlock) {
    auto* trim = kv25test::parameterById(*plugin, 503);  // OUTPUT TRIM, -18..6 dB
    ASSERT_NE(trim, nullptr);
    // The host sets normalised values: 0 is -18 dB and 1 is 6 dB.
    trim->setValueNotifyingHost(0.0f);
    render(1.0, one(juce::MidiMessage::noteOn(1, 69, 0.8f)));
    // A block of 256 samples holds about 2.3 periods of 440 Hz, so its peak does not depend on
    // where the wave starts.
    auto blockPeak = [&](std::size_t block) {
        double p = 0;
        for (std::size_t i = block * kBlock; i < (block + 1) * kBlock; ++i) p = std::max(p, double(std::fabs(out[i])));
        return p;
    };
    // Index of the last block before the change; last + 1 is the first one rendered after it. The
    // 24 dB step is a factor of about 16, and the test asks for more than 2.
    const std::size_t last = out.size() / kBlock - 1;
    trim->setValueNotifyingHost(1.0f);  // +24 dB
    render(double(kBlock) / kRate);
    EXPECT_GT(blockPeak(last + 1), 2.0 * blockPeak(last));
}

TEST_F(PluginAudio, OutputStaysFiniteUnderAParameterStorm) {
    // A fixed seed, so a failure comes back with the same values.
    std::mt19937 random(613);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    juce::MidiBuffer chord;
    // No note off follows, so the keys stay down through all the bursts.
    for (int note : {48, 55, 60, 64}) chord.addEvent(juce::MidiMessage::noteOn(1, note, 1.0f), 0);
    render(0.1, chord);
    auto params = plugin->getParameters();
    // Each burst gives every hosted parameter with an ID up to 626 a new random value, then
    // renders 10 blocks with that set before the next.
    for (int burst = 0; burst < 40; ++burst) {
        for (auto* p : params)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
                hosted != nullptr && hosted->getParameterID().getIntValue() <= 626)
                p->setValueNotifyingHost(unit(random));
        render(0.05);
    }
    EXPECT_TRUE(finite);
}

}  // namespace
