// The paths the slot's settings select: the Space type's plate path and the Pitch type's crystal-mode reverb
// run the same units one would run by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "ClassicTypesTestSupport.h"
#include "effects/units/PlateTank.h"
#include "effects/units/ReverbTank.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

TEST(SpacePlatePath, RunsThePlateTankInEveryMode) {
    for (double rate : {44100.0, 96000.0}) {
        for (int mode : {0, 6, 11}) {
            SlotHarness h(rate);
            kv25::EffectSlotSettings& s = h.configure(14, mode);
            s.platePath = true;
            s.plateParameters[1] = 70.0f;  // DECAY %
            s.plateParameters[0] = 5.0f;   // PREDELAY ms
            h.apply();
            h.slot().reset();
            const Stereo in = kv25test::concat(kv25test::noise(2000, 0.5f, 3), Stereo(6000));
            const Stereo out = h.run(in);

            kv25::PlateTank tank;
            tank.prepare(rate);
            kv25::PlateTankParameters p = kv25::plateTankParametersFrom(s.plateParameters.data());
            kv25::setupPlateTank(tank, p);
            for (std::size_t i = 0; i < in.size(); ++i) {
                float l = in.left[i], r = in.right[i];
                tank.process(l, r);
                ASSERT_EQ(out.left[i], l) << rate << " mode " << mode << " at " << i;
                ASSERT_EQ(out.right[i], r) << rate << " mode " << mode << " at " << i;
            }
        }
    }
}

TEST(SpacePlatePath, ItsTailEndsInExactSilence) {
    SlotHarness h(48000.0);
    kv25::EffectSlotSettings& s = h.configure(14, 1);
    s.platePath = true;
    s.plateParameters[1] = 30.0f;  // a short decay and a small plate, so the tail is a few seconds
    s.plateParameters[5] = 0.3f;
    h.apply();
    h.slot().reset();
    h.run(kv25test::noise(4800, 0.5f, 2));
    const double tail = h.slot().typeOps()->tailSeconds(h.slot().typeStateOf(14), h.slot());
    ASSERT_LT(tail, 60.0);
    h.silence(static_cast<int>(tail * 48000.0));
    const Stereo out = h.silence(2000);
    EXPECT_EQ(kv25test::peakOf(out.left, 0, out.size()) + kv25test::peakOf(out.right, 0, out.size()), 0.0);
}

TEST(PitchCrystalReverb, IsTheSpaceTankInItsPlateModeBlendedByReverb) {
    const double rate = 48000.0;
    const Stereo in = kv25test::concat(kv25test::noise(3000, 0.5f, 4), Stereo(9000));
    auto render = [&](float reverb) {
        SlotHarness h(rate);
        h.configure(16, 6);
        kv25test::setDetail(h, 7, reverb);
        kv25test::setDetail(h, 8, 2.0f);  // REVERB DECAY s
        return h.run(in);
    };
    const Stereo dry = render(0.0f), wet = render(100.0f);
    // By hand: the Space defaults with SIZE 65, no pre-delay and DECAY 2 s, mode 2, on the echo's pair.
    kv25::ReverbTank tank;
    tank.prepare(rate);
    kv25::EffectSlotSettings space = kv25::makeSlotSettings(14);
    space.controls[kv25::space::kSize] = 65.0f;
    space.controls[kv25::space::kPredelay] = 0.0f;
    space.controls[kv25::space::kDecay] = 2.0f;
    const float c = std::cos(3.1415927f * 0.5f), sn = std::sin(3.1415927f * 0.5f);
    double energy = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        float l = dry.left[i], r = dry.right[i];
        tank.process(l, r, space.controls.data(), kv25::space::kPlate, false, space.details.data());
        ASSERT_NEAR(wet.left[i], dry.left[i] * c + l * sn, 1e-6) << i;
        ASSERT_NEAR(wet.right[i], dry.right[i] * c + r * sn, 1e-6) << i;
        energy += static_cast<double>(l) * l;
    }
    EXPECT_GT(energy, 1e-4);  // the tank did sound
}

}  // namespace
