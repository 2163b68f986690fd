// The Space reverb's shimmer mode: a self-contained stereo network with freeze, pitch shifting on the input and
// in the feedback, an eight-line Walsh-Hadamard delay network, a level gate, ducking and width.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/RampSmoother.h"
#include "effects/slot/DelayLine.h"
#include "effects/slot/SlotSettings.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/GrainShifter.h"

namespace kv25 {

// Second-order section in transposed direct form II, all in double.
struct NetworkBiquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    // Cookbook high-pass and low-pass with Q 1/sqrt 2; f limited to 5 .. 0.45 x rate. States stay.
    void designHighPass(double rate, double f) noexcept;
    void designLowPass(double rate, double f) noexcept;
    // States that are non-finite or below 1e-25 become 0; the result is sanitised.
    float step(float x) noexcept;
    void clear() noexcept { s1 = s2 = 0.0; }
};

// An effect unit (EffectUnit.h). Reads only the 16 main controls of the Space type (as its own smoothed copy),
// `highQuality`, `shimmerGate` and `shimmerFeedback` of its settings; its output is wet only.
struct SpaceNetwork {
    static constexpr int kNetworkLines = 8;
    static constexpr int kLineCount = 18;  // 0, 1 predelay; 2..5 left and 6..9 right diffusers; 10..17 network
    static constexpr int kControls = 16;

    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    EffectSlotSettings settings = makeSlotSettings(14);
    std::array<RampSmoother, kControls> controlSmoothers{};
    std::array<float, kControls> effective{};
    std::array<DelayLine, kLineCount> lines;
    std::array<std::array<NetworkBiquad, 2>, kNetworkLines> lineFilters{};  // high-pass, low-pass
    std::array<std::array<NetworkBiquad, 2>, 2> inputFilters{};
    std::array<std::vector<float>, 2> freezeBuffers;
    GrainShifter inputShifter;
    GrainShifter shimmerShifter;
    RampSmoother freezeSmoother;
    RampSmoother sizeSmoother;
    RampSmoother outputSmoother;
    RampSmoother shimmerSmoother;
    std::array<std::array<NetworkBiquad, 2>, 2> shimmerFilters{};
    std::array<float, kNetworkLines> currentDelay{};
    std::array<float, kNetworkLines> delayStep{};
    std::array<float, kNetworkLines> lineGain{};
    std::array<float, 2> dcState{};
    int32_t captureIndex = 0;
    int32_t loopIndex = 0;
    int32_t refreshCountdown = 0;
    uint32_t randomState = 0;
    float randomValue = 0.0f;
    float gateGain = 0.0f;
    float fastLevel = 0.0f, slowLevel = 0.0f;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f, dcCoefficient = 0.0f;
    float gateAttack = 0.0f, gateRelease = 0.0f, gateThreshold = 0.0f;
    float freezePeak = 0.0f;
    float limiterPeak = 0.0f, limiterRelease = 1.0f;
    bool capturing = false, looping = false, freezeHeld = false;
    bool highPassOn = true, lowPassOn = true;
    bool delaysSet = false;
    bool clearPending = false;
    bool shimmerActive = false;

    // Rate: non-finite gives 48000, then 8000..384000. Sizes every buffer (allocates), loads the controls
    // from the network's own settings and resets.
    void prepare(double rate, int maxBlock = 0);
    // Every state restarts from the current settings.
    void reset() noexcept;
    // FREEZE loops for ever.
    double tailSeconds() const noexcept { return std::numeric_limits<double>::infinity(); }
    // One stereo sample in place; unprepared, the pair stays as it is.
    void process(float& left, float& right) noexcept;

    // Line read: 0 without a buffer, at a non-finite delay or beyond the filled part; delay 1 is the newest.
    static float readLine(const DelayLine& line, double delay) noexcept;
    static void writeLine(DelayLine& line, float x) noexcept;

    // Empties the lines, filters and shifters (after a silent capture has faded out, or when a tail has ended);
    // freeze buffers, smoothers, followers, LFO, gate, delays and gains stay.
    void clear() noexcept;

private:
    void freezeStep(float& left, float& right) noexcept;
    void refresh(float size) noexcept;
};

// Takes new settings: the whole record, the shimmer fade's target and the 16 controls (a non-finite one takes
// its catalogue default; each is clamped to its range) as the smoothers' targets.
void copySpaceNetworkControls(SpaceNetwork& network, const EffectSlotSettings& settings) noexcept;

static_assert(StereoEffectUnit<SpaceNetwork>);

}  // namespace kv25
