// Motion modules side by side (the voice batch) against each run alone, through the real-time host: LFOs of both
// shapes wrapping at their own phases, random steps, fade-ins, blends that move and hold on a bad sample, enable
// fades that move the trim, note-on restarts at frames inside blocks, a voice whose routes differ from the others',
// settled blends whose levels repeat until one lane moves, and motion off throughout, bit for bit on every bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "ModuleFixture.h"
#include "audio/MotionBuses.h"
#include "kvhost/RealtimeModule.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr const char* kMotion = "BKW Korvel2Plus Motion";
// A low rate, so that the shortest LFO period (2 s) and random interval wrap several times in a short clip.
constexpr float kRate = 4000.0f;
constexpr int kBlock = 64;
constexpr int kVoices = 10;  // a full group of four, short ones, one of another route layout, a voice alone
constexpr int kBuses = 12;

constexpr int kBus = kv25::pinId(kv25::motionModule, "Motion bus 0");
constexpr int kMidi = kv25::pinId(kv25::motionModule, "MIDI");
constexpr int kWheel = kv25::pinId(kv25::motionModule, "Mod wheel");
constexpr int kAftertouch = kv25::pinId(kv25::motionModule, "Aftertouch");
constexpr int kEnhanced = kv25::pinId(kv25::motionModule, "Enhanced");

int parameterPin(int id) {
    for (const kvhost::PinDecl& p : modulesLibrary()->manifest().find(kMotion)->audioPins)
        if (p.parameterId == id && !p.out) return p.id;
    ADD_FAILURE() << "no pin for parameter " << id;
    return -1;
}

std::unique_ptr<kvhost::RealtimeModule> makeMotion() {
    std::string error;
    auto m = kvhost::RealtimeModule::create(modulesLibrary(), kMotion, kRate, kBlock, &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

// Voice v's controls, from block 0. Routes: LFO to blend X, random to blend Y, wheel to the cutoff lane,
// aftertouch to the pan lane. Voice 6 sends the LFO to the resonance lane and the random to the FM lane instead (a
// layout of its own: it renders alone), voices 3 and 8 the LFO to the dimension lane and the random to the chorus
// lane (a group of that layout, apart from the voices between them).
struct VoiceSetting {
    float shape, phase, fade, slew, blendDepth, blendX, smoothing, trim;
};
constexpr VoiceSetting kSettings[kVoices] = {
    {0, 0, 0, 0, 100, 50, 0, -6},      {0, 90, 0.5f, 100, 80, 20, 10, -12}, {1, 0, 0, 50, 100, 70, 0, 3},
    {0, 45, 0, 0, 60, 50, 100, -6},    {1, 180, 1, 100, 100, 0, 5, 0},      {0, 0, 0, 0, 0, 50, 0, -6},
    {0, 270, 0.25f, 20, 100, 90, 0, 6}, {0, 10, 0, 0, 100, 50, 0, -6},      {1, 0, 0, 0, 30, 40, 50, -3},
    {0, 300, 0, 80, 0, 60, 0, -6},
};

// With motionOff, motion is never enabled: its enable fade stays at 0 from the start.
void queueEvents(kvhost::RealtimeModule& m, int v, int b, bool motionOff) {
    static const int enable = parameterPin(kv25::parameterId("MOTION ENABLE")), shape = parameterPin(kv25::parameterId("SLOW LFO SHAPE"));
    static const int period = parameterPin(kv25::parameterId("SLOW LFO PERIOD")), fade = parameterPin(kv25::parameterId("SLOW LFO FADE"));
    static const int depth = parameterPin(kv25::parameterId("SLOW LFO DEPTH")), phase = parameterPin(kv25::parameterId("SLOW LFO PHASE"));
    static const int interval = parameterPin(kv25::parameterId("RANDOM INTERVAL")), slew = parameterPin(kv25::parameterId("RANDOM SLEW"));
    static const int randomDepth = parameterPin(kv25::parameterId("RANDOM DEPTH")), freeRun = parameterPin(kv25::parameterId("MOTION FREE RUN"));
    static const int amount = parameterPin(kv25::parameterId("MOTION AMOUNT")), wheelDepth = parameterPin(kv25::parameterId("MOTION WHEEL DEPTH"));
    static const int blendDepth = parameterPin(kv25::parameterId("BLEND DEPTH")), blendX = parameterPin(kv25::parameterId("BLEND X"));
    static const int smoothing = parameterPin(kv25::parameterId("BLEND SMOOTHING")), trim = parameterPin(kv25::parameterId("MOTION OUTPUT TRIM"));
    static const int route = parameterPin(kv25::parameterId("MOTION 1 SOURCE"));  // source, destination, amount per route
    const VoiceSetting& s = kSettings[v];
    if (b == 0) {
        m.queueValue(0, kEnhanced, 1.0f);
        m.queueValue(0, enable, motionOff ? 0.0f : 1.0f);
        m.queueValue(0, shape, s.shape);
        m.queueValue(0, period, 2.0f);
        m.queueValue(0, fade, s.fade);
        m.queueValue(0, depth, 100.0f);
        m.queueValue(0, phase, s.phase);
        m.queueValue(0, interval, 2.0f);
        m.queueValue(0, slew, s.slew);
        m.queueValue(0, randomDepth, 80.0f);
        m.queueValue(0, amount, 70.0f);
        m.queueValue(0, wheelDepth, 30.0f);
        m.queueValue(0, blendDepth, s.blendDepth);
        m.queueValue(0, blendX, s.blendX);
        m.queueValue(0, smoothing, s.smoothing);
        m.queueValue(0, trim, s.trim);
        if (v == 4) m.queueValue(0, freeRun, 1.0f);
        const bool other = v == 3 || v == 8;
        const float lfoTo = v == 6 ? 3.0f : other ? 7.0f : 0.0f, randomTo = v == 6 ? 5.0f : other ? 6.0f : 1.0f;
        const float routes[4][3] = {{0, lfoTo, 60}, {1, randomTo, -80}, {2, 2, 100}, {3, 4, -50}};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k) m.queueValue(0, route + 3 * r + k, routes[r][k]);
    }
    // Note-ons restart the LFO, random and fade-in (not on the free-running voice 4); a note-off does not.
    const uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
    if (b == 3 + v % 4) m.queueMidi(5 + 3 * v, kMidi, on, 3);
    if (b == 9 && v % 2 == 0) m.queueMidi(40, kMidi, off, 3);
    if (b == 20 && v < 5) m.queueMidi(1 + v, kMidi, on, 3);
    // Enable off and on again inside blocks: the enable fade moves, and with it the trim gain.
    if (v == 1 && b == 12) m.queueValue(33, enable, 0.0f);
    if (v == 1 && b == 60 && !motionOff) m.queueValue(2, enable, 1.0f);
    if (v == 7 && b == 25) m.queueValue(60, enable, 0.0f);
    // Blend depths that go to 0 and back, so that a group's lanes go flat (every level 1) one by one: voice 0 alone
    // of its group keeps a blend for a while, later voice 9 alone of its.
    if ((v == 2 || v == 4) && b == 30) m.queueValue(7, blendDepth, 0.0f);
    if ((v == 2 || v == 4) && b == 70) m.queueValue(7, blendDepth, 100.0f);
    if (v == 9 && b == 80) m.queueValue(19, blendDepth, 100.0f);
    // Every voice of the first route layout (groups of four or of eight) loses its LFO and random and takes a quick
    // blend, so that its fades and blends settle and their levels repeat; then voice 9 alone moves its X, its Y and
    // its depth, each while the rest holds. (A parameter change starts a new call, so only a fade moves the depth
    // within one.)
    static const int blendY = parameterPin(kv25::parameterId("BLEND Y"));
    if (v == 7 && b == 90 && !motionOff) m.queueValue(0, enable, 1.0f);
    if (v != 3 && v != 6 && v != 8 && b == 100) {
        m.queueValue(0, depth, 0.0f);
        m.queueValue(0, randomDepth, 0.0f);
        m.queueValue(0, smoothing, 0.0f);
        if (v == 4) m.queueValue(0, blendX, 50.0f);  // a blend toward 0 would shrink for ever
    }
    if (v == 9 && b == 135) m.queueValue(9, blendX, 30.0f);
    if (v == 9 && b == 165) m.queueValue(44, blendY, 80.0f);
    if (v == 9 && b == 195) m.queueValue(20, enable, 0.0f);  // the depth fades out under a settled blend
}

// Moving wheel and aftertouch; voice 2 has a NaN wheel sample and voice 3 an infinite one (the blend holds).
void fillInputs(kvhost::RealtimeModule& m, int v, int b) {
    for (int i = 0; i < kBlock; ++i) {
        const double t = (b * kBlock + i) / static_cast<double>(kRate);
        m.buffer(kWheel)[i] = static_cast<float>(0.5 + 0.5 * std::sin(6.283 * (0.7 + 0.1 * v) * t));
        // No aftertouch at first: its route's negative amount adds -0, which must leave the lane at +0.
        m.buffer(kAftertouch)[i] = b == 0 ? 0.0f : static_cast<float>(0.3 * (1.0 + std::cos(6.283 * 1.9 * t + v)));
    }
    if (v == 2 && b == 6) m.buffer(kWheel)[13] = std::numeric_limits<float>::quiet_NaN();
    if (v == 3 && b == 8) m.buffer(kWheel)[50] = std::numeric_limits<float>::infinity();
}

// Runs the voices alone and together over blocks of the given lengths and compares every bus by bits; true when
// the lanes' outputs moved (not a silent comparison). With motion `off`, every bus must also stand at its resting
// value: the levels and the trim at 1, the lanes and the enable fade at 0.
bool compareVoices(int voices, int blocks, const std::function<int(int)>& frames, bool off = false) {
    std::vector<std::unique_ptr<kvhost::RealtimeModule>> alone, together;
    for (int v = 0; v < voices; ++v) {
        alone.push_back(makeMotion());
        together.push_back(makeMotion());
    }
    EXPECT_TRUE(together[0]->offersBatch());
    std::vector<kvhost::RealtimeModule*> group;
    for (auto& m : together) group.push_back(m.get());
    bool moved = false;
    for (int b = 0; b < blocks; ++b) {
        const int n = frames(b);
        for (int v = 0; v < voices; ++v)
            for (auto* m : {alone[static_cast<size_t>(v)].get(), group[static_cast<size_t>(v)]}) {
                fillInputs(*m, v, b);
                queueEvents(*m, v, b, off);
            }
        for (auto& m : alone) m->process(n);
        kvhost::RealtimeModule::processTogether(group.data(), voices, n);
        for (int v = 0; v < voices; ++v)
            for (int k = 0; k < kBuses; ++k) {
                const float* a = alone[static_cast<size_t>(v)]->buffer(kBus + k);
                const float* t = group[static_cast<size_t>(v)]->buffer(kBus + k);
                for (int i = 0; i < n; ++i)
                    if (std::memcmp(&a[i], &t[i], sizeof(float)) != 0) {
                        ADD_FAILURE() << "bus " << k << " of voice " << v << " block " << b << " frame " << i << ": " << a[i]
                                      << " alone, " << t[i] << " together";
                        return moved;
                    }
                moved = moved || a[0] != a[n - 1];
                if (off) {
                    const float rest = k < kv25::kBusCutoff || k == kv25::kBusTrim ? 1.0f : 0.0f;
                    for (int i = 0; i < n; ++i)
                        if (a[i] != rest) {
                            ADD_FAILURE() << "bus " << k << " of voice " << v << " block " << b << " frame " << i << ": " << a[i];
                            return moved;
                        }
                }
            }
    }
    return moved;
}

TEST(MotionBatch, VoicesTogetherGiveEachVoiceAlonesBits) {
    EXPECT_TRUE(compareVoices(kVoices, 210, [](int) { return kBlock; }));  // 3.36 s: every LFO and random wraps
}

// Motion off throughout: the buses rest while the LFO, random and blend run on beneath them, in whole and short
// blocks.
TEST(MotionBatch, MotionOffRestsEveryBusAsEachVoiceAloneDoes) {
    EXPECT_FALSE(compareVoices(kVoices, 40, [](int b) { return b % 2 == 0 ? kBlock : 1 + b % 7; }, true));
}

// Blocks of any length down to one frame (quads cut short), and batches of one to three, give the lone bits.
TEST(MotionBatch, ShortBlocksAndSmallBatches) {
    constexpr int kLengths[] = {1, 17, kBlock, 3, 2, 41, 5};
    for (int voices : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << voices << " voices");
        compareVoices(voices, 40, [&](int b) { return kLengths[b % std::size(kLengths)]; });
    }
}

}  // namespace
