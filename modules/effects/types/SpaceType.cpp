// Type 14, "Space": the per-sample processor, its output stage and the shimmer network's post stage.
// catmullRomOf on 32-byte vectors is only ever inlined into the AVX2 reads: its ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "effects/types/SpaceType.h"

#include <algorithm>
#include <bit>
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

namespace {

// The low-pass step of both channels (lanes 0 and 1, each lane the scalar step) on its states; returns its output.
[[gnu::always_inline]] inline __m128 highCutKernel(__m128 x, __m128& s1, __m128& s2, __m128 a1, __m128 a2, __m128 a3) noexcept {
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 t3 = _mm_sub_ps(x, s2);
    const __m128 t1 = _mm_add_ps(_mm_mul_ps(a1, s1), _mm_mul_ps(a2, t3));
    const __m128 t2 = _mm_add_ps(_mm_add_ps(s2, _mm_mul_ps(a2, s1)), _mm_mul_ps(a3, t3));
    s1 = _mm_sub_ps(_mm_mul_ps(two, t1), s1);
    s2 = _mm_sub_ps(_mm_mul_ps(two, t2), s2);
    return t2;
}

// The input blended toward the low-passed output by the wet share, into left and right.
[[gnu::always_inline]] inline void highCutBlend(__m128 x, __m128 low, float wet, float& left, float& right) noexcept {
    const __m128 y = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(low, x), _mm_set1_ps(wet)));
    left = _mm_cvtss_f32(y);
    right = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
}

}  // namespace

[[gnu::always_inline]] inline void HighCutStage::step(float& left, float& right, float wet) noexcept {
    const __m128 x = _mm_setr_ps(left, right, 0.0f, 0.0f);
    __m128 s1 = loadPair(state.data()), s2 = loadPair(state.data() + 2);
    const __m128 low = highCutKernel(x, s1, s2, _mm_set1_ps(coefficients[0]), _mm_set1_ps(coefficients[1]), _mm_set1_ps(coefficients[2]));
    storePair(state.data(), s1);
    storePair(state.data() + 2, s2);
    if (wet != 0.0f) highCutBlend(x, low, wet, left, right);
}

void HighCutStage::run(double rate, float cutoff, int32_t period, float& left, float& right) noexcept {
    const float hc = std::clamp(cutoff, 20.0f, 20000.0f);
    if (countdown-- <= 0) {
        setCutoff(rate, hc);
        countdown = period - 1;
    }
    step(left, right, std::clamp((20000.0f - hc) * 0.001f, 0.0f, 1.0f));
}

void HighCutStage::runOver(double rate, float cutoff, int32_t period, float* left, float* right, int n) noexcept {
    const float hc = std::clamp(cutoff, 20.0f, 20000.0f);
    const float wet = std::clamp((20000.0f - hc) * 0.001f, 0.0f, 1.0f);
    __m128 s1 = loadPair(state.data()), s2 = loadPair(state.data() + 2);
    __m128 a1 = _mm_set1_ps(coefficients[0]), a2 = _mm_set1_ps(coefficients[1]), a3 = _mm_set1_ps(coefficients[2]);
    for (int t = 0; t < n; ++t) {
        if (countdown-- <= 0) {
            setCutoff(rate, hc);
            countdown = period - 1;
            a1 = _mm_set1_ps(coefficients[0]);
            a2 = _mm_set1_ps(coefficients[1]);
            a3 = _mm_set1_ps(coefficients[2]);
        }
        const __m128 x = _mm_setr_ps(left[t], right[t], 0.0f, 0.0f);
        const __m128 low = highCutKernel(x, s1, s2, a1, a2, a3);
        if (wet != 0.0f) highCutBlend(x, low, wet, left[t], right[t]);
    }
    storePair(state.data(), s1);
    storePair(state.data() + 2, s2);
}

void SpaceType::spaceOutputStage(const EffectSlot& slot, float& left, float& right) noexcept {
    highCut.run(slot.sampleRate, slot.detailValues[space::kHighCut], 16, left, right);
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

bool SpaceType::beginLeanRun(EffectSlot& slot, const float* left, const float* right, int count) noexcept {
    for (ReverbTank& tank : tanks) tank.beginRun(count);
    earlyRunReady = 0;
    const EffectSlotSettings& s = slot.settings;
    const int32_t length = slot.historyLength();
    // Shimmer keeps no history; Reverse reads far behind the pre-delay.
    if (s.platePath || s.mode == space::kShimmer || s.mode == space::kReverse) return false;
    const int n = std::min(count, kEarlyRun);
    const float perMs = static_cast<float>(slot.sampleRate * 0.001);
    const float* c = slot.controlValues.data();
    early.update(c[space::kSize], perMs * c[space::kPredelay], perMs, length);
    // Every read of the run (the late one at the pre-delay is the nearest) must find its samples written
    // (the history fills on), and stay clear of the ring's part written ahead.
    if (early.lowest < 1 || early.highest + 2 > slot.historyFill || early.highest + 2 + n + 2 >= length - 1) return false;
    int32_t at = slot.historyPos;
    int k = 0;
    if (at + n <= length) {
        // Four at a time up to the ring's end.
        for (; k + 4 <= n; k += 4, at += 4) {
            _mm_storeu_ps(slot.history[0].data() + at, sanitizeSampleLanes(_mm_loadu_ps(left + k)));
            _mm_storeu_ps(slot.history[1].data() + at, sanitizeSampleLanes(_mm_loadu_ps(right + k)));
        }
    }
    for (; k < n; ++k) {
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
    return true;
}

namespace {
[[gnu::target("avx2")]] void leanPassesAvx2(SpaceType& type, EffectSlot& slot, float* left, float* right, int n) noexcept;
}  // namespace

void SpaceType::runLean(EffectSlot& slot, float* left, float* right, int count) noexcept {
    for (int at = 0; at < count;) {
        const int n = std::min(count - at, kEarlyRun);
        float* l = left + at;
        float* r = right + at;
        // The gate closes only after a window of quiet samples, far longer than a run.
        if (beginLeanRun(slot, l, r, n) && tail.quietRun + n < tailWindow(slot)) {
            if (detail::reverbTankPath() == detail::SimdPath::Avx2) leanPassesAvx2(*this, slot, l, r, n);
            else leanPassesOn<lanes::Sse2>(slot, l, r, n);
        } else {
            for (int k = 0; k < n; ++k) slot.leanStepAs<SpaceType>(l[k], r[k]);
        }
        at += n;
    }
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

void SpaceType::refreshControls(const EffectSlot& slot) noexcept {
    const float* d = slot.detailValues.data();
    const double fs = slot.sampleRate;
    auto cornerAt = [fs](float hz) noexcept { return corner(hz, fs); };
    auto gainOf = [](float db) noexcept { return std::pow(10.0f, 0.05f * db); };
    crossCoefficients = {controlsHeld[0].at(d[space::kLowCrossover], cornerAt), controlsHeld[1].at(d[space::kHighCrossover], cornerAt)};
    levelGains = {controlsHeld[2].at(d[space::kLowLevel], gainOf), controlsHeld[3].at(d[space::kMidLevel], gainOf),
                  controlsHeld[4].at(d[space::kHighLevel], gainOf)};
    earlyToneCoefficient = controlsHeld[5].at(d[space::kEarlyTone], cornerAt);
}

void SpaceType::latePart(const EffectSlot& slot, float& lateL, float& lateR) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const int mode = slot.settings.mode;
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
}

namespace {

// The mix's pieces on one sample (float) or on a run of samples (Run8), the same operations lane by lane.
template <class V>
[[gnu::always_inline]] inline V weightedSum(float a, V x, float b, V y) noexcept {
    return a * x + b * y;
}
// The output EQ's sum of its low band, its mid (the input) and its high band (the input less its low-passed part).
template <class V>
[[gnu::always_inline]] inline V eqOutput(const std::array<float, 3>& gains, V low, V high, V u) noexcept {
    return (gains[0] - gains[1]) * low + gains[1] * u + (gains[2] - gains[1]) * (u - high);
}
// Width, then the gain, on the two channels in place.
template <class V, class G>
[[gnu::always_inline]] inline void widthAndGain(float width, G gain, V& left, V& right) noexcept {
    const V mid = (left + right) * 0.5f;
    const V side = (left - right) * 0.5f * width * 0.01f;
    left = (mid + side) * gain;
    right = (mid - side) * gain;
}

}  // namespace

void SpaceType::mixWeights(const EffectSlot& slot) noexcept {
    const float* d = slot.detailValues.data();
    if (d[space::kEarlyLate] != earlyLate) {
        earlyLate = d[space::kEarlyLate];
        const float a = earlyLate * 0.01f * static_cast<float>(kPi) * 0.5f;
        lateWeight = std::cos(a);
        earlyWeight = std::sin(a);
    }
}

float SpaceType::gainStep(const EffectSlot& slot) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const int mode = slot.settings.mode;
    if (mode == space::kGated) {
        const float perMs = static_cast<float>(slot.sampleRate * 0.001);
        // Open while the input is above GATE THRESH, held for GATE HOLD, then faded out over GATE FADE.
        if (slot.inputEnvelope[0] >= std::pow(10.0f, c[space::kGateThreshold] * 0.05f)) {
            gateGain = 1.0f;
            gateHold = saturatingTrunc(static_cast<double>(d[space::kGateHold] * perMs));
        } else if (gateHold > 0) {
            --gateHold;
        } else {
            gateGain = std::max(0.0f, gateGain - 1.0f / std::max(1.0f, d[space::kGateFade] * perMs));
        }
        return gateGain;
    }
    if (mode == space::kDucked) return 1.0f / (slot.inputEnvelope[0] * c[space::kDuck] * 0.1f + 1.0f);
    return 1.0f;
}

void SpaceType::mixParts(EffectSlot& slot, float lateL, float lateR, float earlyL, float earlyR, float& left, float& right) noexcept {
    const float* d = slot.detailValues.data();
    if (d[space::kEarlyTone] < 19999.0f) {
        earlyL = earlyToneState[0] += (earlyL - earlyToneState[0]) * earlyToneCoefficient;
        earlyR = earlyToneState[1] += (earlyR - earlyToneState[1]) * earlyToneCoefficient;
    }
    // Equal-power mix, output EQ (its low band of each channel, then its high band's low-passed part), width.
    mixWeights(slot);
    left = weightedSum(lateWeight, lateL, earlyWeight, earlyL);
    right = weightedSum(lateWeight, lateR, earlyWeight, earlyR);
    const float lowL = eqState[0] += (left - eqState[0]) * crossCoefficients[0];
    const float lowR = eqState[1] += (right - eqState[1]) * crossCoefficients[0];
    const float highL = eqState[2] += (left - eqState[2]) * crossCoefficients[1];
    const float highR = eqState[3] += (right - eqState[3]) * crossCoefficients[1];
    left = eqOutput(levelGains, lowL, highL, left);
    right = eqOutput(levelGains, lowR, highR, right);
    widthAndGain(slot.controlValues[space::kWidth], gainStep(slot), left, right);
}

template <class L>
void SpaceType::processSpaceOn(EffectSlot& slot, float& left, float& right) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const int mode = slot.settings.mode;
    if ((slot.sampleCounter & 31u) == 0) refreshControls(slot);
    const float perMs = static_cast<float>(slot.sampleRate * 0.001);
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
    latePart(slot, lateL, lateR);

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
    mixParts(slot, lateL, lateR, earlyL, earlyR, left, right);
}

template <class L>
void SpaceType::leanPassesOn(EffectSlot& slot, float* left, float* right, int n) noexcept {
    using R = Run8;
    constexpr int N = 8;
    const int32_t length = slot.historyLength();
    const int32_t pos0 = slot.historyPos, fill0 = slot.historyFill;
    const uint64_t counter0 = slot.sampleCounter;
    // Where each step t stands: historyPos, historyFill and sampleCounter as its own step sets them.
    auto standAt = [&](int t) noexcept {
        const int32_t p = pos0 + t;
        slot.historyPos = p >= length ? p - length : p;
        slot.historyFill = std::min(fill0 + t + 1, length - 1);
        slot.sampleCounter = counter0 + static_cast<uint64_t>(t);
    };
    alignas(32) float lateL[kEarlyRun], lateR[kEarlyRun];
    // Bit t: step t's input, as the history holds it, is 0 on both channels.
    uint32_t silent = 0;
    {
        int t = 0;
        if (pos0 + n <= length)
            for (; t + 4 <= n; t += 4) {
                const __m128 zero = _mm_setzero_ps();
                const __m128 both = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(slot.history[0].data() + pos0 + t), zero),
                                               _mm_cmpeq_ps(_mm_loadu_ps(slot.history[1].data() + pos0 + t), zero));
                silent |= static_cast<uint32_t>(_mm_movemask_ps(both)) << t;
            }
        for (; t < n; ++t) {
            const int32_t p = pos0 + t >= length ? pos0 + t - length : pos0 + t;
            if (slot.history[0][static_cast<std::size_t>(p)] == 0.0f && slot.history[1][static_cast<std::size_t>(p)] == 0.0f) silent |= 1u << t;
        }
    }

    // The late reads at the pre-delay: N samples at a time where all of them read four ring samples in a row,
    // else each as its step reads it.
    {
        const int32_t i = early.lateWhole;
        const float f = early.lateFraction;
        const bool cubic = slot.settings.highQuality;
        int32_t back = pos0 - i - 2;
        if (back < 0) back += length;
        int t = 0;
        if (i >= 1 && i + 2 < std::min(fill0 + 1, length - 1) && back + n + 3 <= length) {
            const R fs = splatRun<R>(f);
            for (int side = 0; side < 2; ++side) {
                const float* p = slot.history[static_cast<std::size_t>(side)].data() + back;
                float* out = side == 0 ? lateL : lateR;
                int k = 0;
                for (; k + N <= n; k += N) {
                    const R p0 = lanes::loadLanes<R>(p + k), p1 = lanes::loadLanes<R>(p + k + 1), p2 = lanes::loadLanes<R>(p + k + 2),
                            p3 = lanes::loadLanes<R>(p + k + 3);
                    lanes::storeLanes(out + k, cubic ? catmullRomOf(p3, p2, p1, p0, fs) : p2 + (p1 - p2) * fs);
                }
                for (; k < n; ++k) out[k] = cubic ? catmullRom(p[k + 3], p[k + 2], p[k + 1], p[k], f) : p[k + 2] + (p[k + 1] - p[k + 2]) * f;
            }
            t = n;
        }
        for (; t < n; ++t) {
            standAt(t);
            historyReadPair(slot, i, f, early.lateDelay, lateL[t], lateR[t]);
        }
    }

    // The tanks or springs, sample by sample.
    if (const int mode = slot.settings.mode; mode == space::kSpring || mode == space::kDual) {
        for (int t = 0; t < n; ++t) latePart(slot, lateL[t], lateR[t]);
    } else {
        const float* c = slot.controlValues.data();
        const float* d = slot.detailValues.data();
        const bool cubic = slot.settings.highQuality;
        for (int t = 0; t < n; ++t) tanks[0].process(lateL[t], lateR[t], c, mode, cubic, d);  // latePart's own
    }

    // The early part: found ahead for the first samples, the rest as each step finds it.
    const float* d = slot.detailValues.data();
    alignas(32) float earlyL[kEarlyRun], earlyR[kEarlyRun];
    const int ready = static_cast<int>(std::min<uint64_t>(earlyRunReady, static_cast<uint64_t>(n)));
    std::copy_n(earlyRun[0].data(), ready, earlyL);
    std::copy_n(earlyRun[1].data(), ready, earlyR);
    for (int t = ready; t < n; ++t) {
        standAt(t);
        const __m128 sums = earlyReads<L>(slot, early, d[space::kEarlySpread] * 0.0035f);
        earlyL[t] = _mm_cvtss_f32(sums);
        earlyR[t] = _mm_cvtss_f32(_mm_movehl_ps(sums, sums));
    }

    // The control-rate values as they stand up to step `due` (whose counter is a multiple of 32), then as its
    // refresh sets them.
    const int due = static_cast<int>((32u - static_cast<uint32_t>(counter0 & 31u)) & 31u);
    const std::array<float, 2> crossBefore = crossCoefficients;
    const std::array<float, 3> levelsBefore = levelGains;
    const float toneBefore = earlyToneCoefficient;
    if (due < n) refreshControls(slot);
    const int split = std::min(due, n);

    // The early tone, the mix and the EQ's bands, sample by sample.
    if (d[space::kEarlyTone] < 19999.0f) {
        for (int t = 0; t < n; ++t) {
            const float k = t < split ? toneBefore : earlyToneCoefficient;
            earlyL[t] = earlyToneState[0] += (earlyL[t] - earlyToneState[0]) * k;
            earlyR[t] = earlyToneState[1] += (earlyR[t] - earlyToneState[1]) * k;
        }
    }
    mixWeights(slot);
    alignas(32) float low[2][kEarlyRun], high[2][kEarlyRun];
    {
        float lowL = eqState[0], lowR = eqState[1], highL = eqState[2], highR = eqState[3];
        for (int t = 0; t < n; ++t) {
            const std::array<float, 2>& k = t < split ? crossBefore : crossCoefficients;
            const float u = weightedSum(lateWeight, lateL[t], earlyWeight, earlyL[t]);
            const float v = weightedSum(lateWeight, lateR[t], earlyWeight, earlyR[t]);
            lateL[t] = u;
            lateR[t] = v;
            low[0][t] = lowL += (u - lowL) * k[0];
            low[1][t] = lowR += (v - lowR) * k[0];
            high[0][t] = highL += (u - highL) * k[1];
            high[1][t] = highR += (v - highR) * k[1];
        }
        eqState = {lowL, lowR, highL, highR};
    }

    // The EQ's sum, width and gain over the run, the gains of each part of it.
    alignas(32) float gains[kEarlyRun];
    if (slot.settings.mode == space::kGated)
        for (int t = 0; t < n; ++t) gains[t] = gainStep(slot);
    else
        std::fill_n(gains, n, gainStep(slot));  // the ducker's gain stands while its envelope does
    const float width = slot.controlValues[space::kWidth];
    for (int part = 0; part < 2; ++part) {
        const int from = part == 0 ? 0 : split, to = part == 0 ? split : n;
        const std::array<float, 3>& g = part == 0 ? levelsBefore : levelGains;
        int t = from;
        for (; t + 8 <= to; t += 8) {
            Run8 l = eqOutput(g, lanes::loadLanes<Run8>(low[0] + t), lanes::loadLanes<Run8>(high[0] + t), lanes::loadLanes<Run8>(lateL + t));
            Run8 r = eqOutput(g, lanes::loadLanes<Run8>(low[1] + t), lanes::loadLanes<Run8>(high[1] + t), lanes::loadLanes<Run8>(lateR + t));
            widthAndGain(width, lanes::loadLanes<Run8>(gains + t), l, r);
            lanes::storeLanes(left + t, l);
            lanes::storeLanes(right + t, r);
        }
        for (; t < to; ++t) {
            left[t] = eqOutput(g, low[0][t], high[0][t], lateL[t]);
            right[t] = eqOutput(g, low[1][t], high[1][t], lateR[t]);
            widthAndGain(width, gains[t], left[t], right[t]);
        }
    }

    // The high cut, then the tail gate's count of quiet steps: those after the last loud one, or all of them
    // on from the count before the run.
    highCut.runOver(slot.sampleRate, d[space::kHighCut], 16, left, right, n);  // spaceOutputStage over the run
    uint32_t quiet = 0;
    for (int t = 0; t < n; ++t)
        if (std::fabs(left[t]) < TailGate::kQuiet && std::fabs(right[t]) < TailGate::kQuiet) quiet |= 1u << t;
    if (slot.controlValues[space::kFreeze] >= 0.5f) quiet = 0;
    quiet &= silent;
    const uint32_t all = n == 32 ? ~0u : (1u << n) - 1u;
    if (quiet == all) tail.quietRun += n;
    else tail.quietRun = std::countl_one(quiet << (32 - n));

    // The slot's last step on each output.
    {
        int t = 0;
        for (; t + 4 <= n; t += 4) {
            _mm_storeu_ps(left + t, sanitizeSampleLanes(_mm_loadu_ps(left + t)));
            _mm_storeu_ps(right + t, sanitizeSampleLanes(_mm_loadu_ps(right + t)));
        }
        for (; t < n; ++t) sanitizeSamplePair(left[t], right[t]);
    }
    standAt(n - 1);
    if (++slot.historyPos == length) slot.historyPos = 0;
    ++slot.sampleCounter;
}

namespace {

// The per-sample path built for each lane path.
void processSpaceSse2(SpaceType& type, EffectSlot& slot, float& left, float& right) noexcept {
    type.processSpaceOn<lanes::Sse2>(slot, left, right);
}

[[gnu::target("avx2")]] void processSpaceAvx2(SpaceType& type, EffectSlot& slot, float& left, float& right) noexcept {
    type.processSpaceOn<lanes::Avx2>(slot, left, right);
}

[[gnu::target("avx2")]] void leanPassesAvx2(SpaceType& type, EffectSlot& slot, float* left, float* right, int n) noexcept {
    type.leanPassesOn<lanes::Avx2>(slot, left, right, n);
}

}  // namespace

}  // namespace kv25
