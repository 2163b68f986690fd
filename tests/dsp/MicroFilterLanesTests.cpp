// The micro filters' section chain and saturator in vector lanes against the two-lane form and the scalar saturator,
// bit for bit, on every path and lane count: stereo voices whose two channels share their sections, states that run
// away, decay below the flush threshold or turn non-finite, saturators driven beyond their tables, and coefficients
// of their own per lane.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/MicroFilterLanes.h"

namespace {

using kv25::MicroFilterLane;
using kv25::SvfCoefficients;
using kv25::detail::SimdPath;

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// One voice: its four sections and inputs; channel 1 runs only for a stereo voice.
struct Voice {
    SvfCoefficients section[4];
    kv25::AdaaTanh saturator[2];
    double previous[2] = {};
    bool stereo = false;
};

// A path and whether its Avx2 form takes the AVX-512 registers.
struct Path {
    SimdPath path;
    bool wide;
    const char* name;
};

class MicroFilterLanes : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam().path == SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
        if (GetParam().wide && !kv25::detail::cpuHasAvx512()) GTEST_SKIP() << "no AVX-512 here";
        saved_ = kv25::detail::microFilterLanePath();
        savedWide_ = kv25::detail::microFilterLanes512();
        kv25::detail::microFilterLanePath() = GetParam().path;
        kv25::detail::microFilterLanes512() = GetParam().wide;
    }
    void TearDown() override {
        kv25::detail::microFilterLanePath() = saved_;
        kv25::detail::microFilterLanes512() = savedWide_;
    }

    // `voices` voices (every third stereo) for `samples` host samples, lanes against the two-lane form per channel.
    // perturb may upset a voice's state before a sample (on both copies).
    void compare(int voices, int samples, uint32_t seed, void (*perturb)(int sample, int voice, Voice&) = nullptr) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Voice> lanes(static_cast<size_t>(voices));
        for (int v = 0; v < voices; ++v) {
            Voice& voice = lanes[static_cast<size_t>(v)];
            voice.stereo = v % 3 == 1;
            for (int j = 0; j < 4; ++j)
                voice.section[j].update(40.0 + 9000.0 * unit(rng), 0.7 + 7.0 * unit(rng) * unit(rng), 96000.0);
        }
        std::vector<Voice> reference = lanes;
        for (int i = 0; i < samples; ++i) {
            MicroFilterLane group[kv25::kMaxMicroFilterLanes];
            double x[kv25::kMaxMicroFilterLanes];
            int voiceOf[kv25::kMaxMicroFilterLanes];
            int count = 0;
            for (int v = 0; v < voices && count < kv25::kMaxMicroFilterLanes; ++v) {
                Voice& voice = lanes[static_cast<size_t>(v)];
                if (perturb != nullptr) {
                    perturb(i, v, voice);
                    perturb(i, v, reference[static_cast<size_t>(v)]);
                }
                for (int c = 0; c < (voice.stereo ? 2 : 1) && count < kv25::kMaxMicroFilterLanes; ++c) {
                    // Voice 5 plays a near silence, in which its states decay below the flush threshold.
                    // Voice 3 swings far beyond the saturator's tables (full scale is 1, the knee at 20).
                    const double amplitude = v == 5 ? 1e-27 : v == 3 ? 900.0 : 1.0 + v;
                    x[count] = amplitude * (std::sin(0.05 * (v + 1) * i + c) + 0.2 * (unit(rng) - 0.5));
                    voiceOf[count] = v;
                    group[count] = {{&voice.section[0], &voice.section[1], &voice.section[2], &voice.section[3]},
                                    &voice.saturator[c], c, voice.previous[c], x[count]};
                    ++count;
                }
            }
            double out[kv25::kMaxMicroFilterLanes][2];
            kv25::runMicroFilterLanes(group, count, out);
            for (int l = 0; l < count; ++l) {
                const int v = voiceOf[l];
                const int c = group[l].channel;
                Voice& ref = reference[static_cast<size_t>(v)];
                // The two-lane form with the channel in lane 0.
                __m128d ic1[4], ic2[4], hp[2];
                for (int j = 0; j < 4; ++j) {
                    ic1[j] = _mm_set_pd(0.0, ref.section[j].ic1[c]);
                    ic2[j] = _mm_set_pd(0.0, ref.section[j].ic2[c]);
                }
                const SvfCoefficients* const chain[4] = {&ref.section[0], &ref.section[1], &ref.section[2], &ref.section[3]};
                kv25::micro::chainSteps(kv25::micro::SharedCoefficients<__m128d>{chain}, _mm_set1_pd(ref.section[3].k), ic1,
                                        ic2, _mm_set1_pd(ref.previous[c]), _mm_set1_pd(x[l]), hp);
                const std::string where = "lane " + std::to_string(l) + " of " + std::to_string(count) + ", sample " +
                                          std::to_string(i);
                for (int s = 0; s < 2; ++s) {
                    const double pushed = kv25::micro::saturateForDecimator(ref.saturator[c], _mm_cvtsd_f64(hp[s]));
                    ASSERT_EQ(bits(pushed), bits(out[l][s])) << where << " step " << s;
                }
                const kv25::AdaaTanh& sat = lanes[static_cast<size_t>(v)].saturator[c];
                ASSERT_EQ(bits(ref.saturator[c].lastInput), bits(sat.lastInput)) << where;
                ASSERT_EQ(bits(ref.saturator[c].lastLogCosh), bits(sat.lastLogCosh)) << where;
                ASSERT_EQ(ref.saturator[c].primed, sat.primed) << where;
                for (int j = 0; j < 4; ++j) {
                    ref.section[j].ic1[c] = _mm_cvtsd_f64(ic1[j]);
                    ref.section[j].ic2[c] = _mm_cvtsd_f64(ic2[j]);
                    const Voice& laned = lanes[static_cast<size_t>(v)];
                    ASSERT_EQ(bits(ref.section[j].ic1[c]), bits(laned.section[j].ic1[c])) << where << " section " << j;
                    ASSERT_EQ(bits(ref.section[j].ic2[c]), bits(laned.section[j].ic2[c])) << where << " section " << j;
                }
                ref.previous[c] = lanes[static_cast<size_t>(v)].previous[c] = x[l];
            }
        }
    }

private:
    SimdPath saved_ = SimdPath::Sse2;
    bool savedWide_ = false;
};

TEST_P(MicroFilterLanes, EveryLaneCountGivesTheTwoLaneBits) {
    for (int voices = 1; voices <= kv25::kMaxMicroFilterLanes; ++voices) {
        SCOPED_TRACE(voices);
        compare(voices, 200, static_cast<uint32_t>(voices));
        if (HasFailure()) return;
    }
}

// A section that runs away or turns non-finite clears its lane alone; one decaying below 1e-25 flushes to 0.
TEST_P(MicroFilterLanes, GuardsClearALaneAloneAsTheTwoLaneFormDoes) {
    compare(7, 120, 9, [](int sample, int voice, Voice& v) {
        if (voice == 1 && sample % 17 == 3) v.section[1].ic1[1] = 3e8;                     // beyond the limit
        if (voice == 2 && sample % 13 == 5) v.section[0].ic2[0] = std::numeric_limits<double>::quiet_NaN();
        if (voice == 4 && sample % 11 == 2) v.section[3].ic1[1] = std::numeric_limits<double>::infinity();
        if (voice == 5 && sample % 7 == 1)
            for (SvfCoefficients& s : v.section) s.ic1[0] = s.ic2[0] = 1e-26;                // settles to 0
        if (voice == 6 && sample == 40) v.previous[0] = 2e9;  // a huge input step
        if (voice == 0 && sample % 31 == 8) v.saturator[0].clear();  // starts again: the plain tanh first
    });
}

// Stretches of frames with the states held in the lanes give the bits of one call per frame: coefficients of their
// own per lane and frame, or the first frame's held through the stretch; every lane count, stretches of 1 to 16.
TEST_P(MicroFilterLanes, StretchesOfFramesGiveTheBitsOfOneCallPerFrame) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int count = 1; count <= kv25::kMaxMicroFilterLanes; ++count) {
        for (bool held : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (held ? " lanes, held" : " lanes"));
            // One section set per lane, both copies alike.
            std::vector<Voice> framed(static_cast<size_t>(count));
            for (Voice& v : framed)
                for (SvfCoefficients& s : v.section) s.update(60.0 + 8000.0 * unit(rng), 0.7 + 6.0 * unit(rng), 96000.0);
            std::vector<Voice> single = framed;
            for (int stretch = 1, at = 0; at < 120; at += stretch, stretch = stretch % kv25::MicroFilterFrames::kFrames + 3) {
                stretch = std::min(stretch, kv25::MicroFilterFrames::kFrames);
                kv25::MicroFilterFrames in;
                in.held = held;
                double x[kv25::MicroFilterFrames::kFrames][kv25::kMaxMicroFilterLanes];
                MicroFilterLane lanes[kv25::kMaxMicroFilterLanes];
                for (int l = 0; l < count; ++l) {
                    Voice& v = framed[static_cast<size_t>(l)];
                    lanes[l] = {{&v.section[0], &v.section[1], &v.section[2], &v.section[3]}, &v.saturator[0], 0, v.previous[0], 0.0};
                }
                // Each frame's coefficients: a cutoff moving per frame (read only where they are not held).
                std::vector<std::vector<Voice>> perFrame(static_cast<size_t>(stretch), framed);
                for (int f = 0; f < stretch; ++f) {
                    for (int l = 0; l < count; ++l) {
                        Voice& v = perFrame[static_cast<size_t>(f)][static_cast<size_t>(l)];
                        if (!held || f == 0)
                            for (int j = 0; j < 4; ++j) v.section[j].update(200.0 + 50.0 * (at + f) + 300.0 * l + 40.0 * j, 0.9 + 0.5 * j, 96000.0);
                        x[f][l] = (1.0 + l) * std::sin(0.07 * (at + f) * (l + 1)) + 0.1 * (unit(rng) - 0.5);
                        const SvfCoefficients* const section[4] = {&v.section[0], &v.section[1], &v.section[2], &v.section[3]};
                        in.frame[f].setLane(l, section, x[f][l]);
                    }
                    in.frame[f].pad(count, true);
                }
                double out[kv25::MicroFilterFrames::kFrames][2][kv25::kMaxMicroFilterLanes];
                kv25::runMicroFilterFrames(lanes, count, in, stretch, out);
                for (int f = 0; f < stretch; ++f) {
                    MicroFilterLane one[kv25::kMaxMicroFilterLanes];
                    for (int l = 0; l < count; ++l) {
                        Voice& v = single[static_cast<size_t>(l)];
                        for (int j = 0; j < 4; ++j) {
                            const SvfCoefficients& k = perFrame[static_cast<size_t>(held ? 0 : f)][static_cast<size_t>(l)].section[j];
                            v.section[j].a1 = k.a1;
                            v.section[j].a2 = k.a2;
                            v.section[j].a3 = k.a3;
                            v.section[j].k = k.k;
                        }
                        one[l] = {{&v.section[0], &v.section[1], &v.section[2], &v.section[3]}, &v.saturator[0], 0, v.previous[0], x[f][l]};
                        v.previous[0] = x[f][l];
                    }
                    double expected[kv25::kMaxMicroFilterLanes][2];
                    kv25::runMicroFilterLanes(one, count, expected);
                    for (int l = 0; l < count; ++l)
                        for (int s = 0; s < 2; ++s)
                            ASSERT_EQ(bits(expected[l][s]), bits(out[f][s][l])) << "frame " << at + f << " lane " << l << " step " << s;
                }
                for (int l = 0; l < count; ++l) {
                    Voice& a = framed[static_cast<size_t>(l)];
                    const Voice& b = single[static_cast<size_t>(l)];
                    a.previous[0] = b.previous[0];
                    for (int j = 0; j < 4; ++j) {
                        ASSERT_EQ(bits(a.section[j].ic1[0]), bits(b.section[j].ic1[0])) << "after frame " << at + stretch;
                        ASSERT_EQ(bits(a.section[j].ic2[0]), bits(b.section[j].ic2[0])) << "after frame " << at + stretch;
                    }
                    ASSERT_EQ(bits(a.saturator[0].lastInput), bits(b.saturator[0].lastInput));
                    ASSERT_EQ(bits(a.saturator[0].lastLogCosh), bits(b.saturator[0].lastLogCosh));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MicroFilterLanes,
                         testing::Values(Path{SimdPath::Sse2, false, "Sse2"}, Path{SimdPath::Avx2, false, "Avx2"},
                                         Path{SimdPath::Avx2, true, "Avx512"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
