// Motion: slow LFO, smoothed random, wheel and aftertouch routed onto an XY blend and six lanes, faded by enable.
// The voice batch's lanes are 256-bit vectors that never cross a call outside this file.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "audio/PlusMotion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "dsp/Numeric.h"
#include "dsp/SimdPath.h"
#include "dsp/SineOfTurns.h"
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
    offerVoiceBatch(&PlusMotion::renderBlock, &PlusMotion::renderTogether);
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

__attribute__((always_inline)) inline PlusMotion::StepPhases PlusMotion::stepPhases(LfoRandomState& s, const StepControls& c) noexcept {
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

    // Linear at slew 0, smoothstep at slew 1.
    const double t = s.randomPhase;
    const double shaped = t + ((3.0 - 2.0 * t) * t * t - t) * c.slew;

    // Once the fade time has passed the quotient rounds to 1 or more: no division needed.
    double gain = 1.0;
    if (c.fadeTime > 0.0 && s.fadeInTime < c.fadeTime) gain = std::min(s.fadeInTime / c.fadeTime, 1.0);

    return {c.phaseCycles + s.lfoPhase, gain, s.randomPrevious + (s.randomTarget - s.randomPrevious) * shaped};
}

// -1 at the cycle start, +1 in the middle.
__attribute__((always_inline)) inline double PlusMotion::triangleOf(double p) noexcept {
    return 1.0 - std::fabs((p - std::floor(p)) - 0.5) * 4.0;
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
    const double source[kSourceCount] = {c.lfoDepth * lr.lfo * 0.01,
                                         c.randomDepth * lr.random * 0.01, w, t};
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

PlusMotion::Block PlusMotion::beginBlock() noexcept {
    Block b;
    b.c = readControls(static_cast<double>(hostSampleRate()));
    b.wheel = modWheel_.getBuffer();
    b.aftertouch = aftertouch_.getBuffer();
    for (int k = 0; k < kBusCount; ++k) b.out[k] = bus_[k].getBuffer();
    b.lfoRandom = lfoRandom_;
    b.fade = enableFade_;
    b.amount = parameters_.smoothed[kAmount];
    b.x = x_;
    b.y = y_;
    return b;
}

void PlusMotion::endBlock(const Block& b) noexcept {
    lfoRandom_ = b.lfoRandom;
    enableFade_ = b.fade;
    parameters_.smoothed[kAmount] = b.amount;
    x_ = b.x;
    y_ = b.y;
}

void PlusMotion::renderBlock(int count) noexcept {
    Block b = beginBlock();
    runAlone(b, count);
    endBlock(b);
}

void PlusMotion::runAlone(Block& b, int count) noexcept {
    const BlockControls& c = b.c;
    const float* wheel = b.wheel;
    const float* aftertouch = b.aftertouch;
    float* const* out = b.out;

    LfoRandomState lfoRandom = b.lfoRandom;
    double fade = b.fade;
    double amount = b.amount;
    double x = b.x;
    double y = b.y;
    // 10^(dB/20) is costly per sample; it only changes while the fade moves.
    double trimExponent = std::numeric_limits<double>::quiet_NaN();
    double trimGain = 1.0;
    LevelCache levels;

    // The LFO and random run four samples ahead of the rest (nothing else moves them within a block), so that a
    // sine LFO takes four sines in one call.
    StepPhases ahead[4];
    alignas(32) double sine[4];
    for (int i = 0; i < count; ++i) {
        const int q = i % 4;
        if (q == 0) {
            alignas(32) double phase[4] = {};
            for (int k = 0; k < std::min(4, count - i); ++k) {
                ahead[k] = stepPhases(lfoRandom, c.step);
                phase[k] = ahead[k].p;
            }
            if (c.step.sine) kv25::quickSineOfTurns4(phase, sine);
        }
        fade = fade + (c.fadeTarget - fade) * c.smoothing;
        const StepResult lr{(c.step.sine ? sine[q] : triangleOf(ahead[q].p)) * ahead[q].gain, ahead[q].random};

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

    b.lfoRandom = lfoRandom;
    b.fade = fade;
    b.amount = amount;
    b.x = x;
    b.y = y;
}

namespace {

// L lanes of doubles, their masks, and L floats.
template <int L>
struct LaneTypes {
    typedef double D __attribute__((vector_size(8 * L)));
    typedef int64_t M __attribute__((vector_size(8 * L)));
    typedef float F __attribute__((vector_size(4 * L)));
};
typedef float Float4 __attribute__((vector_size(16)));

#define KV25_MOTION_INLINE __attribute__((always_inline)) inline
#define KV25_MOTION_LAMBDA_INLINE __attribute__((always_inline))

template <class D>
KV25_MOTION_INLINE D splat(double v) noexcept {
    D r;
    for (size_t l = 0; l < sizeof(D) / sizeof(double); ++l) r[l] = v;
    return r;
}

// m ? a : b lane by lane, by bits (a vector ?: on 256-bit packs is not lowered well without AVX).
template <class D, class M>
KV25_MOTION_INLINE D select(M m, D a, D b) noexcept {
    return reinterpret_cast<D>((reinterpret_cast<M>(a) & m) | (reinterpret_cast<M>(b) & ~m));
}

// std::clamp lane by lane (a NaN passes).
template <class D>
KV25_MOTION_INLINE D clampLanes(D v, double lo, double hi) noexcept {
    const D l = splat<D>(lo), h = splat<D>(hi);
    return select(v < l, l, select(h < v, h, v));
}

template <class M>
KV25_MOTION_INLINE bool anyLane(M m) noexcept {
    int64_t any = 0;
    for (size_t l = 0; l < sizeof(M) / sizeof(int64_t); ++l) any |= m[l];
    return any != 0;
}
template <class M>
KV25_MOTION_INLINE bool allLanes(M m) noexcept {
    int64_t all = -1;
    for (size_t l = 0; l < sizeof(M) / sizeof(int64_t); ++l) all &= m[l];
    return all != 0;
}

// Four samples of four lanes (rows: samples) turned into four lanes of four samples.
KV25_MOTION_INLINE void transpose(Float4 (&v)[4]) noexcept {
    const Float4 a = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5), b = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const Float4 c = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7), d = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(a, b, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(a, b, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(c, d, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(c, d, 2, 3, 6, 7);
}

// Four lanes' rows of four samples from L-lane samples: lanes 4 h .. 4 h + 3, transposed.
template <class F>
KV25_MOTION_INLINE void quarterRows(const F (&samples)[4], int h, Float4 (&rows)[4]) noexcept {
    for (int q = 0; q < 4; ++q) std::memcpy(&rows[q], reinterpret_cast<const float*>(&samples[q]) + 4 * h, sizeof(Float4));
    transpose(rows);
}

}  // namespace

bool PlusMotion::sameRoutes(const BlockControls& a, const BlockControls& b) noexcept {
    for (int r = 0; r < kRouteCount; ++r)
        if (a.routeSource[r] != b.routeSource[r] || a.routeDestination[r] != b.routeDestination[r]) return false;
    return true;
}

// The lone loop's operations in the same order, lane by lane; lanes past n repeat the first block and are not
// written back.
template <int kLanes>
[[gnu::always_inline]] inline void PlusMotion::runLanes(Block* const* blocks, int n, int count) noexcept {
    using Double4 = typename LaneTypes<kLanes>::D;
    using Mask4 = typename LaneTypes<kLanes>::M;
    using FloatL = typename LaneTypes<kLanes>::F;
    const Block* lane[kLanes];
    for (int l = 0; l < kLanes; ++l) lane[l] = blocks[l < n ? l : 0];
    auto gather = [&](auto field) KV25_MOTION_LAMBDA_INLINE {
        Double4 v;
        for (int l = 0; l < kLanes; ++l) v[l] = field(*lane[l]);
        return v;
    };
    auto splatL = [](double v) KV25_MOTION_LAMBDA_INLINE { return splat<Double4>(v); };
    const BlockControls& shared = lane[0]->c;  // the route layout, common to every lane
    bool targeted[kDestinationCount] = {};
    for (int r = 0; r < kRouteCount; ++r) targeted[shared.routeDestination[r]] = true;
    // The destinations read: the blend's two and the targeted lanes (an untargeted lane is 0 without its sum).
    int summed[kDestinationCount], summedCount = 0;
    for (int d = 0; d < kDestinationCount; ++d)
        if (d < 2 || targeted[d]) summed[summedCount++] = d;

    const Double4 fadeTarget = gather([](const Block& b) { return b.c.fadeTarget; });
    const Double4 smoothing = gather([](const Block& b) { return b.c.smoothing; });
    const Double4 amountTarget = gather([](const Block& b) { return b.c.amountTarget; });
    const Double4 wheelDepth = gather([](const Block& b) { return b.c.wheelDepth; });
    const Double4 aftertouchDepth = gather([](const Block& b) { return b.c.aftertouchDepth; });
    const Double4 lfoDepth = gather([](const Block& b) { return b.c.lfoDepth; });
    const Double4 randomDepth = gather([](const Block& b) { return b.c.randomDepth; });
    const Double4 blendX = gather([](const Block& b) { return b.c.blendX; });
    const Double4 blendY = gather([](const Block& b) { return b.c.blendY; });
    const Double4 blendDepth = gather([](const Block& b) { return b.c.blendDepth; });
    const Double4 blendCoefficient = gather([](const Block& b) { return b.c.blendCoefficient; });
    const Double4 trim = gather([](const Block& b) { return b.c.trim; });
    Double4 routeAmount[kRouteCount];
    for (int r = 0; r < kRouteCount; ++r) routeAmount[r] = gather([r](const Block& b) { return b.c.routeAmount[r]; });

    // stepPhases lane by lane: the phases and the random pair in the lanes, each generator apart (it steps only at
    // a wrap); the spare lanes run as the first block's.
    uint32_t generator[kLanes];
    for (int l = 0; l < kLanes; ++l) generator[l] = lane[l]->lfoRandom.generator;
    Double4 lfoPhase = gather([](const Block& b) { return b.lfoRandom.lfoPhase; });
    Double4 randomPhase = gather([](const Block& b) { return b.lfoRandom.randomPhase; });
    Double4 randomPrevious = gather([](const Block& b) { return b.lfoRandom.randomPrevious; });
    Double4 randomTarget = gather([](const Block& b) { return b.lfoRandom.randomTarget; });
    Double4 fadeInTime = gather([](const Block& b) { return b.lfoRandom.fadeInTime; });
    const Double4 lfoIncrement = gather([](const Block& b) { return b.c.step.lfoIncrement; });
    const Double4 randomIncrement = gather([](const Block& b) { return b.c.step.randomIncrement; });
    const Double4 secondsPerSample = gather([](const Block& b) { return b.c.step.secondsPerSample; });
    const Double4 slew = gather([](const Block& b) { return b.c.step.slew; });
    const Double4 fadeTime = gather([](const Block& b) { return b.c.step.fadeTime; });
    const Double4 phaseCycles = gather([](const Block& b) { return b.c.step.phaseCycles; });
    const Mask4 fading = fadeTime > 0.0;
    bool anySine = false, allSine = true;
    for (int l = 0; l < n; ++l) {
        anySine = anySine || lane[l]->c.step.sine;
        allSine = allSine && lane[l]->c.step.sine;
    }
    Double4 fade = gather([](const Block& b) { return b.fade; });
    Double4 amount = gather([](const Block& b) { return b.amount; });
    Double4 x = gather([](const Block& b) { return b.x; });
    Double4 y = gather([](const Block& b) { return b.y; });
    Double4 trimExponent = splatL(std::numeric_limits<double>::quiet_NaN());
    Double4 trimGain = splatL(1.0);
    // The lanes' last levels and the positions and depths they came from (by bits; no double from the blend has
    // all bits set): a settled blend repeats them, as LevelCache does for a block alone.
    Mask4 cachedX = ~Mask4{}, cachedY = ~Mask4{}, cachedDepth = ~Mask4{};
    FloatL cachedLevel[4] = {};

    // A fade at its fixed point stays there through the block (each step gives its bits again): the buses it alone
    // sets then hold one value a lane, written once, as are the levels where its depth leaves every one at 1.
    const bool fadeHeld = allLanes(reinterpret_cast<Mask4>(fade + (fadeTarget - fade) * smoothing) == reinterpret_cast<Mask4>(fade));
    bool held[kBusCount] = {};
    FloatL heldValue[kBusCount] = {};
    if (fadeHeld) {
        held[kv25::kBusEnableFade] = true;
        heldValue[kv25::kBusEnableFade] = __builtin_convertvector(fade, FloatL);
        for (int k = 0; k < 6; ++k) {
            held[kv25::kBusCutoff + k] = !targeted[2 + k];
            heldValue[kv25::kBusCutoff + k] = __builtin_convertvector(fade * 0.0, FloatL);
        }
        // The first sample's powers, which every later one repeats (a NaN exponent gives the same NaN each time).
        const Double4 exponent = trim * fade / 20.0;
        for (int l = 0; l < n; ++l) trimGain[l] = std::pow(10.0, exponent[l]);
        held[kv25::kBusTrim] = true;
        heldValue[kv25::kBusTrim] = __builtin_convertvector(trimGain, FloatL);
        const Double4 depth = blendDepth * fade * 0.01;
        if (allLanes((depth < 0x1p-30) & (depth > -0x1p-30)))
            for (int k = 0; k < 4; ++k) {
                held[kv25::kBusLevel1 + k] = true;
                heldValue[kv25::kBusLevel1 + k] = __builtin_convertvector(splatL(1.0), FloatL);
            }
    }
    int live[kBusCount], liveCount = 0;
    for (int k = 0; k < kBusCount; ++k)
        if (!held[k]) live[liveCount++] = k;

    // Each bus's values, four samples of every lane, go out transposed: one store per lane and bus.
    constexpr int kQuad = 4;
    FloatL quad[kBusCount][kQuad] = {};
    auto flush = [&](int i0, int frames) {
        for (int h = 0; 4 * h < n; ++h)
            for (int b = 0; b < liveCount; ++b) {
                const int k = live[b];
                Float4 rows[kQuad];
                quarterRows(quad[k], h, rows);
                for (int l = 4 * h; l < std::min(n, 4 * h + 4); ++l) {
                    if (frames == kQuad)
                        std::memcpy(lane[l]->out[k] + i0, &rows[l - 4 * h], sizeof(Float4));
                    else
                        for (int j = 0; j < frames; ++j) lane[l]->out[k][i0 + j] = rows[l - 4 * h][j];
                }
            }
    };

    for (int i = 0; i < count; ++i) {
        const int q = i % kQuad;
        if (!fadeHeld) fade = fade + (fadeTarget - fade) * smoothing;
        // frac(x) = x - floor(x), which is x itself on 0..1: the floor is needed only at the wrap.
        lfoPhase = lfoPhase + lfoIncrement;
        const Mask4 inside = (lfoPhase >= 0.0) & (lfoPhase < 1.0);
        if (!allLanes(inside))
            for (int l = 0; l < kLanes; ++l)
                if (!inside[l]) lfoPhase[l] = lfoPhase[l] - std::floor(lfoPhase[l]);
        fadeInTime = fadeInTime + secondsPerSample;
        randomPhase = randomPhase + randomIncrement;
        const Mask4 wrapped = randomPhase >= 1.0;
        if (anyLane(wrapped))
            for (int l = 0; l < kLanes; ++l)
                if (wrapped[l]) {
                    randomPrevious[l] = randomTarget[l];
                    randomPhase[l] = randomPhase[l] - 1.0;
                    randomTarget[l] = kv25::nextBipolarTop(generator[l]);
                }
        // Linear at slew 0, smoothstep at slew 1.
        const Double4 shaped = randomPhase + ((3.0 - 2.0 * randomPhase) * randomPhase * randomPhase - randomPhase) * slew;
        // Once the fade time has passed the quotient rounds to 1 or more.
        const Double4 quotient = fadeInTime / fadeTime;
        const Double4 gain = select((fading & (fadeInTime < fadeTime)), select(1.0 < quotient, splatL(1.0), quotient), splatL(1.0));
        const Double4 shapePhase = phaseCycles + lfoPhase;
        alignas(64) double p[kLanes], sine[kLanes];
        std::memcpy(p, &shapePhase, sizeof(p));
        const Double4 random = randomPrevious + (randomTarget - randomPrevious) * shaped;
        // The lanes' sines in one call, the same bits as one at a time.
        if (anySine) {
            if constexpr (kLanes == 8)
                kv25::quickSineOfTurns8(p, sine);
            else
                kv25::quickSineOfTurns4(p, sine);
        }
        Double4 lfo;
        if (allSine) {
            std::memcpy(&lfo, sine, sizeof(lfo));
            lfo = lfo * gain;
        } else {
            lfo = splatL(0.0);
            for (int l = 0; l < n; ++l) lfo[l] = (lane[l]->c.step.sine ? sine[l] : triangleOf(p[l])) * gain[l];
        }

        amount = amount + (amountTarget - amount) * smoothing;
        const Double4 w = gather([i](const Block& b) { return static_cast<double>(b.wheel[i]); });
        const Double4 t = gather([i](const Block& b) { return static_cast<double>(b.aftertouch[i]); });
        const Double4 m = clampLanes(wheelDepth * w * 0.01 + amount * 0.01 + aftertouchDepth * t * 0.01, 0.0, 1.0);

        const Double4 source[kSourceCount] = {lfoDepth * lfo * 0.01, randomDepth * random * 0.01, w, t};
        Double4 destination[kDestinationCount];
        for (int d = 0; d < summedCount; ++d) destination[summed[d]] = splatL(0.0);
        for (int r = 0; r < kRouteCount; ++r)
            destination[shared.routeDestination[r]] += routeAmount[r] * source[shared.routeSource[r]] * 0.01 * m;

        // The blend holds for a sample whose next position is not finite (v - v is 0 only for a finite v).
        const Double4 nextX = x + (clampLanes(blendX + destination[0], 0.0, 1.0) - x) * blendCoefficient;
        const Double4 nextY = y + (clampLanes(blendY + destination[1], 0.0, 1.0) - y) * blendCoefficient;
        x = select(nextX - nextX == 0.0, nextX, x);
        y = select(nextY - nextY == 0.0, nextY, y);

        const Double4 depth = blendDepth * fade * 0.01;
        const Mask4 flat = (depth < 0x1p-30) & (depth > -0x1p-30);  // |depth| < 2^-30: every level rounds to 1
        if (held[kv25::kBusLevel1]) {
            // Written once after the block.
        } else if (allLanes(flat)) {
            for (int k = 0; k < 4; ++k) quad[kv25::kBusLevel1 + k][q] = __builtin_convertvector(splatL(1.0), FloatL);
        } else {
            const Mask4 xBits = reinterpret_cast<Mask4>(x), yBits = reinterpret_cast<Mask4>(y);
            const Mask4 depthBits = reinterpret_cast<Mask4>(depth);
            if (!allLanes((xBits == cachedX) & (yBits == cachedY) & (depthBits == cachedDepth))) {
                cachedX = xBits;
                cachedY = yBits;
                cachedDepth = depthBits;
                const Double4 weight[4] = {(1.0 - x) * (1.0 - y), x * (1.0 - y), (1.0 - x) * y, x * y};
                const Double4 sum = 4.0 * (weight[0] * weight[0] + weight[1] * weight[1] + weight[2] * weight[2] + weight[3] * weight[3]);
                Double4 norm;
                for (int l = 0; l < kLanes; ++l) norm[l] = std::sqrt(sum[l]);
                for (int k = 0; k < 4; ++k)
                    cachedLevel[k] =
                        __builtin_convertvector(select(flat, splatL(1.0), (1.0 - depth) + 4.0 * depth * weight[k] / norm), FloatL);
            }
            for (int k = 0; k < 4; ++k) quad[kv25::kBusLevel1 + k][q] = cachedLevel[k];
        }

        for (int k = 0; k < 6; ++k) {
            if (held[kv25::kBusCutoff + k]) continue;
            if (!targeted[2 + k]) {
                // No route adds to it: 0 throughout, which the clamp and the NaN test pass as it is.
                quad[kv25::kBusCutoff + k][q] = __builtin_convertvector(fade * 0.0, FloatL);
                continue;
            }
            const Double4 v = clampLanes(destination[2 + k], -1.0, 1.0);
            const Double4 faded = reinterpret_cast<Double4>(reinterpret_cast<Mask4>(fade * v) & (v == v));  // NaN: +0
            quad[kv25::kBusCutoff + k][q] = __builtin_convertvector(faded, FloatL);
        }
        if (fadeHeld) {
            if (q == kQuad - 1) flush(i - q, kQuad);
            continue;
        }
        quad[kv25::kBusEnableFade][q] = __builtin_convertvector(fade, FloatL);

        const Double4 exponent = trim * fade / 20.0;
        if (anyLane(exponent != trimExponent)) {
            for (int l = 0; l < n; ++l)
                if (exponent[l] != trimExponent[l]) {
                    trimExponent[l] = exponent[l];
                    trimGain[l] = std::pow(10.0, exponent[l]);
                }
            // The spare lanes repeat the first block: its exponent and gain, without the powers.
            for (int l = n; l < kLanes; ++l) {
                trimExponent[l] = trimExponent[0];
                trimGain[l] = trimGain[0];
            }
        }
        quad[kv25::kBusTrim][q] = __builtin_convertvector(trimGain, FloatL);

        if (q == kQuad - 1) flush(i - q, kQuad);
    }
    if (count % kQuad != 0) flush(count - count % kQuad, count % kQuad);
    for (int k = 0; k < kBusCount; ++k)
        if (held[k])
            for (int l = 0; l < n; ++l) kv25::fillFloats(lane[l]->out[k], count, heldValue[k][l]);

    for (int l = 0; l < n; ++l) {
        Block& b = *blocks[l];
        b.lfoRandom = {lfoPhase[l], randomPhase[l], randomPrevious[l], randomTarget[l], fadeInTime[l], generator[l]};
        b.fade = fade[l];
        b.amount = amount[l];
        b.x = x[l];
        b.y = y[l];
    }
}

void PlusMotion::runLanesSse2(Block* const* blocks, int n, int count) noexcept { runLanes<4>(blocks, n, count); }

[[gnu::target("avx2"), gnu::flatten]] void PlusMotion::runLanesAvx2(Block* const* blocks, int n, int count) noexcept {
    runLanes<4>(blocks, n, count);
}

[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::flatten]] void PlusMotion::runLanesAvx512(Block* const* blocks, int n,
                                                                                           int count) noexcept {
    runLanes<8>(blocks, n, count);
}

void PlusMotion::renderTogether(gmpi::MpBase2* const* instances, int count, int frames) noexcept {
    constexpr int kLanes = 8;
    constexpr int kChunk = 32;  // blocks read at once, so that each route layout gathers its own groups
    static const bool wide = kv25::detail::preferredSimdPath() == kv25::detail::SimdPath::Avx2;
    // Groups of five to eight take one 512-bit vector where allowed; else groups are of up to four.
    static const bool wide512 = wide && kv25::detail::avx512Allowed();
    const int groupLanes = wide512 ? 8 : 4;
    for (int first = 0; first < count; first += kChunk) {
        const int m = std::min(kChunk, count - first);
        PlusMotion* motion[kChunk];
        Block blocks[kChunk];
        bool done[kChunk] = {};
        for (int j = 0; j < m; ++j) {
            // Offered with renderBlock only, so every instance here is a motion module.
            motion[j] = static_cast<PlusMotion*>(instances[first + j]);
            blocks[j] = motion[j]->beginBlock();
        }
        for (int j = 0; j < m; ++j) {
            if (done[j]) continue;
            // Up to groupLanes blocks of j's route layout, j first.
            int member[kLanes];
            Block* group[kLanes];
            int n = 0;
            for (int k = j; k < m && n < groupLanes; ++k)
                if (!done[k] && sameRoutes(blocks[k].c, blocks[j].c)) {
                    done[k] = true;
                    member[n] = k;
                    group[n++] = &blocks[k];
                }
            if (n == 1)
                runAlone(blocks[j], frames);
            else if (n > 4)
                runLanesAvx512(group, n, frames);
            else if (wide)
                runLanesAvx2(group, n, frames);
            else
                runLanesSse2(group, n, frames);
            for (int l = 0; l < n; ++l) motion[member[l]]->endBlock(blocks[member[l]]);
        }
    }
}
