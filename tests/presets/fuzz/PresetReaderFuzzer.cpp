// libFuzzer entry for the preset readers: any bytes either decode or fail with a preset error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "presets/PresetSchema.h"
#include "presets/SoundState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PresetSchema schema = buildPresetSchema();
    const std::vector<uint8_t> file(data, data + size);
    try {
        const Preset p = decodePreset(schema, file);
        // A decoded sound must encode and decode again.
        decodePreset(schema, encodePreset(schema, p));
    } catch (const PresetError&) {
    }
    return 0;
}
