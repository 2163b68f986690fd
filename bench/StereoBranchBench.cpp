// Stereo branch through the host, in ns per host sample (target: under 10 ns at 64-sample blocks, enhanced).
#include "ModuleBench.h"

namespace {

// Args: block size, enhanced (0/1).
void BM_StereoBranch(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Stereo Branch", 48000.0f, frames);
    if (!m) return;
    m->setFloat(0, 7, state.range(1) != 0 ? 1.0f : 0.0f);
    for (int pin = 0; pin < 7; ++pin) m->setStreaming(0, pin, true);
    kv25bench::fillSine(m->input(0), frames, 0.0f, 0.5f);
    kv25bench::fillSine(m->input(1), frames, 0.0f, -0.5f);
    kv25bench::fillSine(m->input(2), frames, 0.0f, 0.01f);
    kv25bench::fillSine(m->input(3), frames, 0.0f, -0.01f);
    kv25bench::fillSine(m->input(4), frames, 0.7f, 0.2f);
    kv25bench::fillSine(m->input(5), frames, 1.0f, 0.0f);
    kv25bench::fillSine(m->input(6), frames, 0.0f, 0.4f);  // sweeps across both clamps' range
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_StereoBranch)->ArgsProduct({{16, 64, 256}, {0, 1}})->ArgNames({"block", "enhanced"});

}  // namespace
