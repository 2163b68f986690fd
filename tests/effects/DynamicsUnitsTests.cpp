// The shared dynamics and equalizer units: peak compressor, three-band dynamics, the drawn-curve process and
// the five-band step. Set-up tables, static curves measured on settled DC, and split responses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

#include "FilterResponse.h"
#include "UnitTestSignals.h"
#include "effects/units/DynamicsCurve.h"
#include "effects/units/FiveBandEq.h"
#include "effects/units/PeakCompressor.h"
#include "effects/units/ThreeBandDynamics.h"

namespace {

// Fed to the setup functions in place of real parameters, to show that each such field falls back
// to its default instead of spreading through the coefficients.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Amplitude ratio to decibels. The argument must be above zero: 0 gives minus infinity and a
// negative ratio gives NaN, and either one fails the EXPECT_NEAR checks that use it.
double db(double x) { return 20.0 * std::log10(x); }

// ---- peak compressor ---------------------------------------------------------------------------------------

TEST(PeakCompressor, SetupCoefficientsFollowTheirLaws) {
    // The first group holds the raw arguments, the rest what setup must leave behind. Times and
    // make-up are kept in ms and dB so that the loop can rebuild the coefficients from them.
    struct Case {
        float threshold, ratio, attack, release, knee, output;
        bool autoGain;
        float thresholdOut, ratioOut, kneeOut;
        double attackMs, releaseMs, makeupDb;
    };
    // In order: in-range values, values below the limits, values above them, automatic make-up,
    // and NaN in each float, which must land on the same results as the first row. With automatic
    // gain, 20 dB of threshold depth at 4:1 adds 0.75 * 20 * 0.7071 = 10.61 dB to the 3 dB output
    // setting, 13.61 dB in total.
    const Case cases[] = {
        {-18, 4, 1, 100, 0, 0, false, -18, 4, 0, 1, 100, 0},
        {-100, 0.5f, 0.001f, 0.1f, -3, -40, false, -60, 1, 0, 0.01, 1, -24},
        {40, 500, 5000, 9000, 50, 40, false, 20, 100, 24, 1000, 2000, 24},
        {-20, 4, 10, 200, 6, 3, true, -20, 4, 6, 10, 200, 3 + 0.75 * 20 * 0.70710677},
        {kNan, kNan, kNan, kNan, kNan, kNan, false, -18, 4, 0, 1, 100, 0},
    };
    const double rate = 48000.0;
    for (const Case& c : cases) {
        kv25::PeakCompressor comp;
        comp.prepare(rate);
        kv25::setupPeakCompressor(comp, c.threshold, c.ratio, c.attack, c.release, c.knee, c.output, c.autoGain);
        EXPECT_FLOAT_EQ(comp.thresholdDb, c.thresholdOut) << c.threshold;
        EXPECT_FLOAT_EQ(comp.ratio, c.ratioOut) << c.ratio;
        EXPECT_FLOAT_EQ(comp.kneeDb, c.kneeOut) << c.knee;
        // One-pole smoothing coefficient with the time stretched by 1.15. An attack of 1 ms at 48
        // kHz is 55.2 samples, so the coefficient is exp(-1/55.2), about 0.982. Release uses 0.56
        // instead, so 100 ms becomes 2688 samples.
        EXPECT_FLOAT_EQ(comp.attack, static_cast<float>(std::exp(-1.0 / (c.attackMs * 0.001 * rate * 1.15)))) << c.attack;
        EXPECT_FLOAT_EQ(comp.release, static_cast<float>(std::exp(-1.0 / (c.releaseMs * 0.001 * rate * 0.56)))) << c.release;
        EXPECT_NEAR(db(comp.makeup), c.makeupDb, 1e-4) << c.output;
    }
}

// Output over input, in dB, for a settled DC level.
double compressorGainDb(float threshold, float ratio, float knee, float levelDb) {
    kv25::PeakCompressor comp;
    comp.prepare(48000.0);
    kv25::setupPeakCompressor(comp, threshold, ratio, 0.1f, 5.0f, knee, 0.0f, false);
    const float x = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    float l = x, r = x;
    // Half a second is 100 times the 5 ms release, so the envelope has settled by the last sample.
    // The unit works in place, so both channels are reloaded before each call; otherwise the gain
    // would be applied again to its own output.
    for (int i = 0; i < 24000; ++i) {
        l = x;
        // The right channel has opposite polarity, so a detector that added the channels would see
        // zero and the expected reductions would not appear.
        r = -x;
        comp.process(l, r);
    }
    return db(l / x);
}

// Above the knee the reduction is the overshoot times s = 1 - 1/ratio: 12 dB over at 4:1 gives 12
// * 0.75 = 9 dB. Inside the knee it is s * (over + knee/2)^2 / (2 * knee), so with a 6 dB knee and
// 3 dB over, 36 / 12 = 3 dB times s, the same value as the straight line.
TEST(PeakCompressor, StaticCurveAtSeveralThresholdsRatiosAndKnees) {
    struct Case {
        float threshold, ratio, knee, level;
        double gainDb;
    };
    const Case cases[] = {
        {-20, 4, 0, -30, 0},            // below the threshold
        {-20, 4, 0, -8, -9},            // 12 dB over at 4:1
        {-30, 2, 0, -6, -12},           // 24 dB over at 2:1
        {-10, 100, 0, 0, -9.9},         // 10 dB over, near limiting
        {-20, 4, 6, -20, -0.75 * 0.75}, // at the threshold, inside a 6 dB knee: 3^2 s / 12
        {-20, 4, 6, -17, -0.75 * 3},    // at the knee's top it meets the line
        {-20, 1, 0, 0, 0},              // ratio 1 never reduces
    };
    for (const Case& c : cases)
        EXPECT_NEAR(compressorGainDb(c.threshold, c.ratio, c.knee, c.level), c.gainDb, 0.002)
            << c.threshold << " " << c.ratio << " " << c.knee << " " << c.level;
}

TEST(PeakCompressor, AttackAndReleaseTimesOfTheEnvelope) {
    // A step up: the envelope reaches 1 - 1/e of it after 1.15 x attack; a step down falls to 1/e after 0.56 x release.
    kv25::PeakCompressor comp;
    comp.prepare(48000.0);
    kv25::setupPeakCompressor(comp, -20.0f, 4.0f, 10.0f, 100.0f, 0.0f, 0.0f, false);
    int n = 0;
    // The loop is bounded, so an envelope that never arrives leaves n at 48000 and fails the check
    // below instead of hanging. The right channel is silent, yet the envelope must still head for
    // 1, which an average of both channels would not do.
    for (; n < 48000; ++n) {
        float l = 1.0f, r = 0.0f;
        comp.process(l, r);
        if (comp.envelope >= 1.0f - std::exp(-1.0f)) break;
    }
    EXPECT_NEAR(n, 0.0115 * 48000, 3);
    // The first loop stopped at about 0.63, so the envelope is driven on towards 1 before the fall
    // is timed. With the first 552 samples this makes about 9.7 attack constants, leaving it near
    // 0.99994.
    for (int i = 0; i < 4800; ++i) {
        float l = 1.0f, r = 1.0f;
        comp.process(l, r);
    }
    int m = 0;
    for (; m < 48000; ++m) {
        float l = 0.0f, r = 0.0f;
        comp.process(l, r);
        if (comp.envelope <= std::exp(-1.0f) * 0.99995f) break;
    }
    EXPECT_NEAR(m, 0.056 * 48000, 3);
}

// ---- three-band dynamics -----------------------------------------------------------------------------------

TEST(ThreeBandDynamics, SetupDefaultsClampsAndCoefficients) {
    kv25::ThreeBandDynamics unit;
    unit.prepare(48000.0);
    kv25::ThreeBandDynamicsSettings s;
    // The order inside a band is lower threshold, upper threshold, upward ratio, downward ratio,
    // make-up. The brace lists in the later tests depend on it.
    for (auto& b : s.bands) b = {kNan, kNan, kNan, kNan, kNan};
    s.amount = s.lowCrossoverHz = s.highCrossoverHz = s.attackMs = s.releaseMs = s.inputDb = s.outputDb = s.kneeDb = kNan;
    // Setup takes the settings by reference and writes the corrected values back, which is why the
    // checks below read s and not just the unit.
    kv25::setupThreeBandDynamics(unit, s);
    for (const auto& b : s.bands) {
        EXPECT_EQ(b.lowerThresholdDb, -36.0f);
        EXPECT_EQ(b.upperThresholdDb, -6.0f);
        EXPECT_EQ(b.upwardRatio, 1.0f);
        EXPECT_EQ(b.downwardRatio, 1.5f);
        EXPECT_EQ(b.makeupDb, 0.0f);
    }
    EXPECT_EQ(s.amount, 1.0f);
    EXPECT_EQ(s.lowCrossoverHz, 150.0f);
    EXPECT_EQ(s.highCrossoverHz, 2500.0f);
    EXPECT_EQ(s.attackMs, 2.0f);
    EXPECT_EQ(s.releaseMs, 45.0f);
    EXPECT_EQ(s.inputDb, 0.0f);
    EXPECT_EQ(s.outputDb, 0.0f);
    EXPECT_EQ(s.kneeDb, 20.0f);
    EXPECT_EQ(unit.settings.kneeDb, 20.0f);  // copied into the unit

    // A pointer to member lets one loop test many fields. The high crossover is left out because
    // its result also depends on the low one; it has its own check further down.
    struct Range {
        float kv25::ThreeBandDynamicsSettings::*field;
        float below, lo, above, hi;
    };
    const Range ranges[] = {
        {&kv25::ThreeBandDynamicsSettings::amount, -1, 0, 2, 1},
        {&kv25::ThreeBandDynamicsSettings::lowCrossoverHz, 1, 30, 9000, 3000},
        {&kv25::ThreeBandDynamicsSettings::attackMs, 0, 0.02f, 900, 200},
        {&kv25::ThreeBandDynamicsSettings::releaseMs, 0, 1, 9000, 5000},
        {&kv25::ThreeBandDynamicsSettings::inputDb, -90, -24, 90, 24},
        {&kv25::ThreeBandDynamicsSettings::outputDb, -90, -24, 90, 24},
        {&kv25::ThreeBandDynamicsSettings::kneeDb, -1, 0, 90, 40},
    };
    for (const Range& r : ranges)
        for (auto [in, out] : {std::pair{r.below, r.lo}, std::pair{r.above, r.hi}}) {
            // Fresh settings for each value, so just one field is out of range at a time and an
            // earlier correction cannot affect the next result.
            kv25::ThreeBandDynamicsSettings t;
            t.*r.field = in;
            kv25::setupThreeBandDynamics(unit, t);
            EXPECT_EQ(t.*r.field, out) << in;
        }
    kv25::ThreeBandDynamicsSettings t;
    // The band limits are checked from both sides: band 1 goes too low on the lower threshold and
    // ratios and too high on the rest, band 2 the other way round. The lower limit differs between
    // the ratios, 0.25 upward and 0.75 downward.
    t.bands[1] = {-100, 10, 0.1f, 0.1f, 30};
    t.bands[2] = {10, -100, 200, 200, -30};
    kv25::setupThreeBandDynamics(unit, t);
    EXPECT_EQ(t.bands[1].lowerThresholdDb, -80.0f);
    EXPECT_EQ(t.bands[1].upperThresholdDb, 0.0f);
    EXPECT_EQ(t.bands[1].upwardRatio, 0.25f);
    EXPECT_EQ(t.bands[1].downwardRatio, 0.75f);
    EXPECT_EQ(t.bands[1].makeupDb, 24.0f);
    EXPECT_EQ(t.bands[2].lowerThresholdDb, 0.0f);
    EXPECT_EQ(t.bands[2].upwardRatio, 101.0f);
    EXPECT_EQ(t.bands[2].makeupDb, -24.0f);

    // The high crossover keeps 1.05 x the low one; the coefficients.
    kv25::ThreeBandDynamicsSettings c;
    // The crossovers arrive in the wrong order, and the high one is raised to 1.05 * 2000 = 2100
    // Hz while the low one stays.
    c.lowCrossoverHz = 2000.0f;
    c.highCrossoverHz = 1000.0f;
    c.attackMs = 4.0f;
    c.releaseMs = 80.0f;
    // The amount scales the input and output gains in dB, so half of +12 is +6 and half of -6 is
    // -3.
    c.amount = 0.5f;
    c.inputDb = 12.0f;
    c.outputDb = -6.0f;
    kv25::setupThreeBandDynamics(unit, c);
    EXPECT_FLOAT_EQ(c.highCrossoverHz, 2100.0f);
    // Attack and release are plain time constants here, without the compressor's 1.15 and 0.56
    // factors: 4 ms is 192 samples and 80 ms is 3840.
    EXPECT_FLOAT_EQ(unit.attack, static_cast<float>(std::exp(-1.0 / (4.0 * 48.0))));
    EXPECT_FLOAT_EQ(unit.release, static_cast<float>(std::exp(-1.0 / (80.0 * 48.0))));
    EXPECT_NEAR(db(unit.inputGain), 6.0, 1e-4);
    EXPECT_NEAR(db(unit.outputGain), -3.0, 1e-4);
}

// Equality is exact, with no tolerance. At zero amount the gains must come out as exactly 1, and
// with both splits off no crossover filter may touch the signal, since even an all-pass would
// change the samples.
TEST(ThreeBandDynamics, BothSplitsOffAtZeroAmountPassesTheInputExactly) {
    kv25::ThreeBandDynamics unit;
    unit.prepare(48000.0);
    kv25::ThreeBandDynamicsSettings s;
    s.lowSplit = s.highSplit = false;
    s.amount = 0.0f;
    kv25::setupThreeBandDynamics(unit, s);
    for (int i = 0; i < 2000; ++i) {
        const float x = static_cast<float>(std::sin(0.01 * i)) * 0.5f;
        float l = x, r = -x;
        unit.process(l, r);
        ASSERT_EQ(l, x) << i;
        ASSERT_EQ(r, -x) << i;
    }
}

// The gain, in dB, of one band alone (both splits off) for a settled DC level; the detector sees a tenth of it.
double singleBandGainDb(const kv25::ThreeBandDynamicsSettings::Band& band, float knee, bool parallel, float levelDb) {
    kv25::ThreeBandDynamics unit;
    unit.prepare(48000.0);
    kv25::ThreeBandDynamicsSettings s;
    s.lowSplit = s.highSplit = false;
    s.parallel = parallel;
    // With both splits off the whole signal runs through the middle band, so the other two bands
    // need no settings here.
    s.bands[1] = band;
    s.kneeDb = knee;
    s.attackMs = 0.1f;
    s.releaseMs = 5.0f;
    kv25::setupThreeBandDynamics(unit, s);
    const float x = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    float l = 0.0f;
    // 12000 samples are 250 ms, or 50 times the 5 ms release, so the last output reflects the
    // settled gain.
    for (int i = 0; i < 12000; ++i) {
        l = x;
        float r = x;
        unit.process(l, r);
    }
    return db(l / x);
}

// Subtract 20 dB from the level to get what the detector sees. Downward, 10 dB over at 4:1 gives
// 10 * (1 - 1/4) = 7.5 dB of reduction. Upward, 20 dB under at ratio 2 gives 20 * (1 - 1/2) = +10
// dB, and at ratio 0.5 it gives 20 * (1 - 2) = -20 dB. Make-up is added on top.
TEST(ThreeBandDynamics, BandLawsDownwardUpwardKneeAndParallelCap) {
    struct Case {
        kv25::ThreeBandDynamicsSettings::Band band;
        float knee;
        bool parallel;
        float level;
        double gainDb;
    };
    const Case cases[] = {
        {{-60, -20, 1, 4, 0}, 0, false, 0, -7.5},     // detector -20 dB: at the upper threshold... plus 0
        {{-60, -30, 1, 4, 0}, 0, false, 0, -7.5},     // detector -20 dB, 10 over at 4:1
        {{-60, -30, 1, 2, 3}, 0, false, 0, -5 + 3},   // 10 over at 2:1 with 3 dB make-up
        {{-40, 0, 2, 1.5f, 0}, 0, false, -40, 10},    // detector -60: 20 under, upward 2:1
        {{-40, 0, 0.5f, 1.5f, 0}, 0, false, -40, -20},  // upward ratio below 1 expands downward
        {{-30, -30, 1, 4, 0}, 10, false, -10, -0.75 * 25.0 / 20.0},  // at the threshold in a 10 dB knee
        {{0, 0, 101, 1, 0}, 0, true, -20, 36.15},     // parallel: the upward gain stops at 36.15 dB
        {{0, 0, 101, 1, 0}, 0, false, -20, 40},       // otherwise 40 dB (detector -40, ratio 101)
    };
    // The first row: 0 dBFS detects at -20 dB, exactly at the threshold: no reduction.
    EXPECT_NEAR(singleBandGainDb(cases[0].band, 0, false, 0), 0.0, 0.01);
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_NEAR(singleBandGainDb(c.band, c.knee, c.parallel, c.level), c.gainDb, 0.05) << i;
    }
}

TEST(ThreeBandDynamics, SplitBandsSumFlatAtZeroAmount) {
    for (bool parallel : {false, true}) {
        kv25::ThreeBandDynamics unit;
        unit.prepare(48000.0);
        kv25::ThreeBandDynamicsSettings s;
        s.amount = 0.0f;
        s.parallel = parallel;
        kv25::setupThreeBandDynamics(unit, s);
        for (double hz : {40.0, 150.0, 600.0, 2500.0, 9000.0}) {
            // One unit serves all the frequencies, so its state is cleared to keep the ringing of
            // one tone out of the next measurement.
            unit.reset();
            const double g = kv25test::measuredGainDb(
                [&](float x) {
                    float l = x, r = x;
                    unit.process(l, r);
                    return l;
                },
                48000.0, hz);
            // Serial: low, middle and high of one Linkwitz-Riley tree sum to an all-pass. Parallel: the high
            // band comes from the whole signal, so around the high crossover the sum is no longer flat.
            if (!parallel || hz < 600.0) EXPECT_NEAR(g, 0.0, 0.05) << hz << " parallel " << parallel;
        }
    }
}

// Same band and level as the 4:1 row of the band law table: the detector reads -20 dB against a
// -30 dB threshold. The meter gives the reduction as a positive number, 7.5 and not -7.5.
TEST(ThreeBandDynamics, MeterReportsTheLargestBandReduction) {
    kv25::ThreeBandDynamics unit;
    unit.prepare(48000.0);
    kv25::ThreeBandDynamicsSettings s;
    s.lowSplit = s.highSplit = false;
    s.bands[1] = {-60, -30, 1, 4, 0};
    s.kneeDb = 0.0f;
    kv25::setupThreeBandDynamics(unit, s);
    for (int i = 0; i < 12000; ++i) {
        float l = 1.0f, r = 1.0f;
        unit.process(l, r);
    }
    EXPECT_NEAR(unit.meter, 7.5, 0.05);
}

TEST(ThreeBandDynamics, SilenceMutesEveryBandExactly) {
    kv25::ThreeBandDynamics unit;
    unit.prepare(48000.0);
    kv25::ThreeBandDynamicsSettings s;
    kv25::setupThreeBandDynamics(unit, s);
    for (int i = 0; i < 4800; ++i) {
        float l = std::sin(0.05f * i), r = l;
        unit.process(l, r);
    }
    // Silence runs for the reported tail first, so the exact zeros demanded below also check that
    // tailSeconds() is long enough. If it were too short, leftover filter ringing would trip the
    // asserts.
    for (int i = 0; i < static_cast<int>(unit.tailSeconds() * 48000); ++i) {
        float l = 0.0f, r = 0.0f;
        unit.process(l, r);
    }
    for (int i = 0; i < 2000; ++i) {
        float l = 0.0f, r = 0.0f;
        unit.process(l, r);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
}

// ---- drawn curve -------------------------------------------------------------------------------------------

double curveGainDb(const float (&points)[24], double hz, float levelDb) {
    auto unit = std::make_unique<kv25::DynamicsCurveUnit>();
    unit->prepare(48000.0);
    kv25::setupDynamicsCurve(*unit, 200.0f, 2000.0f, 1.0f, 5.0f, points);
    const double amp = std::pow(10.0, levelDb / 20.0);
    return kv25test::measuredGainDb(
        [&](float x) {
            float l = x, r = x;
            unit->process(l, r);
            return l;
        },
        48000.0, hz, amp);
}

TEST(DynamicsCurveProcess, FlatCurveSumsToAnAllPass) {
    const float flat[24] = {};
    for (double hz : {50.0, 200.0, 700.0, 2000.0, 8000.0}) EXPECT_NEAR(curveGainDb(flat, hz, -12.0f), 0.0, 0.05) << hz;
}

// 630 Hz is close to the geometric mean of the two splits, sqrt(200 * 2000) = 632 Hz, so it lies
// equally far from both and gets the least leakage from the neighbouring bands.
TEST(DynamicsCurveProcess, EachBandFollowsItsOwnCurve) {
    float points[24] = {};
    for (int i = 8; i < 16; ++i) points[i] = -12.0f;  // the mid band 12 dB down at every level
    for (int i = 16; i < 24; ++i) points[i] = -6.0f;
    EXPECT_NEAR(curveGainDb(points, 60.0, -12.0f), 0.0, 0.3);     // low band untouched
    EXPECT_NEAR(curveGainDb(points, 630.0, -12.0f), -12.0, 0.5);  // between the splits (the others leak a little)
    EXPECT_NEAR(curveGainDb(points, 12000.0, -12.0f), -6.0, 0.3);
}

TEST(DynamicsCurveProcess, GainInterpolatesBetweenBreakpointsOfTheLevel) {
    // DC reaches only the low band; its level is 10 log10(2 x^2), 3 dB above the sample level.
    float points[24] = {};
    // A rising curve from -40 to -5 dB in 5 dB steps, so each segment has different end points and
    // picking the wrong one shows up in the result.
    for (int k = 0; k < 8; ++k) points[k] = -40.0f + 5.0f * static_cast<float>(k);
    for (float levelDb : {-12.0f, -35.0f, -70.0f}) {
        kv25::DynamicsCurveUnit unit;
        unit.prepare(48000.0);
        kv25::setupDynamicsCurve(unit, 200.0f, 2000.0f, 1.0f, 1.0f, points);
        const float x = static_cast<float>(std::pow(10.0, levelDb / 20.0));
        float l = 0.0f;
        for (int i = 0; i < 24000; ++i) {
            l = x;
            float r = x;
            unit.process(l, r);
        }
        // The detector adds the squares of both channels, and equal channels double the power,
        // hence the 3.01 dB.
        const double level = levelDb + 10.0 * std::log10(2.0);
        const double X[8] = {-80, -60, -50.457577, -40, -30.457575, -20, -10.457575, 0};
        // Finds the segment that holds the level; 6, the last one, stands when the level is above
        // X[6]. Example: -35 dB reads as -31.99, which lies between -40 and -30.46, so k = 3. It
        // is 0.839 of the way from -25 to -20, giving about -20.8 dB.
        int k = 6;
        for (int i = 1; i < 7; ++i)
            if (level <= X[i]) {
                k = i - 1;
                break;
            }
        const double expected = points[k] + (points[k + 1] - points[k]) * (level - X[k]) / (X[k + 1] - X[k]);
        EXPECT_NEAR(db(l / x), expected, 0.02) << levelDb;
    }
}

// ---- output pins of the split paths ------------------------------------------------------------------------

// Hashes of whole outputs on noise whose level steps from loud to faint, then silence (so the bands settle to
// exact zeros): every split switch of the three-band unit and both curve options. KV25_PRINT_PINS=1 prints them.
uint64_t pinnedOutput(const std::function<void(float&, float&)>& step) {
    const kv25test::Stereo in = kv25test::noise(9600, 1.0f, 77);
    uint64_t hash = kv25test::kHashSeed;
    for (int i = 0; i < 19200; ++i) {
        // The integer division makes the level drop 5 dB every 800 samples, in 12 steps from 0 to
        // -55 dB. The second half of the run is silence, and the i < 9600 tests also keep the
        // index inside the noise buffer.
        const float level = i < 9600 ? std::pow(10.0f, -0.25f * static_cast<float>(i / 800)) : 0.0f;  // 0..-55 dB
        float l = i < 9600 ? level * in.left[static_cast<std::size_t>(i)] : 0.0f;
        float r = i < 9600 ? level * in.right[static_cast<std::size_t>(i)] : 0.0f;
        step(l, r);
        kv25test::hashSample(hash, l);
        kv25test::hashSample(hash, r);
    }
    return hash;
}

TEST(SplitPathPins, EverySwitchOfTheThreeBandUnitAndTheCurve) {
    // Setting the variable to anything, even an empty value, turns printing on. The hashes are
    // then printed as table rows and not compared, so a printing run proves nothing about the
    // pins.
    const bool printing = std::getenv("KV25_PRINT_PINS") != nullptr;
    // Indexed by the switch bits: 1 for the low split, 2 for the high split, 4 for parallel.
    // Entries 0 and 4 are equal because with both splits off the parallel switch makes no
    // difference to this signal.
    const uint64_t threeBandPins[8] = {
        0x2759ad3d70910919ull, 0x7d311ea7ecec17fbull, 0x239a07203216628aull, 0x9fb24f7d88f55179ull,
        0x2759ad3d70910919ull, 0x890d73ccaeeaeb97ull, 0x17eaa24f9b525369ull, 0x97d08c6d6d275d30ull,
    };
    for (int k = 0; k < 8; ++k) {
        auto unit = std::make_unique<kv25::ThreeBandDynamics>();
        unit->prepare(48000.0);
        kv25::ThreeBandDynamicsSettings s;
        s.lowSplit = (k & 1) != 0;
        s.highSplit = (k & 2) != 0;
        s.parallel = (k & 4) != 0;
        s.bands[0] = {-40.0f, -20.0f, 2.0f, 3.0f, 2.0f};
        s.bands[1] = {-30.0f, -12.0f, 1.5f, 4.0f, 0.0f};
        s.bands[2] = {-50.0f, -6.0f, 3.0f, 2.0f, -3.0f};
        s.kneeDb = 6.0f;
        s.attackMs = 1.0f;
        s.releaseMs = 20.0f;
        kv25::setupThreeBandDynamics(*unit, s);
        const uint64_t hash = pinnedOutput([&](float& l, float& r) { unit->process(l, r); });
        if (printing) std::printf("        0x%016llxull,  // switches %d\n", static_cast<unsigned long long>(hash), k);
        else EXPECT_EQ(hash, threeBandPins[k]) << "low " << s.lowSplit << " high " << s.highSplit << " parallel " << s.parallel;
    }
    const uint64_t curvePins[2] = {0x69c89d08b5cff104ull, 0x675b9fdef20868f5ull};
    for (int option = 0; option < 2; ++option) {
        auto unit = std::make_unique<kv25::DynamicsCurveUnit>();
        unit->prepare(48000.0);
        float points[24];
        // An uneven curve that differs in each band: i = 9 gives 6 * 1 - 10 = -4 dB and i = 10
        // gives -4 * 2 - 10 = -18 dB.
        for (int i = 0; i < 24; ++i) points[i] = (i % 3 == 0 ? 6.0f : -4.0f) * static_cast<float>(i % 8) - 10.0f * static_cast<float>(i / 8);
        kv25::setupDynamicsCurve(*unit, 180.0f, 2400.0f, 2.0f, 30.0f, points);
        // The option is not an argument of setupDynamicsCurve, so it is set on the unit itself
        // before any sample runs.
        unit->option = option != 0;
        const uint64_t hash = pinnedOutput([&](float& l, float& r) { unit->process(l, r); });
        if (printing) std::printf("        0x%016llxull,  // option %d\n", static_cast<unsigned long long>(hash), option);
        else EXPECT_EQ(hash, curvePins[option]) << "option " << option;
    }
}

// ---- five-band step ----------------------------------------------------------------------------------------

TEST(FiveBandStep, BandsShapeTheResponseAndZeroScaleIsFlat) {
    kv25::FiveBandEq eq;
    eq.prepare(48000.0);
    // Five groups of frequency, gain in dB and Q. The outer two act as shelves, since their full
    // gain is still expected at 20 Hz and 20 kHz; the second and fourth have 0 dB and should leave
    // the response alone.
    const float bands[15] = {100, 6, 0.7f, 500, 0, 1.0f, 1000, 12, 2.0f, 4000, 0, 1.0f, 12000, -9, 0.7f};
    // Measures whatever design was last written to eq.sections. The reset clears the filter memory
    // but must keep the coefficients.
    auto gainAt = [&](double hz) {
        eq.reset();
        return kv25test::measuredGainDb(
            [&](float x) {
                float l = x, r = x;
                eq.process(l, r);
                return r;
            },
            48000.0, hz);
    };
    kv25::designFiveBand(eq.sections, 48000.0, bands, 1.0f);
    EXPECT_NEAR(gainAt(20.0), 6.0, 0.3);
    EXPECT_NEAR(gainAt(1000.0), 12.0, 0.5);
    EXPECT_NEAR(gainAt(20000.0), -9.0, 0.5);
    // The last argument scales the gains in dB, not as amplitude: half of 12 dB is 6 dB, and zero
    // makes every band flat.
    kv25::designFiveBand(eq.sections, 48000.0, bands, 0.5f);
    EXPECT_NEAR(gainAt(1000.0), 6.0, 0.5);
    kv25::designFiveBand(eq.sections, 48000.0, bands, 0.0f);
    for (double hz : {30.0, 1000.0, 15000.0}) EXPECT_NEAR(gainAt(hz), 0.0, 0.01) << hz;
    EXPECT_GT(eq.tailSeconds(), 0.0);
    EXPECT_LT(eq.tailSeconds(), 10.0);
}

TEST(FiveBandStep, RingLengthFollowsThePoleRadius) {
    kv25::StereoBiquad s;
    s.a1 = -1.8f;
    s.a2 = 0.81f;  // double pole at 0.9
    // The pole radius is sqrt(0.81) = 0.9. The formula counts the samples until 0.9^n falls to
    // 1e-30 / 32, about 688.5, doubles that and adds 64, giving roughly 1441.
    EXPECT_NEAR(kv25::biquadRingSamples(s), 2.0 * std::log(1e-30 / 32.0) / std::log(0.9) + 64.0, 1e-3);
    s.a1 = 0.0f;
    // With radius 1 the logarithm in the divisor is 0, so there is no finite decay time and a huge
    // count must come back instead.
    s.a2 = 1.0f;  // on the unit circle: never ends
    EXPECT_GE(kv25::biquadRingSamples(s), 1e9);
}

}  // namespace
