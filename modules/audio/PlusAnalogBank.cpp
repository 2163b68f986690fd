// Oscillator bank module: pins and parameters in, one AnalogBankVoice rendering, streaming, latency and sleep.
#include "audio/PlusAnalogBank.h"

#include <algorithm>

#include "dsp/Numeric.h"

namespace {

// Parameters read by the bank.
using kv25::parameterId;
constexpr int kOscDrift = parameterId("OSC DRIFT");
constexpr int kFmRoute = parameterId("FM ROUTE");
constexpr int kFmAmount = parameterId("FM AMOUNT");
constexpr int kFmRatio = parameterId("FM RATIO");
constexpr int kRingPair = parameterId("RING PAIR");
constexpr int kRingAmount = parameterId("RING AMOUNT");
constexpr int kRingBalance = parameterId("RING BALANCE");
constexpr int kStackVoices = parameterId("STACK VOICES");
constexpr int kStackDetune = parameterId("STACK DETUNE");
constexpr int kStackSpread = parameterId("STACK SPREAD");
constexpr int kVintage = parameterId("VINTAGE");
constexpr int kStackMix = parameterId("STACK MIX");
constexpr int kGainCompensation = parameterId("GAIN COMPENSATION");
constexpr int kStackKeepLow = parameterId("STACK KEEP LOW");
constexpr int kMotionVoiceOffset = parameterId("MOTION VOICE OFFSET");
// Base of a run of four ids: blockSettings reaches oscillator j's fine tuning as kFirstFine + j,
// so the parameter table has to keep these entries adjacent and in order.
constexpr int kFirstFine = parameterId("ANALOG OSC 1 FINE");
static_assert(parameterId("ANALOG OSC 4 FINE") == kFirstFine + 3, "the fine tunings are consecutive");

// The smoothed parameters, in the voice's order.
constexpr int kSmoothedIds[kBankSmoothedCount] = {kOscDrift, kFmAmount, kRingAmount, kStackDetune,
                                                  kStackSpread, kVintage, kStackMix};

// Each smoothed target is held within what the voice can use, so that a huge value cannot linger in its
// smoother: cents beyond the pitch clamp's 28 octaves (33600), FM amounts beyond the depth clamp with buses in
// -1..1, spreads beyond the position clamp, and ring depth and stack mix outside 0..1 (100).
constexpr double kSmoothedLimit[kBankSmoothedCount][2] = {{-33600.0, 33600.0}, {-200.0, 200.0}, {0.0, 100.0},
                                                          {-33600.0, 33600.0}, {-200.0, 200.0}, {-2.24e6, 2.24e6},
                                                          {0.0, 100.0}};

// A parameter pin value with the non-finite rule, widened.
inline double pinValue(const kv25::ParameterBlock& block, int id) noexcept { return static_cast<double>(block.value(id)); }

}  // namespace

// Binds every pin to the id looked up by name in the module table. pinRun gives the first id of a
// named run and the loop index is added to it, so the member arrays have to follow the table's
// order within each run.
PlusAnalogBank::PlusAnalogBank() {
    using kv25::pinId;
    using kv25::pinRun;
    constexpr const kv25::ModuleSpec& m = kv25::analogBankModule;
    for (int j = 0; j < kOscillators; ++j) {
        registerPin(pinRun(m, "Pitch 1", "Pitch 4", kOscillators) + j, &pitch_[j]);
        registerPin(pinRun(m, "Shape 1", "Shape 4", kOscillators) + j, &shape_[j]);
    }
    registerPin(pinId(m, "Gate"), &gate_);
    registerPin(pinId(m, "Voice active"), &voiceActive_);
    registerPin(pinId(m, "Mod wheel"), &modWheel_);
    registerPin(pinId(m, "Aftertouch"), &aftertouch_);
    registerPin(pinId(m, "Tempo"), &tempo_);
    for (int k = 0; k < 2 * kOscillators; ++k) registerPin(pinRun(m, "OSC 1 L", "OSC 4 R", 2 * kOscillators) + k, &oscOut_[k]);
    registerPin(pinId(m, "Cutoff motion"), &cutoffMotion_);
    registerPin(pinId(m, "Resonance motion"), &resonanceMotion_);
    registerPin(pinId(m, "Chorus motion"), &chorusMotion_);
    registerPin(pinId(m, "Dimension motion"), &dimensionMotion_);
    registerPin(pinId(m, "Enhanced"), &enhanced_);
    registerPin(pinId(m, "Voice ID"), &voiceId_);
    for (int b = 0; b < kv25::kMotionBusCount; ++b) registerPin(pinRun(m, "Motion bus 0", "Motion bus 11", kv25::kMotionBusCount) + b, &motionBus_[b]);
    parameters_.registerPins(*this, m);
    // Pairs the single-voice routine with its batched counterpart. The static_cast in
    // renderTogether depends on this pairing, and updatePins selects the same renderBlock that is
    // named here.
    offerVoiceBatch(&PlusAnalogBank::renderBlock, &PlusAnalogBank::renderTogether);
}

void PlusAnalogBank::updatePins() {
    // One-time setup on the first call: the voice is prepared before its first reset, and this
    // happens whether or not the voice is active.
    if (!prepared_) {
        voice_.prepare();
        prepared_ = true;
        voice_.reset(hostSampleRate(), voiceId_.getValue());
    }
    if (voiceActive_.isUpdated()) {
        const bool active = voiceActive_.getValue() > 0.0f;
        // Resets on the rising edge only. A pin going 0 to 1 restarts the voice, while a later
        // change from 1 to 0.8 leaves it running; going back to 0 just arms the next edge.
        if (active && !lastActive_) voice_.reset(hostSampleRate(), voiceId_.getValue());
        lastActive_ = active;
    }
    // "Enhanced" exactly 0.5 renders (the block routine mutes only below 0.5) but neither streams nor sleeps.
    const bool streams = voiceActive_.getValue() > 0.0f && enhanced_.getValue() > 0.5f;
    for (gmpi::AudioOutPin& out : oscOut_) out.setStreaming(streams);
    cutoffMotion_.setStreaming(streams);
    resonanceMotion_.setStreaming(streams);
    chorusMotion_.setStreaming(streams);
    dimensionMotion_.setStreaming(streams);
    reportLatency(enhanced_.getValue() > 0.5f ? kLatency : 0);
    selectRenderBlock(&PlusAnalogBank::renderBlock);
    // The same condition under which beginBlock writes zeros and leaves the voice untouched, so
    // sleeping skips no voice processing. Change the two together.
    allowSleep(voiceActive_.getValue() <= 0.0f || enhanced_.getValue() < 0.5f);
}

// Gathers the values that hold for a whole block. The smoothed parameters appear here only as
// targets; their current values travel separately, through beginBlock and endBlock.
BankSettings PlusAnalogBank::blockSettings() noexcept {
    BankSettings s;
    s.smoothing = kv25::parameterSmoothingCoefficient(hostSampleRate(), kv25::kAnalogBankSmoothingSeconds);
    // Converted to an integer first and clamped afterwards, so an out-of-range value ends on the
    // nearest valid choice: 7.0 becomes 7, then 2.
    s.fmRoute = std::clamp(kv25::saturatingTrunc(pinValue(parameters_, kFmRoute)), 0, 2);
    s.ringPair = std::clamp(kv25::saturatingTrunc(pinValue(parameters_, kRingPair)), 0, 2);
    s.fmRatio = pinValue(parameters_, kFmRatio);
    // Percent to fraction: 50 becomes 0.5. No clamp is applied here.
    s.ringBalance = 0.01 * pinValue(parameters_, kRingBalance);
    // Rounded rather than truncated like the two selectors above, so 2.6 asks for 3 voices;
    // anything below 1 still gives one voice.
    s.wantedStack = std::clamp(kv25::saturatingRound(pinValue(parameters_, kStackVoices)), 1, AnalogBankVoice::kMaxStack);
    s.gainCompensation = pinValue(parameters_, kGainCompensation) > 0.5;
    s.keepLow = pinValue(parameters_, kStackKeepLow) > 0.5;
    s.motionVoiceOffset = pinValue(parameters_, kMotionVoiceOffset);
    for (int j = 0; j < kOscillators; ++j) {
        s.fine[j] = static_cast<double>(parameters_.raw(kFirstFine + j));  // used as it comes
        s.shape[j] = std::clamp(shape_[j].getValue(), 0, 3);
    }
    // Ids, limits and targets share the index n, so the two tables must keep the same order. For n
    // = 1, the FM amount, a value of 1000 is held at 200.
    for (int n = 0; n < kBankSmoothedCount; ++n)
        s.target[n] = std::clamp(pinValue(parameters_, kSmoothedIds[n]), kSmoothedLimit[n][0], kSmoothedLimit[n][1]);
    return s;
}

// Collects the buffers and smoother values for one block. False means the block is already
// finished as silence; in and smoothed are then unset, and the caller must neither render nor call
// endBlock.
bool PlusAnalogBank::beginBlock(BankOutputs& out, BankInputs& in, double (&smoothed)[kBankSmoothedCount], int count) noexcept {
    // The output pointers are fetched before the mute test because the silent path writes through
    // them too.
    for (int k = 0; k < 2 * kOscillators; ++k) out.osc[k] = oscOut_[k].getBuffer();
    out.cutoffMotion = cutoffMotion_.getBuffer();
    out.resonanceMotion = resonanceMotion_.getBuffer();
    out.chorusMotion = chorusMotion_.getBuffer();
    out.dimensionMotion = dimensionMotion_.getBuffer();

    if (enhanced_.getValue() < 0.5f || voiceActive_.getValue() <= 0.0f) {
        for (float* o : out.osc) std::fill(o, o + count, 0.0f);
        for (float* o : {out.cutoffMotion, out.resonanceMotion, out.chorusMotion, out.dimensionMotion}) std::fill(o, o + count, 0.0f);
        return false;
    }

    for (int j = 0; j < kOscillators; ++j) in.pitch[j] = pitch_[j].getBuffer();
    for (int b = 0; b < kv25::kMotionBusCount; ++b) in.bus[b] = motionBus_[b].getBuffer();
    // From storage indexed by parameter id to the compact order of kSmoothedIds. The voice
    // advances this copy, and endBlock stores it again.
    for (int n = 0; n < kBankSmoothedCount; ++n) smoothed[n] = parameters_.smoothed[kSmoothedIds[n]];
    return true;
}

// Carries the smoother positions into the next block. Without it each block would start again from
// the old values; a muted block skips it, so smoothing resumes where it stopped.
void PlusAnalogBank::endBlock(const double (&smoothed)[kBankSmoothedCount]) noexcept {
    for (int n = 0; n < kBankSmoothedCount; ++n) parameters_.smoothed[kSmoothedIds[n]] = smoothed[n];
}

void PlusAnalogBank::renderBlock(int count) noexcept {
    BankOutputs out;
    BankInputs in;
    double smoothed[kBankSmoothedCount];
    if (!beginBlock(out, in, smoothed, count)) return;
    voice_.render(blockSettings(), smoothed, in, out, count, hostSampleRate());
    endBlock(smoothed);
}

// Batched form of renderBlock, with the same begin, render and end steps. Banks are taken in
// groups of up to eight, so 11 banks make groups of 8 and 3, and the working arrays stay on the
// stack at a fixed size.
void PlusAnalogBank::renderTogether(gmpi::MpBase2* const* banks, int count, int frames) noexcept {
    constexpr int kGroup = 8;
    for (int first = 0; first < count; first += kGroup) {
        AnalogBankVoice* voices[kGroup];
        BankSettings settings[kGroup];
        double smoothed[kGroup][kBankSmoothedCount];
        double (*smoothedOf[kGroup])[kBankSmoothedCount];
        BankInputs in[kGroup];
        BankOutputs out[kGroup];
        double rate[kGroup];
        PlusAnalogBank* sounding[kGroup];
        int n = 0;
        for (int b = first; b < count && b < first + kGroup; ++b) {
            // Offered with renderBlock only, so every instance here is a bank.
            PlusAnalogBank& bank = *static_cast<PlusAnalogBank*>(banks[b]);
            // A muted bank has its silence written and does not advance n, so the next bank reuses
            // its slot. If banks 0, 2 and 3 sound, they fill slots 0, 1 and 2 without gaps.
            if (!bank.beginBlock(out[n], in[n], smoothed[n], frames)) continue;
            voices[n] = &bank.voice_;
            settings[n] = bank.blockSettings();
            // Points into this group's local array, so the voices' smoother updates land where
            // endBlock picks them up below.
            smoothedOf[n] = &smoothed[n];
            rate[n] = bank.hostSampleRate();
            sounding[n++] = &bank;
        }
        // Moves on to the next group instead of returning, since later banks may still be
        // sounding.
        if (n == 0) continue;
        AnalogBankVoice::renderTogether(voices, settings, smoothedOf, in, out, rate, n, frames);
        // v counts packed slots, not positions in banks, so sounding is what leads back to the
        // right owner.
        for (int v = 0; v < n; ++v) sounding[v]->endBlock(smoothed[v]);
    }
}
