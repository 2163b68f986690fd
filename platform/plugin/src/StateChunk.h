// The plug-in state: the preset library's "Comp" chunk (a u32 byte count, then the sound's XML), so that a
// host's preset files and the library's .vstpreset files are interchangeable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "presets/PresetData.h"
#include "presets/PresetSchema.h"

namespace Steinberg {
class IBStream;
}

namespace kv25plugin {

// The whole of a host's state stream, at most the preset file limit; false when it is longer.
bool readStateStream(Steinberg::IBStream* stream, std::vector<uint8_t>& out);

class StateChunkCodec {
public:
    StateChunkCodec();

    // The chunk of a sound, edited over the sound's own file image (or the INIT sound's).
    std::vector<uint8_t> chunkOf(const Preset& sound) const;

    // The sound a chunk holds, its image a file that wraps the chunk; false with the preset code's
    // sentence in error for a damaged or foreign chunk.
    bool soundOf(const std::vector<uint8_t>& chunk, Preset& sound, std::string& error) const;

    // The sound of a host's state stream; false for a damaged, foreign or oversized one.
    bool soundOf(Steinberg::IBStream* stream, Preset& sound) const;

    // The sound a fresh instance starts with: the bundle's Contents/Resources/kv25-init.vstpreset, or the
    // schema's INIT sound when that file is missing or unreadable.
    Preset startingSound() const;

    const PresetSchema& schema() const { return schema_; }

private:
    PresetSchema schema_;
};


}  // namespace kv25plugin
