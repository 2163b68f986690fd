// Crystal echo: two cross-fed echo lines played back as reversed, pitch-shifted grains, smeared by all-passes.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/SincResampler.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// A float ring with its write index and filled count. Delay 1 is the sample written last.
struct EchoRing {
    std::vector<float> data;
    int32_t writeIndex = 0;
    int32_t filled = 0;
    int32_t size = 0;  // data.size(), kept by resize for the per-sample index arithmetic

    // Sized to n zeros (allocates), index and count at 0.
    void resize(std::size_t n) {
        data.assign(n, 0.0f);
        size = static_cast<int32_t>(n);
        writeIndex = filled = 0;
    }
    int32_t length() const noexcept { return size; }
    ResampleSource source() const noexcept { return {data.data(), size, writeIndex, filled}; }
};

// The smear all-passes' six rings (line A's three, then line B's) in one store, each a power of two long and all
// written at one shared position, so that a read or write needs only a subtraction and a mask. Ring k's
// all-pass is length[k] long: it reads length[k] - 3 back.
struct SmearRings {
    static constexpr int kRings = 6;
    std::vector<float> store;
    int32_t length[kRings] = {};
    int32_t delay[kRings] = {};  // length - 3
    uint32_t mask[kRings] = {};  // the ring's capacity less 1
    float* ring[kRings] = {};    // into store
    uint32_t position = 0;       // writes so far, modulo 2^32
    int32_t written = 0;         // writes so far, held once every read is filled
    int32_t longest = 0;         // the largest delay

    // Rings for the all-pass lengths (allocates), position and count at 0.
    void resize(const int32_t* lengths);

    // A copy's pointers would lead into the original's store; a move keeps the store and so the pointers.
    SmearRings() = default;
    SmearRings(const SmearRings&) = delete;
    SmearRings& operator=(const SmearRings&) = delete;
    SmearRings(SmearRings&&) noexcept = default;
    SmearRings& operator=(SmearRings&&) noexcept = default;
};

// Line A and line B with three smear all-passes each; an effect unit (EffectUnit.h) whose process takes the
// Pitch type's controls with the pair.
struct CrystalEchoUnit {
    static constexpr int kSmearStages = 3;  // all-passes per line

    EchoRing lines[2];                  // A, B
    SmearRings smear;
    bool wide = false;  // the sample built for AVX2 (taken at prepare, as the windowed reads' path then is)
    bool smearFull = false;  // every smear read filled: the reads need no check
    double grainPhase[2] = {0.07, 0.43};
    double ratio[2] = {1.0, 1.0};
    const float* sincRow[2] = {};  // the windowed reads' table rows for the ratios
    float feedback[2] = {};
    float feedbackLow[2] = {};
    float feedbackDc[2] = {};
    float sampleRate = 48000.0f;
    float lowCoef = 0.0f;
    float dcCoef = 0.0f;
    int32_t updateCountdown = 0;
    float balanceCached = -1.0f;         // BALANCE the line gains were computed from; -1 forces the first
    float balanceGain[2] = {1.0f, 0.0f};  // cos and sin of BALANCE x pi / 2
    // Each line's grain geometry, which moves only with its REVERSE and DELAY details and its ratio:
    // recomputed when one of them moves.
    struct Geometry {
        float reverseMs = std::numeric_limits<float>::quiet_NaN();
        float delayMs = 0.0f;
        double ratio = 0.0;
        double grain = 16.0;  // samples
        double step = 0.0;    // 1 / grain: the phase's advance per sample
        double base = 0.0;    // samples
        double sweep = 0.0;   // grain x (ratio + 1)
    };
    Geometry geometry[2];
    // Each line's sine and cosine of pi x its grain phase (both negated after an odd number of wraps, which
    // the grain windows cannot tell), advanced per sample by the turn through pi x step: taken afresh from the
    // library at every update, and on every sample until then after the geometry moves, so no rounding builds up.
    double phaseSine[2] = {}, phaseCosine[2] = {};
    double turnSine[2] = {}, turnCosine[2] = {};
    double turnStep[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};  // step of the turn
    bool turning[2] = {};  // phaseSine and phaseCosine hold this sample's values
    float windowMs = std::numeric_limits<float>::quiet_NaN();  // WINDOW the shape below was computed from
    double windowShape = 0.0;

    // A non-finite rate becomes 48000; the rate is clamped to 8000..384000. Sizes the rings, builds the
    // shared sinc table and clears.
    void prepare(double rate, int maxBlock = 0);

    // Write indices, filled counts and states to 0, grain phases to 0.07 and 0.43; ring contents stay,
    // since reads never reach beyond the filled counts.
    void reset() noexcept;
    // At full FEEDBACK the lines hold a sound for good; with 25 % it has ended within 30 s.
    double tailSeconds() const noexcept { return std::numeric_limits<double>::infinity(); }
    void process(float& left, float& right, const float* controls, const float* details, int voices,
                 bool highQuality) noexcept;
};

// One stereo sample in place: line A on the left, line B on the right. controls are the Pitch type's 16 main
// control values (0 "SHIFT / STEPS", 3 "WINDOW", 6 "FEEDBACK" are read), details its 24 detail values
// (0..6, 9 and 10 are read); both finite and within their catalogue ranges, as the slot hands them.
// voices is the Pitch type's voice count: with 1 only line A sounds.
void crystalEchoProcess(CrystalEchoUnit& unit, float& left, float& right, const float* controls, const float* details,
                        int voices, bool highQuality) noexcept;

inline void CrystalEchoUnit::process(float& left, float& right, const float* controls, const float* details, int voices,
                                     bool highQuality) noexcept {
    crystalEchoProcess(*this, left, right, controls, details, voices, highQuality);
}

static_assert(EffectUnitProcessing<CrystalEchoUnit, float&, float&, const float*, const float*, int, bool>);

}  // namespace kv25
