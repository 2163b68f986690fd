// The effect set: nine independent processors, one per mode (characteristic drive, five-band equalizer,
// diffusion tank, up/down bands, peak dynamics, vowel network, level mixer, cycle folder, bucket chorus).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/ButterworthPair.h"
#include "dsp/StereoBiquad.h"
#include "effects/units/DriveCircuits.h"
#include "effects/units/PeakCompressor.h"
#include "effects/units/PlateTank.h"
#include "effects/units/ThreeBandDynamics.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// Four band-pass formant sections summed with a dry part.
struct VowelNetwork {
    struct Section {
        double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, weight = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };
    std::array<Section, 4> sections{};
    double sampleRate = 48000.0;
    double dryWeight = 0.0;
    uint8_t valid = 0;
    std::array<double, 4> cache{};  // morph, shift, focus, dry dB of the last set-up

    void clear() noexcept {
        for (Section& s : sections) s.z1 = s.z2 = 0.0;
    }
};

// Morph 0..1 across the five vowels, shift and focus factors 0.1..10, dry level -120..0 dB.
void setupVowelNetwork(VowelNetwork& network, float morph, float shift, float focus, float dryDb) noexcept;
float vowelNetworkStep(VowelNetwork& network, float input) noexcept;

// A bucket-brigade style chorus: pre-filters, a triangle-swept delay read through 12-point Lagrange
// interpolation and an output low-pass cascade.
struct BucketChorus {
    static constexpr int kPhases = 512;
    static constexpr int kTaps = 12;
    static constexpr int kCascade = 5;
    struct Section {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    std::array<std::vector<float>, 2> lines;
    int32_t write = 0;
    std::array<std::array<float, 2>, 2> preInput{};   // per channel, per pre-filter stage
    std::array<std::array<float, 2>, 2> preOutput{};
    float c1 = 0.0f, c2 = 0.0f;
    std::vector<double> table;  // (kPhases + 1) x kTaps
    std::array<Section, kCascade> cascade{};
    std::array<std::array<double, 2 * kCascade>, 2> cascadeStates{};  // z1, z2 per section, per channel
    double sampleRate = 48000.0;
    double phase = 0.0;
    double rateHz = 0.452;
    double depthMs = 0.3165;
    double stereoOffset = 23.3 / 360.0;  // cycles
    double startPhase = 0.0;             // cycles

    void prepare(double rate);
    void clear() noexcept;
};

void bucketChorusProcess(BucketChorus& chorus, float& left, float& right) noexcept;

struct EffectSetUnit {
    double sampleRate = 48000.0;
    int32_t mode = 0;
    int32_t circuit = 1;
    float drive = 0.0f;  // dB
    float outputGain = 1.0f;
    uint8_t oversampling = 0;
    uint8_t triangle = 0;
    DriveCircuit driveCircuit;  // modes 0 and 7: what depends on the drive, worked out by the update
    SineFold fold;
    std::array<ButterworthPair, 2> pairs{};
    std::array<float, 2> previous{};
    PlateTank tank;
    ThreeBandDynamics bands;
    PeakCompressor compressor;
    StereoBiquad fiveBand[5];
    std::array<VowelNetwork, 2> vowels{};
    BucketChorus chorus;

    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
    // The gain reduction of the band-dynamics and peak-dynamics modes, else 0.
    float meter() const noexcept;
};

void updateEffectSet(EffectSetUnit& unit, int32_t mode, const float* c, bool highQuality, bool bandDynamicsOption) noexcept;
void effectSetProcess(EffectSetUnit& unit, float& left, float& right) noexcept;

static_assert(StereoEffectUnit<EffectSetUnit>);

}  // namespace kv25
