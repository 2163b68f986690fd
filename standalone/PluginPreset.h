// The instrument's sound as a VST3 preset image, through the VST3 client extension of a hosted instance.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv25standalone {

// The instance's preset image; an empty image without the extension.
juce::MemoryBlock presetImageOf(juce::AudioPluginInstance& plugin);
// Whether the instance took the image; false without the extension.
bool setPresetImage(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& image);

}  // namespace kv25standalone
