// Real-time module hosting: fixed event and output arrays, bound buffers, sleep skipping, streaming reports.
#include "kvhost/RealtimeModule.h"

#include "HostSideBase.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kvhost {

// Hosts one module for block-by-block audio, with its event, output and streaming arrays sized
// once in create so that queueing and running blocks write into existing storage. Callers queue
// events between blocks; beginBlock turns them into the linked list the module reads, the module
// runs, and endBlock clears them. While it runs, the module reports back through HostSide into the
// owner's arrays, which can be read until the next beginBlock resets their counts. A module that
// asked to sleep is skipped until an event arrives. processTogether runs the same steps but hands
// modules of one kind to a single batch call.
float RealtimeOutput::asFloat() const noexcept {
    float v = 0.0f;
    if (size == sizeof v) std::memcpy(&v, data, sizeof v);
    return v;
}

// Any size other than four bytes reads as 0, so a one-byte bool output does not come back as 1
// here.
int32_t RealtimeOutput::asInt() const noexcept {
    int32_t v = 0;
    if (size == sizeof v) std::memcpy(&v, data, sizeof v);
    return v;
}

// Holds references to the owner's fields, so the owner must stay at one address; create allocates
// it on the heap before building this object.
class RealtimeModule::HostSide final : public HostSideBase {
public:
    explicit HostSide(RealtimeModule& owner)
        : HostSideBase(owner.sampleRate_, owner.maxBlock_, owner.latency_, owner.asleep_), owner_(owner) {}

    int32_t setPin(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override {
        RealtimeModule& o = owner_;
        // The array does not grow during a block: a report that finds it full, or whose size does
        // not fit the fixed slot, is counted in dropped_ and refused.
        if (o.outputCount_ >= static_cast<int>(o.outputs_.size()) || size < 0 || size > RealtimeOutput::kMaxBytes) {
            ++o.dropped_;
            return gmpi::MP_FAIL;
        }
        RealtimeOutput& out = o.outputs_[static_cast<size_t>(o.outputCount_++)];
        out.frame = timestamp;
        out.pinId = pinId;
        out.size = size;
        if (size > 0 && data != nullptr) std::memcpy(out.data, data, static_cast<size_t>(size));
        return gmpi::MP_OK;
    }
    int32_t setPinStreaming(int32_t timestamp, int32_t pinId, int32_t isStreaming) override {
        RealtimeModule& o = owner_;
        const bool on = isStreaming != 0;
        // An output that starts streaming after a sleep request (later in the same block) keeps the module awake.
        if (on) o.asleep_ = false;
        // pin() also rejects ids that fall in a gap of the table, so their placeholder entries
        // never get marked as streaming.
        Pin* p = o.pin(pinId);
        if (p == nullptr) return gmpi::MP_FAIL;
        if (p->streaming == on) return gmpi::MP_OK;  // only changes travel downstream
        p->streaming = on;
        if (o.streamingCount_ < static_cast<int>(o.streaming_.size()))
            o.streaming_[static_cast<size_t>(o.streamingCount_++)] = StreamingChange{timestamp, pinId, on};
        else
            ++o.dropped_;
        return gmpi::MP_OK;
    }

private:
    RealtimeModule& owner_;
};

// Returns nullptr on failure, with the reason in error when one is given. Once m owns the plugin,
// a failing return also releases it through the destructor.
std::unique_ptr<RealtimeModule> RealtimeModule::create(std::shared_ptr<ModuleLibrary> library,
                                                       std::string_view moduleId, float sampleRate, int maxBlock,
                                                       std::string* error, RealtimeCapacity capacity) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<RealtimeModule> {
        if (error) *error = why;
        return nullptr;
    };
    if (!library) return fail("No module library is loaded.");
    if (maxBlock < 1) return fail("The block size must be at least 1.");
    // Written as a negated comparison so that NaN, which fails every comparison, is rejected too.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return fail("The sample rate must be a positive number.");
    const PluginDecl* decl = library->manifest().find(moduleId);
    if (decl == nullptr) return fail("The manifest does not declare \"" + std::string(moduleId) + "\".");
    void* object = nullptr;
    if (library->createInstance(moduleId, gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_IID_PLUGIN2, &object) != gmpi::MP_OK ||
        object == nullptr)
        return fail("The library could not create the module \"" + std::string(moduleId) + "\".");

    std::unique_ptr<RealtimeModule> m(new RealtimeModule());
    // Keeps the library loaded for as long as the module exists; decl points into its manifest and
    // the plugin's code lives in it.
    m->library_ = std::move(library);
    m->plugin_ = static_cast<gmpi::IMpPlugin2*>(object);
    m->decl_ = decl;
    m->sampleRate_ = sampleRate;
    m->maxBlock_ = maxBlock;
    m->hostSide_ = std::make_unique<HostSide>(*m);

    void* init = nullptr;
    if (m->plugin_->queryInterface(gmpi::MP_IID_LEGACY_INITIALIZATION, &init) != gmpi::MP_OK)
        return fail("The module \"" + std::string(moduleId) + "\" takes no host.");
    // The host is set before the buffers and open(), so the module can already ask for sample rate
    // and block size during them.
    static_cast<gmpi::IMpLegacyInitialization*>(init)->setHost(m->hostSide_.get());
    // Gives back the reference queryInterface added; plugin_ keeps its own.
    static_cast<gmpi::IMpLegacyInitialization*>(init)->release();

    int maxId = -1;
    for (const PinDecl& p : decl->audioPins) maxId = std::max(maxId, p.id);
    // Pins are indexed directly by id, so ids 0, 1 and 4 give five entries, of which 2 and 3 keep
    // id -1 and count as absent.
    m->pins_.assign(static_cast<size_t>(maxId + 1), Pin{-1, false, false, nullptr, false});
    // NaN marks a pin for which no initial value was given.
    m->initialValues_.assign(static_cast<size_t>(maxId + 1), std::numeric_limits<float>::quiet_NaN());
    for (const PinDecl& p : decl->audioPins) {
        Pin& pin = m->pins_[static_cast<size_t>(p.id)];
        pin = Pin{p.id, p.audioRate, p.out, nullptr, false};
        // Every audio pin starts with a silent buffer of its own, so the module has something to
        // read or write even if bindInput is never called.
        if (p.audioRate) {
            m->owned_.emplace_back(static_cast<size_t>(maxBlock), 0.0f);
            pin.bound = m->owned_.back().data();
            m->plugin_->setBuffer(p.id, pin.bound);
        }
    }
    // Room beyond the capacity for the initial values and graph start of the first block.
    const auto events = static_cast<size_t>(std::max(capacity.events, 1)) + decl->audioPins.size() + 1;
    // With a capacity of 64 and 10 audio-section pins this makes 75 slots: at most one initial
    // event per pin, plus graph start, on top of the 64 that queue() accepts.
    m->events_.resize(events);
    m->list_.resize(events);
    m->capacity_ = std::max(capacity.events, 1);
    m->payload_.resize(static_cast<size_t>(std::max(capacity.payloadBytes, 0)));
    m->outputs_.resize(static_cast<size_t>(std::max(capacity.outputs, 1)));
    m->streaming_.resize(m->pins_.size() * 2 + 8);
    // Optional: without this interface batch_ is left unset and processTogether runs the module
    // alone.
    void* batch = nullptr;
    if (m->plugin_->queryInterface(gmpi::MP_IID_VOICE_BATCH, &batch) == gmpi::MP_OK && batch != nullptr) {
        m->batch_ = static_cast<gmpi::IMpVoiceBatch*>(batch);
        m->batch_->release();  // plugin_ holds the object
    }
    m->plugin_->open();
    return m;
}

RealtimeModule::~RealtimeModule() {
    // Runs before the members are destroyed, so library_ still keeps the module's code loaded
    // during release().
    if (plugin_ != nullptr) plugin_->release();
}

// The checked way into pins_: nullptr for ids out of range and for gaps in the numbering.
RealtimeModule::Pin* RealtimeModule::pin(int pinId) noexcept {
    if (pinId < 0 || pinId >= static_cast<int>(pins_.size())) return nullptr;
    Pin& p = pins_[static_cast<size_t>(pinId)];
    return p.id < 0 ? nullptr : &p;
}

float* RealtimeModule::buffer(int pinId) noexcept {
    Pin* p = pin(pinId);
    return p != nullptr && p->audio ? p->bound : nullptr;
}

// The module reads straight from samples, so the memory must cover the blocks that are run and
// stay valid until another buffer is bound or the module is gone. Outputs and event pins are
// refused.
bool RealtimeModule::bindInput(int pinId, float* samples) {
    Pin* p = pin(pinId);
    if (p == nullptr || !p->audio || p->out || samples == nullptr) return false;
    p->bound = samples;
    return plugin_->setBuffer(pinId, samples) == gmpi::MP_OK;
}

// Read when the first block begins; a later call changes the stored value but sends the module
// nothing.
void RealtimeModule::setHostConnection(std::string_view name, float value) {
    for (auto& c : hostConnections_) {
        if (c.first == name) {
            c.second = value;
            return;
        }
    }
    hostConnections_.emplace_back(std::string(name), value);
}

// Takes effect with the first block, like setHostConnection, and outranks every other source of a
// starting value. Passing NaN returns the pin to its defaults.
void RealtimeModule::setInitialValue(int pinId, float value) {
    if (pin(pinId) != nullptr) initialValues_[static_cast<size_t>(pinId)] = value;
}

// Copies the data, so the caller's memory may go as soon as this returns. Up to 8 bytes travel
// inside the event, larger data goes to the shared payload area. False means the event was dropped
// and counted.
bool RealtimeModule::queue(int frame, int32_t type, int pinId, const void* data, int size) noexcept {
    // The first block's initial values have room of their own beyond the capacity.
    if (eventCount_ >= capacity_ || size < 0) {
        ++dropped_;
        return false;
    }
    Event e{std::max(frame, 0), type, pinId, size, {0, 0}, -1};
    if (size > 8) {
        // With 64 payload bytes and 50 used, a 20-byte message would end at 70 and is dropped,
        // while one of 14 still fits.
        if (payloadUsed_ + size > static_cast<int>(payload_.size())) {
            ++dropped_;
            return false;
        }
        std::memcpy(payload_.data() + payloadUsed_, data, static_cast<size_t>(size));
        e.payloadOffset = payloadUsed_;
        payloadUsed_ += size;
    } else if (size > 0) {
        std::memcpy(e.inlineData, data, static_cast<size_t>(size));
    }
    // Kept in frame order, later events of one frame after earlier ones.
    int at = eventCount_;
    // Insertion from the back: with frames 0, 10, 20 queued, a new event at 10 moves only the 20
    // and lands after the existing 10. Events queued in order move nothing.
    while (at > 0 && events_[static_cast<size_t>(at - 1)].frame > e.frame) {
        events_[static_cast<size_t>(at)] = events_[static_cast<size_t>(at - 1)];
        --at;
    }
    events_[static_cast<size_t>(at)] = e;
    ++eventCount_;
    return true;
}

bool RealtimeModule::queueFloat(int frame, int pinId, float value) noexcept {
    return queue(frame, gmpi::EVENT_PIN_SET, pinId, &value, sizeof value);
}
bool RealtimeModule::queueInt(int frame, int pinId, int32_t value) noexcept {
    return queue(frame, gmpi::EVENT_PIN_SET, pinId, &value, sizeof value);
}
bool RealtimeModule::queueBool(int frame, int pinId, bool value) noexcept {
    const uint8_t b = value ? 1 : 0;
    return queue(frame, gmpi::EVENT_PIN_SET, pinId, &b, 1);
}
bool RealtimeModule::queueMidi(int frame, int pinId, const uint8_t* bytes, int size) noexcept {
    return queue(frame, gmpi::EVENT_MIDI, pinId, bytes, size);
}
bool RealtimeModule::queueStreaming(int frame, int pinId, bool streaming) noexcept {
    return queue(frame, streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP, pinId, nullptr,
                 0);
}

// Picks the event's form from the pin's declared datatype. Outputs, audio-rate pins and datatypes
// not handled here, such as midi, return false without counting as dropped.
bool RealtimeModule::queueValue(int frame, int pinId, float value) noexcept {
    const PinDecl* p = decl_->audioPin(pinId);
    if (p == nullptr || p->out || p->audioRate) return false;
    if (p->datatype == "float") return queueFloat(frame, pinId, value);
    if (p->datatype == "bool") return queueBool(frame, pinId, value != 0.0f);
    if (p->datatype == "int" || p->datatype == "enum") {
        // Rounds halves away from zero; NaN and out-of-range values saturate rather than overflow.
        const double r = std::isfinite(value) ? std::round(static_cast<double>(value)) : 0.0;
        // So 2.5 becomes 3, -2.5 becomes -3 and 3e9 becomes 2147483647; NaN and infinities have
        // already become 0.
        const double c = std::clamp(r, -2147483648.0, 2147483647.0);
        return queueInt(frame, pinId, static_cast<int32_t>(c));
    }
    return false;
}

// Each event-rate input's starting value, then graph start, ahead of what was queued for the first block.
void RealtimeModule::queueInitialValues() noexcept {
    auto number = [](const std::string& text, double fallback) {
        double v = fallback;
        // from_chars leaves v untouched when the text does not start with a number, so the
        // fallback survives.
        if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), v);
        return v;
    };
    // The events already queued move behind the initial ones: shift them once.
    int initial = 0;
    // This condition must match the one that skips pins in the loop below; a different count would
    // leave a gap or overwrite queued events.
    for (const PinDecl& p : decl_->audioPins)
        if (!p.out && !p.audioRate && p.datatype != "midi") ++initial;
    ++initial;  // graph start
    // Goes from the last event down because the ranges can overlap: with two queued and three
    // initial ones, index 1 moves to 4, then 0 to 3.
    for (int i = eventCount_ - 1; i >= 0; --i) events_[static_cast<size_t>(i + initial)] = events_[static_cast<size_t>(i)];
    const int kept = eventCount_;
    eventCount_ = 0;
    // Appends without sorting. Frame order still holds, since these are all at frame 0 and queue()
    // keeps frames from going below 0.
    auto put = [&](int32_t type, int pinId, const void* data, int size) {
        Event e{0, type, pinId, size, {0, 0}, -1};
        if (size > 0) std::memcpy(e.inlineData, data, static_cast<size_t>(size));
        events_[static_cast<size_t>(eventCount_++)] = e;
    };
    for (const PinDecl& p : decl_->audioPins) {
        if (p.out || p.audioRate || p.datatype == "midi") continue;
        // Later sources override earlier ones: pin default, parameter default, host connection,
        // then setInitialValue. A default of 0.5 with a parameter default of 0.7 starts at 0.7,
        // but a given initial value of 0.2 wins over both.
        double value = number(p.defaultValue, 0.0);
        if (p.parameterId >= 0) {
            if (const ParameterDecl* par = decl_->parameter(p.parameterId)) value = number(par->defaultValue, value);
        }
        for (const auto& c : hostConnections_)
            if (!p.hostConnect.empty() && c.first == p.hostConnect) value = c.second;
        const float given = initialValues_[static_cast<size_t>(p.id)];
        if (!std::isnan(given)) value = given;
        if (p.datatype == "float") {
            const float f = static_cast<float>(value);
            put(gmpi::EVENT_PIN_SET, p.id, &f, sizeof f);
        } else if (p.datatype == "bool") {
            // The text "true" is no number and parses as 0, so it is compared separately, unless
            // an explicit initial value was given.
            const uint8_t b = (p.defaultValue == "true" && std::isnan(given)) || value != 0.0 ? 1 : 0;
            put(gmpi::EVENT_PIN_SET, p.id, &b, 1);
        } else {
            const auto v = static_cast<int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
            put(gmpi::EVENT_PIN_SET, p.id, &v, sizeof v);
        }
    }
    put(gmpi::EVENT_GRAPH_START, -1, nullptr, 0);
    // Takes the shifted events back into the count, now directly behind graph start.
    eventCount_ += kept;
}

namespace {

// One value over a block, four floats a store (std::fill goes a float at a time).
void holdBlock(float* out, int frames, float v) noexcept {
    const __m128 x = _mm_set1_ps(v);
    int i = 0;
    for (; i + 4 <= frames; i += 4) _mm_storeu_ps(out + i, x);
    for (; i < frames; ++i) out[i] = v;
}

}  // namespace

// Returns whether the module has to run. Either way the caller must finish with endBlock, which
// records the block length and clears the events.
bool RealtimeModule::beginBlock(int frames) noexcept {
    outputCount_ = 0;
    streamingCount_ = 0;
    if (!started_) {
        started_ = true;
        queueInitialValues();
    }
    // The first block is never skipped, because the graph start event has just been queued. Any
    // queued event wakes the module.
    if (asleep_ && eventCount_ == 0) {
        // A sleeping module's outputs hold their last value.
        for (Pin& p : pins_) {
            if (p.id < 0 || !p.audio || !p.out) continue;
            // Read before the buffer is overwritten. After a 64-frame block, a 32-frame one takes
            // sample 63 and fills 0 to 31; endBlock then stores 32, so the next skipped block
            // takes sample 31.
            const float held = lastFrames_ > 0 ? p.bound[lastFrames_ - 1] : 0.0f;
            holdBlock(p.bound, frames, held);
        }
        ++blocksSkipped_;
        return false;
    }
    // Cleared before the module runs, so a sleep request made during this block counts for the
    // next.
    asleep_ = false;
    for (int i = 0; i < eventCount_; ++i) {
        const Event& src = events_[static_cast<size_t>(i)];
        gmpi::MpEvent& e = list_[static_cast<size_t>(i)];
        // An event past the end of the block lands on its last frame: frame 100 in a 64-frame
        // block becomes 63. The order stays intact, as clamping cannot swap two events.
        e.timeDelta = std::min(src.frame, frames - 1);
        e.eventType = src.type;
        e.parm1 = src.pinId;
        e.parm2 = src.size;
        e.parm3 = src.inlineData[0];
        e.parm4 = src.inlineData[1];
        // Points into payload_, which holds until endBlock resets the used count, so the module
        // must be done with it by then.
        e.extraData = src.size > 8 ? reinterpret_cast<const char*>(payload_.data() + src.payloadOffset) : nullptr;
        e.next = i + 1 < eventCount_ ? &list_[static_cast<size_t>(i + 1)] : nullptr;
    }
    ++blocksRun_;
    return true;
}

// Outputs and streaming changes are left in place for the caller to read before the next block.
void RealtimeModule::endBlock(int frames) noexcept {
    lastFrames_ = frames;
    eventCount_ = 0;
    payloadUsed_ = 0;
}

void RealtimeModule::process(int frames) noexcept {
    // Buffers hold maxBlock_ frames, so a longer request is cut to that; 0 or less becomes 1.
    frames = std::clamp(frames, 1, maxBlock_);
    if (beginBlock(frames)) plugin_->process(frames, eventCount_ > 0 ? list_.data() : nullptr);
    endBlock(frames);
}

// Works in chunks so the arrays can live on the stack: 70 modules run as 32, 32 and 6.
void RealtimeModule::processTogether(RealtimeModule* const* modules, int count, int frames) noexcept {
    constexpr int kChunk = 32;
    for (int first = 0; first < count; first += kChunk) {
        const int n = std::min(kChunk, count - first);
        gmpi::IMpPlugin2* plugins[kChunk];
        const gmpi::MpEvent* lists[kChunk];
        RealtimeModule* running[kChunk];
        int r = 0;
        for (int i = 0; i < n; ++i) {
            RealtimeModule& m = *modules[first + i];
            // A batch holds modules of a single declaration, that of the chunk's first module. The
            // others run on their own right away.
            if (m.batch_ == nullptr || m.decl_ != modules[first]->decl_) {
                m.process(frames);
                continue;
            }
            const int f = std::clamp(frames, 1, m.maxBlock_);
            // Checks the length first, so beginBlock is not called when process() will call it
            // itself. A module whose limit is below frames runs alone with the shorter length; a
            // sleeping one has its outputs held and just needs endBlock.
            if (f != frames || !m.beginBlock(f)) {
                if (f != frames) m.process(f);
                else m.endBlock(f);
                continue;
            }
            plugins[r] = m.plugin_;
            lists[r] = m.eventCount_ > 0 ? m.list_.data() : nullptr;
            // The three arrays are filled at the same index without gaps, as processBatch pairs
            // each plugin with its list by position.
            running[r++] = &m;
        }
        if (r > 0) running[0]->batch_->processBatch(r, plugins, frames, lists);
        // Waits until the whole batch has run, since the modules read their event lists and
        // payloads during the call.
        for (int i = 0; i < r; ++i) running[i]->endBlock(frames);
    }
}

// Reports the last state the module announced; unknown ids, including gaps in the numbering, give
// false.
bool RealtimeModule::outputStreaming(int pinId) const noexcept {
    if (pinId < 0 || pinId >= static_cast<int>(pins_.size())) return false;
    return pins_[static_cast<size_t>(pinId)].streaming;
}

}  // namespace kvhost
