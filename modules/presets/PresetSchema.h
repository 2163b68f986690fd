// The preset schema: which parameters a sound carries, which a file may lack, and the INIT template file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct SchemaEntry {
    int32_t number;
    uint32_t key;
    const char* name;  // the catalogue's text
    bool optional;     // the plus rows (number 500 and up) may be missing from a file
    float defaultValue;
};

struct PresetSchema {
    std::vector<SchemaEntry> entries;    // one per catalogue row, in catalogue order
    std::vector<uint8_t> templateImage;  // the INIT sound as a complete ".vstpreset" file
};

// The instrument's current class id, as the INIT template's header carries it.
inline constexpr std::string_view kCurrentPresetClassId = "5E0B7A91C4D23F68B1A09E7C2D4F8B36";

// Params that belong to the host, not to the catalogue: carried in a sound's image only.
inline constexpr int32_t kVoiceModeParamId = 649154949;
inline constexpr int32_t kVoiceCountParamId = 1127801025;
inline constexpr int32_t kSecondVoiceCountParamId = 1372826325;

PresetSchema buildPresetSchema();

// Bytes 8 to 39 of the template: the class id every written file carries.
std::string_view schemaClassId(const PresetSchema& schema) noexcept;
