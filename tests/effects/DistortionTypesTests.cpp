// The Fuzz, Lo-Fi and granular Buffer slot types: the bias reference, the circuit path, oversampling against
// aliasing, quantised levels and held-sample images, stutter and reverse loops, the hold, and the longest
// synced segment inside the history ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "ClassicTypesTestSupport.h"
#include "effects/units/DriveCircuits.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

constexpr double kRate = 48000.0;
constexpr int kFuzz = 19, kLoFi = 20, kBuffer = 21;

// ---- Fuzz --------------------------------------------------------------------------------------------------

TEST(FuzzType, SilenceStaysSilentWhateverTheBias) {
    for (int mode = 0; mode < 4; ++mode)
        for (float bias : {-100.0f, 40.0f, 100.0f}) {
            SlotHarness h(kRate);
            h.configure(kFuzz, mode);
            h.setControl(2, bias);
            const Stereo out = h.silence(2000);
            EXPECT_EQ(kv25test::peakOf(out.left, 0, out.size()), 0.0) << mode << " " << bias;
        }
}

TEST(FuzzType, CircuitPathIsTheCalibratedCurveTimesItsMakeup) {
    const Stereo in = kv25test::sine(2000, kRate, 220.0, 0.8f);
    std::vector<float> reference;
    for (auto [mode, variant] : {std::pair{0, 0}, std::pair{3, 2}, std::pair{1, 1}}) {
        SlotHarness h(kRate);
        kv25::EffectSlotSettings& s = h.configure(kFuzz, mode);
        s.fuzzVariant = variant;
        s.fuzzCircuit = 3;
        s.fuzzCircuitFlag = true;
        s.fuzzCircuitDrive = 12.0f;
        h.apply();
        h.setControl(1, 20000.0f);  // tone filter out
        const Stereo out = h.run(in);
        if (reference.empty()) {
            reference = out.left;
            const float gain = kv25::circuitMakeupGain(12.0f, 3, true);
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(out.left[i], gain * kv25::circuitDrive(in.left[i], 12.0f, 3)) << i;
        } else {
            EXPECT_EQ(out.left, reference) << "mode " << mode << " variant " << variant;  // mode and variant unused
        }
    }
}

TEST(FuzzType, OversamplingLowersTheAliases) {
    // A hard-clipped 5 kHz sine: its 7th harmonic (35 kHz) folds to 13 kHz at 48 kHz.
    auto aliasDb = [](bool hq) {
        SlotHarness h(kRate);
        kv25::EffectSlotSettings& s = h.configure(kFuzz, 1);
        s.highQuality = hq;
        h.apply();
        h.setControl(0, 30.0f);
        h.setControl(1, 20000.0f);
        h.setControl(3, 0.0f);
        const Stereo out = h.run(kv25test::sine(12000, kRate, 5000.0, 0.5f));
        return kv25test::toneDb(out.left, 4000, 8000, kRate, 13000.0) - kv25test::toneDb(out.left, 4000, 8000, kRate, 5000.0);
    };
    EXPECT_LT(aliasDb(true), aliasDb(false) - 6.0);
}

TEST(FuzzType, FuzzShaperSmallSignalGain) {
    // tanh(4 v)(0.65 + 0.35 tanh(2 |v|)) is 2.6 v for small v; the output stage takes 0.75 of it.
    SlotHarness h(kRate);
    h.configure(kFuzz, 0);
    h.setControl(0, 0.0f);
    h.setControl(1, 20000.0f);
    h.setControl(2, 0.0f);
    h.setControl(3, 0.0f);
    const Stereo in = kv25test::sine(24000, kRate, 1000.0, 0.001f);
    const Stereo out = h.run(in);
    const double gain = kv25test::rmsOf(out.left, 12000, 24000) / kv25test::rmsOf(in.left, 12000, 24000);
    EXPECT_NEAR(kv25test::toDb(gain), kv25test::toDb(0.75 * 2.6), 0.03);  // the 20 kHz tone filter and the 12 Hz DC leak barely touch 1 kHz
}

TEST(FuzzType, SagLowersTheDriveAsTheInputRises) {
    auto gainDb = [](float sag) {
        SlotHarness h(kRate);
        h.configure(kFuzz, 1);  // hard clip, kept below the clip: v = a x
        h.setControl(0, 0.0f);
        h.setControl(1, 20000.0f);
        h.setControl(2, 0.0f);
        h.setControl(3, sag);
        const Stereo in = kv25test::sine(24000, kRate, 1000.0, 0.4f);
        const Stereo out = h.run(in);
        return kv25test::toDb(kv25test::rmsOf(out.left, 12000, 24000) / kv25test::rmsOf(in.left, 12000, 24000));
    };
    EXPECT_NEAR(gainDb(0.0f), kv25test::toDb(0.75), 0.1);  // the output stage's 0.75
    // SAG 100 divides the drive by 1 + 2.5 e, the slow follower e sitting near the 0.4 peak: about half.
    EXPECT_NEAR(gainDb(100.0f) - gainDb(0.0f), kv25test::toDb(1.0 / (1.0 + 2.5 * 0.39)), 0.3);
}

TEST(FuzzType, FolderAtZeroDriveIsNearlyLinearForSmallSignals) {
    SlotHarness h(kRate);
    kv25::EffectSlotSettings& s = h.configure(kFuzz, 0);
    s.fuzzVariant = 1;
    h.apply();
    h.setControl(0, 0.0f);
    h.setControl(1, 20000.0f);
    h.setControl(2, 0.0f);
    h.setControl(3, 0.0f);
    const Stereo in = kv25test::sine(9600, kRate, 1000.0, 0.01f);
    const Stereo out = h.run(in);
    // 10 sin(0.1 x) is x to within x^2 / 600 for small x.
    EXPECT_NEAR(kv25test::toDb(kv25test::rmsOf(out.left, 4800, 9600) / kv25test::rmsOf(in.left, 4800, 9600)), 0.0, 0.05);
}

// ---- Lo-Fi -------------------------------------------------------------------------------------------------

// Lo-fi without hiss and with the tone filter wide open.
SlotHarness& cleanLoFi(SlotHarness& h, int mode) {
    h.configure(kLoFi, mode);
    h.setControl(3, 0.0f);
    h.setControl(5, 20000.0f);
    return h;
}

TEST(LoFiType, BitDepthGivesItsDistinctLevels) {
    for (auto [bits, levels] : {std::pair{2, 5}, std::pair{4, 17}}) {
        SlotHarness h(kRate);
        cleanLoFi(h, 0);
        h.setControl(0, static_cast<float>(bits));
        h.setControl(1, 1000.0f);  // hold 48 samples: the tone filter settles on each held value
        const Stereo out = h.run(kv25test::sine(48000, kRate, 3.0, 1.2f));
        std::set<long> seen;
        for (int i = 47; i < 48000; i += 48) seen.insert(std::lround(out.left[static_cast<std::size_t>(i)] * 1000.0));
        const double m = std::ldexp(1.0, bits - 1);
        for (long v : seen) EXPECT_NEAR(std::remainder(v / 1000.0 * m, 1.0), 0.0, 2e-3) << v;  // multiples of 1/m
        EXPECT_EQ(static_cast<int>(seen.size()), levels) << bits;
    }
}

TEST(LoFiType, HeldSamplesMirrorTheToneAroundTheReducedRate) {
    auto imageDb = [](float reducedRate) {
        SlotHarness h(kRate);
        cleanLoFi(h, 1);
        h.setControl(1, reducedRate);
        const Stereo out = h.run(kv25test::sine(12000, kRate, 3000.0, 0.5f));
        return kv25test::toneDb(out.left, 4000, 8000, kRate, 9000.0) - kv25test::toneDb(out.left, 4000, 8000, kRate, 3000.0);
    };
    // Held for four samples (12 kHz): images at 12 - 3 = 9 kHz under the hold's sinc (about -9.5 dB) and the tone.
    EXPECT_GT(imageDb(12000.0f), -20.0);
    EXPECT_LT(imageDb(48000.0f), -60.0);  // refreshed every sample: no image
}

TEST(LoFiType, HissHasItsLevel) {
    SlotHarness h(kRate);
    cleanLoFi(h, 0);
    h.setControl(3, 100.0f);  // uniform draws in -1..1 times 0.03
    const Stereo out = h.silence(48000);
    const double rms = kv25test::rmsOf(out.left, 4800, 48000);
    EXPECT_NEAR(rms, 0.03 / std::sqrt(3.0), 0.003);  // the wide-open tone filter takes off a little
    EXPECT_NE(out.left, out.right);                  // each channel draws its own
}

TEST(LoFiType, WithoutNoiseSilenceEndsInExactSilence) {
    for (int mode : {0, 1, 2, 4}) {
        SlotHarness h(kRate);
        cleanLoFi(h, mode);
        h.run(kv25test::noise(4800, 0.5f, 2));
        h.silence(static_cast<int>(0.1 * kRate));
        const Stereo out = h.silence(1000);
        EXPECT_EQ(kv25test::peakOf(out.left, 0, out.size()) + kv25test::peakOf(out.right, 0, out.size()), 0.0) << mode;
    }
}

// ---- Buffer ------------------------------------------------------------------------------------------------

SlotHarness& loop(SlotHarness& h, int mode, float sizeMs) {
    h.configure(kBuffer, mode);
    h.setControl(0, sizeMs);
    h.setControl(6, 0.0f);  // no feedback: the history holds the input itself
    return h;
}

TEST(BufferType, StutterRepeatsEachCaptureFourTimes) {
    SlotHarness h(kRate);
    loop(h, 1, 100.0f);
    const int seg = 4800;
    const Stereo in = kv25test::noise(12 * seg, 0.5f, 3);
    const Stereo out = h.run(in);
    // Cycle 2 starts at 8 segments: each of its four segments plays the input from 6 segments on.
    for (int k = 0; k < 4; ++k)
        for (int w = 400; w < seg - 400; w += 7)
            ASSERT_EQ(out.left[static_cast<std::size_t>(8 * seg + k * seg + w)], in.left[static_cast<std::size_t>(6 * seg + w)])
                << k << " " << w;
}

TEST(BufferType, ReverseModePlaysEachSegmentBackwards) {
    SlotHarness h(kRate);
    loop(h, 3, 100.0f);
    const int seg = 4800;
    const Stereo in = kv25test::noise(6 * seg, 0.5f, 4);
    const Stereo out = h.run(in);
    const int t0 = 4 * seg;  // a segment start
    for (int c = 400; c < seg - 400; c += 7)
        ASSERT_EQ(out.left[static_cast<std::size_t>(t0 + c)], in.left[static_cast<std::size_t>(t0 - seg - c)]) << c;
}

TEST(BufferType, FreezeHoldsTheBufferWhateverComesIn) {
    auto render = [](unsigned seed) {
        SlotHarness h(kRate);
        loop(h, 5, 50.0f);
        h.setControl(5, 1.0f);  // HOLD: engages once two segments of sound are in
        h.run(kv25test::noise(24000, 0.5f, 1));
        EXPECT_TRUE(h.slot().freeze);
        return h.run(kv25test::noise(9600, 0.5f, seed));
    };
    const Stereo a = render(2), b = render(3);
    EXPECT_TRUE(kv25test::bitEqual(a, b));
    const int seg = 2400;
    for (int i = 400; i + seg < 9600; i += 11)
        if (i % seg > 100 && i % seg < seg - 100) ASSERT_EQ(a.left[static_cast<std::size_t>(i)], a.left[static_cast<std::size_t>(i + seg)]) << i;
    EXPECT_GT(kv25test::rmsOf(a.left, 0, 9600), 0.05);
}

TEST(BufferType, GrainsPlayAtTheirPitchAndSpeedFromTheirOwnChannel) {
    struct Case {
        int mode;
        float pitch, speed;
        double expected;
    };
    const Case cases[] = {{0, 12.0f, 1.0f, 1000.0}, {0, -12.0f, 1.0f, 250.0}, {4, 0.0f, 0.5f, 250.0}, {4, 0.0f, -1.0f, 500.0}};
    for (const Case& c : cases) {
        SlotHarness h(kRate);
        loop(h, c.mode, 100.0f);
        h.setControl(1, c.pitch);
        h.setControl(3, 0.0f);
        h.setControl(4, c.speed);
        Stereo in = kv25test::sine(48000, kRate, 500.0, 0.5f);
        std::fill(in.right.begin(), in.right.end(), 0.0f);
        const Stereo out = h.run(in);
        // Within 2 %: each grain's window blurs the line a little.
        EXPECT_NEAR(kv25test::peakFrequency(out.left, 24000, 24000, kRate, c.expected) / c.expected, 1.0, 0.02)
            << c.mode << " " << c.pitch << " " << c.speed;
        EXPECT_EQ(kv25test::peakOf(out.right, 0, out.size()), 0.0) << c.mode;  // the right history is silent
    }
}

TEST(BufferType, LongestSyncedSegmentStillReadsInsideTheHistory) {
    // 20 BPM, one beat: a 3 s segment, more than the 6.9 s history holds for stutter's six segments; the
    // segment is cut to what the ring allows, and every repeat reads real input.
    const double rate = 8000.0;
    SlotHarness h(rate);
    kv25::EffectSlotSettings& s = loop(h, 1, 100.0f).settings();
    s.tempoSync = true;
    s.tempo = 20.0;
    s.syncDivision = 12;
    h.apply();
    h.slot().reset();
    const int ring = h.slot().historyLength();
    const int seg = (ring - 3) / 6 - 1;
    ASSERT_LT(seg, static_cast<int>(3.0 * rate));
    const Stereo in = kv25test::noise(12 * seg, 0.5f, 5);
    const Stereo out = h.run(in);
    for (int k = 0; k < 4; ++k)
        for (int w = 400; w < seg - 400; w += 37) {
            const float expected = in.left[static_cast<std::size_t>(6 * seg + w)];
            ASSERT_EQ(out.left[static_cast<std::size_t>(8 * seg + k * seg + w)], expected) << k << " " << w;
        }
}

}  // namespace
