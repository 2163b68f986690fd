// Cost of building the whole factory bank in memory, as every library set-up and load by number does.
#include <benchmark/benchmark.h>

#include "factory/FactoryPresetBank.h"
#include "presets/ParameterCatalogue.h"

namespace {

void BM_BuildFactoryPresetBank(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
        benchmark::DoNotOptimize(bank.data());
    }
    state.counters["records"] = kFactoryPresetCount;
    // One item is one map entry: 160 records of 415 values.
    state.SetItemsProcessed(state.iterations() * kFactoryPresetCount * kParameterCount);
}
BENCHMARK(BM_BuildFactoryPresetBank)->Unit(benchmark::kMicrosecond);

}  // namespace
