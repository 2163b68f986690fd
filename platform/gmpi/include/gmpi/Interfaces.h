// Module-side GMPI interfaces: result codes, interface ids, the event list and the host services.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define GMPI_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define GMPI_EXPORT extern "C"
#endif

namespace gmpi {

// Results across the host boundary.
enum ReturnCode : int32_t {
    MP_OK = 0,
    MP_FAIL = -1,
    MP_NOSUPPORT = -2,
};

struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend bool operator==(const MpGuid& a, const MpGuid& b) noexcept {
        return std::memcmp(&a, &b, sizeof(MpGuid)) == 0;
    }
};

// Module sub-types under which a (sub-type, id) pair is registered.
enum SubType : int32_t {
    MP_SUB_TYPE_AUDIO = 0,
    MP_SUB_TYPE_GUI = 2,
    MP_SUB_TYPE_CONTROLLER = 4,
};

class IMpUnknown {
public:
    virtual int32_t queryInterface(const MpGuid& iid, void** returnInterface) = 0;
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;

protected:
    ~IMpUnknown() = default;
};

inline constexpr MpGuid MP_IID_UNKNOWN = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Kinds of entry in the host's per-block event list.
enum EventType : int32_t {
    EVENT_PIN_SET = 100,
    EVENT_PIN_STREAMING_START = 101,
    EVENT_PIN_STREAMING_STOP = 102,
    EVENT_MIDI = 103,
    EVENT_GRAPH_START = 104,
};

// One event of a block. Payloads of up to 8 bytes travel in parm3/parm4, longer ones behind extraData.
struct MpEvent {
    int32_t timeDelta = 0;  // sample frame within the block
    int32_t eventType = 0;
    int32_t parm1 = 0;      // pin id
    int32_t parm2 = 0;      // payload size in bytes
    int32_t parm3 = 0;
    int32_t parm4 = 0;
    const char* extraData = nullptr;
    const MpEvent* next = nullptr;

    const void* payload() const noexcept {
        return parm2 > 8 ? static_cast<const void*>(extraData) : static_cast<const void*>(&parm3);
    }
};

// What an audio module is to the host.
class IMpPlugin : public IMpUnknown {
public:
    virtual int32_t open() = 0;
    virtual int32_t setBuffer(int32_t pinId, float* buffer) = 0;
    virtual void process(int32_t count, const MpEvent* events) = 0;
    virtual int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) = 0;

protected:
    ~IMpPlugin() = default;
};

class IMpPlugin2 : public IMpPlugin {
protected:
    ~IMpPlugin2() = default;
};

// Older hosts hand the host interface over through one of these.
class IMpLegacyInitialization : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;

protected:
    ~IMpLegacyInitialization() = default;
};

class IoldSchoolInitialisation : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;

protected:
    ~IoldSchoolInitialisation() = default;
};

inline constexpr MpGuid MP_IID_PLUGIN = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x71, 0x01}};
inline constexpr MpGuid MP_IID_PLUGIN2 = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x71, 0x02}};
inline constexpr MpGuid MP_IID_LEGACY_INITIALIZATION = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x71, 0x03}};
inline constexpr MpGuid MP_IID_OLD_SCHOOL_INITIALISATION = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x71, 0x04}};

// Services the host offers an audio module.
class IMpAudioPluginHost : public IMpUnknown {
public:
    virtual int32_t setPin(int32_t blockRelativeTimestamp, int32_t pinId, int32_t size, const void* data) = 0;
    virtual int32_t setPinStreaming(int32_t blockRelativeTimestamp, int32_t pinId, int32_t isStreaming) = 0;
    virtual int32_t setLatency(int32_t latency) = 0;
    virtual int32_t sleepRequest() = 0;
    virtual int32_t getBlockSize(int32_t& returnValue) = 0;
    virtual int32_t getSampleRate(float& returnValue) = 0;

protected:
    ~IMpAudioPluginHost() = default;
};

inline constexpr MpGuid MP_IID_AUDIO_PLUGIN_HOST = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x72, 0x01}};

// Pin data types as the manifest names them.
enum class PinDatatype : int32_t { Float, Int, Bool, Enum, Midi, String, Blob };
enum class PinDirection : int32_t { In, Out };

// Our own addition: lets a host or test see what a module registered, which the manifest must match.
struct PinInfo {
    int32_t id;
    PinDatatype datatype;
    PinDirection direction;
    int32_t audioRate;  // 1 for a sample buffer per block
};

class IMpKitIntrospection : public IMpUnknown {
public:
    virtual int32_t getPinCount() = 0;
    virtual int32_t getPinInfo(int32_t index, PinInfo& info) = 0;
    virtual int32_t getSleepAllowed() = 0;

protected:
    ~IMpKitIntrospection() = default;
};

inline constexpr MpGuid MP_IID_KIT_INTROSPECTION = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x73, 0x01}};

// Our own addition: several instances of one module in one call, so that the module can run its voices side by
// side. Each instance renders exactly what its own process call would give it, its events at their own frames.
class IMpVoiceBatch : public IMpUnknown {
public:
    // instances: `count` audio modules made by the same factory entry as this one (this one among them or not);
    // events[i]: instance i's list for this block (nullptr for none), as process would take it.
    virtual void processBatch(int32_t count, IMpPlugin2* const* instances, int32_t frames,
                              const MpEvent* const* events) = 0;

protected:
    ~IMpVoiceBatch() = default;
};

inline constexpr MpGuid MP_IID_VOICE_BATCH = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x75, 0x01}};

// The library's factory.
class IMpFactory : public IMpUnknown {
public:
    // 0 on success; -2 for an unregistered (sub-type, id) or an interface the object does not offer;
    // -1 when the create function throws.
    virtual int32_t createInstance(const wchar_t* uniqueId, int32_t subType, const MpGuid& iid,
                                   void** returnInterface) = 0;

protected:
    ~IMpFactory() = default;
};

inline constexpr MpGuid MP_IID_FACTORY = {0x2E1D6C03, 0x4B50, 0x4B1E, {0x9E, 0x0A, 0x52, 0x11, 0x8A, 0x3C, 0x74, 0x01}};

}  // namespace gmpi

// Entry points a module library exports, resolved by name.
using MP_GetFactoryFn = int32_t (*)(void** returnInterface);
using MP_GetResourceFn = int32_t (*)(const char* type, int32_t id, const void** data, int64_t* size);
