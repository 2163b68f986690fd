// The ".vstpreset" container: header, chunk list and the framing of the sound-state chunk "Comp".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PresetChunk {
    std::string id;             // exactly 4 bytes, as they stand in the list
    std::vector<uint8_t> data;  // copy of the chunk's data range
};

// Class id of files written by the older instrument; accepted when reading, never written.
inline constexpr std::string_view kOlderPresetClassId = "7C3E19D2A56B4F80925DE41B08F3C6A7";

inline constexpr uint64_t kMinPresetFileBytes = 56;         // header 48 + list magic and count 8
inline constexpr uint64_t kMaxPresetFileBytes = 16777216;   // 16 MiB
inline constexpr uint64_t kPresetHeaderBytes = 48;
inline constexpr uint32_t kMaxPresetChunks = 64;

// The chunks in list order; throws a preset error for a file the instrument does not read.
std::vector<PresetChunk> parsePresetContainer(const std::vector<uint8_t>& file);

// True for the older instrument's class id, false for the current one; otherwise throws.
bool checkPresetClassId(const std::vector<uint8_t>& file, std::string_view currentClassId);

// The text of the first "Comp" chunk; throws when its length field does not frame the data.
std::string soundStateText(const std::vector<PresetChunk>& chunks);

// Every "Comp" chunk becomes the text's byte count (u32) followed by the text.
void setSoundStateText(std::vector<PresetChunk>& chunks, std::string_view text);

// A complete file: bytes 0 to 7 of the base, the current class id (32 characters), the chunks back to back
// from offset 48, then the list.
std::vector<uint8_t> buildPresetContainer(const std::vector<uint8_t>& base, std::string_view currentClassId,
                                          const std::vector<PresetChunk>& chunks);

// The width low bytes of value, least significant first.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int width);
