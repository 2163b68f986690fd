// The echo against renders taken from an earlier form of its code, whose saturator ran its operations in their
// first order and whose tape wow took the library sine. Later forms may regroup the same operations or take a
// sine from another deterministic library; this holds them to within a tiny share of the signal's peak over
// seconds of modulated, driven, regenerating repeats. Set KV25_WRITE_ECHO_REFERENCE=1 to write the renders anew
// (only from code whose output is to become the reference).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReferenceRender.h"
#include "SlotHarness.h"
#include "effects/units/AntialiasedTanh.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

constexpr double kRate = 24000.0;
constexpr int kBlock = 64;
constexpr int kKeepEvery = 10;

struct Case {
    const char* name;
    int mode;
    float spread;  // 0: the channels run alike on a mono input
    float feedback;
};

// Tape (wow, flutter, drive with a bias) on a stereo and on a mono input, and the bucket brigade's motion.
const Case kCases[] = {{"tape", 0, 20.0f, 85.0f}, {"tape_mono", 0, 0.0f, 85.0f}, {"bbd", 1, 20.0f, 95.0f}};

std::vector<float> render(const Case& c) {
    SlotHarness h(kRate);
    kv25::EffectSlotSettings& s = h.configure(15, c.mode);
    s.highQuality = true;
    s.controls[0] = 120.0f;    // TIME
    s.controls[1] = c.feedback;  // FEEDBACK
    s.controls[3] = 70.0f;     // CHARACTER
    s.controls[4] = c.spread;  // SPREAD
    s.details[0] = c.spread == 0.0f ? 0.0f : 1.5f;  // MOTION DEPTH (it parts the channels)
    s.details[1] = 2.0f;       // MOTION RATE
    s.details[4] = 9.0f;       // DRIVE
    s.details[5] = 60.0f;      // FLUTTER
    s.details[6] = 30.0f;      // CROSS FEED
    s.details[8] = 40.0f;      // REGEN
    s.details[9] = 200.0f;     // RISE
    h.apply();
    h.slot().reset();
    Stereo in = kv25test::concat(kv25test::noise(h.samples(0.4), 0.5f, 91), Stereo(static_cast<std::size_t>(h.samples(2.6))));
    if (c.spread == 0.0f) in.right = in.left;
    return kv25test::keptBlocks(h.run(in), kBlock, kKeepEvery);
}

std::string referencePath(const Case& c) { return std::string(KV25_TEST_DATA_DIR) + "/echo_" + c.name + ".f32"; }

TEST(EchoReference, StaysWithinATinyShareOfTheEarlierRender) {
    const bool write = std::getenv("KV25_WRITE_ECHO_REFERENCE") != nullptr;
    for (const Case& c : kCases) kv25test::expectNearReference(render(c), referencePath(c), write, c.name, 2 * kBlock);
}

// The regrouped saturator beside the first form, sample by sample through gain and bias changes (which its
// cached scale must follow), the tiny-step branch (held inputs) and inputs far into the flat part of the curve.
TEST(ChainedTanh, StaysFarWithinAFloatStepOfTheFirstForm) {
    struct Setting {
        double gain, bias;
    };
    const Setting settings[] = {{1.5, 0.0}, {4.0, 0.12}, {8.0, 0.12}, {8.0, 0.3}, {2.0, 0.0}, {2.0, -0.2}};
    kv25::TanhIntegralCache first;
    kv25::ChainedTanhCache chained;
    double previous = 0.0, worst = 0.0;
    int held = 0;
    for (int i = 0; i < 24000; ++i) {
        const Setting& s = settings[static_cast<std::size_t>(i / 4000)];
        double x = 0.9 * std::sin(0.0123 * i) + 0.3 * std::sin(0.77 * i) + (i % 997 == 0 ? 4.0 : 0.0);
        if (i % 500 < 20) x = previous;  // held: the step falls below the quotient's threshold
        held += x == previous;
        const double a = kv25::antialiasedTanh(x, previous, s.gain, s.bias, first);
        const double b = kv25::antialiasedTanhChained(x, previous, s.gain, s.bias, chained);
        ASSERT_TRUE(std::isfinite(b)) << i;
        worst = std::max(worst, std::fabs(a - b) / std::max(1.0, std::fabs(a)));
        previous = x;
    }
    EXPECT_GT(held, 900);
    EXPECT_LE(worst, 1e-10);  // measured 2.3e-12; a float step is 6e-8

    // Held inputs whose k x + bias stays the same while the gain or the bias moves: the output follows the gain.
    const Setting steps[] = {{2.0, 0.12}, {4.0, 0.12}, {4.0, 0.12}, {2.0, 0.12}, {2.0, 0.0}, {4.0, 0.0}};
    kv25::TanhIntegralCache heldFirst;
    kv25::ChainedTanhCache heldChained;
    for (const Setting& s : steps) {
        const double x = 0.8 / s.gain;
        const double a = kv25::antialiasedTanh(x, x, s.gain, s.bias, heldFirst);
        EXPECT_NEAR(kv25::antialiasedTanhChained(x, x, s.gain, s.bias, heldChained), a, 1e-12) << s.gain << " " << s.bias;
    }
}

}  // namespace
