// The modern effects engine: pass-through before activation, the mix latches, the parameter mapping into the
// stages and slots (delay times, reverb decay, tones), the delay section's width, and the three mends: a
// non-finite mix target, the host rate, and a tail that survives a parameter update; the block path's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "effects/engine/ModernFxEngine.h"
#include "effects/types/EchoType.h"
#include "effects/types/EnsembleType.h"
#include "effects/types/SpaceType.h"
#include "parameters/ModulePins.h"
#include "UnitTestSignals.h"

namespace {

using kv25::ModernFxEngine;
using kv25::parameterId;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Rig {
    std::unique_ptr<ModernFxEngine> engine = std::make_unique<ModernFxEngine>();
    std::array<float, kv25::kParameterCount> p = kv25::parameterDefaults;
    double tempo = 120.0;

    explicit Rig(double rate = 48000.0) { engine->prepare(rate); }
    Rig& set(int id, float v) {
        p[static_cast<std::size_t>(id)] = v;
        engine->applyParameters(p.data(), tempo);
        return *this;
    }
    // One stereo sample.
    std::pair<float, float> step(float l, float r, float chorus = 0.0f, float dimension = 0.0f) {
        engine->processSample(l, r, chorus, dimension);
        return {l, r};
    }
    std::vector<float> impulse(int n, float amplitude = 1.0f) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) out.push_back(step(i == 0 ? amplitude : 0.0f, i == 0 ? amplitude : 0.0f).first);
        return out;
    }
};

bool bitEqual(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

TEST(ModernFxEngine, PassesInputThroughBitForBitUntilSomethingIsTurnedUp) {
    Rig rig;
    const float inputs[] = {0.25f, -1.5f, kNaN, std::numeric_limits<float>::infinity(), 1e-40f, 100.0f};
    for (float x : inputs) {
        const auto [l, r] = rig.step(x, -x);
        EXPECT_TRUE(bitEqual(l, x) && bitEqual(r, -x)) << x;
    }
    EXPECT_FALSE(rig.engine->activated());
    // Once any mix is non-zero the chain runs from then on, and a non-finite sample comes out as silence.
    rig.set(parameterId("REVERB MIX"), 1.0f);
    rig.step(0.1f, 0.1f);
    rig.set(parameterId("REVERB MIX"), 0.0f);
    EXPECT_TRUE(rig.engine->activated());
    const auto [l, r] = rig.step(kNaN, 0.5f);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    rig.engine->reset();
    EXPECT_FALSE(rig.engine->activated());
    EXPECT_TRUE(bitEqual(rig.step(kNaN, 0.5f).first, kNaN));
}

TEST(ModernFxEngine, ChorusMotionLatchesWhenItsSmoothedMixPassesTheThreshold) {
    struct Case {
        float motion;
        int latchedAt;  // the sample (1-based) whose mix first exceeds 1e-7 at 48 kHz
    };
    for (const Case c : {Case{0.001f, 1}, Case{0.0001f, 3}}) {
        Rig rig;
        for (int n = 1; n <= 4; ++n) {
            rig.step(0.0f, 0.0f, c.motion);
            EXPECT_TRUE(rig.engine->activated());
            EXPECT_EQ(rig.engine->latched(ModernFxEngine::kChorus), n >= c.latchedAt) << c.motion << " sample " << n;
            EXPECT_FALSE(rig.engine->latched(ModernFxEngine::kDimension));
        }
    }
}

TEST(ModernFxEngine, MixTargetsAreClampedAndANonFiniteTargetLeavesTheMixWhereItIs) {
    Rig rig;
    rig.set(parameterId("WARMIZER MIX"), 150.0f).set(parameterId("DELAY MIX"), -50.0f);
    for (int i = 0; i < 48000; ++i) rig.step(0.1f, 0.1f);
    EXPECT_NEAR(rig.engine->mixValue(ModernFxEngine::kWarmizer), 1.0, 1e-9);
    EXPECT_EQ(rig.engine->mixValue(ModernFxEngine::kDelay), 0.0);
    EXPECT_FALSE(rig.engine->latched(ModernFxEngine::kDelay));

    // A NaN mix parameter, then a NaN motion sample: the mixes stay finite and the chain is heard again.
    rig.set(parameterId("REVERB MIX"), kNaN);
    for (int i = 0; i < 100; ++i) rig.step(0.1f, 0.1f, kNaN, std::numeric_limits<float>::infinity());
    for (int s = 0; s < ModernFxEngine::kSections; ++s) EXPECT_TRUE(std::isfinite(rig.engine->mixValue(s))) << s;
    rig.set(parameterId("REVERB MIX"), 100.0f).set(parameterId("WARMIZER MIX"), 0.0f);
    double energy = 0.0;
    for (int i = 0; i < 9600; ++i) {
        const auto [l, r] = rig.step(i % 480 == 0 ? 1.0f : 0.0f, 0.0f);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        energy += static_cast<double>(l) * l + static_cast<double>(r) * r;
    }
    EXPECT_GT(energy, 1e-3);
    EXPECT_GT(rig.engine->mixValue(ModernFxEngine::kReverb), 0.9);
}

// Each section's mix follows its target through a 15 ms one-pole: 1 - 1/e of the way after 720 samples at
// 48 kHz; the two motion inputs add 0.35 of their value to the chorus and dimension targets.
TEST(ModernFxEngine, MixesGlideWithAFifteenMillisecondTimeConstant) {
    Rig rig;
    const float mixes[ModernFxEngine::kSections] = {10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f};
    const int ids[ModernFxEngine::kSections] = {parameterId("WARMIZER MIX"),  parameterId("ENSEMBLE MIX"),
                                                parameterId("CHORUS MIX"),    parameterId("DIMENSION MIX"),
                                                parameterId("DELAY MIX"),     parameterId("REVERB MIX")};
    for (int s = 0; s < ModernFxEngine::kSections; ++s) rig.set(ids[s], mixes[s]);
    for (int i = 0; i < 720; ++i) rig.step(0.0f, 0.0f, 0.4f, -0.2f);
    const double reached = 1.0 - std::exp(-1.0);
    for (int s = 0; s < ModernFxEngine::kSections; ++s) {
        const double target = mixes[s] * 0.01 + (s == ModernFxEngine::kChorus ? 0.14 : s == ModernFxEngine::kDimension ? -0.07 : 0.0);
        EXPECT_NEAR(rig.engine->mixValue(s), target * reached, 2e-4 * target) << "section " << s;
    }
}

// A mix that has settled on its target (at 8 kHz, where that takes a few thousand samples) glides again from 0
// after a reset, and toward a new target when a parameter or a motion input moves it (the motion alone too,
// while every mix rests).
TEST(ModernFxEngine, ASettledMixGlidesAgainAfterAResetOrANewTarget) {
    Rig rig(8000.0);
    const int ids[ModernFxEngine::kSections] = {parameterId("WARMIZER MIX"),  parameterId("ENSEMBLE MIX"),
                                                parameterId("CHORUS MIX"),    parameterId("DIMENSION MIX"),
                                                parameterId("DELAY MIX"),     parameterId("REVERB MIX")};
    for (int id : ids) rig.set(id, 50.0f);
    auto run = [&](int n, float chorus, float dimension = 0.2f) {
        for (int i = 0; i < n; ++i) rig.step(0.0f, 0.0f, chorus, dimension);
    };
    auto expectMixes = [&](const double (&expected)[ModernFxEngine::kSections], const char* when) {
        for (int s = 0; s < ModernFxEngine::kSections; ++s)
            EXPECT_NEAR(rig.engine->mixValue(s), expected[s], 2e-4 * expected[s]) << when << ", section " << s;
    };
    const double e = std::exp(-1.0);  // what is left of a step after one time constant (120 samples here)
    run(8000, 0.2f);
    expectMixes({0.5, 0.5, 0.57, 0.57, 0.5, 0.5}, "settled");
    rig.engine->reset();
    run(120, 0.2f);
    expectMixes({0.5 * (1 - e), 0.5 * (1 - e), 0.57 * (1 - e), 0.57 * (1 - e), 0.5 * (1 - e), 0.5 * (1 - e)}, "after a reset");
    run(8000, 0.2f);
    rig.set(parameterId("DELAY MIX"), 10.0f);
    run(120, 0.0f);
    expectMixes({0.5, 0.5, 0.5 + 0.07 * e, 0.57, 0.1 + 0.4 * e, 0.5}, "after new targets");
    // Settled again, then a motion input alone moves (no parameter update in between).
    run(8000, 0.0f);
    run(120, 0.3f);
    expectMixes({0.5, 0.5, 0.605 - 0.105 * e, 0.57, 0.1, 0.5}, "after the chorus motion moved");
    run(8000, 0.3f);
    run(120, 0.3f, 0.0f);
    expectMixes({0.5, 0.5, 0.605, 0.5 + 0.07 * e, 0.1, 0.5}, "after the dimension motion moved");
}

// A streaming motion input moves its mix every sample while the others rest: the moving mix follows the one-pole
// step by step (bit for bit, written out here), and the resting ones keep their bits, also across a parameter
// update that leaves their targets where they were.
TEST(ModernFxEngine, AMovingMixBesideRestingOnesFollowsItsStepsExactly) {
    Rig rig(8000.0);
    for (int id : {parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
                   parameterId("DIMENSION MIX"), parameterId("DELAY MIX"), parameterId("REVERB MIX")})
        rig.set(id, 50.0f);
    for (int i = 0; i < 8000; ++i) rig.step(0.0f, 0.0f, 0.2f, 0.2f);
    double resting[ModernFxEngine::kSections];
    for (int s = 0; s < ModernFxEngine::kSections; ++s) resting[s] = rig.engine->mixValue(s);
    double chorus = resting[ModernFxEngine::kChorus];
    const double c = rig.engine->mixCoefficient();
    for (int i = 0; i < 2000; ++i) {
        // Repeats of one motion value (every fourth pair of samples) must not stall the moving mix either.
        const float motion = i % 8 < 2 ? 0.2f : static_cast<float>(0.2 + 0.5 * std::sin(0.01 * i));
        if (i == 1000) rig.set(parameterId("DELAY WIDTH"), 30.0f);
        rig.step(0.1f, -0.1f, motion, 0.2f);
        const double t = std::clamp(motion * 0.35 + 50.0f * 0.01, 0.0, 1.0);
        chorus += (t - chorus) * c;
        ASSERT_EQ(std::bit_cast<uint64_t>(rig.engine->mixValue(ModernFxEngine::kChorus)), std::bit_cast<uint64_t>(chorus)) << i;
        for (int s : {0, 1, 3, 4, 5})
            ASSERT_EQ(std::bit_cast<uint64_t>(rig.engine->mixValue(s)), std::bit_cast<uint64_t>(resting[s])) << i << " section " << s;
    }
}

// Both motion inputs streaming move the chorus and dimension mixes together each sample. Every mix follows the
// one-pole step by step, bit for bit (written out here; a settled mix stepped again keeps its bits, so the
// model steps all six every sample): through motion targets below 0, above 1 and not finite, a motion mix held
// at a clamp beside a mix that glides after a parameter change, and the latches as the mixes round past the
// threshold.
TEST(ModernFxEngine, BothMovingMixesFollowTheirStepsExactly) {
    const float inf = std::numeric_limits<float>::infinity();
    const int ids[ModernFxEngine::kSections] = {parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
                                                parameterId("DIMENSION MIX"), parameterId("DELAY MIX"), parameterId("REVERB MIX")};
    float params[ModernFxEngine::kSections] = {0.0f, 0.0f, 30.0f, 0.0f, 0.0f, 40.0f};
    Rig rig(8000.0);
    for (int s = 0; s < ModernFxEngine::kSections; ++s) rig.set(ids[s], params[s]);
    double mix[ModernFxEngine::kSections] = {};
    bool latched[ModernFxEngine::kSections] = {};
    const double c = rig.engine->mixCoefficient();
    auto step = [&](float chorus, float dimension, int i) {
        rig.step(0.1f, -0.1f, chorus, dimension);
        for (int s = 0; s < ModernFxEngine::kSections; ++s) {
            double t = params[s] * 0.01;
            if (s == ModernFxEngine::kChorus) t = chorus * 0.35 + t;
            if (s == ModernFxEngine::kDimension) t = dimension * 0.35 + t;
            if (!std::isfinite(t)) t = mix[s];
            t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
            mix[s] += (t - mix[s]) * c;
            latched[s] = latched[s] || static_cast<float>(mix[s]) > 1e-7f;
            ASSERT_EQ(std::bit_cast<uint64_t>(rig.engine->mixValue(s)), std::bit_cast<uint64_t>(mix[s])) << i << " section " << s;
            ASSERT_EQ(rig.engine->latched(s), latched[s]) << i << " section " << s;
        }
    };
    for (int i = 0; i < 8000; ++i) step(0.0f, 0.0f, i);
    for (int i = 0; i < 3000; ++i) {
        float motion[2] = {static_cast<float>(2.5 * std::sin(0.003 * i)), static_cast<float>(1e-6 * (i % 50) - 0.4 * std::cos(0.002 * i))};
        if (i % 97 == 5) motion[0] = kNaN;
        if (i % 89 == 7) motion[1] = i % 2 == 0 ? inf : -inf;
        if (i >= 1000 && i < 1010) motion[0] = motion[1] = 0.0f;  // both at rest a while, then moving again
        step(motion[0], motion[1], i);
    }
    EXPECT_TRUE(latched[ModernFxEngine::kDimension]);
    // Both motions past the clamp: the two mixes settle at 1 while their inputs still change every sample.
    const auto clamped = [](int i) { return i % 2 == 0 ? 10.0f : 11.0f; };
    for (int i = 0; i < 6000; ++i) step(clamped(i), clamped(i), i);
    // The dimension mix glides to a new target at a steady motion beside the chorus mix held at its clamp.
    params[ModernFxEngine::kDimension] = 80.0f;
    rig.set(ids[ModernFxEngine::kDimension], params[ModernFxEngine::kDimension]);
    for (int i = 0; i < 3000; ++i) step(clamped(i), 0.0f, i);
    for (int i = 0; i < 6000; ++i) step(clamped(i), clamped(i), i);
    // The delay mix glides beside both motion mixes held at their clamps.
    params[ModernFxEngine::kDelay] = 70.0f;
    rig.set(ids[ModernFxEngine::kDelay], params[ModernFxEngine::kDelay]);
    for (int i = 0; i < 3000; ++i) step(clamped(i), clamped(i + 1), i);
    EXPECT_GT(mix[ModernFxEngine::kDelay], 0.6);
}

// The whole chain with every section on and both motion inputs moving, pinned.
TEST(ModernFxEngine, WholeChainOutputIsPinned) {
    Rig rig;
    for (int id : {parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
                   parameterId("DIMENSION MIX"), parameterId("DELAY MIX"), parameterId("REVERB MIX")})
        rig.set(id, 45.0f);
    rig.set(parameterId("CHORUS FEEDBACK"), 40.0f).set(parameterId("DELAY SYNC"), 0.0f).set(parameterId("DELAY LEFT MS"), 30.0f);
    uint64_t hash = kv25test::kHashSeed;
    for (int i = 0; i < 14400; ++i) {
        const float x = i < 2400 ? static_cast<float>(0.4 * std::sin(0.05 * i) + 0.2 * std::sin(0.31 * i)) : 0.0f;
        const auto [l, r] = rig.step(x, -0.5f * x, 0.1f * static_cast<float>(std::sin(0.001 * i)), 0.05f);
        for (float v : {l, r}) kv25test::hashSample(hash, v);
    }
    EXPECT_EQ(hash, 760707449395296901ull);
}

// The engine's slots keep no input followers: none of its types and modes reads them. Kept on in a second
// engine, they change no bit of the whole chain's output with every section on and a loud input.
TEST(ModernFxEngine, ItsSlotsNeedNoInputFollowers) {
    Rig lean, full;
    for (int k = 0; k < ModernFxEngine::kSlots; ++k) {
        EXPECT_FALSE(lean.engine->slot(k).inputFollowers()) << k;
        full.engine->slot(k).setInputFollowers(true);
    }
    for (Rig* rig : {&lean, &full})
        for (int id : {parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
                       parameterId("DIMENSION MIX"), parameterId("DELAY MIX"), parameterId("REVERB MIX")})
            rig->set(id, 70.0f);
    int differing = 0;
    for (int i = 0; i < 24000; ++i) {
        const float x = i < 12000 ? static_cast<float>(0.9 * std::sin(0.013 * i) * std::sin(0.0007 * i)) : 0.0f;
        const float motion = 0.2f * static_cast<float>(std::sin(0.0005 * i));
        const auto a = lean.step(x, -x, motion, -motion), b = full.step(x, -x, motion, -motion);
        differing += !bitEqual(a.first, b.first) || !bitEqual(a.second, b.second);
        if (i == 6000)
            for (int k = 0; k < ModernFxEngine::kSlots; ++k) {
                EXPECT_EQ(lean.engine->slot(k).inputEnvelope[0], 0.0f) << k;
                EXPECT_GT(full.engine->slot(k).inputEnvelope[0], 0.01f) << k;
            }
    }
    EXPECT_EQ(differing, 0);
}

// Each slot's sample taken directly as its type's gives the registry path's bits, through a burst and its decay
// with every control set as the engine sets it; asked for a type it does not hold, a slot takes the registry path.
TEST(ModernFxEngine, DirectSlotSamplesMatchTheRegistryPath) {
    using kv25::EffectSlot;
    using Direct = void (*)(EffectSlot&, float&, float&);
    const Direct ensemble = [](EffectSlot& s, float& l, float& r) { s.processAs<kv25::EnsembleType>(l, r); };
    const Direct echo = [](EffectSlot& s, float& l, float& r) { s.processAs<kv25::EchoType>(l, r); };
    const Direct space = [](EffectSlot& s, float& l, float& r) { s.processAs<kv25::SpaceType>(l, r); };
    const struct Case {
        int slot;
        Direct direct;
    } cases[] = {{ModernFxEngine::kEnsembleSlot, ensemble}, {ModernFxEngine::kDelayLeftSlot, echo},
                 {ModernFxEngine::kDelayRightSlot, echo},   {ModernFxEngine::kReverbSlot, space},
                 {ModernFxEngine::kReverbSlot, echo},       {ModernFxEngine::kEnsembleSlot, space}};
    for (const Case& c : cases) {
        Rig viaRegistry(32000.0), direct(32000.0);
        for (Rig* rig : {&viaRegistry, &direct})
            rig->set(parameterId("DELAY FEEDBACK"), 80.0f).set(parameterId("REVERB DECAY"), 70.0f).set(parameterId("ENSEMBLE DEPTH"), 90.0f);
        EffectSlot& a = viaRegistry.engine->slot(c.slot);
        EffectSlot& b = direct.engine->slot(c.slot);
        int differing = 0;
        float loudest = 0.0f;
        for (int i = 0; i < 16000; ++i) {
            const float x = i < 4000 ? static_cast<float>(0.8 * std::sin(0.011 * i) * std::sin(0.37 * i)) : 0.0f;
            float al = x, ar = -0.6f * x, bl = x, br = -0.6f * x;
            a.process(al, ar);
            c.direct(b, bl, br);
            differing += !bitEqual(al, bl) || !bitEqual(ar, br);
            if (i > 4000) loudest = std::max(loudest, std::fabs(al));
        }
        EXPECT_EQ(differing, 0) << c.slot;
        EXPECT_GT(loudest, 1e-4f) << c.slot;  // the comparison ran over a live tail, not silence
    }
}

// A slot's samples taken as blocks give the registry path's bits: blocks of odd sizes, a control ramping after a
// change between blocks, the followers on, a tempo-synced time, the shimmer mode's own path, and a slot asked for a
// type it does not hold.
TEST(ModernFxEngine, SlotBlocksMatchTheRegistryPath) {
    using kv25::EffectSlot;
    using Blocks = void (*)(EffectSlot&, float*, float*, int);
    const Blocks ensemble = [](EffectSlot& s, float* l, float* r, int n) { s.processBlockAs<kv25::EnsembleType>(l, r, n); };
    const Blocks echo = [](EffectSlot& s, float* l, float* r, int n) { s.processBlockAs<kv25::EchoType>(l, r, n); };
    const Blocks space = [](EffectSlot& s, float* l, float* r, int n) { s.processBlockAs<kv25::SpaceType>(l, r, n); };
    constexpr int kShimmer = 6;
    const struct Case {
        int slot;
        Blocks blocks;
        int mode;  // -1: as the engine sets it
        bool followers;
        bool synced = false;  // TIME from a tempo division
    } cases[] = {{ModernFxEngine::kEnsembleSlot, ensemble, -1, false}, {ModernFxEngine::kEnsembleSlot, ensemble, -1, true},
                 {ModernFxEngine::kDelayLeftSlot, echo, -1, false},    {ModernFxEngine::kDelayLeftSlot, echo, -1, false, true},
                 {ModernFxEngine::kReverbSlot, space, -1, false},      {ModernFxEngine::kReverbSlot, space, kShimmer, false},
                 {ModernFxEngine::kReverbSlot, echo, -1, false},       {ModernFxEngine::kEnsembleSlot, space, -1, false}};
    const int sizes[] = {1, 13, 32, 7, 64, 3};
    for (const Case& c : cases) {
        Rig viaRegistry(32000.0), byBlock(32000.0);
        for (Rig* rig : {&viaRegistry, &byBlock})
            rig->set(parameterId("DELAY FEEDBACK"), 80.0f).set(parameterId("REVERB DECAY"), 70.0f).set(parameterId("ENSEMBLE DEPTH"), 90.0f);
        EffectSlot& a = viaRegistry.engine->slot(c.slot);
        EffectSlot& b = byBlock.engine->slot(c.slot);
        auto reconfigure = [&c](EffectSlot& slot, int mode, float control0Scale) {
            kv25::EffectSlotSettings settings = slot.settings;
            if (mode >= 0) settings.mode = mode;
            settings.controls[0] *= control0Scale;
            settings.tempoSync = c.synced;
            settings.syncDivision = 5;
            settings.tempo = 100.0;
            slot.configure(slot.type, settings);
        };
        for (EffectSlot* slot : {&a, &b}) {
            reconfigure(*slot, c.mode, 1.0f);
            slot->setInputFollowers(c.followers);
        }
        int differing = 0, blocks = 0;
        float loudest = 0.0f;
        bool ramped = false;
        for (int start = 0; start < 16000; ++blocks) {
            if (!ramped && start >= 6000) {
                for (EffectSlot* slot : {&a, &b}) reconfigure(*slot, -1, 0.8f);
                ramped = true;
            }
            const int n = sizes[blocks % std::size(sizes)];
            std::vector<float> al(n), ar(n);
            for (int k = 0; k < n; ++k) {
                const int i = start + k;
                al[k] = i < 4000 || (i > 6000 && i < 7000) ? static_cast<float>(0.8 * std::sin(0.011 * i) * std::sin(0.37 * i)) : 0.0f;
                ar[k] = -0.6f * al[k];
            }
            std::vector<float> bl = al, br = ar;
            c.blocks(b, bl.data(), br.data(), n);
            for (int k = 0; k < n; ++k) {
                a.process(al[k], ar[k]);
                differing += !bitEqual(al[k], bl[k]) || !bitEqual(ar[k], br[k]);
                if (start + k > 7000) loudest = std::max(loudest, std::fabs(al[k]));
            }
            start += n;
        }
        EXPECT_EQ(differing, 0) << c.slot << " mode " << c.mode;
        EXPECT_GT(loudest, 1e-4f) << c.slot << " mode " << c.mode;  // compared over a live tail
        EXPECT_EQ(a.inputEnvelope[0], b.inputEnvelope[0]) << c.slot;
    }
}

// The delay pair taken as blocks gives its per-sample bits: every echo mode on each side, blocks of odd sizes, a
// control ramping on each side after a change between blocks, one side silent long enough for its gate to close, and a pair
// whose second slot holds another type. Then two tape echoes on mono inputs, as the engine runs them, both
// sounding but for short gaps, a long silence on one side and a stretch where the other turns stereo: their
// drifts and wow in step, apart (another flutter amount, or one slot run ahead on its own), the regeneration
// on, the repeat tone open, a delay shorter than a block, another drive and cross feed, no drive on one side or
// both, and a tiny input (the saturator's smallest steps).
TEST(ModernFxEngine, EchoPairBlocksMatchThePairSamples) {
    using kv25::EffectSlot;
    // Settings as (index, value) on both sides; a negative index -i sets i on the second side only.
    using Edits = std::vector<std::pair<int, float>>;
    struct Case {
        int modeA, modeB;
        int typeB;
        bool tapePair = false;  // both sides mono, sounding most of the time, TIME 20 and 27 ms unless set
        Edits details = {}, controls = {};
        int aheadB = 0;      // samples the second slot runs alone first
        float level = 1.0f;  // the input's level over samples 2500 .. 3999: tiny, or beyond the slot's limit
        bool synced = false;      // the first side's TIME from a tempo division, the tempo moving where TIME glides
        bool lowQuality = false;  // linear reads
        double rate = 16000.0;
        int length = 12000;
    };
    std::vector<Case> cases;
    for (int mode = 0; mode < 10; ++mode) cases.push_back({mode, (mode + 3) % 10, 15});
    cases.push_back({0, 0, 23});
    cases.push_back({0, 0, 15, true});
    cases.push_back({0, 0, 15, true, {{-5, 70.0f}}});                         // FLUTTER on the second side
    cases.push_back({0, 0, 15, true, {}, {}, 331});                           // drifts and phases apart
    cases.push_back({0, 0, 15, true, {{8, 40.0f}, {2, 20000.0f}}});           // REGEN, REPEAT TONE open
    cases.push_back({0, 0, 15, true, {{4, 12.0f}, {6, 30.0f}}, {{0, 1.2f}}}); // DRIVE, CROSS FEED, 19 samples
    cases.push_back({0, 0, 15, true, {}, {{3, 0.0f}}});                       // CHARACTER 0: no drive
    cases.push_back({0, 0, 15, true, {{-4, 6.0f}}, {{3, 0.0f}}});             // the second side alone driven
    cases.push_back({0, 0, 15, true, {}, {{3, 0.0f}, {-3, 70.0f}}, 57});      // the first side alone undriven
    cases.push_back({0, 0, 15, true, {}, {{1, 0.0f}}, 0, 1e-6f});             // no FEEDBACK, a quiet stretch
    cases.push_back({0, 0, 15, true, {}, {{1, 90.0f}}, 0, 80.0f});            // a loud stretch
    cases.push_back({.modeA = 0, .modeB = 0, .typeB = 15, .tapePair = true, .synced = true});
    cases.push_back({.modeA = 0, .modeB = 0, .typeB = 15, .tapePair = true, .lowQuality = true});
    cases.push_back({.modeA = 0, .modeB = 8, .typeB = 15, .tapePair = true});  // one tape echo
    cases.push_back({.modeA = 8, .modeB = 5, .typeB = 15, .tapePair = true});  // none
    // Past the ring's end: every read position wraps round.
    cases.push_back({.modeA = 0, .modeB = 0, .typeB = 15, .tapePair = true, .rate = 8000.0, .length = 60000});
    const int sizes[] = {1, 13, 32, 7, 64, 3};
    for (const Case& c : cases) {
        Rig bySample(c.rate), byBlock(c.rate);
        EffectSlot* slots[2][2];
        for (Rig* rig : {&bySample, &byBlock}) {
            rig->set(parameterId("DELAY FEEDBACK"), 70.0f).set(parameterId("DELAY SYNC"), 0.0f).set(parameterId("DELAY LEFT MS"), 20.0f);
            for (int k = 0; k < 2; ++k) {
                EffectSlot& slot = rig->engine->slot(ModernFxEngine::kDelayLeftSlot + k);
                kv25::EffectSlotSettings settings = slot.settings;
                settings.mode = k == 0 ? c.modeA : c.modeB;
                if (c.tapePair) settings.controls[0] = k == 0 ? 20.0f : 27.0f;
                settings.tempoSync = c.synced && k == 0;
                settings.highQuality = !c.lowQuality;
                settings.syncDivision = k == 0 ? 3 : 5;
                settings.tempo = 900.0;
                for (const auto& [edits, into] : {std::pair{&c.details, settings.details.data()}, std::pair{&c.controls, settings.controls.data()}})
                    for (const auto& [index, value] : *edits)
                        if (index >= 0 || k == 1) into[index < 0 ? -index : index] = value;
                slot.configure(k == 0 ? 15 : c.typeB, settings);
                slot.reset();
                slots[rig == &byBlock][k] = &slot;
            }
            for (int i = 0; i < c.aheadB; ++i) {
                float l = 0.3f, r = 0.3f;
                slots[rig == &byBlock][1]->process(l, r);
            }
        }
        int differing = 0, blocks = 0, glides = 0;
        float loudest = 0.0f;
        for (int start = 0; start < c.length; ++blocks) {
            // TIME (or the tempo) moves on the first side from sample 3000, on the second from 7000.
            for (; glides < 2 && start >= 3000 + 4000 * glides; ++glides)
                for (auto& pair : slots) {
                    EffectSlot& slot = *pair[glides];
                    kv25::EffectSlotSettings settings = slot.settings;
                    if (c.synced) {
                        settings.tempo *= 0.8;  // nothing ramps: the next block's first sample takes the new time
                    } else {
                        settings.controls[0] *= 1.3f;
                        if (c.tapePair) settings.details[4] += 3.0f;  // DRIVE too: the coefficients are taken again
                    }
                    slot.configure(slot.type, settings);
                }
            const int n = sizes[blocks % std::size(sizes)];
            std::vector<float> al(n), ar(n), bl(n), br(n);
            for (int k = 0; k < n; ++k) {
                const int i = start + k;
                const float level = i >= 2500 && i < 4000 ? c.level : 1.0f;
                const float x = level * static_cast<float>(0.7 * std::sin(0.013 * i) * std::sin(0.29 * i));
                if (c.tapePair) {
                    al[k] = ar[k] = (i < 4000 || i >= 4100) && (i < 8000 || i >= 10500) ? x : 0.0f;
                    bl[k] = i < 5000 || i >= 5040 ? -x : 0.0f;
                    br[k] = i < 11000 || i >= 11600 ? bl[k] : 0.5f * bl[k];
                    continue;
                }
                al[k] = ar[k] = i < 6000 ? x : 0.0f;  // the first side falls silent
                bl[k] = i < 2000 || i > 9000 ? -x : 0.0f;
                br[k] = 0.5f * bl[k];
            }
            std::vector<float> pal = al, par = ar, pbl = bl, pbr = br;
            kv25::EchoType::processPairBlock(*slots[1][0], pal.data(), par.data(), *slots[1][1], pbl.data(), pbr.data(), n);
            for (int k = 0; k < n; ++k) {
                kv25::EchoType::processPair(*slots[0][0], al[k], ar[k], *slots[0][1], bl[k], br[k]);
                differing += !bitEqual(al[k], pal[k]) || !bitEqual(ar[k], par[k]) || !bitEqual(bl[k], pbl[k]) || !bitEqual(br[k], pbr[k]);
                if (start + k > 6000) loudest = std::max(loudest, std::fabs(bl[k]) + std::fabs(al[k]));
            }
            start += n;
        }
        EXPECT_EQ(differing, 0) << "case " << &c - cases.data() << ": modes " << c.modeA << "/" << c.modeB << " type " << c.typeB;
        EXPECT_GT(loudest, 1e-4f) << "modes " << c.modeA << "/" << c.modeB;
    }
}

// The same at 44.1 kHz for a second, past the reverb lines' fill, with the reverb's size and tone and the
// delay's colour away from their defaults: pins the chain's full-ring reads as well.
TEST(ModernFxEngine, WholeChainPastTheLinesFillIsPinned) {
    Rig rig(44100.0);
    for (int id : {parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
                   parameterId("DIMENSION MIX"), parameterId("DELAY MIX"), parameterId("REVERB MIX")})
        rig.set(id, 60.0f);
    rig.set(parameterId("REVERB SIZE"), 80.0f).set(parameterId("REVERB TONE"), 30.0f).set(parameterId("DELAY COLOUR"), 70.0f);
    uint64_t hash = kv25test::kHashSeed;
    for (int i = 0; i < 44100; ++i) {
        const float x = i < 4410 ? static_cast<float>(0.3 * std::sin(0.07 * i) - 0.2 * std::sin(0.23 * i)) : 0.0f;
        const auto [l, r] = rig.step(x, 0.7f * x, 0.05f, 0.1f * static_cast<float>(std::sin(0.002 * i)));
        for (float v : {l, r}) kv25test::hashSample(hash, v);
    }
    EXPECT_EQ(hash, 6773684809723435251ull);
}

TEST(ModernFxEngine, DelayTimesFollowTheTempoDivisionsOrTheMilliseconds) {
    struct Case {
        float division;
        double tempo;
        float ms;
    };
    const Case cases[] = {{4.0f, 120.0, 500.0f},  {9.7f, 120.0, 1500.0f}, {-1.0f, 120.0, 62.5f},
                          {kNaN, 120.0, 62.5f},   {1e30f, 120.0, 62.5f},  {0.0f, 120.0, 62.5f},
                          {7.0f, 10.0, 9000.0f},  {4.0f, 1000.0, 150.0f}, {2.0f, 90.0, 333.33334f}};
    for (const Case& c : cases) {
        std::array<float, kv25::kParameterCount> p = kv25::parameterDefaults;
        p[parameterId("DELAY SYNC")] = 1.0f;
        p[parameterId("DELAY LEFT TIME")] = c.division;
        EXPECT_FLOAT_EQ(ModernFxEngine::delayTime(p.data(), c.tempo, false), c.ms) << c.division << " at " << c.tempo;
    }
    Rig rig;
    rig.set(parameterId("DELAY SYNC"), 1.0f).set(parameterId("DELAY LEFT TIME"), 4.0f).set(parameterId("DELAY RIGHT TIME"), 7.0f);
    rig.tempo = 10.0;
    rig.set(parameterId("DELAY SYNC"), 1.0f);
    EXPECT_EQ(rig.engine->slot(ModernFxEngine::kDelayLeftSlot).settings.controls[0], 3000.0f);  // 6000 ms, limited
    rig.tempo = 120.0;
    rig.set(parameterId("DELAY SYNC"), 0.5f).set(parameterId("DELAY LEFT MS"), 123.0f).set(parameterId("DELAY RIGHT MS"), 456.0f);
    EXPECT_EQ(rig.engine->slot(ModernFxEngine::kDelayLeftSlot).settings.controls[0], 123.0f);  // 0.5 is not on
    EXPECT_EQ(rig.engine->slot(ModernFxEngine::kDelayRightSlot).settings.controls[0], 456.0f);
}

TEST(ModernFxEngine, ParametersMapOntoTheSlotControls) {
    struct Case {
        int parameter;
        float value;
        int slot;
        int control;
        float expected;
    };
    const Case cases[] = {
        {parameterId("REVERB DECAY"), 0.0f, ModernFxEngine::kReverbSlot, 0, 0.3f},
        {parameterId("REVERB DECAY"), 100.0f, ModernFxEngine::kReverbSlot, 0, 12.3f},
        {parameterId("REVERB TONE"), 0.0f, ModernFxEngine::kReverbSlot, 2, 500.0f},
        {parameterId("REVERB TONE"), 100.0f, ModernFxEngine::kReverbSlot, 2, 15500.0f},
        {parameterId("REVERB SIZE"), 37.0f, ModernFxEngine::kReverbSlot, 1, 37.0f},
        {parameterId("DELAY COLOUR"), 0.0f, ModernFxEngine::kDelayLeftSlot, 2, 15000.0f},
        {parameterId("DELAY COLOUR"), 100.0f, ModernFxEngine::kDelayRightSlot, 2, 1080.0f},
        {parameterId("DELAY COLOUR"), 100.0f, ModernFxEngine::kDelayRightSlot, 3, 100.0f},
        {parameterId("DELAY FEEDBACK"), 100.0f, ModernFxEngine::kDelayLeftSlot, 1, 85.0f},
        {parameterId("ENSEMBLE RATE"), 0.0f, ModernFxEngine::kEnsembleSlot, 0, 0.03f},
        {parameterId("ENSEMBLE RATE"), 100.0f, ModernFxEngine::kEnsembleSlot, 0, 2.03f},
        {parameterId("ENSEMBLE DEPTH"), 50.0f, ModernFxEngine::kEnsembleSlot, 1, 4.0f},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.set(c.parameter, c.value);
        EXPECT_FLOAT_EQ(rig.engine->slot(c.slot).settings.controls[static_cast<std::size_t>(c.control)], c.expected)
            << c.parameter << " = " << c.value;
    }
    Rig rig;
    const kv25::EffectSlot& ensemble = rig.engine->slot(ModernFxEngine::kEnsembleSlot);
    EXPECT_EQ(ensemble.type, 23);
    EXPECT_EQ(ensemble.settings.mode, 1);
    EXPECT_FALSE(ensemble.settings.highQuality);
    EXPECT_EQ(ensemble.settings.controls[5], 3.0f);
    for (int s : {ModernFxEngine::kDelayLeftSlot, ModernFxEngine::kDelayRightSlot}) {
        EXPECT_EQ(rig.engine->slot(s).type, 15);
        EXPECT_EQ(rig.engine->slot(s).settings.mode, 0);
        EXPECT_TRUE(rig.engine->slot(s).settings.highQuality);
        EXPECT_EQ(rig.engine->slot(s).settings.controls[4], 0.0f);  // SPREAD
        EXPECT_EQ(rig.engine->slot(s).settings.controls[5], 0.0f);  // DUCK
    }
    const kv25::EffectSlot& reverb = rig.engine->slot(ModernFxEngine::kReverbSlot);
    EXPECT_EQ(reverb.type, 14);
    EXPECT_EQ(reverb.settings.mode, 1);
    EXPECT_TRUE(reverb.settings.highQuality);
    EXPECT_EQ(reverb.settings.controls[4], 100.0f);  // WIDTH
    EXPECT_EQ(reverb.settings.controls[8], 0.0f);    // DUCK
    for (int s = 0; s < ModernFxEngine::kSlots; ++s) EXPECT_EQ(rig.engine->slot(s).latencySamples(), 0);
}

TEST(ModernFxEngine, DelayWidthZeroMakesTheDelaySectionMono) {
    for (float width : {0.0f, 100.0f}) {
        Rig rig;
        rig.set(parameterId("DELAY SYNC"), 0.0f).set(parameterId("DELAY LEFT MS"), 10.0f).set(parameterId("DELAY RIGHT MS"), 20.0f);
        rig.set(parameterId("DELAY WIDTH"), width).set(parameterId("DELAY MIX"), 100.0f);
        for (int i = 0; i < 48000; ++i) rig.step(0.0f, 0.0f);  // the mix reaches 1
        bool mono = true;
        double left = 0.0, right = 0.0;
        for (int i = 0; i < 2400; ++i) {
            const auto [l, r] = rig.step(i == 0 ? 1.0f : 0.0f, 0.0f);
            mono = mono && l == r;
            if (i > 0) left += std::fabs(l), right += std::fabs(r);
        }
        EXPECT_EQ(mono, width == 0.0f);
        EXPECT_GT(left, 0.1);
        if (width == 100.0f) {
            EXPECT_LT(right, 1e-6 * left);  // slot 1 (the left input) only on the left
        }
    }
}

TEST(ModernFxEngine, ADelayTailSurvivesAParameterUpdate) {
    auto run = [](bool updateMidway) {
        Rig rig;
        rig.set(parameterId("DELAY SYNC"), 0.0f).set(parameterId("DELAY MIX"), 100.0f).set(parameterId("REVERB MIX"), 40.0f);
        std::vector<float> out;
        for (int i = 0; i < 96000; ++i) {
            if (updateMidway && i == 30000) rig.engine->applyParameters(rig.p.data(), rig.tempo);
            out.push_back(rig.step(i == 0 ? 1.0f : 0.0f, 0.0f).first);
        }
        return out;
    };
    const std::vector<float> plain = run(false), updated = run(true);
    double late = 0.0;
    for (std::size_t i = 30000; i < plain.size(); ++i) {
        ASSERT_TRUE(bitEqual(plain[i], updated[i])) << i;
        late += std::fabs(plain[i]);
    }
    EXPECT_GT(late, 1e-3);  // there is a tail to survive
}

// The block path gives the per-sample path's bits: blocks of odd sizes, the chain waking and the motion mixes
// latching mid-block (the chorus before the dimension, then the other way after a reset), tiny mixes that latch
// a few samples into a block, parameter changes and a reset between blocks, a non-finite input, a live tail.
TEST(ModernFxEngine, TheBlockPathMatchesTheSamplePathBitForBit) {
    // At 8 kHz the other mixes settle within a few thousand samples, and the motion mixes then step on their own.
    for (const double rate : {48000.0, 8000.0}) {
        Rig bySample(rate), byBlock(rate);
        constexpr int kLength = 20000;
        const auto input = [](int i) {
            if (i == 4321) return kNaN;
            const bool on = i < 9000 || (i > 13000 && i < 15000);
            return on ? static_cast<float>(0.5 * std::sin(0.031 * i) * std::sin(0.0013 * i + 0.4)) : 0.0f;
        };
        const auto chorus = [](int i) {
            if (i == 9500) return kNaN;
            if (i >= 16000 && i < 16010) return std::numeric_limits<float>::infinity();
            if ((i >= 1000 && i < 6000) || i >= 9050) return 0.2f * static_cast<float>(std::sin(0.002 * i));
            return i >= 6000 && i < 8000 ? 0.1f : 0.0f;  // held: its mix settles
        };
        const auto dimension = [](int i) {
            return (i >= 1100 && i < 8000) || i >= 8517 ? -0.15f * static_cast<float>(std::cos(0.003 * i)) : 0.0f;
        };
        struct Change {
            int at;  // applied at the first block starting there or later
            int id;  // -1: a reset
            float value;
        };
        const Change changes[] = {
            // Small enough to pass the latch level only some samples into a block, each section at its own.
            {1500, parameterId("WARMIZER MIX"), 0.002f}, {1500, parameterId("ENSEMBLE MIX"), 0.0005f},
            {1500, parameterId("DELAY MIX"), 0.0002f},   {1500, parameterId("REVERB MIX"), 0.00015f},
            {3000, parameterId("WARMIZER MIX"), 40.0f},  {3000, parameterId("ENSEMBLE MIX"), 50.0f},
            {3000, parameterId("CHORUS MIX"), 45.0f},    {3000, parameterId("DIMENSION MIX"), 55.0f},
            {3000, parameterId("DELAY MIX"), 60.0f},     {3000, parameterId("REVERB MIX"), 70.0f},
            {3000, parameterId("CHORUS FEEDBACK"), 40.0f}, {3000, parameterId("DELAY SYNC"), 0.0f},
            {3000, parameterId("DELAY LEFT MS"), 30.0f}, {3000, parameterId("REVERB DECAY"), 80.0f},
            {5000, parameterId("CHORUS RATE"), 3.0f},    {5500, parameterId("DIMENSION RATE"), 1.5f},  // the LFOs glide
            {8000, -1, 0.0f},  // a reset
            {8000, parameterId("CHORUS MIX"), 0.0f},     {8000, parameterId("DIMENSION MIX"), 0.0f},
            {12000, parameterId("DELAY WIDTH"), 0.0f},   {12000, parameterId("REVERB SIZE"), 20.0f},
            {12000, parameterId("DELAY FEEDBACK"), 90.0f}};
        const int sizes[] = {1, 7, 32, 33, 64, 5, 100, 31, 2, 17};
        std::size_t next = 0;
        int differing = 0, blocks = 0, latchesDiffering = 0;
        double late = 0.0;
        for (int start = 0; start < kLength; ++blocks) {
            for (; next < std::size(changes) && changes[next].at <= start; ++next) {
                for (Rig* rig : {&bySample, &byBlock}) {
                    if (changes[next].id < 0) rig->engine->reset();
                    else rig->set(changes[next].id, changes[next].value);
                }
            }
            const int n = std::min(sizes[blocks % std::size(sizes)], kLength - start);
            std::vector<float> l(n), r(n), c(n), d(n);
            for (int k = 0; k < n; ++k) {
                l[k] = input(start + k);
                r[k] = -0.7f * input(start + k + 3);
                c[k] = chorus(start + k);
                d[k] = dimension(start + k);
            }
            std::vector<float> bl = l, br = r;
            byBlock.engine->processBlock(bl.data(), br.data(), c.data(), d.data(), n);
            for (int k = 0; k < n; ++k) {
                const auto [sl, sr] = bySample.step(l[k], r[k], c[k], d[k]);
                differing += !bitEqual(sl, bl[k]) || !bitEqual(sr, br[k]);
                if (start + k > 15000) late += std::fabs(sl);
            }
            for (int s = 0; s < ModernFxEngine::kSections; ++s)
                latchesDiffering += bySample.engine->latched(s) != byBlock.engine->latched(s);
            latchesDiffering += bySample.engine->activated() != byBlock.engine->activated();
            start += n;
        }
        EXPECT_EQ(differing, 0) << rate;
        EXPECT_EQ(latchesDiffering, 0) << rate;
        EXPECT_GT(late, 1.0) << rate;  // the comparison ran over a live tail
    }
}

TEST(ModernFxEngine, TheHostRateIsSanitisedOnce) {
    struct Case {
        double rate;
        double expected;
    };
    for (const Case c : {Case{0.0, 8000.0}, Case{-44100.0, 8000.0}, Case{std::nan(""), 48000.0},
                         Case{std::numeric_limits<double>::infinity(), 48000.0}, Case{1e9, 384000.0}, Case{44100.0, 44100.0}}) {
        Rig rig(c.rate);
        for (int s = 0; s < ModernFxEngine::kSlots; ++s) EXPECT_EQ(rig.engine->slot(s).sampleRate, c.expected) << c.rate;
        EXPECT_DOUBLE_EQ(rig.engine->mixCoefficient(), 1.0 - std::exp(-1.0 / (c.expected * 0.015))) << c.rate;
        EXPECT_EQ(rig.engine->warmizer().sampleRate(), c.expected);
        rig.set(parameterId("CHORUS MIX"), 50.0f).set(parameterId("REVERB MIX"), 50.0f);
        for (int i = 0; i < 256; ++i) {
            const auto [l, r] = rig.step(0.5f, -0.5f);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << c.rate;
        }
    }
}

}  // namespace
