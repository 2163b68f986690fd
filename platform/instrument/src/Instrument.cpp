// The patch runner: per-voice module instances and the shared chain, wired by bound buffers and event queues,
// with engine parameters, voice allocation and the host's own sources. Nothing allocates after create.
#include "kvinst/Instrument.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include <emmintrin.h>

#include "HostVoice.h"
#include "VoiceThreads.h"
#include "presets/PresetSchema.h"
#include "kvhost/Host.h"
#include "kvhost/RealtimeModule.h"

namespace kvinst {
namespace {

// A released voice is free once its envelope is idle and its output has stayed below this for a while.
constexpr float kQuiet = 1e-7f;
constexpr int kQuietSamples = 256;
// A slice in parts of this many frames (the last may be shorter), where it has two at least: the chain after
// the voices then waits for no more than a part's voices.
constexpr int kMaxBlockFrames = 8192;
constexpr int kPartFrames = 64;
// The slice's last part, whose chain runs after every voice is done, is this short: the rest of it goes in the part
// before.
constexpr int kLastPartFrames = 16;
constexpr int kMaxParts = kMaxBlockFrames / kPartFrames + 2;

constexpr const char* kTransitionReset = "Reset";
// How an engine line turns a row's value into the pin's.
enum : uint8_t { kFormNone, kFormShape, kFormFilterType, kFormUnknown };
// Module parameter p is the plus row of key kModuleParameterKeys + p.
constexpr uint32_t kModuleParameterKeys = 1802620000u;

}  // namespace

EngineValues defaultEngineValues() {
    EngineValues v{};
    for (int i = 0; i < kParameterCount; ++i) v[static_cast<size_t>(i)] = ParameterCatalogue[i].defaultValue;
    return v;
}

Sound soundOf(const EngineValues& values) {
    static const std::vector<SchemaEntry> entries = buildPresetSchema().entries;
    std::map<int32_t, float> byKey;
    for (int i = 0; i < kParameterCount; ++i)
        byKey.emplace(static_cast<int32_t>(ParameterCatalogue[i].key), values[static_cast<size_t>(i)]);
    return Sound{values, computeVoiceSetting(byKey, entries)};
}

Sound soundOf(const Preset& preset) { return soundOf(engineValuesOf(preset)); }

EngineValues engineValuesOf(const Preset& preset) {
    EngineValues v = defaultEngineValues();
    for (const auto& [key, value] : preset.values) {
        const int i = catalogueIndexOfKey(static_cast<uint32_t>(key));
        if (i >= 0 && std::isfinite(value)) v[static_cast<size_t>(i)] = value;
    }
    return v;
}

struct Instrument::Impl {
    struct Slot {
        const PatchModule* module = nullptr;
        const kvhost::PluginDecl* decl = nullptr;
        std::vector<std::unique_ptr<kvhost::RealtimeModule>> instances;  // one per voice, or one
        std::vector<int> activePins, voiceIdPins, tempoPins;
        bool batch = false;  // per-voice instances that run side by side in one call
        float* buffer(int voice, int pinId) { return instances[static_cast<size_t>(voice)]->buffer(pinId); }
    };
    struct EventWire {
        int fromSlot, fromPin, toSlot, toPin;
        bool midi;
        float last = 0.0f;
        bool hasValue = false;
    };
    struct AudioWire {
        int fromSlot, fromPin, toSlot, toPin;
    };
    struct SumWire {
        int fromSlot, fromPin;
        float* to;
        int toSlot, toPin;
    };
    struct EngineTarget {
        int slot, pin;
        uint8_t form;  // kFormNone, kFormShape, kFormFilterType
    };
    struct Voice {
        bool active = false, pendingOff = false, starting = false;
        bool held = false, sustained = false;
        bool stopping = false;  // ends with this slice: its output is not summed
        int note = -1, channel = 0;
        uint64_t age = 0;
        int quiet = 0;
        float peak = 0.0f;  // of the slice so far
        HostVoice host;
    };

    std::shared_ptr<kvhost::ModuleLibrary> library;
    std::vector<Slot> slots;
    std::vector<int> preShared, postShared;
    std::vector<PatchStep> voiceSteps;  // host stages by index in name, modules by slot index
    std::vector<int> voiceStepSlot;      // slot index, or -1 - stage
    std::vector<EventWire> eventWires;
    std::vector<AudioWire> audioWires;
    std::vector<SumWire> sumWires;
    std::vector<std::vector<EngineTarget>> targets;  // per catalogue row
    std::vector<std::pair<int, int>> midiInPins;      // host.midi -> (slot, pin)
    std::vector<std::pair<int, int>> notePins;        // host.notes -> (slot, pin), per-voice slots
    std::vector<int> voiceMidiSlots;                  // slots whose "MIDI out" goes to the voices
    std::vector<std::pair<int, int>> hostFed;         // per-voice (slot, pin) inputs fed by host signals
    int transitionSlot = -1, transitionResetPin = -1;
    int rowIndex[Rows::kMaxNumber];

    int voices = 0;
    int maxBlock = 0;
    double rate = 48000.0;
    double tempo = 120.0;
    bool tempoChanged = false;
    std::vector<float> hostOut;           // [voice][signal][maxBlock]
    std::vector<float*> hostOutPointers;  // [voice][signal]
    std::vector<const float*> hostIn;     // [voice][in signal], zeros where nothing is wired
    std::vector<float> zeros;
    std::vector<Voice> voiceState;
    std::vector<uint8_t> rowDirty;
    std::vector<int> dirtyRows;
    uint64_t clock = 0;
    int presetReset = 0;
    bool presetPending = false;
    bool started = false;
    // Per channel: sustain, bend (-1..1), mod wheel, aftertouch.
    bool sustain[16] = {};
    float bend[16] = {};
    float wheel[16] = {};
    float pressure[16] = {};

    // The voice loop of a slice: the sounding voices in voice order, split into groups of consecutive voices.
    // Each thread has a share of consecutive groups, sized by how fast the thread has been lately; a thread done
    // with its own takes groups left in others'. Each thread sums its own clock times.
    std::vector<int> rendering;
    int groupFirst[kMaxVoices + 1] = {};
    int shareFirst[kMaxVoiceThreads + 1] = {};
    double nsPerUnit[kMaxVoiceThreads] = {};  // per thread, a slow average of a frame of a pass unit; 0 until measured
    double chainNs = 0.0;  // a slow average of the chain's time per frame beside the voices, on the audio thread
    struct alignas(64) ThreadClock {  // a line of its own: the other threads write theirs meanwhile
        int64_t module = 0, host = 0, wall = 0;
        int64_t beside = 0;  // the audio thread's: the chain's parts it ran beside the voices
        int64_t cpu = 0;     // processor time in its groups, with the module clock on
        int64_t laneFrames = 0;
        double unitFrames = 0.0;  // pass units times frames of its groups
    };
    ThreadClock threadClock[kMaxVoiceThreads];
    const EngineValues* sliceValues = nullptr;
    int sliceTotal = 0;  // frames of the whole slice
    // A slice in parts of kPartFrames: every thread renders its groups part by part through the whole slice without
    // waiting between parts, and the audio thread runs the shared chain on each part as soon as every group is done
    // with it, beside the voices' later parts (so a thread held up in one part costs the block only what it does
    // not make up in the others). Only where every voice module and the shared chain give the same bits for any
    // split of a block (the enhanced engine; the legacy one steps its envelopes and ladder by the block) and
    // nothing after the voices reaches back into them.
    bool partsAllowed = false;
    int sliceParts = 1;
    int partAt[kMaxParts + 1] = {};  // part k is frames partAt[k] .. partAt[k + 1] - 1
    // In parts, each voice's outputs to the sum go to staged ([voice][sum wire][maxBlock]) at the part's frames,
    // since its module writes the next part over them; partsDone[k] counts the job's groups done with part k.
    std::vector<float> staged;
    std::unique_ptr<std::atomic<int>[]> partsDone;
    int ownGroups = 0;    // groups 0 .. ownGroups - 1 are the audio thread's, outside the job
    int jobGroups = 0;    // the rest, handed to the threads as groups 0 .. jobGroups - 1
    int chainedParts = 0;
    std::vector<int> summed;  // in parts: the voices summed this slice, in voice order
    float* sliceLeft = nullptr;
    float* sliceRight = nullptr;
    Instrument* owner = nullptr;
    bool sliceClocked = false;
    bool sliceBatching = false;
    bool voiceToShared = false;  // some voice module's event output feeds a shared module
    // Last, so that its workers stop before anything they render goes.
    VoiceThreads threads;

    // The shared chain after the voices on n frames of the voices' sum, out at left and right.
    void chain(float* left, float* right, int n) noexcept;
    // In parts, on the audio thread beside the job: its own groups part by part, and the chain on each part but
    // the last as soon as every group is done with it, timed (the audio thread's share of voices shrinks by what
    // it costs).
    static void ownShareInParts(void* context) noexcept;

    float* out(int voice, int signal) {
        return hostOut.data() + (static_cast<size_t>(voice) * kHostOutputCount + static_cast<size_t>(signal)) *
                                    static_cast<size_t>(maxBlock);
    }
    const float*& in(int voice, int signal) {
        return hostIn[static_cast<size_t>(voice) * kHostInputCount + static_cast<size_t>(signal)];
    }
};

namespace {

using Impl = Instrument::Impl;

Rows rowsOf(const Impl& im, const EngineValues& v) { return Rows{v.data(), im.rowIndex}; }

int slotIndex(const Impl& im, const std::string& name) {
    for (size_t i = 0; i < im.slots.size(); ++i)
        if (im.slots[i].module->name == name) return static_cast<int>(i);
    return -1;
}

const kvhost::PinDecl* pinByName(const kvhost::PluginDecl& decl, const std::string& name) {
    for (const kvhost::PinDecl& p : decl.audioPins)
        if (p.name == name) return &p;
    return nullptr;
}

// Queues a value on every instance that should hear it now: the shared one, or each sounding voice.
void queueOnSlot(Impl& im, int slot, int pin, float value, int voiceOnly = -1) {
    Impl::Slot& s = im.slots[static_cast<size_t>(slot)];
    if (!s.module->perVoice) {
        s.instances[0]->queueValue(0, pin, value);
        return;
    }
    for (int v = 0; v < im.voices; ++v) {
        if (voiceOnly >= 0 && v != voiceOnly) continue;
        if (voiceOnly < 0 && !im.voiceState[static_cast<size_t>(v)].active) continue;
        s.instances[static_cast<size_t>(v)]->queueValue(0, pin, value);
    }
}

// GLOBAL FILTER TYPE's five positions over 0..10 as the state-variable response: low-pass, high-pass,
// band-pass, notch, and band-pass again for the last.
float filterTypeOfRow(float value) {
    const double p = std::isfinite(value) ? std::round(std::clamp(value, 0.0f, 10.0f) * 0.4) : 0.0;
    return static_cast<float>(p);
}

float engineTargetValue(const Impl::EngineTarget& t, float value) {
    if (t.form == kFormShape) return static_cast<float>(shapeOfRow(value));
    if (t.form == kFormFilterType) return filterTypeOfRow(value);
    return value;
}

void renderGroup(void* context, int group, int thread) noexcept;

// The calling thread's own processor time: beside its wall time, what the system gave to others meanwhile.
int64_t threadCpuNanoseconds() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t nanosecondsSince(std::chrono::steady_clock::time_point t0) noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

Instrument::Instrument() : impl_(std::make_unique<Impl>()) {}
Instrument::~Instrument() = default;

std::unique_ptr<Instrument> Instrument::create(const InstrumentConfig& config, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Instrument> {
        if (error) *error = why;
        return nullptr;
    };
    if (!(config.sampleRate >= 8000.0f && config.sampleRate <= 384000.0f))
        return fail("The sample rate must lie between 8000 and 384000 Hz.");
    if (config.maxBlock < 1 || config.maxBlock > kMaxBlockFrames) return fail("The block size must lie between 1 and 8192.");
    std::string why;
    auto patch = Patch::load(config.patchPath, &why);
    if (!patch) return fail(why);
    auto library = kvhost::ModuleLibrary::open(config.libraryPath, &why);
    if (!library) return fail(why);

    std::unique_ptr<Instrument> inst(new Instrument());
    Instrument& me = *inst;
    Impl& im = *me.impl_;
    me.patch_ = std::move(*patch);
    me.sampleRate_ = config.sampleRate;
    me.maxBlock_ = config.maxBlock;
    me.values_ = defaultEngineValues();
    im.library = library;
    im.rate = config.sampleRate;
    im.maxBlock = config.maxBlock;
    im.voices = std::clamp(config.voices, 1, kMaxVoices);
    std::fill(std::begin(im.rowIndex), std::end(im.rowIndex), -1);
    for (int i = 0; i < kParameterCount; ++i)
        if (ParameterCatalogue[i].number < Rows::kMaxNumber) im.rowIndex[ParameterCatalogue[i].number] = i;
    im.zeros.assign(static_cast<size_t>(config.maxBlock), 0.0f);
    im.hostOut.assign(static_cast<size_t>(im.voices) * kHostOutputCount * static_cast<size_t>(config.maxBlock), 0.0f);
    for (int v = 0; v < im.voices; ++v)
        for (int k = 0; k < kHostOutputCount; ++k) im.hostOutPointers.push_back(im.out(v, k));
    im.hostIn.assign(static_cast<size_t>(im.voices) * kHostInputCount, im.zeros.data());
    im.voiceState.resize(static_cast<size_t>(im.voices));
    for (Impl::Voice& v : im.voiceState) v.host.prepare(im.rate);
    im.rowDirty.assign(kParameterCount, 0);
    im.dirtyRows.reserve(kParameterCount);
    im.targets.resize(kParameterCount);
    me.consumers_.resize(kParameterCount);

    // Instances.
    const Patch& p = me.patch_;
    for (const PatchModule& pm : p.modules) {
        Impl::Slot slot;
        slot.module = &pm;
        slot.decl = library->manifest().find(pm.moduleId);
        if (slot.decl == nullptr) return fail("The patch names \"" + pm.moduleId + "\", which the manifest does not declare.");
        const int count = pm.perVoice ? im.voices : 1;
        std::string createError;
        for (int v = 0; v < count; ++v) {
            auto m = kvhost::RealtimeModule::create(library, pm.moduleId, config.sampleRate, config.maxBlock, &createError);
            if (!m) return fail(createError);
            slot.instances.push_back(std::move(m));
        }
        slot.batch = pm.perVoice && slot.instances[0]->offersBatch();
        for (const kvhost::PinDecl& d : slot.decl->audioPins) {
            if (d.out) continue;
            if (d.hostConnect == "Voice/Active") slot.activePins.push_back(d.id);
            if (d.hostConnect == "Voice/VirtualVoiceId") slot.voiceIdPins.push_back(d.id);
            if (d.hostConnect == "Time/BPM") slot.tempoPins.push_back(d.id);
        }
        for (auto& m : slot.instances) {
            m->setHostConnection("Voice/Active", pm.perVoice ? 0.0f : 1.0f);
            m->setHostConnection("Time/BPM", 120.0f);
            // Manifest defaults of unconnected audio inputs (the ladder's pitch and resonance centre).
            for (const kvhost::PinDecl& d : slot.decl->audioPins) {
                if (!d.audioRate || d.out || d.defaultValue.empty()) continue;
                const float v = std::strtof(d.defaultValue.c_str(), nullptr);
                std::fill(m->buffer(d.id), m->buffer(d.id) + config.maxBlock, v);
            }
        }
        im.slots.push_back(std::move(slot));
    }

    // Running order: shared modules before the voices, the voice steps, shared modules after.
    bool inVoices = false, afterVoices = false;
    for (const PatchStep& step : p.steps) {
        const bool voiceStep = step.host || p.module(step.name)->perVoice;
        if (voiceStep) {
            if (afterVoices) return fail("The patch runs a shared module between voice steps.");
            inVoices = true;
            if (step.host) {
                const int stage = hostStage(step.name);
                if (stage < 0) return fail("The patch names an unknown host stage \"" + step.name + "\".");
                im.voiceStepSlot.push_back(-1 - stage);
            } else {
                im.voiceStepSlot.push_back(slotIndex(im, step.name));
            }
        } else {
            (inVoices ? im.postShared : im.preShared).push_back(slotIndex(im, step.name));
            if (inVoices) afterVoices = true;
        }
    }

    // Wires.
    auto resolve = [&](const PinRef& ref, int line, int& slot, const kvhost::PinDecl*& pin) -> bool {
        slot = slotIndex(im, ref.node);
        if (slot < 0) {
            why = "line " + std::to_string(line) + " of the patch: no module \"" + ref.node + "\".";
            return false;
        }
        pin = pinByName(*im.slots[static_cast<size_t>(slot)].decl, ref.pin);
        if (pin == nullptr) {
            why = "line " + std::to_string(line) + " of the patch: \"" + ref.node + "\" has no pin \"" + ref.pin + "\".";
            return false;
        }
        return true;
    };
    for (const PatchWire& w : p.wires) {
        const std::string at = "line " + std::to_string(w.line) + " of the patch: ";
        if (w.from.isHost() && w.to.isHost()) return fail(at + "a wire joins two host signals.");
        if (w.from.isHost()) {
            int slot;
            const kvhost::PinDecl* pin;
            if (!resolve(w.to, w.line, slot, pin)) return fail(why);
            Impl::Slot& s = im.slots[static_cast<size_t>(slot)];
            if (w.from.pin == "midi" || w.from.pin == "notes") {
                if (pin->datatype != "midi" || pin->out) return fail(at + "MIDI goes to a MIDI input.");
                (w.from.pin == "midi" ? im.midiInPins : im.notePins).emplace_back(slot, pin->id);
                continue;
            }
            const HostSignal sig = hostSignal(w.from.pin);
            if (sig.index < 0 || !sig.output) return fail(at + "the host has no output \"" + w.from.pin + "\".");
            if (!s.module->perVoice || !pin->audioRate || pin->out)
                return fail(at + "a host signal feeds an audio input of a voice module.");
            for (int v = 0; v < im.voices; ++v) s.instances[static_cast<size_t>(v)]->bindInput(pin->id, im.out(v, sig.index));
            im.hostFed.emplace_back(slot, pin->id);
            continue;
        }
        int fromSlot;
        const kvhost::PinDecl* fromPin;
        if (!resolve(w.from, w.line, fromSlot, fromPin)) return fail(why);
        if (!fromPin->out) return fail(at + "a wire starts at an output.");
        Impl::Slot& from = im.slots[static_cast<size_t>(fromSlot)];
        if (w.to.isHost()) {
            if (w.to.pin == "voices") {
                if (fromPin->datatype != "midi" || from.module->perVoice) return fail(at + "the voices take shared MIDI.");
                im.voiceMidiSlots.push_back(fromSlot);
                continue;
            }
            const HostSignal sig = hostSignal(w.to.pin);
            if (sig.index < 0 || sig.output) return fail(at + "the host has no input \"" + w.to.pin + "\".");
            const bool sharedSignal = sig.index == kOutL || sig.index == kOutR;
            if (!fromPin->audioRate || sharedSignal == from.module->perVoice) return fail(at + "the host reads an audio output of its own scope.");
            for (int v = 0; v < im.voices; ++v) im.in(v, sig.index) = from.buffer(from.module->perVoice ? v : 0, fromPin->id);
            continue;
        }
        int toSlot;
        const kvhost::PinDecl* toPin;
        if (!resolve(w.to, w.line, toSlot, toPin)) return fail(why);
        Impl::Slot& to = im.slots[static_cast<size_t>(toSlot)];
        if (toPin->out) return fail(at + "a wire ends at an input.");
        if (fromPin->audioRate != toPin->audioRate || (fromPin->datatype == "midi") != (toPin->datatype == "midi"))
            return fail(at + "a wire joins pins of different kinds.");
        if (!fromPin->audioRate) {
            im.eventWires.push_back(Impl::EventWire{fromSlot, fromPin->id, toSlot, toPin->id, fromPin->datatype == "midi"});
            continue;
        }
        if (from.module->perVoice && !to.module->perVoice) {
            im.sumWires.push_back(Impl::SumWire{fromSlot, fromPin->id, to.buffer(0, toPin->id), toSlot, toPin->id});
            continue;
        }
        if (!from.module->perVoice && to.module->perVoice) return fail(at + "a shared audio output cannot feed a voice.");
        for (int v = 0; v < static_cast<int>(std::max<size_t>(to.instances.size(), 1)); ++v) {
            to.instances[static_cast<size_t>(v)]->bindInput(toPin->id, from.buffer(v, fromPin->id));
        }
        im.audioWires.push_back(Impl::AudioWire{fromSlot, fromPin->id, toSlot, toPin->id});
    }
    for (const PatchSet& s : p.sets) {
        int slot;
        const kvhost::PinDecl* pin;
        if (!resolve(s.to, s.line, slot, pin)) return fail(why);
        for (auto& m : im.slots[static_cast<size_t>(slot)].instances) m->setInitialValue(pin->id, s.value);
    }

    // Engine parameters: each module parameter pin hears the plus row of its parameter; engine lines add more.
    auto addTarget = [&](int row, int slot, int pin, uint8_t form) {
        im.targets[static_cast<size_t>(row)].push_back(Impl::EngineTarget{slot, pin, form});
        me.consumers_[static_cast<size_t>(row)].pins.emplace_back(im.slots[static_cast<size_t>(slot)].module->name, pin);
    };
    for (size_t si = 0; si < im.slots.size(); ++si) {
        const Impl::Slot& s = im.slots[si];
        for (const kvhost::PinDecl& d : s.decl->audioPins) {
            if (d.parameterId < 0 || d.out) continue;
            if (s.module->moduleId == "BKW Korvel2Plus Preset Transition" && d.name == kTransitionReset) {
                im.transitionSlot = static_cast<int>(si);
                im.transitionResetPin = d.id;
                continue;
            }
            if (s.module->moduleId == "BKW Korvel2Plus Panel") continue;  // the panel's own parameters
            const kvhost::ParameterDecl* par = s.decl->parameter(d.parameterId);
            const int row = catalogueIndexOfKey(kModuleParameterKeys + static_cast<uint32_t>(d.parameterId));
            if (row < 0 || par == nullptr || par->name != ParameterCatalogue[row].name)
                return fail("No catalogue row carries module parameter " + std::to_string(d.parameterId) + ".");
            addTarget(row, static_cast<int>(si), d.id, kFormNone);
        }
    }
    for (const PatchEngine& e : p.engines) {
        const int row = e.number >= 0 && e.number < Rows::kMaxNumber ? im.rowIndex[e.number] : -1;
        if (row < 0) return fail("line " + std::to_string(e.line) + " of the patch: no catalogue row " + std::to_string(e.number) + ".");
        const uint8_t form = e.transform.empty() ? kFormNone
                             : e.transform == "shape" ? kFormShape
                             : e.transform == "filterType" ? kFormFilterType
                                                           : kFormUnknown;
        if (form == kFormUnknown)
            return fail("line " + std::to_string(e.line) + " of the patch: unknown form \"" + e.transform + "\".");
        int slot;
        const kvhost::PinDecl* pin;
        if (!resolve(e.to, e.line, slot, pin)) return fail(why);
        if (pin->out || pin->audioRate) return fail("line " + std::to_string(e.line) + " of the patch: a row feeds an event-rate input.");
        addTarget(row, slot, pin->id, form);
    }
    for (int number : hostRows())
        if (number < Rows::kMaxNumber && im.rowIndex[number] >= 0) me.consumers_[static_cast<size_t>(im.rowIndex[number])].host = true;

    // Every value starts at the catalogue default: mark all rows for the first block.
    for (int i = 0; i < kParameterCount; ++i) {
        im.rowDirty[static_cast<size_t>(i)] = 1;
        im.dirtyRows.push_back(i);
    }
    me.voiceCount_ = std::min(12, im.voices);

    im.rendering.reserve(static_cast<size_t>(im.voices));
    for (const Impl::EventWire& w : im.eventWires)
        if (im.slots[static_cast<size_t>(w.fromSlot)].module->perVoice && !im.slots[static_cast<size_t>(w.toSlot)].module->perVoice)
            im.voiceToShared = true;
    im.owner = &me;
    im.partsAllowed = !im.voiceToShared && !im.sumWires.empty();
    auto after = [&](int slot) { return std::find(im.postShared.begin(), im.postShared.end(), slot) != im.postShared.end(); };
    for (int slot : im.voiceMidiSlots)
        if (after(slot)) im.partsAllowed = false;
    for (const Impl::EventWire& w : im.eventWires)
        if (after(w.fromSlot) && im.slots[static_cast<size_t>(w.toSlot)].module->perVoice) im.partsAllowed = false;
    if (im.partsAllowed) {
        im.staged.assign(static_cast<size_t>(im.voices) * im.sumWires.size() * static_cast<size_t>(im.maxBlock), 0.0f);
        im.partsDone = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(kMaxParts));
        im.summed.reserve(static_cast<size_t>(im.voices));
    }
    const int threads = config.voiceThreads > 0 ? config.voiceThreads : defaultVoiceThreads();
    im.threads.prepare(std::min(threads, im.voices), &renderGroup, &im);
    return inst;
}

void Instrument::setVoiceThreads(int threads) noexcept { impl_->threads.setActive(threads); }
int Instrument::voiceThreads() const noexcept { return impl_->threads.active(); }
int Instrument::preparedVoiceThreads() const noexcept { return impl_->threads.prepared(); }

bool Instrument::setParameter(uint32_t handle, float value) noexcept {
    Impl& im = *impl_;
    if (handle == kVoiceModeHandle) {
        if (!std::isfinite(value)) return false;
        voiceMode_ = static_cast<int32_t>(std::clamp(value, -2147483648.0f, 2147483520.0f));
        return true;
    }
    if (handle == kVoiceCountHandle || handle == kSecondVoiceCountHandle) {
        voiceCount_ = std::clamp(static_cast<int>(std::isfinite(value) ? value : 12.0f), 1, im.voices);
        return true;
    }
    const int i = catalogueIndexOfKey(handle);
    if (i < 0 || !std::isfinite(value)) return false;
    values_[static_cast<size_t>(i)] = clampToRange(ParameterCatalogue[i], value);
    if (!im.rowDirty[static_cast<size_t>(i)]) {
        im.rowDirty[static_cast<size_t>(i)] = 1;
        im.dirtyRows.push_back(i);
    }
    return true;
}

void Instrument::applyPreset(const Sound& sound) noexcept {
    for (int i = 0; i < kParameterCount; ++i) setParameter(ParameterCatalogue[i].key, sound.values[static_cast<size_t>(i)]);
    setParameter(kVoiceModeHandle, static_cast<float>(sound.voice.voiceMode));
    setParameter(kVoiceCountHandle, static_cast<float>(sound.voice.voiceCount));
    impl_->presetPending = true;
}

void Instrument::setTempo(double bpm) noexcept {
    if (!std::isfinite(bpm) || bpm <= 0.0) return;
    impl_->tempo = bpm;
    impl_->tempoChanged = true;
}

int Instrument::activeVoices() const noexcept {
    int n = 0;
    for (const auto& v : impl_->voiceState) n += v.active ? 1 : 0;
    return n;
}

int Instrument::voiceNote(int voice) const noexcept {
    if (voice < 0 || voice >= impl_->voices) return -1;
    const auto& v = impl_->voiceState[static_cast<size_t>(voice)];
    return v.active ? v.note : -1;
}

int64_t Instrument::droppedEvents() const noexcept {
    int64_t n = 0;
    for (const auto& s : impl_->slots)
        for (const auto& m : s.instances) n += m->droppedEvents();
    return n;
}

namespace {

// Sends a sounding voice everything it must hear before its first block: the host connections, the current
// engine values, the last shared event values and the streaming state of the host's signals.
void startVoice(Impl& im, const EngineValues& values, int v) {
    for (size_t si = 0; si < im.slots.size(); ++si) {
        Impl::Slot& s = im.slots[si];
        if (!s.module->perVoice) continue;
        kvhost::RealtimeModule& m = *s.instances[static_cast<size_t>(v)];
        for (int pin : s.activePins) m.queueValue(0, pin, 1.0f);
        for (int pin : s.voiceIdPins) m.queueValue(0, pin, static_cast<float>(v));
        for (int pin : s.tempoPins) m.queueValue(0, pin, static_cast<float>(im.tempo));
    }
    for (int row = 0; row < kParameterCount; ++row)
        for (const Impl::EngineTarget& t : im.targets[static_cast<size_t>(row)])
            if (im.slots[static_cast<size_t>(t.slot)].module->perVoice)
                queueOnSlot(im, t.slot, t.pin, engineTargetValue(t, values[static_cast<size_t>(row)]), v);
    for (const Impl::EventWire& w : im.eventWires)
        if (w.hasValue && !w.midi && im.slots[static_cast<size_t>(w.toSlot)].module->perVoice)
            queueOnSlot(im, w.toSlot, w.toPin, w.last, v);
    for (const auto& [slot, pin] : im.hostFed)
        im.slots[static_cast<size_t>(slot)].instances[static_cast<size_t>(v)]->queueStreaming(0, pin, true);
}

void stopVoice(Impl& im, int v) {
    for (Impl::Slot& s : im.slots) {
        if (!s.module->perVoice) continue;
        for (int pin : s.activePins) s.instances[static_cast<size_t>(v)]->queueValue(0, pin, 0.0f);
    }
}

void noteToMotion(Impl& im, int v, uint8_t status, uint8_t note, uint8_t velocity) {
    const uint8_t msg[3] = {status, note, velocity};
    for (const auto& [slot, pin] : im.notePins)
        im.slots[static_cast<size_t>(slot)].instances[static_cast<size_t>(v)]->queueMidi(0, pin, msg, 3);
}

void releaseVoice(Impl& im, const EngineValues& values, Impl::Voice& voice) {
    voice.held = false;
    voice.sustained = false;
    voice.host.release(rowsOf(im, values), im.rate);
}

}  // namespace

void Instrument::handleMidi(const uint8_t* bytes, int size) noexcept {
    Impl& im = *impl_;
    uint8_t status, d1, d2;
    if (size == 8 && (bytes[0] >> 4) == 4 && (bytes[1] & 0xF0) == 0xB0) {
        // A MIDI 2.0 control change (the preset transition's silencing packets): 32-bit value to 7 bits.
        status = bytes[1];
        d1 = bytes[2];
        d2 = static_cast<uint8_t>(bytes[4] >> 1);
    } else if (size >= 1 && size <= 3 && (bytes[0] & 0x80) != 0) {
        status = bytes[0];
        d1 = size > 1 ? bytes[1] & 0x7F : 0;
        d2 = size > 2 ? bytes[2] & 0x7F : 0;
    } else {
        return;
    }
    const int channel = status & 0x0F;
    const int wanted = static_cast<int>(std::lround(rowsOf(im, values_)(row::kMidiChannel)));
    if (wanted >= 0 && wanted != channel) return;
    const int kind = status & 0xF0;
    const bool mono = voiceMode_ == 6912 || voiceMode_ == 15104;
    const int pool = mono ? 1 : std::min(voiceCount_, im.voices);
    if (kind == 0x90 && d2 > 0) {
        int pick = -1;
        if (mono) {
            pick = 0;
        } else {
            for (int v = 0; v < pool && pick < 0; ++v)
                if (!im.voiceState[static_cast<size_t>(v)].active) pick = v;
            // Steal the oldest released voice, else the oldest held one.
            for (int pass = 0; pass < 2 && pick < 0; ++pass) {
                uint64_t oldest = UINT64_MAX;
                for (int v = 0; v < pool; ++v) {
                    const Impl::Voice& c = im.voiceState[static_cast<size_t>(v)];
                    const bool releasedVoice = !c.held && !c.sustained;
                    if ((pass == 0) == releasedVoice && c.age < oldest) {
                        oldest = c.age;
                        pick = v;
                    }
                }
            }
        }
        Impl::Voice& voice = im.voiceState[static_cast<size_t>(pick)];
        const bool legato = voiceMode_ == 6912 && voice.active && voice.held;
        if (voice.active && voice.note >= 0 && !legato) noteToMotion(im, pick, 0x80, static_cast<uint8_t>(voice.note), 0);
        if (!voice.active || voice.pendingOff) {
            voice.active = true;
            voice.pendingOff = false;
            voice.starting = true;
        }
        voice.note = d1;
        voice.channel = channel;
        voice.held = true;
        voice.sustained = false;
        voice.age = ++im.clock;
        voice.quiet = 0;
        voice.host.start(d1, static_cast<float>(d2) / 127.0f, !legato);
        noteToMotion(im, pick, static_cast<uint8_t>(0x90 | channel), d1, d2);
    } else if (kind == 0x80 || kind == 0x90) {
        for (int v = 0; v < im.voices; ++v) {
            Impl::Voice& voice = im.voiceState[static_cast<size_t>(v)];
            if (!voice.active || !voice.held || voice.note != d1 || voice.channel != channel) continue;
            noteToMotion(im, v, static_cast<uint8_t>(0x80 | channel), d1, 0);
            if (im.sustain[channel]) {
                voice.held = false;
                voice.sustained = true;
            } else {
                releaseVoice(im, values_, voice);
            }
        }
    } else if (kind == 0xB0) {
        if (d1 == 64) {
            im.sustain[channel] = d2 >= 64;
            if (!im.sustain[channel])
                for (auto& voice : im.voiceState)
                    if (voice.active && voice.sustained && voice.channel == channel) releaseVoice(im, values_, voice);
        } else if (d1 == 123 || d1 == 120) {
            for (int v = 0; v < im.voices; ++v) {
                Impl::Voice& voice = im.voiceState[static_cast<size_t>(v)];
                if (!voice.active || voice.channel != channel) continue;
                if (d1 == 120) {
                    // All sound off: silent at once.
                    voice.held = voice.sustained = false;
                    voice.host.kill();
                    voice.pendingOff = true;
                } else if (voice.held || voice.sustained) {
                    releaseVoice(im, values_, voice);
                }
            }
        } else if (d1 == 1) {
            im.wheel[channel] = static_cast<float>(d2) / 127.0f;
        }
    } else if (kind == 0xE0) {
        const int value = (d2 << 7) | d1;
        im.bend[channel] = static_cast<float>(value - 8192) / 8192.0f;
    } else if (kind == 0xD0) {
        im.pressure[channel] = static_cast<float>(d1) / 127.0f;
    }
}

namespace {

// Which of a module's wired inputs hear its outputs: every one (a shared module), those of the same voice (on the
// voice's thread) or the shared ones of a voice module (afterwards, on the audio thread, in voice order).
enum class Targets { kAll, kSameVoice, kShared };

using ToVoices = void (*)(Instrument&, const uint8_t*, int);

// Hands a module's control and MIDI outputs to the pins wired to them, and its streaming changes onwards. Only
// a shared module's MIDI goes to the voices (toVoices).
void forwardOutputs(Impl& im, int slot, int v, Targets targets, Instrument* me = nullptr, ToVoices toVoices = nullptr) {
    Impl::Slot& s = im.slots[static_cast<size_t>(slot)];
    kvhost::RealtimeModule& m = *s.instances[static_cast<size_t>(v)];
    for (int i = 0; i < m.outputCount(); ++i) {
        const kvhost::RealtimeOutput& o = m.output(i);
        if (toVoices != nullptr)
            for (int vs : im.voiceMidiSlots)
                if (vs == slot && s.decl->audioPin(o.pinId) && s.decl->audioPin(o.pinId)->datatype == "midi")
                    toVoices(*me, o.data, o.size);
        for (Impl::EventWire& w : im.eventWires) {
            if (w.fromSlot != slot || w.fromPin != o.pinId) continue;
            Impl::Slot& to = im.slots[static_cast<size_t>(w.toSlot)];
            if ((targets == Targets::kSameVoice && !to.module->perVoice) ||
                (targets == Targets::kShared && to.module->perVoice))
                continue;
            if (w.midi) {
                const int target = to.module->perVoice ? v : 0;
                to.instances[static_cast<size_t>(target)]->queueMidi(o.frame, w.toPin, o.data, o.size);
                continue;
            }
            const kvhost::PinDecl* d = s.decl->audioPin(o.pinId);
            const float value = d != nullptr && d->datatype == "float" ? o.asFloat() : static_cast<float>(o.asInt());
            if (!s.module->perVoice) {
                // What a voice that starts later hears first. A voice's own values stay its own.
                w.last = value;
                w.hasValue = true;
            }
            if (to.module->perVoice && !s.module->perVoice)
                queueOnSlot(im, w.toSlot, w.toPin, value);
            else
                to.instances[static_cast<size_t>(to.module->perVoice ? v : 0)]->queueValue(o.frame, w.toPin, value);
        }
    }
    if (targets == Targets::kShared) return;
    for (int i = 0; i < m.streamingChangeCount(); ++i) {
        const auto& c = m.streamingChange(i);
        for (const Impl::AudioWire& w : im.audioWires) {
            if (w.fromSlot != slot || w.fromPin != c.pinId) continue;
            Impl::Slot& to = im.slots[static_cast<size_t>(w.toSlot)];
            to.instances[static_cast<size_t>(to.module->perVoice ? v : 0)]->queueStreaming(c.frame, w.toPin, c.streaming);
        }
    }
}

void runSlot(Impl& im, int slot, int v, int frames, bool clocked, int64_t& ns) {
    kvhost::RealtimeModule& m = *im.slots[static_cast<size_t>(slot)].instances[static_cast<size_t>(v)];
    if (!clocked) {
        m.process(frames);
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    m.process(frames);
    ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

// to[i] += from[i], four samples a vector: each sample's sum as the scalar loop makes it.
void addInto(float* to, const float* from, int n) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm_add_ps(_mm_loadu_ps(to + i), _mm_loadu_ps(from + i)));
    for (; i < n; ++i) to[i] += from[i];
}

// peak = std::max(peak, |b[i]|) over the block, four running maxima side by side. maxps gives its second operand
// unless the first is greater, as std::max(peak, x) keeps peak unless x is greater: a NaN sample is passed over and a
// NaN peak stays, in every lane and so in the whole.
float peakOf(float peak, const float* b, int n) noexcept {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_set1_ps(peak);
    int i = 0;
    for (; i + 4 <= n; i += 4) m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(b + i), magnitude), m);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    for (const float l : lanes) peak = std::max(peak, l);
    for (; i < n; ++i) peak = std::max(peak, std::fabs(b[i]));
    return peak;
}

float* stagedAt(Impl& im, int voice, size_t sumWire) noexcept {
    return im.staged.data() + (static_cast<size_t>(voice) * im.sumWires.size() + sumWire) * static_cast<size_t>(im.maxBlock);
}

// Up to kVoiceBatch sounding voices (in voice order) through their steps for the slice, step by step across them:
// a module that offers the batch runs them in one call (when batching), the others voice by voice. A voice's
// modules hear only that voice's wires, so the order gives the same sound as one voice after another. Touches only
// these voices' instances, host sources and state, so other voices may render on other threads at once.
void renderVoices(Impl& im, const int* voices, int count, int at, int n, int64_t& moduleNs, int64_t& hostNs) noexcept {
    const EngineValues& val = *im.sliceValues;
    const bool batching = im.sliceBatching, clocked = im.sliceClocked;
    const bool begins = at == 0, ends = at + n == im.sliceTotal;
    const Rows rows = rowsOf(im, val);
    for (int g = 0; g < count && begins; ++g) {
        const int v = voices[g];
        Impl::Voice& voice = im.voiceState[static_cast<size_t>(v)];
        if (voice.starting) {
            voice.starting = false;
            startVoice(im, val, v);
        }
        voice.stopping = voice.pendingOff;
        voice.peak = 0.0f;
        if (voice.stopping) stopVoice(im, v);
    }
    for (int step : im.voiceStepSlot) {
        if (step >= 0) {
            Impl::Slot& s = im.slots[static_cast<size_t>(step)];
            if (batching && s.batch) {
                kvhost::RealtimeModule* modules[Instrument::kVoiceBatch];
                for (int g = 0; g < count; ++g) modules[g] = s.instances[static_cast<size_t>(voices[g])].get();
                if (!clocked) {
                    kvhost::RealtimeModule::processTogether(modules, count, n);
                } else {
                    const auto t0 = std::chrono::steady_clock::now();
                    kvhost::RealtimeModule::processTogether(modules, count, n);
                    moduleNs +=
                        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
                }
                for (int g = 0; g < count; ++g) forwardOutputs(im, step, voices[g], Targets::kSameVoice);
                continue;
            }
            for (int g = 0; g < count; ++g) {
                runSlot(im, step, voices[g], n, clocked, moduleNs);
                forwardOutputs(im, step, voices[g], Targets::kSameVoice);
            }
            continue;
        }
        for (int g = 0; g < count; ++g) {
            const int v = voices[g];
            Impl::Voice& voice = im.voiceState[static_cast<size_t>(v)];
            const int ch = voice.channel;
            const StageContext context{rows, im.rate, im.bend[ch], im.wheel[ch], im.pressure[ch],
                                       im.hostOutPointers.data() + static_cast<size_t>(v) * kHostOutputCount,
                                       im.hostIn.data() + static_cast<size_t>(v) * kHostInputCount};
            if (!clocked) {
                voice.host.run(-1 - step, context, n);
                continue;
            }
            const auto start = std::chrono::steady_clock::now();
            voice.host.run(-1 - step, context, n);
            hostNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        }
    }
    for (int g = 0; g < count; ++g) {
        const int v = voices[g];
        Impl::Voice& voice = im.voiceState[static_cast<size_t>(v)];
        // A released voice ends once its envelope is idle and its output is quiet over a whole slice.
        float peak = voice.peak;
        for (size_t k = 0; k < im.sumWires.size(); ++k) {
            const Impl::SumWire& w = im.sumWires[k];
            const float* b = im.slots[static_cast<size_t>(w.fromSlot)].buffer(v, w.fromPin);
            peak = peakOf(peak, b, n);
            if (im.sliceParts > 1) std::copy_n(b, n, stagedAt(im, v, k) + at);
        }
        voice.peak = peak;
        if (!ends) continue;
        if (voice.stopping) {
            voice.active = false;
            voice.pendingOff = false;
            voice.note = -1;
        } else if (!voice.held && !voice.sustained && voice.host.finished(rows)) {
            voice.quiet = peak < kQuiet ? voice.quiet + im.sliceTotal : 0;
            if (voice.quiet >= kQuietSamples) voice.pendingOff = true;
        }
    }
}

// The sounding voices summed into the shared chain's inputs, n frames: those that go on after this slice, in
// voice order, so that a part of a slice sums what the whole slice would.
void sumVoices(Impl& im, int n) noexcept {
    for (const Impl::SumWire& w : im.sumWires) std::fill_n(w.to, n, 0.0f);
    for (const Impl::SumWire& w : im.sumWires) {
        for (int v = 0; v < im.voices; ++v) {
            const Impl::Voice& voice = im.voiceState[static_cast<size_t>(v)];
            if (!voice.active || voice.stopping) continue;
            addInto(w.to, im.slots[static_cast<size_t>(w.fromSlot)].buffer(v, w.fromPin), n);
        }
    }
}

// The same for a part of a slice in parts, from the staged outputs at frames at .. at + n - 1: the same voices in
// the same order, so the same sums.
void sumStaged(Impl& im, int at, int n) noexcept {
    for (const Impl::SumWire& w : im.sumWires) std::fill_n(w.to, n, 0.0f);
    for (size_t k = 0; k < im.sumWires.size(); ++k) {
        float* to = im.sumWires[k].to;
        for (int v : im.summed) addInto(to, stagedAt(im, v, k) + at, n);
    }
}

}  // namespace

void Instrument::Impl::chain(float* left, float* right, int n) noexcept {
    Instrument& me = *owner;
    auto toVoices = [](Instrument& i, const uint8_t* bytes, int size) { i.handleMidi(bytes, size); };
    for (int slot : postShared) {
        runSlot(*this, slot, 0, n, me.moduleClock_, me.moduleNanoseconds_);
        forwardOutputs(*this, slot, 0, Targets::kAll, &me, toVoices);
    }
    std::copy_n(in(0, kOutL), n, left);
    std::copy_n(in(0, kOutR), n, right);
}

namespace {

// Part k of the slice for group's voices in passes of up to kVoiceBatch consecutive ones, on thread's clock.
void renderPart(Impl& im, int group, int part, int thread) noexcept {
    const int begin = im.groupFirst[group], end = im.groupFirst[group + 1];
    const int at = im.partAt[part], n = im.partAt[part + 1] - at;
    Impl::ThreadClock& clock = im.threadClock[thread];
    const int64_t cpu0 = im.sliceClocked ? threadCpuNanoseconds() : 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = begin; i < end; i += Instrument::kVoiceBatch)
        renderVoices(im, im.rendering.data() + i, std::min(Instrument::kVoiceBatch, end - i), at, n, clock.module, clock.host);
    clock.wall += nanosecondsSince(t0);
    if (im.sliceClocked) clock.cpu += threadCpuNanoseconds() - cpu0;
    clock.laneFrames += static_cast<int64_t>(lanesOf(end - begin)) * n;
    clock.unitFrames += passUnits(end - begin) * n;
}

// A group of the job through every part of the slice, each part counted done as it ends.
void renderGroup(void* context, int group, int thread) noexcept {
    Impl& im = *static_cast<Impl*>(context);
    for (int k = 0; k < im.sliceParts; ++k) {
        renderPart(im, im.ownGroups + group, k, thread);
        if (im.sliceParts > 1) im.partsDone[k].fetch_add(1, std::memory_order_release);
    }
}

// Sums and chains, in order, every part up to last (but the slice's last) that each group is done with: the
// audio thread's own up to last, the job's as partsDone says. Returns whether it chained any.
bool chainReadyParts(Impl& im, int last) noexcept {
    bool any = false;
    while (im.chainedParts <= last && im.chainedParts < im.sliceParts - 1 &&
           im.partsDone[im.chainedParts].load(std::memory_order_acquire) == im.jobGroups) {
        const auto t0 = std::chrono::steady_clock::now();
        const int at = im.partAt[im.chainedParts], n = im.partAt[im.chainedParts + 1] - at;
        sumStaged(im, at, n);
        im.chain(im.sliceLeft + at, im.sliceRight + at, n);
        im.threadClock[0].beside += nanosecondsSince(t0);
        ++im.chainedParts;
        any = true;
    }
    return any;
}

}  // namespace

void Instrument::Impl::ownShareInParts(void* context) noexcept {
    Impl& im = *static_cast<Impl*>(context);
    // A share in the job: taken at once, whole.
    if (im.ownGroups == 0)
        while (im.threads.runOneLeft(false)) {
        }
    for (int k = 0; k < im.sliceParts; ++k) {
        for (int g = 0; g < im.ownGroups; ++g) renderPart(im, g, k, 0);
        chainReadyParts(im, k);
    }
    // The rest of the parts but the last as the others finish them. A group nobody has taken after a spell of
    // waiting (its thread held up) the audio thread takes itself; sooner, it would take one its own thread is about
    // to start and end the block last.
    for (int idle = 0; im.chainedParts < im.sliceParts - 1;) {
        if (chainReadyParts(im, im.sliceParts) || (idle >= VoiceThreads::kSpins && im.threads.runOneLeft())) {
            idle = 0;
        } else if (++idle < VoiceThreads::kSpins) {
            VoiceThreads::pause();
        } else {
            std::this_thread::yield();
        }
    }
}

namespace {

// The sounding voices in groups of consecutive voices: one group on one thread, else each thread's share (by how
// fast it has been, and with the chain's parts on the audio thread when beside is set) in full passes but the
// last. Returns the group count.
int groupVoices(Impl& im, bool beside) noexcept {
    im.rendering.clear();
    for (int v = 0; v < im.voices; ++v)
        if (im.voiceState[static_cast<size_t>(v)].active) im.rendering.push_back(v);
    const int count = static_cast<int>(im.rendering.size());
    const int active = im.threads.active();
    const int threads = std::min(active, count);
    if (threads <= 1) {
        im.groupFirst[0] = 0;
        im.groupFirst[1] = count;
        return count > 0 ? 1 : 0;
    }
    double fixedNs[kMaxVoiceThreads] = {};
    if (beside) fixedNs[0] = im.chainNs;
    int groups = groupForThreads(count, threads, im.nsPerUnit, fixedNs, Instrument::kVoiceBatch, im.groupFirst, im.shareFirst);
    // One group leaves no parts and the chain after the voices: shared out as without it.
    if (groups == 1 && beside) {
        fixedNs[0] = 0.0;
        groups = groupForThreads(count, threads, im.nsPerUnit, fixedNs, Instrument::kVoiceBatch, im.groupFirst, im.shareFirst);
    }
    std::fill(im.shareFirst + threads, im.shareFirst + active + 1, groups);  // threads without voices
    return groups;
}

// Each thread's recent time per pass unit and frame, from this slice's groups, and the chain's per frame beside
// them: slow averages, so that a thread held up once does not shift the shares.
void learnThreadSpeeds(Impl& im, int frames, bool inParts) noexcept {
    constexpr int kShortest = 32;  // shorter slices say more about the clock than the thread
    constexpr double kWeight = 1.0 / 16.0;
    if (frames < kShortest) return;
    auto learn = [](double& average, double ns) {
        average = average > 0.0 ? average + (std::min(ns, 2.0 * average) - average) * kWeight : ns;
    };
    for (int t = 0; t < kMaxVoiceThreads; ++t) {
        const Impl::ThreadClock& c = im.threadClock[t];
        if (c.unitFrames > 0.0) learn(im.nsPerUnit[t], static_cast<double>(c.wall) / c.unitFrames);
    }
    if (inParts) learn(im.chainNs, static_cast<double>(im.threadClock[0].beside) / frames);
}

}  // namespace

void Instrument::process(float* left, float* right, int frames, const MidiMessage* midi, int count,
                         const ParameterChange* changes, int changeCount) noexcept {
    Impl& im = *impl_;
    int done = 0, next = 0, nextChange = 0;
    while (done < frames) {
        while (nextChange < changeCount && changes[nextChange].frame <= done) {
            setParameter(changes[nextChange].handle, changes[nextChange].value);
            ++nextChange;
        }
        // A preset change gets a frame of its own: its silencing must not end the notes that follow it.
        if (im.presetPending && next < count && midi[next].frame <= done) {
            renderSlice(left + done, right + done, 1);
            ++done;
            continue;
        }
        // Slices end at the next message or change and at the block limit, so each takes effect on its frame.
        while (next < count && midi[next].frame <= done) {
            for (const auto& [slot, pin] : im.midiInPins)
                im.slots[static_cast<size_t>(slot)].instances[0]->queueMidi(0, pin, midi[next].bytes, midi[next].size);
            ++next;
        }
        int end = std::min(frames, done + im.maxBlock);
        if (next < count) end = std::min(end, std::max(midi[next].frame, done + 1));
        if (nextChange < changeCount) end = std::min(end, std::max(changes[nextChange].frame, done + 1));
        renderSlice(left + done, right + done, end - done);
        done = end;
    }
}

void Instrument::renderSlice(float* left, float* right, int n) noexcept {
    Impl& im = *impl_;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point sliceStart = moduleClock_ ? Clock::now() : Clock::time_point{};
    Clock::time_point phaseStart = sliceStart;
    // With the module clock on, ends a phase of the slice and adds its wall time.
    auto phaseEnds = [&](int64_t& sum) {
        if (!moduleClock_) return;
        const Clock::time_point now = Clock::now();
        sum += std::chrono::duration_cast<std::chrono::nanoseconds>(now - phaseStart).count();
        phaseStart = now;
    };
    if (!im.started) {
        // The voices' sum carries a signal from the start.
        im.started = true;
        for (const Impl::SumWire& w : im.sumWires)
            im.slots[static_cast<size_t>(w.toSlot)].instances[0]->queueStreaming(0, w.toPin, true);
    }
    // Engine values that changed since the last slice.
    for (int row : im.dirtyRows) {
        im.rowDirty[static_cast<size_t>(row)] = 0;
        for (const Impl::EngineTarget& t : im.targets[static_cast<size_t>(row)])
            queueOnSlot(im, t.slot, t.pin, engineTargetValue(t, values_[static_cast<size_t>(row)]));
    }
    im.dirtyRows.clear();
    if (im.presetPending && im.transitionSlot >= 0) {
        im.presetPending = false;
        ++im.presetReset;
        im.slots[static_cast<size_t>(im.transitionSlot)].instances[0]->queueInt(0, im.transitionResetPin, im.presetReset);
    }
    if (im.tempoChanged) {
        im.tempoChanged = false;
        for (Impl::Slot& s : im.slots)
            for (int pin : s.tempoPins) queueOnSlot(im, static_cast<int>(&s - im.slots.data()), pin, static_cast<float>(im.tempo));
    }
    auto toVoices = [](Instrument& me, const uint8_t* bytes, int size) { me.handleMidi(bytes, size); };
    for (int slot : im.preShared) {
        runSlot(im, slot, 0, n, moduleClock_, moduleNanoseconds_);
        forwardOutputs(im, slot, 0, Targets::kAll, this, toVoices);
    }

    im.sliceValues = &values_;
    im.sliceClocked = moduleClock_;
    im.sliceBatching = voiceBatching_;
    im.sliceTotal = n;
    const Rows rows = rowsOf(im, values_);
    const bool partsFit = im.partsAllowed && n >= 2 * kPartFrames && im.threads.active() > 1 &&
                          rows(row::kEnhanced) >= 0.5 && !legacyFilterModel(rows);
    const int groups = groupVoices(im, partsFit);
    std::fill(std::begin(im.threadClock), std::end(im.threadClock), Impl::ThreadClock{});
    phaseEnds(phases_.before);
    const bool inParts = partsFit && groups > 1;
    im.sliceParts = 1;
    im.partAt[0] = 0;
    if (inParts) {
        const int body = n - kLastPartFrames;
        for (int at = kPartFrames; at < body; at += kPartFrames) im.partAt[im.sliceParts++] = at;
        im.partAt[im.sliceParts++] = body;
    }
    im.partAt[im.sliceParts] = n;
    if (inParts) {
        // The audio thread's share stays out of the job (it renders it between the chain's parts), unless that
        // leaves the job a single group: then it takes its share from the job as the others do.
        im.ownGroups = groups - im.shareFirst[1] >= 2 ? im.shareFirst[1] : 0;
        im.jobGroups = groups - im.ownGroups;
        int shares[kMaxVoiceThreads + 1];
        for (int t = 0; t <= im.threads.active(); ++t) shares[t] = std::max(0, im.shareFirst[t] - im.ownGroups);
        for (int k = 0; k < im.sliceParts; ++k) im.partsDone[k].store(0, std::memory_order_relaxed);
        // The voices that go on after this slice, as they stand before any group runs.
        im.summed.clear();
        for (int v : im.rendering)
            if (!im.voiceState[static_cast<size_t>(v)].pendingOff) im.summed.push_back(v);
        im.chainedParts = 0;
        im.sliceLeft = left;
        im.sliceRight = right;
        im.threads.run(im.jobGroups, shares, &Impl::ownShareInParts, &im);
    } else {
        im.ownGroups = 0;
        im.jobGroups = groups;
        im.threads.run(groups, im.shareFirst);
    }
    phaseEnds(phases_.voices);
    learnThreadSpeeds(im, n, inParts);
    int64_t busiest = 0;
    for (int t = 0; t < kMaxVoiceThreads; ++t) {
        const Impl::ThreadClock& c = im.threadClock[t];
        moduleNanoseconds_ += c.module;
        hostNanoseconds_ += c.host;
        if (!moduleClock_) continue;
        phases_.groups += c.wall;
        phases_.beside += c.beside;
        phases_.groupsCpu += c.cpu;
        phases_.threadBusy[t] += c.wall + c.beside;
        phases_.threadLaneFrames[t] += c.laneFrames;
        busiest = std::max(busiest, c.wall + c.beside);
    }
    phases_.busiest += busiest;
    if (inParts) {
        const int at = im.partAt[im.sliceParts - 1];  // the last part's
        sumStaged(im, at, n - at);
        im.chain(left + at, right + at, n - at);
    } else {
        if (im.voiceToShared)
            for (int v : im.rendering)
                for (int step : im.voiceStepSlot)
                    if (step >= 0) forwardOutputs(im, step, v, Targets::kShared);
        sumVoices(im, n);
        im.chain(left, right, n);
    }
    phaseEnds(phases_.after);
}

}  // namespace kvinst
