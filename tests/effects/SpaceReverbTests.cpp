// The Space slot type: the tank's sizes and first refresh, the measured decay of the Hall, early reflections and
// their spread, width, the high cut, the modes built around the tank (dual, gated, freeze), the springs and the
// shimmer network.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "SlotHarness.h"
#include "effects/types/SpaceType.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;
namespace space = kv25::space;

constexpr int kHall = 1;

kv25::SpaceType& spaceOf(SlotHarness& h) { return h.slot().typeState<kv25::SpaceType>(); }

SlotHarness& hall(SlotHarness& h) {
    h.configure(14, kHall).highQuality = true;
    h.apply();
    h.slot().reset();
    return h;
}

void setDetail(SlotHarness& h, int index, float value) {
    h.settings().details[static_cast<std::size_t>(index)] = value;
    h.apply();
    h.slot().reset();
}

TEST(SpaceTank, PreparationSizesEveryRing) {
    struct Case {
        double rate;
        int32_t lines;
        std::array<int32_t, 16> a, b;
    };
    const Case cases[] = {
        {48000.0, 22088, {19, 21, 25, 29, 33, 35, 39, 43, 47, 49, 53, 57, 61, 63, 67, 71},
         {55, 59, 65, 71, 75, 81, 87, 91, 97, 101, 107, 113, 117, 123, 127, 133}},
        {44100.0, 20294, {17, 21, 23, 27, 29, 33, 37, 39, 43, 45, 49, 53, 55, 59, 61, 65},
         {51, 55, 59, 65, 69, 75, 79, 83, 89, 93, 99, 103, 109, 113, 117, 123}},
    };
    for (const Case& c : cases) {
        kv25::ReverbTank tank;
        tank.prepare(c.rate);
        for (int l = 0; l < 16; ++l) {
            EXPECT_EQ(tank.lines[l].length(), c.lines) << c.rate;
            EXPECT_EQ(tank.allpassLengths[l][0], c.a[l]) << c.rate << " line " << l;
            EXPECT_EQ(tank.allpassLengths[l][1], c.b[l]) << c.rate << " line " << l;
            EXPECT_GT(tank.allpassRows, c.b[l]);  // every all-pass fits its ring
        }
    }
    // The all-passes share rings of a power of two rows: every one fits, at rates whose longest all-pass is
    // one above a power of two (129 samples near 46655 Hz, 257 near 92951 Hz) too.
    for (double rate : {8000.0, 46655.0, 92951.0, 384000.0}) {
        kv25::ReverbTank t;
        t.prepare(rate);
        for (const auto& pair : t.allpassLengths)
            for (int32_t length : pair) EXPECT_GT(t.allpassRows, length) << rate;
    }
    kv25::ReverbTank tank;
    tank.prepare(48000.0);
    const float left[] = {87, 154, 229, 347, 523, 776}, right[] = {95, 168, 249, 378, 571, 846};
    for (int m = 0; m < 6; ++m) {
        EXPECT_EQ(tank.diffuserDelays[0][m], left[m]);
        EXPECT_EQ(tank.diffuserDelays[1][m], right[m]);
        EXPECT_EQ(tank.diffuserLengths[0][m], static_cast<int32_t>(left[m] * 1.7) + 8);
    }
}

// The first sample after a reset refreshes the tank and sets every delay on its target (it does not glide up
// from 0), in both line counts; the stated gains of that refresh.
TEST(SpaceTank, FirstRefreshAfterAResetSetsTheDelaysAndGains) {
    for (bool cubic : {true, false}) {
        SlotHarness h(48000.0);
        h.configure(14, kHall).highQuality = cubic;
        h.settings().controls[space::kSize] = 62.0f;
        h.settings().controls[space::kDecay] = 3.0648f;
        h.settings().controls[space::kDamping] = 5037.5f;
        h.apply();
        for (int pass = 0; pass < 2; ++pass) {
            h.slot().reset();
            h.run(kv25test::impulse(1));
            const kv25::ReverbTank& tank = spaceOf(h).tanks[0];
            EXPECT_EQ(tank.activeLines, cubic ? 16 : 8);
            EXPECT_NEAR(tank.currentDelay[0], 0.02971 * 48000.0 * 1.156 * 1.4, 1e-3) << cubic;
            EXPECT_EQ(tank.delayStep[0], 0.0f);
            for (int l = 1; l < tank.activeLines; ++l)
                EXPECT_NEAR(tank.currentDelay[l], kv25::ReverbTank::kBaseTimes[l] * 48000.0 * 1.156 * 1.4 +
                                                      std::sin(2.0 * M_PI * 0.113 * l) * 48.0 * 0.18, 2e-3) << l;
            if (cubic) {
                EXPECT_NEAR(tank.midGain[0], 0.89418f, 2e-5f);
                EXPECT_NEAR(tank.highGain[0], 0.74904f, 2e-5f);
                EXPECT_NEAR(tank.lowGain[0], tank.midGain[0], 1e-7f);
            }
            h.run(Stereo(40));  // keep running before the next reset
        }
    }
}

// The loop gains against their first form, pow of the mid gain: the same float or its neighbour over loop
// lengths, decays and band exponents from short rooms to long tails, and exactly the mid gain at exponent 1.
TEST(SpaceTank, LoopGainsMatchThePowerOfTheMidGain) {
    int differing = 0, compared = 0;
    for (double total : {97.0, 1234.5, 3561.25, 7013.0})
        for (double decaySeconds : {0.1, 0.7, 2.5, 9.0, 60.0})
            for (double lowExponent : {1.0, 1.0 / 0.25, 1.0 / 1.7, 1.0 / 4.0})
                for (double highExponent : {1.0 / 0.01, 1.0 / 0.33, 1.0, 1.0 / 2.0}) {
                    const double decaySamples = decaySeconds * 48000.0;
                    const std::array<float, 3> g = kv25::detail::loopGains(total, decaySamples, lowExponent, highExponent);
                    const double mid = std::exp(-6.907755278982137 * total / decaySamples);
                    const float old[3] = {static_cast<float>(mid), static_cast<float>(lowExponent == 1.0 ? mid : std::pow(mid, lowExponent)),
                                          static_cast<float>(std::pow(mid, highExponent))};
                    for (int k = 0; k < 3; ++k) {
                        const float step = std::nextafter(old[k], 2.0f) - old[k];
                        EXPECT_LE(std::fabs(g[static_cast<std::size_t>(k)] - old[k]), step) << total << " " << decaySeconds << " " << k;
                        differing += g[static_cast<std::size_t>(k)] != old[k];
                        ++compared;
                    }
                    EXPECT_EQ(g[0], static_cast<float>(mid));
                    if (lowExponent == 1.0) {
                        EXPECT_EQ(g[1], g[0]);
                    }
                }
    EXPECT_LE(differing, compared / 100) << "float steps apart in more than 1 %";
}

TEST(SpaceHall, SilenceSinceTheResetGivesExactSilence) {
    SlotHarness h(48000.0);
    hall(h);
    const Stereo out = h.silence(h.samples(0.3));
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << i;
}

// Schroeder's backward integral of an impulse response: the time from -5 dB to -25 dB, times three.
double rt60(const std::vector<double>& energy, double rate) {
    std::vector<double> tail(energy.size() + 1, 0.0);
    for (std::size_t i = energy.size(); i-- > 0;) tail[i] = tail[i + 1] + energy[i];
    auto at = [&](double db) {
        const double level = tail[0] * std::pow(10.0, db / 10.0);
        std::size_t i = 0;
        while (i < energy.size() && tail[i] > level) ++i;
        return static_cast<double>(i) / rate;
    };
    return 3.0 * (at(-25.0) - at(-5.0));
}

TEST(SpaceHall, MeasuredDecayFollowsDecay) {
    const double rate = 32000.0;
    for (float decay : {0.5f, 1.0f, 2.0f, 4.0f, 8.0f}) {
        SlotHarness h(rate);
        hall(h);
        h.settings().controls[space::kDecay] = decay;
        h.settings().controls[space::kDamping] = 18000.0f;  // every band decays alike
        h.settings().details[space::kHighDecay] = 1.0f;
        h.settings().details[space::kEarlyLate] = 0.0f;
        h.apply();
        h.slot().reset();
        const Stereo out = h.run(kv25test::impulse(h.samples(0.5 * decay + 0.3)));
        std::vector<double> energy(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) energy[i] = out.left[i] * out.left[i] + out.right[i] * out.right[i];
        EXPECT_NEAR(rt60(energy, rate), decay, 0.15 * decay) << decay;
    }
}

// DAMPING sets how much faster the band above HIGH CROSSOVER decays: at 500 Hz (highScale 0.118 x HIGH DECAY
// 0.7) the highs die within a fraction of the mid band's time; at 18000 Hz with HIGH DECAY 1 all bands decay alike.
TEST(SpaceHall, DampingShortensTheHighBandsDecay) {
    auto highShareDrop = [](float damping, float highDecay) {
        SlotHarness h(48000.0);
        hall(h);
        h.settings().controls[space::kDecay] = 2.0f;
        h.settings().controls[space::kDamping] = damping;
        h.settings().details[space::kHighDecay] = highDecay;
        h.settings().details[space::kEarlyLate] = 0.0f;
        h.apply();
        h.slot().reset();
        const Stereo out = h.run(kv25test::impulse(h.samples(0.8)));
        auto share = [&](double at) {  // energy above 6 kHz over energy below 1.5 kHz, in dB
            const std::vector<double> mag = kv25test::spectrum1024(out.left, static_cast<std::size_t>(at * 48000.0));
            double high = 0.0, low = 0.0;
            for (std::size_t k = 1; k < mag.size(); ++k) {
                const double f = kv25test::binFrequency(k, 48000.0);
                if (f > 6000.0) high += mag[k] * mag[k];
                else if (f < 1500.0 && f > 100.0) low += mag[k] * mag[k];
            }
            return 10.0 * std::log10(high / low);
        };
        return share(0.1) - share(0.7);
    };
    EXPECT_GT(highShareDrop(500.0f, 0.7f), 25.0);
    EXPECT_LT(std::fabs(highShareDrop(18000.0f, 1.0f)), 6.0);
}

// Switching the interpolation flag changes the line count; lines 8..15 start empty when they come back.
TEST(SpaceTank, LinesComingBackStartEmpty) {
    SlotHarness h(48000.0);
    hall(h);
    h.run(kv25test::noise(h.samples(0.5), 0.5f, 13));
    const kv25::ReverbTank& tank = spaceOf(h).tanks[0];
    EXPECT_EQ(tank.lines[8].filled, tank.lines[8].length());
    h.settings().highQuality = false;
    h.apply();
    h.run(kv25test::noise(h.samples(0.05), 0.5f, 14));
    EXPECT_EQ(tank.activeLines, 8);
    h.settings().highQuality = true;
    h.apply();
    h.run(kv25test::noise(1, 0.5f, 15));
    EXPECT_EQ(tank.activeLines, 16);
    for (int l = 8; l < 16; ++l) {
        EXPECT_EQ(tank.lines[l].filled, 1) << l;
        EXPECT_LE(tank.allpassFilled[l], 1) << l;
        EXPECT_EQ(tank.lowState[l], 0.0f) << l;
    }
    EXPECT_EQ(tank.lines[0].filled, tank.lines[0].length());
}

// A tank never prepared has no rings: it leaves the sample as it is, in both line counts.
TEST(SpaceTank, AnUnpreparedTankPassesTheSampleThrough) {
    std::array<float, 32> controls{}, details{};
    for (bool cubic : {true, false}) {
        kv25::ReverbTank tank;
        float left = 0.5f, right = -0.25f;
        tank.process(left, right, controls.data(), kHall, cubic, details.data());
        EXPECT_EQ(left, 0.5f);
        EXPECT_EQ(right, -0.25f);
        EXPECT_EQ(tank.activeLines, 0);
    }
}

// Each line's ring is followed by a copy of its first samples, so that a read's four neighbours are contiguous:
// the copy follows every write across the ring's end, sample by sample, in both line counts.
TEST(SpaceTank, EveryLinesGuardRepeatsItsFirstSamples) {
    for (bool cubic : {true, false}) {
        SlotHarness h(8000.0);
        h.configure(14, kHall).highQuality = cubic;
        h.apply();
        h.slot().reset();
        const kv25::ReverbTank& tank = spaceOf(h).tanks[0];
        const int32_t length = tank.lines[0].length();
        // Up to a few samples before the second pass across the end, then one sample at a time past it.
        h.run(kv25test::noise(2 * length - 3, 0.5f, 41));
        for (int step = 0; step < 8; ++step) {
            h.run(kv25test::noise(1, 0.5f, 42 + step));
            for (int l = 0; l < tank.activeLines; ++l) {
                const float* ring = tank.lineSamples(l);
                ASSERT_EQ(tank.lines[l].filled, length) << l;
                for (int32_t k = 0; k < kv25::ReverbTank::kLineGuard; ++k)
                    ASSERT_EQ(ring[length + k], ring[k]) << "line " << l << " guard " << k << " step " << step << " cubic " << cubic;
            }
        }
        EXPECT_EQ(tank.activeLines, cubic ? 16 : 8);
    }
}

// Runs body(p) once on each lane path p the processor has (0 SSE2, 1 AVX2, 2 AVX2 with the early
// reflections' two-gather reads, 3 AVX-512), then restores the path chosen at start.
template <class Body>
void onEveryTankPath(Body&& body) {
    kv25::detail::SimdPath& path = kv25::detail::reverbTankPath();
    bool& wide = kv25::detail::reverbTank512();
    bool& oneGather = kv25::detail::spaceOneGather();
    const kv25::detail::SimdPath kept = path;
    const bool keptWide = wide, keptOneGather = oneGather;
    const int paths = !kv25::detail::cpuHasAvx2() ? 1 : kv25::detail::cpuHasAvx512() ? 4 : 3;
    for (int p = 0; p < paths; ++p) {
        path = p == 0 ? kv25::detail::SimdPath::Sse2 : kv25::detail::SimdPath::Avx2;
        wide = p == 3;
        oneGather = p != 2;
        body(p);
    }
    path = kept;
    wide = keptWide;
    oneGather = keptOneGather;
}

// The refresh's exponentials: the same bits on every lane path, each within an ulp of the C library's, over
// the exponents the loop gains take (from a long tail's -1e-7 to far below the smallest double) and 0.
TEST(SpaceTank, ExponentialsAgreeOnEveryPathAndWithTheLibrary) {
    std::vector<double> x;
    for (double m = -9.0; m <= 3.5; m += 0.0037) x.push_back(-std::pow(10.0, m));
    x.push_back(0.0);
    x.push_back(-7.0e-4);  // the mid gain of a 1 s decay's shortest loop
    while (x.size() % 8 != 0) x.push_back(-0.5);
    std::vector<double> first;
    onEveryTankPath([&](int p) {
        std::vector<double> y(x.size());
        kv25::detail::reverbTankExponentials(x.data(), y.data(), static_cast<int>(x.size()));
        if (p == 0) {
            first = y;
            for (std::size_t k = 0; k < x.size(); ++k) {
                const double e = std::exp(x[k]);
                EXPECT_LE(std::fabs(y[k] - e), std::nextafter(e, 2.0 * e + 1.0) - e) << x[k];
            }
        } else {
            for (std::size_t k = 0; k < x.size(); ++k)
                ASSERT_EQ(std::bit_cast<uint64_t>(y[k]), std::bit_cast<uint64_t>(first[k])) << "path " << p << " exponent " << x[k];
        }
    });
}

// The refresh's sines and exponentials from the vector maths library against the C library's, one at a time:
// a long, strongly modulated tail with every band's decay apart renders within a millionth of its peak.
TEST(SpaceTank, VectorMathsRenderWithinAMillionthOfTheLibrarys) {
    struct Case {
        int mode;
        bool cubic;
    };
    for (const Case& c : {Case{kHall, true}, Case{space::kCosmic, false}}) {
        Stereo renders[2];
        for (bool library : {false, true}) {
            kv25::detail::reverbTankLibraryMaths() = library;
            SlotHarness h(48000.0);
            h.configure(14, c.mode).highQuality = c.cubic;
            h.settings().controls[space::kDecay] = 12.0f;
            h.settings().controls[space::kSize] = 80.0f;
            h.settings().details[space::kModDepth] = 2.0f;
            h.settings().details[space::kModRate] = 3.0f;
            h.settings().details[space::kLowDecay] = 1.7f;
            h.settings().details[space::kHighDecay] = 0.4f;
            h.apply();
            h.slot().reset();
            renders[library] = h.run(kv25test::concat(kv25test::noise(24000, 0.5f, 41), Stereo(72000)));
        }
        kv25::detail::reverbTankLibraryMaths() = false;
        float peak = 0.0f, worst = 0.0f;
        for (std::size_t i = 0; i < renders[0].size(); ++i) {
            peak = std::max({peak, std::fabs(renders[1].left[i]), std::fabs(renders[1].right[i])});
            worst = std::max({worst, std::fabs(renders[0].left[i] - renders[1].left[i]), std::fabs(renders[0].right[i] - renders[1].right[i])});
        }
        EXPECT_GT(peak, 0.01f) << "mode " << c.mode;
        EXPECT_LE(worst, 1e-6f * peak) << "mode " << c.mode << " cubic " << c.cubic;
        // The tail is still ringing at the end: the comparison covers the long decay.
        EXPECT_GT(std::fabs(renders[1].left.back()) + std::fabs(renders[1].left[renders[1].size() - 100]), 1e-5f) << "mode " << c.mode;
    }
}

// Lines 8..15 leave and come back while lines 0..7 ring on, at a rate whose rings wrap within the run; pinned
// on every lane path (the widest one holds both halves of the lines in one vector).
TEST(SpaceTank, LineCountSwitchesArePinned) {
    onEveryTankPath([](int p) {
        SlotHarness h(8000.0);
        hall(h);
        Stereo out = h.run(kv25test::noise(1300, 0.5f, 31));
        for (bool cubic : {false, true, false, true}) {
            h.settings().highQuality = cubic;
            h.apply();
            out = kv25test::concat(out, h.run(kv25test::concat(kv25test::noise(700, 0.5f, 32), Stereo(2300))));
        }
        EXPECT_EQ(kv25test::outputHash(out), 9484781692399867158ull) << "path " << p;
    });
}

// DECAY moved while lines 8..15 rest: back, they take gains of the new decay, also where their delays stand
// still (no modulation). Pinned beside the case above.
TEST(SpaceTank, LinesComingBackTakeTheDecayThatMovedMeanwhile) {
    SlotHarness h(8000.0);
    hall(h);
    setDetail(h, space::kModDepth, 0.0f);
    Stereo out = h.run(kv25test::noise(1300, 0.5f, 33));
    h.settings().highQuality = false;
    h.settings().controls[space::kDecay] = 0.6f;
    h.apply();
    out = kv25test::concat(out, h.run(Stereo(1000)));
    h.settings().highQuality = true;
    h.apply();
    out = kv25test::concat(out, h.run(kv25test::concat(kv25test::noise(700, 0.5f, 34), Stereo(2300))));
    EXPECT_EQ(kv25test::outputHash(out), 10723486480387374971ull);
}

// Each mode's output for a fixed input, pinned: guards the sign tables, orders and gains that the measured
// properties above do not pin one by one.
TEST(SpaceModes, OutputIsPinned) {
    const uint64_t expected[12] = {729290007037813032ull, 15490980446740491544ull, 8111178648065281002ull,
                                   2348554723766955909ull, 4611438289535562338ull, 5601200518742583776ull,
                                   9662423282597007407ull, 9774800912468876998ull, 4515036627691824999ull,
                                   11914880055046368126ull, 6947055950109261196ull, 12347884656726855500ull};
    for (int mode = 0; mode < 12; ++mode) {
        SlotHarness h(48000.0);
        h.configure(14, mode).highQuality = mode % 2 == 1;
        h.apply();
        h.slot().reset();
        // Past the gated mode's hold and fade.
        EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 21), Stereo(45600)))), expected[mode])
            << "mode " << mode;
    }
}

// The springs and the 8-line tank driven hard, pinned: the drives' saturators and what they keep between samples.
TEST(SpaceModes, DrivenOutputIsPinned) {
    const struct {
        int mode;
        uint64_t hash;
    } cases[] = {{space::kSpring, 18253255435228397478ull}, {space::kDistorted, 4304425272483896258ull}};
    for (const auto& c : cases) {
        SlotHarness h(48000.0);
        h.configure(14, c.mode);
        h.settings().details[space::kTankDrive] = 12.0f;
        h.apply();
        h.slot().reset();
        EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.6f, 31), Stereo(7200)))), c.hash)
            << "mode " << c.mode;
    }
}

// The modes again with the other interpolation (8 lines where the test above runs 16, and the reverse),
// past the lines' fill so that both the filling and the full-ring reads are pinned.
TEST(SpaceModes, OtherQualityOutputIsPinned) {
    const uint64_t expected[12] = {11402431207503620883ull, 10878102323925261669ull, 13595467768759442571ull, 227274201534667176ull,
                                   1796231160171856959ull, 4066053225355364186ull, 11235630000203190280ull, 701238877745112761ull,
                                   12250637377869311999ull, 3617493214998007522ull, 9730615457197458970ull, 15521172590753158467ull};
    for (int mode = 0; mode < 12; ++mode) {
        SlotHarness h(48000.0);
        h.configure(14, mode).highQuality = mode % 2 == 0;
        h.apply();
        h.slot().reset();
        EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 25), Stereo(26400)))), expected[mode])
            << "mode " << mode;
    }
}

// The tank's SSE2, AVX2 and (where the processor has it) AVX-512 lanes give the same bits: modes with 16 cubic
// and 8 linear lines, the plate matrix, the drive and the widest modulation, at a rate whose rings wrap
// several times within the run.
TEST(SpaceTank, EveryLanePathGivesTheSameBits) {
    if (!kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        int mode;
        bool cubic;
    };
    const Case cases[] = {{kHall, true}, {kHall, false}, {space::kPlate, true}, {space::kDistorted, true},
                          {space::kCosmic, false}, {space::kDual, true}};
    for (const Case& c : cases) {
        Stereo first;
        onEveryTankPath([&](int p) {
            SlotHarness h(8000.0);
            h.configure(14, c.mode).highQuality = c.cubic;
            h.settings().details[space::kModDepth] = 2.0f;
            h.apply();
            h.slot().reset();
            const Stereo out = h.run(kv25test::concat(kv25test::noise(1600, 0.5f, 26), Stereo(8000)));
            if (p == 0) first = out;
            else EXPECT_TRUE(kv25test::bitEqual(first, out)) << "mode " << c.mode << " cubic " << c.cubic << " path " << p;
        });
    }
}

// The early reflections carry three of each read's four ring samples over from the last sample; they give the
// bits of reading all four every sample, on both lane paths and both read kinds, through a SIZE glide, a
// pre-delay jump, a silence long enough for the tail gate to close, the history's wrap and a reset.
TEST(SpaceEarly, CarriedReadsGiveTheFullReadsBits) {
    kv25::detail::SimdPath& path = kv25::detail::reverbTankPath();
    const kv25::detail::SimdPath kept = path;
    for (int p = 0; p < (kv25::detail::cpuHasAvx2() ? 2 : 1); ++p) {
        path = p == 0 ? kv25::detail::SimdPath::Sse2 : kv25::detail::SimdPath::Avx2;
        for (bool cubic : {true, false}) {
            SlotHarness h[2] = {SlotHarness(8000.0), SlotHarness(8000.0)};
            for (SlotHarness& x : h) {
                x.configure(14, kHall).highQuality = cubic;
                x.settings().details[space::kEarlyLate] = 90.0f;
                x.apply();
                x.slot().reset();
            }
            spaceOf(h[1]).early.slide = false;
            bool same = true;
            auto both = [&](const Stereo& in) {
                const Stereo a = h[0].run(in), b = h[1].run(in);
                same = same && kv25test::bitEqual(a, b);
            };
            both(kv25test::noise(20000, 0.5f, 31));
            for (SlotHarness& x : h) {
                x.settings().controls[space::kSize] = 20.0f;  // glides: the table moves every sample for a while
                x.apply();
            }
            both(kv25test::noise(8000, 0.5f, 32));
            for (SlotHarness& x : h) x.setControl(space::kPredelay, 37.0f);
            both(kv25test::noise(4000, 0.5f, 33));
            both(Stereo(40000));
            const bool closed = spaceOf(h[0]).tail.quietRun > 0;
            both(kv25test::noise(12000, 0.5f, 34));  // past the history's end
            for (SlotHarness& x : h) x.slot().reset();
            both(kv25test::noise(4000, 0.5f, 35));
            EXPECT_TRUE(same) << "path " << p << " cubic " << cubic;
            EXPECT_TRUE(spaceOf(h[0]).early.windowValid) << "path " << p << " cubic " << cubic;  // the window in use
            EXPECT_TRUE(closed) << "path " << p << " cubic " << cubic;
        }
    }
    path = kept;
}

// Lean blocks find the early reflections of their samples ahead, eight at a time, and run each stage over the
// block in turn; the per-sample slot gives the same bits through history filling, SIZE jumping and gliding, the
// pre-delay gliding between blocks of odd sizes, the tail gate closing and opening mid-block, a reset and (at
// the low rate) the ring's end, on each path, with the tone stages neutral or shaped (output EQ, early tone,
// high cut; moving mid-run, so that runs start between two of their refreshes), in the modes around either
// tank, the springs and the gain stages, and loud enough for the outputs' clamp. Past the ring's end one run
// ends on its first sample.
TEST(SpaceEarly, LeanBlocksGiveThePerSampleBits) {
    struct Case {
        double rate;
        int mode;
        bool cubic;
        double pastTheRing;  // seconds of noise after the gate opens again
        bool shaped;
        float level = 0.5f;  // of the noise (past the slot's input clamp: square-like)
    };
    const Case cases[] = {{8000.0, kHall, true, 7.2, false},          {8000.0, space::kDual, false, 0.2, false},
                          {48000.0, kHall, true, 0.2, false},         {48000.0, space::kGated, false, 0.2, false},
                          {96000.0, kHall, false, 0.1, false},        {8000.0, kHall, false, 7.2, true},
                          {48000.0, space::kSpring, true, 0.2, true}, {44100.0, space::kDucked, true, 0.2, true},
                          {8000.0, space::kCosmic, true, 0.2, true},  {48000.0, space::kDistorted, false, 0.2, true},
                          {48000.0, kHall, false, 0.2, true, 1000.0f}};
    constexpr int kBlocks[] = {32, 32, 7, 32, 19, 1, 32, 26};
    kv25::detail::SimdPath& path = kv25::detail::reverbTankPath();
    bool& wide = kv25::detail::reverbTank512();
    const kv25::detail::SimdPath kept = path;
    const bool keptWide = wide;
    // SSE2, AVX2, the AVX-512 form: each the processor has.
    const int paths = kv25::detail::avx512Allowed() ? 3 : kv25::detail::cpuHasAvx2() ? 2 : 1;
    for (int p = 0; p < paths; ++p) {
        path = p == 0 ? kv25::detail::SimdPath::Sse2 : kv25::detail::SimdPath::Avx2;
        wide = p == 2;
        for (const Case& c : cases) {
            SlotHarness h[2] = {SlotHarness(c.rate), SlotHarness(c.rate)};
            for (SlotHarness& x : h) {
                x.configure(14, c.mode).highQuality = c.cubic;
                x.settings().details[space::kEarlyLate] = 80.0f;
                x.settings().details[space::kEarlySpread] = 30.0f;
                if (c.shaped) {
                    x.settings().details[space::kLowLevel] = 6.0f;
                    x.settings().details[space::kHighLevel] = -9.0f;
                    x.settings().details[space::kEarlyTone] = 3000.0f;
                    x.settings().details[space::kHighCut] = 9000.0f;
                }
                if (c.level > 1.0f)
                    for (int band : {space::kLowLevel, space::kMidLevel, space::kHighLevel}) x.settings().details[static_cast<std::size_t>(band)] = 12.0f;
                x.apply();
                x.slot().setInputFollowers(false);
                x.slot().reset();
                x.setControl(space::kDecay, 0.2f);
                x.setControl(space::kPredelay, 12.3f);  // the late read between two ring samples
            }
            kv25::EffectSlot& lean = h[1].slot();
            bool same = true, sawRun = false, sawPartial = false, landed = false, clamped = false;
            std::size_t block = 0;
            auto both = [&](const Stereo& in) {
                const Stereo a = h[0].run(in);
                Stereo b = in;
                for (std::size_t at = 0; at < in.size();) {
                    int n = std::min<int>(kBlocks[block++ % std::size(kBlocks)], static_cast<int>(in.size() - at));
                    const int toEnd = lean.historyLength() - lean.historyPos;
                    if (!landed && toEnd < kv25::SpaceType::kEarlyRun && toEnd < static_cast<int>(in.size() - at) && lean.historyFill > toEnd) {
                        n = toEnd + 1;  // the run's last sample on the ring's first
                        landed = true;
                    }
                    lean.processBlockAs<kv25::SpaceType>(b.left.data() + at, b.right.data() + at, n);
                    const uint64_t ready = spaceOf(h[1]).earlyRunReady;
                    sawRun = sawRun || ready > 0;
                    sawPartial = sawPartial || (ready > 0 && static_cast<int>(ready) < n / 8 * 8);
                    at += static_cast<std::size_t>(n);
                }
                // The tail gate's count of quiet steps too: it decides when the gate closes.
                same = same && kv25test::bitEqual(a, b) && spaceOf(h[0]).tail.quietRun == spaceOf(h[1]).tail.quietRun;
                for (std::size_t i = 0; i < b.size(); ++i) clamped = clamped || std::fabs(b.left[i]) == 32.0f || std::fabs(b.right[i]) == 32.0f;
            };
            both(kv25test::noise(h[0].samples(0.4), c.level, 41));
            for (SlotHarness& x : h) x.setControl(space::kSize, 20.0f);
            both(kv25test::noise(h[0].samples(0.1), c.level, 42));
            for (SlotHarness& x : h) {
                x.settings().controls[space::kSize] = 70.0f;  // glides: no lean blocks meanwhile
                x.settings().controls[space::kPredelay] = 37.3f;
                if (c.shaped) {
                    x.settings().details[space::kLowLevel] = 3.0f;
                    x.settings().details[space::kLowCrossover] = 300.0f;
                    x.settings().details[space::kEarlyTone] = 5000.0f;
                }
                x.apply();
            }
            both(kv25test::noise(h[0].samples(0.2), c.level, 43));
            both(Stereo(static_cast<std::size_t>(h[0].samples(1.4))));
            const bool closed = spaceOf(h[0]).tail.quietRun > 0 && spaceOf(h[1]).tail.quietRun > 0;
            // One channel only, shorter than the pre-delay: the output stays quiet while the input is not.
            Stereo oneSided = kv25test::noise(h[0].samples(0.01), c.level, 46);
            std::fill(oneSided.right.begin(), oneSided.right.end(), 0.0f);
            both(oneSided);
            both(kv25test::noise(h[0].samples(c.pastTheRing), c.level, 44));
            for (SlotHarness& x : h) x.slot().reset();
            both(kv25test::noise(h[0].samples(0.3), c.level, 45));
            const std::string where = "path " + std::to_string(p) + " rate " + std::to_string(c.rate) + " mode " + std::to_string(c.mode);
            EXPECT_TRUE(same) << where;
            EXPECT_TRUE(sawRun) << where;
            EXPECT_TRUE(closed) << where;
            EXPECT_EQ(clamped, c.level > 1.0f) << where;
            if (c.pastTheRing > 7.0) {
                EXPECT_TRUE(sawPartial) << where;  // some runs stopped at the ring's end
                EXPECT_TRUE(landed) << where;
            }
        }
    }
    path = kept;
    wide = keptWide;
}

// Reads known to lie within their rings (the refresh's readsInRange) skip the clamps and the fallbacks; the
// checked reads give the same bits. One tank is made to check on every sample the refresh does not start, at
// both line counts with the widest modulation, at a rate whose rings wrap within the run; the other shows the
// flag holds once the lines are full.
TEST(SpaceTank, ReadsKnownInRangeGiveTheCheckedReadsBits) {
    for (bool cubic : {true, false}) {
        SlotHarness h(8000.0);
        h.configure(14, kHall).highQuality = cubic;
        h.settings().details[space::kModDepth] = 2.0f;
        h.apply();
        h.run(Stereo(64));
        const auto controls = h.slot().controlValues;
        const auto details = h.slot().detailValues;
        kv25::ReverbTank plain, checked;
        plain.prepare(8000.0);
        checked.prepare(8000.0);
        const Stereo in = kv25test::concat(kv25test::noise(1600, 0.5f, 29), Stereo(10400));
        bool same = true;
        for (std::size_t i = 0; i < in.left.size(); ++i) {
            float l[2] = {in.left[i], in.left[i]}, r[2] = {in.right[i], in.right[i]};
            checked.readsInRange = false;
            plain.process(l[0], r[0], controls.data(), kHall, cubic, details.data());
            checked.process(l[1], r[1], controls.data(), kHall, cubic, details.data());
            same = same && std::bit_cast<uint32_t>(l[0]) == std::bit_cast<uint32_t>(l[1]) &&
                   std::bit_cast<uint32_t>(r[0]) == std::bit_cast<uint32_t>(r[1]);
        }
        EXPECT_TRUE(same) << "cubic " << cubic;
        EXPECT_TRUE(plain.readsInRange) << "cubic " << cubic;
    }
}

// After a reset the rings still hold the old sound where the lines have not written again: while they fill,
// reads the refresh lets skip the checks must stay within what was written since, or the old sound is heard.
// One tank checks on every sample the refresh does not start; a steady input makes every read differ from 0.
TEST(SpaceTank, ReadsSkippingChecksWhileTheLinesFillHearNoOldSound) {
    // Sizes that bring the longest line's reads within what it has written at different points of a refresh.
    for (const float size : {50.0f, 51.0f, 52.0f, 53.0f, 54.0f, 55.0f, 56.0f, 57.0f}) {
        SlotHarness h(8000.0);
        h.configure(14, kHall).highQuality = true;
        h.settings().details[space::kModDepth] = 2.0f;
        h.settings().controls[space::kSize] = size;
        h.apply();
        h.run(Stereo(64));
        const auto controls = h.slot().controlValues;
        const auto details = h.slot().detailValues;
        kv25::ReverbTank plain, checked;
        const Stereo before = kv25test::noise(4800, 0.5f, 30);  // past the 0.46 s rings' length
        for (kv25::ReverbTank* t : {&plain, &checked}) {
            t->prepare(8000.0);
            for (std::size_t i = 0; i < before.left.size(); ++i) {
                float l = before.left[i], r = before.right[i];
                t->process(l, r, controls.data(), kHall, true, details.data());
            }
            t->reset();
        }
        int differing = 0;
        for (int i = 0; i < 4000; ++i) {
            float l[2] = {0.1f, 0.1f}, r[2] = {0.1f, 0.1f};
            checked.readsInRange = false;
            plain.process(l[0], r[0], controls.data(), kHall, true, details.data());
            checked.process(l[1], r[1], controls.data(), kHall, true, details.data());
            differing += std::bit_cast<uint32_t>(l[0]) != std::bit_cast<uint32_t>(l[1]) ||
                         std::bit_cast<uint32_t>(r[0]) != std::bit_cast<uint32_t>(r[1]);
        }
        EXPECT_EQ(differing, 0) << "size " << size;
        EXPECT_TRUE(plain.readsInRange) << "size " << size;
    }
}

// Within announced runs the tank diffuses and writes several samples at a time; it gives the sample-by-sample
// bits and, after each run, holds the same rings. Runs of odd lengths through BUILDUP moving every sample, a
// freeze, a mode and a line count switching mid-run, a reset mid-run and the rings' ends, with the widest
// modulation and the drive, on each lane path; with BUILDUP at 0 at the low rate the diffusers read too near
// for it.
TEST(SpaceTank, RunsGiveThePerSampleBitsAndRings) {
    struct Case {
        double rate;
        int mode;
        bool cubic;
        float drive;
        float buildup;
    };
    const Case cases[] = {{24000.0, kHall, true, 0.0f, 30.0f},         {24000.0, space::kPlate, true, 0.0f, 30.0f},
                          {16000.0, space::kRoom, false, 0.0f, 30.0f}, {16000.0, space::kDistorted, false, 12.0f, 30.0f},
                          {32000.0, space::kCosmic, true, 0.0f, 30.0f}, {8000.0, kHall, true, 0.0f, 0.0f}};
    constexpr int kRuns[] = {32, 32, 7, 1, 19, 64, 8, 26, 3, 16};
    onEveryTankPath([&](int p) {
        for (const Case& c : cases) {
            SlotHarness h(c.rate);
            h.configure(14, c.mode).highQuality = c.cubic;
            h.settings().details[space::kModDepth] = 2.0f;
            h.settings().details[space::kTankDrive] = c.drive;
            h.apply();
            h.run(Stereo(64));
            auto controls = h.slot().controlValues;
            auto details = h.slot().detailValues;
            kv25::ReverbTank plain, runs;
            plain.prepare(c.rate);
            runs.prepare(c.rate);
            const int32_t length = plain.lines[0].length();
            // Past the rings' end, then BUILDUP moving, a freeze, the plate's matrix, 8 lines, a reset.
            const int total = 2 * length + 6000;
            const Stereo in = kv25test::noise(total, 0.5f, 47);
            bool same = true, sameRings = true;
            int waited = 0;
            std::size_t run = 0;
            for (int at = 0; at < total;) {
                const int n = std::min(kRuns[run++ % std::size(kRuns)], total - at);
                runs.beginRun(n);
                for (int k = at; k < at + n; ++k) {
                    const int phase = k - 2 * length;
                    details[space::kBuildup] = c.buildup + (phase >= 0 && phase < 1000 ? 0.05f * static_cast<float>(phase % 500) : 0.0f);
                    controls[space::kFreeze] = phase >= 1000 && phase < 1500 ? 1.0f : 0.0f;
                    const int mode = phase >= 2000 && phase < 2700 ? space::kPlate : c.mode;
                    const bool cubic = phase >= 3000 && phase < 3600 ? !c.cubic : c.cubic;
                    if (phase == 4801) {
                        plain.reset();
                        runs.reset();
                    }
                    float l[2] = {in.left[static_cast<std::size_t>(k)], in.left[static_cast<std::size_t>(k)]};
                    float r[2] = {in.right[static_cast<std::size_t>(k)], in.right[static_cast<std::size_t>(k)]};
                    plain.process(l[0], r[0], controls.data(), mode, cubic, details.data());
                    runs.process(l[1], r[1], controls.data(), mode, cubic, details.data());
                    waited += runs.pendingCount > 0 && (phase < 0 || phase >= 1000);
                    same = same && std::bit_cast<uint32_t>(l[0]) == std::bit_cast<uint32_t>(l[1]) &&
                           std::bit_cast<uint32_t>(r[0]) == std::bit_cast<uint32_t>(r[1]);
                }
                at += n;
                sameRings = sameRings && runs.pendingCount == 0 && plain.lineWrite == runs.lineWrite && plain.diffuserWrite == runs.diffuserWrite;
                if (run % 16 == 0 || at == total)
                    sameRings = sameRings && plain.lineStore == runs.lineStore && plain.diffuserStore == runs.diffuserStore;
            }
            const std::string where = "path " + std::to_string(p) + " rate " + std::to_string(c.rate) + " mode " + std::to_string(c.mode);
            EXPECT_TRUE(same) << where;
            EXPECT_TRUE(sameRings) << where;
            // SSE2 takes every sample alone; from the lines' fill on the others mostly wait.
            if (p == 0 || c.buildup == 0.0f) EXPECT_EQ(waited, 0) << where;
            else EXPECT_GT(waited, total / 4) << where;
        }
    });
}

// After a reset the slot plays exactly as a fresh one: nothing of what the rings held before is heard, neither
// by the early reflections' history reads nor by the tank's lines and all-passes.
TEST(SpaceModes, AResetPlaysAsAFreshSlot) {
    const Stereo after = kv25test::concat(kv25test::noise(2400, 0.5f, 28), Stereo(12000));
    // At 8 kHz the run before the reset fills the whole 6.9 s history, so a read past what was written since the
    // reset (the late part's, behind the pre-delay, from the first sample on) would find old sound there.
    const struct {
        double rate;
        int before;
        bool cubic;
        float predelayMs;  // below 0: the default
    } cases[] = {{48000.0, 9600, true, -1.0f}, {48000.0, 9600, false, -1.0f}, {8000.0, 56000, true, -1.0f}, {8000.0, 56000, false, 23.0f}};
    for (const auto& c : cases) {
        SlotHarness used(c.rate), fresh(c.rate);
        for (SlotHarness* h : {&used, &fresh}) {
            h->configure(14, kHall).highQuality = c.cubic;
            if (c.predelayMs >= 0.0f) h->settings().controls[space::kPredelay] = c.predelayMs;
            h->apply();
            h->slot().reset();
        }
        used.run(kv25test::noise(c.before, 0.5f, 27));
        used.slot().reset();
        EXPECT_TRUE(kv25test::bitEqual(used.run(after), fresh.run(after)))
            << "rate " << c.rate << " cubic " << c.cubic << " pre-delay " << c.predelayMs;
    }
}

// Prepared again at another rate, the slot plays exactly as one prepared there from the start: none of the
// control-rate values kept with their controls (the corners, levels, drive, damping and the high cut's
// tangent) carries over from the old rate. The controls are off their defaults, so each value is heard.
TEST(SpaceModes, PreparingAtAnotherRatePlaysAsAFreshSlot) {
    SlotHarness used(48000.0), fresh(8000.0);
    for (SlotHarness* h : {&used, &fresh}) {
        kv25::EffectSlotSettings& s = h->configure(14, space::kDistorted);
        s.highQuality = true;
        s.controls[space::kLowCut] = 300.0f;
        s.controls[space::kDamping] = 3000.0f;
        s.details[space::kLowCrossover] = 400.0f;
        s.details[space::kHighCrossover] = 2500.0f;
        s.details[space::kLowLevel] = 4.0f;
        s.details[space::kMidLevel] = -3.0f;
        s.details[space::kHighLevel] = 5.0f;
        s.details[space::kEarlyTone] = 1800.0f;
        s.details[space::kEarlyLate] = 60.0f;
        s.details[space::kHighCut] = 2000.0f;
        s.details[space::kTankDrive] = 6.0f;
        h->apply();
        h->slot().reset();
    }
    used.run(kv25test::noise(4800, 0.5f, 36));
    used.slot().prepare(8000.0);
    const Stereo in = kv25test::concat(kv25test::noise(1600, 0.5f, 37), Stereo(2400));
    EXPECT_TRUE(kv25test::bitEqual(used.run(in), fresh.run(in)));
}

// At 8 kHz one second passes the lines' 0.46 s rings several times, so every read also runs where its taps
// wrap round the ring's end; the result is pinned like the modes above.
TEST(SpaceModes, HallPastTheRingsWrapIsPinned) {
    SlotHarness h(8000.0);
    hall(h);
    EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(800, 0.5f, 22), Stereo(7200)))), 9382014998410707692ull);
}

// TANK DRIVE raised while the tail rings: the drive engages on the reads of a running tank, whose memories of
// the last undriven reads set its first driven samples. Pinned at both line counts.
TEST(SpaceTank, DriveEngagingMidTailIsPinned) {
    const uint64_t expected[2] = {12175257225241579156ull, 5533222778091891789ull};
    for (int cubic = 0; cubic < 2; ++cubic) {
        SlotHarness h(8000.0);
        h.configure(14, kHall).highQuality = cubic == 1;
        h.apply();
        h.slot().reset();
        Stereo out = h.run(kv25test::concat(kv25test::noise(1600, 0.5f, 30), Stereo(2400)));
        h.settings().details[space::kTankDrive] = 9.0f;
        h.apply();
        out = kv25test::concat(out, h.run(Stereo(4000)));
        EXPECT_EQ(kv25test::outputHash(out), expected[cubic]) << "cubic " << cubic;
    }
}

// DECAY and each other input of the loops' gains moved while the tail rings, with the modulation off (the delays
// stand still between refreshes, so only the moved input renews the gains) and on, freeze on and off again
// among them. Pinned at both line counts.
TEST(SpaceTank, GainInputsMovingMidTailArePinned) {
    struct Move {
        bool detail;
        int index;
        float value;
        uint64_t expected[2][2];  // [modulated][cubic]
    };
    const Move moves[] = {
        {false, space::kDecay, 0.7f, {{17233317115975462128ull, 18327545242293684397ull}, {13045289080631768916ull, 5211963621350806470ull}}},
        {false, space::kSize, 30.0f, {{4244087839579338968ull, 11221650975455527641ull}, {17723158242800851343ull, 9556352254632836182ull}}},
        {false, space::kDamping, 1500.0f, {{9628498527626733709ull, 12143116176919609351ull}, {17808470361827837967ull, 12275342635685807547ull}}},
        {false, space::kFreeze, 1.0f, {{16978814925837032397ull, 4530875620252144481ull}, {9945627253254117888ull, 17403461945628808206ull}}},
        {true, space::kLowDecay, 1.8f, {{12417999531296996250ull, 13607335545637747525ull}, {16542545650741029426ull, 5251556122378139085ull}}},
        {true, space::kHighDecay, 0.4f, {{17860910902328425675ull, 2077664223135067616ull}, {16665478949839466461ull, 3112191345433061584ull}}},
    };
    for (const Move& m : moves)
        for (int modulated = 0; modulated < 2; ++modulated)
            for (int cubic = 0; cubic < 2; ++cubic) {
                SlotHarness h(8000.0);
                h.configure(14, kHall).highQuality = cubic == 1;
                h.settings().details[space::kModDepth] = modulated ? 0.5f : 0.0f;
                h.apply();
                h.slot().reset();
                Stereo out = h.run(kv25test::concat(kv25test::noise(1200, 0.5f, 31), Stereo(1200)));
                float& moved = m.detail ? h.settings().details[static_cast<std::size_t>(m.index)]
                                        : h.settings().controls[static_cast<std::size_t>(m.index)];
                const float before = moved;
                moved = m.value;
                h.apply();
                out = kv25test::concat(out, h.run(Stereo(1500)));
                moved = before;  // and back: the gains of the first setting return
                h.apply();
                out = kv25test::concat(out, h.run(Stereo(1500)));
                EXPECT_EQ(kv25test::outputHash(out), m.expected[modulated][cubic])
                    << "index " << m.index << " modulated " << modulated << " cubic " << cubic;
            }
}

// The early reflections and the late part read the slot's 6.9 s history: past its end their reads wrap round
// the ring, and each read whose four neighbours straddle the end takes the slot's own routine. Pinned at both
// qualities, with and without a pre-delay.
TEST(SpaceModes, ReadsPastTheHistorysWrapArePinned) {
    struct Case {
        bool cubic;
        float predelayMs;
        uint64_t hash;
    };
    const Case cases[] = {{true, 0.0f, 13795206264253297713ull}, {false, 23.0f, 18223604167790432425ull}};
    for (const Case& c : cases) {
        SlotHarness h(8000.0);
        h.configure(14, kHall).highQuality = c.cubic;
        h.settings().controls[space::kPredelay] = c.predelayMs;
        h.apply();
        h.slot().reset();
        const Stereo out = h.run(kv25test::noise(60000, 0.5f, 29));
        EXPECT_EQ(kv25test::outputHash(out), c.hash) << "cubic " << c.cubic;
    }
}

// The output EQ, the early reflections' tone and the high cut away from their neutral settings, pinned.
TEST(SpaceModes, ToneStagesArePinned) {
    SlotHarness h(44100.0);
    hall(h);
    h.settings().details[space::kLowLevel] = 6.0f;
    h.settings().details[space::kMidLevel] = -3.0f;
    h.settings().details[space::kHighLevel] = -9.0f;
    h.settings().details[space::kEarlyTone] = 3000.0f;
    h.settings().details[space::kHighCut] = 19600.0f;
    h.settings().details[space::kEarlyLate] = 60.0f;
    h.apply();
    h.slot().reset();
    EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2205, 0.5f, 23), Stereo(6615)))), 15531476664933062521ull);
}

// Two of the three springs, panned apart, pinned.
TEST(SpaceSprings, TwoSpringsArePinned) {
    SlotHarness h(48000.0);
    h.configure(14, space::kSpring);
    setDetail(h, space::kSprings, 2.0f);
    EXPECT_EQ(kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 24), Stereo(7200)))), 15925258225932124557ull);
}

TEST(SpaceHall, WidthAndEarlySpread) {
    // WIDTH 0: both outputs carry the mid signal.
    SlotHarness h(48000.0);
    hall(h);
    h.setControl(space::kWidth, 0.0f);
    const Stereo out = h.run(kv25test::noise(h.samples(0.2), 0.5f, 3));
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out.left[i], out.right[i]) << i;

    // An impulse on the left only: the early right output hears it only through EARLY SPREAD; the tank mixes
    // all its lines, so the late part reaches both sides.
    auto rightShare = [](float spread, float earlyLate, double from, double to) {
        SlotHarness s(48000.0);
        hall(s);
        s.settings().details[space::kEarlySpread] = spread;
        s.settings().details[space::kEarlyLate] = earlyLate;
        s.settings().controls[space::kWidth] = 100.0f;
        s.apply();
        s.slot().reset();
        Stereo in(static_cast<std::size_t>(s.samples(to)));
        in.left[0] = 1.0f;
        const Stereo o = s.run(in);
        double l = 0.0, r = 0.0;
        for (std::size_t i = static_cast<std::size_t>(s.samples(from)); i < o.size(); ++i) l += std::fabs(o.left[i]), r += std::fabs(o.right[i]);
        return r / l;
    };
    EXPECT_LT(rightShare(0.0f, 100.0f, 0.0, 0.03), 1e-5);
    EXPECT_GT(rightShare(75.0f, 100.0f, 0.0, 0.03), 0.1);
    EXPECT_GT(rightShare(0.0f, 0.0f, 0.1, 0.4), 0.3);
}

TEST(SpaceHall, HighCutLowPassesTheOutput) {
    auto level = [](float highCut) {
        SlotHarness h(48000.0);
        hall(h);
        setDetail(h, space::kHighCut, highCut);
        const int n = h.samples(0.3);
        Stereo in(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) in.left[i] = in.right[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 8000.0 * i / 48000.0));
        const Stereo o = h.run(in);
        double e = 0.0;
        for (std::size_t i = o.size() / 2; i < o.size(); ++i) e += o.left[i] * o.left[i];
        return e;
    };
    const double open = level(20000.0f);
    EXPECT_GT(open, 1e-3);
    EXPECT_LT(level(1000.0f), open * 1e-3);  // a second-order low-pass three octaves below the sine
    EXPECT_LT(level(4000.0f), open * 0.2);
}

TEST(SpaceModes, DualAtBalanceZeroIsTheHall) {
    SlotHarness a(48000.0), b(48000.0);
    hall(a);
    b.configure(14, space::kDual).highQuality = true;
    b.settings().details[space::kDualBalance] = 0.0f;
    b.apply();
    b.slot().reset();
    const Stereo in = kv25test::noise(a.samples(0.2), 0.5f, 9);
    EXPECT_TRUE(kv25test::bitEqual(a.run(in), b.run(in)));
    b.setControl(space::kDecay, 3.0f);
    setDetail(b, space::kDualBalance, 100.0f);
    a.slot().reset();
    EXPECT_FALSE(kv25test::bitEqual(a.run(in), b.run(in)));
}

TEST(SpaceModes, GatedStopsAfterHoldAndFade) {
    SlotHarness h(48000.0);
    h.configure(14, space::kGated);
    h.settings().details[space::kGateHold] = 100.0f;
    h.settings().details[space::kGateFade] = 50.0f;
    h.settings().controls[space::kDecay] = 10.0f;
    h.apply();
    h.slot().reset();
    h.run(kv25test::noise(h.samples(0.2), 0.5f, 4));
    // The slow follower falls below -45 dB within about 0.7 s; then 100 ms of hold and 50 ms of fade.
    const Stereo out = h.silence(h.samples(1.2));
    double before = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(h.samples(0.3)); ++i) before += std::fabs(out.left[i]);
    EXPECT_GT(before, 0.1);
    for (std::size_t i = static_cast<std::size_t>(h.samples(1.0)); i < out.size(); ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
}

TEST(SpaceModes, FreezeHoldsTheTailWithoutDecay) {
    SlotHarness h(32000.0);
    hall(h);
    h.setControl(space::kDecay, 0.5f);
    h.run(kv25test::noise(h.samples(0.3), 0.5f, 5));
    h.setControl(space::kFreeze, 1.0f);
    auto energy = [](const Stereo& s) {
        double e = 0.0;
        for (std::size_t i = 0; i < s.size(); ++i) e += s.left[i] * s.left[i];
        return e;
    };
    h.run(kv25test::noise(h.samples(0.2), 0.5f, 6));  // frozen: the input is not taken
    const double first = energy(h.silence(h.samples(0.5)));
    const double second = energy(h.silence(h.samples(0.5)));
    EXPECT_GT(first, 1e-3);
    EXPECT_NEAR(10.0 * std::log10(second / first), 0.0, 1.0);  // a 0.5 s decay would have fallen 60 dB
}

TEST(SpaceSprings, OneSpringIsCentredAndTensionZeroGivesEqualStages) {
    SlotHarness h(48000.0);
    h.configure(14, space::kSpring);
    h.settings().details[space::kEarlyLate] = 0.0f;  // the springs alone
    setDetail(h, space::kSprings, 1.0f);
    const Stereo in = kv25test::noise(h.samples(0.2), 0.5f, 7);
    Stereo out = h.run(in);
    double e = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], out.right[i]) << i;
        e += std::fabs(out.left[i]);
    }
    EXPECT_GT(e, 1.0);
    setDetail(h, space::kSprings, 3.0f);
    out = h.run(in);
    bool differ = false;
    for (std::size_t i = 0; i < out.size(); ++i) differ = differ || out.left[i] != out.right[i];
    EXPECT_TRUE(differ);
    setDetail(h, space::kSpringTension, 0.0f);
    h.run(kv25test::impulse(2));
    for (float a : spaceOf(h).springs.dispersion) EXPECT_FLOAT_EQ(a, 0.45f);
}

// The network's line reads interpolate between the two samples around the delay, at every place of the ring
// (the older neighbour at its last sample, the newer one at its first, included). Sample k of a rising ramp is
// k, so the read at delay D after sample n is n + 1 - D.
TEST(SpaceShimmer, LineReadsInterpolateAcrossTheRingsEnd) {
    kv25::DelayLine line;
    line.resize(8);
    for (int n = 1; n <= 30; ++n) {  // below the slot's sample limit
        kv25::SpaceNetwork::writeLine(line, static_cast<float>(n));
        if (n < 8) continue;
        for (double delay = 1.0; delay <= 6.0; delay += 0.25)
            EXPECT_EQ(kv25::SpaceNetwork::readLine(line, delay), static_cast<float>(n + 1 - delay)) << n << " " << delay;
    }
}

TEST(SpaceShimmer, NetworkBasics) {
    // Never prepared: the pair stays as it is.
    kv25::SpaceNetwork unprepared;
    float l = 0.3f, r = -0.7f;
    unprepared.process(l, r);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.7f);

    // WIDTH 0: mid only; "MOD S&H / TRI" 0: whole-sample delays.
    SlotHarness h(48000.0);
    h.configure(14, space::kShimmer);
    h.setControl(space::kWidth, 0.0f);
    h.slot().reset();
    const Stereo out = h.run(kv25test::noise(h.samples(0.2), 0.5f, 8));
    double e = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], out.right[i]) << i;
        e += std::fabs(out.left[i]);
    }
    EXPECT_GT(e, 1.0);
    for (float d : spaceOf(h).network.currentDelay) EXPECT_EQ(d, std::round(d));
}

TEST(SpaceShimmer, FreezeOnSilenceMutesAndEmptiesTheNetwork) {
    SlotHarness h(48000.0);
    h.configure(14, space::kShimmer);
    h.run(kv25test::noise(h.samples(0.2), 0.5f, 10));
    h.setControl(space::kFreeze, 1.0f);
    const Stereo out = h.silence(h.samples(0.3));
    for (std::size_t i = static_cast<std::size_t>(h.samples(0.17)); i < out.size(); ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    const kv25::SpaceNetwork& n = spaceOf(h).network;
    EXPECT_TRUE(n.looping);
    for (int k = 10; k < 18; ++k) EXPECT_LE(n.lines[k].filled, h.samples(0.145)) << "line " << k << " was emptied";
}

TEST(SpaceShimmer, TheLevelGateOpensAtItsThreshold) {
    for (float level : {0.001f, 0.5f}) {
        SlotHarness h(48000.0);
        h.configure(14, space::kShimmer).shimmerGate = true;
        h.apply();
        h.slot().reset();
        const Stereo out = h.run(kv25test::noise(h.samples(0.2), level, 11));
        double e = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) e += std::fabs(out.left[i]);
        if (level < 0.005f) EXPECT_EQ(e, 0.0);  // below GATE THRESH -45 dB the gate stays shut
        else EXPECT_GT(e, 1.0);
    }
}

}  // namespace
