// Slot type 28 "CompV2": stereo-linked compressor with a peak or RMS detector, programme-dependent release,
// soft knee and a high-passed sidechain; or, with the extended flag, the peak compressor unit.
#include <algorithm>
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/types/PathSmoothing.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/PeakCompressor.h"

namespace kv25 {
namespace {

// Derives one gain from both channels and applies it to each, so the stereo balance does not
// shift. Every sample passes through the high-passed sidechain, the envelope, the overshoot in dB,
// the knee curve and the makeup gain, and leaves its reduction in the slot's meter. With the
// extended flag the peak unit does the work from its own smoothed values, and the sidechain and
// envelope here stand still.
struct CompressorType {
    static constexpr int32_t kCode = 28;
    static constexpr const char* kName = "CompV2";

    PeakCompressor extended;
    float sidechain[2] = {};
    float envelope = 0.0f;

    void prepare(EffectSlot&, double rate) { extended.prepare(rate); }
    void reset(EffectSlot&) noexcept {
        extended.reset();
        sidechain[0] = sidechain[1] = 0.0f;
        envelope = 0.0f;
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    // The gain only scales the input: silence in is silence out.
    double tailSeconds(const EffectSlot&) const noexcept { return 0.0; }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        if (slot.settings.extendedCompressor) {
            processExtended(slot, left, right);
            return;
        }
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int32_t mode = slot.settings.mode;
        const bool rms = (mode & 1) != 0;
        const float a = left - slot.onePoleLowpass(left, c[6], sidechain[0]);
        const float b = right - slot.onePoleLowpass(right, c[6], sidechain[1]);
        // Odd modes smooth the mean square, so the envelope holds power and its root is taken only
        // for `level`.
        const float e = rms ? (a * a + b * b) * 0.5f : std::max(std::fabs(a), std::fabs(b));
        float ms = c[2];
        if (e <= envelope) {
            ms = c[3];
            // A louder programme releases more slowly, up to 2.5 times the set release.
            if (mode >= 2) ms *= std::clamp(3.0f * slot.inputEnvelope[0], 0.0f, 2.0f) + 0.5f;
        }
        // One-pole step for a time constant of ms: 10 ms at 48 kHz is 480 samples, so k is about
        // 0.0021.
        const float k = 1.0f - std::exp(-1.0f / (ms * static_cast<float>(slot.sampleRate) * 0.001f));
        envelope += k * (e - envelope);
        if (envelope < 1e-30f) envelope = 0.0f;
        const float level = rms ? std::sqrt(std::max(envelope, 0.0f)) : envelope;
        const float over = 20.0f * std::log10(std::max(level, 1e-8f)) - c[0];
        const float s = 1.0f - 1.0f / c[1];
        const float knee = c[4];
        float r = 0.0f;
        // The quadratic meets both straight parts without a jump. With ratio 4 (s = 0.75) and a 6
        // dB knee, r is 0 at -3 dB, 0.5625 at 0 dB and 2.25 at +3 dB, which equals 3 * 0.75.
        if (knee > 0.0f && over > -0.5f * knee && over < 0.5f * knee)
            r = (over + 0.5f * knee) * (over + 0.5f * knee) * s / (2.0f * knee);
        else if (over > 0.0f)
            r = over * s;
        slot.meter = r;
        const float gain = std::exp2((c[5] - r) * 0.05f * 3.3219281f);  // 10^((makeup - r) / 20)
        left *= gain;
        right *= gain;
    }

    void processExtended(EffectSlot& slot, float& left, float& right) noexcept {
        advancePath(slot.compressorSmoothers, slot.compressorValues);
        // The smoothers advance on every sample, but the unit's coefficients are derived again
        // only when the countdown falls due.
        if (pathSetupDue(slot.compressorCountdown)) {
            const std::array<float, kCompressorParameterCount>& v = slot.compressorValues;
            setupPeakCompressor(extended, v[0], v[1], v[2], v[3], v[4], v[5], v[6] >= 0.5f);
        }
        peakCompressorStep(extended, left, right);
        slot.meter = extended.reductionDb;
    }
};

}  // namespace

constinit const SlotTypeOps kCompressorTypeOps = slotTypeOps<CompressorType>();

}  // namespace kv25
