// Analog filter cost in ns per host sample through the host (the 4x oversampled core dominates).
#include "ModuleBench.h"

namespace {

// Args: block size, model (0 legacy ring, 1 ladder, 2 state-variable), stereo (0 identical raw inputs, 1 different),
// high quality (0/1).
void BM_AnalogFilter(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = kvhost::AudioModule::create(kv25bench::library(), "BKW Korvel2Plus Analog Filter", 48000.0f, frames);
    if (!m) {
        state.SkipWithError("cannot create the analog filter");
        return;
    }
    m->setHostConnection("Voice/Active", 1.0f);
    m->setFloat(0, 6, 1.0f);  // Enhanced
    m->setParameter(0, 3, static_cast<float>(state.range(1)));
    m->setParameter(0, 5, static_cast<float>(state.range(3)));
    m->setParameter(0, 1, 20.0f);  // feedback on: the whole per-step path
    for (int pin = 0; pin <= 13; ++pin) m->setStreaming(0, pin, true);
    // A loud, moving voice: the solver works for its answer.
    kv25bench::fillSine(m->input(2), frames, 0.0f, 0.9f);
    if (state.range(2) != 0) {
        kv25bench::fillSine(m->input(3), frames, 0.1f, 0.7f);
    } else {
        kv25bench::fillSine(m->input(3), frames, 0.0f, 0.9f);
    }
    kv25bench::fillSine(m->input(0), frames, 0.0f, 0.5f);
    kv25bench::fillSine(m->input(1), frames, 0.0f, 0.5f);
    kv25bench::fillSine(m->input(4), frames, 0.6f, 0.2f);    // cutoff sweeping around 880 Hz
    kv25bench::fillSine(m->input(5), frames, 0.8f, 0.2f);    // resonance
    for (int i = 0; i < frames; ++i) m->input(13)[i] = 0.0f;  // high-pass at 13.75 Hz
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_AnalogFilter)
    ->ArgsProduct({{64}, {1, 2}, {0, 1}, {0, 1}})
    ->Args({16, 1, 1, 1})
    ->Args({256, 1, 1, 1})
    ->Args({64, 0, 1, 1})
    ->ArgNames({"block", "model", "stereo", "hq"});



// A held voice whose input has gone quiet for seconds: the smoothers decay toward zero and must not
// linger in subnormal numbers. Args: model (1 ladder, 2 state-variable).
void BM_AnalogFilterQuietTail(benchmark::State& state) {
    constexpr int kFrames = 64;
    auto m = kvhost::AudioModule::create(kv25bench::library(), "BKW Korvel2Plus Analog Filter", 48000.0f, kFrames);
    if (!m) {
        state.SkipWithError("cannot create the analog filter");
        return;
    }
    m->setHostConnection("Voice/Active", 1.0f);
    m->setFloat(0, 6, 1.0f);
    m->setParameter(0, 3, static_cast<float>(state.range(0)));
    for (int pin = 0; pin <= 13; ++pin) m->setStreaming(0, pin, true);
    kv25bench::fillSine(m->input(2), kFrames, 0.0f, 0.9f);
    kv25bench::fillSine(m->input(3), kFrames, 0.1f, 0.7f);
    for (int i = 0; i < kFrames; ++i) m->input(4)[i] = 0.6f;
    m->process(kFrames);
    for (int i = 0; i < kFrames; ++i) m->input(2)[i] = m->input(3)[i] = 0.0f;
    for (int b = 0; b < 3 * 48000 / kFrames; ++b) m->process(kFrames);  // three seconds of silence
    kv25bench::runBlocks(state, *m, kFrames);
}
BENCHMARK(BM_AnalogFilterQuietTail)->Arg(1)->Arg(2)->ArgNames({"model"});

}  // namespace
