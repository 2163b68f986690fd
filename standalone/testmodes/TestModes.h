// The entries of the command-line test modes; each runs to completion on the message thread and returns the
// process exit code (0 is a pass).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv25standalone {

int runPresetFlowProbe(juce::AudioPluginFormatManager&, const juce::StringArray&);
int runMicroFilterProbe(juce::AudioPluginFormatManager&, const juce::StringArray&);
int runRealtimeProbe(juce::AudioPluginFormatManager&, const juce::StringArray&);
int runDeviceSelfTest(juce::AudioPluginFormatManager&, const juce::StringArray&);
int runRenderPreset(juce::AudioPluginFormatManager&, const juce::StringArray&);
int runListParameters(juce::AudioPluginFormatManager&, const juce::StringArray&);
// The parameter list's text: one line per parameter, index, name (at most 256 characters), unit and id, by tabs.
juce::String parameterListText(const juce::AudioProcessor& plugin);
int runEditorSelfTest(juce::AudioPluginFormatManager&, const juce::StringArray&);
int runSelfTest(juce::AudioPluginFormatManager&, const juce::StringArray&);

}  // namespace kv25standalone
