// GMPI host for Linux: loads a module library, reads its manifest, creates, wires and runs its modules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmpi/Interfaces.h"
#include "kvhost/Manifest.h"

namespace kvhost {

// True on this thread while the host runs a module's code (not its own callbacks): lets tests count the
// allocations a module makes on the audio path.
bool inModuleCode() noexcept;

// One loaded module library (.sem). Modules created from it keep it loaded.
class ModuleLibrary {
public:
    static std::shared_ptr<ModuleLibrary> open(const std::string& path, std::string* error);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // The factory's answer: 0, -1 (create threw) or -2 (unknown pair or interface).
    int32_t createInstance(std::string_view moduleId, int32_t subType, const gmpi::MpGuid& iid, void** out) const;
    std::optional<std::string_view> resource(const char* type, int32_t id) const;
    // The "GMPXML" 1 resource, parsed once at open.
    const Manifest& manifest() const { return manifest_; }
    std::string_view manifestText() const { return manifestText_; }
    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    ModuleLibrary() = default;
    void* handle_ = nullptr;
    gmpi::IMpFactory* factory_ = nullptr;
    MP_GetResourceFn getResource_ = nullptr;
    std::string path_;
    std::string manifestText_;
    Manifest manifest_;
};

// A value the module sent on an output pin (control value or MIDI message).
struct OutputEvent {
    int64_t time;  // samples since the first block
    int pinId;
    std::vector<uint8_t> data;

    float asFloat() const;
    int32_t asInt() const;
    bool asBool() const;
};

struct StreamingEvent {
    int64_t time;
    int pinId;
    bool streaming;
};

// One hosted audio module (sub-type 0) with its buffers and captured outputs.
class AudioModule {
public:
    // result receives the factory's code; error a sentence when creation fails.
    static std::unique_ptr<AudioModule> create(std::shared_ptr<ModuleLibrary> library, std::string_view moduleId,
                                               float sampleRate, int maxBlock, int32_t* result = nullptr,
                                               std::string* error = nullptr);
    ~AudioModule();
    AudioModule(const AudioModule&) = delete;
    AudioModule& operator=(const AudioModule&) = delete;

    const PluginDecl& declaration() const { return *decl_; }
    float sampleRate() const { return sampleRate_; }
    int maxBlock() const { return maxBlock_; }

    // Values of host connections ("Voice/Active", "Voice/VirtualVoiceId", "Time/BPM") sent with the first block.
    void setHostConnection(std::string_view name, float value);
    // Leave out the initial pin values and graph start that precede the first block.
    void setSendInitialValues(bool send) { sendInitial_ = send; }

    // Events for the next block, at a frame within it.
    void setFloat(int frame, int pinId, float value);
    void setInt(int frame, int pinId, int32_t value);
    void setBool(int frame, int pinId, bool value);
    void setParameter(int frame, int parameterId, float value);
    void setStreaming(int frame, int pinId, bool streaming);
    void sendMidi(int frame, int pinId, const std::vector<uint8_t>& bytes);

    // Audio buffers, maxBlock samples each; nullptr for a pin that is not an audio pin of that direction.
    float* input(int pinId);
    const float* output(int pinId) const;

    // Runs one block of frames (1..maxBlock) with the queued events.
    void process(int frames);

    const std::vector<OutputEvent>& outputEvents() const { return outputs_; }
    const std::vector<StreamingEvent>& streamingEvents() const { return streamingEvents_; }
    void clearCaptured();
    bool outputStreaming(int pinId) const;
    int latency() const { return latency_; }
    bool asleep() const { return asleep_; }
    bool sleepAllowed() const;
    int64_t time() const { return time_; }
    std::vector<gmpi::PinInfo> registeredPins() const;
    gmpi::IMpPlugin2* plugin() const { return plugin_; }

private:
    class HostSide;
    struct Pending {
        int frame;
        int64_t order;
        int32_t type;
        int pinId;
        std::vector<uint8_t> data;
    };
    struct Buffer {
        int pinId;
        bool out;
        std::vector<float> samples;
    };

    AudioModule() = default;
    void queue(int frame, int32_t type, int pinId, const void* data, size_t size);
    void queueInitialValues();
    Buffer* buffer(int pinId, bool out);

    std::shared_ptr<ModuleLibrary> library_;
    const PluginDecl* decl_ = nullptr;
    std::unique_ptr<HostSide> hostSide_;
    gmpi::IMpPlugin2* plugin_ = nullptr;
    gmpi::IMpKitIntrospection* introspection_ = nullptr;
    float sampleRate_ = 48000.0f;
    int maxBlock_ = 0;
    int64_t time_ = 0;
    int64_t order_ = 0;
    bool started_ = false;
    bool sendInitial_ = true;
    bool asleep_ = false;
    int latency_ = 0;
    std::vector<std::pair<std::string, float>> hostConnections_;
    std::vector<Pending> pending_;
    std::vector<Buffer> buffers_;
    std::vector<OutputEvent> outputs_;
    std::vector<StreamingEvent> streamingEvents_;
    std::vector<std::pair<int, bool>> streamingState_;
};

// Writes a WAV file of 32-bit float (bits 32) or 24-bit PCM (bits 24) samples; every channel has the same
// length. Answers false with a sentence on failure.
bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate,
                  std::string* error, int bits = 32);

struct WavData {
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;
};
// Reads a WAV file of 16-bit PCM, 24-bit PCM or 32-bit float samples.
std::optional<WavData> readWavFile(const std::string& path, std::string* error);

}  // namespace kvhost
