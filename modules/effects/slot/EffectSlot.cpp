// The slot's common part: preparation, configuration, reset, history reads and the per-sample process.
#include "effects/slot/EffectSlot.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/Numeric.h"
#include "effects/slot/DelayLine.h"
#include "effects/slot/SlotSample.h"
#include "effects/slot/SlotUtilities.h"

namespace kv25 {
namespace {

// Runs one effect type at a time from a registry of per-type operations and gives them a shared
// frame: settings, smoothed controls, a two-channel history ring, input followers and a pitch
// tracker. prepare sizes and tunes all of it for a sample rate and has to come before process,
// which leaves audio unchanged until the ring exists. configure stores clamped settings and points
// the smoothers at them, and resets the slot when the type, mode or a structural option changes.
// process then takes one stereo sample through one of three routes: a type's direct path, the
// engine-set path or the classic step.
constexpr double kHistorySeconds = 6.9;
constexpr float kControlRamp = 0.03f;      // s
constexpr float kDetailRamp = 0.05f;       // s
constexpr float kAlternativeRamp = 0.015f;  // s: plate, band dynamics, compressor, amount, band, drive
// The smallest normal float. followInput turns anything below it into 0, because arithmetic on
// subnormals can be very slow.
constexpr float kSmallestNormal = 1.17549435e-38f;
constexpr float kSilence = 1e-5f;          // peak at or below which type 21 counts the input as silent

// An infinity takes the fallback like a NaN, not the nearer bound: with 0 to 48 and fallback 0, 60
// becomes 48 but infinity becomes 0.
float clampFinite(float v, float lo, float hi, float fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

// The table item's range; a non-finite value takes its default.
float clampToItem(float v, const CatalogueControl& item) noexcept {
    return clampFinite(v, item.minimum, item.maximum, item.defaultValue);
}

// Maps any code to one the slot can hold, which lets states_ be indexed by type - kFirstFxType
// without a further check. Codes 32 and 33 lie inside the range but become 31, as does anything
// past the last type.
int32_t keptTypeCode(int32_t code) noexcept {
    if (code < kFirstFxType) return kFirstFxType;
    if (code == 32 || code == 33 || code > kLastFxType) return 31;
    return code;
}

// Starts ramps and leaves the current values alone; jumpAll is the counterpart that skips the
// ramp.
template <std::size_t N>
void setTargets(std::array<RampSmoother, N>& smoothers, const std::array<float, N>& values) noexcept {
    for (std::size_t i = 0; i < N; ++i) smoothers[i].setTarget(values[i]);
}

// Sets each smoother and its published value together, so no reader sees an old value after a
// reset. M may differ from N: only places present in both arrays are written.
template <std::size_t N, std::size_t M>
void jumpAll(std::array<RampSmoother, N>& smoothers, std::array<float, M>& out, const std::array<float, N>& values) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        smoothers[i].jumpTo(values[i]);
        if (i < M) out[i] = values[i];
    }
}

}  // namespace

// Creates the state of each registered type up front, so a later type change in configure only has
// to pick another pointer. The registry is held as a span, so the table behind it must outlive the
// slot.
EffectSlot::EffectSlot(std::span<const SlotTypeOps> registry) : settings(makeSlotSettings(kFirstFxType)), registry_(registry) {
    for (const SlotTypeOps& ops : registry_) {
        // A code outside the range would index past states_, so its row is skipped here and in the
        // destructor alike.
        if (ops.code < kFirstFxType || ops.code > kLastFxType) continue;
        void*& state = states_[static_cast<std::size_t>(ops.code - kFirstFxType)];
        // A code listed twice gets one state, made by the first row.
        if (state == nullptr) state = ops.create();
    }
    entry_ = &findFxCatalogueEntry(type);
    details_ = &detailTableFor(type);
    for (const SlotTypeOps& ops : registry_)
        if (ops.code == type) ops_ = &ops;
}

// Setting the pointer to null after destroy keeps a second row with the same code from destroying
// the state again.
EffectSlot::~EffectSlot() {
    for (const SlotTypeOps& ops : registry_) {
        if (ops.code < kFirstFxType || ops.code > kLastFxType) continue;
        void*& state = states_[static_cast<std::size_t>(ops.code - kFirstFxType)];
        if (state != nullptr) ops.destroy(state);
        state = nullptr;
    }
}

// Allocates the rings, so it doesn't belong on the audio thread. The order matters: the rings
// first, then the types that may point into them, then the smoother rates, and last configure and
// reset, which use all of these.
void EffectSlot::prepare(double rate) {
    // The clamp also keeps later divisions by the rate away from 0.
    rate = std::isfinite(rate) ? std::clamp(rate, 8000.0, 384000.0) : 48000.0;
    sampleRate = rate;

    // The history gets its final size before anything is prepared: type 45 borrows these rings, so
    // sizing them afterwards would leave it pointing into freed storage.
    const std::size_t n = static_cast<std::size_t>(saturatingTrunc(kHistorySeconds * rate)) + 8;
    for (std::vector<float>& ring : history) ring.assign(n, 0.0f);

    // One-pole coefficient for a time constant: after that many seconds a step has covered about
    // 63% of its way. For 0.12 s at 48 kHz it is 1 - exp(-1 / 5760), about 0.000174.
    auto coefficient = [rate](double seconds) { return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate))); };
    driftCoefficients = {coefficient(0.45), coefficient(0.12), coefficient(0.012), coefficient(0.65)};
    // Two attack and release pairs, laid out as followInput indexes them: 2 ms and 120 ms for
    // envelope 0, 0.5 ms and 25 ms for envelope 1.
    followerCoefficients = {coefficient(0.002), coefficient(0.12), coefficient(0.0005), coefficient(0.025)};
    for (ButterworthPair& pair : filterPairs) setupButterworthPair(pair, rate, 4);

    for (const SlotTypeOps& ops : registry_)
        if (void* state = typeStateOf(ops.code)) ops.prepare(state, *this, rate);

    for (RampSmoother& s : controlSmoothers) s.setRate(rate, kControlRamp);
    for (RampSmoother& s : detailSmoothers) s.setRate(rate, kDetailRamp);
    for (RampSmoother& s : plateSmoothers) s.setRate(rate, kAlternativeRamp);
    for (RampSmoother& s : dynamicsSmoothers) s.setRate(rate, kAlternativeRamp);
    for (RampSmoother& s : compressorSmoothers) s.setRate(rate, kAlternativeRamp);
    for (RampSmoother& s : bandSmoothers) s.setRate(rate, kAlternativeRamp);
    stereoAmountSmoother.setRate(rate, kAlternativeRamp);
    driveSmoother.setRate(rate, kAlternativeRamp);
    // Brings the tracker's rate near 6 kHz: 48000 gives 8 and 6000 Hz, 44100 gives 7 and 6300 Hz.
    // The floor of 1 keeps the value valid as a divisor in trackPitch.
    pitchTracker.decimation = std::max(1, saturatingTrunc(rate / 6000.0));

    // Passes the slot's own settings, which configure is written to allow. The reset after it
    // makes the smoothers jump to their targets instead of gliding at the new rate.
    configure(type, settings);
    reset();
}

int32_t EffectSlot::latencySamples() const noexcept {
    if (type == 22) return 1024;
    // Rounded up to whole samples: 44100 Hz gives 220.5, reported as 221.
    if (type == 29) return saturatingTrunc(std::ceil(0.005 * sampleRate));  // the 5 ms lookahead
    return 0;
}

// Works in a fixed order: choose the type and mode, decide on a restart against the old settings,
// store and clamp, set smoother targets, rebuild the ramp mask and synced control, then tell the
// type. Without a restart the sound carries on and the smoothers glide to the new values.
void EffectSlot::configure(int32_t code, const EffectSlotSettings& in) noexcept {
    const int32_t kept = keptTypeCode(code);
    const FxCatalogueEntry& entry = findFxCatalogueEntry(kept);
    int32_t mode = in.mode;
    // For type 15 a positive echoModel overrides the mode: 1 gives mode 8, and 2 or more gives
    // mode 9, before the clamp to the entry.
    if (kept == 15 && in.echoModel >= 1) mode = std::min(in.echoModel, 2) + 7;  // "Clean Echo", "Diffuse Taps"
    mode = std::clamp(mode, 0, entry.modeCount - 1);
    const int32_t fuzzVariant = std::clamp(in.fuzzVariant, 0, 2);
    const int32_t fuzzCircuit = std::clamp(in.fuzzCircuit, 0, 7);

    // Decided before anything is stored: `in` may be the slot's own settings.
    bool restart = kept != type || mode != settings.mode;
    switch (kept) {
        case 14: restart = restart || in.platePath != settings.platePath; break;
        case 17: restart = restart || in.stereoAmountMode != settings.stereoAmountMode; break;
        case 19:
            restart = restart || fuzzVariant != settings.fuzzVariant || fuzzCircuit != settings.fuzzCircuit;
            break;
        case 26: restart = restart || in.singleBand != settings.singleBand; break;
        case 27:
            // The option counts only while bandDynamics is on, so changing it with the switch off
            // doesn't interrupt the sound.
            restart = restart || in.bandDynamics != settings.bandDynamics ||
                      (in.bandDynamics && in.bandDynamicsOption != settings.bandDynamicsOption);
            break;
        case 28: restart = restart || in.extendedCompressor != settings.extendedCompressor; break;
        case 35: restart = restart || (in.mode == 3 && in.bandDynamicsOption != settings.bandDynamicsOption); break;
        default: break;
    }
    const bool qualityChanged = in.highQuality != settings.highQuality;
    if (qualityChanged)
        for (ButterworthPair& pair : filterPairs) setupButterworthPair(pair, sampleRate, 4);

    type = kept;
    // From here on the code reads settings, not in. The address test skips a pointless self-copy
    // when prepare passes the slot's own settings.
    if (&in != &settings) settings = in;
    settings.mode = mode;
    entry_ = &entry;
    details_ = &detailTableFor(kept);
    // Stays null when the registry has no row for the type; the process routes test for this
    // before calling through it.
    ops_ = nullptr;
    for (const SlotTypeOps& ops : registry_)
        if (ops.code == kept) ops_ = &ops;
    // For other types the old descriptor is left in place, which does no harm since only
    // processEngineSet maps it.
    if (kept >= kFirstEngineSetType) descriptor = buildEffectDescriptor(kept, mode);

    settings.fuzzVariant = fuzzVariant;
    settings.fuzzCircuit = fuzzCircuit;
    // The clamped value is written back to settings as well as sent to the smoother, because reset
    // jumps to the stored settings and would otherwise bring an out-of-range value back.
    settings.fuzzCircuitDrive = clampFinite(settings.fuzzCircuitDrive, 0.0f, 48.0f, 0.0f);
    driveSmoother.setTarget(settings.fuzzCircuitDrive);
    settings.stereoAmount = clampFinite(settings.stereoAmount, 0.0f, 1.0f, 0.66995054f);
    stereoAmountSmoother.setTarget(settings.stereoAmount);
    for (int i = 0; i < kPlateParameterCount; ++i)
        settings.plateParameters[i] = clampToItem(settings.plateParameters[i], PlateParameterTable[i]);
    setTargets(plateSmoothers, settings.plateParameters);
    for (int i = 0; i < kBandDynamicsParameterCount; ++i)
        settings.bandDynamicsParameters[i] = clampToItem(settings.bandDynamicsParameters[i], BandDynamicsParameterTable[i]);
    setTargets(dynamicsSmoothers, settings.bandDynamicsParameters);
    for (int i = 0; i < kCompressorParameterCount; ++i)
        settings.compressorParameters[i] = clampToItem(settings.compressorParameters[i], CompressorParameterTable[i]);
    setTargets(compressorSmoothers, settings.compressorParameters);
    settings.bandFrequency = clampFinite(settings.bandFrequency, 20.0f, 20000.0f, 8000.0f);
    settings.bandGain = clampFinite(settings.bandGain, -18.0f, 18.0f, 0.0f);
    settings.bandQ = clampFinite(settings.bandQ, 0.1f, 15.0f, 0.70710677f);
    settings.bandMix = clampFinite(settings.bandMix, 0.0f, 1.0f, 1.0f);
    setTargets(bandSmoothers, {settings.bandFrequency, settings.bandGain, settings.bandQ, settings.bandMix});
    settings.tempo = std::isfinite(settings.tempo) ? std::clamp(settings.tempo, 20.0, 400.0) : 120.0;
    settings.syncDivision = std::clamp(settings.syncDivision, 0, 12);

    for (int32_t i = 0; i < entry.controlCount; ++i) {
        const float v = clampToItem(settings.controls[static_cast<std::size_t>(i)], entry.controls[static_cast<std::size_t>(i)]);
        settings.controls[static_cast<std::size_t>(i)] = v;
        controlSmoothers[static_cast<std::size_t>(i)].setTarget(v);
    }
    for (int32_t j = 0; j < details_->count; ++j) {
        const float v = clampToItem(settings.details[static_cast<std::size_t>(j)], details_->items[static_cast<std::size_t>(j)]);
        settings.details[static_cast<std::size_t>(j)] = v;
        detailSmoothers[static_cast<std::size_t>(j)].setTarget(v);
    }
    // Bits 0 to kMaxFxControls - 1 stand for controls and the following ones for details. The mask
    // is rebuilt from nothing, so no bit of the previous type's longer control list survives.
    rampingMask_ = 0;
    for (int32_t i = 0; i < entry.controlCount; ++i)
        if (controlSmoothers[static_cast<std::size_t>(i)].isRamping()) rampingMask_ |= uint64_t{1} << i;
    for (int32_t j = 0; j < details_->count; ++j)
        if (detailSmoothers[static_cast<std::size_t>(j)].isRamping()) rampingMask_ |= uint64_t{1} << (kMaxFxControls + j);
    // Tempo sync: control 0 becomes the division's time, t = beats x 60000 / tempo ms, or its rate 1000 / t Hz.
    syncActive_ = settings.tempoSync && entry.tempoSync;
    if (syncActive_) {
        // One beat at tempo 120 gives 500 ms, or a rate of 2 Hz for types that take a rate. The
        // tempo was clamped to at least 20 above, so the division is sound.
        const double t = static_cast<double>(divisionToBeats(settings.syncDivision)) * 60000.0 / settings.tempo;
        // The time is held to 3000 ms for these types and 4000 ms for type 31: a division lasting
        // 3500 ms is shortened for type 15 but kept for type 31.
        if (kept == 15 || kept == 21 || kept == 30) syncedControl_ = static_cast<float>(std::min(t, 3000.0));
        else if (kept == 31) syncedControl_ = static_cast<float>(std::min(t, 4000.0));
        else syncedControl_ = static_cast<float>(1000.0 / t);
    } else if (entry.controlCount > 0) {
        rampingMask_ |= 1u;  // one pass gives control 0 back its smoothed value, should the sync just have ended
    }

    // Called after clamping and tempo sync, so the type sees final settings; the flags tell it
    // whether a reset follows and whether the quality changed.
    if (ops_ != nullptr) ops_->configure(typeStateOf(kept), *this, SlotChange{restart, qualityChanged});
    if (restart) reset();
}

// Returns the slot to a repeatable starting point while keeping the settings. It resets the state
// of every registered type, not just the active one, so a type selected later doesn't start with
// an old tail.
void EffectSlot::reset() noexcept {
    for (const SlotTypeOps& ops : registry_)
        if (void* state = typeStateOf(ops.code)) ops.reset(state, *this);
    for (ButterworthPair& pair : filterPairs) clearFilterPair(pair);

    // The ring's samples are not erased. A fill of 0 is enough, because readWrappedHistory gives 0
    // for any tap at or past historyFill, and it costs nothing however long the ring is.
    historyPos = historyFill = 0;
    sampleCounter = 0;
    lfoPhase = {};
    meter = 0.0f;
    inputEnvelope = {};
    freeze = false;
    // The same seed each time makes the noise repeat exactly after a reset.
    noiseSeed = kSlotNoiseSeed;
    freezeWrite = -1;
    freezeCount = 0;
    silenceRun = 0;
    // A count of 0 forces a descriptor update on the very next sample, so an engine-set type
    // doesn't process with parameters from before the reset.
    descriptorCountdown = 0;
    plateCountdown = dynamicsCountdown = compressorCountdown = stereoCountdown = 0;
    pitchTracker.phase = pitchTracker.kept = pitchTracker.position = pitchTracker.sinceAnalysis = 0;
    // The note for 220 Hz on the scale trackPitch uses, where 69 is 440 Hz.
    pitchTracker.note = 57.0f;

    jumpAll(controlSmoothers, controlValues, settings.controls);
    jumpAll(detailSmoothers, detailValues, settings.details);
    // The alternative paths start at their stored values too, so a reset replays the same output.
    jumpAll(plateSmoothers, plateValues, settings.plateParameters);
    jumpAll(dynamicsSmoothers, dynamicsValues, settings.bandDynamicsParameters);
    jumpAll(compressorSmoothers, compressorValues, settings.compressorParameters);
    const std::array<float, 4> band{settings.bandFrequency, settings.bandGain, settings.bandQ, settings.bandMix};
    jumpAll(bandSmoothers, bandValues, band);
    stereoAmountSmoother.jumpTo(settings.stereoAmount);
    driveSmoother.jumpTo(settings.fuzzCircuitDrive);
    // The jumps above ended all ramps, so there is nothing left to advance.
    rampingMask_ = 0;
}

void EffectSlot::setInputFollowers(bool on) noexcept {
    inputFollowers_ = on;
    // Clearing here means the followers start from 0 when switched on again, not from a stale
    // level.
    if (!on) inputEnvelope = {};
}

// Decides when type 21 may freeze its history. It needs the hold control on and two segments of
// sound counted, so holding too early waits until there is enough to repeat. At 500 ms and 48 kHz
// a segment is 24000 samples and the count must reach 48000.
void EffectSlot::applyHoldRule(float peak) noexcept {
    const int32_t segment = std::max(saturatingTrunc(0.001 * sampleRate * static_cast<double>(controlValues[0])), 32);
    if (peak > kSilence) {
        silenceRun = 0;
        if (freezeCount < INT32_MAX) ++freezeCount;
    } else {
        if (silenceRun < INT32_MAX) ++silenceRun;
        // A short gap only pauses the count; silence longer than two segments starts it over.
        if (silenceRun > 2 * segment) freezeCount = 0;
    }
    const bool hold = controlValues[5] >= 0.5f;
    if (!freeze) {
        if (hold && historyFill > 2 * segment && freezeCount >= 2 * segment) {
            freeze = true;
            // Remembers where the ring stood when the freeze began. Once frozen, neither silence
            // nor a changed segment length ends it, only releasing the hold.
            freezeWrite = historyPos;
        }
    } else if (!hold) {
        freeze = false;
        freezeWrite = -1;
    }
}

// The common step's rarer parts sit out of line, so the step every slot takes each sample stays short.
[[gnu::noinline]] void EffectSlot::advanceSmoothers() noexcept {
    // Only the smoothers with a running ramp advance: an idle one returns its value unchanged, and its
    // control value already holds that value clamped.
    for (uint64_t pending = rampingMask_; pending != 0; pending &= pending - 1) {
        const int b = std::countr_zero(pending);
        if (b < kMaxFxControls) {
            RampSmoother& smoother = controlSmoothers[static_cast<std::size_t>(b)];
            const CatalogueControl& c = entry_->controls[static_cast<std::size_t>(b)];
            const float v = smoother.advance();
            controlValues[static_cast<std::size_t>(b)] = v > c.maximum ? c.maximum : (v < c.minimum ? c.minimum : v);
            // Tested after the advance, so the ramp's final value is already stored when the bit
            // goes. The loop walks a copy of the mask, so clearing bits here doesn't disturb it.
            if (!smoother.isRamping()) rampingMask_ &= ~(uint64_t{1} << b);
        } else {
            RampSmoother& smoother = detailSmoothers[static_cast<std::size_t>(b - kMaxFxControls)];
            detailValues[static_cast<std::size_t>(b - kMaxFxControls)] = smoother.advance();
            if (!smoother.isRamping()) rampingMask_ &= ~(uint64_t{1} << b);
        }
    }
}

[[gnu::noinline]] void EffectSlot::processEngineSet(void* state, float& l, float& r) noexcept {
    const SlotTypeOps* const ops = ops_;
    if (ops == nullptr) return;
    if (descriptorCountdown <= 0) {
        DescriptorValues values;
        mapDescriptor(descriptor, controlValues, detailValues, values);
        ops->update(state, *this, values);
        // Counts this sample as the first of the period: with a period of 4, updates would fall on
        // samples 0, 4, 8 and so on.
        descriptorCountdown = kDescriptorPeriod - 1;
    } else {
        --descriptorCountdown;
    }
    ops->process(state, *this, l, r);
    // Moves on only after the type has processed, so during the call historyPos still names the
    // current sample's place. The fill stops one short of the ring length.
    if (ops->advancesHistory) {
        if (++historyPos == historyLength()) historyPos = 0;
        if (historyFill < historyLength() - 1) ++historyFill;
    }
}

[[gnu::noinline]] void EffectSlot::followInput(float l, float r) noexcept {
    const float peak = std::max(std::fabs(l), std::fabs(r));
    if (inputFollowers_) {
        for (int k = 0; k < 2; ++k) {
            // Each envelope follows the louder channel, rising with the attack coefficient and
            // falling with the release one.
            const float env = inputEnvelope[k];
            // An index, not a branch: on noise the comparison is a coin toss.
            const float c = followerCoefficients[static_cast<std::size_t>(2 * k + (peak > env ? 0 : 1))];
            // Both terms are at least 0, so one comparison keeps subnormals (and the decay's tail) out.
            const float next = env + c * (peak - env);
            // A NaN fails the comparison too and becomes 0, so it can't stay in the envelope.
            inputEnvelope[k] = next >= kSmallestNormal ? next : 0.0f;
        }
    }
    if (type == 21) applyHoldRule(peak);
}

void EffectSlot::process(float& left, float& right) noexcept {
    std::vector<float>& ringL = history[0];
    // An unprepared slot has no ring, and the sample passes through unchanged.
    if (ringL.empty()) return;
    const SlotTypeOps* const ops = ops_;
    void* const state = ops != nullptr ? states_[static_cast<std::size_t>(type - kFirstFxType)] : nullptr;
    // A true result means the type has handled the whole sample, so the shared steps below,
    // including the counter, are skipped. False falls through to the normal route.
    if (ops != nullptr && ops->processDirect != nullptr && ops->processDirect(state, *this, left, right)) return;

    if (type >= kFirstEngineSetType) {
        float l = left, r = right;
        enterStep(l, r);
        processEngineSet(state, l, r);
        // Applied before the result reaches the caller's references, which until now still hold
        // the input.
        sanitizeSamplePair(l, r);
        left = l;
        right = r;
        ++sampleCounter;
        return;
    }
    classicStep(left, right, type == 21, [ops, state, this](float& l, float& r) noexcept {
        if (ops != nullptr) ops->process(state, *this, l, r);
    });
}

float EffectSlot::readWrappedHistory(int channel, int32_t i, float f, bool cubic) const noexcept {
    const std::vector<float>& ring = history[static_cast<std::size_t>(channel & 1)];
    const int32_t n = static_cast<int32_t>(ring.size());
    auto tap = [&](int32_t k) noexcept -> float {
        // Taps newer than the current sample or not yet written read as silence, which is what
        // hides old ring content after a reset.
        if (k < 0 || k >= historyFill) return 0.0f;
        int32_t index = historyPos - k;
        // One addition is enough because k is below historyFill, which stays below the ring
        // length.
        if (index < 0) index += n;
        return ring[static_cast<std::size_t>(index)];
    };
    const float y0 = tap(i);
    const float y1 = tap(i + 1);
    if (cubic) return catmullRom(tap(i - 1), y0, y1, tap(i + 2), f);
    return y0 + (y1 - y0) * f;
}

namespace {

// The batched history reads: Rings 2 reads both channels at each delay, Rings 1 the channel of each read.
template <int Rings>
void readHistoryBatch(const EffectSlot& slot, const int* channels, const double* delays, int count,
                      float* const* outs) noexcept {
    typedef float Float4 __attribute__((vector_size(16)));
    // Reads beyond kHistoryBatch are ignored, and their outputs are left as they were.
    count = std::clamp(count, 0, EffectSlot::kHistoryBatch);
    const int32_t n = slot.historyLength();
    if (n == 0) {
        for (int r = 0; r < Rings; ++r)
            for (int k = 0; k < count; ++k) outs[r][k] = 0.0f;
        return;
    }
    // Per read, as readHistory finds them: where its four taps start, the fraction, cubic or linear.
    const double hi = static_cast<double>(n - 3);
    const bool highQuality = slot.settings.highQuality;
    const int32_t position = slot.historyPos, fill = slot.historyFill;
    const float* rings[2] = {slot.history[0].data(), slot.history[1].data()};
    const float* start[Rings][EffectSlot::kHistoryBatch];
    alignas(16) float fraction[EffectSlot::kHistoryBatch];
    alignas(16) int32_t cubic[EffectSlot::kHistoryBatch];
    uint32_t apart = 0;  // reads for readHistory itself: non-finite, or taps unwritten or wrapping
    // Rounds up to whole groups of four: 5 reads take 2 groups and 8 lanes. kHistoryBatch
    // therefore has to be a multiple of 4, or the padding lanes would run past the arrays.
    const int groups = (count + 3) / 4;
    for (int k = 0; k < 4 * groups; ++k) {
        const double delay = k < count ? delays[k] : 0.0;  // padding lanes read at 0 and are dropped
        const bool finite = std::isfinite(delay);
        const double d = !finite || delay < 0.0 ? 0.0 : (delay > hi ? hi : delay);
        const int32_t i = static_cast<int32_t>(d);
        // Place of the oldest of the four taps. With position 100 and delay 10.25, i is 10 and o
        // is 88, so the load takes places 88 to 91, which hold the samples 12, 11, 10 and 9 steps
        // back; the fraction is 0.25.
        const int32_t o = position - i - 2;
        fraction[k] = static_cast<float>(d - static_cast<double>(i));
        // All bits set or none, so the value can serve directly as a lane mask. Cubic needs a
        // newer neighbour, which doesn't exist at i = 0.
        cubic[k] = highQuality && i >= 1 ? -1 : 0;
        // The four-float load also takes s(i - 1), which a linear read at i = 0 leaves: it must be in the ring.
        const bool inside = finite && i + 2 < fill && o >= 0 && o + 3 < n;
        // A read that can't be loaded in one piece points at the ring's start, just so the load
        // stays in bounds; its result is replaced in the last loop.
        const int32_t offset = inside ? o : 0;
        for (int r = 0; r < Rings; ++r) start[r][k] = rings[Rings == 2 ? r : (k < count ? channels[k] & 1 : 0)] + offset;
        apart |= static_cast<uint32_t>(!inside) << k;
    }
    for (int g = 0; g < groups; ++g) {
        const int k = 4 * g;
        Float4 f;
        __m128 mask;
        std::memcpy(&f, fraction + k, sizeof f);
        std::memcpy(&mask, cubic + k, sizeof mask);
        for (int r = 0; r < Rings; ++r) {
            // Row k holds s(i + 2), s(i + 1), s(i), s(i - 1) of read k; transposed, each tap of four reads.
            __m128 t0 = _mm_loadu_ps(start[r][k]), t1 = _mm_loadu_ps(start[r][k + 1]),
                   t2 = _mm_loadu_ps(start[r][k + 2]), t3 = _mm_loadu_ps(start[r][k + 3]);
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            Float4 y2, y1, y0, ym1;
            std::memcpy(&y2, &t0, sizeof y2);
            std::memcpy(&y1, &t1, sizeof y1);
            std::memcpy(&y0, &t2, sizeof y0);
            std::memcpy(&ym1, &t3, sizeof ym1);
            const Float4 c = catmullRomOf(ym1, y0, y1, y2, f);
            const Float4 l = y0 + (y1 - y0) * f;
            __m128 vc, vl;
            std::memcpy(&vc, &c, sizeof vc);
            std::memcpy(&vl, &l, sizeof vl);
            alignas(16) float lanes[4];
            // Both curves are computed for all four lanes and the mask picks one per lane, so
            // reads of either kind can share a group without a branch.
            _mm_store_ps(lanes, _mm_or_ps(_mm_and_ps(mask, vc), _mm_andnot_ps(mask, vl)));
            for (int j = 0; j < 4 && k + j < count; ++j) outs[r][k + j] = lanes[j];
        }
    }
    // Drops the padding lanes' bits, then repeats the marked reads one at a time with the original
    // delay. The shift needs count below 32.
    for (apart &= (1u << count) - 1; apart != 0; apart &= apart - 1) {
        const int k = std::countr_zero(apart);
        for (int r = 0; r < Rings; ++r) outs[r][k] = slot.readHistory(Rings == 2 ? r : channels[k], delays[k]);
    }
}

}  // namespace

void EffectSlot::readHistoryPairs(const double* delays, int count, float* left, float* right) const noexcept {
    float* outs[2] = {left, right};
    // The null channel list is fine here: with two rings the channel is the ring number and the
    // list is not looked at.
    readHistoryBatch<2>(*this, nullptr, delays, count, outs);
}

void EffectSlot::readHistoryLanes(const int* channels, const double* delays, int count, float* out) const noexcept {
    readHistoryBatch<1>(*this, channels, delays, count, &out);
}

// Estimates a note by autocorrelation over a ring of thinned-out input. Most calls only count down
// or store a sample; an analysis runs once the ring is full and then after every 64 stored
// samples, about 10.7 ms at 6000 Hz. That call does the whole search at once.
void EffectSlot::trackPitch(float x) noexcept {
    PitchTracker& p = pitchTracker;
    if (p.phase > 0) {
        --p.phase;
        return;
    }
    p.phase = p.decimation - 1;
    p.ring[static_cast<std::size_t>(p.position)] = sanitizeSample(x);
    // After the step, position names the oldest sample once the ring is full, which is where the
    // copy below starts.
    p.position = (p.position + 1) % PitchTracker::kRing;
    if (p.kept < PitchTracker::kRing) {
        if (++p.kept < PitchTracker::kRing) return;  // the first analysis once the ring is full
    } else if (++p.sinceAnalysis < 64) {
        return;
    }
    p.sinceAnalysis = 0;

    const double rate = sampleRate / static_cast<double>(p.decimation);
    // Limits the search to notes down to about 40 Hz: 6000 / 40 gives 150 lags. At 6300 Hz it
    // would be 157, so the cap of 150 applies and the floor rises to about 42 Hz.
    const int32_t maxLag = std::min(saturatingTrunc(rate / 40.0), 150);
    // The ring oldest first, so the sums below run without index arithmetic.
    std::array<double, PitchTracker::kRing> kept;
    for (int32_t n = 0; n < PitchTracker::kRing; ++n)
        kept[static_cast<std::size_t>(n)] = static_cast<double>(p.ring[static_cast<std::size_t>((p.position + n) % PitchTracker::kRing)]);
    double previous = 0.0, beforePrevious = 0.0;
    for (int32_t lag = 3; lag <= maxLag; ++lag) {
        double cross = 0.0, early = 0.0, late = 0.0;
        for (int32_t n = 0; n + lag < PitchTracker::kRing; ++n) {
            const double a = kept[static_cast<std::size_t>(n)], b = kept[static_cast<std::size_t>(n + lag)];
            cross += a * b;
            early += a * a;
            late += b * b;
        }
        // Dividing by the energy of both stretches puts the value between -1 and 1 whatever the
        // level, so one threshold serves loud and quiet input. Near silence the value is taken as
        // 0 to avoid dividing by almost nothing.
        const double energy = std::sqrt(early * late);
        const double value = energy > 1e-20 ? cross / energy : 0.0;
        // The lag before this one was a peak (risen to, fallen from) above the threshold.
        if (lag > 4 && previous > 0.85 && previous > beforePrevious && value < previous) {
            // The peak lies one lag back: at 6000 Hz a peak at lag 50 means 120 Hz, note 46.5.
            // Returning here takes the shortest lag that qualifies, since multiples of the period
            // peak as well and would read as lower notes. If no lag qualifies, the previous note
            // stays.
            p.note = static_cast<float>(12.0 * std::log2(rate / (static_cast<double>(lag - 1) * 440.0)) + 69.0);
            return;
        }
        beforePrevious = previous;
        previous = value;
    }
}

}  // namespace kv25
