// Output stage: nothing non-finite or over range leaves the instrument; the enhanced mode colours the sum.
#include "audio/PlusOutput.h"
#include "parameters/ModulePins.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/Numeric.h"

namespace {

constexpr float kMaxMagnitude = 16.0f;     // anything larger is a fault, not a signal
constexpr double kHoldSeconds = 0.02;      // clean input before the fade-in starts
constexpr double kFadeSeconds = 0.005;     // length of the linear fade-in
constexpr double kCrossfadeSeconds = 0.01;  // from the last output into the new preset
constexpr double kSmoothingSeconds = 0.012;  // one-pole time constant of warmth, width and trim
constexpr double kDcCornerHz = 8.0;
constexpr float kAudiblePeak = 1e-5f;      // below this a preset change needs no crossfade
constexpr float kPeakFall = 0.999f;        // per sample
constexpr float kFlushPeak = 1e-25f;
constexpr float kFlushSmoothed = 1e-25f;  // a smoothed control this close to its target has arrived
constexpr double kDriveLimit = 40.0;       // tanh is flat long before; keeps the saturator's argument finite

inline bool inRange(float x) noexcept { return std::fabs(x) <= kMaxMagnitude; }  // false for NaN
inline bool inRange(double x) noexcept { return std::fabs(x) <= kMaxMagnitude; }

// Clamps into [lo, hi]; a NaN control counts as its resting value, so it cannot poison the smoothed state.
inline float controlTarget(float x, float lo, float hi, float rest) noexcept {
    return std::isnan(x) ? rest : std::clamp(x, lo, hi);
}

}  // namespace

PlusOutput::PlusOutput() {
    registerPin(kv25::pinId(kv25::outputModule, "Left"), &left_);
    registerPin(kv25::pinId(kv25::outputModule, "Right"), &right_);
    registerPin(kv25::pinId(kv25::outputModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::outputModule, "Warmth"), &warmth_);
    registerPin(kv25::pinId(kv25::outputModule, "Width"), &width_);
    registerPin(kv25::pinId(kv25::outputModule, "Trim"), &trim_);
    registerPin(kv25::pinId(kv25::outputModule, "Left out"), &leftOut_);
    registerPin(kv25::pinId(kv25::outputModule, "Right out"), &rightOut_);
    registerPin(kv25::pinId(kv25::outputModule, "Preset reset"), &presetReset_);
    registerPin(kv25::pinId(kv25::outputModule, "Circuit fault"), &circuitFault_);
}

void PlusOutput::clearSaturators() noexcept {
    for (auto& s : saturator_) s.clear();
}

void PlusOutput::updatePins() {
    if (!prepared_) {
        const double sr = hostSampleRate();
        holdLength_ = std::max(kv25::saturatingTrunc(std::ceil(sr * kHoldSeconds)), 1);
        fadeStep_ = static_cast<float>(1.0 / std::max(sr * kFadeSeconds, 1.0));
        holdCount_ = 0;
        faultGain_ = 1.0f;
        prepared_ = true;
    }
    const bool presetChanged = presetReset_.getValue() != lastPresetReset_;
    const bool enhancedUpdated = enhanced_.isUpdated();
    if (presetChanged || enhancedUpdated) {
        // A new sound or engine cancels a running mute at once.
        holdCount_ = 0;
        faultGain_ = 1.0f;
        if (circuitFault_.getValue() != 0) circuitFault_ = 0;
        clearSaturators();
    }
    if (presetChanged || (smoothersPrimed_ && enhancedUpdated)) {
        lastPresetReset_ = presetReset_.getValue();
        const double sr = hostSampleRate();
        crossfadeCount_ = outputPeak_ > kAudiblePeak ? std::max(kv25::saturatingTrunc(sr * kCrossfadeSeconds), 1) : 0;
        crossfadeStart_[0] = lastOutput_[0];
        crossfadeStart_[1] = lastOutput_[1];
    }
    leftOut_.setStreaming(true);
    rightOut_.setStreaming(true);
    selectRenderBlock(&PlusOutput::renderBlock);
}

// The fault gate of one sample: a sample out of range mutes at once; the gain then holds at 0 for the hold
// length and fades back in. Returns the gain for this sample.
inline float PlusOutput::faultGateStep(bool inputInRange, int holdLength, float fadeStep, int& holdCount,
                                       float& faultGain) noexcept {
    if (!inputInRange) {
        holdCount = 0;
        faultGain = 0.0f;
        return 0.0f;
    }
    if (faultGain < 1.0f) {
        if (holdCount < holdLength) {
            ++holdCount;
            return 0.0f;
        }
        faultGain = std::min(faultGain + fadeStep, 1.0f);
    }
    return faultGain;
}

// One channel of the warmth stage: DC blocker, drive into the saturator, wet and dry mixed, trimmed.
inline double PlusOutput::warmthStep(double x, double pole, double w, double drive, double wetDivisor,
                                     double trimGain, kv25::DcBlocker& dc, kv25::AdaaTanh& sat) noexcept {
    if (!std::isfinite(x)) {
        x = 0.0;
        dc = kv25::DcBlocker{};
    }
    // Flushed below 1e-25, so silence never runs on subnormal numbers; the saturator's input, at least h,
    // is flushed with it.
    const double h = kv25::flushBelow(dc.step(x, pole), kv25::kFlush25);
    dc.previousOutput = h;
    double u = drive * h;
    u = std::isfinite(u) ? std::clamp(u, -kDriveLimit, kDriveLimit) : 0.0;
    const double s = sat.process(u);
    return (w * s / wetDivisor + (1.0 - w) * h) * trimGain;
}

void PlusOutput::renderBlock(int count) noexcept {
    const float sr = hostSampleRate();
    if (sr != cachedRate_) {
        const double srd = sr;
        cachedRate_ = sr;
        smoothingStep_ = static_cast<float>(1.0 - std::exp(-1.0 / (srd * kSmoothingSeconds)));
        dcPole_ = std::exp(-kv25::kTwoPi * kDcCornerHz / srd);
        crossfadeLength_ = srd * kCrossfadeSeconds;
    }
    const float trimDb = controlTarget(trim_.getValue(), -18.0f, 6.0f, 0.0f);
    if (trimDb != cachedTrimDb_) {
        cachedTrimDb_ = trimDb;
        trimGainTarget_ = static_cast<float>(std::pow(10.0, trimDb / 20.0));
    }
    const float k = smoothingStep_;
    const double pole = dcPole_;
    const double crossfadeLength = crossfadeLength_;
    const float targetWarmth = controlTarget(warmth_.getValue(), 0.0f, 1.0f, 0.0f);
    const float targetWidth = controlTarget(width_.getValue(), 0.0f, 2.0f, 1.0f);
    const float targetTrimGain = trimGainTarget_;
    if (!smoothersPrimed_) {
        smoothedWarmth_ = targetWarmth;
        smoothedWidth_ = targetWidth;
        smoothedTrimGain_ = targetTrimGain;
        smoothersPrimed_ = true;
    }
    // A NaN "Enhanced" counts as enhanced.
    const bool legacy = enhanced_.getValue() < 0.5f;

    const float* inL = left_.getBuffer();
    const float* inR = right_.getBuffer();
    float* out[2] = {leftOut_.getBuffer(), rightOut_.getBuffer()};
    const int start = blockPosition();

    // Hot state in locals for the length of the block.
    kv25::DcBlocker dc[2] = {dc_[0], dc_[1]};
    kv25::AdaaTanh sat[2] = {saturator_[0], saturator_[1]};
    float warmth = smoothedWarmth_, width = smoothedWidth_, trimGain = smoothedTrimGain_;
    int holdCount = holdCount_;
    const int holdLength = holdLength_;
    float faultGain = faultGain_;
    const float fadeStep = fadeStep_;
    int crossfadeCount = crossfadeCount_;
    float last[2] = {lastOutput_[0], lastOutput_[1]};
    const float xfStart[2] = {crossfadeStart_[0], crossfadeStart_[1]};
    float peak = outputPeak_;

    auto clearState = [&]() noexcept {
        dc[0] = dc[1] = kv25::DcBlocker{};
        sat[0].clear();
        sat[1].clear();
        crossfadeCount = 0;
    };
    auto publishFault = [&](int32_t fault, int i) noexcept {
        if (fault != circuitFault_.getValue()) circuitFault_.setValue(fault, start + i);
    };
    // Blend weight of the new signal; advances the crossfade by one sample.
    auto crossfadeWeight = [&]() noexcept {
        const double t = std::clamp(1.0 - crossfadeCount / crossfadeLength, 0.0, 1.0);
        --crossfadeCount;
        return t;
    };

    for (int i = 0; i < count; ++i) {
        peak *= kPeakFall;
        const float l = inL[i];
        const float r = inR[i];
        const float gainBefore = faultGain;
        const float sampleGain = faultGateStep(inRange(l) && inRange(r), holdLength, fadeStep, holdCount, faultGain);
        if (gainBefore == 1.0f && faultGain < 1.0f) clearState();  // a fault began here
        publishFault(faultGain < 1.0f ? 1 : 0, i);
        if (sampleGain == 0.0f) {
            last[0] = last[1] = 0.0f;
            out[0][i] = out[1][i] = 0.0f;
            continue;
        }

        warmth += (targetWarmth - warmth) * k;
        width += (targetWidth - width) * k;
        trimGain += (targetTrimGain - trimGain) * k;

        if (legacy) {
            float y[2] = {l, r};
            if (crossfadeCount > 0) {
                const double t = crossfadeWeight();
                for (int c = 0; c < 2; ++c) y[c] = static_cast<float>((1.0 - t) * xfStart[c] + t * y[c]);
            }
            for (int c = 0; c < 2; ++c) {
                y[c] *= sampleGain;
                out[c][i] = y[c];
                last[c] = y[c];
                peak = std::max(peak, std::fabs(y[c]));
            }
            dc[0] = dc[1] = kv25::DcBlocker{};
            continue;
        }

        const double mid = (static_cast<double>(l) + r) * 0.5;
        const double side = (static_cast<double>(l) - r) * 0.5 * width;
        const double w = warmth;
        const double drive = 3.0 * w + 1.0;
        const double wetDivisor = 1.0 + 1.2 * w;  // keeps full warmth near the dry level
        double x[2] = {mid + side, mid - side};
        double y[2];
        for (int c = 0; c < 2; ++c) y[c] = warmthStep(x[c], pole, w, drive, wetDivisor, trimGain, dc[c], sat[c]);
        if (crossfadeCount > 0) {
            const double t = crossfadeWeight();
            for (int c = 0; c < 2; ++c) y[c] = (1.0 - t) * xfStart[c] + t * y[c];
        }
        if (!inRange(y[0]) || !inRange(y[1])) {
            holdCount = 0;
            faultGain = 0.0f;
            publishFault(1, i);
            clearState();
            y[0] = y[1] = 0.0;
        }
        for (int c = 0; c < 2; ++c) {
            const float v = static_cast<float>(y[c] * sampleGain);
            out[c][i] = v;
            last[c] = v;
            peak = std::max(peak, std::fabs(v));
        }
    }

    dc_[0] = dc[0];
    dc_[1] = dc[1];
    saturator_[0] = sat[0];
    saturator_[1] = sat[1];
    // A smoothed control gliding toward 0 would otherwise end on the smallest subnormal and stay there.
    auto settled = [](float value, float target) noexcept { return std::fabs(value - target) < kFlushSmoothed ? target : value; };
    smoothedWarmth_ = settled(warmth, targetWarmth);
    smoothedWidth_ = settled(width, targetWidth);
    smoothedTrimGain_ = settled(trimGain, targetTrimGain);
    holdCount_ = holdCount;
    faultGain_ = faultGain;
    crossfadeCount_ = crossfadeCount;
    lastOutput_[0] = last[0];
    lastOutput_[1] = last[1];
    // The peak only matters against 1e-5; falling by 0.999 a sample it would end on the smallest subnormal.
    outputPeak_ = peak < kFlushPeak ? 0.0f : peak;
}
