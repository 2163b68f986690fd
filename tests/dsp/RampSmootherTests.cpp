// The ramp smoother: exact ramp lengths and landings, ignored small changes, NaN inputs and re-spread ramps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/RampSmoother.h"

namespace {

using kv25::RampSmoother;

// Drives the smoother through its public calls and checks a linear ramp counted in whole advances.
// setRate fixes the length for later targets, setTarget starts a ramp from the current value,
// advance moves one step, and the last advance lands on the target exactly. The remaining count,
// step and target are checked together, since a change to one in mid-ramp must keep the others
// consistent.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bits lets a NaN match itself and tells -0 from +0, which float equality does not.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// Advances until the ramp ends; every advance but the last must still be short of the target.
int advancesToLand(RampSmoother& s) {
    int n = 0;
    while (s.isRamping()) {
        const float v = s.advance();
        ++n;
        // Asked after the advance, so a false answer identifies the landing step itself.
        if (s.isRamping()) {
            EXPECT_NE(bits(v), bits(s.target())) << "reached the target early, at advance " << n;
        } else {
            EXPECT_EQ(bits(v), bits(s.target())) << "did not land exactly";
        }
        // Ends the loop if a ramp fails to finish; the count returned is then 10000001, which
        // matches no expected length.
        if (n > 10000000) break;
    }
    return n;
}

// A 15 ms ramp at 48 kHz from 0 toward 1, the given number of advances in.
RampSmoother midRamp(int advances) {
    RampSmoother s;
    // Gives 720 advances, so after n of them the value is close to n/720.
    s.setRate(48000.0, 0.015f);
    s.setTarget(1.0f);
    for (int i = 0; i < advances; ++i) s.advance();
    return s;
}

TEST(RampSmoother, StartsAtTheOwnersDefaults) {
    const RampSmoother s;
    EXPECT_EQ(s.sampleRate(), 44100.0);
    EXPECT_EQ(s.rampTime(), 0.015f);
    EXPECT_EQ(s.current(), 0.0f);
    EXPECT_EQ(s.target(), 0.0f);
    EXPECT_EQ(s.step(), 0.0f);
    EXPECT_EQ(s.remaining(), 0);
}

TEST(RampSmoother, RampLengthIsTheTruncatedProductAtLeastOne) {
    struct Case { double rate; float time; int advances; };
    // The product is rounded as a float before it is truncated: 0.015f lies slightly below 0.015,
    // and 48000 times its exact value would truncate to 719. The last row raises its negative rate
    // to 1, and 1 * 3 gives 3 advances.
    const Case cases[] = {
        {48000.0, 0.015f, 720},   // the owners' standard 15 ms
        {44100.0, 0.015f, 661},   // 661.5 truncates
        {96000.0, 0.03f, 2880},   // 30 ms control smoothers
        {48000.0, 0.05f, 2400},   // 50 ms detail smoothers
        {48000.0, 1e-5f, 1},      // shorter than one sample
        {0.5, 0.5f, 1},           // rate raised to 1: trunc(0.5) = 0, raised to 1
        {std::nan(""), 0.5f, 1},  // NaN rate counts as 1
        {-48000.0, 3.0f, 3},
    };
    for (const Case& c : cases) {
        RampSmoother s;
        s.setRate(c.rate, c.time);
        s.jumpTo(0.1f);
        s.setTarget(0.7f);
        EXPECT_EQ(advancesToLand(s), c.advances) << c.rate << " Hz, " << c.time << " s";
        EXPECT_EQ(s.advance(), 0.7f) << "holds after landing";
    }
}

TEST(RampSmoother, MovesOneEqualStepPerAdvanceStartingWithTheFirst) {
    RampSmoother s;
    s.setRate(48000.0, 0.015f);
    s.setTarget(-0.72f);
    EXPECT_EQ(s.remaining(), 720);
    EXPECT_EQ(s.step(), -0.72f / 720.0f);
    // Exact because the ramp starts at 0, and 0 plus the step is the step.
    EXPECT_EQ(s.advance(), s.step()) << "the first advance after setTarget already moves";
    float previous = s.current();
    // Advances 2 to 719. The 720th must set the target rather than add a step, as rounding errors
    // pile up over that many additions.
    for (int i = 1; i < 719; ++i) {
        const float v = s.advance();
        EXPECT_LT(v, previous);
        previous = v;
    }
    EXPECT_EQ(s.advance(), -0.72f);
}

TEST(RampSmoother, ChangesBelowOneMillionthAreIgnoredEvenMidRamp) {
    RampSmoother s;
    s.setRate(48000.0, 0.015f);
    s.jumpTo(0.5f);
    s.setTarget(0.5000005f);
    EXPECT_FALSE(s.isRamping());
    EXPECT_EQ(s.target(), 0.5f);
    EXPECT_EQ(s.advance(), 0.5f);

    s.setTarget(1.0f);
    for (int i = 0; i < 100; ++i) s.advance();
    const float step = s.step();
    // The change is measured against the target, not the current value. The ramp is only near 0.57
    // here, far from the new value, yet the call must leave the count at 720 - 100 = 620.
    s.setTarget(1.0f + 5e-7f);
    EXPECT_EQ(s.target(), 1.0f);
    EXPECT_EQ(s.remaining(), 620);
    EXPECT_EQ(s.step(), step);
    EXPECT_EQ(advancesToLand(s), 620);
    EXPECT_EQ(s.current(), 1.0f);

    s.setTarget(1.000002f);  // just over the threshold is a real change
    EXPECT_TRUE(s.isRamping());
}

TEST(RampSmoother, ZeroRampTimeJumpsAndAdvanceNeverMoves) {
    const float times[] = {0.0f, -1.0f, kNaN};
    for (float t : times) {
        RampSmoother s;
        s.setRate(48000.0, t);
        // Bits are compared so that the stored time must be +0, not -0 or the NaN passed in.
        EXPECT_EQ(bits(s.rampTime()), bits(0.0f)) << t;
        s.setTarget(0.3f);
        EXPECT_FALSE(s.isRamping());
        EXPECT_EQ(s.current(), 0.3f);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.advance(), 0.3f);
    }
}

TEST(RampSmoother, NaNTargetIsTakenAndALaterTargetRecoversExactly) {
    RampSmoother s;
    s.setRate(48000.0, 0.015f);
    s.jumpTo(0.2f);
    // Comparisons with NaN are false, so the small-change test must be written so that a false
    // result accepts the target. The same holds for 0.25 below, whose distance from a NaN target
    // is again NaN.
    s.setTarget(kNaN);
    EXPECT_TRUE(std::isnan(s.target()));
    EXPECT_TRUE(s.isRamping());
    for (int i = 0; i < 720; ++i) s.advance();
    EXPECT_TRUE(std::isnan(s.current()));

    s.setTarget(0.25f);
    EXPECT_EQ(s.remaining(), 720);
    // The value stays NaN for these 719 advances, since adding a step to NaN gives NaN; only the
    // landing, which assigns the target, clears it.
    for (int i = 0; i < 719; ++i) s.advance();
    EXPECT_EQ(s.advance(), 0.25f) << "the landing restores a finite value";

    RampSmoother jump;
    jump.setRate(48000.0, 0.0f);
    jump.setTarget(kNaN);
    EXPECT_TRUE(std::isnan(jump.advance()));
    jump.setTarget(0.25f);
    EXPECT_EQ(jump.advance(), 0.25f);
}

TEST(RampSmoother, SetRateMidRampKeepsCountAndEndPointAndRespreadsTheStep) {
    RampSmoother s = midRamp(360);
    const float at = s.current();

    // The new rate and time would give 2880 advances, but they apply from the next setTarget. The
    // running ramp keeps its 360 and only recomputes its step from the current value.
    s.setRate(96000.0, 0.03f);
    EXPECT_EQ(s.remaining(), 360);
    EXPECT_EQ(s.target(), 1.0f);
    EXPECT_EQ(s.step(), (1.0f - at) / 360.0f);
    EXPECT_EQ(advancesToLand(s), 360);

    // A switch to jumping mid-ramp still lets the running ramp finish on time.
    s.setTarget(0.0f);
    EXPECT_EQ(s.remaining(), 2880);
    for (int i = 0; i < 2000; ++i) s.advance();
    s.setRate(96000.0, 0.0f);
    // 2880 - 2000 = 880: a ramp time of zero does not cut short a ramp already under way.
    EXPECT_EQ(advancesToLand(s), 880);
    EXPECT_EQ(s.current(), 0.0f);
}

TEST(RampSmoother, NewTargetMidRampStartsFromTheCurrentValue) {
    RampSmoother s = midRamp(100);
    const float at = s.current();
    s.setTarget(0.0f);
    // A new target gets the full length again, not the 620 advances left over.
    EXPECT_EQ(s.remaining(), 720);
    EXPECT_EQ(s.step(), (0.0f - at) / 720.0f);
    EXPECT_EQ(s.advance(), at + s.step());
    // One of the 720 advances was already spent on the line above.
    EXPECT_EQ(advancesToLand(s), 719);
}

TEST(RampSmoother, JumpToEndsARunningRamp) {
    RampSmoother s;
    s.setRate(48000.0, 0.015f);
    s.setTarget(1.0f);
    s.advance();
    s.jumpTo(-2.0f);
    EXPECT_FALSE(s.isRamping());
    EXPECT_EQ(s.step(), 0.0f);
    EXPECT_EQ(s.advance(), -2.0f);
    EXPECT_EQ(s.target(), -2.0f);
}

TEST(RampSmoother, EndlessRampTimeSaturatesInsteadOfJumping) {
    RampSmoother s;
    s.setRate(48000.0, std::numeric_limits<float>::infinity());
    s.setTarget(1.0f);
    // Only the count is checked, as running it out would take over two billion advances. An
    // infinite product needs its own handling: saturatingTrunc turns infinity into 0, which the
    // minimum of 1 would make a one-step jump.
    EXPECT_EQ(s.remaining(), INT32_MAX);
}

}  // namespace
