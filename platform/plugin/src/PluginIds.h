// Identities of the plug-in: class ids, names and the ids of its helper parameters.
#pragma once

#include <cstdint>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace kv25plugin {

// The component's class id is the one every .vstpreset of the instrument carries in its header.
inline const Steinberg::FUID kComponentClassId(0x5E0B7A91, 0xC4D23F68, 0xB1A09E7C, 0x2D4F8B36);
inline const Steinberg::FUID kControllerClassId(0x5E0B7A92, 0x61D84C0B, 0x9F3E27A4, 0x88C1D05E);

inline constexpr const char* kPluginName = "Korvel2+";
inline constexpr const char* kSubCategories = "Instrument|Synth";
inline constexpr const char* kVendor = "Brackwater";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kVendorUrl = "";
inline constexpr const char* kVendorEmail = "";

// Editor size in pixels, the panel's design size.
inline constexpr int kEditorWidth = 1024;
inline constexpr int kEditorHeight = 925;

// Processing limits accepted at set-up.
inline constexpr double kMinSampleRate = 32000.0;
inline constexpr double kMaxSampleRate = 192000.0;
inline constexpr int kMaxBlockSize = 4096;

// Helper parameters live far above the catalogue numbers (1..626), below the host's reserved ids.
// MIDI controller c (0..127), channel pressure (128) and pitch bend (129) of channel ch (0..15):
// kMidiParamBase + ch * kMidiParamsPerChannel + c.
inline constexpr Steinberg::Vst::ParamID kMidiParamBase = 100000;
inline constexpr int kMidiParamsPerChannel = 130;
inline constexpr int kMidiChannels = 16;
inline constexpr int kChannelPressureSlot = 128;
inline constexpr int kPitchBendSlot = 129;
inline constexpr Steinberg::Vst::ParamID kProgramParamId = 99000;
// The panel's preset commit token on its way to the audio part, and the audio part's echo of it.
inline constexpr Steinberg::Vst::ParamID kCommitTokenParamId = 99001;
inline constexpr Steinberg::Vst::ParamID kCommitAckParamId = 99002;
// Tokens are 1..999999, carried as token / kCommitScale.
inline constexpr double kCommitScale = 1000000.0;

inline constexpr Steinberg::Vst::ProgramListID kProgramListId = 1;

// The controller's message to the audio part when the panel names the sound: the UTF-8 name as binary data.
inline constexpr const char* kProgramNameMessage = "ProgramName";
inline constexpr const char* kProgramNameAttribute = "name";

}  // namespace kv25plugin
