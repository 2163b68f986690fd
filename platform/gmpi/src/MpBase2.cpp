// Audio module base: the kit's side of block processing.
#include "gmpi/MpBase2.h"

#include <algorithm>

namespace gmpi {

// Gives back the host reference that setHost kept.
MpPluginBase::~MpPluginBase() {
    if (host_ != nullptr) host_->release();
}

int32_t MpPluginBase::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (returnInterface == nullptr) return MP_FAIL;
    *returnInterface = nullptr;
    // Each interface needs its own static_cast, because with several base classes the pointers can
    // differ in address. Unknown, plugin and plugin2 share one answer; other ids leave the null
    // written above.
    if (iid == MP_IID_UNKNOWN || iid == MP_IID_PLUGIN || iid == MP_IID_PLUGIN2) {
        *returnInterface = static_cast<IMpPlugin2*>(this);
    } else if (iid == MP_IID_LEGACY_INITIALIZATION) {
        *returnInterface = static_cast<IMpLegacyInitialization*>(this);
    } else if (iid == MP_IID_OLD_SCHOOL_INITIALISATION) {
        *returnInterface = static_cast<IoldSchoolInitialisation*>(this);
    } else if (iid == MP_IID_KIT_INTROSPECTION) {
        *returnInterface = static_cast<IMpKitIntrospection*>(this);
    } else {
        return MP_NOSUPPORT;
    }
    addRef();
    return MP_OK;
}

int32_t MpPluginBase::release() {
    // Kept in a local because refCount_ is gone after the delete.
    const int32_t left = --refCount_;
    if (left == 0) delete this;
    return left;
}

int32_t MpPluginBase::setHost(IMpUnknown* host) {
    if (host == nullptr) return MP_FAIL;
    void* found = nullptr;
    if (host->queryInterface(MP_IID_AUDIO_PLUGIN_HOST, &found) != MP_OK || found == nullptr) return MP_NOSUPPORT;
    // The new host is already held at this point, so passing the same host again does not release
    // it too early.
    if (host_ != nullptr) host_->release();
    host_ = static_cast<IMpAudioPluginHost*>(found);
    return MP_OK;
}

// Keeps pins_ sorted by id, which the binary search in findPin relies on: with ids 0 and 2
// present, 1 goes between them. The pointer is stored as it is, so the pin must stay at its
// address while the module uses it.
void MpBase2::registerPin(int pinId, MpPinBase* pin) {
    pin->plugin_ = this;
    pin->id_ = pinId;
    const auto at = std::lower_bound(pins_.begin(), pins_.end(), pinId,
                                     [](const MpPinBase* p, int id) { return p->id_ < id; });
    if (at != pins_.end() && (*at)->id_ == pinId) {
        *at = pin;  // a second registration of an id replaces the first
    } else {
        pins_.insert(at, pin);
    }
}

MpPinBase* MpBase2::findPin(int pinId) const noexcept {
    const auto at = std::lower_bound(pins_.begin(), pins_.end(), pinId,
                                     [](const MpPinBase* p, int id) { return p->id_ < id; });
    return (at != pins_.end() && (*at)->id_ == pinId) ? *at : nullptr;
}

// The index counts along the id order and is not an id: with pins 0, 2 and 5, index 1 describes
// pin 2.
int32_t MpBase2::getPinInfo(int32_t index, PinInfo& info) {
    if (index < 0 || index >= static_cast<int32_t>(pins_.size())) return MP_FAIL;
    const MpPinBase* p = pins_[static_cast<size_t>(index)];
    info = PinInfo{p->id_, p->datatype(), p->direction(), p->isAudio() ? 1 : 0};
    return MP_OK;
}

int32_t MpBase2::setBuffer(int32_t pinId, float* buffer) {
    MpPinBase* pin = findPin(pinId);
    // Only audio pins have a buffer_, and this test is what makes the downcasts below valid.
    if (pin == nullptr || !pin->isAudio()) return MP_FAIL;
    if (pin->direction() == PinDirection::In) {
        static_cast<AudioInPin*>(pin)->buffer_ = buffer;
    } else {
        static_cast<AudioOutPin*>(pin)->buffer_ = buffer;
    }
    return MP_OK;
}

void MpBase2::idleRoutine(int) noexcept {}

void MpBase2::runStretch(int sampleFrames) noexcept {
    (this->*current_)(sampleFrames);
}

// Stands in for the module's routine while the countdown runs: it still renders through saved_,
// then counts the frames off. With a host block of 64 and a start at frame 16, the remaining 48
// frames leave 16, and the next stretch of 64 ends the countdown and asks the host for sleep.
void MpBase2::sleepCountdownRoutine(int sampleFrames) noexcept {
    (this->*saved_)(sampleFrames);
    sleepCountdown_ -= sampleFrames;
    if (sleepCountdown_ <= 0) {
        sleepCountdown_ = -1;
        // The real routine goes back in before the request, so the module renders normally when it
        // is processed again.
        current_ = saved_;
        if (host_ != nullptr) host_->sleepRequest();
    }
}

void MpBase2::selectSubProcess(SubProcessPtr routine) noexcept {
    // During a countdown only saved_ changes, because overwriting current_ would remove the
    // counting wrapper and the sleep request would not come.
    saved_ = routine;
    if (sleepCountdown_ < 0) current_ = routine;
}

void MpBase2::allowSleep(bool allowed) noexcept {
    sleepAllowed_ = allowed;
    checkSleep();
}

// Starts the countdown once sleep is allowed and no output streams; stops it otherwise.
void MpBase2::checkSleep() noexcept {
    bool quiet = sleepAllowed_;
    for (const MpPinBase* p : pins_) {
        if (!quiet) break;
        if (p->isAudio() && p->direction() == PinDirection::Out && static_cast<const AudioOutPin*>(p)->isStreaming())
            quiet = false;
    }
    if (quiet) {
        // A countdown already under way is not restarted, and a module on idleRoutine does not
        // begin one.
        if (sleepCountdown_ < 0 && saved_ != &MpBase2::idleRoutine) {
            // Run one more host block so every output buffer holds its settled value.
            sleepCountdown_ = std::max(1, hostBlockSize());
            current_ = &MpBase2::sleepCountdownRoutine;
        }
    } else if (sleepCountdown_ >= 0) {
        sleepCountdown_ = -1;
        current_ = saved_;
    }
}

void MpBase2::onStreamingChange(int pinId, bool streaming) {
    // Only audio inputs take their flag from the host; an output's flag is set by its own
    // setStreaming.
    if (auto* pin = findPin(pinId); pin != nullptr && pin->isAudio() && pin->direction() == PinDirection::In)
        static_cast<AudioInPin*>(pin)->streaming_ = streaming;
}

void MpBase2::onGraphStart() {
    for (MpPinBase* p : pins_) {
        if (p->direction() == PinDirection::Out) p->sendInitial();
    }
}

// Cuts the block at the events, so a change takes effect at its own frame. With 64 frames and
// events at 0, 16 and 16, the first is delivered before any rendering, 16 frames are rendered, the
// other two are delivered together, and the last 48 frames follow.
void MpBase2::process(int32_t count, const MpEvent* events) {
    blockPosition_ = 0;
    const MpEvent* ev = events;
    while (true) {
        // Clamping treats a late event as due now and one past the end as due at the end, so time
        // does not run backwards and no event is left over.
        int next = ev != nullptr ? std::clamp(ev->timeDelta, blockPosition_, count) : count;
        if (next > blockPosition_) {
            runStretch(next - blockPosition_);
            // Moved on only after rendering, so a send without a position from inside the routine
            // carries the first frame of the stretch.
            blockPosition_ = next;
        }
        if (ev == nullptr) break;
        ev = deliverInstant(ev, next, count);
    }
}

const MpEvent* MpBase2::deliverInstant(const MpEvent* ev, int at, int count) noexcept {
    // One instant: store every pin value first, then deliver, then one updatePins.
    const MpEvent* groupEnd = ev;
    bool pinsChanged = false;
    // The callers have set blockPosition_ equal to at, so the first event always belongs to the
    // group and the caller's loop advances.
    for (; groupEnd != nullptr && std::clamp(groupEnd->timeDelta, blockPosition_, count) == at; groupEnd = groupEnd->next) {
        switch (groupEnd->eventType) {
        case EVENT_PIN_SET:
            // Values for unknown, output or audio pins are ignored, as are those setValueRaw
            // refuses; they do not trigger updatePins.
            if (MpPinBase* pin = findPin(groupEnd->parm1);
                pin != nullptr && pin->direction() == PinDirection::In && !pin->isAudio() &&
                pin->setValueRaw(groupEnd->parm2, groupEnd->payload())) {
                pin->updated_ = true;
                pinsChanged = true;
            }
            break;
        case EVENT_PIN_STREAMING_START:
        case EVENT_PIN_STREAMING_STOP:
            onStreamingChange(groupEnd->parm1, groupEnd->eventType == EVENT_PIN_STREAMING_START);
            pinsChanged = true;
            break;
        default:
            break;
        }
    }
    // MIDI and graph start come after the storing pass, so they see the new pin values even if
    // their event stood earlier in the list, but they run before updatePins.
    for (const MpEvent* e = ev; e != groupEnd; e = e->next) {
        if (e->eventType == EVENT_MIDI) {
            receiveMidi(e->parm1, static_cast<const unsigned char*>(e->payload()), e->parm2);
        } else if (e->eventType == EVENT_GRAPH_START) {
            onGraphStart();
        }
    }
    if (pinsChanged) {
        updatePins();
        // Comes after updatePins, which may have changed the routine, the sleep permission or an
        // output's streaming.
        checkSleep();
    }
    // The updated_ marks last for one instant only, so the next updatePins does not see old
    // changes as new.
    for (const MpEvent* e = ev; e != groupEnd; e = e->next) {
        if (e->eventType == EVENT_PIN_SET) {
            if (MpPinBase* pin = findPin(e->parm1)) pin->updated_ = false;
        }
    }
    return groupEnd;
}

int32_t MpBase2::queryInterface(const MpGuid& iid, void** returnInterface) {
    // The batch interface is offered only when a together_ function is set; otherwise the base
    // answers MP_NOSUPPORT.
    if (iid == MP_IID_VOICE_BATCH && together_ != nullptr && returnInterface != nullptr) {
        *returnInterface = static_cast<IMpVoiceBatch*>(this);
        addRef();
        return MP_OK;
    }
    return MpPluginBase::queryInterface(iid, returnInterface);
}

// Renders many instances in lockstep, cutting all of them at the earliest event of any. With 64
// frames, an event at 16 for one and at 40 for another, all render 16, 24 and 24 frames, and each
// event reaches only its own instance. A count of 70 is handled as chunks of 32, 32 and 6.
void MpBase2::processBatch(int32_t count, IMpPlugin2* const* instances, int32_t frames, const MpEvent* const* events) {
    // Chunks of a fixed size keep the lockstep's bookkeeping on the stack.
    constexpr int kChunk = 32;
    for (int first = 0; first < count; first += kChunk) {
        const int n = std::min(kChunk, count - first);
        MpBase2* m[kChunk];
        const MpEvent* ev[kChunk];
        for (int i = 0; i < n; ++i) {
            // Every instance comes from this module's factory entry, so it is an MpBase2 like this one.
            m[i] = static_cast<MpBase2*>(static_cast<MpPluginBase*>(instances[first + i]));
            ev[i] = events[first + i];
            m[i]->blockPosition_ = 0;
        }
        int position = 0;
        while (true) {
            int next = frames;
            bool pending = false;
            for (int i = 0; i < n; ++i) {
                if (ev[i] == nullptr) continue;
                pending = true;
                next = std::min(next, std::clamp(ev[i]->timeDelta, position, static_cast<int>(frames)));
            }
            if (next > position) {
                MpBase2* together[kChunk];
                int t = 0;
                for (int i = 0; i < n; ++i) {
                    // An instance counting down to sleep or on another routine renders alone.
                    if (m[i]->current_ == m[i]->batchRoutine_ && m[i]->together_ == together_)
                        together[t++] = m[i];
                    else
                        m[i]->runStretch(next - position);
                }
                if (t > 0) together_(together, t, next - position);
                for (int i = 0; i < n; ++i) m[i]->blockPosition_ = next;
            }
            if (!pending) break;
            for (int i = 0; i < n; ++i)
                if (ev[i] != nullptr && std::clamp(ev[i]->timeDelta, position, static_cast<int>(frames)) == next)
                    ev[i] = m[i]->deliverInstant(ev[i], next, frames);
            position = next;
        }
    }
}

void MpBase2::reportLatency(int latency) noexcept {
    if (host_ != nullptr) host_->setLatency(latency);
}

// Returns 0 without a host, so callers must not divide by the result unchecked.
float MpBase2::hostSampleRate() noexcept {
    float rate = 0.0f;
    if (host_ != nullptr) host_->getSampleRate(rate);
    return rate;
}

int MpBase2::hostBlockSize() noexcept {
    int32_t size = 0;
    if (host_ != nullptr) host_->getBlockSize(size);
    return size;
}

// A negative position means the current blockPosition_; without a host the value is dropped.
void MpBase2::sendPinValue(int pinId, int position, int32_t size, const void* data) noexcept {
    if (host_ != nullptr) host_->setPin(position < 0 ? blockPosition_ : position, pinId, size, data);
}

void MpBase2::sendPinStreaming(int pinId, int position, bool streaming) noexcept {
    if (host_ != nullptr) host_->setPinStreaming(position < 0 ? blockPosition_ : position, pinId, streaming ? 1 : 0);
}

// The flag is stored even before registerPin has set plugin_, but the host is told only once the
// pin belongs to a module.
void AudioOutPin::setStreaming(bool streaming, int position) noexcept {
    streaming_ = streaming;
    if (plugin_ != nullptr) plugin_->sendPinStreaming(id_, position, streaming);
}

// MIDI bytes travel to the host as an ordinary pin value, with size as their length.
void MidiOutPin::send(const unsigned char* bytes, int size, int position) noexcept {
    if (plugin_ != nullptr) plugin_->sendPinValue(id_, position, size, bytes);
}

}  // namespace gmpi
