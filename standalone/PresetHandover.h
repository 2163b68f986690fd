// The preset hand-over between the panel (in the modules library, same process) and the program: the two
// handshake words the program owns and publishes as a window property, and the state machine that silences
// latched notes at a preset change and strikes them again once the instrument has acknowledged it.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

#include <kvwin/WinApi.h>

#include "LatchEngine.h"

namespace kv25standalone {

inline constexpr const wchar_t* kHandshakeProperty = L"BKW_Korvel25_PresetHandshake_v2";
inline constexpr const wchar_t* kPresetEpochProperty = L"BKW_Korvel25_Standalone_PresetEpoch";

// Two adjacent 64-bit words; the property's value is the address of the first. Only the panel writes them.
struct PresetHandshake {
    std::atomic<int64_t> presetEpoch{0};
    std::atomic<int64_t> acknowledgedEpoch{0};
};
static_assert(sizeof(std::atomic<int64_t>) == 8 && std::atomic<int64_t>::is_always_lock_free);
static_assert(offsetof(PresetHandshake, acknowledgedEpoch) == 8);

class PresetHandover {
public:
    // Seeds the name the first step compares with, so that the first step sees no change.
    void reset(juce::String programName);
    // One tick: the program name now, the two words (acknowledgement read first), the audio callback count.
    void step(const juce::String& programName, int64_t epoch, int64_t acknowledged, uint32_t callbackCount,
              LatchEngine& engine, MidiSink sink);

    bool pending() const { return pending_; }

private:
    int64_t handledChanges_ = 0;
    uint32_t waitStartCallbacks_ = 0;
    bool pending_ = false;
    bool waitStarted_ = false;
    int64_t changes_ = 0;
    int64_t lastEpoch_ = 0;
    juce::String programName_;
    bool epochChanged_ = false;
};

// Increments the counter behind "BKW_Korvel25_Standalone_PresetEpoch" on the root of a window of this process.
bool bumpStandalonePresetEpoch(HWND window);

}  // namespace kv25standalone
