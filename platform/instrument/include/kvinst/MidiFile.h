// Standard MIDI Files (format 0 or 1, ticks per quarter note) read into messages at sample positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvinst/Instrument.h"

namespace kvinst {

struct TimedMidi {
    int64_t sample = 0;
    MidiMessage message;  // frame unused
};

// Channel messages of every track, merged in time order (track order within one tick), with the tempo map
// applied; meta and system exclusive events are read past. Answers nothing, with a sentence in error, for
// bytes that are not such a file.
std::optional<std::vector<TimedMidi>> readMidiFile(const std::vector<uint8_t>& bytes, double sampleRate,
                                                   std::string* error);

}  // namespace kvinst
