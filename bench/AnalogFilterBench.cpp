// Analog filter cost in ns per host sample through the host (the 4x oversampled core dominates; the Newton
// ladder most of all), alone and as voices side by side (the voice batch; KV25_SIMD=sse2 holds the batch to the
// baseline path).
#include "ModuleBench.h"
#include "kvhost/RealtimeModule.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr float kRate = 48000.0f;

// An active enhanced voice with the given filter model (0 legacy ring, 1 ladder, 2 state-variable); every
// audio input streams.
std::unique_ptr<kvhost::AudioModule> voice(benchmark::State& state, int frames, int model) {
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Analog Filter", kRate, frames);
    if (!m) return m;
    m->setHostConnection("Voice/Active", 1.0f);
    m->setFloat(0, 6, 1.0f);  // Enhanced
    m->setParameter(0, kv25::parameterId("FILTER MODEL"), static_cast<float>(model));
    for (int pin = 0; pin <= 13; ++pin) m->setStreaming(0, pin, true);
    for (int i = 0; i < frames; ++i) m->input(4)[i] = 0.6f;  // 880 Hz
    return m;
}

// Args: block size, model, stereo (0 identical raw inputs, 1 different), high quality (0/1), "FEEDBACK DRIVE".
void BM_AnalogFilter(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = voice(state, frames, static_cast<int>(state.range(1)));
    if (!m) return;
    m->setParameter(0, kv25::parameterId("HIGH QUALITY"), static_cast<float>(state.range(3)));
    m->setParameter(0, kv25::parameterId("FEEDBACK DRIVE"), static_cast<float>(state.range(4)));  // above 0 the feedback saturator runs too
    // A loud, moving voice: the solver works for its answer.
    kv25bench::fillSine(m->input(2), frames, 0.0f, 0.9f);
    kv25bench::fillSine(m->input(3), frames, state.range(2) != 0 ? 0.1f : 0.0f, state.range(2) != 0 ? 0.7f : 0.9f);
    kv25bench::fillSine(m->input(0), frames, 0.0f, 0.5f);
    kv25bench::fillSine(m->input(1), frames, 0.0f, 0.5f);
    kv25bench::fillSine(m->input(4), frames, 0.6f, 0.2f);  // cutoff sweeping around 880 Hz: tan per sample
    kv25bench::fillSine(m->input(5), frames, 0.8f, 0.2f);  // resonance
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_AnalogFilter)
    ->ArgsProduct({{64}, {1, 2}, {0, 1}, {0, 1}, {0, 20}})
    ->Args({16, 1, 1, 1, 20})
    ->Args({256, 1, 1, 1, 20})
    ->Args({64, 0, 1, 1, 20})
    ->ArgNames({"block", "model", "stereo", "hq", "feedback"});

// A held voice whose input has gone quiet for seconds: the smoothers decay toward zero and must not
// linger in subnormal numbers. Args: model (1 ladder, 2 state-variable).
void BM_AnalogFilterQuietTail(benchmark::State& state) {
    constexpr int kFrames = 64;
    auto m = voice(state, kFrames, static_cast<int>(state.range(0)));
    if (!m) return;
    kv25bench::fillSine(m->input(2), kFrames, 0.0f, 0.9f);
    kv25bench::fillSine(m->input(3), kFrames, 0.1f, 0.7f);
    m->process(kFrames);
    for (int i = 0; i < kFrames; ++i) m->input(2)[i] = m->input(3)[i] = 0.0f;
    for (int b = 0; b < 3 * static_cast<int>(kRate) / kFrames; ++b) m->process(kFrames);  // three seconds of silence
    kv25bench::runBlocks(state, *m, kFrames);
}
BENCHMARK(BM_AnalogFilterQuietTail)->Arg(1)->Arg(2)->ArgNames({"model"});

// Voices of the ladder model on the real-time host, one by one or in one batch call. Args: voices, stereo (0/1),
// batch (0/1). Reports ns per host sample per voice.
void BM_AnalogFilterVoices(benchmark::State& state) {
    constexpr int kFrames = 64;
    const int voices = static_cast<int>(state.range(0));
    const bool stereo = state.range(1) != 0, batch = state.range(2) != 0;
    std::vector<std::unique_ptr<kvhost::RealtimeModule>> filters;
    std::vector<kvhost::RealtimeModule*> group;
    for (int v = 0; v < voices; ++v) {
        std::string error;
        auto m = kvhost::RealtimeModule::create(kv25bench::library(), "BKW Korvel2Plus Analog Filter", kRate, kFrames, &error);
        if (!m) {
            state.SkipWithError(error.c_str());
            return;
        }
        m->setHostConnection("Voice/Active", 1.0f);
        m->setInitialValue(6, 1.0f);  // Enhanced
        for (const kvhost::PinDecl& p : m->declaration().audioPins) {
            if (p.parameterId == kv25::parameterId("FILTER MODEL")) m->setInitialValue(p.id, 1.0f);
            if (p.parameterId == kv25::parameterId("FEEDBACK DRIVE")) m->setInitialValue(p.id, 20.0f);
        }
        for (int pin = 0; pin <= 13; ++pin) m->queueStreaming(0, pin, true);
        const float detune = 0.02f * static_cast<float>(v);
        kv25bench::fillSine(m->buffer(2), kFrames, 0.0f, 0.9f);
        kv25bench::fillSine(m->buffer(3), kFrames, stereo ? 0.1f + detune : 0.0f, stereo ? 0.7f : 0.9f);
        kv25bench::fillSine(m->buffer(0), kFrames, 0.0f, 0.5f);
        kv25bench::fillSine(m->buffer(1), kFrames, 0.0f, 0.5f);
        kv25bench::fillSine(m->buffer(4), kFrames, 0.6f + detune, 0.2f);
        kv25bench::fillSine(m->buffer(5), kFrames, 0.8f, 0.2f);
        group.push_back(m.get());
        filters.push_back(std::move(m));
    }
    auto run = [&] { kv25bench::processGroup(group, kFrames, batch); };
    for (int i = 0; i < 20; ++i) run();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(group[0]->buffer(10));
    }
    state.counters["per_sample_per_voice"] = benchmark::Counter(static_cast<double>(kFrames) * voices,
                                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalogFilterVoices)->ArgsProduct({{1, 2, 4, 8}, {0, 1}, {0, 1}})->ArgNames({"voices", "stereo", "batch"});

}  // namespace
