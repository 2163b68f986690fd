// The plug-in state chunk over the preset library's codec.
#include "StateChunk.h"

#include <fstream>
#include <iterator>

#include "ModulesLocation.h"
#include "pluginterfaces/base/ibstream.h"
#include "presets/PresetContainer.h"
#include "presets/SoundState.h"

namespace kv25plugin {

// Reads in 4096-byte pieces until the stream gives no more. A failed read counts as the end, so
// what arrived before it is kept and judged by the decoder. The limit is tested after each piece,
// which bounds the memory a huge stream can take.
bool readStateStream(Steinberg::IBStream* stream, std::vector<uint8_t>& out) {
    out.clear();
    uint8_t buffer[4096];
    for (;;) {
        Steinberg::int32 got = 0;
        if (stream->read(buffer, sizeof buffer, &got) != Steinberg::kResultOk || got <= 0) return true;
        out.insert(out.end(), buffer, buffer + got);
        if (out.size() > kMaxPresetFileBytes) return false;
    }
}

StateChunkCodec::StateChunkCodec() : schema_(buildPresetSchema()) {}

// Encodes a complete preset file and lifts out its "Comp" chunk, so host state and preset files
// come from one encoder.
std::vector<uint8_t> StateChunkCodec::chunkOf(const Preset& sound) const {
    const std::vector<uint8_t> file = encodePreset(schema_, sound);
    for (PresetChunk& chunk : parsePresetContainer(file))
        if (chunk.id == "Comp") return std::move(chunk.data);
    return {};  // the codec always writes one; unreachable
}

// The reverse of chunkOf: wraps the bare chunk in a container built from the schema's template,
// because the decoder reads whole files. sound is assigned only after decoding succeeds.
bool StateChunkCodec::soundOf(const std::vector<uint8_t>& chunk, Preset& sound, std::string& error) const {
    try {
        const std::vector<uint8_t> file =
            buildPresetContainer(schema_.templateImage, schemaClassId(schema_), {PresetChunk{"Comp", chunk}});
        sound = decodePreset(schema_, file);
        return true;
    } catch (const PresetError& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

// The checks run left to right and stop at the first failure; the error sentence is dropped here.
bool StateChunkCodec::soundOf(Steinberg::IBStream* stream, Preset& sound) const {
    std::vector<uint8_t> chunk;
    std::string error;
    return stream != nullptr && readStateStream(stream, chunk) && soundOf(chunk, sound, error);
}

Preset StateChunkCodec::startingSound() const {
    const std::filesystem::path folder = pluginModuleFolder();
    if (!folder.empty()) {
        std::ifstream in(folder.parent_path() / "Resources" / "kv25-init.vstpreset", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has only its fail bit set, so both tests are false and
        // the built-in sound is used.
        if (in.good() || in.eof()) {
            try {
                return decodePreset(schema_, bytes);
            } catch (const std::exception&) {
                // falls back to the built-in INIT sound
            }
        }
    }
    return decodePreset(schema_, schema_.templateImage);
}

}  // namespace kv25plugin
