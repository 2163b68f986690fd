// Decimators: shared taps, DC, impulse, frequency response, the summation against a precise reference, stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/Decimators.h"

namespace {

constexpr double kPi = 3.141592653589793;

template <typename D>
struct Traits;
template <>
struct Traits<kv25::Decimator4x> {
    static constexpr int kFactor = 4, kCentre = 47;
    static const double* shared() { return kv25::decimator4xTaps(); }
};
template <>
struct Traits<kv25::Decimator2x> {
    static constexpr int kFactor = 2, kCentre = 23;
    static const double* shared() { return kv25::decimator2xTaps(); }
};

template <typename D>
class DecimatorTest : public ::testing::Test {
protected:
    static constexpr int N = D::kTaps;
    static constexpr int kFactor = Traits<D>::kFactor;
    D dec;
    void SetUp() override { dec.build(); }
};

using Kinds = ::testing::Types<kv25::Decimator4x, kv25::Decimator2x>;
TYPED_TEST_SUITE(DecimatorTest, Kinds);

TYPED_TEST(DecimatorTest, InstancesHoldTheSharedTapsWhichSumToOneAndAreSymmetric) {
    TypeParam other;
    other.build();
    EXPECT_EQ(std::memcmp(this->dec.reversedTaps, other.reversedTaps, sizeof other.reversedTaps), 0);
    const double* taps = Traits<TypeParam>::shared();
    for (int k = 0; k < this->N; ++k) EXPECT_EQ(this->dec.reversedTaps[this->N - 1 - k], taps[k]) << k;
    double sum = 0.0;
    for (int k = 0; k < this->N; ++k) sum += taps[k];
    EXPECT_NEAR(sum, 1.0, 1e-15);
    // Symmetric up to the rounding of the window's cosines (a few units in the last place).
    for (int k = 0; k < this->N; ++k) EXPECT_NEAR(taps[k], taps[this->N - 1 - k], 1e-16) << k;
    const int centre = Traits<TypeParam>::kCentre;
    for (int k = 0; k < this->N; ++k)
        if (k != centre) {
            EXPECT_LT(taps[k], taps[centre]);
        }
    EXPECT_EQ(this->dec.writePos, 0);
}

TYPED_TEST(DecimatorTest, AConstantComesBackUnchanged) {
    const float values[] = {1.0f, -0.75f, 0.1f, 3.5e-3f, 1234.5f};
    for (float v : values) {
        this->dec.clear();
        for (int i = 0; i < this->N; ++i) this->dec.push(v);
        EXPECT_EQ(this->dec.output(), v);
        for (int i = 0; i < 3 * this->N + 1; ++i) this->dec.push(v);  // and after the ring has wrapped
        EXPECT_EQ(this->dec.output(), v);
    }
}

TYPED_TEST(DecimatorTest, AnImpulseReturnsTheTapsInOrder) {
    const double* taps = Traits<TypeParam>::shared();
    this->dec.push(1.0);
    for (int k = 0; k < this->N; ++k) {
        EXPECT_EQ(this->dec.output(), static_cast<float>(taps[k])) << k;
        this->dec.push(0.0);
    }
    EXPECT_EQ(this->dec.output(), 0.0f);
}

// Four or two at once from every write position (the ring's end among them) leave the history single pushes leave.
TYPED_TEST(DecimatorTest, SeveralAtOnceAreSinglePushes) {
    TypeParam one;
    one.build();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n = 0; n < 2 * this->N; ++n) {
        const float x[4] = {dist(rng), dist(rng), dist(rng), dist(rng)};
        this->dec.pushEach(x);
        for (float v : x) one.push(v);
        ASSERT_EQ(this->dec.writePos, one.writePos) << n;
        ASSERT_EQ(std::memcmp(this->dec.history, one.history, sizeof one.history), 0) << "at position " << one.writePos;
        ASSERT_EQ(this->dec.output(), one.output());
        // And two at once, as the micro filters push their pairs.
        const double pair[2] = {x[0] * 0.5, x[3] * 0.25};
        this->dec.pushEach(pair);
        for (double v : pair) one.push(v);
        ASSERT_EQ(std::memcmp(this->dec.history, one.history, sizeof one.history), 0) << "at position " << one.writePos;
    }
}

TYPED_TEST(DecimatorTest, ClearKeepsTheTaps) {
    double taps[TypeParam::kTaps];
    std::memcpy(taps, this->dec.reversedTaps, sizeof taps);
    for (int i = 0; i < 10; ++i) this->dec.push(i);
    this->dec.clear();
    EXPECT_EQ(this->dec.writePos, 0);
    EXPECT_EQ(this->dec.output(), 0.0f);
    EXPECT_EQ(std::memcmp(taps, this->dec.reversedTaps, sizeof taps), 0);
}

// The fixed multi-accumulator order against a long-double sum: within one float step of it,
// and usually the same float.
TYPED_TEST(DecimatorTest, OutputMatchesAPreciseDotProduct) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> pushed;
    int same = 0, total = 0;
    for (int n = 0; n < 2000; ++n) {
        for (int j = 0; j < this->kFactor; ++j) {
            pushed.push_back(dist(rng));
            this->dec.push(pushed.back());
        }
        long double ref = 0.0L;
        for (int k = 0; k < this->N; ++k) {
            const int idx = static_cast<int>(pushed.size()) - 1 - k;
            if (idx >= 0) ref += static_cast<long double>(Traits<TypeParam>::shared()[k]) * pushed[idx];
        }
        const float y = this->dec.output();
        const float r = static_cast<float>(ref);
        EXPECT_LE(std::fabs(y - r), std::nextafter(std::fabs(r), std::numeric_limits<float>::infinity()) - std::fabs(r)) << n;
        same += y == r;
        ++total;
    }
    EXPECT_GE(same, total * 99 / 100);
}

// Steady-state gain for sines given at the host rate fs, fed at the oversampled rate; the gain is
// the output's RMS times sqrt 2 (frequencies above fs / 2 come out folded below it).
TYPED_TEST(DecimatorTest, FrequencyResponse) {
    struct Case { double hostFraction; double minGain; double maxGain; };
    const Case cases[] = {
        {0.01, 0.9995, 1.0005}, {0.20, 0.9995, 1.0005}, {0.33, 0.99, 1.01},  // pass band
        {0.45, 0.45, 0.55},                                                  // the cutoff: half amplitude
        {0.57, 0.0, 1e-3}, {0.75, 0.0, 3e-4}, {0.95, 0.0, 3e-4},             // folds back below fs / 2
    };
    for (const Case& c : cases) {
        this->dec.clear();
        const double w = 2.0 * kPi * c.hostFraction / this->kFactor;  // radians per oversampled sample
        const int settle = this->N, measure = 8000;
        double energy = 0.0;
        int m = 0;
        for (int n = 0; n < settle + measure; ++n) {
            for (int j = 0; j < this->kFactor; ++j, ++m) this->dec.push(std::sin(w * m));
            const double y = this->dec.output();
            if (n >= settle) energy += y * y;
        }
        const double gain = std::sqrt(2.0 * energy / measure);
        ::testing::Test::RecordProperty("gain at " + std::to_string(c.hostFraction), std::to_string(gain));
        EXPECT_GE(gain, c.minGain) << c.hostFraction;
        EXPECT_LE(gain, c.maxGain) << c.hostFraction;
    }
}

TEST(Decimators, SinFactorsAndDelays) {
    EXPECT_EQ(0.225 * kPi, 0.7068583470577035);
    EXPECT_EQ(0.45 * kPi, 1.413716694115407);
    // The largest weight sits at the centre: 47 pushes (11.75 host samples) and 23 pushes (11.5).
    const double* t4 = kv25::decimator4xTaps();
    EXPECT_EQ(t4[47], *std::max_element(t4, t4 + 95));
    const double* t2 = kv25::decimator2xTaps();
    EXPECT_EQ(t2[23], *std::max_element(t2, t2 + 47));
}

template <typename T>
class DecimatorKinds : public testing::Test {};
using DecimatorTypes = testing::Types<kv25::Decimator2x, kv25::Decimator4x>;
TYPED_TEST_SUITE(DecimatorKinds, DecimatorTypes);

TYPED_TEST(DecimatorKinds, StereoEqualsTwoMonoOutputs) {
    TypeParam left, right, twin;
    left.build();
    right.build();
    twin.build();
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int n = 0; n < 300; ++n) {
        const double a = dist(rng), b = dist(rng);
        left.push(a);
        twin.push(a);
        right.push(b);
        if (n % 2) {
            const auto [l, r] = left.outputStereo(right);
            EXPECT_EQ(l, left.output());
            EXPECT_EQ(r, right.output());
            const auto [l2, t2] = left.outputStereo(twin);  // the same samples give the same value
            EXPECT_EQ(l2, t2);
        }
    }
}

}  // namespace

namespace {

// The four-channel decimator against four single ones: every output bit, over a few hundred outputs of
// wide-ranging input (signed zeros, subnormals, large values of both signs), across a clear; on every
// instruction set the processor has.
// The paths: the baseline, 256-bit and 512-bit vectors.
enum class QuadPath { Sse2, Avx2, Avx512 };

class QuadDecimator : public ::testing::TestWithParam<QuadPath> {
protected:
    void SetUp() override {
        if (GetParam() != QuadPath::Sse2 && !kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
        if (GetParam() == QuadPath::Avx512 && !kv25::detail::cpuHasAvx512()) GTEST_SKIP() << "this processor has no AVX-512";
        saved_ = kv25::detail::quadDecimatorPath();
        saved512_ = kv25::detail::quadDecimator512();
        kv25::detail::quadDecimatorPath() = GetParam() == QuadPath::Sse2 ? kv25::detail::SimdPath::Sse2 : kv25::detail::SimdPath::Avx2;
        kv25::detail::quadDecimator512() = GetParam() == QuadPath::Avx512;
    }
    void TearDown() override {
        kv25::detail::quadDecimatorPath() = saved_;
        kv25::detail::quadDecimator512() = saved512_;
    }

private:
    kv25::detail::SimdPath saved_ = kv25::detail::SimdPath::Sse2;
    bool saved512_ = false;
};

TEST_P(QuadDecimator, EachChannelEqualsASingleDecimator) {
    kv25::QuadDecimator4x quad;
    kv25::Decimator4x single[4];
    quad.build();
    for (kv25::Decimator4x& d : single) d.build();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    auto next = [&](int n) {
        switch (n % 9) {
        case 0: return -0.0;
        case 1: return 1e-310 * uniform(rng);
        case 2: return 1e300 * uniform(rng);
        default: return uniform(rng) * std::exp2(std::round(20.0 * uniform(rng)));
        }
    };
    int n = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 300; ++i) {
            for (int k = 0; k < 4; ++k) {
                alignas(16) double x[4];
                for (int c = 0; c < 4; ++c) single[c].push(x[c] = next(n++));
                quad.push(_mm_load_pd(x), _mm_load_pd(x + 2));
            }
            float got[4];
            quad.output(got);
            for (int c = 0; c < 4; ++c) {
                const float want = single[c].output();
                ASSERT_EQ(std::memcmp(&got[c], &want, sizeof want), 0) << "channel " << c << " output " << i;
            }
        }
        quad.clear();
        for (kv25::Decimator4x& d : single) d.clear();
    }
}

// The wide path's double sums equal the baseline's bit for bit (before the float rounding that the test above
// would forgive in the last places).
TEST_P(QuadDecimator, DoubleSumsEqualTheBaselinePath) {
    kv25::QuadDecimator4x quad;
    quad.build();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        quad.push(_mm_set_pd(uniform(rng), uniform(rng) * 1e-3), _mm_set_pd(uniform(rng) * 1e6, uniform(rng)));
        __m128d a01, a23, b01, b23;
        quad.outputPairs(a01, a23);
        quad.outputPairsSse2(b01, b23);
        alignas(16) double a[4], b[4];
        _mm_store_pd(a, a01);
        _mm_store_pd(a + 2, a23);
        _mm_store_pd(b, b01);
        _mm_store_pd(b + 2, b23);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "output " << i;
    }
}

// Two decimators in one pass give each one's own double sums, whatever the other holds.
TEST_P(QuadDecimator, StereoPassEqualsEachDecimatorAlone) {
    kv25::QuadDecimator4x left, right;
    left.build();
    right.build();
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        left.push(_mm_set_pd(uniform(rng), uniform(rng) * 1e-3), _mm_set_pd(uniform(rng) * 1e6, -0.0));
        right.push(_mm_set_pd(uniform(rng) * 1e-300, uniform(rng)), _mm_set_pd(uniform(rng), uniform(rng) * 1e9));
        if (i % 7 == 0) right.push(_mm_set1_pd(uniform(rng)), _mm_set1_pd(uniform(rng)));  // the rings drift apart
        __m128d got[4], want[4];
        left.outputPairsStereo(right, got[0], got[1], got[2], got[3]);
        left.outputPairs(want[0], want[1]);
        right.outputPairs(want[2], want[3]);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "output " << i;
    }
}

// Up to eight decimators in passes over the shared taps (a short last pass included) give each one's own double
// sums, the rings at different positions and holding different signals.
TEST_P(QuadDecimator, SeveralInOnePassEqualEachAlone) {
    constexpr int kMost = 8;
    kv25::QuadDecimator4x d[kMost];
    for (kv25::QuadDecimator4x& q : d) q.build();
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const kv25::detail::QuadDecimatorCore<95>* all[kMost];
    for (int c = 0; c < kMost; ++c) all[c] = &d[c];
    for (int i = 0; i < 600; ++i) {
        for (int c = 0; c < kMost; ++c) {
            const double scale = std::exp2(8.0 * c - 30.0);
            // Decimator c takes an extra row every c + 2 outputs, so the rings drift apart.
            for (int k = 0; k < (i % (c + 2) == 0 ? 5 : 4); ++k)
                d[c].push(_mm_set_pd(scale * uniform(rng), uniform(rng)), _mm_set_pd(-0.0, 1e-300 * uniform(rng)));
        }
        const int count = 1 + i % kMost;
        __m128d got01[kMost], got23[kMost];
        kv25::QuadDecimator4x::outputPairsOf(all, count, got01, got23);
        for (int c = 0; c < count; ++c) {
            __m128d want[2];
            d[c].outputPairsSse2(want[0], want[1]);
            const __m128d got[2] = {got01[c], got23[c]};
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "decimator " << c << " of " << count << ", output " << i;
        }
    }
}

std::string quadPathName(const testing::TestParamInfo<QuadPath>& info) {
    return info.param == QuadPath::Sse2 ? "Sse2" : info.param == QuadPath::Avx2 ? "Avx2" : "Avx512";
}

INSTANTIATE_TEST_SUITE_P(Paths, QuadDecimator, ::testing::Values(QuadPath::Sse2, QuadPath::Avx2, QuadPath::Avx512),
                         quadPathName);

}  // namespace
