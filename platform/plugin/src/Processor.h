// The plug-in's audio part: buses, set-up checks, the sound state and the block loop around the engine.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "EventSchedule.h"
#include "kvinst/Instrument.h"
#include "StateChunk.h"
#include "presets/ParameterCatalogue.h"
#include "public.sdk/source/vst/vstcomponent.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace kv25plugin {

class Processor : public Steinberg::Vst::Component, public Steinberg::Vst::IAudioProcessor {
public:
    static Steinberg::FUnknown* create(void*);

    Processor();
    ~Processor() override;

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    // The controller's messages; the sound's name when the panel applied a sound.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override { return 0; }
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return Steinberg::Vst::kInfiniteTail; }

    OBJ_METHODS(Processor, Component)
    DEFINE_INTERFACES
        DEF_INTERFACE(IAudioProcessor)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

private:
    void applySound(const Preset& sound);
    void renderSpan(float* left, float* right, int32_t from, int32_t to) noexcept;
    bool makeInstrument();
    void finishOutput(float* left, float* right, int32_t frames) noexcept;

    StateChunkCodec codec_;
    Preset sound_;  // message thread: the last sound set, for what the values do not carry
    std::array<std::atomic<float>, kParameterCount> values_{};
    std::atomic<int32_t> voiceMode_{11008};
    std::atomic<int32_t> voiceCount_{12};
    std::atomic<uint32_t> soundGeneration_{1};
    uint32_t appliedGeneration_ = 0;  // audio thread

    std::shared_ptr<kvhost::ModuleLibrary> modules_;  // keeps the library loaded while the instance lives
    std::string location_;  // the modules library
    std::string patchPath_;
    std::unique_ptr<kvinst::Instrument> instrument_;
    kvinst::Sound applied_;  // audio thread: the sound last handed to the instrument
    EventSchedule schedule_;
    std::vector<kvinst::MidiMessage> midi_;  // one span's messages
    int32_t midiCount_ = 0;
    std::vector<float> scratch_;  // the right channel of a mono bus

    double sampleRate_ = 0.0;
    int32_t maxBlock_ = 0;
    bool setupValid_ = false;
    std::atomic<bool> active_{false};
    int32_t pendingAck_ = 0;
};

}  // namespace kv25plugin
