// The preset library: the factory presets in memory and the user presets, one file each, in one folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include <kvwin/FileIdentity.h>

#include "presets/PresetData.h"
#include "presets/PresetSchema.h"

// Most user presets a folder holds; a listing that meets one more candidate file fails.
inline constexpr size_t kMaxUserPresets = 4096;

// Name of the mutex that serialises saves of every instance in the user's session.
inline constexpr std::string_view kPresetLibraryMutexName = "Local\\BKW_Korvel2Plus_PresetLibrary_v1";
inline constexpr auto kPresetLibraryLockWait = std::chrono::milliseconds(5000);

// Runs work while this process holds the library mutex, waiting at most kPresetLibraryLockWait for it; throws
// "Could not lock the preset library." or "The preset library is busy. Try again." when it cannot be had. The
// per-user files that every panel rewrites (favourites, best score) are merged under it as well.
void withPresetLibraryLock(const std::function<void()>& work);

// The user preset folder: "Brackwater/Korvel2+/Presets" in the per-user application-data folder.
// Throws a file-system error when the system knows no such folder.
std::filesystem::path userPresetFolder();

// The whole file (at most 16 MiB), read in one request; throws a preset error.
std::vector<uint8_t> readPresetFile(const std::filesystem::path& path);

class PresetLibrary {
public:
    // Takes over the folder, the schema and the factory bank, checks them and encodes every factory
    // preset's image; throws the first failing check's preset error. Touches no file.
    PresetLibrary(std::filesystem::path folder, PresetSchema schema, std::vector<FactoryPresetRecord> factory);
    // The panel's form; the legacy folder is not read.
    PresetLibrary(std::filesystem::path folder, PresetSchema schema, std::vector<FactoryPresetRecord> factory,
                  std::filesystem::path legacyFolder);
    PresetLibrary(const PresetLibrary&) = delete;
    PresetLibrary& operator=(const PresetLibrary&) = delete;

    // Factory presets in bank order, then every readable user preset sorted by name, then id. A user file is
    // read and decoded again only when its identity (number, size, times) changed since the last listing.
    std::vector<PresetListEntry> listPresets() const;
    // A copy of the factory preset with that id, or the decoded user preset file.
    Preset loadPreset(std::string_view id) const;
    // The file of a user preset: the folder, the id and ".vstpreset". Anything but a user id is refused,
    // so no id reaches outside the folder. Does not look at the disk.
    std::filesystem::path pathForId(std::string_view id) const;

    // Adds the sound as a new user preset under a name no preset has yet, holding the library mutex.
    PresetListEntry savePreset(Preset preset) const;
    // The panel's form: only an empty id (a new preset) is accepted.
    PresetListEntry savePreset(Preset preset, std::string_view id) const;
    // Adds the file's sound as a new user preset; the file is not changed.
    PresetListEntry importPreset(const std::filesystem::path& file) const;
    // Writes the sound to target as a ".vstpreset", replacing what is there. Takes no lock.
    void exportPreset(const Preset& preset, const std::filesystem::path& target) const;

    Preset decodePreset(const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> encodePreset(const Preset& preset) const;

    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    PresetListEntry saveLocked(Preset preset) const;

    std::filesystem::path folder_;
    PresetSchema schema_;
    std::vector<FactoryPresetRecord> factory_;

    // What each user file gave the last listing: its name, or nothing when it was no preset of this instrument.
    struct ListedFile {
        kvwin::FileIdentity identity;
        bool isPreset = false;
        std::string name;
    };
    mutable std::mutex listedLock_;
    mutable std::unordered_map<std::string, ListedFile> listed_;  // by id
};
