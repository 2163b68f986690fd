// Reading and writing the program's per-user state files.
#include "StandaloneState.h"

#include <charconv>

#include <kvwin/KnownFolders.h>

namespace kv25standalone {

// Keeps the instrument state, the device settings and the tempo as separate files in one folder.
// An empty juce::File stands for "no folder": loading then gives the default and saving does
// nothing. Restoring tries the saved state first and the bundle's preset second. Each file is
// replaced on its own, so one that fails does not keep the next from being tried.
juce::File standaloneSettingsFolder() {
    const std::filesystem::path base = kvwin::userAppDataFolder();
    if (base.empty() || !base.is_absolute()) return {};
    return juce::File(juce::String(base.string())).getChildFile(kStateFolder);
}

// 93.46 gives "93.5". A number too long for the 64 characters, such as 1e100, makes to_chars
// report an error and becomes "120.0".
std::string tempoText(double bpm) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, bpm, std::chars_format::fixed, 1);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("120.0");
}

// Accepts 1 to 16,777,216 bytes inclusive. The upper bound also keeps the cast to int in
// restoreInstrumentState lossless.
bool stateSizeAccepted(int64_t bytes) {
    return bytes >= 1 && bytes <= kMaxStateBytes;
}

namespace {

// Replaces a file's content through a temporary file beside it, so a failed write leaves the old file whole.
bool replaceFile(const juce::File& target, const void* data, size_t size) {
    juce::TemporaryFile temp(target);
    if (!temp.getFile().replaceWithData(data, size) && size > 0) return false;
    return temp.overwriteTargetFileWithTemporary();
}

}  // namespace

void restoreInstrumentState(juce::AudioPluginInstance& plugin, const juce::File& bundle, const juce::File& folder) {
    if (folder != juce::File()) {
        const juce::File state = folder.getChildFile(kInstrumentStateFile);
        juce::MemoryBlock bytes;
        // The size is tested before loading, so an oversized file never reaches memory, and again
        // afterwards, so a short read is refused. A refused file falls through to the bundle's
        // preset.
        if (state.existsAsFile() && stateSizeAccepted(state.getSize()) && state.loadFileAsData(bytes) &&
            static_cast<int64_t>(bytes.getSize()) == state.getSize()) {
            plugin.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
            return;
        }
    }
    if (bundle == juce::File()) return;
    juce::MemoryBlock preset;
    if (bundle.getChildFile(kInitPresetInBundle).loadFileAsData(preset)) setPresetImage(plugin, preset);
}

std::unique_ptr<juce::XmlElement> loadSavedDeviceState(const juce::File& folder) {
    if (folder == juce::File()) return nullptr;
    const juce::File file = folder.getChildFile(kDeviceStateFile);
    if (!file.existsAsFile()) return nullptr;
    return juce::XmlDocument::parse(file);
}

double loadSavedTempo(const juce::File& folder) {
    if (folder == juce::File()) return 0.0;
    return folder.getChildFile(kTempoFile).loadFileAsString().getDoubleValue();
}

void saveStandaloneState(double bpm, juce::AudioDeviceManager* devices, juce::AudioPluginInstance* plugin,
                         const juce::File& folder) {
    // A null element, from no manager or one without state to save, leaves the device file on disk
    // as it was.
    std::unique_ptr<juce::XmlElement> deviceState = devices ? devices->createStateXml() : nullptr;
    saveStandaloneState(bpm, deviceState.get(), plugin, folder);
}

void saveStandaloneState(double bpm, const juce::XmlElement* deviceState, juce::AudioPluginInstance* plugin,
                         const juce::File& folder) {
    if (folder == juce::File()) return;
    if (!folder.createDirectory().wasOk() || !folder.isDirectory()) return;
    const std::string tempo = tempoText(bpm);
    replaceFile(folder.getChildFile(kTempoFile), tempo.data(), tempo.size());
    if (deviceState) {
        const juce::String text = deviceState->toString();
        replaceFile(folder.getChildFile(kDeviceStateFile), text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    if (plugin) {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        const juce::File file = folder.getChildFile(kInstrumentStateFile);
        // An empty state deletes the old file, so that the next start falls back to the bundle's
        // preset instead of an outdated state. One over the limit writes nothing and leaves the
        // earlier file.
        if (state.getSize() == 0) file.deleteFile();
        else if (stateSizeAccepted(static_cast<int64_t>(state.getSize()))) replaceFile(file, state.getData(), state.getSize());
    }
}

}  // namespace kv25standalone
