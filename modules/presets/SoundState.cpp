// Decodes and encodes the XML sound state. Everything in a file the instrument does not own (other chunks,
// elements, attributes and host-only Params) passes through a load and a save.
#include "presets/SoundState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "presets/NumberText.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetContainer.h"

namespace {

constexpr const char* kPluginId = "4B563235";
constexpr const char* kOlderPluginId = "4B567932";
constexpr const char* kOtherInstrument = "This preset belongs to another instrument.";
constexpr int32_t kNameParamId = 0;
constexpr int32_t kMissingId = -1;  // an absent or unreadable "id"

int32_t paramId(const tinyxml2::XMLElement* param) noexcept {
    return parseIntText(param->Attribute("id")).value_or(kMissingId);
}

float valueByNumber(const std::map<int32_t, float>& values, const std::vector<SchemaEntry>& entries, int32_t number) {
    for (const SchemaEntry& e : entries) {
        if (e.number != number) continue;
        const auto it = values.find(int32_t(e.key));
        return it != values.end() ? it->second : e.defaultValue;
    }
    // A schema without the row: the catalogue's default stands in.
    const int i = catalogueIndexOfNumber(number);
    return i >= 0 ? ParameterCatalogue[i].defaultValue : 0.0f;
}

// Toward zero; non-finite gives 0 and out-of-range values saturate, as a plain cast would be undefined.
int32_t truncatedInt(float value) noexcept {
    if (!std::isfinite(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return int32_t(value);
}

bool carriesValue(const tinyxml2::XMLElement* param) noexcept {
    return parseFloatText(param->Attribute("val")).has_value();
}

// The "Param" children of the root by id, so that setting all 415 values walks the children once. A key is
// written into the Param that decoding reads (the first carrying a value, else the first), and every other
// Param with that id goes, so that a written file holds exactly one element per key.
class ParamIndex {
public:
    explicit ParamIndex(tinyxml2::XMLElement* root) : root_(root) {
        for (auto* p = root->FirstChildElement("Param"); p != nullptr; p = p->NextSiblingElement("Param"))
            byId_[paramId(p)].push_back(p);
    }

    void set(tinyxml2::XMLDocument& doc, int32_t key, float value, bool integerForm) {
        std::vector<tinyxml2::XMLElement*>& params = byId_[key];
        tinyxml2::XMLElement* target = nullptr;
        for (tinyxml2::XMLElement* p : params)
            if (carriesValue(p)) {
                target = p;
                break;
            }
        if (target == nullptr && !params.empty()) target = params.front();
        if (target == nullptr) {
            target = doc.NewElement("Param");
            target->SetAttribute("id", formatInt(key).c_str());
            root_->InsertEndChild(target);
        }
        for (tinyxml2::XMLElement* p : params)
            if (p != target) root_->DeleteChild(p);
        params.assign(1, target);
        // Integer form truncates toward zero ("%d" of the truncated value); out-of-range values saturate.
        const std::string text = integerForm ? formatInt(truncatedInt(value)) : formatFloatExact(value);
        target->SetAttribute("val", text.c_str());
    }

private:
    tinyxml2::XMLElement* root_;
    std::unordered_map<int32_t, std::vector<tinyxml2::XMLElement*>> byId_;
};

// What the XML reader would change when it reads the printed text back: "\r" (from a character reference)
// becomes "\n", and text that is empty or only white space between elements vanishes. Doing it before
// printing makes the printed text read back to the same document, so a second encoding gives the same bytes.
std::string readBackForm(const char* value) {
    std::string out;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c != '\r') out.push_back(*c);
        else if (c[1] != '\n') out.push_back('\n');
    }
    return out;
}

bool isXmlReaderSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void normaliseForPrinting(tinyxml2::XMLNode* node) {
    if (tinyxml2::XMLElement* element = node->ToElement()) {
        for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
            if (std::strchr(a->Value(), '\r') != nullptr)
                element->SetAttribute(a->Name(), readBackForm(a->Value()).c_str());
    }
    tinyxml2::XMLNode* child = node->FirstChild();
    while (child != nullptr) {
        tinyxml2::XMLNode* next = child->NextSibling();
        tinyxml2::XMLText* text = child->ToText();
        if (text != nullptr && !text->CData()) {
            std::string value = readBackForm(text->Value());
            tinyxml2::XMLText* before = child->PreviousSibling() != nullptr ? child->PreviousSibling()->ToText() : nullptr;
            if (before != nullptr && !before->CData()) {
                // Two texts side by side (an element between them went) read back as one.
                before->SetValue((std::string(before->Value()) + value).c_str());
                node->DeleteChild(child);
                child = before;
                value = before->Value();
                text = before;
            } else {
                text->SetValue(value.c_str());
            }
            if (std::all_of(value.begin(), value.end(), isXmlReaderSpace)) node->DeleteChild(text);
        } else {
            normaliseForPrinting(child);
        }
        child = next;
    }
}

struct ParsedBase {
    std::vector<PresetChunk> chunks;
    bool older = false;
    tinyxml2::XMLElement* root = nullptr;
};

// The reading steps shared by decoding and encoding: container, class id, "Comp" framing, XML.
ParsedBase parseBase(const PresetSchema& schema, const std::vector<uint8_t>& bytes, tinyxml2::XMLDocument& doc) {
    ParsedBase base;
    base.chunks = parsePresetContainer(bytes);
    base.older = checkPresetClassId(bytes, schemaClassId(schema));
    base.root = parseSoundState(doc, soundStateText(base.chunks), base.older);
    return base;
}

}  // namespace

tinyxml2::XMLElement* parseSoundState(tinyxml2::XMLDocument& doc, std::string_view text, bool older) {
    if (text.empty() || doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        throwPresetError("The preset sound state cannot be read.");
    // Text outside every element is not XML, and the printer cannot write it back in a readable form.
    for (const tinyxml2::XMLNode* n = doc.FirstChild(); n != nullptr; n = n->NextSibling())
        if (n->ToText() != nullptr) throwPresetError("The preset sound state cannot be read.");
    tinyxml2::XMLElement* root = doc.FirstChildElement("Preset");
    if (root == nullptr) throwPresetError(kOtherInstrument);
    const char* pluginId = root->Attribute("pluginId");
    if (pluginId == nullptr) throwPresetError(kOtherInstrument);
    if (std::strcmp(pluginId, kPluginId) != 0 && !(older && std::strcmp(pluginId, kOlderPluginId) == 0))
        throwPresetError(kOtherInstrument);
    return root;
}

void setParamElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, int32_t key, float value,
                     bool integerForm) {
    ParamIndex index(root);
    index.set(doc, key, value, integerForm);
}

VoiceSetting computeVoiceSetting(const std::map<int32_t, float>& values, const std::vector<SchemaEntry>& entries) {
    const float e = valueByNumber(values, entries, kEnhancedNumber);
    if (e < 0.5f) return {768, 12};
    const float p = valueByNumber(values, entries, kPlayModeNumber);
    const float g = valueByNumber(values, entries, kGlideModeNumber);
    const double v = std::round(double(valueByNumber(values, entries, kVoicePoolNumber)));  // halves away from 0
    // NaN counts as the low end; every value above 24 gives 24.
    const int32_t count = v >= 24.0 ? 24 : (v >= 6.0 ? int32_t(v) : 6);
    const int32_t mode = p < 0.5f ? 11008 : (g > 0.5f ? 6912 : 15104);
    return {mode, count};
}

Preset decodePreset(const PresetSchema& schema, const std::vector<uint8_t>& bytes) {
    tinyxml2::XMLDocument doc;
    const ParsedBase base = parseBase(schema, bytes, doc);

    Preset preset;
    const char* name = base.root->Attribute("name");
    preset.name = validatePresetName(name != nullptr ? name : "Untitled");
    preset.image = bytes;

    std::map<int32_t, float> found;
    for (auto* p = base.root->FirstChildElement("Param"); p != nullptr; p = p->NextSiblingElement("Param")) {
        const int32_t id = paramId(p);
        if (id == kNameParamId) continue;  // carries the name, which may well begin with "inf" or "nan"
        const std::optional<float> value = parseFloatText(p->Attribute("val"));
        if (!value) continue;
        if (!std::isfinite(*value)) throwPresetError("The preset contains a non-finite parameter.");
        if (!found.emplace(id, *value).second) throwPresetError("The preset contains duplicate parameters.");
    }

    for (const SchemaEntry& e : schema.entries) {
        const auto it = found.find(int32_t(e.key));
        if (it != found.end()) preset.values[int32_t(e.key)] = it->second;
        else if (e.optional) preset.values[int32_t(e.key)] = e.defaultValue;
        else throwPresetError("The preset is incomplete for Korvel2+.");
    }

    if (base.older) {
        // The older instrument had no enhanced engine; the converted sound carries a current file.
        for (const SchemaEntry& e : schema.entries)
            if (e.number == kEnhancedNumber) preset.values[int32_t(e.key)] = 0.0f;
        preset.image = encodePreset(schema, preset);
    }
    return preset;
}

std::vector<uint8_t> encodePreset(const PresetSchema& schema, const Preset& preset) {
    const std::vector<uint8_t>& baseBytes = preset.image.empty() ? schema.templateImage : preset.image;
    tinyxml2::XMLDocument doc;
    ParsedBase base = parseBase(schema, baseBytes, doc);
    tinyxml2::XMLElement* root = base.root;

    root->SetAttribute("pluginId", kPluginId);
    const std::string name = validatePresetName(preset.name);
    root->SetAttribute("name", name.c_str());
    root->SetAttribute("category", "User");
    for (auto* p = root->FirstChildElement("Param"); p != nullptr; p = p->NextSiblingElement("Param"))
        if (paramId(p) == kNameParamId) p->SetAttribute("val", name.c_str());

    ParamIndex index(root);
    for (const SchemaEntry& e : schema.entries) {
        const auto it = preset.values.find(int32_t(e.key));
        if (it == preset.values.end() || !std::isfinite(it->second))
            throwPresetError("The current sound state is incomplete.");
        index.set(doc, int32_t(e.key), it->second, false);
    }

    const VoiceSetting voice = computeVoiceSetting(preset.values, schema.entries);
    index.set(doc, kVoiceModeParamId, float(voice.voiceMode), true);
    index.set(doc, kVoiceCountParamId, float(voice.voiceCount), true);
    index.set(doc, kSecondVoiceCountParamId, float(voice.voiceCount), true);

    normaliseForPrinting(&doc);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    setSoundStateText(base.chunks, std::string_view(printer.CStr(), size_t(printer.CStrSize() - 1)));
    return buildPresetContainer(baseBytes, schemaClassId(schema), base.chunks);
}
