// The engine-set echo, shift and spread types measured on their output: pitch and frequency shifts on a sine,
// echo times in every routing and clock mode, spread tap delays, and the stated clamps of their updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "EngineSetMeasures.h"
#include "effects/types/AnalyticShiftType.h"
#include "effects/types/PitchEchoType.h"
#include "effects/units/SpreadUnits.h"
#include "effects/units/StereoEchoUnit.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;
using kv25test::setMapped;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

Stereo mono(const Stereo& s) {
    Stereo m = s;
    m.right = m.left;
    return m;
}

int onset(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) return static_cast<int>(i);
    return -1;
}

// ---- Type 44

void configurePitchEcho(SlotHarness& h, int mode, double shift, double feedback, double detune = 0.0) {
    h.configure(44, mode);
    setMapped(h, 0, 100.0);      // time ms
    setMapped(h, 1, shift);      // semitones
    setMapped(h, 2, feedback);   // %
    setMapped(h, 4, 20.0);       // low cut Hz
    setMapped(h, 5, 20000.0);    // high cut Hz
    setMapped(h, 6, 0.0);        // stereo offset ms
    setMapped(h, 7, detune);     // hundredths of a semitone
}

TEST(PitchEchoType, ShiftsASineByItsInterval) {
    const double rate = 48000.0;
    const Stereo in = mono(kv25test::sine(static_cast<int>(rate * 1.2), rate, 1000.0, 0.5f));
    struct Case {
        double shift;
        bool hq;
    };
    for (const Case c : {Case{5.0, false}, Case{-7.0, false}, Case{12.0, true}, Case{12.0, false}, Case{-19.0, false}}) {
        SlotHarness h(rate);
        h.settings().highQuality = c.hq;
        configurePitchEcho(h, 0, c.shift, 0.0);
        h.settings().highQuality = c.hq;
        h.apply();
        const Stereo out = h.run(in);
        const double want = 1000.0 * std::exp2(c.shift / 12.0);
        EXPECT_NEAR(kv25test::toneFrequency(out.left, rate, want, 40.0, static_cast<std::size_t>(0.3 * rate)), want, 1.0)
            << c.shift << (c.hq ? " windowed" : " plain");
    }
    // The detune splits the channels by hundredths of a semitone: 100 gives -0.5 / +0.5 semitone.
    SlotHarness h(rate);
    configurePitchEcho(h, 0, 0.0, 0.0, 100.0);
    const Stereo out = h.run(in);
    const std::size_t from = static_cast<std::size_t>(0.3 * rate);
    EXPECT_NEAR(kv25test::toneFrequency(out.left, rate, 971.0, 20.0, from), 1000.0 * std::exp2(-0.5 / 12.0), 1.0);
    EXPECT_NEAR(kv25test::toneFrequency(out.right, rate, 1029.0, 20.0, from), 1000.0 * std::exp2(0.5 / 12.0), 1.0);
}

TEST(PitchEchoType, UnshiftedReadIsThePlainDelayAndTheOctaveLoopNeedsFeedback) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    configurePitchEcho(h, 0, 0.0, 0.0);
    // The impulse one sample in: a read sees only what was written before this sample.
    const Stereo out = h.run(kv25test::concat(Stereo(1), kv25test::impulse(6000)));
    const auto peak = std::max_element(out.left.begin(), out.left.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const double delay = 1.0 + kv25::mapDescriptorItem(h.slot().descriptor.items[0], h.slot().controlValues[0]) * rate / 1000.0;
    EXPECT_NEAR(static_cast<double>(peak - out.left.begin()), delay + 1.0, 1.0);

    // "Upper Feedback" without feedback never reads its octave readers: the output is the standard mode's.
    const Stereo in = kv25test::noise(12000, 0.5f, 5);
    SlotHarness standard(rate), upper(rate);
    configurePitchEcho(standard, 0, 3.0, 0.0);
    configurePitchEcho(upper, 1, 3.0, 0.0);
    EXPECT_TRUE(kv25test::bitEqual(standard.run(in), upper.run(in)));
}

TEST(PitchEchoType, UpperFeedbackRegeneratesAnOctaveUp) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    h.configure(44, 1);
    setMapped(h, 0, 300.0);
    setMapped(h, 1, 0.0);
    setMapped(h, 2, 60.0);
    setMapped(h, 4, 20.0);
    setMapped(h, 5, 20000.0);
    setMapped(h, 6, 0.0);
    setMapped(h, 7, 0.0);
    const int n = static_cast<int>(0.2 * rate);
    Stereo in = mono(kv25test::sine(n, rate, 500.0, 0.5f));
    in = kv25test::concat(in, Stereo(static_cast<std::size_t>(rate)));
    const Stereo out = h.run(in);
    // First echo (300 ms) at 500 Hz, the second (600 ms) fed back through the octave readers at 1000 Hz.
    std::vector<float> first(out.left.begin() + static_cast<std::ptrdiff_t>(0.34 * rate), out.left.begin() + static_cast<std::ptrdiff_t>(0.48 * rate));
    std::vector<float> second(out.left.begin() + static_cast<std::ptrdiff_t>(0.64 * rate), out.left.begin() + static_cast<std::ptrdiff_t>(0.78 * rate));
    EXPECT_NEAR(kv25test::toneFrequency(first, rate, 500.0, 30.0, 0), 500.0, 1.0);
    EXPECT_NEAR(kv25test::toneFrequency(second, rate, 1000.0, 30.0, 0), 1000.0, 1.0);
}

TEST(PitchEchoUpdate, DelaysWindowsRatiosAndClamps) {
    kv25::PitchEchoUnit u;
    u.sampleRate = 48000.0;
    const double maxDelay = 1000.0;
    const float c[8] = {10.0f, 5.0f, 150.0f, 2.0f, 5.0f, 30000.0f, 4.0f, 50.0f};
    kv25::updatePitchEcho(u, c, 2, maxDelay);
    EXPECT_EQ(u.feedback, 1.0f);
    EXPECT_DOUBLE_EQ(u.jitterDepth, 96.0);
    EXPECT_DOUBLE_EQ(u.readers[0].delay, 1.0 + 8.0 * 48.0);   // (10 - 4 / 2) ms
    EXPECT_DOUBLE_EQ(u.readers[1].delay, 1.0 + 12.0 * 48.0);  // (10 + 4 / 2) ms
    EXPECT_DOUBLE_EQ(u.readers[0].shift, 4.75);
    EXPECT_DOUBLE_EQ(u.readers[1].shift, 5.25);
    EXPECT_DOUBLE_EQ(u.readers[2].shift, -12.25);  // "Lower Feedback": an octave down plus the detune part
    EXPECT_DOUBLE_EQ(u.readers[3].shift, -11.75);
    EXPECT_DOUBLE_EQ(u.readers[1].ratio, std::exp2(5.25 / 12.0));
    // 0.06 s at |shift| 4..8, but never beyond twice the delay above 8 samples.
    EXPECT_DOUBLE_EQ(u.readers[0].window, 2.0 * (385.0 - 8.0));
    EXPECT_DOUBLE_EQ(u.readers[2].window, 0.12 * 48000.0 > 2.0 * (385.0 - 8.0) ? 2.0 * (385.0 - 8.0) : 0.12 * 48000.0);
    kv25::StereoBiquad hp, lp;
    kv25::designBiquadSection(hp, 48000.0, kv25::kBiquadHighPass, 10.0f, 0.0f, 0.7071f);
    kv25::designBiquadSection(lp, 48000.0, kv25::kBiquadLowPass, static_cast<float>(0.45 * 48000.0), 0.0f, 0.7071f);
    EXPECT_EQ(u.sections[0].b0, hp.b0);
    EXPECT_EQ(u.sections[1].a1, hp.a1);
    EXPECT_EQ(u.sections[2].b0, lp.b0);
    EXPECT_EQ(u.sections[3].a2, lp.a2);

    const float far[8] = {5000.0f, 0.0f, -5.0f, 0.0f, 100.0f, 1000.0f, 0.0f, 0.0f};
    kv25::updatePitchEcho(u, far, 1, maxDelay);
    EXPECT_EQ(u.readers[0].delay, maxDelay);
    EXPECT_EQ(u.readers[3].shift, 12.0);  // "Upper Feedback"
    EXPECT_EQ(u.feedback, 0.0f);
    const float near[8] = {0.0f, 30.0f, 0.0f, 0.0f, 100.0f, 1000.0f, 0.0f, 0.0f};
    kv25::updatePitchEcho(u, near, 0, maxDelay);
    EXPECT_EQ(u.readers[0].delay, 8.0);
    EXPECT_EQ(u.readers[0].window, 8.0);  // a short delay gets a short window
    u.readers[0].delay = 99.0;
    kv25::updatePitchEcho(u, near, 0, maxDelay);  // the same controls and mode: nothing changes
    EXPECT_EQ(u.readers[0].delay, 99.0);
}

TEST(PitchEchoType, FeedbackWritesStayWithinTheSlotBound) {
    SlotHarness h(48000.0);
    configurePitchEcho(h, 0, 0.0, 100.0);
    setMapped(h, 0, 16.0);
    const Stereo out = h.run(mono(kv25test::square(48000, 48000.0, 62.5, 8.0f)));
    float peak = 0.0f;
    for (const std::vector<float>& ring : h.slot().history)
        for (float v : ring) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 32.0f);
    EXPECT_GT(peak, 16.0f);  // the loop did build up
}

// ---- Type 46

void configureShift(SlotHarness& h, int mode, double shiftPercent, double range, double width, double direction) {
    h.configure(46, mode);
    setMapped(h, 0, shiftPercent);
    setMapped(h, 1, range);
    setMapped(h, 2, width);
    setMapped(h, 3, direction);
}

TEST(AnalyticShiftType, MovesASineByTheShiftOnOppositeSidebands) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SlotHarness h(rate);
        configureShift(h, 0, 100.0, 100.0, 100.0, 0.0);
        const double shift = kv25::mapDescriptorItem(h.slot().descriptor.items[1], h.slot().controlValues[1]);
        const Stereo out = h.run(mono(kv25test::sine(static_cast<int>(rate * 0.6), rate, 1000.0, 0.5f)));
        const std::size_t from = static_cast<std::size_t>(0.1 * rate);
        EXPECT_NEAR(kv25test::toneFrequency(out.left, rate, 1000.0 - shift, 20.0, from), 1000.0 - shift, 1.0) << rate;
        EXPECT_NEAR(kv25test::toneFrequency(out.right, rate, 1000.0 + shift, 20.0, from), 1000.0 + shift, 1.0) << rate;
        // The other sideband is suppressed.
        std::vector<float> tail(out.left.begin() + static_cast<std::ptrdiff_t>(from), out.left.end());
        const double wanted = std::abs(kv25test::transformAt(tail, rate, 1000.0 - shift));
        const double image = std::abs(kv25test::transformAt(tail, rate, 1000.0 + shift));
        EXPECT_GT(20.0 * std::log10(wanted / image), 30.0) << rate;
    }
    // Direction 100 % puts both channels on the same sideband (sign -1).
    const double rate = 48000.0;
    SlotHarness h(rate);
    configureShift(h, 0, 50.0, 200.0, 100.0, 100.0);
    const Stereo out = h.run(mono(kv25test::sine(static_cast<int>(rate * 0.6), rate, 1000.0, 0.5f)));
    const std::size_t from = static_cast<std::size_t>(0.1 * rate);
    EXPECT_NEAR(kv25test::toneFrequency(out.left, rate, 1100.0, 20.0, from), 1100.0, 1.0);
    EXPECT_NEAR(kv25test::toneFrequency(out.right, rate, 1100.0, 20.0, from), 1100.0, 1.0);
}

TEST(AnalyticShiftUpdate, SignsFeedbackAndTimeClampsAndASafeTempo) {
    kv25::AnalyticShiftUnit u;
    kv25::setQuadratureRate(u, 48000.0);
    const float c[10] = {50.0f, 200.0f, 100.0f, 0.0f, 150.0f, 2.0f, 300.0f, -20.0f, 0.7f, 0.2f};
    kv25::updateAnalyticShift(u, c, 0, 120.0, 100000);
    EXPECT_DOUBLE_EQ(u.increment, 100.0 / 48000.0);
    EXPECT_EQ(u.signs[0], 1.0f);
    EXPECT_EQ(u.signs[1], -1.0f);
    EXPECT_EQ(u.feedbackGain, 1.0f);
    EXPECT_EQ(u.blend, 1.0f);
    EXPECT_EQ(u.colour, 0.0f);
    EXPECT_EQ(u.monoInput, 1);
    EXPECT_EQ(u.swapSides, 0);
    EXPECT_FLOAT_EQ(u.feedbackDelay, 96.0f);  // 2 ms
    const float clock[10] = {0.0f, 1.0f, 50.0f, -50.0f, 0.0f, 1.0f, 0.0f, 50.0f, 0.0f, 1.0f};
    kv25::updateAnalyticShift(u, clock, 1, 120.0, 100000);
    EXPECT_FLOAT_EQ(u.feedbackDelay, 24000.0f);  // one beat at 120 BPM: 500 ms
    EXPECT_FLOAT_EQ(u.signs[0], 0.5f * 0.5f + 0.5f);
    EXPECT_FLOAT_EQ(u.signs[1], -0.5f * 0.5f + 0.5f);
    for (double tempo : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
        kv25::updateAnalyticShift(u, clock, 1, tempo, 100000);
        EXPECT_FLOAT_EQ(u.feedbackDelay, 24000.0f) << tempo;  // counts as 120 BPM
    }
    kv25::updateAnalyticShift(u, clock, 1, 5.0, 100000);
    EXPECT_FLOAT_EQ(u.feedbackDelay, 100000.0f - 3.0f);  // 20 BPM at least, then within the ring
    const float tiny[10] = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.001f, 0.0f, 0.0f, 0.0f, 0.0f};
    kv25::updateAnalyticShift(u, tiny, 0, 120.0, 100000);
    EXPECT_EQ(u.feedbackDelay, 1.0f);
}

TEST(AnalyticShiftPreparation, ChoosesTheNearestStandardCoefficientSet) {
    const std::pair<double, double> cases[] = {{44100.0, 44100.0}, {48000.0, 48000.0}, {46050.0, 48000.0},
                                               {8000.0, 44100.0},  {384000.0, 384000.0}, {100000.0, 96000.0},
                                               {90000.0, 88200.0}, {130000.0, 96000.0}, {176400.0, 176400.0}, {180000.0, 176400.0}, {192000.0, 192000.0}, {300000.0, 384000.0}};
    for (const auto& [rate, standard] : cases) EXPECT_EQ(kv25::quadratureRateFor(rate), standard) << rate;
    kv25::AnalyticShiftUnit u;
    kv25::setQuadratureRate(u, 46050.0);
    EXPECT_EQ(u.coefficients[0][0], 0.09767279101);
    EXPECT_EQ(u.coefficients[1][5], 0.999249857);
}

TEST(AnalyticShiftType, WritesItsFeedbackSignalEvenWithoutFeedbackGain) {
    SlotHarness h(48000.0);
    configureShift(h, 0, 20.0, 100.0, 100.0, 0.0);
    h.run(kv25test::noise(2000, 0.5f, 2));
    float peak = 0.0f;
    for (float v : h.slot().history[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
    EXPECT_EQ(h.slot().historyFill, 2000);
}

// ---- Type 45

void configureEcho(SlotHarness& h, int mode, double left, double right, double feedback) {
    h.configure(45, mode);
    h.settings().tempo = 120.0;
    h.apply();
    setMapped(h, 0, left);
    setMapped(h, 1, right);
    setMapped(h, 2, feedback);
    setMapped(h, 3, 1000.0);
    setMapped(h, 4, 6.75);
    setMapped(h, 5, 1.0);
    setMapped(h, 6, 1.0);
}

TEST(EchoSetType, EchoTimesInEveryRoutingAndClockMode) {
    const double rate = 48000.0;
    for (int mode = 0; mode < 6; ++mode) {
        const bool clock = (mode & 1) != 0;
        SlotHarness h(rate);
        // Time modes 120 and 70 ms; clock modes 0.75 beat (one beat, 500 ms) and 0.3 beat (a quarter, 125 ms).
        configureEcho(h, mode, clock ? 0.75 : 120.0, clock ? 0.3 : 70.0, 0.0);
        auto ms = [&](int i) { return kv25::mapDescriptorItem(h.slot().descriptor.items[static_cast<std::size_t>(i)], h.slot().controlValues[static_cast<std::size_t>(i)]); };
        // A fractional delay first sounds at its ceiling: reads reach only the written part of the line.
        const int L = clock ? 24000 : static_cast<int>(std::ceil(ms(0) * rate / 1000.0));
        const double dR = clock ? 6000.0 : ms(1) * rate / 1000.0;
        const int R = static_cast<int>(std::ceil(dR));
        // The second line's echo of the first line's output (written from sample L on).
        const int second = static_cast<int>(std::floor(L - 1 + dR)) + 1;
        if (!clock) {
            ASSERT_NEAR(L, 5760, 1);
            ASSERT_NEAR(R, 3360, 1);
        }
        const Stereo out = h.run(kv25test::impulse(L + R + 100));
        switch (mode / 2) {
            case 0:  // stereo: each channel its own line
                EXPECT_EQ(onset(out.left), L) << mode;
                EXPECT_EQ(onset(out.right), R) << mode;
                break;
            case 1:  // bounce: the right line repeats what the left delivered
                EXPECT_EQ(onset(out.left), L) << mode;
                EXPECT_EQ(onset(out.right), second) << mode;
                break;
            default:  // serial: both channels output the second line
                EXPECT_EQ(onset(out.left), second) << mode;
                EXPECT_EQ(onset(out.right), second) << mode;
                EXPECT_TRUE(out.left == out.right);
                break;
        }
    }
}

// Every routing and clock mode with feedback at two rates (the band-pass stays designed at 44.1 kHz).
TEST(EchoSetType, OutputIsPinned) {
    const uint64_t expected[2][6] = {{14510679516567809775ull, 14057759967832979657ull, 7284425974954260982ull,
                                      3927836831902570261ull, 316585894353526081ull, 3909807880619496691ull},
                                     {12130302575594841646ull, 9151767707543655641ull, 3065896668044695329ull,
                                      5231988916580427282ull, 10720855537423604051ull, 7309204215099467059ull}};
    for (int r = 0; r < 2; ++r)
        for (int mode = 0; mode < 6; ++mode) {
            SlotHarness h(r == 0 ? 48000.0 : 96000.0);
            const bool clock = (mode & 1) != 0;
            configureEcho(h, mode, clock ? 0.1 : 23.0, clock ? 0.03 : 11.0, 80.0);
            setMapped(h, 3, 1500.0);
            setMapped(h, 4, 2.0);
            setMapped(h, 6, 1.5);
            const uint64_t hash = kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 41), Stereo(9600))));
            EXPECT_EQ(hash, expected[r][mode]) << "rate " << r << " mode " << mode << ": " << hash << "ull";
        }
}

TEST(EchoSetType, TheBandPassIsDesignedAt44100HzWhateverTheRate) {
    for (double rate : {44100.0, 96000.0}) {
        SlotHarness h(rate);
        configureEcho(h, 0, 5.0, 5.0, 0.0);
        setMapped(h, 4, 0.75);
        const Stereo out = h.run(kv25test::impulse(static_cast<int>(rate)));
        const double centre = 1000.0 * rate / 44100.0;
        double best = 0.0, bestHz = 0.0;
        for (double f = 0.5 * centre; f <= 2.0 * centre; f += centre / 400.0) {
            const double m = std::abs(kv25test::transformAt(out.left, rate, f));
            if (m > best) best = m, bestHz = f;
        }
        EXPECT_NEAR(bestHz / centre, 1.0, 0.01) << rate;
    }
}

TEST(StereoEcho, FullFeedbackWritesStayWithinTheSlotBound) {
    kv25::StereoEchoUnit u;
    u.prepare(8000.0);
    // The band-pass is designed at 44.1 kHz: this centre lands on 1 kHz at 8 kHz.
    const float c[7] = {1.0f, 1.0f, 100.0f, 1000.0f * 44100.0f / 8000.0f, 0.75f, 1.0f, 1.0f};
    kv25::updateStereoEcho(u, c, 0, 120.0);
    ASSERT_EQ(u.delays[0], 8.0);  // one period of 1 kHz: every pass adds in phase
    float outPeak = 0.0f;
    for (int n = 0; n < 8000; ++n) {
        float l = static_cast<float>(std::sin(2.0 * 3.141592653589793 * n / 8.0)), r = l;
        kv25::stereoEchoProcess(u, l, r);
        outPeak = std::max(outPeak, std::fabs(l));
    }
    float linePeak = 0.0f;
    for (int line = 0; line < 2; ++line)
        for (int32_t i = 0; i < u.ringLength; ++i) linePeak = std::max(linePeak, std::fabs(u.at(line, i)));
    EXPECT_LE(linePeak, 32.0f);
    EXPECT_GT(outPeak, 20.0f);  // without the bound it would have grown by one every pass
    EXPECT_LE(outPeak, 34.0f);  // the band-pass of a bounded line
}

// Lent rings become the start of each line and the unit allocates only the rest; without a loan, or once
// the loan is withdrawn, it owns the whole line.
TEST(StereoEcho, LentRingsStartTheLinesAndTheUnitOwnsTheRest) {
    const int32_t capacity = static_cast<int32_t>(std::ceil(16.0 * 8000.0)) + 8;
    std::vector<float> left(200000, 7.0f), right(200000, 7.0f);
    struct Case {
        bool lend;
        int32_t length;
        int32_t base;
    };
    for (const Case c : {Case{true, 100, 100}, Case{true, 200000, capacity}, Case{false, 100, 0}, Case{true, 0, 0}}) {
        kv25::StereoEchoUnit u;
        u.attachHistory(left.data(), c.lend ? right.data() : nullptr, c.length);
        u.prepare(8000.0);
        EXPECT_EQ(u.ringLength, capacity);
        EXPECT_EQ(u.baseLength, c.base) << c.length;
        for (const std::vector<float>& e : u.extension) EXPECT_EQ(static_cast<int32_t>(e.size()), capacity - c.base);
        if (c.base > 0) {
            EXPECT_EQ(&u.at(0, 0), left.data());
            EXPECT_EQ(&u.at(1, c.base - 1), right.data() + (c.base - 1));
        }
        if (c.base < capacity) EXPECT_EQ(&u.at(1, c.base), u.extension[1].data());
        // The lent part's old contents stay unheard: reads stop at what the unit wrote.
        const float e[7] = {1.0f, 1.0f, 0.0f, 1000.0f, 3.0f, 1.0f, 1.0f};
        kv25::updateStereoEcho(u, e, 0, 120.0);
        float l = 0.0f, r = 0.0f;
        u.process(l, r);
        EXPECT_EQ(l, 0.0f);
        EXPECT_EQ(r, 0.0f);
    }
    // An offer made after preparation waits for the next one.
    kv25::StereoEchoUnit u;
    u.prepare(8000.0);
    u.attachHistory(left.data(), right.data(), 100);
    EXPECT_EQ(u.baseLength, 0);
    EXPECT_EQ(u.base[0], nullptr);
    u.prepare(8000.0);
    EXPECT_EQ(u.baseLength, 100);
}

TEST(StereoEchoUpdate, ClampsAndNonFiniteDefaults) {
    kv25::StereoEchoUnit u;
    u.prepare(48000.0);
    const float nan[7] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    kv25::updateStereoEcho(u, nan, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(u.delays[0], 250.0 * 48.0);
    EXPECT_EQ(u.feedback, 0.0f);
    kv25::updateStereoEcho(u, nan, 1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(u.delays[1], 500.0 * 48.0);  // one beat at 120 BPM
    const double w = 2.0 * 3.141592653589793 * 1000.0 / 44100.0;
    const double alpha = std::sinh(0.6931471805599453 / 2.0 * 1.7333333333333334 * 6.75) * std::sin(w);
    EXPECT_DOUBLE_EQ(u.filters[0].b0, alpha / (1.0 + alpha));
    EXPECT_DOUBLE_EQ(u.filters[1].a2, (1.0 - alpha) / (1.0 + alpha));

    const float wide[7] = {0.1f, 9000.0f, 250.0f, 30000.0f, 0.1f, 0.01f, 9.0f};
    kv25::updateStereoEcho(u, wide, 9, 1000.0);  // mode 9 is "Serial Clock"
    EXPECT_EQ(u.routing, 2);
    EXPECT_DOUBLE_EQ(u.delays[0], 60000.0 / 400.0 * 0.125 * 48.0 * 0.125);  // 0.1 beat is an eighth; 400 BPM; x 0.125
    EXPECT_DOUBLE_EQ(u.delays[1], std::min(60000.0 / 400.0 * 8.0 * 48.0 * 4.0, static_cast<double>(u.ringLength - 3)));
    EXPECT_EQ(u.feedback, 1.0f);
    const double w2 = 2.0 * 3.141592653589793 * 19845.0 / 44100.0;  // the centre tops out at 19845 Hz
    const double alpha2 = std::sinh(0.6931471805599453 / 2.0 * 1.7333333333333334 * 0.75) * std::sin(w2);
    EXPECT_DOUBLE_EQ(u.filters[0].a1, -2.0 * std::cos(w2) / (1.0 + alpha2));
    const float small[7] = {0.001f, 1.0f, 50.0f, 1000.0f, 3.0f, 1.0f, 1.0f};
    kv25::updateStereoEcho(u, small, 3, 120.0);
    EXPECT_EQ(u.routing, 1);
    EXPECT_DOUBLE_EQ(u.delays[0], 500.0 * 0.0078125 * 48.0);  // at least 1/128 beat
    EXPECT_EQ(u.feedback, 0.5f);
    kv25::updateStereoEcho(u, small, 3, 5.0);  // the tempo is at least 20 BPM
    EXPECT_DOUBLE_EQ(u.delays[0], 3000.0 * 0.0078125 * 48.0);
    const float longest[7] = {8.0f, 8.0f, 0.0f, 1000.0f, 3.0f, 4.0f, 4.0f};
    kv25::updateStereoEcho(u, longest, 1, 20.0);  // 8 beats at 20 BPM, x 4: 96 s, beyond the 16 s lines
    EXPECT_EQ(u.delays[0], static_cast<double>(u.ringLength - 3));
    kv25::updateStereoEcho(u, wide, 0, 120.0);
    EXPECT_EQ(u.routing, 0);
    EXPECT_DOUBLE_EQ(u.delays[0], 48.0 * 0.125);  // 0.1 ms clamps to 1 ms, then x 0.125
    EXPECT_DOUBLE_EQ(u.delays[1], 4000.0 * 48.0 * 4.0);
}

TEST(StereoEcho, LineReadsStopAtTheWrittenPartAndInterpolateAcrossTheWrap) {
    kv25::StereoEchoUnit u;
    u.prepare(8000.0);
    u.delays[0] = 3.0;
    EXPECT_EQ(kv25::readEchoLine(u, 0), 0.0f);  // nothing written yet
    for (int i = 0; i < u.ringLength - 1; ++i) {
        u.at(0, u.write) = static_cast<float>(u.write % 100);
        if (++u.write == u.ringLength) u.write = 0;
        u.valid = std::min(u.valid + 1, u.ringLength - 1);
    }
    u.delays[0] = 2.0;
    EXPECT_EQ(kv25::readEchoLine(u, 0), static_cast<float>((u.ringLength - 3) % 100));  // an integral delay reads the element
    u.write = 1;  // p = 1 - 1.25 lands on the ring's last element, interpolating towards element 0
    u.delays[0] = 1.25;
    u.at(0, u.ringLength - 1) = 2.0f;
    u.at(0, 0) = 8.0f;
    EXPECT_FLOAT_EQ(kv25::readEchoLine(u, 0), 2.0f + (8.0f - 2.0f) * 0.75f);
    EXPECT_EQ(u.ringLength, static_cast<int32_t>(std::ceil(16.0 * 8000.0)) + 8);
    u.delays[0] = static_cast<double>(u.valid) + 0.5;
    EXPECT_EQ(kv25::readEchoLine(u, 0), 0.0f);
}

// ---- Type 36

TEST(SpreadOutputType, SpreadTapsSitAtTheirDelays) {
    const double rate = 48000.0;
    for (double phase : {90.0, 0.0}) {
        SlotHarness h(rate);
        h.configure(36, 0);
        setMapped(h, 0, 20.0);
        setMapped(h, 1, 100.0);
        setMapped(h, 2, 0.01);
        setMapped(h, 3, phase);
        const double size = kv25::mapDescriptorItem(h.slot().descriptor.items[0], h.slot().controlValues[0]);
        const Stereo out = h.run(kv25test::impulse(static_cast<int>(0.2 * rate)));
        // phase 90: +0.5 at d1 and -0.5 at d3; phase 0: -0.5 at d2 and +0.5 at d4.
        for (int i = 1; i <= 4; ++i) {
            const double d = (size + 15.0) * std::pow(1.18, i - 1) * rate / 1000.0 + 1.0;
            const bool used = phase == 90.0 ? (i == 1 || i == 3) : (i == 2 || i == 4);
            const int lo = static_cast<int>(std::floor(d)) - 1;
            double weight = 0.0, moment = 0.0;
            for (int n = lo; n <= lo + 3; ++n) {
                weight += out.left[static_cast<std::size_t>(n)];
                moment += n * out.left[static_cast<std::size_t>(n)];
            }
            if (!used) {
                EXPECT_NEAR(weight, 0.0, 0.02) << i;
                continue;
            }
            const double sign = phase == 90.0 ? (i == 1 ? 1.0 : -1.0) : (i == 4 ? 1.0 : -1.0);
            EXPECT_NEAR(weight, 0.5 * sign, 0.02) << "tap " << i << " phase " << phase;
            EXPECT_NEAR(moment / weight, d, 0.02) << "tap " << i << " phase " << phase;
        }
        for (std::size_t n = 0; n < out.size(); ++n) ASSERT_NEAR(out.left[n] + out.right[n], n == 0 ? 2.0f : 0.0f, 1e-6f);
    }
}

TEST(SpreadOutputType, OutputStageWidthGainAndMonoBass) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    h.configure(36, 1);
    setMapped(h, 0, 6.0);
    setMapped(h, 1, 0.0);
    Stereo in = kv25test::noise(2000, 0.5f, 4);
    Stereo out = h.run(in);
    const float gain = static_cast<float>(std::pow(10.0, kv25::mapDescriptorItem(h.slot().descriptor.items[0], h.slot().controlValues[0]) / 20.0));
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out.left[i], out.right[i]);  // width 0: mono
        ASSERT_FLOAT_EQ(out.left[i], (in.left[i] + in.right[i]) * 0.5f * gain);
    }
    // Mono bass: a side signal below the crossover is taken out at 24 dB per octave, above it kept.
    SlotHarness m(rate);
    m.configure(36, 1);
    setMapped(m, 0, 0.0);
    setMapped(m, 1, 100.0);
    setMapped(m, 2, 1.0);
    setMapped(m, 3, 500.0);
    for (double f : {62.5, 4000.0}) {
        m.slot().reset();
        Stereo side = kv25test::sine(static_cast<int>(rate / 2), rate, f, 0.5f);
        for (std::size_t i = 0; i < side.size(); ++i) side.right[i] = -side.left[i];
        const Stereo o = m.run(side);
        const std::size_t half = side.size() / 2;
        const double peak = 2.0 * std::abs(kv25test::transformAt(o.left, rate, f, half)) / static_cast<double>(side.size() - half);
        if (f < 100.0) EXPECT_LT(20.0 * std::log10(peak / 0.5), -60.0);  // three octaves below: -72 dB
        else EXPECT_NEAR(20.0 * std::log10(peak / 0.5), 0.0, 0.1);
    }
}

TEST(StereoSpreadUpdate, Clamps) {
    kv25::StereoSpreadUnit u;
    u.prepare(500.0);
    EXPECT_EQ(u.sampleRate, 1000.0);
    EXPECT_EQ(u.ring.size(), 218u);
    kv25::updateStereoSpread(u, -5.0f, 300.0f, 100.0f, 400.0f);
    EXPECT_DOUBLE_EQ(u.delays[0], 15.0 + 1.0);
    EXPECT_EQ(u.amount, 0.5f);
    EXPECT_DOUBLE_EQ(u.increment, 4.0 * 2.0 * 3.141592653589793 / 1000.0);
    EXPECT_DOUBLE_EQ(u.offset, 2.0 * 3.141592653589793);
    kv25::updateStereoSpread(u, 500.0f, -1.0f, 0.0f, -10.0f);
    EXPECT_DOUBLE_EQ(u.delays[3], 115.0 * 1.18 * 1.18 * 1.18 + 1.0);
    EXPECT_EQ(u.amount, 0.0f);
    EXPECT_DOUBLE_EQ(u.increment, 0.01 * 2.0 * 3.141592653589793 / 1000.0);
    EXPECT_EQ(u.offset, 0.0);
}

TEST(OutputStageUpdate, SwitchesAndCorners) {
    kv25::OutputStageUnit u;
    u.sampleRate = 48000.0;
    const float c[6] = {-6.0f, 150.0f, 0.5f, 5.0f, 40000.0f, 0.49f};
    kv25::updateOutputStage(u, c);
    EXPECT_FLOAT_EQ(u.gain, static_cast<float>(std::pow(10.0, -0.3)));
    EXPECT_FLOAT_EQ(u.width, 1.5f);
    EXPECT_EQ(u.monoBass, 1);
    EXPECT_EQ(u.cut, 0);
    kv25::StereoBiquad bass, cut;
    kv25::designBiquadSection(bass, 48000.0, kv25::kBiquadHighPass, 10.0f, 0.0f, 0.70710677f);
    kv25::designBiquadSection(cut, 48000.0, kv25::kBiquadHighPass, 21600.0f, 0.0f, 0.70710677f);
    EXPECT_EQ(u.sections[2].b0, bass.b0);
    EXPECT_EQ(u.sections[3].a1, bass.a1);
    EXPECT_EQ(u.sections[0].b0, cut.b0);
    EXPECT_EQ(u.sections[1].a2, cut.a2);
}

// ---- Type 53

TEST(EnsembleSetType, OneVoiceIsDryAndAVoiceSitsAtItsTriangleDelay) {
    const double rate = 48000.0;
    SlotHarness dry(rate);
    dry.configure(53, 0);
    setMapped(dry, 0, 1.0);
    setMapped(dry, 3, 100.0);
    const Stereo in = kv25test::noise(3000, 0.5f, 8);
    EXPECT_TRUE(kv25test::bitEqual(dry.run(in), in));  // one voice, no dimension mix

    SlotHarness h(rate);
    h.configure(53, 0);
    setMapped(h, 0, 2.0);    // one modulated voice
    setMapped(h, 1, 0.0);    // rate 0: the voice stays at its start phase
    setMapped(h, 2, 100.0);  // depth 0.0101 s
    setMapped(h, 3, 100.0);  // all ensemble
    const Stereo out = h.run(kv25test::impulse(2000));
    const double delay = 1.0 + (2.0 - 4.0 * std::fabs(0.5509638062 - 0.5)) * rate * 0.0101;
    const auto peak = std::max_element(out.left.begin() + 2, out.left.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peak - out.left.begin(), static_cast<int>(std::ceil(delay)));
    EXPECT_NEAR(out.left[0], 0.44512677f + 0.0f, 1e-6f);  // the voice sum's own dry part
}

TEST(EnsembleUpdate, VoiceCountsDefaultsAndResets) {
    kv25::EnsembleUnit u;
    u.prepare(48000.0);
    const std::pair<float, int> voices[] = {{1.0f, 1}, {0.0f, 1}, {5.0f, 6}, {7.0f, 8}, {6.4f, 6}, {9.0f, 8}, {kNaN, 4}, {3.5f, 4}};
    for (const auto& [c1, n] : voices) {
        const float c[6] = {c1, 50.0f, 50.0f, 50.0f, 50.0f, 50.0f};
        kv25::updateEnsemble(u, c);
        EXPECT_EQ(u.voices, n) << c1;
    }
    const float nan[6] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    kv25::updateEnsemble(u, nan);
    EXPECT_DOUBLE_EQ(u.incrementBase, 0.25 / 48000.0);
    EXPECT_DOUBLE_EQ(u.depth, 0.0051);
    EXPECT_EQ(u.ensembleMix, 0.0f);
    EXPECT_DOUBLE_EQ(u.spread.delays[0], 65.0 * 48.0 + 1.0);  // the size takes 50

    // Silence from a reset leaves the voice phases at their start values; the first sound starts them.
    const float c[6] = {8.0f, 100.0f, 50.0f, 50.0f, 50.0f, 50.0f};
    kv25::updateEnsemble(u, c);
    for (int i = 0; i < 100; ++i) {
        float l = 0.0f, r = 0.0f;
        kv25::ensembleProcess(u, l, r);
    }
    EXPECT_EQ(u.phases[0][0], 0.5509638062);
    EXPECT_EQ(u.phases[1][6], 0.688344446);
    float l = 0.1f, r = 0.0f;
    kv25::ensembleProcess(u, l, r);
    EXPECT_NE(u.phases[0][0], 0.5509638062);
    // A non-finite input silences the sample and resets everything.
    l = kNaN;
    r = 0.5f;
    kv25::ensembleProcess(u, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(u.phases[0][0], 0.5509638062);
    EXPECT_EQ(u.running, 0);
    EXPECT_EQ(u.write, 0);
}


TEST(EchoSetType, SerialRoutingFiltersOnlyTheSecondLine) {
    const double rate = 48000.0;
    SlotHarness h(rate);
    configureEcho(h, 4, 2.0, 3.0, 0.0);
    const Stereo out = h.run(kv25test::impulse(2000));
    const int start = onset(out.left);
    ASSERT_GT(start, 0);
    // One band-pass of the impulse, delayed by both lines (the line interpolation spreads it over two samples).
    kv25::StereoEchoUnit probe;
    probe.prepare(rate);
    const float c[7] = {2.0f, 3.0f, 0.0f, 1000.0f, 6.75f, 1.0f, 1.0f};
    kv25::updateStereoEcho(probe, c, 0, 120.0);
    kv25::EchoBandPass once = probe.filters[1];
    double energyOnce = 0.0, energyOut = 0.0;
    for (int n = 0; n < 1000; ++n) {
        const float y = kv25::bandPassStep(once, n == 0 ? 1.0f : 0.0f);
        energyOnce += static_cast<double>(y) * y;
        energyOut += static_cast<double>(out.left[static_cast<std::size_t>(start + n)]) * out.left[static_cast<std::size_t>(start + n)];
    }
    EXPECT_NEAR(energyOut / energyOnce, 1.0, 0.05);  // twice filtered it would have lost more than a third
}

TEST(StereoEcho, ANonFiniteFilterStateClearsBothWords) {
    kv25::EchoBandPass s;
    s.b0 = 1.0;
    s.a2 = 1e308;
    EXPECT_EQ(kv25::bandPassStep(s, 10.0f), 10.0f);
    EXPECT_EQ(s.z1, 0.0);  // z2 overflowed; z1 alone was finite
    EXPECT_EQ(s.z2, 0.0);
}

TEST(PitchEchoType, OctaveLoopKeepsItsOwnFilterStatesAndJitterResetsExactly) {
    const double rate = 48000.0;
    const Stereo in = kv25test::noise(static_cast<int>(0.3 * rate), 0.5f, 12);
    SlotHarness standard(rate), upper(rate);
    configurePitchEcho(standard, 0, 3.0, 50.0);
    configurePitchEcho(upper, 1, 3.0, 50.0);
    setMapped(standard, 5, 3000.0);
    setMapped(upper, 5, 3000.0);
    const Stereo a = standard.run(in), b = upper.run(in);
    // Until the first repeat comes back only the output path has sounded: the modes agree exactly. The
    // earliest return: the octave readers reach half their 0.12 s window short of the delay, the output
    // readers half their 0.03 s window.
    const double delay = 1.0 + 100.0 * rate / 1000.0;
    const std::size_t firstReturn = static_cast<std::size_t>((delay - 0.06 * rate) + (delay - 0.015 * rate)) - 8;
    ASSERT_GT(firstReturn, static_cast<std::size_t>(delay));
    for (std::size_t i = 0; i < firstReturn; ++i) ASSERT_EQ(a.left[i], b.left[i]) << i;

    SlotHarness h(rate);
    configurePitchEcho(h, 0, 7.0, 30.0);
    setMapped(h, 3, 20.0);  // jitter ms
    const Stereo first = h.run(in);
    h.slot().reset();
    EXPECT_TRUE(kv25test::bitEqual(first, h.run(in)));
}

TEST(PitchEchoUpdate, WindowSteps) {
    kv25::PitchEchoUnit u;
    u.sampleRate = 48000.0;
    for (const auto& [shift, seconds] : {std::pair{3.99f, 0.03}, {4.0f, 0.06}, {7.99f, 0.06}, {8.0f, 0.12}, {15.99f, 0.12},
                                         {16.0f, 0.24}, {-16.0f, 0.24}, {-3.0f, 0.03}}) {
        const float c[8] = {1000.0f, shift, 0.0f, 0.0f, 100.0f, 1000.0f, 0.0f, 0.0f};
        kv25::updatePitchEcho(u, c, 0, 1e6);
        EXPECT_DOUBLE_EQ(u.readers[0].window, seconds * 48000.0) << shift;
    }
}

TEST(AnalyticShiftType, FeedbackTakesItsOwnSidebandAndIsShiftedAgain) {
    const double rate = 48000.0;
    for (double balance : {-100.0, 100.0}) {
        SlotHarness h(rate);
        configureShift(h, 0, 100.0, 100.0, 100.0, 0.0);
        setMapped(h, 4, 50.0);   // feedback
        setMapped(h, 5, 100.0);  // ms
        setMapped(h, 6, balance);
        const double shift = kv25::mapDescriptorItem(h.slot().descriptor.items[1], h.slot().controlValues[1]);
        Stereo in = mono(kv25test::sine(static_cast<int>(0.09 * rate), rate, 1000.0, 0.5f));
        in = kv25test::concat(in, Stereo(static_cast<std::size_t>(0.2 * rate)));
        const Stereo out = h.run(in);
        // The feedback carries the lower (balance -100) or upper sideband back; the left channel then lowers it
        // by the shift once more and the right channel raises it.
        const double back = balance < 0.0 ? 1000.0 - shift : 1000.0 + shift;
        std::vector<float> l(out.left.begin() + static_cast<std::ptrdiff_t>(0.11 * rate), out.left.begin() + static_cast<std::ptrdiff_t>(0.18 * rate));
        std::vector<float> r(out.right.begin() + static_cast<std::ptrdiff_t>(0.11 * rate), out.right.begin() + static_cast<std::ptrdiff_t>(0.18 * rate));
        EXPECT_NEAR(kv25test::toneFrequency(l, rate, back - shift, 30.0, 0), back - shift, 1.0) << balance;
        EXPECT_NEAR(kv25test::toneFrequency(r, rate, back + shift, 30.0, 0), back + shift, 1.0) << balance;
    }
}

TEST(AnalyticShiftType, RejectsTheOtherSidebandAcrossTheBandAtEveryStandardRate) {
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0}) {
        for (double f : {150.0, 1000.0, 6000.0, 15000.0}) {
            SlotHarness h(rate);
            configureShift(h, 0, 100.0, 100.0, 100.0, 0.0);
            const double shift = kv25::mapDescriptorItem(h.slot().descriptor.items[1], h.slot().controlValues[1]);
            const Stereo out = h.run(mono(kv25test::sine(static_cast<int>(rate * 0.25), rate, f, 0.5f)));
            std::vector<float> tail(out.left.begin() + static_cast<std::ptrdiff_t>(0.1 * rate), out.left.end());
            const double wanted = std::abs(kv25test::transformAt(tail, rate, f - shift));
            const double image = std::abs(kv25test::transformAt(tail, rate, f + shift));
            EXPECT_GT(20.0 * std::log10(wanted / image), 48.0) << f << " Hz at " << rate;
        }
    }
}

TEST(EnsembleSetType, EveryVoiceSitsAtItsStartPhasesDelay) {
    const double rate = 48000.0;
    kv25::EnsembleUnit u;
    u.prepare(rate);
    const float c[6] = {8.0f, 0.0f, 100.0f, 100.0f, 0.0f, 0.0f};  // eight voices standing still, all ensemble
    kv25::updateEnsemble(u, c);
    std::vector<float> left(1200), right(1200);
    for (std::size_t n = 0; n < left.size(); ++n) {
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        kv25::ensembleProcess(u, l, r);
        left[n] = l;
        right[n] = r;
    }
    const double starts[2][7] = {{0.5509638062, 0.1970867679, 0.6140064585, 0.5634435032, 0.8561158919, 0.03100715254, 0.6985867369},
                                 {0.7931876614, 0.0277709799, 0.734415104, 0.08088024966, 0.9899041519, 0.8140940563, 0.688344446}};
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& y = ch == 0 ? left : right;
        for (double start : starts[ch]) {
            const double delay = 1.0 + (2.0 - 4.0 * std::fabs(start - 0.5)) * rate * 0.0101;
            const std::size_t at = static_cast<std::size_t>(std::ceil(delay));
            EXPECT_GT(std::fabs(y[at]) + std::fabs(y[at - 1]), 0.5f) << "start " << start;  // the filtered impulse lands here
        }
    }
    // Running, each voice advances by its own rate factor.
    const float moving[6] = {8.0f, 100.0f, 0.0f, 100.0f, 0.0f, 0.0f};
    kv25::updateEnsemble(u, moving);
    double before[2][7];
    for (int ch = 0; ch < 2; ++ch)
        for (int v = 0; v < 7; ++v) before[ch][v] = u.phases[ch][v];
    for (int n = 0; n < 100; ++n) {
        float l = 0.1f, r = 0.1f;
        kv25::ensembleProcess(u, l, r);
    }
    const double factors[2][7] = {{0.98047633813782, 1.06216530692896, 0.88997673807671, 1.29683985019968, 0.70710678207728, 1.54221142683967, 0.59460354016584},
                                  {1.01991239073748, 0.93711546224249, 1.10745232905972, 1.41421259002237, 0.77378253192343, 1.6817923990502, 0.64841980260262}};
    for (int ch = 0; ch < 2; ++ch)
        for (int v = 0; v < 7; ++v)
            EXPECT_NEAR(u.phases[ch][v], std::fmod(before[ch][v] + 100.0 * factors[ch][v] / rate, 1.0), 1e-9) << ch << " " << v;

    // Half the ensemble mix is half-way between the dry input and the voice sum (0.445 of the input at first).
    const float half[6] = {2.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f};
    kv25::resetEnsemble(u);
    kv25::updateEnsemble(u, half);
    float l = 1.0f, r = 1.0f;
    kv25::ensembleProcess(u, l, r);
    EXPECT_FLOAT_EQ(l, 1.0f + (0.44512677f - 1.0f) * 0.5f);
}

// The two taps of a reader, read off a ramp (where every read is exact): the weights sin^2 and cos^2 of the
// phase on taps half a cycle apart, each moved by its share of the window.
TEST(PitchEchoType, ReaderCrossfadesItsTwoTaps) {
    SlotHarness h(48000.0);
    h.configure(44, 0);
    kv25::EffectSlot& slot = h.slot();
    const int32_t pos = 1000;
    for (int32_t i = 0; i <= pos; ++i) slot.history[0][static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i);
    slot.historyPos = pos;
    slot.historyFill = pos;
    kv25::PitchEchoUnit unit;
    for (const auto& [phase, shift] : {std::pair{0.0, 1.0}, {0.3, 1.0}, {0.75, 1.0}, {0.3, 0.015}, {0.3, 0.0302}}) {
        kv25::PitchReader r;
        r.delay = 400.0;
        r.window = 200.0;
        r.shift = shift;
        r.ratio = std::exp2(shift / 12.0);
        r.phase = phase;
        kv25::derivePitchReader(r);
        const double w0 = std::pow(std::sin(3.141592653589793 * phase), 2.0);
        const double a = std::min(shift / 0.03, 1.0);  // tiny shifts move the taps less
        const double d0 = (phase - 0.5) * 200.0 * a + 400.0, d1 = (std::fmod(phase + 0.5, 1.0) - 0.5) * 200.0 * a + 400.0;
        const double want = 0.001 * (pos - (w0 * d0 + (1.0 - w0) * d1));
        EXPECT_NEAR(kv25::readPitchTap(r, 0, slot, unit), want, 2e-5) << phase;
        EXPECT_NEAR(r.phase, std::fmod(phase + (1.0 - r.ratio) / 200.0 + 1.0, 1.0), 1e-12);
    }
}

// With jitter each tap draws a new offset exactly when its phase wraps, from the unit's xorshift state.
TEST(PitchEchoType, JitterRedrawsATapsOffsetWhenItsPhaseWraps) {
    SlotHarness h(48000.0);
    h.configure(44, 0);
    kv25::PitchEchoUnit unit;
    unit.jitterDepth = 10.0;
    kv25::PitchReader r;
    r.delay = 2000.0;
    r.window = 100.0;
    r.shift = 5.0;
    r.ratio = std::exp2(5.0 / 12.0);
    kv25::derivePitchReader(r);
    int wraps = 0;
    for (int n = 0; n < 4000; ++n) {
        const double before[2] = {r.offsets[0], r.offsets[1]};
        const double tp[2] = {r.phase, std::fmod(r.phase + 0.5, 1.0)};
        kv25::readPitchTap(r, 0, h.slot(), unit);
        for (int i = 0; i < 2; ++i) {
            const double after = std::fmod(r.phase + 0.5 * i, 1.0);
            const bool wrapped = std::fabs(after - tp[i]) > 0.5;
            wraps += wrapped;
            EXPECT_EQ(r.offsets[i] != before[i], wrapped) << n << " tap " << i;
            EXPECT_GE(r.offsets[i], -1.0);
            EXPECT_LT(r.offsets[i], 1.0);
        }
    }
    EXPECT_GT(wraps, 20);
}

TEST(StereoSpread, TapReadsInterpolateBehindTheWritePositionAndWrap) {
    kv25::StereoSpreadUnit u;
    u.prepare(1000.0);
    const int32_t n = static_cast<int32_t>(u.ring.size());
    for (int32_t i = 0; i < n; ++i) u.ring[static_cast<std::size_t>(i)] = static_cast<float>(i);
    u.write = 10;
    EXPECT_FLOAT_EQ(kv25::readSpreadTap(u, 4.0), 6.0f);
    EXPECT_FLOAT_EQ(kv25::readSpreadTap(u, 4.25), 5.75f);
    u.write = 0;  // position -0.5 wraps to between the last element and element 0
    EXPECT_FLOAT_EQ(kv25::readSpreadTap(u, 0.5), static_cast<float>(n - 1) * 0.5f);
}
}  // namespace
