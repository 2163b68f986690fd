// The Space reverb tank: preparation, refresh every 32 samples, the per-sample network and its runs.
// catmullRomOf on 32-byte vectors is only ever inlined into the AVX2 kernel: its ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's 512-bit conversions and inserts start from an undefined vector they then fill in whole; it warns
// about that vector wherever they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "effects/units/ReverbTank.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <sleef.h>

#include "dsp/Numeric.h"
#include "dsp/SineOfTurns.h"
#include "effects/units/AntialiasedTanh.h"
#include "effects/units/TankLanes.h"
#include "effects/units/WalshHadamard.h"

// The library's header declares its 256- and 512-bit forms only where a whole file is built for them.
#pragma GCC push_options
#pragma GCC target("avx2")
extern "C" __m256d Sleef_cinz_expd4_u10avx(__m256d);
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
extern "C" __m512d Sleef_cinz_expd8_u10avx512fnofma(__m512d);
#pragma GCC pop_options

namespace kv25 {
namespace {

constexpr std::array<double, ReverbTank::kStages> kDiffuserTimes = {0.00179, 0.00317, 0.00473, 0.00719, 0.01087, 0.01613};
constexpr std::array<float, ReverbTank::kLines> kLeftSigns = {1, 1, 1, -1, 1, -1, -1, -1, 1, -1, -1, 1, 1, -1, 1, -1};
constexpr std::array<float, ReverbTank::kLines> kRightSigns = {1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, 1, 1, -1, -1};
constexpr std::array<int, 8> kPlateOrder8 = {3, 6, 0, 7, 1, 4, 2, 5};
constexpr std::array<int, 16> kPlateOrder16 = [] {
    std::array<int, 16> order{};
    for (int j = 0; j < 16; ++j) order[static_cast<std::size_t>(j)] = (3 * (j + 1)) % 16;
    return order;
}();
constexpr float kOutputScale = 0.35355338f;  // 1 / sqrt 8
// The signs times the output scale: a sign only negates, so o x (sign x scale) is (o x sign) x scale.
constexpr std::array<float, ReverbTank::kLines> signedScales(const std::array<float, ReverbTank::kLines>& signs) {
    std::array<float, ReverbTank::kLines> a{};
    for (std::size_t l = 0; l < a.size(); ++l) a[l] = signs[l] * kOutputScale;
    return a;
}
constexpr std::array<float, ReverbTank::kLines> kLeftScales = signedScales(kLeftSigns), kRightScales = signedScales(kRightSigns);
constexpr double kLn001 = -6.907755278982137;  // ln 0.001: -60 dB

double modeFactor(int mode) noexcept {
    switch (mode) {
        case space::kRoom: return 0.55;
        case space::kPlate: return 0.85;
        case space::kCave: return 2.5;
        case space::kCosmic: return 3.3;
        default: return 1.4;
    }
}

// One-pole coefficient of a corner frequency, 1 - exp(-2 pi f / rate).
float corner(double hz, double rate) noexcept { return static_cast<float>(expOnePoleCoefficient(hz, rate)); }

// The two inner output taps of each line, as shares of its delay.
constexpr std::array<double, ReverbTank::kLines> tapShares(double base, double step, int multiplier) {
    std::array<double, ReverbTank::kLines> a{};
    for (int l = 0; l < ReverbTank::kLines; ++l) a[static_cast<std::size_t>(l)] = base + step * ((multiplier * l) % 7);
    return a;
}
constexpr std::array<double, ReverbTank::kLines> kFirstTap = tapShares(0.37, 0.013, 3);
constexpr std::array<double, ReverbTank::kLines> kSecondTap = tapShares(0.71, 0.009, 5);
// The least share any read takes (the first tap's base).
constexpr double kLeastShare = 0.37;
static_assert(*std::min_element(kFirstTap.begin(), kFirstTap.end()) == kLeastShare &&
              *std::min_element(kSecondTap.begin(), kSecondTap.end()) > kLeastShare);

// The ring's reads once it is full (from 0.46 s after a reset on): the results of RingView's reads without
// their fill checks, from four neighbouring samples when they do not wrap.
float readFullLinear(const RingView& line, double delay) noexcept {
    const int32_t n = line.size;
    const double hi = static_cast<double>(n - 3);
    const double d = delay > hi ? hi : (delay < 1.0 ? 1.0 : delay);
    const int32_t i = static_cast<int32_t>(d);
    const float f = static_cast<float>(d - static_cast<double>(i));
    int32_t j = line.writeIndex - i - 1;  // s(i + 1); s(i) follows it
    if (j < 0) j += n;
    const float* b = line.samples;
    // Each read moves one sample on per call: fetching the next cache line now hides the memory's latency,
    // which the many reads of the network would otherwise each pay (too many streams for the prefetcher).
    __builtin_prefetch(b + j + 16);
    const float y1 = b[j];
    const float y0 = b[j + 1 == n ? 0 : j + 1];
    return y0 + (y1 - y0) * f;
}

float readFullCubic(const RingView& line, double delay) noexcept {
    const int32_t n = line.size;
    const double hi = static_cast<double>(n - 4);
    const double d = delay > hi ? hi : (delay < 1.0 ? 1.0 : delay);
    const int32_t i = static_cast<int32_t>(d);
    if (i < 2) return readFullLinear(line, d);
    const float f = static_cast<float>(d - static_cast<double>(i));
    const float* b = line.samples;
    const int32_t j = line.writeIndex - i - 2;  // s(i + 2), then s(i + 1), s(i), s(i - 1)
    __builtin_prefetch(b + j + 16);
    if (j >= 0) return catmullRom(b[j + 3], b[j + 2], b[j + 1], b[j], f);
    auto at = [&](int32_t k) noexcept { return b[k < 0 ? k + n : k]; };
    return catmullRom(at(j + 3), at(j + 2), at(j + 1), at(j), f);
}

float readLine(const RingView& line, double delay, bool cubic) noexcept {
    if (line.filled != line.size || !std::isfinite(delay)) return cubic ? line.readCubic(delay) : line.readLinear(delay);
    return cubic ? readFullCubic(line, delay) : readFullLinear(line, delay);
}

float driven(float x, float& memory, float gain, TanhIntegralCache& integral) noexcept {
    const float y = static_cast<float>(antialiasedTanh(x, memory, gain, 0.0, integral));
    memory = x;
    return y;
}

// Shares of the line's delay read by its main read and its two output taps.
constexpr std::array<std::array<double, ReverbTank::kLines>, 3> kReadShares = {
    std::array<double, ReverbTank::kLines>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, kFirstTap, kSecondTap};

// The three reads of each line into reads[0..2] (four contiguous samples each, the rings' guards standing in
// for their first samples; neighbours a filling line has not written read 0, and lanes whose cubic read falls
// below 2 samples take readLine). Unchecked, the caller knows every read's position finite and within
// 2..top and its neighbours within what its line has written (the refresh's readsInRange), so the positions need
// no clamp and no read falls back.
template <class L, bool cubic, bool checked>
[[gnu::always_inline]] inline void lineReads(ReverbTank& t, float* const (&reads)[3]) noexcept {
    constexpr int n = cubic ? ReverbTank::kLines : ReverbTank::kLines / 2;
    using F = typename L::F;
    using I = typename L::I;
    constexpr int W = L::kWidth;
    const int32_t length = t.lines[0].length();
    // The write index less the oldest neighbour's offset: s(i + 2) for the cubic read, s(i + 1) for the linear one.
    const I writeBack = L::splatInt(t.lineWrite - (cubic ? 2 : 1));
    const double top = static_cast<double>(length - (cubic ? 4 : 3));
    const I zero = L::splatInt(0), ringLength = L::splatInt(length);
    const float* const store = t.lineStore.data();
    // Every read's position is finite exactly when its line's delay is (the shares are finite and positive).
    bool finite = true;
    for (int l = 0; checked && l < n; l += W) {
        const I exponent = reinterpret_cast<I>(L::load(t.currentDelay.data() + l)) & L::splatInt(0x7F800000);
        finite = finite && !L::any(exponent == L::splatInt(0x7F800000));
    }
#pragma GCC unroll 4
    for (int l = 0; l < n; l += W) {
        // The lines' delays as doubles once for their three reads.
        typename L::D delay[2];
        L::widen(L::load(t.currentDelay.data() + l), delay);
        // While these lines fill, a neighbour they have not written yet reads 0, as the checked read's tap does:
        // neighbour k (s(whole + 2 - k) cubic, s(whole + 1 - k) linear) is written while whole <= past + k.
        // Each half of the lines fills together (the second restarts when the line count switches).
        I past = L::splatInt(t.lines[static_cast<std::size_t>(l)].filled - (cubic ? 2 : 1));
        if constexpr (W > ReverbTank::kLines / 2) {
            const int32_t second = t.lines[static_cast<std::size_t>(l) + ReverbTank::kLines / 2].filled - (cubic ? 2 : 1);
            for (int k = ReverbTank::kLines / 2; k < W; ++k) past[k] = second;
        }
#pragma GCC unroll 3
        for (int g = 0; g < 3; ++g) {
            const double* share = kReadShares[static_cast<std::size_t>(g)].data() + l;
            if (!checked || finite) {
                I whole;
                F fraction;
                // The main read's share is 1: its position is the delay itself.
                L::template split<checked>(delay, share, g == 0, top, whole, fraction);
                I at = writeBack - whole;  // the oldest of the neighbours
                at += (at < zero) & ringLength;
                if (!checked || !cubic || !L::any(whole < L::splatInt(2))) {
                    F c[4];
                    L::spans(store, at + L::loadInt(t.lineStarts.data() + l), c);
                    if (checked && L::any(whole > past))
                        for (int k = 0; k < 4; ++k) c[k] = reinterpret_cast<F>(reinterpret_cast<I>(c[k]) & (whole <= past + L::splatInt(k)));
                    L::store(reads[g] + l, cubic ? catmullRomOf(c[3], c[2], c[1], c[0], fraction) : c[1] + (c[0] - c[1]) * fraction);
                    continue;
                }
            }
            for (int k = 0; k < W; ++k)
                reads[g][l + k] = readLine(t.lineView(l + k),
                                           static_cast<double>(t.currentDelay[static_cast<std::size_t>(l + k)]) * share[k], cubic);
        }
    }

}

// The loop filters, the output taps' sum and the all-pass pair of every line, from the reads; the loop signal
// into f and the output terms into out. Once every line's all-passes have written their rows (allpassFull),
// no read needs the mask of what was written.
template <class L, bool cubic, bool allpassFull>
[[gnu::always_inline]] inline void lineLoops(ReverbTank& t, bool freeze, const float* const (&reads)[3], float* f, float* out) noexcept {
    constexpr int n = cubic ? ReverbTank::kLines : ReverbTank::kLines / 2;
    using F = typename L::F;
    using I = typename L::I;
    constexpr int W = L::kWidth;
    const F lowCoefficient = L::splat(t.lowCrossoverCoefficient), highCoefficient = L::splat(t.highCrossoverCoefficient);
    const F outputG = L::splat(t.outputG), outputK = L::splat(t.outputK);
    const F feedbackG = L::splat(t.feedbackG), feedbackK = L::splat(t.feedbackK);
    const int32_t row = t.allpassWrite;
    const I sampleMask = L::splatInt(t.allpassRows * ReverbTank::kLines - 1), written = L::splatInt(row * ReverbTank::kLines);
#pragma GCC unroll 2
    for (int l = 0; l < n; l += W) {
        const F e = L::load(reads[0] + l);
        const F low = L::load(t.lowState.data() + l) + (e - L::load(t.lowState.data() + l)) * lowCoefficient;
        const F high = L::load(t.highState.data() + l) + (e - L::load(t.highState.data() + l)) * highCoefficient;
        L::store(t.lowState.data() + l, low);
        L::store(t.highState.data() + l, high);
        L::store(out + l, outputG * (L::load(reads[1] + l) + L::load(reads[2] + l)) + outputK * e);
        F v = freeze ? e
                     : low * L::load(t.lowGain.data() + l) + (high - low) * L::load(t.midGain.data() + l) +
                           (e - high) * L::load(t.highGain.data() + l);
        const I filled = allpassFull ? I{} : L::loadInt(t.allpassFilled.data() + l);
#pragma GCC unroll 2
        for (std::size_t k = 0; k < 2; ++k) {
            // The sample `length` rows back, or 0 while the line has not written that many since its clear.
            float* ring = t.allpassRings[k].data();
            const I length = L::loadInt(t.allpassTaps[k].data() + l);
            const I at = (written + L::loadInt(t.allpassOffsets[k].data() + l)) & sampleMask;
            const F gathered = L::gatherOne(ring, at);
            const F h = allpassFull ? gathered : reinterpret_cast<F>(reinterpret_cast<I>(gathered) & (length <= filled));
            L::store(ring + row * ReverbTank::kLines + l, lanes::sanitize<L>(feedbackG * h + feedbackK * v));
            v = feedbackK * h - feedbackG * v;
        }
        L::store(f + l, v);
    }
}

// The late part of one sample across the 16 cubic or the 8 linear lines, L::kWidth lines at a time: a step of
// the delays' glide, the three reads of each line (four contiguous samples each, the rings' guards standing in
// for their first samples; lanes whose line is not yet full, or whose cubic read falls below 2 samples, take
// readLine), the drive, the loop filters and the all-pass pair. Leaves the lines' output taps in out and the
// loop signal in f; returns whether every line is full.
template <class L, bool cubic>
[[gnu::always_inline]] inline bool lateLines(ReverbTank& t, bool freeze, bool drive, float* f, float* out) noexcept {
    constexpr int n = cubic ? ReverbTank::kLines : ReverbTank::kLines / 2;
    constexpr int W = L::kWidth;
    constexpr int kLines = ReverbTank::kLines;
    for (int l = 0; l < n; l += W)
        L::store(t.currentDelay.data() + l, L::load(t.currentDelay.data() + l) + L::load(t.delayStep.data() + l));
    // Every line has the first one's length; lines 0..7 and 8..15 each fill together, the
    // first ones never behind the others.
    const int32_t length = t.lines[0].length();
    const bool full = t.lines[static_cast<std::size_t>(n - 1)].filled == length;
    // Undriven, the reads pass as they are and only the drive's memories follow them: they are read into the
    // memories themselves.
    float driveInputs[3][kLines];
    float* const reads[3] = {drive ? driveInputs[0] : t.readMemory[0].data(), drive ? driveInputs[1] : t.readMemory[1].data(),
                             drive ? driveInputs[2] : t.readMemory[2].data()};
    if (t.readsInRange) lineReads<L, cubic, false>(t, reads);
    else lineReads<L, cubic, true>(t, reads);

    if (drive)
        for (std::size_t g = 0; g < 3; ++g) {
            float* memory = t.readMemory[g].data();
            TanhIntegralCache* integrals = t.driveIntegrals[g].data();
            for (int l = 0; l < n; ++l) reads[g][l] = driven(reads[g][l], memory[l], t.driveGain, integrals[l]);
        }

    const float* const readsIn[3] = {reads[0], reads[1], reads[2]};
    // Lines 0..7 and 8..15 each fill together, the first ones never behind the others.
    if (t.allpassFilled[static_cast<std::size_t>(n - 1)] >= t.allpassRows) {
        lineLoops<L, cubic, true>(t, freeze, readsIn, f, out);
    } else {
        lineLoops<L, cubic, false>(t, freeze, readsIn, f, out);
        for (int l = 0; l < n; ++l) {
            int32_t& filled = t.allpassFilled[static_cast<std::size_t>(l)];
            if (filled < t.allpassRows) ++filled;
        }
    }
    t.allpassWrite = (t.allpassWrite + 1) & (t.allpassRows - 1);
    return full;
}

// Both channels of the stage have written their lengths and read at a tabled split.
bool diffuserReady(const ReverbTank& t, int stage) noexcept {
    const std::size_t k = static_cast<std::size_t>(stage);
    for (std::size_t c = 0; c < 2; ++c)
        if (t.diffuserFilled[k] < t.diffuserLengths[c][k] || t.diffuserWhole[c][k] < 0) return false;
    return true;
}

// Writes the stage's row (both channels in lanes 0 and 1) and its copy, and steps the row on.
[[gnu::always_inline]] inline void writeDiffuserRow(ReverbTank& t, std::size_t k, float* ring, __m128 w) noexcept {
    const std::ptrdiff_t mask = t.diffuserMask[k], at = t.diffuserWrite[k];
    _mm_storel_pi(reinterpret_cast<__m64*>(ring + at), w);
    _mm_storel_pi(reinterpret_cast<__m64*>(ring + at + mask + 1), w);
    t.diffuserWrite[k] = (at + 2) & mask;
}

// One diffuser stage of both channels (lanes 0 and 1 of x) once both have written their lengths and read at a
// tabled split: readFullLinear at the split, then the write. Returns what the stage read.
// `store` is the diffusers' store: the vector stores below may alias the vector's own fields, so the caller
// takes its start once.
template <class L>
[[gnu::always_inline]] inline __m128 readyStage(ReverbTank& t, float* store, std::size_t k, __m128 xv, __m128 gainK, __m128 gainG) noexcept {
    const std::ptrdiff_t mask = t.diffuserMask[k], at = t.diffuserWrite[k];
    float* const ring = store + t.diffuserStart[k];
    // Rows j and j + 1 from each channel's s(i + 1): its s(i + 1) and s(i), the copy standing in past the end.
    const __m128 a = _mm_loadu_ps(ring + ((at - t.diffuserBack[0][k]) & mask));
    const __m128 b = _mm_loadu_ps(ring + ((at - t.diffuserBack[1][k]) & mask));
    // Lanes 0 and 1: s(i + 1) of the left and the right channel; lanes 2 and 3 their s(i).
    const __m128 high = L::pickPairs(a, b);
    const __m128 low = _mm_movehl_ps(high, high);
    const __m128 e = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(high, low), _mm_loadu_ps(t.diffuserFractionPairs[k].data())));
    writeDiffuserRow(t, k, ring, lanes::sanitize<lanes::Sse2>(_mm_add_ps(_mm_mul_ps(gainK, xv), _mm_mul_ps(gainG, e))));
    return e;
}

// The stage while its rings fill or its split is not tabled: the slot's reads (taps not yet written read 0) and
// writes. Out of line, so the stages' usual path keeps its registers.
[[gnu::noinline]] __m128 fillingStage(ReverbTank& t, int m, __m128 xv, float spread) noexcept {
    const std::size_t k = static_cast<std::size_t>(m);
    const std::ptrdiff_t mask = t.diffuserMask[k], at = t.diffuserWrite[k];
    const int32_t filled = t.diffuserFilled[k];
    float* const ring = t.diffuserStore.data() + t.diffuserStart[k];
    float xs[4], es[4] = {}, ws[4] = {};
    _mm_storeu_ps(xs, xv);
    for (std::size_t c = 0; c < 2; ++c) {
        auto tap = [&](int32_t d) noexcept { return d < 1 || d > filled ? 0.0f : ring[((at - 2 * d) & mask) + static_cast<int32_t>(c)]; };
        const double delay = spread * t.diffuserDelays[c][k];
        if (std::isfinite(delay)) {
            const double hi = static_cast<double>(t.diffuserLengths[c][k] - 3);
            const double d = delay > hi ? hi : (delay < 1.0 ? 1.0 : delay);
            const int32_t i = saturatingTrunc(d);
            const float f = static_cast<float>(d - static_cast<double>(i));
            const float y0 = tap(i);
            es[c] = y0 + (tap(i + 1) - y0) * f;
        }
        ws[c] = sanitizeSample(t.inputK * xs[c] + t.inputG * es[c]);
    }
    writeDiffuserRow(t, k, ring, _mm_loadu_ps(ws));
    if (filled < t.diffuserRows[k]) t.diffuserFilled[k] = filled + 1;
    if (diffuserReady(t, m)) t.diffusersReady |= 1u << m;
    return _mm_loadu_ps(es);
}

// The input diffusion of one sample, the two channels in lanes 0 and 1 of the result.
template <class L>
[[gnu::always_inline]] inline __m128 diffuseSample(ReverbTank& t, float left, float right, int stages, float spread) noexcept {
    // The two channels' stages side by side in lanes 0 and 1, each lane computing what the scalar stage does.
    const __m128 gainG = _mm_set1_ps(t.inputG), gainK = _mm_set1_ps(t.inputK);
    __m128 xv = _mm_setr_ps(left, right, 0.0f, 0.0f);
    // Once every stage is ready, the stages run without the check.
    const uint32_t every = (1u << stages) - 1u;
    float* const store = t.diffuserStore.data();
    if ((t.diffusersReady & every) == every) {
#pragma GCC unroll 6
        for (int m = 0; m < stages; ++m)
            xv = _mm_sub_ps(_mm_mul_ps(gainK, readyStage<L>(t, store, static_cast<std::size_t>(m), xv, gainK, gainG)), _mm_mul_ps(gainG, xv));
    } else {
        for (int m = 0; m < stages; ++m) {
            const __m128 e = (t.diffusersReady >> m) & 1u ? readyStage<L>(t, store, static_cast<std::size_t>(m), xv, gainK, gainG)
                                                           : fillingStage(t, m, xv, spread);
            xv = _mm_sub_ps(_mm_mul_ps(gainK, e), _mm_mul_ps(gainG, xv));
        }
    }
    return xv;
}

// One sample into the n lines at w: the diffused pair (lanes 0 and 1 of diffused) fed in with each line's sign,
// plus its loop signal f times the matrix's normalisation; the guards follow the rings' first samples.
[[gnu::always_inline]] inline void writeLines(ReverbTank& t, __m128 diffused, const float* f, float matrixScale, int n, int32_t w) noexcept {
    float in[4];
    _mm_storeu_ps(in, diffused);
    const __m128 fed = _mm_mul_ps(_mm_setr_ps(in[0], in[1], in[0], in[1]), _mm_set1_ps(n == ReverbTank::kLines ? 0.17677669f : 0.25f));
    const __m128 fedSigned[2] = {_mm_mul_ps(fed, _mm_set1_ps(1.0f)), _mm_mul_ps(fed, _mm_set1_ps(-1.0f))};
    const __m128 loopScale = _mm_set1_ps(matrixScale);
#pragma GCC unroll 4
    for (int m = 0; m < n; m += 4) {
        const __m128 loop = _mm_mul_ps(_mm_loadu_ps(f + m), loopScale);
        const __m128 x = lanes::sanitize<lanes::Sse2>(_mm_add_ps(fedSigned[m < n / 2 ? 0 : 1], loop));
        // Each lane straight into its line.
        float* const at[4] = {t.lineSamples(m) + w, t.lineSamples(m + 1) + w, t.lineSamples(m + 2) + w, t.lineSamples(m + 3) + w};
        _mm_store_ss(at[0], x);
        _mm_store_ss(at[1], _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(at[2], _mm_movehl_ps(x, x));
        _mm_store_ss(at[3], _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    // The first samples again in the guards past the rings' ends.
    if (w < ReverbTank::kLineGuard)
        for (int m = 0; m < n; ++m) t.lineSamples(m)[t.lines[0].length() + w] = t.lineSamples(m)[w];
}

// The output matrix: each side's terms summed as a tree, the four-line vectors pairwise, then their lanes.
[[gnu::always_inline]] inline void outputSums(const float* out, int n, float& left, float& right) noexcept {
    __m128 toLeft[ReverbTank::kLines / 4], toRight[ReverbTank::kLines / 4];
#pragma GCC unroll 4
    for (int m = 0; m < n; m += 4) {
        const __m128 o = _mm_loadu_ps(out + m);
        toLeft[m / 4] = _mm_mul_ps(o, _mm_loadu_ps(kLeftScales.data() + m));
        toRight[m / 4] = _mm_mul_ps(o, _mm_loadu_ps(kRightScales.data() + m));
    }
    __m128 sumLeft = _mm_add_ps(toLeft[0], toLeft[1]), sumRight = _mm_add_ps(toRight[0], toRight[1]);
    if (n == ReverbTank::kLines) {
        sumLeft = _mm_add_ps(sumLeft, _mm_add_ps(toLeft[2], toLeft[3]));
        sumRight = _mm_add_ps(sumRight, _mm_add_ps(toRight[2], toRight[3]));
    }
    // Lanes (0 + 2) + (1 + 3): left's in lanes 0 and 1 of the pairs below, right's in lanes 2 and 3.
    const __m128 pairs = _mm_add_ps(_mm_movelh_ps(sumLeft, sumRight), _mm_movehl_ps(sumRight, sumLeft));
    const __m128 sums = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    left = _mm_cvtss_f32(sums);
    right = _mm_cvtss_f32(_mm_movehl_ps(sums, sums));
}

// The sample after the control-rate work: input conditioning and diffusion, the late lines, the feedback
// matrix, the write-back and the output matrix; the lanes L and the line count fixed at build. Deferred, the
// conditioned input and the loop signals wait for finishRun, which diffuses and writes them.
template <class L, bool cubic>
[[gnu::always_inline]] inline void tankSample(ReverbTank& t, float& left, float& right, int mode, const float* d, bool freeze,
                                              bool refreshed, int stages, float spread, bool deferred) noexcept {
    constexpr int n = cubic ? ReverbTank::kLines : ReverbTank::kLines / 2;
    // Input conditioning and diffusion.
    const float in[2] = {left, right};
    float conditioned[2] = {0.0f, 0.0f};
    if (!freeze)
        for (int ch = 0; ch < 2; ++ch)
            conditioned[ch] = conditionTankInput(in[ch], t.inputDcState[ch], t.inputLowCutState[ch], t.dcCoefficient, t.lowCutCoefficient);
    __m128 diffused = _mm_setzero_ps();
    if (deferred) {
        t.pendingInput[static_cast<std::size_t>(2 * t.pendingCount)] = conditioned[0];
        t.pendingInput[static_cast<std::size_t>(2 * t.pendingCount + 1)] = conditioned[1];
    } else {
        diffused = diffuseSample<L>(t, conditioned[0], conditioned[1], stages, spread);
    }

    // Line reads (the main one and the two output taps of each line), output taps and loop filters.
    const bool drive = !freeze && t.driveGain > 1.00001f;
    float f[ReverbTank::kLines];
    float out[ReverbTank::kLines];
    const bool linesFull = lateLines<L, cubic>(t, freeze, drive, f, out);
    if (refreshed) {
        for (int l = 0; l < n; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            const double b = 7.0 * l / (cubic ? 15.0 : 7.0);
            t.modPhase[i] += (0.43 + 0.117 * b + (cubic ? 0.0188 * b * b : 0.0)) * d[space::kModRate] * 32.0 / t.sampleRate;
            t.modPhase[i] -= std::floor(t.modPhase[i]);
        }
    }

    // Feedback matrix; the Walsh-Hadamard's normalisation is taken with the write-back below (the plate's
    // factor 1 is exact).
    float matrixScale = 1.0f;
    if (mode == space::kPlate) {
        // The t.lines' sum as a tree: four-line vectors pairwise, then their lanes (0 + 2) + (1 + 3).
        __m128 q = _mm_add_ps(_mm_loadu_ps(f), _mm_loadu_ps(f + 4));
        if (n == ReverbTank::kLines) q = _mm_add_ps(q, _mm_add_ps(_mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12)));
        q = _mm_add_ps(q, _mm_movehl_ps(q, q));
        const float sum = _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1))));
        const float share = 2.0f / static_cast<float>(n) * sum;
        float g[ReverbTank::kLines];
        for (int l = 0; l < n; ++l) g[l] = f[l] - share;
        // The order as constants, so the permutation is plain moves.
        float* const to = deferred ? t.pendingLoop[static_cast<std::size_t>(t.pendingCount)].data() : f;
#pragma GCC unroll 16
        for (int j = 0; j < n; ++j) to[j] = g[n == 8 ? kPlateOrder8[static_cast<std::size_t>(j)] : kPlateOrder16[static_cast<std::size_t>(j)]];
    } else {
        walshHadamard8or16(f, n);
        matrixScale = n == 16 ? 0.25f : 0.35355338f;
        if (deferred) std::copy_n(f, n, t.pendingLoop[static_cast<std::size_t>(t.pendingCount)].data());
    }

    // Write-back (every line writes at lineWrite) and the output matrix.
    const int32_t length = t.lines[0].length();  // every line's, not 0 (checked on entry)
    const int32_t w = t.lineWrite;
    if (deferred) {
        t.pendingScale = matrixScale;
        ++t.pendingCount;
    } else {
        writeLines(t, diffused, f, matrixScale, n, w);
    }
    t.lineWrite = w + 1 == length ? 0 : w + 1;
    if (!linesFull)
        for (int m = 0; m < n; ++m) {
            int32_t& filled = t.lines[static_cast<std::size_t>(m)].filled;
            if (filled < length) ++filled;
        }
    outputSums(out, n, left, right);
}

#pragma GCC push_options
#pragma GCC target("avx2")

// The diffusion of kRunBlock waiting samples across the samples: io holds them as left, right pairs, the rows'
// layout, so that lanes 2j and 2j + 1 of a vector are sample j's channels, each computing what
// diffuseSample's lanes 0 and 1 do. Every stage reads at least kRunBlock rows back (diffusersFar), so all its
// reads come before the run's writes.
[[gnu::always_inline]] inline void diffuseRun(ReverbTank& t, int stages, float* io) noexcept {
    constexpr int kVectors = 2 * ReverbTank::kRunBlock / 8;
    const __m256 gainG = _mm256_set1_ps(t.inputG), gainK = _mm256_set1_ps(t.inputK);
    __m256 x[kVectors];
    for (int v = 0; v < kVectors; ++v) x[v] = _mm256_loadu_ps(io + 8 * v);
    float* const store = t.diffuserStore.data();
#pragma GCC unroll 6
    for (int m = 0; m < stages; ++m) {
        const std::size_t k = static_cast<std::size_t>(m);
        const std::ptrdiff_t mask = t.diffuserMask[k], at = t.diffuserWrite[k];
        float* const ring = store + t.diffuserStart[k];
        // Sample j's s(i + 1) row lies 2 j floats past sample 0's, its s(i) row 2 floats past that; the copy
        // stands in past the ring's end.
        const float* const back[2] = {ring + ((at - t.diffuserBack[0][k]) & mask), ring + ((at - t.diffuserBack[1][k]) & mask)};
        const __m256 fraction = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.diffuserFractionPairs[k].data()));
        alignas(32) float rows[2 * ReverbTank::kRunBlock];
#pragma GCC unroll 2
        for (int v = 0; v < kVectors; ++v) {
            const __m256 high = _mm256_blend_ps(_mm256_loadu_ps(back[0] + 8 * v), _mm256_loadu_ps(back[1] + 8 * v), 0b10101010);
            const __m256 low = _mm256_blend_ps(_mm256_loadu_ps(back[0] + 8 * v + 2), _mm256_loadu_ps(back[1] + 8 * v + 2), 0b10101010);
            const __m256 e = _mm256_add_ps(low, _mm256_mul_ps(_mm256_sub_ps(high, low), fraction));
            _mm256_store_ps(rows + 8 * v,
                            lanes::sanitize<lanes::Avx2>(_mm256_add_ps(_mm256_mul_ps(gainK, x[v]), _mm256_mul_ps(gainG, e))));
            x[v] = _mm256_sub_ps(_mm256_mul_ps(gainK, e), _mm256_mul_ps(gainG, x[v]));
        }
        // The rows and their copy, row by row where they cross the ring's end.
        if (at + 2 * ReverbTank::kRunBlock <= mask + 1) {
#pragma GCC unroll 2
            for (int v = 0; v < kVectors; ++v) {
                const __m256 r = _mm256_load_ps(rows + 8 * v);
                _mm256_storeu_ps(ring + at + 8 * v, r);
                _mm256_storeu_ps(ring + at + mask + 1 + 8 * v, r);
            }
        } else {
            for (int j = 0; j < ReverbTank::kRunBlock; ++j) {
                const std::ptrdiff_t row = (at + 2 * j) & mask;
                ring[row] = ring[row + mask + 1] = rows[2 * j];
                ring[row + 1] = ring[row + mask + 2] = rows[2 * j + 1];
            }
        }
        t.diffuserWrite[k] = (at + 2 * ReverbTank::kRunBlock) & mask;
    }
    for (int v = 0; v < kVectors; ++v) _mm256_storeu_ps(io + 8 * v, x[v]);
}

// Column j of c is row j of r: an 8 by 8 transpose.
[[gnu::always_inline]] inline void transpose8(const __m256 (&r)[8], __m256 (&c)[8]) noexcept {
    __m256 t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_ps(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_ps(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k) {
        c[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        c[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// kRunBlock waiting samples into the n lines at w .. w + kRunBlock - 1 (within the ring): writeLines's values,
// each line's samples side by side. diffused holds the samples' channels as left, right pairs.
[[gnu::always_inline]] inline void writeRun(ReverbTank& t, const float* diffused, int n, int32_t w) noexcept {
    static_assert(ReverbTank::kRunBlock == 8);
    const __m256 fedScale = _mm256_set1_ps(n == ReverbTank::kLines ? 0.17677669f : 0.25f);
    // Each channel's samples: lanes 0, 2, 4, 6 (left) and 1, 3, 5, 7 (right) of each half, then the halves' order.
    const __m256 a = _mm256_loadu_ps(diffused), b = _mm256_loadu_ps(diffused + 8);
    const __m256 channels[2] = {
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0))),
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)))};
    __m256 fedSigned[2][2];
    for (int ch = 0; ch < 2; ++ch) {
        const __m256 fed = _mm256_mul_ps(channels[ch], fedScale);
        fedSigned[0][ch] = _mm256_mul_ps(fed, _mm256_set1_ps(1.0f));
        fedSigned[1][ch] = _mm256_mul_ps(fed, _mm256_set1_ps(-1.0f));
    }
    const __m256 loopScale = _mm256_set1_ps(t.pendingScale);
    // The stores below may alias the tank's own fields: what they need is taken first.
    const int32_t length = t.lines[0].length();
    const std::ptrdiff_t stride = t.lineStride;
    float* const store = t.lineStore.data() + w;
    const bool guard = w < ReverbTank::kLineGuard;
    for (int g = 0; g < n; g += 8) {
        __m256 r[8], c[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) r[j] = _mm256_load_ps(t.pendingLoop[static_cast<std::size_t>(j)].data() + g);
        transpose8(r, c);
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            const int l = g + m;
            const __m256 x = lanes::sanitize<lanes::Avx2>(_mm256_add_ps(fedSigned[l < n / 2 ? 0 : 1][m & 1], _mm256_mul_ps(c[m], loopScale)));
            _mm256_storeu_ps(store + l * stride, x);
        }
    }
    // The first samples again in the guards past the rings' ends.
    if (guard)
        for (int l = 0; l < n; ++l) {
            float* const line = store - w + l * stride;
            for (int32_t k = w; k < ReverbTank::kLineGuard; ++k) line[length + k] = line[k];
        }
}

// The waiting samples' diffusion and writes, as sample by sample would have done them.
[[gnu::noinline]] void finishRunAvx2(ReverbTank& t) noexcept {
    const int count = t.pendingCount;
    t.pendingCount = 0;
    const int n = t.activeLines;
    const int stages = t.pendingMode == space::kRoom ? 4 : ReverbTank::kStages;
    const int32_t length = t.lines[0].length();
    int32_t w = t.lineWrite - count;
    if (w < 0) w += length;
    alignas(32) float diffused[2 * ReverbTank::kRunBlock];
    std::copy_n(t.pendingInput.data(), 2 * count, diffused);
    if (count == ReverbTank::kRunBlock) {
        diffuseRun(t, stages, diffused);
    } else {
        for (int j = 0; j < count; ++j) {
            const __m128 x = diffuseSample<lanes::Avx2>(t, diffused[2 * j], diffused[2 * j + 1], stages, t.diffuserSpread);
            _mm_storel_pi(reinterpret_cast<__m64*>(diffused + 2 * j), x);
        }
    }
    if (count == ReverbTank::kRunBlock && w + count <= length) {
        writeRun(t, diffused, n, w);
        return;
    }
    for (int j = 0; j < count; ++j) {
        writeLines(t, _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(diffused + 2 * j))),
                   t.pendingLoop[static_cast<std::size_t>(j)].data(), t.pendingScale, n, w);
        w = w + 1 == length ? 0 : w + 1;
    }
}

#pragma GCC pop_options

// The lanes' choices, made as the program loads (no audio runs before), and read by every sample.
detail::SimdPath tankPath = detail::cpuHasAvx2() ? detail::SimdPath::Avx2 : detail::SimdPath::Sse2;
bool tankWide = detail::avx512Allowed();
bool libraryMaths = false;

// y[k] = exp(x[k]) for k < count (a multiple of 8) through the vector maths library's deterministic exponential
// (no fused multiply-add): the same bits at every width, so each path takes its widest.
void expsSse2(const double* x, double* y, int count) noexcept {
    for (int k = 0; k < count; k += 2) _mm_storeu_pd(y + k, Sleef_cinz_expd2_u10sse2(_mm_loadu_pd(x + k)));
}

[[gnu::target("avx2")]] void expsAvx2(const double* x, double* y, int count) noexcept {
    for (int k = 0; k < count; k += 4) _mm256_storeu_pd(y + k, Sleef_cinz_expd4_u10avx(_mm256_loadu_pd(x + k)));
}

[[gnu::target("avx512f")]] void expsAvx512(const double* x, double* y, int count) noexcept {
    for (int k = 0; k < count; k += 8) _mm512_storeu_pd(y + k, Sleef_cinz_expd8_u10avx512fnofma(_mm512_loadu_pd(x + k)));
}

void exps(const double* x, double* y, int count) noexcept {
    if (libraryMaths) {
        for (int k = 0; k < count; ++k) y[k] = std::exp(x[k]);
    } else if (tankPath == detail::SimdPath::Avx2) {
        if (tankWide) expsAvx512(x, y, count);
        else expsAvx2(x, y, count);
    } else {
        expsSse2(x, y, count);
    }
}

// One exponential, the same bits as a lane of exps.
double exp1(double x) noexcept {
    return libraryMaths ? std::exp(x) : _mm_cvtsd_f64(Sleef_cinz_expd2_u10sse2(_mm_set1_pd(x)));
}

}  // namespace

namespace detail {

SimdPath& reverbTankPath() noexcept { return tankPath; }

bool& reverbTank512() noexcept { return tankWide; }

bool& reverbTankLibraryMaths() noexcept { return libraryMaths; }

void reverbTankExponentials(const double* x, double* y, int count) noexcept { exps(x, y, count); }

}  // namespace detail

void ReverbTank::prepare(double rate, int) {
    sampleRate = rate;
    const int32_t lineLength = saturatingTrunc(kLineSeconds * rate) + 8;
    lineStride = lineLength + kLineGuard;
    lineStore.assign(static_cast<std::size_t>(lineStride) * kLines, 0.0f);
    for (int l = 0; l < kLines; ++l) {
        lineStarts[static_cast<std::size_t>(l)] = l * lineStride;
        lines[static_cast<std::size_t>(l)].size = lineLength;
    }
    int32_t longest = 0;
    for (int l = 0; l < kLines; ++l) {
        const double times[2] = {0.00037 + 0.000073 * l, 0.00113 + 0.000109 * l};
        for (int k = 0; k < 2; ++k) {
            const int32_t v = saturatingRound(times[k] * rate) | 1;  // odd
            const int32_t length = v > 3 ? v : 3;
            allpassLengths[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)] = length;
            allpassTaps[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] = length;
            allpassOffsets[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] = l - kLines * length;
            longest = std::max(longest, length);
        }
    }
    allpassRows = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(longest) + 1u));
    for (std::vector<float>& ring : allpassRings) ring.assign(static_cast<std::size_t>(allpassRows) * kLines, 0.0f);
    for (std::size_t c = 0; c < 2; ++c) {
        const double spread = c == 0 ? 1.0 : 1.091;
        for (std::size_t m = 0; m < static_cast<std::size_t>(kStages); ++m) {
            const int32_t base = saturatingTrunc(kDiffuserTimes[m] * rate * spread) + 2;
            diffuserDelays[c][m] = static_cast<float>(base);
            diffuserLengths[c][m] = saturatingTrunc(base * 1.7) + 8;
        }
    }
    int32_t diffuserFloats = 0;
    for (std::size_t m = 0; m < static_cast<std::size_t>(kStages); ++m) {
        const int32_t longer = std::max({diffuserLengths[0][m], diffuserLengths[1][m], 4});
        diffuserRows[m] = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(longer)));
        diffuserStart[m] = diffuserFloats;
        diffuserMask[m] = 2 * diffuserRows[m] - 1;
        diffuserFloats += 4 * diffuserRows[m];  // two channels, the ring and its copy
    }
    diffuserStore.assign(static_cast<std::size_t>(diffuserFloats), 0.0f);
    dcCoefficient = static_cast<float>(1.0 - std::exp(-50.26548245743669 / rate));  // 2 pi 8 Hz
    diffuserSpread = std::numeric_limits<float>::quiet_NaN();  // the split below belongs to the old lengths
    pendingCount = 0;  // the waiting samples belong to the old rings
    reset();
}

void ReverbTank::reset() noexcept {
    // What waits is written as sample by sample would have, though nothing reads it before writing again.
    if (pendingCount > 0) finishRun();
    for (Line& line : lines) line.clear();
    lineWrite = 0;
    diffuserWrite = {};
    diffuserFilled = {};
    diffusersReady = 0;
    allpassWrite = 0;
    allpassFilled = {};
    currentDelay = {};
    delayStep = {};
    readsInRange = false;
    readsFar = false;
    runLeft = 0;
    midGain = {};
    gainDecaySamples = std::numeric_limits<double>::quiet_NaN();  // the all-pass lengths may have moved
    for (HeldValue<float>& held : cornersHeld) held.forget();  // the rate may have moved
    lowState = {};
    highState = {};
    readMemory = {};
    inputDcState = {};
    inputLowCutState = {};
    for (int l = 0; l < kLines; ++l) modPhase[static_cast<std::size_t>(l)] = 0.113 * l;
    refreshCountdown = 0;
    activeLines = 0;
    // The first refresh sets the delays outright: gliding up from 0 would sweep every line through its
    // whole range on the first 32 samples.
    jumpDelays = true;
}

std::array<float, 3> detail::loopGains(double total, double decaySamples, double lowExponent, double highExponent) noexcept {
    // The bands' powers of the mid gain as exponentials of their own: one exp where pow costs three times as
    // much, and at exponent 1 (LOW DECAY at its default) exactly the mid gain.
    // An exponent of exactly 1 gives x itself: its exponential is the mid one, not taken twice.
    const double x = kLn001 * total / decaySamples;
    const double mid = exp1(x);
    const double low = lowExponent == 1.0 ? mid : exp1(x * lowExponent);
    const double high = highExponent == 1.0 ? mid : exp1(x * highExponent);
    return {static_cast<float>(mid), static_cast<float>(low), static_cast<float>(high)};
}

void ReverbTank::refresh(const float* c, int mode, bool cubic, const float* d, bool freeze) noexcept {
    const double rate = sampleRate;
    auto cornerAt = [rate](float hz) noexcept { return corner(hz, rate); };
    lowCutCoefficient = cornersHeld[0].at(c[space::kLowCut], cornerAt);
    lowCrossoverCoefficient = cornersHeld[1].at(d[space::kLowCrossover], cornerAt);
    highCrossoverCoefficient = cornersHeld[2].at(d[space::kHighCrossover], cornerAt);
    diffusion = c[space::kDiffusion] * 0.01f;
    const double dd = diffusion;
    const double inputShare = mode == space::kPlate ? 0.93 : (mode == space::kRoom ? 0.75 : 0.9);
    inputG = static_cast<float>(dd * inputShare);
    inputK = static_cast<float>(std::sqrt(1.0 - static_cast<double>(inputG) * inputG));
    feedbackG = static_cast<float>(0.55 * dd);
    feedbackK = static_cast<float>(std::sqrt(1.0 - static_cast<double>(feedbackG) * feedbackG));
    outputG = static_cast<float>(dd * (cubic ? 0.24 : 0.14));
    outputK = static_cast<float>(std::sqrt(1.0 - 2.0 * static_cast<double>(outputG) * outputG));
    const double driveLevel = driveHeld.at(d[space::kTankDrive], [](float db) noexcept { return std::pow(10.0, db * 0.05); });
    driveGain = static_cast<float>(driveLevel * (mode == space::kDistorted ? 2.0 : 1.0));

    const double p = dampingHeld.at(c[space::kDamping], [](float hz) noexcept {
        return std::clamp(std::log(std::max(static_cast<double>(hz), 200.0) / 200.0) / std::log(90.0), 0.0, 1.0);
    });
    const double highScale = 0.92 * p * p + 0.08;
    const double sizeFactor = 0.013 * c[space::kSize] + 0.35;
    const double factor = modeFactor(mode);
    const double depth = d[space::kModDepth];
    const bool modulated = !freeze && depth > 0.0;
    const double decaySamples = static_cast<double>(c[space::kDecay]) * rate * (mode == space::kCosmic ? 1.8 : 1.0);
    const double lowExponent = 1.0 / std::max(static_cast<double>(d[space::kLowDecay]), 0.25);
    const double highExponent = 1.0 / std::max(highScale * d[space::kHighDecay], 0.01);
    // Frozen, the gains are 1 and the kept ones are gone.
    const bool sameDecay = !freeze && decaySamples == gainDecaySamples && lowExponent == gainLowExponent && highExponent == gainHighExponent;
    gainDecaySamples = freeze ? std::numeric_limits<double>::quiet_NaN() : decaySamples;
    gainLowExponent = lowExponent;
    gainHighExponent = highExponent;
    const int n = activeLines;
    // The lines' sines side by side (n is 8 or 16).
    alignas(64) double sines[kLines];
    if (modulated) {
        if (libraryMaths)
            for (int l = 0; l < n; ++l) sines[l] = std::sin(kTwoPi * modPhase[static_cast<std::size_t>(l)]);
        else
            sineOfTurnsMany(modPhase.data(), sines, n);
    }
    // The exponents of the lines whose gains move (loopGains's x), their exponentials taken together below.
    alignas(64) double exponents[kLines] = {};
    uint32_t moving = 0;
    bool inRange = true, far = true;
    for (int l = 0; l < n; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        const double mod = modulated ? sines[l] * rate * 0.001 * depth * (mode == space::kCosmic ? 1.6 : 1.0) : 0.0;
        double target = kBaseTimes[i] * rate * sizeFactor * factor + mod;
        target = std::clamp(target, 2.0, static_cast<double>(lines[i].length() - 3));
        if (!modulated) target = std::round(target);
        const float t = static_cast<float>(target);
        if (jumpDelays) currentDelay[i] = t;
        delayStep[i] = (t - currentDelay[i]) * 0.03125f;
        // The glide's 32 steps stay between where it starts and its target, give or take their rounding.
        const float from = currentDelay[i];
        const double least = std::min(from, t), most = std::max(from, t), margin = 1.0 + 1e-5 * most;
        // While the line fills, its reads must also stay within what it has written (which only grows until
        // the next refresh): their neighbours reach 2 samples past the position.
        inRange = inRange && least * kLeastShare - margin >= 2.0 && most + margin <= static_cast<double>(lines[i].length() - 4) &&
                  most + margin + 2.0 <= static_cast<double>(lines[i].filled);
        far = far && least * kLeastShare - margin >= 2.0 + kRunBlock;
        if (freeze) {
            midGain[i] = lowGain[i] = highGain[i] = 1.0f;
        } else if (!sameDecay || !(t == gainDelay[i])) {
            gainDelay[i] = t;
            const double total = allpassLengths[i][0] + allpassLengths[i][1] + static_cast<double>(t);
            exponents[l] = kLn001 * total / decaySamples;
            moving |= 1u << l;
        }
    }
    if (moving != 0) {
        // loopGains's values, each band's exponentials across the lines at once.
        alignas(64) double mid[kLines], low[kLines], high[kLines], scaled[kLines];
        exps(exponents, mid, n);
        if (lowExponent != 1.0) {
            for (int l = 0; l < n; ++l) scaled[l] = exponents[l] * lowExponent;
            exps(scaled, low, n);
        }
        if (highExponent != 1.0) {
            for (int l = 0; l < n; ++l) scaled[l] = exponents[l] * highExponent;
            exps(scaled, high, n);
        }
        for (int l = 0; l < n; ++l)
            if ((moving >> l) & 1u) {
                const std::size_t i = static_cast<std::size_t>(l);
                midGain[i] = static_cast<float>(mid[l]);
                lowGain[i] = static_cast<float>(lowExponent == 1.0 ? mid[l] : low[l]);
                highGain[i] = static_cast<float>(highExponent == 1.0 ? mid[l] : high[l]);
            }
    }
    readsInRange = inRange;
    readsFar = inRange && far;
    jumpDelays = false;
}

void ReverbTank::beginRun(int count) noexcept {
    if (pendingCount > 0) finishRun();
    runLeft = count;
}

void ReverbTank::finishRun() noexcept { finishRunAvx2(*this); }

// The work of one sample on one lane path, the lines' count fixed: inlined into each path's own function,
// so that the per-sample checks and the network share one frame (and no call passes their results). On the
// lean paths (AVX2 and AVX-512) the diffusion and writes may wait within a run.
struct ReverbTankSteps {
    // The count moved: lines 8.. start again empty.
    [[gnu::noinline]] static void switchLines(ReverbTank& t, int n) noexcept {
        for (int l = 8; l < ReverbTank::kLines; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            t.lines[i].clear();
            t.allpassFilled[i] = 0;
            t.lowState[i] = t.highState[i] = 0.0f;
            for (auto& memory : t.readMemory) memory[i] = 0.0f;
        }
        t.activeLines = n;
        t.gainDecaySamples = std::numeric_limits<double>::quiet_NaN();  // lines 8.. kept theirs from an older decay
        t.refreshCountdown = 0;
        t.jumpDelays = true;
    }

    // The diffusers' read positions move only with BUILDUP: split them as readFullLinear does, once.
    [[gnu::noinline]] static void splitDiffusers(ReverbTank& t, float spread) noexcept {
        t.diffuserSpread = spread;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t k = 0; k < static_cast<std::size_t>(ReverbTank::kStages); ++k) {
                const double delay = spread * t.diffuserDelays[c][k];
                const double hi = static_cast<double>(t.diffuserLengths[c][k] - 3);
                const double v = delay > hi ? hi : (delay < 1.0 ? 1.0 : delay);
                const bool usable = std::isfinite(delay) && hi >= 1.0;
                t.diffuserWhole[c][k] = usable ? static_cast<int32_t>(v) : -1;
                t.diffuserFraction[c][k] = usable ? static_cast<float>(v - static_cast<double>(t.diffuserWhole[c][k])) : 0.0f;
                t.diffuserBack[c][k] = 2 * (t.diffuserWhole[c][k] + 1);
            }
        for (std::size_t k = 0; k < static_cast<std::size_t>(ReverbTank::kStages); ++k)
            t.diffuserFractionPairs[k] = {t.diffuserFraction[0][k], t.diffuserFraction[1][k], t.diffuserFraction[0][k], t.diffuserFraction[1][k]};
        t.diffusersReady = 0;
        t.diffusersFar = 0;
        for (int m = 0; m < ReverbTank::kStages; ++m) {
            const std::size_t k = static_cast<std::size_t>(m);
            t.diffusersReady |= diffuserReady(t, m) ? 1u << m : 0u;
            t.diffusersFar |= std::min(t.diffuserWhole[0][k], t.diffuserWhole[1][k]) >= ReverbTank::kRunBlock ? 1u << m : 0u;
        }
    }

    template <class L, bool cubic, bool lean>
    [[gnu::always_inline]] static void sample(ReverbTank& t, float& left, float& right, const float* c, int mode, const float* d) noexcept {
        const bool inRun = t.runLeft > 0;
        t.runLeft -= inRun ? 1 : 0;
        const bool freeze = c[space::kFreeze] >= 0.5f;
        constexpr int n = cubic ? 16 : 8;
        // The diffusers' stages and spread.
        const int stages = mode == space::kRoom ? 4 : ReverbTank::kStages;
        const float spread = (d[space::kBuildup] * 0.013f + 0.35f) * (mode == space::kPlate ? 0.73f : 1.0f);
        // The waiting samples take the gains, the split and the matrix they came with.
        if (t.pendingCount > 0 && (n != t.activeLines || t.refreshCountdown <= 0 || mode != t.pendingMode || !(spread == t.diffuserSpread)))
            t.finishRun();
        if (n != t.activeLines) switchLines(t, n);
        const bool refreshed = t.refreshCountdown-- <= 0;
        if (refreshed) {
            t.refresh(c, mode, cubic, d, freeze);
            t.refreshCountdown = 31;
        }
        if (!(spread == t.diffuserSpread)) splitDiffusers(t, spread);
        if constexpr (lean) {
            // Deferred only with every line full, every read far enough back and every stage ready.
            const uint32_t every = (1u << stages) - 1u;
            const bool deferred = inRun && t.readsInRange && t.readsFar && t.lines[static_cast<std::size_t>(n - 1)].filled == t.lines[0].length() &&
                                  (t.diffusersReady & t.diffusersFar & every) == every;
            if (!deferred && t.pendingCount > 0) t.finishRun();
            t.pendingMode = mode;
            tankSample<L, cubic>(t, left, right, mode, d, freeze, refreshed, stages, spread, deferred);
            if (t.pendingCount == ReverbTank::kRunBlock || (t.pendingCount > 0 && t.runLeft == 0)) t.finishRun();
        } else {
            if (t.pendingCount > 0) t.finishRun();  // the path moved since they were left
            tankSample<L, cubic>(t, left, right, mode, d, freeze, refreshed, stages, spread, false);
        }
    }
};

namespace {

void sampleSse2(ReverbTank& t, float& left, float& right, const float* c, int mode, bool cubic, const float* d) noexcept {
    if (cubic) ReverbTankSteps::sample<lanes::Sse2, true, false>(t, left, right, c, mode, d);
    else ReverbTankSteps::sample<lanes::Sse2, false, false>(t, left, right, c, mode, d);
}

[[gnu::target("avx2")]] void sampleAvx2(ReverbTank& t, float& left, float& right, const float* c, int mode, bool cubic,
                                        const float* d) noexcept {
    if (cubic) ReverbTankSteps::sample<lanes::Avx2, true, true>(t, left, right, c, mode, d);
    else ReverbTankSteps::sample<lanes::Avx2, false, true>(t, left, right, c, mode, d);
}

// The 16 cubic lines one vector at a time; the 8 linear ones stay on AVX2, half a vector of this width.
[[gnu::target("avx2,avx512f,avx512dq,avx512vl,avx512bw")]] void sampleAvx512(ReverbTank& t, float& left, float& right,
                                                                         const float* c, int mode, const float* d) noexcept {
    ReverbTankSteps::sample<lanes::Avx512, true, true>(t, left, right, c, mode, d);
}

}  // namespace

void ReverbTank::process(float& left, float& right, const float* c, int mode, bool cubic, const float* d) noexcept {
    if (lines[0].size == 0) return;
    // The choices read straight, with no call: the way to the sample's function then keeps no registers.
    if (tankPath == detail::SimdPath::Avx2) {
        if (cubic && tankWide) sampleAvx512(*this, left, right, c, mode, d);
        else sampleAvx2(*this, left, right, c, mode, cubic, d);
    } else {
        sampleSse2(*this, left, right, c, mode, cubic, d);
    }
}

}  // namespace kv25
