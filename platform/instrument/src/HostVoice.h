// One voice of the host's own sources: its signals, envelopes, LFOs and legacy oscillators, run in stages
// between the voice's modules.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "HostSources.h"
#include "presets/ParameterCatalogue.h"

namespace kvinst {

// Signals the host writes for the voice's modules.
enum HostOutput : int {
    kPitch, kGate, kModWheel, kAftertouch, kLfo1Rate, kLfo2Rate, kLfo3Rate, kLfo4Rate, kLfo5Rate,
    kOsc1Pitch, kOsc2Pitch, kOsc3Pitch, kOsc4Pitch, kMixL, kMixR, kCutoff, kResonance, kFilterEnvelope, kHighpass,
    kMicroLp1, kMicroLp1Res, kMicroLp2, kMicroLp2Res, kMicroHp, kMicroHpRes, kLegacySignal, kLegacyCutoff,
    kLegacyResonance, kLegacyL, kLegacyR, kLevel, kOn, kPan,
    // The host's own, read by later stages only.
    kAmpEnvelope, kFilterEnv, kLayer1Env, kLayer2Env, kLayer3Env, kLayer4Env, kLayerTop, kHostOutputCount
};
// Module outputs the host reads.
enum HostInput : int {
    kGlided, kLfo1Tuned, kLfo2Tuned, kLfo3Tuned, kLfo4Tuned, kLfo5Tuned, kLfo1Phase, kLfo2Phase, kLfo3Phase,
    kLfo4Phase, kLfo5Phase, kOsc1L, kOsc1R, kOsc2L, kOsc2R, kOsc3L, kOsc3R, kOsc4L, kOsc4R, kLadderOut, kOutL,
    kOutR, kHostInputCount
};
enum HostStage : int { kStageNotes, kStageModulation, kStageMixer, kStageLegacy, kStageCount };

// A host signal by the name the patch gives it; index -1 when there is none.
struct HostSignal {
    int index = -1;
    bool output = false;
};
HostSignal hostSignal(const std::string& name);
int hostStage(const std::string& name);  // -1 when unknown

// Catalogue values by catalogue number.
struct Rows {
    const float* values;     // in catalogue order
    const int* indexOf;      // catalogue number -> index, -1 for none; kMaxNumber entries
    static constexpr int kMaxNumber = 700;
    double operator()(int number) const noexcept {
        const int i = number >= 0 && number < kMaxNumber ? indexOf[number] : -1;
        return i >= 0 ? static_cast<double>(values[i]) : 0.0;
    }
};

// "FILTER MODEL" 0 selects the legacy filter (a value that is not finite counts as 1).
inline bool legacyFilterModel(const Rows& rows) noexcept {
    const double v = rows(row::kFilterModel);
    return std::isfinite(v) && v < 0.5;
}

// What a stage needs besides the voice: the rows, the rate, the channel's controllers and the signal buffers.
struct StageContext {
    const Rows& rows;
    double rate;
    float bend;      // -1..1
    float wheel;     // 0..1
    float pressure;  // 0..1
    float* const* out;       // kHostOutputCount buffers
    const float* const* in;  // kHostInputCount buffers
};

class HostVoice {
public:
    // Sizes the legacy effects' lines for the rate: the only call that allocates.
    void prepare(double rate);
    void start(int note, float velocity, bool retrigger) noexcept;
    void release(const Rows& rows, double rate) noexcept;
    void kill() noexcept;
    // Every envelope that can sound has ended.
    bool finished(const Rows& rows) const noexcept;
    void setGate(bool high) noexcept { gate_ = high; }
    int note() const noexcept { return note_; }

    void run(int stage, const StageContext& c, int n) noexcept;

private:
    void notes(const StageContext& c, int n) noexcept;
    void modulation(const StageContext& c, int n) noexcept;
    void mixer(const StageContext& c, int n) noexcept;
    void legacy(const StageContext& c, int n) noexcept;
    double velocityGain(const Rows& rows, float pressure) const noexcept;
    // The legacy voice's own parts, once per slice or per sample of the legacy engine.
    void legacyEnvelopes(const Rows& rows, double rate, int n) noexcept;
    double legacyLfoDepth(const Rows& rows, int k, double depth, float pressure) const noexcept;
    void setLayerFilter(const Rows& rows, double rate, int n, int j) noexcept;
    void legacyLayers(const StageContext& c, int n, float* legacy) noexcept;
    void legacyEffects(const StageContext& c, int n, float* l, float* r) noexcept;

    int note_ = 60;
    float velocity_ = 0.0f;
    bool gate_ = false;
    bool restartLfo_ = false;
    Envelope amp_, filter_, layer_[4];
    Lfo lfo_[5];
    LegacyOscillator osc_[4];

    // Legacy engine: each layer's filter envelope and LFO envelopes, the global pitch envelope and the
    // envelopes of the global LFOs; their values at the end of the last slice.
    Envelope layerFilterEnv_[4], lfoPitchEnv_[4], lfoCutEnv_[4], globalPitchEnv_, globalLfoPitchEnv_, filterLfoEnv_;
    double layerFilterLevel_[4] = {}, lfoPitchLevel_[4] = {}, lfoCutLevel_[4] = {};
    double globalPitchLevel_ = 0.0, globalLfoPitchLevel_ = 0.0, filterLfoLevel_ = 0.0;
    Lfo cutLfo_[4], resLfo_[4], panLfo_[4], filterLfo_;
    LayerFilter layerFilter_[4];
    LegacyOscillator sub_[2];
    Noise noise_;
    StereoDelay delay_;
    SmallReverb reverb_;
    double reverbLow_[2] = {};
    double layerPan_ = 0.0;       // -1..1: the sounding layers' pans and pan LFOs, weighted by level
    double filterLfoOffset_ = 0.0;  // control units onto the ladder's cutoff
};

}  // namespace kvinst
