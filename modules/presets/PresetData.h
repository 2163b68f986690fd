// The values the preset code exchanges with its callers, the preset error, name checks and new preset ids.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <kvwin/Guid.h>

// One sound: values by catalogue key (taken as int32), and the file bytes it came from or was last encoded to.
struct Preset {
    std::string name;
    std::map<int32_t, float> values;
    std::vector<uint8_t> image;  // empty when the sound has no file form yet
};

struct FactoryPresetRecord {
    std::string id;        // "factory:init" or "factory:" and 32 lower-case hex digits
    std::string category;
    Preset preset;
};

struct PresetListEntry {
    std::string id;
    std::string name;
    bool isFactory = false;
    std::string category;  // "User" for every user preset
};

// A user id: exactly 32 characters from "0"-"9" and "a"-"f"; the stem of the preset's file name.
bool isUserPresetId(std::string_view id) noexcept;

// A factory id: "factory:init", or "factory:" followed by a user id. Never names a file.
bool isFactoryPresetId(std::string_view id) noexcept;

// Every failure of the preset code: the message is one sentence for the user.
class PresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throwPresetError(const char* sentence);

// The candidate without surrounding blanks, if it is a valid preset name; otherwise throws.
std::string validatePresetName(std::string candidate);

// The platform's GUID, so that "storage order" means the same bytes.
using PresetGuid = kvwin::Guid;

// Fills the GUID with fresh random bits; false when the platform gives none.
using GuidSource = bool (*)(PresetGuid&);
bool createRandomGuid(PresetGuid& guid) noexcept;

// The GUID's 16 bytes in memory order (fields least significant byte first), two lower-case hex digits each.
std::string formatGuidStorageOrder(const PresetGuid& guid);

// A fresh user id (32 lower-case hex digits) from the source; "Could not create a preset ID." when it fails.
std::string newPresetIdFrom(GuidSource source);
std::string newPresetId();
