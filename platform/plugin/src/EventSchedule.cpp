// Turns the host's event list and parameter queues into one time-ordered list for the block.
#include "EventSchedule.h"

#include <algorithm>
#include <cmath>

#include "ParameterLayout.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace kv25plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Converts what the host delivers for one block into TimedEvent records. collect empties the list,
// reads the note events, then the parameter queues, and passes each usable record to add, which
// limits its offset and stamps its arrival order; a final sort puts the list in time order.
// reserve has to run first, because add fills existing slots and does not grow the vector. The
// small helpers scale and limit values so that each MIDI byte stays in its range.
uint8_t velocityByte(float v) noexcept {
    // Written as a negated test so that NaN also gives 0 and does not reach lround.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 127;
    return static_cast<uint8_t>(std::lround(v * 127.0f));
}

// Limiting the data to 0..127 keeps the top bit clear, which marks a status byte in MIDI. Status
// 0x90 on channel 2 gives 0x92.
void channelMessage(TimedEvent& out, int status, int16 channel, int data1, int data2) noexcept {
    out.bytes[0] = static_cast<uint8_t>(status | std::clamp<int>(channel, 0, 15));
    out.bytes[1] = static_cast<uint8_t>(std::clamp(data1, 0, 127));
    out.bytes[2] = static_cast<uint8_t>(std::clamp(data2, 0, 127));
    out.size = 3;
}

bool midiOfEvent(const Event& e, TimedEvent& out) noexcept {
    switch (e.type) {
    case Event::kNoteOnEvent: {
        // A note-on of velocity 0 would read as a release; the smallest audible velocity stands in.
        const int v = e.noteOn.velocity > 0.0f ? std::max<int>(velocityByte(e.noteOn.velocity), 1) : 0;
        // Velocity 0.001 scales to 0.127 and rounds to 0, so it is raised to 1; a velocity of zero
        // or below, or NaN, is sent as a note-off instead.
        channelMessage(out, v > 0 ? 0x90 : 0x80, e.noteOn.channel, e.noteOn.pitch, v);
        return true;
    }
    case Event::kNoteOffEvent:
        channelMessage(out, 0x80, e.noteOff.channel, e.noteOff.pitch, velocityByte(e.noteOff.velocity));
        return true;
    case Event::kPolyPressureEvent:
        channelMessage(out, 0xA0, e.polyPressure.channel, e.polyPressure.pitch, velocityByte(e.polyPressure.pressure));
        return true;
    case Event::kLegacyMIDICCOutEvent:
        // Hosts that pass controllers as events rather than through the mapping.
        if (e.midiCCOut.controlNumber > 127) return false;
        channelMessage(out, 0xB0, e.midiCCOut.channel, e.midiCCOut.controlNumber, e.midiCCOut.value);
        return true;
    default:
        return false;
    }
}

}  // namespace

// Builds all slots at once; the vector's size is then the capacity, and count_ alone says how many
// slots hold events.
void EventSchedule::reserve(std::size_t capacity) {
    events_.assign(capacity, TimedEvent{});
    count_ = 0;
}

void EventSchedule::add(const TimedEvent& e, int32_t frames) noexcept {
    if (count_ >= events_.size()) {
        ++dropped_;
        return;
    }
    TimedEvent& slot = events_[count_];
    slot = e;
    // The inner max keeps the upper limit at 0 or more, as clamp needs. With 512 frames, offset
    // 600 becomes 511 and -3 becomes 0; with 0 frames each offset becomes 0.
    slot.offset = std::clamp(e.offset, 0, std::max(0, frames - 1));
    slot.order = static_cast<uint32_t>(count_);
    ++count_;
}

void EventSchedule::collect(IEventList* events, IParameterChanges* changes, int32_t frames) noexcept {
    // Only the count restarts; dropped_ goes on adding up over the blocks.
    count_ = 0;
    if (events != nullptr) {
        const int32 n = events->getEventCount();
        for (int32 i = 0; i < n; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk) continue;
            TimedEvent t;
            t.offset = e.sampleOffset;
            if (midiOfEvent(e, t)) add(t, frames);
        }
    }
    if (changes != nullptr) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr) continue;
            const ParamID id = queue->getParameterId();
            const int row = rowOfParamId(id);
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(p, offset, value) != kResultOk) continue;
                TimedEvent t;
                t.offset = offset;
                MidiBytes midi;
                // A catalogue row is tried first, then the MIDI parameters, then the commit token;
                // a point of any other id is skipped and takes no slot.
                if (row >= 0) {
                    t.kind = TimedEvent::Kind::Value;
                    t.row = static_cast<int16_t>(row);
                    t.value = plainValue(ParameterCatalogue[row], value);
                } else if (midiFromParam(id, value, midi)) {
                    t.size = midi.size;
                    // Copies all three bytes whatever the size; a two-byte channel pressure
                    // message carries 0 in the third.
                    std::copy_n(midi.data, 3, t.bytes);
                } else if (id == kCommitTokenParamId) {
                    const int32_t token = commitTokenOf(value);
                    if (token == 0) continue;
                    t.kind = TimedEvent::Kind::CommitToken;
                    // A token is at most 999999, and float holds whole numbers exactly up to
                    // 16777216, so nothing is lost.
                    t.value = static_cast<float>(token);
                } else {
                    continue;
                }
                add(t, frames);
            }
        }
    }
    // Sorts only the filled slots, since those behind count_ may hold older events. std::sort does
    // not keep equal elements in place, so order breaks the ties: a note and a value both at
    // offset 64 stay note first, because notes were added first.
    std::sort(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count_),
              [](const TimedEvent& a, const TimedEvent& b) {
                  return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
              });
}

}  // namespace kv25plugin
