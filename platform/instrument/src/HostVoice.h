// One voice of the host's own sources: its signals, envelopes, LFOs and legacy oscillators, run in stages
// between the voice's modules.
#pragma once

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

    int note_ = 60;
    float velocity_ = 0.0f;
    bool gate_ = false;
    bool restartLfo_ = false;
    Envelope amp_, filter_, layer_[4];
    Lfo lfo_[5];
    LegacyOscillator osc_[4];
};

}  // namespace kvinst
