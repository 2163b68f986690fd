// Slot type 29 "LimitV2": a limiter that looks 5 ms ahead through the slot's history, with a sliding
// stereo peak maximum over the window and an optional inter-sample peak estimate.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/Numeric.h"
#include "effects/slot/EffectSlot.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

struct LimiterType {
    static constexpr int32_t kCode = 29;
    static constexpr const char* kName = "LimitV2";

    // The peak horizon: a deque of (peak, time) in two rings, values falling from head to tail.
    std::vector<float> peaks;
    std::vector<uint64_t> times;
    int32_t head = 0;
    int32_t count = 0;
    int32_t lookahead = 240;  // ceil(0.005 x rate)
    float window[2][4] = {};  // the last four driven samples per channel, oldest first
    float gain = 1.0f;
    // Coefficients of the last control values seen.
    float thresholdSeen = NAN, ceilingSeen = NAN, releaseSeen = NAN;
    float ceiling = 1.0f, drive = 1.0f, releaseStep = 0.0f;

    void prepare(EffectSlot&, double rate) {
        lookahead = saturatingTrunc(std::ceil(0.005 * rate));
        const std::size_t capacity = static_cast<std::size_t>(saturatingTrunc(0.005 * rate)) + 8;
        peaks.assign(capacity, 0.0f);
        times.assign(capacity, 0);
        thresholdSeen = ceilingSeen = releaseSeen = NAN;
    }
    void reset(EffectSlot&) noexcept {
        head = count = 0;
        for (auto& w : window) std::fill(std::begin(w), std::end(w), 0.0f);
        gain = 1.0f;
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    double tailSeconds(const EffectSlot& slot) const noexcept { return (lookahead + 2) / slot.sampleRate; }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        if (c[0] != thresholdSeen || c[1] != ceilingSeen) {
            thresholdSeen = c[0];
            ceilingSeen = c[1];
            ceiling = static_cast<float>(std::pow(10.0, 0.05 * c[1]));
            drive = static_cast<float>(std::pow(10.0, 0.05 * (c[1] - c[0])));  // the threshold up to the ceiling
        }
        if (c[2] != releaseSeen) {
            releaseSeen = c[2];
            releaseStep = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(c[2]) * slot.sampleRate * 0.001)));
        }

        const float driven[2] = {drive * left, drive * right};
        float peak = std::max(std::fabs(driven[0]), std::fabs(driven[1]));
        for (int ch = 0; ch < 2; ++ch) {
            float* w = window[ch];
            w[0] = w[1];
            w[1] = w[2];
            w[2] = w[3];
            w[3] = driven[ch];
            if (slot.settings.mode == 1) {
                // Catmull-Rom between the middle two samples at a quarter, half and three quarters.
                const float a = 3.0f * (w[1] - w[2]) + w[3] - w[0];
                const float b = 2.0f * w[0] - 5.0f * w[1] + 4.0f * w[2] - w[3];
                const float d = w[2] - w[0];
                for (float t : {0.25f, 0.5f, 0.75f})
                    peak = std::max(peak, std::fabs(w[1] + 0.5f * t * (d + t * (b + t * a))));
            }
        }

        // Sliding maximum over the lookahead window.
        const uint64_t now = slot.sampleCounter;
        const int32_t capacity = static_cast<int32_t>(peaks.size());
        while (count > 0 && times[static_cast<std::size_t>(head)] + static_cast<uint64_t>(lookahead) < now) {
            head = head + 1 == capacity ? 0 : head + 1;
            --count;
        }
        while (count > 0) {
            int32_t last = head + count - 1;
            if (last >= capacity) last -= capacity;
            if (peaks[static_cast<std::size_t>(last)] > peak) break;
            --count;
        }
        int32_t tail = head + count;
        if (tail >= capacity) tail -= capacity;
        peaks[static_cast<std::size_t>(tail)] = peak;
        times[static_cast<std::size_t>(tail)] = now;
        ++count;

        const float needed = std::min(ceiling / std::max(peaks[static_cast<std::size_t>(head)], 1e-8f), 1.0f);
        if (now == 0) gain = 1.0f;
        if (needed < gain) gain = needed;  // instant attack: the lookahead makes it clean
        else gain += releaseStep * (needed - gain);

        const float g = drive * gain;
        left = std::clamp(slot.readHistory(0, lookahead) * g, -ceiling, ceiling);
        right = std::clamp(slot.readHistory(1, lookahead) * g, -ceiling, ceiling);
        slot.meter = -20.0f * std::log10(std::max(gain, 1e-8f));
    }
};

}  // namespace

constinit const SlotTypeOps kLimiterTypeOps = slotTypeOps<LimiterType>();

}  // namespace kv25
