// Motion: the enable fade, XY blend, routes, LFO and random timing, note-on restarts and NaN robustness.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr const char* kMotion = "BKW Korvel2Plus Motion";
// The tests read the twelve outputs by number: 0 to 3 are the blend levels, 4 to 9 the lanes, 10
// the enable fade and 11 the output trim as a linear gain. Expected values throughout are written
// against this order.
constexpr int kBuses = 12;
constexpr int kMidiPin = kv25::pinId(kv25::motionModule, "MIDI");
constexpr int kWheelPin = kv25::pinId(kv25::motionModule, "Mod wheel");
constexpr int kAftertouchPin = kv25::pinId(kv25::motionModule, "Aftertouch");
constexpr int kTempoPin = kv25::pinId(kv25::motionModule, "Tempo");
constexpr int kEnhancedPin = kv25::pinId(kv25::motionModule, "Enhanced");

// Parameters.
constexpr int kEnable = kv25::parameterId("MOTION ENABLE");
constexpr int kBlendX = kv25::parameterId("BLEND X");
constexpr int kBlendY = kv25::parameterId("BLEND Y");
constexpr int kBlendSmoothing = kv25::parameterId("BLEND SMOOTHING");
constexpr int kBlendDepth = kv25::parameterId("BLEND DEPTH");
constexpr int kLfoShape = kv25::parameterId("SLOW LFO SHAPE");
constexpr int kLfoPeriod = kv25::parameterId("SLOW LFO PERIOD");
constexpr int kLfoFade = kv25::parameterId("SLOW LFO FADE");
constexpr int kLfoDepth = kv25::parameterId("SLOW LFO DEPTH");
constexpr int kLfoPhase = kv25::parameterId("SLOW LFO PHASE");
constexpr int kRandomInterval = kv25::parameterId("RANDOM INTERVAL");
constexpr int kRandomSlew = kv25::parameterId("RANDOM SLEW");
constexpr int kRandomDepth = kv25::parameterId("RANDOM DEPTH");
constexpr int kFreeRun = kv25::parameterId("MOTION FREE RUN");
constexpr int kTempoSync = kv25::parameterId("MOTION TEMPO SYNC");
constexpr int kAmount = kv25::parameterId("MOTION AMOUNT");
constexpr int kWheelDepth = kv25::parameterId("MOTION WHEEL DEPTH");
constexpr int kAftertouchDepth = kv25::parameterId("MOTION AFTERTOUCH");
constexpr int kOutputTrim = kv25::parameterId("MOTION OUTPUT TRIM");
// Route ids are worked out, not looked up, for the later routes: each route takes three ids, so
// route 2 has its source at the id of route 0 plus 6. This holds only while the table keeps the
// same parameter of successive routes exactly three ids apart.
constexpr int routeSource(int r) { return kv25::parameterId("MOTION 1 SOURCE") + 3 * r; }
constexpr int routeDestination(int r) { return kv25::parameterId("MOTION 1 DESTINATION") + 3 * r; }
constexpr int routeAmount(int r) { return kv25::parameterId("MOTION 1 AMOUNT") + 3 * r; }

// Sources and destinations as the routes number them.
constexpr float kLfo = 0, kRandom = 1, kWheel = 2, kAftertouch = 3;
// Destinations 0 and 1 move the blend position instead of a lane, so a route to them shows up on
// buses 0 to 3.
constexpr float kToX = 0, kToY = 1;
// Lanes come after X and Y in the destination numbering, so k runs from 0 to 5: lane(0) is
// destination 2 and lane(5) is destination 7, heard on bus 9.
constexpr float lane(int k) { return static_cast<float>(2 + k); }  // lane k drives bus 4 + k

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// What one call of run() produced. The buses have equal length and index 0 is the first sample of
// that call, not of the module's life. last() needs a run of at least one sample, since back() on
// an empty vector is undefined.
struct Recording {
    std::array<std::vector<float>, kBuses> bus;
    float at(int k, size_t i) const { return bus[k][i]; }
    float last(int k) const { return bus[k].back(); }
};

// One motion module at a rate, with its wheel and aftertouch inputs driven per sample.
class MotionRig {
public:
    // The block size passed to the module is also the most frames run() hands to process() at
    // once, so the two must stay the same number.
    explicit MotionRig(float rate = 48000.0f, int block = 256) : block_(block), m_(createModule(kMotion, rate, block)) {}

    // Applied at the start of the next run.
    MotionRig& set(int parameter, float value) {
        m_->setParameter(0, parameter, value);
        return *this;
    }
    MotionRig& pin(int pinId, float value) {
        m_->setFloat(0, pinId, value);
        return *this;
    }
    // Enhanced and MOTION ENABLE on; LFO fade-in off; all routes silent; macro m = 1 (amount 100, depths 0).
    MotionRig& quiet() {
        // Call this before a test's own settings, because a later set() or pin() replaces an
        // earlier one. The macro does not jump to 1: the amount glides from its default with a 12
        // ms time constant, so lanes need several time constants before they can be compared with
        // final values.
        pin(kEnhancedPin, 1.0f).set(kEnable, 1.0f).set(kLfoFade, 0.0f);
        set(kAmount, 100.0f).set(kWheelDepth, 0.0f).set(kAftertouchDepth, 0.0f);
        // Parking every route on lane 5 with amount 0 keeps the default routes out of the results;
        // a test then switches on only the routes it wants.
        for (int r = 0; r < 4; ++r) route(r, kLfo, lane(5), 0.0f);
        return *this;
    }
    // The amount is in percent and may be negative: 100 passes the source at full level, -40
    // passes it inverted at 0.4.
    MotionRig& route(int r, float source, float destination, float amount) {
        return set(routeSource(r), source).set(routeDestination(r), destination).set(routeAmount(r), amount);
    }
    // The frame counts from the start of the next run, so it has to lie within that run's first
    // block.
    void midiAt(int frame, std::vector<uint8_t> bytes) { midi_.push_back({frame, std::move(bytes)}); }

    // Both functions are given the module's running sample time, which carries on from one run to
    // the next. Two rigs therefore see the same input only if they have run the same number of
    // samples.
    std::function<float(int64_t)> wheel = [](int64_t) { return 0.0f; };
    std::function<float(int64_t)> aftertouch = [](int64_t) { return 0.0f; };

    // Runs n samples; MIDI queued with midiAt goes to the first block, at its frame.
    Recording run(int64_t n) {
        Recording rec;
        for (auto& b : rec.bus) b.reserve(static_cast<size_t>(n));
        while (n > 0) {
            // The last block is cut short when n is not a multiple of the block size, so exactly n
            // samples are recorded.
            const int frames = static_cast<int>(std::min<int64_t>(n, block_));
            for (const auto& [frame, bytes] : midi_) m_->sendMidi(frame, kMidiPin, bytes);
            // Clearing after the first block stops the same messages from being sent again in
            // every later block and in later runs.
            midi_.clear();
            for (int i = 0; i < frames; ++i) {
                // The inputs must be filled before process() reads them, with time() still
                // standing at the start of this block.
                m_->input(kWheelPin)[i] = wheel(m_->time() + i);
                m_->input(kAftertouchPin)[i] = aftertouch(m_->time() + i);
            }
            m_->process(frames);
            // Outputs are copied out after each block, before the next process() call can write to
            // the same buffers.
            for (int k = 0; k < kBuses; ++k) rec.bus[k].insert(rec.bus[k].end(), m_->output(k), m_->output(k) + frames);
            n -= frames;
        }
        return rec;
    }

    kvhost::AudioModule& module() { return *m_; }

private:
    int block_;
    std::unique_ptr<kvhost::AudioModule> m_;
    // Pairs of frame and raw message bytes, waiting for the next run.
    std::vector<std::pair<int, std::vector<uint8_t>>> midi_;
};

// Compares exactly, on the final sample only. A fade that merely gets close to 0 fails here, so
// callers must run long enough for it to settle completely.
void expectNeutral(const Recording& r) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.last(k), 1.0f) << "blend bus " << k;
    for (int k = 4; k <= 10; ++k) EXPECT_EQ(r.last(k), 0.0f) << "bus " << k;
    EXPECT_EQ(r.last(11), 1.0f) << "trim gain";
}

TEST(Motion, RegistersTheManifestPins) {
    MotionRig rig;
    const auto pins = rig.module().registeredPins();
    const auto& decl = rig.module().declaration();
    // The sizes are asserted before the loop because the loop goes only from registered to
    // declared pins. With equal counts and distinct ids, finding each registered pin also means
    // that no declared pin is left over.
    ASSERT_EQ(pins.size(), 48u);
    ASSERT_EQ(decl.audioPins.size(), 48u);
    for (const auto& pin : pins) {
        const kvhost::PinDecl* d = decl.audioPin(pin.id);
        // This has to be an ASSERT, as the checks below dereference d.
        ASSERT_NE(d, nullptr) << pin.id;
        EXPECT_EQ(pin.direction == gmpi::PinDirection::Out, d->out) << d->name;
        EXPECT_EQ(pin.audioRate != 0, d->audioRate) << d->name;
        // Only MIDI against non-MIDI is compared; a mix-up between two other data types would pass
        // this line.
        EXPECT_EQ(pin.datatype == gmpi::PinDatatype::Midi, d->datatype == "midi") << d->name;
    }
}

// Checked twice, first with the Enhanced pin untouched and then with it at 1, so that constant
// neutral outputs are not taken as a reason to stop streaming or to let the module sleep.
TEST(Motion, EveryBusStreamsAndTheModuleNeverSleeps) {
    MotionRig rig;
    rig.run(64);
    for (int k = 0; k < kBuses; ++k) EXPECT_TRUE(rig.module().outputStreaming(k)) << k;
    EXPECT_FALSE(rig.module().sleepAllowed());
    rig.pin(kEnhancedPin, 1.0f).run(64);
    for (int k = 0; k < kBuses; ++k) EXPECT_TRUE(rig.module().outputStreaming(k)) << k;
    EXPECT_FALSE(rig.module().sleepAllowed());
}

// The Enhanced pin and the MOTION ENABLE parameter with the state they should lead to together.
struct EnableCase {
    float enhanced;
    float enable;
    bool on;
};

class MotionEnable : public ::testing::TestWithParam<EnableCase> {};

// Bus 10 is the fade itself: 1 - (1 - c)^(n + 1) after n + 1 samples, c = 1 - exp(-1 / (48000 x 0.012)).
TEST_P(MotionEnable, FadesWithTwelveMillisecondsTowardOnOrNeutral) {
    const EnableCase c = GetParam();
    MotionRig rig;
    // quiet() turns both switches on, so the values of the case must come after it. Trim, blend
    // and the wheel lane are all set away from neutral, which makes any of them visible if an off
    // case lets it through.
    rig.quiet().pin(kEnhancedPin, c.enhanced).set(kEnable, c.enable).set(kOutputTrim, -6.0f).set(kBlendDepth, 100.0f);
    rig.set(kBlendX, 100.0f).set(kBlendY, 0.0f).set(kBlendSmoothing, 0.0f);
    rig.wheel = [](int64_t) { return 0.5f; };
    rig.route(0, kWheel, lane(0), 100.0f);
    const Recording r = rig.run(48000);
    if (!c.on) {
        // In the off cases the fade has to be exactly 0 from the first sample, not just at the
        // end.
        for (size_t i = 0; i < r.bus[10].size(); ++i) ASSERT_EQ(r.at(10, i), 0.0f) << i;
        expectNeutral(r);
        return;
    }
    const double c12 = 1.0 - std::exp(-1.0 / (48000.0 * 0.012));
    // Index 575 is the 576th sample, and 48000 x 0.012 = 576 is one time constant, so the fade
    // stands at 1 - 1/e, about 0.632.
    EXPECT_NEAR(r.at(10, 575), 1.0 - std::pow(1.0 - c12, 576.0), 1e-6);
    EXPECT_NEAR(r.at(10, 575), 1.0 - std::exp(-1.0), 1e-3) << "one time constant";
    // One second is about 83 time constants, and by then the fade must have arrived at exactly 1.
    EXPECT_EQ(r.last(10), 1.0f);
    EXPECT_NEAR(r.last(1), 2.0f, 1e-6) << "corner X=1, Y=0 at depth 100";
    EXPECT_NEAR(r.last(0), 0.0f, 1e-6);
    EXPECT_NEAR(r.last(4), 0.5f, 1e-6) << "wheel lane";
    // Decibels become a gain by 10^(dB / 20), so -6 dB is 10^-0.3, about 0.501.
    EXPECT_NEAR(r.last(11), std::pow(10.0, -0.3), 1e-6) << "-6 dB trim";
    EXPECT_NEAR(r.last(11), 0.501, 1e-3);
}

// Both switches must be above 0.5 to count as on: 0.5 is off and 0.51 is on. NaN on either one
// reads as off.
INSTANTIATE_TEST_SUITE_P(Switches, MotionEnable,
                         ::testing::Values(EnableCase{0.0f, 0.0f, false}, EnableCase{1.0f, 0.0f, false},
                                           EnableCase{0.0f, 1.0f, false}, EnableCase{0.5f, 1.0f, false},
                                           EnableCase{1.0f, 0.5f, false}, EnableCase{kNaN, 1.0f, false},
                                           EnableCase{1.0f, kNaN, false}, EnableCase{0.51f, 0.51f, true},
                                           EnableCase{1.0f, 1.0f, true}));

TEST(Motion, SwitchingOffFadesToNeutralWhileTheLfoRunsOn) {
    // Two modules in step; one is switched off for a while and back on. Its LFO must not have paused.
    MotionRig steady, toggled;
    // Both rigs get the same settings and the same first 4800 samples, so any later difference
    // comes from the switch alone.
    for (MotionRig* rig : {&steady, &toggled}) {
        rig->quiet().set(kOutputTrim, -6.0f).set(kBlendDepth, 100.0f).set(kBlendX, 0.0f).set(kBlendY, 100.0f);
        rig->set(kBlendSmoothing, 0.0f);
        rig->set(kLfoDepth, 100.0f).set(kLfoPeriod, 2.0f).route(0, kLfo, lane(1), 100.0f);
        rig->run(4800);
    }
    // The steady rig runs as many samples as the toggled one spends switched off, so that their
    // clocks agree again before the final comparison.
    steady.run(96000);
    toggled.set(kEnable, 0.0f);
    const Recording off = toggled.run(96000);
    expectNeutral(off);
    toggled.set(kEnable, 1.0f);
    const Recording a = steady.run(48000);
    const Recording b = toggled.run(48000);
    EXPECT_NEAR(b.last(5), a.last(5), 1e-6) << "the LFO lane agrees once the fade is back";
    // At a corner one weight is 1 and the others 0, so the norm is sqrt(4 x 1) = 2 and the level
    // at full depth is 4 x 1 / 2 = 2.
    EXPECT_NEAR(b.last(2), 2.0f, 1e-6) << "corner X=0, Y=1";
}

// Blend position and depth in percent, with the expected levels of buses 0 to 3. Their weights are
// (1-x)(1-y), x(1-y), (1-x)y and xy in that order.
struct BlendCase {
    float x, y, depth;
    std::array<float, 4> buses;
};

class MotionBlend : public ::testing::TestWithParam<BlendCase> {};

TEST_P(MotionBlend, BilinearWeightsNormalisedToEqualPower) {
    const BlendCase c = GetParam();
    MotionRig rig;
    rig.quiet().set(kBlendX, c.x).set(kBlendY, c.y).set(kBlendDepth, c.depth).set(kBlendSmoothing, 0.0f);
    const Recording r = rig.run(48000);
    // Each weight is 0.25 at the centre and the norm is 1, so the level is 1 - d + 4d x 0.25 = 1
    // at any depth d. That is why these cases can demand exactly 1 on every sample.
    const bool centre = c.x == 50.0f && c.y == 50.0f;
    for (int k = 0; k < 4; ++k) {
        if (centre) {
            // At the centre the blend never leaves 1, not even while the fade rises.
            for (size_t i = 0; i < r.bus[k].size(); ++i) ASSERT_EQ(r.at(k, i), 1.0f) << k << " at " << i;
        } else {
            EXPECT_NEAR(r.last(k), c.buses[k], 1e-6) << "bus " << k;
        }
    }
}

// For X = Y = 0 at depth 40, bus 0 gets 0.6 + 0.4 x 2 = 1.4 and the others 0.6. Positions outside
// 0 to 100 clamp, so -30 and 250 act as X = 0, Y = 1 and bus 2 takes the full 2.
INSTANTIATE_TEST_SUITE_P(Corners, MotionBlend,
                         ::testing::Values(BlendCase{50, 50, 0, {1, 1, 1, 1}}, BlendCase{50, 50, 37, {1, 1, 1, 1}},
                                           BlendCase{50, 50, 100, {1, 1, 1, 1}},
                                           BlendCase{0, 0, 40, {1.4f, 0.6f, 0.6f, 0.6f}},
                                           BlendCase{100, 0, 40, {0.6f, 1.4f, 0.6f, 0.6f}},
                                           BlendCase{0, 100, 40, {0.6f, 0.6f, 1.4f, 0.6f}},
                                           BlendCase{100, 100, 100, {0, 0, 0, 2}},
                                           BlendCase{-30, 250, 100, {0, 0, 2, 0}},
                                           // X = 1, Y = 0.5: weights 0, .5, 0, .5, norm sqrt(2); 1 - d + 4d(.5)/sqrt 2
                                           BlendCase{100, 50, 50, {0.5f, 1.2071068f, 0.5f, 1.2071068f}},
                                           // A depth of 1e-4 still moves every level off 1.
                                           BlendCase{100, 0, 0.01f, {0.9999f, 1.0001f, 0.9999f, 0.9999f}}));

TEST(Motion, BlendSmoothingTimeConstantSpansTenMillisecondsToOnePointTwoSeconds) {
    // The time constant is 0.01 s plus 0.012 s per unit of smoothing: 0 gives 0.01 s and 100 gives
    // 1.21 s. NaN is read as the default, whose 0.97 s corresponds to a smoothing of 80.
    for (const auto& [smoothing, seconds] : {std::pair{0.0f, 0.01}, std::pair{100.0f, 1.21}, std::pair{kNaN, 0.97}}) {
        MotionRig rig;
        rig.quiet().set(kBlendSmoothing, smoothing).set(kBlendDepth, 100.0f).set(kBlendX, 100.0f).set(kBlendY, 0.0f);
        // The run lasts about one time constant, so X should end near 1 - 0.5 / e = 0.816. The
        // formulas below use the truncated n, so the rounding here adds no error.
        const int64_t n = static_cast<int64_t>(seconds * 48000.0);
        const Recording r = rig.run(n);
        // After n samples X (Y) has moved from 0.5 toward 1 (0) by 1 - e^(-n / (T fs)); the depth is the enable fade.
        const double e = std::exp(-static_cast<double>(n) / (seconds * 48000.0));
        const double x = 1.0 - 0.5 * e, y = 0.5 * e;
        // The depth follows the enable fade, which matters in the shortest case: after 480 samples
        // it is only 1 - e^(-480 / 576), about 0.565. In the longer cases it is practically 1.
        const double d = 1.0 - std::pow(std::exp(-1.0 / (48000.0 * 0.012)), static_cast<double>(n));
        const double w[4] = {(1 - x) * (1 - y), x * (1 - y), (1 - x) * y, x * y};
        const double norm = std::sqrt(4.0 * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3]));
        const double expected = (1.0 - d) + 4.0 * d * w[1] / norm;
        EXPECT_NEAR(r.at(1, static_cast<size_t>(n - 1)), expected, 1e-5) << "smoothing " << smoothing;
    }
}

// The period is in seconds, or in beats when sync is on; seconds is the length the LFO should
// really have.
struct PeriodCase {
    float period;
    float sync;
    float bpm;
    double seconds;
};

class MotionLfoPeriod : public ::testing::TestWithParam<PeriodCase> {};

// The LFO starts at phase 0 at construction, so its first rising zero crossing is one period in.
TEST_P(MotionLfoPeriod, ClampedToTwoToOneHundredTwentySecondsAndCountedInBeatsWithSync) {
    const PeriodCase c = GetParam();
    constexpr double rate = 2000.0;
    MotionRig rig(static_cast<float>(rate), 1024);
    rig.quiet().set(kLfoPeriod, c.period).set(kTempoSync, c.sync).pin(kTempoPin, c.bpm).set(kLfoDepth, 100.0f);
    rig.route(0, kLfo, lane(0), 100.0f);
    // The extra 100 samples make sure that the crossing falls inside the recording.
    const Recording r = rig.run(static_cast<int64_t>(c.seconds * rate) + 100);
    int64_t crossing = -1;
    // Sample i has phase (i + 1) / N, so the crossing is expected at N - 1, which is 3999 for a 2
    // s period at 2000 Hz. The lane is also scaled by the enable fade, but a positive factor does
    // not move a zero. If no crossing is found, -1 remains and the check below fails.
    for (size_t i = 100; i < r.bus[4].size() && crossing < 0; ++i)
        if (r.at(4, i - 1) < 0.0f && r.at(4, i) >= 0.0f) crossing = static_cast<int64_t>(i);
    EXPECT_NEAR(static_cast<double>(crossing), c.seconds * rate - 1.0, 1.0);
}

// With sync on the period is beats x 60 / BPM, so 8 beats at 120 BPM last 4 s. The tempo is
// clamped to 20 to 400 BPM first and the resulting time to 2 to 120 s afterwards: 1 beat at 60 BPM
// would be 1 s and is raised to 2 s.
INSTANTIATE_TEST_SUITE_P(Periods, MotionLfoPeriod,
                         ::testing::Values(PeriodCase{0.5f, 0, 120, 2.0}, PeriodCase{500.0f, 0, 120, 120.0},
                                           PeriodCase{24.0f, 0, 120, 24.0}, PeriodCase{8.0f, 1, 120, 4.0},
                                           PeriodCase{8.0f, 1, 60, 8.0}, PeriodCase{1.0f, 1, 60, 2.0},
                                           PeriodCase{8.0f, 1, 5, 24.0},     // tempo clamped to 20 BPM
                                           PeriodCase{8.0f, 1, 1000, 2.0},   // 400 BPM: 1.2 s, raised to 2
                                           PeriodCase{40.0f, 1, 1000, 6.0},  // 400 BPM: 6 s, not the 2.4 s of 1000
                                           PeriodCase{kNaN, 0, 120, 24.0},   // the default period
                                           PeriodCase{8.0f, 0.5f, 120, 8.0},   // sync needs more than 0.5
                                           PeriodCase{8.0f, 0.501f, 120, 4.0}));

struct ShapeCase {
    float shape;
    float phaseDegrees;
    float atQuarter;  // LFO value a quarter period in
};

class MotionLfoShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MotionLfoShape, SineAtShapeZeroElseTriangle) {
    const ShapeCase c = GetParam();
    constexpr double rate = 2000.0;
    MotionRig rig(static_cast<float>(rate), 1000);
    // A 4 s period at 2000 Hz is 8000 samples, so index 1999, the 2000th sample, has a phase of
    // exactly one quarter.
    rig.quiet().set(kLfoShape, c.shape).set(kLfoPhase, c.phaseDegrees).set(kLfoPeriod, 4.0f).set(kLfoDepth, 100.0f);
    rig.route(0, kLfo, lane(0), 100.0f);
    const Recording r = rig.run(2000);
    EXPECT_NEAR(r.at(4, 1999), c.atQuarter, 1e-6);
}

// The shape is truncated toward zero, so 0.9 and -0.9 are still the sine while 1, 2, -1 and even
// 3e9 give the triangle. NaN reads as the default, the sine. The triangle starts at -1, crosses 0
// at a quarter and peaks at half a period, hence 1 with a 90 degree offset and -1 with 270.
INSTANTIATE_TEST_SUITE_P(Shapes, MotionLfoShape,
                         ::testing::Values(ShapeCase{0, 0, 1}, ShapeCase{0.9f, 0, 1}, ShapeCase{-0.9f, 0, 1},
                                           ShapeCase{1, 0, 0}, ShapeCase{2, 0, 0}, ShapeCase{-1, 0, 0},
                                           ShapeCase{0, 90, 0}, ShapeCase{1, 90, 1}, ShapeCase{1, 270, -1},
                                           ShapeCase{3e9f, 0, 0}, ShapeCase{kNaN, 0, 1}));

// The sine LFO on a lane, sample by sample, against the maths library's sine of the same phase: within a few
// float steps over three seconds (the vector sine it takes is within one unit in the last place of the library's).
TEST(Motion, SineLfoFollowsTheLibrarySineWithinAFewFloatSteps) {
    constexpr double rate = 2000.0, period = 2.0, degrees = 37.0;
    MotionRig rig(static_cast<float>(rate), 256);
    rig.quiet().set(kLfoShape, 0.0f).set(kLfoPhase, static_cast<float>(degrees)).set(kLfoPeriod, static_cast<float>(period));
    rig.set(kLfoDepth, 100.0f).route(0, kLfo, lane(0), 100.0f);
    const Recording r = rig.run(6000);
    double phase = 0.0, worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < r.bus[4].size(); ++i) {
        // The phase moves on before the sample is compared, because the module's first sample
        // already stands one step into the period.
        phase += 1.0 / (rate * period);
        if (phase >= 1.0) phase -= 1.0;
        // Skipping comes after the phase step, so the model keeps in time with the module. At 2000
        // Hz the fade's time constant is 24 samples, and after 1000 of them what is left of it is
        // far below float precision.
        if (i < 1000) continue;  // past the enable fade
        const double want = std::sin(2.0 * M_PI * (degrees / 360.0 + phase));
        worst = std::max(worst, std::fabs(static_cast<double>(r.at(4, i)) - want));
        peak = std::max(peak, std::fabs(static_cast<double>(r.at(4, i))));
    }
    EXPECT_NEAR(peak, 1.0, 1e-6);
    // Float steps just below 1 are about 6e-8, so this limit allows about four of them.
    EXPECT_LE(worst, 2.5e-7);
}

TEST(Motion, LfoFadeInReachesFullDepthAfterTheFadeTime) {
    constexpr double rate = 2000.0;
    // The fade-in is linear over its time: with 4 s the four peaks reach 0.125, 0.625, 1 and 1. A
    // time of zero or less gives full depth at once.
    for (const float fadeTime : {0.0f, 4.0f, -1.0f}) {
        MotionRig rig(static_cast<float>(rate), 1000);
        rig.quiet().set(kLfoFade, fadeTime).set(kLfoPeriod, 2.0f).set(kLfoDepth, 100.0f).route(0, kLfo, lane(0), 100.0f);
        // Seven seconds take in the last peak, at 6.5 s.
        const Recording r = rig.run(static_cast<int64_t>(7 * rate));
        // Peaks of the 2 s sine at 0.5, 2.5, 4.5 and 6.5 s.
        for (const double t : {0.5, 2.5, 4.5, 6.5}) {
            const double gain = fadeTime > 0.0f ? std::min(t / fadeTime, 1.0) : 1.0;
            EXPECT_NEAR(r.at(4, static_cast<size_t>(t * rate) - 1), gain, 1e-5) << "fade " << fadeTime << " at " << t;
        }
    }
}

// Independent model of the random generator's targets: xorshift32 from its restart seed, top 24 bits to -1..1.
std::vector<double> randomTargets(int n) {
    // The first two targets are given as values and x is the generator state that produces the
    // third. The result therefore has at least two entries even for a smaller n.
    std::vector<double> out{0.5233867168426514, -0.9045736789703369};
    uint32_t x = 0xc36ee07u;
    while (static_cast<int>(out.size()) < n) {
        // These three shifts must keep their order and their 32-bit width to follow the module's
        // sequence. The state has to be nonzero, as xorshift would return 0 forever from 0.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Dropping the low 8 bits leaves 24, and dividing by 2^24 gives 0 up to just under 1,
        // which is stretched to -1 up to just under 1.
        out.push_back(static_cast<float>((x >> 8) / 16777216.0 * 2.0 - 1.0));
    }
    return out;
}

TEST(Motion, RandomMovesBetweenSeededTargetsOncePerIntervalWithSlewShaping) {
    // 1 / (1024 x 4) is a power of two: the random phase sums exactly and wraps exactly every 4096 samples.
    constexpr double rate = 1024.0;
    constexpr double interval = 4.0;
    const auto targets = randomTargets(6);
    for (const float slew : {0.0f, 100.0f, 50.0f}) {
        MotionRig rig(static_cast<float>(rate), 1024);
        rig.quiet().set(kRandomInterval, static_cast<float>(interval)).set(kRandomSlew, slew).set(kRandomDepth, 100.0f);
        rig.route(0, kRandom, lane(1), 100.0f);
        const Recording r = rig.run(static_cast<int64_t>(4 * interval * rate));
        // Starting at the end of the first interval also leaves the enable fade far behind. The
        // loop reads targets up to index 4, so randomTargets must supply at least five.
        for (int k = 1; k < 4; ++k) {
            // Sample index i has random phase (i + 1) / 4096; at i = 4096 k - 1 the k-th interval ends: phase 0,
            // the value is the target just reached.
            const size_t end = static_cast<size_t>(k * interval * rate) - 1;
            EXPECT_NEAR(r.at(5, end), targets[static_cast<size_t>(k)], 1e-6) << "slew " << slew << " interval " << k;
            const size_t mid = end + static_cast<size_t>(interval * rate / 2);
            const double t = 0.5;
            // Slew mixes a straight line with the curve 3t^2 - 2t^3. Both pass through 0.5 in the
            // middle, so this point cannot tell slew settings apart; the quarter point below does
            // that.
            const double shaped = t + ((3.0 - 2.0 * t) * t * t - t) * slew * 0.01;  // 0.5 at any slew
            const double a = targets[static_cast<size_t>(k)], b = targets[static_cast<size_t>(k) + 1];
            EXPECT_NEAR(r.at(5, mid), a + (b - a) * shaped, 1e-6) << "slew " << slew << " middle of " << k + 1;
            const size_t quarter = end + static_cast<size_t>(interval * rate / 4);
            // A quarter of the way in, the curve gives 2.5 x 0.0625 = 0.15625 where the line gives
            // 0.25, so slew 0, 50 and 100 expect 0.25, 0.203 and 0.156.
            const double q = 0.25 + ((3.0 - 0.5) * 0.0625 - 0.25) * slew * 0.01;
            EXPECT_NEAR(r.at(5, quarter), a + (b - a) * q, 1e-6) << "slew " << slew << " quarter of " << k + 1;
        }
    }
}

// One full setup of the four routes with constant wheel and aftertouch. The macro is amount +
// wheelDepth x wheel + aftertouchDepth x aftertouch, divided by 100 and clamped to 0 to 1.
struct RouteCase {
    const char* name;
    std::array<std::array<float, 3>, 4> routes;  // source, destination, amount
    float amount, wheelDepth, aftertouchDepth;  // macro inputs
    float wheel, aftertouch;
    std::array<float, 6> lanes;    // buses 4..9
    std::array<float, 4> blend;    // buses 0..3 at blend depth 100 from X = Y = 0
};

class MotionRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(MotionRoutes, AddSourcesTimesAmountTimesMacroIntoDestinations) {
    const RouteCase c = GetParam();
    MotionRig rig;
    rig.quiet().set(kBlendX, 0.0f).set(kBlendY, 0.0f).set(kBlendDepth, 100.0f).set(kBlendSmoothing, 0.0f);
    // With both depths at 0 the LFO and random sources deliver nothing, so the lanes depend only
    // on the two constant inputs and can be compared with fixed numbers.
    rig.set(kLfoDepth, 0.0f).set(kRandomDepth, 0.0f);
    rig.set(kAmount, c.amount).set(kWheelDepth, c.wheelDepth).set(kAftertouchDepth, c.aftertouchDepth);
    for (int r = 0; r < 4; ++r) rig.route(r, c.routes[r][0], c.routes[r][1], c.routes[r][2]);
    rig.wheel = [w = c.wheel](int64_t) { return w; };
    rig.aftertouch = [a = c.aftertouch](int64_t) { return a; };
    const Recording rec = rig.run(48000);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(rec.last(4 + k), c.lanes[k], 1e-6) << c.name << ": bus " << 4 + k;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(rec.last(k), c.blend[k], 1e-6) << c.name << ": bus " << k;
}

// An unused route: the LFO to the last lane with amount 0, the same as quiet() sets.
constexpr std::array<float, 3> off{0, 7, 0};
// The levels when no route moves X or Y away from 0: the whole weight sits on bus 0.
constexpr std::array<float, 4> cornerX0Y0{2, 0, 0, 0};

// Contributions are summed before the lane is clamped to -1 to 1. In the case where the depths
// add, the macro is 0.5 x 0.8 + 0.25 x 0.4 = 0.5 and the lane 0.8 x 0.5 = 0.4. In the case of
// non-finite indices the NaN source becomes the silent LFO, while the three wheel routes all land
// on destination 0 and push X to 3 x 0.25 = 0.75.
INSTANTIATE_TEST_SUITE_P(
    Table, MotionRoutes,
    ::testing::Values(
        RouteCase{"two routes on one lane add", {{{kWheel, 2, 30}, {kAftertouch, 2, 20}, off, off}}, 100, 0, 0, 0.5f,
                  0.25f, {0.2f, 0, 0, 0, 0, 0}, cornerX0Y0},
        RouteCase{"a sum of 3 clamps to 1", {{{kWheel, 5, 100}, {kWheel, 5, 100}, {kWheel, 5, 100}, off}}, 100, 0, 0, 1,
                  0, {0, 0, 0, 1, 0, 0}, cornerX0Y0},
        RouteCase{"negative amounts clamp to -1", {{{kWheel, 3, -150}, {kWheel, 4, -40}, off, off}}, 100, 0, 0, 1, 0,
                  {0, -1, -0.4f, 0, 0, 0}, cornerX0Y0},
        RouteCase{"destination 9.9 is the last lane", {{{kWheel, 9.9f, 50}, off, off, off}}, 100, 0, 0, 1, 0,
                  {0, 0, 0, 0, 0, 0.5f}, cornerX0Y0},
        RouteCase{"a negative destination is X", {{{kWheel, -0.5f, 100}, {kWheel, -3, 100}, off, off}}, 100, 0, 0, 1, 0,
                  {0, 0, 0, 0, 0, 0}, {0, 2, 0, 0}},
        RouteCase{"destination 1 is Y", {{{kWheel, 1.9f, 100}, off, off, off}}, 100, 0, 0, 1, 0, {0, 0, 0, 0, 0, 0},
                  {0, 0, 2, 0}},
        RouteCase{"X and Y together", {{{kWheel, kToX, 100}, {kAftertouch, kToY, 100}, off, off}}, 100, 0, 0, 1, 1,
                  {0, 0, 0, 0, 0, 0}, {0, 0, 0, 2}},
        RouteCase{"sources truncate toward zero and clamp", {{{3.7f, 2, 100}, {7, 3, 100}, {2.99f, 4, 100}, off}}, 100, 0,
                  0, 0.25f, 0.5f, {0.5f, 0.5f, 0.25f, 0, 0, 0}, cornerX0Y0},
        RouteCase{"a source below 0 is the LFO, silent at depth 0", {{{-2, 2, 100}, off, off, off}}, 100, 0, 0, 1, 1,
                  {0, 0, 0, 0, 0, 0}, cornerX0Y0},
        RouteCase{"non-finite and unrepresentable indices give 0",
                  {{{kNaN, 2, 100}, {kWheel, kNaN, 100}, {kWheel, 3e9f, 100}, {kWheel, kInf, 100}}}, 100, 0, 0, 0.25f,
                  0, {0, 0, 0, 0, 0, 0}, {0.6324555f, 1.8973666f, 0, 0}},  // X = 0.75: 4 (.25, .75) / sqrt(2.5)
        RouteCase{"macro: amount 50 halves every route", {{{kWheel, 2, 100}, {kAftertouch, 7, 100}, off, off}}, 50, 0,
                  0, 0.8f, 0.6f, {0.4f, 0, 0, 0, 0, 0.3f}, cornerX0Y0},
        RouteCase{"macro: wheel and aftertouch depths add", {{{kWheel, 2, 100}, off, off, off}}, 0, 50, 25, 0.8f, 0.4f,
                  {0.8f * (0.4f + 0.1f), 0, 0, 0, 0, 0}, cornerX0Y0},
        RouteCase{"macro clamps to 1", {{{kWheel, 2, 100}, off, off, off}}, 60, 65, 20, 1, 1, {1, 0, 0, 0, 0, 0},
                  cornerX0Y0},
        RouteCase{"macro clamps to 0", {{{kWheel, 2, 100}, off, off, off}}, 0, -100, 0, 1, 0, {0, 0, 0, 0, 0, 0},
                  cornerX0Y0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so everything
        // else becomes an underscore. Two case names must still differ after that, as duplicates
        // are rejected.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Constructed rig, run for a while so the LFO sits near its peak, then one message at frame 10.
struct MidiCase {
    const char* name;
    std::vector<uint8_t> bytes;
    float freeRun;
    bool restarts;
};

class MotionMidi : public ::testing::TestWithParam<MidiCase> {};

TEST_P(MotionMidi, NoteOnRestartsLfoRandomAndFadeInUnlessFreeRunning) {
    const MidiCase& c = GetParam();
    constexpr double rate = 4000.0;
    MotionRig rig(static_cast<float>(rate), 500);
    rig.quiet().set(kFreeRun, c.freeRun).set(kLfoPeriod, 4.0f).set(kLfoDepth, 100.0f).set(kRandomDepth, 100.0f);
    rig.set(kRandomInterval, 2.0f).set(kRandomSlew, 0.0f);
    rig.route(0, kLfo, lane(0), 100.0f).route(1, kRandom, lane(1), 100.0f);
    rig.run(static_cast<int64_t>(rate));  // a quarter LFO period: at its peak; half a random interval: near -0.19
    // Frame 10 lies inside the block, so the samples before it show that the restart happens at
    // the message's own frame and not at the start of the block.
    rig.midiAt(10, c.bytes);
    const Recording r = rig.run(500);
    const float lfoAt10 = r.at(4, 10);
    const float randomAt10 = r.at(5, 10);
    if (c.restarts) {
        // The sample at the message's frame is already one step into the new period, so it is
        // sin(2 pi / 16000), about 0.0004, and not 0.
        EXPECT_NEAR(lfoAt10, std::sin(2.0 * M_PI / (4.0 * rate)), 1e-6) << "phase restarted";
        EXPECT_NEAR(randomAt10, 0.5233867168426514, 1e-3) << "random sequence restarted";
        EXPECT_GT(r.at(4, 9), 0.99f) << "not before its frame";
    } else {
        EXPECT_GT(lfoAt10, 0.99f);
        // Without a restart the random value stays near -0.19, halfway between 0.523 and -0.905,
        // clearly apart from the 0.523 of a restart.
        EXPECT_LT(randomAt10, -0.1f) << "still on its way to the first target";
    }
}

// Free run counts as on from 0.5 upward, unlike the enable switches, which need more than 0.5. In
// MIDI 1.0 a note-on with velocity 0 is a note-off, but in MIDI 2.0 it is still a note-on, so that
// case restarts. MIDI 2.0 channel voice messages are 8 bytes long, and the 12-byte one has no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Messages, MotionMidi,
    ::testing::Values(MidiCase{"note_on", {0x90, 60, 100}, 0.0f, true},
                      MidiCase{"note_on_channel_16_velocity_1", {0x9F, 0, 1}, 0.0f, true},
                      MidiCase{"note_on_velocity_0_is_a_note_off", {0x90, 60, 0}, 0.0f, false},
                      MidiCase{"note_off", {0x80, 60, 100}, 0.0f, false},
                      MidiCase{"control_change", {0xB0, 1, 100}, 0.0f, false},
                      MidiCase{"short_note_on", {0x90, 60}, 0.0f, false},
                      MidiCase{"free_run_on", {0x90, 60, 100}, 1.0f, false},
                      MidiCase{"free_run_just_below_half", {0x90, 60, 100}, 0.49f, true},
                      MidiCase{"free_run_half", {0x90, 60, 100}, 0.5f, false},
                      MidiCase{"free_run_nan_counts_as_on", {0x90, 60, 100}, kNaN, false},
                      MidiCase{"midi2_note_on_velocity_0", {0x40, 0x93, 60, 0, 0x00, 0x00, 0, 0}, 0.0f, true},
                      MidiCase{"midi2_note_on", {0x45, 0x90, 60, 0, 0xFF, 0xFF, 0, 0}, 0.0f, true},
                      MidiCase{"midi2_note_off", {0x40, 0x80, 60, 0, 0xFF, 0xFF, 0, 0}, 0.0f, false},
                      MidiCase{"midi2_note_on_wrong_size", {0x40, 0x90, 60, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0.0f,
                               false},
                      MidiCase{"midi1_in_ump_is_dropped", {0x20, 0x90, 60, 100}, 0.0f, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Motion, NoteOnRestartsTheLfoFadeIn) {
    constexpr double rate = 2000.0;
    MotionRig rig(static_cast<float>(rate), 1000);
    rig.quiet().set(kFreeRun, 0.0f).set(kLfoFade, 4.0f).set(kLfoPeriod, 2.0f).set(kLfoDepth, 100.0f);
    rig.route(0, kLfo, lane(0), 100.0f);
    // Six seconds are longer than the 4 s fade-in and exactly three LFO periods. The sine would
    // peak 0.5 s later even without a restart, so the level alone, 0.125 instead of 1, shows that
    // the fade-in began again.
    rig.run(static_cast<int64_t>(6 * rate));
    rig.midiAt(0, {0x90, 64, 90});
    const Recording r = rig.run(static_cast<int64_t>(rate));
    EXPECT_NEAR(r.at(4, static_cast<size_t>(0.5 * rate) - 1), 0.5 / 4.0, 1e-5) << "peak at 0.5 s, faded in by 1/8";
}

// A twin pair: identical but for one sample or setting; the faulty one must stay finite and rejoin the other.
void expectFiniteAndRejoins(const Recording& faulty, const Recording& clean, size_t from) {
    // Every sample of the faulty run must be finite, but the match is only asked for from the
    // given index on, which leaves the smoothers time to converge. The clean recording must be at
    // least as long as the faulty one. A failed ASSERT leaves only this helper, not the calling
    // test.
    for (int k = 0; k < kBuses; ++k) {
        for (size_t i = 0; i < faulty.bus[k].size(); ++i) ASSERT_TRUE(std::isfinite(faulty.at(k, i))) << "bus " << k << " at " << i;
        for (size_t i = from; i < faulty.bus[k].size(); ++i)
            ASSERT_NEAR(faulty.at(k, i), clean.at(k, i), 1e-4) << "bus " << k << " at " << i;
    }
}

void configureRoutedRig(MotionRig& rig) {
    // The wheel and aftertouch reach the blend in two ways here, through routes to X and Y and
    // through the macro that scales every route, so a bad sample on either input touches both.
    rig.quiet().set(kBlendDepth, 100.0f).set(kBlendSmoothing, 0.0f).set(kBlendX, 20.0f).set(kBlendY, 30.0f);
    rig.set(kWheelDepth, 50.0f).set(kAftertouchDepth, 30.0f).set(kAmount, 40.0f);
    rig.route(0, kWheel, kToX, 60.0f).route(1, kAftertouch, kToY, 50.0f);
    rig.route(2, kWheel, lane(0), 80.0f).route(3, kLfo, lane(3), 100.0f);
    // The wheel swings between 0.1 and 0.9. At 0.5 the macro is 0.4 + 0.25 + 0.21 = 0.86; at the
    // top of the swing it would be 1.06 and clamps to 1.
    rig.wheel = [](int64_t t) { return 0.5f + 0.4f * static_cast<float>(std::sin(static_cast<double>(t) * 1e-3)); };
    rig.aftertouch = [](int64_t) { return 0.7f; };
}

TEST(Motion, AnyBlendSmoothingKeepsTheBlendFinite) {
    // Below about -0.83 the smoothing time would be negative: the blend holds at its centre instead of diverging.
    // A huge value is a time so long that the blend holds as well. Back in range, it moves again.
    for (const float smoothing : {-0.84f, -1.0f, -100.0f, -1e30f, 1e30f}) {
        MotionRig rig;
        rig.quiet().set(kBlendSmoothing, smoothing).set(kBlendDepth, 100.0f).set(kBlendX, 100.0f).set(kBlendY, 0.0f);
        const Recording held = rig.run(48000);
        for (int k = 0; k < 4; ++k) {
            for (size_t i = 0; i < held.bus[k].size(); ++i) ASSERT_EQ(held.at(k, i), 1.0f) << smoothing << ", bus " << k << " at " << i;
        }
        rig.set(kBlendSmoothing, 0.0f);
        // Ten time constants of 480 samples leave X and Y about 0.5 x e^-10 = 2.3e-5 from the
        // corner, which puts bus 0 about 4.5e-5 above 0, within the tolerance.
        const Recording moved = rig.run(4800);
        EXPECT_NEAR(moved.last(1), 2.0f, 1e-4) << smoothing << ": the corner X = 1, Y = 0 at full depth";
        EXPECT_NEAR(moved.last(0), 0.0f, 1e-4) << smoothing;
    }
}

struct BadSampleCase {
    const char* name;
    bool onWheel;
    float value;
};

class MotionBadSample : public ::testing::TestWithParam<BadSampleCase> {};

TEST_P(MotionBadSample, OneNonFiniteInputSampleDoesNotCorruptTheBlend) {
    const BadSampleCase c = GetParam();
    MotionRig clean, faulty;
    configureRoutedRig(clean);
    configureRoutedRig(faulty);
    auto& input = c.onWheel ? faulty.wheel : faulty.aftertouch;
    // The capture copies the old function before the new one replaces it. Capturing input by
    // reference would make the function call itself without end. Time is absolute, so exactly one
    // sample is hit whatever the block size.
    input = [base = input, v = c.value](int64_t t) { return t == 3000 ? v : base(t); };
    const Recording a = clean.run(12000);
    const Recording b = faulty.run(12000);
    // From sample 3000 to 6000 the 10 ms blend smoothing has more than six time constants to pull
    // the two rigs together again.
    expectFiniteAndRejoins(b, a, 6000);
}

INSTANTIATE_TEST_SUITE_P(Samples, MotionBadSample,
                         ::testing::Values(BadSampleCase{"wheel_nan", true, kNaN}, BadSampleCase{"wheel_inf", true, kInf},
                                           BadSampleCase{"wheel_minus_inf", true, -kInf},
                                           BadSampleCase{"aftertouch_nan", false, kNaN},
                                           BadSampleCase{"aftertouch_inf", false, kInf}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Motion, NonFiniteRouteAmountsHoldTheBlendAndReleaseIt) {
    for (const float bad : {kNaN, kInf}) {
        MotionRig clean, faulty;
        configureRoutedRig(clean);
        configureRoutedRig(faulty);
        // An infinite amount on a silent source is inf x 0 = NaN as well.
        faulty.route(3, kLfo, kToX, bad).set(kLfoDepth, 0.0f);
        // The clean rig loses its LFO as well, so the two differ only in route 3.
        clean.set(kLfoDepth, 0.0f);
        const Recording during = faulty.run(4800);
        for (int k = 0; k < kBuses; ++k)
            for (size_t i = 0; i < during.bus[k].size(); ++i) ASSERT_TRUE(std::isfinite(during.at(k, i))) << k << " " << i;
        // X held at its start, 0.5: the left and right weights stay equal.
        EXPECT_EQ(during.last(0), during.last(1));
        EXPECT_EQ(during.last(2), during.last(3));
        EXPECT_NE(during.last(0), during.last(2)) << "Y still moves";
        // Route 3 goes back to what configureRoutedRig() gave it, after which both rigs have the
        // same settings.
        faulty.route(3, kLfo, lane(3), 100.0f);
        // Brings the clean rig up to the 4800 samples the faulty one has already run. Without it
        // the time-dependent wheel would differ between the recordings compared below.
        clean.run(4800);
        const Recording a = clean.run(48000);
        const Recording b = faulty.run(48000);
        expectFiniteAndRejoins(b, a, 24000);
    }
}

TEST(Motion, NanTempoWithSyncDoesNotStopTheLfoForGood) {
    constexpr double rate = 2000.0;
    MotionRig rig(static_cast<float>(rate), 500), twin(static_cast<float>(rate), 500);
    for (MotionRig* r : {&rig, &twin}) {
        r->quiet().set(kTempoSync, 1.0f).set(kLfoPeriod, 4.0f).set(kLfoDepth, 100.0f).route(0, kLfo, lane(0), 100.0f);
        // 4 beats at 120 BPM are 2 s, or 4000 samples per period, and both rigs move through the
        // first 500 together.
        r->pin(kTempoPin, 120.0f).run(500);
    }
    rig.pin(kTempoPin, kNaN);
    const Recording held = rig.run(1000);
    for (size_t i = 0; i < held.bus[4].size(); ++i) ASSERT_TRUE(std::isfinite(held.at(4, i))) << i;
    rig.pin(kTempoPin, 120.0f);
    twin.run(1000);
    const Recording a = rig.run(4000);
    const Recording b = twin.run(4000);
    // The NaN stretch froze the phase by half a second of the 2 s period; it runs again from there.
    EXPECT_TRUE(std::isfinite(a.last(4)));
    // The rig advanced 500 + 4000 samples while the tempo was valid, and the twin reaches the same
    // 4500 at index 2999 of its last run, after 500 + 1000 + 3000. Equal values there mean that
    // the phase stood still during the NaN stretch and was not lost.
    EXPECT_NEAR(a.at(4, 3999), b.at(4, 2999), 1e-4);
}

class MotionNonFiniteParameter : public ::testing::TestWithParam<int> {};

// Every parameter but the twelve route parameters reads a non-finite value as its default.
TEST_P(MotionNonFiniteParameter, ActsAsItsDefault) {
    const int j = GetParam();
    for (const float bad : {kNaN, kInf, -kInf}) {
        MotionRig asDefault(8000.0f, 200), asBad(8000.0f, 200);
        // Defaults are declared as text and converted here. If no declared parameter had this id,
        // the comparison would be made against 0.
        float defaultValue = 0.0f;
        for (const auto& p : asDefault.module().declaration().parameters)
            if (p.id == j) defaultValue = std::stof(p.defaultValue);
        for (MotionRig* r : {&asDefault, &asBad}) {
            // quiet() is not used, so the default routes stay active in both rigs, and free run is
            // off so that the note at frame 100 restarts the generators.
            r->pin(kEnhancedPin, 1.0f).set(kEnable, 1.0f).set(kBlendDepth, 70.0f).set(kFreeRun, 0.0f);
            r->set(kOutputTrim, -4.0f).set(kLfoPeriod, 2.0f).set(kRandomInterval, 2.0f).set(kTempoSync, 1.0f);
            r->wheel = [](int64_t t) { return 0.3f + 1e-4f * static_cast<float>(t % 1000); };
            r->aftertouch = [](int64_t) { return 0.6f; };
            r->pin(kTempoPin, 150.0f);
        }
        // The parameter under test is set last, as the shared setup above may already have given
        // it another value.
        asDefault.set(j, defaultValue);
        asBad.set(j, bad);
        asDefault.midiAt(100, {0x90, 60, 1});
        asBad.midiAt(100, {0x90, 60, 1});
        const Recording a = asDefault.run(40000);
        const Recording b = asBad.run(40000);
        // Whole recordings are compared for exact equality. NaN is not equal to itself, so a NaN
        // on an output fails even if both rigs produce it at the same place.
        for (int k = 0; k < kBuses; ++k) ASSERT_EQ(a.bus[k], b.bus[k]) << "parameter " << j << " = " << bad << ", bus " << k;
    }
}

// The route parameters are missing because they do not fall back to a default: a non-finite source
// or destination acts as index 0, and a non-finite amount holds the blend coordinate it feeds.
INSTANTIATE_TEST_SUITE_P(Parameters, MotionNonFiniteParameter,
                         ::testing::Values(kEnable, kBlendX, kBlendY, kBlendSmoothing, kBlendDepth, kLfoShape,
                                           kLfoPeriod, kLfoFade, kLfoDepth, kLfoPhase, kRandomInterval, kRandomSlew,
                                           kRandomDepth, kFreeRun, kTempoSync, kAmount, kWheelDepth, kAftertouchDepth,
                                           kOutputTrim));

TEST(Motion, AmountSmoothsFromItsDefaultWithTwelveMilliseconds) {
    // Lane = fade x wheel x m with m = amount / 100: the product of two 12 ms curves, 0.6 and 0 at the start.
    MotionRig rig;
    // The 100 written by quiet() is replaced before anything runs, so the module sees only 20 and
    // glides there from its default of 60.
    rig.quiet().set(kAmount, 20.0f).route(0, kWheel, lane(0), 100.0f);
    rig.wheel = [](int64_t) { return 1.0f; };
    const Recording r = rig.run(4800);
    const double c12 = 1.0 - std::exp(-1.0 / (48000.0 * 0.012));
    for (const int n : {1, 100, 576, 2000}) {
        const double decay = std::pow(1.0 - c12, n);
        const double fade = 1.0 - decay;
        // For n = 576 the decay is 0.368, so the fade is 0.632, the amount 34.7 and the lane about
        // 0.219. A jump straight to 20 would give 0.126.
        const double amount = 20.0 + (60.0 - 20.0) * decay;
        EXPECT_NEAR(r.at(4, static_cast<size_t>(n - 1)), fade * amount * 0.01, 1e-6) << n;
    }
}

}  // namespace
