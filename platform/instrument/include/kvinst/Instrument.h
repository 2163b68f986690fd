// The hosted instrument: the patch runner with its voices, engine parameters and the host's own sources.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvinst/Patch.h"
#include "kvinst/VoiceThreadSetting.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetData.h"
#include "presets/SoundState.h"

namespace kvhost {
class ModuleLibrary;
}

namespace kvinst {

// One value per catalogue row, in catalogue order.
using EngineValues = std::array<float, kParameterCount>;

// A sound ready for the audio thread: every row's value and the voice setting that goes with them.
struct Sound {
    EngineValues values{};
    VoiceSetting voice{11008, 12};
};

EngineValues defaultEngineValues();
// The catalogue defaults, overwritten by the preset's values (by key).
EngineValues engineValuesOf(const Preset& preset);
// The values with their voice setting (the sound state's computeVoiceSetting). Allocates: not for the audio thread.
Sound soundOf(const EngineValues& values);
Sound soundOf(const Preset& preset);

// Host handles besides the catalogue keys: the voice setting the panel's controller sends.
inline constexpr uint32_t kVoiceModeHandle = 649154949u;
inline constexpr uint32_t kVoiceCountHandle = 1127801025u;
inline constexpr uint32_t kSecondVoiceCountHandle = 1372826325u;
inline constexpr int kMaxVoices = 24;

// A parameter change (catalogue key or voice-setting handle) at a frame of the block.
struct ParameterChange {
    int32_t frame = 0;
    uint32_t handle = 0;
    float value = 0.0f;
};

struct InstrumentConfig {
    std::string libraryPath;  // Korvel2PlusModules.sem
    std::string patchPath;    // Korvel2Plus.patch
    float sampleRate = 48000.0f;
    int maxBlock = 512;
    int voices = kMaxVoices;  // voices prepared; the voice setting uses at most this many
    // Threads that render the voices, the calling thread included (1..kMaxVoiceThreads); 0: the default. Any
    // count gives the same output.
    int voiceThreads = 0;
};

// A MIDI 1.0 message (1 to 3 bytes) at a frame of the block.
struct MidiMessage {
    int32_t frame = 0;
    uint8_t size = 0;
    uint8_t bytes[3] = {};
};

// Who reads a catalogue row: module pins (by patch module and pin id) and the host's own sources.
struct RowConsumers {
    std::vector<std::pair<std::string, int>> pins;
    bool host = false;
};

class Instrument {
public:
    // Loads the library and the patch and prepares every voice; a sentence in error when that fails.
    static std::unique_ptr<Instrument> create(const InstrumentConfig& config, std::string* error);
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    const Patch& patch() const { return patch_; }
    const std::vector<RowConsumers>& rowConsumers() const { return consumers_; }
    float sampleRate() const { return sampleRate_; }
    int maxBlock() const { return maxBlock_; }

    // Real time: none of these allocate or lock.
    // A catalogue key or a voice-setting handle; false for a handle the instrument does not know.
    bool setParameter(uint32_t handle, float value) noexcept;
    float parameter(int catalogueIndex) const noexcept { return values_[static_cast<size_t>(catalogueIndex)]; }
    // Every row and the voice setting at once, then the preset reset that silences the notes and resets the
    // modules.
    void applyPreset(const Sound& sound) noexcept;
    void setTempo(double bpm) noexcept;
    // Renders frames (any count) of stereo output with the messages and the parameter changes (each sorted by
    // frame) at their frames.
    void process(float* left, float* right, int frames, const MidiMessage* midi, int count,
                 const ParameterChange* changes = nullptr, int changeCount = 0) noexcept;

    // Threads rendering the voices from the next block on: 1 up to the count prepared at creation.
    void setVoiceThreads(int threads) noexcept;
    int voiceThreads() const noexcept;
    int preparedVoiceThreads() const noexcept;

    int activeVoices() const noexcept;
    int voiceCount() const noexcept { return voiceCount_; }
    int32_t voiceMode() const noexcept { return voiceMode_; }
    // The note a voice plays, or -1 when it is free.
    int voiceNote(int voice) const noexcept;
    int64_t droppedEvents() const noexcept;
    // Voices of one module side by side: where a module offers it, up to kVoiceBatch voices run in one call of it
    // (on by default). The output is the same either way, bit for bit.
    static constexpr int kVoiceBatch = 8;
    void setVoiceBatching(bool on) noexcept { voiceBatching_ = on; }
    bool voiceBatching() const noexcept { return voiceBatching_; }
    // Measuring: when on, the time spent inside the modules' own process calls is summed (steady clock), so a
    // benchmark can tell the runner's share from the modules'.
    void setModuleClock(bool on) noexcept { moduleClock_ = on; }
    int64_t moduleNanoseconds() const noexcept { return moduleNanoseconds_; }
    // Time in the host's own sources (envelopes, LFOs, mixer, legacy voice), summed the same way.
    int64_t hostSourceNanoseconds() const noexcept { return hostNanoseconds_; }
    // Wall time of a block's phases on the audio thread, summed the same way: where the serial share goes.
    struct PhaseNanoseconds {
        int64_t before = 0;   // engine values and the shared modules before the voices
        int64_t voices = 0;   // from handing the voice groups out to the last one done
        int64_t busiest = 0;  // of each block, the voice thread longest busy (in its groups, and beside: below)
        int64_t groups = 0;   // every voice thread's time in its groups
        int64_t beside = 0;   // the shared chain's parts the audio thread ran beside the voices (in "voices")
        int64_t groupsCpu = 0;  // the processor time of "groups": the rest of it the threads were preempted
        int64_t after = 0;    // the voices' events to shared modules, their sum and the shared modules after
        // Per voice thread (0: the audio thread): its time in its groups and beside, and the lanes times frames
        // its groups filled.
        int64_t threadBusy[kMaxVoiceThreads] = {};
        int64_t threadLaneFrames[kMaxVoiceThreads] = {};
    };
    const PhaseNanoseconds& phaseNanoseconds() const noexcept { return phases_; }

    struct Impl;  // the runner's state, in the source file

private:
    Instrument();
    void renderSlice(float* left, float* right, int frames) noexcept;
    void handleMidi(const uint8_t* bytes, int size) noexcept;

    std::unique_ptr<Impl> impl_;
    Patch patch_;
    std::vector<RowConsumers> consumers_;
    EngineValues values_{};
    float sampleRate_ = 48000.0f;
    int maxBlock_ = 512;
    int voiceCount_ = 12;
    int32_t voiceMode_ = 11008;
    bool moduleClock_ = false;
    bool voiceBatching_ = true;
    int64_t moduleNanoseconds_ = 0;
    int64_t hostNanoseconds_ = 0;
    PhaseNanoseconds phases_;
};

}  // namespace kvinst
