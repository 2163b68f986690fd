// Grain pitch shifter: overlapping windowed grains over a short stereo history, realigned by correlation.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/units/EffectUnit.h"

namespace kv25 {

// Shifts a stereo pair by up to +-12 semitones and blends the shifted copy with the input.
// An effect unit (EffectUnit.h); process takes the shift and blend with the pair.
struct GrainShifter {
    static constexpr int kMaxGrains = 4;
    static constexpr int kAlignmentWindow = 24;  // samples per channel in one correlation score

    std::vector<float> buffers[2];  // input history per channel, ceil(0.175 x rate) + 16 samples
    int32_t writeIndex = 0;         // position written in the current call
    int32_t filled = 0;             // valid samples, at most length - 1
    int32_t refreshCountdown = 0;   // samples until the next anti-alias coefficient update
    double sampleRate = 48000.0;
    double phase = 0.0;  // common grain phase, 0..1
    double ratio = 1.0;
    float lastSemitones = 99.0f;  // out of the -12..12 range, so the first call computes the ratio
    float smoothing = 1.0f;       // anti-alias one-pole coefficient
    float antiAliasState[2][4] = {};
    double grainOffset[kMaxGrains] = {};  // alignment offset of each grain, samples
    double grainPhase[kMaxGrains] = {};   // each grain's phase on the previous call

    // Interpolated candidates of one alignment search, both channels (sized by prepare).
    std::vector<float> alignmentScratch;

    // A non-finite rate becomes 48000; the rate is clamped to 8000..384000. Sizes and zeroes the buffers.
    void prepare(double rate, int maxBlock = 0);

    // The set-up state; buffer contents stay, since reads never reach beyond `filled`.
    void reset() noexcept;
    // The history's length, then the anti-alias stages' decay to exact zero.
    double tailSeconds() const noexcept { return 0.2; }

    // One stereo sample in place. Returns at once, samples unchanged, before prepare.
    void process(float& x0, float& x1, float semitones, float mix, bool highQuality) noexcept;

    // History of one channel at a delay in samples (0 is the sample written in the current call);
    // 0 beyond the stored history.
    float read(int channel, double delay, bool cubic) const noexcept;

    // Offset (a whole number of samples) that best aligns a grain starting at delay a with the grain
    // currently playing at delay b.
    double findAlignment(double a, double b) noexcept;

    int32_t length() const noexcept { return static_cast<int32_t>(buffers[0].size()); }
};

static_assert(EffectUnitProcessing<GrainShifter, float&, float&, float, float, bool>);

}  // namespace kv25
