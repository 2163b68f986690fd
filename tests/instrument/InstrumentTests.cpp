// The hosted instrument: the patch's wiring, engine parameters, voices, pitch, every factory preset, and no
// allocation while it plays.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "AllocationCounter.h"
#include "Tone.h"
#include "factory/FactoryPresetBank.h"
#include "kvhost/Host.h"
#include "kvinst/Instrument.h"

namespace {

const std::string kPatch = std::string(KV25_SOURCE_DIR) + "/platform/instrument/Korvel2Plus.patch";

std::unique_ptr<kvinst::Instrument> makeInstrument(float rate = 48000.0f, int block = 256, int voices = 24) {
    std::string error;
    auto inst = kvinst::Instrument::create({KV25_SEM_PATH, kPatch, rate, block, voices}, &error);
    EXPECT_NE(inst, nullptr) << error;
    return inst;
}

const std::vector<FactoryPresetRecord>& bank() {
    static const std::vector<FactoryPresetRecord> b = buildFactoryPresetBank();
    return b;
}

kvinst::MidiMessage msg(int frame, uint8_t s, uint8_t d1, uint8_t d2) { return {frame, 3, {s, d1, d2}}; }

struct Render {
    std::vector<float> l, r;
    double peak(size_t from, size_t to) const {
        double p = 0;
        for (size_t i = from; i < std::min(to, l.size()); ++i) p = std::max({p, double(std::fabs(l[i])), double(std::fabs(r[i]))});
        return p;
    }
    bool finite() const {
        for (size_t i = 0; i < l.size(); ++i)
            if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return false;
        return true;
    }
};

// Renders seconds of output with the messages at their sample positions.
Render play(kvinst::Instrument& inst, double seconds, std::vector<std::pair<int64_t, kvinst::MidiMessage>> events) {
    const int64_t total = static_cast<int64_t>(seconds * inst.sampleRate());
    Render out{std::vector<float>(size_t(total)), std::vector<float>(size_t(total))};
    std::vector<kvinst::MidiMessage> block;
    block.reserve(events.size());
    const int b = inst.maxBlock();
    for (int64_t at = 0; at < total; at += b) {
        const int n = static_cast<int>(std::min<int64_t>(b, total - at));
        block.clear();
        for (auto& [when, m] : events)
            if (when >= at && when < at + n) {
                m.frame = static_cast<int32_t>(when - at);
                block.push_back(m);
            }
        inst.process(out.l.data() + at, out.r.data() + at, n, block.data(), int(block.size()));
    }
    return out;
}

// Frequency of the strongest component near the guess, by projection (0.01 Hz steps after 0.5 Hz ones).
double fundamental(const std::vector<float>& y, size_t from, size_t count, double rate, double guess) {
    auto amplitude = [&](double hz) { return amplitudeAt(y, from, count, rate, hz); };
    double best = guess, bestA = -1;
    for (double hz = guess - 10; hz <= guess + 10; hz += 0.5)
        if (const double a = amplitude(hz); a > bestA) bestA = a, best = hz;
    const double centre = best;
    for (double hz = centre - 0.5; hz <= centre + 0.5; hz += 0.01)
        if (const double a = amplitude(hz); a > bestA) bestA = a, best = hz;
    return best;
}

uint32_t key(int number) { return ParameterCatalogue[catalogueIndexOfNumber(number)].key; }

TEST(InstrumentPatch, EveryModuleInputIsConnectedOnceOrLeftAtItsDefaultOnPurpose) {
    auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    ASSERT_NE(lib, nullptr);
    std::string error;
    auto patch = kvinst::Patch::load(kPatch, &error);
    ASSERT_TRUE(patch) << error;
    std::map<std::pair<std::string, std::string>, int> feeds;
    for (const auto& w : patch->wires) ++feeds[{w.to.node, w.to.pin}];
    for (const auto& e : patch->engines) ++feeds[{e.to.node, e.to.pin}];
    for (const auto& s : patch->sets) ++feeds[{s.to.node, s.to.pin}];
    for (const auto& d : patch->defaults) ++feeds[{d.pin.node, d.pin.pin}];
    for (const auto& m : patch->modules) {
        const kvhost::PluginDecl* decl = lib->manifest().find(m.moduleId);
        ASSERT_NE(decl, nullptr) << m.moduleId;
        for (const auto& pin : decl->audioPins) {
            if (pin.out) continue;
            SCOPED_TRACE(m.name + "." + pin.name);
            const int byPatch = feeds[{m.name, pin.name}];
            const int byHost = (pin.hostConnect.empty() ? 0 : 1) + (pin.parameterId >= 0 ? 1 : 0);
            EXPECT_EQ(byPatch + byHost, 1);
        }
    }
    // Nothing is wired to a pin the modules do not have.
    for (const auto& [pin, count] : feeds) {
        if (pin.first == "host") continue;
        const auto* m = patch->module(pin.first);
        ASSERT_NE(m, nullptr) << pin.first;
        bool found = false;
        for (const auto& p : lib->manifest().find(m->moduleId)->audioPins) found = found || (p.name == pin.second && !p.out);
        EXPECT_TRUE(found) << pin.first << "." << pin.second;
    }
}

TEST(InstrumentPatch, BrokenPatchTextIsRefusedWithItsLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"module a voice \"X\"\nfrobnicate", "line 2: unknown statement \"frobnicate\"."},
        {"wire a.\"Pin -> b.x", "line 1: a quote is not closed."},
        {"wire a.x b.y", "line 1: a wire reads FROM.PIN -> TO.PIN."},
        {"set a.x nan", "line 1: a set line reads NAME.PIN VALUE."},
        {"module a both \"X\"", "line 1: a module needs a name, \"voice\" or \"shared\", and a quoted module id."},
        {"module a voice \"X\"\nmodule a shared \"Y\"", "line 2: the module name \"a\" is taken."},
        {"module host voice \"X\"", "line 1: the module name \"host\" is taken."},
        {"set a.x 1.5x", "line 1: a set line reads NAME.PIN VALUE."},
        {"set a.x", "line 1: a set line reads NAME.PIN VALUE."},
        {"set a 1", "line 1: a set line reads NAME.PIN VALUE."},
        {"engine 500 -> a.x as", "line 1: an engine line reads NUMBER -> NAME.PIN."},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(kvinst::Patch::parse(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(InstrumentPatch, BlanksTabsCommentsAndQuotedNamesAreRead) {
    std::string error;
    const auto patch = kvinst::Patch::parse(
        "# a comment\n\n  module   a\tvoice  \"A B\"  # trailing\r\nwire a.\"Out 1\"  ->\tb.in\nset a.\"x y\" -2.5\n"
        "engine 250 -> a.s as shape\n",
        &error);
    ASSERT_TRUE(patch) << error;
    ASSERT_EQ(patch->modules.size(), 1u);
    EXPECT_EQ(patch->modules[0].moduleId, "A B");
    EXPECT_TRUE(patch->modules[0].perVoice);
    ASSERT_EQ(patch->wires.size(), 1u);
    EXPECT_EQ(patch->wires[0].from.pin, "Out 1");
    EXPECT_EQ(patch->wires[0].to.node, "b");
    EXPECT_EQ(patch->wires[0].line, 4);
    ASSERT_EQ(patch->sets.size(), 1u);
    EXPECT_EQ(patch->sets[0].to.pin, "x y");
    EXPECT_EQ(patch->sets[0].value, -2.5f);
    ASSERT_EQ(patch->engines.size(), 1u);
    EXPECT_EQ(patch->engines[0].transform, "shape");
}

TEST(InstrumentParameters, EveryModuleParameterHasOneRowAndEveryRowAConsumer) {
    auto inst = makeInstrument();
    ASSERT_NE(inst, nullptr);
    std::map<std::pair<std::string, int>, int> reached;
    for (int row = 0; row < kParameterCount; ++row) {
        const auto& c = inst->rowConsumers()[size_t(row)];
        for (const auto& pin : c.pins) ++reached[pin];
        EXPECT_TRUE(!c.pins.empty() || c.host) << ParameterCatalogue[row].number << " " << ParameterCatalogue[row].name;
    }
    auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    for (const auto& m : inst->patch().modules) {
        if (m.moduleId == "BKW Korvel2Plus Panel" || m.moduleId == "BKW Korvel2Plus Preset Transition") continue;
        for (const auto& pin : lib->manifest().find(m.moduleId)->audioPins)
            if (pin.parameterId >= 0 && !pin.out) EXPECT_EQ((reached[{m.name, pin.id}]), 1) << m.name << "." << pin.name;
    }
}

TEST(InstrumentParameters, HandlesAreCatalogueKeysAndValuesAreClamped) {
    auto inst = makeInstrument();
    ASSERT_NE(inst, nullptr);
    const int trim = catalogueIndexOfNumber(503);
    EXPECT_EQ(inst->parameter(trim), -14.0f);
    EXPECT_TRUE(inst->setParameter(key(503), 30.0f));
    EXPECT_EQ(inst->parameter(trim), 6.0f);
    EXPECT_FALSE(inst->setParameter(key(503), NAN));
    EXPECT_EQ(inst->parameter(trim), 6.0f);
    EXPECT_FALSE(inst->setParameter(12345u, 1.0f));
    EXPECT_TRUE(inst->setParameter(kvinst::kVoiceCountHandle, 6.0f));
    EXPECT_EQ(inst->voiceCount(), 6);
    // The voice count stays within the pool (a NaN is the usual 12); a NaN voice mode is refused.
    const struct {
        uint32_t handle;
        float value;
        bool taken;
        int count, mode;
    } voiceCases[] = {{kvinst::kVoiceCountHandle, 99.0f, true, 24, 11008}, {kvinst::kVoiceCountHandle, 0.0f, true, 1, 11008},
                      {kvinst::kVoiceCountHandle, NAN, true, 12, 11008},   {kvinst::kVoiceModeHandle, NAN, false, 12, 11008},
                      {kvinst::kVoiceModeHandle, 6912.0f, true, 12, 6912}, {kvinst::kVoiceModeHandle, 1e12f, true, 12, 2147483520}};
    for (const auto& c : voiceCases) {
        SCOPED_TRACE(testing::Message() << c.handle << " <- " << c.value);
        EXPECT_EQ(inst->setParameter(c.handle, c.value), c.taken);
        EXPECT_EQ(inst->voiceCount(), c.count);
        EXPECT_EQ(inst->voiceMode(), c.mode);
    }
}

// One sine oscillator, filter open, on either engine.
kvinst::EngineValues sineVoice(bool enhanced) {
    kvinst::EngineValues v = kvinst::engineValuesOf(bank()[0].preset);
    auto set = [&](int number, float value) { v[size_t(catalogueIndexOfNumber(number))] = value; };
    set(500, enhanced ? 1.0f : 0.0f);
    set(250, 0.0f);  // oscillator 1 sine
    for (int on : {270, 271, 272}) set(on, 0.0f);
    for (int fine : {623, 624, 625, 626}) set(fine, 0.0f);
    set(256, 4.0f);  // no octave offset
    set(255, 0.0f);
    set(254, 0.0f);
    set(32, 10.0f);  // cutoff wide open
    set(587, 12.0f);
    set(518, 0.0f);
    return v;
}

TEST(InstrumentEffects, TheModernEffectsRunOnTheVoicesSum) {
    // A short enhanced note: without the reverb it ends with its voice; with it a tail follows.
    double tail[2];
    for (int mix : {0, 1}) {
        auto inst = makeInstrument(48000.0f, 256, 4);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        v[size_t(catalogueIndexOfNumber(579))] = mix ? 50.0f : 0.0f;  // REVERB MIX
        inst->applyPreset(kvinst::soundOf(v));
        const Render r = play(*inst, 2.0, {{0, msg(0, 0x90, 69, 100)}, {24000, msg(0, 0x80, 69, 0)}});
        ASSERT_TRUE(r.finite());
        EXPECT_EQ(inst->activeVoices(), 0);
        tail[mix] = r.peak(72000, 96000);
    }
    EXPECT_LT(tail[0], 1e-7);
    EXPECT_GT(tail[1], 1e-4);
}

class InstrumentPitch : public testing::TestWithParam<std::tuple<float, bool>> {};

TEST_P(InstrumentPitch, Note69SoundsAt440Hz) {
    const auto [rate, enhanced] = GetParam();
    auto inst = makeInstrument(rate, 256, 4);
    ASSERT_NE(inst, nullptr);
    inst->applyPreset(kvinst::soundOf(sineVoice(enhanced)));
    const Render r = play(*inst, 1.5, {{0, msg(0, 0x90, 69, 100)}});
    ASSERT_TRUE(r.finite());
    const size_t from = size_t(0.4 * rate), count = size_t(rate);
    EXPECT_NEAR(fundamental(r.l, from, count, rate, 440.0), 440.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(RatesAndEngines, InstrumentPitch,
                         testing::Combine(testing::Values(44100.0f, 48000.0f, 96000.0f), testing::Bool()));

// Rate of a vibrato: rising zero crossings give the instantaneous frequency; count its rises through the mean.
double vibratoRate(const std::vector<float>& y, size_t from, double rate) {
    std::vector<double> at, hz;
    double last = -1;
    for (size_t i = from + 1; i < y.size(); ++i)
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
            const double t = double(i - 1) + y[i - 1] / double(y[i - 1] - y[i]);
            if (last >= 0) at.push_back(t), hz.push_back(rate / (t - last));
            last = t;
        }
    double mean = 0;
    for (double f : hz) mean += f / double(hz.size());
    int rises = 0;
    for (size_t i = 1; i < hz.size(); ++i) rises += hz[i - 1] < mean && hz[i] >= mean;
    return rises / ((at.back() - at.front()) / rate);
}

TEST(InstrumentFilters, OscillatorOnesFilterRowsCloseTheMicroFiltersOfTheEnhancedVoice) {
    // A 440 Hz sine through the micro filters: open by default, 20 dB down with the low-pass at 155 Hz or the
    // high-pass at 3.5 kHz.
    double amplitude[3];
    const std::pair<int, float> rows[3] = {{98, 9.0f}, {98, 2.0f}, {63, 7.0f}};
    for (int k = 0; k < 3; ++k) {
        auto inst = makeInstrument(48000.0f, 256, 4);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        v[size_t(catalogueIndexOfNumber(rows[k].first))] = rows[k].second;
        inst->applyPreset(kvinst::soundOf(v));
        const Render r = play(*inst, 1.0, {{0, msg(0, 0x90, 69, 100)}});
        amplitude[k] = amplitudeAt(r.l, 24000, 24000, 48000.0, 440.0);
    }
    EXPECT_GT(amplitude[0], 1e-3);
    EXPECT_LT(amplitude[1], 0.1 * amplitude[0]);
    EXPECT_LT(amplitude[2], 0.1 * amplitude[0]);
}

// Each micro filter of the enhanced voice, measured on a steady quiet sine (clear of the saturation) against the
// same note with the filters at their defaults: corners sit where their rows put them (HP at 440 Hz x 2^(row - 5),
// low-passes at 440 Hz x 2^(row - 3.5)), Butterworth sections (-3.01 dB each at the corner, -12.36 dB an octave
// past it on the twice-rate bilinear warp), resonance peaking at the corner by its Q (0.7071 + 7 r^2, LP1's two
// sections 0.7071 + 4 r^2 each), and the same rows of layer 2 leave the voice alone.
TEST(InstrumentFilters, EachMicroFilterFollowsOscillatorOnesRowsAtItsCornerAndSlope) {
    const struct {
        const char* what;
        int note;
        std::pair<int, float> rows[2];
        double db;
    } cases[] = {
        {"HP corner at the tone", 105, {{63, 8.0f}, {0, 0}}, -3.01},
        {"HP corner an octave above", 93, {{63, 8.0f}, {0, 0}}, -12.36},
        {"HP corner at A4", 69, {{63, 5.0f}, {0, 0}}, -3.01},
        {"HP resonance half", 105, {{63, 8.0f}, {257, 5.0f}}, 20.0 * std::log10(0.70710678 + 7.0 * 0.25)},
        {"LP1 corner at the tone", 105, {{98, 6.5f}, {0, 0}}, -6.02},
        {"LP1 resonance half", 105, {{98, 6.5f}, {259, 5.0f}}, 40.0 * std::log10(0.70710678 + 4.0 * 0.25)},
        {"LP2 corner at the tone", 105, {{80, 6.5f}, {0, 0}}, -3.01},
        {"LP2 corner an octave below", 105, {{80, 5.5f}, {0, 0}}, -12.36},
        {"LP2 resonance half", 105, {{80, 6.5f}, {258, 5.0f}}, 20.0 * std::log10(0.70710678 + 7.0 * 0.25)},
        {"layer 2 LP2 closed", 105, {{371, 2.0f}, {0, 0}}, 0.0},
        {"layer 2 HP open wide", 93, {{311, 9.0f}, {0, 0}}, 0.0},
        {"layer 2 HP resonance", 105, {{63, 8.0f}, {349, 10.0f}}, -3.01},
        {"layer 2 LP2 resonance", 105, {{80, 6.5f}, {339, 10.0f}}, -3.01},
        {"layer 2 LP1 resonance", 105, {{98, 6.5f}, {317, 10.0f}}, -6.02},
    };
    auto level = [](int note, const std::pair<int, float>* rows, int count) {
        auto inst = makeInstrument(48000.0f, 256, 4);
        auto v = sineVoice(true);
        for (int k = 0; k < count; ++k)
            if (rows[k].first) v[size_t(catalogueIndexOfNumber(rows[k].first))] = rows[k].second;
        inst->applyPreset(kvinst::soundOf(v));
        const Render r = play(*inst, 0.3, {{0, msg(0, 0x90, uint8_t(note), 12)}});
        return amplitudeAt(r.l, 4800, 9600, 48000.0, 440.0 * std::pow(2.0, (note - 69) / 12.0));
    };
    std::map<int, double> open;
    for (const auto& c : cases) {
        if (!open.count(c.note)) open[c.note] = level(c.note, nullptr, 0);
        const double db = 20.0 * std::log10(level(c.note, c.rows, 2) / open[c.note]);
        EXPECT_NEAR(db, c.db, 0.05) << c.what;
    }
}

TEST(InstrumentFilters, TheLegacyFilterModelPlaysTheEnhancedVoiceThroughTheLadder) {
    // FILTER MODEL 0, 1, 2: every model sounds the note at its pitch, at levels within 12 dB of each other.
    double amplitude[3];
    for (int model = 0; model < 3; ++model) {
        auto inst = makeInstrument(48000.0f, 256, 4);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        v[size_t(catalogueIndexOfNumber(507))] = float(model);
        inst->applyPreset(kvinst::soundOf(v));
        const Render r = play(*inst, 1.0, {{0, msg(0, 0x90, 69, 100)}});
        ASSERT_TRUE(r.finite());
        amplitude[model] = amplitudeAt(r.l, 24000, 24000, 48000.0, 440.0);
        EXPECT_NEAR(fundamental(r.l, 24000, 24000, 48000.0, 440.0), 440.0, 0.5) << "model " << model;
    }
    EXPECT_GT(amplitude[0], 1e-3);
    EXPECT_LT(std::fabs(20.0 * std::log10(amplitude[0] / amplitude[1])), 12.0);
}

TEST(InstrumentTempo, ATempoSyncedLfoFollowsTheHostTempo) {
    for (double bpm : {120.0, 60.0}) {
        auto inst = makeInstrument(48000.0f, 256, 4);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        auto set = [&](int number, float value) { v[size_t(catalogueIndexOfNumber(number))] = value; };
        set(125, 1.0f);   // PITCH LFO 1 on
        set(29, 0.01f);   // a semitone deep
        set(99, -2.0f);   // with sync: half a beat a cycle
        set(605, 1.0f);   // OSC 1 PITCH LFO SYNC
        inst->applyPreset(kvinst::soundOf(v));
        inst->setTempo(bpm);
        const Render r = play(*inst, 3.0, {{0, msg(0, 0x90, 69, 100)}});
        EXPECT_NEAR(vibratoRate(r.l, 24000, 48000.0), 2.0 * bpm / 60.0, 0.25) << bpm << " bpm";
        // A new tempo reaches the note that is sounding.
        inst->setTempo(bpm * 2.0);
        const Render faster = play(*inst, 3.0, {});
        EXPECT_NEAR(vibratoRate(faster.l, 24000, 48000.0), 4.0 * bpm / 60.0, 0.25) << bpm * 2.0 << " bpm";
    }
}

TEST(InstrumentPitch, ChannelPressureInTwoBytesRaisesThePitchByItsRow) {
    for (const uint8_t pressure : {0, 127}) {
        auto inst = makeInstrument(48000.0f, 256, 4);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        v[size_t(catalogueIndexOfNumber(124))] = 0.1f;  // AFTERTOUCH PITCH: an octave at full pressure
        inst->applyPreset(kvinst::soundOf(v));
        const Render r = play(*inst, 1.0, {{0, kvinst::MidiMessage{0, 2, {0xD0, pressure, 0}}}, {0, msg(0, 0x90, 69, 100)}});
        const double want = pressure ? 880.0 : 440.0;
        EXPECT_NEAR(fundamental(r.l, 24000, 24000, 48000.0, want), want, 0.5) << int(pressure);
        EXPECT_EQ(inst->voiceNote(-1), -1);  // no such voice, either side
        EXPECT_EQ(inst->voiceNote(4), -1);
    }
}

TEST(InstrumentPitch, TheLegacyGlobalPitchEnvelopeRaisesEveryLayerByItsAmount) {
    auto inst = makeInstrument(48000.0f, 256, 4);
    ASSERT_NE(inst, nullptr);
    auto v = sineVoice(false);
    v[size_t(catalogueIndexOfNumber(71))] = 0.1f;    // GLOBAL PITCH: an octave at the envelope's top
    v[size_t(catalogueIndexOfNumber(210))] = 10.0f;  // which it holds
    inst->applyPreset(kvinst::soundOf(v));
    const Render r = play(*inst, 1.5, {{0, msg(0, 0x90, 69, 100)}});
    EXPECT_NEAR(fundamental(r.l, 24000, 48000, 48000.0, 880.0), 880.0, 0.5);
}

TEST(InstrumentVoices, NotesTakeVoicesAndStealTheOldestReleasedThenTheOldestHeld) {
    auto inst = makeInstrument(24000.0f, 128, 24);
    ASSERT_NE(inst, nullptr);
    auto v = sineVoice(true);
    v[size_t(catalogueIndexOfNumber(587))] = 6.0f;  // six voices
    inst->applyPreset(kvinst::soundOf(v));
    ASSERT_EQ(inst->voiceCount(), 6);
    play(*inst, 0.05, {{0, msg(0, 0x90, 60, 100)}, {10, msg(0, 0x90, 64, 100)}});
    EXPECT_EQ(inst->activeVoices(), 2);
    EXPECT_EQ(inst->voiceNote(0), 60);  // the first free voices, in order
    EXPECT_EQ(inst->voiceNote(1), 64);
    // Four more fill the pool; releasing 61 makes it the first to go, then the oldest held (60).
    play(*inst, 0.05, {{0, msg(0, 0x90, 61, 100)}, {1, msg(0, 0x90, 62, 100)}, {2, msg(0, 0x90, 63, 100)},
                       {3, msg(0, 0x90, 65, 100)}, {50, msg(0, 0x80, 61, 0)}});
    EXPECT_EQ(inst->activeVoices(), 6);
    play(*inst, 0.01, {{0, msg(0, 0x90, 70, 100)}, {5, msg(0, 0x90, 71, 100)}});
    std::multiset<int> notes;
    for (int i = 0; i < 24; ++i)
        if (inst->voiceNote(i) >= 0) notes.insert(inst->voiceNote(i));
    EXPECT_EQ(notes, (std::multiset<int>{62, 63, 64, 65, 70, 71}));
    // 71 took the first voice; released, it is the one the next note takes.
    ASSERT_EQ(inst->voiceNote(0), 71);
    play(*inst, 0.01, {{0, msg(0, 0x80, 71, 0)}, {5, msg(0, 0x90, 72, 100)}});
    EXPECT_EQ(inst->voiceNote(0), 72);
    notes.clear();
    for (int i = 0; i < 24; ++i)
        if (inst->voiceNote(i) >= 0) notes.insert(inst->voiceNote(i));
    EXPECT_EQ(notes, (std::multiset<int>{62, 63, 64, 65, 70, 72}));
}

TEST(InstrumentVoices, MonoModesPlayOneVoiceAndTheLegatoModeGlides) {
    for (const float glide : {0.0f, 1.0f}) {
        SCOPED_TRACE(glide);
        auto inst = makeInstrument(48000.0f, 256, 8);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        v[size_t(catalogueIndexOfNumber(518))] = 1.0f;    // PLAY MODE mono
        v[size_t(catalogueIndexOfNumber(585))] = glide;   // GLIDE MODE legato
        v[size_t(catalogueIndexOfNumber(586))] = 300.0f;  // GLIDE TIME ms
        inst->applyPreset(kvinst::soundOf(v));
        EXPECT_EQ(inst->voiceMode(), glide > 0.5f ? 6912 : 15104);
        // 69 then, while it is held, 81: one voice, and with legato the pitch is still on its way 30 ms later.
        const Render r = play(*inst, 2.0, {{0, msg(0, 0x90, 69, 100)}, {24000, msg(0, 0x90, 81, 100)}});
        EXPECT_EQ(inst->activeVoices(), 1);
        EXPECT_EQ(inst->voiceNote(0), 81);
        // Without glide the new note is at 880 Hz at once; with it, 880 Hz holds little of the signal yet.
        const double at880 = amplitudeAt(r.l, 24000 + 1440, 4800, 48000.0, 880.0);
        const double settled = amplitudeAt(r.l, 86400, 4800, 48000.0, 880.0);
        if (glide > 0.5f)
            EXPECT_LT(at880, 0.2 * settled);
        else
            EXPECT_GT(at880, 0.8 * settled);
    }
}

TEST(InstrumentVoices, APresetChangeLetsTheNextNoteStartAtItsPitchInsteadOfGliding) {
    // With glide always on a voice glides from the last note it played, even after a pause; the preset
    // transition's reset reaches each voice's glide, so after a preset change the next note starts where it is.
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change);
        auto inst = makeInstrument(48000.0f, 256, 8);
        ASSERT_NE(inst, nullptr);
        auto v = sineVoice(true);
        v[size_t(catalogueIndexOfNumber(518))] = 1.0f;    // PLAY MODE mono: the same voice plays both notes
        v[size_t(catalogueIndexOfNumber(585))] = 2.0f;    // GLIDE MODE always
        v[size_t(catalogueIndexOfNumber(586))] = 300.0f;  // GLIDE TIME ms
        inst->applyPreset(kvinst::soundOf(v));
        play(*inst, 1.0, {{0, msg(0, 0x90, 69, 100)}, {24000, msg(0, 0x80, 69, 0)}});
        if (change) inst->applyPreset(kvinst::soundOf(v));
        play(*inst, 0.1, {});
        const Render r = play(*inst, 2.0, {{0, msg(0, 0x90, 81, 100)}});
        const double at880 = amplitudeAt(r.l, 1440, 4800, 48000.0, 880.0);
        const double settled = amplitudeAt(r.l, 62400, 4800, 48000.0, 880.0);
        if (change)
            EXPECT_GT(at880, 0.8 * settled);
        else
            EXPECT_LT(at880, 0.2 * settled);
    }
}

TEST(InstrumentVoices, SustainHoldsAndReleasesAndAllNotesOffSilencesWithinTheRelease) {
    auto inst = makeInstrument(24000.0f, 128, 8);
    ASSERT_NE(inst, nullptr);
    inst->applyPreset(kvinst::soundOf(sineVoice(true)));
    const int64_t s = 24000;
    const Render r = play(*inst, 8.0, {{0, msg(0, 0xB0, 64, 127)}, {0, msg(0, 0x90, 60, 100)},
                                       {s / 2, msg(0, 0x80, 60, 0)}, {3 * s, msg(0, 0xB0, 64, 0)},
                                       {5 * s, msg(0, 0x90, 67, 100)}, {5 * s + s / 2, msg(0, 0xB0, 123, 0)}});
    EXPECT_GT(r.peak(size_t(2.5 * s), size_t(3 * s)), 1e-3);   // the pedal holds the note
    EXPECT_LT(r.peak(size_t(4.9 * s), size_t(5 * s)), 1e-7);   // released with the pedal
    EXPECT_GT(r.peak(size_t(5.2 * s), size_t(5.5 * s)), 1e-3);
    EXPECT_LT(r.peak(size_t(7.5 * s), size_t(8 * s)), 1e-7);   // all notes off
    EXPECT_EQ(inst->activeVoices(), 0);
}

// The pedal holds from its halfway value up.
TEST(InstrumentVoices, TheSustainPedalHoldsFromHalfway) {
    const struct {
        uint8_t pedal;
        bool holds;
    } cases[] = {{127, true}, {64, true}, {63, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.pedal));
        auto inst = makeInstrument(24000.0f, 128, 4);
        ASSERT_NE(inst, nullptr);
        inst->applyPreset(kvinst::soundOf(sineVoice(true)));
        const int64_t s = 24000;
        const Render r = play(*inst, 3.0, {{0, msg(0, 0xB0, 64, c.pedal)}, {0, msg(0, 0x90, 60, 100)}, {s / 2, msg(0, 0x80, 60, 0)}});
        if (c.holds)
            EXPECT_GT(r.peak(size_t(2.5 * s), size_t(3 * s)), 1e-3);
        else
            EXPECT_LT(r.peak(size_t(2.5 * s), size_t(3 * s)), 1e-7);
    }
}

TEST(InstrumentVoices, AllSoundOffIsImmediateAndPitchBendMovesThePitch) {
    auto inst = makeInstrument(48000.0f, 256, 4);
    ASSERT_NE(inst, nullptr);
    inst->applyPreset(kvinst::soundOf(sineVoice(true)));
    // Full bend up: two semitones when the bend rows are 0.
    const Render r = play(*inst, 1.9, {{0, kvinst::MidiMessage{0, 3, {0xE0, 0x7F, 0x7F}}}, {0, msg(0, 0x90, 69, 100)},
                                       {int64_t(1.45 * 48000), msg(0, 0xB0, 120, 0)}});
    EXPECT_NEAR(fundamental(r.l, 19200, 48000, 48000.0, 493.9), 440.0 * std::exp2((2.0 * 8191 / 8192) / 12.0), 0.5);
    // Cut at once; what remains is the output stage's 8 Hz DC blocker settling.
    EXPECT_EQ(inst->activeVoices(), 0);
    EXPECT_LT(r.peak(size_t(1.8 * 48000), r.l.size()), 1e-7);
}

// Every factory preset with one held chord: sound while the notes are held, silence a few seconds after.
class FactoryPresets : public testing::TestWithParam<int> {};

TEST_P(FactoryPresets, HeldChordSoundsAndFallsSilent) {
    auto inst = makeInstrument(24000.0f, 256, 24);
    ASSERT_NE(inst, nullptr);
    for (int p = GetParam(); p < GetParam() + 10; ++p) {
        SCOPED_TRACE(bank()[size_t(p)].preset.name);
        inst->applyPreset(kvinst::soundOf(bank()[size_t(p)].preset));
        const int64_t s = 24000;
        // Released after half a second; the longest legacy reverb (2.3 s to fall 60 dB) needs about 5 s more
        // to fall below 1e-7. The modern reverb may ring for up to 12 s: its tail must then still be falling.
        const Render r = play(*inst, 7.0, {{0, msg(0, 0x90, 60, 100)}, {0, msg(0, 0x90, 64, 100)},
                                           {0, msg(0, 0x90, 67, 100)}, {s / 2, msg(0, 0x80, 60, 0)},
                                           {s / 2, msg(0, 0x80, 64, 0)}, {s / 2, msg(0, 0x80, 67, 0)}});
        EXPECT_TRUE(r.finite());
        EXPECT_GT(r.peak(size_t(s / 10), size_t(s / 2)), 1e-6);
        const double last = r.peak(size_t(6.5 * s), size_t(7 * s)), before = r.peak(size_t(5.5 * s), size_t(6 * s));
        if (last >= 1e-7) EXPECT_LT(last, 0.7 * before) << "a tail that does not fall";
        EXPECT_LT(last, 1e-2);
    }
}

INSTANTIATE_TEST_SUITE_P(Bank, FactoryPresets, testing::Range(0, 160, 10));

TEST(InstrumentParameters, ChangesTakeEffectOnTheirFrame) {
    auto inst = makeInstrument(48000.0f, 256, 4);
    ASSERT_NE(inst, nullptr);
    inst->applyPreset(kvinst::soundOf(sineVoice(false)));  // legacy engine: the pan acts after the ladder
    play(*inst, 0.2, {{0, msg(0, 0x90, 69, 100)}});
    std::vector<float> l(256), r(256);
    const kvinst::ParameterChange hardRight{100, key(116), 10.0f};  // MASTER PAN
    inst->process(l.data(), r.data(), 256, nullptr, 0, &hardRight, 1);
    float before = 0, after = 0;
    for (int i = 0; i < 100; ++i) before = std::max(before, std::fabs(l[size_t(i)]));
    for (int i = 100; i < 256; ++i) after = std::max(after, std::fabs(l[size_t(i)]));
    EXPECT_GT(before, 1e-3);
    EXPECT_EQ(after, 0.0f);
    EXPECT_GT(std::fabs(r[200]) + std::fabs(r[201]), 0.0f);
}

TEST(InstrumentVoices, APresetChangeSilencesHeldAndSustainedNotesAndTheNextNotesSound) {
    auto inst = makeInstrument(24000.0f, 128, 8);
    ASSERT_NE(inst, nullptr);
    inst->applyPreset(kvinst::soundOf(sineVoice(true)));
    play(*inst, 0.2, {{0, msg(0, 0xB0, 64, 127)}, {0, msg(0, 0x90, 60, 100)}, {0, msg(0, 0x91, 64, 100)}});
    EXPECT_EQ(inst->activeVoices(), 2);
    // The preset transition's sustain off, all notes off and all sound off on every channel end both.
    inst->applyPreset(kvinst::soundOf(sineVoice(true)));
    const Render quiet = play(*inst, 0.1, {});
    EXPECT_EQ(inst->activeVoices(), 0);
    EXPECT_LT(quiet.peak(1200, 2400), 1e-3);
    const Render next = play(*inst, 0.3, {{0, msg(0, 0x90, 67, 100)}});
    EXPECT_EQ(inst->activeVoices(), 1);
    EXPECT_GT(next.peak(2400, 7200), 1e-3);
}

TEST(InstrumentRender, SamePresetTwiceGivesTheSameOutput) {
    auto a = makeInstrument(48000.0f, 256, 8);
    auto b = makeInstrument(48000.0f, 256, 8);
    ASSERT_TRUE(a && b);
    for (auto* inst : {a.get(), b.get()}) inst->applyPreset(kvinst::soundOf(bank()[5].preset));
    const std::vector<std::pair<int64_t, kvinst::MidiMessage>> chord = {{0, msg(0, 0x90, 57, 90)}, {100, msg(0, 0x90, 64, 90)}};
    const Render ra = play(*a, 1.0, chord), rb = play(*b, 1.0, chord);
    EXPECT_EQ(ra.l, rb.l);
    EXPECT_EQ(ra.r, rb.r);
}

TEST(InstrumentRealtime, NothingAllocatesWhilePlaying) {
    auto inst = makeInstrument(48000.0f, 128, 8);
    ASSERT_NE(inst, nullptr);
    const kvinst::Sound first = kvinst::soundOf(bank()[3].preset);
    const kvinst::Sound second = kvinst::soundOf(bank()[70].preset);
    inst->applyPreset(first);
    std::vector<float> l(128), r(128);
    inst->process(l.data(), r.data(), 128, nullptr, 0);
    const size_t before = kv25test::allocationCount();
    for (int block = 0; block < 400; ++block) {
        kvinst::MidiMessage m[3] = {msg(3, 0x90, uint8_t(48 + block % 24), 100), msg(60, 0x80, uint8_t(48 + (block + 20) % 24), 0),
                                    msg(90, 0xB0, 1, uint8_t(block % 128))};
        if (block % 50 == 7) inst->setParameter(key(588), float(block % 200));
        if (block == 200) inst->applyPreset(second);
        if (block == 300) inst->setTempo(90.0);
        inst->process(l.data(), r.data(), 128, m, 3);
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_EQ(inst->droppedEvents(), 0);
}

}  // namespace
