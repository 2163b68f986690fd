// The host's sources of one voice, stage by stage: note signals and envelopes, modulation, the oscillator
// mixer with the legacy oscillators, and the legacy amplifier after the ladder.
#include "HostVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvinst {
namespace {

struct SignalName {
    const char* name;
    int index;
    bool output;
};
constexpr SignalName kSignals[] = {
    {"pitch", kPitch, true}, {"gate", kGate, true}, {"modWheel", kModWheel, true},
    {"aftertouch", kAftertouch, true}, {"lfo1Rate", kLfo1Rate, true}, {"lfo2Rate", kLfo2Rate, true},
    {"lfo3Rate", kLfo3Rate, true}, {"lfo4Rate", kLfo4Rate, true}, {"lfo5Rate", kLfo5Rate, true},
    {"osc1Pitch", kOsc1Pitch, true}, {"osc2Pitch", kOsc2Pitch, true}, {"osc3Pitch", kOsc3Pitch, true},
    {"osc4Pitch", kOsc4Pitch, true}, {"mixL", kMixL, true}, {"mixR", kMixR, true}, {"cutoff", kCutoff, true},
    {"resonance", kResonance, true}, {"filterEnvelope", kFilterEnvelope, true}, {"highpass", kHighpass, true},
    {"microLp1", kMicroLp1, true}, {"microLp1Resonance", kMicroLp1Res, true}, {"microLp2", kMicroLp2, true},
    {"microLp2Resonance", kMicroLp2Res, true}, {"microHp", kMicroHp, true},
    {"microHpResonance", kMicroHpRes, true}, {"legacySignal", kLegacySignal, true},
    {"legacyCutoff", kLegacyCutoff, true}, {"legacyResonance", kLegacyResonance, true},
    {"legacyL", kLegacyL, true}, {"legacyR", kLegacyR, true}, {"level", kLevel, true}, {"on", kOn, true},
    {"pan", kPan, true},
    {"glidedPitch", kGlided, false}, {"lfo1Tuned", kLfo1Tuned, false}, {"lfo2Tuned", kLfo2Tuned, false},
    {"lfo3Tuned", kLfo3Tuned, false}, {"lfo4Tuned", kLfo4Tuned, false}, {"lfo5Tuned", kLfo5Tuned, false},
    {"lfo1Phase", kLfo1Phase, false}, {"lfo2Phase", kLfo2Phase, false}, {"lfo3Phase", kLfo3Phase, false},
    {"lfo4Phase", kLfo4Phase, false}, {"lfo5Phase", kLfo5Phase, false}, {"osc1L", kOsc1L, false},
    {"osc1R", kOsc1R, false}, {"osc2L", kOsc2L, false}, {"osc2R", kOsc2R, false}, {"osc3L", kOsc3L, false},
    {"osc3R", kOsc3R, false}, {"osc4L", kOsc4L, false}, {"osc4R", kOsc4R, false},
    {"ladderOut", kLadderOut, false}, {"outL", kOutL, false}, {"outR", kOutR, false},
};
constexpr const char* kStageNames[kStageCount] = {"notes", "modulation", "mixer", "legacy"};

// Level of the enhanced pair into the stereo branch (whose gain is 40 sqrt 2) and of the legacy pair at
// the default MASTER LEVEL.
constexpr double kAnalogLevel = 0.02;
constexpr double kLegacyLevel = 0.3;
constexpr double kDefaultMasterLevel = 0.405;
// Filter envelope depth in pitch-law control units (3 octaves) when the filter envelope is on.
constexpr double kFilterEnvelopeDepth = 0.3;

double octaveControl(double octaveRow, double noteRow, double fineRow) {
    const double oct = std::isfinite(octaveRow) ? std::round(octaveRow) - 4.0 : 0.0;
    const double note = std::isfinite(noteRow) ? std::round(noteRow) : 0.0;
    const double fine = std::isfinite(fineRow) ? fineRow * 0.1 : 0.0;  // tenths of a semitone
    return oct * 0.1 + (note + fine) / 120.0;
}

double layerLevel(const Rows& rows, int j) {
    return rows(row::kOscOn[j]) > 5.0 ? std::clamp(rows(row::kOscLevel[j]) * 0.1, 0.0, 1.0) : 0.0;
}

}  // namespace

HostSignal hostSignal(const std::string& name) {
    for (const SignalName& s : kSignals)
        if (name == s.name) return {s.index, s.output};
    return {};
}

int hostStage(const std::string& name) {
    for (int k = 0; k < kStageCount; ++k)
        if (name == kStageNames[k]) return k;
    return -1;
}

void HostVoice::start(int note, float velocity, bool retrigger) noexcept {
    note_ = note;
    velocity_ = velocity;
    gate_ = true;
    if (!retrigger) return;
    amp_.trigger();
    filter_.trigger();
    for (Envelope& e : layer_) e.trigger();
    restartLfo_ = true;
}

void HostVoice::release(const Rows& rows, double rate) noexcept {
    gate_ = false;
    amp_.release(rate, rows(row::kAmpRelease));
    filter_.release(rate, rows(row::kFilterRelease));
    for (int j = 0; j < 4; ++j) layer_[j].release(rate, rows(row::kLayerRelease[j]));
}

void HostVoice::kill() noexcept {
    gate_ = false;
    amp_.kill();
    filter_.kill();
    for (Envelope& e : layer_) e.kill();
}

bool HostVoice::finished(const Rows& rows) const noexcept {
    if (rows(row::kGlobalAmpOn) > 0.5 && amp_.stage == Envelope::Idle) return true;
    // Layers that are off or silent do not keep the voice.
    for (int j = 0; j < 4; ++j)
        if (layerLevel(rows, j) > 0.0 && layer_[j].stage != Envelope::Idle) return false;
    return true;
}

double HostVoice::velocityGain(const Rows& rows, float pressure) const noexcept {
    return (1.0 - rows(row::kVelocityAmp) * (1.0 - velocity_)) * (1.0 + rows(row::kAftertouchAmp) * pressure);
}

void HostVoice::run(int stage, const StageContext& c, int n) noexcept {
    switch (stage) {
        case kStageNotes: notes(c, n); break;
        case kStageModulation: modulation(c, n); break;
        case kStageMixer: mixer(c, n); break;
        case kStageLegacy: legacy(c, n); break;
        default: break;
    }
}

void HostVoice::notes(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    const double up = rows(row::kBendUp), down = -rows(row::kBendDown);
    const double b = c.bend;
    // Bend range: the rows as fractions of an octave; two semitones when both are 0.
    const double semis = (up == 0.0 && down == 0.0) ? 2.0 * b : 12.0 * (b >= 0.0 ? up * b : down * b);
    const double expression = rows(row::kVelocityPitch) * velocity_ + rows(row::kAftertouchPitch) * c.pressure;
    std::fill_n(c.out[kPitch], n, static_cast<float>((note_ - 69 + semis) / 120.0 + 0.5 + expression));
    std::fill_n(c.out[kGate], n, gate_ ? 1.0f : 0.0f);
    std::fill_n(c.out[kModWheel], n, c.wheel);
    std::fill_n(c.out[kAftertouch], n, c.pressure);
    for (int k = 0; k < 5; ++k) std::fill_n(c.out[kLfo1Rate + k], n, static_cast<float>(rows(row::kLfoRate[k]) * 0.1));
    const Envelope::Rates ampRates =
        Envelope::rates(c.rate, rows(row::kAmpAttack), rows(row::kAmpDecay), rows(row::kAmpSustain) * 0.1);
    const Envelope::Rates filterRates =
        Envelope::rates(c.rate, rows(row::kFilterAttack), rows(row::kFilterDecay), rows(row::kFilterSustain) * 0.2);
    float* fenv = c.out[kFilterEnv];
    for (int i = 0; i < n; ++i) fenv[i] = static_cast<float>(filter_.step(filterRates));
    // The voice's level after the filters is the loudest sounding layer's envelope (times the global one when
    // it is on); the mixer weighs each layer by its envelope relative to that, so a layer's own envelope
    // shapes it while the whole voice still ends when the last envelope does, even where a resonant filter
    // keeps ringing on its own.
    float* amp = c.out[kAmpEnvelope];
    float* top = c.out[kLayerTop];
    std::fill_n(top, n, 0.0f);
    for (int j = 0; j < 4; ++j) {
        const Envelope::Rates r = Envelope::rates(c.rate, rows(row::kLayerAttack[j]), rows(row::kLayerDecay[j]),
                                                  rows(row::kLayerSustain[j]) * 0.1);
        float* e = c.out[kLayer1Env + j];
        const bool sounds = layerLevel(rows, j) > 0.0;
        for (int i = 0; i < n; ++i) {
            e[i] = static_cast<float>(layer_[j].step(r));
            if (sounds) top[i] = std::max(top[i], e[i]);
        }
    }
    const bool globalAmp = rows(row::kGlobalAmpOn) > 0.5;
    for (int i = 0; i < n; ++i) {
        const double a = amp_.step(ampRates);
        amp[i] = globalAmp ? static_cast<float>(top[i] * a) : top[i];
    }
}

void HostVoice::modulation(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    const float* glided = c.in[kGlided];
    double depth[5];
    int shape[5];
    for (int k = 0; k < 5; ++k) {
        depth[k] = rows(row::kLfoPitchOn[k]) > 0.5 ? rows(row::kLfoPitchDepth[k]) : 0.0;
        shape[k] = static_cast<int>(std::clamp(std::round(rows(row::kLfoShape[k]) * 0.6), 0.0, 6.0));
        // "Phase out" is in half cycles (a phase parameter of 90 degrees gives -0.5).
        if (restartLfo_) lfo_[k].restart(0.5 * c.in[kLfo1Phase + k][0]);
    }
    restartLfo_ = false;
    double offset[4];
    for (int j = 0; j < 4; ++j)
        offset[j] = octaveControl(rows(row::kOscOctave[j]), rows(row::kOscNote[j]), rows(row::kOscFine[j]));
    const double fenvDepth = rows(row::kFilterEnvOn) > 0.5 ? kFilterEnvelopeDepth : 0.0;
    const double cutoff = rows(row::kCutoff) * 0.1 + rows(row::kVelocityCutoff) * velocity_ +
                          rows(row::kAftertouchCutoff) * c.pressure;
    const double level = velocityGain(rows, c.pressure) * kAnalogLevel;
    const float* amp = c.out[kAmpEnvelope];
    const float* fenv = c.out[kFilterEnv];
    for (int i = 0; i < n; ++i) {
        double lfo[5];
        for (int k = 0; k < 5; ++k)
            lfo[k] = depth[k] != 0.0 ? depth[k] * lfo_[k].step(controlToHz(c.in[kLfo1Tuned + k][i]), c.rate, shape[k]) : 0.0;
        for (int j = 0; j < 4; ++j) c.out[kOsc1Pitch + j][i] = static_cast<float>(glided[i] + offset[j] + lfo[j] + lfo[4]);
        c.out[kCutoff][i] = static_cast<float>(cutoff + fenvDepth * fenv[i]);
        c.out[kFilterEnvelope][i] = static_cast<float>(fenvDepth * fenv[i]);
        c.out[kLevel][i] = static_cast<float>(amp[i] * level);
    }
    std::fill_n(c.out[kResonance], n, static_cast<float>(rows(row::kResonance) * 0.05));
    std::fill_n(c.out[kHighpass], n, static_cast<float>(rows(row::kHighpass) * 0.1));
    // The micro filters stay open: 1.0 is above their 0.43 fs ceiling, 0 is 13.75 Hz.
    std::fill_n(c.out[kMicroLp1], n, 1.0f);
    std::fill_n(c.out[kMicroLp2], n, 1.0f);
    std::fill_n(c.out[kMicroHp], n, 0.0f);
    std::fill_n(c.out[kMicroLp1Res], n, 0.0f);
    std::fill_n(c.out[kMicroLp2Res], n, 0.0f);
    std::fill_n(c.out[kMicroHpRes], n, 0.0f);
    std::fill_n(c.out[kOn], n, 1.0f);
    std::fill_n(c.out[kPan], n, static_cast<float>(std::clamp(rows(row::kMasterPan) / 20.0, -0.5, 0.5)));
}

void HostVoice::mixer(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    float* mixL = c.out[kMixL];
    float* mixR = c.out[kMixR];
    float* legacy = c.out[kLegacySignal];
    std::fill_n(mixL, n, 0.0f);
    std::fill_n(mixR, n, 0.0f);
    std::fill_n(legacy, n, 0.0f);
    const bool enhanced = rows(row::kEnhanced) >= 0.5;
    const float* top = c.out[kLayerTop];
    for (int j = 0; j < 4; ++j) {
        const double g = layerLevel(rows, j);
        if (g <= 0.0) continue;
        // Each layer's envelope relative to the loudest, which the level after the filters carries.
        float* env = c.out[kLayer1Env + j];
        for (int i = 0; i < n; ++i) env[i] = top[i] > 0.0f ? env[i] / top[i] : 0.0f;
        if (enhanced) {
            const float* l = c.in[kOsc1L + 2 * j];
            const float* r = c.in[kOsc1R + 2 * j];
            for (int i = 0; i < n; ++i) {
                mixL[i] += static_cast<float>(g * env[i] * l[i]);
                mixR[i] += static_cast<float>(g * env[i] * r[i]);
            }
            continue;
        }
        // The legacy oscillators run only in the legacy engine; their increments move linearly across the
        // slice between its first and last pitch.
        const float* pitch = c.out[kOsc1Pitch + j];
        const double dt0 = controlToHz(pitch[0]) / c.rate, dt1 = controlToHz(pitch[n - 1]) / c.rate;
        const double slope = n > 1 ? (dt1 - dt0) / (n - 1) : 0.0;
        const int shape = shapeOfRow(static_cast<float>(rows(row::kOscShape[j])));
        for (int i = 0; i < n; ++i)
            legacy[i] += static_cast<float>(0.25 * g * env[i] * osc_[j].step(dt0 + slope * i, shape));
    }
    std::copy_n(c.out[kCutoff], n, c.out[kLegacyCutoff]);
    std::copy_n(c.out[kResonance], n, c.out[kLegacyResonance]);
}

void HostVoice::legacy(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    const float* x = c.in[kLadderOut];
    const float* amp = c.out[kAmpEnvelope];
    const double p = std::clamp(rows(row::kMasterPan) / 10.0, -1.0, 1.0);
    const double g = kLegacyLevel * velocityGain(rows, c.pressure) * rows(row::kMasterLevel) / kDefaultMasterLevel;
    const double gl = std::sqrt(1.0 - p) * g, gr = std::sqrt(1.0 + p) * g;
    float* l = c.out[kLegacyL];
    float* r = c.out[kLegacyR];
    for (int i = 0; i < n; ++i) {
        l[i] = static_cast<float>(x[i] * amp[i] * gl);
        r[i] = static_cast<float>(x[i] * amp[i] * gr);
    }
}

}  // namespace kvinst
