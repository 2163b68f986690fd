// The Pitch slot type: bit-exact pass-through, measured shift and harmony ratios, scale-degree intervals
// (negative steps included), the detune voices and the crystal mode's extra voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ClassicTypesTestSupport.h"
#include "dsp/SincResampler.h"
#include "effects/types/PitchType.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

constexpr double kRate = 48000.0;
constexpr int kPitch = 16;

// A delay-line shifter's output consists of lines at f + k / T, T the window's sweep period, under an envelope
// centred on the shifted pitch; with a whole number of input periods per window one line
// sits exactly on the shifted pitch; with a multiple of four (500 Hz: 32 in 64 ms) the two (or four, in high
// quality) taps of the cross-fade are in phase and that line is the strongest, so the spectral peak measures
// the ratio itself.
constexpr double kTone = 500.0;
constexpr float kWindowMs = 64.0f;

// The output's frequency near `expected`, measured over the last quarter second of half a second.
double measured(const std::vector<float>& out, double expected) {
    return kv25test::peakFrequency(out, 12000, 12000, kRate, expected);
}

TEST(PitchType, ShiftZeroAndIdleDetunePassTheInputBitExact) {
    SlotHarness h(kRate);
    const Stereo in = kv25test::noise(4000, 0.8f, 5);
    h.configure(kPitch, 0);
    h.setControl(0, 0.0f);
    EXPECT_TRUE(kv25test::bitEqual(h.run(in), in));
    h.configure(kPitch, 4);  // default details: nothing but DETUNE could move it
    h.setControl(2, 0.0f);
    EXPECT_TRUE(kv25test::bitEqual(h.run(in), in));
}

TEST(PitchType, ShifterRatiosHoldAcrossTheRange) {
    const Stereo in = kv25test::sine(24000, kRate, kTone, 0.5f);
    for (float shift : {-24.0f, -12.0f, -5.0f, 0.5f, 7.0f, 12.0f, 19.0f, 24.0f}) {
        for (bool hq : {false, true}) {
            SlotHarness h(kRate);
            kv25::EffectSlotSettings& s = h.configure(kPitch, 0);
            s.highQuality = hq;
            h.apply();
            h.setControl(0, shift);
            h.setControl(3, kWindowMs);
            const Stereo out = h.run(in);
            const double expected = kTone * std::exp2(shift / 12.0);
            EXPECT_NEAR(measured(out.left, expected) / expected, 1.0, 0.005) << shift << (hq ? " hq" : "");
            EXPECT_NEAR(measured(out.right, expected) / expected, 1.0, 0.005) << shift << (hq ? " hq" : "");
        }
    }
}

TEST(PitchType, HarmonyVoicesSitAtTheirIntervalsPannedLeftToRight) {
    const Stereo in = kv25test::sine(24000, kRate, kTone, 0.5f);
    {
        SlotHarness h(kRate);
        h.configure(kPitch, 1);  // chromatic: SHIFT x (voice + 1)
        h.setControl(0, 5.0f);
        h.setControl(1, 2.0f);
        h.setControl(3, kWindowMs);
        const Stereo out = h.run(in);
        // Voice 0 leans left (0.75 against 0.25), voice 1 right.
        const double v0 = kTone * std::exp2(5.0 / 12.0), v1 = kTone * std::exp2(10.0 / 12.0);
        EXPECT_NEAR(measured(out.left, v0) / v0, 1.0, 0.005);
        EXPECT_NEAR(measured(out.right, v1) / v1, 1.0, 0.005);
        EXPECT_NEAR(kv25test::toneDb(out.left, 12000, 12000, kRate, v0) - kv25test::toneDb(out.left, 12000, 12000, kRate, v1),
                    20.0 * std::log10(3.0), 1.0);
    }
    {
        SlotHarness h(kRate);
        h.configure(kPitch, 3);  // octaver: -12, -24, +12, +24
        h.setControl(1, 4.0f);
        h.setControl(3, kWindowMs);
        const Stereo out = h.run(in);
        for (double st : {-12.0, -24.0, 12.0, 24.0}) {
            const double f = kTone * std::exp2(st / 12.0);
            EXPECT_NEAR(measured(out.left, f) / f, 1.0, 0.005) << st;
        }
        // Panned from left to right: the -12 voice is louder on the left, the +24 voice on the right.
        const double low = kTone / 2.0, high = kTone * 4.0;
        EXPECT_GT(kv25test::toneDb(out.left, 12000, 12000, kRate, low), kv25test::toneDb(out.right, 12000, 12000, kRate, low) + 3.0);
        EXPECT_GT(kv25test::toneDb(out.right, 12000, 12000, kRate, high), kv25test::toneDb(out.left, 12000, 12000, kRate, high) + 3.0);
    }
}

TEST(PitchType, DiatonicHarmonyFollowsTheTrackedNote) {
    // E4 in, C major, two steps up: G4 on the first voice and B4 on the second.
    const Stereo in = kv25test::sine(24000, kRate, 329.6276, 0.5f);
    SlotHarness h(kRate);
    h.configure(kPitch, 2);
    h.setControl(0, 2.0f);
    h.setControl(1, 2.0f);
    const Stereo out = h.run(in);
    EXPECT_NEAR(h.slot().pitchTracker.note, 64.0f, 0.3f);
    EXPECT_NEAR(measured(out.left, 391.9954) / 391.9954, 1.0, 0.005);
    EXPECT_NEAR(measured(out.right, 493.8833) / 493.8833, 1.0, 0.005);
}

// STEPS, ROOT or SCALE moved while the tracked note holds, or the note moved (E4 to G4) under the same
// controls: the voices move to the new intervals.
TEST(PitchType, DiatonicHarmonyFollowsItsControlsAndTheNoteMovedMidRun) {
    struct Case {
        int control;  // -1: the input moves to G4 instead
        float value;
    };
    const Stereo e4 = kv25test::sine(24000, kRate, 329.6276, 0.5f);  // C major, two steps up: G4 first
    const Stereo g4 = kv25test::sine(24000, kRate, 391.9954, 0.5f);  // then B4
    for (const Case& c : {Case{0, 3.0f}, Case{4, 4.0f}, Case{5, 1.0f}, Case{-1, 0.0f}}) {
        SlotHarness h(kRate);
        h.configure(kPitch, 2);
        h.setControl(0, 2.0f);
        h.setControl(1, 2.0f);
        h.run(e4);
        const float before = kv25::diatonicInterval(h.slot(), 0);
        if (c.control >= 0) h.setControl(c.control, c.value);
        const Stereo& in = c.control >= 0 ? e4 : g4;
        const Stereo out = h.run(in);
        const float after = kv25::diatonicInterval(h.slot(), 0);
        ASSERT_NE(after, before) << "control " << c.control;
        const double f = (c.control >= 0 ? 329.6276 : 391.9954) * std::exp2(after / 12.0);
        EXPECT_NEAR(measured(out.left, f) / f, 1.0, 0.005) << "control " << c.control;
    }
}

TEST(PitchType, DiatonicIntervalsIncludingStepsBelowTheLowestDegree) {
    struct Case {
        float note, steps, root, scale;
        int voice;
        float interval;
    };
    const Case cases[] = {
        {64, 2, 0, 0, 0, 3},       // E to G
        {64, 2, 0, 0, 1, 7},       // E to B
        {64, -1, 0, 0, 0, -2},     // E to D
        {64, -3, 0, 0, 0, -5},     // E to the B below
        {61, 1, 0, 0, 0, 2},       // C# snaps down to C (the lower of two equally near), one step: D
        {64, -7, 0, 5, 0, -16},    // pentatonic: 7 steps down from E is C an octave and more below
        {69, 1, 9, 1, 0, 2},       // A minor: A to B
        {64, -24, 0, 0, 3, -165},  // 96 steps down: far below the table's first octave, still a scale note
        {40, -24, 11, 5, 3, -230},
        {64, 1, 0, 2, 0, 2},       // harmonic minor: E between D# and F snaps down to D#, one step: F
        {64, 1, 0, 3, 0, 2},       // dorian: the same
        {64, 1, 0, 4, 0, 1},       // mixolydian: E to F
        {64, 7, 0, 4, 0, 12},      // seven steps: the octave
        {64, 5, 0, 5, 1, 24},      // pentatonic, 2 x 5 steps: two octaves  // B pentatonic from D#: -84 degrees, octave floor(-84 / 5) = -17
    };
    SlotHarness h(kRate);
    h.configure(kPitch, 2);
    kv25::EffectSlot& slot = h.slot();
    for (const Case& c : cases) {
        slot.pitchTracker.note = c.note;
        slot.controlValues[0] = c.steps;
        slot.controlValues[4] = c.root;
        slot.controlValues[5] = c.scale;
        EXPECT_EQ(kv25::diatonicInterval(slot, c.voice), c.interval) << c.note << " " << c.steps << " voice " << c.voice;
    }
}

TEST(PitchType, DetuneOffsetsAloneAlreadyLeaveThePassThrough) {
    const Stereo in = kv25test::noise(4800, 0.5f, 6);
    // Either detune offset, the motion depth or either micro delay on its own is something to do.
    for (int detail : {12, 13, 15, 17, 18}) {
        SlotHarness h(kRate);
        h.configure(kPitch, 4);
        h.setControl(2, 0.0f);
        kv25test::setDetail(h, detail, 10.0f);
        EXPECT_FALSE(kv25test::bitEqual(h.run(in), in)) << detail;
    }
}

TEST(PitchType, MicroDelaysReadEachChannelLater) {
    SlotHarness h(kRate);
    h.configure(kPitch, 4);
    h.setControl(2, 0.0f);
    h.setControl(6, 0.0f);
    kv25test::setDetail(h, 14, 20000.0f);  // tone open
    kv25test::setDetail(h, 17, 5.0f);
    kv25test::setDetail(h, 18, 5.0f);
    Stereo in = kv25test::sine(9600, kRate, 1000.0, 0.5f);
    std::fill(in.right.begin(), in.right.end(), 0.0f);
    const Stereo out = h.run(in);
    EXPECT_LT(kv25test::peakOf(out.right, 0, out.size()), 1e-6);  // voice B keeps the silent right channel
    for (int i = 4800; i < 9600; i += 17)  // voice A: the left input 5 ms later (less a 20 Hz low cut)
        ASSERT_NEAR(out.left[static_cast<std::size_t>(i)], in.left[static_cast<std::size_t>(i - 240)], 0.01) << i;
}

TEST(PitchType, DetuneVoicesSpreadAroundTheInputPitch) {
    const Stereo in = kv25test::sine(24000, kRate, kTone, 0.5f);
    SlotHarness h(kRate);
    h.configure(kPitch, 4);
    h.setControl(2, 50.0f);  // voice A 50 cents down on the left, voice B 50 up on the right
    h.setControl(6, 0.0f);
    const Stereo out = h.run(in);
    const double down = kTone * std::exp2(-0.5 / 12.0), up = kTone * std::exp2(0.5 / 12.0);
    EXPECT_NEAR(kv25test::peakFrequency(out.left, 12000, 12000, kRate, down) / down, 1.0, 0.005);
    EXPECT_NEAR(kv25test::peakFrequency(out.right, 12000, 12000, kRate, up) / up, 1.0, 0.005);
}

TEST(PitchType, CrystalModeAddsTheThirdVoiceAtAQuarter) {
    const Stereo in = kv25test::sine(24000, kRate, kTone, 0.5f);
    auto render = [&](float voices) {
        SlotHarness h(kRate);
        h.configure(kPitch, 6);
        h.setControl(0, 4.0f);
        h.setControl(1, voices);
        h.setControl(3, kWindowMs);
        kv25test::setDetail(h, 7, 0.0f);  // no reverb
        return h.run(in);
    };
    const Stereo two = render(2.0f), three = render(3.0f);
    std::vector<float> extra(two.size());
    for (std::size_t i = 0; i < extra.size(); ++i) extra[i] = three.left[i] - two.left[i];
    // The third voice plays at 3 x SHIFT (an octave up) at a quarter of the input level (0.5).
    EXPECT_NEAR(measured(extra, 2.0 * kTone) / (2.0 * kTone), 1.0, 0.005);
    EXPECT_NEAR(kv25test::toneDb(extra, 12000, 12000, kRate, 2.0 * kTone), kv25test::toDb(0.125), 1.5);
}

// Every mode in both qualities for a fixed input, pinned: guards the voices, the crystal echo and its reverb
// against any change of a single bit. Long enough for the reverb's lines to fill and wrap.
TEST(PitchType, EveryModeOutputIsPinned) {
    const uint64_t expected[2][7] = {{6411424768410495519ull, 10390980714573764838ull, 5215157435761665873ull, 4077782366924391870ull,
                                      1632730230240124556ull, 18422182117420551161ull, 11393978285226292818ull},
                                     {13537029138726195050ull, 7876919761820756107ull, 10986208815157385123ull, 521241506420303041ull,
                                      6948526686037432510ull, 12941150646509875591ull, 4634383784354246771ull}};
    const Stereo in = kv25test::concat(kv25test::noise(4800, 0.5f, 41), Stereo(24000));
    // The windowed reads run side by side in vector lanes: each path the processor has gives the same bits.
    const kv25::detail::SimdPath saved = kv25::detail::sincBatchPath();
    for (kv25::detail::SimdPath path : {kv25::detail::SimdPath::Sse2, kv25::detail::SimdPath::Avx2}) {
        if (path == kv25::detail::SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) continue;
        kv25::detail::sincBatchPath() = path;
        SCOPED_TRACE(path == kv25::detail::SimdPath::Avx2 ? "AVX2" : "SSE2");
        for (int quality = 0; quality < 2; ++quality)
            for (int mode = 0; mode < 7; ++mode) {
                SlotHarness h(kRate);
                h.configure(kPitch, mode).highQuality = quality == 1;
                h.apply();
                h.setControl(0, 7.0f);
                h.setControl(1, 3.0f);
                h.slot().reset();
                EXPECT_EQ(kv25test::outputHash(h.run(in)), expected[quality][mode]) << "mode " << mode << " quality " << quality;
            }
    }
    kv25::detail::sincBatchPath() = saved;
}

}  // namespace
