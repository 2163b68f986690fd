// The modern effects chain in ns per stereo sample at 48 kHz: the whole module through the host with every
// section on (target 430 ns), and the engine with one section at a time. Its reverb slot alone is in
// effects_slot_bench (BM_SlotType/14_Space/mode:1 runs the 8-line variant; the engine runs 16 lines).
#include "ModuleBench.h"

#include <array>
#include <memory>
#include <string>

#include "effects/engine/ModernFxEngine.h"
#include "effects/units/ReverbTank.h"
#include "parameters/ModulePins.h"

namespace {

using kv25::ModernFxEngine;
using kv25::parameterId;

constexpr float kRate = 48000.0f;
constexpr int kFrames = 64;
constexpr std::array<int, ModernFxEngine::kSections> kMixes = {
    parameterId("WARMIZER MIX"), parameterId("ENSEMBLE MIX"), parameterId("CHORUS MIX"),
    parameterId("DIMENSION MIX"), parameterId("DELAY MIX"),    parameterId("REVERB MIX")};

// An engine with one section on (0 warmizer .. 5 reverb), or all of them (6).
std::unique_ptr<ModernFxEngine> engineWith(int section) {
    auto engine = std::make_unique<ModernFxEngine>();
    engine->prepare(kRate);
    std::array<float, kv25::kParameterCount> p = kv25::parameterDefaults;
    for (int s = 0; s < ModernFxEngine::kSections; ++s)
        if (section == s || section == ModernFxEngine::kSections) p[static_cast<std::size_t>(kMixes[static_cast<std::size_t>(s)])] = 50.0f;
    engine->applyParameters(p.data(), 120.0);
    return engine;
}

// Arg: the section that is on (0 warmizer .. 5 reverb), or 6 for all of them.
void BM_ModernFxEngine(benchmark::State& state) {
    auto engine = engineWith(static_cast<int>(state.range(0)));
    kv25bench::runStereoBlocks(state, 256, 0.5f, [&](float& l, float& r) { engine->processSample(l, r, 0.0f, 0.0f); });
}
BENCHMARK(BM_ModernFxEngine)->DenseRange(0, ModernFxEngine::kSections)->ArgName("section");

// The same through the engine's block path, 64 samples a call.
void BM_ModernFxEngineBlocks(benchmark::State& state) {
    auto engine = engineWith(static_cast<int>(state.range(0)));
    constexpr int kSamples = 256;
    const std::vector<float> inL = kv25bench::noise(kSamples, 0.5f, 1), inR = kv25bench::noise(kSamples, 0.5f, 2);
    std::vector<float> l(kSamples), r(kSamples);
    const std::vector<float> still(kFrames, 0.0f);
    for (auto _ : state) {
        l = inL;
        r = inR;
        for (int i = 0; i < kSamples; i += kFrames) engine->processBlock(l.data() + i, r.data() + i, still.data(), still.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, kSamples);
}
BENCHMARK(BM_ModernFxEngineBlocks)->DenseRange(0, ModernFxEngine::kSections)->ArgName("section");

// The reverb section and the whole chain on each of the reverb networks' lane paths (0 SSE2, 1 AVX2, 2 the
// tank's 16 lines on AVX-512).
void BM_ModernFxEngineLanes(benchmark::State& state) {
    using kv25::detail::SimdPath;
    if (state.range(1) >= 1 && !kv25::detail::cpuHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    if (state.range(1) == 2 && !kv25::detail::avx512Allowed()) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    SimdPath& path = kv25::detail::reverbTankPath();
    bool& wide = kv25::detail::reverbTank512();
    const SimdPath kept = path;
    const bool keptWide = wide;
    path = state.range(1) >= 1 ? SimdPath::Avx2 : SimdPath::Sse2;
    wide = state.range(1) == 2;
    BM_ModernFxEngine(state);
    path = kept;
    wide = keptWide;
}
BENCHMARK(BM_ModernFxEngineLanes)->ArgsProduct({{ModernFxEngine::kReverb, ModernFxEngine::kSections}, {0, 1, 2}})->ArgNames({"section", "path"});

// The module through the host at 64-sample blocks, every section on, the motion inputs streaming.
void BM_ModernFxModule(benchmark::State& state) {
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Modern FX", kRate, kFrames);
    if (!m) return;
    const kv25::ModuleSpec& spec = kv25::modernFxModule;
    m->setFloat(0, kv25::pinId(spec, "Enhanced"), 1.0f);
    m->setFloat(0, kv25::pinId(spec, "Tempo"), 120.0f);
    for (int id : kMixes) m->setFloat(0, kv25::parameterPinId(spec, id), 50.0f);
    for (int pin : {kv25::pinId(spec, "Original L"), kv25::pinId(spec, "Original R"), kv25::pinId(spec, "Chorus motion"),
                    kv25::pinId(spec, "Dimension motion")})
        m->setStreaming(0, pin, true);
    const std::vector<float> left = kv25bench::noise(kFrames, 0.5f, 1), right = kv25bench::noise(kFrames, 0.5f, 2);
    std::copy(left.begin(), left.end(), m->input(kv25::pinId(spec, "Original L")));
    std::copy(right.begin(), right.end(), m->input(kv25::pinId(spec, "Original R")));
    kv25bench::fillSine(m->input(kv25::pinId(spec, "Chorus motion")), kFrames, 0.1f, 0.05f);
    kv25bench::fillSine(m->input(kv25::pinId(spec, "Dimension motion")), kFrames, 0.1f, 0.05f);
    kv25bench::runBlocks(state, *m, kFrames);
}
BENCHMARK(BM_ModernFxModule);

}  // namespace
