// Builds the preset schema from the catalogue, and the INIT template file from the catalogue defaults.
#include "presets/PresetSchema.h"

#include <algorithm>
#include <string>
#include <utility>

#include "presets/NumberText.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetContainer.h"

namespace {

struct HostParam {
    int32_t id;
    const char* val;
};

// Host-only Params of the INIT sound; the three voice values are the INIT sound's voice setting
// (11008: the enhanced engine in poly mode; 12 voices).
constexpr HostParam kTemplateHostParams[] = {
    {401764461, "2"},
    {kVoiceModeParamId, "11008"},
    {kVoiceCountParamId, "12"},
    {kSecondVoiceCountParamId, "12"},
    {1424649802, "0"},
    {1892882711, ""},
};

void appendParam(std::string& text, int64_t id, std::string_view val) {
    text += "<Param id=\"";
    text += std::to_string(id);
    text += "\" val=\"";
    text += val;
    text += "\" />";
}

// One line, no declaration: the name Param, then the legacy keys merged with the host-only ids in ascending
// order, then the plus keys (ascending already, as they follow the number).
std::string initSoundStateText() {
    std::vector<std::pair<int64_t, std::string>> legacy;
    for (int i = 0; i < kLegacyParameterCount; ++i)
        legacy.emplace_back(ParameterCatalogue[i].key, formatFloatShortest(ParameterCatalogue[i].defaultValue));
    for (const HostParam& h : kTemplateHostParams) legacy.emplace_back(h.id, h.val);
    std::sort(legacy.begin(), legacy.end());

    std::string text = "<Preset pluginId=\"4B563235\" name=\"INIT\" category=\"Factory\">";
    appendParam(text, 0, "INIT");
    for (const auto& [id, val] : legacy) appendParam(text, id, val);
    for (int i = kLegacyParameterCount; i < kParameterCount; ++i)
        appendParam(text, ParameterCatalogue[i].key, formatFloatShortest(ParameterCatalogue[i].defaultValue));
    text += "</Preset>";
    return text;
}

std::vector<uint8_t> initTemplateImage() {
    std::vector<uint8_t> header = {'V', 'S', 'T', '3'};
    appendLittleEndian(header, 1, 4);                                  // version
    header.insert(header.end(), kCurrentPresetClassId.begin(), kCurrentPresetClassId.end());
    header.resize(kPresetHeaderBytes, 0);                              // list offset: set by the writer
    std::vector<PresetChunk> chunks(1);
    chunks[0].id = "Comp";
    setSoundStateText(chunks, initSoundStateText());
    return buildPresetContainer(header, kCurrentPresetClassId, chunks);
}

}  // namespace

PresetSchema buildPresetSchema() {
    PresetSchema schema;
    schema.entries.reserve(kParameterCount);
    for (const CatalogueRow& row : ParameterCatalogue)
        schema.entries.push_back({row.number, row.key, row.name, row.number >= 500, row.defaultValue});
    schema.templateImage = initTemplateImage();
    return schema;
}

std::string_view schemaClassId(const PresetSchema& schema) noexcept {
    if (schema.templateImage.size() < 40) return {};
    return std::string_view(reinterpret_cast<const char*>(schema.templateImage.data() + 8), 32);
}
