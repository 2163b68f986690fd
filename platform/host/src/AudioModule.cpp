// Runs one audio module: initial values, events at sample offsets, buffers, captured outputs, sleep.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kvhost/Host.h"
#include "HostSideBase.h"

namespace kvhost {
namespace {

// Nesting depth of module code on this thread. It is thread_local so that a module running on one
// thread does not mark host work done on another.
thread_local int moduleCodeDepth = 0;

// Marks a stretch of module code; a host callback suspends the mark for its own work.
struct ModuleCode {
    // A step of 1 enters module code. A callback passes minus the current depth: at depth 1 the
    // step is -1 and the counter reads 0, then the destructor subtracts -1 and it is 1 again.
    explicit ModuleCode(int step) : step_(step) { moduleCodeDepth += step_; }
    ~ModuleCode() { moduleCodeDepth -= step_; }
    int step_;
};

}  // namespace

// True only inside the plugin call that process makes and outside the setPin and setPinStreaming
// callbacks; the open call in create is not marked.
bool inModuleCode() noexcept { return moduleCodeDepth > 0; }

// Only a payload of exactly four bytes is read; any other size answers 0. The copy avoids reading
// a float through a byte pointer that may not be aligned for it.
float OutputEvent::asFloat() const {
    float v = 0.0f;
    if (data.size() == sizeof v) std::memcpy(&v, data.data(), sizeof v);
    return v;
}

int32_t OutputEvent::asInt() const {
    int32_t v = 0;
    if (data.size() == sizeof v) std::memcpy(&v, data.data(), sizeof v);
    return v;
}

// The first byte alone decides, which suits the one-byte form setBool sends; an empty payload is
// false.
bool OutputEvent::asBool() const { return !data.empty() && data[0] != 0; }

// The host as the module sees it, handed over with setHost. Its callbacks write straight into the
// owner's capture lists and flags, so the owner must outlive it.
class AudioModule::HostSide final : public HostSideBase {
public:
    explicit HostSide(AudioModule& owner)
        : HostSideBase(owner.sampleRate_, owner.maxBlock_, owner.latency_, owner.asleep_), owner_(owner) {}

    // Turns the block-relative timestamp into an absolute one. time_ moves on only after the
    // module's call returns, so with time_ at 512 a timestamp of 10 is stored as 522. The bytes
    // are copied, and a negative size counts as none.
    int32_t setPin(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override {
        // The capture below allocates memory, which must count as host work and not as the
        // module's.
        const ModuleCode hostWork(-moduleCodeDepth);
        const auto* bytes = static_cast<const uint8_t*>(data);
        owner_.outputs_.push_back(
            OutputEvent{owner_.time_ + timestamp, pinId, std::vector<uint8_t>(bytes, bytes + std::max(size, 0))});
        return gmpi::MP_OK;
    }
    int32_t setPinStreaming(int32_t timestamp, int32_t pinId, int32_t isStreaming) override {
        const ModuleCode hostWork(-moduleCodeDepth);
        owner_.streamingEvents_.push_back(StreamingEvent{owner_.time_ + timestamp, pinId, isStreaming != 0});
        // An output that starts streaming after a sleep request (later in the same block) keeps the module awake.
        if (isStreaming != 0) owner_.asleep_ = false;
        // Keeps the latest state of each pin apart from the event list, so outputStreaming still
        // answers after clearCaptured.
        auto& state = owner_.streamingState_;
        auto at = std::find_if(state.begin(), state.end(), [&](const auto& s) { return s.first == pinId; });
        if (at == state.end()) state.emplace_back(pinId, isStreaming != 0);
        else at->second = isStreaming != 0;
        return gmpi::MP_OK;
    }

private:
    AudioModule& owner_;
};

std::unique_ptr<AudioModule> AudioModule::create(std::shared_ptr<ModuleLibrary> library, std::string_view moduleId,
                                                 float sampleRate, int maxBlock, int32_t* result,
                                                 std::string* error) {
    // Once plugin_ is set, returning from here also destroys the half-built module, whose
    // destructor releases the plugin.
    auto fail = [&](int32_t code, const std::string& why) -> std::unique_ptr<AudioModule> {
        if (result) *result = code;
        if (error) *error = why;
        return nullptr;
    };
    if (!library) return fail(gmpi::MP_FAIL, "No module library is loaded.");
    if (maxBlock < 1) return fail(gmpi::MP_FAIL, "The block size must be at least 1.");
    void* object = nullptr;
    const int32_t r = library->createInstance(moduleId, gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_IID_PLUGIN2, &object);
    if (r != gmpi::MP_OK) return fail(r, "The library could not create the module \"" + std::string(moduleId) + "\".");

    std::unique_ptr<AudioModule> m(new AudioModule());
    m->library_ = library;
    m->plugin_ = static_cast<gmpi::IMpPlugin2*>(object);
    m->sampleRate_ = sampleRate;
    m->maxBlock_ = maxBlock;
    m->decl_ = library->manifest().find(moduleId);
    if (m->decl_ == nullptr) return fail(gmpi::MP_FAIL, "The manifest does not declare \"" + std::string(moduleId) + "\".");
    // Built after the sample rate and block size are stored, since its constructor passes them on
    // to the base.
    m->hostSide_ = std::make_unique<HostSide>(*m);

    void* init = nullptr;
    if (m->plugin_->queryInterface(gmpi::MP_IID_LEGACY_INITIALIZATION, &init) != gmpi::MP_OK)
        return fail(gmpi::MP_NOSUPPORT, "The module takes no host.");
    // The host goes in before the buffers and open, so it is already in place when the module
    // starts up.
    static_cast<gmpi::IMpLegacyInitialization*>(init)->setHost(m->hostSide_.get());
    static_cast<gmpi::IMpLegacyInitialization*>(init)->release();

    void* intro = nullptr;
    if (m->plugin_->queryInterface(gmpi::MP_IID_KIT_INTROSPECTION, &intro) == gmpi::MP_OK) {
        m->introspection_ = static_cast<gmpi::IMpKitIntrospection*>(intro);
        m->introspection_->release();  // a view into the same object; the plugin reference keeps it alive
    }

    // Each audio-rate pin gets a silent buffer of maxBlock samples. The module is told the address
    // once, so these vectors must not be resized afterwards.
    for (const PinDecl& pin : m->decl_->audioPins) {
        if (!pin.audioRate) continue;
        m->buffers_.push_back(Buffer{pin.id, pin.out, std::vector<float>(static_cast<size_t>(maxBlock), 0.0f)});
    }
    for (Buffer& b : m->buffers_) m->plugin_->setBuffer(b.pinId, b.samples.data());
    m->plugin_->open();
    if (result) *result = gmpi::MP_OK;
    return m;
}

// Members are destroyed after this body, so the host side and the library still exist while the
// plugin is released.
AudioModule::~AudioModule() {
    if (plugin_ != nullptr) plugin_->release();
}

// A repeated name replaces the earlier value. The values are read when the initial values are
// queued, so one set after the first block changes nothing.
void AudioModule::setHostConnection(std::string_view name, float value) {
    for (auto& c : hostConnections_) {
        if (c.first == name) {
            c.second = value;
            return;
        }
    }
    hostConnections_.emplace_back(std::string(name), value);
}

// Copies the payload, so the caller's data may go away at once. The frame is stored as given and
// clamped in process, when the block length is known.
void AudioModule::queue(int frame, int32_t type, int pinId, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    pending_.push_back(Pending{frame, order_++, type, pinId,
                               size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>()});
}

void AudioModule::setFloat(int frame, int pinId, float value) { queue(frame, gmpi::EVENT_PIN_SET, pinId, &value, sizeof value); }
void AudioModule::setInt(int frame, int pinId, int32_t value) { queue(frame, gmpi::EVENT_PIN_SET, pinId, &value, sizeof value); }
void AudioModule::setBool(int frame, int pinId, bool value) {
    const uint8_t b = value ? 1 : 0;
    queue(frame, gmpi::EVENT_PIN_SET, pinId, &b, 1);
}
// Several input pins may share one parameter, and each gets its own event; an unknown id queues
// nothing.
void AudioModule::setParameter(int frame, int parameterId, float value) {
    for (const PinDecl& pin : decl_->audioPins)
        if (pin.parameterId == parameterId && !pin.out) setFloat(frame, pin.id, value);
}
void AudioModule::setStreaming(int frame, int pinId, bool streaming) {
    queue(frame, streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP, pinId, nullptr, 0);
}
void AudioModule::sendMidi(int frame, int pinId, const std::vector<uint8_t>& bytes) {
    queue(frame, gmpi::EVENT_MIDI, pinId, bytes.data(), bytes.size());
}

// What a host sends before the first block: each event-rate input's initial value, then graph start.
void AudioModule::queueInitialValues() {
    // from_chars leaves v alone when the text does not start with a number, so the fallback
    // stands.
    auto number = [](const std::string& text, double fallback) {
        double v = fallback;
        if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), v);
        return v;
    };
    for (const PinDecl& pin : decl_->audioPins) {
        if (pin.out || pin.audioRate || pin.datatype == "midi") continue;
        // Later sources win: pin default, then parameter default, then host connection. A pin with
        // "0.2" whose parameter says "0.7" starts at 0.7, unless a connection gives it 1.
        double value = number(pin.defaultValue, 0.0);
        if (pin.parameterId >= 0) {
            if (const ParameterDecl* p = decl_->parameter(pin.parameterId)) value = number(p->defaultValue, value);
        }
        for (const auto& c : hostConnections_)
            if (!pin.hostConnect.empty() && c.first == pin.hostConnect) value = c.second;
        if (pin.datatype == "float") {
            setFloat(0, pin.id, static_cast<float>(value));
        } else if (pin.datatype == "bool") {
            setBool(0, pin.id, pin.defaultValue == "true" || value != 0.0);
        } else if (pin.datatype == "int" || pin.datatype == "enum") {
            // lround takes halves away from zero, so 2.5 becomes 3.
            setInt(0, pin.id, static_cast<int32_t>(std::lround(value)));
        }
    }
    queue(0, gmpi::EVENT_GRAPH_START, -1, nullptr, 0);
}

AudioModule::Buffer* AudioModule::buffer(int pinId, bool out) {
    for (Buffer& b : buffers_)
        if (b.pinId == pinId && b.out == out) return &b;
    return nullptr;
}

float* AudioModule::input(int pinId) {
    Buffer* b = buffer(pinId, false);
    return b ? b->samples.data() : nullptr;
}

const float* AudioModule::output(int pinId) const {
    for (const Buffer& b : buffers_)
        if (b.pinId == pinId && b.out) return b.samples.data();
    return nullptr;
}

void AudioModule::process(int frames) {
    // A request for 0 frames runs one, and one above maxBlock_ is cut to the size of the buffers.
    frames = std::clamp(frames, 1, maxBlock_);
    if (!started_) {
        started_ = true;
        if (sendInitial_) {
            // Initial values come first, ahead of anything queued for frame 0.
            std::vector<Pending> queued = std::move(pending_);
            pending_.clear();
            queueInitialValues();
            for (auto& p : queued) pending_.push_back(std::move(p));
        }
    }
    // The sort must be stable: events of one frame keep their queueing order, so initial values
    // and graph start stay ahead of the caller's events at frame 0.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.frame < b.frame; });

    // Sized once, because the events link to each other by address. Long payloads are not copied,
    // so pending_ must stay unchanged until the module returns.
    std::vector<gmpi::MpEvent> events(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        gmpi::MpEvent& e = events[i];
        // An event past the end lands on the last frame: frame 700 in a block of 256 becomes 255.
        // Clamping after the sort cannot reverse the order.
        e.timeDelta = std::clamp(p.frame, 0, frames - 1);
        e.eventType = p.type;
        e.parm1 = p.pinId;
        e.parm2 = static_cast<int32_t>(p.data.size());
        if (p.data.size() <= 8) {
            if (!p.data.empty()) std::memcpy(&e.parm3, p.data.data(), p.data.size());
        } else {
            e.extraData = reinterpret_cast<const char*>(p.data.data());
        }
        e.next = i + 1 < pending_.size() ? &events[i + 1] : nullptr;
    }

    // The last sample of each output buffer holds the settled value. With maxBlock_ 256 and a run
    // of 64 frames, sample 63 is copied to 255, and a skipped block fills from there.
    if (asleep_ && events.empty()) {
        // A sleeping module's outputs hold their last value.
        for (Buffer& b : buffers_)
            if (b.out) std::fill(b.samples.begin(), b.samples.begin() + frames, b.samples[static_cast<size_t>(maxBlock_ - 1)]);
    } else {
        // Cleared before the call, so a sleep request made during it stands.
        asleep_ = false;
        const ModuleCode running(1);
        plugin_->process(frames, events.empty() ? nullptr : events.data());
        // Keep the settled value at the end so a sleeping module can repeat it.
        for (Buffer& b : buffers_)
            if (b.out && frames < maxBlock_) b.samples[static_cast<size_t>(maxBlock_ - 1)] = b.samples[static_cast<size_t>(frames - 1)];
    }
    // Emptied only now, since the events pointed into these payloads.
    pending_.clear();
    time_ += frames;
}

// Captures pile up over blocks until this is called; the current streaming states are kept.
void AudioModule::clearCaptured() {
    outputs_.clear();
    streamingEvents_.clear();
}

// A pin that has never reported a change counts as not streaming.
bool AudioModule::outputStreaming(int pinId) const {
    for (const auto& s : streamingState_)
        if (s.first == pinId) return s.second;
    return false;
}

bool AudioModule::sleepAllowed() const { return introspection_ != nullptr && introspection_->getSleepAllowed() != 0; }

// Pins whose query fails are left out, so a position in the result need not equal the module's pin
// index. Without introspection the list is empty.
std::vector<gmpi::PinInfo> AudioModule::registeredPins() const {
    std::vector<gmpi::PinInfo> pins;
    if (introspection_ == nullptr) return pins;
    const int32_t n = introspection_->getPinCount();
    for (int32_t i = 0; i < n; ++i) {
        gmpi::PinInfo info{};
        if (introspection_->getPinInfo(i, info) == gmpi::MP_OK) pins.push_back(info);
    }
    return pins;
}

}  // namespace kvhost
