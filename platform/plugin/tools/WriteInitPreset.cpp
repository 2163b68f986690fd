// Writes the factory INIT sound as a .vstpreset file: the bundle's fallback state.
#include <cstdio>

#include "factory/FactoryPresetBank.h"
#include "presets/AtomicFile.h"
#include "presets/PresetSchema.h"
#include "presets/SoundState.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv25_write_init_preset FILE\n");
        return 2;
    }
    try {
        writeFileAtomically(argv[1], encodePreset(buildPresetSchema(), buildFactoryPresetBank().front().preset));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
