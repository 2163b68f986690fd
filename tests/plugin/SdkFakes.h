// Minimal host-side VST3 objects for driving the plug-in's parts directly: event list, parameter
// changes and a memory stream.
#pragma once

#include <cstring>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace kv25test {

// Reference counting is left to the test: these live on its stack.
#define KV25_FAKE_UNKNOWN                                                                                   \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {          \
        *obj = nullptr;                                                                                     \
        return Steinberg::kNoInterface;                                                                     \
    }                                                                                                       \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                                           \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

// Plays the host's part in memory: a test fills an event list or parameter changes through short
// helpers, and the code it drives sees only the VST3 interfaces. Parameter changes own one queue
// for each parameter id, and a queue owns its points as pairs of offset and value. Events and
// points stay in the order they were added; nothing here sorts them by offset. The containers
// behind the interfaces are public, so a test can also fill or inspect them directly.
class FakeEvents : public Steinberg::Vst::IEventList {
public:
    // queryInterface refuses every id, even that of the interface implemented here, so the object
    // must be passed by its interface pointer. Since release() never deletes, it must also outlive
    // whoever holds that pointer.
    KV25_FAKE_UNKNOWN
    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
    // Copies the event out. An index below 0 or equal to the count returns kResultFalse and leaves
    // e as it was.
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override {
        if (index < 0 || index >= getEventCount()) return Steinberg::kResultFalse;
        e = events[static_cast<std::size_t>(index)];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override {
        events.push_back(e);
        return Steinberg::kResultOk;
    }
    void noteOn(int offset, int channel, int pitch, float velocity) {
        // The braces zero whatever is not set below, among it the bus index and the note id, so
        // the id is 0 and not VST3's -1 for "no id".
        Steinberg::Vst::Event e{};
        e.type = Steinberg::Vst::Event::kNoteOnEvent;
        e.sampleOffset = offset;
        e.noteOn.channel = static_cast<Steinberg::int16>(channel);
        e.noteOn.pitch = static_cast<Steinberg::int16>(pitch);
        e.noteOn.velocity = velocity;
        addEvent(e);
    }
    void noteOff(int offset, int channel, int pitch) {
        // The release velocity has no argument and stays at the zero given here.
        Steinberg::Vst::Event e{};
        e.type = Steinberg::Vst::Event::kNoteOffEvent;
        e.sampleOffset = offset;
        e.noteOff.channel = static_cast<Steinberg::int16>(channel);
        e.noteOff.pitch = static_cast<Steinberg::int16>(pitch);
        addEvent(e);
    }
    std::vector<Steinberg::Vst::Event> events;
};

class FakeQueue : public Steinberg::Vst::IParamValueQueue {
public:
    explicit FakeQueue(Steinberg::Vst::ParamID id) : id_(id) {}
    KV25_FAKE_UNKNOWN
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) return Steinberg::kResultFalse;
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override {
        // Taken before the append, so it is the position of the new point: 0 for the first. Equal
        // offsets are not merged, so a test has to add points in the order the reader expects.
        index = getPointCount();
        points.emplace_back(offset, value);
        return Steinberg::kResultOk;
    }
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points;

private:
    Steinberg::Vst::ParamID id_;
};

class FakeChanges : public Steinberg::Vst::IParameterChanges {
public:
    KV25_FAKE_UNKNOWN
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    // Finds the queue by a linear search and makes one only for a new id: adding ids 7, 9, 7 gives
    // the indexes 0, 1, 0.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override {
        for (std::size_t i = 0; i < queues.size(); ++i)
            if (queues[i].getParameterId() == id) {
                index = static_cast<Steinberg::int32>(i);
                return &queues[i];
            }
        index = getParameterCount();
        // Growing the vector can move the queues, so pointers handed out earlier may dangle once a
        // new id is added.
        queues.emplace_back(id);
        return &queues.back();
    }
    void add(Steinberg::Vst::ParamID id, int offset, double value) {
        Steinberg::int32 index = 0;
        // The same variable first receives the queue index and then the point index; both are
        // dropped.
        addParameterData(id, index)->addPoint(offset, value, index);
    }
    std::vector<FakeQueue> queues;
};

class FakeStream : public Steinberg::IBStream {
public:
    KV25_FAKE_UNKNOWN
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override {
        // A negative request counts as 0 and a long one is cut to what is left: with 10 bytes,
        // position 8 and a request for 4, n is 2. position must not pass bytes.size(), as the
        // unsigned subtraction would wrap.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, numBytes)), bytes.size() - position);
        if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (numBytesRead != nullptr) *numBytesRead = static_cast<Steinberg::int32>(n);
        // The end of the data is not an error; a caller sees it only by a smaller numBytesRead.
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Appends at the end and leaves position alone, so data just written can be read from the
        // start without a seek.
        bytes.insert(bytes.end(), p, p + numBytes);
        if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override {
        if (pos != nullptr) *pos = static_cast<Steinberg::int64>(position);
        return Steinberg::kResultOk;
    }
    std::vector<uint8_t> bytes;
    // Moved by read() alone. A test that wants to read again sets it to 0 itself, since seek() is
    // not implemented.
    std::size_t position = 0;
};

#undef KV25_FAKE_UNKNOWN

}  // namespace kv25test
