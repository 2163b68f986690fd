// What the plug-in plays: the seam between the VST3 layer and the hosted instrument.
#pragma once

#include <cstdint>
#include <memory>

namespace kvhost {
class ModuleLibrary;
}

namespace kv25plugin {

// Prepared once per activation; everything but prepare and release runs on the audio thread, takes no
// lock and allocates nothing.
class SoundEngine {
public:
    virtual ~SoundEngine() = default;
    // Allocates for the rate and the largest block; false when the instrument cannot run there.
    virtual bool prepare(double sampleRate, int maxBlock) = 0;
    virtual void release() = 0;
    // A catalogue row's value in catalogue units.
    virtual void setParameter(int row, float value) noexcept = 0;
    // One MIDI channel message (1 to 3 bytes).
    virtual void midi(const uint8_t* bytes, int size) noexcept = 0;
    virtual void setTempo(double bpm) noexcept = 0;
    // Adds nothing: writes frames samples of each channel.
    virtual void render(float* left, float* right, int frames) noexcept = 0;
};

std::unique_ptr<SoundEngine> makeSoundEngine(std::shared_ptr<kvhost::ModuleLibrary> modules);

}  // namespace kv25plugin
