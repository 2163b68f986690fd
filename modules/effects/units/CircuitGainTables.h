// Calibration tables of the circuit units: the response gain of the circuit channel's plain response branch
// and the stage-cascade gain of the shaper's resonant filter, both as cubic segments in dB.
#pragma once

namespace kv25 {

// One cubic segment: ((a w + b) w + c) w + d dB, w measured from the segment's start.
struct GainSegment {
    double a, b, c, d;
};

constexpr double segmentValue(const GainSegment& s, double w) noexcept { return ((s.a * w + s.b) * w + s.c) * w + s.d; }

// Gain in dB of the calibrated response at a resonance (clamped 0..1): 20 segments of 0.05; slope24 picks
// the set that falls to -28 dB instead of -6 dB at resonance 1.
double responseGainDb(double resonance, bool slope24) noexcept;
const GainSegment& responseGainSegment(int segment, bool slope24) noexcept;

// Gain in dB of a cascade of 1..3 resonant stages at a resonance (clamped 0..1; non-finite 0): 10 segments
// of 0.1 per stage count and kind (band-pass or any other route).
double stageCascadeGainDb(int stages, bool bandPass, double resonance) noexcept;
const GainSegment& stageCascadeRow(int row) noexcept;  // row = 20 (stages - 1) + 10 bandPass + decile

}  // namespace kv25
