// Dimension: taps at four quarter-cycle LFO phases, crossed between the lines, summed to mid and a widened side.
#include "effects/stages/DimensionStage.h"

#include <algorithm>

#include "dsp/Clamp.h"

namespace kv25 {
namespace {
constexpr double kLineSeconds = 0.05;  // 30 ms base + 6 ms depth, with room
constexpr float kRampTime = 0.04f;     // s
}  // namespace

ModulatedDelay::Values DimensionStage::values() const noexcept {
    return {{settings_.rate, settings_.depth, settings_.baseDelay, settings_.width, settings_.mix}};
}

void DimensionStage::prepare(double rate, int) { prepareLines(rate, kLineSeconds, kRampTime, values()); }

double DimensionStage::tailSeconds() const noexcept { return feedbackTail(kLineSeconds, 0.0f, 0.0f); }

void DimensionStage::setParameters(const DimensionSettings& in) noexcept {
    settings_ = in;
    settings_.rate = clampTo(in.rate, 0.03f, 2.0f);
    settings_.depth = clampTo(in.depth, 0.0f, 6.0f);
    settings_.baseDelay = clampTo(in.baseDelay, 6.0f, 30.0f);
    settings_.width = clampTo(in.width, 0.0f, 1.0f);
    settings_.mix = clampTo(in.mix, 0.0f, 1.0f);
    setTargets(values());
}

void DimensionStage::reset() noexcept { clearLines(values()); }

void DimensionStage::process(float& left, float& right) noexcept {
    if (!settings_.enabled || !isPrepared()) return;
    float own[kSines];
    ownSines(own);
    process(left, right, own);
}

inline void DimensionStage::step(float& left, float& right, const Values& s, const float* given) noexcept {
    const float rate = s.v[0], width = s.v[3], mix = s.v[4];
    const float delays[4] = {given[0], given[1], given[2], given[3]};
    advancePhase(rate);
    // A and D from the left line, B and C from the right one.
    constexpr int kLines[4] = {0, 1, 1, 0};
    float taps[4];
    readDelays(kLines, delays, taps);
    const float a0 = taps[0], b2 = taps[1], c1 = taps[2], d3 = taps[3];
    store(0, left);
    store(1, right);
    advanceWrite();
    const float a = (a0 + b2) * 0.5f;
    const float c = (c1 + d3) * 0.5f;
    const float mid = (a + c) * 0.5f;
    const float side = (a - c) * 0.5f * (width * 1.3f + 0.35f);  // width 0..1 widens by 0.35..1.65
    left = (1.0f - mix) * left + mix * (mid + side);
    right = (1.0f - mix) * right + mix * (mid - side);
}

void DimensionStage::process(float& left, float& right, const float (&sines)[kSines]) noexcept {
    if (!settings_.enabled || !isPrepared()) return;
    const Values& s = advanceSmoothers();
    const float sweep[4] = {sines[0], -sines[0], sines[1], -sines[1]};  // in the order of the reads below
    float delays[4];
    sweptDelays(sweep, s.v[1], s.v[2], delays);
    step(left, right, s, delays);
}

void DimensionStage::processRun(float* left, float* right, const double* sines, int stride, int count) noexcept {
    const Values& s = advanceSmoothers();  // at rest: the values stay over the run
    float delays[4 * kRunMax];
    for (int k = 0; k < count; ++k) {
        const float a = static_cast<float>(sines[k * stride]), c = static_cast<float>(sines[k * stride + 1]);
        const float sweep[4] = {a, -a, c, -c};
        float four[4];
        sweptDelays(sweep, s.v[1], s.v[2], four);
        std::copy_n(four, 4, delays + 4 * k);
    }
    for (int k = 0; k < count; ++k) step(left[k], right[k], s, delays + 4 * k);
}

}  // namespace kv25
