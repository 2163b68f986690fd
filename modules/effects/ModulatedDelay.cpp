// Delay lines, LFO phase and smoothed settings shared by the chorus and dimension stages.
#include "effects/ModulatedDelay.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {
namespace {
constexpr double kTwoPi = 6.283185307179586;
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
}

void ModulatedDelay::clearLines(const Values& settings) noexcept {
    for (std::vector<float>& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    writeIndex_ = 0;
    phase_ = 0.0;
    for (int i = 0; i < kSettings; ++i) smoothers_[i].jumpTo(settings.v[i]);
}

void ModulatedDelay::setTargets(const Values& settings) noexcept {
    for (int i = 0; i < kSettings; ++i) smoothers_[i].setTarget(settings.v[i]);
}

ModulatedDelay::Values ModulatedDelay::advanceSmoothers() noexcept {
    Values out;
    for (int i = 0; i < kSettings; ++i) out.v[i] = smoothers_[i].advance();
    return out;
}

float ModulatedDelay::lfo(double offset) const noexcept {
    // The phase is in [0, 1) and the offset too, so one subtraction is the exact fmod.
    double x = phase_ + offset;
    if (x >= 1.0) x -= 1.0;
    return static_cast<float>(std::sin(kTwoPi * x));
}

void ModulatedDelay::advancePhase(float rate) noexcept {
    double next = phase_ + static_cast<double>(rate) / sampleRate_;
    if (next >= 1.0) next -= std::floor(next);
    // A NaN rate holds the LFO where it is; a NaN phase would stall it for good.
    if (next >= 0.0) phase_ = next;
}

float ModulatedDelay::delaySamples(float depth, float lfoValue, float base) const noexcept {
    const float ms = depth * lfoValue + base;
    return static_cast<float>(static_cast<double>(ms > 0.5f ? ms : 0.5f) * msToSamples_);
}

float ModulatedDelay::readDelay(const std::vector<float>& line, float delay) const noexcept {
    if (line.empty()) return 0.0f;
    const float length = static_cast<float>(line.size());
    float pos = static_cast<float>(writeIndex_) - delay;
    while (pos < 0.0f) pos += length;
    while (pos >= length) pos -= length;
    const int32_t i = saturatingTrunc(pos);
    const float frac = pos - static_cast<float>(i);
    const std::size_t next = static_cast<std::size_t>(i) + 1 == line.size() ? 0 : static_cast<std::size_t>(i) + 1;
    return line[static_cast<std::size_t>(i)] + (line[next] - line[static_cast<std::size_t>(i)]) * frac;
}

void ModulatedDelay::store(int channel, float x) noexcept {
    lines_[channel][static_cast<std::size_t>(writeIndex_)] = guardSample(x);
}

void ModulatedDelay::advanceWrite() noexcept {
    if (++writeIndex_ == static_cast<int32_t>(lines_[0].size())) writeIndex_ = 0;
}

}  // namespace kv25
