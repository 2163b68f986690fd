// Formant bank set-up: clamps and caches, tap counts and resampling across rates, resonator design, clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "AllocationCounter.h"
#include "effects/units/FormantBank.h"
#include "effects/units/FormantBankData.h"

namespace {

using kv25::FormantBankUnit;
// Checks the formant bank's set-up without running audio through it. Tests that need a bank get
// one from setUp and read the designed sections, taps, drive and cached controls straight from the
// struct. Expected values are worked out again here from the two constant tables, with tapRow
// finding a tap row by its three grid indices. The last two tests call set-up again on the same
// bank, where the cached controls decide whether anything is redesigned.
constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

FormantBankUnit setUp(double rate, float position, float structure, float variation, float drive) {
    FormantBankUnit bank;
    // The rate has to be in place before the call, because the tap count, the tap spacing and the
    // pole positions all depend on it.
    bank.rate = rate;
    kv25::setupFormantBank(bank, position, structure, variation, drive);
    return bank;
}

// Variation (4 steps) runs fastest, then structure (3), then position. tapRow(8, 2, 3) is row (8 *
// 3 + 2) * 4 + 3 = 107 and starts at element 107 * 24 = 2568.
const double* tapRow(int p, int s, int v) { return kv25::kFormantTapTable + ((p * 3 + s) * 4 + v) * 24; }

TEST(FormantBank, FirstRowsAsVoiced) {
    const double first[3][5] = {{263.238634, 375.669992, 0.007926, 0.001908, 2.0},
                                {2297.920365, 617.520459, 0.013091, 0.000416, 2.0},
                                {2997.898653, 733.212372, 0.015335, 0.0004, 2.0}};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(kv25::kFormantResonatorTable[k * 5 + j], first[k][j]);
    const double taps[4] = {-0.03858, -0.04747, -0.04925, -0.04425};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(kv25::kFormantTapTable[t], taps[t]);
}

TEST(FormantBank, ResonatorDesignAt48k) {
    const FormantBankUnit bank = setUp(48000, 0, 0, 0, 0);
    const double rows[2][5] = {{263.238634, 375.669992, 0.007926, 0.001908, 2.0},
                               {2297.920365, 617.520459, 0.013091, 0.000416, 2.0}};
    for (int k = 0; k < 2; ++k) {
        const double* r = rows[k];
        // p is the pole angle and q the pole radius: r[0] is a frequency in Hz, r[1] a decay rate
        // per second. The first row gives p of about 0.0345 and q = exp(-375.67 / 48000), about
        // 0.9922.
        const double p = r[0] * 2 * kPi / 48000, q = std::exp(-r[1] / 48000);
        EXPECT_NEAR(bank.sections[k].b0, r[4] * r[2], 1e-15);
        EXPECT_NEAR(bank.sections[k].b1, -(std::sin(p) * r[3] + r[2] * std::cos(p)) * r[4] * q, 1e-15);
        EXPECT_NEAR(bank.sections[k].a1, -2 * q * std::cos(p), 1e-15);
        EXPECT_NEAR(bank.sections[k].a2, q * q, 1e-15);
    }
    // a2 is the squared pole radius, so a value below 1 puts the pole pair inside the unit circle.
    for (const auto& s : bank.sections) EXPECT_LT(s.a2, 1.0) << "every resonator is stable";
}

TEST(FormantBank, TapCountsAndResamplingAcrossRates) {
    // The count is 24 * rate / 48000, rounded up and capped at 128: 44100 gives 22.05, hence 23,
    // and 384000 would give 192.
    const struct { double rate; int count; } cases[] = {{48000, 24}, {44100, 23}, {96000, 48}, {22050, 12}, {192000, 96},
                                                        {384000, 128}, {1000000, 128}};
    for (const auto& c : cases) {
        const FormantBankUnit bank = setUp(c.rate, 0, 0, 0, 0);
        EXPECT_EQ(bank.tapCount, c.count) << c.rate;
        const double ratio = 48000 / c.rate;
        const double* row = tapRow(0, 0, 0);
        // Runs over all 128 slots, so that the ones past the count are shown to be 0.
        for (int i = 0; i < 128; ++i) {
            const double at = i * ratio;
            const int m = static_cast<int>(at);
            const double p0 = m < 24 ? row[m] : 0.0, p1 = m + 1 < 24 ? row[m + 1] : 0.0;
            // Linear interpolation, scaled by ratio to keep the sum of the taps about level as
            // their number changes. At 96 kHz tap 1 lies at 0.5 and is half the mean of row[0] and
            // row[1].
            const double expected = i < c.count ? (p0 + (p1 - p0) * (at - m)) * ratio : 0.0;
            ASSERT_NEAR(bank.taps[i], expected, 1e-15) << c.rate << " tap " << i;
        }
    }
    // At 48 kHz the taps are the table row itself.
    const FormantBankUnit b = setUp(48000, 1.0f, 1.0f, 0.9f, 0);
    for (int t = 0; t < 24; ++t) EXPECT_NEAR(b.taps[t], tapRow(8, 2, 3)[t], 1e-8) << t;  // 0.9f / 0.3 is just below 3
}

TEST(FormantBank, TrilinearBlend) {
    // Half-way between vowels 2 and 3, structures 0 and 1 and variations 1 and 2: the mean of eight rows.
    const FormantBankUnit bank = setUp(48000, 2.5f / 8, 0.25f, 0.45f, 0);
    // The grid places are 2.5 / 8 * 8 = 2.5, 0.25 * 2 = 0.5 and 0.45 / 0.3 = 1.5, so each corner
    // weighs 1/8.
    for (int t = 0; t < 24; ++t) {
        double mean = 0;
        for (int p : {2, 3})
            for (int s : {0, 1})
                for (int v : {1, 2}) mean += tapRow(p, s, v)[t] / 8;
        EXPECT_NEAR(bank.taps[t], mean, 1e-9) << t;
    }
}

TEST(FormantBank, ClampsNonFiniteAndDrive) {
    const FormantBankUnit half = setUp(48000, 0.5f, 0.5f, 0.0f, 0.0f);
    const FormantBankUnit nan = setUp(48000, kNaN, kNaN, kNaN, kNaN);
    EXPECT_EQ(nan.cachedPosition, 0.5f);
    EXPECT_EQ(nan.cachedStructure, 0.5f);
    EXPECT_EQ(nan.cachedVariation, 0.0f);
    EXPECT_EQ(std::memcmp(half.taps, nan.taps, sizeof half.taps), 0);
    EXPECT_EQ(std::memcmp(half.sections, nan.sections, sizeof half.sections), 0);
    // The gain is (1 + drive)^4 with drive held to 0..1: 0.5 gives 1.5^4 = 5.0625, while -3 counts
    // as 0 and 7 as 1.
    const struct { float drive, gain; } drives[] = {{0, 1}, {1, 16}, {0.5f, 5.0625f}, {-3, 1}, {7, 16}};
    for (const auto& d : drives) EXPECT_EQ(setUp(48000, 0, 0, 0, d.drive).drive, d.gain) << d.drive;
    const FormantBankUnit over = setUp(48000, 3, -1, 5, 0);
    EXPECT_EQ(over.cachedPosition, 1.0f);
    EXPECT_EQ(over.cachedStructure, 0.0f);
    EXPECT_EQ(over.cachedVariation, 0.9f);
}

TEST(FormantBank, SameValuesTwiceDoNothing) {
    FormantBankUnit bank = setUp(48000, 0.3f, 0.6f, 0.2f, 0.1f);
    // Marker values that a redesign would overwrite; they survive only if the repeated call
    // returns early.
    bank.sections[3].b0 = 123.0;
    bank.taps[5] = 7.0;
    kv25::setupFormantBank(bank, 0.3f, 0.6f, 0.2f, 0.1f);
    EXPECT_EQ(bank.sections[3].b0, 123.0);
    EXPECT_EQ(bank.taps[5], 7.0);
    kv25::setupFormantBank(bank, 0.3f, 0.6f, 0.2f, 0.2f);  // any change redesigns
    EXPECT_NE(bank.sections[3].b0, 123.0);
    EXPECT_NE(bank.taps[5], 7.0);
}

TEST(FormantBank, ClearKeepsDesignAndAllocatesNothing) {
    FormantBankUnit bank = setUp(44100, 0.7f, 0.2f, 0.5f, 0.3f);
    const FormantBankUnit designed = bank;
    for (auto& s : bank.states) s[0] = s[1] = 0.5;
    for (double& r : bank.ring) r = 0.25;
    bank.ringPosition = 77;
    const std::size_t before = kv25test::allocationCount();
    kv25::clearFormantBank(bank);
    // Moving away and back forces two real designs, as repeating the cached values would do
    // nothing. The bytes must then match the first design.
    kv25::setupFormantBank(bank, 0.1f, 0.9f, 0.8f, 0.6f);
    kv25::setupFormantBank(bank, 0.7f, 0.2f, 0.5f, 0.3f);
    EXPECT_EQ(kv25test::allocationCount(), before);
    for (const auto& s : bank.states) EXPECT_EQ(s[0] + s[1], 0.0);
    for (double r : bank.ring) EXPECT_EQ(r, 0.0);
    EXPECT_EQ(bank.ringPosition, 0);
    EXPECT_EQ(std::memcmp(bank.sections, designed.sections, sizeof bank.sections), 0);
    EXPECT_EQ(std::memcmp(bank.taps, designed.taps, sizeof bank.taps), 0);
}

}  // namespace
