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
inline double frac(double x) noexcept { return x - std::floor(x); }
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

struct PitchType {
    static constexpr int32_t kCode = 16;
    static constexpr const char* kName = "Pitch";

    double voicePhase[kVoices] = {};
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
    float reverbSeen = NAN;  // REVERB the blend below was computed from
    float reverbBlend[2] = {1.0f, 0.0f};  // cos and sin of REVERB x pi / 2
    std::array<int, 5> diatonicKey{INT32_MIN, 0, 0, 0, 0};  // note, root, scale, steps, voices of diatonic[]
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

    // One delay-line voice, both channels: shifted by the ratio r over a window of `windowMs`, `extraMs` later.
    void voiceRead(const EffectSlot& slot, int voice, double r, float windowMs, float extraMs, float& left,
                   float& right) const noexcept {
        const double msToSamples = slot.sampleRate * 0.001;
        const double span = std::max(msToSamples * windowMs, 32.0);
        const double base = msToSamples * extraMs;
        const double p = voicePhase[voice];
        const bool windowed = r > kWindowedAbove;
        const ResampleSource sources[2] = {
            {slot.history[0].data(), slot.historyLength(), slot.historyPos, slot.historyFill},
            {slot.history[1].data(), slot.historyLength(), slot.historyPos, slot.historyFill}};
        auto tap = [&](double delay, float& a, float& b) noexcept {
            if (windowed) {
                windowedResamplePair(delay, r, sources[0], sources[1], a, b);
            } else {
                a = slot.readHistory(0, delay);
                b = slot.readHistory(1, delay);
            }
        };
        float l = 0.0f, rr = 0.0f;
        if (slot.settings.highQuality) {
            for (int i = 0; i < 4; ++i) {
                const double q = frac(p + 0.25 * i);
                const float w = 0.5f * sineSquared(q);
                float a, b;
                tap(base + span * q + 12.0, a, b);
                l += w * a;
                rr += w * b;
            }
        } else {
            const double k = windowed ? 12.0 : 4.0;
            const double p2 = frac(p + 0.5);
            const float w1 = sineSquared(p), w2 = sineSquared(p2);
            float a1, b1, a2, b2;
            tap(base + span * p2 + k, a2, b2);
            tap(base + span * p + k, a1, b1);
            l = w2 * a2 + w1 * a1;
            rr = w2 * b2 + w1 * b1;
        }
        left = l;
        right = rr;
    }

    void advance(const EffectSlot& slot, int voice, double r) noexcept {
        const double windowSamples = static_cast<double>(slot.controlValues[3]) * slot.sampleRate * 0.001;
        voicePhase[voice] = frac(voicePhase[voice] + (1.0 - r) / windowSamples);
    }

    static double ratioOf(float semitones) noexcept { return std::exp2(static_cast<double>(semitones) / 12.0); }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const int32_t mode = slot.settings.mode;
        if (mode == 4 || mode == 5) {
            detune(slot, left, right);
            return;
        }
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int n = mode == 0 ? 1 : std::clamp(nearest(c[1]), 1, kVoices);
        if (mode == 6) {
            crystal(slot, left, right, n);
            return;
        }
        if (mode == 2) {
            slot.trackPitch((left + right) * 0.5f);
            refreshDiatonic(slot, n);
        }
        float outL = 0.0f, outR = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float interval = mode == 2 ? diatonic[i] : (mode == 3 ? kOctaver[i] : c[0] * static_cast<float>(i + 1));
            const float g = n == 1 ? 0.0f : 2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1.0f;
            const double r = ratioOf(interval);
            float vl = left, vr = right;
            if (!(mode == 0 && std::fabs(interval) < 1e-4f)) voiceRead(slot, i, r, c[3], 0.0f, vl, vr);
            outL += vl * (1.0f - 0.5f * g) / static_cast<float>(n);
            outR += vr * (1.0f + 0.5f * g) / static_cast<float>(n);
            advance(slot, i, r);
        }
        left = outL;
        right = outR;
    }

    // The diatonic intervals change only with the rounded note, root, scale and steps.
    void refreshDiatonic(const EffectSlot& slot, int n) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<int, 5> key{nearest(slot.pitchTracker.note), nearest(c[4]), nearest(c[5]), nearest(c[0]), n};
        if (key == diatonicKey) return;
        diatonicKey = key;
        for (int i = 0; i < n; ++i) diatonic[i] = diatonicInterval(slot, i);
    }

    void detune(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        const int32_t mode = slot.settings.mode;
        if (mode == 4 && c[2] < 1e-5f && std::fabs(d[13]) + std::fabs(d[12]) + d[15] + d[17] + d[18] < 1e-5f &&
            d[14] >= 13999.0f && d[19] <= 20.001f && std::fabs(d[4] - 50.0f) < 1e-4f && d[11] >= 99.999f)
            return;  // nothing to do: the input passes untouched
        const double rate = slot.sampleRate;
        const double msToSamples = rate * 0.001;
        if (slot.sampleCounter % kTonePeriod == 0) {
            toneCoef = static_cast<float>(1.0 - std::exp(-kTwoPi * std::min(0.45 * rate, static_cast<double>(d[14])) / rate));
            lowCutCoef = static_cast<float>(1.0 - std::exp(-kTwoPi * static_cast<double>(d[19]) / rate));
            for (int v = 0; v < 2; ++v)  // decayed filters leave the smallest floats, so silence ends exactly
                for (float* s : {&toneLow1[v], &toneLow2[v], &lowCut[v]})
                    if (std::fabs(*s) < 1e-30f) *s = 0.0f;
        }
        const double carrier = slot.lfoPhase[1];
        float out[2];
        for (int v = 0; v < 2; ++v) {
            const float cents = (v == 0 ? -1.0f : 1.0f) * c[2] + d[static_cast<std::size_t>(12 + v)];
            const float motion = std::sin(1.937f * static_cast<float>(v) +
                                          (v == 0 ? 1.0f : 0.731f) * static_cast<float>(kTwoPi * carrier));
            const float shift = (cents + d[15] * motion) * 0.01f;
            const float micro = d[static_cast<std::size_t>(17 + v)];
            const double r = ratioOf(shift);
            float pl = left, pr = right;
            if (std::fabs(shift) < 1e-4f) {
                if (micro >= 1e-4f) {
                    pl = slot.readHistory(0, micro * msToSamples);
                    pr = slot.readHistory(1, micro * msToSamples);
                }
            } else {
                voiceRead(slot, v, r, c[3], micro, pl, pr);
                if (mode == 4 && micro < 1e-4f) {
                    const float fade = std::min(1.0f, std::fabs(shift) / 0.02f);
                    pl = left + (pl - left) * fade;
                    pr = right + (pr - right) * fade;
                }
            }
            if (mode == 5) {
                pl = 0.75f * pl + 0.25f * slot.readHistory(0, (9.0f * v + micro + 18.0f) * msToSamples);
                pr = 0.75f * pr + 0.25f * slot.readHistory(1, (micro + 27.0f - 9.0f * v) * msToSamples);
            }
            float x = v == 0 ? pl : pr;  // voice A keeps its left, voice B its right
            advance(slot, v, r);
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

    void crystal(EffectSlot& slot, float& left, float& right, int n) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        crystalEchoProcess(echo, left, right, c.data(), d.data(), n, slot.settings.highQuality);
        for (int voice = 2; voice < n; ++voice) {
            const double r = ratioOf(c[0] * static_cast<float>(voice + 1));
            float vl, vr;
            voiceRead(slot, voice, r, c[3], 0.0f, vl, vr);
            left += 0.25f * vl;
            right += 0.25f * vr;
            advance(slot, voice, r);
        }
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
