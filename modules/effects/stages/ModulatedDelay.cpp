// Delay lines, LFO phase and smoothed settings shared by the chorus and dimension stages.
#include "effects/stages/ModulatedDelay.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"

namespace kv25 {
namespace {
// Hz: the highest rate the stages are built for; a larger (or infinite) one would size lines without bound.
constexpr double kHighestRate = 384000.0;
}  // namespace

void ModulatedDelay::prepareLines(double rate, double lineSeconds, float rampTime, const Values& settings) {
    sampleRate_ = rate >= 1.0 ? std::min(rate, kHighestRate) : 1.0;  // a NaN rate gives 1
    msToSamples_ = sampleRate_ * 0.001;
    const int32_t length = 8 + saturatingTrunc(lineSeconds * sampleRate_);
    for (std::vector<float>& line : lines_) line.assign(static_cast<std::size_t>(length), 0.0f);
    for (RampSmoother& s : smoothers_) s.setRate(sampleRate_, rampTime);
    writeIndex_ = 0;
    phase_ = 0.0;
    for (int i = 0; i < kSettings; ++i) smoothers_[i].jumpTo(settings.v[i]);
    smoothersAtRest_ = false;
}

double ModulatedDelay::feedbackTail(double lineSeconds, float feedback, float loopMs) noexcept {
    const double g = std::fabs(static_cast<double>(feedback));
    if (!(g > 0.0)) return lineSeconds;
    if (g >= 1.0) return std::numeric_limits<double>::infinity();
    const double passes = std::ceil(std::log(32.0 / 1.17549435e-38) / -std::log(g));  // to the smallest normal float
    return lineSeconds + passes * static_cast<double>(loopMs) * 0.001;
}

void ModulatedDelay::clearLines(const Values& settings) noexcept {
    for (std::vector<float>& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    writeIndex_ = 0;
    phase_ = 0.0;
    for (int i = 0; i < kSettings; ++i) smoothers_[i].jumpTo(settings.v[i]);
    smoothersAtRest_ = false;
}

void ModulatedDelay::setTargets(const Values& settings) noexcept {
    for (int i = 0; i < kSettings; ++i) smoothers_[i].setTarget(settings.v[i]);
    smoothersAtRest_ = false;
}

}  // namespace kv25
