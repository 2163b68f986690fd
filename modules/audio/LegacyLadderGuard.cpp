// Legacy ladder: four one-pole stages with global feedback, controls taken once per stretch.
#include "audio/LegacyLadderGuard.h"
#include "parameters/ModulePins.h"
#include "dsp/PitchLaw.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kCutoffMax = 10.0f;      // cutoff control: 10 is fs / 5
constexpr float kCapAbove = 9.9f;        // near the top the loop needs less feedback to stay stable
constexpr float kFeedbackMax = 3.4f;
constexpr float kOutputLimit = 1e8f;     // beyond this the ladder has run away
constexpr float kPitchLimit = 3.0f;      // control units; +-3 is far outside the audio range
constexpr float kCutoffPerHz = 50.0f;    // c = f x 50 / fs

}  // namespace

void CMoogFilterStage::setCutoff(float c) noexcept {
    // -1 at c = 0, 0.16 at c = 10.
    p = static_cast<float>(static_cast<double>(c / 10.0f) * 1.16 - 1.0);
    b0 = 1.0f;
    b1 = 0.3f;
    b2 = 0.0f;
    a1 = p;
    a2 = 0.0f;
    // (1 + 0.3) / (1 + p) is the DC gain of the pole and zero: this cancels it.
    gain = static_cast<float>(static_cast<double>(p + 1.0f) / 1.3);
}

void LadderChain::configure(float cutoff, float resonance) noexcept {
    float c = cutoff < kCutoffMax ? cutoff : kCutoffMax;  // a NaN gives the top
    if (c < 0.0f) c = 0.0f;
    for (CMoogFilterStage& s : stage) s.setCutoff(c);
    float r = resonance < 10.0f ? resonance : 10.0f;
    if (r < 0.0f) r = 0.0f;
    k = std::min(static_cast<float>(r / 10.0f) * 4.0f, kFeedbackMax);
}

void LadderChain::clearHistory() noexcept {
    for (CMoogFilterStage& s : stage) s.clearHistory();
    lastOutput = 0.0f;
}

LegacyLadderGuard::LegacyLadderGuard() {
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Signal"), &signal_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Pitch"), &pitch_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Resonance"), &resonance_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Saturation"), &saturation_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Mode"), &mode_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Saturator"), &saturator_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Output"), &output_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Voice active"), &voiceActive_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Preset reset"), &presetReset_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::legacyLadderModule, "Micro-filter branch"), &microFilterBranch_);
}

bool LegacyLadderGuard::silenced() const noexcept {
    return !(voiceActive_.getValue() > 0.0f) || (microFilterBranch_.getValue() && enhanced_.getValue() > 0.5f);
}

void LegacyLadderGuard::updatePins() {
    if (!initialised_ || presetReset_.getValue() != lastPresetReset_) {
        // Coefficients follow with the next block.
        chain_.clearHistory();
        lastPresetReset_ = presetReset_.getValue();
        initialised_ = true;
    }
    const bool streams = !silenced();
    setOutputStreaming(output_, streams);
    selectRenderBlock(&LegacyLadderGuard::renderBlock);
    allowSleep(!streams);
}

void LegacyLadderGuard::renderBlock(int count) noexcept {
    float* out = output_.getBuffer();
    if (silenced() || count <= 0) {
        std::fill(out, out + std::max(count, 0), 0.0f);
        return;
    }

    // Controls from the first sample of the stretch only.
    const float pitchIn = pitch_.getBuffer()[0];
    const float pitch = std::clamp(std::isfinite(pitchIn) ? pitchIn : 0.5f, -kPitchLimit, kPitchLimit);
    const float hz = kv25::legacyPitchToHz(pitch);
    const float fs = hostSampleRate();
    const float c = std::clamp(hz * kCutoffPerHz / fs, 0.0f, kCutoffMax);
    const float resonanceIn = resonance_.getBuffer()[0];
    float r = std::isfinite(resonanceIn) ? 10.0f * resonanceIn : 0.0f;
    if (c > kCapAbove) {
        // The largest feedback that keeps the loop below self-oscillation at this cutoff, with a 2% margin.
        const double q = static_cast<double>(c) / 10.0 * 1.16 - 1.0;
        const double cap = std::pow((1.0 - q) / (0.7 * (q + 1.0) / 1.3), 4.0) * 2.5 * 0.98;
        r = std::min(static_cast<float>(cap), r);
    }

    LadderChain chain = chain_;
    chain.configure(c, r);
    const float* in = signal_.getBuffer();
    // The enhanced engine feeds the ladder silence while it waits in the patch: at rest it stays there.
    if (chain.atRest() && std::all_of(in, in + count, [](float x) { return x == 0.0f; })) {
        std::fill(out, out + count, 0.0f);
        chain_ = chain;
        return;
    }
    for (int i = 0; i < count; ++i) {
        const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
        const float y = chain.tick(x);
        if (std::fabs(y) <= kOutputLimit) {  // false for a NaN as well
            out[i] = y;
        } else {
            out[i] = 0.0f;
            chain.clearHistory();
            chain.configure(c, r);
        }
    }
    chain_ = chain;
}
