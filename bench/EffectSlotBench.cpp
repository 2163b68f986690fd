// Effect slot: its per-sample process (the common steps, and every registered type, in ns per stereo
// sample), the per-sample catalogue lookup, the 16-sample descriptor mapping and the configuration builders.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "ModuleBench.h"
#include "effects/slot/EffectDescriptor.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/FxCatalogue.h"
#include "effects/slot/SlotSettings.h"

namespace {

using namespace kv25;

constexpr int kMappingPeriod = 16;  // host samples between two mappings of an engine-set slot
constexpr int kBlock = 256;         // stereo samples per timed iteration
constexpr double kRate = 48000.0;

// One slot of a type and mode at 48 kHz on noise. Arg(1): a control moves every block, so the smoothers ramp.
// `edit` changes the settings first (the high-quality flag, an alternative path).
void slotBench(benchmark::State& state, int32_t type, int32_t mode, void (*edit)(EffectSlotSettings&) = nullptr) {
    const bool moving = state.range(0) != 0;
    EffectSlot slot;
    slot.prepare(kRate);
    EffectSlotSettings settings = makeSlotSettings(type);
    settings.mode = mode;
    if (edit != nullptr) edit(settings);
    slot.configure(type, settings);
    const FxCatalogueEntry& entry = findFxCatalogueEntry(type);
    const CatalogueControl& first = entry.controls[0];
    bool flip = false;
    int blocks = 0;
    kv25bench::runStereoBlocks(state, kBlock, 0.8f, [&](float& l, float& r) {
        if (moving && ++blocks == kBlock) {
            blocks = 0;
            flip = !flip;
            settings.controls[0] = flip ? first.maximum : first.minimum;
            slot.configure(type, settings);
        }
        slot.process(l, r);
    });
}

// The common steps alone (sanitise, smoothers, followers, history write, dispatch), for types not yet built
// or without a processor of their own: Space's 16 controls and 22 details, Echo's 7 and 10, an engine-set 40.
void BM_SlotCommonSteps(benchmark::State& state) {
    const int32_t type = static_cast<int32_t>(state.range(1));
    if (findSlotType(type) != nullptr) {
        state.SkipWithError("type is built: see BM_SlotType");
        return;
    }
    slotBench(state, type, 0);
}
BENCHMARK(BM_SlotCommonSteps)->ArgsProduct({{0, 1}, {14, 15, 17, 23, 31, 40}})->ArgNames({"moving", "type"});

// Every registered type in each of its modes, idle controls.
const bool kTypesRegistered = [] {
    for (const SlotTypeOps& ops : slotTypeRegistry()) {
        for (int32_t mode = 0; mode < findFxCatalogueEntry(ops.code).modeCount; ++mode) {
            const std::string name = std::string("BM_SlotType/") + std::to_string(ops.code) + "_" + ops.name + "/mode:" +
                                     std::to_string(mode);
            benchmark::RegisterBenchmark(name.c_str(), [code = ops.code, mode](benchmark::State& st) {
                slotBench(st, code, mode);
            })->Arg(0);
        }
    }
    return true;
}();

// Engine-set types at their costliest settings (generic controls 0..1): the pitch echo shifting up an octave
// with the windowed read and its octave loop, the ensemble with eight voices, the vowel filters at full
// resonance, the stereo echo at full feedback.
struct HeavyCase {
    int32_t type;
    int32_t mode;
    std::array<float, 8> controls;
    bool highQuality;
};
const HeavyCase kHeavyCases[] = {
    {44, 1, {0.5f, 0.75f, 0.5f, 0.2f, 0.1f, 0.9f, 0.5f, 0.6f}, true},
    {53, 0, {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f}, false},
    {47, 13, {0.5f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}, false},
    {50, 0, {0.5f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}, false},
    {45, 4, {0.5f, 0.4f, 0.9f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}, false},
    {46, 0, {0.7f, 0.5f, 1.0f, 0.5f, 0.5f, 0.3f, 0.6f, 0.5f}, false},
};
void BM_SlotTypeHeavy(benchmark::State& state) {
    const HeavyCase& c = kHeavyCases[state.range(0)];
    if (findSlotType(c.type) == nullptr) {
        state.SkipWithError("type not built");
        return;
    }
    EffectSlot slot;
    slot.prepare(kRate);
    EffectSlotSettings settings = makeSlotSettings(c.type);
    settings.mode = c.mode;
    settings.highQuality = c.highQuality;
    for (std::size_t i = 0; i < c.controls.size(); ++i) settings.controls[i] = c.controls[i];
    slot.configure(c.type, settings);
    state.SetLabel(std::to_string(c.type) + " mode " + std::to_string(c.mode));
    kv25bench::runStereoBlocks(state, kBlock, 0.8f, [&](float& l, float& r) { slot.process(l, r); });
}
BENCHMARK(BM_SlotTypeHeavy)->DenseRange(0, static_cast<int>(std::size(kHeavyCases)) - 1);

// The classic types with the high-quality flag (oversampled fuzz, eight grains, cubic history reads) and the
// alternative paths their settings select, in every mode.
const bool kVariantsRegistered = [] {
    struct Variant {
        int32_t code;
        const char* name;
        void (*edit)(EffectSlotSettings&);
    };
    const Variant variants[] = {
        {14, "plate", [](EffectSlotSettings& s) { s.platePath = true; }},
        {16, "highQuality", [](EffectSlotSettings& s) { s.highQuality = true; }},
        {19, "highQuality", [](EffectSlotSettings& s) { s.highQuality = true; }},
        {19, "circuit", [](EffectSlotSettings& s) { s.fuzzCircuit = 6; s.fuzzCircuitDrive = 24.0f; }},
        {19, "circuitHighQuality", [](EffectSlotSettings& s) { s.fuzzCircuit = 6; s.fuzzCircuitDrive = 24.0f; s.highQuality = true; }},
        {19, "foldHighQuality", [](EffectSlotSettings& s) { s.fuzzVariant = 2; s.highQuality = true; }},
        {21, "highQuality", [](EffectSlotSettings& s) { s.highQuality = true; }},
        {26, "singleBand", [](EffectSlotSettings& s) { s.singleBand = true; s.bandGain = 6.0f; }},
        {27, "curve", [](EffectSlotSettings& s) { s.dynamicsCurveOn = true; }},
        {27, "bandDynamics", [](EffectSlotSettings& s) { s.bandDynamics = true; }},
        {28, "extended", [](EffectSlotSettings& s) { s.extendedCompressor = true; }},
    };
    for (const Variant& v : variants) {
        if (findSlotType(v.code) == nullptr) continue;
        // The paths ignore the mode: mode 0 stands for all of them.
        const bool pathOnly = std::string(v.name) != "highQuality" && std::string(v.name) != "foldHighQuality";
        const int32_t modes = pathOnly ? 1 : findFxCatalogueEntry(v.code).modeCount;
        for (int32_t mode = 0; mode < modes; ++mode) {
            const std::string name = std::string("BM_SlotTypeVariant/") + std::to_string(v.code) + "_" + v.name +
                                     "/mode:" + std::to_string(mode);
            benchmark::RegisterBenchmark(name.c_str(), [code = v.code, mode, edit = v.edit](benchmark::State& st) {
                slotBench(st, code, mode, edit);
            })->Arg(0);
        }
    }
    return true;
}();

// The engine-set types at settings that load them more than the all-zero controls do: every circuit the
// circuit set's resonant filter reaches (cutoff, resonance and drive halfway), and the oversampled curves
// of the shaper (all eight, filter on, three stages) and of the effect set's drive and folder modes.
void configuredBench(benchmark::State& state, int32_t type, int32_t mode, const std::array<float, 16>& controls,
                     bool highQuality) {
    EffectSlot slot;
    slot.prepare(kRate);
    EffectSlotSettings settings = makeSlotSettings(type);
    settings.mode = mode;
    settings.highQuality = highQuality;
    for (std::size_t i = 0; i < controls.size(); ++i) settings.controls[i] = controls[i];
    slot.configure(type, settings);
    kv25bench::runStereoBlocks(state, kBlock, 0.8f, [&](float& l, float& r) { slot.process(l, r); });
}

void BM_CircuitSetCircuit(benchmark::State& state) {
    const float index = static_cast<float>(state.range(0));
    configuredBench(state, 34, 3, {0.5f, 0.5f, 0.3f, 0.0f, 1.0f, index / 10.0f, 0.4f, 0.66f, 0.1f}, false);
}
BENCHMARK(BM_CircuitSetCircuit)->DenseRange(0, 10)->ArgName("circuit");

void BM_ShaperOversampled(benchmark::State& state) {
    configuredBench(state, 38, static_cast<int32_t>(state.range(0)), {0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.25f, 1.0f, 0.0f, 1.0f},
                    true);
}
BENCHMARK(BM_ShaperOversampled)->DenseRange(0, 7)->ArgName("mode");

void BM_EffectSetOversampled(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    configuredBench(state, 35, mode, {mode == 0 ? 1.0f : 0.5f, 0.5f, 1.0f, 0.5f}, true);
}
BENCHMARK(BM_EffectSetOversampled)->Arg(0)->Arg(7)->ArgName("mode");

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
