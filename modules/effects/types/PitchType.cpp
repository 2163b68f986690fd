// Slot type 16 "Pitch": pitch shifting and harmony from delay-line voices that sweep through the slot's own
// history, micro detune and doubling with tone and feedback, and the crystal echo with extra voices.
#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <limits>

#include "dsp/Numeric.h"
#include "dsp/SincResampler.h"
#include "effects/slot/EffectSlot.h"
#include "effects/types/PitchType.h"
#include "effects/types/SlotTypeList.h"
#include "effects/slot/SlotSettings.h"
#include "effects/units/CrystalEcho.h"
#include "effects/units/ReverbTank.h"

namespace kv25 {
namespace {

constexpr int kVoices = 4;
constexpr float kPiF = 3.1415927f;
constexpr double kWindowedAbove = 1.02;  // shift ratios above this read through the windowed-sinc reader
constexpr int kTonePeriod = 32;

// Semitones above the root of each scale, and its length (7, or 5 for the pentatonic).
constexpr int kScales[6][7] = {{0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}, {0, 2, 3, 5, 7, 8, 11},
                               {0, 2, 3, 5, 7, 9, 10}, {0, 2, 4, 5, 7, 9, 10}, {0, 2, 4, 7, 9, 0, 0}};
constexpr int kScaleLength[6] = {7, 7, 7, 7, 7, 5};
constexpr float kOctaver[kVoices] = {-12.0f, -24.0f, 12.0f, 24.0f};

inline int nearest(float x) noexcept { return saturatingRound(x); }
// x - floor(x), the phases' usual range -1 <= x < 2 without the floor (the same bits: + 0.0 turns -0 into +0).
inline double frac(double x) noexcept {
    if (x >= 0.0 && x < 1.0) return x + 0.0;
    if (x >= 1.0 && x < 2.0) return x - 1.0;
    if (x >= -1.0 && x < 0.0) return x + 1.0;
    return x - std::floor(x);
}
inline float sineSquared(double x) noexcept {
    const float s = std::sin(kPiF * static_cast<float>(x));
    return s * s;
}

// Integer division rounding toward minus infinity (the scale degree of a negative step count).
inline int floorDiv(int a, int b) noexcept {
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// The scale-degree harmony interval of a voice, in semitones from the tracked note snapped to the scale.
float diatonicInterval(const EffectSlot& slot, int voice) noexcept {
    const std::array<float, kMaxFxControls>& c = slot.controlValues;
    const int s = std::clamp(nearest(c[5]), 0, 5);
    const int root = nearest(c[4]);
    const int note = nearest(slot.pitchTracker.note);
    const int h = kScaleLength[s];
    int kept = 0, keptDegree = 0, distance = 1000;
    for (int o = -2; o <= 11; ++o)
        for (int j = 0; j < h; ++j) {
            const int candidate = root + 12 * o + kScales[s][j];
            const int d = std::abs(candidate - note);
            if (d < distance) {  // strictly nearer: the lower candidate wins a tie
                distance = d;
                kept = candidate;
                keptDegree = o * h + j;
            }
        }
    const int target = keptDegree + nearest(c[0]) * (voice + 1);
    const int oct = floorDiv(target, h);  // a true floor: steps below the lowest degree stay in the table
    const int deg = target - h * oct;
    return static_cast<float>(kScales[s][deg] + 12 * oct + root - kept);
}

namespace {

// One sample's taps of a delay-line voice: two (four in high quality) at their cross-fade weights; source[c]
// points at channel c's values in the batch once it is read (null: that channel is not read).
struct VoiceTaps {
    int count;
    bool highQuality;
    const float* source[2];
    float weight[4];
};

// The taps of every voice of a sample, read together: the windowed ones (both channels, each voice with the row
// of its ratio), the plain ones of both channels, and plain reads of one channel.
struct TapBatch {
    int windowedCount = 0, pairCount = 0, laneCount = 0;
    double windowedDelay[kSincBatch];
    const float* row[kSincBatch];
    float windowedLeft[kSincBatch], windowedRight[kSincBatch];
    double pairDelay[EffectSlot::kHistoryBatch];
    float pairLeft[EffectSlot::kHistoryBatch], pairRight[EffectSlot::kHistoryBatch];
    int laneChannel[EffectSlot::kHistoryBatch];
    double laneDelay[EffectSlot::kHistoryBatch];
    float laneValue[EffectSlot::kHistoryBatch];

    // A plain read of one channel; its value will be at the pointer returned.
    const float* addLane(int channel, double delay) noexcept {
        laneChannel[laneCount] = channel;
        laneDelay[laneCount] = delay;
        return laneValue + laneCount++;
    }
    void read(const EffectSlot& slot) noexcept {
        if (windowedCount > 0) {
            const ResampleSource l{slot.history[0].data(), slot.historyLength(), slot.historyPos, slot.historyFill};
            const ResampleSource r{slot.history[1].data(), slot.historyLength(), slot.historyPos, slot.historyFill};
            windowedResamplePairs(windowedDelay, row, windowedCount, l, r, windowedLeft, windowedRight);
        }
        if (pairCount > 0) slot.readHistoryPairs(pairDelay, pairCount, pairLeft, pairRight);
        if (laneCount > 0) slot.readHistoryLanes(laneChannel, laneDelay, laneCount, laneValue);
    }
};

// The shift ratio 2^(semitones / 12) of each voice and its windowed-sinc row, looked up again only when its
// interval moves.
struct VoiceRatios {
    float semitones[kVoices] = {NAN, NAN, NAN, NAN};
    double ratio[kVoices] = {1.0, 1.0, 1.0, 1.0};
    const float* row[kVoices] = {};

    double of(int voice, float st) noexcept {
        if (st != semitones[voice]) {
            semitones[voice] = st;
            ratio[voice] = std::exp2(static_cast<double>(st) / 12.0);
            row[voice] = sincRowCoefficients(sincRowForSpeed(ratio[voice]));
        }
        return ratio[voice];
    }
};

struct PitchType {
    static constexpr int32_t kCode = 16;
    static constexpr const char* kName = "Pitch";

    double voicePhase[kVoices] = {};
    VoiceRatios ratios;
    // Modes 4 and 5, per voice A and B: two tone low-passes and the low cut.
    float toneLow1[2] = {}, toneLow2[2] = {}, lowCut[2] = {};
    float toneCoef = 0.0f, lowCutCoef = 0.0f;
    float balanceSeen = NAN;         // BALANCE the gains below were computed from
    float balanceGain[2] = {};       // sqrt 2 cos and sqrt 2 sin of BALANCE x pi / 2
    CrystalEchoUnit echo;
    // The crystal mode's reverb: a Space tank in its plate mode with a control set of its own (the Space
    // defaults, SIZE 65, no pre-delay, DECAY from REVERB DECAY).
    ReverbTank reverb;
    std::array<float, kMaxFxControls> reverbControls{};
    std::array<float, kMaxFxDetails> reverbDetails{};
    float voicesSeen = NAN;  // VOICES the count below was rounded from
    int voicesRounded = 1;
    float reverbSeen = NAN;  // REVERB the blend below was computed from
    float reverbBlend[2] = {1.0f, 0.0f};  // cos and sin of REVERB x pi / 2
    std::array<int, 5> diatonicKey{INT32_MIN, 0, 0, 0, 0};  // note, root, scale, steps, voices of diatonic[]
    std::array<float, 4> diatonicRaw{NAN, NAN, NAN, NAN};   // note, root, scale, steps the key was rounded from
    float diatonic[kVoices] = {};

    void prepare(EffectSlot&, double rate) {
        echo.prepare(rate);
        reverb.prepare(rate);
        const EffectSlotSettings space = makeSlotSettings(14);
        reverbControls = space.controls;
        reverbDetails = space.details;
        reverbControls[space::kSize] = 65.0f;
        reverbControls[space::kPredelay] = 0.0f;
    }
    void reset(EffectSlot&) noexcept {
        for (double& p : voicePhase) p = 0.0;
        for (int v = 0; v < 2; ++v) toneLow1[v] = toneLow2[v] = lowCut[v] = 0.0f;
        toneCoef = lowCutCoef = 0.0f;
        echo.reset();
        reverb.reset();
        diatonicKey[0] = INT32_MIN;
        diatonicRaw.fill(NAN);
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}

    double tailSeconds(const EffectSlot& slot) const noexcept {
        const EffectSlotSettings& s = slot.settings;
        if (s.mode == 6) return echo.tailSeconds();  // the echo lines (and the reverb) can hold a sound for good
        // The farthest read: a window, the micro delays and the doubling taps; windowed reads add a few taps.
        const double reach = 0.001 * (s.controls[3] + std::max(s.details[17], s.details[18]) + 40.0) + 64.0 / slot.sampleRate;
        if (s.mode < 4) return reach;
        // Feedback passes, then the low cut (20 Hz at the lowest) settling to the flush level.
        const double loop = 0.01 * static_cast<double>(s.controls[6]) * 1.4142135 * 1.5;
        const double passes = loop > 0.0 && loop < 1.0 ? std::log(1e-30 / 32.0) / std::log(loop) + 1.0 : 1.0;
        return passes * reach + 1.0;
    }

    // One delay-line voice: shifted by its ratio (ratios.of, just taken) over a window of `windowMs`, `extraMs`
    // later. Plans its taps of the channels in `channels` (bit 0 left, bit 1 right; windowed reads take both);
    // resolveVoice cross-fades them once the batch is read.
    void planVoice(const EffectSlot& slot, int voice, float windowMs, float extraMs, unsigned channels, VoiceTaps& v,
                   TapBatch& batch) const noexcept {
        const double r = ratios.ratio[voice];
        const double msToSamples = slot.sampleRate * 0.001;
        const double span = std::max(msToSamples * windowMs, 32.0);
        const double base = msToSamples * extraMs;
        const double p = voicePhase[voice];
        const bool windowed = r > kWindowedAbove;
        v.highQuality = slot.settings.highQuality;
        double delay[4];
        if (v.highQuality) {
            v.count = 4;
            for (int i = 0; i < 4; ++i) {
                const double q = frac(p + 0.25 * i);
                v.weight[i] = 0.5f * sineSquared(q);
                delay[i] = base + span * q + 12.0;
            }
        } else {
            const double k = windowed ? 12.0 : 4.0;
            const double p2 = frac(p + 0.5);
            v.count = 2;
            v.weight[0] = sineSquared(p2);
            v.weight[1] = sineSquared(p);
            delay[0] = base + span * p2 + k;
            delay[1] = base + span * p + k;
        }
        if (windowed) {
            const int first = batch.windowedCount;
            for (int i = 0; i < v.count; ++i) {
                batch.windowedDelay[first + i] = delay[i];
                batch.row[first + i] = ratios.row[voice];
            }
            batch.windowedCount += v.count;
            v.source[0] = batch.windowedLeft + first;
            v.source[1] = batch.windowedRight + first;
        } else if (channels == 3u) {
            const int first = batch.pairCount;
            for (int i = 0; i < v.count; ++i) batch.pairDelay[first + i] = delay[i];
            batch.pairCount += v.count;
            v.source[0] = batch.pairLeft + first;
            v.source[1] = batch.pairRight + first;
        } else {
            for (int ch = 0; ch < 2; ++ch) {
                v.source[ch] = nullptr;
                if ((channels >> ch & 1u) == 0) continue;
                v.source[ch] = batch.addLane(ch, delay[0]);
                for (int i = 1; i < v.count; ++i) batch.addLane(ch, delay[i]);
            }
        }
    }

    // The planned voice's output on a channel it read, once the batch has been read.
    static float resolveVoice(const VoiceTaps& v, int channel) noexcept {
        const float* a = v.source[channel];
        if (!v.highQuality) return v.weight[0] * a[0] + v.weight[1] * a[1];
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i) sum += v.weight[i] * a[i];
        return sum;
    }

    void advance(const EffectSlot& slot, int voice, double r) noexcept {
        const double windowSamples = static_cast<double>(slot.controlValues[3]) * slot.sampleRate * 0.001;
        voicePhase[voice] = frac(voicePhase[voice] + (1.0 - r) / windowSamples);
    }

    // VOICES rounded to 1..4, rounded again only when it moves.
    int voiceCount(float voices) noexcept {
        if (voices != voicesSeen) {
            voicesSeen = voices;
            voicesRounded = std::clamp(nearest(voices), 1, kVoices);
        }
        return voicesRounded;
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const int32_t mode = slot.settings.mode;
        if (mode == 6)
            crystal(slot, left, right);
        else if (mode == 4 || mode == 5)
            detune(slot, left, right);
        else
            shift(slot, left, right);
    }

    // Modes 0..3, out of line as the other two families: the sample enters the one it takes directly.
    [[gnu::noinline]] void shift(EffectSlot& slot, float& left, float& right) noexcept {
        const int32_t mode = slot.settings.mode;
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int n = mode == 0 ? 1 : voiceCount(c[1]);
        if (mode == 2) {
            slot.trackPitch((left + right) * 0.5f);
            refreshDiatonic(slot, n);
        }
        VoiceTaps taps[kVoices];
        TapBatch batch;
        double r[kVoices];
        bool shifted[kVoices];
        for (int i = 0; i < n; ++i) {
            const float interval = mode == 2 ? diatonic[i] : (mode == 3 ? kOctaver[i] : c[0] * static_cast<float>(i + 1));
            r[i] = ratios.of(i, interval);
            shifted[i] = !(mode == 0 && std::fabs(interval) < 1e-4f);
            if (shifted[i]) planVoice(slot, i, c[3], 0.0f, 3u, taps[i], batch);
        }
        batch.read(slot);
        float outL = 0.0f, outR = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float g = n == 1 ? 0.0f : 2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1.0f;
            const float vl = shifted[i] ? resolveVoice(taps[i], 0) : left;
            const float vr = shifted[i] ? resolveVoice(taps[i], 1) : right;
            outL += vl * (1.0f - 0.5f * g) / static_cast<float>(n);
            outR += vr * (1.0f + 0.5f * g) / static_cast<float>(n);
            advance(slot, i, r[i]);
        }
        left = outL;
        right = outR;
    }

    // The diatonic intervals change only with the rounded note, root, scale and steps, and those only with the
    // values they are rounded from (held, so that a sample whose values stayed needs no rounding).
    void refreshDiatonic(const EffectSlot& slot, int n) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, 4> raw{slot.pitchTracker.note, c[4], c[5], c[0]};
        if (raw == diatonicRaw && n == diatonicKey[4]) return;  // NaN never compares equal: it rounds afresh
        diatonicRaw = raw;
        const std::array<int, 5> key{nearest(raw[0]), nearest(raw[1]), nearest(raw[2]), nearest(raw[3]), n};
        if (key == diatonicKey) return;
        diatonicKey = key;
        for (int i = 0; i < n; ++i) diatonic[i] = diatonicInterval(slot, i);
    }

    [[gnu::noinline]] void detune(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        const int32_t mode = slot.settings.mode;
        if (mode == 4 && c[2] < 1e-5f && std::fabs(d[13]) + std::fabs(d[12]) + d[15] + d[17] + d[18] < 1e-5f &&
            d[14] >= 13999.0f && d[19] <= 20.001f && std::fabs(d[4] - 50.0f) < 1e-4f && d[11] >= 99.999f)
            return;  // nothing to do: the input passes untouched
        const double rate = slot.sampleRate;
        const double msToSamples = rate * 0.001;
        if (slot.sampleCounter % kTonePeriod == 0) {
            toneCoef = static_cast<float>(expOnePoleCoefficient(std::min(0.45 * rate, static_cast<double>(d[14])), rate));
            lowCutCoef = static_cast<float>(expOnePoleCoefficient(static_cast<double>(d[19]), rate));
            for (int v = 0; v < 2; ++v)  // decayed filters leave the smallest floats, so silence ends exactly
                for (float* s : {&toneLow1[v], &toneLow2[v], &lowCut[v]})
                    if (std::fabs(*s) < 1e-30f) *s = 0.0f;
        }
        const double carrier = slot.lfoPhase[1];
        // Voice A keeps only its left channel, voice B only its right: each reads that channel alone.
        VoiceTaps taps[2];
        TapBatch batch;
        float shift[2];
        double r[2];
        const float* microValue[2] = {nullptr, nullptr};
        const float* doublingValue[2] = {nullptr, nullptr};
        for (int v = 0; v < 2; ++v) {
            const float cents = (v == 0 ? -1.0f : 1.0f) * c[2] + d[static_cast<std::size_t>(12 + v)];
            // No motion depth: the sine would only add a signed zero, which reads the same taps.
            const float motion = d[15] == 0.0f ? 0.0f
                                               : std::sin(1.937f * static_cast<float>(v) +
                                                          (v == 0 ? 1.0f : 0.731f) * static_cast<float>(kTwoPi * carrier));
            shift[v] = (cents + d[15] * motion) * 0.01f;
            r[v] = ratios.of(v, shift[v]);
            const float micro = d[static_cast<std::size_t>(17 + v)];
            if (std::fabs(shift[v]) >= 1e-4f)
                planVoice(slot, v, c[3], micro, 1u << v, taps[v], batch);
            else if (micro >= 1e-4f)
                microValue[v] = batch.addLane(v, micro * msToSamples);
            if (mode == 5) {
                const float ms = v == 0 ? 9.0f * v + micro + 18.0f : micro + 27.0f - 9.0f * v;
                doublingValue[v] = batch.addLane(v, ms * msToSamples);
            }
        }
        batch.read(slot);
        float out[2];
        for (int v = 0; v < 2; ++v) {
            const float micro = d[static_cast<std::size_t>(17 + v)];
            const float in = v == 0 ? left : right;
            float x = in;
            if (std::fabs(shift[v]) < 1e-4f) {
                if (microValue[v] != nullptr) x = *microValue[v];
            } else {
                x = resolveVoice(taps[v], v);
                if (mode == 4 && micro < 1e-4f) {
                    const float fade = std::min(1.0f, std::fabs(shift[v]) / 0.02f);
                    x = in + (x - in) * fade;
                }
            }
            if (mode == 5) x = 0.75f * x + 0.25f * *doublingValue[v];
            advance(slot, v, r[v]);
            toneLow1[v] += (x - toneLow1[v]) * toneCoef;
            toneLow2[v] += (toneLow1[v] - toneLow2[v]) * toneCoef;
            const float y = d[14] < 19999.0f ? toneLow2[v] : x;
            lowCut[v] += (y - lowCut[v]) * lowCutCoef;
            x = y - lowCut[v];
            out[v] = x;
        }
        slot.feedHistory(0, out[0] * c[6] * 0.01f);  // later voice reads regenerate
        slot.feedHistory(1, out[1] * c[6] * 0.01f);
        if (d[4] != balanceSeen) {
            balanceSeen = d[4];
            const float a = d[4] * 0.01f * kPiF * 0.5f;
            balanceGain[0] = 1.4142135f * std::cos(a);
            balanceGain[1] = 1.4142135f * std::sin(a);
        }
        const float ra = out[0] * balanceGain[0];
        const float rb = out[1] * balanceGain[1];
        const float mid = (ra + rb) * 0.5f;
        const float side = 0.01f * (ra - rb) * 0.5f * d[11];
        left = mid + side;
        right = mid - side;
        double& phase = slot.lfoPhase[1];
        phase = frac(phase + static_cast<double>(d[16]) / rate);
    }

    // The crystal mode's voices 3 and 4 at a quarter each, kept out of line: the sample's common path (two
    // voices) then needs none of their read batch.
    [[gnu::noinline]] void addCrystalVoices(EffectSlot& slot, float& left, float& right, int n) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        VoiceTaps taps[kVoices];
        TapBatch batch;
        double r[kVoices];
        for (int voice = 2; voice < n; ++voice) {
            r[voice] = ratios.of(voice, c[0] * static_cast<float>(voice + 1));
            planVoice(slot, voice, c[3], 0.0f, 3u, taps[voice], batch);
        }
        batch.read(slot);
        for (int voice = 2; voice < n; ++voice) {
            left += 0.25f * resolveVoice(taps[voice], 0);
            right += 0.25f * resolveVoice(taps[voice], 1);
            advance(slot, voice, r[voice]);
        }
    }

    [[gnu::noinline]] void crystal(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        const int n = voiceCount(c[1]);
        crystalEchoProcess(echo, left, right, c.data(), d.data(), n, slot.settings.highQuality);
        if (n > 2) addCrystalVoices(slot, left, right, n);
        // The tank runs on copies of the pair and is blended in by REVERB.
        reverbControls[space::kDecay] = d[8];
        float rl = left, rr = right;
        reverb.process(rl, rr, reverbControls.data(), space::kPlate, slot.settings.highQuality, reverbDetails.data());
        if (d[7] != reverbSeen) {
            reverbSeen = d[7];
            const float b = d[7] * 0.01f * kPiF * 0.5f;
            reverbBlend[0] = std::cos(b);
            reverbBlend[1] = std::sin(b);
        }
        left = left * reverbBlend[0] + rl * reverbBlend[1];
        right = right * reverbBlend[0] + rr * reverbBlend[1];
        const float mid = (left + right) * 0.5f;
        const float side = (left - right) * 0.5f * d[11] * 0.01f;
        left = mid + side;
        right = mid - side;
    }
};

}  // namespace

constinit const SlotTypeOps kPitchTypeOps = slotTypeOps<PitchType>();

}  // namespace kv25
