// Shared helpers of the preset tests: the schema, files made from sound-state texts, and crafted containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "presets/PresetContainer.h"
#include "presets/PresetData.h"
#include "presets/PresetSchema.h"

namespace presettest {

inline const PresetSchema& schema() {
    static const PresetSchema s = buildPresetSchema();
    return s;
}

// The sentence a call fails with, or "" when it succeeds.
template <typename F>
std::string sentenceOf(F&& f) {
    try {
        f();
    } catch (const PresetError& e) {
        return e.what();
    }
    return "";
}

inline std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> framedText(std::string_view text) {
    std::vector<uint8_t> data;
    appendLittleEndian(data, text.size(), 4);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

inline std::string templateText() { return soundStateText(parsePresetContainer(schema().templateImage)); }

// A file with this sound-state text as its only chunk.
inline std::vector<uint8_t> fileWithText(std::string_view text, std::string_view classId = kCurrentPresetClassId) {
    std::vector<PresetChunk> chunks = parsePresetContainer(schema().templateImage);
    setSoundStateText(chunks, text);
    return buildPresetContainer(schema().templateImage, classId, chunks);
}

inline void putLittleEndian(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, int width) {
    for (int k = 0; k < width; ++k) bytes[at + uint64_t(k)] = uint8_t(value >> (8 * k));
}

// A container written field by field, so that tests can place entries anywhere.
struct RawEntry {
    std::string id;
    uint64_t offset;
    uint64_t size;
};

inline std::vector<uint8_t> rawContainer(const std::vector<uint8_t>& dataArea, const std::vector<RawEntry>& entries,
                                         std::string_view classId = kCurrentPresetClassId, size_t trailing = 0) {
    std::vector<uint8_t> out = bytesOf("VST3");
    appendLittleEndian(out, 1, 4);
    out.insert(out.end(), classId.begin(), classId.end());
    appendLittleEndian(out, 48 + dataArea.size(), 8);
    out.insert(out.end(), dataArea.begin(), dataArea.end());
    out.insert(out.end(), {'L', 'i', 's', 't'});
    appendLittleEndian(out, entries.size(), 4);
    for (const RawEntry& e : entries) {
        out.insert(out.end(), e.id.begin(), e.id.end());
        appendLittleEndian(out, e.offset, 8);
        appendLittleEndian(out, e.size, 8);
    }
    out.resize(out.size() + trailing, 0xEE);
    return out;
}

}  // namespace presettest
