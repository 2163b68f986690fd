// Test signals and measurements shared by the effect unit tests: stereo buffers, noise, sines, spectral peaks.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <random>
#include <vector>

namespace kv25test {

// FNV-1a over the bits of samples: a pin of a whole output folds every sample in with hashSample.
inline constexpr uint64_t kHashSeed = 1469598103934665603ull;
inline void hashSample(uint64_t& hash, float v) {
    hash ^= std::bit_cast<uint32_t>(v);
    hash *= 1099511628211ull;
}

// A sample rate and the high-quality flag, for suites that run a unit over several rates.
struct RateCase {
    double rate;
    bool hq;
};

inline void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << (c.hq ? " Hz, high quality" : " Hz"); }

inline std::string rateCaseName(const RateCase& c) { return std::to_string(static_cast<int>(c.rate)) + (c.hq ? "_hq" : "_lq"); }

// The rate cases of the unit suites: 44.1, 48 and 96 kHz, each with and without high quality.
inline const RateCase kRateCases[] = {{44100.0, false}, {44100.0, true}, {48000.0, false},
                                      {48000.0, true},  {96000.0, false}, {96000.0, true}};

struct Stereo {
    std::vector<float> left, right;
    Stereo() = default;
    explicit Stereo(std::size_t n) : left(n, 0.0f), right(n, 0.0f) {}
    std::size_t size() const { return left.size(); }
};

inline Stereo noise(int n, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Stereo s(n);
    for (int i = 0; i < n; ++i) {
        s.left[i] = dist(rng);
        s.right[i] = dist(rng);
    }
    return s;
}

// The same sine on both channels, the right one a quarter period later.
inline Stereo sine(int n, double rate, double hz, float amplitude) {
    Stereo s(n);
    const double w = 2.0 * 3.141592653589793 * hz / rate;
    for (int i = 0; i < n; ++i) {
        s.left[i] = amplitude * static_cast<float>(std::sin(w * i));
        s.right[i] = amplitude * static_cast<float>(std::cos(w * i));
    }
    return s;
}

inline bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
    return true;
}

inline bool bitEqual(const Stereo& a, const Stereo& b) { return bitEqual(a.left, b.left) && bitEqual(a.right, b.right); }

// Power of x[start, start + window.size()) at hz through the given window (Goertzel).
inline double tonePower(const std::vector<float>& x, int start, const std::vector<double>& window, double rate, double hz) {
    const double coeff = 2.0 * std::cos(2.0 * 3.141592653589793 * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < window.size(); ++i) {
        const double s0 = x[start + i] * window[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Frequency of the strongest tone within +-20 % of around, to 0.05 % of around (Hann window).
inline double peakFrequency(const std::vector<float>& x, int start, int count, double rate, double around) {
    std::vector<double> hann(count);
    for (int i = 0; i < count; ++i) hann[i] = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * i / (count - 1));
    auto search = [&](double from, double to, double step) {
        double best = -1.0, bestHz = from;
        for (double hz = from; hz <= to; hz += step) {
            const double p = tonePower(x, start, hann, rate, hz);
            if (p > best) best = p, bestHz = hz;
        }
        return bestHz;
    };
    const double coarse = search(around * 0.8, around * 1.2, around * 0.005);
    return search(coarse - around * 0.005, coarse + around * 0.005, around * 0.0005);
}

}  // namespace kv25test
