// The circuit channel: calibration tables, band configuration and designs, small-signal responses of its
// circuits against their linear models, the codes the circuit set's controls cannot reach, and the
// switching rules (bypass fade, click-free changes, resets).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "effects/units/CircuitChannel.h"
#include "effects/units/CircuitGainTables.h"

namespace {

using Complex = std::complex<double>;
using kv25::CircuitChannel;
constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The setters run in a fixed order: the sample rate first, then circuit, response and slope, and
// the band settings last, because the designs made by configureBands depend on all of them. A
// caller that later writes fields such as balance directly has to call configureBands again before
// they reach the filters.
CircuitChannel makeChannel(double rate, int code, int response, float cutoff, float resonance, bool slope = false) {
    CircuitChannel ch;
    ch.prepareCircuits(rate);
    ch.selectCircuit(code);
    ch.selectResponse(response);
    ch.selectSlope(slope);
    ch.configureBands(cutoff, resonance);
    return ch;
}

// Complex gain of the channel for a small sine at f Hz (drive 1, plain pre-drive).
Complex measuredResponse(CircuitChannel ch, double f, double amplitude = 1e-4) {
    // The channel is taken by value, so each measurement starts from the caller's state and leaves
    // that state untouched. One channel can therefore be measured at several frequencies in a row.
    const double rate = ch.sampleRate;
    // A quarter second lets transients die out before summing starts. The 0.2 s span holds a whole
    // number of cycles for any multiple of 5 Hz, for example 40 cycles at 200 Hz, so DC and the
    // double-frequency product cancel in the sum. Other frequencies would leave a remainder.
    const int settle = static_cast<int>(rate * 0.25), span = static_cast<int>(rate * 0.2);
    Complex acc = 0.0;
    for (int n = 0; n < settle + span; ++n) {
        const double ph = 2 * kPi * f * n / rate;
        const float y = ch.processCircuit(static_cast<float>(amplitude * std::sin(ph)), 1.0f, 0);
        if (n >= settle) acc += static_cast<double>(y) * std::polar(1.0, -ph);
    }
    // Multiplying A|H| sin(ph + phi) by e^(-j ph) averages to A H / 2j over whole cycles. The
    // factor 2j, the sample count and the amplitude undo this and leave the complex gain H.
    return acc * Complex(0, 2.0) / static_cast<double>(span) / amplitude;
}

double db(double v) { return 20.0 * std::log10(v); }

// Bilinear map of an analog s for the TPT designs with integrator gain g.
Complex analogS(double f, double rate, double g) {
    // On the unit circle (z - 1) / (z + 1) equals j tan(pi f / rate). With g = tan(pi fc / rate)
    // the result is exactly j at f = fc, so the analog prototype's corner falls on the digital
    // cutoff without warping error. At half the sample rate z + 1 is zero, so f must stay below
    // it.
    const Complex z = std::polar(1.0, 2 * kPi * f / rate);
    return (z - 1.0) / (z + 1.0) / g;
}
// Delay of one sample, used for the recursion of the Euler poles and for feedback paths that read
// the previous output.
Complex zInverse(double f, double rate) { return std::polar(1.0, -2 * kPi * f / rate); }
// Forward-Euler one-pole a / (1 - (1 - a) z^-1).
Complex eulerPole(double a, double f, double rate) { return a / (1.0 - (1.0 - a) * zInverse(f, rate)); }

TEST(CircuitGainTables, TellingEntriesEndsAndContinuity) {
    const kv25::GainSegment& off0 = kv25::responseGainSegment(0, false);
    EXPECT_EQ(off0.a, 5.265638135);
    EXPECT_EQ(kv25::responseGainSegment(1, false).d, -0.03720809452);
    EXPECT_EQ(kv25::responseGainSegment(19, false).c, -12.97579673);
    EXPECT_EQ(kv25::responseGainSegment(0, true).b, -3.560988307);
    EXPECT_EQ(kv25::responseGainSegment(19, true).d, -24.12499867);
    EXPECT_NEAR(kv25::responseGainDb(0.0, false), 0.0, 1e-4);
    EXPECT_NEAR(kv25::responseGainDb(1.0, false), -6.0, 1e-3);
    EXPECT_NEAR(kv25::responseGainDb(1.0, true), -28.0, 1e-3);
    EXPECT_EQ(kv25::stageCascadeRow(0).a, 6.757849107);
    EXPECT_EQ(kv25::stageCascadeRow(19).d, -5.404785474);
    EXPECT_EQ(kv25::stageCascadeRow(49).b, -295.0145473);
    // The d term of this row is the 20 dB opening gain of the three-stage curve, to within the
    // 1e-5 allowed further down.
    EXPECT_EQ(kv25::stageCascadeRow(50).d, 19.99999256);
    // Gains in dB at position 0, indexed by stages - 1 and then by band.
    const double opening[3][2] = {{0, 6}, {0, 12}, {0, 20}};
    for (int stages = 1; stages <= 3; ++stages)
        for (int band = 0; band < 2; ++band)
            EXPECT_NEAR(kv25::stageCascadeGainDb(stages, band != 0, 0.0), opening[stages - 1][band], 1e-5);
    EXPECT_NEAR(kv25::stageCascadeGainDb(1, false, 1.0), -6.0, 1e-3);
    EXPECT_NEAR(kv25::stageCascadeGainDb(3, true, 1.0), -48.0, 1e-3);
    // A NaN position has to read as 0. The equality also rules out a NaN result, since NaN
    // compares unequal to everything.
    EXPECT_EQ(kv25::stageCascadeGainDb(2, true, kNaN), kv25::stageCascadeGainDb(2, true, 0.0));

    // Every curve falls steadily, and each segment meets the next in value and slope.
    auto check = [](auto gain, double step, int segments, const char* what) {
        // The assertion in the walk below returns from this lambda alone, so a curve that fails
        // does not stop the remaining curves from being checked. For the same reason the lambda
        // has to return void.
        double previous = gain(0.0);
        for (double r = 0.001; r <= 1.0; r += 0.001) {
            const double v = gain(r);
            ASSERT_LT(v, previous + 1e-9) << what << " at " << r;
            previous = v;
        }
        // Inner joints only: the first and last points of a curve have no neighbouring segment to
        // compare with.
        for (int i = 1; i < segments; ++i) {
            const double r = step * i, e = 1e-7;
            EXPECT_NEAR(gain(r - e), gain(r), 1e-4) << what << " at " << r;
            // Each difference quotient stays on its own side of the joint: the left one uses two
            // points below r, the right one starts at r. A quotient across the joint would mix
            // both segments and hide a kink.
            const double left = (gain(r - e) - gain(r - 2 * e)) / e, right = (gain(r + e) - gain(r)) / e;
            // The tolerance grows with the slope: at -20 dB per unit it allows 0.01 x 21 = 0.21,
            // which leaves room for rounding in differences taken over 1e-7.
            EXPECT_NEAR(left, right, 1e-2 * (1.0 + std::fabs(left))) << what << " slope at " << r;
        }
    };
    check([](double r) { return kv25::responseGainDb(r, false); }, 0.05, 20, "response off");
    check([](double r) { return kv25::responseGainDb(r, true); }, 0.05, 20, "response on");
    for (int stages = 1; stages <= 3; ++stages)
        for (bool band : {false, true})
            check([=](double r) { return kv25::stageCascadeGainDb(stages, band, r); }, 0.1, 10, "cascade");
}

TEST(CircuitBands, ConfigurationClampsAndCircuitDesigns) {
    // Both arguments lie outside their ranges: 5 Hz is raised to the 10 Hz floor and a resonance
    // of 2 is cut to 1. NaN falls back to 1000 Hz and 0 instead of to a limit.
    CircuitChannel ch = makeChannel(48000.0, 0, 0, 5.0f, 2.0f);
    EXPECT_EQ(ch.cutoff, 10.0f);
    EXPECT_EQ(ch.resonance, 1.0f);
    ch.configureBands(kNaN, kNaN);
    EXPECT_EQ(ch.cutoff, 1000.0f);
    EXPECT_EQ(ch.resonance, 0.0f);
    // The upper limit follows the sample rate: 0.45 x 48000 = 21600.
    ch.configureBands(40000.0f, 0.5f);
    EXPECT_EQ(ch.cutoff, 21600.0f);

    ch.selectCircuit(18);
    // Balance sets the notch position in code 18, so it is written before configureBands makes the
    // design.
    ch.balance = 0.5f;
    ch.configureBands(2000.0f, 1.0f);
    EXPECT_FLOAT_EQ(ch.responseFilterA.q, 50.0f);  // the 0.02 floor
    EXPECT_EQ(ch.responseFilterA.mode, 2);
    EXPECT_EQ(ch.responseFilterB.mode, 4);
    // Balance moves the notch exponentially over 10.67 octaves. At 0.5 that is 5.33 octaves, a
    // factor of about 40.3, which puts the notch near 329.6 Hz whatever the cutoff of 2000 Hz
    // says.
    EXPECT_FLOAT_EQ(ch.responseFilterB.cutoff, 8.175799f * std::exp2(0.5f * 10.666667f));
    EXPECT_FLOAT_EQ(ch.responseFilterB.q, 0.5f);

    for (double rate : {16000.0, 48000.0, 96000.0}) {
        CircuitChannel comb = makeChannel(rate, 19, 0, 20000.0f, 0.5f);
        // The requested 20000 Hz meets two limits. At 16 kHz the rate limit wins with 7200 Hz; at
        // 48 and 96 kHz the fixed 9409 Hz does. The coefficient t / (1 + t) is the one of a
        // trapezoidal one-pole.
        const double t = std::tan(kPi * std::min(0.45 * rate, 9409.0) / rate);
        EXPECT_FLOAT_EQ(comb.onePoleCoefficient, static_cast<float>(t / (1 + t))) << rate;
    }
    CircuitChannel ladder = makeChannel(48000.0, 20, 0, 20000.0f, 0.5f);
    // Code 20 limits its cutoff to 0.18 of the rate, 8640 Hz here, so the requested 20000 Hz drops
    // out of the expected value.
    const double t20 = std::tan(kPi * 0.18);
    EXPECT_FLOAT_EQ(ladder.onePoleCoefficient, static_cast<float>(t20 / (1 + t20)));
    // A quarter of the sample rate is the point where the all-pass coefficient passes through
    // zero, which makes the expected value independent of the sign convention.
    CircuitChannel phase = makeChannel(48000.0, 15, 0, 12000.0f, 0.5f);
    EXPECT_NEAR(phase.allpassCoefficient, 0.0f, 1e-6f);  // tan(pi / 4) = 1
    CircuitChannel drive = makeChannel(48000.0, 1, 0, 30000.0f, 0.5f);
    // Code 1 uses the exponential law 1 - exp(-2 pi f / rate) in place of the tangent law, on the
    // cutoff already limited to 21600 Hz.
    EXPECT_FLOAT_EQ(drive.onePoleCoefficient, static_cast<float>(1.0 - std::exp(-2 * kPi * 21600.0 / 48000.0)));
    CircuitChannel lowPass = makeChannel(48000.0, 13, 0, 1000.0f, 0.5f);
    const double t13 = std::tan(kPi * 1000.0 / 48000.0);
    EXPECT_FLOAT_EQ(lowPass.onePoleCoefficient, static_cast<float>(t13 / (1 + t13)));
}

TEST(CircuitBands, CalibratedResponseGainOfThePlainBranch) {
    for (bool slope : {false, true}) {
        CircuitChannel ch = makeChannel(48000.0, 0, 0, 1000.0f, 0.6f, slope);
        EXPECT_EQ(ch.outputGainOn, 1);
        EXPECT_FLOAT_EQ(ch.outputGain, static_cast<float>(std::pow(10.0, 0.05 * kv25::responseGainDb(0.6, slope))));
        // The Q law is exponential in resonance and runs from 0.5 at 0 to 15 at 1. At 0.6 the
        // exponent is 5 x 0.6 = 3, so Q is 14.5 x 19.09 / 147.4 + 0.5, about 2.38.
        const float q = static_cast<float>(14.5 * std::expm1(3.0) / std::expm1(5.0) + 0.5);
        EXPECT_FLOAT_EQ(ch.responseFilterA.q, q);
        ch.selectResponse(2);
        // The band settings are unchanged, but the output gain depends on the response as well, so
        // the design is requested again after the switch.
        ch.configureBands(1000.0f, 0.6f);
        EXPECT_EQ(ch.outputGain, 1.0f);  // responses above 1 keep their level
    }
}

TEST(CircuitDesigns, DiodeLoopValueAndStageDesign) {
    struct Case {
        double f, r, loop;
    };
    // Breakpoints of the three curves at low (Q counts fully) and high cutoffs (S counts fully).
    const Case cases[] = {
        {400, 0.0, 0.0},          {400, 24.0 / 127, 0.95547003}, {400, 96.0 / 127, 3.95},
        {400, 104.0 / 127, 4.18}, {400, 1.0, 5.05},              {14000, 96.0 / 127, 3.5},
        {14000, 1.0, 5.0},        {400, 100.0 / 127, 0.5 * (3.95 + 4.18)},
    };
    // The last case lies halfway between the breakpoints at 96/127 and 104/127, so linear
    // interpolation has to give the mean of 3.95 and 4.18, which is 4.065.
    for (const Case& c : cases) EXPECT_NEAR(kv25::diodeLoopValue(c.f, c.r), c.loop, 1e-9) << c.f << " " << c.r;

    kv25::DiodeStage stage;
    kv25::prepareDiodeStage(stage, 48000.0);
    kv25::designDiodeStage(stage, 2000.0f, 0.9f);
    // The resonance is passed as the float 0.9f, the same value the stage receives. A double 0.9
    // would differ in the last digits and break the near-exact comparisons that follow.
    const double loop = kv25::diodeLoopValue(2000.0, 0.9f);
    EXPECT_DOUBLE_EQ(stage.ladder.feedback, loop);
    // The loop value 4 divides two settings: biasSetting is 0 up to 4 and reaches 1 at 5.05, while
    // trim2 is 0 from 4 upward and reaches 1 at 2.6 and below.
    EXPECT_DOUBLE_EQ(stage.biasSetting, std::clamp((loop - 4) / 1.05, 0.0, 1.0));
    // A logarithmic cutoff weight: 0 at 14000 Hz and 1 from about 1200 Hz downward. At 2000 Hz it
    // is ln 7 / 2.4567, about 0.79.
    EXPECT_DOUBLE_EQ(stage.trim1, std::clamp(std::log(14000.0 / 2000.0) / 2.4567357728, 0.0, 1.0));
    EXPECT_DOUBLE_EQ(stage.trim2, std::clamp((4 - loop) / 1.4, 0.0, 1.0));
    EXPECT_EQ(stage.ladder.inputScale, 1.0);
    const double p = std::max(loop - 4, 0.0);
    // The tuning has two corrections. Above resonance 96/127 the cutoff is lowered, here by 18.3 x
    // 0.0015 = 2.7 percent; a loop value above 4 raises it again through p, with a bounded effect
    // because p also stands in the denominator.
    const double t = (1 - std::max(127 * 0.9 - 96, 0.0) * 0.0015) * 2000.0 * (1 + 0.03 * p / (0.5 * p + 1));
    // The tangent is taken at 96000, twice the rate given to prepareDiodeStage.
    EXPECT_NEAR(stage.ladder.g, std::tan(kPi * t / 96000.0), 1e-6);
    // Unchanged inputs do nothing: the recompute flag stays as the step left it.
    stage.recompute = 0;
    kv25::designDiodeStage(stage, 2000.0f, 0.9f);
    EXPECT_EQ(stage.recompute, 0);
    // The cached inputs are the values after limiting: 1e9 becomes 0.4 x 48000 = 19200 and the NaN
    // resonance becomes 0. A NaN kept in the cache would never compare equal, so every later call
    // would look like a change.
    kv25::designDiodeStage(stage, 1e9f, kNaN);
    EXPECT_EQ(stage.cachedCutoff, 19200.0f);
    EXPECT_EQ(stage.cachedResonance, 0.0f);
}

TEST(CircuitDesigns, VowelNetworkNeverTunesBelowFortyHertz) {
    CircuitChannel ch;
    ch.prepareCircuits(48000.0);
    ch.vowelA = 2;
    ch.vowelB = 2;
    ch.transpose = -48.0f;  // 300 Hz down four octaves
    ch.configureBands(1000.0f, 0.5f);
    // Four octaves down divides by 16, so 300 Hz would land at 18.75 Hz and is held at 40. The
    // second band lands at 137.5 Hz, above the floor, and keeps its exact transposed value.
    EXPECT_EQ(ch.threeBandNetwork[0].cutoff, 40.0f);
    EXPECT_FLOAT_EQ(ch.threeBandNetwork[1].cutoff, 2200.0f / 16.0f);
    EXPECT_EQ(ch.threeBandNetwork[0].mode, 2);
    EXPECT_FLOAT_EQ(ch.networkWeights[1], 0.52f);
    // At its fixed settings the network takes vowel 0, with the resonance law at 0.35 r + 0.55.
    CircuitChannel fixed;
    fixed.prepareCircuits(48000.0);
    fixed.configureBands(1000.0f, 0.2f);
    EXPECT_EQ(fixed.threeBandNetwork[2].cutoff, 2900.0f);
    // For resonance 0.2 the law gives r = 0.62, hence a Q of 19.5 x 0.3844 + 0.5, about 8.
    const float r = 0.35f * 0.2f + 0.55f;
    EXPECT_FLOAT_EQ(fixed.threeBandNetwork[2].q, 19.5f * r * r + 0.5f);
}

// Small-signal responses against the linear model of each circuit, at two rates.
TEST(CircuitResponses, SmallSignalMatchesTheLinearModel) {
    for (double rate : {48000.0, 96000.0}) {
        const double fc = 1500.0;
        const double freqs[] = {200.0, 900.0, 1500.0, 3000.0, 8000.0};
        struct Circuit {
            int code, response;
            float resonance;
            bool slope;
        };
        const Circuit circuits[] = {{0, 0, 0.4f, false}, {0, 1, 0.7f, true}, {0, 2, 0.5f, false}, {13, 0, 0, false},
                                    {13, 1, 0, false},   {1, 0, 0.5f, true}, {1, 0, 0.3f, false}, {2, 0, 0.6f, false},
                                    {20, 0, 0.5f, false}, {16, 0, 0, false}, {18, 0, 0.6f, false}, {12, 0, 0.3f, false}};
        for (const Circuit& c : circuits) {
            CircuitChannel ch = makeChannel(rate, c.code, c.response, static_cast<float>(fc), c.resonance, c.slope);
            ch.phaseStageCount = 3;
            ch.balance = 0.3f;
            // Balance was written after makeChannel had made its designs, so the bands are
            // configured a second time. Without this the notch of code 18 would still sit where
            // the old balance put it.
            ch.configureBands(static_cast<float>(fc), c.resonance);
            for (double f : freqs) {
                Complex model;
                const double g = std::tan(kPi * fc / rate);
                switch (c.code) {
                    case 0: {
                        const Complex s = analogS(f, rate, g);
                        // Q is read back from the channel, so this comparison covers the filter's
                        // structure while the Q law itself is checked elsewhere.
                        const double k = 1.0 / ch.responseFilterA.q;
                        const Complex d = s * s + k * s + 1.0;
                        // Low-pass, high-pass and band-pass share one denominator. The band-pass
                        // numerator is s without the factor k, so its gain at the cutoff is Q, not
                        // 1.
                        Complex h = c.response == 0 ? 1.0 / d : (c.response == 1 ? s * s / d : s / d);
                        // The steeper slope is the same filter applied twice, hence the square.
                        // The band-pass response is left single.
                        if (c.slope && c.response <= 1) h *= h;
                        model = h * static_cast<double>(ch.outputGain);
                        break;
                    }
                    case 12: {
                        const Complex s = analogS(f, rate, g);
                        const double k = 1.0 / ch.responseFilterA.q;
                        const Complex d = s * s + k * s + 1.0;
                        // A linear crossfade from low-pass to high-pass at balance 0.3: 0.7 of the
                        // first plus 0.3 of the second.
                        model = 1.0 / d + (s * s / d - 1.0 / d) * 0.3;
                        break;
                    }
                    case 13: {
                        const Complex lp = 1.0 / (1.0 + analogS(f, rate, g));
                        model = c.response == 1 ? 1.0 - lp : lp;
                        break;
                    }
                    case 1: {
                        const double a = ch.onePoleCoefficient, k = 3.85 * c.resonance;
                        const Complex p = eulerPole(a, f, rate);
                        // The feedback reads the fourth pole's previous output, hence the extra
                        // delay in the loop. The slope switch moves the output tap from the second
                        // pole to the fourth and leaves the loop alone. At resonance 0.5 the gain
                        // at DC is 1 / 2.925, about 0.34.
                        const Complex loop = 1.0 + k * zInverse(f, rate) * p * p * p * p;
                        model = (c.slope ? p * p * p * p : p * p) / loop;
                        break;
                    }
                    case 2: {
                        const double a = ch.onePoleCoefficient, k = 1.85 * c.resonance;
                        const Complex p = eulerPole(a, f, rate);
                        // The factor 1.15 lies inside the loop, so it appears in the numerator and
                        // also scales the feedback.
                        model = 1.15 * p * p / (1.0 + 1.15 * k * zInverse(f, rate) * p * p);
                        break;
                    }
                    case 20: {
                        const double k = 3.85 * c.resonance;
                        const double g20 = std::tan(kPi * std::min(0.18 * rate, fc) / rate);
                        const Complex p = 1.0 / (1.0 + analogS(f, rate, g20));
                        const Complex p4 = p * p * p * p;
                        // The factor 0.65 k + 1 makes up part of the level the feedback removes:
                        // at resonance 0.5 the DC gain is 2.25 / 2.925, about 0.77, against 0.34
                        // without it.
                        model = (0.65 * k + 1.0) * p4 / (1.0 + k * zInverse(f, rate) * p4);
                        break;
                    }
                    case 16: {
                        const double a = ch.allpassCoefficient;
                        const Complex zi = zInverse(f, rate);
                        const Complex ap = (a + zi) / (1.0 + a * zi);
                        // Three all-pass stages, matching phaseStageCount, are subtracted from the
                        // input. At DC each stage has gain 1, so the output cancels there.
                        model = (1.0 - ap * ap * ap) * 0.5;
                        break;
                    }
                    default: {  // 18: band-pass then notch
                        const double k = 1.0 / ch.responseFilterA.q;
                        const Complex s = analogS(f, rate, g);
                        const double gb = std::tan(kPi * ch.responseFilterB.cutoff / rate);
                        const Complex sb = analogS(f, rate, gb);
                        // The notch has Q 0.5, which gives the damping term 2 sb. With balance 0.3
                        // it sits near 75 Hz, far from the band-pass at fc.
                        model = (s / (s * s + k * s + 1.0)) * ((sb * sb + 1.0) / (sb * sb + 2.0 * sb + 1.0));
                        break;
                    }
                }
                const Complex measured = measuredResponse(ch, f);
                if (std::abs(model) < 1e-3) continue;  // deep in a stop band the small-signal noise floor rules
                // Magnitudes alone are compared, in dB; the phase of the measured gain is not
                // used.
                EXPECT_NEAR(db(std::abs(measured)), db(std::abs(model)), 0.1)
                    << "code " << c.code << " response " << c.response << " at " << f << " Hz, " << rate;
            }
        }
    }
}

TEST(CircuitCodes, RingCombEchoesAtTheCutoffPeriodWithBoundedFeedback) {
    for (int code : {3, 19}) {
        CircuitChannel ch = makeChannel(48000.0, code, 0, 480.0f, 1.0f);  // 100-sample period
        std::vector<float> out;
        // A single impulse of 0.01 keeps tanh close to linear, so the echoes show the loop gain
        // itself.
        for (int n = 0; n < 2000; ++n) out.push_back(ch.processCircuit(n == 0 ? 0.01f : 0.0f, 1.0f, 0));
        if (code == 3) {
            EXPECT_EQ(out[99], 0.0f);
            EXPECT_NE(out[100], 0.0f);  // response 0 outputs the ring
            // The ring feeds back tanh(0.94 r): each period is 0.94 of the last at small levels.
            EXPECT_NEAR(out[200] / out[100], 0.94, 1e-3);
        } else {
            // Through the low-pass and a factor that never exceeds 0.98, every period is smaller.
            double previous = 1e9;
            for (int p = 1; p < 19; ++p) {
                double peak = 0.0;
                // The low-pass spreads each echo over several samples, so the peak of the whole
                // period is compared instead of one fixed index.
                for (int i = 100 * p; i < 100 * (p + 1); ++i) peak = std::max(peak, static_cast<double>(std::fabs(out[static_cast<std::size_t>(i)])));
                EXPECT_LT(peak, previous * 0.985) << p;
                previous = peak;
            }
        }
    }
}

TEST(CircuitCodes, VowelNetworkPeaksAtTheFirstVowelsFormants) {
    CircuitChannel ch = makeChannel(48000.0, 5, 6, 1000.0f, 0.8f);
    const double at800 = std::abs(measuredResponse(ch, 800.0));
    EXPECT_GT(at800, std::abs(measuredResponse(ch, 500.0)) * 2.0);
    EXPECT_GT(std::abs(measuredResponse(ch, 2900.0)), std::abs(measuredResponse(ch, 2200.0)));
    // Another response passes the input.
    CircuitChannel plain = makeChannel(48000.0, 5, 0, 1000.0f, 0.8f);
    for (float x : {0.1f, -0.3f, 0.25f}) EXPECT_FLOAT_EQ(plain.processCircuit(x, 1.0f, 0), x);
}

TEST(CircuitCodes, DiodeStageAndOversampledCircuitsRunTheirUnits) {
    // Code 6: the channel's diode stage, designed from the band settings, on the undriven input.
    CircuitChannel diode = makeChannel(48000.0, 6, 0, 800.0f, 0.3f);
    kv25::DiodeStage direct;
    kv25::prepareDiodeStage(direct, 48000.0);
    kv25::designDiodeStage(direct, 800.0f, 0.3f);
    for (int n = 0; n < 2000; ++n) {
        const float x = 0.3f * static_cast<float>(std::sin(0.05 * n));
        // Exact equality holds because both sides run the same steps on the same floats. Shaping
        // type 2 is passed to the channel, yet the stage receives the plain x and takes the drive
        // as its own argument.
        ASSERT_EQ(diode.processCircuit(x, 4.0f, 2), kv25::diodeStageStep(direct, x, 4.0f)) << n;
    }
    // Codes 7..11: the oversampled stage with the channel's settings, after the plain pre-drive.
    for (int code = 7; code <= 11; ++code) {
        CircuitChannel ch = makeChannel(48000.0, code, 2, 1200.0f, 0.7f, true);
        kv25::OversampledStage st;
        kv25::prepareOversampledStage(st, 48000.0);
        st.model = code;
        st.outputMode = 2;
        st.secondPass = 1;
        // The model, output mode and second pass are set first, so that the refresh works from the
        // same settings the channel was given.
        kv25::refreshOversampledStage(st, 1200.0f, 0.7f);
        for (int n = 0; n < 1000; ++n) {
            const float x = 0.5f * static_cast<float>(std::sin(0.03 * n));
            ASSERT_EQ(ch.processCircuit(x, 2.0f, 0), kv25::oversampledStep(st, x * 2.0f / std::sqrt(2.0f)))
                << code << " at " << n;
        }
    }
    // At 96 kHz the stage runs without oversampling.
    EXPECT_EQ(makeChannel(96000.0, 7, 0, 1000.0f, 0.2f).oversampledStage.factor, 1);
    EXPECT_EQ(makeChannel(48000.0, 7, 0, 1000.0f, 0.2f).oversampledStage.factor, 2);
}

TEST(CircuitCodes, PreDriveLaws) {
    // Code 13 fully open passes the pre-driven sample almost unchanged at low frequency: compare the laws
    // through a slowly settling constant input.
    struct Case {
        int type;
        float x, drive, expected;
    };
    // With x = 0.1 and drive 4 the driven value is 0.4. Types 0 to 3 divide by the root of the
    // drive, here 2; type 7 does not. Type 3 is asymmetric, with factor 0.72 for negative and 1.35
    // for positive input.
    const Case cases[] = {
        {0, 0.1f, 4.0f, 0.2f},
        {1, 0.1f, 4.0f, 0.4f / 1.4f * 1.25f / 2.0f},
        {2, 0.1f, 4.0f, std::tanh(0.4f) / 2.0f},
        {3, -0.1f, 4.0f, std::tanh(-0.72f * 0.4f) / 2.0f},
        {3, 0.1f, 100.0f, std::tanh(1.35f * 3.2f) / std::sqrt(32.0f)},  // drive clamped to 32
        {7, 0.1f, 4.0f, 0.4f},
    };
    for (const Case& c : cases) {
        CircuitChannel ch = makeChannel(48000.0, 13, 0, 20000.0f, 0.0f);
        float y = 0.0f;
        for (int n = 0; n < 4000; ++n) y = ch.processCircuit(c.x, c.drive, c.type);
        EXPECT_NEAR(y, c.expected, 1e-4) << c.type;
    }
}

TEST(CircuitSwitching, BypassResponseFadesToTheDryInputAndBack) {
    CircuitChannel ch = makeChannel(48000.0, 13, 0, 200.0f, 0.0f);
    EXPECT_EQ(ch.bypassGain, 0.0f);  // the first selection jumps to its target
    const float x = 0.5f;
    for (int n = 0; n < 4800; ++n) ch.processCircuit(x, 1.0f, 0);
    ch.selectResponse(3);
    EXPECT_EQ(ch.appliedResponse, 0);  // the filters keep their kind
    EXPECT_EQ(ch.responseFilterA.mode, 0);
    EXPECT_EQ(ch.switchPending, 0);
    // A 5 ms time constant: after 5 ms the gain has covered 1 - 1/e of the way.
    for (int n = 0; n < 240; ++n) ch.processCircuit(x, 1.0f, 0);
    EXPECT_NEAR(ch.bypassGain, 1.0 - std::exp(-1.0), 0.01);
    // 4800 samples are 20 time constants, so the remaining share of the filter output is about
    // 2e-9 and the dry input of 0.25 is all that is left.
    for (int n = 0; n < 4800; ++n) ch.processCircuit(0.25f, 1.0f, 0);
    EXPECT_NEAR(ch.processCircuit(0.25f, 1.0f, 0), 0.25f, 1e-6f);
    ch.selectResponse(0);  // leaving the bypass fades back without a switch transition
    EXPECT_EQ(ch.switchPending, 0);
    EXPECT_EQ(ch.bypassTarget, 0.0f);

    // Code 7 under response 3: once faded, the output is the input exactly and nothing else runs.
    CircuitChannel costly = makeChannel(48000.0, 7, 0, 900.0f, 0.5f);
    for (int n = 0; n < 500; ++n) costly.processCircuit(0.3f * static_cast<float>(std::sin(0.1 * n)), 1.0f, 2);
    costly.selectResponse(3);
    for (int n = 0; n < 48000; ++n) costly.processCircuit(0.3f * static_cast<float>(std::sin(0.1 * n)), 1.0f, 2);
    // The circuit's state is recorded after the fade has ended. If the stage were still being
    // stepped, the three samples below would change it.
    const double before = costly.oversampledStage.state[0];
    for (float v : {0.1f, -0.7f, 0.33f}) EXPECT_EQ(costly.processCircuit(v, 1.0f, 2), v);
    EXPECT_EQ(costly.oversampledStage.state[0], before);
}

TEST(CircuitSwitching, AResponseChangeContinuesFromTheLastOutput) {
    CircuitChannel ch = makeChannel(48000.0, 0, 0, 300.0f, 0.2f);
    float last = 0.0f;
    for (int n = 0; n < 4800; ++n) last = ch.processCircuit(0.4f, 1.0f, 0);  // low-pass of DC: about 0.4 x gain
    ch.selectResponse(1);                                                  // high-pass: about 0 on DC
    EXPECT_EQ(ch.switchPending, 1);
    // The first sample after the switch measures the gap between the old and the new output and
    // adds it as an offset, so the output continues near 0.4 although the high-pass alone would be
    // near 0.
    const float first = ch.processCircuit(0.4f, 1.0f, 0);
    EXPECT_NEAR(first, last, 0.02f);
    // The offset decays with the 5 ms coefficient.
    const float offset = ch.switchOffset;
    for (int n = 0; n < 239; ++n) ch.processCircuit(0.4f, 1.0f, 0);
    EXPECT_NEAR(ch.switchOffset / offset, std::exp(-1.0), 0.01);
    for (int n = 0; n < 9600; ++n) ch.processCircuit(0.4f, 1.0f, 0);
    // Decay over 40 time constants would still leave a tiny nonzero float, so exact zero requires
    // the channel to end the transition explicitly once the offset is small.
    EXPECT_EQ(ch.switchOffset, 0.0f);
    EXPECT_NEAR(ch.processCircuit(0.4f, 1.0f, 0), 0.0f, 1e-3f);
}

TEST(CircuitSwitching, CircuitSelectionResetsOnlyOnAChange) {
    CircuitChannel ch = makeChannel(48000.0, 3, 0, 480.0f, 0.5f);
    for (int n = 0; n < 300; ++n) ch.processCircuit(0.2f, 1.0f, 0);
    const std::vector<float> ring = ch.combRing;
    const int32_t write = ch.combWrite;
    ch.selectCircuit(3);  // the same code: nothing happens
    EXPECT_EQ(ch.combWrite, write);
    EXPECT_EQ(ch.combRing, ring);
    ch.selectCircuit(19);  // to 19 the ring keeps its samples, the index restarts
    EXPECT_EQ(ch.combRing, ring);
    EXPECT_EQ(ch.combWrite, 0);
    EXPECT_EQ(ch.switchPending, 1);
    // The ring is filled again first, so that clearing it on the way to code 3 has something to
    // remove.
    for (int n = 0; n < 300; ++n) ch.processCircuit(0.2f, 1.0f, 0);
    ch.selectCircuit(3);  // to 3 it is cleared
    for (float v : ch.combRing) ASSERT_EQ(v, 0.0f);
    // A reset of the whole channel (the slot's) clears it too.
    ch.selectCircuit(19);
    for (int n = 0; n < 300; ++n) ch.processCircuit(0.2f, 1.0f, 0);
    ch.resetCircuits(true);
    for (float v : ch.combRing) ASSERT_EQ(v, 0.0f);
}

TEST(CircuitSwitching, NaNInputNeverReachesAState) {
    CircuitChannel ch = makeChannel(48000.0, 1, 0, 800.0f, 0.6f, true);
    for (int n = 0; n < 200; ++n) ch.processCircuit(0.3f, 2.0f, 2);
    const auto values = ch.ladderValues;
    const float feedback = ch.ladderFeedback;
    // The copy is made before the NaN arrives, so both channels hold the same history and differ
    // just in the next input.
    CircuitChannel twin = ch;
    const float y = ch.processCircuit(kNaN, 2.0f, 2);
    EXPECT_EQ(y, twin.processCircuit(0.0f, 2.0f, 2));  // the dry path and the circuit both see 0
    EXPECT_TRUE(std::isfinite(ch.ladderFeedback));
    // The state has to move on: a channel that skipped the sample altogether would keep its old
    // values and drift away from the twin.
    EXPECT_NE(ch.ladderValues, values);
    EXPECT_NE(ch.ladderFeedback, feedback);
}

TEST(CircuitSwitching, PhaseStagesEdgeCases) {
    // Code 16 with one stage and coefficient 0 returns half the difference from the previous input.
    CircuitChannel ch = makeChannel(48000.0, 16, 0, 1000.0f, 0.0f);
    ch.phaseStageCount = 1;
    // The coefficient is overwritten after the design, since configureBands would compute its own.
    // With 0 the all-pass becomes a pure one-sample delay, so inputs 0.5 and -0.25 give 0.25 and
    // -0.375.
    ch.allpassCoefficient = 0.0f;
    float previous = 0.0f;
    for (float x : {0.5f, -0.25f, 0.75f, 0.1f}) {
        EXPECT_FLOAT_EQ(ch.processCircuit(x, 1.0f, 0), (x - previous) * 0.5f);
        previous = x;
    }
    // Code 18 filters through both blocks whatever the slope switch says.
    CircuitChannel a = makeChannel(48000.0, 18, 0, 1000.0f, 0.5f, false);
    CircuitChannel b = makeChannel(48000.0, 18, 0, 1000.0f, 0.5f, true);
    for (int n = 0; n < 500; ++n) {
        const float x = static_cast<float>(std::sin(0.07 * n));
        ASSERT_EQ(a.processCircuit(x, 1.5f, 2), b.processCircuit(x, 1.5f, 2));
    }
}

}  // namespace

namespace {

TEST(CircuitChannelRules, DiodeWeightsAcrossTheLoopRangeAndBreakpoints) {
    EXPECT_NEAR(kv25::diodeLoopValue(400, 88.0 / 127), 3.61420989, 1e-9);
    EXPECT_NEAR(kv25::diodeLoopValue(14000, 88.0 / 127), 3.3, 1e-9);
    // 80/127 lies between two breakpoints, and the expected value is the mean of their loop
    // values, about 3.262.
    EXPECT_NEAR(kv25::diodeLoopValue(400, 80.0 / 127), 0.5 * (2.91032004 + 3.61420989), 1e-9);
    for (float r : {0.3f, 0.7f, 0.8f, 0.85f, 0.95f, 1.0f}) {
        for (float f : {500.0f, 3000.0f, 9000.0f}) {
            kv25::DiodeStage stage;
            kv25::prepareDiodeStage(stage, 48000.0);
            kv25::designDiodeStage(stage, f, r);
            const double loop = kv25::diodeLoopValue(f, r);
            EXPECT_DOUBLE_EQ(stage.biasSetting, std::clamp((loop - 4.0) / 1.05, 0.0, 1.0)) << f << " " << r;
            EXPECT_DOUBLE_EQ(stage.trim2, std::clamp((4.0 - loop) / 1.4, 0.0, 1.0)) << f << " " << r;
            // The shape takes the loop value itself, without the limiting to 0..1 that the two
            // weights receive.
            EXPECT_DOUBLE_EQ(stage.shape, loop);
        }
    }
    // Both weights take part somewhere in the range.
    kv25::DiodeStage low, high;
    kv25::prepareDiodeStage(low, 48000.0);
    kv25::prepareDiodeStage(high, 48000.0);
    kv25::designDiodeStage(low, 1000.0f, 0.5f);
    kv25::designDiodeStage(high, 1000.0f, 0.95f);
    // The low setting has a loop value below 4 and the high one above it, so each stage exercises
    // a different weight.
    EXPECT_GT(low.trim2, 0.0);
    EXPECT_GT(high.biasSetting, 0.0);
}

TEST(CircuitChannelRules, PreDriveOfTheFilterCodesIsAPlainGain) {
    // Codes 18 and 19 take x x drive unshaped; code 0 the tanh law divided by the root of the drive.
    for (int code : {18, 19}) {
        CircuitChannel a = makeChannel(48000.0, code, 0, 1000.0f, 0.3f), b = a;
        for (int n = 0; n < 300; ++n) {
            const float x = 0.01f * static_cast<float>(std::sin(0.05 * n));
            // Multiplying by 4 is exact in binary floating point, so an unshaped drive of 4 and an
            // input scaled beforehand must agree bit for bit. Any tanh or division by the root of
            // the drive would separate them.
            ASSERT_EQ(a.processCircuit(x, 4.0f, 2), b.processCircuit(4.0f * x, 1.0f, 2)) << code << " at " << n;
        }
    }
    // Code 20 clamps its drive to 1..16.
    CircuitChannel a = makeChannel(48000.0, 20, 0, 1000.0f, 0.8f), b = a, c = a, d = a;
    for (int n = 0; n < 300; ++n) {
        const float x = 0.8f * static_cast<float>(std::sin(0.05 * n));
        // A drive of 0.25 is raised to 1 and a drive of 40 is cut to 16, so each pair runs with
        // the same effective drive.
        ASSERT_EQ(a.processCircuit(x, 0.25f, 2), b.processCircuit(x, 1.0f, 2));
        ASSERT_EQ(c.processCircuit(x, 40.0f, 2), d.processCircuit(x, 16.0f, 2));
    }
}

TEST(CircuitChannelRules, ResponsesThatPassTheSignal) {
    // Code 0 with responses 6..8 and code 4 with 5..8 pass the pre-driven sample.
    for (int response : {5, 6, 7, 8}) {
        for (int code : {0, 4}) {
            if (code == 0 && response == 5) continue;
            CircuitChannel ch = makeChannel(48000.0, code, response, 1000.0f, 0.5f);
            for (float x : {0.2f, -0.4f, 0.05f})
                EXPECT_FLOAT_EQ(ch.processCircuit(x, 4.0f, 2), std::tanh(4.0f * x) / 2.0f) << code << " " << response;
        }
    }
    CircuitChannel filtered = makeChannel(48000.0, 4, 4, 1000.0f, 0.5f);
    float y = 0.0f;
    for (int n = 0; n < 10; ++n) y = filtered.processCircuit(0.2f, 4.0f, 2);
    // The unfiltered value would be tanh(0.8) / 2, about 0.33. Ten samples are too few for a
    // filter at 1000 Hz to settle, so a different result shows that response 4 does filter.
    EXPECT_NE(y, std::tanh(0.8f) / 2.0f);
}

TEST(CircuitChannelRules, CircuitChangesRecomputeTheSharedOnePole) {
    CircuitChannel ch = makeChannel(48000.0, 1, 0, 1000.0f, 0.5f);
    // No configureBands call follows, so selectCircuit has to recompute the coefficient by itself.
    // At 1000 Hz the exponential law gives about 0.123 and the tangent law about 0.062; a stale
    // value would misplace the cutoff.
    ch.selectCircuit(13);  // the same cutoff, but the law differs for 13
    const double t = std::tan(kPi * 1000.0 / 48000.0);
    EXPECT_FLOAT_EQ(ch.onePoleCoefficient, static_cast<float>(t / (1 + t)));
    ch.selectCircuit(2);
    EXPECT_FLOAT_EQ(ch.onePoleCoefficient, static_cast<float>(1.0 - std::exp(-2 * kPi * 1000.0 / 48000.0)));
    // Code 18's band-pass Q at a resonance between the ends.
    ch.selectCircuit(18);
    ch.configureBands(1000.0f, 0.5f);
    // At resonance 0.5 the fourth root is 0.841, so Q is 1 / 0.318, about 3.14. Toward resonance 1
    // the denominator goes to zero, which is why the design needs a lower bound on it.
    EXPECT_FLOAT_EQ(ch.responseFilterA.q, 1.0f / (2.0f * (1.0f - std::pow(0.5f, 0.25f))));
}

TEST(CircuitChannelRules, PreparingAgainRestartsTheBypassJumpAndTheDiodeDesign) {
    CircuitChannel ch = makeChannel(48000.0, 6, 3, 700.0f, 0.4f);
    EXPECT_EQ(ch.bypassGain, 1.0f);  // the first selection jumped
    ch.prepareCircuits(48000.0);
    EXPECT_EQ(ch.diodeStage.cachedCutoff, 700.0f);  // designed again for the stored band settings
    EXPECT_FLOAT_EQ(ch.diodeStage.cachedResonance, 0.4f);
    // No sample is processed between this call and the check, so a gain of 0 can come from a jump
    // alone; a fade would still stand at 1.
    ch.selectResponse(0);
    EXPECT_EQ(ch.bypassGain, 0.0f);  // jumps again instead of fading
}

}  // namespace
