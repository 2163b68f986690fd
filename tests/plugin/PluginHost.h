// Hosting the plug-in bundle through JUCE's own VST3 hosting, as the standalone does, in test programs.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace kv25test {

// The built bundle, or one of the fault bundles by its folder name ("mono", "no-editor", ...).
juce::String pluginBundle();
juce::String faultBundle(const char* name);

// The first description named "Korvel2+" in the bundle, created at 48000 Hz with block size 0 as the
// standalone creates it; null with the reason in error.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::String& bundle, juce::String& error);

// The instance's parameter whose id text is the given catalogue number (or helper id), or null.
juce::HostedAudioProcessorParameter* parameterById(juce::AudioPluginInstance& plugin, int id);

// Starts JUCE's message manager on this thread for the whole test program (and, with a display wanted,
// an Xvfb of its own first, stopped by its pid at the end).
void useJuce(bool withDisplay);
bool haveDisplay();

}  // namespace kv25test
