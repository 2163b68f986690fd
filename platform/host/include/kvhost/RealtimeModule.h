// The host's real-time path for one module: buffers and event queues sized at creation, nothing allocated after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gmpi/Interfaces.h"
#include "kvhost/Host.h"

namespace kvhost {

// Capacities fixed at creation; a queue that is full drops the event and counts it.
struct RealtimeCapacity {
    int events = 512;        // input events per block
    int payloadBytes = 8192;  // bytes of input payloads longer than 8 (long MIDI messages)
    int outputs = 256;       // control and MIDI values the module sends per block
};

// What the module sent on an output pin in the last block, at a frame of that block.
struct RealtimeOutput {
    static constexpr int kMaxBytes = 16;
    int32_t frame;
    int32_t pinId;
    int32_t size;
    uint8_t data[kMaxBytes];

    float asFloat() const noexcept;
    int32_t asInt() const noexcept;
};

// One hosted module for the audio thread. Everything that allocates happens in create, bindInput and
// setHostConnection (preparation); queueing, process and reading outputs allocate nothing and take no lock.
class RealtimeModule {
public:
    static std::unique_ptr<RealtimeModule> create(std::shared_ptr<ModuleLibrary> library, std::string_view moduleId,
                                                  float sampleRate, int maxBlock, std::string* error,
                                                  RealtimeCapacity capacity = {});
    ~RealtimeModule();
    RealtimeModule(const RealtimeModule&) = delete;
    RealtimeModule& operator=(const RealtimeModule&) = delete;

    const PluginDecl& declaration() const noexcept { return *decl_; }
    float sampleRate() const noexcept { return sampleRate_; }
    int maxBlock() const noexcept { return maxBlock_; }

    // Preparation. The module's own buffer of an audio pin (maxBlock samples), or nullptr.
    float* buffer(int pinId) noexcept;
    // Reads an audio input from another buffer of maxBlock samples (another module's output), without a copy.
    bool bindInput(int pinId, float* samples);
    // The value a host connection ("Voice/Active", ...) gives its pins with the initial values.
    void setHostConnection(std::string_view name, float value);
    // An event-rate input's starting value, sent with the initial values in place of its default.
    void setInitialValue(int pinId, float value);

    // Real time. Events for the next block at a frame of it (clamped into the block); false when dropped.
    bool queueFloat(int frame, int pinId, float value) noexcept;
    bool queueInt(int frame, int pinId, int32_t value) noexcept;
    bool queueBool(int frame, int pinId, bool value) noexcept;
    // Sends a value to an event-rate input in the form its datatype takes.
    bool queueValue(int frame, int pinId, float value) noexcept;
    bool queueMidi(int frame, int pinId, const uint8_t* bytes, int size) noexcept;
    bool queueStreaming(int frame, int pinId, bool streaming) noexcept;

    // Runs one block (1..maxBlock frames). A sleeping module with no events is skipped: its outputs hold.
    void process(int frames) noexcept;
    // The module computes several of its instances in one call (voices side by side).
    bool offersBatch() const noexcept { return batch_ != nullptr; }
    // One block of several modules of one id, each with its own events, in one call where the module offers it
    // (else one by one); every module ends as its own process(frames) would leave it. Sleeping ones are skipped.
    static void processTogether(RealtimeModule* const* modules, int count, int frames) noexcept;

    // The last block's outputs, in the order the module sent them.
    int outputCount() const noexcept { return outputCount_; }
    const RealtimeOutput& output(int i) const noexcept { return outputs_[static_cast<size_t>(i)]; }
    // Streaming changes of audio outputs in the last block (frame, pin, state), in order.
    struct StreamingChange {
        int32_t frame;
        int32_t pinId;
        bool streaming;
    };
    int streamingChangeCount() const noexcept { return streamingCount_; }
    const StreamingChange& streamingChange(int i) const noexcept { return streaming_[static_cast<size_t>(i)]; }
    bool outputStreaming(int pinId) const noexcept;
    bool asleep() const noexcept { return asleep_; }
    int latency() const noexcept { return latency_; }
    int64_t blocksRun() const noexcept { return blocksRun_; }
    int64_t blocksSkipped() const noexcept { return blocksSkipped_; }
    int64_t droppedEvents() const noexcept { return dropped_; }

private:
    class HostSide;
    struct Event {
        int32_t frame;
        int32_t type;
        int32_t pinId;
        int32_t size;
        int32_t inlineData[2];
        int32_t payloadOffset;  // into payload_ when size > 8
    };
    struct Pin {
        int id;
        bool audio;
        bool out;
        float* bound;  // where the module reads or writes
        bool streaming;
    };

    RealtimeModule() = default;
    bool queue(int frame, int32_t type, int pinId, const void* data, int size) noexcept;
    void queueInitialValues() noexcept;
    // process in two halves around the module's own call: false when a sleeping module is skipped.
    bool beginBlock(int frames) noexcept;
    void endBlock(int frames) noexcept;
    Pin* pin(int pinId) noexcept;

    std::shared_ptr<ModuleLibrary> library_;
    const PluginDecl* decl_ = nullptr;
    std::unique_ptr<HostSide> hostSide_;
    gmpi::IMpPlugin2* plugin_ = nullptr;
    gmpi::IMpVoiceBatch* batch_ = nullptr;  // the same object as plugin_, where it offers the batch
    float sampleRate_ = 48000.0f;
    int maxBlock_ = 0;
    int lastFrames_ = 0;
    bool started_ = false;
    bool asleep_ = false;
    int latency_ = 0;
    int64_t blocksRun_ = 0;
    int64_t blocksSkipped_ = 0;
    int64_t dropped_ = 0;

    std::vector<Pin> pins_;                   // indexed by pin id; id -1 where the manifest has none
    std::vector<std::vector<float>> owned_;    // one buffer per audio pin
    std::vector<float> initialValues_;         // per pin id; NaN = manifest default
    std::vector<std::pair<std::string, float>> hostConnections_;

    std::vector<Event> events_;
    int eventCount_ = 0;
    int capacity_ = 1;
    std::vector<uint8_t> payload_;
    int payloadUsed_ = 0;
    std::vector<gmpi::MpEvent> list_;

    std::vector<RealtimeOutput> outputs_;
    int outputCount_ = 0;
    std::vector<StreamingChange> streaming_;
    int streamingCount_ = 0;
};

}  // namespace kvhost
