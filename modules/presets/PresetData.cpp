// Preset error, name validation and preset ids.
#include "presets/PresetData.h"

// Checks preset names and ids and makes new user ids. A name is trimmed, then measured, searched
// for control bytes and checked as UTF-8, so the first rule it breaks picks the sentence thrown;
// the id tests only answer true or false. A new id runs from a GuidSource through
// formatGuidStorageOrder, whose 32 lower-case hex digits are the form isUserPresetId accepts.
void throwPresetError(const char* sentence) { throw PresetError(sentence); }

namespace {

bool isTrimmedBlank(unsigned char c) noexcept { return c == 0x20 || c == 0x09 || c == 0x0D || c == 0x0A; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated or stray bytes.
bool isWellFormedUtf8(const std::string& s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) { ++i; continue; }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) { len = 3; lo = 0xA0; }
        else if (b >= 0xE1 && b <= 0xEC) len = 3;
        else if (b == 0xED) { len = 3; hi = 0x9F; }  // excludes U+D800..U+DFFF
        else if (b >= 0xEE && b <= 0xEF) len = 3;
        else if (b == 0xF0) { len = 4; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) { len = 4; hi = 0x8F; }  // excludes above U+10FFFF
        else return false;                            // continuation byte, C0, C1 or F5 and up
        // Keeps the reads below inside the string: E2 82 at the very end leaves 2 bytes where 3
        // are needed.
        if (n - i < len) return false;
        // Only the second byte can have a narrowed range: E0 80 80 fails here because lo is A0.
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// Counts bytes, not characters: 80 two-byte letters fill it.
constexpr size_t kMaxPresetNameBytes = 160;

}  // namespace

bool isUserPresetId(std::string_view id) noexcept {
    if (id.size() != 32) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isFactoryPresetId(std::string_view id) noexcept {
    constexpr std::string_view kPrefix = "factory:";
    // substr clamps to the id's length, so a shorter id compares unequal instead of throwing.
    if (id.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::string_view rest = id.substr(kPrefix.size());
    return rest == "init" || isUserPresetId(rest);
}

std::string validatePresetName(std::string candidate) {
    // The kept text is [first, end): for two spaces, "Pad" and one space, first stops at 2 and end
    // at 5.
    size_t first = 0;
    size_t end = candidate.size();
    while (first < end && isTrimmedBlank(static_cast<unsigned char>(candidate[first]))) ++first;
    while (end > first && isTrimmedBlank(static_cast<unsigned char>(candidate[end - 1]))) --end;
    if (first == end) throwPresetError("Enter a preset name.");
    std::string name = candidate.substr(first, end - first);
    if (name.size() > kMaxPresetNameBytes) throwPresetError("Use a shorter preset name without control characters.");
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
    // and count as control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) throwPresetError("Use a shorter preset name without control characters.");
    if (!isWellFormedUtf8(name)) throwPresetError("The preset name is not valid UTF-8.");
    return name;
}

bool createRandomGuid(PresetGuid& guid) noexcept { return kvwin::createGuid(guid); }

std::string formatGuidStorageOrder(const PresetGuid& guid) {
    uint8_t bytes[16];
    // Shifting gives the same order on any machine: data1 0x12345678 becomes 78 56 34 12.
    for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(guid.data1 >> (8 * k));
    for (int k = 0; k < 2; ++k) bytes[4 + k] = uint8_t(guid.data2 >> (8 * k));
    for (int k = 0; k < 2; ++k) bytes[6 + k] = uint8_t(guid.data3 >> (8 * k));
    for (int k = 0; k < 8; ++k) bytes[8 + k] = guid.data4[k];
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (const uint8_t b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0F]);
    }
    return id;
}

std::string newPresetIdFrom(GuidSource source) {
    PresetGuid guid;
    // The null test comes first, and guid is read only after the source has reported success.
    if (source == nullptr || !source(guid)) throwPresetError("Could not create a preset ID.");
    return formatGuidStorageOrder(guid);
}

std::string newPresetId() { return newPresetIdFrom(&createRandomGuid); }
