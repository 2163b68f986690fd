// Slot type 25 "Comb": a flanger reading the slot's history at a swept delay (classic, through-zero against a
// fixed 10 ms reference, or negative), with a second sine sweep, drive and filtered feedback into the history.
#include <algorithm>
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/ClassicHelpers.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

constexpr int kPeriod = 32;  // samples between two updates of the detail coefficients
constexpr float kTwoPiF = 6.2831855f;
constexpr double kReferenceMs = 10.0;

struct CombType {
    static constexpr int32_t kCode = 25;
    static constexpr const char* kName = "Comb";

    FeedbackDrive channel[2];
    FeedbackDriveCoefficients feedback;

    void prepare(EffectSlot&, double) {}
    void reset(EffectSlot&) noexcept {
        channel[0] = channel[1] = FeedbackDrive{};
        feedback = FeedbackDriveCoefficients{};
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
            feedback.set(rate, d[0], d[1], d[2]);
            for (FeedbackDrive& ch : channel) ch.flush();
        }
        const float ms = static_cast<float>(rate * 0.001);
        const int shape = static_cast<int>(c[6]);
        const float sign = mode == 2 ? -1.0f : (mode == 1 ? 1.0f - 2.0f * d[5] : 1.0f);
        float* io[2] = {&left, &right};
        for (int i = 0; i < 2; ++i) {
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
            slot.feedHistory(i, channel[i].step(wet, feedback) * c[3] * 0.01f);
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
