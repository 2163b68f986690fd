// One block's events in time order: notes from the event bus, catalogue values and the MIDI that the host
// delivered as parameter changes (IMidiMapping), each at its sample offset.
#pragma once

#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace kv25plugin {

struct TimedEvent {
    enum class Kind : uint8_t { Midi, Value, CommitToken };
    int32_t offset = 0;    // sample in the block, 0..frames-1
    uint32_t order = 0;    // arrival order, ties keep it
    Kind kind = Kind::Midi;
    uint8_t size = 0;      // MIDI byte count
    uint8_t bytes[3] = {};
    int16_t row = -1;      // catalogue row of a value
    float value = 0.0f;    // catalogue units, or the commit token
};

class EventSchedule {
public:
    // Room for the events of one block; allocates.
    void reserve(std::size_t capacity);

    // Gathers the block's events, sorted by offset; events beyond the capacity are dropped.
    void collect(Steinberg::Vst::IEventList* events, Steinberg::Vst::IParameterChanges* changes,
                 int32_t frames) noexcept;

    const TimedEvent* begin() const noexcept { return events_.data(); }
    const TimedEvent* end() const noexcept { return events_.data() + count_; }
    std::size_t size() const noexcept { return count_; }
    std::size_t dropped() const noexcept { return dropped_; }

private:
    void add(const TimedEvent& e, int32_t frames) noexcept;
    std::vector<TimedEvent> events_;
    std::size_t count_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace kv25plugin
