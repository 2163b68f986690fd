// The host's own sources of one voice, stage by stage, against the rows that drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HostVoice.h"
#include "Tone.h"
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
    // A killed voice drops its gate too.
    b.voice.start(60, 1.0f, true);
    b.run(kStageNotes);
    EXPECT_EQ(b.out[kGate][0], 1.0f);
    b.voice.kill();
    b.run(kStageNotes);
    EXPECT_EQ(b.out[kGate][0], 0.0f);
}

// A slice run at once gives every sample the value stepping sample by sample gives, through every change of stage
// and where the envelope stands still: settled on its sustain, idle, or retriggered at full level.
TEST(HostVoice, EnvelopeSliceGivesTheStepBySampleValues) {
    struct Case {
        const char* name;
        Envelope::Stage stage;
        double value;
        Envelope::Rates rates;
        double releaseStep;
    };
    const Case cases[] = {
        {"attack reaching 1 then decaying", Envelope::Attack, 0.9, {0.01, 0.05, 0.5}, 0.0},
        {"retriggered at full level with sustain below", Envelope::Attack, 1.0, {0.01, 0.05, 0.5}, 0.0},
        {"decay settled on its sustain", Envelope::Decay, 0.5, {0.01, 0.05, 0.5}, 0.0},
        {"decay still moving", Envelope::Decay, 0.9, {0.01, 1e-4, 0.2}, 0.0},
        {"release ending inside the slice", Envelope::Release, 0.05, {0.01, 0.05, 0.5}, 0.004},
        {"idle", Envelope::Idle, 0.0, {0.01, 0.05, 0.5}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope a, b;
        a.stage = b.stage = c.stage;
        a.value = b.value = c.value;
        a.releaseStep = b.releaseStep = c.releaseStep;
        std::vector<double> run(37), stepped(37);
        a.run(c.rates, 37, [&run](int i, double v) { run[size_t(i)] = v; });
        for (double& v : stepped) v = b.step(c.rates);
        EXPECT_EQ(run, stepped);
        EXPECT_EQ(a.stage, b.stage);
        EXPECT_EQ(a.value, b.value);
    }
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

// Every sample of a stretch keeps its own values through the modulation and mixer stages (no sample takes a
// neighbour's), on a stretch whose length is no multiple of four, with inputs that differ from sample to sample.
TEST(HostVoice, EverySampleOfAStretchGetsItsOwnModulationAndMix) {
    Bench b;
    constexpr int n = 61;
    b.set(32, 5.0f);   // cutoff 0.5
    b.set(133, 1.0f);  // filter envelope on, attacking over the stretch
    b.set(23, 3.0f);
    b.set(270, 10);  // layer 2 on at half level, with a slower attack
    b.set(372, 5);
    b.set(276, 6);
    b.set(424, 10);
    for (int i = 0; i < kBlock; ++i) {
        b.in[kGlided][size_t(i)] = 0.3f + 0.01f * float(i);
        b.in[kOsc1L][size_t(i)] = std::sin(0.7f * float(i));
        b.in[kOsc1R][size_t(i)] = std::cos(0.3f * float(i));
        b.in[kOsc2L][size_t(i)] = 0.5f - 0.02f * float(i);
        b.in[kOsc2R][size_t(i)] = 0.01f * float(i * i % 17);
    }
    b.voice.start(60, 1.0f, true);
    b.run(kStageNotes, n);
    std::vector<std::vector<float>> envelopes(b.out.begin() + kLayer1Env, b.out.begin() + kLayer1Env + 2);
    b.run(kStageModulation, n);
    b.run(kStageMixer, n);
    const double levelPerAmp = b.out[kLevel][n - 1] / static_cast<double>(b.out[kAmpEnvelope][n - 1]);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const size_t s = size_t(i);
        // Each oscillator's pitch is the glided pitch plus its own octave offset.
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(b.out[kOsc1Pitch + j][s] - b.in[kGlided][s], b.out[kOsc1Pitch + j][0] - b.in[kGlided][0], 1e-6);
        const double fenv = b.out[kFilterEnv][s];
        EXPECT_NEAR(b.out[kFilterEnvelope][s], 0.3 * fenv, 1e-7);
        EXPECT_NEAR(b.out[kCutoff][s], 0.5 + 0.3 * fenv, 1e-6);
        EXPECT_NEAR(b.out[kLevel][s], levelPerAmp * b.out[kAmpEnvelope][s], 1e-9);
        // Layer 1 is the loudest: it mixes at its full level, layer 2 at half of its envelope relative to layer 1's.
        const double top = envelopes[0][s], second = envelopes[1][s] / top;
        EXPECT_NEAR(b.out[kMixL][s], b.in[kOsc1L][s] + 0.5 * second * b.in[kOsc2L][s], 1e-6);
        EXPECT_NEAR(b.out[kMixR][s], b.in[kOsc1R][s] + 0.5 * second * b.in[kOsc2R][s], 1e-6);
    }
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

// Each pitch LFO alone: the four oscillators' own move only their oscillator, the global one (the fifth) all four.
TEST(HostVoice, EachPitchLfoAloneMovesItsOscillators) {
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        Bench b;
        const float tenHertz = static_cast<float>((std::log2(10.0 / 440.0) + 5.0) / 10.0);
        for (int j = 0; j < 5; ++j) b.fillIn(kLfo1Tuned + j, tenHertz);
        b.fillIn(kGlided, 0.5f);
        b.set(row::kLfoPitchDepth[k], 0.1f);
        b.set(row::kLfoPitchOn[k], 1.0f);
        b.voice.start(60, 1.0f, true);
        b.run(kStageNotes);
        float lowest[4] = {1, 1, 1, 1}, highest[4] = {0, 0, 0, 0};
        for (int block = 0; block < 75; ++block) {  // a tenth of a second: one LFO cycle
            b.run(kStageModulation);
            for (int j = 0; j < 4; ++j)
                for (float v : b.out[kOsc1Pitch + j]) {
                    lowest[j] = std::min(lowest[j], v);
                    highest[j] = std::max(highest[j], v);
                }
        }
        for (int j = 0; j < 4; ++j) {
            if (k == 4 || j == k)
                EXPECT_GT(highest[j] - lowest[j], 0.1f) << "oscillator " << j;
            else
                EXPECT_EQ(highest[j], lowest[j]) << "oscillator " << j;
        }
    }
}

// With every sounding layer's envelope at rest (no note yet) the loudest is 0: the mix is silence, not 0 / 0, over a
// stretch of vector blocks and a tail.
TEST(HostVoice, MixerGivesSilenceWhereNoLayerSounds) {
    Bench b;
    b.set(270, 10);  // layer 2 on as well
    b.fillIn(kOsc1L, 1.0f);
    b.fillIn(kOsc2L, 1.0f);
    b.fillIn(kOsc1R, -1.0f);
    b.fillIn(kOsc2R, -1.0f);
    constexpr int n = 13;
    b.run(kStageNotes, n);
    b.run(kStageMixer, n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(b.out[kLayerTop][size_t(i)], 0.0f) << i;
        EXPECT_EQ(b.out[kMixL][size_t(i)], 0.0f) << i;
        EXPECT_EQ(b.out[kMixR][size_t(i)], 0.0f) << i;
    }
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
        float pan, master, sustain;
        double left, right;  // gains on the ladder's output at full velocity
    } cases[] = {
        {0.0f, 0.405f, 10.0f, 0.3, 0.3},
        {10.0f, 0.405f, 10.0f, 0.0, 0.3 * std::sqrt(2.0)},
        {-5.0f, 0.405f, 10.0f, 0.3 * std::sqrt(1.5), 0.3 * std::sqrt(0.5)},
        {0.0f, 0.2025f, 10.0f, 0.15, 0.15},
        {-5.0f, 0.405f, 5.0f, 0.15 * std::sqrt(1.5), 0.15 * std::sqrt(0.5)},  // the envelope at half
    };
    for (const auto& c : cases) {
        Bench b;
        b.set(500, 0);  // the legacy engine
        b.set(116, c.pan);
        b.set(115, c.master);
        b.set(10, 0);
        b.set(213, c.sustain);
        b.voice.start(60, 1.0f, true);
        b.envelopeAfter(4800);
        b.fillIn(kLadderOut, 1.0f);
        b.run(kStageNotes);
        b.run(kStageLegacy);
        EXPECT_NEAR(b.out[kLegacyL][0], c.left, 1e-5) << c.pan;
        EXPECT_NEAR(b.out[kLegacyR][0], c.right, 1e-5) << c.pan;
    }
    // In the enhanced engine (its legacy filter model) the pair leaves the ladder as it is: the stereo branch
    // gives it the voice's level, envelope and pan.
    Bench e;
    e.set(116, 10.0f);
    e.voice.start(60, 1.0f, true);
    e.fillIn(kLadderOut, 1.0f);
    e.run(kStageNotes);
    e.run(kStageLegacy);
    EXPECT_EQ(e.out[kLegacyL][0], 1.0f);
    EXPECT_EQ(e.out[kLegacyR][0], 1.0f);
}

}  // namespace

// The legacy voice's own parts, measured on its signals: a legacy engine voice with one saw layer at 220 Hz.
struct LegacyBench : Bench {
    LegacyBench() {
        set(500, 0);      // ENHANCED off
        set(250, 1.7f);   // saw
        set(213, 10);     // sustain at full level
        fillIn(kGlided, 0.4f);  // 220 Hz
        voice.prepare(kRate);
    }
    // The legacy oscillator signal of seconds after note-on (notes, modulation and mixer stages).
    std::vector<float> layers(double seconds) {
        voice.start(57, 1.0f, true);
        std::vector<float> y;
        for (int done = 0; done < int(seconds * kRate); done += kBlock) {
            run(kStageNotes);
            run(kStageModulation);
            run(kStageMixer);
            y.insert(y.end(), out[kLegacySignal].begin(), out[kLegacySignal].end());
        }
        return y;
    }
    // The amplifier and effects' answer to one unit impulse at note-on, left and right.
    std::pair<std::vector<float>, std::vector<float>> impulse(double seconds) {
        voice.start(57, 1.0f, true);
        std::vector<float> l, r;
        for (int done = 0; done < int(seconds * kRate); done += kBlock) {
            run(kStageNotes);
            std::fill(out[kAmpEnvelope].begin(), out[kAmpEnvelope].end(), 1.0f);  // the amplifier open
            fillIn(kLadderOut, 0.0f);
            if (done == 0) in[kLadderOut][0] = 1.0f;
            run(kStageLegacy);
            l.insert(l.end(), out[kLegacyL].begin(), out[kLegacyL].end());
            r.insert(r.end(), out[kLegacyR].begin(), out[kLegacyR].end());
        }
        return {l, r};
    }
};

// The second half: envelopes and filters settled.
double toneAmplitude(const std::vector<float>& y, double hz) { return amplitudeAt(y, y.size() / 2, y.size() / 2, kRate, hz); }

TEST(LegacyVoice, EachLayersFiltersShapeItsOscillator) {
    // Harmonics of the 220 Hz saw against the open filters, in dB.
    const struct {
        int row;
        float value;
        double hz, atMostDb, atLeastDb;
    } cases[] = {
        {98, 3.5f, 220.0, 3.0, -4.0},       // low-pass at 440 Hz: the fundamental stays
        {98, 3.5f, 1760.0, -30.0, -200.0},  // two octaves above its corner a four-pole slope
        {80, 3.5f, 1760.0, -18.0, -200.0},  // the second low-pass, two-pole
        {63, 7.0f, 220.0, -30.0, -200.0},   // high-pass at 3.5 kHz removes the fundamental
        {63, 7.0f, 3520.0, 3.0, -6.0},
    };
    LegacyBench open;
    const std::vector<float> reference = open.layers(0.25);
    for (const auto& c : cases) {
        LegacyBench b;
        b.set(c.row, c.value);
        const double db = 20.0 * std::log10(toneAmplitude(b.layers(0.25), c.hz) / toneAmplitude(reference, c.hz));
        EXPECT_LE(db, c.atMostDb) << "row " << c.row << " at " << c.hz << " Hz";
        EXPECT_GE(db, c.atLeastDb) << "row " << c.row << " at " << c.hz << " Hz";
    }
}

TEST(LegacyVoice, EveryLayerAloneSoundsAtTheVoicesPitch) {
    constexpr int on[4] = {1, 270, 271, 272}, level[4] = {93, 372, 366, 337}, shape[4] = {250, 368, 333, 344};
    for (int j = 0; j < 4; ++j) {
        LegacyBench b;
        for (int k = 0; k < 4; ++k) b.set(on[k], k == j ? 10.0f : 0.0f);
        b.set(level[j], 10.0f);
        b.set(shape[j], 1.7f);
        const std::vector<float> y = b.layers(0.25);
        const double at = toneAmplitude(y, 220.0);
        EXPECT_GT(at, 0.01) << "layer " << j;
        EXPECT_GT(at, 3.0 * toneAmplitude(y, 233.08)) << "layer " << j;
        EXPECT_GT(at, 3.0 * toneAmplitude(y, 207.65)) << "layer " << j;
    }
}

TEST(LegacyVoice, FilterEnvelopeOpensTheLayersLowPass) {
    LegacyBench closed;
    closed.set(98, 2.5f);  // 220 Hz corner
    LegacyBench swept;
    swept.set(98, 2.5f);
    swept.set(140, 1);   // FIL ENV1 ONOFF
    swept.set(216, 10);  // sustain at the top: 3 octaves up
    const double a = toneAmplitude(closed.layers(0.25), 1320.0), b = toneAmplitude(swept.layers(0.25), 1320.0);
    EXPECT_GT(20.0 * std::log10(b / a), 20.0);
}

TEST(LegacyVoice, SubOscillatorsAndNoiseJoinTheLayers) {
    LegacyBench plain;
    const std::vector<float> reference = plain.layers(0.25);
    LegacyBench sub;
    sub.set(105, 52);  // SUB1: an octave below
    sub.set(83, 52);   // SUB2: two octaves below
    const std::vector<float> y = sub.layers(0.25);
    EXPECT_GT(toneAmplitude(y, 110.0), 20.0 * toneAmplitude(reference, 110.0));
    EXPECT_GT(toneAmplitude(y, 55.0), 20.0 * toneAmplitude(reference, 55.0));

    // White noise has as much energy high as low; pink falls 3 dB per octave, so its top octave holds less.
    auto highShare = [](const std::vector<float>& x) {
        double total = 0, high = 0, previous = 0;
        for (float v : x) {
            const double d = v - previous;  // a first difference weighs the top octaves
            previous = v;
            high += d * d;
            total += double(v) * v;
        }
        return high / total;
    };
    LegacyBench white, pink;
    for (LegacyBench* b : {&white, &pink}) b->set(1, 0);  // the layer silent: only the noise
    white.set(96, 1);
    pink.set(104, 1);
    white.set(1, 10);
    pink.set(1, 10);
    white.set(93, 0.0001f);
    pink.set(93, 0.0001f);
    const std::vector<float> w = white.layers(0.25), p = pink.layers(0.25);
    EXPECT_GT(highShare(w), 4.0 * highShare(p));
    // Both within the legacy signal's range; white noise centred on zero (pink wanders slowly).
    for (const std::vector<float>* y : {&w, &p}) {
        double mean = 0, power = 0, peak = 0;
        for (float v : *y) mean += v, power += double(v) * v, peak = std::max(peak, double(std::fabs(v)));
        mean /= double(y->size());
        if (y == &w) EXPECT_LT(std::fabs(mean), 0.1 * std::sqrt(power / double(y->size())));
        EXPECT_LT(peak, 1.0);
    }
}

TEST(LegacyVoice, DelayRepeatsAtItsTimeAndFallsByItsFeedback) {
    LegacyBench b;
    b.set(119, 0.3f);  // MIXDELAY
    b.set(236, 5.0f);  // TIMEDELAY: 20 ms x 2^(3.25)
    b.set(60, 0.0f);   // left at the base time
    b.set(61, 5.0f);   // right at twice it
    b.set(237, 5.0f);  // FDBKDELAY: 0.45 with the sides' own rows at 4
    b.set(69, 4.0f);
    b.set(70, 4.0f);
    const auto [l, r] = b.impulse(1.0);
    const int base = int(0.02 * std::exp2(5.0 * 0.65) * kRate);
    auto strongest = [](const std::vector<float>& y, int from, int to) {
        int at = from;
        for (int i = from; i < to; ++i)
            if (std::fabs(y[size_t(i)]) > std::fabs(y[size_t(at)])) at = i;
        return at;
    };
    const int first = strongest(l, 10, base + base / 2);
    EXPECT_NEAR(first, base, 1);
    EXPECT_NEAR(strongest(r, 10, 3 * base), 2 * base, 2);
    const int second = strongest(l, first + base / 2, first + base + base / 2);
    EXPECT_NEAR(second, 2 * base, 2);
    EXPECT_NEAR(l[size_t(second)] / l[size_t(first)], 0.45, 0.02);
}

TEST(LegacyVoice, EachSideKeepsItsDryPathAndFallsByItsOwnFeedback) {
    LegacyBench b;
    b.set(116, -5.0f);  // panned left: the dry sides differ
    b.set(119, 0.3f);
    b.set(236, 5.0f);
    b.set(60, 0.0f);
    b.set(61, 0.0f);    // both sides at the base time
    b.set(62, 0.0f);    // no cross-feed
    b.set(237, 5.0f);   // 0.45 at the sides' own rows of 4
    b.set(69, 2.0f);    // left at half of it
    b.set(70, 8.0f);    // right at twice it
    const auto [l, r] = b.impulse(0.5);
    EXPECT_NEAR(l[0] / r[0], std::sqrt(1.5 / 0.5), 1e-4);
    const int base = int(0.02 * std::exp2(5.0 * 0.65) * kRate);
    auto peak = [](const std::vector<float>& y, int from, int to) {
        double m = 0;
        for (int i = from; i < to; ++i) m = std::max(m, std::fabs(double(y[size_t(i)])));
        return m;
    };
    const double l1 = peak(l, base - 4, base + 4), l2 = peak(l, 2 * base - 4, 2 * base + 4);
    const double r1 = peak(r, base - 4, base + 4), r2 = peak(r, 2 * base - 4, 2 * base + 4);
    EXPECT_NEAR(l2 / l1, 0.225, 0.01);
    EXPECT_NEAR(r2 / r1, 0.9, 0.02);
}

TEST(LegacyVoice, DelayLowCutSetsTheCornerOfTheEchoes) {
    // The second echo's spectrum over the first's (one pass through the loop): LP CUT 4 puts a one-pole
    // corner at 2 kHz (-3 dB there), -20 leaves the loop open.
    const struct {
        float lowCut;
        double hz, db, tolerance;
    } cases[] = {{4.0f, 2000.0, -3.0, 0.5}, {4.0f, 8000.0, -12.0, 1.5}, {-20.0f, 8000.0, 0.0, 0.1}};
    for (const auto& c : cases) {
        LegacyBench b;
        b.set(119, 0.3f);
        b.set(236, 5.0f);
        b.set(60, 0.0f);
        b.set(61, 0.0f);
        b.set(62, 0.0f);
        b.set(237, 5.0f);
        b.set(113, c.lowCut);
        const auto [l, r] = b.impulse(0.5);
        const int base = int(0.02 * std::exp2(5.0 * 0.65) * kRate);
        auto magnitude = [&](int at, double hz) {
            double re = 0, im = 0;
            for (int i = at - 8; i < at + 4000; ++i) {
                const double w = 6.283185307179586 * hz * double(i - at) / kRate;
                re += l[size_t(i)] * std::cos(w);
                im -= l[size_t(i)] * std::sin(w);
            }
            return std::hypot(re, im);
        };
        auto loop = [&](double hz) { return magnitude(2 * base, hz) / magnitude(base, hz); };
        const double db = 20.0 * std::log10(loop(c.hz) / loop(20.0));
        EXPECT_NEAR(db, c.db, c.tolerance) << "LP CUT " << c.lowCut << " at " << c.hz << " Hz";
    }
}

TEST(LegacyVoice, ReverbDecaysAtTheTimeItsSizeSets) {
    for (float size : {3.0f, 6.0f, 10.0f}) {
        LegacyBench b;
        b.set(118, 0.5f);  // MIXREVERB
        b.set(230, size);
        b.set(58, 0.0f);   // no damping
        const double rt60 = 0.2 * std::exp2(size * 0.35);
        const auto [l, r] = b.impulse(rt60 * 1.5);
        // Backward-integrated energy (smooth even where the echoes are sparse); the slope between -5 and
        // -25 dB gives the time for 60 dB.
        std::vector<double> edc(l.size());
        double sum = 0;
        for (size_t i = l.size(); i-- > 0;) edc[i] = sum += double(l[i]) * l[i] + double(r[i]) * r[i];
        size_t a = 0, z = 0;
        while (a < edc.size() && edc[a] > edc[0] * std::pow(10.0, -0.5)) ++a;
        z = a;
        while (z < edc.size() && edc[z] > edc[0] * std::pow(10.0, -2.5)) ++z;
        ASSERT_LT(z, edc.size()) << "size " << size;
        const double measured = 3.0 * double(z - a) / kRate;
        EXPECT_NEAR(measured, rt60, 0.2 * rt60) << "size " << size << ": " << measured << " s";
    }
}

TEST(LegacyVoice, EffectsOffLeaveThePairUntouched) {
    LegacyBench b;
    const auto [l, r] = b.impulse(0.1);
    for (size_t i = 1; i < l.size(); ++i) ASSERT_EQ(l[i], 0.0f);
    EXPECT_GT(l[0], 0.0f);
}

TEST(LegacyVoice, DistortionAndFoldAddHarmonicsAndSubLevelsScale) {
    auto thirdOverFirst = [](LegacyBench& b) {
        const std::vector<float> y = b.layers(0.25);
        return toneAmplitude(y, 660.0) / toneAmplitude(y, 220.0);
    };
    LegacyBench clean;
    clean.set(250, 0.0f);  // sine
    EXPECT_LT(thirdOverFirst(clean), 0.01);  // the analysis window's own leakage
    for (int row : {59, 101}) {  // DIST at its top, METALIZER at its top
        LegacyBench b;
        b.set(250, 0.0f);
        b.set(row, row == 59 ? 50.0f : 30.0f);
        EXPECT_GT(thirdOverFirst(b), 0.1) << "row " << row;
    }
    LegacyBench half, full;
    half.set(105, 26);
    full.set(105, 52);
    EXPECT_NEAR(toneAmplitude(half.layers(0.25), 110.0) / toneAmplitude(full.layers(0.25), 110.0), 0.5, 0.05);
}

TEST(LegacyVoice, LayerPanMovesTheVoiceAndTheFilterLfoSweepsTheLadder) {
    for (float pan : {5.0f, -5.0f}) {
        LegacyBench b;
        b.set(165, pan);  // layer 1 hard to one side
        b.voice.start(57, 1.0f, true);
        b.run(kStageNotes);
        b.run(kStageModulation);
        b.run(kStageMixer);
        b.fillIn(kLadderOut, 1.0f);
        b.run(kStageLegacy);
        const float l = b.out[kLegacyL][10], r = b.out[kLegacyR][10];
        EXPECT_EQ(pan > 0 ? l : r, 0.0f) << pan;
        EXPECT_GT(pan > 0 ? r : l, 0.0f) << pan;
    }
    // Amount 10 x depth 0.05: half a unit (five octaves) either way of the ladder's cutoff, at 13.75 Hz.
    LegacyBench b;
    b.set(129, 1);
    b.set(35, 10);
    b.set(110, 0.05f);
    b.set(86, 0.0f);
    b.voice.start(57, 1.0f, true);
    float low = 1e9f, high = -1e9f;
    for (int done = 0; done < int(kRate); done += kBlock) {
        b.run(kStageNotes);
        b.run(kStageModulation);
        b.run(kStageMixer);
        low = std::min(low, b.out[kLegacyCutoff][0] - b.out[kCutoff][0]);
        high = std::max(high, b.out[kLegacyCutoff][0] - b.out[kCutoff][0]);
    }
    EXPECT_NEAR(high, 0.5f, 0.02f);
    EXPECT_NEAR(low, -0.5f, 0.02f);
}

TEST(LegacyVoice, SignalTrimAndTheEffectsToneAndSpreadRows) {
    // SIGNAL TRIM in dB below its top of 18.
    LegacyBench loud, trimmed;
    trimmed.set(95, 12);
    EXPECT_NEAR(20.0 * std::log10(toneAmplitude(trimmed.layers(0.25), 220.0) / toneAmplitude(loud.layers(0.25), 220.0)),
                -6.0, 0.1);

    // The delay's LP CUT darkens what goes round again: a 1 kHz pole in the loop spreads the second echo.
    auto firstEcho = [](float lowCut, float spread) {
        LegacyBench b;
        b.set(119, 0.3f);
        b.set(236, 5.0f);
        b.set(60, 0.0f);  // left at the base time
        b.set(61, 5.0f);  // right twice it: the wet sides differ
        b.set(237, 5.0f);  // feedback 0.45
        b.set(113, lowCut);
        b.set(145, spread);
        return b.impulse(0.5);
    };
    const int base = int(0.02 * std::exp2(5.0 * 0.65) * kRate);
    auto echoAt = [](const std::vector<float>& y, int time) {  // the echo's sample, within two of its time
        size_t at = size_t(time - 2);
        for (size_t i = size_t(time - 2); i <= size_t(time + 2); ++i)
            if (std::fabs(y[i]) > std::fabs(y[at])) at = i;
        return at;
    };
    const auto [openL, openR] = firstEcho(-20.0f, 0.0f);
    const auto [darkL, darkR] = firstEcho(0.0f, 0.0f);
    const size_t at = echoAt(openL, base);
    EXPECT_NEAR(openL[at], 0.3f * openL[0], 1e-6f);  // the first echo comes back whole
    EXPECT_NEAR(darkL[echoAt(darkL, base)], 0.3f * darkL[0], 1e-6f);
    EXPECT_LT(std::fabs(darkL[echoAt(darkL, 2 * base)]), 0.5f * std::fabs(openL[echoAt(openL, 2 * base)]));
    // FX STEREO widens the wet pair's side by up to four times: the left echo, alone on its side, grows.
    const auto [wideL, wideR] = firstEcho(-20.0f, 0.3f);
    EXPECT_NEAR(wideL[at] - wideR[at], 4.0f * (openL[at] - openR[at]), 1e-5f);
}
