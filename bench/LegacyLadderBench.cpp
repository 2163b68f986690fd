// Legacy ladder cost in ns per host sample through the host.
#include "ModuleBench.h"

namespace {

enum Pin : int { kSignal = 0, kPitch = 1, kResonance = 2 };

// Args: block size (the controls are taken once per block).
void BM_LegacyLadder(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Legacy Ladder", 48000.0f, frames);
    if (!m) return;
    m->setHostConnection("Voice/Active", 1.0f);
    kv25bench::fillSine(m->input(kSignal), frames, 0.0f, 0.5f);
    kv25bench::fillSine(m->input(kPitch), frames, 0.6f, 0.1f);
    for (int i = 0; i < frames; ++i) m->input(kResonance)[i] = 0.7f;
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_LegacyLadder)->Arg(16)->Arg(64)->Arg(256)->ArgName("block");

}  // namespace
