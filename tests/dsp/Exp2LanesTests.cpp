// The bounded four-lane 2^x against the scalar one, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/CurveTables.h"
#include "dsp/Exp2Lanes.h"
#include "dsp/SimdPath.h"

namespace {

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

[[gnu::target("avx2")]] void boundedQuad(const double* x, double* y) {
    _mm256_storeu_pd(y, kv25::fastExp2BoundedQuad(_mm256_loadu_pd(x)));
}

// A dense sweep of the whole bounded range: integers (where the floor and the scale change), segment edges and their
// neighbours, values inside segments, both zeros and the ends; lanes drawn from far apart in the sweep, and a NaN
// in one lane, which sends the other three through the scalar form too.
TEST(Exp2Lanes, BoundedQuadEqualsTheScalarLaneByLane) {
    if (!kv25::detail::cpuHasAvx2()) GTEST_SKIP() << "no AVX2";
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> xs;
    for (int k = -64 * 256; k <= 64 * 256; ++k) {
        const double x = k / 256.0;
        xs.push_back(x);
        if (k > -64 * 256) xs.push_back(std::nextafter(x, -kInf));
        if (k < 64 * 256) xs.insert(xs.end(), {std::nextafter(x, kInf), x + 0.3 / 256.0});
    }
    xs.insert(xs.end(), {-0.0, 1e-300, -1e-300});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t a = 0; a < xs.size(); ++a) {
        double in[4] = {xs[a], xs[(a * 7919 + 13) % xs.size()], xs[(a * 104729 + 5) % xs.size()], xs[(a * 31 + 1) % xs.size()]};
        if (a % 97 == 0) in[a % 4] = nan;
        alignas(32) double out[4];
        boundedQuad(in, out);
        for (int l = 0; l < 4; ++l) {
            if (std::isnan(in[l])) EXPECT_TRUE(std::isnan(out[l]));
            else ASSERT_EQ(bits(out[l]), bits(kv25::fastExp2(in[l]))) << in[l] << " in lane " << l;
        }
    }
}

}  // namespace
