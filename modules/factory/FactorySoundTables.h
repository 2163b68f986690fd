// The factory sound tables: what tells one factory sound from another, kept as constant data.
#pragma once

#include <cstdint>
#include <span>

namespace kv25::factory {

inline constexpr int kFactorySoundCount = 160;

// One value of a sound, addressed by catalogue number (not by row position, which may move).
struct SoundEntry {
    int16_t number;
    float value;
};

enum class Category : uint8_t { AnalogInit, AnalogBass, AnalogPad, AnalogTexture, AnalogLead, Legacy };
inline constexpr int kCategoryCount = 6;
extern const char* const kCategoryNames[kCategoryCount];

// The values a sound's own entries are laid over.
enum class SoundBase : uint8_t {
    Init,           // every row at its catalogue default
    LegacyRule,     // the defaults with kLegacyRule laid over them
    LegacyBaseSet,  // the legacy rule with kLegacyBaseSet laid over it
};

struct FactorySound {
    const char* id;
    const char* name;
    Category category;
    SoundBase base;
    std::span<const SoundEntry> entries;
};

extern const std::span<const SoundEntry> kLegacyRule;
extern const std::span<const SoundEntry> kLegacyBaseSet;

// In bank order.
extern const FactorySound kFactorySounds[kFactorySoundCount];

}  // namespace kv25::factory
