// Warmizer: stereo saturator behind a linked compressor, with a low band around it, a DC follower and a tone low-pass.
#pragma once

#include <cmath>
#include <limits>

#include "dsp/RampSmoother.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

struct WarmizerSettings {
    float heat = 0.6f;       // 0..1: drive of the saturator and how much of it replaces the input
    float body = 0.5f;       // 0..1: bass emphasis and detector weight
    float pressure = 0.35f;  // 0..1: compression amount
    float tone = 7500.0f;    // Hz, 400..18000: corner of the two-pole low-pass
    bool splitLows = false;  // the low band bypasses the saturator
    bool hardCurve = false;  // clipping curve in place of the soft one
};

// Both channels' running state, lane 0 left and lane 1 right, as the stereo pair's vectors take it (the float
// lanes 2 and 3 stay 0).
struct WarmizerLanes {
    alignas(16) float low[4] = {};    // 180 Hz one-pole low-pass
    alignas(16) float tone1[4] = {};  // first and second tone pole
    alignas(16) float tone2[4] = {};
    alignas(16) float dc[4] = {};           // 10 Hz DC follower
    alignas(16) double previous[2] = {};    // last driven value, for the antiderivative difference quotient
    // The soft curve's antiderivative at previous + its bias: each sample then takes one square root, not two.
    // Set by the stage whenever it clears the state.
    alignas(16) double previousSoftIntegral[2] = {};
};

// Non-finite rates give 48 kHz; the others are held to 8..384 kHz.
double clampSampleRate(double rate) noexcept;

class WarmizerStage {
public:
    WarmizerStage() noexcept = default;

    void prepare(double rate, int maxBlock = 0) noexcept;
    void setParameters(const WarmizerSettings& settings) noexcept;
    void reset() noexcept;
    void process(float& left, float& right) noexcept;
    // count samples in place, the bits of process on each in turn.
    void processBlock(float* left, float* right, int count) noexcept;
    // The followers and tone poles decay below the sample guard within this time.
    double tailSeconds() const noexcept { return 3.0; }

    // v / sqrt(v^2 + 1), or a clip to -1..1.
    static double saturate(double v, bool hard) noexcept;
    // First-order antiderivative-antialiased curve around a bias, zero for silence.
    static float shapeCurve(double x, double previous, double bias, bool hard) noexcept;

    const WarmizerSettings& settings() const noexcept { return settings_; }
    double sampleRate() const noexcept { return sampleRate_; }
    bool isBypassed() const noexcept { return bypassed_; }

private:
    // Everything that follows from the six smoothed values; rebuilt only when one of them moves.
    struct Controls {
        float heatRaw, bodyRaw, pressureRaw, logToneRaw, splitRaw, hardRaw;  // the smoother outputs they came from
        float heat, body, pressure, tone, split, hard;
        float drive;           // 63 h^2 + 1
        float softNorm;        // drive^0.28
        float hardNorm;        // drive^0.22
        float threshold;       // compressor threshold, linear
        float gainExponent;    // 1 / ratio - 1
        float makeup;          // 2^pressure
        float detectorWeight;  // 2 body + 1
        float twoBody;
        float toneMix;  // share of the tone low-pass in the result
        bool idle;      // no heat, body or pressure and the tone at its top: the stage passes the input
    };

    void refreshControls(float h, float b, float p, float logTone, float s, float k) noexcept;
    void clearState() noexcept;
    void jumpSmoothers() noexcept;
    // Calls f(smoother, value) for each smoother with the value that the stored settings give it.
    template <typename F>
    void forEachSmoother(F f) noexcept {
        f(heat_, settings_.heat);
        f(body_, settings_.body);
        f(pressure_, settings_.pressure);
        f(logTone_, std::log2(settings_.tone));
        f(split_, settings_.splitLows ? 1.0f : 0.0f);
        f(hard_, settings_.hardCurve ? 1.0f : 0.0f);
    }
    // The tone coefficient's refresh, every 16th sample; the linked detector's step, giving the envelope over
    // the threshold; the compressor's gain for that.
    void refreshTone(const Controls& c) noexcept;
    float followEnvelope(float left, float right, const Controls& c) noexcept;
    static float gainFor(float over, const Controls& c) noexcept;
    // Channel k (0 left, 1 right) alone, either curve.
    float processChannel(int k, float x, const Controls& c, float gain) noexcept;
    // count (at most kRun) samples of the soft curve, both channels side by side in vector lanes, each lane the
    // scalar operations in their order. Taken in stages over the samples (the detector, the gains, the low band,
    // the curve, the followers and tone poles), so the curve's square roots and quotients and the gains' powers,
    // which no sample's recursion waits for, overlap from one sample to the next.
    static constexpr int kRun = 32;
    void processSoftRun(float* left, float* right, int count) noexcept;

    WarmizerLanes state_;
    WarmizerSettings settings_;
    RampSmoother heat_;
    RampSmoother body_;
    RampSmoother pressure_;
    RampSmoother logTone_;  // base-2 logarithm of the tone in Hz
    RampSmoother split_;    // splitLows as 0 or 1
    RampSmoother hard_;     // hardCurve as 0 or 1
    double sampleRate_ = 48000.0;
    float lowCoeff_ = 0.0f;
    float toneCoeff_ = 0.0f;
    double toneCorner_ = std::numeric_limits<double>::quiet_NaN();  // Hz, the corner toneCoeff_ was computed for
    float dcCoeff_ = 0.0f;
    float attackCoeff_ = 0.0f;
    float releaseCoeff_ = 0.0f;
    float envelope_ = 0.0f;
    int toneRefresh_ = 0;
    bool bypassed_ = false;
    Controls controls_{};
    bool controlsValid_ = false;
    bool smoothersAtRest_ = false;  // no smoother ramps and the controls are built from their values
};

static_assert(StereoEffectUnit<WarmizerStage>);

}  // namespace kv25
