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

// A held voice in silence: from the start (arg 0), or after one impulse and 40 s of silence (arg 1), when
// the decayed filter, saturator and decimator states must not linger in subnormal numbers.
void BM_MicroFiltersQuietTail(benchmark::State& state) {
    constexpr int kFrames = 64;
    constexpr float kRate = 48000.0f;
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Micro Filters", kRate, kFrames);
    if (!m) return;
    m->setHostConnection("Voice/Active", 1.0f);
    m->setFloat(0, kEnhanced, 1.0f);
    for (int p = kLp1Cutoff; p <= kHpResonance; ++p)
        for (int i = 0; i < kFrames; ++i) m->input(p)[i] = 0.3f;  // cutoffs at 110 Hz, resonances 0.3
    for (int c : {kRawL, kRawR})
        for (int i = 0; i < kFrames; ++i) m->input(c)[i] = 0.0f;
    if (state.range(0) != 0) {
        m->input(kRawL)[0] = m->input(kRawR)[0] = 1.0f;
        m->process(kFrames);
        m->input(kRawL)[0] = m->input(kRawR)[0] = 0.0f;
        for (int b = 0; b < 40 * static_cast<int>(kRate) / kFrames; ++b) m->process(kFrames);
    }
    kv25bench::runBlocks(state, *m, kFrames);
}
BENCHMARK(BM_MicroFiltersQuietTail)->Arg(0)->Arg(1)->ArgNames({"after_impulse"});

}  // namespace
