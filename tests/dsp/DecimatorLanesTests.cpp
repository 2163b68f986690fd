// Several decimators' outputs in one pass against each decimator's own output, bit for bit, on every path the
// processor has: every count of windows (the fours and the rest), write positions of their own, histories of noise,
// of huge and tiny values, and of signed zeros (where a sum's sign alone tells two orders apart).
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "dsp/DecimatorLanes.h"

namespace {

using kv25::detail::SimdPath;

struct Path {
    SimdPath path;
    bool wide;
    const char* name;
};

class DecimatorLanes : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam().path == SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
        if (GetParam().wide && !kv25::detail::cpuHasAvx512()) GTEST_SKIP() << "no AVX-512 here";
        savedPath_ = kv25::detail::decimatorLanePath();
        savedWide_ = kv25::detail::decimatorLanes512();
        kv25::detail::decimatorLanePath() = GetParam().path;
        kv25::detail::decimatorLanes512() = GetParam().wide;
    }
    void TearDown() override {
        kv25::detail::decimatorLanePath() = savedPath_;
        kv25::detail::decimatorLanes512() = savedWide_;
    }

    template <class D>
    void compare(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        constexpr int kMax = 11;
        std::vector<D> d(kMax);
        for (D& one : d) one.build();
        for (int sample = 0; sample < 300; ++sample) {
            for (int c = 0; c < kMax; ++c) {
                // Each window its own mix; a few pushes apart, so the write positions differ.
                const int kind = (c + sample / 60) % 4;
                double x = unit(rng);
                if (kind == 1) x *= 1e200;
                if (kind == 2) x *= 1e-300;
                if (kind == 3) x = (rng() & 1) ? 0.0 : -0.0;
                for (int p = 0; p <= (c == 3 && sample % 7 == 0 ? 1 : 0); ++p) d[static_cast<size_t>(c)].push(x);
            }
            for (int count = 1; count <= kMax; ++count) {
                const kv25::detail::DecimatorCore<D::kTaps>* windows[kMax];
                for (int c = 0; c < count; ++c) windows[c] = &d[static_cast<size_t>(c)];
                float out[kMax];
                kv25::decimatorOutputs<D::kTaps>(windows, count, out);
                for (int c = 0; c < count; ++c)
                    ASSERT_EQ(std::bit_cast<uint32_t>(d[static_cast<size_t>(c)].output()), std::bit_cast<uint32_t>(out[c]))
                        << D::kTaps << " taps, window " << c << " of " << count << ", sample " << sample;
            }
        }
    }

private:
    SimdPath savedPath_ = SimdPath::Sse2;
    bool savedWide_ = false;
};

TEST_P(DecimatorLanes, EveryCountGivesEachDecimatorsOwnOutput) {
    compare<kv25::Decimator4x>(1);
    compare<kv25::Decimator2x>(2);
}

INSTANTIATE_TEST_SUITE_P(Paths, DecimatorLanes,
                         testing::Values(Path{SimdPath::Sse2, false, "Sse2"}, Path{SimdPath::Avx2, false, "Avx2"},
                                         Path{SimdPath::Avx2, true, "Avx512"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
