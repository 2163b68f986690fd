// Reading the preset image's sound state and testing it against the old initial sound.
#include "InitHeadroom.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "presets/ParameterCatalogue.h"
#include "StandaloneState.h"

namespace kv25standalone {

namespace {

// Decides whether a plugin still holds the old initial sound and, if so, lowers its output trim.
// migrateInitHeadroom takes the plugin's preset image, soundStateText cuts the XML text out of it,
// and isUntouchedOldInit compares that text with the table from oldInitReference. Each check that
// fails returns before the one write at the end, so a damaged image or an edited sound leaves the
// plugin as it was.
constexpr uint32_t kOutputTrimKey = 1802502003u;
constexpr double kOldOutputTrim = -3.0;
constexpr double kTolerance = 1e-5;
constexpr float kNewTrimNormalised = 0.16666667f;  // -14 on OUTPUT TRIM's -18..+6

// Little-endian: the loop starts at the highest byte and shifts it up, so bytes 30 00 00 00 00 00
// 00 00 (hex) give 48 on any machine.
uint64_t read64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

const std::array<ReferenceValue, 415>& oldInitReference() {
    // Built once, on the first call, from the catalogue. kParameterCount must not exceed 415, or
    // the loop would write past the array.
    static const std::array<ReferenceValue, 415> table = [] {
        std::array<ReferenceValue, 415> t{};
        for (int i = 0; i < kParameterCount; ++i) {
            const CatalogueRow& row = ParameterCatalogue[i];
            t[static_cast<size_t>(i)] = {static_cast<int32_t>(row.key),
                                         row.key == kOutputTrimKey ? kOldOutputTrim : static_cast<double>(row.defaultValue)};
        }
        return t;
    }();
    return table;
}

std::optional<std::string> soundStateText(const void* data, size_t size) {
    const auto* image = static_cast<const uint8_t*>(data);
    if (size < 48 || std::memcmp(image, "VST3", 4) != 0) return std::nullopt;
    const uint64_t list = read64(image + 40);
    // The order matters: list > size is ruled out first, so the unsigned size - list cannot wrap
    // to a huge number.
    if (list > size || size - list < 8) return std::nullopt;
    const uint32_t count = read32(image + list + 4);
    // The list takes 8 bytes plus 20 per entry, so a count of 2 needs 48 bytes from its start.
    if (count < 1 || count > 64 || size - list < 8 + 20 * static_cast<uint64_t>(count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = image + list + 8 + 20 * static_cast<uint64_t>(i);
        if (std::memcmp(entry, "Comp", 4) != 0) continue;
        const uint64_t offset = read64(entry + 4);
        const uint64_t length = read64(entry + 12);
        // As above, offset is checked before it is subtracted; length < 4 protects the length - 4
        // below.
        if (offset > size || length > size - offset || length < 4) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(image + offset + 4), static_cast<size_t>(length - 4));
    }
    return std::nullopt;
}

std::optional<int32_t> parseInt32(const juce::String& text) {
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<int64_t>(*p - '0');
        // Stops long digit strings before value can overflow. The limit is one above the maximum
        // so that "-2147483648" survives until its sign is applied; "2147483648" is turned away by
        // the range test below.
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return std::nullopt;
    return static_cast<int32_t>(value);
}

bool isUntouchedOldInit(const std::string& soundState) {
    const std::unique_ptr<juce::XmlElement> root = juce::parseXML(juce::String::fromUTF8(soundState.data(), static_cast<int>(soundState.size())));
    if (!root || root->getStringAttribute("name") != "INIT / Four analog voices") return false;
    std::map<int32_t, double> values;
    for (const auto* param : root->getChildIterator()) {
        if (!param->hasTagName("Param")) continue;
        const auto id = parseInt32(param->getStringAttribute("id"));
        if (!id) continue;  // an id no catalogue key can have
        // When an id occurs twice, the last value counts.
        values[*id] = param->getStringAttribute("val").getDoubleValue();
    }
    for (const ReferenceValue& row : oldInitReference()) {
        const auto it = values.find(row.id);
        // The isfinite test is needed because a NaN difference is never greater than the tolerance
        // and would pass as a match. Parameters outside the table are not looked at.
        if (it == values.end() || !std::isfinite(it->second) || std::abs(it->second - row.value) > kTolerance) return false;
    }
    return true;
}

bool migrateInitHeadroom(juce::AudioPluginInstance& plugin) {
    const juce::MemoryBlock image = presetImageOf(plugin);
    if (image.getSize() == 0) return false;
    const auto text = soundStateText(image.getData(), image.getSize());
    if (!text || !isUntouchedOldInit(*text)) return false;
    juce::AudioProcessorParameter* trim = nullptr;
    int named = 0;
    for (auto* p : plugin.getParameters())
        if (p->getName(128) == "OUTPUT TRIM") {
            trim = p;
            ++named;
        }
    // With no parameter of that name trim is null, and with several the right one is unclear; both
    // cases leave the plugin unchanged.
    if (named != 1) return false;
    trim->setValueNotifyingHost(kNewTrimNormalised);
    return true;
}

}  // namespace kv25standalone
