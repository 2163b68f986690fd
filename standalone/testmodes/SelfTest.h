// The self-test's measures, companion names and pass rule, apart from the mode so that they can be tested alone.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv25standalone {

inline constexpr int kSelfTestBlocks = 400;
inline constexpr int kSelfTestNoteOnBlock = 20;
inline constexpr int kSelfTestNoteOffBlock = 260;

// Over the stereo render: the peak is the left channel's alone; the difference is taken in single precision.
struct StereoMeasure {
    bool finite = true;
    double peak = 0.0;
    double leftSquares = 0.0;
    double rightSquares = 0.0;
    double largestDifference = 0.0;
    void add(const float* left, const float* right, int count);
};

struct SelfTestOutcome {
    StereoMeasure measure;
    int pluginOutputs = 0;
    bool latchTests = false;
};
bool selfTestPasses(const SelfTestOutcome& outcome);

// The companions beside a report: its name with the extension replaced (or appended when it has none).
juce::File presetCompanion(const juce::File& report);
juce::File parameterCompanion(const juce::File& report);

// One line per parameter: name (at most 128 characters), "=", the normalised value with six decimals.
juce::String parameterValuesText(const juce::AudioProcessor& plugin);

}  // namespace kv25standalone
