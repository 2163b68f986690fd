// Slot type 24 "Sweep": a phaser of 2 to 16 first-order all-pass stages per channel, spread around a swept
// centre, with envelope and motion sweep, a filtered feedback path and a drive on the wet path.
#include <algorithm>
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/ClassicHelpers.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

// Each channel runs through a chain of first-order all-passes and is added to its own input, so
// notches appear where the chain's phase shift cancels it. Whenever the slot's sample counter
// reaches a multiple of 16, process calls retarget, which works out a target coefficient for each
// stage and the per-sample step towards it; process then adds that step as it filters. Both
// channels share the slot's two phases, which advance once per sample after both channels are
// done.
constexpr int kMaxStages = 16;
constexpr int kPeriod = 16;  // samples between coefficient targets; the coefficients glide in between
constexpr int kStages[] = {2, 4, 8, 12, 16};
constexpr float kTwoPiF = 6.2831855f;

inline float boundState(float s) noexcept { return s > 32.0f ? 32.0f : (s < -32.0f ? -32.0f : s); }

struct SweepType {
    static constexpr int32_t kCode = 24;
    static constexpr const char* kName = "Sweep";

    struct Channel {
        float state[kMaxStages] = {};
        float coefficient[kMaxStages] = {};
        float increment[kMaxStages] = {};
        float feedback = 0.0f;
        FeedbackDrive path;
    };
    Channel channel[2];
    FeedbackDriveCoefficients feedbackPath;

    void prepare(EffectSlot&, double) {}
    void reset(EffectSlot&) noexcept {
        channel[0] = channel[1] = Channel{};
        feedbackPath = FeedbackDriveCoefficients{};
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    // The lowest stage (20 Hz) rings about 0.3 s per stage at most; the feedback (90 %) adds its passes.
    double tailSeconds(const EffectSlot&) const noexcept { return 6.0; }

    void retarget(EffectSlot& slot, int stages, float motion) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        const double rate = slot.sampleRate;
        feedbackPath.set(rate, d[1], d[2], d[3]);
        const float e = std::clamp(12.0f * slot.inputEnvelope[0], 0.0f, 1.0f) * d[4] * 0.02f;
        const int shape = static_cast<int>(c[5]);
        const bool first = slot.sampleCounter == 0;
        const float top = static_cast<float>(0.4 * rate);
        for (int t = 0; t < 2; ++t) {
            Channel& ch = channel[t];
            const float l = lfoShape(slot.lfoPhase[0] + t * static_cast<double>(c[4]) / 360.0, shape);
            // The exponent counts octaves: with c[1] = 100 and motion 0, a shape value of 1 raises
            // the centre by 2.5 octaves. With d[5] = 100, motion scales that depth between 0.5 and
            // 1.5.
            const float base = c[2] * std::exp2(l * c[1] * 0.025f * (d[5] * 0.005f * motion + 1.0f) + e);
            for (int j = 0; j < stages; ++j) {
                // Positions run from -0.5 to 0.5, so four stages with d[0] = 2 spread from half
                // the centre to twice it.
                const float position = static_cast<float>(j) / static_cast<float>(std::max(stages - 1, 1)) - 0.5f;
                const float f = std::clamp(base * std::exp2(position * d[0]), 20.0f, top);
                // The clamp at 0.4 of the rate keeps f short of half the rate, where the tangent
                // has its pole. At a quarter of the rate k is 1 and the coefficient 0.
                const float k = std::tan(3.1415927f * f / static_cast<float>(rate));
                const float target = (k - 1.0f) / (k + 1.0f);
                // At counter 0 the coefficient jumps to its target and the increment below becomes
                // 0; otherwise the stages would glide in from the zeros left by reset.
                if (first) ch.coefficient[j] = target;
                ch.increment[j] = (target - ch.coefficient[j]) * 0.0625f;  // over the 16 samples
                // A decaying stage would otherwise sit among the smallest floats for ever.
                if (std::fabs(ch.state[j]) < 1e-30f) ch.state[j] = 0.0f;
            }
            ch.path.flush();
        }
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const std::array<float, kMaxFxDetails>& d = slot.detailValues;
        const int stages = kStages[std::clamp(slot.settings.mode, 0, 4)];
        const float motion = std::sin(kTwoPiF * static_cast<float>(slot.lfoPhase[1]));
        if (slot.sampleCounter % kPeriod == 0) retarget(slot, stages, motion);

        const float feedbackGain = c[3] * 0.01f;
        // At c[6] = 0 the factor is 0.5, which averages the input and the chain's output.
        const float output = std::exp2(0.05f * 3.3219281f * c[6]) * 0.5f;  // 10^(0.05 OUTPUT) / 2
        float* io[2] = {&left, &right};
        for (int t = 0; t < 2; ++t) {
            Channel& ch = channel[t];
            const float x = *io[t];
            float g = ch.feedback * feedbackGain + x;
            for (int k = 0; k < stages; ++k) {
                const float a = ch.coefficient[k] += ch.increment[k];
                const float y = a * g + ch.state[k];
                ch.state[k] = boundState(g - a * y);
                g = y;
            }
            const float fb = ch.path.step(g, feedbackPath);
            // boundState passes a NaN through, since both its comparisons fail; without the finite
            // test it would keep circulating through the feedback and the stage states.
            ch.feedback = std::isfinite(fb) ? boundState(fb) : 0.0f;
            *io[t] = output * (x + g);
        }
        double& lfo = slot.lfoPhase[0];
        lfo += (d[6] * 0.005f * motion + 1.0f) * static_cast<double>(c[0]) / slot.sampleRate;
        lfo -= std::floor(lfo);
        double& carrier = slot.lfoPhase[1];
        carrier += static_cast<double>(d[7]) / slot.sampleRate;
        carrier -= std::floor(carrier);
    }
};

}  // namespace

constinit const SlotTypeOps kSweepTypeOps = slotTypeOps<SweepType>();

}  // namespace kv25
