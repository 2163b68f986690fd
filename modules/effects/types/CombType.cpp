// Slot type 25 "Comb": a flanger reading the slot's history at a swept delay (classic, through-zero against a
// fixed 10 ms reference, or negative), with a second sine sweep, drive and filtered feedback into the history.
#include <algorithm>
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/AntialiasedTanh.h"

namespace kv25 {
namespace {

constexpr int kPeriod = 32;  // samples between two updates of the detail coefficients
constexpr float kTwoPiF = 6.2831855f;
constexpr double kReferenceMs = 10.0;

struct CombType {
    static constexpr int32_t kCode = 25;
    static constexpr const char* kName = "Comb";

    struct Channel {
        float low = 0.0f, cut = 0.0f;
        double previous = 0.0;  // the last pre-drive wet sample
    };
    Channel channel[2];
    float lowCoef = 0.0f, cutCoef = 0.0f, drive = 1.0f;

    void prepare(EffectSlot&, double) {}
    void reset(EffectSlot&) noexcept {
        channel[0] = channel[1] = Channel{};
        lowCoef = cutCoef = 0.0f;
        drive = 1.0f;
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    // Each pass through the history loses FEEDBACK; a pass is at most the longest swept delay. The feedback
    // filters (low cut from 10 Hz) settle within a second.
    double tailSeconds(const EffectSlot& slot) const noexcept {
        const std::array<float, kMaxFxControls>& c = slot.settings.controls;
        const std::array<float, kMaxFxDetails>& d = slot.settings.details;
        const double longest = 0.001 * ((slot.settings.mode == 1 ? kReferenceMs : c[2]) + c[1] + d[3]) + 0.001;
        const double loop = std::fabs(static_cast<double>(c[3])) * 0.01;
        const double passes = loop > 0.0 ? std::log(1e-30 / 32.0) / std::log(loop) + 1.0 : 1.0;
        return passes * longest + kReferenceMs * 0.001 + 1.0;
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        const double rate = slot.sampleRate;
        const int32_t mode = slot.settings.mode;
        if (slot.sampleCounter % kPeriod == 0) {
            lowCoef = static_cast<float>(1.0 - std::exp(-kTwoPi * std::min(0.45 * rate, static_cast<double>(d[0])) / rate));
            cutCoef = static_cast<float>(1.0 - std::exp(-kTwoPi * static_cast<double>(d[1]) / rate));
            drive = static_cast<float>(std::pow(10.0, 0.05 * d[2]));
            for (Channel& ch : channel) {
                if (std::fabs(ch.low) < 1e-30f) ch.low = 0.0f;  // decayed: keep the loop out of the smallest floats
                if (std::fabs(ch.cut) < 1e-30f) ch.cut = 0.0f;
            }
        }
        const float ms = static_cast<float>(rate * 0.001);
        const int shape = static_cast<int>(c[6]);
        const float sign = mode == 2 ? -1.0f : (mode == 1 ? 1.0f - 2.0f * d[5] : 1.0f);
        const bool driven = drive > 1.00001f;
        float* io[2] = {&left, &right};
        for (int i = 0; i < 2; ++i) {
            Channel& ch = channel[i];
            const float x = *io[i];
            const float main = c[1] * lfoShape(slot.lfoPhase[0] + i * static_cast<double>(c[4]) / 360.0, shape);
            const float second = d[3] * std::sin(0.93f * static_cast<float>(i) + kTwoPiF * static_cast<float>(slot.lfoPhase[1]));
            float delay, reference;
            if (mode == 1) {
                delay = std::max(static_cast<float>(kReferenceMs) + main + second, 0.1f);
                reference = slot.readHistory(i, kReferenceMs * ms);  // the swept read crosses this fixed one
            } else {
                delay = std::max(c[2] + main + second, 0.1f);
                reference = x;
            }
            float wet = slot.readHistory(i, static_cast<double>(delay * ms));
            if (driven) {
                const double p = ch.previous;
                ch.previous = wet;
                wet = static_cast<float>(antialiasedTanh(wet, p, drive));
            } else {
                ch.previous = wet;
            }
            ch.low += (wet - ch.low) * lowCoef;
            ch.cut += (ch.low - ch.cut) * cutCoef;
            slot.feedHistory(i, (ch.low - ch.cut) * c[3] * 0.01f);
            *io[i] = (sign * wet + reference) * 0.5f;
        }
        const float mid = 0.5f * (left + right);
        const float side = 0.01f * 0.5f * (left - right) * c[5];
        left = mid + side;
        right = mid - side;
        double& lfo = slot.lfoPhase[0];
        lfo += static_cast<double>(c[0]) / rate;
        lfo -= std::floor(lfo);
        double& carrier = slot.lfoPhase[1];
        carrier += static_cast<double>(d[4]) / rate;
        carrier -= std::floor(carrier);
    }
};

}  // namespace

constinit const SlotTypeOps kCombTypeOps = slotTypeOps<CombType>();

}  // namespace kv25
