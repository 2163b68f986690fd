// The instrument's final modules through the host, in ns per host sample: the panel's MIDI tap (target: under
// 15 ns at 64-sample blocks) and the output stage.
#include "ModuleBench.h"

#include <cstdint>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;

// Args: block size, MIDI 1.0 control changes per block.
void BM_MidiTap(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const int changes = static_cast<int>(state.range(1));
    auto m = kvhost::AudioModule::create(kv25bench::library(), "BKW Korvel2Plus Panel", kRate, frames);
    if (!m) {
        state.SkipWithError("cannot create the panel's audio module");
        return;
    }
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
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(frames),
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MidiTap)->ArgsProduct({{16, 64, 256}, {0, 4}})->ArgNames({"block", "cc"});

}  // namespace
