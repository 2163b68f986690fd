// Glide and LFO tuning through the host: cost per host sample in their running states.
#include "ModuleBench.h"
#include "parameters/ParameterTable.h"

namespace {

using kv25bench::createOrSkip;
using kv25bench::fillSine;
using kv25bench::runBlocks;

constexpr float kRate = 48000.0f;

// Args: block size, glide mode (0 pass-through, 1 legato, 2 always).
void BM_Glide(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = createOrSkip(state, "BKW Korvel2Plus Glide", kRate, frames);
    if (!m) return;
    m->setHostConnection("Voice/Active", 1.0f);
    m->setFloat(0, 3, 1.0f);
    m->setParameter(0, kv25::parameterId("GLIDE MODE"), static_cast<float>(state.range(1)));
    m->setParameter(0, kv25::parameterId("GLIDE TIME"), 50.0f);
    m->setStreaming(0, 0, true);
    fillSine(m->input(0), frames, 0.5f, 0.1f);
    for (int i = 0; i < frames; ++i) m->input(1)[i] = (i / 32) % 2 ? 1.0f : 0.0f;
    runBlocks(state, *m, frames);
}
BENCHMARK(BM_Glide)->ArgsProduct({{32, 128, 512}, {0, 1, 2}})->ArgNames({"block", "mode"});

// Args: block size, sync (0/1), key follow percent.
void BM_LfoTuning(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = createOrSkip(state, "BKW Korvel2Plus LFO Tuning", kRate, frames);
    if (!m) return;
    m->setHostConnection("Time/BPM", 120.0f);
    m->setFloat(0, 2, 1.0f);
    m->setInt(0, 5, 3);  // oscillator 1 pan: has phase and key follow
    m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO SYNC"), static_cast<float>(state.range(1)));
    m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO KEY FOLLOW"), static_cast<float>(state.range(2)));
    m->setParameter(0, kv25::parameterId("OSC 1 PAN LFO PHASE"), 90.0f);
    m->setStreaming(0, 0, true);
    m->setStreaming(0, 1, true);
    fillSine(m->input(0), frames, -0.4f, 0.5f);
    fillSine(m->input(1), frames, 0.5f, 0.2f);
    runBlocks(state, *m, frames);
}
BENCHMARK(BM_LfoTuning)->ArgsProduct({{32, 128, 512}, {0, 1}, {0, 50}})->ArgNames({"block", "sync", "keyfollow"});

}  // namespace
