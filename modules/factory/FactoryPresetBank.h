// The 160 built-in presets, made in memory from constant tables on every call.
#pragma once

#include <vector>

#include "presets/PresetData.h"

// Indices 0 to 31 are the analog sounds (index 0 the INIT sound), 32 to 159 the legacy bank.
inline constexpr int kFactoryPresetCount = 160;

// A new bank in bank order; each record holds a value for every catalogue key and an empty image.
// Throws only what allocation throws.
std::vector<FactoryPresetRecord> buildFactoryPresetBank();
