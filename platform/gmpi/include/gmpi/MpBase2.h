// Audio module base: reference counting, pin map, block splitting at events, sleep, latency, host queries.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "gmpi/Interfaces.h"
#include "gmpi/PinValue.h"

namespace gmpi {

class MpBase2;

class MpPinBase {
public:
    MpPinBase(PinDatatype datatype, PinDirection direction, bool audioRate)
        : datatype_(datatype), direction_(direction), audioRate_(audioRate) {}
    virtual ~MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;

    int getId() const noexcept { return id_; }
    PinDatatype datatype() const noexcept { return datatype_; }
    PinDirection direction() const noexcept { return direction_; }
    bool isAudio() const noexcept { return audioRate_; }

    // Stores an incoming value; answers false for a payload of the wrong size.
    virtual bool setValueRaw(int32_t /*size*/, const void* /*data*/) noexcept { return false; }
    // Graph start: outputs send their initial value.
    virtual void sendInitial() noexcept {}

    bool isUpdated() const noexcept { return updated_; }

protected:
    friend class MpBase2;
    MpBase2* plugin_ = nullptr;
    int id_ = -1;
    bool updated_ = false;

private:
    PinDatatype datatype_;
    PinDirection direction_;
    bool audioRate_;
};

class AudioInPin : public MpPinBase {
public:
    AudioInPin() : MpPinBase(PinDatatype::Float, PinDirection::In, true) {}
    // The buffer from the current block position on.
    const float* getBuffer() const noexcept;
    bool isStreaming() const noexcept { return streaming_; }

private:
    friend class MpBase2;
    float* buffer_ = nullptr;
    bool streaming_ = false;
};

class AudioOutPin : public MpPinBase {
public:
    AudioOutPin() : MpPinBase(PinDatatype::Float, PinDirection::Out, true) {}
    float* getBuffer() const noexcept;
    // Tells the host whether this output changes; position -1 is the current block position.
    void setStreaming(bool streaming, int position = -1) noexcept;
    bool isStreaming() const noexcept { return streaming_; }

private:
    friend class MpBase2;
    float* buffer_ = nullptr;
    bool streaming_ = false;
};

template <typename T>
constexpr PinDatatype pinDatatypeOf() {
    if constexpr (std::is_same_v<T, float>) return PinDatatype::Float;
    else if constexpr (std::is_same_v<T, bool>) return PinDatatype::Bool;
    else return PinDatatype::Int;
}

// Event-rate value pin. Inputs are read directly; outputs send to the host when assigned.
template <typename T, PinDirection Dir>
class MpControlPin : public MpPinBase {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t> || std::is_same_v<T, bool>);

public:
    explicit MpControlPin(T initial = T{})
        : MpPinBase(pinDatatypeOf<T>(), Dir, false), value_(initial), lastSent_(initial) {}

    T getValue() const noexcept { return value_; }
    operator T() const noexcept { return value_; }

    MpControlPin& operator=(T value) noexcept {
        static_assert(Dir == PinDirection::Out, "only output pins are assigned");
        setValue(value, -1);
        return *this;
    }

    // Sends at an explicit sample position (-1: the current block position). An int output sends only on change.
    void setValue(T value, int position) noexcept {
        value_ = value;
        if constexpr (std::is_same_v<T, int32_t>) {
            if (sentOnce_ && value == lastSent_) return;
        }
        send(position);
    }

    bool setValueRaw(int32_t size, const void* data) noexcept override { return gmpi::readPinValue(value_, size, data); }

    void sendInitial() noexcept override {
        if constexpr (Dir == PinDirection::Out) send(-1);
    }

private:
    void send(int position) noexcept;

    T value_;
    T lastSent_;
    bool sentOnce_ = false;
};

using FloatInPin = MpControlPin<float, PinDirection::In>;
using FloatOutPin = MpControlPin<float, PinDirection::Out>;
using IntInPin = MpControlPin<int32_t, PinDirection::In>;
using IntOutPin = MpControlPin<int32_t, PinDirection::Out>;
using BoolInPin = MpControlPin<bool, PinDirection::In>;
using BoolOutPin = MpControlPin<bool, PinDirection::Out>;

// MIDI reaches the module through receiveMidi; this pin only marks the id.
class MidiInPin : public MpPinBase {
public:
    MidiInPin() : MpPinBase(PinDatatype::Midi, PinDirection::In, false) {}
};

class MidiOutPin : public MpPinBase {
public:
    MidiOutPin() : MpPinBase(PinDatatype::Midi, PinDirection::Out, false) {}
    // Sends one message at the current block position (or an explicit one).
    void send(const unsigned char* bytes, int size, int position = -1) noexcept;
};

// Implements the host-facing interfaces; the reference count starts at 1.
class MpPluginBase : public IMpPlugin2,
                     public IMpLegacyInitialization,
                     public IoldSchoolInitialisation,
                     public IMpKitIntrospection {
public:
    MpPluginBase() = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override;
    int32_t open() override { return MP_OK; }
    int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override { return MP_OK; }
    int32_t setHost(IMpUnknown* host) override;

    virtual ~MpPluginBase();
    virtual void onIdle() {}

protected:
    IMpAudioPluginHost* host_ = nullptr;

private:
    int32_t refCount_ = 1;  // plain int: the host owns lifetime on one thread
};

class MpBase2 : public MpPluginBase, public IMpVoiceBatch {
public:
    using SubProcessPtr = void (MpBase2::*)(int sampleFrames);
    // Renders one stretch of several instances of one module class whose render routine is the one it was offered
    // with; each instance's output must be what the routine gives it alone.
    using TogetherFn = void (*)(MpBase2* const* instances, int count, int sampleFrames);

    MpBase2() = default;

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return MpPluginBase::addRef(); }
    int32_t release() override { return MpPluginBase::release(); }
    int32_t setBuffer(int32_t pinId, float* buffer) override;
    void process(int32_t count, const MpEvent* events) override;
    // IMpVoiceBatch, offered only by a module that calls offerVoiceBatch. The instances run in lockstep: every
    // stretch ends where any of them has an event, and each hears its own events at its own frames.
    void processBatch(int32_t count, IMpPlugin2* const* instances, int32_t frames,
                      const MpEvent* const* events) override;

    virtual void receiveMidi(int /*pinId*/, const unsigned char* /*bytes*/, int /*size*/) {}
    virtual void updatePins() {}
    virtual void onStreamingChange(int pinId, bool streaming);
    virtual void onGraphStart();

    // IMpKitIntrospection
    int32_t getPinCount() override { return static_cast<int32_t>(pins_.size()); }
    int32_t getPinInfo(int32_t index, PinInfo& info) override;
    int32_t getSleepAllowed() override { return sleepAllowed_ ? 1 : 0; }

    void registerPin(int pinId, MpPinBase* pin);
    int getBlockPosition() const noexcept { return blockPosition_; }
    int blockPosition() const noexcept { return blockPosition_; }

    template <class Derived>
    void selectRenderBlock(void (Derived::*routine)(int)) noexcept {
        selectSubProcess(static_cast<SubProcessPtr>(routine));
    }
    // Offers the voice batch (call in the constructor): instances rendering with `routine` are rendered together
    // by `together`. Only for a routine whose output does not change when a stretch is rendered in two pieces.
    template <class Derived>
    void offerVoiceBatch(void (Derived::*routine)(int), TogetherFn together) noexcept {
        batchRoutine_ = static_cast<SubProcessPtr>(routine);
        together_ = together;
    }
    void allowSleep(bool allowed) noexcept;
    void setOutputStreaming(AudioOutPin& pin, bool streaming, int position = -1) noexcept {
        pin.setStreaming(streaming, position);
    }
    void reportLatency(int latency) noexcept;
    // Sets the value to 0, asks the host and answers it as written.
    float hostSampleRate() noexcept;
    int hostBlockSize() noexcept;

    // Used by the pins to reach the host.
    void sendPinValue(int pinId, int position, int32_t size, const void* data) noexcept;
    void sendPinStreaming(int pinId, int position, bool streaming) noexcept;

private:
    void selectSubProcess(SubProcessPtr routine) noexcept;
    void idleRoutine(int sampleFrames) noexcept;
    void sleepCountdownRoutine(int sampleFrames) noexcept;
    void runStretch(int sampleFrames) noexcept;
    void checkSleep() noexcept;
    // Delivers the events of the instant `at` from ev on (pin values, MIDI, graph start, one updatePins); answers
    // the first event after them.
    const MpEvent* deliverInstant(const MpEvent* ev, int at, int count) noexcept;
    MpPinBase* findPin(int pinId) const noexcept;

    std::vector<MpPinBase*> pins_;  // sorted by id; filled in the constructor
    SubProcessPtr current_ = &MpBase2::idleRoutine;
    SubProcessPtr saved_ = &MpBase2::idleRoutine;
    int blockPosition_ = 0;
    int sleepCountdown_ = -1;  // samples left before asking the host to sleep; -1 when not counting
    bool sleepAllowed_ = false;
    SubProcessPtr batchRoutine_ = nullptr;
    TogetherFn together_ = nullptr;
};

inline const float* AudioInPin::getBuffer() const noexcept { return buffer_ + plugin_->getBlockPosition(); }
inline float* AudioOutPin::getBuffer() const noexcept { return buffer_ + plugin_->getBlockPosition(); }

template <typename T, PinDirection Dir>
void MpControlPin<T, Dir>::send(int position) noexcept {
    if (plugin_ == nullptr) return;
    lastSent_ = value_;
    sentOnce_ = true;
    if constexpr (std::is_same_v<T, bool>) {
        const uint8_t b = value_ ? 1 : 0;
        plugin_->sendPinValue(id_, position, 1, &b);
    } else {
        plugin_->sendPinValue(id_, position, static_cast<int32_t>(sizeof(T)), &value_);
    }
}

}  // namespace gmpi
