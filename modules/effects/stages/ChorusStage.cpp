// Chorus: a quadrature sine sweeps one tap in each line around the base delay; the taps feed back into the lines.
#include "effects/stages/ChorusStage.h"

#include <algorithm>

#include "dsp/Clamp.h"

namespace kv25 {
namespace {
constexpr double kLineSeconds = 0.06;  // 35 ms base + 20 ms depth, with room
constexpr float kRampTime = 0.03f;     // s
}  // namespace

ModulatedDelay::Values ChorusStage::values() const noexcept {
    return {{settings_.rate, settings_.depth, settings_.baseDelay, settings_.feedback, settings_.mix}};
}

void ChorusStage::prepare(double rate, int) { prepareLines(rate, kLineSeconds, kRampTime, values()); }

double ChorusStage::tailSeconds() const noexcept { return feedbackTail(kLineSeconds, settings_.feedback, settings_.baseDelay + settings_.depth); }

void ChorusStage::setParameters(const ChorusSettings& in) noexcept {
    settings_ = in;
    settings_.rate = clampTo(in.rate, 0.01f, 8.0f);
    settings_.depth = clampTo(in.depth, 0.0f, 20.0f);
    settings_.baseDelay = clampTo(in.baseDelay, 1.0f, 35.0f);
    settings_.feedback = clampTo(in.feedback, -0.8f, 0.8f);
    settings_.mix = clampTo(in.mix, 0.0f, 1.0f);
    setTargets(values());
}

void ChorusStage::reset() noexcept { clearLines(values()); }

void ChorusStage::process(float& left, float& right) noexcept {
    if (!settings_.enabled || !isPrepared()) return;
    float own[kSines];
    ownSines(own);
    process(left, right, own);
}

inline void ChorusStage::step(float& left, float& right, const Values& s, const float* given) noexcept {
    const float rate = s.v[0], feedback = s.v[3], mix = s.v[4];
    const float delays[2] = {given[0], given[1]};
    advancePhase(rate);
    // The reads come before the writes, so the shortest delay still reads the past.
    constexpr int kLines[2] = {0, 1};
    float wet[2];
    readDelays(kLines, delays, wet);
    float* const io[2] = {&left, &right};
    for (int ch = 0; ch < 2; ++ch) {
        const float x = *io[ch];
        store(ch, x + feedback * wet[ch]);
        *io[ch] = (1.0f - mix) * x + mix * wet[ch];
    }
    advanceWrite();
}

void ChorusStage::process(float& left, float& right, const float (&sines)[kSines]) noexcept {
    if (!settings_.enabled || !isPrepared()) return;
    const Values& s = advanceSmoothers();
    float delays[2];
    sweptDelays(sines, s.v[1], s.v[2], delays);
    step(left, right, s, delays);
}

void ChorusStage::processRun(float* left, float* right, const double* sines, int stride, int count) noexcept {
    const Values& s = advanceSmoothers();  // at rest: the values stay over the run
    // Two samples' delays to a vector, each lane sweptDelays's steps.
    float delays[2 * kRunMax];
    for (int k = 0; k < count; k += 2) {
        const int next = k + 1 < count ? k + 1 : k;
        const float sweeps[4] = {static_cast<float>(sines[k * stride]), static_cast<float>(sines[k * stride + 1]),
                                 static_cast<float>(sines[next * stride]), static_cast<float>(sines[next * stride + 1])};
        float pair[4];
        sweptDelays(sweeps, s.v[1], s.v[2], pair);
        std::copy_n(pair, 4, delays + 2 * k);
    }
    for (int k = 0; k < count; ++k) step(left[k], right[k], s, delays + 2 * k);
}

}  // namespace kv25
