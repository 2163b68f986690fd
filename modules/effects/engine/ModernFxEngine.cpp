// The modern effects engine: preparation, the parameter hand-over to stages and slots, and the per-sample chain.
#include "effects/engine/ModernFxEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include <emmintrin.h>

#include "dsp/Numeric.h"
#include "dsp/SineOfTurns.h"
#include "effects/slot/SlotSettings.h"
#include "effects/types/EchoType.h"
#include "effects/types/EnsembleType.h"
#include "effects/types/SpaceType.h"
#include "parameters/ModulePins.h"

namespace kv25 {
namespace {

constexpr int kMixParameters[ModernFxEngine::kSections] = {
    parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
    parameterId("DIMENSION MIX"), parameterId("DELAY MIX"),    parameterId("REVERB MIX")};
constexpr float kLatchLevel = 1e-7f;
constexpr double kMixSeconds = 0.015;  // time constant of the mix smoothing
// Beats of the delay divisions: 1/32 .. dotted 1/4 .. 1/2 dotted.
constexpr double kDivisionBeats[8] = {0.125, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0};

// Slot control indices (catalogue order).
namespace ensemble { constexpr int kRate = 0, kDepth = 1, kWidth = 4, kVoices = 5, kTriChorus = 1; }
namespace echo { constexpr int kTime = 0, kFeedback = 1, kTone = 2, kCharacter = 3, kSpread = 4, kDuck = 5, kTape = 0; }
namespace reverb { constexpr int kDecay = 0, kSize = 1, kDamping = 2, kWidth = 4, kDuck = 8, kHall = 1; }

}  // namespace

ModernFxEngine::ModernFxEngine() {
    for (std::unique_ptr<EffectSlot>& s : slots_) {
        s = std::make_unique<EffectSlot>();
        // Hall, tape echo and tri-chorus, neither gated nor ducked: none of the slots reads its input followers.
        s->setInputFollowers(false);
    }
}

void ModernFxEngine::prepare(double rate) {
    // Sanitised once, as the slots do: a rate of 0 or NaN must not make a conversion undefined or a buffer huge.
    rate = clampSampleRate(rate);
    mixCoefficient_ = 1.0 - std::exp(-1.0 / (rate * kMixSeconds));
    warmizer_.prepare(rate);
    chorus_.prepare(rate);
    dimension_.prepare(rate);
    for (std::unique_ptr<EffectSlot>& s : slots_) s->prepare(rate);
    applyParameters(parameters_.data(), 120.0);
    reset();
}

void ModernFxEngine::reset() noexcept {
    warmizer_.reset();
    chorus_.reset();
    dimension_.reset();
    for (std::unique_ptr<EffectSlot>& s : slots_) s->reset();
    mix_ = {};
    mixes_ = {};
    settled_ = 0;
    activated_ = false;
    latches_ = {};
}

float ModernFxEngine::delayTime(const float* v, double tempo, bool right) noexcept {
    if (!(v[parameterId("DELAY SYNC")] > 0.5f)) return v[right ? parameterId("DELAY RIGHT MS") : parameterId("DELAY LEFT MS")];
    const double bpm = tempo < 20.0 ? 20.0 : (tempo > 400.0 ? 400.0 : tempo);  // a NaN passes
    const float division = v[right ? parameterId("DELAY RIGHT TIME") : parameterId("DELAY LEFT TIME")];
    // Truncated toward zero; a value that does not fit an int gives the first division.
    int index = division > -2147483649.0f && division < 2147483648.0f ? static_cast<int>(std::trunc(static_cast<double>(division))) : 0;
    index = std::clamp(index, 0, 7);
    return static_cast<float>(60000.0 / bpm * kDivisionBeats[index]);
}

void ModernFxEngine::applyParameters(const float* values, double tempo) noexcept {
    std::copy(values, values + kParameterCount, parameters_.begin());
    settled_ = 0;  // a mix parameter may have moved its target; a settled mix stepped toward the same stays put
    const float* v = parameters_.data();
    auto at = [v](int id) noexcept { return v[id]; };

    WarmizerSettings warm;
    warm.heat = at(parameterId("WARMIZER HEAT")) * 0.01f;
    warm.body = at(parameterId("WARMIZER BODY")) * 0.01f;
    warm.pressure = at(parameterId("WARMIZER PRESSURE")) * 0.01f;
    warm.tone = 7500.0f;
    warm.splitLows = true;
    warm.hardCurve = false;
    warmizer_.setParameters(warm);

    EffectSlotSettings ens = makeSlotSettings(23);
    ens.mode = ensemble::kTriChorus;
    const float rate = at(parameterId("ENSEMBLE RATE")) * 0.01f;
    ens.controls[ensemble::kRate] = 2.0f * rate * rate + 0.03f;
    ens.controls[ensemble::kDepth] = at(parameterId("ENSEMBLE DEPTH")) * 0.08f;
    ens.controls[ensemble::kWidth] = at(parameterId("ENSEMBLE WIDTH"));
    ens.controls[ensemble::kVoices] = 3.0f;
    slots_[kEnsembleSlot]->configure(23, ens);

    ChorusSettings ch;
    ch.enabled = true;
    ch.rate = at(parameterId("CHORUS RATE"));
    ch.depth = at(parameterId("CHORUS DEPTH"));
    ch.baseDelay = 12.0f;
    ch.feedback = at(parameterId("CHORUS FEEDBACK")) * 0.006f;
    ch.mix = 1.0f;
    chorus_.setParameters(ch);

    DimensionSettings dim;
    dim.enabled = true;
    dim.rate = at(parameterId("DIMENSION RATE"));
    dim.depth = at(parameterId("DIMENSION DEPTH"));
    dim.baseDelay = 14.0f;
    dim.width = at(parameterId("DIMENSION WIDTH")) * 0.01f;
    dim.mix = 1.0f;
    dimension_.setParameters(dim);

    const float colour = at(parameterId("DELAY COLOUR"));
    const float shade = 1.0f - colour * 0.008f;
    for (int side = 0; side < 2; ++side) {
        EffectSlotSettings d = makeSlotSettings(15);
        d.mode = echo::kTape;
        d.highQuality = true;
        d.controls[echo::kTime] = delayTime(v, tempo, side == 1);
        d.controls[echo::kFeedback] = at(parameterId("DELAY FEEDBACK")) * 0.85f;
        d.controls[echo::kTone] = shade * shade * 14500.0f + 500.0f;
        d.controls[echo::kCharacter] = colour;
        d.controls[echo::kSpread] = 0.0f;
        d.controls[echo::kDuck] = 0.0f;
        slots_[static_cast<std::size_t>(kDelayLeftSlot + side)]->configure(15, d);
    }

    EffectSlotSettings rv = makeSlotSettings(14);
    rv.mode = reverb::kHall;
    rv.highQuality = true;
    const float decay = at(parameterId("REVERB DECAY")) * 0.01f;
    const float tone = at(parameterId("REVERB TONE")) * 0.01f;
    rv.controls[reverb::kDecay] = decay * decay * 12.0f + 0.3f;
    rv.controls[reverb::kSize] = at(parameterId("REVERB SIZE"));
    rv.controls[reverb::kDamping] = tone * tone * 15000.0f + 500.0f;
    rv.controls[reverb::kWidth] = 100.0f;
    rv.controls[reverb::kDuck] = 0.0f;
    slots_[kReverbSlot]->configure(14, rv);
}

void ModernFxEngine::mixSlot(int index, float mix, float& left, float& right) noexcept {
    mixSlotAs<void>(index, mix, left, right);
}

template <typename T>
void ModernFxEngine::mixSlotAs(int index, float mix, float& left, float& right) noexcept {
    float l = left, r = right;
    EffectSlot& s = *slots_[static_cast<std::size_t>(index)];
    // The engine knows the types its slots hold: their samples skip the registry's indirect calls.
    if constexpr (std::is_void_v<T>) s.process(l, r);
    else s.processAs<T>(l, r);
    left = left + (l - left) * mix;
    right = right + (r - right) * mix;
}

namespace {

// dry[k] + (wet[k] - dry[k]) * mix[k] into dry[k] for k < n, four at a time: the blend's operations lane by lane.
void blendBlock(float* dry, const float* wet, const float* mix, int n) noexcept {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 d = _mm_loadu_ps(dry + k);
        _mm_storeu_ps(dry + k, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wet + k), d), _mm_loadu_ps(mix + k))));
    }
    for (; k < n; ++k) dry[k] = dry[k] + (wet[k] - dry[k]) * mix[k];
}

}  // namespace

template <typename T>
void ModernFxEngine::mixSlotBlock(int index, const float* mix, int from, int count, float* left, float* right) noexcept {
    if (from >= count) return;
    const int n = count - from;
    float l[kSubBlock], r[kSubBlock];
    std::copy_n(left + from, n, l);
    std::copy_n(right + from, n, r);
    slots_[static_cast<std::size_t>(index)]->processBlockAs<T>(l, r, n);
    blendBlock(left + from, l, mix + from, n);
    blendBlock(right + from, r, mix + from, n);
}

namespace {

constexpr uint32_t kMotionPair = (1u << ModernFxEngine::kChorus) | (1u << ModernFxEngine::kDimension);
static_assert(ModernFxEngine::kDimension == ModernFxEngine::kChorus + 1);

}  // namespace

__m128d ModernFxEngine::motionPairScale() const noexcept {
    const float* v = parameters_.data();
    return _mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(v[kMixParameters[kChorus]], v[kMixParameters[kDimension]], 0.0f, 0.0f)), _mm_set1_pd(0.01));
}

// The two mixes the motion inputs move, each sample while they stream: the steps below side by side in the lanes
// of one vector, each lane the same operations.
inline void ModernFxEngine::stepMotionPair(__m128d scaled, float chorusMotion, float dimensionMotion) noexcept {
    double* const value = mix_.data() + kChorus;
    const __m128d before = _mm_loadu_pd(value);
    __m128d t = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(chorusMotion, dimensionMotion, 0.0f, 0.0f)), _mm_set1_pd(0.35)), scaled);
    const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(t, t), _mm_setzero_pd());
    t = _mm_or_pd(_mm_and_pd(finite, t), _mm_andnot_pd(finite, before));
    t = _mm_min_pd(_mm_set1_pd(1.0), _mm_max_pd(_mm_setzero_pd(), t));  // t < 0 ? 0 : (t > 1 ? 1 : t)
    const __m128d after = _mm_add_pd(before, _mm_mul_pd(_mm_sub_pd(t, before), _mm_set1_pd(mixCoefficient_)));
    _mm_storeu_pd(value, after);
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(after), _mm_castpd_si128(before)));
    settled_ = (settled_ & ~kMotionPair) | ((same & 0x00ff) == 0x00ff ? 1u << kChorus : 0u) |
               ((same & 0xff00) == 0xff00 ? 1u << kDimension : 0u);
    const __m128 m = _mm_cvtpd_ps(after);
    _mm_storel_pi(reinterpret_cast<__m64*>(mixes_.data() + kChorus), m);
    const int latch = _mm_movemask_ps(_mm_cmpgt_ps(m, _mm_set1_ps(kLatchLevel)));
    if (latch & 1) latches_[kChorus] = true;
    if (latch & 2) latches_[kDimension] = true;
}

void ModernFxEngine::stepMixes(uint32_t pending, float chorusMotion, float dimensionMotion) noexcept {
    const float* v = parameters_.data();
    if ((pending & kMotionPair) == kMotionPair) {
        pending &= ~kMotionPair;
        stepMotionPair(motionPairScale(), chorusMotion, dimensionMotion);
    }
    for (; pending != 0; pending &= pending - 1) {
        const int s = std::countr_zero(pending);
        double& value = mix_[static_cast<std::size_t>(s)];
        const double scaled = v[kMixParameters[s]] * 0.01;
        double t = scaled;
        if (s == kChorus) t = chorusMotion * 0.35 + scaled;
        if (s == kDimension) t = dimensionMotion * 0.35 + scaled;
        // A non-finite target leaves the mix where it is: taken as it comes, one NaN would make the smoothed
        // mix NaN for good and silence the module until the next reset.
        if (!std::isfinite(t)) t = value;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        const double before = value;
        value += (t - value) * mixCoefficient_;
        const uint32_t bit = 1u << s;
        settled_ = std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(before) ? settled_ | bit : settled_ & ~bit;
        const float m = static_cast<float>(value);
        mixes_[static_cast<std::size_t>(s)] = m;
        if (m > kLatchLevel) latches_[static_cast<std::size_t>(s)] = true;
    }
}

bool ModernFxEngine::activate(float chorusMotion, float dimensionMotion) noexcept {
    if (activated_) return true;
    const float* v = parameters_.data();
    bool idle = chorusMotion == 0.0f && dimensionMotion == 0.0f;
    for (int id : kMixParameters) idle = idle && v[id] == 0.0f;
    activated_ = !idle;
    return activated_;
}

inline void ModernFxEngine::advanceMixes(float chorusMotion, float dimensionMotion) noexcept {
    const uint32_t chorusBits = std::bit_cast<uint32_t>(chorusMotion), dimensionBits = std::bit_cast<uint32_t>(dimensionMotion);
    uint32_t pending = ~settled_ & ((1u << kSections) - 1);
    if (chorusBits != chorusMotionBits_) pending |= 1u << kChorus;
    if (dimensionBits != dimensionMotionBits_) pending |= 1u << kDimension;
    if (pending != 0) {
        stepMixes(pending, chorusMotion, dimensionMotion);
        chorusMotionBits_ = chorusBits;
        dimensionMotionBits_ = dimensionBits;
    }
}

namespace {

inline void blendInto(float& left, float& right, float l, float r, float mix) noexcept {
    left = left + (l - left) * mix;
    right = right + (r - right) * mix;
}

}  // namespace

inline void ModernFxEngine::warmizerSample(float mix, float& left, float& right) noexcept {
    float l = left, r = right;
    warmizer_.process(l, r);
    blendInto(left, right, l, r, mix);
}

inline void ModernFxEngine::chorusSample(float mix, float& left, float& right) noexcept {
    float l = left, r = right;
    chorus_.process(l, r);
    blendInto(left, right, l, r, mix);
}

inline void ModernFxEngine::dimensionSample(float mix, float& left, float& right) noexcept {
    float l = left, r = right;
    dimension_.process(l, r);
    blendInto(left, right, l, r, mix);
}

inline void ModernFxEngine::modulationSample(float chorusMix, float dimensionMix, float& left, float& right) noexcept {
    // Both stages' sines in one vector: the chorus's two, then the dimension's.
    static_assert(ChorusStage::kSines + DimensionStage::kSines == 4);
    double turns[4], sines[4];
    chorus_.sineTurns(turns);
    dimension_.sineTurns(turns + ChorusStage::kSines);
    sineOfTurns4(turns, sines);
    const float chorusSweep[2] = {static_cast<float>(sines[0]), static_cast<float>(sines[1])};
    const float dimensionSweep[2] = {static_cast<float>(sines[2]), static_cast<float>(sines[3])};
    float l = left, r = right;
    chorus_.process(l, r, chorusSweep);
    blendInto(left, right, l, r, chorusMix);
    l = left;
    r = right;
    dimension_.process(l, r, dimensionSweep);
    blendInto(left, right, l, r, dimensionMix);
}

namespace {

// The delay pair's outputs (the left input through the left slot, the right through the right) folded to mid and
// a side scaled by the width.
inline void delayWet(float al, float ar, float bl, float br, float width, float& left, float& right) noexcept {
    const float a = (al + ar) * 0.5f, b = (bl + br) * 0.5f;
    const float mid = (a + b) * 0.5f;
    const float side = (a - b) * 0.5f * width * 0.01f;
    left = mid + side;
    right = mid - side;
}

}  // namespace

inline void ModernFxEngine::delaySample(float mix, float width, float& left, float& right) noexcept {
    float al = left, ar = left, bl = right, br = right;
    EchoType::processPair(*slots_[kDelayLeftSlot], al, ar, *slots_[kDelayRightSlot], bl, br);
    float l, r;
    delayWet(al, ar, bl, br, width, l, r);
    blendInto(left, right, l, r, mix);
}

void ModernFxEngine::delayBlock(const float* mix, int from, int count, float* left, float* right) noexcept {
    if (from >= count) return;
    const int n = count - from;
    float al[kSubBlock], ar[kSubBlock], bl[kSubBlock], br[kSubBlock];
    std::copy_n(left + from, n, al);
    std::copy_n(left + from, n, ar);
    std::copy_n(right + from, n, bl);
    std::copy_n(right + from, n, br);
    EchoType::processPairBlock(*slots_[kDelayLeftSlot], al, ar, *slots_[kDelayRightSlot], bl, br, n);
    const float width = parameters_[parameterId("DELAY WIDTH")];
    for (int k = 0; k < n; ++k) delayWet(al[k], ar[k], bl[k], br[k], width, al[k], bl[k]);
    blendBlock(left + from, al, mix + from, n);
    blendBlock(right + from, bl, mix + from, n);
}

void ModernFxEngine::processSample(float& left, float& right, float chorusMotion, float dimensionMotion) noexcept {
    if (!activate(chorusMotion, dimensionMotion)) return;
    advanceMixes(chorusMotion, dimensionMotion);
    const float* const m = mixes_.data();
    if (latches_[kWarmizer]) warmizerSample(m[kWarmizer], left, right);
    if (latches_[kEnsemble]) mixSlotAs<EnsembleType>(kEnsembleSlot, m[kEnsemble], left, right);
    if (latches_[kChorus] && latches_[kDimension]) modulationSample(m[kChorus], m[kDimension], left, right);
    else if (latches_[kChorus]) chorusSample(m[kChorus], left, right);
    else if (latches_[kDimension]) dimensionSample(m[kDimension], left, right);
    if (latches_[kDelay]) delaySample(m[kDelay], parameters_[parameterId("DELAY WIDTH")], left, right);
    if (latches_[kReverb]) mixSlotAs<SpaceType>(kReverbSlot, m[kReverb], left, right);
    if (hasFullExponent(left) || hasFullExponent(right)) left = right = 0.0f;
}

void ModernFxEngine::processBlock(float* left, float* right, const float* chorusMotion, const float* dimensionMotion,
                                  int count) noexcept {
    int i = 0;
    // Until something is turned up the samples pass as they are, one test each.
    while (i < count && !activate(chorusMotion[i], dimensionMotion[i])) ++i;
    for (int n = 0; i < count; i += n) {
        n = std::min(kSubBlock, count - i);
        processSubBlock(left + i, right + i, chorusMotion + i, dimensionMotion + i, n);
    }
}

// Each section's state depends only on the samples it is given, so running the sections one after the other
// over the sub-block, each from the sample its latch closed at, gives every sample the per-sample path's bits.
void ModernFxEngine::processSubBlock(float* left, float* right, const float* chorusMotion, const float* dimensionMotion,
                                     int count) noexcept {
    float mixes[kSections][kSubBlock];
    int from[kSections];  // the first sample each section runs on
    bool allLatched = true;
    for (int s = 0; s < kSections; ++s) {
        from[s] = latches_[static_cast<std::size_t>(s)] ? 0 : count;
        allLatched = allLatched && latches_[static_cast<std::size_t>(s)];
    }
    constexpr uint32_t kOthers = ((1u << kSections) - 1) & ~kMotionPair;
    if ((settled_ & kOthers) == kOthers) {
        // Only the motion mixes may move. Stepped at every sample: a settled mix stepped toward the same target
        // stays put, so the steps the per-sample path skips change nothing.
        for (int s = 0; s < kSections; ++s)
            if (kOthers & (1u << s)) std::fill_n(mixes[s], count, mixes_[static_cast<std::size_t>(s)]);
        const __m128d scaled = motionPairScale();
        for (int k = 0; k < count; ++k) {
            const bool unlatched = !latches_[kChorus] || !latches_[kDimension];
            stepMotionPair(scaled, chorusMotion[k], dimensionMotion[k]);
            mixes[kChorus][k] = mixes_[kChorus];
            mixes[kDimension][k] = mixes_[kDimension];
            if (unlatched)
                for (int s : {kChorus, kDimension})
                    if (from[s] > k && latches_[static_cast<std::size_t>(s)]) from[s] = k;
        }
        chorusMotionBits_ = std::bit_cast<uint32_t>(chorusMotion[count - 1]);
        dimensionMotionBits_ = std::bit_cast<uint32_t>(dimensionMotion[count - 1]);
    } else {
        for (int k = 0; k < count; ++k) {
            advanceMixes(chorusMotion[k], dimensionMotion[k]);
            for (int s = 0; s < kSections; ++s) mixes[s][k] = mixes_[static_cast<std::size_t>(s)];
            if (allLatched) continue;
            for (int s = 0; s < kSections; ++s)
                if (from[s] > k && latches_[static_cast<std::size_t>(s)]) from[s] = k;
        }
    }

    if (from[kWarmizer] < count) {
        float l[kSubBlock], r[kSubBlock];
        const int f = from[kWarmizer];
        std::copy_n(left + f, count - f, l + f);
        std::copy_n(right + f, count - f, r + f);
        warmizer_.processBlock(l + f, r + f, count - f);
        blendBlock(left + from[kWarmizer], l + from[kWarmizer], mixes[kWarmizer] + from[kWarmizer], count - from[kWarmizer]);
        blendBlock(right + from[kWarmizer], r + from[kWarmizer], mixes[kWarmizer] + from[kWarmizer], count - from[kWarmizer]);
    }
    mixSlotBlock<EnsembleType>(kEnsembleSlot, mixes[kEnsemble], from[kEnsemble], count, left, right);
    // The chorus and dimension run together, as they share their sines' vector once both are latched.
    const int both = std::max(from[kChorus], from[kDimension]);
    for (int k = std::min(from[kChorus], from[kDimension]); k < both; ++k) {
        if (k >= from[kChorus]) chorusSample(mixes[kChorus][k], left[k], right[k]);
        else dimensionSample(mixes[kDimension][k], left[k], right[k]);
    }
    int k = both;
    // With both stages' rates at rest, the sub-block's sines in one go, eight to a call.
    alignas(64) double turns[4 * kSubBlock + 4], sines[4 * kSubBlock + 4];
    const int ahead = count - both;
    if (ahead > 1 && chorus_.sineTurnsAhead(turns, 4, ahead) && dimension_.sineTurnsAhead(turns + 2, 4, ahead)) {
        const int phases = (4 * ahead + 7) & ~7;
        for (int i = 4 * ahead; i < phases; ++i) turns[i] = 0.0;
        sineOfTurnsMany(turns, sines, phases);
        // Each stage's state follows only its own inputs: the chorus over the run, then the dimension.
        static_assert(kSubBlock <= ModulatedDelay::kRunMax, "a stage's run takes a whole sub-block");
        float l[kSubBlock], r[kSubBlock];
        std::copy_n(left + k, ahead, l);
        std::copy_n(right + k, ahead, r);
        chorus_.processRun(l, r, sines, 4, ahead);
        blendBlock(left + k, l, mixes[kChorus] + k, ahead);
        blendBlock(right + k, r, mixes[kChorus] + k, ahead);
        std::copy_n(left + k, ahead, l);
        std::copy_n(right + k, ahead, r);
        dimension_.processRun(l, r, sines + 2, 4, ahead);
        blendBlock(left + k, l, mixes[kDimension] + k, ahead);
        blendBlock(right + k, r, mixes[kDimension] + k, ahead);
        k = count;
    }
    for (; k < count; ++k) modulationSample(mixes[kChorus][k], mixes[kDimension][k], left[k], right[k]);
    delayBlock(mixes[kDelay], from[kDelay], count, left, right);
    mixSlotBlock<SpaceType>(kReverbSlot, mixes[kReverb], from[kReverb], count, left, right);
    for (int k = 0; k < count; ++k)
        if (hasFullExponent(left[k]) || hasFullExponent(right[k])) left[k] = right[k] = 0.0f;
}

}  // namespace kv25
