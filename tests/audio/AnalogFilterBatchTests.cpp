// Analog filters and micro filters side by side (the voice batch) against each run alone, through the real-time
// host: voices that start, stop and sleep at frames inside blocks, switch models, quality, keep-low or the engine,
// reset, and split from mono to stereo, each with its own events, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "ModuleFixture.h"
#include "kvhost/RealtimeModule.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr const char* kFilter = "BKW Korvel2Plus Analog Filter";
constexpr const char* kMicro = "BKW Korvel2Plus Micro Filters";
constexpr int kBlock = 64;
constexpr int kVoices = 10;

int pin(const char* name, const char* module = kFilter) {
    for (const kvhost::PinDecl& p : modulesLibrary()->manifest().find(module)->audioPins)
        if (p.name == name) return p.id;
    ADD_FAILURE() << "no pin " << name;
    return -1;
}

int parameterPin(int parameterId) {
    for (const kvhost::PinDecl& p : modulesLibrary()->manifest().find(kFilter)->audioPins)
        if (p.parameterId == parameterId && !p.out) return p.id;
    ADD_FAILURE() << "no pin for parameter " << parameterId;
    return -1;
}

std::unique_ptr<kvhost::RealtimeModule> makeFilter(const char* module = kFilter) {
    std::string error;
    auto m = kvhost::RealtimeModule::create(modulesLibrary(), module, 48000.0f, kBlock, &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

// Voice v's inputs for block b: its own tone per channel (the same on both while it is mono).
void fillInputs(kvhost::RealtimeModule& m, int v, int b, bool stereo, int stereoFrom = 0) {
    for (int i = 0; i < kBlock; ++i) {
        const double t = (b * kBlock + i) / 48000.0;
        const float tone = static_cast<float>(0.8 * std::sin(6.283 * (110.0 + 37.0 * v) * t) + 0.3 * std::sin(6.283 * 3.1 * t));
        m.buffer(pin("Raw L"))[i] = tone;
        m.buffer(pin("Raw R"))[i] = stereo && i >= stereoFrom ? static_cast<float>(0.5 * std::sin(6.283 * (170.0 + 11.0 * v) * t)) : tone;
        m.buffer(pin("Original L"))[i] = 0.25f * tone;
        m.buffer(pin("Original R"))[i] = -0.25f * tone;
        m.buffer(pin("Cutoff"))[i] = static_cast<float>(0.55 + 0.1 * v / kVoices + 0.2 * std::sin(6.283 * 0.7 * t));
        m.buffer(pin("Resonance"))[i] = static_cast<float>(0.6 + 0.05 * v);
        m.buffer(pin("Filter envelope"))[i] = static_cast<float>(0.2 * std::exp(-3.0 * t));
        m.buffer(pin("Cutoff motion"))[i] = 0.0f;
        m.buffer(pin("Resonance motion"))[i] = 0.1f;
        m.buffer(pin("Highpass cutoff"))[i] = 0.1f;
    }
}

// The same events for both copies of voice v in block b, at frames inside the block.
void queueEvents(kvhost::RealtimeModule& m, int v, int b) {
    static const int active = pin("Voice active"), enhanced = pin("Enhanced");
    static const int model = parameterPin(kv25::parameterId("FILTER MODEL"));
    static const int quality = parameterPin(kv25::parameterId("HIGH QUALITY"));
    static const int keepLow = parameterPin(kv25::parameterId("KEEP LOW"));
    static const int feedback = parameterPin(kv25::parameterId("FEEDBACK DRIVE"));
    static const int mixer = parameterPin(kv25::parameterId("MIXER DRIVE"));
    if (b == 0) {
        m.queueValue(0, enhanced, 1.0f);
        for (int p = 0; p < 14; ++p) m.queueStreaming(0, p, true);
        m.queueValue(0, mixer, 40.0f + 20.0f * static_cast<float>(v));
        m.queueValue(0, feedback, v % 2 == 0 ? 0.0f : 25.0f);
    }
    // Voices start at their own frames, one stops and starts again, one sleeps for a while.
    if (b == v / 2) m.queueValue(7 + 9 * v, active, 1.0f);
    if (v == 1 && b == 6) m.queueValue(21, active, 0.0f);
    if (v == 1 && b == 9) m.queueValue(40, active, 1.0f);
    if (v == 4 && b == 5) m.queueValue(3, active, 0.0f);
    if (v == 4 && b == 30) m.queueValue(50, active, 1.0f);
    // Settings change mid-block: ladder, state-variable and legacy models, quality, keep-low.
    if (v == 2 && b == 4) m.queueValue(33, model, 2.0f);
    if (v == 2 && b == 8) m.queueValue(12, model, 1.0f);
    if (v == 3 && b == 7) m.queueValue(61, model, 0.0f);
    if (v == 3 && b == 10) m.queueValue(1, model, 1.0f);
    if (v == 0 && b == 3) m.queueValue(17, quality, 1.0f);
    if (v == 5 && b == 2) m.queueValue(45, keepLow, 1.0f);
    if (v == 5 && b == 11) m.queueValue(8, enhanced, 0.0f);
    if (v == 5 && b == 13) m.queueValue(8, enhanced, 1.0f);
}

// Runs kVoices voices of the module for `blocks` blocks, alone and together, and compares every output block by
// bits; prepare(m, v, b) gives voice v its inputs and events of block b (called for both copies). Counts the
// sleeping voice blocks and whether any output sounded.
struct BatchRun {
    int asleep = 0;
    bool sounds = false;
};

BatchRun compareVoices(const char* module, int blocks, const std::function<void(kvhost::RealtimeModule&, int, int)>& prepare) {
    BatchRun run;
    std::vector<std::unique_ptr<kvhost::RealtimeModule>> alone, together;
    for (int v = 0; v < kVoices; ++v) {
        alone.push_back(makeFilter(module));
        together.push_back(makeFilter(module));
    }
    EXPECT_TRUE(together[0]->offersBatch());
    kvhost::RealtimeModule* group[kVoices];
    for (int v = 0; v < kVoices; ++v) group[v] = together[static_cast<size_t>(v)].get();
    const int outs[] = {pin("L out", module), pin("R out", module)};
    for (int b = 0; b < blocks; ++b) {
        for (int v = 0; v < kVoices; ++v)
            for (auto* m : {alone[static_cast<size_t>(v)].get(), group[v]}) prepare(*m, v, b);
        for (auto& m : alone) m->process(kBlock);
        kvhost::RealtimeModule::processTogether(group, kVoices, kBlock);
        for (int v = 0; v < kVoices; ++v) {
            run.asleep += group[v]->asleep() ? 1 : 0;
            EXPECT_EQ(alone[static_cast<size_t>(v)]->asleep(), group[v]->asleep()) << "voice " << v << " block " << b;
            for (int out : outs) {
                const float* a = alone[static_cast<size_t>(v)]->buffer(out);
                const float* t = group[v]->buffer(out);
                if (std::memcmp(a, t, sizeof(float) * kBlock) != 0) {
                    ADD_FAILURE() << (out == outs[0] ? "L" : "R") << " out of voice " << v << " block " << b;
                    return run;
                }
                for (int i = 0; i < kBlock; ++i) run.sounds = run.sounds || a[i] != 0.0f;
            }
        }
    }
    return run;
}

TEST(AnalogFilterBatch, OffersTheVoiceBatch) { EXPECT_TRUE(makeFilter()->offersBatch()); }

TEST(AnalogFilterBatch, VoicesTogetherGiveEachVoiceAlonesBits) {
    const BatchRun run = compareVoices(kFilter, 40, [](kvhost::RealtimeModule& m, int v, int b) {
        // Voices 2 and 5 split into stereo after a while; the others stay mono.
        fillInputs(m, v, b, (v == 2 && b >= 5) || (v == 5 && b >= 1) || v == 3);
        queueEvents(m, v, b);
    });
    // The sleeping voice left its lane and came back.
    EXPECT_GT(run.asleep, 0);
}

// Filters that part into stereo at frames inside blocks, and high-pass corners that step inside blocks (voice 1 and 6
// at frames of their own) or move every frame for a while (voice 4), with more channels than one run of lanes.
TEST(AnalogFilterBatch, PartingAndHighPassStepsInsideBlocks) {
    const BatchRun run = compareVoices(kFilter, 24, [](kvhost::RealtimeModule& m, int v, int b) {
        static const int highpass = pin("Highpass cutoff");
        fillInputs(m, v, b, v % 2 == 0 ? b >= 2 + v / 2 : v == 7, 9 + 7 * v);
        for (int i = 0; i < kBlock; ++i) {
            const int t = b * kBlock + i;
            float h = 0.1f;
            if (v == 1 && t >= 333) h = 0.25f;
            if (v == 6) h = t >= 500 && t < 800 ? 0.3f : 0.05f;
            if (v == 4 && t >= 200 && t < 520) h = 0.1f + 0.2f * static_cast<float>(t - 200) / 320.0f;
            m.buffer(highpass)[i] = h;
        }
        queueEvents(m, v, b);
    });
    EXPECT_TRUE(run.sounds);
}

// Controls held long enough for every smoother to settle bit for bit (the later frames of a stretch then take their
// inputs alone), then one change per voice at a frame of its own: a cutoff, envelope, resonance motion or cutoff
// motion step, a feedback drive, mixer drive or envelope amount change (voice 9's while its envelope is still 0, so
// that only the envelope's later rise shows it); some voices part into stereo inside a block meanwhile.
TEST(AnalogFilterBatch, SettledControlsThenOneChangeEach) {
    const BatchRun run = compareVoices(kFilter, 190, [](kvhost::RealtimeModule& m, int v, int b) {
        static const int feedback = parameterPin(kv25::parameterId("FEEDBACK DRIVE"));
        static const int amount = parameterPin(kv25::parameterId("FILTER ENV AMOUNT"));
        static const int mixer = parameterPin(kv25::parameterId("MIXER DRIVE"));
        fillInputs(m, v, b, v % 3 == 0 && b >= 100, 9 + v);
        for (int i = 0; i < kBlock; ++i) {
            const int t = b * kBlock + i;
            m.buffer(pin("Cutoff"))[i] = 0.5f + 0.02f * static_cast<float>(v) + (v == 1 && t >= 150 * kBlock + 17 ? 0.05f : 0.0f);
            m.buffer(pin("Filter envelope"))[i] = v == 2 && t >= 160 * kBlock + 40 ? 0.3f : v == 9 ? (t >= 172 * kBlock + 5 ? 0.3f : 0.0f) : 0.2f;
            m.buffer(pin("Resonance motion"))[i] = v == 3 && t >= 155 * kBlock + 5 ? 0.4f : 0.1f;
            m.buffer(pin("Cutoff motion"))[i] = v == 8 && t >= 175 * kBlock + 50 ? 0.1f : 0.0f;
        }
        queueEvents(m, v, b);
        if (v == 6 && b == 165) m.queueValue(20, feedback, 60.0f);
        if (v == 7 && b == 170) m.queueValue(33, amount, 80.0f);
        if (v == 9 && b == 150) m.queueValue(10, amount, 70.0f);
        if (v == 0 && b == 180) m.queueValue(12, mixer, 90.0f);
    });
    EXPECT_TRUE(run.sounds);
}

// Blocks of any length, down to one frame, and a batch of one (the others asleep or not there) give the lone bits.
void expectLoneVoiceBits(const char* module, const std::function<void(kvhost::RealtimeModule&, int)>& prepare) {
    auto alone = makeFilter(module), together = makeFilter(module);
    kvhost::RealtimeModule* group[] = {together.get()};
    constexpr int kLengths[] = {1, 17, kBlock, 3, 1, 40};
    for (int b = 0; b < 24; ++b) {
        const int frames = kLengths[b % std::size(kLengths)];
        for (auto* m : {alone.get(), together.get()}) prepare(*m, b);
        alone->process(frames);
        kvhost::RealtimeModule::processTogether(group, 1, frames);
        for (const char* out : {"L out", "R out"})
            ASSERT_EQ(std::memcmp(alone->buffer(pin(out, module)), together->buffer(pin(out, module)), sizeof(float) * frames), 0)
                << out << " block " << b << " of " << frames << " frames";
    }
}

TEST(AnalogFilterBatch, ShortBlocksAndALoneVoice) {
    expectLoneVoiceBits(kFilter, [](kvhost::RealtimeModule& m, int b) {
        fillInputs(m, 2, b, b > 10);
        queueEvents(m, 0, b);
    });
}

// Micro filter voice v's inputs for block b: its own tone per channel (the same on both while it is mono), cutoffs
// that move every sample and resonances of its own, so that every lane's coefficients differ and change.
void fillMicroInputs(kvhost::RealtimeModule& m, int v, int b, bool stereo, int stereoFrom = 0) {
    static const int rawL = pin("Raw L", kMicro), rawR = pin("Raw R", kMicro);
    static const int originalL = pin("Original L", kMicro), originalR = pin("Original R", kMicro);
    static const int cutoff[3] = {pin("LP1 cutoff", kMicro), pin("LP2 cutoff", kMicro), pin("HP cutoff", kMicro)};
    static const int resonance[3] = {pin("LP1 resonance", kMicro), pin("LP2 resonance", kMicro), pin("HP resonance", kMicro)};
    for (int i = 0; i < kBlock; ++i) {
        const double t = (b * kBlock + i) / 48000.0;
        float tone = static_cast<float>(0.9 * std::sin(6.283 * (90.0 + 41.0 * v) * t) + 0.2 * std::sin(6.283 * 5.3 * t));
        // Voice 6 is driven into its limits for a while, voice 7 hears a NaN now and then.
        if (v == 6 && b >= 8 && b < 12) tone *= 1e9f;
        if (v == 7 && i == 5 * b % kBlock) tone = std::numeric_limits<float>::quiet_NaN();
        m.buffer(rawL)[i] = tone;
        m.buffer(rawR)[i] = stereo && i >= stereoFrom ? static_cast<float>(0.6 * std::sin(6.283 * (150.0 + 13.0 * v) * t)) : tone;
        m.buffer(originalL)[i] = 0.5f * tone;
        m.buffer(originalR)[i] = -0.5f * tone;
        m.buffer(cutoff[0])[i] = static_cast<float>(0.6 + 0.03 * v + 0.15 * std::sin(6.283 * (0.9 + 0.1 * v) * t));
        m.buffer(cutoff[1])[i] = static_cast<float>(0.8 - 0.02 * v);
        m.buffer(cutoff[2])[i] = static_cast<float>(0.05 + 0.1 * std::sin(6.283 * 0.4 * t));
        m.buffer(resonance[0])[i] = static_cast<float>(0.1 * (v % 4));
        m.buffer(resonance[1])[i] = v == 3 ? 1.0f : 0.3f;
        m.buffer(resonance[2])[i] = static_cast<float>(0.05 * v);
    }
}

void queueMicroEvents(kvhost::RealtimeModule& m, int v, int b) {
    static const int active = pin("Voice active", kMicro), enhanced = pin("Enhanced", kMicro);
    static const int reset = pin("Preset reset", kMicro);
    if (b == 0) {
        m.queueValue(0, enhanced, 1.0f);
        for (int p = 0; p < 14; ++p) m.queueStreaming(0, p, true);
    }
    if (b == v / 3) m.queueValue(3 + 11 * v, active, 1.0f);
    if (v == 1 && b == 6) m.queueValue(21, active, 0.0f);
    if (v == 1 && b == 9) m.queueValue(40, active, 1.0f);
    if (v == 4 && b == 5) m.queueValue(3, active, 0.0f);
    if (v == 4 && b == 25) m.queueValue(50, active, 1.0f);
    if (v == 5 && b == 11) m.queueValue(8, enhanced, 0.0f);
    if (v == 5 && b == 13) m.queueValue(30, enhanced, 1.0f);
    if (v == 2 && b == 14) m.queueInt(19, reset, 1);
    if (v == 8 && b == 16) m.queueInt(63, reset, 2);
}

TEST(MicroFiltersBatch, VoicesTogetherGiveEachVoiceAlonesBits) {
    const BatchRun run = compareVoices(kMicro, 32, [](kvhost::RealtimeModule& m, int v, int b) {
        // Voices split into stereo at blocks of their own; the others stay mono (more than eight lanes at the end).
        fillMicroInputs(m, v, b, v % 3 == 0 ? b >= 2 + v : v == 5 || v == 8);
        queueMicroEvents(m, v, b);
    });
    EXPECT_GT(run.asleep, 0);
    EXPECT_TRUE(run.sounds);
}

// Controls that stand still from the voice's start (its coefficients held through whole stretches), then, each once
// every voice has settled again: a resonance step inside a stretch, a cutoff step on a stretch's first frame, a
// cutoff that sweeps from inside a stretch, a resonance step in a block's last stretch after three held ones, and a
// resonance that differs on a block's first frame alone; voices part into stereo inside blocks meanwhile: every voice
// alone's bits.
TEST(MicroFiltersBatch, HeldControlsThenStepsAndPartingInsideBlocks) {
    const BatchRun run = compareVoices(kMicro, 475, [](kvhost::RealtimeModule& m, int v, int b) {
        static const int cutoff[3] = {pin("LP1 cutoff", kMicro), pin("LP2 cutoff", kMicro), pin("HP cutoff", kMicro)};
        static const int resonance[3] = {pin("LP1 resonance", kMicro), pin("LP2 resonance", kMicro), pin("HP resonance", kMicro)};
        fillMicroInputs(m, v, b, v % 2 == 0 ? b >= 3 + v / 2 : b >= 30, 13 + 5 * v);
        for (int i = 0; i < kBlock; ++i) {
            const int t = b * kBlock + i;
            // Voice 2 steps its HP resonance, voice 1 its LP2 cutoff, voice 3 sweeps LP1 for a while, voice 0 steps its
            // LP1 resonance, voice 5 moves its HP resonance for one frame.
            const float hpResonance = (v == 2 && t >= 1500) || (v == 5 && t == 470 * kBlock) ? 0.9f : 0.2f;
            const float lp2Step = v == 1 && t >= 141 * kBlock ? 0.15f : 0.0f;
            const float sweep = v == 3 && t >= 16532 && t < 17000 ? 0.2f * static_cast<float>(t - 16532) / 468.0f : 0.0f;
            m.buffer(cutoff[0])[i] = 0.5f + 0.03f * static_cast<float>(v) + sweep;
            m.buffer(cutoff[1])[i] = 0.7f - 0.02f * static_cast<float>(v) + lp2Step;
            m.buffer(cutoff[2])[i] = 0.1f;
            m.buffer(resonance[0])[i] = v == 0 && t >= 370 * kBlock + 53 ? 0.5f : 0.1f * static_cast<float>(v % 4);
            m.buffer(resonance[1])[i] = 0.3f;
            m.buffer(resonance[2])[i] = hpResonance;
        }
        queueMicroEvents(m, v, b);
    });
    EXPECT_TRUE(run.sounds);
}

// One mono voice beside stereo ones: the mono voice with no second to pair with is the group's first.
TEST(MicroFiltersBatch, AMonoVoiceWithoutAPartnerBesideStereoOnes) {
    const BatchRun run = compareVoices(kMicro, 6, [](kvhost::RealtimeModule& m, int v, int b) {
        static const int active = pin("Voice active", kMicro), enhanced = pin("Enhanced", kMicro);
        fillMicroInputs(m, v, b, v != 0);
        if (b == 0) {
            m.queueValue(0, enhanced, 1.0f);
            m.queueValue(0, active, 1.0f);
            for (int p = 0; p < 14; ++p) m.queueStreaming(0, p, true);
        }
    });
    EXPECT_TRUE(run.sounds);
}

TEST(MicroFiltersBatch, ShortBlocksAndALoneVoice) {
    expectLoneVoiceBits(kMicro, [](kvhost::RealtimeModule& m, int b) {
        fillMicroInputs(m, 0, b, b > 10);
        queueMicroEvents(m, 0, b);
    });
}

}  // namespace
