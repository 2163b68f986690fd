// Warmizer: compressor, low-band split, antialiased saturation, DC follower and tone low-pass, per stereo sample.
#include "effects/stages/WarmizerStage.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/Numeric.h"
#include "dsp/Clamp.h"
#include "dsp/FloatLanes.h"

namespace kv25 {
namespace {

constexpr float kRampTime = 0.03f;      // s: settings glide over 30 ms
constexpr double kCurveLimit = 4096.0;  // the driven value is held here inside the curves
constexpr double kSoftBias = 0.16;      // asymmetry of the soft curve
constexpr double kHardBias = 0.28;      // asymmetry of the hard curve


float sanitised(float x, float lo, float hi, float fallback) noexcept {
    return std::isfinite(x) ? clampTo(x, lo, hi) : fallback;
}

// Exactly a at t = 0 and exactly b at t = 1, so a switch that has settled costs the other side nothing.
float lerp(float a, float b, float t) noexcept {
    if (t == 0.0f) return a;
    if (t == 1.0f) return b;
    return a + (b - a) * t;
}

// One-pole coefficient for a corner in Hz.
float onePole(double hz, double rate) noexcept { return static_cast<float>(expOnePoleCoefficient(hz, rate)); }

// Per-sample coefficient of a follower with a time constant in seconds.
float follower(double seconds, double rate) noexcept { return static_cast<float>(1.0 - std::exp(-1.0 / (rate * seconds))); }

template <bool Hard>
double saturateCurve(double v) noexcept {
    if constexpr (Hard) return clampTo(v, -1.0, 1.0);
    else return v / std::sqrt(v * v + 1.0);
}

// Antiderivative of the curve.
template <bool Hard>
double integral(double v) noexcept {
    if constexpr (Hard) return std::fabs(v) <= 1.0 ? v * v * 0.5 : std::fabs(v) - 0.5;
    else return std::sqrt(v * v + 1.0);
}

// The curve's mean over the step from the previous driven value q to a, from its antiderivative at both ends,
// less its value at the bias (so silence stays 0).
template <bool Hard>
inline float fromIntegrals(double a, double q, double fa, double fq, double bias) noexcept {
    const double delta = a - q;
    double y;
    // Where the difference is lost in the rounding of its operands, the quotient tends to the midpoint value.
    if ((std::fabs(a) + 1.0 + std::fabs(q)) * 1e-7 > std::fabs(delta)) y = saturateCurve<Hard>((a + q) * 0.5 + bias);
    else y = (fa - fq) / delta;
    return static_cast<float>(y - saturateCurve<Hard>(bias));
}

template <bool Hard>
inline float shaped(double x, double previous, double bias) noexcept {
    const double a = clampTo(x, -kCurveLimit, kCurveLimit);
    const double q = clampTo(previous, -kCurveLimit, kCurveLimit);
    return fromIntegrals<Hard>(a, q, integral<Hard>(a + bias), integral<Hard>(q + bias), bias);
}

}  // namespace

double clampSampleRate(double rate) noexcept {
    if (!std::isfinite(rate)) return 48000.0;
    return clampTo(rate, 8000.0, 384000.0);
}

double WarmizerStage::saturate(double v, bool hard) noexcept { return hard ? saturateCurve<true>(v) : saturateCurve<false>(v); }

float WarmizerStage::shapeCurve(double x, double previous, double bias, bool hard) noexcept {
    return hard ? shaped<true>(x, previous, bias) : shaped<false>(x, previous, bias);
}

void WarmizerStage::prepare(double rate, int) noexcept {
    const double fs = clampSampleRate(rate);
    sampleRate_ = fs;
    toneCorner_ = std::numeric_limits<double>::quiet_NaN();  // the coefficient follows the new rate
    lowCoeff_ = onePole(180.0, fs);
    dcCoeff_ = onePole(10.0, fs);
    attackCoeff_ = follower(0.004, fs);
    releaseCoeff_ = follower(0.12, fs);
    for (RampSmoother* s : {&heat_, &body_, &pressure_, &logTone_, &split_, &hard_}) s->setRate(fs, kRampTime);
    setParameters(settings_);
    clearState();
    jumpSmoothers();
}

void WarmizerStage::setParameters(const WarmizerSettings& in) noexcept {
    WarmizerSettings s = in;
    s.heat = sanitised(in.heat, 0.0f, 1.0f, 0.6f);
    s.body = sanitised(in.body, 0.0f, 1.0f, 0.5f);
    s.pressure = sanitised(in.pressure, 0.0f, 1.0f, 0.35f);
    s.tone = sanitised(in.tone, 400.0f, 18000.0f, 7500.0f);
    settings_ = s;
    forEachSmoother([](RampSmoother& smoother, float value) { smoother.setTarget(value); });
    smoothersAtRest_ = false;
}

void WarmizerStage::reset() noexcept {
    clearState();
    jumpSmoothers();
}

void WarmizerStage::clearState() noexcept {
    state_ = {};
    state_.previousSoftIntegral[0] = state_.previousSoftIntegral[1] = integral<false>(state_.previous[0] + kSoftBias);
    envelope_ = 0.0f;
    toneRefresh_ = 0;
    bypassed_ = false;
}

void WarmizerStage::jumpSmoothers() noexcept {
    forEachSmoother([](RampSmoother& smoother, float value) { smoother.jumpTo(value); });
    smoothersAtRest_ = false;
}

void WarmizerStage::refreshControls(float h, float b, float p, float logTone, float s, float k) noexcept {
    Controls& c = controls_;
    c.heatRaw = h;
    c.bodyRaw = b;
    c.pressureRaw = p;
    c.logToneRaw = logTone;
    c.splitRaw = s;
    c.hardRaw = k;
    c.heat = clampTo(h, 0.0f, 1.0f);
    c.body = clampTo(b, 0.0f, 1.0f);
    c.pressure = clampTo(p, 0.0f, 1.0f);
    c.tone = clampTo(std::exp2(logTone), 400.0f, 18000.0f);
    c.split = s;
    c.hard = k;
    c.drive = 63.0f * (c.heat * c.heat) + 1.0f;  // 1..64
    c.softNorm = std::pow(c.drive, 0.28f);
    c.hardNorm = std::pow(c.drive, 0.22f);
    c.threshold = std::pow(10.0f, (-12.0f - 18.0f * c.pressure) / 20.0f);  // -12..-30 dB
    const float ratio = 11.0f * c.pressure + 1.0f;                         // 1:1..12:1
    c.gainExponent = 1.0f / ratio - 1.0f;
    c.makeup = std::exp2(c.pressure);
    c.detectorWeight = 2.0f * c.body + 1.0f;
    c.twoBody = 2.0f * c.body;
    c.toneMix = clampTo((18000.0f - c.tone) / 2000.0f, 0.0f, 1.0f);  // the low-pass fades out over 16..18 kHz
    // 17999 Hz: the tone has ramped to its top within float rounding of the logarithm.
    c.idle = c.heat == 0.0f && c.body == 0.0f && c.pressure == 0.0f && c.tone >= 17999.0f;
    controlsValid_ = true;
}

void WarmizerStage::process(float& left, float& right) noexcept {
    // Resting smoothers give back the values the controls were last built from.
    if (!smoothersAtRest_) {
        const float h = heat_.advance();
        const float b = body_.advance();
        const float p = pressure_.advance();
        const float logTone = logTone_.advance();
        const float s = split_.advance();
        const float k = hard_.advance();
        const Controls& c = controls_;
        if (!controlsValid_ || h != c.heatRaw || b != c.bodyRaw || p != c.pressureRaw || logTone != c.logToneRaw ||
            s != c.splitRaw || k != c.hardRaw)
            refreshControls(h, b, p, logTone, s, k);
        smoothersAtRest_ = !heat_.isRamping() && !body_.isRamping() && !pressure_.isRamping() && !logTone_.isRamping() &&
                           !split_.isRamping() && !hard_.isRamping();
    }
    const Controls& c = controls_;

    if (c.idle) {
        if (!bypassed_) {
            clearState();
            bypassed_ = true;
        }
        return;
    }
    bypassed_ = false;

    if (c.hard == 0.0f) {
        processSoftRun(&left, &right, 1);
        return;
    }
    refreshTone(c);
    // Inputs: zero, denormal and non-finite samples become 0, the rest is held to +-8.
    const float l = clampTo(guardSample(left), -8.0f, 8.0f);
    const float r = clampTo(guardSample(right), -8.0f, 8.0f);
    const float gain = gainFor(followEnvelope(l, r, c), c);
    left = processChannel(0, l, c, gain);
    right = processChannel(1, r, c, gain);
}

void WarmizerStage::processBlock(float* left, float* right, int count) noexcept {
    for (int k = 0; k < count;) {
        const Controls& c = controls_;
        // Resting controls on the soft curve: the samples in runs (process would take the same steps).
        if (smoothersAtRest_ && controlsValid_ && !c.idle && c.hard == 0.0f) {
            bypassed_ = false;
            const int n = std::min(count - k, kRun);
            processSoftRun(left + k, right + k, n);
            k += n;
        } else {
            process(left[k], right[k]);
            ++k;
        }
    }
}

inline void WarmizerStage::refreshTone(const Controls& c) noexcept {
    if (toneRefresh_ <= 0) {
        const double fc = std::min(sampleRate_ * 0.42, static_cast<double>(c.tone));
        // The same corner at the same rate gives the same coefficient: the exponential only follows a change.
        if (!(fc == toneCorner_)) {
            toneCorner_ = fc;
            toneCoeff_ = onePole(fc, sampleRate_);
        }
        toneRefresh_ = 15;  // an exponential every 16th sample
    } else {
        --toneRefresh_;
    }
}

inline float WarmizerStage::followEnvelope(float l, float r, const Controls& c) noexcept {
    // Stereo-linked compressor with make-up gain.
    const float detector = c.detectorWeight * std::max(std::fabs(l), std::fabs(r));
    float env = envelope_;
    env = env + (detector - env) * (detector > env ? attackCoeff_ : releaseCoeff_);
    env = guardSample(env);  // a decaying envelope would otherwise crawl through the denormals
    envelope_ = env;
    return env / c.threshold;
}

inline float WarmizerStage::gainFor(float over, const Controls& c) noexcept {
    return c.makeup * (over > 1.0f ? std::pow(over, c.gainExponent) : 1.0f);
}

namespace {

typedef float Float4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));
typedef int64_t Long2 __attribute__((vector_size(16)));

using lanes::guardLanes;
using lanes::loadLanes;
using lanes::storeLanes;

Float4 lerpLanes(Float4 a, Float4 b, float t) noexcept {
    if (t == 0.0f) return a;
    if (t == 1.0f) return b;
    return a + (b - a) * t;
}

Double2 absLanes(Double2 x) noexcept {
    return reinterpret_cast<Double2>(reinterpret_cast<Long2>(x) & 0x7FFFFFFFFFFFFFFFll);
}

Double2 sqrtLanes(Double2 x) noexcept { return _mm_sqrt_pd(x); }


}  // namespace

void WarmizerStage::processSoftRun(float* left, float* right, int count) noexcept {
    const Controls& c = controls_;
    WarmizerLanes& s = state_;
    Float4 x[kRun], t[kRun], kept[kRun], e[kRun];
    float over[kRun], tone[kRun];
    // The inputs (zero, denormal and non-finite samples become 0, the rest is held to +-8), the tone coefficient
    // each sample takes and the detector's envelope.
    for (int k = 0; k < count; ++k) {
        refreshTone(c);
        tone[k] = toneCoeff_;
        const float l = clampTo(guardSample(left[k]), -8.0f, 8.0f);
        const float r = clampTo(guardSample(right[k]), -8.0f, 8.0f);
        x[k] = Float4{l, r, 0.0f, 0.0f};
        over[k] = followEnvelope(l, r, c);
    }
    // The low band (the part of it that goes round the saturator is kept) and the saturator's input.
    Float4 low = loadLanes<Float4>(s.low);
    for (int k = 0; k < count; ++k) {
        const float gain = gainFor(over[k], c);
        low = guardLanes(low + (x[k] - low) * lowCoeff_);
        kept[k] = low * c.split;
        t[k] = (((1.0f - c.split) * low) * c.twoBody + (x[k] - kept[k])) * gain;
    }
    storeLanes(s.low, low);
    // The curve: fromIntegrals<false> lane by lane, from the soft antiderivative at this and the last driven value.
    Double2 q = loadLanes<Double2>(s.previous);
    Double2 softQ = loadLanes<Double2>(s.previousSoftIntegral);
    for (int k = 0; k < count; ++k) {
        const Double2 u = Double2{c.drive, c.drive} * static_cast<Double2>(_mm_cvtps_pd(t[k]));
        // clampTo lane by lane: maxpd and minpd give their second operand where a comparison fails (a NaN u too).
        const Double2 a = reinterpret_cast<Double2>(
            _mm_min_pd(_mm_set1_pd(kCurveLimit), _mm_max_pd(_mm_set1_pd(-kCurveLimit), reinterpret_cast<__m128d>(u))));
        const Double2 biased = a + kSoftBias;
        const Double2 softA = sqrtLanes(biased * biased + 1.0);
        const Double2 delta = a - q;
        Double2 y = (softA - softQ) / delta;
        // The midpoint branch is worked out only when a lane takes it.
        const Long2 lost = (absLanes(a) + 1.0 + absLanes(q)) * 1e-7 > absLanes(delta);
        if (_mm_movemask_pd(reinterpret_cast<__m128d>(lost)) != 0) {
            const Double2 middle = (a + q) * 0.5 + kSoftBias;
            const Double2 atMiddle = middle / sqrtLanes(middle * middle + 1.0);
            y = lost ? atMiddle : y;
        }
        e[k] = static_cast<Float4>(_mm_cvtpd_ps(y - saturateCurve<false>(kSoftBias))) / c.softNorm;
        q = a;
        softQ = softA;
    }
    storeLanes(s.previous, q);
    storeLanes(s.previousSoftIntegral, softQ);
    // The DC follower, the blend by HEAT and the tone poles.
    Float4 dc = loadLanes<Float4>(s.dc), tone1 = loadLanes<Float4>(s.tone1), tone2 = loadLanes<Float4>(s.tone2);
    for (int k = 0; k < count; ++k) {
        dc = guardLanes(dc + (e[k] - dc) * dcCoeff_);
        const Float4 v = lerpLanes(t[k], e[k] - dc, c.heat);
        tone1 = guardLanes(tone1 + (v - tone1) * tone[k]);
        tone2 = guardLanes(tone2 + (tone1 - tone2) * tone[k]);
        const Float4 out = guardLanes(lerpLanes(v, tone2, c.toneMix) + kept[k]);
        left[k] = out[0];
        right[k] = out[1];
    }
    storeLanes(s.dc, dc);
    storeLanes(s.tone1, tone1);
    storeLanes(s.tone2, tone2);
}

float WarmizerStage::processChannel(int k, float x, const Controls& c, float gain) noexcept {
    WarmizerLanes& s = state_;
    const float lp = guardSample(s.low[k] + (x - s.low[k]) * lowCoeff_);
    s.low[k] = lp;
    const float kept = lp * c.split;  // the part of the low band that goes round the saturator
    const float t = (((1.0f - c.split) * lp) * c.twoBody + (x - kept)) * gain;

    const double u = static_cast<double>(c.drive) * static_cast<double>(t);
    const double a = clampTo(u, -kCurveLimit, kCurveLimit);
    const double q = s.previous[k];  // stored held to the limit already
    s.previous[k] = a;
    // The soft antiderivative is carried on even while only the hard curve is heard.
    const double softA = integral<false>(a + kSoftBias);
    const double softQ = s.previousSoftIntegral[k];
    s.previousSoftIntegral[k] = softA;
    auto softCurve = [&] { return fromIntegrals<false>(a, q, softA, softQ, kSoftBias) / c.softNorm; };
    auto hardCurve = [&] {
        return fromIntegrals<true>(a, q, integral<true>(a + kHardBias), integral<true>(q + kHardBias), kHardBias) /
               c.hardNorm;
    };
    float e;
    if (c.hard == 0.0f) e = softCurve();
    else if (c.hard == 1.0f) e = hardCurve();
    else e = lerp(softCurve(), hardCurve(), c.hard);

    const float dc = guardSample(s.dc[k] + (e - s.dc[k]) * dcCoeff_);
    s.dc[k] = dc;
    const float v = lerp(t, e - dc, c.heat);

    const float f1 = guardSample(s.tone1[k] + (v - s.tone1[k]) * toneCoeff_);
    const float f2 = guardSample(s.tone2[k] + (f1 - s.tone2[k]) * toneCoeff_);
    s.tone1[k] = f1;
    s.tone2[k] = f2;
    return guardSample(lerp(v, f2, c.toneMix) + kept);
}

}  // namespace kv25
