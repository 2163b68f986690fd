// Shared set-up of the preset library tests: a scratch per-user folder, a small factory bank and user
// preset files written straight into the folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PresetTestSupport.h"
#include "ScratchFolder.h"
#include "presets/PresetLibrary.h"
#include "presets/SoundState.h"

namespace librarytest {

using presettest::schema;
using presettest::sentenceOf;

// A complete sound: every schema entry at its default.
inline Preset soundNamed(std::string name) {
    Preset p;
    p.name = std::move(name);
    // One value for each entry is needed, because the encoder refuses a sound that lacks one.
    for (const SchemaEntry& e : schema().entries) p.values[int32_t(e.key)] = e.defaultValue;
    return p;
}

// The user id made of n in 32 lower-case hex digits.
inline std::string hexId(unsigned long long n) {
    // Room for 32 digits and the terminating zero; 0xA1 becomes thirty zeros followed by a1.
    char text[33];
    std::snprintf(text, sizeof text, "%032llx", n);
    return text;
}

inline FactoryPresetRecord record(std::string id, std::string name, std::string category = "Analog \xC2\xB7 Pad") {
    FactoryPresetRecord r;
    r.id = std::move(id);
    r.category = std::move(category);
    r.preset = soundNamed(std::move(name));
    return r;
}

// Tests pick these records by index, so new ones belong at the end.
inline std::vector<FactoryPresetRecord> smallBank() {
    std::vector<FactoryPresetRecord> bank;
    bank.push_back(record("factory:init", "INIT", "Init"));
    bank.push_back(record("factory:" + hexId(0xA1), "Warm Glass"));
    bank.push_back(record("factory:" + hexId(0xB2), "Deep Bass", "Legacy 2.45"));
    return bank;
}

class LibraryTest : public ::testing::Test {
protected:
    // Members are constructed in the order declared: scratch exists before userPresetFolder is
    // called, and folder is ready before library takes it. Keep this order.
    kv25test::ScratchFolder scratch;
    std::filesystem::path folder = userPresetFolder();
    PresetLibrary library{folder, buildPresetSchema(), smallBank()};

    std::filesystem::path writeUserPreset(const std::string& id, const std::string& name) {
        // Building the library does not create the folder, so the first file written has to. A
        // second call finds it there and does no harm.
        std::filesystem::create_directories(folder);
        const std::filesystem::path path = folder / (id + ".vstpreset");
        kv25test::writeBytes(path, encodePreset(schema(), soundNamed(name)));
        return path;
    }

    std::vector<PresetListEntry> userEntries() const {
        std::vector<PresetListEntry> user;
        // Factory entries are dropped and the rest keep the order of the listing.
        for (PresetListEntry& e : library.listPresets())
            if (!e.isFactory) user.push_back(std::move(e));
        return user;
    }

    std::vector<std::string> userNames() const {
        std::vector<std::string> names;
        for (const PresetListEntry& e : userEntries()) names.push_back(e.name);
        return names;
    }

    size_t folderEntryCount() const {
        // A folder not yet created counts as empty, so tests can also ask before anything is
        // written.
        if (!std::filesystem::exists(folder)) return 0;
        return kv25test::folderNames(folder).size();
    }
};

}  // namespace librarytest
