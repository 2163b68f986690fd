// Slot type 27 "Dynamics": gate, expander, three-band compression, dynamic mid band and transient shaping on a
// one-pole three-band split; or the drawn-curve unit, or the three-band dynamics unit, as the settings choose.
#include <algorithm>
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/types/PathSmoothing.h"
#include "effects/types/SlotTypeList.h"
#include "effects/units/DynamicsCurve.h"
#include "effects/units/ThreeBandDynamics.h"

namespace kv25 {
namespace {

// Runs one of three processors per sample: the drawn-curve unit if it is on, else the three-band
// unit if chosen, else the built-in path. The built-in path splits the input into bands, follows
// one or three peak envelopes, turns each into a gain in dB by the mode's rule, then recombines
// and applies makeup. Both channels share each gain, which keeps the stereo balance. The curve
// unit takes its setup in configure, whereas the band unit refreshes its own while processing.
constexpr float kLog2Of10Over20 = 0.16609640f;  // 10^(dB / 20) = 2^(0.1661 dB)

struct DynamicsType {
    static constexpr int32_t kCode = 27;
    static constexpr const char* kName = "Dynamics";

    DynamicsCurveUnit curve;
    ThreeBandDynamics bands;
    float split[2][2] = {};  // per channel: low split state, high split state
    float envelope[3] = {};
    // NaN compares unequal to every number, so the first sample after prepare computes both steps
    // for the new rate.
    float attackSeen = NAN, releaseSeen = NAN;
    float attackStep = 0.0f, releaseStep = 0.0f;

    void prepare(EffectSlot&, double rate) {
        curve.prepare(rate);
        bands.prepare(rate);
        attackSeen = releaseSeen = NAN;
    }
    void reset(EffectSlot&) noexcept {
        curve.reset();
        bands.reset();
        split[0][0] = split[0][1] = split[1][0] = split[1][1] = 0.0f;
        envelope[0] = envelope[1] = envelope[2] = 0.0f;
    }
    void configure(EffectSlot& slot, const SlotChange&) noexcept {
        const EffectSlotSettings& s = slot.settings;
        // The curve is built here from the target settings, not the smoothed control values, and
        // process changes only its option.
        if (s.dynamicsCurveOn)
            setupDynamicsCurve(curve, s.controls[4], s.controls[5], s.controls[2], s.controls[3], s.dynamicsCurvePoints.data());
    }
    double tailSeconds(const EffectSlot& slot) const noexcept {
        // The split states of the band path, or the units' crossover sections, ring out within a second; the
        // gains then only scale silence.
        (void)slot;
        return std::max({curve.tailSeconds(), bands.tailSeconds(), 1.0});
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const EffectSlotSettings& s = slot.settings;
        if (s.dynamicsCurveOn) {
            curve.option = s.dynamicsCurveOption;
            dynamicsCurveProcess(curve, left, right);
            return;
        }
        if (s.bandDynamics) {
            processBandDynamics(slot, left, right);
            return;
        }
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int32_t mode = s.mode;
        float low[2], mid[2], high[2];
        const float x[2] = {left, right};
        // Keeps the upper split at least 20 % above the lower one: splits set to 1000 and 800 Hz
        // run at 1000 and 1200 Hz.
        const float highSplit = std::max(c[5], 1.2f * c[4]);
        for (int ch = 0; ch < 2; ++ch) {
            low[ch] = slot.onePoleLowpass(x[ch], c[4], split[ch][0]);
            const float f = slot.onePoleLowpass(x[ch], highSplit, split[ch][1]);
            high[ch] = x[ch] - f;
            // The bands are differences of the same signals, so low + mid + high gives back the
            // input, apart from rounding, when the gains are 1.
            mid[ch] = f - low[ch];
        }
        slot.meter = 0.0f;
        // The exponentials are taken again only when a time changes; a new sample rate gets
        // through because prepare resets the seen values.
        if (c[2] != attackSeen || c[3] != releaseSeen) {
            attackSeen = c[2];
            releaseSeen = c[3];
            const double perMs = slot.sampleRate * 0.001;
            attackStep = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(c[2]) * perMs)));
            releaseStep = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(c[3]) * perMs)));
        }
        // Only mode 2 needs an envelope per band; the other modes use envelope[0] and leave the
        // remaining gains at 1.
        const int detectors = mode == 2 ? 3 : 1;
        float gain[3] = {1.0f, 1.0f, 1.0f};
        for (int i = 0; i < detectors; ++i) {
            float w;
            if (mode == 2) {
                const float* band = i == 0 ? low : (i == 1 ? mid : high);
                w = std::max(std::fabs(band[0]), std::fabs(band[1]));
            } else if (mode == 3) {
                w = std::max(std::fabs(mid[0]), std::fabs(mid[1]));
            } else {
                w = std::max(std::fabs(x[0]), std::fabs(x[1]));
            }
            float& env = envelope[i];
            env += (w > env ? attackStep : releaseStep) * (w - env);
            if (env < 1e-30f) env = 0.0f;
            const float over = 20.0f * std::log10(std::max(env, 1e-8f)) - c[0];
            float dB = 0.0f;
            switch (mode) {
                // Ten dB down for each dB below the threshold, to a floor of -90 dB: 3 dB under
                // gives -30 dB, 9 dB or more gives the floor.
                case 0: dB = over < 0.0f ? std::max(10.0f * over, -90.0f) : 0.0f; break;
                // A ratio of 3 turns 5 dB below the threshold into -10 dB.
                case 1: dB = over < 0.0f ? std::max((c[1] - 1.0f) * over, -90.0f) : 0.0f; break;
                case 2:
                // A ratio of 4 takes 6 dB off a level 8 dB over the threshold.
                case 3: dB = over > 0.0f ? -(1.0f - 1.0f / c[1]) * over : 0.0f; break;
                default: {
                    // Positive on attacks (the fast follower ahead of the slow one), negative in tails.
                    const float e0 = slot.inputEnvelope[0], e1 = slot.inputEnvelope[1];
                    // Relative to the slow follower, so the threshold plays no part: e0 = 0.1, e1
                    // = 0.2 and c[1] = 4 give +3 dB. The 1e-4 floor keeps silence from dividing by
                    // zero.
                    dB = std::clamp((e1 - e0) / std::max(e0, 1e-4f) * c[1] * 0.75f, -18.0f, 18.0f);
                    break;
                }
            }
            gain[i] = std::exp2(kLog2Of10Over20 * dB);
            // Shows the deepest reduction among the detectors; a boost has a negative -dB and
            // leaves the meter at 0.
            slot.meter = std::max(slot.meter, -dB);
        }
        float y[2];
        for (int ch = 0; ch < 2; ++ch) {
            if (mode == 2) {
                const std::array<float, 3>& wt = s.dynamicsWeights;
                y[ch] = low[ch] * gain[0] * wt[0] + mid[ch] * gain[1] * wt[1] + high[ch] * gain[2] * wt[2];
            } else if (mode == 3) {
                y[ch] = mid[ch] * gain[0] + low[ch] + high[ch];
            } else {
                // The gain acts on the unsplit input, so these modes carry no phase shift from the
                // split, though its filters still run and stay current.
                y[ch] = x[ch] * gain[0];
            }
        }
        const float makeup = std::exp2(kLog2Of10Over20 * c[6]);
        left = y[0] * makeup;
        right = y[1] * makeup;
    }

    void processBandDynamics(EffectSlot& slot, float& left, float& right) noexcept {
        advancePath(slot.dynamicsSmoothers, slot.dynamicsValues);
        // Values glide on every sample, while the costlier band setup waits for the countdown and
        // then uses the values reached by that point.
        if (pathSetupDue(slot.dynamicsCountdown)) {
            ThreeBandDynamicsSettings t = threeBandDynamicsSettings(slot.dynamicsValues.data(), slot.settings.bandDynamicsOption);
            setupThreeBandDynamics(bands, t);
        }
        threeBandDynamicsProcess(bands, left, right);
        slot.meter = bands.meter;
    }
};

}  // namespace

constinit const SlotTypeOps kDynamicsTypeOps = slotTypeOps<DynamicsType>();

}  // namespace kv25
