// Plate reverb tank: line sizes, parameter set-up and the per-sample figure-eight loop.
#include "effects/units/PlateTank.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {
namespace {

constexpr double kDesignRate = 29761.0;  // the rate the tap lengths below are counted at

// Line lengths in seconds (room for the largest size, modulation and base), in line order.
constexpr double kLineSeconds[PlateTank::kLineCount] = {
    0.011065555592890023, 0.027983669903565066, 0.02619609556130506, 0.019684217600215048,
    0.04790178421424011,  0.06296848224186015,  0.2862881623601357,  0.2712214643325157,
    0.1169154934310003,   0.17156419475152043,  0.23949201975740061, 0.2039320587345855,
    0.205};

constexpr int kDiffuserLength[4] = {142, 407, 379, 277};
constexpr float kDiffuserCoefficient[4] = {0.75f, 0.75f, 0.625f, 0.625f};
constexpr float kModulatedCoefficient = 0.7f;
constexpr float kSecondCoefficient = 0.5f;
constexpr float kOutputGain = 0.27f;

struct BranchLengths {
    int modulated, longDelay, second, endTap;  // endTap: where the other branch reads this branch's end line
};
constexpr BranchLengths kBranch[2] = {{672, 4453, 1800, 3720}, {908, 4217, 2656, 3163}};

// Recirculating values this small are silence: without the flush a loop would settle on a cycle of the
// smallest floats (a gain below 1 rounds 1 ulp back to 1 ulp) and never fall exactly silent.
constexpr float kFlush = 1e-30f;
inline float flushTiny(float x) noexcept { return std::fabs(x) < kFlush ? 0.0f : x; }

// The long and end lines are limited: a non-finite value becomes 0, others are clamped to +-32.
inline float limitLoop(float x) noexcept {
    if (!std::isfinite(x)) return 0.0f;
    return flushTiny(std::clamp(x, -32.0f, 32.0f));
}

// Trips of a loop of gain g from full scale (32) down to the flush level.
double tripsToSilence(double g) noexcept {
    if (g <= 0.0) return 1.0;
    return std::ceil(std::log(static_cast<double>(kFlush) / 32.0) / std::log(g)) + 1.0;
}

}  // namespace

void clampPlateTankParameters(PlateTankParameters& p) noexcept {
    constexpr float kPi = 3.14159265358979f;
    p.preDelayMs = clampFiniteOr(p.preDelayMs, 0.0f, 200.0f, 20.0f);
    p.decay = clampFiniteOr(p.decay, 0.0f, 0.925f, 0.46f);
    p.damping = clampFiniteOr(p.damping, 0.0f, 0.9995f, 0.6f);
    p.highCutHz = clampFiniteOr(p.highCutHz, 100.0f, 20000.0f, 15000.0f);
    p.lowCutHz = clampFiniteOr(p.lowCutHz, 0.0f, 10000.0f, 200.0f);
    p.size = clampFiniteOr(p.size, 0.1f, 1.9f, 1.0f);
    p.width = clampFiniteOr(p.width, 0.0f, 1.0f, 1.0f);
    p.modulationDepth = clampFiniteOr(p.modulationDepth, 0.0f, 0.002f, 0.00027f);
    p.lfoRateHz = clampFiniteOr(p.lfoRateHz, 0.0f, 5.0f, 1.0f);
    p.modulationBase = clampFiniteOr(p.modulationBase, -32.0f, 32.0f, 0.0f);
    p.phaseOffset = clampFiniteOr(p.phaseOffset, 0.0f, 2.0f * kPi, 0.0f);
    p.rightPhaseOffset = clampFiniteOr(p.rightPhaseOffset, 0.0f, 2.0f * kPi, kPi / 2.0f);
    p.secondRateFactor = clampFiniteOr(p.secondRateFactor, 0.5f, 2.0f, 1.0f);
}

void setupPlateTank(PlateTank& tank, PlateTankParameters& p) noexcept {
    clampPlateTankParameters(p);
    tank.parameters = p;
    const double rate = tank.sampleRate;
    tank.delayScale = rate / kDesignRate * static_cast<double>(p.size);
    tank.highpassCoefficient = static_cast<float>(std::exp(-kTwoPi * static_cast<double>(p.lowCutHz) / rate));
    const double cut = std::min(static_cast<double>(p.highCutHz), 0.45 * rate);
    tank.lowpassCoefficient = static_cast<float>(std::exp(-kTwoPi * cut / rate));
}

void PlateTank::prepare(double rate, int) {
    sampleRate = std::isfinite(rate) ? std::max(rate, 1000.0) : 48000.0;
    for (int i = 0; i < kLineCount; ++i)
        lines[static_cast<std::size_t>(i)].resize(saturatingTrunc(kLineSeconds[i] * sampleRate) + 32);
    PlateTankParameters stored = parameters;
    setupPlateTank(*this, stored);
    reset();
}

void PlateTank::reset() noexcept {
    for (DelayLine& line : lines) line.clear();
    phase = {};
    dampingState = {};
    lowpassState = highpassState = 0.0f;
}

PlateTankParameters plateTankParametersFrom(const float* v) noexcept {
    constexpr float kDegree = 3.14159265358979f / 180.0f;
    PlateTankParameters p;
    p.preDelayMs = v[0];
    p.decay = v[1] / 100.0f;
    p.damping = v[2] / 100.0f;
    p.highCutHz = v[3];
    p.lowCutHz = v[4];
    p.size = v[5];
    p.width = v[6] / 100.0f;
    p.modulationDepth = v[7] / 1000.0f;
    p.lfoRateHz = v[8];
    p.phaseOffset = v[9] * kDegree;
    p.rightPhaseOffset = v[10] * kDegree;
    p.modulationBase = 29.761f * v[11];  // ms to samples at the design rate
    p.secondRateFactor = v[12];
    return p;
}

double plateTankTailSeconds(const PlateTankParameters& p) noexcept {
    // The loop of the two branches at the decay, each all-pass ringing on its own, and the pre-delay.
    const double scale = static_cast<double>(p.size) / kDesignRate;  // seconds per design sample
    double seconds = 0.001 * p.preDelayMs + static_cast<double>(p.modulationDepth);
    for (int i = 0; i < 4; ++i) seconds += tripsToSilence(kDiffuserCoefficient[i]) * kDiffuserLength[i] * scale;
    double halfLoop = 0.0;
    for (const BranchLengths& b : kBranch) {
        seconds += tripsToSilence(kModulatedCoefficient) * (b.modulated + 32) * scale;
        seconds += tripsToSilence(kSecondCoefficient) * b.second * scale;
        halfLoop = std::max(halfLoop, (b.modulated + 32 + b.longDelay + b.second + b.endTap) * scale);
    }
    return seconds + tripsToSilence(p.decay) * halfLoop;
}

double PlateTank::tailSeconds() const noexcept {
    PlateTankParameters longest;
    longest.preDelayMs = 200.0f;
    longest.decay = 0.925f;
    longest.size = 1.9f;
    longest.modulationDepth = 0.002f;
    return plateTankTailSeconds(longest);
}

void plateTankProcess(PlateTank& tank, float& left, float& right) noexcept {
    std::array<DelayLine, PlateTank::kLineCount>& line = tank.lines;
    const PlateTankParameters& p = tank.parameters;
    const double scale = tank.delayScale;
    auto at = [scale](int n) noexcept { return std::floor(static_cast<double>(n) * scale); };

    // Pre-delay and the input filters.
    const float mono = (left + right) * 0.5f;
    float input = mono;
    if (p.preDelayMs > 0.0f)
        input = readTankLine(line[PlateTank::kPreDelay], static_cast<double>(p.preDelayMs) * tank.sampleRate / 1000.0);
    writeTankLine(line[PlateTank::kPreDelay], mono);
    if (p.lowCutHz > 0.0f) {
        const float h = tank.highpassCoefficient;
        tank.highpassState = flushTiny(tank.highpassState * h + (1.0f - h) * input);
        input -= tank.highpassState;
    }
    const float d = tank.lowpassCoefficient;
    tank.lowpassState = flushTiny(tank.lowpassState * d + (1.0f - d) * input);
    float e = tank.lowpassState;

    for (int i = 0; i < 4; ++i) {
        DelayLine& diffuser = line[static_cast<std::size_t>(PlateTank::kDiffuser1 + i)];
        const float c = kDiffuserCoefficient[i];
        const float g = readTankLine(diffuser, at(kDiffuserLength[i]));
        e = flushTiny(e - c * g);
        writeTankLine(diffuser, e);
        e = c * e + g;
    }

    // The figure eight: each branch is fed by the other's end line, both read before either runs.
    const float tail[2] = {readTankLine(line[PlateTank::kEnd1], at(kBranch[1].endTap)),
                           readTankLine(line[PlateTank::kEnd0], at(kBranch[0].endTap))};
    const double depth = static_cast<double>(p.modulationDepth) * tank.sampleRate;
    for (int j = 0; j < 2; ++j) {
        const BranchLengths& b = kBranch[j];
        DelayLine& modulated = line[static_cast<std::size_t>(PlateTank::kModulated0 + j)];
        DelayLine& longLine = line[static_cast<std::size_t>(PlateTank::kLong0 + j)];
        DelayLine& second = line[static_cast<std::size_t>(PlateTank::kSecond0 + j)];
        DelayLine& endLine = line[static_cast<std::size_t>(PlateTank::kEnd0 + j)];

        float h = e + p.decay * tail[j];
        const double angle = static_cast<double>(p.phaseOffset) + tank.phase[static_cast<std::size_t>(j)] +
                             (j == 1 ? static_cast<double>(p.rightPhaseOffset) : 0.0);
        const double delay = std::sin(angle) * depth +
                             std::floor((static_cast<double>(b.modulated) + static_cast<double>(p.modulationBase)) * scale);
        float m = readTankLine(modulated, delay);
        h = flushTiny(h + kModulatedCoefficient * m);
        writeTankLine(modulated, h);
        m = m - kModulatedCoefficient * h;

        const float t = readTankLine(longLine, at(b.longDelay));
        writeTankLine(longLine, limitLoop(m));
        float& s = tank.dampingState[static_cast<std::size_t>(j)];
        s = flushTiny(p.damping * s + (1.0f - p.damping) * t);

        const float D = readTankLine(second, at(b.second));
        const float v = flushTiny(s - kSecondCoefficient * D);
        writeTankLine(second, v);
        writeTankLine(endLine, limitLoop(kSecondCoefficient * v + D));
    }

    auto tap = [&](PlateTank::Line which, int n) noexcept { return readTankLine(line[which], at(n)); };
    using L = PlateTank;
    const float a = kOutputGain * (tap(L::kLong1, 266) + tap(L::kLong1, 2974) - tap(L::kSecond1, 1913) +
                                   tap(L::kEnd1, 1996) - tap(L::kLong0, 1990) - tap(L::kSecond0, 187) -
                                   tap(L::kEnd0, 1066));
    const float c = kOutputGain * (tap(L::kLong0, 353) + tap(L::kLong0, 3627) - tap(L::kSecond0, 1228) +
                                   tap(L::kEnd0, 2673) - tap(L::kLong1, 2111) - tap(L::kSecond1, 335) -
                                   tap(L::kEnd1, 121));
    const float side = (a - c) * 0.5f * p.width;
    const float mid = (a + c) * 0.5f;
    left = mid + side;
    right = mid - side;

    const double step = kTwoPi * static_cast<double>(p.lfoRateHz) / tank.sampleRate;
    tank.phase[0] += step;
    tank.phase[1] += step * static_cast<double>(p.secondRateFactor);
    for (double& ph : tank.phase)
        if (ph >= kTwoPi) ph -= kTwoPi;
}

}  // namespace kv25
