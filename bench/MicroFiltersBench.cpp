// Micro filters cost in ns per host sample through the host: mono and stereo, steady and moving cutoffs.
#include "ModuleBench.h"

namespace {

enum Pin : int { kRawL = 2, kRawR = 3, kLp1Cutoff = 4, kHpResonance = 9, kEnhanced = 10 };

// Args: block size, case (0 mono with steady controls, 1 stereo steady, 2 stereo with all three cutoffs
// moving every sample, so 2^x and tan run per sample).
void BM_MicroFilters(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const int64_t which = state.range(1);
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Micro Filters", 48000.0f, frames);
    if (!m) return;
    m->setHostConnection("Voice/Active", 1.0f);
    m->setFloat(0, kEnhanced, 1.0f);
    kv25bench::fillSine(m->input(kRawL), frames, 0.0f, 0.5f);
    if (which == 0) {
        kv25bench::fillSine(m->input(kRawR), frames, 0.0f, 0.5f);
    } else {
        kv25bench::fillSine(m->input(kRawR), frames, 0.1f, 0.4f);
    }
    for (int p = kLp1Cutoff; p <= kHpResonance; ++p) {
        const bool cutoff = (p - kLp1Cutoff) % 2 == 0;
        const float centre = cutoff ? (p == kLp1Cutoff + 4 ? 0.2f : 0.7f) : 0.3f;
        if (cutoff && which == 2) {
            kv25bench::fillSine(m->input(p), frames, centre, 0.05f);
        } else {
            for (int i = 0; i < frames; ++i) m->input(p)[i] = centre;
        }
    }
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_MicroFilters)->ArgsProduct({{64}, {0, 1, 2}})->Args({16, 1})->Args({256, 1})->ArgNames({"block", "case"});

}  // namespace
