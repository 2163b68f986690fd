// Type 44's unit: pitched repeats read from the slot's history through two-tap crossfading shifters.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/StereoBiquad.h"

namespace kv25 {

class EffectSlot;

struct PitchReader {
    double delay = 8.0;  // samples
    double phase = 0.0;  // 0..1
    double window = 8.0;  // samples
    double ratio = 1.0;
    double shift = 0.0;  // semitones
    double offsets[2] = {0.0, 0.0};  // jitter of tap 0 and tap 1, -1..1
    // Worked out with the shift, since they change only with it: the phase step (1 - ratio) / window, the
    // share of the window the taps sweep, min(|shift| / 0.03, 1), and the windowed read's coefficient row.
    double increment = 0.0;
    double sweep = 0.0;
    int32_t sincRow = 1;  // the row of speed 1
};

inline constexpr uint32_t kPitchEchoSeed = 0x71F62D83u;

struct PitchEchoUnit {
    double sampleRate = 48000.0;
    double jitterDepth = 0.0;  // samples
    int32_t mode = 0;
    float feedback = 0.0f;
    uint32_t random = kPitchEchoSeed;
    std::array<float, 8> applied{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    int32_t appliedMode = -1;
    PitchReader readers[4];     // left, right, octave left, octave right
    StereoBiquad sections[4];  // output high-pass, feedback high-pass, output low-pass, feedback low-pass

    void clear() noexcept;
    // The effect-unit contract (EffectUnit.h); its process reads and writes the slot's history.
    void prepare(double rate, int maxBlock = 0) noexcept;
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
};

// c: c1..c8 (time ms, shift st, feedback %, jitter ms, low cut Hz, high cut Hz, stereo offset ms, detune in
// hundredths of a semitone); mode 0..2; maxDelay the ring length minus 8. Free when nothing changed.
void updatePitchEcho(PitchEchoUnit& unit, const float* c, int mode, double maxDelay) noexcept;
// Works out the reader's increment, sweep and coefficient row from its ratio, window and shift.
void derivePitchReader(PitchReader& reader) noexcept;
float readPitchTap(PitchReader& reader, int channel, const EffectSlot& slot, PitchEchoUnit& unit) noexcept;
// Reads and writes the slot's history at its write position; returns the wet pair in place.
void pitchEchoProcess(PitchEchoUnit& unit, float& left, float& right, EffectSlot& slot) noexcept;

}  // namespace kv25
