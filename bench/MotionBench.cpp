// Motion module cost in ns per host sample through the host (target: under 75 ns at 64-sample blocks).
#include "ModuleBench.h"
#include "parameters/ParameterTable.h"

namespace {

// Args: block size, LFO shape (0 sine, 1 triangle), enabled (0/1).
void BM_Motion(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Motion", 48000.0f, frames);
    if (!m) return;
    // Every route live (the defaults), blend away from the centre, trim applied: the full per-sample path.
    m->setFloat(0, 16, state.range(2) != 0 ? 1.0f : 0.0f);
    m->setParameter(0, kv25::parameterId("MOTION ENABLE"), 1.0f);
    m->setParameter(0, kv25::parameterId("BLEND DEPTH"), 70.0f);
    m->setParameter(0, kv25::parameterId("MOTION OUTPUT TRIM"), -3.0f);
    m->setParameter(0, kv25::parameterId("SLOW LFO SHAPE"), static_cast<float>(state.range(1)));
    m->setStreaming(0, 13, true);
    kv25bench::fillSine(m->input(13), frames, 0.5f, 0.3f);
    for (int i = 0; i < frames; ++i) m->input(14)[i] = 0.2f;
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_Motion)->ArgsProduct({{16, 64, 256}, {0, 1}, {1}})->Args({64, 0, 0})->ArgNames({"block", "shape", "on"});

}  // namespace
