// Slot type 26 "ParamEQ": four bell bands in series per channel, any of them bypassed by the mode or its ON
// switch; or, with the single-band flag, one smoothed bell on the five-band equalizer with a dry/wet mix.
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/PathSmoothing.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/FiveBandEq.h"

namespace kv25 {
namespace {

constexpr int kBands = 4;

// The bell's state words are stored unflushed; once both are this small the band is silent, and zeroing them
// keeps a decaying band from cycling among the smallest floats for ever.
constexpr float kQuiet = 1e-30f;

struct ParamEqType {
    static constexpr int32_t kCode = 26;
    static constexpr const char* kName = "ParamEQ";

    ParamEqBand bands[2][kBands];
    FiveBandEq single;
    int32_t designCountdown = 0;  // the single band's set-up period

    void prepare(EffectSlot&, double rate) {
        for (auto& channel : bands)
            for (ParamEqBand& b : channel) b = ParamEqBand{};
        single.prepare(rate);
    }
    void reset(EffectSlot&) noexcept {
        for (auto& channel : bands)
            for (ParamEqBand& b : channel) clearBiquadSection(b.section);
        single.reset();
        designCountdown = 0;
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    double tailSeconds(const EffectSlot& slot) const noexcept {
        if (slot.settings.singleBand) return single.tailSeconds();
        double samples = 0.0;
        for (const ParamEqBand& b : bands[0]) {
            StereoBiquad poles;
            poles.a1 = b.section.a1;
            poles.a2 = b.section.a2;
            samples += b.valid ? biquadRingSamples(poles) : 0.0;
        }
        return samples / slot.sampleRate;
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        if (slot.settings.singleBand) {
            processSingle(slot, left, right);
            return;
        }
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int32_t bypassed = slot.settings.mode - 1;  // mode n bypasses band n; mode 0 none
        const float rate = static_cast<float>(slot.sampleRate);
        float x[2] = {left, right};
        for (int i = 0; i < kBands; ++i) {
            if (i == bypassed || c[static_cast<std::size_t>(12 + i)] < 0.5f) continue;
            for (int ch = 0; ch < 2; ++ch) {
                ParamEqBand& band = bands[ch][i];
                setPeakingBand(band, rate, c[static_cast<std::size_t>(3 * i)], c[static_cast<std::size_t>(3 * i + 1)],
                               c[static_cast<std::size_t>(3 * i + 2)]);
                x[ch] = paramEqBandStep(band, x[ch]);
                BiquadSection& s = band.section;
                if (std::fabs(s.z1) < kQuiet && std::fabs(s.z2) < kQuiet) s.z1 = s.z2 = 0.0f;
            }
        }
        left = x[0];
        right = x[1];
    }

    // Bands 1, 2, 4 and 5 stay flat; the middle bell carries the single band.
    void processSingle(EffectSlot& slot, float& left, float& right) noexcept {
        advancePath(slot.bandSmoothers, slot.bandValues);
        const std::array<float, 4>& v = slot.bandValues;  // frequency, gain, Q, mix
        if (pathSetupDue(designCountdown)) {
            const float design[15] = {100.0f, 0.0f, 0.70710677f, 500.0f, 0.0f, 0.70710677f, v[0], v[1], v[2],
                                      5000.0f, 0.0f, 0.70710677f, 10000.0f, 0.0f, 0.70710677f};
            designFiveBand(single.sections, slot.sampleRate, design, 1.0f);
        }
        float l = left, r = right;
        fiveBandStep(single.sections, l, r);
        const float mix = v[3];
        left += (l - left) * mix;
        right += (r - right) * mix;
    }
};

}  // namespace

constinit const SlotTypeOps kParamEqTypeOps = slotTypeOps<ParamEqType>();

}  // namespace kv25
