// The panel's controller: mirrors panel values and engine parameters, keeps MIDI assignments, sends the voice setting.
#pragma once

#include <cstdint>

#include "gmpi/Controller.h"
#include "presets/ParameterCatalogue.h"

// Fixed host parameter handles the controller writes besides the catalogue keys.
inline constexpr int32_t kVoiceModeHandle = 649154949;
inline constexpr int32_t kVoiceCountHandle = 1127801025;
// Receives the same number as kVoiceCountHandle on each update; the two must stay equal.
inline constexpr int32_t kVoiceCountMirrorHandle = 1372826325;
inline constexpr int32_t presetCommitHandle = 1802639999;

class PanelController final : public GmpiSdk::Controller {
public:
    // The constructor is private, so instances come from here; the result is null when memory runs
    // out.
    static gmpi::IMpUnknown* create();

    int32_t parameterChanged(int32_t handle, int32_t fieldId, int32_t voice, const void* data, int32_t size) override;
    int32_t setHost(gmpi::IMpUnknown* host) override { return connectHost(host); }
    int32_t connectHost(gmpi::IMpUnknown* host);
    ~PanelController() override = default;

    // Read by tests.
    int32_t assignment(int row) const noexcept { return assignments[row]; }
    // The row waiting for a MIDI controller, or -1 when none is.
    int32_t learnRow() const noexcept { return pendingLearnRow; }

private:
    PanelController() = default;

    void writeValue(int row, float value);
    void updateVoiceSettings(int row, float value);
    void reportStatus(int32_t code);
    void mirrorFromEngine(int row, const void* data);
    void midiEvent(int32_t packed);
    void command(int32_t value);
    void setInt(int32_t handle, int32_t value);

    int32_t valueHandles[kParameterCount] = {};
    int32_t assignmentHandles[kParameterCount] = {};
    // Channel * 128 + controller for each row, or -1 for none; several rows may hold the same
    // number.
    int32_t assignments[kParameterCount] = {};
    // These handles stay at -1 until connectHost looks them up.
    int32_t commandHandle = -1;
    int32_t statusHandle = -1;
    int32_t midiEventHandle = -1;
    int32_t commitTokenHandle = -1;
    int32_t pendingLearnRow = -1;
    // Set around writes that carry a value from one side to the other, so that parameterChanged
    // ignores their echo.
    bool mirroring = false;
    // The last known inputs of the voice setting. Until a parameter arrives, its creation value
    // here takes part in the calculation.
    bool enhanced = true;
    float playMode = 0.0f;
    float glideMode = 0.0f;
    float voicePool = 12.0f;
};
