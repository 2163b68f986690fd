// Moves a float control to a new target along a straight line of fixed duration, then holds it exactly there.
#pragma once

#include <cmath>
#include <cstdint>

namespace kv25 {

class RampSmoother {
public:
    // Rate below 1 Hz or NaN gives 1; a negative or NaN ramp time gives 0 (jump). A running ramp keeps its
    // remaining sample count and end point; only the step is re-spread.
    void setRate(double sampleRate, float rampTime) noexcept {
        sampleRate_ = sampleRate >= 1.0 ? sampleRate : 1.0;
        rampTime_ = rampTime > 0.0f ? rampTime : 0.0f;
        if (remaining_ > 0) step_ = (target_ - current_) / static_cast<float>(remaining_);
    }

    void jumpTo(float value) noexcept {
        current_ = target_ = value;
        step_ = 0.0f;
        remaining_ = 0;
    }

    // Changes under 1e-6 are ignored outright; a NaN is taken (it fails the comparison).
    void setTarget(float x) noexcept {
        if (std::fabs(x - target_) < 1e-6f) return;
        target_ = x;
        if (rampTime_ <= 0.0f) {
            current_ = x;
            step_ = 0.0f;
            remaining_ = 0;
            return;
        }
        // The product is rounded to float first: the ramp time is a float, and its widening would turn
        // 0.015 s x 48 kHz into 719.99998 and lose a sample. It is positive here; an endless one saturates.
        const float product = static_cast<float>(static_cast<double>(rampTime_) * sampleRate_);
        const int32_t n = product < 2147483648.0f ? static_cast<int32_t>(product) : INT32_MAX;  // 2^31
        remaining_ = n >= 1 ? n : 1;
        step_ = (x - current_) / static_cast<float>(remaining_);
    }

    // Advances first, so the first sample after setTarget already moves; the last step lands exactly on target.
    float advance() noexcept {
        if (remaining_ > 0) {
            current_ += step_;
            if (--remaining_ == 0) current_ = target_;
        }
        return current_;
    }

    double sampleRate() const noexcept { return sampleRate_; }
    float rampTime() const noexcept { return rampTime_; }
    float current() const noexcept { return current_; }
    float target() const noexcept { return target_; }
    float step() const noexcept { return step_; }
    int32_t remaining() const noexcept { return remaining_; }
    bool isRamping() const noexcept { return remaining_ > 0; }

private:
    double sampleRate_ = 44100.0;  // Hz, at least 1
    float rampTime_ = 0.015f;      // seconds, at least 0; 0 jumps
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    int32_t remaining_ = 0;  // samples left in the running ramp
};

}  // namespace kv25
