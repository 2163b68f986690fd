// The Space reverb's late part: a feedback delay network of 8 or 16 modulated lines with input diffusion,
// three-band decay, an all-pass pair in every loop, a drive and a fixed stereo output matrix.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/Decimators.h"
#include "effects/slot/DelayLine.h"
#include "effects/units/AntialiasedTanh.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/HeldValue.h"

namespace kv25 {

// Space controls and details the tank reads (indices into the slot's control and detail values).
namespace space {
inline constexpr int kDecay = 0, kSize = 1, kDamping = 2, kDiffusion = 3, kWidth = 4, kPredelay = 5, kFreeze = 6,
                     kLowCut = 7, kDuck = 8, kGateThreshold = 13;
inline constexpr int kLowDecay = 0, kHighDecay = 1, kLowCrossover = 2, kHighCrossover = 3, kEarlyLate = 4,
                     kModDepth = 5, kModRate = 6, kBuildup = 7, kSpringTension = 8, kSprings = 9, kGateHold = 10,
                     kGateFade = 11, kReverseRise = 12, kEarlySpread = 13, kDualBalance = 14, kDualDecay = 15,
                     kLowLevel = 16, kMidLevel = 17, kHighLevel = 18, kEarlyTone = 19, kTankDrive = 20, kHighCut = 21;
// Modes of the Space type.
inline constexpr int kRoom = 0, kHall = 1, kPlate = 2, kSpring = 3, kCave = 4, kCosmic = 5, kShimmer = 6, kReverse = 7,
                     kGated = 8, kDual = 9, kDucked = 10, kDistorted = 11;
}  // namespace space

namespace detail {
// The lanes the tanks' late part runs on (dsp/Decimators.h); tests may set it, only to a path the processor has.
SimdPath& reverbTankPath() noexcept;
// On the Avx2 path, whether the 16 cubic lines take their 512-bit form (avx512Allowed(): only where the
// processor has it); tests may clear or set it.
bool& reverbTank512() noexcept;
// Whether the refresh takes its sines and exponentials from the C library one at a time (the reference its
// vector forms are tested against) rather than from the vector maths library; tests may set it.
bool& reverbTankLibraryMaths() noexcept;
// The refresh's exponentials y[k] = exp(x[k]) for k < count (a multiple of 8), on the lanes the tank's path takes.
void reverbTankExponentials(const double* x, double* y, int count) noexcept;
// A loop's mid, low and high gains: -60 dB over decaySamples for a loop of total samples, the bands' gains
// the mid one raised to their exponents.
std::array<float, 3> loopGains(double total, double decaySamples, double lowExponent, double highExponent) noexcept;
}  // namespace detail

// An effect unit (EffectUnit.h); process takes the slot's control and detail values, the mode and the
// interpolation flag (16 lines with cubic reads when set, else 8 with linear reads).
struct ReverbTank {
    static constexpr int kLines = 16;
    static constexpr int kStages = 6;
    static constexpr double kLineSeconds = 0.46;
    // Base delay of each line, seconds.
    static constexpr std::array<double, kLines> kBaseTimes = {0.02971, 0.03713, 0.04111, 0.04373, 0.05333, 0.05989,
                                                              0.06769, 0.07193, 0.03133, 0.03923, 0.04651, 0.05053,
                                                              0.05683, 0.06263, 0.06913, 0.07463};

    // A line's ring of `length` samples and its filled count; the samples sit in lineStore. Every line writes
    // at lineWrite: an emptied line takes the index the others have.
    struct Line {
        int32_t size = 0;
        int32_t filled = 0;
        int32_t length() const noexcept { return size; }
        void clear() noexcept { filled = 0; }
    };
    // The samples an interpolated read takes past a ring's last one: each ring is followed by a copy of its
    // first kLineGuard samples, so every read's four neighbours are one contiguous span.
    static constexpr int32_t kLineGuard = 3;
    std::array<Line, kLines> lines;
    int32_t lineWrite = 0;
    // Every line's ring, then its guard, one line after the other: line l starts at lineStarts[l], l lineStride.
    std::vector<float> lineStore;
    int32_t lineStride = 0;
    std::array<int32_t, kLines> lineStarts{};
    const float* lineSamples(int l) const noexcept { return lineStore.data() + static_cast<std::ptrdiff_t>(l) * lineStride; }
    float* lineSamples(int l) noexcept { return lineStore.data() + static_cast<std::ptrdiff_t>(l) * lineStride; }
    RingView lineView(int l) const noexcept {
        const Line& line = lines[static_cast<std::size_t>(l)];
        return {lineSamples(l), line.size, lineWrite, line.filled};
    }
    // The input diffusers: stage k's two channels share one ring of rows (left, right), diffuserRows[k] of
    // them (a power of two at or above both channels' lengths), at diffuserStore[diffuserStart[k]], followed by
    // a copy of itself so that the two rows of every read are one contiguous span. Both channels of a stage
    // write together: one write row (kept as its first float's index) and filled count (at most diffuserRows)
    // per stage. Every read stays within the channel's own length (diffuserLengths), so the larger ring reads
    // what a ring of that length would.
    std::vector<float> diffuserStore;
    // The offsets into the store are 64-bit, so that they index without a sign extension.
    std::array<std::ptrdiff_t, kStages> diffuserStart{};
    std::array<int32_t, kStages> diffuserRows{};
    std::array<std::ptrdiff_t, kStages> diffuserMask{};  // 2 diffuserRows - 1
    std::array<std::ptrdiff_t, kStages> diffuserWrite{};
    std::array<int32_t, kStages> diffuserFilled{};
    std::array<std::array<int32_t, 2>, kLines> allpassLengths{};  // odd, at least 3
    // The loops' all-pass pairs side by side: row r of ring k holds one sample of every line's k-th all-pass,
    // so one sample of all lines is one contiguous store. The rows are a power of two above the longest
    // all-pass and shared by every line; a line reads only what it has written since its last clear.
    std::array<std::vector<float>, 2> allpassRings;
    std::array<std::array<int32_t, kLines>, 2> allpassTaps{};  // allpassLengths by ring
    // Line l's read of ring k less the write row's first sample: l - 16 allpassTaps[k][l], so that sample
    // ((row - length) mod rows) 16 + l of the ring is (16 row + offset) mod (16 rows).
    std::array<std::array<int32_t, kLines>, 2> allpassOffsets{};
    int32_t allpassRows = 0;
    int32_t allpassWrite = 0;                     // the row written next
    std::array<int32_t, kLines> allpassFilled{};  // rows written since the line's clear, at most allpassRows
    std::array<std::array<float, kStages>, 2> diffuserDelays{};   // samples
    // The diffusers' reads at the spread below: whole and fractional part of each delay (-1: no table).
    std::array<std::array<int32_t, kStages>, 2> diffuserWhole{};
    std::array<std::array<float, kStages>, 2> diffuserFraction{};
    std::array<std::array<float, 4>, kStages> diffuserFractionPairs{};  // left, right, left, right
    std::array<std::array<std::ptrdiff_t, kStages>, 2> diffuserBack{};  // 2 (whole part + 1): s(i + 1)'s row, that many floats back
    std::array<std::array<int32_t, kStages>, 2> diffuserLengths{};       // each channel's length, samples
    float diffuserSpread = std::numeric_limits<float>::quiet_NaN();
    // Bit k: both rings of stage k are full and read at a tabled split, so the stage takes its short path.
    uint32_t diffusersReady = 0;
    std::array<float, kLines> currentDelay{};  // gliding read delay, samples
    std::array<float, kLines> delayStep{};
    // Set by the refresh: until the next one, every line read lies at or above 2 samples and within its ring's
    // top, its neighbours within what its line has written, and every delay is finite.
    bool readsInRange = false;
    std::array<float, kLines> midGain{};
    std::array<float, kLines> lowGain{};
    std::array<float, kLines> highGain{};
    // What the three gains were last computed from: each line's delay and the decay terms all lines share.
    // A refresh with the same inputs keeps them (the same calls would give the same bits); NaN: none kept.
    std::array<float, kLines> gainDelay{};
    double gainDecaySamples = std::numeric_limits<double>::quiet_NaN();
    double gainLowExponent = 0.0, gainHighExponent = 0.0;
    std::array<double, kLines> modPhase{};  // cycles
    std::array<float, kLines> lowState{};
    std::array<float, kLines> highState{};
    // The drive's memory of each line's reads: the main read, then the two output taps.
    std::array<std::array<float, kLines>, 3> readMemory{};
    // Each read's last antiderivative, which the next sample's drive takes as its previous one (an argument
    // and its value: valid whatever came before, so no reset needs them).
    std::array<std::array<TanhIntegralCache, kLines>, 3> driveIntegrals{};
    std::array<float, 2> inputDcState{};
    std::array<float, 2> inputLowCutState{};
    float dcCoefficient = 0.0f;  // 8 Hz
    float lowCutCoefficient = 0.0f;
    float lowCrossoverCoefficient = 0.0f;
    float highCrossoverCoefficient = 0.0f;
    float inputG = 0.0f, inputK = 1.0f;
    float feedbackG = 0.0f, feedbackK = 1.0f;
    float outputG = 0.0f, outputK = 1.0f;
    float driveGain = 1.0f;
    // The refresh's maths calls on controls that seldom move, kept with their inputs: the three corners, the
    // drive's power of ten and the damping's share.
    std::array<HeldValue<float>, 3> cornersHeld;
    HeldValue<double> driveHeld, dampingHeld;
    float diffusion = 0.0f;
    double sampleRate = 48000.0;
    // Within a run the caller announces (beginRun), the input diffusion and the lines' writes may wait and be
    // done kRunBlock samples at a time, across the samples: the lines' reads never reach the samples waiting
    // (readsFar), nor do the diffusers' (diffusersFar), and nothing they depend on moves meanwhile.
    static constexpr int kRunBlock = 8;
    int32_t runLeft = 0;       // samples of the announced run still to come
    int32_t pendingCount = 0;  // samples whose diffusion and writes wait
    int pendingMode = 0;
    float pendingScale = 1.0f;  // the feedback matrix's normalisation of the waiting samples
    alignas(32) std::array<float, 2 * kRunBlock> pendingInput{};               // conditioned left, right
    alignas(32) std::array<std::array<float, kLines>, kRunBlock> pendingLoop{};  // the loop signals after the matrix
    // Set by the refresh: until the next one, every line read also keeps kRunBlock samples clear of the write.
    bool readsFar = false;
    // Bit k: both channels of stage k read at least kRunBlock rows back.
    uint32_t diffusersFar = 0;
    int32_t refreshCountdown = 0;
    int32_t activeLines = 0;  // 0 until the first sample after a reset
    bool jumpDelays = true;

    // Sizes every ring for the rate (allocates) and resets.
    void prepare(double rate, int maxBlock = 0);
    // Rings logically empty, states 0, modulation phases at their start; the next sample sets the delays
    // straight to their targets.
    void reset() noexcept;
    // FREEZE recirculates without decay.
    double tailSeconds() const noexcept { return std::numeric_limits<double>::infinity(); }
    // One stereo sample: the (pre-delayed) input pair in, the late signal out.
    void process(float& left, float& right, const float* controls, int mode, bool cubic, const float* details) noexcept;
    // The next `count` samples come one after the other with nothing else touching the tank between them; after
    // the last of them the tank holds what sample by sample would leave.
    void beginRun(int count) noexcept;

private:
    friend struct ReverbTankSteps;  // the per-sample work on each lane path (ReverbTank.cpp)
    void finishRun() noexcept;
    void refresh(const float* controls, int mode, bool cubic, const float* details, bool freeze) noexcept;
};

static_assert(EffectUnitProcessing<ReverbTank, float&, float&, const float*, int, bool, const float*>);

}  // namespace kv25
