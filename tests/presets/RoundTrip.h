// The round-trip rule of the preset codec, and the files that once broke it: shared by the tests, the seeded
// mutation runs and the fuzz target with its corpus.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "PresetTestSupport.h"
#include "presets/SoundState.h"

namespace presettest {

// Whatever decodes must encode to a file that decodes to the same name and values, bit for bit, and encoding
// that file's sound again must give the same bytes. "" when the rule holds (or the file is rejected).
inline std::string roundTripFault(const PresetSchema& s, const std::vector<uint8_t>& file) {
    Preset p;
    try {
        p = decodePreset(s, file);
    } catch (const PresetError&) {
        return "";
    }
    std::vector<uint8_t> once, twice;
    Preset back;
    try {
        once = encodePreset(s, p);
    } catch (const PresetError& e) {
        return std::string("encoding the decoded sound failed: ") + e.what();
    }
    try {
        back = decodePreset(s, once);
    } catch (const PresetError& e) {
        return std::string("the encoded file does not decode: ") + e.what();
    }
    if (back.name != p.name) return "the name changed: " + p.name + " -> " + back.name;
    if (back.values.size() != p.values.size()) return "the number of values changed";
    for (auto a = p.values.begin(), b = back.values.begin(); a != p.values.end(); ++a, ++b)
        if (a->first != b->first || std::bit_cast<uint32_t>(a->second) != std::bit_cast<uint32_t>(b->second))
            return "the value of key " + std::to_string(a->first) + " changed";
    try {
        twice = encodePreset(s, back);
    } catch (const PresetError& e) {
        return std::string("encoding the re-decoded sound failed: ") + e.what();
    }
    if (twice != once) return "the second encoding differs from the first";
    return "";
}

// The INIT template in both class ids, and with foreign chunks before and after the sound state.
inline std::vector<std::vector<uint8_t>> seedFiles() {
    std::vector<std::vector<uint8_t>> seeds = {schema().templateImage, fileWithText(templateText(), kOlderPresetClassId)};
    std::vector<PresetChunk> chunks = parsePresetContainer(schema().templateImage);
    chunks.insert(chunks.begin(), {"Info", {1, 2, 3, 4, 5}});
    chunks.push_back({"Zero", {}});
    seeds.push_back(buildPresetContainer(schema().templateImage, kCurrentPresetClassId, chunks));
    return seeds;
}

struct Reproducer {
    const char* what;
    std::vector<uint8_t> file;
};

// The INIT template's text with `piece` put in place of the first `at` (or appended when at is empty).
inline std::vector<uint8_t> templateEdited(const std::string& at, const std::string& piece, bool older = false) {
    std::string text = templateText();
    if (at.empty()) text += piece;
    else text.replace(text.find(at), at.size(), piece);
    return fileWithText(text, older ? kOlderPresetClassId : kCurrentPresetClassId);
}

// Files that once decoded but broke the rule: the saved file was rejected, or every save changed it again.
inline std::vector<Reproducer> reproducers() {
    const std::string nameSlot = "<Param id=\"0\" val=\"INIT\" />";
    const std::string between = nameSlot + "<Param id=\"12219\"";
    return {
        {"Param without a value before the numeric one", templateEdited(nameSlot, nameSlot + "<Param id=\"12219\"/>")},
        {"Param with a text value before the numeric one",
         templateEdited(nameSlot, nameSlot + "<Param id=\"12219\" val=\"ten\" keep=\"1\"/>")},
        {"text and a stray end tag after the root", templateEdited("", "text</x>")},
        {"the same in a file of the older instrument", templateEdited("", "text</x>", true)},
        {"a character reference between elements", templateEdited(between, nameSlot + "&#32;<Param id=\"12219\"")},
        {"text and an element after the root", templateEdited("", "text<x/>")},
        {"a carriage return by reference", templateEdited(nameSlot, "<Param id=\"0\" val=\"INIT\" note=\"a&#13;&#10;b\"/>&#13;")},
        {"an empty text by reference", templateEdited(between, nameSlot + "&#0;<Param id=\"12219\"")},
    };
}

}  // namespace presettest
