// The slot's common part: construction, preparation, configuration, reset, history reads and the per-sample hub.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "SlotHarness.h"
#include "effects/slot/DelayLine.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotSample.h"

namespace {

using kv25::EffectSlot;
using kv25test::SlotHarness;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares floats by representation: == would take -0 for 0 and would never match a NaN with
// itself.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// A classic type that records what the hub hands it and answers with a chosen output.
struct ProbeType {
    static constexpr int32_t kCode = 18;
    static constexpr const char* kName = "Probe";
    int prepares = 0, resets = 0, configures = 0, processed = 0;
    int32_t historyLengthAtPrepare = -1;
    bool lastRestart = false, lastQualityChanged = false;
    // Start values such as 99 here and -1 for the delayed tap differ from the 0 a first sample
    // gives, so a process call that never came can't pass for a correct one.
    uint64_t firstCounter = 99;
    float seenLeft = 0.0f, seenRight = 0.0f, atDelay0 = 0.0f, atDelay1 = -1.0f;
    float control0 = 0.0f;
    bool overrides = false;  // answer with `output` instead of the input
    float output = 0.0f;
    void prepare(EffectSlot& slot, double) {
        ++prepares;
        historyLengthAtPrepare = slot.historyLength();
    }
    void reset(EffectSlot&) noexcept {
        ++resets;
        // Makes the next process call count as a first sample, so its counter and history readings
        // are taken afresh.
        processed = 0;
    }
    void configure(EffectSlot&, const kv25::SlotChange& c) noexcept {
        ++configures;
        lastRestart = c.restart;
        lastQualityChanged = c.qualityChanged;
    }
    void process(EffectSlot& slot, float& l, float& r) noexcept {
        // The hub has stored the current input in the ring by now, so delay 0 gives this very
        // sample and delay 1 the one before it. The counter still holds the number of samples
        // finished earlier, 0 on a fresh start.
        if (processed++ == 0) {
            firstCounter = slot.sampleCounter;
            atDelay0 = slot.readHistory(0, 0.0);
            atDelay1 = slot.readHistory(0, 1.0);
        }
        seenLeft = l;
        seenRight = r;
        control0 = slot.controlValues[0];
        if (overrides) l = r = output;
    }
    double tailSeconds(const EffectSlot&) const noexcept { return 0.0; }
};

// An engine-set type that counts its updates and keeps the last mapped values.
struct EngineProbe {
    static constexpr int32_t kCode = 40;
    static constexpr const char* kName = "EngineProbe";
    // The type writes the ring itself at historyPos, and the slot then moves the position on after
    // each sample.
    static constexpr bool kAdvancesHistory = true;
    int updates = 0, steps = 0;
    std::vector<int> updateAt;
    kv25::DescriptorValues last{};
    void prepare(EffectSlot&, double) {}
    void reset(EffectSlot&) noexcept { updates = steps = 0, updateAt.clear(); }
    void configure(EffectSlot&, const kv25::SlotChange&) noexcept {}
    void update(EffectSlot&, const kv25::DescriptorValues& v) noexcept {
        ++updates;
        // Records only into reserved space, so nothing is allocated within this noexcept call. A
        // test has to reserve first: with capacity 0 no update is noted. steps has not been raised
        // yet for this sample, so the first entry is 0.
        if (updateAt.size() < updateAt.capacity()) updateAt.push_back(steps);
        last = v;
    }
    void process(EffectSlot& slot, float& l, float& r) noexcept {
        ++steps;
        // Stores the left input before l is overwritten, so the ring holds the cleaned input and
        // not the 1e9.
        slot.history[0][static_cast<std::size_t>(slot.historyPos)] = l;
        l = r = 1e9f;  // beyond the bound: the hub clamps
    }
    double tailSeconds(const EffectSlot&) const noexcept { return 0.0; }
};

// Slots built on this list have operations for types 18 and 40 only. Its static storage outlives
// every slot made from it.
const kv25::SlotTypeOps kProbeRegistry[] = {kv25::slotTypeOps<ProbeType>(), kv25::slotTypeOps<EngineProbe>()};

TEST(EffectSlotConstruction, HoldsTheSpaceDefaultsAndPassesSamplesUntilPrepared) {
    EffectSlot slot;
    EXPECT_EQ(slot.type, 14);
    EXPECT_EQ(slot.settings.mode, 0);
    const float space[16] = {3, 60, 7500, 70, 90, 12, 0, 80, 50, 12, 50, 0, 0.2f, -45, 10, 400};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(slot.settings.controls[i], space[i]) << i;
        EXPECT_EQ(slot.controlValues[i], 0.0f) << i;
    }
    EXPECT_EQ(slot.settings.tempo, 120.0);
    EXPECT_EQ(slot.sampleRate, 48000.0);
    EXPECT_EQ(slot.noiseSeed, 0x913724AFu);
    EXPECT_EQ(slot.freezeWrite, -1);
    EXPECT_EQ(slot.historyLength(), 0);
    EXPECT_EQ(slot.descriptor.count, 0);
    EXPECT_EQ(slot.pitchTracker.note, 57.0f);

    // Without prepare, process leaves everything as it is: NaN is not cleaned, 40 is not limited
    // to 32 and the sample counter stays put.
    float l = kNaN, r = 40.0f;
    slot.process(l, r);
    EXPECT_TRUE(std::isnan(l));
    EXPECT_EQ(r, 40.0f);
    EXPECT_EQ(slot.sampleCounter, 0u);
}

TEST(EffectSlotConstruction, SlotsShareNoState) {
    SlotHarness a(48000.0), b(48000.0);
    a.configure(15);
    a.run(kv25test::noise(100, 0.5f, 3));
    EXPECT_EQ(b.slot().type, 14);
    EXPECT_EQ(b.slot().historyFill, 0);
    EXPECT_NE(a.slot().history[0].data(), b.slot().history[0].data());
}

// Non-finite rates become 48000 and finite ones are limited to 8000..384000. Each length in the
// table is 6.9 s of samples plus 8: 48000 x 6.9 = 331200, plus 8 = 331208.
TEST(EffectSlotPrepare, RateIsSanitisedAndSizesTheHistory) {
    struct Case {
        double rate, stored;
        int32_t length;
    };
    const Case cases[] = {
        {48000.0, 48000.0, 331208},     {44100.0, 44100.0, 304298},    {8000.0, 8000.0, 55208},
        {384000.0, 384000.0, 2649608},  {kNaN, 48000.0, 331208},       {kInf, 48000.0, 331208},
        {0.0, 8000.0, 55208},           {-5.0, 8000.0, 55208},         {1e6, 384000.0, 2649608},
        {192000.0, 192000.0, 1324808},
    };
    for (const Case& c : cases) {
        EffectSlot slot;
        slot.prepare(c.rate);
        EXPECT_EQ(slot.sampleRate, c.stored) << c.rate;
        EXPECT_EQ(slot.historyLength(), c.length) << c.rate;
        EXPECT_EQ(slot.history[1].size(), slot.history[0].size());
    }
}

TEST(EffectSlotPrepare, CoefficientsFollowTheRate) {
    EffectSlot slot;
    slot.prepare(48000.0);
    // One-pole coefficient for a time constant t in seconds. It is worked out in double and
    // rounded once to float, so the comparison can be exact: 0.002 s is 96 samples and gives 1 -
    // exp(-1/96), about 0.01036.
    auto c = [](double t) { return static_cast<float>(1.0 - std::exp(-1.0 / (t * 48000.0))); };
    // Attack and release of the first envelope, then attack and release of the faster second one.
    const float followers[4] = {c(0.002), c(0.12), c(0.0005), c(0.025)};
    const float drifts[4] = {c(0.45), c(0.12), c(0.012), c(0.65)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(slot.followerCoefficients[i], followers[i]) << i;
        EXPECT_EQ(slot.driftCoefficients[i], drifts[i]) << i;
    }
    EXPECT_EQ(slot.filterPairs[0].factor, 4);
    EXPECT_EQ(slot.controlSmoothers[3].rampTime(), 0.03f);
    EXPECT_EQ(slot.detailSmoothers[3].rampTime(), 0.05f);
    EXPECT_EQ(slot.plateSmoothers[0].rampTime(), 0.015f);
    EXPECT_EQ(slot.controlSmoothers[0].sampleRate(), 48000.0);
    // Pitch analysis works at 6 kHz here, 48000 / 8; at 8000 Hz every sample is kept.
    EXPECT_EQ(slot.pitchTracker.decimation, 8);
    slot.prepare(8000.0);
    EXPECT_EQ(slot.pitchTracker.decimation, 1);
}

// The slot still has its initial type 14, so the probe being prepared shows that preparation isn't
// limited to the selected type. A second prepare must repeat it, with 96000 x 6.9 + 8 = 662408
// samples of history.
TEST(EffectSlotPrepare, SizesTheHistoryBeforeAnyTypeAndPreparesEveryType) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(48000.0);
    ProbeType& probe = slot.typeState<ProbeType>();
    EXPECT_EQ(probe.prepares, 1);
    EXPECT_EQ(probe.historyLengthAtPrepare, 331208);
    slot.prepare(96000.0);
    EXPECT_EQ(probe.prepares, 2);
    EXPECT_EQ(probe.historyLengthAtPrepare, 662408);  // already the new length when the type is prepared
}

// Type 29 delays by 5 ms, rounded to whole samples: 44100 x 0.005 = 220.5 becomes 221. Type 22 has
// a fixed 1024 samples at either rate; the other types listed add none.
TEST(EffectSlotLatency, ByType) {
    struct Case {
        int32_t type;
        double rate;
        int32_t latency;
    };
    const Case cases[] = {{29, 44100.0, 221}, {29, 48000.0, 240}, {22, 44100.0, 1024}, {22, 192000.0, 1024},
                          {14, 44100.0, 0},   {15, 48000.0, 0},   {23, 96000.0, 0},    {40, 48000.0, 0}};
    for (const Case& c : cases) {
        SlotHarness h(c.rate);
        h.configure(c.type);
        EXPECT_EQ(h.slot().latencySamples(), c.latency) << c.type << " at " << c.rate;
    }
}

// Codes below 14 fall back to 14. 32, 33 and codes above 55 become 31, while the codes tried from
// 34 to 55 are kept. The extremes of int32_t must land on the same two fallbacks.
TEST(EffectSlotConfigure, KeepsOrReplacesTypeCodes) {
    const std::pair<int32_t, int32_t> cases[] = {{5, 14},  {13, 14}, {14, 14}, {31, 31}, {32, 31},
                                                 {33, 31}, {34, 34}, {40, 40}, {55, 55}, {56, 31},
                                                 {60, 31}, {INT_MIN, 14}, {INT_MAX, 31}, {-1, 14}};
    for (auto [code, kept] : cases) {
        SlotHarness h(48000.0);
        h.slot().configure(code, kv25::makeSlotSettings(code));
        EXPECT_EQ(h.slot().type, kept) << code;
    }
}

// On type 15 a non-zero echo model takes the place of the mode: model 1 stores mode 8 although
// mode 2 was asked for, and model 5 stores mode 9. Other modes are clamped to the type's range, so
// on type 23 mode -1 gives 0 and 9 gives 5.
TEST(EffectSlotConfigure, ClampsModes) {
    struct Case {
        int32_t type, mode, echoModel, stored;
    };
    const Case cases[] = {{23, 9, 0, 5}, {23, -1, 0, 0}, {23, 3, 0, 3},  {15, 2, 1, 8},
                          {15, 0, 5, 9}, {15, 4, 0, 4},  {14, 99, 0, 11}, {40, INT_MAX, 0, 2}};
    for (const Case& c : cases) {
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(c.type, c.mode);
        // s refers to the settings the harness keeps, so an edit reaches the slot only with
        // apply(). The tests below use the same pattern.
        s.echoModel = c.echoModel;
        h.apply();
        const int32_t modes = kv25::findFxCatalogueEntry(c.type).modeCount;
        EXPECT_EQ(h.slot().settings.mode, std::min(c.stored, modes - 1)) << c.type << " mode " << c.mode;
    }
}

// Non-finite values take the default, finite ones beyond the range take the nearer bound, and
// entries past the type's own count are left alone. A NaN at control 15 therefore survives on a
// type with fewer controls.
TEST(EffectSlotConfigure, ValidatesControlsAndDetails) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(15);
    s.controls[0] = kInf;     // TIME: non-finite takes the default
    s.controls[1] = 1e6f;     // beyond the range: the bound
    s.controls[2] = kNaN;
    s.controls[15] = kNaN;    // beyond the control count: stored as it is
    s.details[0] = -kInf;
    s.details[23] = 7.0f;     // beyond the detail count
    s.tempo = kNaN;
    s.syncDivision = 40;
    s.fuzzCircuitDrive = kNaN;
    s.stereoAmount = kInf;
    s.bandQ = kNaN;
    s.bandFrequency = 1.0f;
    s.plateParameters[3] = kNaN;
    s.compressorParameters[1] = 1000.0f;
    s.bandDynamicsParameters[24] = -3.0f;
    h.apply();
    const kv25::EffectSlotSettings& out = h.slot().settings;
    const kv25::FxCatalogueEntry& echo = kv25::findFxCatalogueEntry(15);
    EXPECT_EQ(out.controls[0], 375.0f);
    EXPECT_EQ(out.controls[1], echo.controls[1].maximum);
    EXPECT_EQ(out.controls[2], echo.controls[2].defaultValue);
    EXPECT_TRUE(std::isnan(out.controls[15]));
    EXPECT_EQ(out.details[0], kv25::detailTableFor(15).items[0].defaultValue);
    EXPECT_EQ(out.details[23], 7.0f);
    EXPECT_EQ(out.tempo, 120.0);
    EXPECT_EQ(out.syncDivision, 12);
    EXPECT_EQ(out.fuzzCircuitDrive, 0.0f);
    EXPECT_EQ(out.stereoAmount, 0.66995054f);
    EXPECT_EQ(out.bandQ, 0.70710677f);
    EXPECT_EQ(out.bandFrequency, 20.0f);
    EXPECT_EQ(out.plateParameters[3], 15000.0f);
    EXPECT_EQ(out.compressorParameters[1], 100.0f);
    EXPECT_EQ(out.bandDynamicsParameters[24], 0.0f);
    // The smoothers aim at the validated values; a raw 1e6 as a target would reach the processor
    // through the ramp.
    EXPECT_EQ(h.slot().controlSmoothers[1].target(), echo.controls[1].maximum);
    EXPECT_EQ(h.slot().plateSmoothers[3].target(), 15000.0f);

    // Finite values go to the upper bounds this time: tempo 400 and TIME 3000 ms. Before, the same
    // two fields were non-finite and took their defaults, 120 and 375.
    s.tempo = 1000.0;
    s.controls[0] = 6000.0f;  // TIME
    h.apply();
    EXPECT_EQ(h.slot().settings.tempo, 400.0);
    EXPECT_EQ(h.slot().settings.controls[0], 3000.0f);
}

// One type is enough here: all three parameter groups are validated on type 27, whichever of them
// it uses. NaN gives the default, 1e9 the maximum and -1e9 the minimum, and each smoother must aim
// at the stored value.
TEST(EffectSlotConfigure, ValidatesEveryAlternativePathValue) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(27);
    for (float raw : {kNaN, 1e9f, -1e9f}) {
        s.plateParameters.fill(raw);
        s.bandDynamicsParameters.fill(raw);
        s.compressorParameters.fill(raw);
        h.apply();
        const kv25::EffectSlot& slot = h.slot();
        auto expected = [raw](const kv25::CatalogueControl& c) {
            return std::isnan(raw) ? c.defaultValue : (raw > 0 ? c.maximum : c.minimum);
        };
        for (int i = 0; i < kv25::kPlateParameterCount; ++i) {
            EXPECT_EQ(slot.settings.plateParameters[i], expected(kv25::PlateParameterTable[i])) << "plate " << i;
            EXPECT_EQ(slot.plateSmoothers[i].target(), slot.settings.plateParameters[i]) << "plate " << i;
        }
        for (int i = 0; i < kv25::kBandDynamicsParameterCount; ++i) {
            EXPECT_EQ(slot.settings.bandDynamicsParameters[i], expected(kv25::BandDynamicsParameterTable[i])) << "band " << i;
            EXPECT_EQ(slot.dynamicsSmoothers[i].target(), slot.settings.bandDynamicsParameters[i]) << "band " << i;
        }
        for (int i = 0; i < kv25::kCompressorParameterCount; ++i) {
            EXPECT_EQ(slot.settings.compressorParameters[i], expected(kv25::CompressorParameterTable[i])) << "comp " << i;
            EXPECT_EQ(slot.compressorSmoothers[i].target(), slot.settings.compressorParameters[i]) << "comp " << i;
        }
    }
}

// Whether a second configure restarts the slot: a restart empties the history.
TEST(EffectSlotConfigure, RestartsOnlyOnStructuralChanges) {
    using Edit = void (*)(kv25::EffectSlotSettings&);
    struct Case {
        const char* what;
        int32_t type, mode;
        Edit edit;
        int32_t newType;
        bool restarts;
    };
    // Settings are compared after validation: mode 9 on type 23 clamps to the stored 5 and fuzz
    // variant -4 clamps back to the stored value, so neither is a change. A switch that the
    // current type or mode doesn't use, such as the plate path on type 15, causes no restart
    // either.
    const Case cases[] = {
        {"same settings", 23, 1, [](kv25::EffectSlotSettings&) {}, 23, false},
        {"new control values", 15, 0, [](kv25::EffectSlotSettings& s) { s.controls[0] = 900.0f; s.details[1] = 0.5f; }, 15, false},
        {"quality", 15, 0, [](kv25::EffectSlotSettings& s) { s.highQuality = true; }, 15, false},
        {"mode above the range, already last", 23, 5, [](kv25::EffectSlotSettings& s) { s.mode = 9; }, 23, false},
        {"other mode", 14, 1, [](kv25::EffectSlotSettings& s) { s.mode = 2; }, 14, true},
        {"other type", 15, 0, [](kv25::EffectSlotSettings&) {}, 23, true},
        {"plate path", 14, 1, [](kv25::EffectSlotSettings& s) { s.platePath = true; }, 14, true},
        {"plate path on another type", 15, 0, [](kv25::EffectSlotSettings& s) { s.platePath = true; }, 15, false},
        {"single band", 26, 0, [](kv25::EffectSlotSettings& s) { s.singleBand = true; }, 26, true},
        {"band dynamics", 27, 0, [](kv25::EffectSlotSettings& s) { s.bandDynamics = true; }, 27, true},
        {"band option while dynamics off", 27, 0, [](kv25::EffectSlotSettings& s) { s.bandDynamicsOption = true; }, 27, false},
        {"extended compressor", 28, 0, [](kv25::EffectSlotSettings& s) { s.extendedCompressor = true; }, 28, true},
        {"amount path", 17, 0, [](kv25::EffectSlotSettings& s) { s.stereoAmountMode = true; }, 17, true},
        {"fuzz variant", 19, 0, [](kv25::EffectSlotSettings& s) { s.fuzzVariant = 1; }, 19, true},
        {"fuzz circuit", 19, 0, [](kv25::EffectSlotSettings& s) { s.fuzzCircuit = 3; }, 19, true},
        {"fuzz variant beyond its range", 19, 0, [](kv25::EffectSlotSettings& s) { s.fuzzVariant = -4; }, 19, false},
        {"option in raw mode 3", 35, 3, [](kv25::EffectSlotSettings& s) { s.bandDynamicsOption = true; }, 35, true},
        {"option in mode 2", 35, 2, [](kv25::EffectSlotSettings& s) { s.bandDynamicsOption = true; }, 35, false},
    };
    for (const Case& c : cases) {
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(c.type, c.mode);
        // Turned on before the first configure, so that only bandDynamics differs in the second
        // one.
        if (c.type == 27 && std::string(c.what) == "band dynamics") s.bandDynamicsOption = true;
        h.apply();
        h.run(kv25test::noise(64, 0.5f, 5));
        ASSERT_EQ(h.slot().historyFill, c.type >= 34 ? 0 : 64) << c.what;
        h.slot().historyFill = 64;  // engine-set types leave the history alone; mark it for the check
        c.edit(s);
        h.slot().configure(c.newType, s);
        // An empty history stands for a restart, since the mark of 64 would otherwise still be
        // there.
        EXPECT_EQ(h.slot().historyFill == 0, c.restarts) << c.what;
    }
}

TEST(EffectSlotConfigure, BandOptionRestartsWhileDynamicsIsOn) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(27);
    s.bandDynamics = true;
    h.apply();
    h.run(kv25test::noise(8, 0.5f, 5));
    s.bandDynamicsOption = true;
    h.apply();
    EXPECT_EQ(h.slot().historyFill, 0);
}

// The mode change forces a restart, so control 0 is at 900 before any sample is processed. Without
// the restart it would take a ramp of 30 ms.
TEST(EffectSlotConfigure, RestartStartsAtTheNewControlsWithoutGlide) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(15);
    h.run(kv25test::noise(32, 0.5f, 5));
    s.mode = 3;
    s.controls[0] = 900.0f;
    h.apply();
    EXPECT_EQ(h.slot().controlValues[0], 900.0f);
    EXPECT_FALSE(h.slot().controlSmoothers[0].isRamping());
}

// z1 and z2 hold filter memory, set by hand here as a mark. Every control change goes through
// configure, so unchanged quality must not wipe it; a change of quality clears the marks in both
// pairs. The factor is 4 in both qualities.
TEST(EffectSlotConfigure, QualityChangeReinitialisesTheFilterPairs) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(15);
    h.slot().filterPairs[0].first.z1 = 0.25f;
    h.slot().filterPairs[1].second.z2 = 0.5f;
    h.apply();  // quality unchanged: the pairs are left alone
    EXPECT_EQ(h.slot().filterPairs[0].first.z1, 0.25f);
    s.highQuality = true;
    h.apply();
    EXPECT_EQ(h.slot().filterPairs[0].first.z1, 0.0f);
    EXPECT_EQ(h.slot().filterPairs[1].second.z2, 0.0f);
    EXPECT_EQ(h.slot().filterPairs[0].factor, 4);
}

TEST(EffectSlotConfigure, BuildsTheDescriptorOfEngineSetTypes) {
    SlotHarness h(48000.0);
    // One slot walks through the engine-set types, so a descriptor left from the type before would
    // be noticed. Mode 99 is clamped to each type's last mode, and the descriptor must match that
    // stored mode, not the request.
    for (int32_t type = 34; type <= 55; ++type) {
        h.configure(type, 99);
        const int32_t mode = h.slot().settings.mode;
        const kv25::EffectDescriptor expected = kv25::buildEffectDescriptor(type, mode);
        ASSERT_EQ(h.slot().descriptor.count, expected.count) << type;
        for (int i = 0; i < expected.count; ++i) EXPECT_EQ(h.slot().descriptor.items[i].maximum, expected.items[i].maximum);
    }
}

// The first call moves from the initial type 14 to 18 and so is a restart; the second changes only
// the quality. Type 15 is not in this registry, so the slot accepts it but has no operations for
// it and typeOps() is null.
TEST(EffectSlotConfigure, CallsTheTypeHookWithWhatChanged) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(48000.0);
    kv25::EffectSlotSettings s = kv25::makeSlotSettings(18);
    slot.configure(18, s);
    ProbeType& probe = slot.typeState<ProbeType>();
    EXPECT_TRUE(probe.lastRestart);
    EXPECT_FALSE(probe.lastQualityChanged);
    s.highQuality = true;
    slot.configure(18, s);
    EXPECT_FALSE(probe.lastRestart);
    EXPECT_TRUE(probe.lastQualityChanged);
    EXPECT_EQ(slot.typeOps()->code, 18);
    slot.configure(15, kv25::makeSlotSettings(15));
    EXPECT_EQ(slot.typeOps(), nullptr);
}

// Runs sample by sample and notes the first step at which each value equals its target exactly, so
// a ramp has to end on the target itself. 0.03 x 48000 = 1440 steps for controls and 0.05 x 48000
// = 2400 for details; 3000 steps leave room for both.
TEST(EffectSlotSmoothing, ControlsAndDetailsGlideInTheirRampTimes) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(15);
    s.controls[0] = 1000.0f;
    s.details[2] = 9000.0f;
    h.apply();
    int controlSteps = 0, detailSteps = 0;
    for (int n = 1; n <= 3000; ++n) {
        h.silence(1);
        if (controlSteps == 0 && h.slot().controlValues[0] == 1000.0f) controlSteps = n;
        if (detailSteps == 0 && h.slot().detailValues[2] == 9000.0f) detailSteps = n;
    }
    EXPECT_EQ(controlSteps, 1440);  // the shared smoother rounds 0.03f x 48000 to float: 1440, not 1439
    EXPECT_EQ(detailSteps, 2400);
}

// Control 15 and detail 0 sit side by side in the ramp bookkeeping; the first ramp's end must not stop the
// second.
TEST(EffectSlotSmoothing, EachRampRunsToItsOwnEnd) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(14);
    const kv25::FxCatalogueEntry& space = kv25::findFxCatalogueEntry(14);
    ASSERT_EQ(space.controlCount, 16);
    s.controls[15] = space.controls[15].minimum;
    s.controls[14] = space.controls[14].maximum;
    s.details[0] = kv25::detailTableFor(14).items[0].maximum;
    s.details[1] = kv25::detailTableFor(14).items[1].maximum;
    h.apply();
    // 2400 samples are one full detail ramp. The controls finish after 1440, so the details have
    // 960 samples to go once the control ramps have ended.
    h.silence(2400);
    EXPECT_EQ(h.slot().controlValues[15], s.controls[15]);
    EXPECT_EQ(h.slot().controlValues[14], s.controls[14]);
    EXPECT_EQ(h.slot().detailValues[0], s.details[0]);
    EXPECT_EQ(h.slot().detailValues[1], s.details[1]);
}

// Division 6 at 120 BPM is a quarter beat, 125 ms; on type 24 the control is a rate, so it becomes
// 1000 / 125 = 8 Hz. Times are limited to 3000 ms, or 4000 ms on type 31.
TEST(EffectSlotSmoothing, TempoSyncReplacesControlZero) {
    struct Case {
        int32_t type;
        int32_t division;
        double tempo;
        double cap;  // ms, or 0 for a rate in Hz
    };
    const Case cases[] = {{15, 6, 120.0, 3000.0}, {15, 12, 20.0, 3000.0}, {21, 12, 20.0, 3000.0},
                          {31, 12, 20.0, 4000.0}, {24, 6, 120.0, 0.0},    {25, 3, 333.0, 0.0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(kv25::findFxCatalogueEntry(c.type).tempoSync) << c.type;
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(c.type);
        s.tempoSync = true;
        s.syncDivision = c.division;
        s.tempo = c.tempo;
        h.apply();
        // Two samples are far fewer than the 1440 of a control ramp, so the synced value must
        // replace the smoothed one at once.
        h.silence(2);
        const double ms = static_cast<double>(kv25::divisionToBeats(c.division)) * 60000.0 / c.tempo;
        const float expected = static_cast<float>(c.cap > 0.0 ? std::min(ms, c.cap) : 1000.0 / ms);
        EXPECT_EQ(h.slot().controlValues[0], expected) << c.type;
        s.tempoSync = false;
        h.apply();
        h.silence(1);
        // One sample after sync goes off the plain setting is back, so its smoother has kept its
        // own target in the meantime.
        EXPECT_EQ(h.slot().controlValues[0], h.slot().settings.controls[0]) << c.type;
    }
    EXPECT_EQ(kv25::divisionToBeats(6) * 60000.0f / 120.0f, 125.0f);  // division 6 at 120 BPM
}

TEST(EffectSlotProcess, SanitisesInputsAndOutputs) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(48000.0);
    slot.configure(18, kv25::makeSlotSettings(18));
    ProbeType& probe = slot.typeState<ProbeType>();
    float l = kNaN, r = 40.0f;
    slot.process(l, r);
    // The type must see the cleaned input: NaN as 0 and 40 as the bound 32. The ring stores the
    // same cleaned values.
    EXPECT_EQ(probe.seenLeft, 0.0f);
    EXPECT_EQ(probe.seenRight, 32.0f);
    EXPECT_EQ(slot.history[0][0], 0.0f);
    EXPECT_EQ(slot.history[1][0], 32.0f);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 32.0f);

    // Infinite outputs become 0 rather than the bound; only finite values beyond it are clamped to
    // 32 or -32.
    const std::pair<float, float> outputs[] = {{kInf, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {1e9f, 32.0f}, {-1e9f, -32.0f}};
    probe.overrides = true;
    for (auto [raw, expected] : outputs) {
        probe.output = raw;
        l = r = 0.1f;
        slot.process(l, r);
        EXPECT_EQ(bits(l), bits(expected)) << raw;
    }
    probe.overrides = false;
    l = -0.0f;
    slot.process(l, r);
    EXPECT_EQ(bits(l), bits(-0.0f));  // -0 passes as it is

    // Every kind of value on either channel beside every kind on the other: the type sees, and the slot gives
    // back, the bits of the one-sample rule.
    const float kinds[] = {kNaN,  -kNaN, kInf,   -kInf,  32.0f, -32.0f, std::nextafter(32.0f, 64.0f), std::nextafter(-32.0f, -64.0f),
                           0.0f, -0.0f, 1e-40f, -1e-40f, 31.99f, -0.25f, 1e30f, -1e30f};
    // 16 kinds on each channel make 256 pairs, among them the neighbours just outside the bound
    // and subnormals. sanitizeSample is the reference, so one channel's value must not influence
    // how the other is cleaned.
    for (const float a : kinds)
        for (const float b : kinds) {
            l = a;
            r = b;
            slot.process(l, r);
            ASSERT_EQ(bits(probe.seenLeft), bits(kv25::sanitizeSample(a))) << a << " beside " << b;
            ASSERT_EQ(bits(probe.seenRight), bits(kv25::sanitizeSample(b))) << b << " beside " << a;
            ASSERT_EQ(bits(l), bits(kv25::sanitizeSample(a))) << a << " beside " << b;
            ASSERT_EQ(bits(r), bits(kv25::sanitizeSample(b))) << b << " beside " << a;
        }
}

TEST(EffectSlotProcess, TheProcessorSeesAFreshStartAfterAReset) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(48000.0);
    slot.configure(18, kv25::makeSlotSettings(18));
    for (int i = 0; i < 50; ++i) {
        float l = 0.3f, r = 0.2f;
        slot.process(l, r);
    }
    slot.reset();
    ProbeType& probe = slot.typeState<ProbeType>();
    float l = 0.7f, r = 0.1f;
    slot.process(l, r);
    // The type reads counter 0 during the call; the slot raises it to 1 and moves the position on
    // only after the type has run.
    EXPECT_EQ(probe.firstCounter, 0u);
    EXPECT_EQ(probe.atDelay0, 0.7f);
    EXPECT_EQ(probe.atDelay1, 0.0f);  // the older samples are hidden by the fill count
    EXPECT_EQ(slot.sampleCounter, 1u);
    EXPECT_EQ(slot.historyPos, 1);
}

TEST(EffectSlotProcess, HistoryFillStopsBelowTheRingLength) {
    SlotHarness h(8000.0);
    h.configure(31);  // common steps only: nothing feeds back into the ring
    const int32_t n = h.slot().historyLength();
    // Five samples more than the ring holds: the position wraps to 5, while the fill stops at n -
    // 1 and never reports the full length. At 8000 Hz n is 55208, which keeps the run short.
    h.run(kv25test::dc(n + 5, 0.25f));
    EXPECT_EQ(h.slot().historyFill, n - 1);
    EXPECT_EQ(h.slot().historyPos, 5);
    EXPECT_EQ(h.slot().readHistory(0, n - 1), 0.25f);  // clamped to n - 3, which is written
    // Four samples now count as written, delays 0 to 3. Delay 4 falls on a cell that still holds
    // 0.25, yet it must read as 0.
    h.slot().historyFill = 4;
    EXPECT_EQ(h.slot().readHistory(0, 3.0), 0.25f);
    EXPECT_EQ(h.slot().readHistory(0, 4.0), 0.0f);  // at the fill count: not written
}

TEST(EffectSlotProcess, EngineSetTypesMapTheirDescriptorEverySixteenthSample) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(48000.0);
    kv25::EffectSlotSettings s = kv25::makeSlotSettings(40);
    for (int i = 0; i < 16; ++i) s.controls[i] = 0.5f;
    slot.configure(40, s);
    EngineProbe& probe = slot.typeState<EngineProbe>();
    // EngineProbe notes updates only within reserved capacity, so this has to come before the
    // first sample.
    probe.updateAt.reserve(8);
    for (int i = 0; i < 64; ++i) {
        float l = 0.5f, r = kNaN;
        slot.process(l, r);
        EXPECT_EQ(l, 32.0f);  // the type's 1e9 is clamped
    }
    // 64 samples with an update on every sixteenth, beginning with the first, make 4.
    EXPECT_EQ(probe.updates, 4);
    EXPECT_EQ(probe.updateAt, (std::vector<int>{0, 16, 32, 48}));
    kv25::DescriptorValues expected;
    // The controls don't move during the run, so mapping their values now gives the same result as
    // at the last update, sample 48.
    kv25::mapDescriptor(slot.descriptor, slot.controlValues, slot.detailValues, expected);
    for (int i = 0; i < kv25::kMaxDescriptorItems; ++i) EXPECT_EQ(probe.last[i], expected[i]) << i;
    EXPECT_EQ(slot.historyPos, 64);  // the type writes the history, the slot advances it
    EXPECT_EQ(slot.historyFill, 64);
    EXPECT_EQ(slot.history[0][63], 0.5f);
}

TEST(EffectSlotProcess, EngineSetHistoryWrapsAtTheRingLength) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(8000.0);
    slot.configure(40, kv25::makeSlotSettings(40));
    const int32_t n = slot.historyLength();
    // Three samples past the ring length: the position wraps to 3, and the fill stays at n - 1 as
    // it does for classic types.
    for (int32_t i = 0; i < n + 3; ++i) {
        float l = 0.1f, r = 0.1f;
        slot.process(l, r);
    }
    EXPECT_EQ(slot.historyPos, 3);
    EXPECT_EQ(slot.historyFill, n - 1);
}

// Type 34 maps its controls through its descriptor like 35..55 and receives every item (29 in mode 6), so
// nothing reads past a 16-value array.
struct CircuitProbe {
    static constexpr int32_t kCode = 34;
    static constexpr const char* kName = "CircuitProbe";
    int updates = 0;
    kv25::DescriptorValues last{};
    void prepare(EffectSlot&, double) {}
    void reset(EffectSlot&) noexcept { updates = 0; }
    void configure(EffectSlot&, const kv25::SlotChange&) noexcept {}
    void update(EffectSlot&, const kv25::DescriptorValues& v) noexcept {
        ++updates;
        last = v;
    }
    void process(EffectSlot&, float&, float&) noexcept {}
    double tailSeconds(const EffectSlot&) const noexcept { return 0.0; }
};

const kv25::SlotTypeOps kCircuitRegistry[] = {kv25::slotTypeOps<CircuitProbe>()};

TEST(EffectSlotProcess, CircuitSetGetsItsWholeDescriptor) {
    EffectSlot slot(kCircuitRegistry);
    slot.prepare(48000.0);
    kv25::EffectSlotSettings s = kv25::makeSlotSettings(34);
    s.mode = 6;
    // Different levels for the two groups show where an item comes from: item 28, the last of 29,
    // follows detail 12 and so must be mapped from 0.75, not 0.25.
    for (int i = 0; i < 16; ++i) s.controls[i] = 0.25f;
    for (int j = 0; j < 16; ++j) s.details[j] = 0.75f;
    slot.configure(34, s);
    ASSERT_GT(slot.descriptor.count, 16);
    float l = 0.1f, r = 0.1f;
    // One sample suffices, as the descriptor is mapped on the first sample after a start.
    slot.process(l, r);
    const CircuitProbe& probe = slot.typeState<CircuitProbe>();
    EXPECT_EQ(probe.updates, 1);
    kv25::DescriptorValues expected;
    kv25::mapDescriptor(slot.descriptor, slot.controlValues, slot.detailValues, expected);
    for (int i = 0; i < kv25::kMaxDescriptorItems; ++i) EXPECT_EQ(probe.last[i], expected[i]) << i;
    EXPECT_EQ(probe.last[slot.descriptor.count - 1],
              kv25::mapDescriptorItem(slot.descriptor.items[slot.descriptor.count - 1], 0.75f));
}

TEST(EffectSlotProcess, UnbuiltEngineSetTypesPassTheSanitisedInput) {
    for (int32_t type : {34, 50, 55}) {
        SlotHarness h(48000.0, {});  // an empty registry: no type is built
        h.configure(type);
        // Input cleaning belongs to the slot, not to the type, so 40 becomes 32 and NaN becomes 0
        // even with nothing to process them. The envelope stays 0 since the followers aren't run
        // on this path.
        float l = 40.0f, r = kNaN;
        h.slot().process(l, r);
        EXPECT_EQ(l, 32.0f) << type;
        EXPECT_EQ(r, 0.0f) << type;
        EXPECT_EQ(h.slot().historyFill, 0) << type;  // the engine-set path writes no history of its own
        EXPECT_EQ(h.slot().inputEnvelope[0], 0.0f) << type;
    }
}

TEST(EffectSlotProcess, InputFollowersAttackAndRelease) {
    SlotHarness h(48000.0);
    h.configure(15);
    // 96 samples are one attack time constant of 2 ms, so the envelope reaches 1 - 1/e, about
    // 0.632.
    h.run(kv25test::dc(96, 1.0f));  // 2 ms
    EXPECT_NEAR(h.slot().inputEnvelope[0], 1.0 - std::exp(-1.0), 2e-3);
    h.run(kv25test::dc(48000, 1.0f));
    EXPECT_NEAR(h.slot().inputEnvelope[1], 1.0f, 1e-6);
    h.silence(1200);  // 25 ms: one time constant of the fast release
    EXPECT_NEAR(h.slot().inputEnvelope[1], std::exp(-1.0), 2e-3);
    SlotHarness slow(8000.0);
    slow.configure(15);
    slow.run(kv25test::dc(100, 1.0f));
    slow.silence(8000 * 14);  // 120 ms release: 1e-38 after about 10.5 s
    EXPECT_EQ(slow.slot().inputEnvelope[0], 0.0f);  // decayed to 0, not into subnormals
}

// Followers turned off rest at 0 and leave the output of a type that never reads them; turned on again they
// take up the input from 0. A ducked echo hears the difference: the switch is the host's promise.
TEST(EffectSlotProcess, InputFollowersCanBeTurnedOff) {
    const kv25test::Stereo in = kv25test::noise(4800, 0.8f, 5);
    // same says whether the two renders must match bit for bit; mode 5 of type 15 reads the
    // envelope for its ducking and so must differ.
    for (auto [type, mode, same] : {std::tuple{23, 1, true}, {15, 0, true}, {15, 5, false}}) {
        SlotHarness on(48000.0), off(48000.0);
        for (SlotHarness* h : {&on, &off}) {
            h->configure(type, mode);
            if (type != 15) continue;
            h->setControl(0, 20.0f);  // TIME: repeats well within the clip
            h->setControl(5, 80.0f);  // DUCK, heard in the ducked mode only
        }
        off.slot().setInputFollowers(false);
        const kv25test::Stereo a = on.run(in), b = off.run(in);
        int differing = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            differing += std::bit_cast<uint32_t>(a.left[i]) != std::bit_cast<uint32_t>(b.left[i]) ||
                         std::bit_cast<uint32_t>(a.right[i]) != std::bit_cast<uint32_t>(b.right[i]);
        EXPECT_EQ(differing == 0, same) << type << " mode " << mode;
        EXPECT_GT(on.slot().inputEnvelope[0], 0.1f) << type;
        on.slot().setInputFollowers(false);  // turned off mid-run, they drop to 0 at once
        EXPECT_EQ(on.slot().inputEnvelope[0], 0.0f) << type;
        EXPECT_EQ(on.slot().inputEnvelope[1], 0.0f) << type;
        EXPECT_EQ(off.slot().inputEnvelope[0], 0.0f) << type;
        EXPECT_EQ(off.slot().inputEnvelope[1], 0.0f) << type;
        off.slot().setInputFollowers(true);
        // Had the envelope kept an old level, it would end above 0.632 after these 96 samples.
        off.run(kv25test::dc(96, 1.0f));  // 2 ms of the slow attack from 0
        EXPECT_NEAR(off.slot().inputEnvelope[0], 1.0 - std::exp(-1.0), 2e-3) << type;
    }
}

// The hold rule runs with the input followers off too (as a host that never reads them has them).
TEST(EffectSlotProcess, HoldRuleFreezesTheHistory) {
    for (const bool followers : {true, false}) {
        SCOPED_TRACE(followers ? "followers on" : "followers off");
        SlotHarness h(48000.0);
        h.configure(21);
        h.slot().setInputFollowers(followers);
        h.setControl(0, 5.0f);  // SIZE 5 ms: a segment of 240 samples
        h.setControl(5, 1.0f);  // HOLD
        // With a segment of 240 samples, 481 samples of sound aren't yet enough to freeze; the
        // 482nd is.
        h.run(kv25test::noise(481, 0.5f, 9));
        EXPECT_FALSE(h.slot().freeze);  // 481 sounding samples, but the history holds only 480
        h.run(kv25test::noise(1, 0.5f, 9));
        ASSERT_TRUE(h.slot().freeze);
        const int32_t pos = h.slot().historyPos, fill = h.slot().historyFill;
        // freezeWrite remembers where recording stopped, and while frozen neither position nor
        // fill moves.
        EXPECT_EQ(h.slot().freezeWrite, pos);
        h.run(kv25test::noise(100, 0.5f, 10));
        EXPECT_EQ(h.slot().historyPos, pos);
        EXPECT_EQ(h.slot().historyFill, fill);
        h.setControl(5, 0.0f);
        h.silence(1);
        EXPECT_FALSE(h.slot().freeze);
        EXPECT_EQ(h.slot().freezeWrite, -1);
        // The first sample after the release is recorded again, so the position is one past the
        // place where the freeze began.
        EXPECT_EQ(h.slot().historyPos, pos + 1);

        // A silence of two segments (the release sample was silent too) keeps the count; a longer one starts it again.
        h.silence(479);
        h.setControl(5, 1.0f);
        // The release sample plus 479 make 480 silent samples, exactly two segments, so the
        // earlier count still stands and one sounding sample is enough to freeze.
        h.run(kv25test::noise(1, 0.5f, 12));
        EXPECT_TRUE(h.slot().freeze);
        h.setControl(5, 0.0f);
        // 481 silent samples are more than two segments, so the count starts over and needs 480
        // sounding samples again: 479 don't freeze, one more does.
        h.silence(481);
        h.setControl(5, 1.0f);
        h.run(kv25test::noise(479, 0.5f, 11));
        EXPECT_FALSE(h.slot().freeze);
        h.run(kv25test::noise(1, 0.5f, 11));
        EXPECT_TRUE(h.slot().freeze);  // two segments of sound, the history long since full enough
    }
}

TEST(EffectSlotReset, ReturnsTheRunningStateToItsStart) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(21);
    s.controls[0] = 80.0f;
    s.plateParameters[0] = 150.0f;
    h.apply();
    EffectSlot& slot = h.slot();
    // 500 samples are fewer than a control ramp of 1440 and a plate ramp of 720, so a glide
    // started by apply() is still under way when the reset comes and must end on its target.
    h.run(kv25test::noise(500, 0.5f, 2));
    // Marks several fields by hand, so that the checks below can't pass just because the run left
    // them at their start values.
    slot.meter = 3.0f;
    slot.freeze = true;
    slot.noiseSeed = 5;
    slot.lfoPhase = {0.1, 0.2, 0.3};
    slot.filterPairs[0].first.z1 = 1.0f;
    slot.descriptorCountdown = 7;
    slot.reset();
    EXPECT_EQ(slot.historyPos, 0);
    EXPECT_EQ(slot.historyFill, 0);
    EXPECT_EQ(slot.sampleCounter, 0u);
    EXPECT_EQ(slot.meter, 0.0f);
    EXPECT_FALSE(slot.freeze);
    EXPECT_EQ(slot.noiseSeed, 0x913724AFu);
    EXPECT_EQ(slot.freezeWrite, -1);
    EXPECT_EQ(slot.freezeCount, 0);
    EXPECT_EQ(slot.inputEnvelope[0], 0.0f);
    EXPECT_EQ(slot.inputEnvelope[1], 0.0f);
    EXPECT_EQ(slot.lfoPhase[2], 0.0);
    EXPECT_EQ(slot.filterPairs[0].first.z1, 0.0f);
    EXPECT_EQ(slot.descriptorCountdown, 0);
    EXPECT_EQ(slot.pitchTracker.note, 57.0f);
    // Control and plate values jump to the current settings: a reset clears running state but
    // keeps type and settings.
    EXPECT_EQ(slot.controlValues[0], 80.0f);
    EXPECT_EQ(slot.controlSmoothers[0].current(), 80.0f);
    EXPECT_FALSE(slot.controlSmoothers[0].isRamping());
    EXPECT_EQ(slot.plateValues[0], 150.0f);
    EXPECT_EQ(slot.plateSmoothers[0].current(), 150.0f);
    EXPECT_EQ(slot.type, 21);
    EXPECT_EQ(slot.settings.controls[0], 80.0f);
    // The ring keeps its contents (only the fill count hides them) and its length.
    EXPECT_EQ(slot.historyLength(), 331208);
    EXPECT_NE(slot.history[0][10], 0.0f);
}

TEST(EffectSlotReset, CallsEveryTypesReset) {
    EffectSlot slot(kProbeRegistry);
    slot.prepare(48000.0);
    const int before = slot.typeState<ProbeType>().resets;
    slot.configure(15, kv25::makeSlotSettings(15));  // a restart into a type that is not the probe
    // Exactly one more: the restart resets the probe too, though it is not the type being
    // selected, so it keeps no old state for later.
    EXPECT_EQ(slot.typeState<ProbeType>().resets, before + 1);
}

// Fill 1 after a reset: the current input at delay 0, the missing older tap reads 0.
TEST(EffectSlotHistory, ReadTable) {
    SlotHarness h(48000.0);
    h.configure(23);
    float l = 0.8f, r = -0.4f;
    h.slot().process(l, r);
    h.slot().historyPos = 0;  // read as the processor saw it, within the call
    const int32_t n = h.slot().historyLength();
    struct Case {
        int channel;
        double delay;
        float expected;
    };
    // Halfway to the missing tap gives 0.8 + (0 - 0.8) x 0.5 = 0.4. A finite delay below 0 is
    // clamped to 0, but NaN and both infinities give silence instead of being clamped. Channel 3
    // reads the right channel.
    const Case cases[] = {{0, 0.0, 0.8f}, {0, 0.5, 0.4f},          {0, 1.0, 0.0f},  {1, 0.0, -0.4f},
                          {0, -5.0, 0.8f}, {0, 1e12, 0.0f},        {0, kNaN, 0.0f}, {0, kInf, 0.0f},
                          {0, -kInf, 0.0f}, {0, double(n - 3), 0.0f}, {3, 0.0, -0.4f}};
    for (const Case& c : cases) EXPECT_EQ(h.slot().readHistory(c.channel, c.delay), c.expected) << c.delay;
}

TEST(EffectSlotHistory, LinearAndCubicReads) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(15);
    const float x[] = {0.1f, -0.7f, 0.3f, 0.9f, -0.2f, 0.5f};  // oldest first
    for (float v : x) {
        float l = v, r = v;
        h.slot().process(l, r);
    }
    h.slot().historyPos -= 1;  // as inside the call of the last sample
    // tap(k) = x[5 - k]
    auto tap = [&](int k) { return x[5 - k]; };
    // Written in the same order of operations as the read, which an exact comparison needs. For
    // delay 2.25: 0.9 + (0.3 - 0.9) x 0.25 = 0.75.
    auto linear = [&](int i, float f) { return tap(i) + (tap(i + 1) - tap(i)) * f; };
    EXPECT_EQ(h.slot().readHistory(0, 2.25), linear(2, 0.25f));
    s.highQuality = true;
    // A change of quality is no restart, so the six samples stay readable for the cubic reads.
    h.apply();
    EXPECT_EQ(h.slot().readHistory(0, 2.25), kv25::catmullRom(tap(1), tap(2), tap(3), tap(4), 0.25f));
    EXPECT_EQ(h.slot().readHistory(0, 0.4), linear(0, 0.4f));   // i = 0: linear
    EXPECT_EQ(h.slot().readHistory(0, 3.5), kv25::catmullRom(tap(2), tap(3), tap(4), tap(5), 0.5f));  // i + 2 = 5 < 6
    EXPECT_EQ(h.slot().readHistory(0, 4.5), linear(4, 0.5f));  // i + 2 = 6 reaches the fill: linear
    // The cubic passes through its samples and rounds like the stated form.
    EXPECT_EQ(h.slot().readHistory(0, 2.0), tap(2));
    // The four taps around delay 2.75 are -0.2, 0.9, 0.3 and -0.7. The formula is spelled out
    // instead of calling catmullRom, which pins down the rounding as well.
    const float ym1 = tap(1), y0 = tap(2), y1 = tap(3), y2 = tap(4), f = 0.75f;
    const float stated = y0 + 0.5f * f * ((y1 - ym1) + f * ((2 * ym1 - 5 * y0 + 4 * y1 - y2) + f * (3 * (y0 - y1) + y2 - ym1)));
    EXPECT_EQ(h.slot().readHistory(0, 2.75), stated);
}

// The batched reads (one channel each, or both) equal the single reads bit for bit in both qualities: every
// batch size, the ring's wrap and its last cell, below the fill, i = 0 (linear even in high quality), clamped
// and non-finite delays.
TEST(EffectSlotHistory, BatchedReadsEqualTheSingleReads) {
    // The low rate keeps the ring at 55208 cells, since all of them are filled again for each
    // quality.
    SlotHarness h(8000.0);
    kv25::EffectSlotSettings& s = h.configure(23);
    EffectSlot& slot = h.slot();
    const int32_t n = slot.historyLength();
    std::vector<double> delays = {0.0, 0.4, 1.0, 1.5, 2.25, 3.5, 4.999, double(n - 4) + 0.5, double(n - 3), 1e12,
                                  -2.0, -0.0, kNaN, kInf, -kInf};
    // Squares spread the delays from 0 up to about 33078 samples: dense near the write position,
    // sparse far back.
    for (int k = 0; k < 300; ++k) delays.push_back(0.37 * k * k);
    std::vector<int> channels(delays.size());
    // Gives channels in runs of three, 0 0 0 1 1 1, so that larger batches mix both.
    for (std::size_t k = 0; k < channels.size(); ++k) channels[k] = static_cast<int>((k * 7 / 3) % 2);
    struct Geometry {
        int32_t position, fill;
    };
    // Position and fill: a middle position, the first cells, where older taps wrap to the end of
    // the ring, the last two cells, and two short fills that hide most of the ring.
    const Geometry geometries[] = {{n / 2, n - 1}, {0, n - 1}, {2, n - 1}, {n - 1, n - 1}, {n - 2, n - 1}, {900, 60}, {5, 3}};
    for (bool highQuality : {false, true}) {
        s.highQuality = highQuality;
        h.apply();
        // Fills the ring directly, with a phase shift between the channels, so that a read from
        // the wrong channel or cell shows up.
        for (int ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < n; ++i) slot.history[ch][static_cast<std::size_t>(i)] = std::sin(0.37f * i + ch) * 0.9f;
        for (const Geometry& g : geometries) {
            slot.historyPos = g.position;
            slot.historyFill = g.fill;
            for (int size = 1; size <= EffectSlot::kHistoryBatch; ++size)
                for (std::size_t start = 0; start + size <= delays.size(); start += size) {
                    float out[EffectSlot::kHistoryBatch], left[EffectSlot::kHistoryBatch], right[EffectSlot::kHistoryBatch];
                    slot.readHistoryLanes(channels.data() + start, delays.data() + start, size, out);
                    slot.readHistoryPairs(delays.data() + start, size, left, right);
                    for (int k = 0; k < size; ++k) {
                        const double d = delays[start + k];
                        ASSERT_EQ(bits(out[k]), bits(slot.readHistory(channels[start + k], d)))
                            << highQuality << " " << g.position << " " << d;
                        ASSERT_EQ(bits(left[k]), bits(slot.readHistory(0, d))) << highQuality << " " << g.position << " " << d;
                        ASSERT_EQ(bits(right[k]), bits(slot.readHistory(1, d))) << highQuality << " " << g.position << " " << d;
                    }
                }
        }
    }
}

TEST(DelayLineRead, Table) {
    kv25::DelayLine line;
    EXPECT_EQ(line.readLinear(2.0), 0.0f);  // empty
    EXPECT_EQ(line.readCubic(2.0), 0.0f);
    line.resize(16);
    const float x[] = {0.5f, -0.25f, 0.75f, 1.0f, -1.0f};
    for (float v : x) line.write(v);
    // tap(d) = x[5 - d] for 1 <= d <= 5
    struct Case {
        double delay;
        bool cubic;
        float expected;
    };
    // Delays below 1 are clamped to 1, the newest sample. 1.25 gives -1 + 2 x 0.25 = -0.5, and 5.5
    // lies between the oldest sample 0.5 and an unwritten 0, which gives 0.25. At 4.5 the cubic
    // takes the missing tap as 0, where the slot's own history read falls back to linear.
    const Case cases[] = {
        {1.0, false, -1.0f},           {0.3, false, -1.0f},           {0.0, false, -1.0f},
        {1.25, false, -1.0f + 2.0f * 0.25f}, {1.0078125, false, -1.0f + 2.0f * 0.0078125f},
        {1.5, false, 0.0f},            {5.0, false, 0.5f},            {5.5, false, 0.25f},
        {6.0, false, 0.0f},            {kNaN, false, 0.0f},           {kInf, true, 0.0f},
        {1e12, false, 0.0f},           {-3.0, true, -1.0f},           {1.7, true, -1.0f + (1.0f - -1.0f) * 0.7f},
        {2.5, true, kv25::catmullRom(-1.0f, 1.0f, 0.75f, -0.25f, 0.5f)},
        {4.5, true, kv25::catmullRom(0.75f, -0.25f, 0.5f, 0.0f, 0.5f)},
        {1e12, true, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cubic ? line.readCubic(c.delay) : line.readLinear(c.delay), c.expected) << c.delay << " " << c.cubic;
    EXPECT_EQ(line.readCubic(1.7), line.readLinear(1.7));
}

TEST(DelayLineWrite, SanitisesAndSaturatesTheFill) {
    kv25::DelayLine line;
    // A negative length counts as 0, and a write into such a line does nothing, not even raise the
    // fill.
    line.resize(-3);
    EXPECT_EQ(line.length(), 0);
    line.write(0.5f);  // nothing to write into
    EXPECT_EQ(line.filled, 0);
    line.resize(8);
    line.write(kNaN);
    EXPECT_EQ(line.tap(1), 0.0f);
    line.write(100.0f);
    EXPECT_EQ(line.tap(1), 32.0f);
    line.write(-kInf);
    EXPECT_EQ(line.tap(1), 0.0f);
    for (int i = 0; i < 10; ++i) line.write(0.5f);  // 13 writes on 8 samples
    // The fill stops at the full length 8, unlike the slot's history, which stops one short. The
    // write index is 13 mod 8 = 5.
    EXPECT_EQ(line.filled, 8);
    EXPECT_EQ(line.writeIndex, 5);
    // Clearing hides the samples through the fill count instead of erasing them.
    line.clear();
    EXPECT_EQ(line.readLinear(1.0), 0.0f);
    EXPECT_EQ(line.buffer[0], 0.5f);  // contents stay
    kv25::writeTankLine(line, 100.0f);  // tank lines store as they are
    EXPECT_EQ(kv25::readTankLine(line, 1.0), 100.0f);
}

TEST(EffectSlotPitch, TracksTheNoteOfASine) {
    // Notes are counted in semitones with 440 Hz at 69: an octave down, 220 Hz, is 57. A slot
    // starts at 57 too, so 440 and 110 Hz show that the note moves.
    const std::pair<double, float> cases[] = {{220.0, 57.0f}, {440.0, 69.0f}, {110.0, 45.0f}};
    for (auto [hz, note] : cases) {
        EffectSlot slot;
        slot.prepare(48000.0);
        for (int i = 0; i < 48000 / 2; ++i) slot.trackPitch(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * i / 48000.0)));
        EXPECT_NEAR(slot.pitchTracker.note, note, 0.5f) << hz;
    }
    // The longest lag (150 at a decimated 6 kHz): a period of 149 decimated samples is found one lag later.
    EffectSlot low;
    low.prepare(48000.0);
    for (int i = 0; i < 48000; ++i) low.trackPitch(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * i / (149.0 * 8.0))));
    // 149 kept samples at 6000 Hz are a tone of about 40.27 Hz, which is note 27.60.
    EXPECT_NEAR(low.pitchTracker.note, 12.0 * std::log2(6000.0 / (149.0 * 440.0)) + 69.0, 0.01);

    EffectSlot quiet;
    quiet.prepare(48000.0);
    for (int i = 0; i < 48000; ++i) quiet.trackPitch(0.0f);
    EXPECT_EQ(quiet.pitchTracker.note, 57.0f);  // nothing qualifies: the note stays
}

// Every 8th sample is kept at 48 kHz: the first analysis sees kept sample 256 (input 2040), the next ones
// every 64 kept samples (input 2552, 3064). A tone that starts after the first finds its note at the second.
TEST(EffectSlotPitch, AnalysesEverySixtyFourthKeptSample) {
    EffectSlot slot;
    slot.prepare(48000.0);
    int i = 0;
    // Silence up to and including input 2040, so the first analysis finds nothing. The 256th kept
    // sample is input 255 x 8 = 2040.
    for (; i < 2041; ++i) slot.trackPitch(0.0f);
    EffectSlot early;
    early.prepare(48000.0);
    int k = 0;
    // Stops one sample short of the first analysis, so the note is still the starting 57 although
    // the tone has sounded all along.
    for (; k < 2040; ++k) early.trackPitch(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * k / 48000.0)));
    EXPECT_EQ(early.pitchTracker.note, 57.0f);
    early.trackPitch(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * k / 48000.0)));
    EXPECT_NEAR(early.pitchTracker.note, 69.0f, 0.5f);  // the ring is full at input 2040
    // The second analysis comes 64 x 8 = 512 inputs after the first, at 2552. By then 64 of the
    // last 256 kept samples carry the tone, which must be enough.
    for (; i < 2552; ++i) slot.trackPitch(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * i / 48000.0)));
    EXPECT_EQ(slot.pitchTracker.note, 57.0f);
    slot.trackPitch(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * i / 48000.0)));
    EXPECT_NEAR(slot.pitchTracker.note, 69.0f, 0.5f);
}

TEST(EffectSlotPrepare, AgainAtAnyRateEqualsAFreshSlot) {
    // Each render configures the same type and settings, which is no restart in itself, so
    // whatever an earlier render left behind has to be cleared by prepare.
    auto render = [](EffectSlot& slot) {
        kv25::EffectSlotSettings s = kv25::makeSlotSettings(15);
        slot.configure(15, s);
        std::vector<float> out;
        const kv25test::Stereo in = kv25test::noise(2000, 0.8f, 4);
        for (std::size_t i = 0; i < in.size(); ++i) {
            float l = in.left[i], r = in.right[i];
            slot.process(l, r);
            out.push_back(l);
            out.push_back(r);
        }
        return out;
    };
    EffectSlot fresh;
    fresh.prepare(48000.0);
    const std::vector<float> expected = render(fresh);
    EffectSlot again;
    again.prepare(48000.0);
    render(again);
    // Goes through a longer and a shorter history before returning to 48000 Hz, so state or sizes
    // left from another rate would change the output.
    again.prepare(48000.0);
    again.prepare(192000.0);
    again.prepare(8000.0);
    again.prepare(48000.0);
    EXPECT_TRUE(kv25test::bitEqual(render(again), expected));
    EXPECT_EQ(again.historyLength(), fresh.historyLength());
}

}  // namespace
