// The instrument's slow modulation source: LFO, smoothed random, wheel and aftertouch routed onto twelve buses.
#pragma once

#include <cstdint>

#include "audio/MotionBuses.h"
#include "dsp/Midi2ToMidi1Converter.h"
#include "parameters/ParameterBlock.h"
#include "gmpi/MpBase2.h"

class PlusMotion final : public gmpi::MpBase2 {
public:
    static constexpr int kBusCount = kv25::kMotionBusCount;
    static constexpr int kRouteCount = 4;
    static constexpr int kSourceCount = 4;
    static constexpr int kDestinationCount = 8;

    PlusMotion();

    void receiveMidi(int pinId, const unsigned char* bytes, int size) override;
    void updatePins() override;
    void renderBlock(int count) noexcept;
    // Several motion modules' blocks side by side, each as its renderBlock would give it.
    static void renderTogether(gmpi::MpBase2* const* instances, int count, int frames) noexcept;

    // Converter callback: a MIDI 1.0 note-on with a velocity restarts LFO and random unless free-running.
    void restartOnNoteOn(kv25::MidiView message, int timestamp) noexcept;

private:
    // Per-block controls of the LFO and random generator.
    struct StepControls {
        double lfoIncrement;     // cycles per sample
        double randomIncrement;  // intervals per sample
        double secondsPerSample;
        double slew;             // 0..1
        double fadeTime;         // seconds
        double phaseCycles;      // start phase in cycles
        bool sine;
    };
    struct StepResult {
        double lfo;
        double random;
    };
    // What a restart resets; copied into a local for the length of a block.
    struct LfoRandomState {
        double lfoPhase;     // cycles, 0..1
        double randomPhase;  // intervals, 0..1
        double randomPrevious;
        double randomTarget;
        double fadeInTime;   // seconds since the last restart
        uint32_t generator;
    };

    // Everything a block reads from its parameters and pins, once.
    struct BlockControls {
        double fadeTarget;
        double smoothing;  // per-sample coefficient of the enable fade and the amount
        StepControls step;
        double amountTarget, wheelDepth, aftertouchDepth, lfoDepth, randomDepth;
        double blendX, blendY, blendDepth, blendCoefficient;
        double trim;  // dB
        int routeSource[kRouteCount];
        int routeDestination[kRouteCount];
        double routeAmount[kRouteCount];
    };

    BlockControls readControls(double sampleRate) const noexcept;
    static void routeStep(const BlockControls& c, const StepResult& lr, double wheel, double aftertouch,
                          double amount, double (&destination)[kDestinationCount]) noexcept;
    // The four level buses of the last blend position and depth (by bits): a settled blend repeats them.
    struct LevelCache {
        uint64_t x = ~0ull, y = ~0ull, depth = ~0ull;  // no double has these bits from the blend
        float level[4] = {};
    };
    static void blendStep(const BlockControls& c, const double (&destination)[kDestinationCount], double fade,
                          double& x, double& y, LevelCache& cache, float* const* out, int i) noexcept;

    // Set at construction and by every restart.
    static LfoRandomState restartState() noexcept;
    // One step's LFO phase to shape (cycles), its fade-in gain, and the random value.
    struct StepPhases {
        double p;
        double gain;
        double random;
    };
    static StepPhases stepPhases(LfoRandomState& s, const StepControls& c) noexcept;
    static double triangleOf(double p) noexcept;

    // One block's controls, pins and running state, read at its start and written back at its end.
    struct Block {
        BlockControls c;
        const float* wheel;
        const float* aftertouch;
        float* out[kBusCount];
        LfoRandomState lfoRandom;
        double fade, amount, x, y;
    };
    Block beginBlock() noexcept;
    void endBlock(const Block& b) noexcept;
    static void runAlone(Block& b, int count) noexcept;
    // Two to Lanes blocks of one route layout in the lanes of one vector; the LFO and random step stays per block.
    // One body, built for the baseline and for AVX2 at four lanes and for AVX-512 at eight (the same operations, so
    // the same bits).
    template <int Lanes>
    static void runLanes(Block* const* blocks, int n, int count) noexcept;
    static void runLanesSse2(Block* const* blocks, int n, int count) noexcept;
    static void runLanesAvx2(Block* const* blocks, int n, int count) noexcept;
    static void runLanesAvx512(Block* const* blocks, int n, int count) noexcept;
    static bool sameRoutes(const BlockControls& a, const BlockControls& b) noexcept;

    gmpi::AudioOutPin bus_[kBusCount];
    gmpi::MidiInPin midi_;
    gmpi::AudioInPin modWheel_;
    gmpi::AudioInPin aftertouch_;
    gmpi::FloatInPin tempo_{120.0f};
    gmpi::FloatInPin enhanced_;
    kv25::ParameterBlock parameters_;

    LfoRandomState lfoRandom_;
    double x_ = 0.5;
    double y_ = 0.5;
    double enableFade_ = 0.0;   // 0..1

    kv25::Midi2ToMidi1Converter converter_;
};
