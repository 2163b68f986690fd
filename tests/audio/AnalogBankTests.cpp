// Oscillator bank: pitch, shapes, stereo, resets, silence, streaming and latency, seeding, stacking and bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"
#include "SineMeasure.h"
#include "audio/PlusAnalogBank.h"
#include "dsp/SimdPath.h"

namespace {

constexpr const char* kBank = "BKW Korvel2Plus Analog Bank";
constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// Pins, from the module's pin table.
constexpr int kPitch = kv25::pinId(kv25::analogBankModule, "Pitch 1");
constexpr int kShape = kv25::pinId(kv25::analogBankModule, "Shape 1");
constexpr int kVoiceActive = kv25::pinId(kv25::analogBankModule, "Voice active");
constexpr int kOscOut = kv25::pinId(kv25::analogBankModule, "OSC 1 L");  // oscillator j: left kOscOut + 2j, right + 1
constexpr int kCutoffMotion = kv25::pinId(kv25::analogBankModule, "Cutoff motion");
constexpr int kEnhanced = kv25::pinId(kv25::analogBankModule, "Enhanced");
constexpr int kVoiceId = kv25::pinId(kv25::analogBankModule, "Voice ID");
constexpr int kMotionBus = kv25::pinId(kv25::analogBankModule, "Motion bus 0");
constexpr int kOutputs = 12;

// Parameters.
constexpr int kOscDrift = kv25::parameterId("OSC DRIFT");
constexpr int kFmRoute = kv25::parameterId("FM ROUTE");
constexpr int kFmAmount = kv25::parameterId("FM AMOUNT");
constexpr int kRingPair = kv25::parameterId("RING PAIR");
constexpr int kRingAmount = kv25::parameterId("RING AMOUNT");
constexpr int kRingBalance = kv25::parameterId("RING BALANCE");
constexpr int kStackVoices = kv25::parameterId("STACK VOICES");
constexpr int kVintage = kv25::parameterId("VINTAGE");
constexpr int kStackMix = kv25::parameterId("STACK MIX");
constexpr int kStackSpread = kv25::parameterId("STACK SPREAD");
constexpr int kStackDetune = kv25::parameterId("STACK DETUNE");
constexpr int kGainCompensation = kv25::parameterId("GAIN COMPENSATION");
constexpr int kStackKeepLow = kv25::parameterId("STACK KEEP LOW");

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Signal = std::vector<float>;

// One bank voice as the host runs it: active, enhanced, saw at 440 Hz, oscillator levels 1, no pan, no stack.
class Voice {
public:
    explicit Voice(int voiceId = 3, int shape = 1) : m_(createModule(kBank, kRate, kBlock)) {
        m_->setHostConnection("Voice/Active", 1.0f);
        m_->setHostConnection("Voice/VirtualVoiceId", static_cast<float>(voiceId));
        m_->setInt(0, kVoiceId, voiceId);  // exact, where the float host connection would round large ids
        m_->setFloat(0, kEnhanced, 1.0f);
        for (int j = 0; j < 4; ++j) {
            m_->setInt(0, kShape + j, shape);
            fill(kPitch + j, 0.5f);
            fill(kMotionBus + j, 1.0f);
        }
        fill(kMotionBus + 11, 1.0f);
    }

    kvhost::AudioModule& module() { return *m_; }
    void fill(int inputPin, float value) { std::fill_n(m_->input(inputPin), kBlock, value); }
    void bus(int b, float value) { fill(kMotionBus + b, value); }

    // Runs frames samples in host blocks; events queued before apply to the first block.
    void render(int frames) {
        while (frames > 0) {
            const int n = std::min(frames, kBlock);
            m_->process(n);
            for (int k = 0; k < kOutputs; ++k) {
                const float* out = m_->output(kOscOut + k);
                out_[k].insert(out_[k].end(), out, out + n);
            }
            frames -= n;
        }
    }

    const Signal& out(int k) const { return out_[k]; }
    const Signal& left(int j) const { return out_[2 * j]; }
    const Signal& right(int j) const { return out_[2 * j + 1]; }
    Signal tail(int k, size_t from) const { return Signal(out_[k].begin() + static_cast<long>(from), out_[k].end()); }

private:
    std::unique_ptr<kvhost::AudioModule> m_;
    std::array<Signal, kOutputs> out_;
};

// One sample of the shape at the state's phase, then the phase advances by frequency / rate.
double renderOscillator(OscillatorState& state, double frequency, double rate, int shape, double pulseWidth) {
    return AnalogBankVoice::renderAtIncrement(state, AnalogBankVoice::phaseIncrement(frequency, rate), shape, pulseWidth);
}

bool bitEqual(const Signal& a, const Signal& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool allOutputsBitEqual(const Voice& a, const Voice& b) {
    for (int k = 0; k < kOutputs; ++k)
        if (!bitEqual(a.out(k), b.out(k))) return false;
    return true;
}

float peak(const Signal& s, size_t from = 0) {
    float p = 0.0f;
    for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

// Mean frequency from interpolated rising zero crossings.
double zeroCrossingFrequency(const Signal& s, size_t from) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + s[i - 1] / static_cast<double>(s[i - 1] - s[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) / ((last - first) / kRate) : 0.0;
}

// Hann-windowed magnitude at one frequency.
double magnitudeAt(const Signal& s, size_t from, double hz) {
    const size_t n = s.size() - from;
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / kRate;
        re += w * s[from + i] * std::cos(phase);
        im += w * s[from + i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

TEST(AnalogBank, PlaysA440OnEveryOscillatorWithIdenticalChannels) {
    Voice v;
    v.render(48000);
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(zeroCrossingFrequency(v.left(j), 2400), 440.0, 0.5) << "oscillator " << j;
        EXPECT_GT(peak(v.left(j)), 0.3f) << "oscillator " << j;
        EXPECT_TRUE(bitEqual(v.left(j), v.right(j))) << "oscillator " << j;
    }
}

TEST(AnalogBank, PitchControlFollowsTenthsOfAControlPerOctave) {
    Voice v;
    v.fill(kPitch + 2, 0.4f);  // one octave down
    v.fill(kPitch + 3, 0.6f);  // one octave up
    v.render(24000);
    EXPECT_NEAR(zeroCrossingFrequency(v.left(2), 2400), 220.0, 0.5);
    EXPECT_NEAR(zeroCrossingFrequency(v.left(3), 2400), 880.0, 0.5);
}

TEST(AnalogBank, ShapesOutsideTheRangePlayAsSineAndTriangle) {
    struct Case { int shape, same; };
    for (const Case c : {Case{-1, 0}, Case{-100, 0}, Case{9, 3}, Case{4, 3}}) {
        Voice a(3, c.shape), b(3, c.same);
        a.render(4800);
        b.render(4800);
        EXPECT_TRUE(allOutputsBitEqual(a, b)) << "shape " << c.shape << " against " << c.same;
    }
    // What the two shapes are: a sine has no harmonics; a triangle has odd ones at 1/n^2.
    Voice sine(3, 0), triangle(3, 3);
    sine.render(24000);
    triangle.render(24000);
    const double s1 = magnitudeAt(sine.left(0), 4800, 440.0);
    EXPECT_LT(magnitudeAt(sine.left(0), 4800, 880.0) / s1, 1e-3);
    EXPECT_LT(magnitudeAt(sine.left(0), 4800, 1320.0) / s1, 1e-3);
    const double t1 = magnitudeAt(triangle.left(0), 4800, 440.0);
    EXPECT_NEAR(magnitudeAt(triangle.left(0), 4800, 1320.0) / t1, 1.0 / 9.0, 0.01);
    EXPECT_LT(magnitudeAt(triangle.left(0), 4800, 880.0) / t1, 1e-2);
}

TEST(AnalogBank, OnlyARisingVoiceActiveResetsTheVoice) {
    Voice again, untouched, retriggered, fresh;
    for (Voice* v : {&again, &untouched, &retriggered}) v->render(1000);
    again.module().setFloat(0, kVoiceActive, 1.0f);
    retriggered.module().setFloat(0, kVoiceActive, 0.0f);
    retriggered.module().setFloat(1, kVoiceActive, 1.0f);
    for (Voice* v : {&again, &untouched, &retriggered}) v->render(2000);
    fresh.render(1999);

    EXPECT_TRUE(allOutputsBitEqual(again, untouched)) << "a second value above 0 must not reset";
    for (int k = 0; k < kOutputs; ++k) {
        EXPECT_EQ(retriggered.out(k)[1000], 0.0f) << "the one inactive sample is silent";
        EXPECT_TRUE(bitEqual(retriggered.tail(k, 1001), fresh.out(k))) << "output " << k << " restarts as a new voice";
    }
}

// Silence writes exact zeros on all twelve outputs and moves nothing: phases, drift, decimators, smoothing.
class BankSilence : public ::testing::TestWithParam<int> {};

TEST_P(BankSilence, WritesZerosAndMovesNoState) {
    const int silencePin = GetParam();
    const bool viaEnhanced = silencePin == kEnhanced;
    Voice paused, reference;
    for (Voice* v : {&paused, &reference}) {
        v->module().setParameter(0, kVintage, 100.0f);  // still gliding when the voice pauses
        v->bus(4, 0.25f);
        v->bus(5, 0.5f);
        v->bus(8, 0.75f);
        v->bus(9, -0.5f);
        v->bus(6, 0.3f);
        v->render(512);
    }
    paused.module().setFloat(0, silencePin, 0.0f);
    paused.render(3 * kBlock + 17);
    for (int k = 0; k < kOutputs; ++k)
        for (size_t i = 512; i < paused.out(k).size(); ++i) ASSERT_EQ(paused.out(k)[i], 0.0f) << "output " << k << " at " << i;
    std::array<float, 4> motion{};
    for (int k = 0; k < 4; ++k) motion[static_cast<size_t>(k)] = paused.module().output(kCutoffMotion + k)[0];
    EXPECT_EQ(motion, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    const size_t resumed = paused.out(0).size();
    paused.module().setFloat(0, silencePin, 1.0f);
    paused.render(2000);

    // The reference pauses for a single sample: "Voice active" 0 then 1 resets both voices alike.
    if (!viaEnhanced) {
        reference.module().setFloat(0, silencePin, 0.0f);
        reference.module().setFloat(1, silencePin, 1.0f);
        reference.render(2001);
    } else {
        reference.render(2000);
    }
    const size_t refFrom = viaEnhanced ? 512 : 513;
    for (int k = 0; k < kOutputs; ++k)
        EXPECT_TRUE(bitEqual(paused.tail(k, resumed), reference.tail(k, refFrom))) << "output " << k;
}

INSTANTIATE_TEST_SUITE_P(EnhancedOffOrInactive, BankSilence, ::testing::Values(kEnhanced, kVoiceActive));

struct SwitchCase {
    float enhanced;
    float active;
    bool streams;
    int latency;
    bool sleeps;
    bool sounds;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << "Enhanced " << c.enhanced << ", Voice active " << c.active; }

class BankSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(BankSwitches, StreamingLatencyAndSleepFollowTheirOwnComparisons) {
    const SwitchCase c = GetParam();
    Voice v;
    v.module().setHostConnection("Voice/Active", c.active);
    v.module().setFloat(0, kEnhanced, c.enhanced);
    v.render(1024);
    for (int k = 0; k < kOutputs; ++k) EXPECT_EQ(v.module().outputStreaming(kOscOut + k), c.streams) << "output " << k;
    EXPECT_EQ(v.module().latency(), c.latency);
    EXPECT_EQ(v.module().sleepAllowed(), c.sleeps);
    EXPECT_EQ(peak(v.left(0)) > 0.1f, c.sounds);
}

INSTANTIATE_TEST_SUITE_P(Values, BankSwitches,
                         ::testing::Values(SwitchCase{0.0f, 1.0f, false, 0, true, false},
                                           SwitchCase{0.49f, 1.0f, false, 0, true, false},
                                           SwitchCase{0.5f, 1.0f, false, 0, false, true},
                                           SwitchCase{0.501f, 1.0f, true, 12, false, true},
                                           SwitchCase{0.51f, 1.0f, true, 12, false, true},
                                           SwitchCase{1.0f, 1.0f, true, 12, false, true},
                                           SwitchCase{1.0f, 0.0f, false, 12, true, false}));

TEST(AnalogBank, VoiceIdSeedsPhasesAndOffsets) {
    const int ids[] = {0, 1, -1, 7, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    std::vector<Voice> voices;
    for (int id : ids) {
        Voice a(id), b(id);
        a.render(2048);
        b.render(2048);
        EXPECT_TRUE(allOutputsBitEqual(a, b)) << "the same id gives the same start: " << id;
        voices.push_back(std::move(a));
    }
    for (size_t i = 0; i < voices.size(); ++i)
        for (size_t k = i + 1; k < voices.size(); ++k)
            EXPECT_FALSE(bitEqual(voices[i].left(0), voices[k].left(0))) << ids[i] << " and " << ids[k];
}

TEST(AnalogBank, VoiceIdMinusOneStartsEveryOscillatorAtPhaseZero) {
    // Seed 0 draws -1 forever: all phases 0, so the four oscillators (apart by a fraction of a cent) start alike.
    auto spread = [](int id) {
        Voice v(id);
        v.render(96);
        float worst = 0.0f;
        for (int j = 1; j < 4; ++j)
            for (int i = 0; i < 96; ++i) worst = std::max(worst, std::fabs(v.left(j)[i] - v.left(0)[i]));
        return worst;
    };
    EXPECT_LT(spread(-1), 1e-3f);
    EXPECT_GT(spread(3), 0.1f);
}

TEST(AnalogBank, MotionOutputsForwardTheirBusesAndTheVoiceCutoffOffset) {
    Voice v;
    v.bus(4, 0.25f);
    v.bus(5, -0.125f);
    v.bus(8, 0.5f);
    v.bus(9, 0.75f);
    v.render(kBlock);
    const auto& m = v.module();
    for (int i = 0; i < kBlock; ++i) {
        ASSERT_EQ(m.output(kCutoffMotion)[i], 0.25f) << "stacking off: no offset";
        ASSERT_EQ(m.output(kCutoffMotion + 1)[i], -0.125f);
        ASSERT_EQ(m.output(kCutoffMotion + 2)[i], 0.5f);
        ASSERT_EQ(m.output(kCutoffMotion + 3)[i], 0.75f);
    }
    v.bus(10, 1.0f);
    v.render(kBlock);
    // 35 x drift x 0.0003: at most about 0.0105 from the bus value.
    const float last = m.output(kCutoffMotion)[kBlock - 1];
    EXPECT_NE(last, 0.25f);
    EXPECT_NEAR(last, 0.25f, 0.011f);
}

TEST(AnalogBank, LevelsAreTheOscillatorBusTimesTheCommonBus) {
    Voice oneOff, commonOff;
    oneOff.bus(2, 0.0f);
    commonOff.bus(11, 0.0f);
    for (Voice* v : {&oneOff, &commonOff}) v->render(4800);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(peak(oneOff.left(j)) > 0.3f, j != 2) << "oscillator " << j;
        EXPECT_EQ(peak(commonOff.left(j)), 0.0f) << "oscillator " << j;
    }
}

TEST(AnalogBank, PanOrAnAudibleStackSplitsTheChannels) {
    Voice panned, stacked;
    panned.bus(6, 0.5f);
    stacked.bus(10, 1.0f);
    stacked.module().setParameter(0, kStackVoices, 3.0f);
    for (Voice* v : {&panned, &stacked}) v->render(4800);
    for (int j = 0; j < 4; ++j) {
        EXPECT_FALSE(bitEqual(panned.left(j), panned.right(j))) << j;
        EXPECT_FALSE(bitEqual(stacked.left(j), stacked.right(j))) << j;
    }
    // Bus 0.5 is h = 0.25: gains sqrt(0.75) left and sqrt(1.25) right.
    EXPECT_GT(peak(panned.right(0), 2400), peak(panned.left(0), 2400));
}

// Pan, the smoothed detune and spread, and the stack fade moving inside a block once the fade has settled: the block
// renders what the same samples give one per block, so no stereo layout outlives the inputs it was computed from.
TEST(AnalogBank, LayoutFollowsInputsThatMoveInsideABlock) {
    Voice whole, single;
    for (Voice* v : {&whole, &single}) {
        v->bus(10, 1.0f);
        v->module().setParameter(0, kStackVoices, 3.0f);
        v->render(24000);  // the fade settles on its last value
    }
    // Pan steps and holds (through a signed zero); a new detune, a new spread once the detune has settled, and the
    // stack switching off once both have.
    constexpr int kBlocks = 130;
    auto pan = [](int i) { return i < 60 ? 0.0f : i < 120 ? -0.5f : i < 300 ? 0.25f : i < 500 ? -0.0f : 0.7f; };
    auto enable = [](int i) { return i < 125 * kBlock + 7 ? 1.0f : 0.0f; };
    auto atBlock = [](kvhost::AudioModule& m, int block) {
        if (block == 2) m.setParameter(0, kStackDetune, 45.0f);
        if (block == 64) m.setParameter(0, kStackSpread, -60.0f);
    };
    for (int block = 0; block < kBlocks; ++block) {
        atBlock(whole.module(), block);
        for (int i = 0; i < kBlock; ++i) {
            whole.module().input(kMotionBus + 6)[i] = pan(block * kBlock + i);
            whole.module().input(kMotionBus + 10)[i] = enable(block * kBlock + i);
        }
        whole.render(kBlock);
    }
    for (int i = 0; i < kBlocks * kBlock; ++i) {
        if (i % kBlock == 0) atBlock(single.module(), i / kBlock);
        single.module().input(kMotionBus + 6)[0] = pan(i);
        single.module().input(kMotionBus + 10)[0] = enable(i);
        single.render(1);
    }
    EXPECT_TRUE(allOutputsBitEqual(whole, single));
    EXPECT_FALSE(bitEqual(whole.left(0), whole.right(0)));
}

TEST(AnalogBank, ANewStackCountWaitsForTheOldStackToFadeOut) {
    // Asking for 4 instead of 2 and switching stacking off both fade the two-voice stack out first:
    // identical until the fade passes below 1e-4 (about 3300 samples from 0.5 at 8 ms), then 4 fades in.
    Voice recounted, disabled;
    for (Voice* v : {&recounted, &disabled}) {
        v->bus(10, 1.0f);
        v->module().setParameter(0, kStackVoices, 2.0f);
        v->render(4800);
    }
    recounted.module().setParameter(0, kStackVoices, 4.0f);
    disabled.bus(10, 0.0f);
    for (Voice* v : {&recounted, &disabled}) v->render(9600);
    for (int k = 0; k < 8; ++k) {
        const Signal a = recounted.tail(k, 4800), b = disabled.tail(k, 4800);
        EXPECT_TRUE(bitEqual(Signal(a.begin(), a.begin() + 3000), Signal(b.begin(), b.begin() + 3000))) << "output " << k;
        EXPECT_FALSE(bitEqual(Signal(a.end() - 3000, a.end()), Signal(b.end() - 3000, b.end()))) << "output " << k;
    }
}

struct FmCase {
    int route;
    float amount;
    float bus7;
    int carrier;
};

// FM bends only the route's carrier; every other oscillator plays bit for bit as without FM.
void PrintTo(const FmCase& c, std::ostream* os) { *os << "route " << c.route << ", amount " << c.amount << ", bus 7 " << c.bus7; }

class BankFm : public ::testing::TestWithParam<FmCase> {};

TEST_P(BankFm, OnlyTheRoutesCarrierChanges) {
    const FmCase c = GetParam();
    Voice plain, modulated;
    modulated.module().setParameter(0, kFmRoute, static_cast<float>(c.route));
    modulated.module().setParameter(0, kFmAmount, c.amount);
    modulated.bus(7, c.bus7);
    for (Voice* v : {&plain, &modulated}) v->render(4800);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(bitEqual(plain.left(j), modulated.left(j)), j != c.carrier) << "oscillator " << j;
}

INSTANTIATE_TEST_SUITE_P(Routes, BankFm,
                         ::testing::Values(FmCase{0, 30.0f, 0.0f, 0}, FmCase{1, 30.0f, 0.0f, 0}, FmCase{2, 30.0f, 0.0f, 1},
                                           FmCase{0, 0.0f, 0.5f, 0}, FmCase{2, 0.0f, 0.25f, 1}));

TEST(AnalogBank, FmRoutesZeroAndOneUseDifferentModulators) {
    Voice a, b;
    a.module().setParameter(0, kFmAmount, 30.0f);
    b.module().setParameter(0, kFmAmount, 30.0f);
    b.module().setParameter(0, kFmRoute, 1.0f);
    a.render(4800);
    b.render(4800);
    EXPECT_FALSE(bitEqual(a.left(0), b.left(0)));
}

struct RingCase {
    int pair;
    float balance;
    int a, b;  // the pair's oscillators
};

// At full depth the pair carries only the product: balance 50 gives both the same, 0 silences b, 100 silences a.
void PrintTo(const RingCase& c, std::ostream* os) { *os << "pair " << c.pair << ", balance " << c.balance; }

class BankRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(BankRing, BalanceSharesTheProductBetweenThePair) {
    const RingCase c = GetParam();
    Voice v;
    v.fill(kPitch + c.b, 0.53f);  // a second pitch, so that the product is not a square
    v.module().setParameter(0, kRingPair, static_cast<float>(c.pair));
    v.module().setParameter(0, kRingAmount, 100.0f);
    v.module().setParameter(0, kRingBalance, c.balance);
    v.render(24000);
    // From 400 ms the depth is 1 within rounding; what is left of the earlier sound is the DC blocker's slow decay.
    const size_t from = 19200;
    const Signal ya = v.tail(2 * c.a, from), yb = v.tail(2 * c.b, from);
    if (c.balance == 50.0f) {
        float worst = 0.0f;
        for (size_t i = 0; i < ya.size(); ++i) worst = std::max(worst, std::fabs(ya[i] - yb[i]));
        EXPECT_LT(worst, 1e-4f);
        EXPECT_GT(peak(ya), 0.05f);
    } else {
        const Signal& silent = c.balance == 0.0f ? yb : ya;
        const Signal& loud = c.balance == 0.0f ? ya : yb;
        EXPECT_LT(peak(silent), 1e-4f);
        EXPECT_GT(peak(loud), 0.05f);
    }
    for (int j = 0; j < 4; ++j) {
        if (j != c.a && j != c.b) {
            EXPECT_GT(peak(v.left(j), from), 0.3f) << "oscillator " << j << " stays as it is";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, BankRing,
                         ::testing::Values(RingCase{0, 50.0f, 0, 1}, RingCase{1, 0.0f, 0, 2}, RingCase{2, 100.0f, 2, 3},
                                           RingCase{2, 50.0f, 2, 3}));

TEST(AnalogBank, PanGainsAreSquareRootsAndKeepLowTakesTheLowSideAway) {
    // h = 0.5: gains sqrt(0.5) and sqrt(1.5); with "STACK KEEP LOW" off both channels run the same linear path.
    Voice exact;
    exact.bus(6, 1.0f);
    exact.module().setParameter(0, kStackKeepLow, 0.0f);
    exact.render(9600);
    const Signal l = exact.tail(0, 4800), r = exact.tail(1, 4800);
    float worst = 0.0f;
    for (size_t i = 0; i < l.size(); ++i) worst = std::max(worst, std::fabs(r[i] - std::sqrt(3.0f) * l[i]));
    EXPECT_LT(worst, 1e-5f);

    // A 27.5 Hz sine: the side signal, (l - r) / 2, loses most of itself below 100 Hz; at 1760 Hz it stays.
    auto sideShare = [](float pitch, float keepLow) {
        Voice v(3, 0);
        v.fill(kPitch, pitch);
        v.bus(6, 1.0f);
        v.module().setParameter(0, kStackKeepLow, keepLow);
        v.render(48000);
        Signal side(24000), mid(24000);
        for (size_t i = 0; i < side.size(); ++i) {
            side[i] = v.left(0)[24000 + i] - v.right(0)[24000 + i];
            mid[i] = v.left(0)[24000 + i] + v.right(0)[24000 + i];
        }
        return peak(side) / peak(mid);
    };
    const float panned = (std::sqrt(1.5f) - std::sqrt(0.5f)) / (std::sqrt(1.5f) + std::sqrt(0.5f));  // 0.268
    EXPECT_NEAR(sideShare(0.1f, 0.0f), panned, 0.01f);
    EXPECT_LT(sideShare(0.1f, 1.0f), 0.3f * panned);
    EXPECT_NEAR(sideShare(0.7f, 1.0f), panned, 0.01f);
}

// Two settings of one control that must sound bit-identical, and a third that must not.
struct EquivalentCase {
    const char* what;
    int parameter;  // -1: the pitch input of oscillator 0
    float value;
    float same;
    float different;
    int setupParameter;
    float setupValue;
};

void PrintTo(const EquivalentCase& c, std::ostream* os) { *os << c.what; }

class BankEquivalences : public ::testing::TestWithParam<EquivalentCase> {};

TEST_P(BankEquivalences, ControlsTakeTheirStatedValues) {
    const EquivalentCase c = GetParam();
    auto run = [&](float value) {
        Voice v;
        v.bus(10, 1.0f);  // stacking enabled, so "STACK VOICES" counts
        if (c.setupParameter >= 0) v.module().setParameter(0, c.setupParameter, c.setupValue);
        if (c.parameter >= 0) v.module().setParameter(0, c.parameter, value);
        else v.fill(kPitch, value);
        v.render(2400);
        return v;
    };
    const Voice a = run(c.value), b = run(c.same), other = run(c.different);
    EXPECT_TRUE(allOutputsBitEqual(a, b)) << c.what;
    EXPECT_FALSE(allOutputsBitEqual(a, other)) << c.what << ": the control must matter";
}

INSTANTIATE_TEST_SUITE_P(
    Values, BankEquivalences,
    ::testing::Values(EquivalentCase{"stack 2.5 rounds to 3", kStackVoices, 2.5f, 3.0f, 2.0f, -1, 0.0f},
                      EquivalentCase{"stack 7 clamps to 4", kStackVoices, 7.0f, 4.0f, 3.0f, -1, 0.0f},
                      EquivalentCase{"stack 1e10 saturates to 4", kStackVoices, 1e10f, 4.0f, 3.0f, -1, 0.0f},
                      EquivalentCase{"stack 0 is no stack", kStackVoices, 0.0f, 1.0f, 2.0f, -1, 0.0f},
                      EquivalentCase{"stack -1e10 is no stack", kStackVoices, -1e10f, 1.0f, 2.0f, -1, 0.0f},
                      EquivalentCase{"stack infinity takes the default", kStackVoices, kInf, 1.0f, 2.0f, -1, 0.0f},
                      EquivalentCase{"drift NaN takes the default", kOscDrift, kNaN, 0.6f, 0.0f, -1, 0.0f},
                      EquivalentCase{"pitch NaN counts as 0.5", -1, kNaN, 0.5f, 0.6f, -1, 0.0f},
                      EquivalentCase{"FM route 2.9 truncates", kFmRoute, 2.9f, 2.0f, 0.0f, kFmAmount, 50.0f},
                      EquivalentCase{"FM route 1e30 saturates to 2", kFmRoute, 1e30f, 2.0f, 0.0f, kFmAmount, 50.0f},
                      EquivalentCase{"FM route -1e30 saturates to 0", kFmRoute, -1e30f, 0.0f, 1.0f, kFmAmount, 50.0f},
                      EquivalentCase{"FM route NaN takes the default", kFmRoute, kNaN, 0.0f, 1.0f, kFmAmount, 50.0f},
                      EquivalentCase{"ring pair 1e30 saturates to 2", kRingPair, 1e30f, 2.0f, 0.0f, kRingAmount, 50.0f},
                      EquivalentCase{"ring pair -7 clamps to 0", kRingPair, -7.0f, 0.0f, 1.0f, kRingAmount, 50.0f}));

TEST(AnalogBank, AnOverflowingSumDoesNotStickInTheVoice) {
    // Oscillator 0 at 3e38 with a left gain of sqrt(51): the decimated sum leaves the float range.
    Voice v;
    v.bus(0, 3e38f);
    v.bus(6, -100.0f);
    v.render(256);
    v.bus(0, 1.0f);
    v.bus(6, 0.0f);
    v.render(6 * 48000);
    const size_t from = v.left(0).size() - 24000;
    for (int k : {0, 1}) {
        for (size_t i = from; i < v.out(k).size(); ++i) ASSERT_TRUE(std::isfinite(v.out(k)[i])) << "output " << k << " at " << i;
        EXPECT_LT(peak(v.out(k), from), 1.5f) << "output " << k;
        EXPECT_GT(peak(v.out(k), from), 0.3f) << "output " << k << " still sounds";
        EXPECT_NEAR(zeroCrossingFrequency(v.tail(k, from), 0), 440.0, 1.0);
    }
}

// The voice's fixed constants, each measured on the output: a time constant, a pitch offset, a corner, a gain.

// The pitch control of hz, and the frequency that control really plays (the control is a float).
float pitchControl(double hz) { return static_cast<float>((std::log2(hz / 440.0) + 5.0) / 10.0); }
double pitchOf(float control) { return 440.0 * std::exp2(10.0 * static_cast<double>(control) - 5.0); }

// A voice whose oscillators play their pitch controls exactly: no drift, no per-voice offsets.
Voice& exactPitch(Voice& v) {
    v.module().setParameter(0, kOscDrift, 0.0f);
    v.module().setParameter(0, kVintage, 0.0f);
    return v;
}

TEST(AnalogBankConstants, DriftFollowsItsTargetWithASevenTenthsSecondTimeConstant) {
    // "Voice ID" -1 draws -1 for every target; "Cutoff motion" is 35 x drift x 0.0003 while stacking is on.
    Voice v(-1);
    v.bus(10, 1.0f);
    v.render(48000);
    const double full = -35.0 * 0.0003;
    for (size_t i = 1; i < v.out(8).size(); ++i) {
        ASSERT_LE(v.out(8)[i], v.out(8)[i - 1]) << "moves toward the target without overshoot, " << i;
        ASSERT_GT(v.out(8)[i], full) << i;
    }
    for (const double seconds : {0.1, 0.35, 0.7}) {
        const size_t n = static_cast<size_t>(seconds * kRate);  // output n - 1 is n steps of the drift
        const double remaining = 1.0 - v.out(8)[n - 1] / full;
        const double tau = -static_cast<double>(n) / std::log(remaining) / kRate;
        EXPECT_NEAR(tau, 0.7, 0.7e-3) << "measured at " << seconds << " s";
    }
}

TEST(AnalogBankConstants, DriftDrawsNewTargetsEveryThirtyOneHundredthsOfASecond) {
    // A new target bends the drift's course: the slope of "Cutoff motion" (35 x drift x 0.0003) breaks exactly
    // where it is drawn, at samples 0, trunc(0.31 fs) + 1 = 14881 and 29762.
    Voice v;
    v.bus(10, 1.0f);
    v.render(31000);
    const Signal& y = v.out(8);
    auto slopeBreak = [&](size_t n) {
        constexpr size_t kSpan = 50;
        return std::fabs((static_cast<double>(y[n + kSpan - 1]) - y[n - 1]) - (static_cast<double>(y[n - 1]) - y[n - 1 - kSpan]));
    };
    for (const size_t draw : {size_t{14881}, size_t{29762}}) {
        size_t best = 0;
        for (size_t n = draw - 400; n < draw + 400; ++n)
            if (best == 0 || slopeBreak(n) > slopeBreak(best)) best = n;
        EXPECT_EQ(best, draw);
    }
}

TEST(AnalogBankConstants, VintageDetunesEachOscillatorByItsFixedVoiceOffset) {
    // "VINTAGE" 100 plays the offsets in cents: 1.5 sin((id + 1) 3.71 + 1.21 j).
    for (const int id : {3, 10}) {
        Voice v(id);
        v.module().setParameter(0, kOscDrift, 0.0f);
        v.module().setParameter(0, kVintage, 100.0f);
        v.render(2 * 48000);
        for (int j = 0; j < 4; ++j) {
            const double cents = 1200.0 * std::log2(zeroCrossingFrequency(v.left(j), 4800) / 440.0);
            EXPECT_NEAR(cents, 1.5 * std::sin((id + 1) * 3.71 + j * 1.21), 0.01) << "voice " << id << ", oscillator " << j;
        }
    }
}

// Gain of a one-pole high-pass y = a y' + x - x' at hz.
double onePoleHighPassGain(double a, double hz) {
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    return std::abs((1.0 - z) / (1.0 - a * z));
}

TEST(AnalogBankConstants, DcBlockerIsAThreeHertzHighPass) {
    const double a = std::exp(-2.0 * M_PI * 3.0 / kRate);
    for (const double wanted : {1.5, 3.0, 12.0}) {
        Voice v(3, 0);
        exactPitch(v);
        const float control = pitchControl(wanted);
        v.fill(kPitch, control);
        v.render(3 * 48000);
        const double hz = pitchOf(control);
        const size_t window = static_cast<size_t>(std::round(std::floor(2.0 * hz) / hz * kRate));  // whole cycles
        const size_t from = v.left(0).size() - window;
        const double gain = kv25test::sineAmplitude(v.left(0).data() + from, window, hz, kRate) / 0.5;  // the sine is 0.5
        EXPECT_NEAR(gain, onePoleHighPassGain(a, hz), 2e-3) << hz << " Hz";
    }
}

TEST(AnalogBankConstants, KeepLowTakesTheSideSignalAwayBelowOneHundredHertz) {
    // The kept side is s minus its one-pole low-pass at 100 Hz: (1 - c) times a one-pole high-pass.
    const double c = 1.0 - std::exp(-2.0 * M_PI * 100.0 / kRate);
    for (const double wanted : {50.0, 100.0, 200.0}) {
        auto side = [&](float keepLow) {
            Voice v(3, 0);
            exactPitch(v);
            v.fill(kPitch, pitchControl(wanted));
            v.bus(6, 1.0f);
            v.module().setParameter(0, kStackKeepLow, keepLow);
            v.render(48000);
            Signal s(24000);
            for (size_t i = 0; i < s.size(); ++i) s[i] = v.left(0)[24000 + i] - v.right(0)[24000 + i];
            return kv25test::sineAmplitude(s.data(), s.size(), pitchOf(pitchControl(wanted)), kRate);
        };
        const double want = (1.0 - c) * onePoleHighPassGain(1.0 - c, pitchOf(pitchControl(wanted)));
        EXPECT_NEAR(side(1.0f) / side(0.0f), want, 2e-3) << wanted << " Hz";
    }
}

TEST(AnalogBankConstants, GainCompensationScalesTheStackByOneOverTheRootOfItsCount) {
    for (const int count : {2, 3, 4}) {
        auto stackOnly = [&](float compensation) {
            Voice v;
            v.bus(10, 1.0f);
            v.module().setParameter(0, kStackVoices, static_cast<float>(count));
            v.module().setParameter(0, kStackMix, 100.0f);  // the main sub-voice fades out entirely
            v.module().setParameter(0, kGainCompensation, compensation);
            v.render(48000);
            return v;
        };
        const Voice on = stackOnly(1.0f), off = stackOnly(0.0f);
        EXPECT_TRUE(allOutputsBitEqual(stackOnly(0.5f), off)) << "compensation needs more than 0.5";
        for (int k : {0, 1, 6}) {
            double a = 0.0, b = 0.0;
            for (size_t i = 24000; i < on.out(k).size(); ++i) {
                a += static_cast<double>(on.out(k)[i]) * on.out(k)[i];
                b += static_cast<double>(off.out(k)[i]) * off.out(k)[i];
            }
            EXPECT_NEAR(std::sqrt(a / b), 1.0 / std::sqrt(count), 1e-4) << count << " sub-voices, output " << k;
            EXPECT_GT(b, 1000.0) << "the stack sounds";
        }
    }
}

// Spread plus pan beyond a side holds the sub-voice at that side: hard left with full spread puts the lower
// sub-voice wholly left (gains sqrt 2 and 0) and the upper one at 0.5 (sqrt 0.5, sqrt 1.5).
TEST(AnalogBankConstants, SpreadAndPanBeyondASideHoldTheSubVoiceThere) {
    for (const float pan : {-1.0f, 1.0f}) {
        Voice v;
        v.bus(10, 1.0f);
        v.bus(6, pan);
        v.module().setParameter(0, kStackVoices, 2.0f);
        v.module().setParameter(0, kStackMix, 100.0f);  // the main sub-voice fades out entirely
        v.module().setParameter(0, kStackSpread, 100.0f);
        v.module().setParameter(0, kStackDetune, 100.0f);  // sub-voices a semitone apart: their sum averages out
        v.module().setParameter(0, kStackKeepLow, 0.0f);
        v.render(96000);
        const Signal& nearSide = pan < 0.0f ? v.left(0) : v.right(0);
        const Signal& farSide = pan < 0.0f ? v.right(0) : v.left(0);
        double near = 0.0, far = 0.0;
        for (size_t i = 48000; i < nearSide.size(); ++i) {
            near += static_cast<double>(nearSide[i]) * nearSide[i];
            far += static_cast<double>(farSide[i]) * farSide[i];
        }
        EXPECT_NEAR(std::sqrt(far / near), std::sqrt(1.5 / 2.5), 0.02) << "pan " << pan;
    }
}

TEST(AnalogBankConstants, TheCarrierRisesWhileItsModulatorIsPositive) {
    // "Voice ID" -1 starts every phase at 0: a 5 Hz sine modulator is positive for the first 100 ms, then negative.
    // FM AMOUNT 50 swings the carrier by 4 x 0.5 x 5 = 10 Hz, 440 + 10 x 2 / pi on average over each half.
    Voice v(-1, 0);
    exactPitch(v);
    v.fill(kPitch + 1, pitchControl(5.0));
    v.module().setParameter(0, kFmAmount, 50.0f);
    v.render(9600);
    const double swing = 10.0 * 2.0 / M_PI;
    const Signal first(v.left(0).begin() + 480, v.left(0).begin() + 4800);
    const Signal second(v.left(0).begin() + 4800 + 480, v.left(0).end());
    EXPECT_NEAR(zeroCrossingFrequency(first, 0), 440.0 + swing, 1.0);
    EXPECT_NEAR(zeroCrossingFrequency(second, 0), 440.0 - swing, 1.0);
}

TEST(AnalogBankConstants, FmIndexIsFourTimesTheDepth) {
    // A sine carrier at 440 Hz bent by a sine at 110 Hz: the first side bands stand at J1(4d) / J0(4d).
    for (const float amount : {5.0f, 20.0f}) {
        Voice v(3, 0);
        exactPitch(v);
        v.fill(kPitch + 1, 0.3f);  // 110 Hz on the modulating oscillator of route 0
        v.module().setParameter(0, kFmRoute, 0.0f);
        v.module().setParameter(0, kFmAmount, amount);
        v.render(48000 + 4800);
        const double carrier = magnitudeAt(v.left(0), 4800, 440.0);
        const double sides = 0.5 * (magnitudeAt(v.left(0), 4800, 330.0) + magnitudeAt(v.left(0), 4800, 550.0));
        const double index = 4.0 * 0.01 * amount;
        EXPECT_NEAR(sides / carrier, std::cyl_bessel_j(1.0, index) / std::cyl_bessel_j(0.0, index), 2e-3) << "amount " << amount;
    }
}

// The oscillator itself.

TEST(AnalogBankOscillator, IncrementIsClampedAndNeverNaN) {
    struct Case { double frequency, rate, increment; };
    const Case cases[] = {
        {0.45 * 192000.0, 192000.0, 0.45}, {0.9 * 192000.0, 192000.0, 0.45}, {1e300, 192000.0, 0.45},
        {1920.0, 192000.0, 0.01}, {-5.0, 192000.0, 1e-9}, {0.0, 192000.0, 1e-9},
        {std::nan(""), 192000.0, 1e-9}, {HUGE_VAL, 192000.0, 1e-9}, {0.0, 0.0, 1e-9}, {440.0, 0.0, 0.45},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnalogBankVoice::phaseIncrement(c.frequency, c.rate), c.increment) << c.frequency << " at " << c.rate;
        OscillatorState s{0.1, 0.0};
        renderOscillator(s, c.frequency, c.rate, 1, 0.5);
        EXPECT_DOUBLE_EQ(s.phase, 0.1 + c.increment);
    }
}

TEST(AnalogBankOscillator, EveryShapeOutsideZeroToTwoIsTheTriangle) {
    for (int shape : {4, -1, 99}) {
        OscillatorState a{0.3, 0.2}, b{0.3, 0.2};
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(renderOscillator(a, 1000.0, 192000.0, 3, 0.5),
                      renderOscillator(b, 1000.0, 192000.0, shape, 0.5))
                << shape;
    }
}

TEST(AnalogBankOscillator, ShapesFollowTheirIdealCurvesAwayFromTheEdges) {
    // A seeded triangle continues the ideal 1 - 4|p - 0.5|; saw and pulse match 2p - 1 and the square away from steps.
    const double rate = 192000.0, f = 100.0, dt = f / rate;
    for (int shape : {0, 1, 2, 3}) {
        OscillatorState s{0.2, 1.0 - 4.0 * std::fabs(0.2 - 0.5)};
        double worst = 0.0;
        for (int i = 0; i < 2000; ++i) {
            const double p = s.phase;
            const double next = p + dt - std::floor(p + dt);  // the triangle returns its value after the step
            const double y = renderOscillator(s, f, rate, shape, 0.5);
            double ideal = 0.0;
            bool nearStep = false;
            switch (shape) {
            case 0: ideal = std::sin(2.0 * M_PI * p); break;
            case 1: ideal = 2.0 * p - 1.0; nearStep = p < dt || p > 1.0 - dt; break;
            case 2: ideal = p < 0.5 ? 1.0 : -1.0; nearStep = p < dt || p > 1.0 - dt || std::fabs(p - 0.5) < dt; break;
            default: ideal = 1.0 - 4.0 * std::fabs(next - 0.5); break;
            }
            if (!nearStep) worst = std::max(worst, std::fabs(y - ideal));
        }
        EXPECT_LT(worst, shape == 3 ? 2e-3 : 1e-12) << "shape " << shape;
    }
}

TEST(AnalogBankOscillator, PolyBlepSmoothsTheStepOverOneIncrementEachSide) {
    const double dt = 0.1;
    EXPECT_DOUBLE_EQ(polyBlepResidual(0.0, dt), -1.0);
    EXPECT_NEAR(polyBlepResidual(0.05, dt), -0.25, 1e-12);
    EXPECT_NEAR(polyBlepResidual(0.95, dt), 0.25, 1e-12);
    EXPECT_EQ(polyBlepResidual(0.5, dt), 0.0);
    // The clamp of the increment: 0.9 acts as 0.45.
    EXPECT_DOUBLE_EQ(polyBlepResidual(0.2, 0.9), polyBlepResidual(0.2, 0.45));
}

}  // namespace

// Pinned renders: every output bit of a few voices, so that a faster rendering path cannot change the sound.
// The expected hashes were taken from the straightforward scalar implementation.
struct PinnedCase {
    const char* what;
    int shape;
    float pan;        // bus 6 from the second third on (mono until then)
    int stack;        // "STACK VOICES" with stacking enabled; 0: stacking off
    float fmAmount;   // with route fmRoute
    int fmRoute;
    float ringAmount; // with pair ringPair, balance 30
    int ringPair;
    bool keepLow;
    uint64_t hash;
};

// Shapes below 0 in a pinned case stand for a different shape on each oscillator (the oscillators' order matters).
constexpr int kMixedShapes[3][4] = {{1, 0, 3, 2}, {3, 3, 1, 0}, {0, 2, 1, 3}};
constexpr int mixed(int n) { return -1 - n; }

void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.what; }

// FNV-1a over the bits of every output sample.
uint64_t outputHash(const Voice& v) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int k = 0; k < kOutputs; ++k) {
        for (float x : v.out(k)) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 0x100000001b3ull;
            }
        }
    }
    return h;
}

class BankPinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(BankPinned, RendersTheSameBitsAsBefore) {
    const PinnedCase c = GetParam();
    Voice v(7, c.shape);
    kvhost::AudioModule& m = v.module();
    if (c.shape < 0)
        for (int j = 0; j < 4; ++j) m.setInt(0, kShape + j, kMixedShapes[mixed(c.shape)][j]);
    // Pitches that move within every block, a NaN and an out-of-range control among them.
    for (int j = 0; j < 4; ++j) {
        float* pitch = m.input(kPitch + j);
        for (int i = 0; i < kBlock; ++i) pitch[i] = 0.42f + 0.05f * j + 0.0004f * static_cast<float>(i);
    }
    m.input(kPitch + 1)[17] = kNaN;
    m.input(kPitch + 2)[99] = 3.0f;
    float* level = m.input(kMotionBus + 3);
    for (int i = 0; i < kBlock; ++i) level[i] = 0.5f + 0.5f * std::sin(0.05f * static_cast<float>(i));
    v.bus(7, 0.1f);  // FM depth from the bus
    m.setParameter(0, kOscDrift, 40.0f);
    m.setParameter(0, kVintage, 70.0f);
    m.setParameter(0, kStackKeepLow, c.keepLow ? 1.0f : 0.0f);
    m.setParameter(0, kFmAmount, c.fmAmount);
    m.setParameter(0, kFmRoute, static_cast<float>(c.fmRoute));
    m.setParameter(0, kRingAmount, c.ringAmount);
    m.setParameter(0, kRingPair, static_cast<float>(c.ringPair));
    m.setParameter(0, kRingBalance, 30.0f);
    if (c.stack > 0) {
        v.bus(10, 1.0f);
        m.setParameter(0, kStackVoices, static_cast<float>(c.stack));
    }
    v.render(1000);
    v.bus(6, c.pan);
    v.render(1000);
    m.setParameter(0, kStackVoices, 2.0f);  // a new count once the old stack has faded
    v.render(3000);
    EXPECT_EQ(outputHash(v), c.hash) << std::hex << "0x" << outputHash(v);
}

INSTANTIATE_TEST_SUITE_P(
    Voices, BankPinned,
    ::testing::Values(PinnedCase{"saw mono", 1, 0.0f, 0, 0.0f, 0, 0.0f, 0, true, 0x5c8ab0394ba3a82dull},
                      PinnedCase{"sine mono", 0, 0.0f, 0, 0.0f, 0, 0.0f, 0, true, 0x9100abfcb5964b7dull},
                      PinnedCase{"triangle mono", 3, 0.0f, 0, 0.0f, 0, 0.0f, 0, true, 0xec1730d73b5fc3d1ull},
                      PinnedCase{"square panned", 2, -0.6f, 0, 0.0f, 0, 0.0f, 0, false, 0xf306219b8f7267dbull},
                      PinnedCase{"saw panned keep low", 1, 0.8f, 0, 0.0f, 0, 0.0f, 0, true, 0x95ecd24cb6893e56ull},
                      PinnedCase{"saw stack 4", 1, 0.0f, 4, 0.0f, 0, 0.0f, 0, true, 0xb50481cda74bc714ull},
                      PinnedCase{"triangle stack 3 panned", 3, 0.4f, 3, 0.0f, 0, 0.0f, 0, false, 0x011706c6a56271b0ull},
                      PinnedCase{"saw FM and ring", 1, 0.0f, 0, 60.0f, 2, 50.0f, 2, true, 0x122643e6997ec2c1ull},
                      PinnedCase{"sine FM and ring stacked", 0, 0.3f, 4, 30.0f, 1, 40.0f, 1, true, 0xdea9f4f88c88d5fcull},
                      PinnedCase{"square FM route 0 stacked", 2, -0.2f, 2, 80.0f, 0, 0.0f, 0, true, 0x7af6227f0a0403d0ull},
                      PinnedCase{"shape 9 ring pair 0", 9, 0.0f, 0, 0.0f, 0, 90.0f, 0, true, 0x9f410129490cbe61ull},
                      PinnedCase{"mixed shapes mono", mixed(0), 0.0f, 0, 0.0f, 0, 0.0f, 0, true, 0xa904cebdb25e5e25ull},
                      PinnedCase{"mixed shapes stacked panned FM ring", mixed(0), 0.4f, 3, 40.0f, 1, 50.0f, 2, true, 0x4aaf3131640ce6c8ull},
                      PinnedCase{"paired and single shapes FM route 2", mixed(1), -0.3f, 0, 60.0f, 2, 0.0f, 0, false, 0x66d033cae99ee290ull},
                      PinnedCase{"paired and single shapes stacked ring", mixed(1), 0.0f, 4, 0.0f, 0, 70.0f, 1, true, 0x94da77deeff44eeaull},
                      PinnedCase{"sine carrier of a pulse stacked", mixed(2), 0.2f, 2, 50.0f, 0, 0.0f, 0, true, 0x1d402f2bfaaf1569ull}));

namespace {

// The two-lane forms against the scalar ones, bit for bit: increments from the clamp table above, and
// oscillators at mismatched increments through many wraps (the steps' correction regions included).
[[gnu::target("avx2")]] void incrementQuad(const double* f, double rate, double* dt) {
    _mm256_storeu_pd(dt, AnalogBankVoice::phaseIncrementQuad(_mm256_loadu_pd(f), _mm256_set1_pd(rate)));
}

TEST(AnalogBankOscillator, TwoLaneFormsEqualTheScalarOnesLaneByLane) {
    const double frequencies[] = {0.45 * 192000.0, 0.9 * 192000.0, 1e300, 1920.0, -5.0, 0.0, std::nan(""), HUGE_VAL, 440.0, 3.3e4};
    for (double f0 : frequencies) {
        for (double f1 : frequencies) {
            alignas(16) double got[2];
            _mm_store_pd(got, AnalogBankVoice::phaseIncrementPair(_mm_set_pd(f1, f0), _mm_set1_pd(192000.0)));
            EXPECT_EQ(got[0], AnalogBankVoice::phaseIncrement(f0, 192000.0)) << f0;
            EXPECT_EQ(got[1], AnalogBankVoice::phaseIncrement(f1, 192000.0)) << f1;
            if (!kv25::detail::cpuHasAvx2()) continue;
            // Four lanes: the pair and its mirror.
            const double in[4] = {f0, f1, f1, f0};
            alignas(32) double quad[4];
            incrementQuad(in, 192000.0, quad);
            for (int l = 0; l < 4; ++l) EXPECT_EQ(quad[l], AnalogBankVoice::phaseIncrement(in[l], 192000.0)) << in[l];
        }
    }
    auto check = [](auto shapeTag) {
        constexpr int kShape = decltype(shapeTag)::value;
        const double dts[][2] = {{0.0123, 0.3}, {1e-9, 0.45}, {0.0023, 0.0029}, {0.2, 0.45}};
        for (const auto& dt : dts) {
            OscillatorState a{0.97, 0.1}, b{0.01, -0.4};
            __m128d phase = _mm_set_pd(b.phase, a.phase), integrator = _mm_set_pd(b.integrator, a.integrator);
            for (int n = 0; n < 2000; ++n) {
                alignas(16) double y[2], p[2], q[2];
                _mm_store_pd(y, AnalogBankVoice::renderShapePair<kShape>(phase, integrator, _mm_set_pd(dt[1], dt[0])));
                _mm_store_pd(p, phase);
                _mm_store_pd(q, integrator);
                const double ya = AnalogBankVoice::renderShape<kShape>(a, dt[0], 0.5);
                const double yb = AnalogBankVoice::renderShape<kShape>(b, dt[1], 0.5);
                ASSERT_EQ(std::memcmp(y, &ya, 8), 0) << "shape " << kShape << " step " << n;
                ASSERT_EQ(std::memcmp(y + 1, &yb, 8), 0) << "shape " << kShape << " step " << n;
                ASSERT_EQ(p[0], a.phase);
                ASSERT_EQ(p[1], b.phase);
                ASSERT_EQ(std::memcmp(q, &a.integrator, 8), 0);
                ASSERT_EQ(std::memcmp(q + 1, &b.integrator, 8), 0);
            }
        }
    };
    check(std::integral_constant<int, 1>{});
    check(std::integral_constant<int, 2>{});
    check(std::integral_constant<int, 3>{});
    // The sine's four steps at once against renderShape<0> step by step, at increments that differ from step to
    // step, through many wraps.
    for (const double start : {0.97, 0.001, 0.5}) {
        OscillatorState together{start, 0.0}, single{start, 0.0};
        for (int block = 0; block < 500; ++block) {
            const double dt[4] = {0.0123, 0.003 + 1e-4 * (block % 7), 0.45, 1e-9};
            double y[4];
            AnalogBankVoice::renderSineSteps(together, dt, y);
            for (int n = 0; n < 4; ++n) {
                const double expected = AnalogBankVoice::renderShape<0>(single, dt[n], 0.5);
                ASSERT_EQ(std::memcmp(&y[n], &expected, 8), 0) << "step " << n << " of block " << block;
            }
            ASSERT_EQ(together.phase, single.phase);
        }
    }
}

}  // namespace
