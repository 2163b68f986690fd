// The analog filter's core in vector lanes against the scalar channel, bit for bit, on every path and lane count:
// table edges, the scalar fallbacks beyond the tables, the saturator's first and midpoint values, mixed settings
// per lane and the solver's rejections.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <random>
#include <vector>

#include "dsp/DriveLadder.h"

namespace {

using kv25::DriveLadderChannel;
using kv25::DriveLadderLane;
using kv25::detail::SimdPath;

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Every field the lanes carry, compared by bits (a NaN equals itself).
void expectSameChannel(const DriveLadderChannel& a, const DriveLadderChannel& b, const std::string& where) {
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(bits(a.ladder.s[j]), bits(b.ladder.s[j])) << where << " s" << j;
        EXPECT_EQ(bits(a.ladder.y[j]), bits(b.ladder.y[j])) << where << " y" << j;
    }
    EXPECT_EQ(bits(a.ladder.u), bits(b.ladder.u)) << where;
    EXPECT_EQ(bits(a.saturator.lastInput), bits(b.saturator.lastInput)) << where;
    EXPECT_EQ(bits(a.saturator.lastLogCosh), bits(b.saturator.lastLogCosh)) << where;
    EXPECT_EQ(a.saturator.primed, b.saturator.primed) << where;
    EXPECT_EQ(bits(a.dc.previousInput), bits(b.dc.previousInput)) << where;
    EXPECT_EQ(bits(a.dc.previousOutput), bits(b.dc.previousOutput)) << where;
    EXPECT_EQ(bits(a.keepLow), bits(b.keepLow)) << where;
    EXPECT_EQ(bits(a.feedback), bits(b.feedback)) << where;
    EXPECT_EQ(std::bit_cast<uint32_t>(a.highPass.ic1), std::bit_cast<uint32_t>(b.highPass.ic1)) << where;
    EXPECT_EQ(std::bit_cast<uint32_t>(a.highPass.ic2), std::bit_cast<uint32_t>(b.highPass.ic2)) << where;
}

// What lane l of the group is set up with: a character of its own, so that lanes differ in everything.
struct LaneCase {
    double amplitude;     // input swing, at 1/20 of the voice level
    double cutoff;        // pole coefficient g
    double resonance;     // k
    double drive;         // ladder input gain
    double mixer;         // d: drive-stage gains 1 + 3d, 1 + 4d, 1 + 1.7d
    double feedbackDrive;
    int iterations;
    bool keepLow;
};

constexpr LaneCase kCases[] = {
    {0.3, 0.05, 2.0, 1.5, 0.2, 0.0, 4, false},
    {1.2, 0.3, 4.35, 16.0, 3.0, 20.0, 8, true},    // loud and driven: values beyond the tables
    {0.0, 0.01, 0.0, 1.0, 0.0, 0.0, 4, true},       // silence: flushes and the midpoint tanh
    {0.6, 0.6, 3.9, 4.0, 1.0, 3000.0, 8, false},    // feedback saturated through
    {2.0, 0.2, 4.0, 8.0, 10.0, 5.0, 4, true},
    {0.05, 0.9, 1.0, 0.1, 0.5, 0.5, 8, false},
    {40.0, 0.15, 4.35, 16.0, 0.0, 30.0, 4, false},  // at the input limit
    {0.8, 1.5, 2.5, 2.0, 2.0, 0.0, 8, true},
};

// A path and whether its Avx2 form takes the AVX-512 registers.
struct Path {
    SimdPath path;
    bool wide;
    const char* name;
};

class DriveLadderLanes : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam().path == SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
        if (GetParam().wide && !kv25::detail::cpuHasAvx512()) GTEST_SKIP() << "no AVX-512 here";
        saved_ = kv25::detail::driveLadderLanePath();
        savedWide_ = kv25::detail::driveLadderLanes512();
        kv25::detail::driveLadderLanePath() = GetParam().path;
        kv25::detail::driveLadderLanes512() = GetParam().wide;
    }
    void TearDown() override {
        kv25::detail::driveLadderLanePath() = saved_;
        kv25::detail::driveLadderLanes512() = savedWide_;
    }

    // Runs `samples` host samples of `count` lanes both ways and compares outputs and states after each.
    void compare(int count, int samples, uint32_t seed, void (*perturb)(int sample, int lane, DriveLadderChannel&) = nullptr,
                 double (*input)(int sample, int lane, double x) = nullptr) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        std::vector<DriveLadderChannel> scalar(static_cast<size_t>(count)), lanes;
        for (int l = 0; l < count; ++l) {
            DriveLadderChannel& c = scalar[static_cast<size_t>(l)];
            c.highPass.prepare(192000.0);
            c.highPass.setMode(kv25::StateVariableFilter::HighPass);
            c.highPass.setCutoffResonance(20.0f + 30.0f * static_cast<float>(l), 0.0f);
            c.dcCoefficient = 0.9996;
        }
        lanes = scalar;
        std::vector<double> previous(static_cast<size_t>(count), 0.0);
        for (int i = 0; i < samples; ++i) {
            DriveLadderLane group[kv25::kMaxDriveLanes];
            for (int l = 0; l < count; ++l) {
                const LaneCase& lc = kCases[(l + seed) % std::size(kCases)];
                DriveLadderChannel& a = scalar[static_cast<size_t>(l)];
                DriveLadderChannel& b = lanes[static_cast<size_t>(l)];
                for (DriveLadderChannel* c : {&a, &b}) {
                    c->ladder.g = lc.cutoff * (1.0 + 0.1 * std::sin(0.01 * i));
                    c->ladder.k = lc.resonance;
                    c->ladder.drive = lc.drive;
                    if (perturb != nullptr) perturb(i, l, *c);
                }
                double x = lc.amplitude * (std::sin(0.07 * (l + 1) * i) + 0.3 * noise(rng));
                if (input != nullptr) x = input(i, l, x);
                const double d = 0.01 * 100.0 * lc.mixer;
                group[l] = {&b, previous[static_cast<size_t>(l)], x, {0.01 * lc.feedbackDrive, 1 + 3 * d, 1 + 4 * d, 1 + 1.7 * d},
                            {0.0032672, lc.iterations, lc.keepLow}};
            }
            float out[kv25::kMaxDriveLanes][4];
            kv25::runDriveLadderLanes(group, count, out);
            for (int l = 0; l < count; ++l) {
                const DriveLadderLane& g = group[l];
                DriveLadderChannel& a = scalar[static_cast<size_t>(l)];
                for (int step = 1; step <= 4; ++step) {
                    const float o = a.ladderStep(g.previous + (g.x - g.previous) * step * 0.25, g.gains, g.settings);
                    ASSERT_EQ(std::bit_cast<uint32_t>(o), std::bit_cast<uint32_t>(out[l][step - 1]))
                        << "lane " << l << " of " << count << ", sample " << i << ", step " << step;
                }
                expectSameChannel(a, lanes[static_cast<size_t>(l)], "lane " + std::to_string(l) + " sample " + std::to_string(i));
                previous[static_cast<size_t>(l)] = g.x;
            }
            if (HasFailure()) return;
        }
    }

private:
    SimdPath saved_ = SimdPath::Sse2;
    bool savedWide_ = false;
};

TEST_P(DriveLadderLanes, EveryLaneCountGivesTheScalarBits) {
    for (int count = 1; count <= kv25::kMaxDriveLanes; ++count) {
        SCOPED_TRACE(count);
        compare(count, 300, static_cast<uint32_t>(count));
        if (HasFailure()) return;
    }
}

// The solver's guards: a lane whose coefficients are not finite, or whose solution leaves the tables, clears its
// solution and gives 0, while the lanes beside it carry on. Also as a stereo pair, which has a chain of its own.
TEST_P(DriveLadderLanes, RejectedLanesClearAloneAsTheScalarSolverDoes) {
    const auto perturb = [](int sample, int lane, DriveLadderChannel& c) {
        // Integrator states at the edge of the doubles: Newton's terms overflow and the solution is rejected.
        if (lane == 0 && sample % 31 == 9) {
            c.ladder.s[0] = 1.7e308;
            c.ladder.s[3] = -1.7e308;
        }
        if (lane == 1 && sample % 17 == 5) c.ladder.g = std::numeric_limits<double>::quiet_NaN();
        if (lane == 2 && sample % 23 == 7) c.ladder.k = std::numeric_limits<double>::infinity();
        if (lane == 3 && sample % 13 == 2) c.ladder.drive = -std::numeric_limits<double>::infinity();
        if (lane == 0 && sample % 19 == 4) {
            // A solution just past the table's end: the first pole sits beyond 8 and is rejected.
            c.ladder.g = 1e-4;
            c.ladder.s[0] = c.ladder.y[0] = 8.03;
        }
        if (lane == 4 && sample % 11 == 3) {
            // A state far outside the model's range: Newton's steps are clamped and the solution is rejected.
            c.ladder.s[3] = 50.0;
            c.ladder.y[3] = 7.99;
        }
    };
    for (int count : {2, 5}) {
        SCOPED_TRACE(count);
        compare(count, 120, 3, perturb);
        if (HasFailure()) return;
    }
}

// Inputs the module never passes on (it holds them finite) still give the scalar bits, lane by lane: a
// non-finite drive-stage value becomes 0, a NaN stays in the keep-low smoother as it does in the scalar code.
TEST_P(DriveLadderLanes, NonFiniteInputsGiveTheScalarBits) {
    compare(6, 60, 2, nullptr, [](int sample, int lane, double x) {
        if (lane == 1 && sample == 20) return std::numeric_limits<double>::infinity();
        if (lane == 4 && sample == 31) return -std::numeric_limits<double>::infinity();
        if (lane == 5 && sample == 40) return std::numeric_limits<double>::quiet_NaN();
        return x;
    });
}

// A lane that starts again (the module's reset) or holds a state at the tables' edge next to running lanes.
TEST_P(DriveLadderLanes, ResetsAndTableEdgesBesideRunningLanes) {
    compare(4, 150, 5, [](int sample, int lane, DriveLadderChannel& c) {
        if (lane == 0 && sample % 29 == 0) {
            c.ladder.clearSolution();
            c.saturator.clear();
        }
        if (lane == 2 && sample % 7 == 0) c.ladder.y[0] = std::nextafter(8.0, 0.0);
        if (lane == 3 && sample % 9 == 0) c.ladder.u = 8.0;
    });
}

// The high-pass in the lanes: states at its guards (non-finite, subnormal, settling as a pair) beside running lanes,
// and a group with a lane in another mode, which takes the scalar step for every lane.
TEST_P(DriveLadderLanes, HighPassGuardsAndOtherModesGiveTheScalarBits) {
    // Four lanes in one group, and eight (one 256-bit high-pass on the AVX-512 path).
    for (int count : {4, 8}) {
        SCOPED_TRACE(count);
        compare(count, 90, 7, [](int sample, int lane, DriveLadderChannel& c) {
            if (lane == 1 && sample % 13 == 4) c.highPass.ic1 = std::numeric_limits<float>::infinity();
            if (lane == 2 && sample % 11 == 6) c.highPass.ic2 = std::numeric_limits<float>::quiet_NaN();
            if (lane == 3 && sample % 7 == 1) {
                c.highPass.ic1 = 3e-31f;
                c.highPass.ic2 = -2e-39f;  // subnormal
            }
            if (lane == 6 && sample % 5 == 2) c.highPass.ic1 = -std::numeric_limits<float>::infinity();
        });
        if (HasFailure()) return;
    }
    // Lanes 0-3 run as one group, 4-5 as a second: both groups hold a lane in another mode.
    compare(6, 60, 4, [](int sample, int lane, DriveLadderChannel& c) {
        if (lane == 1 && sample == 0) c.highPass.setMode(kv25::StateVariableFilter::LowPass);
        if (lane == 4 && sample == 0) c.highPass.setMode(kv25::StateVariableFilter::Bypass);
    });
    if (HasFailure()) return;
    // Only the second group of eight: the first stays in the vector high-pass.
    compare(8, 60, 6, [](int sample, int lane, DriveLadderChannel& c) {
        if (lane == 6 && sample == 0) c.highPass.setMode(kv25::StateVariableFilter::BandPass);
    });
}

// KV25_SIMD=sse2 holds a whole program (such as the instrument's tests through the loaded library) to the baseline.
TEST(SimdPath, TheEnvironmentCanHoldTheBaseline) {
    const char* before = std::getenv("KV25_SIMD");
    const std::string saved = before != nullptr ? before : "";
    setenv("KV25_SIMD", "sse2", 1);
    EXPECT_EQ(kv25::detail::preferredSimdPath(), SimdPath::Sse2);
    EXPECT_FALSE(kv25::detail::avx512Allowed());
    setenv("KV25_SIMD", "avx2", 1);
    EXPECT_EQ(kv25::detail::preferredSimdPath(), kv25::detail::cpuHasAvx2() ? SimdPath::Avx2 : SimdPath::Sse2);
    EXPECT_FALSE(kv25::detail::avx512Allowed());
    unsetenv("KV25_SIMD");
    EXPECT_EQ(kv25::detail::preferredSimdPath(), kv25::detail::cpuHasAvx2() ? SimdPath::Avx2 : SimdPath::Sse2);
    EXPECT_EQ(kv25::detail::avx512Allowed(), kv25::detail::cpuHasAvx2() && kv25::detail::cpuHasAvx512());
    if (before != nullptr) setenv("KV25_SIMD", saved.c_str(), 1);
}

// Stretches of frames with the states held in the lanes give the scalar bits: every lane count, stretches of 1 to 16
// frames, each frame with its own input, pole coefficient, resonance, drive and gains per lane; every other stretch
// holds its first frame's coefficients and gains (the later frames' own are NaN and must not be read).
TEST_P(DriveLadderLanes, StretchesOfFramesGiveTheScalarBits) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (int count = 1; count <= kv25::kMaxDriveLanes; ++count) {
        SCOPED_TRACE(count);
        std::vector<DriveLadderChannel> scalar(static_cast<size_t>(count));
        for (int l = 0; l < count; ++l) {
            DriveLadderChannel& c = scalar[static_cast<size_t>(l)];
            c.highPass.prepare(192000.0);
            c.highPass.setMode(kv25::StateVariableFilter::HighPass);
            c.highPass.setCutoffResonance(25.0f + 20.0f * static_cast<float>(l), 0.0f);
        }
        std::vector<DriveLadderChannel> lanes = scalar;
        std::vector<double> previous(static_cast<size_t>(count), 0.0);
        bool held = false;
        for (int at = 0, stretch = 1; at < 200; at += stretch, stretch = stretch * 7 % kv25::DriveLadderFrames::kFrames + 1, held = !held) {
            kv25::DriveLadderFrames in;
            in.held = held;
            DriveLadderLane group[kv25::kMaxDriveLanes];
            std::vector<std::vector<DriveLadderLane>> perFrame(static_cast<size_t>(stretch));
            for (int f = 0; f < stretch; ++f) {
                for (int l = 0; l < count; ++l) {
                    const LaneCase& lc = kCases[(l + count) % std::size(kCases)];
                    const int i = held ? at : at + f;
                    kv25::LadderChannelState coefficients;
                    coefficients.g = lc.cutoff * (1.0 + 0.3 * std::sin(0.05 * i + l));
                    coefficients.k = lc.resonance * (0.8 + 0.2 * std::cos(0.03 * i));
                    coefficients.drive = lc.drive * (1.0 + 0.1 * (i % 3));
                    const double d = lc.mixer * (1.0 + 0.2 * std::sin(0.02 * i));
                    const kv25::DriveGains gains{0.01 * lc.feedbackDrive, 1 + 3 * d, 1 + 4 * d, 1 + 1.7 * d};
                    const double x = lc.amplitude * (std::sin(0.07 * (l + 1) * (at + f)) + 0.3 * noise(rng));
                    if (held && f > 0) {
                        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
                        kv25::LadderChannelState unread;
                        unread.g = unread.k = unread.drive = nan;
                        in.frame[f].setLane(l, x, unread, {nan, nan, nan, nan});
                    } else {
                        in.frame[f].setLane(l, x, coefficients, gains);
                    }
                    DriveLadderLane lane{nullptr, 0.0, x, gains, {0.0032672, lc.iterations, lc.keepLow}};
                    lane.channel = &scalar[static_cast<size_t>(l)];
                    // The scalar channel takes the frame's coefficients when it steps.
                    perFrame[static_cast<size_t>(f)].push_back(lane);
                    if (f == 0) group[l] = {&lanes[static_cast<size_t>(l)], previous[static_cast<size_t>(l)], 0.0, gains, lane.settings};
                }
                in.frame[f].pad(count, !held || f == 0);
                // A lone channel reads its own lane alone: the others hold another channel's values.
                if (count == 1) {
                    kv25::LadderChannelState other;
                    other.g = 0.4;
                    other.k = 1.0;
                    other.drive = 3.0;
                    for (int l = 1; l < kv25::kMaxDriveLanes; ++l) in.frame[f].setLane(l, 0.7, other, {0.35, 2.5, 3.5, 1.25});
                }
            }
            float out[kv25::DriveLadderFrames::kFrames][4][kv25::kMaxDriveLanes];
            kv25::runDriveLadderFrames(group, count, in, stretch, out);
            for (int f = 0; f < stretch; ++f)
                for (int l = 0; l < count; ++l) {
                    const DriveLadderLane& g = perFrame[static_cast<size_t>(f)][static_cast<size_t>(l)];
                    DriveLadderChannel& a = scalar[static_cast<size_t>(l)];
                    const kv25::DriveLadderFrames::Frame& coefficients = in.frame[held ? 0 : f];
                    a.ladder.g = coefficients.g[l];
                    a.ladder.k = coefficients.k[l];
                    a.ladder.drive = coefficients.drive[l];
                    double& p = previous[static_cast<size_t>(l)];
                    for (int step = 1; step <= 4; ++step) {
                        const float o = a.ladderStep(p + (g.x - p) * step * 0.25, g.gains, g.settings);
                        ASSERT_EQ(std::bit_cast<uint32_t>(o), std::bit_cast<uint32_t>(out[f][step - 1][l]))
                            << "lane " << l << ", frame " << at + f << " of a stretch of " << stretch << (held ? " (held)" : "")
                            << ", step " << step;
                    }
                    p = g.x;
                }
            for (int l = 0; l < count; ++l)
                expectSameChannel(scalar[static_cast<size_t>(l)], lanes[static_cast<size_t>(l)], "after frame " + std::to_string(at + stretch));
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DriveLadderLanes,
                         testing::Values(Path{SimdPath::Sse2, false, "Sse2"}, Path{SimdPath::Avx2, false, "Avx2"},
                                         Path{SimdPath::Avx2, true, "Avx512"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
