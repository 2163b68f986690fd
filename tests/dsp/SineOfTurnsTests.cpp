// The vector sines, full and quick: within one unit in the last place of the maths library's sine (the quick one
// within four, and within one of the full one), and each the same bits whether taken four or eight at a time on any
// instruction set or one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/Numeric.h"
#include "dsp/SineOfTurns.h"

namespace {

// Phases over the whole turn: random ones, the quadrant edges and their neighbours, and the ends of [0, 1).
std::vector<double> phases() {
    std::vector<double> p;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int i = 0; i < 200000; ++i) p.push_back(uniform(rng));
    for (double edge : {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0})
        for (double q = edge, k = 0; k < 8; ++k) {
            if (q >= 0.0 && q < 1.0) p.push_back(q);
            q = std::nextafter(q, k < 4 ? 2.0 : -1.0);
        }
    p.push_back(1e-300);
    p.push_back(std::nextafter(1.0, 0.0));
    while (p.size() % 8 != 0) p.push_back(0.3);
    return p;
}

// One form of the sine: its one, four, eight and many at a time.
struct SineForm {
    const char* name;
    double (*one)(double);
    void (*four)(const double*, double*);
    void (*eight)(const double*, double*);
    void (*many)(const double*, double*, int);
};

constexpr SineForm kForms[] = {
    {"full", kv25::sineOfTurns, kv25::sineOfTurns4, kv25::sineOfTurns8, kv25::sineOfTurnsMany},
    {"quick", kv25::quickSineOfTurns, kv25::quickSineOfTurns4, kv25::quickSineOfTurns8, kv25::quickSineOfTurnsMany},
};

// The largest distance of got(p) from want(p) over the phases, in units in the last place of want.
template <class Got, class Want>
double worstUlps(Got got, Want want) {
    double worst = 0.0;
    for (double p : phases()) {
        const double w = want(p);
        const double ulp = std::nextafter(std::fabs(w), 2.0) - std::fabs(w);
        worst = std::max(worst, std::fabs(got(p) - w) / ulp);
    }
    return worst;
}

TEST(SineOfTurns, StaysWithinOneUlpOfTheLibrarySineAndTheQuickOneWithinFour) {
    auto library = [](double p) { return std::sin(kv25::kTwoPi * p); };
    EXPECT_LE(worstUlps(kv25::sineOfTurns, library), 1.0);
    EXPECT_LE(worstUlps(kv25::quickSineOfTurns, library), 4.0);
    EXPECT_LE(worstUlps(kv25::quickSineOfTurns, kv25::sineOfTurns), 2.0);
    // Not one form under two names.
    EXPECT_GT(worstUlps(kv25::quickSineOfTurns, kv25::sineOfTurns), 0.0);
}

class SinePaths : public ::testing::TestWithParam<kv25::detail::SimdPath> {
protected:
    void SetUp() override {
        if (GetParam() == kv25::detail::SimdPath::Avx2 && !kv25::detail::cpuHasAvx2())
            GTEST_SKIP() << "this processor has no AVX2";
        saved_ = kv25::detail::sinePath();
        kv25::detail::sinePath() = GetParam();
    }
    void TearDown() override { kv25::detail::sinePath() = saved_; }

private:
    kv25::detail::SimdPath saved_ = kv25::detail::SimdPath::Sse2;
};

TEST_P(SinePaths, FourAtATimeEqualOneAtATime) {
    const std::vector<double> p = phases();
    for (const SineForm& form : kForms) {
        SCOPED_TRACE(form.name);
        for (size_t i = 0; i < p.size(); i += 4) {
            double y[4];
            form.four(&p[i], y);
            for (int n = 0; n < 4; ++n) {
                const double one = form.one(p[i + static_cast<size_t>(n)]);
                ASSERT_EQ(std::memcmp(&y[n], &one, sizeof one), 0) << "phase " << p[i + static_cast<size_t>(n)];
            }
        }
    }
}

// Eight at a time, in one 512-bit vector (where the processor has one) and as two fours; a long run in one call.
TEST_P(SinePaths, EightAtATimeEqualOneAtATime) {
    const bool saved = kv25::detail::sine512();
    for (bool wide : {false, true}) {
        if (wide && !(GetParam() == kv25::detail::SimdPath::Avx2 && kv25::detail::cpuHasAvx512())) continue;
        kv25::detail::sine512() = wide;
        const std::vector<double> p = phases();
        for (const SineForm& form : kForms) {
            SCOPED_TRACE(form.name);
            for (size_t i = 0; i < p.size(); i += 8) {
                double y[8];
                form.eight(&p[i], y);
                for (int n = 0; n < 8; ++n) {
                    const double one = form.one(p[i + static_cast<size_t>(n)]);
                    ASSERT_EQ(std::memcmp(&y[n], &one, sizeof one), 0) << "phase " << p[i + static_cast<size_t>(n)] << (wide ? " (512-bit)" : "");
                }
            }
            // The whole table in one call.
            std::vector<double> many(p.size());
            form.many(p.data(), many.data(), static_cast<int>(p.size()));
            for (size_t i = 0; i < p.size(); ++i) {
                const double one = form.one(p[i]);
                ASSERT_EQ(std::memcmp(&many[i], &one, sizeof one), 0) << "phase " << p[i] << (wide ? " (512-bit, many)" : " (many)");
            }
        }
    }
    kv25::detail::sine512() = saved;
}

INSTANTIATE_TEST_SUITE_P(Paths, SinePaths, ::testing::Values(kv25::detail::SimdPath::Sse2, kv25::detail::SimdPath::Avx2));

}  // namespace
