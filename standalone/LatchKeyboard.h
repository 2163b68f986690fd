// The on-screen keyboard: JUCE's keyboard that also draws a key as pressed while the latch holds its note.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "LatchEngine.h"

namespace kv25standalone {

// Draws a key as down when either the keyboard state or the latch engine says so, then leaves the
// painting to the JUCE base class. A change in the engine triggers no repaint here, so the owner
// has to ask for one.
class LatchKeyboard : public juce::MidiKeyboardComponent {
public:
    LatchKeyboard(juce::MidiKeyboardState& state, const LatchEngine& engine)
        : juce::MidiKeyboardComponent(state, horizontalKeyboard), engine_(engine) {}

    void drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override {
        juce::MidiKeyboardComponent::drawWhiteNote(note, g, area, isDown || engine_.isHeld(note), isOver, lineColour,
                                                   textColour);
    }
    void drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour fill) override {
        juce::MidiKeyboardComponent::drawBlackNote(note, g, area, isDown || engine_.isHeld(note), isOver, fill);
    }

private:
    // Not owned, so the engine must outlive this component; each key drawn as up queries it under
    // its lock.
    const LatchEngine& engine_;
};

}  // namespace kv25standalone
