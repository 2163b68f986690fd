// The program's per-user state: the instrument's state, the audio and MIDI device settings and the tempo, in one
// folder, read at start and written at an orderly exit.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

#include "PluginPreset.h"

namespace kv25standalone {

inline constexpr int64_t kMaxStateBytes = 16'777'216;
inline constexpr const char* kStateFolder = "Brackwater/Korvel2+/Standalone";
inline constexpr const char* kInstrumentStateFile = "instrument-state.bin";
inline constexpr const char* kDeviceStateFile = "audio-device.xml";
inline constexpr const char* kTempoFile = "tempo.txt";
inline constexpr const char* kInitPresetInBundle = "Contents/Resources/kv25-init.vstpreset";

// The per-user folder; an empty file (no location) when the user's application-data folder is unknown, so that
// nothing is read and nothing is written rather than a folder relative to the file-system root.
juce::File standaloneSettingsFolder();

// The tempo as "tempo.txt" holds it: fixed notation, one decimal, "." whatever the locale, no line end.
std::string tempoText(double bpm);

// Whether an instrument state of that many bytes may be restored or saved.
bool stateSizeAccepted(int64_t bytes);

// Sets the instrument's state from "instrument-state.bin", else from the bundle's initial preset.
void restoreInstrumentState(juce::AudioPluginInstance& plugin, const juce::File& bundle,
                            const juce::File& folder = standaloneSettingsFolder());
// The saved device element, or none (missing file or not XML).
std::unique_ptr<juce::XmlElement> loadSavedDeviceState(const juce::File& folder = standaloneSettingsFolder());
// The number at the start of "tempo.txt"; 0 when there is none.
double loadSavedTempo(const juce::File& folder = standaloneSettingsFolder());
// Writes the three files (each through a temporary file that then replaces it); nothing when the folder cannot be
// made. The device manager's state is written only when it has one, the instrument's only within the size limit.
void saveStandaloneState(double bpm, juce::AudioDeviceManager* devices, juce::AudioPluginInstance* plugin,
                         const juce::File& folder = standaloneSettingsFolder());
// The same, with the device manager's state given as an element (or none).
void saveStandaloneState(double bpm, const juce::XmlElement* deviceState, juce::AudioPluginInstance* plugin,
                         const juce::File& folder);

}  // namespace kv25standalone
