// Preset library costs: a listing reads and decodes every user preset file; a save lists, encodes and
// writes durably. Runs in a scratch folder, never in the real per-user folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "presets/PresetLibrary.h"
#include "presets/SoundState.h"

namespace {

Preset soundNamed(const char* name, const PresetSchema& schema) {
    Preset p;
    p.name = name;
    for (const SchemaEntry& e : schema.entries) p.values[int32_t(e.key)] = e.defaultValue;
    return p;
}

std::vector<FactoryPresetRecord> bank(const PresetSchema& schema) {
    FactoryPresetRecord init;
    init.id = "factory:init";
    init.category = "Init";
    init.preset = soundNamed("INIT", schema);
    return {init};
}

// A scratch root with the per-user folders pointed into it, and a folder of count user presets.
struct Scratch {
    std::filesystem::path root;
    explicit Scratch(size_t count) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv25-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        const PresetSchema schema = buildPresetSchema();
        const std::vector<uint8_t> bytes = encodePreset(schema, soundNamed("Many", schema));
        std::filesystem::create_directories(root / "presets");
        for (size_t i = 0; i < count; ++i) {
            char id[33];
            std::snprintf(id, sizeof id, "%032zx", i + 1);
            std::ofstream out(root / "presets" / (std::string(id) + ".vstpreset"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    ~Scratch() { std::filesystem::remove_all(root); }
};

void BM_ListPresets(benchmark::State& state) {
    const Scratch scratch(size_t(state.range(0)));
    const PresetSchema schema = buildPresetSchema();
    const PresetLibrary library(scratch.root / "presets", schema, bank(schema));
    for (auto _ : state) benchmark::DoNotOptimize(library.listPresets());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListPresets)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_SavePreset(benchmark::State& state) {
    const Scratch scratch(size_t(state.range(0)));
    const PresetSchema schema = buildPresetSchema();
    const PresetLibrary library(scratch.root / "presets", schema, bank(schema));
    const Preset sound = soundNamed("Saved", schema);
    for (auto _ : state) {
        const PresetListEntry entry = library.savePreset(sound);
        state.PauseTiming();
        std::filesystem::remove(library.pathForId(entry.id));  // keep the folder at its size
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SavePreset)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
