// Where generated MIDI goes: a non-owning callable that takes one message, so that emitting code never owns (or
// allocates for) its destination.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace kv25standalone {

class MidiSink {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, MidiSink>>>
    MidiSink(F& f) noexcept  // NOLINT: a sink is made from a callable in place
        : object_(static_cast<void*>(std::addressof(f))),
          call_([](void* o, const juce::MidiMessage& m) { (*static_cast<F*>(o))(m); }) {}

    void operator()(const juce::MidiMessage& m) const { call_(object_, m); }

private:
    void* object_;
    void (*call_)(void*, const juce::MidiMessage&);
};

// The list sink of the self-tests: appends every message.
struct ListSink {
    std::vector<juce::MidiMessage>& list;
    void operator()(const juce::MidiMessage& m) const { list.push_back(m); }
};

}  // namespace kv25standalone
