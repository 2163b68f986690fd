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
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "presets/PresetContainer.h"

namespace kv25plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Events one block may carry: the host's 2048 events plus every parameter point of a busy block.
constexpr std::size_t kScheduleCapacity = 8192;
// The fault bundle's idle offset, just at the test modes' silence threshold.
constexpr float kFaultOffset = 1e-7f;

SpeakerArrangement outputArrangement() { return kFaults.mono ? SpeakerArr::kMono : SpeakerArr::kStereo; }

}  // namespace

FUnknown* Processor::create(void*) { return static_cast<IAudioProcessor*>(new Processor); }

Processor::Processor() { setControllerClass(kControllerClassId); }

Processor::~Processor() = default;

tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    const tresult base = Component::initialize(context);
    if (base != kResultOk) return base;

    const auto location = locateModulesLibrary(pluginModuleFolder());
    if (!location) return kResultFalse;
    std::string error;
    modules_ = kvhost::ModuleLibrary::open(location->string(), &error);
    if (modules_ == nullptr) return kResultFalse;
    engine_ = makeSoundEngine(modules_);

    audioOutputs.push_back(owned(new AudioBus(STR16("Output"), kMain, BusInfo::kDefaultActive, outputArrangement())));
    eventInputs.push_back(owned(new EventBus(STR16("MIDI In"), kMain, BusInfo::kDefaultActive, 16)));

    applySound(codec_.startingSound());
    return kResultOk;
}

tresult PLUGIN_API Processor::terminate() {
    setActive(false);
    engine_.reset();
    modules_.reset();
    return Component::terminate();
}

void Processor::applySound(const Preset& sound) {
    sound_ = sound;
    for (int i = 0; i < kParameterCount; ++i) {
        const auto it = sound.values.find(static_cast<int32_t>(ParameterCatalogue[i].key));
        values_[i].store(it != sound.values.end() ? it->second : ParameterCatalogue[i].defaultValue,
                         std::memory_order_relaxed);
    }
    soundGeneration_.fetch_add(1, std::memory_order_release);
}

tresult PLUGIN_API Processor::setState(IBStream* state) {
    Preset sound;
    if (!codec_.soundOf(state, sound)) return kResultFalse;
    applySound(sound);
    return kResultOk;
}

tresult PLUGIN_API Processor::getState(IBStream* state) {
    if (state == nullptr) return kInvalidArgument;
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
    if (state->write(chunk.data(), static_cast<int32>(chunk.size()), &written) != kResultOk ||
        written != static_cast<int32>(chunk.size()))
        return kResultFalse;
    return kResultOk;
}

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
    if (active_.load()) return kResultFalse;  // the host must deactivate first
    setupValid_ = false;
    if (setup.symbolicSampleSize != kSample32) return kInvalidArgument;
    if (!(setup.sampleRate >= kMinSampleRate && setup.sampleRate <= kMaxSampleRate)) return kInvalidArgument;
    if (setup.maxSamplesPerBlock < 1 || setup.maxSamplesPerBlock > kMaxBlockSize) return kInvalidArgument;
    sampleRate_ = setup.sampleRate;
    maxBlock_ = setup.maxSamplesPerBlock;
    setupValid_ = true;
    return kResultOk;
}

tresult PLUGIN_API Processor::setActive(TBool state) {
    if (!state) {
        if (active_.exchange(false) && engine_) engine_->release();
        return Component::setActive(state);
    }
    if (active_.load()) return kResultOk;
    if (!setupValid_ || engine_ == nullptr) return kResultFalse;  // a refused set-up stays silent
    if (!engine_->prepare(sampleRate_, maxBlock_)) return kResultFalse;
    schedule_.reserve(kScheduleCapacity);
    scratch_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
    appliedGeneration_ = soundGeneration_.load(std::memory_order_acquire) - 1;  // push the whole sound
    pendingAck_ = 0;
    active_.store(true);
    return Component::setActive(state);
}

void Processor::renderSpan(float* left, float* right, int32_t from, int32_t to) noexcept {
    while (from < to) {
        const int32_t n = std::min(to - from, maxBlock_);
        engine_->render(left + from, right != nullptr ? right + from : scratch_.data(), n);
        from += n;
    }
}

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
        out.silenceFlags = 0;
    }
    if (!active_.load(std::memory_order_relaxed) || data.symbolicSampleSize != kSample32) {
        for (float* channel : {left, right})
            if (channel != nullptr) std::fill_n(channel, frames, 0.0f);
        return kResultOk;
    }

    if (data.processContext != nullptr && (data.processContext->state & ProcessContext::kTempoValid) != 0)
        engine_->setTempo(data.processContext->tempo);

    const uint32_t generation = soundGeneration_.load(std::memory_order_acquire);
    if (generation != appliedGeneration_) {
        appliedGeneration_ = generation;
        for (int i = 0; i < kParameterCount; ++i) engine_->setParameter(i, values_[i].load(std::memory_order_relaxed));
    }

    schedule_.collect(data.inputEvents, data.inputParameterChanges, frames);
    // Without buffers nothing is rendered, but values and notes still reach the engine.
    const bool render = left != nullptr && frames > 0;
    int32_t done = 0;
    for (const TimedEvent& e : schedule_) {
        if (render && e.offset > done) {
            renderSpan(left, right, done, e.offset);
            done = e.offset;
        }
        switch (e.kind) {
        case TimedEvent::Kind::Midi:
            engine_->midi(e.bytes, e.size);
            break;
        case TimedEvent::Kind::Value:
            values_[e.row].store(e.value, std::memory_order_relaxed);
            engine_->setParameter(e.row, e.value);
            break;
        case TimedEvent::Kind::CommitToken:
            pendingAck_ = static_cast<int32_t>(e.value);
            break;
        }
    }
    if (render) {
        renderSpan(left, right, done, frames);
        finishOutput(left, right, frames);
    }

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
