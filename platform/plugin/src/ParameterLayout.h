// The plug-in's parameter ids: catalogue rows by their number, and the hidden helpers around them.
#pragma once

#include <cstdint>

#include "PluginIds.h"
#include "presets/ParameterCatalogue.h"

namespace kv25plugin {

// Catalogue row index of a parameter id, or -1 when the id is no catalogue number.
int rowOfParamId(Steinberg::Vst::ParamID id) noexcept;

// Catalogue units of a normalised value: minimum + n x (maximum - minimum), n limited to 0..1 (the rows whose
// maximum is below their minimum run downwards). Stepped rows are not rounded to a position: any value a sound
// holds comes back unchanged from its normalised value.
float plainValue(const CatalogueRow& row, double normalised) noexcept;
double normalisedValue(const CatalogueRow& row, float plain) noexcept;

// The hidden parameter that carries a MIDI controller (0..127), channel pressure or pitch bend.
Steinberg::Vst::ParamID midiParamId(int channel, int slot) noexcept;

// A MIDI message rebuilt from a value of a MIDI parameter; false when the id is none of them.
struct MidiBytes {
    uint8_t data[3] = {};
    uint8_t size = 0;
};
bool midiFromParam(Steinberg::Vst::ParamID id, double normalised, MidiBytes& out) noexcept;

// The commit token a normalised value carries (1..999999), or 0.
int32_t commitTokenOf(double normalised) noexcept;
double normalisedCommitToken(int32_t token) noexcept;

}  // namespace kv25plugin
