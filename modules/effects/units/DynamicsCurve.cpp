// Set-up of the drawn-curve three-band unit: Butterworth split sections, curve points, smoothing coefficients.
#include "effects/units/DynamicsCurve.h"

#include <algorithm>
#include <cmath>

namespace kv25 {
namespace {
constexpr float kButterworthQ = 0.70710677f;

float finiteOr(float x, float fallback) noexcept { return std::isfinite(x) ? x : fallback; }
}  // namespace

void DynamicsCurveUnit::prepare(double rate, int) noexcept {
    sampleRate = rate >= 1.0 ? rate : 1.0;  // a NaN rate gives 1
    envelopeSlow = static_cast<float>(std::exp(-1.0 / (0.01 * sampleRate)));
    envelopeFast = static_cast<float>(std::exp(-1.0 / (0.001 * sampleRate)));
    reset();
}

void DynamicsCurveUnit::reset() noexcept {
    for (StereoBiquad& s : sections) s.clear();
    power = {};
    gain = {};
}

void setupDynamicsCurve(DynamicsCurveUnit& unit, float lowSplit, float highSplit, float attackMs, float releaseMs,
                        const float* points) noexcept {
    const double rate = unit.sampleRate;
    const float lowMax = static_cast<float>(0.1 * rate);
    const float low = std::clamp(finiteOr(lowSplit, 20.0f), 20.0f, std::max(20.0f, lowMax));
    const float highMin = 1.2f * low;
    const float high = std::clamp(finiteOr(highSplit, highMin), highMin, std::max(highMin, static_cast<float>(0.4 * rate)));
    if (low != unit.lowSplit || high != unit.highSplit) {
        unit.lowSplit = low;
        unit.highSplit = high;
        for (int i = 0; i < 12; ++i) {
            const bool lowPass = (i % 4) < 2;
            designBiquadSection(unit.sections[static_cast<std::size_t>(i)], rate, lowPass ? kBiquadLowPass : kBiquadHighPass,
                                i < 4 ? low : high, 0.0f, kButterworthQ);
        }
    }
    for (std::size_t i = 0; i < unit.points.size(); ++i) unit.points[i] = finiteOr(points[i], 0.0f);
    const double attack = std::max(static_cast<double>(finiteOr(attackMs, 0.1f)), 0.1) * rate * 0.001;  // samples
    const double release = std::max(static_cast<double>(finiteOr(releaseMs, 0.1f)), 0.1) * rate * 0.001;
    unit.attack = static_cast<float>(std::exp(-1.0 / attack));
    unit.release = static_cast<float>(std::exp(-1.0 / release));
    unit.optionAttack = static_cast<float>(std::exp(-6.0 / attack));
    unit.optionRelease = static_cast<float>(std::exp(-0.5 / release));
}

}  // namespace kv25
