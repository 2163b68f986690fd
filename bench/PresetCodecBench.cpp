// Preset codec costs: the library's set-up encodes every factory preset, and the browser decodes every file.
#include <benchmark/benchmark.h>

#include "presets/ParameterCatalogue.h"
#include "presets/PresetContainer.h"
#include "presets/SoundState.h"

namespace {

// The function-local static is built on the first call, and later calls return the same object, so
// loop iterations don't rebuild it.
const PresetSchema& schema() {
    static const PresetSchema s = buildPresetSchema();
    return s;
}

Preset initPreset() {
    Preset p;
    p.name = "INIT";
    // Were a key to appear in two rows, the later row's default would win.
    for (const CatalogueRow& r : ParameterCatalogue) p.values[int32_t(r.key)] = r.defaultValue;
    return p;
}

void BM_EncodeFromTemplate(benchmark::State& state) {
    const Preset p = initPreset();
    // DoNotOptimize keeps the compiler from dropping the unused result, and the encoding with it.
    for (auto _ : state) benchmark::DoNotOptimize(encodePreset(schema(), p));
}
BENCHMARK(BM_EncodeFromTemplate)->Unit(benchmark::kMicrosecond);

void BM_DecodeEncodedFile(benchmark::State& state) {
    // Encoded before the loop, so that only decoding is timed.
    const std::vector<uint8_t> file = encodePreset(schema(), initPreset());
    for (auto _ : state) benchmark::DoNotOptimize(decodePreset(schema(), file));
}
BENCHMARK(BM_DecodeEncodedFile)->Unit(benchmark::kMicrosecond);

void BM_ParseContainer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parsePresetContainer(schema().templateImage));
}
BENCHMARK(BM_ParseContainer)->Unit(benchmark::kMicrosecond);

void BM_BuildSchema(benchmark::State& state) {
    // Calls the builder directly, since schema() would only hand back its cached object.
    for (auto _ : state) benchmark::DoNotOptimize(buildPresetSchema());
}
BENCHMARK(BM_BuildSchema)->Unit(benchmark::kMicrosecond);

}  // namespace
