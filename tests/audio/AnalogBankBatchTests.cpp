// Oscillator banks side by side (the voice batch) against each run alone, through the real-time host: voices of
// mixed and matching shapes, stacks whose counts change, FM that switches on and off from frame to frame, ring,
// pan splits, and voices that start, stop, sleep and change shape at frames inside blocks, bit for bit.
// (CTest also runs these with KV25_SIMD=sse2 and avx2, so every lane width of the library meets the lone voice; unset,
// on a processor with AVX-512, the eight-lane saw, square and triangle groups meet it.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "ModuleFixture.h"
#include "kvhost/RealtimeModule.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr const char* kBank = "BKW Korvel2Plus Analog Bank";
constexpr int kBlock = 64;
constexpr int kVoices = 11;  // more than one group of eight
constexpr int kOutputs = 12;

constexpr int kPitch = kv25::pinId(kv25::analogBankModule, "Pitch 1");
constexpr int kShape = kv25::pinId(kv25::analogBankModule, "Shape 1");
constexpr int kVoiceActive = kv25::pinId(kv25::analogBankModule, "Voice active");
constexpr int kOscOut = kv25::pinId(kv25::analogBankModule, "OSC 1 L");
constexpr int kEnhanced = kv25::pinId(kv25::analogBankModule, "Enhanced");
constexpr int kVoiceId = kv25::pinId(kv25::analogBankModule, "Voice ID");
constexpr int kMotionBus = kv25::pinId(kv25::analogBankModule, "Motion bus 0");

int parameterPin(int id) {
    for (const kvhost::PinDecl& p : modulesLibrary()->manifest().find(kBank)->audioPins)
        if (p.parameterId == id && !p.out) return p.id;
    ADD_FAILURE() << "no pin for parameter " << id;
    return -1;
}

std::unique_ptr<kvhost::RealtimeModule> makeBank() {
    std::string error;
    auto m = kvhost::RealtimeModule::create(modulesLibrary(), kBank, 48000.0f, kBlock, &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

// Each voice's shapes: the init sound's mix, one shape throughout, pairs, all sines; they meet in the lanes
// in different numbers per shape, so that groups come full, short and alone.
constexpr int kShapes[kVoices][4] = {{1, 0, 3, 2}, {1, 0, 3, 2}, {1, 1, 1, 1}, {1, 0, 3, 2}, {2, 2, 3, 3}, {0, 0, 0, 0},
                                     {1, 0, 3, 2}, {3, 1, 2, 0}, {1, 0, 3, 2}, {2, 3, 1, 1}, {1, 0, 3, 2}};

// Voice v's inputs for block b: pitches of its own that move every sample, a moving level, the FM depth bus of
// voice 4 swinging through the threshold, the pan of voices 6 and 9, stacking on voices 2 and 3.
void fillInputs(kvhost::RealtimeModule& m, int v, int b) {
    for (int i = 0; i < kBlock; ++i) {
        const double t = (b * kBlock + i) / 48000.0;
        for (int j = 0; j < 4; ++j)
            m.buffer(kPitch + j)[i] = static_cast<float>(0.4 + 0.03 * j + 0.01 * v + 0.02 * std::sin(6.283 * (1.3 + 0.2 * v) * t));
        for (int bus = 0; bus < 12; ++bus) m.buffer(kMotionBus + bus)[i] = 0.0f;
        for (int j = 0; j < 4; ++j) m.buffer(kMotionBus + j)[i] = 1.0f;
        m.buffer(kMotionBus + 3)[i] = static_cast<float>(0.6 + 0.4 * std::sin(6.283 * 3.0 * t));
        m.buffer(kMotionBus + 11)[i] = 1.0f;
        if (v == 4) m.buffer(kMotionBus + 7)[i] = static_cast<float>(0.3 * std::sin(6.283 * 400.0 * t));
        // The pan of voices 6 and 9 from a frame inside a block (and inside the decimators' chunk) on.
        if ((v == 6 && b * kBlock + i >= 3 * kBlock + 37) || (v == 9 && b >= 7)) m.buffer(kMotionBus + 6)[i] = v == 6 ? 0.4f : -0.7f;
        if (v == 2 || v == 3) m.buffer(kMotionBus + 10)[i] = 1.0f;
    }
}

void queueEvents(kvhost::RealtimeModule& m, int v, int b) {
    static const int stackVoices = parameterPin(kv25::parameterId("STACK VOICES")), fmAmount = parameterPin(kv25::parameterId("FM AMOUNT"));
    static const int fmRoute = parameterPin(kv25::parameterId("FM ROUTE")), ringAmount = parameterPin(kv25::parameterId("RING AMOUNT"));
    static const int ringPair = parameterPin(kv25::parameterId("RING PAIR")), drift = parameterPin(kv25::parameterId("OSC DRIFT"));
    if (b == 0) {
        m.queueValue(0, kEnhanced, 1.0f);
        m.queueInt(0, kVoiceId, 3 + 5 * v);
        for (int j = 0; j < 4; ++j) m.queueInt(0, kShape + j, kShapes[v][j]);
        m.queueValue(0, drift, 30.0f);
        if (v == 2 || v == 3) m.queueValue(0, stackVoices, v == 2 ? 4.0f : 2.0f);
        if (v == 5 || v == 8) {
            m.queueValue(0, fmAmount, 35.0f);
            m.queueValue(0, fmRoute, v == 5 ? 1.0f : 2.0f);
        }
        if (v == 7) {
            m.queueValue(0, ringAmount, 60.0f);
            m.queueValue(0, ringPair, 2.0f);
        }
    }
    // Voices start at their own frames, one stops and starts again, one sleeps for a while, one is off a while.
    if (b == v / 3) m.queueValue(5 + 7 * v, kVoiceActive, 1.0f);
    if (v == 1 && b == 6) m.queueValue(21, kVoiceActive, 0.0f);
    if (v == 1 && b == 9) m.queueValue(40, kVoiceActive, 1.0f);
    if (v == 10 && b == 5) m.queueValue(3, kVoiceActive, 0.0f);
    if (v == 10 && b == 14) m.queueValue(50, kVoiceActive, 1.0f);
    if (v == 8 && b == 4) m.queueValue(9, kEnhanced, 0.0f);
    if (v == 8 && b == 7) m.queueValue(30, kEnhanced, 1.0f);
    // A new stack count, new shapes and FM switched on for a voice, mid-block.
    if (v == 3 && b == 10) m.queueValue(17, stackVoices, 4.0f);
    if (v == 0 && b == 8) m.queueInt(33, kShape + 1, 1);
    if (v == 9 && b == 11) m.queueInt(12, kShape + 3, 0);
    if (v == 6 && b == 12) m.queueValue(44, fmAmount, 20.0f);
}

// Runs the voices alone and together and compares every output block by bits; counts the sleeping voice blocks
// and whether every output of an always-sounding voice sounded.
struct BatchRun {
    int asleep = 0;
    bool sounds = false;
};

BatchRun compareVoices(int voices, int blocks, const std::function<int(int)>& frames) {
    BatchRun run;
    std::vector<std::unique_ptr<kvhost::RealtimeModule>> alone, together;
    for (int v = 0; v < voices; ++v) {
        alone.push_back(makeBank());
        together.push_back(makeBank());
    }
    EXPECT_TRUE(together[0]->offersBatch());
    std::vector<kvhost::RealtimeModule*> group;
    for (auto& m : together) group.push_back(m.get());
    for (int b = 0; b < blocks; ++b) {
        const int n = frames(b);
        for (int v = 0; v < voices; ++v) {
            for (auto* m : {alone[static_cast<size_t>(v)].get(), group[static_cast<size_t>(v)]}) {
                fillInputs(*m, v, b);
                queueEvents(*m, v, b);
            }
        }
        for (auto& m : alone) m->process(n);
        kvhost::RealtimeModule::processTogether(group.data(), voices, n);
        for (int v = 0; v < voices; ++v) {
            auto& a = *alone[static_cast<size_t>(v)];
            auto& t = *group[static_cast<size_t>(v)];
            run.asleep += t.asleep() ? 1 : 0;
            EXPECT_EQ(a.asleep(), t.asleep()) << "voice " << v << " block " << b;
            for (int k = 0; k < kOutputs; ++k) {
                if (std::memcmp(a.buffer(kOscOut + k), t.buffer(kOscOut + k), sizeof(float) * static_cast<size_t>(n)) != 0) {
                    ADD_FAILURE() << "output " << k << " of voice " << v << " block " << b;
                    return run;
                }
                if (v == 0)
                    for (int i = 0; i < n; ++i) run.sounds = run.sounds || a.buffer(kOscOut + k)[i] != 0.0f;
            }
        }
    }
    return run;
}

TEST(AnalogBankBatch, VoicesTogetherGiveEachVoiceAlonesBits) {
    const BatchRun run = compareVoices(kVoices, 40, [](int) { return kBlock; });
    EXPECT_GT(run.asleep, 0);  // the voice that stopped left its lane and came back
    EXPECT_TRUE(run.sounds);
}

// Blocks of any length down to one frame, and batches of one and two, give the lone bits.
TEST(AnalogBankBatch, ShortBlocksAndSmallBatches) {
    constexpr int kLengths[] = {1, 17, kBlock, 3, 1, 40};
    for (int voices : {1, 2}) {
        SCOPED_TRACE(testing::Message() << voices << " voices");
        compareVoices(voices, 18, [&](int b) { return kLengths[b % std::size(kLengths)]; });
    }
}

}  // namespace
