// One oscillator bank voice through the host at 48 kHz: cost per host sample by stack size, channels and shape; and
// voices one by one against the voice batch.
#include <algorithm>
#include <string>

#include "ModuleBench.h"
#include "dsp/Decimators.h"
#include "kvhost/RealtimeModule.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr int kShape = 4;
constexpr int kPitch = 0;
constexpr int kEnhanced = 25;
constexpr int kMotionBus = 27;
constexpr int kStackVoices = kv25::parameterId("STACK VOICES");
constexpr int kFmAmount = kv25::parameterId("FM AMOUNT");
constexpr int kRingAmount = kv25::parameterId("RING AMOUNT");

struct Setup {
    int stack;      // stacked sub-voices per oscillator on top of the main one (0: none)
    bool stereo;    // a pan offset splits the channels; an audible stack always does
    int shape;      // 0 sine, 1 saw, 2 pulse, 3 triangle; -1 a different one on each oscillator
    bool fmAndRing;
};

void runVoice(benchmark::State& state, Setup s) {
    std::string error;
    auto m = kvhost::AudioModule::create(kv25bench::library(), "BKW Korvel2Plus Analog Bank", kRate, kBlock, nullptr, &error);
    if (!m) {
        state.SkipWithError(error.c_str());
        return;
    }
    m->setHostConnection("Voice/Active", 1.0f);
    m->setHostConnection("Voice/VirtualVoiceId", 5.0f);
    m->setFloat(0, kEnhanced, 1.0f);
    const float pitches[4] = {0.5f, 0.45f, 0.6f, 0.52f};
    for (int j = 0; j < 4; ++j) {
        constexpr int kMixed[4] = {1, 0, 3, 2};
        m->setInt(0, kShape + j, s.shape < 0 ? kMixed[j] : s.shape);
        std::fill_n(m->input(kPitch + j), kBlock, pitches[j]);
        std::fill_n(m->input(kMotionBus + j), kBlock, 1.0f);
    }
    std::fill_n(m->input(kMotionBus + 11), kBlock, 1.0f);
    std::fill_n(m->input(kMotionBus + 6), kBlock, s.stereo ? 0.3f : 0.0f);
    std::fill_n(m->input(kMotionBus + 10), kBlock, s.stack > 0 ? 1.0f : 0.0f);
    m->setParameter(0, kStackVoices, static_cast<float>(std::max(s.stack, 1)));
    if (s.fmAndRing) {
        m->setParameter(0, kFmAmount, 40.0f);
        m->setParameter(0, kRingAmount, 40.0f);
    }
    // Half a second settles the smoothing and the stack fade.
    for (int i = 0; i < 94; ++i) m->process(kBlock);
    kv25bench::runBlocks(state, *m, kBlock);
}

// Main sub-voice only, mono and panned; the target case is the first.
BENCHMARK_CAPTURE(runVoice, saw_1sub_mono, Setup{0, false, 1, false});
BENCHMARK_CAPTURE(runVoice, saw_1sub_stereo, Setup{0, true, 1, false});
BENCHMARK_CAPTURE(runVoice, sine_1sub_mono, Setup{0, false, 0, false});
BENCHMARK_CAPTURE(runVoice, triangle_1sub_mono, Setup{0, false, 3, false});
// Four stacked sub-voices per oscillator (five in all); an audible stack is always stereo.
BENCHMARK_CAPTURE(runVoice, saw_5sub_stereo, Setup{4, false, 1, false});
BENCHMARK_CAPTURE(runVoice, saw_5sub_stereo_fm_ring, Setup{4, true, 1, true});
BENCHMARK_CAPTURE(runVoice, sine_5sub_stereo, Setup{4, false, 0, false});
// Four different shapes, as the init sound has them: alone, and with the instrument benchmark's stereo stack of two.
BENCHMARK_CAPTURE(runVoice, mixed_1sub_mono, Setup{0, false, -1, false});
BENCHMARK_CAPTURE(runVoice, mixed_3sub_stereo, Setup{2, false, -1, false});

// What bounds the voice: the decimation alone, four pushes per channel and one 95-tap output per channel and
// host sample, two channels per pass as the bank evaluates them.
void decimationOnly(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    kv25::Decimator4x decimators[8];
    for (kv25::Decimator4x& d : decimators) d.build();
    double x = 0.0;
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < 4; ++k) decimators[c].push(x += 0.001);
            for (int c = 0; c < channels; c += 2) {
                const auto [a, b] = decimators[c].outputStereo(decimators[c + 1]);
                sink += a + b;
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(decimationOnly)->Arg(4)->Arg(8)->ArgName("channels");

}  // namespace

namespace {

// The same with four channels per decimator, as the bank holds them: one row push per oversampled step.
void quadDecimationOnly(benchmark::State& state) {
    const int banks = static_cast<int>(state.range(0)) / 4;
    kv25::QuadDecimator4x decimators[2];
    for (kv25::QuadDecimator4x& d : decimators) d.build();
    __m128d x = _mm_setzero_pd();
    const __m128d step = _mm_set1_pd(0.001);
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            for (int b = 0; b < banks; ++b)
                for (int k = 0; k < 4; ++k) {
                    x = _mm_add_pd(x, step);
                    decimators[b].push(x, x);
                }
            for (int b = 0; b < banks; ++b) {
                float out[4];
                decimators[b].output(out);
                sink += out[0] + out[1] + out[2] + out[3];
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    kv25bench::reportPerSample(state, kBlock);
}
BENCHMARK(quadDecimationOnly)->Arg(4)->Arg(8)->ArgName("channels");

}  // namespace

namespace {

// Voices of the init sound's four shapes on the real-time host, one by one or in one batch call. Args: voices,
// stereo (0/1: a pan offset), batch (0/1). Reports ns per host sample per voice.
void BM_AnalogBankVoices(benchmark::State& state) {
    constexpr int kFrames = 64;
    const int voices = static_cast<int>(state.range(0));
    const bool stereo = state.range(1) != 0, batch = state.range(2) != 0;
    const kv25::ModuleSpec& spec = kv25::analogBankModule;
    std::vector<std::unique_ptr<kvhost::RealtimeModule>> banks;
    std::vector<kvhost::RealtimeModule*> group;
    for (int v = 0; v < voices; ++v) {
        std::string error;
        auto m = kvhost::RealtimeModule::create(kv25bench::library(), "BKW Korvel2Plus Analog Bank", kRate, kFrames, &error);
        if (!m) {
            state.SkipWithError(error.c_str());
            return;
        }
        m->setHostConnection("Voice/Active", 1.0f);
        m->queueValue(0, kv25::pinId(spec, "Enhanced"), 1.0f);
        m->queueValue(0, kv25::pinId(spec, "Voice active"), 1.0f);
        m->queueInt(0, kv25::pinId(spec, "Voice ID"), v);
        for (int j = 0; j < 4; ++j) {
            constexpr int kMixed[4] = {1, 0, 3, 2};
            m->queueInt(0, kv25::pinId(spec, "Shape 1") + j, kMixed[j]);
            kv25bench::fillSine(m->buffer(kv25::pinId(spec, "Pitch 1") + j), kFrames, 0.45f + 0.05f * j + 0.01f * v, 0.001f);
            std::fill_n(m->buffer(kMotionBus + j), kFrames, 1.0f);
        }
        std::fill_n(m->buffer(kMotionBus + 11), kFrames, 1.0f);
        std::fill_n(m->buffer(kMotionBus + 6), kFrames, stereo ? 0.3f : 0.0f);
        group.push_back(m.get());
        banks.push_back(std::move(m));
    }
    auto run = [&] { kv25bench::processGroup(group, kFrames, batch); };
    for (int i = 0; i < 20; ++i) run();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(group[0]->buffer(kv25::pinId(spec, "OSC 1 L")));
    }
    state.counters["per_sample_per_voice"] = benchmark::Counter(static_cast<double>(kFrames) * voices,
                                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalogBankVoices)->ArgsProduct({{1, 4, 8}, {0, 1}, {0, 1}})->ArgNames({"voices", "stereo", "batch"});

}  // namespace
