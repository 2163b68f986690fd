// The command-line test modes: a table of switches, tested in order, and the choice of the mode to run.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <span>

namespace kv25standalone {

using TestModeEntry = int (*)(juce::AudioPluginFormatManager& formats, const juce::StringArray& args);

struct TestMode {
    std::array<const char*, 2> switches;  // one or two spellings; the second may be null
    const char* entryName;
    TestModeEntry entry;
};

std::span<const TestMode> testModes();

// The first mode of the table one of whose switches equals a whole argument, anywhere on the line, letter case
// and all; null when there is none (the main window opens).
const TestMode* chooseTestMode(const juce::StringArray& args, std::span<const TestMode> modes = testModes());

}  // namespace kv25standalone
