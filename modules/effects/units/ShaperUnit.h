// The wave shaper: a drive curve of eight characters, optionally run four times per sample and decimated,
// with a resonant filter of one to three stages before or after it and an optional dark low-pass.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/ButterworthPair.h"
#include "effects/units/DriveCircuits.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// One trapezoidal state-variable stage.
struct TptStage {
    double a1 = 1.0, a2 = 0.0, a3 = 0.0, k = 2.0;
    double ic1 = 0.0, ic2 = 0.0;
};

struct ShaperUnit {
    double sampleRate = 48000.0;
    double filterGain = 1.0;
    float driveDb = 0.0f;
    float outputGain = 1.0f;
    int32_t curve = 0;   // 0..7
    int32_t kind = 0;    // 0 low-pass, 1 all-pass, 2 high-pass, 3 band-pass, 4 notch
    int32_t stages = 1;  // 1..3
    uint8_t filterOn = 0;
    uint8_t filterAfter = 0;
    uint8_t dark = 0;
    uint8_t oversampling = 0;
    uint8_t curveSwitch = 0;  // auto gain for curves 0..6, the triangle fold for curve 7
    // What the curve takes from the drive, worked out by the update: the cubic's input scale 0.1 D, the
    // fold's inner and outer factors 0.157 D^1.25 and 10 D^-0.25, the circuit of curves 0, 1, 3..6.
    double cubicScale = 0.1;
    double foldInner = 0.15707963267948966;
    double foldOuter = 10.0;
    DriveCircuit circuit;
    std::array<std::array<TptStage, 3>, 2> filter{};  // per channel
    std::array<TptStage, 2> darkFilter{};
    std::array<ButterworthPair, 2> pairs{};
    std::array<float, 2> previous{};

    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};

// c holds drive dB, curve switch, output dB, filter switch, frequency Hz, Q, kind, stages, after, dark.
void updateShaper(ShaperUnit& unit, int32_t mode, const float* c, bool highQuality) noexcept;
// The curve of one sample (drive in dB).
float shaperCurve(const ShaperUnit& unit, float x) noexcept;
// The curve of the eight oversampled points of a stereo sample, each as shaperCurve gives it.
void shaperCurvePoints(const ShaperUnit& unit, const float* x, float* y) noexcept;
void shaperFilterProcess(ShaperUnit& unit, float& left, float& right) noexcept;
void shaperProcess(ShaperUnit& unit, float& left, float& right) noexcept;

inline void ShaperUnit::process(float& left, float& right) noexcept { shaperProcess(*this, left, right); }

static_assert(StereoEffectUnit<ShaperUnit>);

}  // namespace kv25
