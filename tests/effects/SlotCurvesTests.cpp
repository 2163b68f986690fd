// Circuit curves and soft clip, comb bank: stated values, guards and table invariants.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "AllocationCounter.h"
#include "effects/slot/SlotCurves.h"
#include "effects/units/CombBank.h"

namespace {

using kv25::CircuitCurveSelector;
using kv25::CombBank;

// Families count from 1 and rows from 0 to 8, stored back to back. Family 2, row 3 is therefore
// the twelfth row after the start, at offset 12 * kCurvePoints.
const float* curveRow(int family, int row) {
    return kv25::circuitCurveTable() + ((family - 1) * kv25::kCurveRows + row) * kv25::kCurvePoints;
}

// Index 1 to 16 selects a table family, 0 or less an analytic curve chosen by kind, and anything
// above 16 the identity. The selector takes kind before amount, unlike the parameters here.
float curve(int index, float amount, float x, int kind = 0) {
    return kv25::circuitCurve(CircuitCurveSelector{index, kind, amount}, x);
}

// The expected values describe a line of slope 1.0911 up to 0.9054, a bend up to 1.0946 and a flat
// 1.0911 beyond. For example, 0.9054 * 1.0911 = 0.98788194.
TEST(CircuitSoftClip, StatedValuesAndContinuity) {
    const struct { float x; float y; } cases[] = {{2.0f, 1.0911f},        {-0.5f, -0.54555f},  {0.0f, 0.0f},
                                                  {0.9054f, 0.98788194f}, {1.0946f, 1.0911f},  {-1.0946f, -1.0911f},
                                                  {100.0f, 1.0911f},      {1.0f, 1.0652955f}};
    for (const auto& c : cases) EXPECT_NEAR(kv25::circuitSoftClip(c.x), c.y, 2e-6) << c.x;
    EXPECT_EQ(kv25::circuitSoftClip(-1e30f), -1.0911f);
    for (float edge : {0.9054f, 1.0946f}) {
        // Takes the nearest floats below and above each edge, so a step where two segments meet
        // would show.
        EXPECT_NEAR(kv25::circuitSoftClip(std::nextafter(edge, 0.0f)), kv25::circuitSoftClip(std::nextafter(edge, 2.0f)), 1e-6);
    }
    // The sweep passes both edges. Equal neighbours are allowed because the curve is flat at the
    // top.
    for (float x = 0.0f; x < 1.5f; x += 0.001f) {
        EXPECT_EQ(kv25::circuitSoftClip(-x), -kv25::circuitSoftClip(x));
        EXPECT_LE(kv25::circuitSoftClip(x), kv25::circuitSoftClip(x + 0.001f)) << "monotone at " << x;
    }
}

TEST(CircuitCurve, IndexAboveSixteenIsIdentity) {
    for (int index : {17, 18, 1000}) {
        for (float x : {0.0f, -2.5f, 10.0f, 1e20f}) EXPECT_EQ(curve(index, 0.7f, x), x);
        // NaN never compares equal to itself, so this case needs isnan instead of the equality
        // used above.
        EXPECT_TRUE(std::isnan(curve(index, 0.7f, std::numeric_limits<float>::quiet_NaN())));
    }
}

TEST(CircuitCurve, StatedTableValues) {
    const float inputs[6] = {-3.0f, -1.5f, 0.0f, 0.75f, 1.5f, 3.0f};
    const struct { int family; int row; float values[6]; } cases[] = {
        {1, 0, {-0.8251f, -0.7499f, 0.0f, 0.3749f, 0.7499f, 0.8251f}},
        {1, 8, {-0.8148f, -0.8139f, 0.0f, 0.8246f, 0.8344f, 0.8353f}},
        {8, 8, {2.1915f, 0.6742f, 0.0f, 0.2206f, -0.5441f, -2.4375f}},
        {16, 0, {-1.4763f, -0.7499f, 0.0f, 0.3749f, 0.7499f, 1.4997f}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 6; ++i) {
            // Maps -3..3 onto points 0..1024. The six inputs land on whole points, 0.75 on 640 for
            // instance, so the table can be read here without interpolation.
            const int point = int(std::lround((inputs[i] + 3.0) * 1024.0 / 6.0));
            EXPECT_NEAR(curveRow(c.family, c.row)[point], c.values[i], 5e-5) << c.family << "/" << c.row << " at " << inputs[i];
            // Amount 0 reads row 0 and amount 1 reads row 8 in full.
            EXPECT_NEAR(curve(c.family, c.row / 8.0f, inputs[i]), c.values[i], 5e-5) << c.family << " " << inputs[i];
        }
    }
}

TEST(CircuitCurve, TableInvariants) {
    for (int family = 1; family <= 16; ++family) {
        for (int row = 0; row < 9; ++row) {
            const float* t = curveRow(family, row);
            // Point 512 is input 0. Comparing the bits also rejects negative zero, which an
            // ordinary comparison with 0 would accept.
            EXPECT_EQ(std::bit_cast<uint32_t>(t[512]), 0u) << family << "/" << row;
            double steepest = 0.0;
            for (int i = 0; i < kv25::kCurvePoints; ++i) {
                ASSERT_TRUE(std::isfinite(t[i]));
                EXPECT_LT(std::fabs(t[i]), 3.0f) << family << "/" << row << " at " << i;
                // Points lie 6/1024 apart, so this is the slope between neighbours. The limit of 8
                // allows them to differ by less than 0.046875.
                if (i) steepest = std::max(steepest, double(std::fabs(t[i] - t[i - 1])) * 1024.0 / 6.0);
            }
            EXPECT_LT(steepest, 8.0) << "no jumps in " << family << "/" << row;
        }
    }
}

TEST(CircuitCurve, ZeroMapsToZeroAndEdgesClamp) {
    for (int family = 1; family <= 16; ++family) {
        for (float amount : {-1.0f, 0.0f, 0.3f, 0.5f, 0.99f, 1.0f, 7.0f}) {
            // Input 0 falls on point 512, which is zero in every row, so no amount may shift it,
            // not even -1 or 7 outside the 0..1 range.
            EXPECT_EQ(curve(family, amount, 0.0f), 0.0f) << family << " " << amount;
        }
        // Inputs beyond +-3 read the end points of the table.
        EXPECT_NEAR(curve(family, 0.0f, 10.0f), curveRow(family, 0)[1024], 1e-5) << family;
        EXPECT_NEAR(curve(family, 1.0f, 10.0f), curveRow(family, 8)[1024], 1e-5) << family;
        EXPECT_EQ(curve(family, 0.0f, -10.0f), curveRow(family, 0)[0]) << family;
        EXPECT_EQ(curve(family, 0.0f, -1e30f), curveRow(family, 0)[0]) << family;
    }
}

// The row position is amount * 8 and the point position (x + 3) * 1024 / 6. Each check puts at
// most one of them between grid lines, so a failure shows which interpolation is wrong.
TEST(CircuitCurve, InterpolatesAcrossPointsAndRows) {
    const float* r4 = curveRow(5, 4);
    const float* r5 = curveRow(5, 5);
    // Amount 0.5 is row 4 exactly; 0.5625 lies halfway to row 5.
    const float x = -3.0f + 6.0f * 700.0f / 1024.0f;
    EXPECT_NEAR(curve(5, 0.5f, x), r4[700], 1e-5);
    EXPECT_NEAR(curve(5, 0.5625f, x), 0.5f * (r4[700] + r5[700]), 1e-5);
    // Halfway between two points.
    const float mid = -3.0f + 6.0f * 700.5f / 1024.0f;
    EXPECT_NEAR(curve(5, 0.5f, mid), 0.5f * (r4[700] + r4[701]), 1e-5);
}

// The kind 0 rows and the kind 7 row all fit 0.5x / (0.6c|x| + 1 - 0.99c), with c as the amount.
// For kind 7, c = 0.5 and x = -2 give -1 / (0.6 + 0.505).
TEST(CircuitCurve, AnalyticKinds) {
    const struct { int kind; float c; float x; float y; } cases[] = {
        {2, 0.0f, 1.0f, 0.5f},
        {2, 1.0f, 1.0f, 0.8333333f},
        {2, 1.0f, -1.0f, -0.8333333f},
        {2, 0.5f, 0.4f, (1.5f * 0.00390625f + 0.75f) * 0.4f},
        {1, 0.0f, 1.0f, std::tanh(0.515f) * 0.97f},
        {1, 1.0f, -2.0f, std::tanh(-4.2f) * 0.97f},
        {0, 0.0f, 1.5f, 0.75f},
        {0, 1.0f, 1.0f, 0.5f / 0.61f},
        {7, 0.5f, -2.0f, -1.0f / (2.0f * 0.3f + 0.505f)},
    };
    for (const auto& c : cases) {
        // Zero and a negative index must select the same analytic curve.
        for (int index : {0, -3}) EXPECT_NEAR(curve(index, c.c, c.x, c.kind), c.y, 1e-6) << c.kind << " " << c.c << " " << c.x;
    }
}

// A bank with ring length 16 whose combs have the given delays and nothing else switched on.
CombBank bank16() {
    CombBank b;
    // The mask is the ring length minus one and wraps the indices, so the length must be a power
    // of two and every ring needs mask + 1 entries.
    b.mask = 15;
    for (auto& comb : b.combs) comb.ring.assign(16, 0.0f);
    return b;
}

TEST(CombBank, UnpreparedBankIsSilent) {
    CombBank b;
    EXPECT_EQ(kv25::combBankStep(b, 1.0f), 0.0f);
    // The write index must stay put too: an unprepared bank returns before it advances anything.
    EXPECT_EQ(b.write, 0);
}

TEST(CombBank, DelayBeyondFilledReadsZero) {
    CombBank b = bank16();
    for (auto& c : b.combs) c.ring.assign(16, 9.0f);  // stale contents must stay unread
    b.combs[0].delay = 5;
    b.combs[0].gain = 0.5f;
    for (int k = 1; k < 8; ++k) b.combs[k].delay = 15;
    float out[8];
    // The impulse goes into ring[0] at step 0. Up to step 4 fewer than five samples have been
    // written, so delay 5 reads zero; step 5 reads the impulse back and the gain makes it 0.5.
    for (int n = 0; n < 8; ++n) out[n] = kv25::combBankStep(b, n == 0 ? 1.0f : 0.0f);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(out[n], 0.0f) << n;
    EXPECT_EQ(out[5], 0.5f);
    EXPECT_EQ(out[6], 0.0f);
    EXPECT_EQ(b.filled, 8);

    // filled stops at the mask and the write index wraps.
    for (int n = 0; n < 40; ++n) kv25::combBankStep(b, 0.0f);
    // 8 + 40 = 48 steps have run. The count of written samples stops at 15, the longest delay the
    // mask can address, and the write index has gone round three times to 0.
    EXPECT_EQ(b.filled, 15);
    EXPECT_EQ(b.write, 48 % 16);
}

TEST(CombBank, FeedbackWritesAreClampedAndGuarded) {
    CombBank b = bank16();
    for (auto& c : b.combs) c.delay = 2;
    b.combs[0].feedback = 0.5f;
    b.combs[0].gain = 1.0f;
    kv25::combBankStep(b, 100.0f);
    // The input of 100 is limited to 64 on its way into the ring.
    EXPECT_EQ(b.combs[0].ring[0], 64.0f);
    kv25::combBankStep(b, -std::numeric_limits<float>::infinity());
    // A non-finite value is stored as 0, so it cannot circulate through the feedback path.
    EXPECT_EQ(b.combs[0].ring[1], 0.0f);
    // Delay 2 reads the 64 back: feedback 0.5 adds 32 to the new input.
    EXPECT_EQ(kv25::combBankStep(b, 1.0f), 64.0f);
    EXPECT_EQ(b.combs[0].ring[2], 33.0f);
    kv25::combBankStep(b, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(b.combs[0].ring[3], 0.0f);

    // A non-finite sum answers 0.
    CombBank c = bank16();
    for (auto& comb : c.combs) comb.delay = 2;
    c.combs[3].gain = std::numeric_limits<float>::infinity();
    kv25::combBankStep(c, 1.0f);
    kv25::combBankStep(c, 0.0f);
    // The third step reads the stored 1 back and multiplies it by the infinite gain, which makes
    // the sum infinite.
    EXPECT_EQ(kv25::combBankStep(c, 0.0f), 0.0f);
    // Only the answer is replaced; the setting itself stays as it was.
    EXPECT_EQ(c.combs[3].gain, std::numeric_limits<float>::infinity());
}

TEST(CombBank, DampingFilterAndFlush) {
    CombBank b = bank16();
    for (auto& c : b.combs) c.delay = 1;
    // The numbers below follow f = b0 * r + b1 * x1 + a1 * y1 - a2 * y2, where r is the delayed
    // sample. Afterwards r moves into x1, the old y1 into y2 and f into y1.
    b.dampingEnable = 1.0f;
    b.b0 = 0.5f;
    b.b1 = 0.25f;
    b.a1 = 0.5f;
    b.a2 = 0.125f;
    b.combs[0].feedback = 1.0f;
    b.combs[0].gain = 1.0f;
    kv25::combBankStep(b, 1.0f);  // ring[0] = 1
    // r = 1: f = 0.5; y1 = 0.5, x1 = 1; written f x 1 + 0
    EXPECT_EQ(kv25::combBankStep(b, 0.0f), 1.0f);
    EXPECT_EQ(b.combs[0].y1, 0.5f);
    EXPECT_EQ(b.combs[0].x1, 1.0f);
    EXPECT_EQ(b.combs[0].ring[1], 0.5f);
    // r = 0.5: f = 0.25 + 0.25 + 0.25 - 0 = 0.75
    kv25::combBankStep(b, 0.0f);
    EXPECT_EQ(b.combs[0].y1, 0.75f);
    EXPECT_EQ(b.combs[0].y2, 0.5f);
    EXPECT_EQ(b.combs[0].ring[2], 0.75f);

    // A filter output below 1e-25 is stored as 0 but still feeds back.
    CombBank t = bank16();
    for (auto& c : t.combs) c.delay = 1;
    t.dampingEnable = 1.0f;
    t.b0 = 1.0f;
    t.combs[0].feedback = 1.0f;
    kv25::combBankStep(t, 1e-26f);
    kv25::combBankStep(t, 0.0f);
    EXPECT_EQ(t.combs[0].y1, 0.0f);
    EXPECT_EQ(t.combs[0].ring[1], 1e-26f);

    // Without damping the comb is a plain delay.
    CombBank u = bank16();
    for (auto& c : u.combs) c.delay = 1;
    u.combs[0].y1 = 3.0f;
    // With the write index at 0, delay 1 points at ring[15]. Had this stale value been read, y1
    // would end up as 0.25.
    u.combs[0].ring[15] = 0.25f;
    kv25::combBankStep(u, 0.0f);
    // The filter history shifts even with damping off.
    EXPECT_EQ(u.combs[0].y2, 3.0f);
    EXPECT_EQ(u.combs[0].y1, 0.0f) << "filled 0: nothing read yet";
}

TEST(CombBank, InputDrive) {
    CombBank b = bank16();
    for (auto& c : b.combs) c.delay = 3;
    // An enable of 0.5 applies the drive in full and does not blend it in by half. The expected
    // value is tanh(0.75 * 16 / 3) * 3 = tanh(4) * 3.
    b.driveEnable = 0.5f;
    b.drive = 16.0f;
    kv25::combBankStep(b, 0.75f);
    EXPECT_FLOAT_EQ(b.combs[0].ring[0], std::tanh(0.75f * 16.0f / 3.0f) * 3.0f);
    b.driveEnable = 0.0f;
    kv25::combBankStep(b, 0.75f);
    // Drive is still 16 here, yet the input reaches the ring unchanged because the enable is 0.
    EXPECT_EQ(b.combs[0].ring[1], 0.75f);
}

TEST(SlotCurves, PerSampleRoutinesAllocateNothing) {
    // Fetching the table first keeps any work done on its first use out of the count.
    kv25::circuitCurveTable();
    CombBank b = bank16();
    for (auto& c : b.combs) c.delay = 4;
    b.dampingEnable = 1.0f;
    const std::size_t before = kv25test::allocationCount();
    float acc = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        const float x = std::sin(i * 0.01f) * 2.0f;
        // 1 + i % 17 visits all sixteen families and the identity at 17, and i % 3 visits analytic
        // kinds 0 to 2.
        acc += kv25::combBankStep(b, x) + kv25::circuitSoftClip(x) + curve(1 + i % 17, 0.4f, x) + curve(0, 0.4f, x, i % 3);
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
    // Using the sum also stops the compiler from dropping the calls being measured.
    EXPECT_TRUE(std::isfinite(acc));
}

}  // namespace
