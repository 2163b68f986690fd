// The sound state: the XML of the "Comp" chunk, decoded into a Preset and encoded back over a base file.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include <tinyxml2.h>

#include "presets/PresetData.h"
#include "presets/PresetSchema.h"

// The voice allocation the host is told through its three voice Params.
struct VoiceSetting {
    int32_t voiceMode;   // 768 legacy, 11008 poly, 6912 mono with glide, 15104 mono
    int32_t voiceCount;  // 6 to 24; 12 for the legacy engine
};

// Catalogue numbers of the rows the voice setting reads.
inline constexpr int32_t kEnhancedNumber = 500;
inline constexpr int32_t kPlayModeNumber = 518;
inline constexpr int32_t kGlideModeNumber = 585;
inline constexpr int32_t kVoicePoolNumber = 587;

// Parses the text into the caller's document (default settings) and returns its "Preset" root;
// the root must name this instrument (or the older one, when older).
tinyxml2::XMLElement* parseSoundState(tinyxml2::XMLDocument& doc, std::string_view text, bool older);

// Sets "val" of the Param with that id that decoding reads (the first carrying a value, else the first),
// appending a new Param when there is none; other Params with that id are removed.
void setParamElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, int32_t key, float value,
                     bool integerForm);

VoiceSetting computeVoiceSetting(const std::map<int32_t, float>& values, const std::vector<SchemaEntry>& entries);

// File bytes to a Preset holding one value per schema entry; files of the older instrument are converted.
Preset decodePreset(const PresetSchema& schema, const std::vector<uint8_t>& bytes);

// A Preset to file bytes, edited over its own image (or the INIT template when it has none).
std::vector<uint8_t> encodePreset(const PresetSchema& schema, const Preset& preset);
