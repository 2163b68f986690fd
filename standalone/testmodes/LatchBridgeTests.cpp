// The preset-epoch property on two message-only windows, the latch engine's decisions and the hand-over's timing.
#include "LatchBridgeTests.h"

#include <cmath>
#include <vector>

#include "../PresetHandover.h"

namespace kv25standalone {

namespace {

// Checks the window property first, then the latch engine, then the hand-over that drives the same
// engine. The engine, the message list and the note counter are shared from case to case, so each
// case starts from what the one before left, and inserting or reordering cases changes the later
// expectations. Messages are classified from their raw bytes, on any channel.
bool isNoteOn(const juce::MidiMessage& m) {
    const uint8_t* r = m.getRawData();
    return m.getRawDataSize() >= 3 && (r[0] & 0xF0) == 0x90 && r[2] > 0;
}
// A note-on with velocity 0, such as 0x90 60 0, counts as a note-off, as MIDI defines it.
bool isNoteOff(const juce::MidiMessage& m) {
    const uint8_t* r = m.getRawData();
    return m.getRawDataSize() >= 3 && ((r[0] & 0xF0) == 0x80 || ((r[0] & 0xF0) == 0x90 && r[2] == 0));
}

// Two windows with their own counters show that a bump reaches only the window it is given: two
// bumps on A give 2 and 0, then one on B gives 1.
bool epochPropertyCases() {
    HINSTANCE self = GetModuleHandleW(nullptr);
    HWND a = CreateWindowExW(0, L"STATIC", L"KV25 bridge test A", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, self, nullptr);
    HWND b = CreateWindowExW(0, L"STATIC", L"KV25 bridge test B", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, self, nullptr);
    if (!a || !b) {
        if (a) DestroyWindow(a);
        if (b) DestroyWindow(b);
        return false;
    }
    int64_t counterA = 0, counterB = 0;
    SetPropW(a, kPresetEpochProperty, &counterA);
    SetPropW(b, kPresetEpochProperty, &counterB);
    const bool first = bumpStandalonePresetEpoch(a);
    const bool second = bumpStandalonePresetEpoch(a);
    // The result is collected rather than returned, so that the clean-up below runs either way.
    bool ok = first && second && counterA == 2 && counterB == 0;
    if (ok) ok = bumpStandalonePresetEpoch(b) && counterB == 1;
    // The properties hold addresses of local counters, so they are removed before those go out of
    // scope.
    RemovePropW(a, kPresetEpochProperty);
    RemovePropW(b, kPresetEpochProperty);
    DestroyWindow(a);
    DestroyWindow(b);
    return ok;
}

}  // namespace

bool runLatchBridgeTests() {
    if (!epochPropertyCases()) return false;

    const juce::MidiMessage n60(0x90, 60, 89, 0.0);
    const juce::MidiMessage f60(0x80, 60, 0, 0.0);
    LatchEngine engine;
    std::vector<juce::MidiMessage> list;
    ListSink listSink{list};
    int notes = 0;
    auto counting = [&notes](const juce::MidiMessage& m) {
        if (isNoteOn(m) || isNoteOff(m)) ++notes;
    };

    // Group B: the latch engine.
    auto r = engine.process(n60);
    if (!r || !isNoteOn(*r)) return false;
    r = engine.process(f60);
    if (!r || !isNoteOff(*r)) return false;
    engine.setLatched(true, listSink);
    if (!list.empty()) return false;
    r = engine.process(n60);
    if (!r || !isNoteOn(*r)) return false;
    // While latched, the key's release is swallowed and the note stays held; a second note-on for
    // it comes out as a note-off.
    if (engine.process(f60)) return false;
    if (!engine.isLatched() || !engine.isHeld(60)) return false;
    r = engine.process(n60);
    if (!r || !isNoteOff(*r) || engine.isHeld(60)) return false;
    engine.process(n60);
    engine.process(juce::MidiMessage(0x91, 64, 102, 0.0));
    engine.setLatched(false, counting);
    // One release each for note 60 on channel 1 and note 64 on channel 2. The counter is never
    // reset, so the panic below brings it to 3.
    if (notes != 2 || engine.isHeld(60) || engine.isHeld(64)) return false;
    engine.setLatched(true, listSink);
    if (!list.empty()) return false;
    engine.process(n60);
    engine.panic(counting);
    if (notes != 3 || engine.isHeld(60)) return false;
    r = engine.process(juce::MidiMessage::controllerEvent(1, 1, 64));
    if (!r || !r->isController()) return false;
    engine.process(juce::MidiMessage::noteOn(2, 72, 0.6f));
    engine.process(juce::MidiMessage::noteOn(1, 48, 0.8f));
    engine.flushForPresetChange(listSink);
    // The flush silences the notes but keeps them marked as held, which is what retrigger relies
    // on.
    if (!engine.isHeld(72) || !engine.isHeld(48)) return false;
    list.clear();
    engine.retrigger(listSink);
    if (list.size() != 2) return false;
    // Notes return in the order they were played, 72 before 48, and on their own channels.
    if (list[0].getChannel() != 2 || list[0].getNoteNumber() != 72 || list[1].getNoteNumber() != 48) return false;
    // The tolerance is just over one MIDI step, 1/127 or about 0.0079: 0.6 is stored as 76/127,
    // about 0.598.
    if (std::abs(list[0].getFloatVelocity() - 0.6f) > 0.008f || std::abs(list[1].getFloatVelocity() - 0.8f) > 0.008f)
        return false;
    engine.flushForPresetChange(listSink);
    engine.panic(listSink);
    list.clear();
    engine.retrigger(listSink);
    if (!list.empty()) return false;

    // Group C: the hand-over, on the same engine, still latched.
    const juce::String name("same name");
    PresetHandover handover;
    // The program name never changes here, so only a new epoch can start a hand-over.
    auto step = [&](int64_t epoch, int64_t ack, uint32_t callbacks) {
        handover.step(name, epoch, ack, callbacks, engine, listSink);
    };
    engine.process(n60);
    handover.reset(name);
    // Epoch 1 differs from the initial 0 and flushes once; the repeats with acknowledgement 0 must
    // neither flush again nor strike.
    step(1, 0, 0);
    list.clear();
    for (int i = 0; i < 20; ++i) step(1, 0, 0);
    if (!list.empty()) return false;
    // The acknowledgement arrives at callback 1 and starts the wait. At count 2 the distance is 1,
    // still too short; at count 3 it is 2, and the note is struck.
    step(1, 1, 1);
    step(1, 1, 1);
    step(1, 1, 2);
    if (!list.empty()) return false;
    step(1, 1, 3);
    if (list.size() != 1 || !isNoteOn(list[0])) return false;
    step(2, 1, 4);
    list.clear();
    // Epoch 3 arrives before epoch 2 has been struck again. Acknowledgement 2 is now out of date,
    // so even 95 more callbacks must not strike the note.
    step(3, 2, 5);
    list.clear();
    step(3, 2, 100);
    if (!list.empty()) return false;
    // The wait starts at 101 and ends at 103, but the notes were unlatched in between, so nothing
    // is left to strike.
    step(3, 3, 101);
    engine.setLatched(false, listSink);
    list.clear();
    step(3, 3, 103);
    if (!list.empty()) return false;
    engine.setLatched(true, listSink);
    engine.process(n60);
    // The same with a panic during the wait: epoch 4 completes at 107 and must stay silent.
    step(4, 3, 104);
    engine.panic(listSink);
    list.clear();
    step(4, 4, 105);
    step(4, 4, 107);
    return list.empty();
}

}  // namespace kv25standalone
