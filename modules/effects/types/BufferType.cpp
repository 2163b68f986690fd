// Slot type 21 "Buffer": windowed grains, beat repeats, retrigger, reversed slices, scan-rate stretching and held
// audio, all read back from the slot's own history ring.
#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

constexpr int kGrains = 8;         // four play, all eight with the high-quality flag
constexpr double kMaxSpray = 3.5;  // a grain starts 1.5 .. 3.5 segments back

struct Grain {
    double delay = 0.0;  // samples behind the write position
    int32_t age = 0;
    int32_t length = 1;
    float pan = 0.0f;
    bool active = false;
};

struct BufferType {
    static constexpr int32_t kCode = 21;
    static constexpr const char* kName = "Buffer";

    Grain grains[kGrains];
    int32_t segmentLength = 0;
    int32_t segmentCounter = 0;
    double segmentPosition = 0.0;
    int32_t grainCountdown = 0;
    float pitchSeen = NAN;
    double ratio = 1.0;

    void prepare(EffectSlot&, double) { pitchSeen = NAN; }
    void reset(EffectSlot&) noexcept {
        for (Grain& g : grains) g = Grain{};
        segmentLength = segmentCounter = grainCountdown = 0;
        segmentPosition = 0.0;
    }
    void configure(EffectSlot&, const SlotChange& change) noexcept {
        if (change.qualityChanged)
            for (Grain& g : grains) g.active = false;
    }

    // How many segments back the mode reads at most: stutter's counter runs over four segments on top of its
    // two-segment anchor; a grain starts up to 3.5 segments back and drifts by 1 - ratio x speed per sample.
    static double reach(int32_t mode, double ratio, float speed) noexcept {
        if (mode == 1) return 6.0;
        if (mode == 0 || mode == 4) return kMaxSpray + std::max(0.0, 1.0 - ratio * static_cast<double>(mode == 4 ? speed : 1.0f));
        return 3.0;
    }

    // The segment in samples: SIZE, at least 32 samples and at most 3 s, and short enough that the farthest read
    // of the mode stays inside the history ring.
    static int32_t segmentFor(const EffectSlot& slot, float sizeMs, double ratio, float speed) noexcept {
        const double rate = slot.sampleRate;
        int32_t seg = std::clamp(saturatingTrunc(static_cast<double>(sizeMs) * rate * 0.001), 32, saturatingTrunc(3.0 * rate));
        const double room = static_cast<double>(slot.historyLength() - 3);  // the deepest delay a read reaches
        const int32_t cap = saturatingTrunc(std::floor(room / reach(slot.settings.mode, ratio, speed)) - 1.0);
        return std::max(std::min(seg, cap), 32);
    }

    double tailSeconds(const EffectSlot& slot) const noexcept {
        const EffectSlotSettings& s = slot.settings;
        if (s.controls[5] >= 0.5f) return std::numeric_limits<double>::infinity();  // HOLD keeps a loop sounding
        const double r = std::exp2(static_cast<double>(s.controls[1]) / 12.0);
        const double span = reach(s.mode, r, s.controls[4]) * segmentFor(slot, s.controls[0], r, s.controls[4]) / slot.sampleRate;
        const double loop = 0.01 * static_cast<double>(s.controls[6]);
        const double passes = loop > 0.0 ? std::log(1e-30 / 32.0) / std::log(loop) + 1.0 : 1.0;
        return (passes + 1.0) * span + 0.01;
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int32_t mode = slot.settings.mode;
        if (c[1] != pitchSeen) {
            pitchSeen = c[1];
            ratio = std::exp2(static_cast<double>(c[1]) / 12.0);
        }
        const int32_t seg = segmentFor(slot, c[0], ratio, c[4]);
        const bool frozen = slot.freeze;
        float l = 0.0f, r = 0.0f;

        if (mode == 1 || mode == 2 || mode == 3 || mode == 5) {
            if (seg != segmentLength) {
                segmentLength = seg;
                segmentCounter = 0;
                segmentPosition = 0.0;
            }
            const double speed = mode == 3 ? -ratio : (mode == 2 ? 2.0 * ratio : ratio);
            const double s = static_cast<double>(seg);
            const double q = segmentPosition / s;
            const double g = s * (q - std::floor(q));  // negative positions wrap backwards
            // Anchored where the counter last wrapped, one to two segments back; the held history when frozen.
            const double delay = frozen ? s - g : static_cast<double>(segmentCounter) + 2.0 * s - g;
            const int32_t w = segmentCounter % seg;
            const float fade = static_cast<float>(std::min(std::min(seg - w, w + 1) / std::max(0.03 * s, 8.0), 1.0));
            l = fade * slot.readHistory(0, delay);
            r = fade * slot.readHistory(1, delay);
            segmentPosition += speed;
            const int32_t loop = mode == 1 ? 4 * seg : seg;  // each stutter capture repeats four times
            if (++segmentCounter >= loop) {
                segmentCounter = 0;
                if (!frozen) segmentPosition = 0.0;  // the next capture starts
            }
        } else {
            const int voices = slot.settings.highQuality ? kGrains : kGrains / 2;
            if (--grainCountdown < 1) {
                for (int i = 0; i < voices; ++i) {
                    Grain& gr = grains[i];
                    if (gr.active) continue;
                    const uint32_t a = xorshiftNext(slot.noiseSeed);
                    const uint32_t b = xorshiftNext(slot.noiseSeed);
                    gr = Grain{(static_cast<double>(c[3]) * 0.01 * static_cast<double>(unitDraw(a)) + 1.5) * seg, 0, seg,
                               (unitDraw(b) - 1.0f) * 0.8f, true};
                    break;
                }
                grainCountdown = std::max(saturatingTrunc(seg / (1.0 + static_cast<double>(c[2]) * 0.03)), 8);
            }
            const double drift = (frozen ? 0.0 : 1.0) - ratio * (mode == 4 ? static_cast<double>(c[4]) : 1.0);
            const double deepest = static_cast<double>(slot.historyLength() - 2);
            float windowSum = 0.0f;
            for (int i = 0; i < kGrains; ++i) {
                Grain& gr = grains[i];
                if (!gr.active) continue;
                const float x = 3.1415927f * static_cast<float>(gr.age) / static_cast<float>(gr.length);
                const float window = std::sin(x) * std::sin(x);
                l += (1.0f - 0.5f * gr.pan) * window * slot.readHistory(0, gr.delay);
                r += (1.0f + 0.5f * gr.pan) * window * slot.readHistory(1, gr.delay);
                windowSum += window;
                gr.delay = std::clamp(gr.delay + drift, 1.0, deepest);
                if (++gr.age >= gr.length) gr.active = false;
            }
            if (windowSum > 1.0f) {
                l /= windowSum;
                r /= windowSum;
            }
        }
        if (!frozen) {
            slot.feedHistory(0, 0.01f * c[6] * l);
            slot.feedHistory(1, 0.01f * c[6] * r);
        }
        left = l;
        right = r;
    }
};

}  // namespace

constinit const SlotTypeOps kBufferTypeOps = slotTypeOps<BufferType>();

}  // namespace kv25
