// The instrument's final modules through the host, in ns per host sample (targets at 64-sample blocks: the
// panel's MIDI tap under 15 ns, the output stage under 60 ns enhanced).
#include "ModuleBench.h"

#include <cstdint>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;

// Args: block size, MIDI 1.0 control changes per block.
void BM_MidiTap(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const int changes = static_cast<int>(state.range(1));
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Panel", kRate, frames);
    if (!m) return;
    // A decaying level keeps the meters publishing at every interval.
    kv25bench::fillSine(m->input(2), frames, 0.0f, 0.8f);
    kv25bench::fillSine(m->input(3), frames, 0.1f, 0.6f);
    m->process(frames);
    uint8_t value = 0;
    for (auto _ : state) {
        for (int k = 0; k < changes; ++k) {
            value = static_cast<uint8_t>((value + 1) & 0x7F);
            m->sendMidi(k * frames / changes, 0, {0xB0, 74, value});
        }
        m->process(frames);
        m->clearCaptured();  // the host would hand these on; here they would only pile up
        benchmark::ClobberMemory();
    }
    kv25bench::reportPerSample(state, frames);
}
BENCHMARK(BM_MidiTap)->ArgsProduct({{16, 64, 256}, {0, 4}})->ArgNames({"block", "cc"});

// Args: block size, enhanced (0/1), warmth percent.
void BM_Output(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Output", kRate, frames);
    if (!m) return;
    m->setFloat(0, 2, state.range(1) != 0 ? 1.0f : 0.0f);
    m->setFloat(0, 3, static_cast<float>(state.range(2)) / 100.0f);
    m->setFloat(0, 4, 1.3f);
    m->setFloat(0, 5, -2.0f);
    kv25bench::fillSine(m->input(0), frames, 0.0f, 0.7f);
    kv25bench::fillSine(m->input(1), frames, 0.05f, -0.5f);
    kv25bench::runBlocks(state, *m, frames);
}
BENCHMARK(BM_Output)->ArgsProduct({{16, 64, 256}, {1}, {0, 60}})->Args({64, 0, 0})->ArgNames({"block", "enhanced", "warmth"});

// The enhanced stage in silence: from the start (arg 0), or after one impulse and 30 s of silence (arg 1),
// when the decayed DC blocker and saturator states must not linger in subnormal numbers.
void BM_OutputQuietTail(benchmark::State& state) {
    constexpr int kFrames = 64;
    auto m = kv25bench::createOrSkip(state, "BKW Korvel2Plus Output", kRate, kFrames);
    if (!m) return;
    m->setFloat(0, 2, 1.0f);
    m->setFloat(0, 3, 0.6f);
    m->setFloat(0, 4, 1.3f);
    m->setFloat(0, 5, -2.0f);
    for (int c : {0, 1})
        for (int i = 0; i < kFrames; ++i) m->input(c)[i] = 0.0f;
    if (state.range(0) != 0) {
        m->input(0)[0] = 0.9f;
        m->input(1)[0] = -0.4f;
        m->process(kFrames);
        m->input(0)[0] = m->input(1)[0] = 0.0f;
        if (state.range(0) == 2) m->setFloat(0, 3, 0.0f);
        for (int b = 0; b < 30 * static_cast<int>(kRate) / kFrames; ++b) m->process(kFrames);
    }
    kv25bench::runBlocks(state, *m, kFrames);
}
BENCHMARK(BM_OutputQuietTail)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"after_impulse"});

}  // namespace
