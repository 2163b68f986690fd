// LFO tuning: passes an LFO's rate control on with key follow, or replaces it by a tempo-synced rate.
#include "audio/PlusLfoTuning.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/Numeric.h"
#include "dsp/PitchLaw.h"

namespace {
using kv25::parameterId;
}  // namespace

const PlusLfoTuning::Source PlusLfoTuning::lfoSourceTable[kSourceCount] = {
    // Per oscillator 1..4: pitch, cutoff, resonance and pan LFOs; only resonance and pan have phase and key follow.
    {-1, -1, parameterId("OSC 1 PITCH LFO SYNC")},
    {-1, -1, parameterId("OSC 1 CUT LFO SYNC")},
    {parameterId("OSC 1 RES LFO PHASE"), parameterId("OSC 1 RES LFO KEY FOLLOW"), parameterId("OSC 1 RES LFO SYNC")},
    {parameterId("OSC 1 PAN LFO PHASE"), parameterId("OSC 1 PAN LFO KEY FOLLOW"), parameterId("OSC 1 PAN LFO SYNC")},
    {-1, -1, parameterId("OSC 2 PITCH LFO SYNC")},
    {-1, -1, parameterId("OSC 2 CUT LFO SYNC")},
    {parameterId("OSC 2 RES LFO PHASE"), parameterId("OSC 2 RES LFO KEY FOLLOW"), parameterId("OSC 2 RES LFO SYNC")},
    {parameterId("OSC 2 PAN LFO PHASE"), parameterId("OSC 2 PAN LFO KEY FOLLOW"), parameterId("OSC 2 PAN LFO SYNC")},
    {-1, -1, parameterId("OSC 3 PITCH LFO SYNC")},
    {-1, -1, parameterId("OSC 3 CUT LFO SYNC")},
    {parameterId("OSC 3 RES LFO PHASE"), parameterId("OSC 3 RES LFO KEY FOLLOW"), parameterId("OSC 3 RES LFO SYNC")},
    {parameterId("OSC 3 PAN LFO PHASE"), parameterId("OSC 3 PAN LFO KEY FOLLOW"), parameterId("OSC 3 PAN LFO SYNC")},
    {-1, -1, parameterId("OSC 4 PITCH LFO SYNC")},
    {-1, -1, parameterId("OSC 4 CUT LFO SYNC")},
    {parameterId("OSC 4 RES LFO PHASE"), parameterId("OSC 4 RES LFO KEY FOLLOW"), parameterId("OSC 4 RES LFO SYNC")},
    {parameterId("OSC 4 PAN LFO PHASE"), parameterId("OSC 4 PAN LFO KEY FOLLOW"), parameterId("OSC 4 PAN LFO SYNC")},
    // Global pitch and cutoff LFOs.
    {-1, -1, parameterId("GLOBAL PITCH LFO SYNC")},
    {-1, -1, parameterId("GLOBAL CUT LFO SYNC")},
};

const double PlusLfoTuning::noteDivisions[kDivisionCount] = {128, 64, 32, 16, 8, 4, 2, 1, 0.5, 0.25, 0.125};

namespace {

constexpr float kCentrePitch = 0.5f;
constexpr float kKeyFollowScale = 0.01f;  // percent to a fraction
constexpr float kPhaseScale = 180.0f;     // degrees: 90 gives a start phase of -0.5
constexpr double kMinTempo = 20.0;        // bpm
constexpr double kMaxTempo = 400.0;       // bpm

// In sync mode the rate control picks the division: -1 gives 128 beats, 0 gives 1/8 beat; non-finite gives 128.
inline int divisionIndex(float rate) noexcept {
    return std::clamp(kv25::saturatingRound((rate + 1.0f) * 10.0f), 0, PlusLfoTuning::kDivisionCount - 1);
}

}  // namespace

PlusLfoTuning::PlusLfoTuning() {
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Original rate"), &originalRate_);
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Voice pitch"), &voicePitch_);
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Rate out"), &rateOut_);
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Phase out"), &phaseOut_);
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Source ID"), &sourceId_);
    registerPin(kv25::pinId(kv25::lfoTuningModule, "Tempo"), &tempo_);
    parameters_.registerPins(*this, kv25::lfoTuningModule);
    updateSyncRates(tempo_.getValue());
}

const PlusLfoTuning::Source& PlusLfoTuning::source() const noexcept {
    return lfoSourceTable[std::clamp(sourceId_.getValue(), 0, kSourceCount - 1)];
}

void PlusLfoTuning::updatePins() {
    const Source& row = source();
    // A NaN key follow is "not 0" and so counts as following.
    const bool follow = enhanced_.getValue() > 0.5f && row.keyFollow >= 0 && parameters_.raw(row.keyFollow) != 0.0f;
    const bool rateStreams = originalRate_.isStreaming() || (follow && voicePitch_.isStreaming());
    setOutputStreaming(rateOut_, rateStreams);
    setOutputStreaming(phaseOut_, false);
    selectRenderBlock(&PlusLfoTuning::renderBlock);
    allowSleep(!rateStreams);
}

// The pitch-law control (c means 440 x 2^(10c - 5) Hz) of one cycle per division at the tempo.
void PlusLfoTuning::updateSyncRates(float tempo) noexcept {
    syncTempo_ = tempo;
    const double bpm = std::clamp(static_cast<double>(tempo), kMinTempo, kMaxTempo);
    for (int k = 0; k < kDivisionCount; ++k)
        syncRates_[k] = static_cast<float>(kv25::pitchOfHz(bpm / 60.0 / noteDivisions[k]));
}

void PlusLfoTuning::renderBlock(int count) noexcept {
    const Source& row = source();
    const bool enhanced = enhanced_.getValue() > 0.5f;
    const float kf = (enhanced && row.keyFollow >= 0) ? kKeyFollowScale * parameters_.raw(row.keyFollow) : 0.0f;
    const float phase = (enhanced && row.phase >= 0) ? -parameters_.raw(row.phase) / kPhaseScale : 0.0f;
    const bool sync = enhanced && parameters_.raw(row.sync) > 0.5f;

    const float* rate = originalRate_.getBuffer();
    const float* pitch = voicePitch_.getBuffer();
    float* rateOut = rateOut_.getBuffer();
    float* phaseOut = phaseOut_.getBuffer();
    kv25::fillFloats(phaseOut, count, phase);

    if (sync && std::bit_cast<uint32_t>(tempo_.getValue()) != std::bit_cast<uint32_t>(syncTempo_))
        updateSyncRates(tempo_.getValue());

    if (kf == 0.0f) {
        // No key follow: the term is exactly 0, and a non-finite voice pitch must not leak into the rate.
        if (sync) {
            for (int i = 0; i < count; ++i) rateOut[i] = syncRates_[divisionIndex(rate[i])];
        } else {
            std::memmove(rateOut, rate, sizeof(float) * static_cast<size_t>(std::max(count, 0)));
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const float p = std::isfinite(pitch[i]) ? pitch[i] : kCentrePitch;
        const float base = sync ? syncRates_[divisionIndex(rate[i])] : rate[i];
        rateOut[i] = base + (p - kCentrePitch) * kf;
    }
}
