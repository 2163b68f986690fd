// The Echo and Ensemble slot types, measured on their output: repeat times and their fall, multi-tap counts,
// the ping-pong of "Filter Pong", the ensemble voices' delay range, width, and the controls only some modes read.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "SlotHarness.h"
#include "effects/types/EchoType.h"
#include "dsp/Numeric.h"
#include "dsp/VectorSines.h"
#include "effects/types/EnsembleLanes.h"
#include "effects/types/EnsembleType.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

enum Echo : int { kTime = 0, kFeedback = 1, kTone = 2, kCharacter = 3, kSpread = 4, kTaps = 6 };
enum EchoDetail : int { kRepeatTone = 2, kCrossFeed = 6 };
enum Ensemble : int { kRate = 0, kDepth = 1, kDelay = 2, kEnsembleFeedback = 3, kWidth = 4, kVoices = 5, kShape = 6 };

// An echo slot configured in a mode at TIME, FEEDBACK and CHARACTER; the caller edits the rest, applies and resets.
kv25::EffectSlotSettings& echoSettings(SlotHarness& h, int mode, float time, float feedback, float character) {
    kv25::EffectSlotSettings& s = h.configure(15, mode);
    s.controls[kTime] = time;
    s.controls[kFeedback] = feedback;
    s.controls[kCharacter] = character;
    return s;
}

// The index of the largest |x| in [from, to).
std::size_t peakIn(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::size_t best = from;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

TEST(EchoType, RepeatsLandAtTheTimeAndFallByTheFeedback) {
    struct Case {
        int mode;
        bool hq;
        float character;
    };
    for (const Case c : {Case{8, false, 50.0f}, Case{0, true, 0.0f}, Case{8, true, 50.0f}}) {
        for (double rate : {44100.0, 48000.0}) {
            SlotHarness h(rate);
            h.configure(15, c.mode).highQuality = c.hq;
            h.settings().controls[kTime] = 100.0f;
            h.settings().controls[kFeedback] = 50.0f;
            h.settings().controls[kTone] = 20000.0f;
            h.settings().controls[kCharacter] = c.character;
            h.settings().controls[kSpread] = 0.0f;
            h.settings().details[kRepeatTone] = 20000.0f;
            h.apply();
            h.slot().reset();
            const Stereo out = h.run(kv25test::impulse(h.samples(0.45)));
            const double d = 100.0 * rate * 0.001;
            std::vector<double> peaks;
            for (int k = 1; k <= 4; ++k) {
                const std::size_t at = peakIn(out.left, static_cast<std::size_t>(k * d - 20), static_cast<std::size_t>(k * d + 20));
                EXPECT_LE(std::fabs(static_cast<double>(at) - k * d), 1.0) << "mode " << c.mode << " repeat " << k << " at " << rate;
                double sum = 0.0;  // the repeat's area, which interpolation and the tone filter spread over a few samples
                for (std::size_t i = at - 3; i <= at + 3; ++i) sum += out.left[i];
                peaks.push_back(sum);
            }
            EXPECT_NEAR(peaks[0], 1.0, 0.02) << c.mode;
            for (int k = 1; k < 4; ++k) EXPECT_NEAR(peaks[k] / peaks[k - 1], 0.5, 0.01) << "mode " << c.mode << " repeat " << k;
            // Nothing between the repeats.
            for (std::size_t i = 1; i < static_cast<std::size_t>(d - 20); ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
        }
    }
}

TEST(EchoType, MultiTapRoundsItsTapCount) {
    struct Case {
        float taps;
        int count;
    };
    for (const Case c : {Case{2.5f, 3}, Case{2.4f, 2}, Case{12.0f, 8}, Case{1.0f, 2}}) {
        SlotHarness h(48000.0);
        h.configure(15, 3);
        h.settings().controls[kTime] = 240.0f;
        h.settings().controls[kFeedback] = 0.0f;
        h.settings().controls[kTone] = 20000.0f;
        h.settings().controls[kTaps] = c.taps;
        h.settings().controls[kSpread] = 0.0f;
        h.apply();
        h.slot().reset();
        const Stereo out = h.run(kv25test::impulse(h.samples(0.25)));
        const double d = 240.0 * 48.0;
        for (int k = 1; k <= c.count; ++k) {
            const double at = d * k / c.count;
            const std::size_t p = peakIn(out.left, static_cast<std::size_t>(at - 5), static_cast<std::size_t>(at + 5));
            EXPECT_LE(std::fabs(static_cast<double>(p) - at), 1.0) << c.taps << " tap " << k;
            EXPECT_GT(std::fabs(out.left[p]), 0.5f * 0.9f / c.count) << c.taps << " tap " << k;
        }
        int loud = 0;  // no other taps
        for (std::size_t i = 1; i < out.size(); ++i)
            if (std::fabs(out.left[i]) > 0.05f && std::fabs(out.left[i]) >= std::fabs(out.left[i - 1]) &&
                (i + 1 == out.size() || std::fabs(out.left[i]) >= std::fabs(out.left[i + 1])))
                ++loud;
        EXPECT_EQ(loud, c.count) << c.taps;
    }
}

TEST(EchoType, FilterPongAlternatesTheChannels) {
    SlotHarness h(48000.0);
    h.configure(15, 7);
    h.settings().controls[kTime] = 50.0f;
    h.settings().controls[kFeedback] = 80.0f;
    h.settings().controls[kSpread] = 0.0f;
    h.settings().details[kCrossFeed] = 0.0f;
    h.apply();
    h.slot().reset();
    Stereo in(static_cast<std::size_t>(h.samples(0.22)));
    in.left[0] = 1.0f;
    const Stereo out = h.run(in);
    auto energy = [&](const std::vector<float>& x, int k) {
        double e = 0.0;
        for (int i = k * 2400 - 200; i < k * 2400 + 200; ++i) e += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
        return e;
    };
    for (int k = 1; k <= 4; ++k) {
        const double own = energy(k % 2 == 1 ? out.left : out.right, k), other = energy(k % 2 == 1 ? out.right : out.left, k);
        EXPECT_GT(own, 1e-4) << "repeat " << k;
        EXPECT_LT(other, own * 1e-6) << "repeat " << k;
    }
}

// A mono input comes out stereo exactly where a mode or a setting makes the channels differ: the bucket
// brigade's and the modulated mode's wow in quadrature, the diffuse taps' spread, SPREAD, MOTION DEPTH (its
// sines a phase apart) and REPEAT DIFFUSION (longer lines on the right); elsewhere both channels carry the same
// bits. (Channels that ran alike where they should part would give the left twice.)
TEST(EchoType, AMonoInputComesOutStereoWhereAModeOrSettingPartsTheChannels) {
    enum EchoDetails : int { kMotionDepth = 0, kRepeatDiffusion = 7 };
    struct Case {
        int mode;
        float spread, motionDepth, repeatDiffusion;
        bool stereo;
    };
    const Case cases[] = {{0, 0.0f, 0.0f, 0.0f, false},  {2, 0.0f, 0.0f, 0.0f, false}, {3, 0.0f, 0.0f, 0.0f, false},
                          {5, 0.0f, 0.0f, 0.0f, false},  {6, 0.0f, 0.0f, 0.0f, false}, {7, 0.0f, 0.0f, 0.0f, false},
                          {8, 0.0f, 0.0f, 0.0f, false},  {1, 0.0f, 0.0f, 0.0f, true},  {4, 0.0f, 0.0f, 0.0f, true},
                          {9, 0.0f, 0.0f, 0.0f, true},   {0, 30.0f, 0.0f, 0.0f, true}, {0, 0.0f, 1.5f, 0.0f, true},
                          {0, 0.0f, 0.0f, 40.0f, true},  {8, 0.0f, 0.0f, 40.0f, true}};
    for (const Case& c : cases) {
        SlotHarness h(16000.0);
        kv25::EffectSlotSettings& s = echoSettings(h, c.mode, 12.0f, 50.0f, 70.0f);
        s.controls[kSpread] = c.spread;
        s.details[kMotionDepth] = c.motionDepth;
        s.details[kRepeatDiffusion] = c.repeatDiffusion;
        s.details[4] = 9.0f;  // DRIVE
        h.apply();
        h.slot().reset();
        Stereo in = kv25test::noise(3200, 0.5f, 81);
        in.right = in.left;
        const Stereo out = h.run(in);
        int parted = 0;
        for (std::size_t i = 0; i < out.left.size(); ++i) parted += std::bit_cast<uint32_t>(out.left[i]) != std::bit_cast<uint32_t>(out.right[i]);
        EXPECT_EQ(parted > 0, c.stereo) << "mode " << c.mode << " spread " << c.spread << " motion " << c.motionDepth
                                        << " diffusion " << c.repeatDiffusion << ": " << parted << " samples differ";
    }
}

// A pulse every 60 ms into the three-voice chorus without feedback: each pulse's response lies within the
// voices' delay range, DELAY +- (DEPTH + SECOND DEPTH + the spread and drift shares), and the modulation sweeps
// most of that range.
TEST(EnsembleType, VoicesStayWithinTheirDelayRange) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    h.configure(23, 1);
    h.settings().controls[kEnsembleFeedback] = 0.0f;
    h.settings().controls[kRate] = 1.3f;
    h.apply();
    h.slot().reset();
    const int period = h.samples(0.06);
    const int pulses = 60;
    Stereo in(static_cast<std::size_t>(period * pulses));
    for (int p = 0; p < pulses; ++p) in.left[static_cast<std::size_t>(p * period)] = in.right[static_cast<std::size_t>(p * period)] = 1.0f;
    const Stereo out = h.run(in);
    const double depth = 4.0, delay = 14.0, bound = depth + 0.2 + 0.08 * 4.0 + 0.02;
    double earliest = 1e9, latest = 0.0;
    for (int p = 1; p < pulses; ++p) {
        const std::size_t start = static_cast<std::size_t>(p * period);
        float peak = 0.0f;
        for (int i = 0; i < period; ++i) peak = std::max(peak, std::fabs(out.left[start + static_cast<std::size_t>(i)]));
        ASSERT_GT(peak, 0.05f);
        int first = -1, last = -1;
        for (int i = 0; i < period; ++i)
            if (std::fabs(out.left[start + static_cast<std::size_t>(i)]) > 0.02f * peak) {
                if (first < 0) first = i;
                last = i;
            }
        const double firstMs = first / rate * 1000.0, lastMs = last / rate * 1000.0;
        EXPECT_GE(firstMs, delay - bound - 0.03) << "pulse " << p;
        EXPECT_LE(lastMs, delay + bound + 0.15) << "pulse " << p;  // the 14 kHz tone filter rings a few samples
        earliest = std::min(earliest, firstMs);
        latest = std::max(latest, lastMs);
    }
    EXPECT_LT(earliest, delay - 0.6 * depth);
    EXPECT_GT(latest, delay + 0.6 * depth);
}

TEST(EnsembleType, WidthZeroIsMonoAndSomeControlsOnlyCountInSomeModes) {
    const Stereo in = kv25test::noise(24000, 0.5f, 12);
    auto render = [&](int mode, int control, float value) {
        SlotHarness h(48000.0);
        h.configure(23, mode);
        h.settings().controls[static_cast<std::size_t>(control)] = value;
        h.apply();
        h.slot().reset();
        return h.run(in);
    };
    const Stereo mono = render(1, kWidth, 0.0f);
    for (std::size_t i = 0; i < mono.size(); ++i) ASSERT_EQ(mono.left[i], mono.right[i]) << i;
    EXPECT_TRUE(kv25test::bitEqual(render(1, kVoices, 2.0f), render(1, kVoices, 6.0f)));   // three voices
    EXPECT_TRUE(kv25test::bitEqual(render(3, kVoices, 2.0f), render(3, kVoices, 6.0f)));   // four voices
    EXPECT_FALSE(kv25test::bitEqual(render(0, kVoices, 2.0f), render(0, kVoices, 6.0f)));
    EXPECT_TRUE(kv25test::bitEqual(render(0, kShape, 2.9f), render(0, kShape, 2.0f)));     // truncated
    EXPECT_FALSE(kv25test::bitEqual(render(0, kShape, 1.0f), render(0, kShape, 2.0f)));
}

// With every voice held at DELAY (no depth, no second LFO, no feedback, full width), the output is the input
// delayed by it but for the tone and the 10 Hz low cut. TONE at its top and at 19999 leaves a 12 kHz sine as it
// came, sample for sample; one step below, the tone low-pass takes it down (two poles near 20 kHz: about
// 1.4 dB) and shifts it, while 1 kHz passes.
TEST(EnsembleType, ToneFromItsTopDownTo19999IsBypassedAndActsBelow) {
    struct Case {
        float tone;
        bool bypassed;
    };
    const Case cases[] = {{20000.0f, true}, {19999.0f, true}, {19998.0f, false}, {14000.0f, false}};
    const double rate = 48000.0;
    const int lag = 480, settle = 1200, n = 4800;  // DELAY 10 ms
    for (const Case& c : cases) {
        for (const double hz : {12000.0, 1000.0}) {
            SlotHarness h(rate);
            kv25::EffectSlotSettings& s = h.configure(23, 0);
            s.controls[kDepth] = 0.0f;
            s.controls[kDelay] = 10.0f;
            s.controls[kEnsembleFeedback] = 0.0f;
            s.controls[kWidth] = 100.0f;
            s.details[0] = c.tone;  // TONE
            s.details[1] = 10.0f;   // LOW CUT
            s.details[5] = 0.0f;    // SECOND DEPTH
            h.apply();
            h.slot().reset();
            const Stereo in = kv25test::sine(n, rate, hz, 0.5f);
            const Stereo out = h.run(in);
            double inPower = 0.0, outPower = 0.0, worst = 0.0;
            for (int i = settle; i < n; ++i) {
                const float x = in.left[static_cast<std::size_t>(i - lag)], y = out.left[static_cast<std::size_t>(i)];
                inPower += static_cast<double>(x) * x;
                outPower += static_cast<double>(y) * y;
                worst = std::max(worst, std::fabs(static_cast<double>(y - x)));
            }
            const double gain = std::sqrt(outPower / inPower);
            if (c.bypassed || hz < 5000.0) {
                EXPECT_NEAR(gain, 1.0, 0.005) << "TONE " << c.tone << " at " << hz << " Hz";
            } else {
                EXPECT_LT(gain, c.tone > 19000.0f ? 0.9 : 0.8) << "TONE " << c.tone;
                EXPECT_GT(gain, 0.6) << "TONE " << c.tone;
            }
            if (hz < 5000.0) continue;  // where the low cut's phase lead is no longer small
            if (c.bypassed) {
                EXPECT_LT(worst, 0.002 * 0.5) << "TONE " << c.tone << ": the delayed input";
            } else {
                EXPECT_GT(worst, 0.05 * 0.5) << "TONE " << c.tone;
            }
        }
    }
}

// Every mode's output for a fixed input with the detail controls away from their defaults (drive, regeneration,
// motion, flutter, diffusion, cross feed), pinned: guards what the measured properties above do not pin.
TEST(EchoType, OutputIsPinned) {
    const uint64_t expected[10] = {14580054987485092979ull, 5477627852630498853ull, 2624354877160327314ull,
                                   8314113843302577071ull, 2208940482731307342ull, 4491456357179993ull,
                                   15898119716914835963ull, 16765165681046992120ull, 13620079127799546018ull,
                                   13626968491643242577ull};
    for (int mode = 0; mode < 10; ++mode) {
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(15, mode);
        s.highQuality = mode % 2 == 0;
        s.controls[kTime] = 40.0f;
        s.controls[kFeedback] = 60.0f;
        s.details[0] = 1.5f;   // MOTION DEPTH
        s.details[1] = 2.0f;   // MOTION RATE
        s.details[4] = 9.0f;   // DRIVE
        s.details[5] = 60.0f;  // FLUTTER
        s.details[6] = 30.0f;  // CROSS FEED
        s.details[7] = 50.0f;  // REPEAT DIFFUSION
        s.details[8] = 40.0f;  // REGEN
        s.details[9] = 200.0f; // RISE
        h.apply();
        h.slot().reset();
        EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 31), Stereo(9600)))), expected[mode])
            << "mode " << mode;
    }
}

// An LFO phase that lands exactly on 1 wraps to 0, as one that passes it wraps into [0, 1): the wow, the flutter
// and the motion, each set one step short of 1.
TEST(EchoType, AnLfoPhaseLandingExactlyOnOneWrapsToZero) {
    for (int lfo = 0; lfo < 3; ++lfo) {
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = echoSettings(h, 0, 20.0f, 40.0f, 50.0f);
        s.details[0] = 1.5f;  // MOTION DEPTH
        s.details[1] = 2.0f;  // MOTION RATE
        h.apply();
        h.slot().reset();
        h.run(kv25test::noise(64, 0.5f, 51));
        const kv25::EchoType& e = h.slot().typeState<kv25::EchoType>();
        const double step = lfo == 0 ? e.slowWowStep : (lfo == 1 ? e.flutterStep : e.motionStep);
        double p = 1.0 - step;
        while (p + step < 1.0) p = std::nextafter(p, 2.0);
        while (p + step > 1.0) p = std::nextafter(p, 0.0);
        ASSERT_EQ(p + step, 1.0);
        h.slot().lfoPhase[static_cast<std::size_t>(lfo)] = p;
        h.run(kv25test::noise(1, 0.5f, 52));
        EXPECT_EQ(h.slot().lfoPhase[static_cast<std::size_t>(lfo)], 0.0) << "phase " << lfo;
    }
}

// REPEAT DIFFUSION turned off and on again in the middle of a run, pinned: a later non-zero amount starts from
// silent lines, whatever they held when it was turned off.
TEST(EchoType, RepeatDiffusionTurnedOffAndOnAgainIsPinned) {
    const uint64_t expected[2] = {561017025179418751ull, 17697252567779073476ull};
    const int modes[2] = {0, 8};
    for (int m = 0; m < 2; ++m) {
        SlotHarness h(16000.0);
        kv25::EffectSlotSettings& s = echoSettings(h, modes[m], 30.0f, 70.0f, 60.0f);
        s.controls[kSpread] = 20.0f;
        s.details[7] = 60.0f;  // REPEAT DIFFUSION
        h.apply();
        h.slot().reset();
        Stereo out = h.run(kv25test::noise(2400, 0.5f, 33));
        for (float amount : {0.0f, 60.0f, 0.0f, 35.0f}) {
            h.settings().details[7] = amount;
            h.apply();
            out = kv25test::concat(out, h.run(kv25test::noise(1200, 0.5f, 34 + static_cast<unsigned>(amount))));
        }
        EXPECT_EQ(kv25test::outputHash(out), expected[m]) << "mode " << modes[m];
    }
}

// MOTION RATE moved mid-way in the modes with a motion or a wow (the details glide), and a slot prepared again
// at another rate: pinned, and the latter the same as one prepared there from the start.
TEST(EchoType, MovingMotionAndAnotherRateArePinned) {
    const uint64_t expected[3] = {18217093471249368867ull, 910027573249496160ull, 15622218597758128586ull};
    const int modes[3] = {0, 1, 4};
    for (int m = 0; m < 3; ++m) {
        SlotHarness h(44100.0), fresh(96000.0);
        for (SlotHarness* x : {&h, &fresh}) {
            kv25::EffectSlotSettings& s = x->configure(15, modes[m]);
            s.controls[kTime] = 30.0f;
            s.details[0] = 2.0f;  // MOTION DEPTH
            s.details[1] = 3.0f;  // MOTION RATE
            x->apply();
            x->slot().reset();
        }
        Stereo out = h.run(kv25test::noise(2400, 0.5f, 51));
        h.settings().details[1] = 0.3f;
        h.apply();
        out = kv25test::concat(out, h.run(kv25test::noise(4800, 0.5f, 52)));
        EXPECT_EQ(kv25test::outputHash(out), expected[m]) << "mode " << modes[m];
        h.settings().details[1] = 3.0f;
        h.apply();
        h.run(kv25test::noise(2400, 0.5f, 54));
        h.slot().prepare(96000.0);
        const Stereo a = h.run(kv25test::noise(4800, 0.5f, 53)), b = fresh.run(kv25test::noise(4800, 0.5f, 53));
        EXPECT_TRUE(kv25test::bitEqual(a.left, b.left) && kv25test::bitEqual(a.right, b.right)) << "mode " << modes[m];
    }
}

// The same signal on both channels through the modes whose two channels can run alike, with the symmetry
// broken along the way (a spread, a stereo input) and found again after a reset and after the tail gate
// closes, pinned: the channels must come out as they would if each were worked out on its own.
TEST(EchoType, MonoInputOutputIsPinned) {
    const uint64_t expected[7] = {5272555238167103590ull, 10326483524870073758ull, 5590912785133236413ull,
                                  10101331818453225790ull, 5693191455223018964ull, 15974662758269510259ull,
                                  1290029835445685672ull};
    const int modes[7] = {0, 2, 3, 5, 6, 7, 8};
    auto mono = [](int n, unsigned seed) {
        Stereo s = kv25test::noise(n, 0.5f, seed);
        s.right = s.left;
        return s;
    };
    for (int m = 0; m < 7; ++m) {
        const int mode = modes[m];
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(15, mode);
        s.highQuality = m % 2 == 0;
        s.controls[kTime] = 40.0f;
        s.controls[kFeedback] = 60.0f;
        s.controls[kCharacter] = 70.0f;
        s.controls[kSpread] = 0.0f;
        s.details[4] = 9.0f;                     // DRIVE
        s.details[5] = 60.0f;                    // FLUTTER
        s.details[6] = 30.0f;                    // CROSS FEED
        s.details[8] = m % 2 == 0 ? 40.0f : 0.0f;  // REGEN
        s.details[9] = 200.0f;                   // RISE
        h.apply();
        h.slot().reset();
        Stereo out = kv25test::concat(h.run(mono(2400, 41)), h.silence(600));
        h.setControl(kSpread, 30.0f);
        out = kv25test::concat(out, kv25test::concat(h.run(mono(600, 42)), h.silence(600)));
        h.setControl(kSpread, 0.0f);
        out = kv25test::concat(out, h.run(mono(600, 43)));
        h.slot().reset();
        out = kv25test::concat(out, kv25test::concat(h.run(mono(1200, 44)), h.run(kv25test::noise(600, 0.5f, 45))));
        h.setControl(kFeedback, 5.0f);
        h.settings().details[8] = 0.0f;
        h.apply();
        out = kv25test::concat(out, kv25test::concat(h.silence(14000), h.run(mono(1200, 46))));
        EXPECT_EQ(kv25test::outputHash(out), expected[m]) << "mode " << mode;
    }
}

// Once the tail gate has closed, the echo starts again as from a reset: the regeneration glides up from 0 and
// what the ring still held is not read.
TEST(EchoType, AClosedTailLeavesTheEchoAsAResetDoes) {
    SlotHarness gated(16000.0), fresh(16000.0);
    for (SlotHarness* h : {&gated, &fresh}) {
        kv25::EffectSlotSettings& s = h->configure(15, 8);  // "Clean Echo": no modulation that runs on regardless
        s.controls[kTime] = 20.0f;
        s.controls[kFeedback] = 30.0f;
        s.details[8] = 30.0f;  // REGEN
        h->apply();
        h->slot().reset();
    }
    gated.run(kv25test::noise(1600, 0.5f, 72));
    // Silence up to the sample that closes the gate (its count of quiet samples stops there), so that the ring
    // still holds the last faint repeats within reach of the next reads.
    const kv25::TailGate& gate = gated.slot().typeState<kv25::EchoType>().tail;
    for (int i = 0, before = -1; i < 16000 && !(before > 0 && gate.quietRun == before); ++i) {
        before = gate.quietRun;
        gated.silence(1);
    }
    ASSERT_GT(gate.quietRun, 1000);  // closed
    const Stereo x = kv25test::noise(3200, 0.5f, 73);
    EXPECT_TRUE(kv25test::bitEqual(gated.run(x), fresh.run(x)));
}

// Once the ensemble's tail gate has closed, what its ring still holds is not read: the output after new input
// is that of the same slot with its ring emptied at the close.
TEST(EnsembleType, AClosedTailReadsNothingTheRingStillHolds) {
    SlotHarness kept(16000.0), emptied(16000.0);
    for (SlotHarness* h : {&kept, &emptied}) {
        kv25::EffectSlotSettings& s = h->configure(23, 1);
        s.controls[kEnsembleFeedback] = 60.0f;
        s.controls[kDelay] = 12.0f;
        h->apply();
        h->slot().reset();
        h->run(kv25test::noise(1600, 0.5f, 74));
        const kv25::TailGate& gate = h->slot().typeState<kv25::EnsembleType>().tail;
        for (int i = 0, before = -1; i < 16000 && !(before > 0 && gate.quietRun == before); ++i) {
            before = gate.quietRun;
            h->silence(1);
        }
        ASSERT_GT(gate.quietRun, 100);  // closed
    }
    bool faint = false;  // the kept ring holds what a read would hear
    for (float v : kept.slot().history[0]) faint = faint || v != 0.0f;
    ASSERT_TRUE(faint);
    for (std::vector<float>& ring : emptied.slot().history) std::fill(ring.begin(), ring.end(), 0.0f);
    const Stereo x = kv25test::noise(1600, 0.5f, 75);
    EXPECT_TRUE(kv25test::bitEqual(kept.run(x), emptied.run(x)));
}

// The tail gate's window follows the control it comes from: after TIME (Echo) or DELAY (Ensemble) moves far
// up, the first repeat lies beyond the old window and must still sound.
TEST(EchoType, TheTailWindowFollowsALongerDelay) {
    struct Case {
        int type, mode, control;
        float from, to;  // ms
    };
    for (const Case c : {Case{15, 8, kTime, 10.0f, 1000.0f}, Case{23, 0, kDelay, 1.0f, 35.0f}}) {
        SlotHarness h(16000.0);
        h.configure(c.type, c.mode).controls[static_cast<std::size_t>(c.control)] = c.from;
        if (c.type == 23) h.settings().controls[kDepth] = 0.0f;
        h.apply();
        h.slot().reset();
        h.silence(100);  // the window of the old value is taken
        h.setControl(c.control, c.to);
        const Stereo out = h.run(kv25test::concat(kv25test::impulse(1), Stereo(static_cast<std::size_t>(h.samples(2.0 * c.to * 0.001)))));
        const std::size_t arrival = static_cast<std::size_t>(h.samples(c.to * 0.001));
        EXPECT_GT(std::fabs(out.left[peakIn(out.left, arrival / 2, out.left.size())]), 0.01f) << "type " << c.type;
    }
}

// "Diffuse Taps" places its taps by the tap count and CHARACTER: moved after the slot has run at other values,
// each gives the bits of a slot that ran at the new value from the start.
TEST(EchoType, DiffuseTapsFollowTheirCountAndCharacter) {
    struct Case {
        int control;
        float from, to;
    };
    for (const Case c : {Case{kTaps, 4.0f, 7.0f}, Case{kCharacter, 40.0f, 90.0f}}) {
        SlotHarness moved(16000.0), fresh(16000.0);
        for (SlotHarness* h : {&moved, &fresh}) {
            kv25::EffectSlotSettings& s = h->configure(15, 9);
            s.controls[kTime] = 40.0f;
            s.controls[kFeedback] = 50.0f;
            s.controls[kSpread] = 30.0f;
            s.controls[static_cast<std::size_t>(c.control)] = h == &moved ? c.from : c.to;
            h->apply();
            h->slot().reset();
            h->silence(100);  // the tap shape of the first value is taken
        }
        moved.setControl(c.control, c.to);
        const Stereo in = kv25test::concat(kv25test::noise(400, 0.5f, 73), Stereo(1600));
        const Stereo a = moved.run(in), b = fresh.run(in);
        EXPECT_GT(std::fabs(a.left[peakIn(a.left, 0, a.left.size())]), 0.01f);
        EXPECT_TRUE(kv25test::bitEqual(a.left, b.left) && kv25test::bitEqual(a.right, b.right)) << "control " << c.control;
    }
}

// Each detail the echo turns into a coefficient at control rate takes effect when it moves: against a twin left
// alone, the output parts within the 32-sample refresh period (DRIVE, at once on the taps), or within that and a
// repeat of 10 ms (RISE through the regeneration; REPEAT TONE and LOW CUT through the feedback).
TEST(EchoType, EachCoefficientDetailTakesEffectWhenItMoves) {
    struct Case {
        const char* name;
        int detail;
        float to;
        std::size_t within;  // samples
    };
    const Case cases[] = {{"drive", 4, 9.0f, 32}, {"rise", 9, 100.0f, 480 + 32}, {"repeat tone", 2, 2000.0f, 480 + 32},
                          {"repeat low cut", 3, 400.0f, 480 + 32}};
    for (const Case& c : cases) {
        SlotHarness moved(48000.0), still(48000.0);
        for (SlotHarness* h : {&moved, &still}) {
            kv25::EffectSlotSettings& s = h->configure(15, 0);
            s.controls[kTime] = 10.0f;
            s.controls[kFeedback] = 60.0f;
            s.controls[kCharacter] = 50.0f;
            s.details[8] = 40.0f;  // REGEN, so that RISE counts
            h->apply();
            h->slot().reset();
            h->run(kv25test::noise(2400, 0.5f, 71));
        }
        moved.settings().details[static_cast<std::size_t>(c.detail)] = c.to;
        moved.apply();
        const Stereo in = kv25test::noise(2400, 0.5f, 72);
        const Stereo a = moved.run(in), b = still.run(in);
        std::size_t parted = a.left.size();
        for (std::size_t i = 0; i < a.left.size() && parted == a.left.size(); ++i)
            if (std::bit_cast<uint32_t>(a.left[i]) != std::bit_cast<uint32_t>(b.left[i])) parted = i;
        EXPECT_LT(parted, c.within) << c.name;
    }
}

// Two slots run as a pair give, sample for sample, the bits each gives on its own: in every echo mode, on mono
// and stereo inputs, while one slot's tail gate is closed and the other's open (each way round), after a
// control parts the channels, and where one of the two runs another type. Two tape echoes run their wow in
// step (the second may take the first's), unless their flutter amounts differ.
TEST(EchoType, APairGivesTheBitsOfTwoSlotsRunApart) {
    struct Case {
        int typeA, modeA, typeB, modeB;
        float flutterB = -1.0f;  // B's FLUTTER where set
    };
    std::vector<Case> cases;
    for (int mode = 0; mode < 10; ++mode) cases.push_back({15, mode, 15, (mode + 3) % 10});
    cases.push_back({15, 0, 23, 1});
    cases.push_back({23, 0, 15, 0});
    cases.push_back({15, 0, 15, 0});
    cases.push_back({15, 0, 15, 0, 80.0f});
    for (const Case& c : cases) {
        SlotHarness paired[2] = {SlotHarness(16000.0), SlotHarness(16000.0)};
        SlotHarness apart[2] = {SlotHarness(16000.0), SlotHarness(16000.0)};
        for (int k = 0; k < 2; ++k) {
            for (SlotHarness* h : {&paired[k], &apart[k]}) {
                kv25::EffectSlotSettings& s = h->configure(k == 0 ? c.typeA : c.typeB, k == 0 ? c.modeA : c.modeB);
                if ((k == 0 ? c.typeA : c.typeB) == 15) {
                    s.highQuality = k == 0;
                    s.controls[kTime] = k == 0 ? 10.0f : 14.0f;
                    s.controls[kFeedback] = 20.0f;
                    s.controls[kCharacter] = 70.0f;
                    s.controls[kSpread] = 0.0f;
                    s.details[4] = 9.0f;                         // DRIVE
                    s.details[8] = c.modeA % 2 == 0 ? 20.0f : 0.0f;  // REGEN
                    if (k == 1 && c.flutterB >= 0.0f) s.details[5] = c.flutterB;
                }
                h->apply();
                h->slot().reset();
            }
        }
        auto mono = [](int n, unsigned seed) {
            Stereo s = kv25test::noise(n, 0.5f, seed);
            s.right = s.left;
            return s;
        };
        Stereo quiet(6000);
        // Per phase, the inputs of the two slots.
        const std::vector<std::pair<Stereo, Stereo>> phases = {
            {mono(2400, 61), kv25test::noise(2400, 0.5f, 62)}, {quiet, mono(6000, 63)}, {mono(6000, 64), quiet},
            {kv25test::noise(1200, 0.5f, 65), mono(1200, 66)}, {mono(600, 67), kv25test::noise(600, 0.5f, 68)}};
        int mismatches = 0;
        for (std::size_t p = 0; p < phases.size(); ++p) {
            if (p == 3 && paired[0].slot().type == 15) {
                paired[0].setControl(kSpread, 30.0f);
                apart[0].setControl(kSpread, 30.0f);
            }
            const Stereo& a = phases[p].first;
            const Stereo& b = phases[p].second;
            for (std::size_t i = 0; i < a.left.size(); ++i) {
                float pa[2] = {a.left[i], a.right[i]}, pb[2] = {b.left[i], b.right[i]};
                float sa[2] = {a.left[i], a.right[i]}, sb[2] = {b.left[i], b.right[i]};
                // The last phase runs the paired slots on their own again: a pair leaves nothing behind.
                if (p + 1 < phases.size()) {
                    kv25::EchoType::processPair(paired[0].slot(), pa[0], pa[1], paired[1].slot(), pb[0], pb[1]);
                } else {
                    paired[0].slot().process(pa[0], pa[1]);
                    paired[1].slot().process(pb[0], pb[1]);
                }
                apart[0].slot().process(sa[0], sa[1]);
                apart[1].slot().process(sb[0], sb[1]);
                for (int ch = 0; ch < 2; ++ch)
                    mismatches += (std::bit_cast<uint32_t>(pa[ch]) != std::bit_cast<uint32_t>(sa[ch])) +
                                  (std::bit_cast<uint32_t>(pb[ch]) != std::bit_cast<uint32_t>(sb[ch]));
            }
            // The silent side's gate has closed by the end of its silence (the phase exercised the gated path).
            // (Diffuse Taps' all-pass chain rings on for longer.)
            const int silent = p == 1 ? 0 : (p == 2 ? 1 : -1);
            if (silent >= 0 && (silent == 0 ? c.typeA : c.typeB) == 15 && (silent == 0 ? c.modeA : c.modeB) != 9) {
                EXPECT_GT(paired[silent].slot().typeState<kv25::EchoType>().tail.quietRun, 0);
            }
        }
        EXPECT_EQ(mismatches, 0) << "types " << c.typeA << "/" << c.typeB << " modes " << c.modeA << "/" << c.modeB;
    }
}

// A pair whose other slot holds the echo but was never prepared: that slot's samples stay as they are and the
// prepared one gives the bits it gives on its own, either way round.
TEST(EchoType, APairBesideAnUnpreparedSlotRunsThePreparedOneAlone) {
    for (int preparedFirst = 0; preparedFirst < 2; ++preparedFirst) {
        SlotHarness paired(16000.0), apart(16000.0);
        for (SlotHarness* h : {&paired, &apart}) {
            echoSettings(*h, 0, 10.0f, 40.0f, 70.0f);
            h->apply();
            h->slot().reset();
        }
        kv25::EffectSlot unprepared;
        unprepared.configure(15, kv25::makeSlotSettings(15));
        const Stereo in = kv25test::noise(1600, 0.5f, 69);
        int mismatches = 0;
        for (std::size_t i = 0; i < in.left.size(); ++i) {
            float p[2] = {in.left[i], in.right[i]}, u[2] = {0.25f, -0.5f}, a[2] = {in.left[i], in.right[i]};
            if (preparedFirst == 1) kv25::EchoType::processPair(paired.slot(), p[0], p[1], unprepared, u[0], u[1]);
            else kv25::EchoType::processPair(unprepared, u[0], u[1], paired.slot(), p[0], p[1]);
            apart.slot().process(a[0], a[1]);
            for (int ch = 0; ch < 2; ++ch) mismatches += std::bit_cast<uint32_t>(p[ch]) != std::bit_cast<uint32_t>(a[ch]);
            mismatches += u[0] != 0.25f || u[1] != -0.5f;
        }
        EXPECT_EQ(mismatches, 0) << "prepared first " << preparedFirst;
    }
}

// RATE, SECOND RATE, STEREO PHASE and the voice count moved mid-way (the controls glide), in the two modes
// whose voices count, pinned: the LFO steps, offsets and voice shares must follow the controls as they move.
TEST(EnsembleType, MovingControlsOutputIsPinned) {
    const uint64_t expected[2] = {12214417205104262698ull, 6383959322339971258ull};
    for (int mode = 0; mode < 2; ++mode) {
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(23, mode);
        s.controls[kRate] = 3.0f;
        s.controls[kDepth] = 6.0f;
        h.apply();
        h.slot().reset();
        Stereo out = h.run(kv25test::noise(2400, 0.5f, 33));
        h.settings().controls[kRate] = 0.2f;
        h.apply();
        out = kv25test::concat(out, h.run(kv25test::noise(2400, 0.5f, 35)));
        h.settings().controls[kVoices] = 6.0f;
        h.settings().details[3] = 150.0f;  // STEREO PHASE
        h.settings().details[4] = 5.0f;    // SECOND RATE
        h.apply();
        out = kv25test::concat(out, h.run(kv25test::noise(4800, 0.5f, 34)));
        EXPECT_EQ(kv25test::outputHash(out), expected[mode]) << "mode " << mode;
    }
}

// Each LFO shape in the two modes whose voices count, with STEREO PHASE and CENTER LEVEL moved mid-way,
// pinned: which sines a shape takes, the voices' offsets and the tri-chorus's weights must follow.
TEST(EnsembleType, ShapesAndMovingCentreLevelArePinned) {
    const uint64_t expected[2][4] = {
        {13767512319702758268ull, 17843904636509780964ull, 14170231657901848090ull, 1394761042313576260ull},
        {16929191008667185303ull, 9714605566544271378ull, 221472192027105158ull, 10814171899441419595ull}};
    for (int mode = 0; mode < 2; ++mode) {
        for (int shape = 0; shape < 4; ++shape) {
            SlotHarness h(48000.0);
            kv25::EffectSlotSettings& s = h.configure(23, mode);
            s.controls[kRate] = 2.0f;
            s.controls[kShape] = static_cast<float>(shape);
            s.controls[kVoices] = 4.0f;
            s.details[3] = 40.0f;  // STEREO PHASE
            h.apply();
            h.slot().reset();
            Stereo out = h.run(kv25test::noise(1800, 0.5f, 37));
            h.settings().details[3] = 200.0f;
            h.settings().details[10] = -6.0f;  // CENTER LEVEL
            h.apply();
            out = kv25test::concat(out, h.run(kv25test::noise(1800, 0.5f, 38)));
            EXPECT_EQ(kv25test::outputHash(out), expected[mode][shape]) << "mode " << mode << " shape " << shape;
        }
    }
}

// A new mode with the same voice count (Multi Voice at four voices, then Dimension I, which crosses every other
// voice to the other side) plays as a slot set to it from the start.
TEST(EnsembleType, ANewModeWithTheSameVoiceCountMatchesAFreshSlot) {
    SlotHarness moved(48000.0), fresh(48000.0);
    moved.configure(23, 0).controls[kVoices] = 4.0f;
    moved.apply();
    moved.slot().reset();
    moved.run(kv25test::noise(1200, 0.5f, 74));
    moved.configure(23, 2).controls[kVoices] = 4.0f;
    moved.apply();
    moved.slot().reset();
    fresh.configure(23, 2).controls[kVoices] = 4.0f;
    fresh.apply();
    fresh.slot().reset();
    const Stereo x = kv25test::noise(2400, 0.5f, 75);
    EXPECT_TRUE(kv25test::bitEqual(moved.run(x), fresh.run(x)));
}

// A slot prepared again at another rate plays as one prepared there from the start.
TEST(EnsembleType, PreparingAgainAtAnotherRateMatchesAFreshSlot) {
    auto render = [](SlotHarness& h) {
        h.slot().reset();
        return h.run(kv25test::noise(4800, 0.5f, 36));
    };
    SlotHarness fresh(96000.0), again(44100.0);
    for (SlotHarness* h : {&fresh, &again}) {
        h->configure(23, 0).controls[kRate] = 2.5f;
        h->apply();
    }
    render(again);
    again.slot().prepare(96000.0);
    const Stereo a = render(fresh), b = render(again);
    EXPECT_TRUE(kv25test::bitEqual(a.left, b.left));
    EXPECT_TRUE(kv25test::bitEqual(a.right, b.right));
}

TEST(EnsembleType, OutputIsPinned) {
    const uint64_t expected[6] = {5992615213310733415ull, 4315715897274481943ull, 15140463631831825277ull,
                                  9370289879979175976ull, 6697982610240110173ull, 2687130966658826085ull};
    for (int mode = 0; mode < 6; ++mode) {
        SlotHarness h(48000.0);
        kv25::EffectSlotSettings& s = h.configure(23, mode);
        s.highQuality = mode % 2 == 1;
        s.controls[kEnsembleFeedback] = -30.0f;
        s.controls[kVoices] = 5.0f;
        s.details[0] = 9000.0f;  // TONE
        s.details[1] = 120.0f;   // LOW CUT
        s.details[7] = 130.0f;   // DEPTH C
        s.details[8] = 60.0f;    // DEPTH R
        s.details[9] = 40.0f;    // CROSS FEED
        s.details[10] = -4.0f;   // CENTER LEVEL
        s.details[11] = 9.0f;    // DRIVE
        h.apply();
        h.slot().reset();
        EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 32), Stereo(4800)))), expected[mode])
            << "mode " << mode;
    }
}

// Past the history ring's end (6.9 s at 8 kHz), where the voices' reads wrap round it, with feedback and a
// long input, linear and cubic: pinned.
TEST(EnsembleType, ReadsAcrossTheRingsEndArePinned) {
    const uint64_t expected[2] = {12073097897291158887ull, 14062472268814152714ull};
    for (int hq = 0; hq < 2; ++hq) {
        SlotHarness h(8000.0);
        kv25::EffectSlotSettings& s = h.configure(23, 1);
        s.highQuality = hq == 1;
        s.controls[kEnsembleFeedback] = 40.0f;
        s.controls[kDelay] = 25.0f;
        h.apply();
        h.slot().reset();
        const Stereo out = h.run(kv25test::noise(h.samples(7.2), 0.5f, 33));
        ASSERT_GT(h.slot().historyFill, h.samples(6.9) - 1);  // the ring has come round
        EXPECT_EQ(kv25test::outputHash(out), expected[hq]) << "high quality " << hq;
    }
}

}  // namespace

namespace {

using kv25::detail::SimdPath;

// The lane paths this processor can run.
std::vector<SimdPath> lanePaths() {
    std::vector<SimdPath> paths = {SimdPath::Sse2};
    if (kv25::detail::cpuHasAvx2()) paths.push_back(SimdPath::Avx2);
    return paths;
}

// Holds the ensemble to one lane path while it lives.
struct LanePathScope {
    SimdPath kept = kv25::detail::ensembleLanePath();
    explicit LanePathScope(SimdPath p) { kv25::detail::ensembleLanePath() = p; }
    ~LanePathScope() { kv25::detail::ensembleLanePath() = kept; }
};

bool sameFloat(float a, float b) { return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The batch of sines and the phase steps on each lane path against the scalar form, one phase at a time, at
// phases where a floor goes wrong first: negative, -0, whole numbers, beyond 32-bit integers, not finite.
TEST(EnsembleLanes, EveryPathGivesTheScalarSinesAndSteps) {
    const double phases[] = {0.0, -0.0, 0.3, 0.999999999, 1.0, 1.75, -0.25, -1.0, -3.5, 2147483647.5, 2147483648.25,
                             -2147483649.5, 0x1p52 + 2.0, -1e300, NAN, INFINITY};
    const float sides[] = {0.0f, 0.31f};
    for (const SimdPath path : lanePaths()) {
        for (const double phase : phases) {
            kv25::detail::EnsembleSineBatch b{};
            const double voicePhase[6] = {phase, 0.2, phase * 0.5, 0.7, -phase, 0.0};
            b.shapedCount = b.ownCount = 5;
            b.secondCount = 6;
            b.count = 16;
            for (int j = 0; j < 6; ++j) {
                b.shapedShare[j] = j == 0 ? std::copysign(0.0, phase) : j / 5.0;  // -0 + -0 + -0 at phase -0
                b.shapedOffset[j] = j % 2 == 0 ? std::copysign(0.0, phase) : -phase;
                b.ownVoice[j] = j;
                b.ownOffsetShare[j] = 0.27 * j;
                b.secondVoicePart[j] = 2.119f * static_cast<float>(j / 2);
                b.secondSidePart[j] = sides[j % 2];
            }
            float sines[24];
            if (path == SimdPath::Avx2)
                kv25::detail::ensembleSinesAvx2(b, phase, 0.5 * phase, voicePhase, sines);
            else
                kv25::detail::ensembleSinesSse2(b, phase, 0.5 * phase, voicePhase, sines);
            auto turns = [](float turn, double p) { return turn * static_cast<float>(p - std::floor(p)); };
            const float turn = static_cast<float>(kv25::kTwoPi);
            for (int j = 0; j < 16; ++j) {
                float x = 0.0f;
                if (j < 5) x = turns(6.2831855f, b.shapedShare[j] + phase + b.shapedOffset[j]);
                else if (j < 10) x = turns(turn, voicePhase[j - 5] + b.ownOffsetShare[j - 5]);
                else if (j < 16) x = b.secondVoicePart[j - 10] + turn * static_cast<float>(0.5 * phase) + b.secondSidePart[j - 10];
                EXPECT_TRUE(sameFloat(sines[j], kv25::vectorSine(x))) << "phase " << phase << " entry " << j << " path " << int(path);
            }
            for (int count = 0; count <= 6; ++count) {
                double p[6], step[6];
                for (int v = 0; v < 6; ++v) {
                    p[v] = voicePhase[v];
                    step[v] = v == 0 ? phase : 0.1 * v + phase;  // -0 + -0 at phase -0
                }
                if (path == SimdPath::Avx2)
                    kv25::detail::ensembleAdvanceAvx2(p, step, count);
                else
                    kv25::detail::ensembleAdvanceSse2(p, step, count);
                for (int v = 0; v < 6; ++v) {
                    const double a = voicePhase[v] + step[v], want = v < count ? a - std::floor(a) : voicePhase[v];
                    EXPECT_TRUE(std::isnan(want) ? std::isnan(p[v]) : std::bit_cast<uint64_t>(p[v]) == std::bit_cast<uint64_t>(want))
                        << "phase " << phase << " voice " << v << " of " << count << " path " << int(path);
                }
            }
        }
    }
}

// Each mode and a shape of each kind (sine with the voices' own LFOs, a non-sine), with the controls moving,
// rendered on every lane path: the same bits.
TEST(EnsembleType, EveryLanePathRendersTheSameBits) {
    const int shapes[] = {0, 2};
    for (int mode = 0; mode < 6; ++mode) {
        for (const int shape : shapes) {
            std::vector<Stereo> outs;
            for (const SimdPath path : lanePaths()) {
                const LanePathScope scope(path);
                SlotHarness h(48000.0);
                kv25::EffectSlotSettings& s = h.configure(23, mode);
                s.controls[kRate] = 3.0f;
                s.controls[kShape] = static_cast<float>(shape);
                s.controls[kVoices] = 5.0f;
                s.controls[kEnsembleFeedback] = 40.0f;
                s.details[2] = 80.0f;  // DRIFT
                h.apply();
                h.slot().reset();
                Stereo out = h.run(kv25test::noise(1200, 0.5f, 41));
                h.settings().controls[kVoices] = 3.0f;
                h.settings().details[3] = 170.0f;  // STEREO PHASE
                h.settings().details[4] = 4.0f;    // SECOND RATE
                h.apply();
                outs.push_back(kv25test::concat(out, h.run(kv25test::noise(2400, 0.5f, 42))));
            }
            for (std::size_t p = 1; p < outs.size(); ++p)
                EXPECT_TRUE(kv25test::bitEqual(outs[0], outs[p])) << "mode " << mode << " shape " << shape << " path " << p;
        }
    }
}

// Lean blocks work each run's delays out ahead; the per-sample slot gives the same bits, and leaves the same
// delays for inspection, on each lane path (and the runs' 512-bit sines): every mode, a shape of each kind (sine with the voices' own LFOs,
// triangle, a non-sine), two to six voices, linear and cubic reads, drift and feedback, blocks of odd sizes and
// longer than a run, a control gliding between blocks, the tail gate closing in a silence and opening again, and
// at the low rate delays shorter than a run and reads across the ring's end.
TEST(EnsembleType, LeanBlocksGiveThePerSampleBits) {
    struct Case {
        double rate;
        int mode, shape, voices;
        bool cubic;
        double seconds;  // of noise before the silence
    };
    const Case cases[] = {{48000.0, 0, 0, 6, false, 0.2}, {48000.0, 0, 2, 5, true, 0.2},  {48000.0, 0, 1, 2, false, 0.2},
                          {48000.0, 1, 0, 3, false, 0.2}, {48000.0, 1, 3, 3, true, 0.2},  {44100.0, 2, 0, 4, false, 0.2},
                          {48000.0, 3, 2, 4, false, 0.2}, {96000.0, 4, 0, 4, true, 0.1},  {48000.0, 5, 0, 4, false, 0.2},
                          {8000.0, 1, 0, 3, false, 7.2},  {8000.0, 0, 2, 4, true, 7.2}};
    constexpr int kBlocks[] = {32, 32, 7, 64, 19, 1, 32, 26, 45};
    // Each lane path, and on AVX2 the runs' sines in 512-bit vectors where the processor has them.
    std::vector<std::pair<SimdPath, bool>> paths;
    for (const SimdPath path : lanePaths()) paths.emplace_back(path, false);
    if (kv25::detail::cpuHasAvx2() && kv25::detail::avx512Allowed()) paths.emplace_back(SimdPath::Avx2, true);
    bool& wide = kv25::detail::ensembleRun512();
    const bool keptWide = wide;
    for (const auto& [path, wideRuns] : paths) {
        const LanePathScope scope(path);
        wide = wideRuns;
        for (const Case& c : cases) {
            SlotHarness h[2] = {SlotHarness(c.rate), SlotHarness(c.rate)};
            for (SlotHarness& x : h) {
                kv25::EffectSlotSettings& s = x.configure(23, c.mode);
                s.highQuality = c.cubic;
                s.controls[kRate] = 2.5f;
                s.controls[kDelay] = 0.6f;  // with DEPTH's swing, down to the shortest delay
                s.controls[kShape] = static_cast<float>(c.shape);
                s.controls[kVoices] = static_cast<float>(c.voices);
                s.controls[kEnsembleFeedback] = 45.0f;
                s.details[2] = 90.0f;  // DRIFT
                s.details[3] = 50.0f;  // STEREO PHASE
                s.details[5] = 0.8f;   // SECOND DEPTH
                x.apply();
                x.slot().setInputFollowers(false);
                x.slot().reset();
            }
            const auto& perSample = h[0].slot().typeState<kv25::EnsembleType>();
            const auto& lean = h[1].slot().typeState<kv25::EnsembleType>();
            bool same = true, sawRun = false;
            std::size_t block = 0;
            auto both = [&](const Stereo& in) {
                const Stereo a = h[0].run(in);
                Stereo b = in;
                for (std::size_t at = 0; at < in.size();) {
                    const int n = std::min<int>(kBlocks[block++ % std::size(kBlocks)], static_cast<int>(in.size() - at));
                    h[1].slot().processBlockAs<kv25::EnsembleType>(b.left.data() + at, b.right.data() + at, n);
                    sawRun = sawRun || lean.run.count > 0;
                    at += static_cast<std::size_t>(n);
                }
                same = same && kv25test::bitEqual(a, b);
                for (std::size_t r = 0; r < static_cast<std::size_t>(2 * perSample.layout.count); ++r)
                    same = same && std::bit_cast<uint32_t>(perSample.voiceDelaysMs[r]) == std::bit_cast<uint32_t>(lean.voiceDelaysMs[r]);
            };
            both(kv25test::noise(h[0].samples(c.seconds), 0.5f, 47));
            for (SlotHarness& x : h) {
                x.settings().controls[kDepth] = 5.0f;  // glides: no lean blocks meanwhile
                x.settings().details[3] = 120.0f;
                x.apply();
            }
            both(kv25test::noise(h[0].samples(0.1), 0.5f, 48));
            both(Stereo(static_cast<std::size_t>(h[0].samples(1.5))));
            const bool closed = perSample.tail.isClosed(h[0].samples(0.01)) && lean.tail.isClosed(h[0].samples(0.01));
            both(kv25test::noise(h[0].samples(0.1), 0.5f, 49));
            const std::string where = "path " + std::to_string(int(path)) + (wideRuns ? " 512" : "") + " rate " +
                                      std::to_string(c.rate) + " mode " + std::to_string(c.mode) + " shape " + std::to_string(c.shape);
            EXPECT_TRUE(same) << where;
            EXPECT_TRUE(sawRun) << where;
            EXPECT_TRUE(closed) << where;
        }
    }
    wide = keptWide;
}

// The delays a sample's voices read at, on each lane path, against the scalar form the type keeps for
// inspection (taken just before the sample, with no drift so nothing else moves): every voice on each side, in
// each mode, a shape of each kind, and with both sides' phases apart and together. The multi-voice mode runs
// the counts either side of where the AVX2 path keeps its sines in registers (three or four voices, lists of up
// to eight sines: four voices with the sides apart fill them).
TEST(EnsembleType, EveryLanePathReadsAtTheScalarDelays) {
    const std::pair<int, int> cases[] = {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 3}, {2, 4}, {3, 4}, {4, 4}, {5, 4}};
    for (const SimdPath path : lanePaths()) {
        const LanePathScope scope(path);
        for (const auto& [mode, n] : cases) {
            // STEREO PHASE 0: the two sides of every voice share their LFO sines.
            for (const auto& [shape, stereoPhase] : {std::pair{0, 70.0f}, {2, 70.0f}, {0, 0.0f}}) {
                SlotHarness h(48000.0);
                kv25::EffectSlotSettings& s = h.configure(23, mode);
                s.controls[kRate] = 2.0f;
                s.controls[kShape] = static_cast<float>(shape);
                s.controls[kVoices] = static_cast<float>(n);
                s.details[2] = 0.0f;  // DRIFT
                s.details[3] = stereoPhase;
                h.apply();
                h.slot().reset();
                const Stereo in = kv25test::noise(h.samples(0.3), 0.5f, 43);
                h.run(in);  // the controls settle
                const auto& type = h.slot().typeState<kv25::EnsembleType>();
                for (int i = 0; i < 64; ++i) {
                    float want[2][6];
                    for (int ch = 0; ch < 2; ++ch)
                        for (int v = 0; v < n; ++v) want[ch][v] = type.voiceDelayMs(h.slot(), v, n, ch);
                    float l = in.left[static_cast<std::size_t>(i)], r = in.right[static_cast<std::size_t>(i)];
                    h.slot().process(l, r);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int v = 0; v < n; ++v)
                            ASSERT_EQ(std::bit_cast<uint32_t>(type.voiceDelaysMs[static_cast<std::size_t>(ch * n + v)]),
                                      std::bit_cast<uint32_t>(want[ch][v]))
                                << "mode " << mode << " shape " << shape << " side " << ch << " voice " << v << " sample " << i
                                << " path " << int(path);
                }
            }
        }
    }
}

}  // namespace
