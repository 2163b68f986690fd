// Windowed-sinc resampling: table layout and normalisation, row and phase choice, tap spans, band-limited reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "dsp/SincResampler.h"

namespace {

using kv25::ResampleSource;

constexpr double kPi = 3.141592653589793;

float coefficient(int row, int phase, int tap) {
    return kv25::sincWindowTable()[(row * kv25::kSincPhases + phase) * kv25::kSincTaps + tap];
}

// A ring whose cell at `delay` behind the write position holds `value`; every other cell holds `fill`.
struct Ring {
    std::vector<float> cells;
    ResampleSource source;

    Ring(int length, int writePos, int count, float fill = 0.0f) : cells(length, fill) {
        source = {cells.data(), length, writePos, count};
    }
    float& at(int delay) {
        int i = source.writePos - delay;
        if (i < 0) i += source.length;
        return cells[i];
    }
};

TEST(SincTable, EveryPhaseHasUnityDcGain) {
    for (int k = 0; k < kv25::kSincRows; ++k) {
        for (int p = 0; p < kv25::kSincPhases; ++p) {
            double sum = 0.0;
            for (int j = 0; j < kv25::kSincTaps; ++j) sum += coefficient(k, p, j);
            EXPECT_NEAR(sum, 1.0, 2e-7) << k << "/" << p;
        }
    }
}

TEST(SincTable, PhasesMirrorAroundHalfASample) {
    // Phase p at tap j and phase 64 - p at tap 15 - j see the same sinc argument and window weight.
    for (int k = 0; k < kv25::kSincRows; ++k)
        for (int p = 1; p < kv25::kSincPhases; ++p)
            for (int j = 0; j < kv25::kSincTaps; ++j)
                EXPECT_NEAR(coefficient(k, p, j), coefficient(k, kv25::kSincPhases - p, 15 - j), 2e-7) << k << " " << p;
}

TEST(SincTable, MatchesTheWindowedSincDefinition) {
    std::vector<float> table(kv25::kSincTableSize);
    kv25::buildSincWindowTable(table.data());
    for (int k : {0, 4, 8}) {
        const double a = 2.0 * kv25::kSincRowCutoffs[k];
        for (int p : {0, 17, 32, 63}) {
            double raw[16], sum = 0.0;
            for (int j = 0; j < 16; ++j) {
                const double e = (j - 7 - p / 64.0) * a;
                const double s = e == 0.0 ? 1.0 : std::sin(kPi * e) / (kPi * e);
                const double w = 0.42 - 0.5 * std::cos(2 * kPi * j / 15) + 0.08 * std::cos(4 * kPi * j / 15);
                raw[j] = float(w * a * s);
                sum += raw[j];
            }
            for (int j = 0; j < 16; ++j) EXPECT_FLOAT_EQ(table[(k * 64 + p) * 16 + j], float(raw[j] / sum));
            // The largest weight sits on the tap nearest the requested delay.
            if (p != 32) {
                EXPECT_EQ(std::max_element(raw, raw + 16) - raw, p < 32 ? 7 : 8);
            }
        }
    }
    EXPECT_EQ(std::memcmp(table.data(), kv25::sincWindowTable(), table.size() * sizeof(float)), 0);
}

TEST(SincTable, BuiltOncePerProcess) {
    const float* first = kv25::sincWindowTable();
    const float* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = kv25::sincWindowTable(); });
    for (auto& t : threads) t.join();
    for (const float* s : seen) EXPECT_EQ(s, first);
}

TEST(SincResample, RowFromSpeed) {
    // Cut-off 0.45 / max(speed, 1); the first row whose cut-off is not above it.
    const struct { double speed; int row; } cases[] = {
        {1.0, 1}, {2.0, 4}, {6.0, 8}, {0.5, 1}, {0.9375, 1}, {0.0, 1}, {-3.0, 1}, {1.1, 1}, {1.2, 2}, {1.5, 3},
        {1.7, 3}, {2.1, 4}, {2.5, 5}, {3.5, 6}, {4.2, 7}, {5.0, 8}, {1e9, 8},
        {std::numeric_limits<double>::quiet_NaN(), 1}, {std::numeric_limits<double>::infinity(), 8}};
    for (const auto& c : cases) EXPECT_EQ(kv25::sincRowForSpeed(c.speed), c.row) << c.speed;

    // The read uses that row: an impulse at the centre tap returns the row's centre coefficient.
    Ring ring(64, 40, 63);
    ring.at(10) = 1.0f;
    for (const auto& c : cases) EXPECT_EQ(kv25::windowedResample(10.0, c.speed, ring.source), coefficient(c.row, 0, 7));
}

TEST(SincResample, PhaseAndTapPlacement) {
    // Integral delay d: phase 0 and n = d, so tap 7 meets the sample at delay d.
    {
        Ring ring(64, 5, 63);
        ring.at(12) = 1.0f;
        EXPECT_EQ(kv25::windowedResample(12.0, 1.0, ring.source), coefficient(1, 0, 7));
        EXPECT_EQ(kv25::windowedResample(11.0, 1.0, ring.source), coefficient(1, 0, 6));
        EXPECT_EQ(kv25::windowedResample(5.0, 1.0, ring.source), coefficient(1, 0, 0));
        EXPECT_EQ(kv25::windowedResample(20.0, 1.0, ring.source), coefficient(1, 0, 15));
        EXPECT_EQ(kv25::windowedResample(21.0, 1.0, ring.source), 0.0f) << "outside the 16 taps";
    }
    // Delay 2.25: n = 3, phase (3 - 2.25) x 64 = 48.
    const struct { double delay; int n; int phase; } cases[] = {
        {2.25, 3, 48}, {2.0, 2, 0}, {2.999, 3, 0}, {2.001, 3, 63}, {7.5, 8, 32}, {7.515625, 8, 31}, {0.25, 1, 48}};
    for (const auto& c : cases) {
        Ring ring(64, 30, 63);
        ring.at(c.n) = 1.0f;  // tap 7
        ring.at(c.n + 7) = 2.0f;  // tap 0
        const float expected = 1.0f * coefficient(1, c.phase, 7) + 2.0f * coefficient(1, c.phase, 0);
        EXPECT_FLOAT_EQ(kv25::windowedResample(c.delay, 1.0, ring.source), expected) << c.delay;
    }
}

TEST(SincResample, SlotHistoryReadsOnlyValidSamples) {
    // Three samples written: a read at delay 0 uses the taps at delays 0, 1 and 2 only.
    Ring ring(64, 2, 3, 100.0f);  // stale cells hold 100
    ring.at(0) = 0.5f;
    ring.at(1) = -0.25f;
    ring.at(2) = 0.125f;
    float expected = 0.0f;
    for (int j = 0; j < 16; ++j) {
        const int tapDelay = 7 - j;
        const float s = tapDelay == 0 ? 0.5f : tapDelay == 1 ? -0.25f : tapDelay == 2 ? 0.125f : 0.0f;
        expected += s * coefficient(1, 0, j);
    }
    EXPECT_EQ(kv25::windowedResample(0.0, 1.0, ring.source), expected);

    // Beyond the valid count the read fades to silence instead of reading the stale cells.
    EXPECT_EQ(kv25::windowedResample(10.0, 1.0, ring.source), 0.125f * coefficient(1, 0, 15)) << "only the oldest tap";
    EXPECT_EQ(kv25::windowedResample(10.5, 1.0, ring.source), 0.0f);
    EXPECT_EQ(kv25::windowedResample(-9.0, 1.0, ring.source), 0.0f) << "only future samples";
}

TEST(SincResample, EchoRingReadsDelaysOneToFilled) {
    Ring ring(32, 0, 3, 100.0f);
    ring.at(0) = 7.0f;  // the next write position: never read
    ring.at(1) = 1.0f;
    ring.at(2) = 2.0f;
    ring.at(3) = 3.0f;  // wraps to the end of the ring
    float expected = 0.0f;
    for (int j = 0; j < 16; ++j) {
        const int tapDelay = 9 - j;  // delay 2: n = 2
        const float s = tapDelay >= 1 && tapDelay <= 3 ? float(tapDelay) : 0.0f;
        expected += s * coefficient(4, 0, j);
    }
    EXPECT_EQ(kv25::windowedRingResample(2.0, 2.0, ring.source), expected);

    // The slot reader on the same ring sees delay 0 and stops at delay 2.
    float slotExpected = 0.0f;
    for (int j = 0; j < 16; ++j) {
        const int tapDelay = 9 - j;
        const float s = tapDelay == 0 ? 7.0f : (tapDelay == 1 || tapDelay == 2) ? float(tapDelay) : 0.0f;
        slotExpected += s * coefficient(4, 0, j);
    }
    EXPECT_EQ(kv25::windowedResample(2.0, 2.0, ring.source), slotExpected);
}

TEST(SincResample, UndefinedDelaysReadSilence) {
    Ring ring(64, 10, 63, 1.0f);
    for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3e9, -3e9}) {
        EXPECT_EQ(kv25::windowedResample(d, 1.0, ring.source), 0.0f) << d;
        EXPECT_EQ(kv25::windowedRingResample(d, 3.0, ring.source), 0.0f) << d;
    }
}

// Largest error of reads of a sine at fractional delays against the sine itself.
double readError(double cyclesPerSample, double speed, bool ringReader) {
    constexpr int kLength = 4096;
    Ring ring(kLength, 3000, kLength - 1);
    for (int d = 0; d < kLength; ++d) ring.at(d) = float(std::sin(2 * kPi * cyclesPerSample * -d));
    double worst = 0.0;
    for (int i = 0; i < 2000; ++i) {
        const double delay = 40.0 + i * 0.7371;
        const float y = ringReader ? kv25::windowedRingResample(delay, speed, ring.source)
                                   : kv25::windowedResample(delay, speed, ring.source);
        worst = std::max(worst, std::fabs(y - std::sin(2 * kPi * cyclesPerSample * -delay)));
    }
    return worst;
}

// Peak output of reads of a sine above the row's cut-off.
double stopbandPeak(double cyclesPerSample, double speed) {
    constexpr int kLength = 4096;
    Ring ring(kLength, 100, kLength - 1);
    for (int d = 0; d < kLength; ++d) ring.at(d) = float(std::sin(2 * kPi * cyclesPerSample * -d));
    double peak = 0.0;
    for (int i = 0; i < 2000; ++i) peak = std::max(peak, double(std::fabs(kv25::windowedResample(40.0 + i * 0.61, speed, ring.source))));
    return peak;
}

TEST(SincResample, BandLimitedSignalIsInterpolated) {
    // Phases are 1/64 sample apart, so the delay error stays below 1/64 sample: up to 2 pi f / 64 in amplitude,
    // plus the passband droop of a 16-tap window, which grows as the row's cut-off falls (measured bounds).
    const struct { double f; double speed; double bound; } cases[] = {
        {0.01, 1.0, 1.2e-3}, {0.05, 1.0, 5.5e-3}, {0.1, 1.0, 1.1e-2}, {0.2, 1.0, 2.2e-2},
        {0.02, 2.0, 2.5e-3}, {0.05, 2.0, 8.5e-3}, {0.01, 6.0, 2.2e-2}};
    for (const auto& c : cases) {
        EXPECT_LT(readError(c.f, c.speed, false), c.bound) << c.f << " at speed " << c.speed;
        EXPECT_LT(readError(c.f, c.speed, true), c.bound) << c.f << " at speed " << c.speed;
    }
}

TEST(SincResample, FasterReadsCutLower) {
    // Each row passes half the amplitude at its cut-off and removes what lies 0.2 cycles per sample above.
    EXPECT_NEAR(stopbandPeak(0.4, 1.0), 0.5, 0.01);
    EXPECT_NEAR(stopbandPeak(0.2, 2.0), 0.5, 0.01);
    EXPECT_GT(stopbandPeak(0.1, 1.0), 0.999);
    EXPECT_GT(stopbandPeak(0.3, 1.0), 0.9) << "0.3 cycles per sample passes row 1";
    EXPECT_LT(stopbandPeak(0.4, 2.0), 3e-4) << "row 4 removes 0.4";
    EXPECT_LT(stopbandPeak(0.3, 6.0), 3e-4) << "row 8 removes 0.3";
}

TEST(SincResample, ReadsAllocateNothing) {
    Ring ring(256, 100, 255, 0.5f);
    kv25::sincWindowTable();
    const std::size_t before = kv25test::allocationCount();
    float acc = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        acc += kv25::windowedResample(20.0 + i * 0.1, 1.0 + i * 0.005, ring.source);
        acc += kv25::windowedRingResample(20.0 + i * 0.1, 1.0, ring.source);
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_TRUE(std::isfinite(acc));
}

}  // namespace

namespace {
// The quick read sums the same taps in another order: equal within float rounding everywhere, the cut-off
// edges and the ring's wrap included.
// 300 samples of uniform noise in -1..1.
std::vector<float> noiseRing(unsigned seed) {
    std::vector<float> ring(300);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : ring) v = dist(rng);
    return ring;
}

TEST(SincResample, QuickReadEqualsTheOrderedRead) {
    const std::vector<float> ring = noiseRing(7);
    for (int32_t writePos : {0, 5, 150, 299})
        for (int32_t count : {10, 200, 299})
            for (double delay = 0.0; delay < 305.0; delay += 0.37)
                for (double speed : {1.0, 1.5, 2.0, 4.0}) {
                    const kv25::ResampleSource src{ring.data(), 300, writePos, count};
                    const float ordered = kv25::windowedResample(delay, speed, src);
                    ASSERT_NEAR(kv25::windowedResampleQuick(delay, speed, src), ordered, 2e-6f)
                        << writePos << " " << count << " " << delay << " " << speed;
                }
}

// The history's plain read sums its sixteen taps in tap order (the quick read alone splits the sum), the echo
// ring's read pairwise: bit for bit those sums of the looked-up row's phase against the ring, and the pairwise
// sum within a few float steps of the in-order one, at the ring's wrap and its filled count's edge as well.
TEST(SincResample, PlainReadsSumTheirTapsInTheirOrder) {
    const std::vector<float> ring = noiseRing(9);
    const kv25::ResampleSource src{ring.data(), 300, 250, 299};
    for (double delay = 9.0; delay < 200.0; delay += 1.37)
        for (double speed : {1.0, 1.5, 3.0}) {
            const double ceiled = std::ceil(delay);
            const int phase = std::min(static_cast<int>((ceiled - delay) * kv25::kSincPhases), kv25::kSincPhases - 1);
            const float* c = kv25::sincRowCoefficients(kv25::sincRowForSpeed(speed)) + phase * kv25::kSincTaps;
            const float* x = ring.data() + (src.writePos - (static_cast<int>(ceiled) + 7));
            float sum = 0.0f, p[kv25::kSincTaps], q[8];
            for (int j = 0; j < kv25::kSincTaps; ++j) sum += p[j] = x[j] * c[j];
            for (int j = 0; j < 8; ++j) q[j] = p[j] + p[j + 8];
            const float pairwise = ((q[0] + q[1]) + (q[2] + q[3])) + ((q[4] + q[5]) + (q[6] + q[7]));
            ASSERT_EQ(kv25::windowedResample(delay, speed, src), sum) << delay << " " << speed;
            ASSERT_EQ(std::bit_cast<uint32_t>(kv25::windowedRingResample(delay, speed, src)), std::bit_cast<uint32_t>(pairwise))
                << delay << " " << speed;
        }
    const std::vector<float> wrapped = noiseRing(10);
    for (int32_t writePos : {0, 5, 150, 299})
        for (int32_t count : {10, 200, 300})
            for (double delay = -8.5; delay < 305.0; delay += 0.37)  // from before the first tap
                for (double speed : {1.0, 2.0, 4.0}) {
                    const kv25::ResampleSource at{wrapped.data(), 300, writePos, count};
                    const double ceiled = std::ceil(delay);
                    const int phase = std::min(static_cast<int>((ceiled - delay) * kv25::kSincPhases), kv25::kSincPhases - 1);
                    const float* c = kv25::sincRowCoefficients(kv25::sincRowForSpeed(speed)) + phase * kv25::kSincTaps;
                    double ordered = 0.0, magnitude = 0.0;
                    bool readable = false;
                    for (int j = 0; j < kv25::kSincTaps; ++j) {
                        const int tapDelay = static_cast<int>(ceiled) + 7 - j;
                        readable = readable || (tapDelay >= 1 && tapDelay <= count);
                        const float s = tapDelay >= 1 && tapDelay <= count ? wrapped[static_cast<std::size_t>((writePos - tapDelay + 300) % 300)] : 0.0f;
                        ordered += double(s) * c[j];
                        magnitude += std::fabs(double(s) * c[j]);
                    }
                    const float got = kv25::windowedRingResample(delay, speed, at);
                    ASSERT_NEAR(got, ordered, 4e-7 * magnitude + 1e-30) << writePos << " " << count << " " << delay << " " << speed;
                    if (!readable) {
                        ASSERT_EQ(std::bit_cast<uint32_t>(got), 0u) << "no tap readable: +0, as the sum of the zeros";
                    }
                }
}
}  // namespace

namespace {
// The batches read like the single reads, bit for bit, on each vector path the processor has: every batch size,
// reads of mixed speeds, and reads that cannot take the lanes (the ring's wrap, beyond the count, below the
// first tap, non-finite) among them.
TEST(SincResample, BatchesEqualTheSingleReads) {
    const std::vector<float> ringA = noiseRing(11), ringB = noiseRing(12);
    std::vector<double> delays;
    for (double d = 0.0; d < 310.0; d += 0.37) delays.push_back(d);
    for (double d : {-1.0, 7.999, 8.0, 8.5, 1e10, -1e10, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 2147483646.5, -2147483646.5, 2147483647.0, -0.25})
        delays.insert(delays.begin() + static_cast<long>(delays.size() / 3), d);
    const double speeds[] = {1.0, 1.5, 2.0, 4.0, 9.0};
    const kv25::detail::SimdPath saved = kv25::detail::sincBatchPath();
    for (kv25::detail::SimdPath path : {kv25::detail::SimdPath::Sse2, kv25::detail::SimdPath::Avx2}) {
        if (path == kv25::detail::SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) continue;
        kv25::detail::sincBatchPath() = path;
        SCOPED_TRACE(path == kv25::detail::SimdPath::Avx2 ? "AVX2" : "SSE2");
        for (int32_t writePos : {0, 20, 150, 299})
            for (int32_t count : {10, 200, 299}) {
                const ResampleSource a{ringA.data(), 300, writePos, count}, b{ringB.data(), 300, writePos, count};
                for (int size = 1; size <= kv25::kSincBatch; ++size)
                    for (std::size_t start = 0; start + size <= delays.size(); start += size) {
                        const double* d = delays.data() + start;
                        const float* rows[kv25::kSincBatch];
                        for (int k = 0; k < size; ++k)
                            rows[k] = kv25::sincRowCoefficients(kv25::sincRowForSpeed(speeds[(start + k) % 5]));
                        float outA[kv25::kSincBatch], outB[kv25::kSincBatch], ring[kv25::kSincBatch];
                        kv25::windowedResamplePairs(d, rows, size, a, b, outA, outB);
                        const double ringSpeed = speeds[start % 5];
                        kv25::windowedRingResamples(d, size, rows[0], a, ring);
                        for (int k = 0; k < size; ++k) {
                            float singleA, singleB;
                            kv25::windowedResamplePair(d[k], speeds[(start + k) % 5], a, b, singleA, singleB);
                            ASSERT_EQ(std::bit_cast<uint32_t>(outA[k]), std::bit_cast<uint32_t>(singleA))
                                << writePos << " " << count << " " << d[k];
                            ASSERT_EQ(std::bit_cast<uint32_t>(outB[k]), std::bit_cast<uint32_t>(singleB)) << d[k];
                            ASSERT_EQ(std::bit_cast<uint32_t>(ring[k]),
                                      std::bit_cast<uint32_t>(kv25::windowedRingResample(d[k], ringSpeed, a)))
                                << writePos << " " << count << " " << d[k];
                        }
                    }
            }
    }
    kv25::detail::sincBatchPath() = saved;
}
}  // namespace
