// Units and control-rate updates of the engine-set filter types: tap filter, tone filter set, two-band
// equalizer, ring modulator, morph, shelf, peak and state-circuit filters.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/StereoBiquad.h"
#include "effects/units/CombBank.h"
#include "effects/units/FilterUnits.h"

namespace kv25 {

// Seconds for a mode decaying at sigma nepers per second to fall from the slot's bound (32) below the
// smallest normal float, with a factor 2 for repeated poles and cascades; sigma at most 0 is endless.
double decaySeconds(double sigma) noexcept;

// Passes of a feedback loop of gain `loop` per pass for a level of `bound` to fall below the smallest normal
// float: 1 without feedback, endless from a gain of 1 on.
double feedbackPasses(double loop, double bound) noexcept;

// Slowest decay (nepers per second) of the four-pole loops (tap filter, ladder): poles of (1 + s/wc)^4 + k.
double loopDecay(double wc, double k) noexcept;

// A drive control in percent as a drive gain: 10^(0.009 v), so 100 % is 18 dB.
float driveGainForPercent(float percent) noexcept;

// Type 41: cutoff clamp(8, 0.48 rate), resonance r clamp(0, 1), kind 1 (high-pass) or 0; free when nothing
// changed since the last call.
void updateTapFilter(TapFilterUnit& unit, int kind, float cutoff, float resonance) noexcept;

// Type 49's carrier and its drive.
struct RingUnit {
    double sampleRate = 48000.0;
    double phase = 0.0;      // cycles, 0..1
    double increment = 0.0;  // cycles per sample
    double drive = 1.0;
    float driveGain = -1.0f;  // source gain of drive

    void prepare(double rate, int maxBlock = 0) noexcept;  // the carrier at 0.123 cycles per sample until set
    void reset() noexcept { phase = 0.0; }
    double tailSeconds() const noexcept { return 0.0; }
    float process(float x, float driveGain) noexcept;
};
// Carrier clamp(1, 0.44 rate) Hz (non-finite: 1000).
void setRingCarrier(RingUnit& unit, float hz) noexcept;
// sin(2 pi phase) x driven input x 1.03175, then the phase advances.
float ringStep(RingUnit& unit, float x, float driveGain) noexcept;

// Types 51 and 52: cutoff clamp(1, 0.44 rate), resonance clamp(0, 0.995); free when both equal the caches.
// The shelf takes 1000 Hz and 0 for non-finite values.
void updateMorphFilter(MorphFilterUnit& unit, float cutoff, float resonance) noexcept;
void updateShelfFilter(ShelfFilterUnit& unit, float cutoff, float resonance) noexcept;

// Type 54: a state-variable filter run in two half steps per sample with a driven input.
struct PeakFilterUnit {
    double sampleRate = 48000.0;
    double g = 0.0;  // 2 sin(pi fc / (2 rate))
    double q = 2.0;  // damping
    double drive = 1.0;
    double variationGain = 1.0;
    double low = 0.0, band = 0.0, previous = 0.0;
    float cutoff = -1.0f;  // caches
    float resonance = -1.0f;
    float variation = -1.0f;
    float driveAmount = -1.0f;

    void clear() noexcept { low = band = previous = 0.0; }
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    float process(float x) noexcept;
};
// Cutoff clamp(1, 0.44 rate) (non-finite 1000), resonance clamp(0, 0.995) (non-finite 0), drive amount and
// variation clamp(0, 1) (non-finite 0).
void updatePeakUnit(PeakFilterUnit& unit, float cutoff, float resonance, float driveAmount, float variation) noexcept;
float peakFilterStep(PeakFilterUnit& unit, float x) noexcept;

// Type 55: kind by mode pair, two stages in odd modes; cutoff clamp(1, 0.44 rate) (non-finite 1000),
// resonance clamp(0, 0.995) (non-finite 0).
void updateStateCircuit(StateCircuitUnit& unit, double rate, int mode, float cutoff, float resonance) noexcept;

// Type 48: two sections per channel in series.
struct DualBandEqUnit {
    double sampleRate = 48000.0;
    StereoBiquad sections[2];
    std::array<float, 8> applied{};  // c1..c8 of the last design
    bool valid = false;

    void clear() noexcept { sections[0].clear(); sections[1].clear(); }
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};
// c: c1..c8 (low frequency, gain, width %, high frequency, gain, width %, low kind, high kind).
void updateDualBand(DualBandEqUnit& unit, const float* c) noexcept;
inline float dualBandStep(DualBandEqUnit& unit, float x, int channel) noexcept {
    return biquadStep(unit.sections[1], biquadStep(unit.sections[0], x, channel), channel);
}

// Type 47: fourteen modes over ladders, state-variable bands, resonators, comb banks and vocal bands.
struct ToneSetUnit {
    BandFilterUnit bands[2];
    ToneFilterBUnit ladders[2];
    ToneFilterAUnit resonators[2];
    CombBank combs[2];
    VocalBandsUnit vocals[2];
    int32_t subMode = 0;
    float driveGain = 1.0f;
    double sampleRate = 48000.0;

    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;
};
// c: c1..c4 (cutoff or vowel, resonance %, drive %, loop colour or structure %).
void updateToneFilters(ToneSetUnit& unit, const float* c, int mode) noexcept;
float toneSetStep(ToneSetUnit& unit, float x, int channel) noexcept;

inline float RingUnit::process(float x, float driveGain) noexcept { return ringStep(*this, x, driveGain); }
inline float PeakFilterUnit::process(float x) noexcept { return peakFilterStep(*this, x); }
inline void DualBandEqUnit::process(float& left, float& right) noexcept {
    left = dualBandStep(*this, left, 0);
    right = dualBandStep(*this, right, 1);
}
inline void ToneSetUnit::process(float& left, float& right) noexcept {
    left = toneSetStep(*this, left, 0);
    right = toneSetStep(*this, right, 1);
}

static_assert(EffectUnitProcessing<RingUnit, float, float>);
static_assert(EffectUnitProcessing<PeakFilterUnit, float>);
static_assert(StereoEffectUnit<DualBandEqUnit>);
static_assert(StereoEffectUnit<ToneSetUnit>);

}  // namespace kv25
