// Finding the instrument's bundle and creating the plug-in from it through JUCE's VST3 hosting.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace kv25standalone {

inline constexpr const char* kBundleName = "Korvel2Plus.vst3";
inline constexpr const char* kNotFoundText = "Korvel2+ VST3 could not be found. Reinstall Korvel2+.";
inline constexpr double kInitialSampleRate = 48000.0;
inline constexpr int kInitialBlockSize = 256;

enum class BundleLayout { win64, linux64 };

// The plug-in module inside a bundle folder, relative to it.
const char* moduleInBundle(BundleLayout layout);

// A folder beside the program or above it may hold a bundle only when neither the bundle nor that folder can be
// changed by someone other than the user (or root): owned by the user or root, and not writable by others.
// Empty when trusted, else why not.
juce::String untrustedReason(const juce::File& bundle);

struct BundleSearch {
    juce::File bundle;               // always a location, which need not exist
    juce::StringArray skipped;       // why a bundle that is there was not taken
};

// The first trusted "Korvel2Plus.vst3" folder in the program's folder, its parent or its grandparent, else the
// system's VST3 folder. The program's folder is a parameter so that the search can be tested.
BundleSearch searchPluginBundle(const juce::File& programFolder, const juce::File& systemVst3Folder);
juce::File findPluginBundle(juce::StringArray* skipped = nullptr);

// A bundle folder or the plug-in module in one; the instance at 48000 Hz and 256-sample blocks, or none with the
// reason in error (the not-found text when there is no such plug-in there).
std::unique_ptr<juce::AudioPluginInstance> loadInstrumentPlugin(juce::AudioPluginFormatManager& formats,
                                                                const juce::File& location, juce::String& error);

// The description a scan gives that the program takes: the first named exactly "Korvel2+" or "Korvel2Plus".
const juce::PluginDescription* chooseInstrumentDescription(const juce::OwnedArray<juce::PluginDescription>& found);

}  // namespace kv25standalone
