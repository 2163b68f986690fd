// Slot type 19 "Fuzz": distortion of a two-band split with supply sag and bias (fuzz, hard clip, rectifier,
// multiband), or a calibrated drive circuit, or a sine or triangle wave folder; with the high-quality flag every
// nonlinearity runs four times per sample on interpolated input and is decimated through the slot's filter pair.
#include <algorithm>
#include <cmath>

#include "dsp/ButterworthPair.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/DriveCircuits.h"

namespace kv25 {
namespace {

constexpr int kOversampling = 4;
constexpr float kDcHz = 12.0f;
constexpr float kToneOff = 19999.0f;  // TONE at or above this leaves the tone filter out
constexpr float kDbToLog2 = 0.16609640f;  // 10^(dB / 20) = 2^(0.1661 dB)

float fuzzShaper(float v) noexcept { return tableTanh(4.0f * v) * (0.65f + 0.35f * tableTanh(2.0f * std::fabs(v))); }

// f(x) of the last x, computed again only when x moves: the gains and poles follow controls that rarely do.
struct Recomputed {
    float input = NAN;
    float value = 0.0f;

    template <class F>
    float of(float x, F&& f) noexcept {
        if (x != input) {
            input = x;
            value = f(x);
        }
        return value;
    }
};

struct FuzzType {
    static constexpr int32_t kCode = 19;
    static constexpr const char* kName = "Fuzz";

    struct Channel {
        float low = 0.0f, high = 0.0f, dc = 0.0f, tone = 0.0f;  // one-pole states
        float previousLow = 0.0f, previousHigh = 0.0f;          // last inputs of the nonlinearity (interpolation)
    };
    Channel channel[2];
    Recomputed tonePole, splitPole, lowGain, highGain;  // of TONE, CROSSOVER, LOW GAIN, HIGH GAIN
    float dcPole = 0.0f;

    void prepare(EffectSlot& slot, double) {
        tonePole = splitPole = lowGain = highGain = Recomputed{};  // the poles follow the rate
        dcPole = slot.onePolePole(kDcHz);
    }
    void reset(EffectSlot&) noexcept { channel[0] = channel[1] = Channel{}; }
    void configure(EffectSlot&, const SlotChange& change) noexcept {
        if (change.qualityChanged) channel[0] = channel[1] = Channel{};  // the filter words start again
    }
    // The 12 Hz DC follower is the slowest state: from full scale to the flush level in about a second.
    double tailSeconds(const EffectSlot&) const noexcept { return 1.5; }

    // The nonlinearity f of the interpolated inputs, once or four times through the channel's filter pair.
    template <class F>
    static float run(EffectSlot& slot, int ch, Channel& st, float low, float high, F&& f) noexcept {
        float y;
        if (slot.settings.highQuality) {
            ButterworthPair& pair = slot.filterPairs[static_cast<std::size_t>(ch)];
            for (int j = 1; j <= kOversampling; ++j) {
                const float t = static_cast<float>(j) / kOversampling;
                y = filterPairStep(pair, f(std::lerp(st.previousLow, low, t), std::lerp(st.previousHigh, high, t)));
            }
        } else {
            y = f(low, high);
        }
        st.previousLow = low;
        st.previousHigh = high;
        return y;
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const EffectSlotSettings& s = slot.settings;
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        float* io[2] = {&left, &right};
        const bool tone = c[1] < kToneOff;
        const float tonePole = this->tonePole.of(c[1], [&](float hz) { return slot.onePolePole(hz); });

        if (s.fuzzCircuit > 0) {
            const float drive = std::clamp(slot.driveSmoother.advance(), 0.0f, 48.0f);
            const float gain = circuitMakeupGain(drive, s.fuzzCircuit, s.fuzzCircuitFlag);
            const DriveCircuit circuit = makeDriveCircuit(drive, s.fuzzCircuit);
            for (int ch = 0; ch < 2; ++ch) {
                Channel& st = channel[ch];
                // The circuit keeps its previous input in the low word.
                float e = run(slot, ch, st, *io[ch], 0.0f, [&](float x, float) { return driveCircuitStep(circuit, x); });
                if (tone) e = EffectSlot::onePoleStep(e, tonePole, st.tone);
                *io[ch] = gain * e;
            }
            return;
        }

        const float envelope = slot.inputEnvelope[0];
        const float sag = c[3] * envelope * 0.025f + 1.0f;
        const float bias = c[2] * 0.003f;
        const float lowGain = this->lowGain.of(c[4], [](float db) { return std::exp2(kDbToLog2 * db); });
        const float highGain = this->highGain.of(c[5], [](float db) { return std::exp2(kDbToLog2 * db); });
        const float split = splitPole.of(c[6], [&](float hz) { return slot.onePolePole(hz); });
        float low[2], high[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float x = *io[ch];
            low[ch] = lowGain * EffectSlot::onePoleStep(x, split, channel[ch].low);
            high[ch] = highGain * (x - EffectSlot::onePoleStep(x, split, channel[ch].high));
        }

        if (s.fuzzVariant > 0) {
            const float drive = std::max(c[0] - 20.0f * std::log10(sag), 0.0f);
            const SineFold fold = makeSineFold(drive);
            const bool triangle = s.fuzzVariant == 2;
            const float reference = sineFoldStep(fold, bias, triangle);
            for (int ch = 0; ch < 2; ++ch) {
                Channel& st = channel[ch];
                float h = run(slot, ch, st, low[ch], high[ch],
                              [&](float l, float hi) { return sineFoldStep(fold, bias + l + hi, triangle) - reference; });
                if (tone) h = EffectSlot::onePoleStep(h, tonePole, st.tone);
                *io[ch] = h;
            }
            return;
        }

        const float a = std::exp2(kDbToLog2 * c[0]) / sag;  // sag lowers the drive as the input rises
        const int32_t mode = s.mode;
        float reference = 0.0f;  // the shaper's value with no signal
        switch (mode) {
            case 0: reference = fuzzShaper(bias); break;
            case 1: reference = std::clamp(bias, -1.0f, 1.0f); break;
            case 2: reference = 2.0f * std::fabs(tableTanh(bias)); break;
            default: break;
        }
        auto shaper = [&](float l, float hi) noexcept {
            const float v = a * (l + hi) + bias;
            switch (mode) {
                case 0: return fuzzShaper(v) - reference;
                case 1: return std::clamp(v, -1.0f, 1.0f) - reference;
                case 2: return 2.0f * std::fabs(tableTanh(v)) - reference;
                default: return 0.65f * tableTanh(a * l) + 0.35f * std::sin(a * hi);
            }
        };
        for (int ch = 0; ch < 2; ++ch) {
            Channel& st = channel[ch];
            const float g = run(slot, ch, st, low[ch], high[ch], shaper);
            const float dc = EffectSlot::onePoleStep(g, dcPole, st.dc);
            *io[ch] = 0.75f * EffectSlot::onePoleStep(g - dc, tonePole, st.tone);
        }
    }
};

}  // namespace

constinit const SlotTypeOps kFuzzTypeOps = slotTypeOps<FuzzType>();

}  // namespace kv25
