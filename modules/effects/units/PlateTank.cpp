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

// The output taps, in the order they are summed: the left sum's seven, then the right sum's.
struct OutputTap {
    PlateTank::Line line;
    int length;
};
constexpr OutputTap kOutputTap[PlateTank::kOutputTaps] = {
    {PlateTank::kLong1, 266},  {PlateTank::kLong1, 2974}, {PlateTank::kSecond1, 1913}, {PlateTank::kEnd1, 1996},
    {PlateTank::kLong0, 1990}, {PlateTank::kSecond0, 187}, {PlateTank::kEnd0, 1066},
    {PlateTank::kLong0, 353},  {PlateTank::kLong0, 3627}, {PlateTank::kSecond0, 1228}, {PlateTank::kEnd0, 2673},
    {PlateTank::kLong1, 2111}, {PlateTank::kSecond1, 335}, {PlateTank::kEnd1, 121},
};

// A fixed tap of n design samples as the whole delay a linear read of floor(n x scale) takes: clamped to
// 1..length - 3 as that read clamps it.
int32_t wholeDelay(const DelayLine& line, int n, double scale) noexcept {
    const double d = std::floor(static_cast<double>(n) * scale);
    const double hi = static_cast<double>(line.length() - 3);
    return saturatingTrunc(d > hi ? hi : (d < 1.0 ? 1.0 : d));
}

// The linear read at a whole delay, term for term: with the fraction 0 it still adds (next - y0) x 0, which
// keeps a non-finite neighbour's and a negative zero's effect on the sum.
inline float readWhole(const DelayLine& line, int32_t d) noexcept {
    const float y0 = line.tap(d);
    return y0 + (line.tap(d + 1) - y0) * 0.0f;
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

    const double scale = tank.delayScale;
    const auto& line = tank.lines;
    for (int i = 0; i < 4; ++i)
        tank.diffuserTaps[static_cast<std::size_t>(i)] =
            wholeDelay(line[static_cast<std::size_t>(PlateTank::kDiffuser1 + i)], kDiffuserLength[i], scale);
    tank.endTaps = {wholeDelay(line[PlateTank::kEnd1], kBranch[1].endTap, scale),
                    wholeDelay(line[PlateTank::kEnd0], kBranch[0].endTap, scale)};
    for (std::size_t j = 0; j < 2; ++j) {
        tank.longTaps[j] = wholeDelay(line[PlateTank::kLong0 + j], kBranch[j].longDelay, scale);
        tank.secondTaps[j] = wholeDelay(line[PlateTank::kSecond0 + j], kBranch[j].second, scale);
        tank.modulatedBase[j] =
            std::floor((static_cast<double>(kBranch[j].modulated) + static_cast<double>(p.modulationBase)) * scale);
    }
    for (int k = 0; k < PlateTank::kOutputTaps; ++k)
        tank.outputTaps[static_cast<std::size_t>(k)] = wholeDelay(line[kOutputTap[k].line], kOutputTap[k].length, scale);
    tank.preDelaySamples = static_cast<double>(p.preDelayMs) * rate / 1000.0;
    tank.modulationSamples = static_cast<double>(p.modulationDepth) * rate;
    tank.lfoStep = kTwoPi * static_cast<double>(p.lfoRateHz) / rate;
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

    // Pre-delay and the input filters.
    const float mono = (left + right) * 0.5f;
    float input = mono;
    if (p.preDelayMs > 0.0f) input = readTankLine(line[PlateTank::kPreDelay], tank.preDelaySamples);
    writeTankLine(line[PlateTank::kPreDelay], mono);
    if (p.lowCutHz > 0.0f) {
        const float h = tank.highpassCoefficient;
        tank.highpassState = flushTiny(tank.highpassState * h + (1.0f - h) * input);
        input -= tank.highpassState;
    }
    const float d = tank.lowpassCoefficient;
    tank.lowpassState = flushTiny(tank.lowpassState * d + (1.0f - d) * input);
    float e = tank.lowpassState;

    for (std::size_t i = 0; i < 4; ++i) {
        DelayLine& diffuser = line[PlateTank::kDiffuser1 + i];
        const float c = kDiffuserCoefficient[i];
        const float g = readWhole(diffuser, tank.diffuserTaps[i]);
        e = flushTiny(e - c * g);
        writeTankLine(diffuser, e);
        e = c * e + g;
    }

    // The figure eight: each branch is fed by the other's end line, both read before either runs.
    const float tail[2] = {readWhole(line[PlateTank::kEnd1], tank.endTaps[0]),
                           readWhole(line[PlateTank::kEnd0], tank.endTaps[1])};
    const double depth = tank.modulationSamples;
    for (std::size_t j = 0; j < 2; ++j) {
        DelayLine& modulated = line[PlateTank::kModulated0 + j];
        DelayLine& longLine = line[PlateTank::kLong0 + j];
        DelayLine& second = line[PlateTank::kSecond0 + j];
        DelayLine& endLine = line[PlateTank::kEnd0 + j];

        float h = e + p.decay * tail[j];
        const double angle = static_cast<double>(p.phaseOffset) + tank.phase[j] +
                             (j == 1 ? static_cast<double>(p.rightPhaseOffset) : 0.0);
        const double delay = std::sin(angle) * depth + tank.modulatedBase[j];
        float m = readTankLine(modulated, delay);
        h = flushTiny(h + kModulatedCoefficient * m);
        writeTankLine(modulated, h);
        m = m - kModulatedCoefficient * h;

        const float t = readWhole(longLine, tank.longTaps[j]);
        writeTankLine(longLine, limitLoop(m));
        float& s = tank.dampingState[j];
        s = flushTiny(p.damping * s + (1.0f - p.damping) * t);

        const float D = readWhole(second, tank.secondTaps[j]);
        const float v = flushTiny(s - kSecondCoefficient * D);
        writeTankLine(second, v);
        writeTankLine(endLine, limitLoop(kSecondCoefficient * v + D));
    }

    auto tap = [&](int k) noexcept {
        return readWhole(line[kOutputTap[k].line], tank.outputTaps[static_cast<std::size_t>(k)]);
    };
    const float a = kOutputGain * (tap(0) + tap(1) - tap(2) + tap(3) - tap(4) - tap(5) - tap(6));
    const float c = kOutputGain * (tap(7) + tap(8) - tap(9) + tap(10) - tap(11) - tap(12) - tap(13));
    const float side = (a - c) * 0.5f * p.width;
    const float mid = (a + c) * 0.5f;
    left = mid + side;
    right = mid - side;

    const double step = tank.lfoStep;
    tank.phase[0] += step;
    tank.phase[1] += step * static_cast<double>(p.secondRateFactor);
    for (double& ph : tank.phase)
        if (ph >= kTwoPi) ph -= kTwoPi;
}

}  // namespace kv25
