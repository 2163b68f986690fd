// Type 15, "Echo": coefficient refresh, drift, the modulated or multi-tap read, tone, band, saturator, the
// feedback path into the history ring and the output.
#include "effects/types/EchoType.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "dsp/Numeric.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

enum : int { kTime = 0, kFeedback = 1, kTone = 2, kCharacter = 3, kSpread = 4, kDuck = 5, kTaps = 6 };
enum : int {
    kMotionDepth = 0, kMotionRate = 1, kRepeatTone = 2, kRepeatLowCut = 3, kDrive = 4, kFlutter = 5, kCrossFeed = 6,
    kRepeatDiffusion = 7, kRegen = 8, kRise = 9
};
constexpr int kModeCount = 10;

// One entry per mode: table(std::integer_sequence<int, 0 .. kModeCount - 1>) of the caller's lambda.
template <typename Table>
constexpr auto byMode(Table table) noexcept {
    return table(std::make_integer_sequence<int, kModeCount>{});
}
std::size_t modeIndex(const EffectSlot& slot) noexcept {
    return static_cast<std::size_t>(std::clamp(slot.settings.mode, 0, kModeCount - 1));
}
enum : int { kTape = 0, kBbd = 1, kReverse = 2, kMultiTap = 3, kModulated = 4, kDucked = 5, kBand = 6, kFilterPong = 7,
             kClean = 8, kDiffuseTaps = 9 };

constexpr bool sameBits(double a, double b) noexcept { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
constexpr bool sameBits(float a, float b) noexcept { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
// Non-zero exactly where x != 0.0f (a NaN too): the bits without the sign, a test on integers.
constexpr uint32_t nonZeroBits(float x) noexcept { return std::bit_cast<uint32_t>(x) << 1; }

constexpr double kLn10 = 2.302585092994046;
constexpr float kTwoPiF = static_cast<float>(kTwoPi);

// Mode 0's wow and flutter, ms before the character scaling.
inline float tapeWowOf(double wowPhase, double flutterPhase, float wowDrift, float flutterDrift, float flutterAmount) noexcept {
    const float w = 0.56f * std::sin(kTwoPiF * static_cast<float>(wowPhase)) + 0.18f * wowDrift;
    const float f = (0.72f * std::sin(kTwoPiF * static_cast<float>(flutterPhase)) + 0.28f * flutterDrift) * flutterAmount * 0.16f * 0.01f;
    return w + f;
}

// Whether the tape echo p on ps, having begun its sample, took its wow from what e on slot holds now (the same
// phases, drift values and flutter amount): then e's wow is p's.
inline bool sameTapeWow(const EchoType& p, const EffectSlot& ps, const EchoType& e, const EffectSlot& slot) noexcept {
    return modeIndex(ps) == kTape && sameBits(ps.lfoPhase[0], slot.lfoPhase[0]) && sameBits(ps.lfoPhase[1], slot.lfoPhase[1]) &&
           sameBits(p.wow.value, e.wow.value) && sameBits(p.flutter.value, e.flutter.value) &&
           sameBits(ps.detailValues[kFlutter], slot.detailValues[kFlutter]);
}

// The saturator on a channel's input x (previous: the input before it) at the mode's gain, bias and memory share:
// the memory moves on and the share it took is left out of the result.
inline float saturated(EchoChannel& e, float x, double previous, float gain, float share, float bias, float memoryCoefficient) noexcept {
    const float y = gain <= 1.00001f ? x : static_cast<float>(antialiasedTanhChained(x, previous, gain, bias, e.saturatorIntegral));
    e.saturatorMemory += (y - e.saturatorMemory) * memoryCoefficient;
    return (1.0f - share) * y;
}

// The repeat's tone low-pass (bypassed when open) and low cut.
inline float repeatFiltered(EchoChannel& e, float x, float toneCoefficient, float lowCutCoefficient, bool toneOpen) noexcept {
    e.repeatLow1 += (x - e.repeatLow1) * toneCoefficient;
    e.repeatLow2 += (e.repeatLow1 - e.repeatLow2) * toneCoefficient;
    float v = toneOpen ? x : e.repeatLow2;
    e.repeatHigh += (v - e.repeatHigh) * lowCutCoefficient;
    v -= e.repeatHigh;
    return v;
}

// The mixed repeat into the channel's history sample just written, at feedback f, through the regeneration's
// soft limit while it runs (r > 0).
inline void feedRepeat(EffectSlot& slot, int k, float mixv, float f, float r) noexcept {
    if (r > 0.0f) {
        float& h = slot.history[static_cast<std::size_t>(k)][static_cast<std::size_t>(slot.historyPos)];
        float x = h + ((1.18f - f) * r + f) * mixv;
        x = x / (1.0f + std::fabs(x) * r * 0.8f);
        h = sanitizeSample(x);
    } else {
        slot.feedHistory(k, f * mixv);
    }
}

bool sameDrift(const DriftGenerator& a, const DriftGenerator& b) noexcept {
    return a.countdown == b.countdown && sameBits(a.target, b.target) && sameBits(a.value, b.value);
}


// Two float lanes from two values, and back.
inline __m128 lanesOf(float a, float b) noexcept { return _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)); }
inline float lane0(__m128 v) noexcept { return _mm_cvtss_f32(v); }
inline float lane1(__m128 v) noexcept { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1)); }
inline double lane0(__m128d v) noexcept { return _mm_cvtsd_f64(v); }
inline double lane1(__m128d v) noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
inline __m128 fullExponent(__m128 v) noexcept {
    const __m128i full = _mm_set1_epi32(0x7F800000);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), full), full));
}
inline __m128 magnitudeOf(__m128 v) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
// sanitizeSample on each lane.
inline __m128 sanitizedLanes(__m128 v) noexcept {
    const __m128 held = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-kSlotSampleLimit)), _mm_set1_ps(kSlotSampleLimit));
    return _mm_andnot_ps(fullExponent(v), held);
}
// The one-pole state rule of EffectSlot::onePoleStep and feedHistory on each lane: a non-finite value or one
// below 1e-30 in size gives 0, the others are held to -32..32.
inline __m128 heldStateLanes(__m128 s) noexcept {
    const __m128 drop = _mm_or_ps(fullExponent(s), _mm_cmplt_ps(magnitudeOf(s), _mm_set1_ps(1e-30f)));
    return _mm_andnot_ps(drop, _mm_min_ps(_mm_max_ps(s, _mm_set1_ps(-32.0f)), _mm_set1_ps(32.0f)));
}

// The four inputs of a pair's sample (the first slot's left and right, then the second's) sanitised: whether
// each slot's input is mono and not silent.
inline bool tapeInputsOf(float al, float ar, float bl, float br, __m128& in) noexcept {
    in = sanitizedLanes(_mm_setr_ps(al, ar, bl, br));
    const __m128i bits = _mm_castps_si128(in);
    const int alike = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)))));
    const int silent = _mm_movemask_ps(_mm_cmpeq_ps(in, _mm_setzero_ps()));
    return alike == 0xF && (silent & 0x5) == 0;
}
inline bool tapeInputs(float al, float ar, float bl, float br) noexcept {
    __m128 in;
    return tapeInputsOf(al, ar, bl, br, in);
}

inline void advancePhase(double& phase, double step) noexcept {
    phase += step;
    // Within (0, 1) the floor is 0: there the bits less one lie below those of the largest double under 1.
    if (std::bit_cast<uint64_t>(phase) - 1u >= 0x3FEFFFFFFFFFFFFFull) phase -= fastFloor(phase);
}

// The tape saturator's drive (the bucket-brigade mode's too), share of its memory and bias at a character ch.
struct TapeDrive {
    float gain, share, bias;
};
inline TapeDrive tapeDriveOf(float ch, float driveGain) noexcept {
    return {(1.0f + 2.0f * ch) * driveGain, 0.16f * ch, 0.12f * ch};
}

}  // namespace

constinit const SlotTypeOps kEchoTypeOps = slotTypeOps<EchoType>();

void DiffuserChain::prepare(double rate, const std::array<double, 3>& times, int32_t pad) {
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            lines[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)].resize(
                saturatingTrunc(times[static_cast<std::size_t>(k)] * rate * (c == 0 ? 1.0 : 1.113)) + pad);
}

void DiffuserChain::clear() noexcept {
    clear(0);
    clear(1);
}

void DiffuserChain::clear(int channel) noexcept {
    bool& done = cleared[static_cast<std::size_t>(channel)];
    if (done) return;
    for (DelayLine& line : lines[static_cast<std::size_t>(channel)]) line.clear();
    done = true;
}

float DiffuserChain::run(int channel, float x, float g, int32_t back) noexcept {
    const float k = std::sqrt(1.0f - g * g);
    cleared[static_cast<std::size_t>(channel)] = false;
    for (DelayLine& line : lines[static_cast<std::size_t>(channel)]) {
        const float e = line.tap(line.length() - back);
        line.write(g * e + k * x);
        x = k * e - g * x;
    }
    return x;
}

float EchoType::repeatDiffuser(int channel, float x, float amount) noexcept {
    if (amount <= 0.0f) {
        repeatDiffusers.clear(channel);  // a later non-zero amount starts from silent lines
        return x;
    }
    return repeatDiffusers.run(channel, x, std::max(0.65f * amount - 1.0f, -0.999999f), 3);
}

float EchoType::tapDiffuser(int channel, float x, float amount) noexcept {
    if (amount <= 0.0f) {
        tapDiffusers.clear(channel);
        return x;
    }
    return tapDiffusers.run(channel, x, std::max(0.55f * amount - 1.0f, -0.999999f), 2);  // the oldest sample
}

void EchoType::tapShape(int taps, float exponent) noexcept {
    if (taps == tapShapeCount_ && std::bit_cast<uint32_t>(exponent) == tapShapeExponent_) return;
    tapShapeCount_ = taps;
    tapShapeExponent_ = std::bit_cast<uint32_t>(exponent);
    for (int j = 1; j <= taps; ++j)
        tapPowers_[static_cast<std::size_t>(j)] = std::pow(static_cast<float>(j) / static_cast<float>(taps), exponent);
}

void EchoType::prepare(EffectSlot& slot, double rate) {
    for (int k = 0; k < 2; ++k) {
        const float s = k == 0 ? -1.0f : 1.0f;
        for (int j = 1; j <= kMaxTaps; ++j)
            tapSpreads_[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] = 1.0f + 0.007f * s * std::sin(2.39996314f * static_cast<float>(j));
    }
    tapShapeCount_ = 0;
    tapDiffusers.prepare(rate, {0.0037, 0.0071, 0.0113}, 4);
    repeatDiffusers.prepare(rate, {0.004847, 0.009301, 0.014803}, 32);
    wowPeriod = saturatingTrunc(rate * 0.127);
    flutterPeriod = saturatingTrunc(rate * 0.017);
    slowWowStep = 0.35 / rate;
    fastWowStep = 0.6 / rate;
    flutterStep = 6.3 / rate;
    motionStepValid = false;
    reset(slot);
}

void EchoType::reset(EffectSlot&) noexcept {
    repeatDiffusers.clear();
    tapDiffusers.clear();
    wow = flutter = DriftGenerator{};
    regen = riseCoefficient = fallCoefficient = 0.0f;
    channels = {};
    tail.reset();
    channelsAlike = true;
    coefficientKey_ = {};
}

bool EchoType::refreshCoefficients(int mode, const float* d) noexcept {
    const CoefficientKey key{std::bit_cast<uint32_t>(d[kRise]), std::bit_cast<uint32_t>(d[kRepeatTone]),
                             std::bit_cast<uint32_t>(d[kRepeatLowCut]), std::bit_cast<uint32_t>(d[kDrive]), mode, true};
    if (key == coefficientKey_) return false;
    coefficientKey_ = key;
    return true;
}

void EchoType::splitChannels() noexcept {
    if (!channelsAlike) return;
    channels[1] = channels[0];
    channelsAlike = false;
}

int32_t EchoType::tailWindow(const EffectSlot& slot) const noexcept {
    // The farthest read: two delays in "Reverse", the spread's 45 %, the motion and the wow.
    const double time = std::max(slot.settings.controls[kTime], slot.controlValues[kTime]);
    const double samples = (2.9 * time + 30.0) * 0.001 * slot.sampleRate + 0.02 * slot.sampleRate;
    return std::min(saturatingTrunc(samples), slot.historyLength());
}

double EchoType::tailSeconds(const EffectSlot& slot) const noexcept {
    const EffectSlotSettings& s = slot.settings;
    const double f = std::max(s.controls[kFeedback], slot.controlValues[kFeedback]) * 0.01;
    const double r = std::max(s.details[kRegen], slot.detailValues[kRegen]) * 0.01;
    // The saturator and the diffusers may lift a repeat by a few per cent.
    const double g = (r > 0.0 ? (1.18 - f) * r + f : f) * 1.05;
    const double window = static_cast<double>(tailWindow(slot)) / slot.sampleRate;
    if (g <= 0.0) return window + 0.05;
    if (g >= 1.0) return std::numeric_limits<double>::infinity();
    const double passes = std::ceil(std::log(TailGate::kQuiet / 32.0) / std::log(g));
    const double pass = (1.45 * std::max(s.controls[kTime], slot.controlValues[kTime]) + 30.0) * 0.001;
    return window + passes * pass + 0.05;
}

void EchoType::closeTail(EffectSlot& slot, bool inputSilent, int32_t window, float& left, float& right) noexcept {
    if (!tail.close(inputSilent, left, right, window)) return;
    // What the ring still holds lies far below hearing: it empties, as after a reset.
    repeatDiffusers.clear();
    tapDiffusers.clear();
    channels = {};
    regen = 0.0f;
    slot.historyFill = 0;
    channelsAlike = true;
    left = right = 0.0f;
}

template <int Mode>
void EchoType::finishDeferred() noexcept {
    EffectSlot& slot = *sample_.slot;
    // The slot has moved on since it wrote this sample's input: the feedback goes where that input lies.
    const int32_t now = slot.historyPos;
    slot.historyPos = sample_.historyPos;
    if (static_cast<int>(modeIndex(slot)) == Mode) endEchoOf<Mode>(slot, sample_.left, sample_.right);
    else endEcho(slot, sample_.left, sample_.right);
    closeTail(slot, sample_.inputSilent, sample_.window, sample_.left, sample_.right);
    slot.historyPos = now;
    sample_.stage = Sample::kFinished;
}

namespace {

// An unprepared slot leaves its samples as they are and begins nothing, so a partner runs as on its own.
EchoType* echoOf(EffectSlot& s) noexcept {
    return s.type == EchoType::kCode && s.typeOps() != nullptr ? &s.typeState<EchoType>() : nullptr;
}

}  // namespace

void EchoType::processPair(EffectSlot& a, float& al, float& ar, EffectSlot& b, float& bl, float& br) noexcept {
    EchoType* const first = echoOf(a);
    EchoType* const second = echoOf(b);
    if (first == nullptr || second == nullptr || first == second) {
        a.process(al, ar);
        b.process(bl, br);
        return;
    }
    pairSample<false>(*first, *second, a, al, ar, b, bl, br);
}

void EchoType::processPairBlock(EffectSlot& a, float* al, float* ar, EffectSlot& b, float* bl, float* br, int count) noexcept {
    EchoType* const first = echoOf(a);
    EchoType* const second = echoOf(b);
    if (first == nullptr || second == nullptr || first == second || !a.takesLeanSteps<EchoType>() || !b.takesLeanSteps<EchoType>()) {
        for (int k = 0; k < count; ++k) processPair(a, al[k], ar[k], b, bl[k], br[k]);
        return;
    }
    int k = 0;
    // A tempo-synced time reaches the controls in a slot's own step: the block's first sample takes it there.
    if (count > 0 && (a.settings.tempoSync || b.settings.tempoSync)) {
        pairSample<true>(*first, *second, a, al[0], ar[0], b, bl[0], br[0]);
        k = 1;
    }
    const bool tapes = modeIndex(a) == kTape && modeIndex(b) == kTape;
    while (k < count) {
        if (tapes && tapeInputs(al[k], ar[k], bl[k], br[k]) && takesTapeRun(*first, a) && takesTapeRun(*second, b))
            k = tapePairRun(*first, *second, a, al, ar, b, bl, br, k, count);
        if (k == count) break;
        pairSample<true>(*first, *second, a, al[k], ar[k], b, bl[k], br[k]);
        ++k;
    }
}

bool EchoType::takesTapeRun(const EchoType& e, const EffectSlot& slot) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const CoefficientKey key{std::bit_cast<uint32_t>(d[kRise]), std::bit_cast<uint32_t>(d[kRepeatTone]),
                             std::bit_cast<uint32_t>(d[kRepeatLowCut]), std::bit_cast<uint32_t>(d[kDrive]), kTape, true};
    // The settings under which the channels stay alike, the coefficients and the motion step taken, the
    // repeat diffusers' lines clear.
    return e.channelsAlike && c[kSpread] == 0.0f && d[kMotionDepth] == 0.0f && d[kRepeatDiffusion] * 0.01f <= 0.0f &&
           e.repeatDiffusers.cleared[0] && key == e.coefficientKey_ && e.motionStepValid &&
           std::bit_cast<uint32_t>(d[kMotionRate]) == std::bit_cast<uint32_t>(e.motionRate) && e.sample_.stage == Sample::kNone;
}

// The tape mode's sample as beginEchoOf, saturate and endEchoOf run it on one channel for a slot whose channels
// are alike, and its common step as the lean step takes it, for the two slots side by side so that their
// saturator chains overlap.
struct EchoType::TapeLane {
    EffectSlot& slot;
    EchoType& echo;
    float* left;
    float* right;
    // What stays put over the run.
    float spm = 0.0f, ch = 0.0f, delay = 0.0f, gain = 0.0f, share = 0.0f, bias = 0.0f, crossFeed = 0.0f, feedback = 0.0f,
          target = 0.0f, tone = 0.0f;
    bool toneOpen = false;
    int32_t length = 0;
    const float* ring = nullptr;  // channel 0's history
    double top = 0.0;             // the farthest read, length - 3
    bool cubic = false;
    // The sample's input, and the saturator's input and the one before it.
    float in = 0.0f, x = 0.0f;
    double previous = 0.0;

    TapeLane(EffectSlot& s, EchoType& e, float* l, float* r) noexcept : slot(s), echo(e), left(l), right(r) {
        const float* c = s.controlValues.data();
        const float* d = s.detailValues.data();
        spm = static_cast<float>(s.sampleRate * 0.001);
        ch = c[kCharacter] * 0.01f;
        const float D = c[kTime] * spm;
        // The run takes only a spread of 0, where the spread's factor is exactly 1.
        delay = D;
        const TapeDrive tape = tapeDriveOf(ch, e.driveGain);
        gain = tape.gain;
        share = tape.share;
        bias = tape.bias;
        crossFeed = d[kCrossFeed] * 0.01f;
        feedback = c[kFeedback] * 0.01f;
        target = d[kRegen] * 0.01f;
        tone = c[kTone];
        toneOpen = d[kRepeatTone] >= 19999.0f;
        length = s.historyLength();
        ring = s.history[0].data();
        top = static_cast<double>(length - 3);
        cubic = s.settings.highQuality;
    }
    // readHistory(0, delay)'s common case, every tap written and the four side by side in the ring, with the
    // cubic read: the four taps (the newest last) and the fraction; false where the read takes readHistory.
    [[gnu::always_inline]] bool taps(float delay, __m128& four, float& fraction) const noexcept {
        const double t = delay;
        if (!cubic || !std::isfinite(t)) return false;
        const double d = t < 0.0 ? 0.0 : (t > top ? top : t);
        const int32_t i = static_cast<int32_t>(d);
        const int32_t oldest = slot.historyPos - i - 2;
        if (i < 1 || i + 2 >= slot.historyFill || oldest < 0) return false;
        fraction = static_cast<float>(d - static_cast<double>(i));
        four = _mm_loadu_ps(ring + oldest);
        return true;
    }
    // Up to the drifts: the input into the history, the regeneration's step.
    [[gnu::always_inline]] void enter(bool drifts) noexcept {
        const std::size_t at = static_cast<std::size_t>(slot.historyPos);
        slot.history[0][at] = in;
        slot.history[1][at] = in;
        if (slot.historyFill < length - 1) ++slot.historyFill;
        float& regen = echo.regen;
        if ((nonZeroBits(regen) | nonZeroBits(target)) != 0) {
            regen += (target - regen) * (target > regen ? echo.riseCoefficient : echo.fallCoefficient);
            if (regen < 1e-7f && target < 1e-7f) regen = 0.0f;
        }
        if (!drifts) return;
        echo.wow.step(slot.noiseSeed, echo.wowPeriod, slot.driftCoefficients[1]);
        echo.flutter.step(slot.noiseSeed, echo.flutterPeriod, slot.driftCoefficients[2]);
    }
    // The read at the wow, the tone low-pass and the saturator's input.
    [[gnu::always_inline]] void read(float tapeWow) noexcept {
        echo.tapeWow_ = tapeWow;
        const float m = tapeWow * ch;
        float tap = slot.readHistory(0, std::max((0.0f + m) * spm + delay, 1.0f));
        EchoChannel& e = echo.channels[0];
        tap = onePoleLowpass(slot, tap, tone, e.tone);
        x = tap + share * e.saturatorMemory;
        previous = e.saturatorInput;
        e.saturatorInput = x;
    }
    // From the saturator's output: the repeat into the history, the output, the phases and positions.
    [[gnu::always_inline]] void leave(int i, float out, bool phases) noexcept {
        EchoChannel& e = echo.channels[0];
        const float fb = repeatFiltered(e, out, echo.repeatToneCoefficient, echo.repeatLowCutCoefficient, toneOpen);
        feedRepeat(slot, 0, fb * (1.0f - crossFeed) + fb * crossFeed, feedback, echo.regen);
        const std::size_t at = static_cast<std::size_t>(slot.historyPos);
        slot.history[1][at] = slot.history[0][at];
        left[i] = right[i] = sanitizeSample(out * 1.0f);
        step(phases);
    }
    // The sample's end: the tail gate, the phases (the wow's and flutter's where the slot keeps its own) and
    // the positions.
    [[gnu::always_inline]] void step(bool phases) noexcept {
        echo.tail.quietRun = 0;  // the gate stays open on a sample whose input is not silent
        if (phases) {
            advancePhase(slot.lfoPhase[0], echo.slowWowStep);
            advancePhase(slot.lfoPhase[1], echo.flutterStep);
        }
        advancePhase(slot.lfoPhase[2], echo.motionStep);
        if (++slot.historyPos == length) slot.historyPos = 0;
        ++slot.sampleCounter;
    }
    // The tone pole and the saturator's gain and bias terms taken (for a cutoff that is a number): a sample
    // then finds them as they are. The pole is taken here where it is due, as the sample would take it.
    bool settled() noexcept {
        EchoChannel& e = echo.channels[0];
        if (!(tone == tone)) return false;
        if (!(tone == e.tone.cutoff)) {
            e.tone.pole = slot.onePolePole(tone);
            e.tone.cutoff = tone;
        }
        const ChainedTanhCache& t = e.saturatorIntegral;
        return static_cast<double>(bias) == t.integral.bias && static_cast<double>(gain) == t.gain;
    }
};

// TapeLane's sample for the two lanes at once where both saturators are driven: each lane does the scalar
// operations in the scalar order (the same bits), the states held in vectors over the run. A sample whose
// saturator step is tiny or whose cached antiderivative does not match takes the scalar saturator for both lanes.
template <bool Lockstep>
void EchoType::tapeLanes(TapeLane& p, TapeLane& q, int& k, int count) noexcept {
    EchoChannel& pe = p.echo.channels[0];
    EchoChannel& qe = q.echo.channels[0];
    TanhIntegralCache& pc = pe.saturatorIntegral.integral;
    TanhIntegralCache& qc = qe.saturatorIntegral.integral;
    const __m128 tonePole = lanesOf(pe.tone.pole, qe.tone.pole);
    const __m128 share = lanesOf(p.share, q.share);
    const __m128 memoryCoefficient = lanesOf(p.echo.memoryCoefficient, q.echo.memoryCoefficient);
    const __m128 toneCoefficient = lanesOf(p.echo.repeatToneCoefficient, q.echo.repeatToneCoefficient);
    const __m128 lowCutCoefficient = lanesOf(p.echo.repeatLowCutCoefficient, q.echo.repeatLowCutCoefficient);
    const __m128 toneOpen = _mm_castsi128_ps(_mm_set_epi32(0, 0, q.toneOpen ? -1 : 0, p.toneOpen ? -1 : 0));
    const __m128 crossFeed = lanesOf(p.crossFeed, q.crossFeed);
    const __m128 feedback = lanesOf(p.feedback, q.feedback);
    const __m128d gain = _mm_cvtps_pd(lanesOf(p.gain, q.gain));
    const __m128d bias = _mm_cvtps_pd(lanesOf(p.bias, q.bias));
    const __m128d scale = _mm_set_pd(qe.saturatorIntegral.scale, pe.saturatorIntegral.scale);
    const __m128d offset = _mm_set_pd(qe.saturatorIntegral.offset, pe.saturatorIntegral.offset);
    const __m128d signBit = _mm_set1_pd(-0.0);
    constexpr double kLn2 = 0.69314718055994531;
    __m128 tone = lanesOf(pe.tone.state, qe.tone.state);
    __m128 memory = lanesOf(pe.saturatorMemory, qe.saturatorMemory);
    __m128 low1 = lanesOf(pe.repeatLow1, qe.repeatLow1), low2 = lanesOf(pe.repeatLow2, qe.repeatLow2);
    __m128 high = lanesOf(pe.repeatHigh, qe.repeatHigh);
    __m128d input = _mm_set_pd(qe.saturatorInput, pe.saturatorInput);
    __m128d argument = _mm_set_pd(qc.argument, pc.argument), value = _mm_set_pd(qc.value, pc.value);
    EffectSlot& a = p.slot;
    EffectSlot& b = q.slot;
    for (; k < count; ++k) {
        __m128 in;
        if (!tapeInputsOf(p.left[k], p.right[k], q.left[k], q.right[k], in)) break;
        p.in = _mm_cvtss_f32(in);
        q.in = _mm_cvtss_f32(_mm_movehl_ps(in, in));
        p.enter(true);
        q.enter(!Lockstep);
        const float pw = tapeWowOf(a.lfoPhase[0], a.lfoPhase[1], p.echo.wow.value, p.echo.flutter.value, a.detailValues[kFlutter]);
        const float qw = Lockstep || sameTapeWow(p.echo, a, q.echo, b)
                             ? pw
                             : tapeWowOf(b.lfoPhase[0], b.lfoPhase[1], q.echo.wow.value, q.echo.flutter.value, b.detailValues[kFlutter]);
        p.echo.tapeWow_ = pw;
        q.echo.tapeWow_ = qw;
        const float pd = std::max((0.0f + pw * p.ch) * p.spm + p.delay, 1.0f);
        const float qd = std::max((0.0f + qw * q.ch) * q.spm + q.delay, 1.0f);
        __m128 tap, pt, qt;
        float pf, qf;
        if (p.taps(pd, pt, pf) && q.taps(qd, qt, qf)) {
            const __m128 older = _mm_unpacklo_ps(pt, qt), newer = _mm_unpackhi_ps(pt, qt);
            tap = catmullRomOf(_mm_movehl_ps(newer, newer), newer, _mm_movehl_ps(older, older), older, lanesOf(pf, qf));
        } else {
            tap = lanesOf(a.readHistory(0, pd), b.readHistory(0, qd));
        }
        tone = heldStateLanes(_mm_add_ps(tone, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), tonePole), _mm_sub_ps(tap, tone))));
        const __m128 x = _mm_add_ps(tone, _mm_mul_ps(share, memory));
        const __m128d previous = input;
        input = _mm_cvtps_pd(x);

        // The saturator (antialiasedTanhChained's main branch).
        const __m128d pk = _mm_mul_pd(gain, input), qk = _mm_mul_pd(gain, previous), d = _mm_sub_pd(pk, qk);
        const __m128d from = _mm_add_pd(bias, pk), to = _mm_add_pd(bias, qk);
        const bool tiny = _mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(signBit, d), _mm_set1_pd(1e-5))) != 0;
        const bool cached = _mm_movemask_pd(_mm_cmpeq_pd(to, argument)) == 0x3;
        __m128d y;
        if (!tiny && cached) {
            const __m128d magnitude = _mm_andnot_pd(signBit, from);
            const __m128d lead = _mm_sub_pd(magnitude, _mm_set1_pd(kLn2));
            const __m128d rest = _mm_sub_pd(lead, value);
            const __m128d r = _mm_div_pd(scale, d);
            const __m128d e = _mm_mul_pd(_mm_set1_pd(-2.0), magnitude);
            const __m128d tail = _mm_set_pd(std::log1p(std::exp(lane1(e))), std::log1p(std::exp(lane0(e))));
            argument = from;
            value = _mm_add_pd(tail, lead);
            y = _mm_sub_pd(_mm_mul_pd(_mm_add_pd(tail, rest), r), offset);
        } else {
            pc.argument = lane0(argument);
            pc.value = lane0(value);
            qc.argument = lane1(argument);
            qc.value = lane1(value);
            const double py = antialiasedTanhChained(_mm_cvtss_f32(x), lane0(previous), p.gain, p.bias, pe.saturatorIntegral);
            const double qy = antialiasedTanhChained(lane1(x), lane1(previous), q.gain, q.bias, qe.saturatorIntegral);
            argument = _mm_set_pd(qc.argument, pc.argument);
            value = _mm_set_pd(qc.value, pc.value);
            y = _mm_set_pd(qy, py);
        }
        const __m128 yf = _mm_cvtpd_ps(y);
        memory = _mm_add_ps(memory, _mm_mul_ps(_mm_sub_ps(yf, memory), memoryCoefficient));
        const __m128 out = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), share), yf);

        // The repeat's filters and the feedback into the history.
        low1 = _mm_add_ps(low1, _mm_mul_ps(_mm_sub_ps(out, low1), toneCoefficient));
        low2 = _mm_add_ps(low2, _mm_mul_ps(_mm_sub_ps(low1, low2), toneCoefficient));
        __m128 v = _mm_or_ps(_mm_and_ps(toneOpen, out), _mm_andnot_ps(toneOpen, low2));
        high = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(v, high), lowCutCoefficient));
        v = _mm_sub_ps(v, high);
        const __m128 mix = _mm_add_ps(_mm_mul_ps(v, _mm_sub_ps(_mm_set1_ps(1.0f), crossFeed)), _mm_mul_ps(v, crossFeed));
        float* const ph = a.history[0].data() + a.historyPos;
        float* const qh = b.history[0].data() + b.historyPos;
        if (p.echo.regen > 0.0f || q.echo.regen > 0.0f) {
            feedRepeat(a, 0, lane0(mix), p.feedback, p.echo.regen);
            feedRepeat(b, 0, lane1(mix), q.feedback, q.echo.regen);
        } else {
            const __m128 fed = heldStateLanes(_mm_add_ps(lanesOf(*ph, *qh), _mm_mul_ps(feedback, mix)));
            *ph = lane0(fed);
            *qh = lane1(fed);
        }
        a.history[1][static_cast<std::size_t>(a.historyPos)] = *ph;
        b.history[1][static_cast<std::size_t>(b.historyPos)] = *qh;

        const __m128 o = sanitizedLanes(_mm_mul_ps(out, _mm_set1_ps(1.0f)));
        p.left[k] = p.right[k] = lane0(o);
        q.left[k] = q.right[k] = lane1(o);
        p.step(true);
        q.step(!Lockstep);
    }
    pe.tone.state = lane0(tone);
    qe.tone.state = lane1(tone);
    pe.saturatorMemory = lane0(memory);
    qe.saturatorMemory = lane1(memory);
    pe.repeatLow1 = lane0(low1);
    qe.repeatLow1 = lane1(low1);
    pe.repeatLow2 = lane0(low2);
    qe.repeatLow2 = lane1(low2);
    pe.repeatHigh = lane0(high);
    qe.repeatHigh = lane1(high);
    pe.saturatorInput = lane0(input);
    qe.saturatorInput = lane1(input);
    pc.argument = lane0(argument);
    qc.argument = lane1(argument);
    pc.value = lane0(value);
    qc.value = lane1(value);
}

[[gnu::flatten]] int EchoType::tapePairRun(EchoType& first, EchoType& second, EffectSlot& a, float* al, float* ar, EffectSlot& b, float* bl, float* br,
                          int k, int count) noexcept {
    using Lane = TapeLane;
    Lane p(a, first, al, ar), q(b, second, bl, br);
    // Two slots whose drifts, seeds and wow and flutter phases stand equal and move by equal steps stay so: the
    // second's are the first's, taken once for both and copied after the run.
    const bool lockstep = a.noiseSeed == b.noiseSeed && first.wowPeriod == second.wowPeriod && first.flutterPeriod == second.flutterPeriod &&
                          sameDrift(first.wow, second.wow) && sameDrift(first.flutter, second.flutter) &&
                          sameBits(a.driftCoefficients[1], b.driftCoefficients[1]) && sameBits(a.driftCoefficients[2], b.driftCoefficients[2]) &&
                          sameBits(first.slowWowStep, second.slowWowStep) && sameBits(first.flutterStep, second.flutterStep) &&
                          sameTapeWow(first, a, second, b);
    auto run = [&]<bool Lockstep>() noexcept {
        for (__m128 in; k < count && tapeInputsOf(al[k], ar[k], bl[k], br[k], in); ++k) {
            p.in = _mm_cvtss_f32(in);
            q.in = _mm_cvtss_f32(_mm_movehl_ps(in, in));
            p.enter(true);
            q.enter(!Lockstep);
            const float pw = tapeWowOf(a.lfoPhase[0], a.lfoPhase[1], first.wow.value, first.flutter.value, a.detailValues[kFlutter]);
            p.read(pw);
            if (Lockstep) q.read(pw);
            else q.read(sameTapeWow(first, a, second, b) ? pw
                                                         : tapeWowOf(b.lfoPhase[0], b.lfoPhase[1], second.wow.value, second.flutter.value,
                                                                     b.detailValues[kFlutter]));
            const float po = saturated(first.channels[0], p.x, p.previous, p.gain, p.share, p.bias, first.memoryCoefficient);
            const float qo = saturated(second.channels[0], q.x, q.previous, q.gain, q.share, q.bias, second.memoryCoefficient);
            p.leave(k, po, true);
            q.leave(k, qo, !Lockstep);
        }
    };
    // Both saturators driven, their caches and the tone poles taken: the lanes' arithmetic as vectors of two.
    const bool lanes = p.gain > 1.00001f && q.gain > 1.00001f && p.settled() && q.settled();
    if (lanes && lockstep) tapeLanes<true>(p, q, k, count);
    else if (lanes) tapeLanes<false>(p, q, k, count);
    else if (lockstep) run.template operator()<true>();
    else run.template operator()<false>();
    if (!lockstep) return k;
    second.wow = first.wow;
    second.flutter = first.flutter;
    b.noiseSeed = a.noiseSeed;
    b.lfoPhase[0] = a.lfoPhase[0];
    b.lfoPhase[1] = a.lfoPhase[1];
    return k;
}

template <bool Lean>
void EchoType::pairSample(EchoType& first, EchoType& second, EffectSlot& a, float& al, float& ar, EffectSlot& b, float& bl,
                          float& br) noexcept {
    first.deferring_ = true;
    if constexpr (Lean) a.leanStepAs<EchoType>(al, ar);
    else a.processAs<EchoType>(al, ar);
    first.deferring_ = false;
    second.partner_ = &first;
    if constexpr (Lean) b.leanStepAs<EchoType>(bl, br);
    else b.processAs<EchoType>(bl, br);
    second.partner_ = nullptr;
    Sample& s = first.sample_;
    if (s.stage == Sample::kNone) return;  // its tail gate was closed: the slot gave the output
    if (s.stage == Sample::kBegun) {       // the second's gate was closed: it finished nothing
        first.saturate();
        first.finishDeferred<kTape>();
    }
    al = s.left;
    ar = s.right;
    sanitizeSamplePair(al, ar);
    s.stage = Sample::kNone;
}

void EchoType::saturate() noexcept {
    auto channel = [this](const int k) noexcept {
        const SaturatorInput& in = sample_.inputs[static_cast<std::size_t>(k)];
        sample_.out[static_cast<std::size_t>(k)] =
            saturated(channels[static_cast<std::size_t>(k)], in.x, in.previous, in.gain, in.memoryShare, in.bias, memoryCoefficient);
    };
    channel(0);
    if (sample_.channelCount == 2) channel(1);
}

template <int Mode>
[[gnu::flatten]] void EchoType::beginEchoOf(EffectSlot& slot) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    constexpr int mode = Mode;
    const double rate = slot.sampleRate;
    const float spm = static_cast<float>(rate * 0.001);
    const float ch = c[kCharacter] * 0.01f;

    if ((slot.sampleCounter & 31u) == 0 && refreshCoefficients(mode, d)) {
        riseCoefficient = static_cast<float>(1.0 - std::exp(-kLn10 / (static_cast<double>(spm) * d[kRise])));
        fallCoefficient = static_cast<float>(1.0 - std::exp(-kLn10 / (0.12 * rate)));
        repeatToneCoefficient = static_cast<float>(expOnePoleCoefficient(std::min(0.45 * rate, static_cast<double>(d[kRepeatTone])), rate));
        repeatLowCutCoefficient = static_cast<float>(1.0 - std::exp(-static_cast<double>(kTwoPiF * d[kRepeatLowCut]) / rate));
        driveGain = std::pow(10.0f, d[kDrive] * 0.05f);
        memoryCoefficient = static_cast<float>(expOnePoleCoefficient(mode == kBbd ? 2200.0 : 4200.0, rate));
    }

    const float target = d[kRegen] * 0.01f;
    if ((nonZeroBits(regen) | nonZeroBits(target)) != 0) {  // at rest on 0 the step below leaves it there
        regen += (target - regen) * (target > regen ? riseCoefficient : fallCoefficient);
        if (regen < 1e-7f && target < 1e-7f) regen = 0.0f;
    }

    if (mode == kTape || mode == kBbd || mode == kModulated) {
        wow.step(slot.noiseSeed, wowPeriod, slot.driftCoefficients[1]);
        flutter.step(slot.noiseSeed, flutterPeriod, slot.driftCoefficients[2]);
    }
    double& wowPhase = slot.lfoPhase[0];
    double& flutterPhase = slot.lfoPhase[1];
    double& motionPhase = slot.lfoPhase[2];

    const float D = c[kTime] * spm;
    const float wowAngle = kTwoPiF * static_cast<float>(wowPhase);
    float tapeWow = 0.0f;  // mode 0's wow and flutter, ms before the character scaling
    if (mode == kTape) {
        // A partner that has begun this sample in the same mode holds its phases and drifts as it took its wow.
        const EchoType* const p = partner_ != nullptr && partner_->sample_.stage == Sample::kBegun ? partner_ : nullptr;
        const EffectSlot* const ps = p != nullptr ? p->sample_.slot : nullptr;
        if (ps != nullptr && sameTapeWow(*p, *ps, *this, slot)) tapeWow = p->tapeWow_;
        else tapeWow = tapeWowOf(wowPhase, flutterPhase, wow.value, flutter.value, d[kFlutter]);
        tapeWow_ = tapeWow;
    }
    // The modes and settings under which the two channels do the same work on the same input (once parted,
    // the channels stay so until the state is cleared).
    if (channelsAlike && (c[kSpread] != 0.0f || d[kMotionDepth] != 0.0f || !(d[kRepeatDiffusion] * 0.01f <= 0.0f) || mode == kBbd ||
        mode == kModulated || mode == kDiffuseTaps))
        splitChannels();
    sample_.channelCount = channelsAlike ? 1 : 2;
    int taps = 0;  // the tap count and gain of the tap modes, the same on both channels
    float tapGain = 0.0f;
    if (mode == kMultiTap || mode == kDiffuseTaps) {
        taps = std::clamp(saturatingRound(c[kTaps]), 2, kMaxTaps);
        tapGain = 0.9f / static_cast<float>(taps);
        if (mode == kDiffuseTaps) tapShape(taps, 0.6f + 1.2f * ch);
    }
    const TapeDrive tape = tapeDriveOf(ch, driveGain);
    auto channel = [&](const int k) noexcept {
        const float s = k == 0 ? -1.0f : 1.0f;
        const float Dch = (s * c[kSpread] * 0.005f + 1.0f) * D;
        float tap = 0.0f;
        if (mode == kReverse) {
            const int32_t len = std::max(16, saturatingTrunc(Dch));
            const int32_t p = static_cast<int32_t>(slot.sampleCounter % static_cast<uint64_t>(len));
            const int32_t q = (p + len / 2) % len;
            const float w1 = std::sin(static_cast<float>(kPi) * static_cast<float>(p) / static_cast<float>(len));
            const float w2 = std::sin(static_cast<float>(kPi) * static_cast<float>(q) / static_cast<float>(len));
            tap = slot.readHistory(k, 2.0 * p + 1.0) * w1 * w1 + slot.readHistory(k, 2.0 * q + 1.0) * w2 * w2;
        } else if (mode == kMultiTap || mode == kDiffuseTaps) {
            for (int j = 1; j <= taps; ++j) {
                const float share = static_cast<float>(j) / static_cast<float>(taps);
                const float at = mode == kMultiTap ? Dch * share
                                                   : Dch * tapPowers_[static_cast<std::size_t>(j)] * tapSpreads_[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
                tap += slot.readHistory(k, at) * tapGain;
            }
            if (mode == kDiffuseTaps) tap = tapDiffuser(k, tap, ch);
        } else {
            float m = 0.0f;
            if (mode == kTape) m = tapeWow * ch;
            else if (mode == kBbd || mode == kModulated) m = (std::sin(static_cast<float>(k) * static_cast<float>(kPi) * 0.5f + wowAngle) * (mode == kBbd ? 2.0f : 12.0f) + 0.18f * wow.value) * ch;
            // sin x 0 is 0: the motion sine is taken only when it is heard.
            const float motion = d[kMotionDepth] != 0.0f ? std::sin(kTwoPiF * static_cast<float>(motionPhase) + 0.73f * static_cast<float>(k)) * d[kMotionDepth] : 0.0f;
            tap = slot.readHistory(k, std::max((motion + m) * spm + Dch, 1.0f));
        }
        EchoChannel& e = channels[static_cast<std::size_t>(k)];
        if (!(mode == kClean && c[kTone] >= 19999.0f)) tap = onePoleLowpass(slot, tap, mode == kBbd ? 0.55f * c[kTone] : c[kTone], e.tone);
        if (mode == kBand || mode == kFilterPong) tap -= onePoleLowpass(slot, tap, std::min(1200.0f, 0.4f * c[kTone]), e.band);

        const float kk = mode == kTape || mode == kBbd ? tape.gain : driveGain;
        const float a = mode == kTape ? tape.share : (mode == kBbd ? 0.1f * ch : 0.0f);
        const float b = mode == kTape ? tape.bias : 0.0f;
        const float x = tap + a * e.saturatorMemory;
        sample_.inputs[static_cast<std::size_t>(k)] = {x, e.saturatorInput, kk, a, b};
        e.saturatorInput = x;
    };
    channel(0);
    if (!channelsAlike) channel(1);
}

template <int Mode>
[[gnu::flatten]] void EchoType::endEchoOf(EffectSlot& slot, float& left, float& right) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    constexpr int mode = Mode;
    const double rate = slot.sampleRate;
    const bool both = sample_.channelCount == 2;
    float* const out = sample_.out.data();

    float fb[2] = {0.0f, 0.0f};  // the second is set from the first while the channels run alike
    auto repeat = [&](const int k) noexcept {
        const float v = repeatFiltered(channels[static_cast<std::size_t>(k)], out[k], repeatToneCoefficient, repeatLowCutCoefficient,
                                       d[kRepeatTone] >= 19999.0f);
        fb[k] = repeatDiffuser(k, v, d[kRepeatDiffusion] * 0.01f);
    };
    repeat(0);
    if (both) repeat(1);
    if (channelsAlike) {
        out[1] = out[0];
        fb[1] = fb[0];
    }

    const float cf = d[kCrossFeed] * 0.01f;
    const float f = c[kFeedback] * 0.01f;
    const float r = regen;
    auto feed = [&](const int k) noexcept {
        float own = fb[k], other = fb[1 - k];
        if (mode == kFilterPong) std::swap(own, other);  // each channel's repeats return on the other side
        feedRepeat(slot, k, own * (1.0f - cf) + other * cf, f, r);
    };
    feed(0);
    if (both) feed(1);
    if (channelsAlike) {
        const std::size_t at = static_cast<std::size_t>(slot.historyPos);
        slot.history[1][at] = slot.history[0][at];
    }

    const float g = mode == kDucked ? 1.0f / (1.0f + c[kDuck] * slot.inputEnvelope[0] * 0.2f) : 1.0f;
    left = out[0] * g;
    right = out[1] * g;

    double& wowPhase = slot.lfoPhase[0];
    double& flutterPhase = slot.lfoPhase[1];
    double& motionPhase = slot.lfoPhase[2];
    advancePhase(wowPhase, mode == kModulated ? fastWowStep : slowWowStep);
    advancePhase(flutterPhase, flutterStep);
    if (!motionStepValid || std::bit_cast<uint32_t>(d[kMotionRate]) != std::bit_cast<uint32_t>(motionRate)) {
        motionStepValid = true;
        motionRate = d[kMotionRate];
        motionStep = d[kMotionRate] / rate;
    }
    advancePhase(motionPhase, motionStep);
}

template <int Mode>
[[gnu::flatten]] void EchoType::processOf(EffectSlot& slot, float& left, float& right) noexcept {
    // Checked on every sample the ring takes, the gated ones too: a -0 beside a +0 is enough to part them.
    const std::size_t at = static_cast<std::size_t>(slot.historyPos);
    if (std::bit_cast<uint32_t>(slot.history[0][at]) != std::bit_cast<uint32_t>(slot.history[1][at])) splitChannels();
    const bool inputSilent = historyInputSilent(slot);
    const int32_t window = inputSilent ? tailWindow(slot) : 0;  // the gate reads it only while the input is silent
    EchoType* const first = partner_ != nullptr && partner_->sample_.stage == Sample::kBegun ? partner_ : nullptr;
    if (inputSilent && tail.isClosed(window)) {
        left = right = 0.0f;
        return;
    }
    beginEchoOf<Mode>(slot);
    if (deferring_) {
        sample_.stage = Sample::kBegun;
        sample_.slot = &slot;
        sample_.historyPos = slot.historyPos;
        sample_.inputSilent = inputSilent;
        sample_.window = window;
        left = right = 0.0f;  // the pair's caller takes the output once the partner has finished it
        return;
    }
    // Side by side: the two saturator chains are independent.
    if (first != nullptr) first->saturate();
    saturate();
    if (first != nullptr) first->finishDeferred<Mode>();
    endEchoOf<Mode>(slot, left, right);
    closeTail(slot, inputSilent, window, left, right);
}

// The sample is compiled for each mode, so that the mode's branches fold away (configuration keeps the mode
// within range); a pair's first slot is finished through its own mode's end. Chosen by direct calls: the mode
// the engine runs is the first compared.
void EchoType::process(EffectSlot& slot, float& left, float& right) noexcept {
    byMode([&]<int... M>(std::integer_sequence<int, M...>) noexcept {
        const int mode = static_cast<int>(modeIndex(slot));
        static_cast<void>(((mode == M ? (processOf<M>(slot, left, right), true) : false) || ...));
    });
}

// Kept out of line: the samples it finishes would otherwise carry every mode's end.
[[gnu::noinline]] void EchoType::endEcho(EffectSlot& slot, float& left, float& right) noexcept {
    byMode([&]<int... M>(std::integer_sequence<int, M...>) noexcept {
        const int mode = static_cast<int>(modeIndex(slot));
        static_cast<void>(((mode == M ? (endEchoOf<M>(slot, left, right), true) : false) || ...));
    });
}

}  // namespace kv25
