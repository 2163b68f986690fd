// "--preset-flow-probe": the preset road between the panel and the program. The editor sits in a window of its own
// off the screens with a handshake of the probe's own; a latched chord is held while the panel loads 39 factory
// presets; each must be taken, the chord must sound again after the hand-over, and every catalogue value of the
// instrument's state must equal the bank's.
#include "PresetFlowProbe.h"

#include <cmath>

#include "../HostClock.h"
#include "../InitHeadroom.h"
#include "../PresetHandover.h"
#include "../StandaloneState.h"
#include "NativeWindowChecks.h"
#include "TestModes.h"
#include "TestModeSupport.h"
#include "factory/FactoryPresetBank.h"
#include "presets/ParameterCatalogue.h"

namespace kv25standalone {

// Loads factory presets through the native panel while a chord is held, then checks sound and
// state after each. The run renders blocks back to back on the calling thread without an audio
// device; the panel and the hand-over share the epochs of one handshake, and notes from the latch
// and the hand-over wait in a buffer for the next block. After each choice the instrument's state
// image is parsed into an id map and compared with the bank's record. The window property, editor,
// play head and instrument have to be released in a fixed order at the end.
std::map<int32_t, double> presetParams(const juce::MemoryBlock& image) {
    std::map<int32_t, double> state;
    const auto text = soundStateText(image.getData(), image.getSize());
    if (!text) return state;
    const auto root = juce::parseXML(juce::String::fromUTF8(text->data(), static_cast<int>(text->size())));
    if (!root) return state;
    for (auto* param : root->getChildWithTagNameIterator("Param")) {
        if (!param->hasAttribute("id")) continue;
        const int32_t id = atoiText(param->getStringAttribute("id"));
        if (id == 0) continue;
        // A repeated id keeps its last value, and a missing val reads as 0.
        state[id] = param->getStringAttribute("val").getDoubleValue();
    }
    return state;
}

// The catalogue drives the comparison, so state ids outside it are ignored. A row the bank leaves
// out is expected to be 0, while a row the state leaves out is a mismatch even then. A NaN fails
// too, since its comparison with the tolerance is false.
CaseComparison compareWithBank(const std::map<int32_t, double>& state, const std::map<int32_t, float>& expected) {
    CaseComparison c;
    for (const CatalogueRow& row : ParameterCatalogue) {
        const auto want = expected.find(static_cast<int32_t>(row.key));
        const double wanted = want != expected.end() ? static_cast<double>(want->second) : 0.0;
        const auto got = state.find(static_cast<int32_t>(row.key));
        if (got != state.end() && std::fabs(got->second - wanted) <= kFlowTolerance) continue;
        // The count goes on past the limit; only the text stops.
        if (++c.mismatches <= kFlowDetailRows)
            c.detail << juce::String(row.number) << ':'
                     << (got != state.end() ? juce::String(got->second) : juce::String("missing")) << '/'
                     << juce::String(wanted) << ' ';
    }
    return c;
}

const std::vector<int32_t>& flowCaseList() {
    static const std::vector<int32_t> cases = [] {
        std::vector<int32_t> c;
        for (int32_t i = 0; i < 32; ++i) c.push_back(i);
        // The closing pair of 0s makes the last case choose the same preset as the case before it.
        for (int32_t i : {32, 33, 34, 43, 159, 0, 0}) c.push_back(i);
        return c;
    }();
    return cases;
}

namespace {

constexpr int kExitNoEditor = 4;
constexpr int kExitNoChooser = 6;
constexpr int kExitNoBinding = 7;
constexpr int kExitFlowFail = 8;
constexpr int kBlock = 256;

using ChooseFn = int32_t (*)(int32_t);
using BindFn = int32_t (*)(HWND);

struct FlowRun {
    juce::AudioPluginInstance& instrument;
    PresetHandshake& handshake;
    LatchEngine latch;
    PresetHandover handover;
    juce::AudioBuffer<float> buffer{2, kBlock};
    // Sinks write to pendingMidi between and before blocks; blockMidi is what the plug-in receives
    // and may change during processing.
    juce::MidiBuffer pendingMidi, blockMidi;
    HostClock clock;
    int32_t blockCounter = 0;
    bool finite = true;

    juce::String programName() { return instrument.getProgramName(instrument.getCurrentProgram()); }

    // Renders count blocks and returns the RMS of both channels over the second half, so that the
    // first half can absorb a transition. For 600 blocks the sum covers the last 300, which is 300
    // x 512 = 153600 samples.
    double blocks(int count) {
        const int half = count / 2;
        double sum = 0.0;
        auto sink = [this](const juce::MidiMessage& m) { pendingMidi.addEvent(m, 0); };
        for (int i = 0; i < count; ++i) {
            // The counter runs on across calls, so the hand-over keeps its rhythm of one step in
            // two blocks whatever counts the caller asks for.
            if (blockCounter % 2 == 0) {
                // An acknowledgement that arrives after this read is seen at the next step, two
                // blocks later.
                const int64_t acknowledged = handshake.acknowledgedEpoch.load();
                const int64_t epoch = handshake.presetEpoch.load();
                handover.step(programName(), epoch, acknowledged, static_cast<uint32_t>(blockCounter), latch, sink);
            }
            buffer.clear();
            blockMidi.clear();
            // blockMidi was just emptied, so the swap also leaves pendingMidi empty and no event
            // is sent twice.
            blockMidi.swapWith(pendingMidi);
            instrument.processBlock(buffer, blockMidi);
            clock.advance(kBlock);
            if (i >= half)
                for (int ch = 0; ch < 2; ++ch) {
                    const float* x = buffer.getReadPointer(ch);
                    for (int s = 0; s < kBlock; ++s) {
                        if (finite && nonFinite(x[s])) finite = false;
                        sum += static_cast<double>(x[s]) * static_cast<double>(x[s]);
                    }
                }
            // The loop holds the calling thread, so messages are handled here, every fourth block.
            if (++blockCounter % 4 == 0) pumpMessages(1);
        }
        // 512 is two channels of 256 samples; the lower bound of 1 keeps a count of 0 from
        // dividing by zero.
        return std::sqrt(sum / (std::max(1, count - half) * 512.0));
    }
};

}  // namespace

int runPresetFlowProbe(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    NativeWindows native;
    const int cursorBefore = native.cursorFlags();
    auto instrument = loadPluginOption(formats, args);
    if (!instrument) return kExitNoPlugin;
    instrument->enableAllBuses();
    instrument->prepareToPlay(48000.0, kBlock);
    std::unique_ptr<juce::AudioProcessorEditor> editor(instrument->createEditorIfNeeded());
    if (!editor) return kExitNoEditor;

    juce::Component editorHolder;
    editorHolder.setSize(kEditorWidth, 985);
    editorHolder.addAndMakeVisible(*editor);
    auto window = showFixedFrameOffscreen("Korvel2+ preset flow acceptance", juce::Colour(0xff000000), editorHolder);
    PresetHandshake handshake;
    const HWND windowHandle = window->getPeer() ? static_cast<HWND>(window->getPeer()->getNativeHandle()) : nullptr;
    // The property carries the address of a local's member, so it must be removed while the
    // handshake still exists.
    if (windowHandle) SetPropW(windowHandle, kHandshakeProperty, &handshake.presetEpoch);
    // Every early exit from here takes the property away and the editor out before the window goes.
    const auto tearDown = [&] {
        if (windowHandle) RemovePropW(windowHandle, kHandshakeProperty);
        window->clearContentComponent();
        // The holder does not own the editor; it is deleted here, while the instrument it belongs
        // to is still alive.
        editor.reset();
        window->removeFromDesktop();
        window.reset();
    };
    pumpMessages(120);

    // This finds the module only if it is already loaded in the process, and takes no reference to
    // it.
    HMODULE modules = GetModuleHandleW(L"Korvel2PlusModules.sem");
    const auto choose = modules ? reinterpret_cast<ChooseFn>(GetProcAddress(modules, "KV25NativeGuiChooseFactory")) : nullptr;
    if (!choose) {
        tearDown();
        return kExitNoChooser;
    }
    const auto bind = reinterpret_cast<BindFn>(GetProcAddress(modules, "KV25NativeGuiBindStandalone"));
    if (!bind || bind(windowHandle) == 0) {
        tearDown();
        return kExitNoBinding;
    }
    const juce::String reportPath = optionValue(args, "--report");
    discardEarlierReport(reportPath);  // the measurement starts here

    const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
    std::unique_ptr<FlowRun> run(new FlowRun{*instrument, handshake});
    run->clock.start(48000.0);
    // The instrument keeps a bare pointer to the run's clock, so the play head is cleared before
    // the run is destroyed.
    instrument->setPlayHead(&run->clock);
    const juce::ScopedNoDenormals noDenormals;
    auto sink = [&run](const juce::MidiMessage& m) { run->pendingMidi.addEvent(m, 0); };
    // Latching comes before the chord, so that the key releases below do not end it.
    run->latch.setLatched(true, sink);
    run->handover.reset(run->programName());
    run->blocks(16);
    for (const int note : {48, 55, 60}) {
        if (auto m = run->latch.process(juce::MidiMessage::noteOn(1, note, 0.7f))) run->pendingMidi.addEvent(*m, 0);
        // The result is dropped, so no note-off from here reaches the instrument.
        run->latch.process(juce::MidiMessage(0x80, note, 0, 0.0));
    }
    run->blocks(300);

    bool allCasesPassed = true;
    juce::Array<juce::var> cases;
    for (const int32_t k : flowCaseList()) {
        const bool chosen = choose(k) != 0;
        // 600 blocks of 256 at 48 kHz are 3.2 s; the hand-over has the first 1.6 s before the
        // level is measured.
        const double heldRms = run->blocks(600);
        // The bank is indexed without a check, so it must hold at least 160 records for case 159.
        const CaseComparison c = compareWithBank(presetParams(presetImageOf(*instrument)),
                                                 bank[static_cast<size_t>(k)].preset.values);
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty("ordinal", k);
        entry->setProperty("expectedName", juce::String::fromUTF8(bank[static_cast<size_t>(k)].preset.name.c_str()));
        entry->setProperty("hostName", run->programName());
        entry->setProperty("heldRms", heldRms);
        entry->setProperty("parameterMismatches", c.mismatches);
        entry->setProperty("mismatchDetail", c.detail);
        entry->setProperty("bridgeEpoch", static_cast<juce::int64>(handshake.presetEpoch.load()));
        entry->setProperty("audioCommit", static_cast<juce::int64>(handshake.acknowledgedEpoch.load()));
        cases.add(juce::var(entry.get()));
        // A failed case does not stop the loop, so the report covers the whole list. A NaN level
        // fails, as it is not above the threshold.
        allCasesPassed = allCasesPassed && chosen && heldRms > 1e-6 && c.mismatches == 0;
    }
    run->latch.panic(sink);  // every held note off and the controllers reset; the latch stays on
    // The panic only queued its messages; these blocks deliver them before the resources are
    // released.
    run->blocks(100);
    instrument->releaseResources();
    instrument->setPlayHead(nullptr);
    tearDown();
    const int cursorAfter = native.cursorFlags();
    const bool pass = allCasesPassed && run->finite && cursorBefore == 1 && cursorAfter == 1;

    auto report = newReport(pass ? "PASS" : "FAIL");
    report->setProperty("cases", cases);
    report->setProperty("finite", run->finite);
    report->setProperty("audioDeviceOpened", false);
    report->setProperty("userStateWritten", false);
    report->setProperty("cursorBefore", cursorBefore);
    report->setProperty("cursorAfter", cursorAfter);
    writeReport(juce::var(report.get()), reportPath);
    // The run holds a reference to the instrument and therefore goes first.
    run.reset();
    instrument.reset();
    return pass ? kExitPass : kExitFlowFail;
}

}  // namespace kv25standalone
