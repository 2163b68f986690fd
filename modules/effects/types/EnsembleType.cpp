// Type 23, "Ensemble": voice count, coefficient refresh, drift, the voices, drive, tone, low cut, feedback and
// width.
#include "effects/types/EnsembleType.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "dsp/FloatLanes.h"
#include "dsp/Numeric.h"
#include "dsp/VectorSines.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

enum : int { kRate = 0, kDepth = 1, kDelay = 2, kFeedback = 3, kWidth = 4, kVoiceCount = 5, kShape = 6 };
enum : int {
    kTone = 0, kLowCut = 1, kDrift = 2, kStereoPhase = 3, kSecondRate = 4, kSecondDepth = 5, kDepthL = 6,
    kDepthC = 7, kDepthR = 8, kCrossFeed = 9, kCenterLevel = 10, kDrive = 11
};
enum : int { kMultiVoice = 0, kTriChorus = 1 };

constexpr std::array<double, EnsembleType::kVoices> kDriftPeriods = {0.23, 0.301, 0.372, 0.443, 0.514, 0.585};  // s
constexpr float kTwoPiF = static_cast<float>(kTwoPi);

int voiceCount(const EffectSlot& slot) noexcept {
    const int mode = slot.settings.mode;
    if (mode == kTriChorus) return 3;
    if (mode >= 2) return 4;
    return std::clamp(saturatingRound(slot.controlValues[kVoiceCount]), 2, 6);
}

double frac(double x) noexcept { return x - fastFloor(x); }

// EnsembleType::voiceShare for the counts 2..6 the modes give (rows 0 and 1 unused), folded at compile time
// to the same correctly rounded quotients.
struct ShareValues {
    double ofCount;
    float ofSpan;
};
constexpr auto kVoiceShares = [] {
    std::array<std::array<ShareValues, EnsembleType::kVoices>, EnsembleType::kVoices + 1> t{};
    for (int n = 2; n <= EnsembleType::kVoices; ++n)
        for (int v = 0; v < n; ++v)
            t[static_cast<std::size_t>(n)][static_cast<std::size_t>(v)] = {static_cast<double>(v) / n,
                                                                             static_cast<float>(v) / static_cast<float>(n - 1)};
    return t;
}();

// lfoShape's sine branch.
bool sineShaped(int shape) noexcept { return shape < 1 || shape > 3; }

}  // namespace

constinit const SlotTypeOps kEnsembleTypeOps = slotTypeOps<EnsembleType>();

void EnsembleType::prepare(EffectSlot& slot, double rate) {
    for (int j = 0; j < kVoices; ++j)
        driftPeriods[static_cast<std::size_t>(j)] = saturatingTrunc(rate * kDriftPeriods[static_cast<std::size_t>(j)]);
    reset(slot);
}

void EnsembleType::reset(EffectSlot&) noexcept {
    voicePhase = kStartPhases;
    centreLevel = NAN;
    driftCountdown = {};
    driftTarget = driftValue = {};
    channels = {};
    voiceDelaysMs = {};
    steps.valid = false;
    leanLeft = 0;
    runNext = run.count = 0;
    tail.reset();
}

int32_t EnsembleType::tailWindow(const EffectSlot& slot) const noexcept {
    const EffectSlotSettings& s = slot.settings;
    // DELAY, 1.5 x DEPTH of the swing and its drift share, the second LFO and the spread.
    const double ms = std::max(s.controls[kDelay], slot.controlValues[kDelay]) +
                      2.2 * std::max(s.controls[kDepth], slot.controlValues[kDepth]) + 6.0;
    return std::min(saturatingTrunc(ms * 0.001 * slot.sampleRate + 0.01 * slot.sampleRate), slot.historyLength());
}

double EnsembleType::tailSeconds(const EffectSlot& slot) const noexcept {
    const EffectSlotSettings& s = slot.settings;
    const double window = static_cast<double>(tailWindow(slot)) / slot.sampleRate;
    const double g = std::max(std::fabs(s.controls[kFeedback]), std::fabs(slot.controlValues[kFeedback])) * 0.01 * 1.6;  // centre voice
    if (g <= 0.0) return window + 0.05;
    if (g >= 1.0) return std::numeric_limits<double>::infinity();
    // Each pass through the ring takes at most the window; the tone and low-cut states then settle.
    return window * (1.0 + std::ceil(std::log(TailGate::kQuiet / 32.0) / std::log(g))) + 0.1;
}

double EnsembleType::voiceOffset(const EffectSlot& slot, int v, int ch) noexcept {
    const float* d = slot.detailValues.data();
    return slot.settings.mode == kTriChorus ? (v == 1 ? 0.0 : 0.15 * ch * d[kStereoPhase] / 360.0) : ch * d[kStereoPhase] / 360.0;
}

EnsembleType::VoiceShare EnsembleType::voiceShare(int v, int n) noexcept {
    return {static_cast<double>(v) / n, static_cast<float>(v) / static_cast<float>(n - 1)};
}

float EnsembleType::shapedSineArgument(double share, double lfoPhase, double offset) noexcept {
    const double phase = share + lfoPhase + offset;
    return 6.2831855f * static_cast<float>(phase - fastFloor(phase));  // as lfoShape takes it
}

float EnsembleType::ownSineArgument(double voicePhase, double offsetShare) noexcept {
    return kTwoPiF * static_cast<float>(frac(voicePhase + offsetShare));
}

float EnsembleType::secondSineArgument(float voicePart, double lfoPhase, float sidePart) noexcept {
    return voicePart + kTwoPiF * static_cast<float>(lfoPhase) + sidePart;
}

float EnsembleType::voiceLfo(const EffectSlot& slot, const VoiceShare& share, double offset, int shape, float shapedSine, float ownSine) noexcept {
    float lfo = sineShaped(shape) ? shapedSine : lfoShape(share.ofCount + slot.lfoPhase[0] + offset, shape);
    if (shape == 0) lfo = 0.88f * lfo + 0.12f * ownSine;
    return lfo;
}

EnsembleType::VoiceSwing EnsembleType::voiceSwing(const EffectSlot& slot, int v, const VoiceShare& share) const noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const int mode = slot.settings.mode;
    float depth = c[kDepth];
    if (mode == kTriChorus) depth = c[kDepth] * d[kDepthL + v] * 0.01f;
    else if (mode >= 2) depth = c[kDepth] * static_cast<float>(mode - 1) * 0.25f;
    const float wander = d[kDrift] * depth * 0.002f * driftValue[static_cast<std::size_t>(v)];
    const float spread = std::min(c[kDepth], 4.0f) * (share.ofSpan - 0.5f) * 0.16f;
    return {spread + c[kDelay], depth, wander};
}

float EnsembleType::voiceDelayMs(const EffectSlot& slot, const VoiceSwing& swing, float lfo, float secondSine) noexcept {
    const float second = secondSine * slot.detailValues[kSecondDepth];
    return std::max(swing.centre + lfo * swing.depth + second + swing.wander, 0.5f);
}

float EnsembleType::voiceDelayMs(const EffectSlot& slot, int v, int n, int ch) const noexcept {
    const double offset = voiceOffset(slot, v, ch);
    const VoiceShare share = voiceShare(v, n);
    const float shaped = vectorSine(shapedSineArgument(share.ofCount, slot.lfoPhase[0], offset));
    const float own = vectorSine(ownSineArgument(voicePhase[static_cast<std::size_t>(v)], ownOffsetShare(offset)));
    const float lfo = voiceLfo(slot, share, offset, saturatingTrunc(slot.controlValues[kShape]), shaped, own);
    const float second = vectorSine(secondSineArgument(secondVoicePart(v), slot.lfoPhase[1], secondSidePart(ch)));
    return voiceDelayMs(slot, voiceSwing(slot, v, share), lfo, second);
}

void EnsembleType::refreshLayout(const EffectSlot& slot, int n, int shape) noexcept {
    const int mode = slot.settings.mode;
    Layout& lay = layout;
    lay.mode = mode;
    lay.count = n;
    lay.shape = shape;
    lay.stereoPhase = std::bit_cast<uint32_t>(slot.detailValues[kStereoPhase]);
    lay.centre = std::bit_cast<uint32_t>(centreGain);
    const bool shapedSines = sineShaped(shape), ownSines = shape == 0;
    // Every voice takes the offsets of voice 0 but the tri-chorus's centre voice, which takes none.
    const double commonOffsets[2] = {voiceOffset(slot, 0, 0), voiceOffset(slot, 0, 1)};
    const bool centreAtZero = mode == kTriChorus;
    detail::EnsembleSineBatch& b = lay.batch;
    b = {};
    // Per lane its parts; a lane of the voice and offset of an earlier lane takes that lane's shaped and own
    // sines (so the tri-chorus's centre voice takes one of each for both sides).
    double offsets[2 * kVoices];
    int distinct = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int v = 0; v < n; ++v) {
            const int r = ch * n + v;
            const ShareValues& share = kVoiceShares[static_cast<std::size_t>(n)][static_cast<std::size_t>(v)];
            const double offset = centreAtZero && v == 1 ? 0.0 : commonOffsets[ch];
            lay.lfoShare[r] = share.ofCount;
            offsets[r] = lay.lfoOffset[r] = offset;
            b.secondVoicePart[r] = secondVoicePart(v);
            b.secondSidePart[r] = secondSidePart(ch);
            b.spanShare[r] = share.ofSpan;
            b.voice[r] = v;
            b.depthDetail[r] = mode == kTriChorus ? kDepthL + v : 0;
            int same = 0;
            while (same < r && !(b.voice[same] == v && std::bit_cast<uint64_t>(offsets[same]) == std::bit_cast<uint64_t>(offset)))
                ++same;
            if (same < r) {
                b.shapedAt[r] = b.shapedAt[same];
                b.ownAt[r] = b.ownAt[same];
                continue;
            }
            b.shapedAt[r] = distinct;
            b.ownAt[r] = distinct;
            b.shapedShare[distinct] = share.ofCount;
            b.shapedOffset[distinct] = offset;
            b.ownVoice[distinct] = v;
            b.ownOffsetShare[distinct] = ownOffsetShare(offset);
            ++distinct;
        }
    }
    lay.lanes = (2 * n + 3) & ~3;
    for (int r = 2 * n; r < lay.lanes; ++r) lay.lfoShare[r] = lay.lfoOffset[r] = 0.0;
    b.shapedCount = shapedSines ? distinct : 0;
    b.ownCount = ownSines ? distinct : 0;
    b.secondCount = 2 * n;
    b.count = (b.shapedCount + b.ownCount + 2 * n + 3) & ~3;
    for (int r = 0; r < lay.lanes; ++r) b.ownAt[r] += b.shapedCount;  // the own list follows the shaped one
    for (int ch = 0; ch < 2; ++ch) {
        float sum = 0.0f;
        for (int v = 0; v < n; ++v) {
            lay.sources[ch * n + v] = mode >= 2 && (v & 1) != 0 ? 1 - ch : ch;
            float w;
            if (mode == kTriChorus) {
                w = v == 1 ? centreGain : ((ch == 0 ? v == 0 : v == 2) ? 1.0f : 0.15f);
            } else {
                const float x = kVoiceShares[static_cast<std::size_t>(n)][static_cast<std::size_t>(v)].ofSpan;
                w = 0.15f + 0.85f * (ch == 1 ? x : 1.0f - x);
            }
            lay.weights[ch][v] = w;
            sum += w;
        }
        lay.weightSums[ch] = sum;
    }
}

// DriftGenerator::step for the six voices side by side: the counts and glides in lanes, the new targets drawn in
// voice order (the noise seed is shared) for the voices whose count ran out.
[[gnu::always_inline]] inline void EnsembleType::stepDriftLanes(EffectSlot& slot, DriftLanes& s) noexcept {
    using Int4 = lanes::Bits4;
    using lanes::loadLanes, lanes::storeLanes;
    const Int4 voices[2] = {Int4{-1, -1, -1, -1}, Int4{-1, -1, 0, 0}};
    unsigned due = 0;
    for (int h = 0; h < 2; ++h) {
        due |= static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>((s.count[h] <= 0) & voices[h]))) << (4 * h);
        s.count[h] += voices[h];
    }
    if (due != 0) [[unlikely]] {
        for (int h = 0; h < 2; ++h) {
            storeLanes(driftCountdown.data() + 4 * h, s.count[h]);
            storeLanes(driftTarget.data() + 4 * h, s.target[h]);
        }
        for (int j = 0; due != 0; ++j, due >>= 1)
            if ((due & 1u) != 0) {
                driftTarget[static_cast<std::size_t>(j)] = nextBipolar(slot.noiseSeed);
                driftCountdown[static_cast<std::size_t>(j)] = driftPeriods[static_cast<std::size_t>(j)];
            }
        for (int h = 0; h < 2; ++h) {
            s.count[h] = loadLanes<Int4>(driftCountdown.data() + 4 * h);
            s.target[h] = loadLanes<lanes::Float4>(driftTarget.data() + 4 * h);
        }
    }
    const float smoothing = slot.driftCoefficients[0];
    for (int h = 0; h < 2; ++h) s.value[h] += (s.target[h] - s.value[h]) * smoothing;
}

EnsembleType::DriftLanes EnsembleType::driftLanes() const noexcept {
    using lanes::loadLanes;
    DriftLanes s;
    for (int h = 0; h < 2; ++h) {
        s.count[h] = loadLanes<lanes::Bits4>(driftCountdown.data() + 4 * h);
        s.target[h] = loadLanes<lanes::Float4>(driftTarget.data() + 4 * h);
        s.value[h] = loadLanes<lanes::Float4>(driftValue.data() + 4 * h);
    }
    return s;
}

void EnsembleType::keepDrift(const DriftLanes& s) noexcept {
    using lanes::storeLanes;
    for (int h = 0; h < 2; ++h) {
        storeLanes(driftCountdown.data() + 4 * h, s.count[h]);
        storeLanes(driftTarget.data() + 4 * h, s.target[h]);
        storeLanes(driftValue.data() + 4 * h, s.value[h]);
    }
}

void EnsembleType::stepDrift(EffectSlot& slot) noexcept {
    DriftLanes s = driftLanes();
    stepDriftLanes(slot, s);
    keepDrift(s);
}

void EnsembleType::process(EffectSlot& slot, float& left, float& right) noexcept {
    // The gate reads its window only while the input is silent.
    const bool silent = historyInputSilent(slot);
    tail.run(silent, false, silent ? tailWindow(slot) : 0, left, right,
             [&](float& l, float& r) noexcept { processEnsemble(slot, l, r); },
             [&]() noexcept {
                 channels = {};
                 slot.historyFill = 0;  // what the ring still holds lies far below hearing
             });
}

void EnsembleType::beginLeanRun(EffectSlot& slot, const float*, const float*, int count) noexcept {
    // Worked out ahead only where every sample of the run reaches the voices: the gate cannot close within it.
    leanLeft = tail.quietRun + count < tailWindow(slot) ? count : 0;
    runNext = run.count = 0;
}

void EnsembleType::followLayout(const EffectSlot& slot, int n, int shape) noexcept {
    const float* d = slot.detailValues.data();
    if (!(d[kCenterLevel] == centreLevel)) {
        centreLevel = d[kCenterLevel];
        centreGain = 1.6f * std::pow(10.0f, centreLevel / 20.0f);
    }
    if (layout.mode != slot.settings.mode || layout.count != n || layout.shape != shape ||
        layout.stereoPhase != std::bit_cast<uint32_t>(d[kStereoPhase]) || layout.centre != std::bit_cast<uint32_t>(centreGain))
        refreshLayout(slot, n, shape);
}

detail::EnsembleDelayInputs EnsembleType::delayInputs(const EffectSlot& slot, int shape, const float* shapedLfo) const noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const int mode = slot.settings.mode;
    float depth = c[kDepth];
    if (mode >= 2) depth = c[kDepth] * static_cast<float>(mode - 1) * 0.25f;
    // readHistory's linear read, the same bits, where its taps lie side by side in the written ring (as they do
    // but for the first moments after a reset and where the ring wraps): taps i + 1 and i (0 the newest) with
    // i + 2 <= newest. Elsewhere, or for a cubic read, readHistory itself. Not readHistoryLanes: for these few
    // reads its staging cost about twice the instructions.
    return {d,
            driftValue.data(),
            sineShaped(shape) ? nullptr : shapedLfo,
            shape == 0,
            mode == kTriChorus,
            c[kDepth],
            depth,
            d[kDrift],
            std::min(c[kDepth], 4.0f),
            c[kDelay],
            d[kSecondDepth],
            static_cast<float>(slot.sampleRate * 0.001),
            static_cast<double>(slot.historyLength() - 3),
            slot.settings.highQuality ? -1 : std::min(slot.historyFill - 1, slot.historyPos)};
}

namespace {

// A phase in cycles one step on, less its floor.
double advancedPhase(double phase, double step) noexcept {
    phase += step;
    return phase - fastFloor(phase);
}

}  // namespace

void EnsembleType::refreshSteps(const EffectSlot& slot) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const double rate = slot.sampleRate;
    // The steps change only while RATE or SECOND RATE glide: their quotients are taken again only then.
    if (!steps.valid || std::bit_cast<uint32_t>(c[kRate]) != std::bit_cast<uint32_t>(steps.rate) ||
        std::bit_cast<uint32_t>(d[kSecondRate]) != std::bit_cast<uint32_t>(steps.secondRate)) {
        steps.valid = true;
        steps.rate = c[kRate];
        steps.secondRate = d[kSecondRate];
        steps.lfo = c[kRate] / rate;
        steps.second = d[kSecondRate] / rate;
        for (int v = 0; v < kVoices; ++v) steps.voices[static_cast<std::size_t>(v)] = c[kRate] * (0.673 + 0.087 * v) / rate;
    }
}

void EnsembleType::advancePhases(EffectSlot& slot) noexcept {
    refreshSteps(slot);
    slot.lfoPhase[0] = advancedPhase(slot.lfoPhase[0], steps.lfo);
    slot.lfoPhase[1] = advancedPhase(slot.lfoPhase[1], steps.second);
    if (detail::ensembleLanePath() == detail::SimdPath::Avx2)
        detail::ensembleAdvanceAvx2(voicePhase.data(), steps.voices.data(), layout.count);
    else
        detail::ensembleAdvanceSse2(voicePhase.data(), steps.voices.data(), layout.count);
}

void EnsembleType::planRun(EffectSlot& slot, int count) noexcept {
    const int n = voiceCount(slot);
    const int shape = saturatingTrunc(slot.controlValues[kShape]);
    followLayout(slot, n, shape);
    const Layout& lay = layout;
    // Each sample's state as the sample steps it: the drift first, then the phases it reads, then their step
    // (whose sizes stay over the run: they are taken again, if at all, at its first sample).
    run.count = count;
    runNext = 0;
    DriftLanes drift = driftLanes();
    for (int k = 0; k < count; ++k) {
        stepDriftLanes(slot, drift);
        for (int v = 0; v < kVoices; ++v) run.drift[v][k] = drift.value[v / 4][v % 4];
        run.lfo0[k] = slot.lfoPhase[0];
        run.lfo1[k] = slot.lfoPhase[1];
        if (!sineShaped(shape))
            for (int r = 0; r < 2 * n; ++r) run.shapedLfo[r][k] = lfoShape(lay.lfoShare[r] + slot.lfoPhase[0] + lay.lfoOffset[r], shape);
        if (k == 0) refreshSteps(slot);
        slot.lfoPhase[0] = advancedPhase(slot.lfoPhase[0], steps.lfo);
        slot.lfoPhase[1] = advancedPhase(slot.lfoPhase[1], steps.second);
    }
    keepDrift(drift);
    if (detail::ensembleLanePath() == detail::SimdPath::Avx2)
        detail::ensembleAdvanceRunAvx2(voicePhase.data(), steps.voices.data(), n, count, run);
    else
        detail::ensembleAdvanceRunSse2(voicePhase.data(), steps.voices.data(), n, count, run);
    const detail::EnsembleDelayInputs in = delayInputs(slot, shape, run.shapedLfo[0]);
    if (detail::ensembleLanePath() == detail::SimdPath::Sse2) detail::ensembleRunSse2(lay.batch, in, run);
    else if (detail::ensembleRun512()) detail::ensembleRunAvx512(lay.batch, in, run);
    else detail::ensembleRunAvx2(lay.batch, in, run);
    // What the run's last sample leaves for inspection.
    for (int r = 0; r < 2 * n; ++r) voiceDelaysMs[static_cast<std::size_t>(r)] = run.delayMs[r][count - 1];
}

namespace {

// Lane r's linear read, its taps side by side in the ring (rings: each channel's newest sample).
template <typename Taps>
[[gnu::always_inline]] inline float leanRead(const float* const (&rings)[2], const Taps& taps, int channel, int r) noexcept {
    const float* p = rings[channel & 1] - taps.index(r);  // p[0] = s(i), p[-1] = s(i + 1)
    __builtin_prefetch(p + 14);  // where readHistory fetches ahead
    return p[0] + (p[-1] - p[0]) * taps.fraction(r);
}

// Both sides' wet sums of n voices, every read lean.
template <int N, typename Layout, typename Taps>
[[gnu::always_inline]] inline void leanMix(const Layout& lay, const float* const (&rings)[2], const Taps& taps, float (&y)[2]) noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        float wet = 0.0f;
        for (int v = 0; v < N; ++v) wet += leanRead(rings, taps, lay.sources[ch * N + v], ch * N + v) * lay.weights[ch][v];
        y[ch] = wet / lay.weightSums[ch];
    }
}

}  // namespace

template <typename Taps>
inline void EnsembleType::mixVoices(const EffectSlot& slot, unsigned lean, const Taps& taps, float (&y)[2]) const noexcept {
    const Layout& lay = layout;
    const int n = lay.count;
    const float* const rings[2] = {slot.history[0].data() + slot.historyPos, slot.history[1].data() + slot.historyPos};
    const unsigned everyVoice = (1u << (2 * n)) - 1;
    if ((lean & everyVoice) == everyVoice) {
        // As it nearly always is: no read needs the full form, and the loops, one per voice count, take no branch.
        switch (n) {
            case 2: leanMix<2>(lay, rings, taps, y); break;
            case 3: leanMix<3>(lay, rings, taps, y); break;
            case 4: leanMix<4>(lay, rings, taps, y); break;
            case 5: leanMix<5>(lay, rings, taps, y); break;
            default: leanMix<6>(lay, rings, taps, y); break;
        }
    } else {
        auto leanRead = [&rings, &taps](int channel, int r) noexcept { return kv25::leanRead(rings, taps, channel, r); };
        auto read = [&slot, &taps, &leanRead, lean](int channel, int r) noexcept {
            return (lean >> r & 1u) == 0 ? slot.readHistory(channel, taps.delay(r)) : leanRead(channel, r);
        };
        for (int ch = 0; ch < 2; ++ch) {
            float wet = 0.0f;
            for (int v = 0; v < n; ++v) wet += read(lay.sources[ch * n + v], ch * n + v) * lay.weights[ch][v];
            y[ch] = wet / lay.weightSums[ch];
        }
    }
}

[[gnu::flatten]] void EnsembleType::processEnsemble(EffectSlot& slot, float& left, float& right) noexcept {
    const float* c = slot.controlValues.data();
    const float* d = slot.detailValues.data();
    const double rate = slot.sampleRate;

    if ((slot.sampleCounter & 31u) == 0) {
        toneCoefficient = static_cast<float>(expOnePoleCoefficient(std::min(0.45 * rate, static_cast<double>(d[kTone])), rate));
        lowCutCoefficient = static_cast<float>(1.0 - std::exp(-static_cast<double>(kTwoPiF * d[kLowCut]) / rate));
        driveGain = std::pow(10.0f, d[kDrive] * 0.05f);
    }
    float y[2];
    const bool planned = leanLeft > 0;
    if (planned) {
        // A lean run's sample: its drift, phases and delays were worked out ahead.
        if (runNext == run.count) planRun(slot, std::min<int>(leanLeft, detail::EnsembleRun::kRun));
        --leanLeft;
        const int k = runNext++;
        const int32_t newest = slot.settings.highQuality ? -1 : std::min(slot.historyFill - 1, slot.historyPos);
        unsigned lean = ~0u;
        if (!(run.farthest[k] + 2 <= newest)) {
            lean = 0;
            for (int r = 0; r < 2 * layout.count; ++r) lean |= static_cast<unsigned>(run.index[r][k] + 2 <= newest) << r;
        }
        struct {
            const detail::EnsembleRun& run;
            int k;
            int32_t index(int r) const noexcept { return run.index[r][k]; }
            float fraction(int r) const noexcept { return run.fraction[r][k]; }
            double delay(int r) const noexcept { return run.delay[r][k]; }
        } const taps{run, k};
        mixVoices(slot, lean, taps, y);
    } else {
        const int n = voiceCount(slot);
        stepDrift(slot);
        const int shape = saturatingTrunc(c[kShape]);
        followLayout(slot, n, shape);
        const Layout& lay = layout;
        const bool avx2 = detail::ensembleLanePath() == detail::SimdPath::Avx2;
        const detail::EnsembleSineBatch& b = lay.batch;
        alignas(32) float shapedLfo[detail::EnsembleSineBatch::kMax];
        if (!sineShaped(shape))
            for (int r = 0; r < lay.lanes; ++r) shapedLfo[r] = lfoShape(lay.lfoShare[r] + slot.lfoPhase[0] + lay.lfoOffset[r], shape);
        const detail::EnsembleDelayInputs in = delayInputs(slot, shape, shapedLfo);
        // This sample's sines side by side, per lane (voice and side, as the reads go) the shaped LFO's and the
        // voice's own LFO's where the shape takes them, and the second LFO's; then the delays and the reads' taps.
        // Three or four voices on AVX2 keep their sines in registers.
        detail::EnsembleReads taps;
        if (avx2 && detail::ensembleVoicesFit(b, lay.lanes)) {
            detail::ensembleVoicesAvx2(b, slot.lfoPhase[0], slot.lfoPhase[1], voicePhase.data(), in, taps);
        } else {
            // Left uninitialised (this runs every sample): each entry is written before it is read.
            alignas(32) float sines[3 * 2 * kVoices + 4];  // the batch and the room past it the sines take
            if (avx2) {
                detail::ensembleSinesAvx2(b, slot.lfoPhase[0], slot.lfoPhase[1], voicePhase.data(), sines);
                detail::ensembleDelaysAvx2(b, in, sines, lay.lanes, taps);
            } else {
                detail::ensembleSinesSse2(b, slot.lfoPhase[0], slot.lfoPhase[1], voicePhase.data(), sines);
                detail::ensembleDelaysSse2(b, in, sines, lay.lanes, taps);
            }
        }
        // Eight lanes in whole vectors (those past the last voice voice 0's); other counts as many as there are
        // voices (the lanes past them are not written).
        if (lay.lanes == 8) std::copy_n(taps.delayMs, 8, voiceDelaysMs.begin());
        else std::copy_n(taps.delayMs, 2 * n, voiceDelaysMs.begin());
        struct {
            const detail::EnsembleReads& reads;
            int32_t index(int r) const noexcept { return reads.index[r]; }
            float fraction(int r) const noexcept { return reads.fraction[r]; }
            double delay(int r) const noexcept { return reads.delay[r]; }
        } const view{taps};
        mixVoices(slot, taps.lean, view, y);
    }

    EnsembleChannels& e = channels;
    for (int ch = 0; ch < 2; ++ch) {
        const double previous = e.driveInput[ch];
        e.driveInput[ch] = y[ch];
        if (driveGain > 1.00001f) y[ch] = static_cast<float>(antialiasedTanh(y[ch], previous, driveGain));
    }
    // Tone and low cut, the two channels side by side.
    using lanes::Float4, lanes::loadLanes, lanes::storeLanes;
    Float4 x = {y[0], y[1], 0.0f, 0.0f};
    Float4 low1 = loadLanes<Float4>(e.low1), low2 = loadLanes<Float4>(e.low2), high = loadLanes<Float4>(e.high);
    low1 += (x - low1) * toneCoefficient;
    low2 += (low1 - low2) * toneCoefficient;
    if (d[kTone] < 19999.0f) x = low2;
    high += (x - high) * lowCutCoefficient;
    x -= high;
    storeLanes(e.low1, low1);
    storeLanes(e.low2, low2);
    storeLanes(e.high, high);
    y[0] = x[0];
    y[1] = x[1];

    const float cf = d[kCrossFeed] * 0.01f;
    const float f = c[kFeedback] * 0.01f;
    slot.feedHistory(0, ((1.0f - cf) * y[0] + cf * y[1]) * f);
    slot.feedHistory(1, ((1.0f - cf) * y[1] + cf * y[0]) * f);

    const float mid = (y[0] + y[1]) * 0.5f;
    const float side = (y[0] - y[1]) * 0.5f * c[kWidth] * 0.01f;
    left = mid + side;
    right = mid - side;
    if (!planned) advancePhases(slot);
}

}  // namespace kv25
