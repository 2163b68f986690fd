// The host's own sources of one voice, stage by stage, against the rows that drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HostVoice.h"
#include "kvinst/Instrument.h"

namespace {

using namespace kvinst;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

// A voice with its buffers and a row table it can change.
struct Bench {
    EngineValues values = defaultEngineValues();
    int index[Rows::kMaxNumber];
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(kHostOutputCount, std::vector<float>(kBlock));
    std::vector<std::vector<float>> in = std::vector<std::vector<float>>(kHostInputCount, std::vector<float>(kBlock));
    std::vector<float*> outPointers;
    std::vector<const float*> inPointers;
    HostVoice voice;
    float bend = 0, wheel = 0, pressure = 0;

    Bench() {
        std::fill(std::begin(index), std::end(index), -1);
        for (int i = 0; i < kParameterCount; ++i) index[ParameterCatalogue[i].number] = i;
        for (auto& b : out) outPointers.push_back(b.data());
        for (auto& b : in) inPointers.push_back(b.data());
        // One audible layer with quick, known envelope times (1 ms x 2^value).
        set(1, 10);
        for (int on : {270, 271, 272}) set(on, 0);
        set(93, 10);
        set(10, 3);    // attack 8 ms
        set(38, 5);    // decay 32 ms
        set(213, 5);   // sustain 0.5
        set(204, 4);   // release 16 ms
    }
    void set(int number, float v) { values[size_t(index[number])] = v; }
    Rows rows() const { return Rows{values.data(), index}; }
    void run(int stage, int n = kBlock) {
        const Rows r = rows();
        const StageContext c{r, kRate, bend, wheel, pressure, outPointers.data(), inPointers.data()};
        voice.run(stage, c, n);
    }
    // Runs the notes stage for samples and answers the last level of the layer envelope.
    float envelopeAfter(int samples) {
        float last = 0;
        for (; samples > 0; samples -= kBlock) {
            run(kStageNotes, std::min(samples, kBlock));
            last = out[kAmpEnvelope][size_t(std::min(samples, kBlock) - 1)];
        }
        return last;
    }
    void fillIn(int signal, float v) { std::fill(in[size_t(signal)].begin(), in[size_t(signal)].end(), v); }
};

TEST(HostVoice, PitchFollowsNoteBendRangeVelocityAndAftertouch) {
    const struct {
        float bend, up, down, veloPitch, aftPitch, velocity, pressure;
        double semitones;  // expected offset from note 69
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0},
        {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 2.0},    // both rows 0: two semitones
        {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, -2.0},
        {1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 6.0},    // half an octave up
        {-1.0f, 0.5f, -0.25f, 0.0f, 0.0f, 1.0f, 0.0f, -3.0},
        {0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0},  // no range up given
        {0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.5f, 0.0f, 6.0},    // 0.05 control units = half an octave
        {0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 1.0f, 0.5f, 6.0},
    };
    for (const auto& c : cases) {
        Bench b;
        b.set(72, c.up);
        b.set(73, c.down);
        b.set(142, c.veloPitch);
        b.set(124, c.aftPitch);
        b.bend = c.bend;
        b.pressure = c.pressure;
        b.voice.start(69, c.velocity, true);
        b.run(kStageNotes);
        EXPECT_NEAR(b.out[kPitch][0], 0.5 + c.semitones / 120.0, 1e-6) << c.bend << " " << c.up << " " << c.down;
        EXPECT_EQ(b.out[kGate][0], 1.0f);
    }
}

TEST(HostVoice, LayerEnvelopeAttacksDecaysToSustainAndReleasesToTheEnd) {
    Bench b;
    b.voice.start(60, 1.0f, true);
    EXPECT_NEAR(b.envelopeAfter(192), 0.5, 0.01);   // halfway through the 384-sample attack
    EXPECT_NEAR(b.envelopeAfter(192), 1.0, 0.01);
    EXPECT_NEAR(b.envelopeAfter(48000), 0.5, 1e-3);  // settled on the sustain
    EXPECT_FALSE(b.voice.finished(b.rows()));
    b.voice.release(b.rows(), kRate);
    b.run(kStageNotes);
    EXPECT_EQ(b.out[kGate][0], 0.0f);
    EXPECT_NEAR(b.envelopeAfter(320), 0.25, 0.01);  // linear over 768 samples from 0.5
    EXPECT_FALSE(b.voice.finished(b.rows()));
    EXPECT_EQ(b.envelopeAfter(448), 0.0f);
    EXPECT_TRUE(b.voice.finished(b.rows()));
}

TEST(HostVoice, GlobalEnvelopeMultipliesWhenOnAndEndsTheVoice) {
    Bench b;
    b.set(153, 1);    // global envelope on
    b.set(15, 3);     // attack 8 ms
    b.set(211, 10);   // sustain 1
    b.set(200, 2);    // release 4 ms
    b.set(204, 11);   // the layer releases over 2 s
    b.voice.start(60, 1.0f, true);
    EXPECT_NEAR(b.envelopeAfter(96), 0.25 * 0.25, 0.01);  // both a quarter through their attack
    b.envelopeAfter(48000);
    b.voice.release(b.rows(), kRate);
    b.envelopeAfter(256);
    EXPECT_TRUE(b.voice.finished(b.rows()));  // the global one ended first
    b.set(153, 0);
    EXPECT_FALSE(b.voice.finished(b.rows()));
    b.voice.kill();
    EXPECT_TRUE(b.voice.finished(b.rows()));
}

TEST(HostVoice, LevelAndCutoffFollowVelocityAftertouchAndTheFilterEnvelope) {
    Bench b;
    b.set(126, 0.8f);  // velocity to level
    b.set(148, 0.5f);  // aftertouch to level
    b.set(32, 5.0f);   // cutoff 0.5
    b.set(151, 0.1f);  // velocity to cutoff
    b.set(139, 0.2f);  // aftertouch to cutoff
    b.set(133, 1.0f);  // filter envelope on
    b.set(23, 0.0f);   // its attack 1 ms
    b.set(41, 9.0f);
    b.set(215, 5.0f);  // sustain 1
    b.pressure = 1.0f;
    b.voice.start(60, 0.5f, true);
    b.envelopeAfter(4800);
    b.run(kStageNotes);
    b.run(kStageModulation);
    const double env = b.out[kFilterEnv][kBlock - 1];
    EXPECT_NEAR(env, 1.0, 1e-3);
    EXPECT_NEAR(b.out[kCutoff][kBlock - 1], 0.5 + 0.1 * 0.5 + 0.2 + 0.3 * env, 1e-5);
    EXPECT_NEAR(b.out[kFilterEnvelope][kBlock - 1], 0.3 * env, 1e-6);
    const double amp = b.out[kAmpEnvelope][kBlock - 1];
    EXPECT_NEAR(b.out[kLevel][kBlock - 1], amp * (1.0 - 0.8 * 0.5) * 1.5 * 0.02, 1e-6);
    b.set(133, 0.0f);
    b.run(kStageModulation);
    EXPECT_NEAR(b.out[kCutoff][0], 0.75, 1e-6);
    EXPECT_EQ(b.out[kFilterEnvelope][0], 0.0f);
}

TEST(HostVoice, PitchLfoMovesItsOscillatorAndTheGlobalOneMovesAll) {
    Bench b;
    const float oneHertz = static_cast<float>((std::log2(1.0 / 440.0) + 5.0) / 10.0);
    for (int k = 0; k < 5; ++k) b.fillIn(kLfo1Tuned + k, oneHertz);
    b.fillIn(kGlided, 0.5f);
    b.set(288, 0.1f);           // oscillator 2's pitch LFO depth
    b.set(393, 1.0f);           // and on
    b.set(369, 4.0f / 0.6f);    // square
    b.fillIn(kLfo2Phase, -0.5f);  // starts a quarter cycle before the end: three quarters in
    b.voice.start(60, 1.0f, true);
    b.run(kStageNotes);
    b.run(kStageModulation);
    EXPECT_EQ(b.out[kOsc1Pitch][0], 0.5f);
    EXPECT_FLOAT_EQ(b.out[kOsc2Pitch][0], 0.4f);  // the square's low half
    float highest = 0;
    for (int block = 0; block < 750; ++block) {  // a second
        b.run(kStageModulation);
        highest = std::max(highest, b.out[kOsc2Pitch][0]);
    }
    EXPECT_FLOAT_EQ(highest, 0.6f);
    // The global LFO (its shape a sine) adds to all four.
    b.set(27, 0.05f);
    b.set(122, 1.0f);
    float spread = 0;
    for (int block = 0; block < 750; ++block) {
        b.run(kStageModulation);
        spread = std::max(spread, std::fabs(b.out[kOsc1Pitch][0] - 0.5f));
    }
    EXPECT_NEAR(spread, 0.05, 0.002);
}

TEST(HostVoice, MixerWeighsLayersByLevelAndEnvelopeAndLegacyOscillatorsRunOnlyInTheLegacyEngine) {
    Bench b;
    b.set(270, 10);  // layer 2 on at half level, with a slower attack
    b.set(372, 5);
    b.set(276, 6);
    b.set(424, 10);
    b.fillIn(kOsc1L, 1.0f);
    b.fillIn(kOsc2L, 1.0f);
    b.fillIn(kOsc1R, -1.0f);
    b.voice.start(60, 1.0f, true);
    b.envelopeAfter(384);  // layer 1 at its peak, layer 2 at 384 / 3072
    b.run(kStageNotes, 1);
    b.run(kStageMixer, 1);
    const double layer2 = 385.0 / 3072.0;
    EXPECT_NEAR(b.out[kAmpEnvelope][0], 1.0, 0.01);
    EXPECT_NEAR(b.out[kMixL][0], (1.0 + 0.5 * layer2) / b.out[kAmpEnvelope][0], 0.01);
    EXPECT_NEAR(b.out[kMixR][0], -1.0 / b.out[kAmpEnvelope][0], 0.01);
    EXPECT_EQ(b.out[kLegacySignal][0], 0.0f);
    // The legacy engine: the bank pairs are not mixed, the host's oscillators sound instead.
    b.set(500, 0);
    b.fillIn(kGlided, 0.5f);
    b.run(kStageNotes);
    b.run(kStageModulation);
    b.run(kStageMixer);
    EXPECT_EQ(b.out[kMixL][10], 0.0f);
    float peak = 0;
    for (float x : b.out[kLegacySignal]) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 0.25f * 1.5f + 0.01f);
}

TEST(HostVoice, LegacyAmplifierPansAndFollowsTheMasterLevel) {
    const struct {
        float pan, master;
        double left, right;  // gains on the ladder's output at full envelope and velocity
    } cases[] = {
        {0.0f, 0.405f, 0.3, 0.3},
        {10.0f, 0.405f, 0.0, 0.3 * std::sqrt(2.0)},
        {-5.0f, 0.405f, 0.3 * std::sqrt(1.5), 0.3 * std::sqrt(0.5)},
        {0.0f, 0.2025f, 0.15, 0.15},
    };
    for (const auto& c : cases) {
        Bench b;
        b.set(116, c.pan);
        b.set(115, c.master);
        b.set(10, 0);
        b.set(213, 10);
        b.voice.start(60, 1.0f, true);
        b.envelopeAfter(4800);
        b.fillIn(kLadderOut, 1.0f);
        b.run(kStageNotes);
        b.run(kStageLegacy);
        EXPECT_NEAR(b.out[kLegacyL][0], c.left, 1e-5) << c.pan;
        EXPECT_NEAR(b.out[kLegacyR][0], c.right, 1e-5) << c.pan;
    }
}

}  // namespace
