// Chorus and dimension stages: line sizes, clamps, fixed and swept delays, interpolated reads, mix and width.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/SimdPath.h"
#include "dsp/SineOfTurns.h"
#include "effects/stages/ChorusStage.h"
#include "effects/stages/DimensionStage.h"
#include "UnitTestSignals.h"

namespace {

using kv25::ChorusSettings;
using kv25::ChorusStage;
using kv25::DimensionSettings;
using kv25::DimensionStage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

template <typename Stage, typename Settings>
Stage prepared(const Settings& s, double rate = 48000.0) {
    Stage st;
    st.setParameters(s);
    st.prepare(rate);
    return st;
}

// Left and right responses to a unit impulse on the left (and, when asked, on the right) at sample 0.
template <typename Stage>
std::vector<float> impulse(Stage& st, int n, bool right = false) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) {
        float l = i == 0 ? 1.0f : 0.0f, r = (i == 0 && right) ? 1.0f : 0.0f;
        st.process(l, r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

TEST(ChorusStage, LineLengthsAndRates) {
    struct Case { double rate; int chorus; int dimension; double stored; };
    const Case cases[] = {
        {48000.0, 2888, 2408, 48000.0},   {44100.0, 2654, 2213, 44100.0}, {192000.0, 11528, 9608, 192000.0},
        {0.5, 8, 8, 1.0},                 {std::nan(""), 8, 8, 1.0},
        {INFINITY, 23048, 19208, 384000.0},  // an endless rate is held at 384 kHz, not sized without bound
    };
    for (const Case& c : cases) {
        ChorusStage ch;
        DimensionStage dim;
        ch.prepare(c.rate);
        dim.prepare(c.rate);
        EXPECT_EQ(ch.lineLength(), c.chorus) << c.rate;
        EXPECT_EQ(dim.lineLength(), c.dimension) << c.rate;
        EXPECT_EQ(ch.sampleRate(), c.stored) << c.rate;
        EXPECT_EQ(ch.rightLine().size(), ch.leftLine().size());
    }
}

TEST(ChorusStage, ConstructionValues) {
    const ChorusStage ch;
    EXPECT_FALSE(ch.settings().enabled);
    EXPECT_EQ(ch.settings().rate, 0.35f);
    EXPECT_EQ(ch.settings().depth, 5.0f);
    EXPECT_EQ(ch.settings().baseDelay, 12.0f);
    EXPECT_EQ(ch.settings().feedback, 0.1f);
    EXPECT_EQ(ch.settings().mix, 0.25f);
    EXPECT_EQ(ch.sampleRate(), 44100.0);
    EXPECT_EQ(ch.lineLength(), 0);
    const DimensionStage dim;
    EXPECT_FALSE(dim.settings().enabled);
    EXPECT_EQ(dim.settings().rate, 0.28f);
    EXPECT_EQ(dim.settings().depth, 2.2f);
    EXPECT_EQ(dim.settings().baseDelay, 14.0f);
    EXPECT_EQ(dim.settings().width, 0.85f);
    EXPECT_EQ(dim.settings().mix, 0.35f);
}

TEST(ChorusStage, SettingsAreClampedNaNPasses) {
    struct Case { ChorusSettings in, out; };
    const Case cases[] = {
        {{true, 20.0f, 30.0f, 50.0f, 0.9f, 2.0f}, {true, 8.0f, 20.0f, 35.0f, 0.8f, 1.0f}},
        {{true, 0.0f, -1.0f, 0.0f, -0.9f, -1.0f}, {true, 0.01f, 0.0f, 1.0f, -0.8f, 0.0f}},
        {{false, 1.0f, 4.0f, 10.0f, 0.3f, 0.5f}, {false, 1.0f, 4.0f, 10.0f, 0.3f, 0.5f}},
    };
    for (const Case& c : cases) {
        ChorusStage ch;
        ch.setParameters(c.in);
        EXPECT_EQ(ch.settings().enabled, c.out.enabled);
        EXPECT_EQ(ch.settings().rate, c.out.rate);
        EXPECT_EQ(ch.settings().depth, c.out.depth);
        EXPECT_EQ(ch.settings().baseDelay, c.out.baseDelay);
        EXPECT_EQ(ch.settings().feedback, c.out.feedback);
        EXPECT_EQ(ch.settings().mix, c.out.mix);
    }
    ChorusStage ch;
    ch.setParameters({true, kNaN, 5.0f, 12.0f, kNaN, 1.0f});
    EXPECT_TRUE(std::isnan(ch.settings().rate));
    EXPECT_TRUE(std::isnan(ch.settings().feedback));
}

TEST(DimensionStage, SettingsAreClamped) {
    struct Case { DimensionSettings in, out; };
    const Case cases[] = {
        {{true, 5.0f, 10.0f, 40.0f, 2.0f, 2.0f}, {true, 2.0f, 6.0f, 30.0f, 1.0f, 1.0f}},
        {{true, 0.0f, -1.0f, 1.0f, -1.0f, -1.0f}, {true, 0.03f, 0.0f, 6.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        DimensionStage dim;
        dim.setParameters(c.in);
        EXPECT_EQ(dim.settings().rate, c.out.rate);
        EXPECT_EQ(dim.settings().depth, c.out.depth);
        EXPECT_EQ(dim.settings().baseDelay, c.out.baseDelay);
        EXPECT_EQ(dim.settings().width, c.out.width);
        EXPECT_EQ(dim.settings().mix, c.out.mix);
    }
}

TEST(ChorusStage, FixedDelayWithFeedback) {
    // Depth 0, base 1 ms: 48 samples at 48 kHz, each round trip scaled by the feedback.
    ChorusStage ch = prepared<ChorusStage>(ChorusSettings{true, 3.0f, 0.0f, 1.0f, 0.5f, 1.0f});
    const std::vector<float> y = impulse(ch, 200);
    for (int i = 0; i < 200; ++i) {
        const float expected = (i > 0 && i % 48 == 0) ? std::pow(0.5f, static_cast<float>(i / 48 - 1)) : 0.0f;
        EXPECT_EQ(y[2 * i], expected) << i;
        EXPECT_EQ(y[2 * i + 1], 0.0f) << i;
    }
}

TEST(ChorusStage, MixEndsAreExact) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    ChorusStage dry = prepared<ChorusStage>(ChorusSettings{true, 1.0f, 10.0f, 12.0f, 0.5f, 0.0f});
    ChorusStage wet = prepared<ChorusStage>(ChorusSettings{true, 1.0f, 10.0f, 12.0f, 0.5f, 1.0f});
    for (int i = 0; i < 4800; ++i) {
        const float x = dist(rng);
        float l = x, r = -x;
        dry.process(l, r);
        ASSERT_EQ(bits(l), bits(x)) << i;
        ASSERT_EQ(bits(r), bits(-x)) << i;
        l = x;
        r = -x;
        wet.process(l, r);
        // The shortest delay here is 2 ms: no part of the current input shows.
        if (i < 96) {
            ASSERT_EQ(l, 0.0f) << i;
            ASSERT_EQ(r, 0.0f) << i;
        }
    }
}

TEST(ChorusStage, SweepBelowHalfAMillisecondHoldsThere) {
    // Base 1 ms, depth 20 ms, 8 Hz: at phase 0.75 (sample 4500 at 48 kHz) the sweep is far below 0, so the
    // delay is held at 0.5 ms, 24 samples, and an impulse comes out whole.
    ChorusStage ch = prepared<ChorusStage>(ChorusSettings{true, 8.0f, 20.0f, 1.0f, 0.0f, 1.0f});
    for (int i = 0; i < 4500; ++i) {
        float l = 0.0f, r = 0.0f;
        ch.process(l, r);
    }
    for (int i = 0; i < 60; ++i) {
        float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
        ch.process(l, r);
        EXPECT_EQ(l, i == 24 ? 1.0f : 0.0f) << i;
    }
}

TEST(ChorusStage, ReadDelayInterpolatesAndWraps) {
    // Mix 0, no feedback: the lines hold the input, 1, 2, 3, ... and the wet read can be checked directly.
    ChorusStage ch = prepared<ChorusStage>(ChorusSettings{true, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    const int n = ch.lineLength() + 10;  // past one wrap: the write index is 10
    for (int i = 0; i < n; ++i) {
        float l = static_cast<float>(i + 1), r = 0.0f;
        ch.process(l, r);
    }
    ASSERT_EQ(ch.writeIndex(), 10);
    const std::vector<float>& line = ch.leftLine();
    EXPECT_EQ(ch.readDelay(line, 1.0f), static_cast<float>(n));        // the newest sample
    EXPECT_EQ(ch.readDelay(line, 2.5f), static_cast<float>(n) - 1.5f);  // halfway between two
    EXPECT_EQ(ch.readDelay(line, 9.75f), line[0] + (line[1] - line[0]) * 0.25f);
    EXPECT_EQ(ch.readDelay(line, 10.5f), line.back() + (line[0] - line.back()) * 0.5f);  // across the wrap
    EXPECT_EQ(ch.readDelay(line, 12.0f), line[line.size() - 2]);
    EXPECT_EQ(ch.readDelay(std::vector<float>{}, 3.0f), 0.0f);
}

// Three seconds of a loud sine against noise, opposite in the two channels, interleaved.
std::vector<float> toneInNoise(double rate, unsigned seed, double step) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
    std::vector<float> in;
    const int n = static_cast<int>(3.0 * rate);
    for (int i = 0; i < n; ++i) {
        const float tone = static_cast<float>(0.5 * std::sin(step * i));
        in.push_back(tone + noise(rng));
        in.push_back(-tone + 0.5f * noise(rng));
    }
    return in;
}

// The stage's output peak and its largest distance from the wanted output.
struct Gap {
    double peak = 0.0, worst = 0.0;
};
template <typename Stage>
Gap gapTo(Stage& st, const std::vector<float>& in, const std::vector<float>& want) {
    Gap g;
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        float y[2] = {in[i], in[i + 1]};
        st.process(y[0], y[1]);
        for (std::size_t k = 0; k < 2; ++k) {
            g.peak = std::max(g.peak, std::fabs(static_cast<double>(want[i + k])));
            g.worst = std::max(g.worst, std::fabs(static_cast<double>(y[k]) - want[i + k]));
        }
    }
    return g;
}

// The chorus's steps written out one by one: the LFO pair, the phase, the swept delays, the reads before the
// writes, the guarded feedback and the mix.
std::vector<float> referenceChorus(const ChorusSettings& s, double rate, const std::vector<float>& in) {
    const std::size_t length = 8 + static_cast<std::size_t>(0.06 * rate);
    std::vector<float> lines[2] = {std::vector<float>(length), std::vector<float>(length)};
    const double msToSamples = rate * 0.001, twoPi = 6.283185307179586;
    auto guard = [](float x) { return std::isnormal(x) ? x : 0.0f; };
    double phase = 0.0;
    std::size_t w = 0;
    std::vector<float> out;
    for (std::size_t n = 0; n + 1 < in.size(); n += 2) {
        double x = phase + 0.25;
        if (x >= 1.0) x -= 1.0;
        const float sweep[2] = {static_cast<float>(std::sin(twoPi * phase)), static_cast<float>(std::sin(twoPi * x))};
        phase += static_cast<double>(s.rate) / rate;
        if (phase >= 1.0) phase -= std::floor(phase);
        for (int ch = 0; ch < 2; ++ch) {
            const float ms = s.depth * sweep[ch] + s.baseDelay;
            const float delay = static_cast<float>(static_cast<double>(ms > 0.5f ? ms : 0.5f) * msToSamples);
            float pos = static_cast<float>(w) - delay;
            while (pos < 0.0f) pos += static_cast<float>(length);
            const std::size_t i = static_cast<std::size_t>(pos);
            const float frac = pos - static_cast<float>(i);
            const std::vector<float>& line = lines[ch];
            const float wet = line[i] + (line[(i + 1) % length] - line[i]) * frac;
            const float dry = in[n + static_cast<std::size_t>(ch)];
            lines[ch][w] = guard(dry + s.feedback * wet);
            out.push_back((1.0f - s.mix) * dry + s.mix * wet);
        }
        w = (w + 1) % length;
    }
    return out;
}

// Three seconds of noise and a loud sine through a fast, deep sweep with strong feedback at two rates: the stage
// (its batched reads included) gives the written-out steps' bits.
TEST(ChorusStage, FollowsItsStepsWrittenOut) {
    for (double rate : {44100.0, 48000.0}) {
        const ChorusSettings s{true, 7.3f, 20.0f, 12.0f, 0.8f, 0.7f};
        ChorusStage ch = prepared<ChorusStage>(s, rate);
        const std::vector<float> in = toneInNoise(rate, 23, 0.031);
        const Gap g = gapTo(ch, in, referenceChorus(s, rate, in));
        EXPECT_GT(g.peak, 0.5) << rate;
        EXPECT_EQ(g.worst, 0.0) << rate;
    }
}

// The dimension's steps written out one by one, its four sweeps from four sines at their quarter-cycle phases
// (the stage takes two and negates them for the taps half a cycle on): the swept delays, the crossed reads
// before the writes, mid, widened side and mix.
std::vector<float> referenceDimension(const DimensionSettings& s, double rate, const std::vector<float>& in) {
    const std::size_t length = 8 + static_cast<std::size_t>(0.05 * rate);
    std::vector<float> lines[2] = {std::vector<float>(length), std::vector<float>(length)};
    const double msToSamples = rate * 0.001, twoPi = 6.283185307179586;
    double phase = 0.0;
    std::size_t w = 0;
    std::vector<float> out;
    for (std::size_t n = 0; n + 1 < in.size(); n += 2) {
        constexpr double kOffsets[4] = {0.0, 0.5, 0.25, 0.75};
        constexpr int kLines[4] = {0, 1, 1, 0};
        float tap[4];
        for (int k = 0; k < 4; ++k) {
            double x = phase + kOffsets[k];
            if (x >= 1.0) x -= 1.0;
            const float ms = s.depth * static_cast<float>(std::sin(twoPi * x)) + s.baseDelay;
            const float delay = static_cast<float>(static_cast<double>(ms > 0.5f ? ms : 0.5f) * msToSamples);
            float pos = static_cast<float>(w) - delay;
            while (pos < 0.0f) pos += static_cast<float>(length);
            const std::size_t i = static_cast<std::size_t>(pos);
            const float frac = pos - static_cast<float>(i);
            const std::vector<float>& line = lines[kLines[k]];
            tap[k] = line[i] + (line[(i + 1) % length] - line[i]) * frac;
        }
        phase += static_cast<double>(s.rate) / rate;
        if (phase >= 1.0) phase -= std::floor(phase);
        const float l = in[n], r = in[n + 1];
        lines[0][w] = std::isnormal(l) ? l : 0.0f;
        lines[1][w] = std::isnormal(r) ? r : 0.0f;
        w = (w + 1) % length;
        const float a = (tap[0] + tap[1]) * 0.5f, c = (tap[2] + tap[3]) * 0.5f;
        const float mid = (a + c) * 0.5f, side = (a - c) * 0.5f * (s.width * 1.3f + 0.35f);
        out.push_back((1.0f - s.mix) * l + s.mix * (mid + side));
        out.push_back((1.0f - s.mix) * r + s.mix * (mid - side));
    }
    return out;
}

// Three seconds of noise and a loud sine through the fastest, deepest sweep at two rates: the stage stays within
// a millionth of the peak of its steps written out with four library sines (in practice it gives their bits).
TEST(DimensionStage, FollowsItsStepsWrittenOutWithFourSines) {
    for (double rate : {44100.0, 48000.0}) {
        const DimensionSettings s{true, 2.0f, 6.0f, 6.0f, 1.0f, 0.8f};
        DimensionStage dim = prepared<DimensionStage>(s, rate);
        const std::vector<float> in = toneInNoise(rate, 29, 0.027);
        const Gap g = gapTo(dim, in, referenceDimension(s, rate, in));
        EXPECT_GT(g.peak, 0.5) << rate;
        EXPECT_LE(g.worst, 1e-6 * g.peak) << rate;
    }
}

// A caller that takes both stages' sines in one four-phase vector (the chorus's two, then the dimension's), on
// each sine path the processor has, gets the bits each stage gives alone.
TEST(ModulatedDelayStages, SinesTakenTogetherGiveEachStagesOwnBits) {
    using kv25::detail::SimdPath;
    SimdPath& path = kv25::detail::sinePath();
    const SimdPath kept = path;
    for (SimdPath p : {SimdPath::Sse2, SimdPath::Avx2}) {
        if (p == SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) continue;
        path = p;
        const ChorusSettings cs{true, 7.3f, 20.0f, 12.0f, 0.8f, 0.7f};
        const DimensionSettings ds{true, 1.7f, 6.0f, 9.0f, 0.9f, 1.0f};
        ChorusStage chorus = prepared<ChorusStage>(cs), sharedChorus = prepared<ChorusStage>(cs);
        DimensionStage dimension = prepared<DimensionStage>(ds), sharedDimension = prepared<DimensionStage>(ds);
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        int differing = 0;
        for (int i = 0; i < 24000; ++i) {
            const float l = noise(rng), r = noise(rng);
            double turns[4], sines[4];
            sharedChorus.sineTurns(turns);
            sharedDimension.sineTurns(turns + ChorusStage::kSines);
            kv25::sineOfTurns4(turns, sines);
            float cl = l, cr = r, sl = l, sr = r;
            chorus.process(cl, cr);
            sharedChorus.process(sl, sr, {static_cast<float>(sines[0]), static_cast<float>(sines[1])});
            float dl = cl, dr = cr, tl = sl, tr = sr;
            dimension.process(dl, dr);
            sharedDimension.process(tl, tr, {static_cast<float>(sines[2]), static_cast<float>(sines[3])});
            differing += bits(dl) != bits(tl) || bits(dr) != bits(tr) || bits(cl) != bits(sl) || bits(cr) != bits(sr);
        }
        EXPECT_EQ(differing, 0) << static_cast<int>(p);
    }
    path = kept;
}

// Runs of samples whose sines were taken ahead give process's bits: each stage at settings that sweep below the
// half-millisecond floor and to the top of the line, with feedback, at a low and a high rate, in runs of odd sizes
// up to the longest, on each sine path; a stage still gliding takes no run.
TEST(ModulatedDelayStages, RunsGiveTheSampleBits) {
    using kv25::detail::SimdPath;
    SimdPath& path = kv25::detail::sinePath();
    const SimdPath kept = path;
    const ChorusSettings chorusCases[] = {{true, 7.3f, 20.0f, 1.0f, 0.8f, 0.7f}, {true, 0.2f, 20.0f, 35.0f, -0.8f, 1.0f}};
    const DimensionSettings dimensionCases[] = {{true, 2.0f, 6.0f, 6.0f, 0.9f, 1.0f}, {true, 0.05f, 6.0f, 30.0f, 0.2f, 0.6f}};
    constexpr int kRuns[] = {32, 7, 2, 31, 32, 19};
    for (SimdPath p : {SimdPath::Sse2, SimdPath::Avx2}) {
        if (p == SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) continue;
        path = p;
        for (const double rate : {8000.0, 96000.0}) {
            for (int c = 0; c < 2; ++c) {
                ChorusStage chorus = prepared<ChorusStage>(chorusCases[c], rate), chorusRuns = chorus;
                DimensionStage dimension = prepared<DimensionStage>(dimensionCases[c], rate), dimensionRuns = dimension;
                std::mt19937 rng(37);
                std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
                int differing = 0, runs = 0, refused = 0;
                for (int i = 0, b = 0; i < 12000; ++b) {
                    if (i >= 6000 && i < 6000 + kv25::ModulatedDelay::kRunMax) {  // the settings glide again
                        chorus.setParameters(chorusCases[1 - c]);
                        chorusRuns.setParameters(chorusCases[1 - c]);
                        dimension.setParameters(dimensionCases[1 - c]);
                        dimensionRuns.setParameters(dimensionCases[1 - c]);
                    }
                    const int n = kRuns[b % std::size(kRuns)];
                    float l[2][kv25::ModulatedDelay::kRunMax], r[2][kv25::ModulatedDelay::kRunMax];
                    for (int k = 0; k < n; ++k) {
                        l[0][k] = l[1][k] = noise(rng);
                        r[0][k] = r[1][k] = noise(rng);
                    }
                    alignas(64) double turns[4 * kv25::ModulatedDelay::kRunMax], sines[4 * kv25::ModulatedDelay::kRunMax];
                    if (chorusRuns.sineTurnsAhead(turns, 4, n) && dimensionRuns.sineTurnsAhead(turns + 2, 4, n)) {
                        for (int k = 4 * n; k < (4 * n + 7) / 8 * 8; ++k) turns[k] = 0.0;
                        kv25::sineOfTurnsMany(turns, sines, (4 * n + 7) / 8 * 8);
                        chorusRuns.processRun(l[1], r[1], sines, 4, n);
                        dimensionRuns.processRun(l[1], r[1], sines + 2, 4, n);
                        ++runs;
                    } else {
                        for (int k = 0; k < n; ++k) {
                            chorusRuns.process(l[1][k], r[1][k]);
                            dimensionRuns.process(l[1][k], r[1][k]);
                        }
                        ++refused;
                    }
                    for (int k = 0; k < n; ++k) {
                        chorus.process(l[0][k], r[0][k]);
                        dimension.process(l[0][k], r[0][k]);
                        differing += bits(l[0][k]) != bits(l[1][k]) || bits(r[0][k]) != bits(r[1][k]);
                    }
                    i += n;
                }
                EXPECT_EQ(differing, 0) << static_cast<int>(p) << " rate " << rate << " case " << c;
                EXPECT_GT(runs, 100) << rate;
                EXPECT_GT(refused, 10) << rate;  // the glides
            }
        }
    }
    path = kept;
}

// The batched reads give readDelay's bits for every delay: within the line, across the wrap, at its ends
// (0, the length), beyond it either way (the wrap loops run more than once) and NaN; both lines, two and four
// at a time, with noise in the lines and the write index away from 0.
TEST(ChorusStage, BatchedReadsEqualSingleReads) {
    ChorusStage ch = prepared<ChorusStage>(ChorusSettings{true, 3.0f, 7.0f, 9.0f, 0.5f, 0.5f});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 3000; ++i) {
        float l = noise(rng), r = noise(rng);
        ch.process(l, r);
    }
    const float length = static_cast<float>(ch.lineLength()), w = static_cast<float>(ch.writeIndex());
    // Just past the write index, the wrapped position rounds to the length itself and wraps once more.
    const float justPast = std::nextafter(w, 1e9f);
    const float delays[] = {0.5f,   1.0f,  w,    w + 0.25f, w - 0.75f, length - 1.0f, length - 0.01f, length,
                            333.3f, -2.5f, -length - 3.0f, 2.0f * length + 7.5f, 5.0f * length, kNaN, 0.0f, justPast,
                            1e-9f,  17.0f, justPast, 2.0f};
    const std::vector<float>* lines[2] = {&ch.leftLine(), &ch.rightLine()};
    for (std::size_t k = 0; k + 4 <= std::size(delays); ++k) {
        const int pick[4] = {static_cast<int>(k & 1), 1, 0, static_cast<int>((k >> 1) & 1)};
        const float four[4] = {delays[k], delays[k + 1], delays[k + 2], delays[k + 3]};
        float out4[4], out2[2];
        ch.readDelays(pick, four, out4);
        const int pick2[2] = {pick[0], pick[1]};
        const float two[2] = {four[0], four[1]};
        ch.readDelays(pick2, two, out2);
        for (int j = 0; j < 4; ++j) {
            const float single = ch.readDelay(*lines[pick[j]], four[j]);
            EXPECT_EQ(bits(out4[j]), bits(single)) << "delay " << four[j];
            if (j < 2) {
                EXPECT_EQ(bits(out2[j]), bits(single)) << "delay " << four[j];
            }
        }
    }
}

TEST(ChorusStage, NonFiniteInputDoesNotStayInTheLines) {
    // With feedback a NaN in the line would circulate for good; it is stored as 0.
    ChorusStage ch = prepared<ChorusStage>(ChorusSettings{true, 0.5f, 2.0f, 5.0f, 0.8f, 0.5f});
    float l = kNaN, r = std::numeric_limits<float>::infinity();
    ch.process(l, r);
    for (int i = 0; i < 48000; ++i) {
        l = 0.1f;
        r = -0.1f;
        ch.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
    // A NaN feedback setting mutes the lines while it lasts, and the stage comes back when it is finite.
    ch.setParameters({true, 0.5f, 2.0f, 5.0f, kNaN, 0.5f});
    for (int i = 0; i < 4800; ++i) {
        l = 0.1f;
        r = -0.1f;
        ch.process(l, r);
    }
    ch.setParameters({true, kNaN, 2.0f, 5.0f, 0.3f, 0.5f});  // a NaN rate holds the sweep
    for (int i = 0; i < 4800; ++i) {
        l = 0.1f;
        r = -0.1f;
        ch.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
    EXPECT_FALSE(std::isnan(ch.phase()));
    ch.setParameters({true, 0.5f, 2.0f, 5.0f, 0.3f, 0.5f});
    const double before = ch.phase();
    for (int i = 0; i < 4800; ++i) {
        l = 0.1f;
        r = -0.1f;
        ch.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
    EXPECT_NE(ch.phase(), before);
}

template <typename Stage, typename Settings>
void expectDisabledLeavesEverythingAlone(Settings on) {
    Settings off = on;
    off.enabled = false;
    Stage a = prepared<Stage>(on), b = prepared<Stage>(on);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(2000);
    for (float& x : in) x = dist(rng);
    for (float x : in) {
        float l = x, r = x, l2 = x, r2 = x;
        a.process(l, r);
        b.process(l2, r2);
    }
    // a sits disabled for a while; its lines, write index and phase stay as they were.
    a.setParameters(off);
    const double phase = a.phase();
    const int32_t write = a.writeIndex();
    const std::vector<float> lines = a.leftLine();
    for (int i = 0; i < 1000; ++i) {
        float l = 0.7f, r = kNaN;
        a.process(l, r);
        ASSERT_EQ(l, 0.7f);
        ASSERT_TRUE(std::isnan(r));
    }
    EXPECT_EQ(a.phase(), phase);
    EXPECT_EQ(a.writeIndex(), write);
    EXPECT_EQ(a.leftLine(), lines);
    // Enabled again it goes on exactly where b is.
    a.setParameters(on);
    for (float x : in) {
        float l = x, r = -x, l2 = x, r2 = -x;
        a.process(l, r);
        b.process(l2, r2);
        ASSERT_EQ(bits(l), bits(l2));
        ASSERT_EQ(bits(r), bits(r2));
    }
    // A stage that was never prepared passes the signal through, enabled or not.
    Stage never;
    never.setParameters(on);
    float l = 0.3f, r = -0.2f;
    never.process(l, r);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.2f);
}

TEST(ChorusStage, DisabledOrUnpreparedPassesThroughAndKeepsItsState) {
    expectDisabledLeavesEverythingAlone<ChorusStage>(ChorusSettings{true, 2.0f, 6.0f, 10.0f, 0.4f, 0.7f});
}

TEST(DimensionStage, DisabledOrUnpreparedPassesThroughAndKeepsItsState) {
    expectDisabledLeavesEverythingAlone<DimensionStage>(DimensionSettings{true, 1.0f, 4.0f, 10.0f, 0.5f, 0.8f});
}

TEST(DimensionStage, FixedDelaySumsBothLinesWithoutFeedback) {
    // Depth 0: all four taps at the base delay, 14 ms = 672 samples; no feedback, so one echo only.
    DimensionStage dim = prepared<DimensionStage>(DimensionSettings{true, 1.0f, 0.0f, 14.0f, 1.0f, 1.0f});
    const std::vector<float> y = impulse(dim, 2000);
    for (int i = 0; i < 2000; ++i) {
        const float expected = i == 672 ? 0.5f : 0.0f;  // the left impulse reaches mid, the side cancels
        EXPECT_EQ(y[2 * i], expected) << i;
        EXPECT_EQ(y[2 * i + 1], expected) << i;
    }
}

TEST(DimensionStage, WidthScalesTheSide) {
    // Side share w x 1.3 + 0.35: 0.35 at width 0, 1.65 at width 1; the mid is the same for both.
    auto render = [](float width) {
        DimensionStage dim = prepared<DimensionStage>(DimensionSettings{true, 1.5f, 5.0f, 8.0f, width, 1.0f});
        std::vector<float> out;
        for (int i = 0; i < 9600; ++i) {
            float l = std::sin(0.05f * static_cast<float>(i)), r = 0.3f * std::sin(0.021f * static_cast<float>(i));
            dim.process(l, r);
            out.push_back(l);
            out.push_back(r);
        }
        return out;
    };
    const std::vector<float> narrow = render(0.0f), wide = render(1.0f);
    double sideEnergy = 0.0;
    for (std::size_t i = 0; i < narrow.size(); i += 2) {
        const float midN = narrow[i] + narrow[i + 1], midW = wide[i] + wide[i + 1];
        EXPECT_NEAR(midN, midW, 1e-6f) << i;
        const double sideN = narrow[i] - narrow[i + 1], sideW = wide[i] - wide[i + 1];
        EXPECT_NEAR(sideW, sideN * (1.65 / 0.35), 1e-5) << i;
        sideEnergy += sideN * sideN;
    }
    EXPECT_GT(sideEnergy, 1.0);  // the taps do differ, so there is a side to scale
}

TEST(DimensionStage, MixBlendsDryAndWet) {
    // At mix 0.5 the output is the mean of the dry input and the fully wet output.
    auto render = [](float mix) {
        DimensionStage dim = prepared<DimensionStage>(DimensionSettings{true, 0.5f, 3.0f, 12.0f, 0.6f, mix});
        std::vector<float> out;
        for (int i = 0; i < 4800; ++i) {
            float l = std::sin(0.03f * static_cast<float>(i)), r = std::cos(0.017f * static_cast<float>(i));
            dim.process(l, r);
            out.push_back(l);
            out.push_back(r);
        }
        return out;
    };
    const std::vector<float> dry = render(0.0f), half = render(0.5f), wet = render(1.0f);
    for (std::size_t i = 0; i < dry.size(); ++i) EXPECT_NEAR(half[i], 0.5f * (dry[i] + wet[i]), 1e-6f) << i;
}

// A second of noise through each stage at a fast sweep, then a slow deep one set mid-way (the settings glide),
// pinned: guards the LFO and the swept reads bit for bit, which the measured properties above do not.
TEST(ModulatedDelayStages, OutputIsPinned) {
    auto run = [](auto& stage, auto retune) {
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        uint64_t hash = kv25test::kHashSeed;
        for (int i = 0; i < 48000; ++i) {
            if (i == 24000) retune(stage);
            float l = noise(rng), r = noise(rng);
            stage.process(l, r);
            for (float v : {l, r}) kv25test::hashSample(hash, v);
        }
        return hash;
    };
    ChorusSettings cs;
    cs.enabled = true;
    cs.rate = 7.3f;
    cs.depth = 9.0f;
    cs.feedback = 0.6f;
    cs.mix = 0.7f;
    ChorusStage chorus = prepared<ChorusStage>(cs);
    EXPECT_EQ(run(chorus, [&](ChorusStage& st) {
                  cs.rate = 0.4f;
                  cs.depth = 18.0f;
                  cs.feedback = -0.5f;
                  st.setParameters(cs);
              }),
              16916607020147590748ull);
    DimensionSettings ds;
    ds.enabled = true;
    ds.rate = 1.9f;
    ds.depth = 5.5f;
    ds.width = 1.0f;
    ds.mix = 0.8f;
    DimensionStage dimension = prepared<DimensionStage>(ds);
    EXPECT_EQ(run(dimension, [&](DimensionStage& st) {
                  ds.rate = 0.05f;
                  ds.depth = 2.0f;
                  ds.width = 0.3f;
                  st.setParameters(ds);
              }),
              5750992954629086808ull);
}

}  // namespace
