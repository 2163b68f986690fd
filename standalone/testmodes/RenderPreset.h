// The preset render's options, phrase and measures, apart from the mode so that they can be tested alone.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace kv25standalone {

inline constexpr int kRenderBlock = 256;
inline constexpr std::array<int, 3> kPhraseNotes{48, 55, 60};
inline constexpr int kPhraseVelocity = 95;

struct RenderSettings {
    double rate = 48000.0;  // 32000..192000 Hz
    double seconds = 4.0;   // 0.5..20
    double bpm = 120.0;     // as given; the clock limits it
    int32_t total = 0;      // samples, truncated
    int32_t noteOnSample = 0;
    int32_t noteOffSample = 0;
};
RenderSettings renderSettings(const juce::StringArray& args);

// The phrase's note-ons and note-offs that fall in [blockStart, blockStart + blockLength), at their offsets.
void addPhraseEvents(const RenderSettings& settings, int blockStart, int blockLength, juce::MidiBuffer& midi);

// Finite flag, peak and sum of squares over every sample given; a NaN leaves the peak as it was.
struct OutputMeasure {
    bool finite = true;
    double peak = 0.0;
    double sumOfSquares = 0.0;
    void add(const float* samples, int count);
};

}  // namespace kv25standalone
