// One stereo effect processor that runs any of the 42 effect types: common state, preparation, configuration,
// reset, history reads and the per-sample process; each type's own work lives in its file under types/.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/ButterworthPair.h"
#include "dsp/RampSmoother.h"
#include "effects/slot/DelayLine.h"
#include "effects/slot/EffectDescriptor.h"
#include "effects/slot/FxCatalogue.h"
#include "effects/slot/SlotSample.h"
#include "effects/slot/SlotSettings.h"
#include "effects/types/SlotType.h"

namespace kv25 {

inline constexpr uint32_t kSlotNoiseSeed = 0x913724AFu;
inline constexpr int kDescriptorPeriod = 16;  // samples between two descriptor mappings of types 34..55

// The slot's pitch tracker: autocorrelation over every k-th sample of a mono feed.
struct PitchTracker {
    static constexpr int kRing = 256;
    std::array<float, kRing> ring{};
    int32_t decimation = 8;  // k, set by preparation from the rate
    int32_t phase = 0;       // samples until the next kept one
    int32_t kept = 0;        // kept samples since the last clear, saturating at kRing
    int32_t position = 0;    // next ring index
    int32_t sinceAnalysis = 0;
    float note = 57.0f;  // MIDI note of the last detection
};

// Record-like: processors receive the whole slot and read its fields by name. One slot never shares state
// with another; it is used by one thread (preparation included).
class EffectSlot {
public:
    // Builds the state of every type of the registry with its construction values (allocates; sizes no buffer).
    explicit EffectSlot(std::span<const SlotTypeOps> registry = slotTypeRegistry());
    ~EffectSlot();
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;

    // Rate: non-finite gives 48000, then 8000..384000. Sizes every buffer of every type (allocates), then
    // configures the slot with its own type and settings and resets it. Safe to call again at any rate.
    void prepare(double rate);
    // 1024 for type 22, ceil(0.005 x rate) for type 29 (its lookahead), else 0.
    int32_t latencySamples() const noexcept;
    // Keeps codes 14..31 and 34..55 (below 14 gives 14; 32, 33 and above 55 give 31), validates and stores the
    // settings, sets the smoother targets and restarts (resets) on a structural change. Never allocates.
    void configure(int32_t code, const EffectSlotSettings& in) noexcept;
    // Clears every running state; type, settings and descriptor stay; controls stand at their stored values.
    void reset() noexcept;
    // One stereo sample of the current type, in place. Unprepared (empty history): the samples stay as they are.
    void process(float& left, float& right) noexcept;
    // The same sample with T's hooks called directly, for a host that knows the type its slot holds (T must be
    // in the slot's registry); a slot holding another type takes process.
    template <typename T>
    void processAs(float& left, float& right) noexcept;
    // processAs on count samples in place. What each sample's common step tests stays put over a block unless a
    // control ramps, so a block of a classic type that neither holds its history nor keeps followers tests it once.
    template <typename T>
    void processBlockAs(float* left, float* right, int count) noexcept;
    // The two halves of that, for a host that interleaves slots: whether the slot's next samples, up to the next
    // configure or reset, may take the lean step; and the step, the same bits as processAs then.
    template <typename T>
    bool takesLeanSteps() const noexcept;
    template <typename T>
    void leanStepAs(float& left, float& right) noexcept;
    // Channel 0 or 1 at a delay in samples behind historyPos (0 is the sample written in this call).
    float readHistory(int channel, double delay) const noexcept;
    // Batches of reads (at most kHistoryBatch a call); the reads whose four taps sit side by side interpolate four
    // at a time. Both channels at each delay: left[k] and right[k] equal readHistory(0 and 1, delays[k]).
    static constexpr int kHistoryBatch = 16;
    void readHistoryPairs(const double* delays, int count, float* left, float* right) const noexcept;
    // One channel at each delay: out[k] equals readHistory(channels[k], delays[k]).
    void readHistoryLanes(const int* channels, const double* delays, int count, float* out) const noexcept;
    // Keeps every k-th sample of a mono feed and updates pitchTracker.note (allocates nothing).
    void trackPitch(float x) noexcept;
    // One step of a one-pole low-pass at cutoff Hz (5 .. 0.45 x rate) on the caller's state, which stays within
    // -32..32 (non-finite: 0) and is flushed to 0 below 1e-30, so a silent input ends in exact silence.
    float onePoleLowpass(float x, float cutoff, float& state) const noexcept;
    // The same in two parts, for a cutoff shared by several states: its pole exp(-2 pi fc / rate), and a step.
    float onePolePole(float cutoff) const noexcept;
    static float onePoleStep(float x, float pole, float& state) noexcept;
    // Adds v to the channel's history sample just written (at historyPos), for the types that feed back into
    // their own input; the sum is clamped to -32..32, a non-finite one stored as 0, one below 1e-30 as 0.
    void feedHistory(int channel, float v) noexcept;

    // Whether process keeps the input followers (inputEnvelope) up to date, as it does from construction. A host
    // whose types and modes never read them may turn them off; off, they rest at 0.
    void setInputFollowers(bool on) noexcept;
    bool inputFollowers() const noexcept { return inputFollowers_; }

    int32_t historyLength() const noexcept { return static_cast<int32_t>(history[0].size()); }
    bool isPrepared() const noexcept { return !history[0].empty(); }
    // The registry row of the current type, or null when it runs only the common steps.
    const SlotTypeOps* typeOps() const noexcept { return ops_; }

    // The state block of a registered type (T::kCode must be in the slot's registry).
    template <typename T>
    T& typeState() noexcept {
        return *static_cast<T*>(states_[static_cast<std::size_t>(T::kCode - kFirstFxType)]);
    }
    void* typeStateOf(int32_t code) const noexcept {
        return code >= kFirstFxType && code <= kLastFxType ? states_[static_cast<std::size_t>(code - kFirstFxType)]
                                                           : nullptr;
    }

    int32_t type = kFirstFxType;
    EffectDescriptor descriptor;
    int32_t descriptorCountdown = 0;

    // Smoothed values of the alternative paths (type 14 plate, 27 band dynamics, 28 extended compressor,
    // 17 amount, 26 single band, 19 drive circuit); their types advance them.
    std::array<RampSmoother, kPlateParameterCount> plateSmoothers{};
    std::array<float, kPlateParameterCount> plateValues{};
    int32_t plateCountdown = 0;
    std::array<RampSmoother, kBandDynamicsParameterCount> dynamicsSmoothers{};
    std::array<float, kBandDynamicsParameterCount> dynamicsValues{};
    int32_t dynamicsCountdown = 0;
    std::array<RampSmoother, kCompressorParameterCount> compressorSmoothers{};
    std::array<float, kCompressorParameterCount> compressorValues{};
    int32_t compressorCountdown = 0;
    RampSmoother stereoAmountSmoother;
    int32_t stereoCountdown = 0;
    float stereoGain = 1.0f;
    std::array<RampSmoother, 4> bandSmoothers{};  // frequency, gain, Q, mix
    std::array<float, 4> bandValues{};
    RampSmoother driveSmoother;

    EffectSlotSettings settings;
    std::array<RampSmoother, kMaxFxControls> controlSmoothers{};
    std::array<float, kMaxFxControls> controlValues{};
    std::array<RampSmoother, kMaxFxDetails> detailSmoothers{};
    std::array<float, kMaxFxDetails> detailValues{};
    std::array<std::vector<float>, 2> history;  // left, right; trunc(6.9 x rate) + 8 samples each
    std::array<ButterworthPair, 2> filterPairs{};  // anti-alias filters of the oversampled types

    // Attack and release of the slow follower (2 ms, 120 ms), then of the fast one (0.5 ms, 25 ms).
    std::array<float, 4> followerCoefficients{};
    double sampleRate = 48000.0;
    // 1 - exp(-1 / (T rate)) for T = 0.45 s (ensemble drift), 0.12 s (echo wow drift), 0.012 s (echo flutter
    // drift), 0.65 s (motion smoothing).
    std::array<float, 4> driftCoefficients{};
    std::array<double, 3> lfoPhase{};  // modulation phases in cycles, shared by the modulated types
    uint64_t sampleCounter = 0;
    uint32_t noiseSeed = kSlotNoiseSeed;
    int32_t historyPos = 0;
    int32_t historyFill = 0;
    int32_t freezeWrite = -1;  // type 21: historyPos when the hold engaged, -1 while not held
    int32_t freezeCount = 0;   // type 21: non-silent samples since the last long silence
    int32_t silenceRun = 0;    // type 21: silent samples in a row
    std::array<float, 2> inputEnvelope{};  // slow, fast follower of max(|L|, |R|)
    float meter = 0.0f;                    // gain reduction or level that dynamics types leave for display
    PitchTracker pitchTracker;
    bool freeze = false;  // type 21: history writing stopped

private:
    void applyHoldRule(float peak) noexcept;
    // Parts of process: the ramping smoothers' step; an engine-set type's sample; the input followers and the
    // hold rule of type 21.
    void advanceSmoothers() noexcept;
    void processEngineSet(void* state, float& l, float& r) noexcept;
    void followInput(float l, float r) noexcept;
    // A classic type's sample around the type's own step: the inputs sanitised and written into the history,
    // the controls smoothed, the result clamped. holds: the type may stop the history (type 21).
    void enterStep(float& l, float& r) noexcept;
    // Lean: the caller knows the controls rest, the followers are off, the history neither holds nor is held.
    template <bool Lean = false, typename Sample>
    void classicStep(float& left, float& right, bool holds, Sample&& sample) noexcept;
    // readHistory where a tap lies beyond what the ring holds or the four taps wrap around its end.
    float readWrappedHistory(int channel, int32_t i, float f, bool cubic) const noexcept;

    std::span<const SlotTypeOps> registry_;
    const SlotTypeOps* ops_ = nullptr;
    const FxCatalogueEntry* entry_ = nullptr;
    const FxDetailTable* details_ = nullptr;
    uint64_t rampingMask_ = 0;  // bit i: control smoother i ramps; bit 16 + j: detail smoother j
    bool syncActive_ = false;   // control 0 follows the tempo
    bool inputFollowers_ = true;
    float syncedControl_ = 0.0f;
    std::array<void*, kFxTypeCount> states_{};
};

// sanitizeSample on four samples at once, the same values: a non-finite sample becomes +0, the others are held
// to -32..32 (a NaN lane's hold is thrown away with it).
inline __m128 sanitizeSampleLanes(__m128 v) noexcept {
    const __m128 held = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-kSlotSampleLimit)), _mm_set1_ps(kSlotSampleLimit));
    const __m128i full = _mm_set1_epi32(0x7F800000);
    const __m128 nonFinite = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), full), full));
    return _mm_andnot_ps(nonFinite, held);
}

// The same on both channels of one sample.
inline void sanitizeSamplePair(float& left, float& right) noexcept {
    const __m128 out = sanitizeSampleLanes(_mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right)));
    left = _mm_cvtss_f32(out);
    right = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
}

// The first steps of every type's sample: the inputs sanitised, the ramping controls advanced.
inline void EffectSlot::enterStep(float& l, float& r) noexcept {
    sanitizeSamplePair(l, r);
    if (rampingMask_ != 0) advanceSmoothers();
    if (syncActive_) controlValues[0] = syncedControl_;
}

template <bool Lean, typename Sample>
inline void EffectSlot::classicStep(float& left, float& right, bool holds, Sample&& sample) noexcept {
    float l = left, r = right;
    if constexpr (Lean) {
        sanitizeSamplePair(l, r);
        if (syncActive_) controlValues[0] = syncedControl_;
    } else {
        enterStep(l, r);
        if (inputFollowers_ || holds) followInput(l, r);
    }
    const int32_t length = historyLength();
    const bool writes = Lean || !freeze;
    if (writes) {
        history[0][static_cast<std::size_t>(historyPos)] = l;
        history[1][static_cast<std::size_t>(historyPos)] = r;
        if (historyFill < length - 1) ++historyFill;
    }
    sample(l, r);
    sanitizeSamplePair(l, r);
    left = l;
    right = r;
    if (writes && ++historyPos == length) historyPos = 0;
    ++sampleCounter;
}

template <typename T>
inline void EffectSlot::processAs(float& left, float& right) noexcept {
    static_assert(T::kCode < kFirstEngineSetType, "the direct path serves the classic types");
    if (type != T::kCode || ops_ == nullptr) {
        process(left, right);
        return;
    }
    if (history[0].empty()) return;
    T& state = typeState<T>();
    if constexpr (requires { state.processDirect(*this, left, right); })
        if (state.processDirect(*this, left, right)) return;
    classicStep(left, right, T::kCode == 21, [&state, this](float& l, float& r) noexcept { state.process(*this, l, r); });
}

template <typename T>
inline bool EffectSlot::takesLeanSteps() const noexcept {
    // Only configure and reset start a ramp or change the type; only type 21's hold rule sets freeze.
    return type == T::kCode && ops_ != nullptr && !history[0].empty() && T::kCode != 21 && rampingMask_ == 0 &&
           !inputFollowers_ && !freeze;
}

template <typename T>
inline void EffectSlot::leanStepAs(float& left, float& right) noexcept {
    T& state = typeState<T>();
    if constexpr (requires { state.processDirect(*this, left, right); })
        if (state.processDirect(*this, left, right)) return;
    classicStep<true>(left, right, false, [&state, this](float& l, float& r) noexcept { state.process(*this, l, r); });
}

template <typename T>
inline void EffectSlot::processBlockAs(float* left, float* right, int count) noexcept {
    if (!takesLeanSteps<T>()) {
        for (int k = 0; k < count; ++k) processAs<T>(left[k], right[k]);
        return;
    }
    if constexpr (requires(T& t) { t.runLean(*this, left, right, count); }) {
        // What each lean step sets first stays put over the run.
        if (syncActive_) controlValues[0] = syncedControl_;
        typeState<T>().runLean(*this, left, right, count);
        return;
    }
    if constexpr (requires(T& t) { t.beginLeanRun(*this, left, right, count); })
        typeState<T>().beginLeanRun(*this, left, right, count);
    for (int k = 0; k < count; ++k) leanStepAs<T>(left[k], right[k]);
}

inline float EffectSlot::onePolePole(float cutoff) const noexcept {
    const float top = static_cast<float>(0.45 * sampleRate);
    const float fc = cutoff < 5.0f ? 5.0f : (cutoff > top ? top : cutoff);  // a NaN cutoff stays NaN
    return std::exp(-6.2831855f * fc / static_cast<float>(sampleRate));
}

inline float EffectSlot::onePoleStep(float x, float pole, float& state) noexcept {
    const float s = state + (1.0f - pole) * (x - state);
    if (!std::isfinite(s)) state = 0.0f;
    else if (std::fabs(s) < 1e-30f) state = 0.0f;
    else state = s > 32.0f ? 32.0f : (s < -32.0f ? -32.0f : s);
    return state;
}

inline float EffectSlot::onePoleLowpass(float x, float cutoff, float& state) const noexcept {
    return onePoleStep(x, onePolePole(cutoff), state);
}

inline float EffectSlot::readHistory(int channel, double delay) const noexcept {
    const std::vector<float>& ring = history[static_cast<std::size_t>(channel & 1)];
    const int32_t n = static_cast<int32_t>(ring.size());
    if (n == 0 || !std::isfinite(delay)) return 0.0f;
    const double hi = static_cast<double>(n - 3);
    const double d = delay < 0.0 ? 0.0 : (delay > hi ? hi : delay);
    const int32_t i = static_cast<int32_t>(d);  // 0 <= d <= n - 3
    const float f = static_cast<float>(d - static_cast<double>(i));
    const bool cubic = settings.highQuality && i >= 1 && i + 2 < historyFill;
    // The common case: every tap written and the four of them side by side in the ring (the newest last).
    const int32_t oldest = historyPos - i - 2;
    if (i + 2 < historyFill && oldest >= 0) {
        const float* p = ring.data() + oldest;  // p[0] = s(i + 2), p[1] = s(i + 1), p[2] = s(i), p[3] = s(i - 1)
        // A read moves one sample on per call; fetching its next cache line hides the memory's latency when a
        // type reads more places than the prefetcher follows.
        __builtin_prefetch(p + 16);
        if (cubic) return catmullRom(p[3], p[2], p[1], p[0], f);
        return p[2] + (p[1] - p[2]) * f;
    }
    return readWrappedHistory(channel, i, f, cubic);
}

inline void EffectSlot::feedHistory(int channel, float v) noexcept {
    float& h = history[static_cast<std::size_t>(channel & 1)][static_cast<std::size_t>(historyPos)];
    const float s = h + v;
    if (!std::isfinite(s) || std::fabs(s) < 1e-30f) h = 0.0f;
    else h = s > 32.0f ? 32.0f : (s < -32.0f ? -32.0f : s);
}

}  // namespace kv25
