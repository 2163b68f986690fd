// Renders held against files taken from an earlier form of the code: later forms may add in another order or
// take a maths value from another deterministic library, and stay within a tiny share of the signal's peak.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "UnitTestSignals.h"

namespace kv25test {

// One block of `block` samples in every `keepEvery` of a render, interleaved left/right.
inline std::vector<float> keptBlocks(const Stereo& out, std::size_t block, std::size_t keepEvery) {
    std::vector<float> kept;
    for (std::size_t b = 0; b * block < out.size(); b += keepEvery)
        for (std::size_t i = b * block; i < (b + 1) * block && i < out.size(); ++i) {
            kept.push_back(out.left[i]);
            kept.push_back(out.right[i]);
        }
    return kept;
}

// With `write` set, stores the render at path (only from code whose output is to become the reference).
// Otherwise checks it against the file there: every value finite, the reference a real signal (peak above
// 0.05), no value further from it than 1e-6 of that peak, and the last `tail` values still above 1e-3 of the
// peak, so the comparison covers the recirculating tail and not only the attack.
inline void expectNearReference(const std::vector<float>& now, const std::string& path, bool write, const char* name,
                                std::size_t tail) {
    if (write) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size() * sizeof(float)));
        return;
    }
    std::vector<float> before(now.size());
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(before.data()), static_cast<std::streamsize>(before.size() * sizeof(float))))
        << path;
    double peak = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        ASSERT_TRUE(std::isfinite(now[i])) << name << " " << i;
        peak = std::max(peak, std::fabs(static_cast<double>(before[i])));
        worst = std::max(worst, std::fabs(static_cast<double>(now[i]) - before[i]));
    }
    EXPECT_GT(peak, 0.05) << name;  // a real signal, not silence
    EXPECT_LE(worst, 1e-6 * peak) << name << ": peak " << peak;
    double last = 0.0;
    for (std::size_t i = now.size() - tail; i < now.size(); ++i) last = std::max(last, std::fabs(static_cast<double>(now[i])));
    EXPECT_GT(last, 1e-3 * peak) << name;
}

}  // namespace kv25test
