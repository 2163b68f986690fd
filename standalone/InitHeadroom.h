// The one-time headroom move of an untouched old initial sound: OUTPUT TRIM from -3 to the catalogue's -14.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kv25standalone {

struct ReferenceValue {
    int32_t id;    // catalogue key
    double value;  // in the parameter's units
};
// The old initial sound: every catalogue default, but OUTPUT TRIM at -3.
const std::array<ReferenceValue, 415>& oldInitReference();

// The sound-state text of a preset image's first "Comp" chunk; none when the image is malformed.
std::optional<std::string> soundStateText(const void* image, size_t size);
// A decimal integer as C's atoi reads one (leading space, a sign, digits up to the first other character; no
// digits is 0), but none when it does not fit in 32 bits.
std::optional<int32_t> parseInt32(const juce::String& text);
// Whether a sound-state text is the untouched old initial sound.
bool isUntouchedOldInit(const std::string& soundState);

// Sets OUTPUT TRIM to the normalised 0.16666667 when the instance's sound is the untouched old initial sound;
// true exactly when it did.
bool migrateInitHeadroom(juce::AudioPluginInstance& plugin);

}  // namespace kv25standalone
