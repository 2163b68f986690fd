// The panel's controller: value mirroring in both directions, commands and MIDI learn, voice setting, commit tokens.
#include "panel/PanelController.h"

#include <cmath>
#include <cstring>
#include <new>

#include "dsp/Numeric.h"
#include "parameters/PanelPins.h"
#include "presets/SoundState.h"

namespace {

// Status codes on "Status".
constexpr int32_t kStatusIdle = 0;
constexpr int32_t kStatusWaiting = 1;
constexpr int32_t kStatusSaved = 2;
constexpr int32_t kStatusRemoved = 3;
constexpr int32_t kStatusNoRow = 5;

// Copying the bytes avoids any demand on the alignment of the host's data. The caller must have
// checked that four bytes are there, as parameterChanged does.
int32_t readInt(const void* data) {
    int32_t v;
    std::memcpy(&v, data, 4);
    return v;
}

float readFloat(const void* data) {
    float v;
    std::memcpy(&v, data, 4);
    return v;
}

// The catalogue key of a row doubles as the host handle of its engine parameter.
int32_t handleOf(int row) { return static_cast<int32_t>(ParameterCatalogue[row].key); }

}  // namespace

// Value-initialised construction: the fields take their stated creation values without wiping the object.
gmpi::IMpUnknown* PanelController::create() {
    auto* c = new (std::nothrow) PanelController();
    return c == nullptr ? nullptr : static_cast<gmpi::IMpController*>(c);
}

// All handles are stored before the first updateParameter call, because parameterChanged
// recognises a value by comparing its handle with the stored ones.
int32_t PanelController::connectHost(gmpi::IMpUnknown* host) {
    if (!acquireHost(host)) return gmpi::MP_NOSUPPORT;
    host_->getHandle(handle_);
    int32_t moduleHandle = -1;
    host_->getHandle(moduleHandle);
    using kv25::panelPin;
    commandHandle = host_->getParameterHandle(moduleHandle, panelPin("Command").logical());
    statusHandle = host_->getParameterHandle(moduleHandle, panelPin("Status").logical());
    midiEventHandle = host_->getParameterHandle(moduleHandle, panelPin("MIDI event").logical());
    commitTokenHandle = host_->getParameterHandle(moduleHandle, panelPin("Preset commit token").logical());
    // The fields start as 0, which is a valid assignment (channel 0, controller 0), so they must
    // be set to -1 for "none".
    for (int32_t& a : assignments) a = -1;
    for (int i = 0; i < kParameterCount; ++i) {
        valueHandles[i] = host_->getParameterHandle(moduleHandle, panelPin("Value").logical(i));
        assignmentHandles[i] = host_->getParameterHandle(moduleHandle, panelPin("Assignment").logical(i));
    }
    for (int i = 0; i < kParameterCount; ++i) {
        // The engine parameter is requested here, not the panel value: the engine side is the
        // source and mirrorFromEngine passes it on to the panel.
        host_->updateParameter(handleOf(i), gmpi::MP_FT_VALUE, 0);
        host_->updateParameter(assignmentHandles[i], gmpi::MP_FT_VALUE, 0);
    }
    host_->updateParameter(commandHandle, gmpi::MP_FT_VALUE, 0);
    host_->updateParameter(midiEventHandle, gmpi::MP_FT_VALUE, 0);
    if (statusHandle >= 0) setInt(statusHandle, kStatusIdle);
    return gmpi::MP_OK;
}

// Sorts an incoming value by its handle: commit token, then the three handles of each catalogue
// row, then MIDI event and command. The first match ends the search; an unknown handle is ignored
// and still returns MP_OK.
int32_t PanelController::parameterChanged(int32_t handle, int32_t fieldId, int32_t /*voice*/, const void* data, int32_t size) {
    // While mirroring is set, a notification caused by the controller's own write is dropped, so a
    // value cannot bounce between panel and engine.
    if (fieldId != gmpi::MP_FT_VALUE || size != 4 || data == nullptr || mirroring) return gmpi::MP_OK;
    if (handle == commitTokenHandle) {
        const int32_t token = readInt(data);
        if (token >= 1) setInt(presetCommitHandle, token);
        return gmpi::MP_OK;
    }
    for (int i = 0; i < kParameterCount; ++i) {
        if (handle == handleOf(i)) {
            mirrorFromEngine(i, data);
            return gmpi::MP_OK;
        }
        if (handle == valueHandles[i]) {
            mirroring = true;
            writeValue(i, readFloat(data));
            mirroring = false;
            return gmpi::MP_OK;
        }
        if (handle == assignmentHandles[i]) {
            const int32_t a = readInt(data);
            // The largest assignment is 15 * 128 + 127 = 2047; a value outside the range is stored
            // as -1.
            assignments[i] = a >= 0 && a <= 2047 ? a : -1;
            return gmpi::MP_OK;
        }
    }
    if (handle == midiEventHandle) {
        const int32_t v = readInt(data);
        // Zero stands for no event, as it does for no command below.
        if (v != 0) midiEvent(v);
        return gmpi::MP_OK;
    }
    if (handle == commandHandle) {
        const int32_t v = readInt(data);
        if (v != 0) command(v);
    }
    return gmpi::MP_OK;
}

void PanelController::mirrorFromEngine(int row, const void* data) {
    // Integer rows arrive as the bytes of an int32_t, so reading them as a float would give a
    // wrong number. The panel value is a float in either case.
    const float value = ParameterCatalogue[row].integerValued ? static_cast<float>(readInt(data)) : readFloat(data);
    if (!std::isfinite(value)) return;
    mirroring = true;
    host_->setParameter(valueHandles[row], gmpi::MP_FT_VALUE, 0, &value, 4);
    updateVoiceSettings(row, value);
    mirroring = false;
}

// Writes one row in the type its engine parameter expects. The value is not limited to the row's
// range here; the voice settings receive it unrounded.
void PanelController::writeValue(int row, float value) {
    if (!std::isfinite(value)) return;
    if (ParameterCatalogue[row].integerValued) {
        const int32_t v = kv25::saturatingRound(value);
        host_->setParameter(handleOf(row), gmpi::MP_FT_VALUE, 0, &v, 4);
    } else {
        host_->setParameter(handleOf(row), gmpi::MP_FT_VALUE, 0, &value, 4);
    }
    updateVoiceSettings(row, value);
}

// Keeps the four parameters that decide the voice setting and sends mode and count again when one
// of them changes. Other rows return before anything is sent.
void PanelController::updateVoiceSettings(int row, float value) {
    switch (ParameterCatalogue[row].number) {
        case kEnhancedNumber: enhanced = value > 0.5f; break;
        case kPlayModeNumber: playMode = value; break;
        case kGlideModeNumber: glideMode = value; break;
        case kVoicePoolNumber: voicePool = value; break;
        default: return;
    }
    int32_t mode = 768;
    int32_t voices = 12;
    if (enhanced) {
        // The glide mode counts only when playMode is 0.5 or more. With enhanced on, playMode 1
        // and glideMode 0 give 15104; a voicePool of 30 is then limited to 24 voices.
        mode = playMode < 0.5f ? 11008 : glideMode > 0.5f ? 6912 : 15104;
        voices = kv25::saturatingRound(voicePool);
        voices = voices < 6 ? 6 : voices > 24 ? 24 : voices;
    }
    setInt(kVoiceModeHandle, mode);
    setInt(kVoiceCountHandle, voices);
    setInt(kVoiceCountMirrorHandle, voices);
}

void PanelController::reportStatus(int32_t code) {
    if (statusHandle >= 0) setInt(statusHandle, code);
}

// The value sits in bits 0 to 6, the controller in bits 7 to 13 and the channel in bits 14 to 17.
// Example: 25920 is channel 1, controller 74, value 64, and its assignment is 128 + 74 = 202.
void PanelController::midiEvent(int32_t packed) {
    const int32_t value = packed & 0x7F;
    const int32_t controller = (packed >> 7) & 0x7F;
    const int32_t channel = (packed >> 14) & 0x0F;
    // MIDI reserves controller numbers 120 to 127 for channel mode messages, so they are neither
    // learned nor applied.
    if (controller >= 120) return;
    const int32_t assignment = channel * 128 + controller;
    // The event that completes a learn is not used up: the loop below applies it at once to the
    // learned row and to other rows with the same assignment.
    if (pendingLearnRow >= 0) {
        const int row = pendingLearnRow;
        assignments[row] = assignment;
        setInt(assignmentHandles[row], assignment);
        pendingLearnRow = -1;
        reportStatus(kStatusSaved);
    }
    const float v = static_cast<float>(value) / 127.0f;
    for (int i = 0; i < kParameterCount; ++i) {
        if (assignments[i] != assignment) continue;
        const CatalogueRow& r = ParameterCatalogue[i];
        float t = v;
        // Stepped rows snap to the nearest position. With 4 steps and value 64, 0.504 * 3 = 1.51
        // rounds to 2, so t becomes 2/3.
        if (r.steps >= 2) {
            const float positions = static_cast<float>(r.steps - 1);
            t = static_cast<float>(kv25::roundHalfAway(v * positions)) / positions;
        }
        // mirroring stays false here, so a host notification of this write can still reach the
        // panel value through mirrorFromEngine.
        writeValue(i, r.minimum + (r.maximum - r.minimum) * t);
    }
}

// A command is code * 1024 + row + 1. Example: 2053 is code 2 with row 2053 - 2048 - 1 = 4.
void PanelController::command(int32_t c) {
    const int32_t code = c / 1024;
    const int32_t row = c - code * 1024 - 1;
    // Cancelling a learn needs no row, so it is handled before the row check.
    if (code == 3) {
        pendingLearnRow = -1;
        reportStatus(kStatusIdle);
        return;
    }
    if (row < 0 || row >= kParameterCount) {
        reportStatus(kStatusNoRow);
        return;
    }
    switch (code) {
        case 4:
        case 5: {
            const uint8_t grab = code == 4 ? 1 : 0;
            // The grab field takes a single byte, unlike the four-byte values written elsewhere: 1
            // for code 4, 0 for code 5.
            host_->setParameter(handleOf(row), gmpi::MP_FT_GRAB, 0, &grab, 1);
            break;
        }
        case 1:
            pendingLearnRow = row;
            reportStatus(kStatusWaiting);
            break;
        case 2:
            // Removing an assignment also ends a waiting learn, even one started for another row.
            pendingLearnRow = -1;
            assignments[row] = -1;
            setInt(assignmentHandles[row], -1);
            reportStatus(kStatusRemoved);
            break;
        default: break;  // the panel sends no other code
    }
}

void PanelController::setInt(int32_t handle, int32_t value) { host_->setParameter(handle, gmpi::MP_FT_VALUE, 0, &value, 4); }
