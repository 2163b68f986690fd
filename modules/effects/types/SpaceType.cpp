// Type 14, "Space": the per-sample processor, its output stage and the shimmer network's post stage.
// catmullRomOf on 32-byte vectors is only ever inlined into the AVX2 reads: its ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "effects/types/SpaceType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/FloatLanes.h"
#include "dsp/Numeric.h"
#include "effects/types/PathSmoothing.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/TankLanes.h"

namespace kv25 {
namespace {

// Early reflections, milliseconds behind the pre-delay.
constexpr std::array<float, 12> kEarlyTimes = {7.13f, 11.71f, 17.33f, 23.89f, 31.13f, 41.71f,
                                                53.17f, 67.91f, 83.23f, 103.70f, 127.10f, 151.30f};
constexpr float kShimmerCutoffRamp = 0.05f;  // s, as the slot's detail smoothing
constexpr double kWindowMs = 750.0;          // longest early reflection (278 ms) plus the longest tank line (0.46 s)

// EffectSlot::readHistory at a delay split as EarlyReads::update splits it. The common case reads four
// neighbouring ring samples, before the ring's end or wholly wrapped past it; any other is the slot's own
// routine.
[[gnu::always_inline]] inline float historyRead(const EffectSlot& slot, int channel, int32_t i, float f, double delay) noexcept {
    const int32_t length = slot.historyLength();
    int32_t oldest = slot.historyPos - i - 2;
    if (oldest < 0) oldest += length;
    if (i >= 1 && i + 2 < slot.historyFill && oldest <= length - 4) {
        const float* p = slot.history[static_cast<std::size_t>(channel)].data() + oldest;
        return slot.settings.highQuality ? catmullRom(p[3], p[2], p[1], p[0], f) : p[2] + (p[1] - p[2]) * f;
    }
    return slot.readHistory(channel, delay);
}

// Two floats in lanes 0 and 1 (lanes 2 and 3 are 0), and back.
[[gnu::always_inline]] inline __m128 loadPair(const float* p) noexcept {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}
[[gnu::always_inline]] inline void storePair(float* p, __m128 v) noexcept { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }

// historyRead of both channels at one position, the two side by side in vector lanes.
[[gnu::always_inline]] inline void historyReadPair(const EffectSlot& slot, int32_t i, float f, double delay, float& left,
                                                   float& right) noexcept {
    const int32_t length = slot.historyLength();
    int32_t oldest = slot.historyPos - i - 2;
    if (oldest < 0) oldest += length;
    if (!(i >= 1 && i + 2 < slot.historyFill && oldest <= length - 4)) {
        left = slot.readHistory(0, delay);
        right = slot.readHistory(1, delay);
        return;
    }
    const __m128 a = _mm_loadu_ps(slot.history[0].data() + oldest), b = _mm_loadu_ps(slot.history[1].data() + oldest);
    const __m128 low = _mm_unpacklo_ps(a, b), high = _mm_unpackhi_ps(a, b);  // p0 and p1, p2 and p3 of each
    const __m128 p0 = low, p1 = _mm_movehl_ps(low, low), p2 = high, p3 = _mm_movehl_ps(high, high);
    const __m128 fraction = _mm_set1_ps(f);
    float v[4];
    _mm_storeu_ps(v, slot.settings.highQuality ? catmullRomOf(p3, p2, p1, p0, fraction) : p2 + (p1 - p2) * fraction);
    left = v[0];
    right = v[1];
}

// The read at tabled position k: reads 4i and 4i + 2 come from the right channel, the others from the left.
float earlyRead(const EffectSlot& slot, const EarlyReads& e, int k) noexcept {
    const std::size_t at = static_cast<std::size_t>(k);
    return historyRead(slot, (k & 1) ^ 1, e.whole[at], e.fraction[at], e.delay[at]);
}


// The reflections' weights, falling with their order, every third one inverted; one per read, four reads a
// reflection.
constexpr std::array<float, EarlyReads::kReads> kEarlyWeights = [] {
    std::array<float, EarlyReads::kReads> w{};
    for (int k = 0; k < EarlyReads::kReads; ++k) {
        const int i = k / 4;
        w[static_cast<std::size_t>(k)] = (i % 3 == 1 ? -0.5f : 1.0f) * 0.22f / (0.4f * static_cast<float>(i) + 1.0f);
    }
    return w;
}();

// The 48 reads, L::kWidth at a time, each lane as earlyRead computes it, and the twelve reflections summed.
// Each reflection's pair of terms sits side by side, w (s t0 + (1 - s) t1) and w ((1 - s) t2 + s t3) in lanes 0
// and 2 of its four; the sum is ((r0 + r2) + (r4 + r6)) + (r8 + r10) plus the same of the odd reflections,
// whatever the width. Returns the left sum in lane 0, the right one in lane 2.
// The ring sample at at[k] of each lane k, from the right channel in even lanes and the left in odd ones.
// apart: the right ring's distance from the left one in samples, where one gather reaches both (else 0).
[[gnu::always_inline]] inline __m128 newestTaps(const EffectSlot& slot, lanes::Sse2::I at, int32_t) noexcept {
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), reinterpret_cast<__m128i>(at));
    const float* left = slot.history[0].data();
    const float* right = slot.history[1].data();
    return _mm_setr_ps(right[i[0]], left[i[1]], right[i[2]], left[i[3]]);
}

// One gather where the right channel's ring lies within reach of 32-bit indices from the left one's (as it does
// wherever the two are allocated near each other): the right lanes' indices carry the distance. A gather costs
// about as much whatever its mask, so two masked ones cost twice one whole one.
[[gnu::target("avx2")]] inline __m256 newestTaps(const EffectSlot& slot, lanes::Avx2::I at, int32_t apart) noexcept {
    const float* left = slot.history[0].data();
    const __m256i index = reinterpret_cast<__m256i>(at);
    if (apart != 0) {
        const __m256i even = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
        return _mm256_i32gather_ps(left, _mm256_add_epi32(index, _mm256_and_si256(_mm256_set1_epi32(apart), even)), 4);
    }
    const __m256 even = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    const __m256 odd = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
    const __m256 fromRight = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), slot.history[1].data(), index, even, 4);
    return _mm256_mask_i32gather_ps(fromRight, left, index, odd, 4);
}

// newestTaps' distance between the rings: within a quarter of the 32-bit index range either way (the rings
// themselves being far shorter), a whole number of samples, else 0.
int32_t ringsApart(const EffectSlot& slot) noexcept {
    const std::intptr_t bytes = reinterpret_cast<std::intptr_t>(slot.history[1].data()) - reinterpret_cast<std::intptr_t>(slot.history[0].data());
    const std::intptr_t reach = std::intptr_t{1} << 31, size = static_cast<std::intptr_t>(sizeof(float));
    const bool one = detail::spaceOneGather() && bytes > -reach && bytes < reach && bytes % size == 0;
    return one ? static_cast<int32_t>(bytes / size) : 0;
}

template <class L>
[[gnu::always_inline]] inline __m128 earlyReads(const EffectSlot& slot, EarlyReads& e, float spread) noexcept {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int W = L::kWidth;
    static_assert(EarlyReads::kReads % W == 0 && W % 2 == 0);
    const float* base[W];
    for (int k = 0; k < W; ++k) base[k] = slot.history[static_cast<std::size_t>((k & 1) ^ 1)].data();
    const bool cubic = slot.settings.highQuality;
    const I one = L::splatInt(1), two = L::splatInt(2), zero = L::splatInt(0);
    const I fill = L::splatInt(slot.historyFill), positionBack = L::splatInt(slot.historyPos - 2);
    const I positionNext = L::splatInt(slot.historyPos + 1);
    const I ringLength = L::splatInt(slot.historyLength()), lastStart = L::splatInt(slot.historyLength() - 4);
    // A read's four neighbours straddle the ring's end only while the write position is within one sample of
    // its whole part, so most samples need no check per read.
    const int32_t at = slot.historyPos;
    const bool plain = e.lowest >= 1 && e.highest + 2 < slot.historyFill && (at + 1 < e.lowest || at - 1 > e.highest);
    // One sample on from the window's reads: every read moved by one, none across the ring's end (the last
    // sample's reads were plain too), and nothing reset or held the history in between.
    const int32_t last = e.windowPos + 1 == slot.historyLength() ? 0 : e.windowPos + 1;
    const bool slide = plain && e.slide && e.windowValid && slot.sampleCounter == e.windowCounter + 1 && at == last;
    const int row = e.start;
    const float* const carried[3] = {e.window[static_cast<std::size_t>((row + 1) & 3)].data(),
                                     e.window[static_cast<std::size_t>((row + 2) & 3)].data(),
                                     e.window[static_cast<std::size_t>((row + 3) & 3)].data()};
    float* const newest = e.window[static_cast<std::size_t>(row)].data();
    const int32_t apart = slide ? ringsApart(slot) : 0;
    constexpr int kGroups = EarlyReads::kReads / W;
    F terms[kGroups];
    float spreads[W];
    for (int m = 0; m < W; m += 4) {
        spreads[m] = spreads[m + 3] = spread;
        spreads[m + 1] = spreads[m + 2] = 1.0f - spread;
    }
    const F spreadLanes = L::load(spreads);
#pragma GCC unroll 12
    for (int g = 0; g < kGroups; ++g) {
        const int k = g * W;
        const I whole = L::loadInt(e.whole.data() + k);
        F reads;
        if (slide) {
            // The newest neighbour, three on from the oldest: with no read across the ring's end, it wraps
            // just when the oldest does.
            I newestAt = positionNext - whole;
            newestAt += (newestAt < zero) & ringLength;
            F c[4];
            for (int j = 0; j < 3; ++j) c[j] = L::load(carried[j] + k);
            c[3] = newestTaps(slot, newestAt, apart);
            L::store(newest + k, c[3]);
            const F f = L::load(e.fraction.data() + k);
            reads = cubic ? catmullRomOf(c[3], c[2], c[1], c[0], f) : c[2] + (c[1] - c[2]) * f;
        } else {
            I oldest = positionBack - whole;
            oldest += (oldest < zero) & ringLength;
            if (plain || !L::any((whole < one) | (whole + two >= fill) | (oldest > lastStart))) {
                F c[4];
                L::gather(base, oldest, c);
                if (plain)
                    for (int j = 0; j < 4; ++j) L::store(e.window[static_cast<std::size_t>(j)].data() + k, c[j]);
                const F f = L::load(e.fraction.data() + k);
                reads = cubic ? catmullRomOf(c[3], c[2], c[1], c[0], f) : c[2] + (c[1] - c[2]) * f;
            } else {
                float r[W];
                for (int m = 0; m < W; ++m) r[m] = earlyRead(slot, e, k + m);
                reads = L::load(r);
            }
        }
        const F u = spreadLanes * reads;
        terms[g] = L::load(kEarlyWeights.data() + k) * (u + L::swapPairs(u));
    }
    e.start = slide ? (row + 1) & 3 : 0;
    e.windowValid = plain;
    e.windowCounter = slot.sampleCounter;
    e.windowPos = at;
    if constexpr (W == 8) {
        // Reflections 2g and 2g + 1 in the halves of group g.
        const F both = ((terms[0] + terms[1]) + (terms[2] + terms[3])) + (terms[4] + terms[5]);
        return L::addHalves(both);
    } else {
        static_assert(W == 4);
        const __m128 even = ((terms[0] + terms[2]) + (terms[4] + terms[6])) + (terms[8] + terms[10]);
        const __m128 odd = ((terms[1] + terms[3]) + (terms[5] + terms[7])) + (terms[9] + terms[11]);
        return even + odd;
    }
}


// 8 or 16 consecutive samples of one quantity, one per lane; the operations are lane by lane, so every build
// of them (AVX-512, AVX2, SSE2 in halves or quarters) gives the same bits.
using Run8 = float __attribute__((vector_size(32)));
using Run16 = float __attribute__((vector_size(64)));

template <class R>
[[gnu::always_inline]] inline R splatRun(float x) noexcept {
    float each[sizeof(R) / sizeof(float)];
    for (float& lane : each) lane = x;
    return lanes::loadLanes<R>(each);
}

// Read k (as earlyRead reads it) of the samples whose oldest neighbours sit `back` - whole[k] on in the ring.
// Always inlined into its caller (a lambda would not take the caller's target, nor its vector return
// convention, where it stays a call, as it does unoptimised).
template <class R>
[[gnu::always_inline]] inline R runRead(const EffectSlot& slot, const EarlyReads& e, int k, int32_t back, bool cubic) noexcept {
    const std::size_t at = static_cast<std::size_t>(k);
    const float* p = slot.history[static_cast<std::size_t>((k & 1) ^ 1)].data() + (back - e.whole[at]);
    const R p0 = lanes::loadLanes<R>(p), p1 = lanes::loadLanes<R>(p + 1), p2 = lanes::loadLanes<R>(p + 2), p3 = lanes::loadLanes<R>(p + 3);
    const R f = splatRun<R>(e.fraction[at]);
    return cubic ? catmullRomOf(p3, p2, p1, p0, f) : p2 + (p1 - p2) * f;
}

// The early sums earlyReads gives, for N samples at a time from the slot's write position on, with the
// history of all of them written: read k of sample t takes the ring samples one on from sample t - 1's, so
// each of its four neighbours is a run of N. Stops at the first N with a read across the ring's end (the
// per-sample path takes those); returns how many samples it found.
template <class R>
[[gnu::always_inline]] inline int earlyRunSums(const EffectSlot& slot, const EarlyReads& e, float spread, int count, float* left,
                                               float* right) noexcept {
    constexpr int N = static_cast<int>(sizeof(R) / sizeof(float));
    const int32_t length = slot.historyLength();
    const bool cubic = slot.settings.highQuality;
    const R near = splatRun<R>(spread), far = splatRun<R>(1.0f - spread);
    int done = 0;
    for (; done + N <= count; done += N) {
        int32_t position = slot.historyPos + done;
        if (position >= length) position -= length;
        // Every read's oldest neighbour lies within position - highest - 2 .. position - lowest - 2, all of them
        // before the ring's start or none: then one shift places them all.
        const int32_t first = position - e.highest - 2, last = position - e.lowest - 2 + N + 2;
        int32_t shift;
        if (first >= 0 && last < length) shift = 0;
        else if (last < 0) shift = length;
        else break;
        const int32_t back = position + shift - 2;
        // Reflection i's left term from reads 4i, 4i + 1 and its right one from 4i + 2, 4i + 3, as the lanes
        // of earlyReads pair them.
        R sumL[12], sumR[12];
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) {
            const float w = kEarlyWeights[static_cast<std::size_t>(4 * i)];
            const int k = 4 * i;
            sumL[i] = w * (near * runRead<R>(slot, e, k, back, cubic) + far * runRead<R>(slot, e, k + 1, back, cubic));
            sumR[i] = w * (far * runRead<R>(slot, e, k + 2, back, cubic) + near * runRead<R>(slot, e, k + 3, back, cubic));
        }
        for (int side = 0; side < 2; ++side) {
            const R* r = side == 0 ? sumL : sumR;
            const R even = ((r[0] + r[2]) + (r[4] + r[6])) + (r[8] + r[10]);
            const R odd = ((r[1] + r[3]) + (r[5] + r[7])) + (r[9] + r[11]);
            const R sum = even + odd;
            lanes::storeLanes((side == 0 ? left : right) + done, sum);
        }
    }
    return done;
}

int earlyRunSse2(const EffectSlot& slot, const EarlyReads& e, float spread, int count, float* left, float* right) noexcept {
    return earlyRunSums<Run8>(slot, e, spread, count, left, right);
}

[[gnu::target("avx2")]] int earlyRunAvx2(const EffectSlot& slot, const EarlyReads& e, float spread, int count, float* left,
                                         float* right) noexcept {
    return earlyRunSums<Run8>(slot, e, spread, count, left, right);
}

[[gnu::target("avx2,avx512f")]] int earlyRunAvx512(const EffectSlot& slot, const EarlyReads& e, float spread, int count, float* left,
                                                   float* right) noexcept {
    return earlyRunSums<Run16>(slot, e, spread, count, left, right);
}

float corner(double hz, double rate) noexcept { return static_cast<float>(expOnePoleCoefficient(std::min(0.45 * rate, hz), rate)); }

}  // namespace

constinit const SlotTypeOps kSpaceTypeOps = slotTypeOps<SpaceType>();

bool& detail::spaceOneGather() noexcept {
    static bool one = true;
    return one;
}

void EarlyReads::update(float sizeControl, float preSamples, float samplesPerMs, int32_t ring) noexcept {
    if (sizeControl == size && preSamples == pre && samplesPerMs == perMs && ring == ringLength) return;
    size = sizeControl;
    pre = preSamples;
    perMs = samplesPerMs;
    ringLength = ring;
    const float sizeE = sizeControl * 0.013f + 0.35f;
    for (int i = 0; i < 12; ++i) {
        const float m = perMs * (sizeE * kEarlyTimes[static_cast<std::size_t>(i)]);
        delay[static_cast<std::size_t>(4 * i)] = static_cast<double>(1.071f * m + preSamples);
        delay[static_cast<std::size_t>(4 * i + 1)] = static_cast<double>(m + preSamples);
        delay[static_cast<std::size_t>(4 * i + 2)] = static_cast<double>(1.113f * m + preSamples);
        delay[static_cast<std::size_t>(4 * i + 3)] = static_cast<double>(0.953f * m + preSamples);
    }
    // As EffectSlot::readHistory clamps and splits them.
    const double hi = static_cast<double>(ring - 3);
    auto split = [&](double v, int32_t& i, float& f) noexcept {
        i = -1;
        f = 0.0f;
        if (ring <= 0 || !std::isfinite(v)) return;
        const double d = v < 0.0 ? 0.0 : (v > hi ? hi : v);
        i = static_cast<int32_t>(d);
        f = static_cast<float>(d - static_cast<double>(i));
    };
    for (int k = 0; k < kReads; ++k) split(delay[static_cast<std::size_t>(k)], whole[static_cast<std::size_t>(k)], fraction[static_cast<std::size_t>(k)]);
    windowValid = false;
    lowest = *std::min_element(whole.begin(), whole.end());
    highest = *std::max_element(whole.begin(), whole.end());
    lateDelay = static_cast<double>(preSamples);
    split(lateDelay, lateWhole, lateFraction);
}

void HighCutStage::setCutoff(double rate, float hz) noexcept {
    const float g = tanHeld.at(hz, [rate](float f) noexcept { return std::tan(static_cast<float>(std::min(0.45 * rate, static_cast<double>(f)) * kPi / rate)); });
    const float a1 = 1.0f / ((g + 1.4142135f) * g + 1.0f);
    coefficients = {a1, a1 * g, a1 * g * g};
}

[[gnu::always_inline]] inline void HighCutStage::step(float& left, float& right, float wet) noexcept {
    // The two channels in lanes 0 and 1, each lane the scalar step.
    const __m128 x = _mm_setr_ps(left, right, 0.0f, 0.0f);
    __m128 s1 = loadPair(state.data()), s2 = loadPair(state.data() + 2);
    const __m128 a1 = _mm_set1_ps(coefficients[0]), a2 = _mm_set1_ps(coefficients[1]), a3 = _mm_set1_ps(coefficients[2]);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 t3 = _mm_sub_ps(x, s2);
    const __m128 t1 = _mm_add_ps(_mm_mul_ps(a1, s1), _mm_mul_ps(a2, t3));
    const __m128 t2 = _mm_add_ps(_mm_add_ps(s2, _mm_mul_ps(a2, s1)), _mm_mul_ps(a3, t3));
    s1 = _mm_sub_ps(_mm_mul_ps(two, t1), s1);
    s2 = _mm_sub_ps(_mm_mul_ps(two, t2), s2);
    storePair(state.data(), s1);
    storePair(state.data() + 2, s2);
    if (wet == 0.0f) return;
    const __m128 y = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(t2, x), _mm_set1_ps(wet)));
    left = _mm_cvtss_f32(y);
    right = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
}

void HighCutStage::run(double rate, float cutoff, int32_t period, float& left, float& right) noexcept {
    const float hc = std::clamp(cutoff, 20.0f, 20000.0f);
    if (countdown-- <= 0) {
        setCutoff(rate, hc);
        countdown = period - 1;
    }
    step(left, right, std::clamp((20000.0f - hc) * 0.001f, 0.0f, 1.0f));
}

void SpaceType::prepare(EffectSlot& slot, double rate) {
    for (ReverbTank& tank : tanks) tank.prepare(rate);
    springs.prepare(rate);
    network.prepare(rate);
    plate.prepare(rate);
    shimmerCutoff.setRate(rate, kShimmerCutoffRamp);
    reset(slot);
}

void SpaceType::reset(EffectSlot& slot) noexcept {
    for (HeldValue<float>& held : controlsHeld) held.forget();  // the rate may have moved
    for (ReverbTank& tank : tanks) tank.reset();
    springs.reset();
    network.reset();
    plate.reset();
    eqState = {};
    earlyToneState = {};
    highCut.clear();
    shimmerHighCut.clear();
    shimmerCutoff.jumpTo(slot.settings.details[space::kHighCut]);
    gateGain = 0.0f;
    gateHold = 0;
    tail.reset();
    early.windowValid = false;
    earlyRunReady = 0;
}

void SpaceType::configure(EffectSlot& slot, const SlotChange&) noexcept {
    const EffectSlotSettings& s = slot.settings;
    shimmerCutoff.setTarget(s.details[space::kHighCut]);
    if (!s.platePath && s.mode == space::kShimmer) copySpaceNetworkControls(network, s);
}

void SpaceType::silence() noexcept {
    for (ReverbTank& tank : tanks) tank.reset();
    springs.reset();
    network.clear();
    eqState = {};
    earlyToneState = {};
    highCut.state = {};
    shimmerHighCut.state = {};
    early.windowValid = false;
}

int32_t SpaceType::tailWindow(const EffectSlot& slot) const noexcept {
    const EffectSlotSettings& s = slot.settings;
    double ms = kWindowMs + std::max(s.controls[space::kPredelay], slot.controlValues[space::kPredelay]);
    if (s.mode == space::kReverse) ms += std::max(s.details[space::kReverseRise], slot.detailValues[space::kReverseRise]);
    return saturatingTrunc(ms * 0.001 * slot.sampleRate);
}

double SpaceType::tailSeconds(const EffectSlot& slot) const noexcept {
    if (slot.settings.platePath) {
        PlateTankParameters p = plateTankParametersFrom(slot.settings.plateParameters.data());
        clampPlateTankParameters(p);
        return plateTankTailSeconds(p);
    }
    const EffectSlotSettings& s = slot.settings;
    auto most = [&](int i) { return static_cast<double>(std::max(s.controls[static_cast<std::size_t>(i)], slot.controlValues[static_cast<std::size_t>(i)])); };
    auto mostDetail = [&](int i) { return static_cast<double>(std::max(s.details[static_cast<std::size_t>(i)], slot.detailValues[static_cast<std::size_t>(i)])); };
    if (most(space::kFreeze) >= 0.5) return std::numeric_limits<double>::infinity();
    double rt = most(space::kDecay);
    if (s.mode != space::kShimmer) {
        rt *= std::max({1.0, mostDetail(space::kLowDecay), mostDetail(space::kHighDecay)});
        if (s.mode == space::kCosmic) rt *= 1.8;
        if (s.mode == space::kDual) rt *= std::max(1.0, mostDetail(space::kDualDecay));
    }
    // The output EQ may lift the tail by 12 dB.
    return static_cast<double>(tailWindow(slot)) / slot.sampleRate + TailGate::decaySeconds(rt) * (142.0 / 130.0) + 0.05;
}

void SpaceType::processShimmer(EffectSlot& slot, float& left, float& right) noexcept {
    const bool silent = sanitizeSample(left) == 0.0f && sanitizeSample(right) == 0.0f;
    const bool frozen = network.freezeHeld || network.looping || network.settings.controls[space::kFreeze] >= 0.5f;
    const int32_t window = saturatingTrunc(0.6 * slot.sampleRate);  // predelay, lines and shifter history
    tail.run(silent, frozen, window, left, right,
             [&](float& l, float& r) noexcept {
                 network.process(l, r);
                 shimmerPostStage(slot, l, r);
             },
             [&]() noexcept { silence(); });
}

void SpaceType::beginLeanRun(EffectSlot& slot, const float* left, const float* right, int count) noexcept {
    for (ReverbTank& tank : tanks) tank.beginRun(count);
    earlyRunReady = 0;
    const EffectSlotSettings& s = slot.settings;
    const int32_t length = slot.historyLength();
    // Shimmer keeps no history; Reverse reads far behind the pre-delay.
    if (s.platePath || s.mode == space::kShimmer || s.mode == space::kReverse) return;
    const int n = std::min(count, kEarlyRun);
    const float perMs = static_cast<float>(slot.sampleRate * 0.001);
    const float* c = slot.controlValues.data();
    early.update(c[space::kSize], perMs * c[space::kPredelay], perMs, length);
    // Every read of the run (the late one at the pre-delay is the nearest) must find its samples written
    // (the history fills on), and stay clear of the ring's part written ahead.
    if (early.lowest < 1 || early.highest + 2 > slot.historyFill || early.highest + 2 + n + 2 >= length - 1) return;
    int32_t at = slot.historyPos;
    for (int k = 0; k < n; ++k) {
        float l = left[k], r = right[k];
        sanitizeSamplePair(l, r);
        slot.history[0][static_cast<std::size_t>(at)] = l;
        slot.history[1][static_cast<std::size_t>(at)] = r;
        if (++at == length) at = 0;
    }
    const float spread = slot.detailValues[space::kEarlySpread] * 0.0035f;
    float* l = earlyRun[0].data();
    float* r = earlyRun[1].data();
    int found;
    if (detail::reverbTankPath() == detail::SimdPath::Sse2) found = earlyRunSse2(slot, early, spread, n, l, r);
    else if (detail::reverbTank512()) found = earlyRunAvx512(slot, early, spread, n, l, r);
    else found = earlyRunAvx2(slot, early, spread, n, l, r);
    earlyRunStart = slot.sampleCounter;
    earlyRunReady = static_cast<uint64_t>(found);
}

void SpaceType::shimmerPostStage(const EffectSlot& slot, float& left, float& right) noexcept {
    shimmerHighCut.run(slot.sampleRate, shimmerCutoff.advance(), 32, left, right);
}

void SpaceType::process(EffectSlot& slot, float& left, float& right) noexcept {
    if (slot.settings.platePath) {  // the plate takes the place of every mode
        advancePath(slot.plateSmoothers, slot.plateValues);
        if (pathSetupDue(slot.plateCountdown)) {
            PlateTankParameters p = plateTankParametersFrom(slot.plateValues.data());
            setupPlateTank(plate, p);
        }
        plateTankProcess(plate, left, right);
        return;
    }
    // The gate reads its window only while the input is silent and nothing holds the tail.
    const bool silent = historyInputSilent(slot), hold = slot.controlValues[space::kFreeze] >= 0.5f;
    tail.run(silent, hold, silent && !hold ? tailWindow(slot) : 0, left, right,
             [&](float& l, float& r) noexcept {
                 processSpace(slot, l, r);
                 spaceOutputStage(slot, l, r);
             },
             [&]() noexcept { silence(); });
}

namespace {
void processSpaceSse2(SpaceType& type, EffectSlot& slot, float& left, float& right) noexcept;
[[gnu::target("avx2")]] void processSpaceAvx2(SpaceType& type, EffectSlot& slot, float& left, float& right) noexcept;
}  // namespace

void SpaceType::processSpace(EffectSlot& slot, float& left, float& right) noexcept {
    if (detail::reverbTankPath() == detail::SimdPath::Avx2) processSpaceAvx2(*this, slot, left, right);
    else processSpaceSse2(*this, slot, left, right);
}

template <class L>
void SpaceType::processSpaceOn(EffectSlot& slot, float& left, float& right) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const int mode = slot.settings.mode;
    const double fs = slot.sampleRate;
    if ((slot.sampleCounter & 31u) == 0) {
        auto cornerAt = [fs](float hz) noexcept { return corner(hz, fs); };
        auto gainOf = [](float db) noexcept { return std::pow(10.0f, 0.05f * db); };
        crossCoefficients = {controlsHeld[0].at(d[space::kLowCrossover], cornerAt), controlsHeld[1].at(d[space::kHighCrossover], cornerAt)};
        levelGains = {controlsHeld[2].at(d[space::kLowLevel], gainOf), controlsHeld[3].at(d[space::kMidLevel], gainOf),
                      controlsHeld[4].at(d[space::kHighLevel], gainOf)};
        earlyToneCoefficient = controlsHeld[5].at(d[space::kEarlyTone], cornerAt);
    }
    const float perMs = static_cast<float>(fs * 0.001);
    const float pre = perMs * c[space::kPredelay];
    early.update(c[space::kSize], pre, perMs, slot.historyLength());

    // Late part.
    float lateL, lateR;
    if (mode == space::kReverse) {
        // The taps behind the pre-delay grow with their age over REVERSE RISE: the sound swells into the tank.
        const float spacing = perMs * d[space::kReverseRise] / static_cast<float>(kReverseTaps);
        lateL = lateR = 0.0f;
        for (int k = 0; k < kReverseTaps; ++k) {
            const float w = static_cast<float>(k + 1) * (1.0f / 528.0f);  // weights sum to 1
            const double at = static_cast<double>(pre + spacing * (static_cast<float>(k) + 0.5f));
            lateL += w * slot.readHistory(0, at);
            lateR += w * slot.readHistory(1, at);
        }
    } else {
        historyReadPair(slot, early.lateWhole, early.lateFraction, early.lateDelay, lateL, lateR);
    }
    const bool cubic = slot.settings.highQuality;
    if (mode == space::kSpring) {
        springs.process(lateL, lateR, c, d);
    } else if (mode == space::kDual) {
        float secondL = lateL, secondR = lateR;
        tanks[0].process(lateL, lateR, c, space::kHall, cubic, d);
        std::array<float, kMaxFxControls> second = slot.controlValues;
        second[space::kDecay] = std::clamp(second[space::kDecay] * d[space::kDualDecay], 0.1f, 30.0f);
        tanks[1].process(secondL, secondR, second.data(), space::kPlate, cubic, d);
        const float b = d[space::kDualBalance] * 0.01f;
        lateL += (secondL - lateL) * b;
        lateR += (secondR - lateR) * b;
    } else {
        tanks[0].process(lateL, lateR, c, mode, cubic, d);
    }

    // Early part: twelve reflections per side, each mixing the other channel by EARLY SPREAD.
    const float s = d[space::kEarlySpread] * 0.0035f;
    float earlyL, earlyR;
    if (const uint64_t run = slot.sampleCounter - earlyRunStart; run < earlyRunReady) {
        earlyL = earlyRun[0][run];
        earlyR = earlyRun[1][run];
    } else {
        const __m128 sums = earlyReads<L>(slot, early, s);
        earlyL = _mm_cvtss_f32(sums);
        earlyR = _mm_cvtss_f32(_mm_movehl_ps(sums, sums));
    }
    if (d[space::kEarlyTone] < 19999.0f) {
        earlyL = earlyToneState[0] += (earlyL - earlyToneState[0]) * earlyToneCoefficient;
        earlyR = earlyToneState[1] += (earlyR - earlyToneState[1]) * earlyToneCoefficient;
    }

    // Equal-power mix, output EQ and width.
    if (d[space::kEarlyLate] != earlyLate) {
        earlyLate = d[space::kEarlyLate];
        const float a = earlyLate * 0.01f * static_cast<float>(kPi) * 0.5f;
        lateWeight = std::cos(a);
        earlyWeight = std::sin(a);
    }
    float y[2] = {lateWeight * lateL + earlyWeight * earlyL, lateWeight * lateR + earlyWeight * earlyR};
    {
        // The output EQ, the two channels in lanes 0 and 1.
        const float gLow = levelGains[0], gMid = levelGains[1], gHigh = levelGains[2];
        const __m128 u = _mm_setr_ps(y[0], y[1], 0.0f, 0.0f);
        __m128 low = loadPair(eqState.data()), high = loadPair(eqState.data() + 2);
        low = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(u, low), _mm_set1_ps(crossCoefficients[0])));
        high = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(u, high), _mm_set1_ps(crossCoefficients[1])));
        const __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(gLow - gMid), low), _mm_mul_ps(_mm_set1_ps(gMid), u)),
                                      _mm_mul_ps(_mm_set1_ps(gHigh - gMid), _mm_sub_ps(u, high)));
        storePair(eqState.data(), low);
        storePair(eqState.data() + 2, high);
        y[0] = _mm_cvtss_f32(out);
        y[1] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
    }
    const float mid = (y[0] + y[1]) * 0.5f;
    const float side = (y[0] - y[1]) * 0.5f * c[space::kWidth] * 0.01f;
    float gain = 1.0f;
    if (mode == space::kGated) {
        // Open while the input is above GATE THRESH, held for GATE HOLD, then faded out over GATE FADE.
        if (slot.inputEnvelope[0] >= std::pow(10.0f, c[space::kGateThreshold] * 0.05f)) {
            gateGain = 1.0f;
            gateHold = saturatingTrunc(static_cast<double>(d[space::kGateHold] * perMs));
        } else if (gateHold > 0) {
            --gateHold;
        } else {
            gateGain = std::max(0.0f, gateGain - 1.0f / std::max(1.0f, d[space::kGateFade] * perMs));
        }
        gain = gateGain;
    } else if (mode == space::kDucked) {
        gain = 1.0f / (slot.inputEnvelope[0] * c[space::kDuck] * 0.1f + 1.0f);
    }
    left = (mid + side) * gain;
    right = (mid - side) * gain;
}

namespace {

// The per-sample path built for each lane path.
void processSpaceSse2(SpaceType& type, EffectSlot& slot, float& left, float& right) noexcept {
    type.processSpaceOn<lanes::Sse2>(slot, left, right);
}

[[gnu::target("avx2")]] void processSpaceAvx2(SpaceType& type, EffectSlot& slot, float& left, float& right) noexcept {
    type.processSpaceOn<lanes::Avx2>(slot, left, right);
}

}  // namespace

void SpaceType::spaceOutputStage(const EffectSlot& slot, float& left, float& right) noexcept {
    highCut.run(slot.sampleRate, slot.detailValues[space::kHighCut], 16, left, right);
}

}  // namespace kv25
