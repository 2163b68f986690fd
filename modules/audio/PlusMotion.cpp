// Motion: slow LFO, smoothed random, wheel and aftertouch routed onto an XY blend and six lanes, faded by enable.
#include "audio/PlusMotion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/Numeric.h"
#include "dsp/Xorshift.h"

namespace {

// Parameters of the motion module.
using kv25::parameterId;
constexpr int kEnable = parameterId("MOTION ENABLE");
constexpr int kBlendX = parameterId("BLEND X");
constexpr int kBlendY = parameterId("BLEND Y");
constexpr int kBlendSmoothing = parameterId("BLEND SMOOTHING");
constexpr int kBlendDepth = parameterId("BLEND DEPTH");
constexpr int kLfoShape = parameterId("SLOW LFO SHAPE");
constexpr int kLfoPeriod = parameterId("SLOW LFO PERIOD");
constexpr int kLfoFade = parameterId("SLOW LFO FADE");
constexpr int kLfoDepth = parameterId("SLOW LFO DEPTH");
constexpr int kLfoPhase = parameterId("SLOW LFO PHASE");
constexpr int kRandomInterval = parameterId("RANDOM INTERVAL");
constexpr int kRandomSlew = parameterId("RANDOM SLEW");
constexpr int kRandomDepth = parameterId("RANDOM DEPTH");
constexpr int kFreeRun = parameterId("MOTION FREE RUN");
constexpr int kTempoSync = parameterId("MOTION TEMPO SYNC");
constexpr int kAmount = parameterId("MOTION AMOUNT");
constexpr int kWheelDepth = parameterId("MOTION WHEEL DEPTH");
constexpr int kAftertouchDepth = parameterId("MOTION AFTERTOUCH");
constexpr int kOutputTrim = parameterId("MOTION OUTPUT TRIM");
constexpr int kFirstRoute = parameterId("MOTION 1 SOURCE");  // source, destination, amount per route, four routes
static_assert(parameterId("MOTION 4 AMOUNT") == kFirstRoute + 11, "the routes are consecutive");

// Phases and fade-in at zero; the generator at its seed, between the two values that seed starts from.
constexpr double kRestartRandomPrevious = 0.5233867168426514;
constexpr double kRestartRandomTarget = -0.9045736789703369;
constexpr uint32_t kRestartGenerator = 0xc36ee07u;

constexpr double kMinPeriodSeconds = 2.0;
constexpr double kMaxPeriodSeconds = 120.0;
constexpr double kMinBpm = 20.0;
constexpr double kMaxBpm = 400.0;

// Route indices: truncated toward zero, clamped; a value that does not fit an int selects index 0.
int routeIndex(float control, int last) noexcept {
    const double v = static_cast<double>(control);
    if (!(std::fabs(v) < 2147483648.0)) return 0;  // 2^31: outside int (also NaN and infinities)
    return std::clamp(kv25::saturatingTrunc(v), 0, last);
}

// A per-sample increment that is not finite (NaN tempo, zero or NaN rate) would poison a phase for good.
double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

}  // namespace

PlusMotion::PlusMotion()
    : lfoRandom_(restartState()),
      converter_(kv25::Midi2ToMidi1Converter::forMember<&PlusMotion::restartOnNoteOn>(this)) {
    using kv25::pinId;
    constexpr const kv25::ModuleSpec& m = kv25::motionModule;
    for (int k = 0; k < kBusCount; ++k) registerPin(kv25::pinRun(m, "Motion bus 0", "Motion bus 11", kBusCount) + k, &bus_[k]);
    registerPin(pinId(m, "MIDI"), &midi_);
    registerPin(pinId(m, "Mod wheel"), &modWheel_);
    registerPin(pinId(m, "Aftertouch"), &aftertouch_);
    registerPin(pinId(m, "Tempo"), &tempo_);
    registerPin(pinId(m, "Enhanced"), &enhanced_);
    parameters_.registerPins(*this, m);
}

PlusMotion::LfoRandomState PlusMotion::restartState() noexcept {
    return {0.0, 0.0, kRestartRandomPrevious, kRestartRandomTarget, 0.0, kRestartGenerator};
}

void PlusMotion::receiveMidi(int /*pinId*/, const unsigned char* bytes, int size) {
    converter_.feed(kv25::MidiView(bytes, static_cast<size_t>(std::max(size, 0))), blockPosition());
}

void PlusMotion::restartOnNoteOn(kv25::MidiView message, int /*timestamp*/) noexcept {
    const bool noteOn = message.size() == 3 && (message[0] & 0xF0) == 0x90 && message[2] != 0;
    if (noteOn && parameters_.value(kFreeRun) < 0.5f) lfoRandom_ = restartState();
}

void PlusMotion::updatePins() {
    for (auto& bus : bus_) bus.setStreaming(true);
    selectRenderBlock(&PlusMotion::renderBlock);
    allowSleep(false);
}

inline PlusMotion::StepResult PlusMotion::stepLfoAndRandom(LfoRandomState& s, const StepControls& c) noexcept {
    // frac(x) = x - floor(x), which is x itself on 0..1: the floor is needed only at the wrap.
    const double lfoPhase = s.lfoPhase + c.lfoIncrement;
    s.lfoPhase = (lfoPhase >= 0.0 && lfoPhase < 1.0) ? lfoPhase : lfoPhase - std::floor(lfoPhase);
    s.fadeInTime += c.secondsPerSample;

    s.randomPhase += c.randomIncrement;
    if (s.randomPhase >= 1.0) {
        s.randomPrevious = s.randomTarget;
        s.randomPhase -= 1.0;
        s.randomTarget = kv25::nextBipolarTop(s.generator);
    }

    const double p = c.phaseCycles + s.lfoPhase;
    double lfo;
    if (c.sine) {
        lfo = std::sin(kv25::kTwoPi * p);
    } else {
        lfo = 1.0 - std::fabs((p - std::floor(p)) - 0.5) * 4.0;  // -1 at the cycle start, +1 in the middle
    }

    // Linear at slew 0, smoothstep at slew 1.
    const double t = s.randomPhase;
    const double shaped = t + ((3.0 - 2.0 * t) * t * t - t) * c.slew;

    // Once the fade time has passed the quotient rounds to 1 or more: no division needed.
    double gain = 1.0;
    if (c.fadeTime > 0.0 && s.fadeInTime < c.fadeTime) gain = std::min(s.fadeInTime / c.fadeTime, 1.0);

    return {static_cast<float>(lfo * gain),
            static_cast<float>(s.randomPrevious + (s.randomTarget - s.randomPrevious) * shaped)};
}

PlusMotion::BlockControls PlusMotion::readControls(double sr) const noexcept {
    const kv25::ParameterBlock& p = parameters_;
    auto param = [&p](int j) { return static_cast<double>(p.value(j)); };
    BlockControls c;

    const bool on = enhanced_.getValue() > 0.5f && p.value(kEnable) > 0.5f;
    c.fadeTarget = on ? 1.0 : 0.0;
    c.smoothing = kv25::parameterSmoothingCoefficient(sr, kv25::kMotionSmoothingSeconds);
    const double bpm = std::clamp(static_cast<double>(tempo_.getValue()), kMinBpm, kMaxBpm);
    const double scale = param(kTempoSync) > 0.5 ? 60.0 / bpm : 1.0;  // with sync, periods count in beats

    const double period = std::clamp(param(kLfoPeriod) * scale, kMinPeriodSeconds, kMaxPeriodSeconds);
    const double interval = std::clamp(param(kRandomInterval) * scale, kMinPeriodSeconds, kMaxPeriodSeconds);
    c.step = StepControls{finiteOrZero(1.0 / (sr * period)),
                          finiteOrZero(1.0 / (sr * interval)),
                          finiteOrZero(1.0 / sr),
                          std::clamp(param(kRandomSlew) * 0.01, 0.0, 1.0),
                          param(kLfoFade),
                          param(kLfoPhase) / 360.0,
                          kv25::saturatingTrunc(param(kLfoShape)) == 0};

    c.amountTarget = param(kAmount);
    c.wheelDepth = param(kWheelDepth);
    c.aftertouchDepth = param(kAftertouchDepth);
    c.lfoDepth = param(kLfoDepth);
    c.randomDepth = param(kRandomDepth);
    c.blendX = param(kBlendX) * 0.01;
    c.blendY = param(kBlendY) * 0.01;
    c.blendDepth = param(kBlendDepth);
    c.trim = param(kOutputTrim);
    // 0.01 s to 1.21 s over smoothing 0..100. Below about -0.83 the time would turn negative and the blend
    // diverge: the coefficient is held within 0..1 (0 holds the blend where it is).
    c.blendCoefficient =
        std::clamp(1.0 - std::exp(-1.0 / ((param(kBlendSmoothing) * 0.012 + 0.01) * sr)), 0.0, 1.0);

    // Route parameters are read as they come: no default substitution.
    for (int r = 0; r < kRouteCount; ++r) {
        c.routeSource[r] = routeIndex(p.raw(kFirstRoute + 3 * r), kSourceCount - 1);
        c.routeDestination[r] = routeIndex(p.raw(kFirstRoute + 3 * r + 1), kDestinationCount - 1);
        c.routeAmount[r] = static_cast<double>(p.raw(kFirstRoute + 3 * r + 2));
    }
    return c;
}

// The four routes summed onto the eight destinations (blend X, blend Y, then the six lanes).
inline void PlusMotion::routeStep(const BlockControls& c, const StepResult& lr, double w, double t, double m,
                                  double (&destination)[kDestinationCount]) noexcept {
    const double source[kSourceCount] = {c.lfoDepth * static_cast<double>(lr.lfo) * 0.01,
                                         c.randomDepth * static_cast<double>(lr.random) * 0.01, w, t};
    for (double& d : destination) d = 0.0;
    for (int r = 0; r < kRouteCount; ++r)
        destination[c.routeDestination[r]] += c.routeAmount[r] * source[c.routeSource[r]] * 0.01 * m;
}

// The smoothed XY position and the four level buses it weights.
inline void PlusMotion::blendStep(const BlockControls& c, const double (&destination)[kDestinationCount], double fade,
                                  double& x, double& y, LevelCache& cache, float* const* out, int i) noexcept {
    // A NaN route output must not settle into the blend: the blend holds for that sample.
    const double nextX = x + (std::clamp(c.blendX + destination[0], 0.0, 1.0) - x) * c.blendCoefficient;
    const double nextY = y + (std::clamp(c.blendY + destination[1], 0.0, 1.0) - y) * c.blendCoefficient;
    if (std::isfinite(nextX)) x = nextX;
    if (std::isfinite(nextY)) y = nextY;

    const double depth = c.blendDepth * fade * 0.01;
    // x and y stay within 0..1, so the weights sum to 1, the norm is at least 1 and each level lies within 5 |depth|
    // of 1: below 2^-30 (a faded-out or zero depth) every level rounds to 1 in single precision.
    if (std::fabs(depth) < 0x1p-30) {
        for (int k = 0; k < 4; ++k) out[kv25::kBusLevel1 + k][i] = 1.0f;
        return;
    }
    const uint64_t xBits = std::bit_cast<uint64_t>(x), yBits = std::bit_cast<uint64_t>(y);
    const uint64_t depthBits = std::bit_cast<uint64_t>(depth);
    if (xBits != cache.x || yBits != cache.y || depthBits != cache.depth) {
        cache.x = xBits;
        cache.y = yBits;
        cache.depth = depthBits;
        const double weight[4] = {(1.0 - x) * (1.0 - y), x * (1.0 - y), (1.0 - x) * y, x * y};
        const double norm = std::sqrt(
            4.0 * (weight[0] * weight[0] + weight[1] * weight[1] + weight[2] * weight[2] + weight[3] * weight[3]));
        for (int k = 0; k < 4; ++k) cache.level[k] = static_cast<float>((1.0 - depth) + 4.0 * depth * weight[k] / norm);
    }
    for (int k = 0; k < 4; ++k) out[kv25::kBusLevel1 + k][i] = cache.level[k];
}

void PlusMotion::renderBlock(int count) noexcept {
    const BlockControls c = readControls(static_cast<double>(hostSampleRate()));

    const float* wheel = modWheel_.getBuffer();
    const float* aftertouch = aftertouch_.getBuffer();
    float* out[kBusCount];
    for (int k = 0; k < kBusCount; ++k) out[k] = bus_[k].getBuffer();

    LfoRandomState lfoRandom = lfoRandom_;
    double fade = enableFade_;
    double amount = parameters_.smoothed[kAmount];
    double x = x_;
    double y = y_;
    // 10^(dB/20) is costly per sample; it only changes while the fade moves.
    double trimExponent = std::numeric_limits<double>::quiet_NaN();
    double trimGain = 1.0;
    LevelCache levels;

    for (int i = 0; i < count; ++i) {
        fade = fade + (c.fadeTarget - fade) * c.smoothing;
        const StepResult lr = stepLfoAndRandom(lfoRandom, c.step);

        amount = amount + (c.amountTarget - amount) * c.smoothing;
        const double w = static_cast<double>(wheel[i]);
        const double t = static_cast<double>(aftertouch[i]);
        const double m =
            std::clamp(c.wheelDepth * w * 0.01 + amount * 0.01 + c.aftertouchDepth * t * 0.01, 0.0, 1.0);

        double destination[kDestinationCount];
        routeStep(c, lr, w, t, m, destination);
        blendStep(c, destination, fade, x, y, levels, out, i);

        for (int k = 0; k < 6; ++k) {
            const double lane = std::clamp(destination[2 + k], -1.0, 1.0);
            out[kv25::kBusCutoff + k][i] = static_cast<float>(std::isnan(lane) ? 0.0 : fade * lane);
        }
        out[kv25::kBusEnableFade][i] = static_cast<float>(fade);

        const double exponent = c.trim * fade / 20.0;
        if (exponent != trimExponent) {
            trimExponent = exponent;
            trimGain = std::pow(10.0, exponent);
        }
        out[kv25::kBusTrim][i] = static_cast<float>(trimGain);
    }

    lfoRandom_ = lfoRandom;
    enableFade_ = fade;
    parameters_.smoothed[kAmount] = amount;
    x_ = x;
    y_ = y;
}
