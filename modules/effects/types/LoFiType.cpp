// Slot type 20 "LoFi": bit reduction, held samples, wow and flutter with tape saturation, hiss, vinyl clicks
// and tape dropouts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "dsp/Numeric.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/ClassicHelpers.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

// Each sample takes one of two routes by mode: modes 0 and 1 hold the input, while modes above 1
// read the slot's history at a wobbling delay and saturate it. Both routes then share the added
// noise and the tone low-pass. The LFO phases, noise seed and sample counter live in the slot.
constexpr float kTwoPiF = 6.2831855f;
constexpr double kWowHz = 0.45;
constexpr double kFlutterHz = 7.1;
constexpr double kDropoutHz = 0.37;

struct LoFiType {
    static constexpr int32_t kCode = 20;
    static constexpr const char* kName = "LoFi";

    float crackle = 0.0f;
    float hold[2] = {};
    float tone[2] = {};

    void prepare(EffectSlot&, double) {}
    void reset(EffectSlot&) noexcept {
        crackle = 0.0f;
        hold[0] = hold[1] = tone[0] = tone[1] = 0.0f;
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    // Hiss and (in "Vinyl") clicks sound on silence; otherwise the held value, the tape read (under 8 ms back)
    // and the tone filter (at least 200 Hz) end quickly.
    double tailSeconds(const EffectSlot& slot) const noexcept {
        if (slot.settings.mode == 3 || slot.settings.controls[3] > 0.0f) return std::numeric_limits<double>::infinity();
        return 0.1;
    }

    static float draw(EffectSlot& slot) noexcept { return nextBipolar(slot.noiseSeed); }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int32_t mode = slot.settings.mode;
        const double rate = slot.sampleRate;
        // The second draw, the click's level, happens only when the first passes the threshold;
        // c[4] at 100 lowers that from 0.9998 to 0.9993.
        if (mode == 3 && draw(slot) > 0.9998f - c[4] * 5e-6f) crackle = draw(slot) * 0.2f;
        crackle *= 0.98f;
        if (std::fabs(crackle) < 1e-30f) crackle = 0.0f;
        // At 48000 Hz, a c[1] of 11025 gives 4.35, cut to 4 samples; the floor of 1 keeps the
        // modulo below from dividing by zero.
        const int32_t holdSamples = std::max(saturatingTrunc(rate / static_cast<double>(c[1])), 1);
        const float hiss = c[3] * 3e-4f;
        const bool refresh = slot.sampleCounter % static_cast<uint64_t>(holdSamples) == 0;
        // With c[0] at 8 this is 128, so an input of 0.3 becomes 38 / 128 = 0.297.
        const float steps = std::ldexp(1.0f, saturatingRound(c[0]) - 1);  // m: levels per unit

        float* io[2] = {&left, &right};
        for (int d = 0; d < 2; ++d) {
            const float x = *io[d];
            float v;
            if (mode <= 1) {
                if (refresh) hold[d] = mode == 0 ? static_cast<float>(roundHalfAway(steps * std::clamp(x, -1.0f, 1.0f))) / steps : x;
                v = hold[d];
            } else {
                const float w = std::sin(kTwoPiF * static_cast<float>(slot.lfoPhase[0]) + 0.08f * static_cast<float>(d));
                const float f = std::sin(kTwoPiF * static_cast<float>(slot.lfoPhase[1]));
                // With c[2] at 100 the swing is at most 3 ms, so the delay stays between 1 and 7
                // ms.
                const double ms = static_cast<double>((w + 0.2f * f) * c[2] * 0.025f + 4.0f);
                const float r = slot.readHistory(d, ms * rate * 0.001);
                v = tableTanh((mode == 4 ? 1.6f : 1.2f) * r) * 0.85f;
                if (mode == 4) {
                    const double cycle = kTwoPi * kDropoutHz * static_cast<double>(slot.sampleCounter) / rate;
                    // The sample counter drives the cycle, so both channels drop together, once
                    // per 2.7 s; c[6] at 100 widens each dropout from about 0.12 to 0.41 s.
                    if (std::sin(cycle) > 0.99 - static_cast<double>(c[6]) * 0.001) v *= 0.15f;
                }
            }
            const float click = mode == 3 ? crackle : 0.0f;
            *io[d] = slot.onePoleLowpass(draw(slot) * hiss + click + v, c[5], tone[d]);
        }
        // Stepped after both channels have read them, and wrapped to keep the float casts above
        // precise.
        for (auto [phase, hz] : {std::pair{&slot.lfoPhase[0], kWowHz}, std::pair{&slot.lfoPhase[1], kFlutterHz}}) {
            *phase += hz / rate;
            *phase -= std::floor(*phase);
        }
    }
};

}  // namespace

constinit const SlotTypeOps kLoFiTypeOps = slotTypeOps<LoFiType>();

}  // namespace kv25
