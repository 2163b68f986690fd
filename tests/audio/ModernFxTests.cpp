// Modern FX through the host: the bit-exact bypass, the resets on "Enhanced" and "Preset reset", the pin key
// table, the latency report, preparation before the first block, and a render at three rates whose tail decays
// to exact silence.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ModuleFixture.h"
#include "effects/engine/PlusModernFx.h"
#include "parameters/ModulePins.h"

namespace {

constexpr const char* kModernFx = "BKW Korvel2Plus Modern FX";
using kv25::modernFxModule;
using kv25::pinId;
constexpr int kInL = pinId(modernFxModule, "Original L"), kInR = pinId(modernFxModule, "Original R");
constexpr int kDryL = pinId(modernFxModule, "Dry L"), kDryR = pinId(modernFxModule, "Dry R");
constexpr int kEnhanced = pinId(modernFxModule, "Enhanced"), kTempo = pinId(modernFxModule, "Tempo");
constexpr int kOutL = pinId(modernFxModule, "L out"), kOutR = pinId(modernFxModule, "R out");
constexpr int kChorusMotion = pinId(modernFxModule, "Chorus motion");
constexpr int kDimensionMotion = pinId(modernFxModule, "Dimension motion");
constexpr int kPresetReset = pinId(modernFxModule, "Preset reset");
constexpr int kBlock = 64;

int parameterNumber(std::string_view name) {
    for (int j = 0; j < kv25::kParameterCount; ++j)
        if (kv25::parameterTable[static_cast<std::size_t>(j)].name == name) return j;
    ADD_FAILURE() << name;
    return -1;
}
int parameterPin(std::string_view name) { return kv25::parameterPinId(modernFxModule, parameterNumber(name)); }

class FxRig {
public:
    explicit FxRig(float rate = 48000.0f) : m_(createModule(kModernFx, rate, kBlock)) {
        for (int pin : {kInL, kInR, kDryL, kDryR, kChorusMotion, kDimensionMotion}) m_->setStreaming(0, pin, true);
        m_->setFloat(0, kTempo, 120.0f);
    }
    kvhost::AudioModule& module() { return *m_; }
    FxRig& set(std::string_view parameter, float v) {
        m_->setFloat(0, parameterPin(parameter), v);
        return *this;
    }
    FxRig& pin(int id, float v) {
        m_->setFloat(0, id, v);
        return *this;
    }
    // A block of the input f(n) on both channels (the dry pins carry noise that must not matter).
    template <typename F>
    std::vector<float> block(F f, std::vector<float>* right = nullptr) {
        for (int i = 0; i < kBlock; ++i) {
            const int64_t n = m_->time() + i;
            m_->input(kInL)[i] = f(n);
            m_->input(kInR)[i] = -0.5f * f(n);
            m_->input(kDryL)[i] = static_cast<float>((n * 7919) % 13) - 6.0f;
            m_->input(kDryR)[i] = 3.0f;
            m_->input(kChorusMotion)[i] = 0.0f;
            m_->input(kDimensionMotion)[i] = 0.0f;
        }
        m_->process(kBlock);
        if (right) right->assign(m_->output(kOutR), m_->output(kOutR) + kBlock);
        return {m_->output(kOutL), m_->output(kOutL) + kBlock};
    }

private:
    std::unique_ptr<kvhost::AudioModule> m_;
};

float signal(int64_t n) { return static_cast<float>(0.4 * std::sin(0.013 * static_cast<double>(n)) + ((n % 37) == 0 ? 0.3 : 0.0)); }
float silence(int64_t) { return 0.0f; }

TEST(ModernFx, EnhancedOffCopiesTheOriginalInputsBitForBit) {
    FxRig rig;
    rig.pin(kEnhanced, 0.0f).set("REVERB MIX", 80.0f).set("DELAY MIX", 60.0f).set("CHORUS MIX", 50.0f);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), 1e-42f, -0.0f, 1e30f};
    for (int b = 0; b < 20; ++b) {
        std::vector<float> right;
        const int64_t start = rig.module().time();
        const std::vector<float> left = rig.block([&](int64_t n) { return n % 50 == 7 ? odd[(n / 50) % 4] : signal(n); }, &right);
        for (int i = 0; i < kBlock; ++i) {
            const int64_t n = start + i;
            const float x = n % 50 == 7 ? odd[(n / 50) % 4] : signal(n);
            ASSERT_EQ(std::bit_cast<uint32_t>(left[static_cast<std::size_t>(i)]), std::bit_cast<uint32_t>(x)) << n;
            ASSERT_EQ(std::bit_cast<uint32_t>(right[static_cast<std::size_t>(i)]), std::bit_cast<uint32_t>(-0.5f * x)) << n;
        }
    }
    EXPECT_EQ(rig.module().latency(), 0);
}

// A delay tail is running; `restart` sends something to the module; afterwards silence in gives exact silence
// out when the engine was reset, a repeat when it was not.
double tailAfter(const std::function<void(FxRig&)>& restart) {
    FxRig rig;
    rig.pin(kEnhanced, 1.0f).set("DELAY SYNC", 0.0f).set("DELAY LEFT MS", 100.0f).set("DELAY MIX", 100.0f);
    for (int b = 0; b < 40; ++b) rig.block(silence);  // the mix reaches 1
    rig.block([&](int64_t n) { return n == rig.module().time() ? 1.0f : 0.0f; });
    restart(rig);
    double energy = 0.0;
    for (int b = 0; b < 150; ++b)
        for (float y : rig.block(silence)) energy += std::fabs(y);
    return energy;
}

TEST(ModernFx, EnhancedAgainOrANewPresetResetStopsTheTails) {
    EXPECT_GT(tailAfter([](FxRig&) {}), 0.1);
    EXPECT_EQ(tailAfter([](FxRig& r) { r.pin(kEnhanced, 1.0f); }), 0.0);  // the value it already has
    EXPECT_EQ(tailAfter([](FxRig& r) { r.module().setInt(0, kPresetReset, 5); }), 0.0);
    EXPECT_GT(tailAfter([](FxRig& r) { r.module().setInt(0, kPresetReset, 0); }), 0.1);  // unchanged: no reset
    EXPECT_GT(tailAfter([](FxRig& r) { r.set("DELAY FEEDBACK", 30.0f); }), 0.1);        // parameters keep the tail
}

TEST(ModernFx, EnhancedAtExactlyOneHalfProcessesWithNoLatency) {
    FxRig rig;
    rig.pin(kEnhanced, 0.5f).set("WARMIZER MIX", 100.0f);
    bool changed = false;
    for (int b = 0; b < 20; ++b) {
        const int64_t start = rig.module().time();
        const std::vector<float> out = rig.block(signal);
        for (int i = 0; i < kBlock; ++i) changed = changed || out[static_cast<std::size_t>(i)] != signal(start + i);
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(rig.module().latency(), 0);
    rig.pin(kEnhanced, 1.0f);
    rig.block(signal);
    EXPECT_EQ(rig.module().latency(), 0);
}

// The chain is prepared when the module opens at a known rate: its first block, every section on and signal in,
// allocates nothing and already sounds the chain.
TEST(ModernFx, FirstBlockWithEverySectionOnAllocatesNothing) {
    for (float rate : {44100.0f, 96000.0f}) {
        FxRig rig(rate);
        rig.pin(kEnhanced, 1.0f);
        for (const char* mix : {"WARMIZER MIX", "ENSEMBLE MIX", "CHORUS MIX", "DIMENSION MIX", "DELAY MIX", "REVERB MIX"})
            rig.set(mix, 100.0f);
        const std::size_t before = kv25test::moduleAllocationCount();
        const std::vector<float> out = rig.block(signal);
        EXPECT_EQ(kv25test::moduleAllocationCount() - before, 0u) << rate;
        bool changed = false;
        for (int i = 0; i < kBlock; ++i) changed = changed || out[static_cast<std::size_t>(i)] != signal(i);
        EXPECT_TRUE(changed) << rate;
    }
}

TEST(ModernFx, PinKeysMapOntoTheManifestIds) {
    struct Case {
        int key, id;
    };
    const Case cases[] = {{-1, -1}, {0, 0}, {3, 3}, {4, 4}, {5, 5}, {9, 9}, {10, 39}, {11, -1}, {100, -1}, {151, -1},
                          {152, 10}, {166, 24}, {180, 38}, {181, -1}, {222, -1}};
    for (const Case& c : cases) EXPECT_EQ(modernFxPinId(c.key), c.id) << c.key;
    EXPECT_EQ(modernFxPinId(10), kPresetReset);
    EXPECT_EQ(modernFxPinId(100 + parameterNumber("WARMIZER HEAT")), parameterPin("WARMIZER HEAT"));
    EXPECT_EQ(modernFxPinId(100 + parameterNumber("DELAY RIGHT MS")), parameterPin("DELAY RIGHT MS"));
}

// A second of a plucked chord with every section up, then silence: finite throughout and exactly silent once
// the tails have ended, at three rates.
TEST(ModernFx, WholeChainRenderIsFiniteAndItsTailEndsInSilence) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        FxRig rig(rate);
        rig.pin(kEnhanced, 1.0f).set("WARMIZER MIX", 60.0f).set("ENSEMBLE MIX", 50.0f).set("CHORUS MIX", 40.0f);
        rig.set("DIMENSION MIX", 40.0f).set("DELAY MIX", 35.0f).set("REVERB MIX", 35.0f).set("REVERB DECAY", 20.0f);
        const int64_t toneEnd = static_cast<int64_t>(rate);
        auto chord = [&](int64_t n) {
            if (n >= toneEnd) return 0.0f;
            const double t = static_cast<double>(n) / rate;
            const double env = std::exp(-4.0 * t);
            return static_cast<float>(env * 0.3 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) + std::sin(2 * M_PI * 329.6 * t)));
        };
        double peak = 0.0;
        int64_t lastSound = 0;
        const int64_t total = static_cast<int64_t>(rate * 6.5);
        while (rig.module().time() < total) {
            std::vector<float> right;
            const int64_t start = rig.module().time();
            const std::vector<float> left = rig.block(chord, &right);
            for (int i = 0; i < kBlock; ++i) {
                ASSERT_TRUE(std::isfinite(left[static_cast<std::size_t>(i)]) && std::isfinite(right[static_cast<std::size_t>(i)])) << rate;
                const double a = std::max(std::fabs(left[static_cast<std::size_t>(i)]), std::fabs(right[static_cast<std::size_t>(i)]));
                peak = std::max(peak, a);
                if (a != 0.0) lastSound = start + i;
            }
        }
        EXPECT_GT(peak, 0.1) << rate;
        EXPECT_LT(peak, 4.0) << rate;
        // The tails (1.0 s of reverb, the repeats) end in exact silence well before the render does.
        EXPECT_LT(lastSound, total - static_cast<int64_t>(rate)) << rate;
        EXPECT_GT(lastSound, toneEnd) << rate;
    }
}

}  // namespace
