// The hand-over's step and the self-test's epoch property.
#include "PresetHandover.h"

namespace kv25standalone {

void PresetHandover::reset(juce::String programName) {
    handledChanges_ = 0;
    pending_ = false;
    programName_ = std::move(programName);
}

void PresetHandover::step(const juce::String& programName, int64_t epoch, int64_t acknowledged, uint32_t callbackCount,
                          LatchEngine& engine, MidiSink sink) {
    if (epoch != lastEpoch_) {
        ++changes_;
        lastEpoch_ = epoch;
        epochChanged_ = true;
    } else if (programName != programName_ && !pending_) {
        ++changes_;  // a change without a new epoch needs no acknowledgement
    }
    programName_ = programName;
    const bool ready = !epochChanged_ || acknowledged == lastEpoch_;
    if (changes_ != handledChanges_) {
        handledChanges_ = changes_;
        engine.flushForPresetChange(sink);
        pending_ = true;
        waitStarted_ = false;
    }
    if (pending_ && ready) {
        if (!waitStarted_) {
            waitStarted_ = true;
            waitStartCallbacks_ = callbackCount;
        }
        // The count wraps at 2^32: its distance from the start, not its value, says how many callbacks ran.
        if (static_cast<uint32_t>(callbackCount - waitStartCallbacks_) >= 2u) {
            pending_ = false;
            engine.retrigger(sink);
        }
    }
    if (!pending_) epochChanged_ = false;
}

bool bumpStandalonePresetEpoch(HWND window) {
    if (!window) return false;
    HWND root = GetAncestor(window, GA_ROOT);
    DWORD process = 0;
    GetWindowThreadProcessId(root, &process);
    if (!root || process != GetCurrentProcessId()) return false;
    auto* counter = static_cast<int64_t*>(GetPropW(root, kPresetEpochProperty));
    if (!counter) return false;
    std::atomic_ref<int64_t>(*counter).fetch_add(1);
    return true;
}

}  // namespace kv25standalone
