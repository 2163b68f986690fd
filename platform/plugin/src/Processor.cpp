// The audio part: set-up checks, state in the preset library's chunk, and the block loop that feeds the
// engine its events at their sample offsets.
#include "Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "FaultVariant.h"
#include "ModulesLocation.h"
#include "ParameterLayout.h"
#include "PluginIds.h"
#include "base/source/fstreamer.h"
#include "kvhost/Host.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "presets/PresetContainer.h"
#include "presets/PresetData.h"

namespace kv25plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Events one block may carry: the host's 2048 events plus every parameter point of a busy block.
constexpr std::size_t kScheduleCapacity = 8192;
// The fault bundle's idle offset, just at the test modes' silence threshold.
constexpr float kFaultOffset = 1e-7f;

// Used for both creating the output bus and checking the host's request in setBusArrangements, so
// the two cannot disagree: one channel under the mono fault setting, otherwise two.
SpeakerArrangement outputArrangement() { return kFaults.mono ? SpeakerArr::kMono : SpeakerArr::kStereo; }

}  // namespace

// FUnknown is reachable through both Component and IAudioProcessor, so the cast names one path; a
// direct conversion would be ambiguous.
FUnknown* Processor::create(void*) { return static_cast<IAudioProcessor*>(new Processor); }

// Hosts ask the component for this id to find the edit controller that belongs to it.
Processor::Processor() { setControllerClass(kControllerClassId); }

Processor::~Processor() = default;

// Opens the modules library, adds the buses and loads the starting sound. The instrument itself
// waits for setActive, because it needs the sample rate and block size from setupProcessing.
tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    const tresult base = Component::initialize(context);
    if (base != kResultOk) return base;

    const auto location = locateModulesLibrary(pluginModuleFolder());
    if (!location) return kResultFalse;
    std::string error;
    location_ = location->string();
    modules_ = kvhost::ModuleLibrary::open(location_, &error);
    if (modules_ == nullptr) return kResultFalse;
    // The patch travels beside the modules library.
    patchPath_ = (location->parent_path() / "Korvel2Plus.patch").string();

    audioOutputs.push_back(owned(new AudioBus(STR16("Output"), kMain, BusInfo::kDefaultActive, outputArrangement())));
    eventInputs.push_back(owned(new EventBus(STR16("MIDI In"), kMain, BusInfo::kDefaultActive, 16)));

    // Fills values_ and the voice setting before the host can ask for the state or activate, so
    // both have a complete sound to work from.
    applySound(codec_.startingSound());
    return kResultOk;
}

// Tears down in reverse order of use: processing stops, then the instrument goes, and only then
// this object's hold on the library the instrument was built from.
tresult PLUGIN_API Processor::terminate() {
    setActive(false);
    instrument_.reset();
    modules_.reset();
    return Component::terminate();
}

// Publishes a whole sound to the audio thread without a lock. The values and voice setting are
// stored relaxed, then the generation counter is raised; process compares that counter with
// appliedGeneration_ and reloads everything when they differ.
void Processor::applySound(const Preset& sound) {
    sound_ = sound;
    for (int i = 0; i < kParameterCount; ++i) {
        // A row the sound does not mention gets its catalogue default, so nothing of the previous
        // sound lingers.
        const auto it = sound.values.find(static_cast<int32_t>(ParameterCatalogue[i].key));
        values_[i].store(it != sound.values.end() ? it->second : ParameterCatalogue[i].defaultValue,
                         std::memory_order_relaxed);
    }
    const VoiceSetting voice = kvinst::soundOf(sound).voice;
    voiceMode_.store(voice.voiceMode, std::memory_order_relaxed);
    voiceCount_.store(voice.voiceCount, std::memory_order_relaxed);
    // Must stay the last store: its release pairs with the acquire load in process, so a thread
    // that sees the new generation also sees the values stored before it.
    soundGeneration_.fetch_add(1, std::memory_order_release);
}

// Decodes into a local sound first, so a refused stream leaves the current sound as it was.
tresult PLUGIN_API Processor::setState(IBStream* state) {
    Preset sound;
    if (!codec_.soundOf(state, sound)) return kResultFalse;
    applySound(sound);
    return kResultOk;
}

tresult PLUGIN_API Processor::getState(IBStream* state) {
    if (state == nullptr) return kInvalidArgument;
    // The copy supplies what the value array lacks, such as the name; its parameter values are
    // then overwritten from values_, because process records value changes there and never touches
    // sound_.
    Preset sound = sound_;
    for (int i = 0; i < kParameterCount; ++i)
        sound.values[static_cast<int32_t>(ParameterCatalogue[i].key)] = values_[i].load(std::memory_order_relaxed);
    std::vector<uint8_t> chunk;
    try {
        chunk = codec_.chunkOf(sound);
    } catch (const std::exception&) {
        return kResultFalse;
    }
    int32 written = 0;
    // A short write counts as failure, since a truncated chunk would not hold the sound.
    if (state->write(chunk.data(), static_cast<int32>(chunk.size()), &written) != kResultOk ||
        written != static_cast<int32>(chunk.size()))
        return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API Processor::notify(IMessage* message) {
    if (message == nullptr) return kInvalidArgument;
    if (!FIDStringsEqual(message->getMessageID(), kProgramNameMessage)) return Component::notify(message);
    IAttributeList* attributes = message->getAttributes();
    const void* data = nullptr;
    uint32 size = 0;
    if (attributes == nullptr || attributes->getBinary(kProgramNameAttribute, data, size) != kResultOk ||
        (size > 0 && data == nullptr))
        return kResultFalse;
    try {
        // Only a name the state can carry: a refused one would make every later state write fail.
        sound_.name = validatePresetName(std::string(static_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return kResultFalse;
    }
    return kResultOk;
}

// Accepts exactly one layout: no inputs and one output with the arrangement the bus was created
// with.
tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement*, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts) {
    if (numIns != 0 || numOuts != 1 || outputs == nullptr || outputs[0] != outputArrangement()) return kResultFalse;
    return kResultTrue;
}

tresult PLUGIN_API Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (dir != kOutput || index != 0 || audioOutputs.empty()) return kInvalidArgument;
    arr = static_cast<AudioBus*>(audioOutputs[0].get())->getArrangement();
    return kResultOk;
}

tresult PLUGIN_API Processor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup) {
    // process reads the buffers and instrument that were sized for the current set-up, so the
    // limits may not move while active.
    if (active_.load()) return kResultFalse;  // the host must deactivate first
    // Cleared before the checks, so a refused set-up also cancels an earlier accepted one and
    // setActive fails until a valid one arrives.
    setupValid_ = false;
    if (setup.symbolicSampleSize != kSample32) return kInvalidArgument;
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (!(setup.sampleRate >= kMinSampleRate && setup.sampleRate <= kMaxSampleRate)) return kInvalidArgument;
    if (setup.maxSamplesPerBlock < 1 || setup.maxSamplesPerBlock > kMaxBlockSize) return kInvalidArgument;
    sampleRate_ = setup.sampleRate;
    maxBlock_ = setup.maxSamplesPerBlock;
    setupValid_ = true;
    return kResultOk;
}

// Keeps the existing instrument when rate and block size are unchanged, so switching off and on
// again does not rebuild it. The rate is compared as float because that is how the instrument
// received it. The voice thread setting is read only when a new one is built.
bool Processor::makeInstrument() {
    if (instrument_ != nullptr && instrument_->sampleRate() == static_cast<float>(sampleRate_) &&
        instrument_->maxBlock() == maxBlock_)
        return true;
    instrument_.reset();
    std::string error;
    kvinst::InstrumentConfig config{location_, patchPath_, static_cast<float>(sampleRate_), maxBlock_};
    config.voiceThreads = kvinst::voiceThreadsSetting();
    instrument_ = kvinst::Instrument::create(config, &error);
    return instrument_ != nullptr;
}

// Deactivating only clears the flag and keeps the instrument. Activating prepares instrument,
// buffers and counters first and sets active_ last, since process uses them as soon as it sees the
// flag.
tresult PLUGIN_API Processor::setActive(TBool state) {
    if (!state) {
        active_.store(false);
        return Component::setActive(state);
    }
    if (active_.load()) return kResultOk;
    if (!setupValid_ || modules_ == nullptr) return kResultFalse;  // a refused set-up stays silent
    if (!makeInstrument()) return kResultFalse;
    schedule_.reserve(kScheduleCapacity);
    midi_.assign(kScheduleCapacity, kvinst::MidiMessage{});
    scratch_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
    // One less than the current generation is certain to differ, so the first process call applies
    // the full sound even if none was loaded since the last activation.
    appliedGeneration_ = soundGeneration_.load(std::memory_order_acquire) - 1;  // the whole sound, reset
    pendingAck_ = 0;
    active_.store(true);
    return Component::setActive(state);
}

// Renders frames from..to and empties the span's message list. On entry message frames count from
// the span's start; each piece gets them rebased to its own start. With a 256-sample scratch and a
// mono span 0..600 the pieces are 256, 256 and 88 long, and a message at frame 300 reaches the
// second piece as frame 44. An empty span renders nothing but still clears the list.
void Processor::renderSpan(float* left, float* right, int32_t from, int32_t to) noexcept {
    // The instrument slices a span itself; only a mono bus's scratch channel bounds the pieces.
    const int32_t room = right != nullptr ? to - from : static_cast<int32_t>(scratch_.size());
    int32_t next = 0;
    for (int32_t at = from; at < to; at += room) {
        const int32_t n = std::min(room, to - at);
        const int32_t first = next;
        while (next < midiCount_ && midi_[static_cast<std::size_t>(next)].frame < at - from + n)
            midi_[static_cast<std::size_t>(next++)].frame -= at - from;
        instrument_->process(left + at, right != nullptr ? right + at : scratch_.data(), n,
                             midi_.data() + first, next - first);
    }
    midiCount_ = 0;
}

// Runs over the finished block in place. The NaN fault comes last, after the finite check, or that
// check would turn it back into zero.
void Processor::finishOutput(float* left, float* right, int32_t frames) noexcept {
    for (float* channel : {left, right}) {
        if (channel == nullptr) continue;
        for (int32_t i = 0; i < frames; ++i) {
            float x = channel[i];
            if (!std::isfinite(x)) x = 0.0f;  // the host only ever hears finite samples
            if (kFaults.silence) x = 0.0f;
            if (kFaults.offset) x += kFaultOffset;
            if (kFaults.nanOutput) x = std::numeric_limits<float>::quiet_NaN();
            channel[i] = x;
        }
    }
}

tresult PLUGIN_API Processor::process(ProcessData& data) {
    const int32_t frames = std::max<int32>(0, data.numSamples);
    float* left = nullptr;
    float* right = nullptr;
    if (data.numOutputs >= 1 && data.outputs != nullptr && data.outputs[0].channelBuffers32 != nullptr) {
        AudioBusBuffers& out = data.outputs[0];
        if (out.numChannels >= 1) left = out.channelBuffers32[0];
        if (out.numChannels >= 2) right = out.channelBuffers32[1];
        // Zero flags tell the host to treat no channel as silent, whatever the samples turn out to
        // be.
        out.silenceFlags = 0;
    }
    // The instrument may not exist while inactive, so this exit comes before its first use and
    // leaves zeros in the buffers instead of stale data.
    if (!active_.load(std::memory_order_relaxed) || data.symbolicSampleSize != kSample32) {
        for (float* channel : {left, right})
            if (channel != nullptr) std::fill_n(channel, frames, 0.0f);
        return kResultOk;
    }

    if (data.processContext != nullptr && (data.processContext->state & ProcessContext::kTempoValid) != 0)
        instrument_->setTempo(data.processContext->tempo);

    // Checked before the block's events, so that changes in this block land on top of the new
    // sound rather than being overwritten by it.
    const uint32_t generation = soundGeneration_.load(std::memory_order_acquire);
    if (generation != appliedGeneration_) {
        // A new sound: every value, its voice setting and the instrument's preset reset.
        appliedGeneration_ = generation;
        for (int i = 0; i < kParameterCount; ++i) applied_.values[i] = values_[i].load(std::memory_order_relaxed);
        applied_.voice = {voiceMode_.load(std::memory_order_relaxed), voiceCount_.load(std::memory_order_relaxed)};
        instrument_->applyPreset(applied_);
    }

    schedule_.collect(data.inputEvents, data.inputParameterChanges, frames);
    // Spans end where a value changes; the messages inside a span keep their frames.
    // Without buffers nothing renders (every span is empty), but values still reach the instrument.
    const int32_t renderFrames = left != nullptr ? frames : 0;
    int32_t spanStart = 0;
    // Example with 256 frames: a value at offset 100 renders 0..100, is applied and moves
    // spanStart to 100; a message at 150 is then stored as frame 50, and the call after the loop
    // renders 100..256.
    for (const TimedEvent& e : schedule_) {
        const int32_t at = std::min(e.offset, renderFrames);
        switch (e.kind) {
        case TimedEvent::Kind::Midi: {
            kvinst::MidiMessage& m = midi_[static_cast<std::size_t>(midiCount_++)];
            m.frame = at - spanStart;
            m.size = e.size;
            std::copy_n(e.bytes, 3, m.bytes);
            break;
        }
        case TimedEvent::Kind::Value:
            // Several values at one offset share a single cut: after the first, at equals
            // spanStart and nothing more is rendered.
            if (at > spanStart) {
                renderSpan(left, right, spanStart, at);
                spanStart = at;
            }
            // Stored for getState as well as sent to the instrument; the generation is not raised,
            // so one moved control does not reset the whole sound.
            values_[e.row].store(e.value, std::memory_order_relaxed);
            instrument_->setParameter(ParameterCatalogue[e.row].key, e.value);
            break;
        case TimedEvent::Kind::CommitToken:
            // A later token in the same block replaces an earlier one, so only the newest is
            // acknowledged.
            pendingAck_ = static_cast<int32_t>(e.value);
            break;
        }
    }
    renderSpan(left, right, spanStart, renderFrames);
    if (left != nullptr && frames > 0) finishOutput(left, right, frames);

    // The audio part acknowledges a commit once the values before it have been played.
    if (pendingAck_ != 0 && data.outputParameterChanges != nullptr) {
        int32 index = 0;
        if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(kCommitAckParamId, index)) {
            int32 point = 0;
            queue->addPoint(0, normalisedCommitToken(pendingAck_), point);
            pendingAck_ = 0;
        }
    }
    return kResultOk;
}

}  // namespace kv25plugin
