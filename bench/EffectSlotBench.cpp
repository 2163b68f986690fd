// Effect slot data layer: the per-sample catalogue lookup, the 16-sample descriptor mapping, and the
// configuration-time builders.
#include <benchmark/benchmark.h>

#include <array>

#include "effects/slot/EffectDescriptor.h"
#include "effects/slot/FxCatalogue.h"
#include "effects/slot/SlotSettings.h"

namespace {

using namespace kv25;

constexpr int kMappingPeriod = 16;  // host samples between two mappings of an engine-set slot

void BM_CatalogueLookup(benchmark::State& state) {
    int32_t code = 14;
    for (auto _ : state) {
        const FxCatalogueEntry& entry = findFxCatalogueEntry(code);
        benchmark::DoNotOptimize(entry.controlCount);
        code = code == 55 ? 14 : code + 1;
    }
}
BENCHMARK(BM_CatalogueLookup);

// The largest layout (type 40, 32 items, mostly exponential); reported also per host sample.
void BM_MapDescriptor(benchmark::State& state) {
    const EffectDescriptor descriptor = buildEffectDescriptor(40, 0);
    std::array<float, 16> controls{};
    std::array<float, 24> details{};
    for (int i = 0; i < 16; ++i) controls[static_cast<size_t>(i)] = 0.05f * static_cast<float>(i);
    for (int i = 0; i < 24; ++i) details[static_cast<size_t>(i)] = 0.04f * static_cast<float>(i);
    std::array<float, kMaxDescriptorItems> values{};
    for (auto _ : state) {
        mapDescriptor(descriptor, controls, details, values);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
        controls[0] = controls[0] > 0.9f ? 0.0f : controls[0] + 0.001f;
    }
    state.counters["per_host_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kMappingPeriod,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MapDescriptor);

void BM_BuildDescriptor(benchmark::State& state) {
    for (auto _ : state) {
        EffectDescriptor d = buildEffectDescriptor(40, 1);
        benchmark::DoNotOptimize(d.count);
    }
}
BENCHMARK(BM_BuildDescriptor);

void BM_MakeSlotSettings(benchmark::State& state) {
    for (auto _ : state) {
        EffectSlotSettings s = makeSlotSettings(14);
        benchmark::DoNotOptimize(s.controls.data());
    }
}
BENCHMARK(BM_MakeSlotSettings);

}  // namespace
