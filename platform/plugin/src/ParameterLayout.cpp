// The plug-in's parameter ids and the mapping of their normalised values.
#include "ParameterLayout.h"

#include <array>
#include <cmath>

namespace kv25plugin {

namespace {

constexpr int kLargestNumber = 626;

const std::array<int16_t, kLargestNumber + 1>& rowsByNumber() noexcept {
    static const auto table = [] {
        std::array<int16_t, kLargestNumber + 1> t{};
        t.fill(-1);
        for (int i = kParameterCount - 1; i >= 0; --i) t[ParameterCatalogue[i].number] = static_cast<int16_t>(i);
        return t;
    }();
    return table;
}

// Limited to 0..1; NaN becomes 0.
double unitRange(double n) noexcept { return n > 0.0 ? (n < 1.0 ? n : 1.0) : 0.0; }

int roundedScale(double normalised, int top) noexcept {
    if (!(normalised > 0.0)) return 0;  // also NaN
    if (normalised >= 1.0) return top;
    return static_cast<int>(std::floor(normalised * top + 0.5));
}

}  // namespace

int rowOfParamId(Steinberg::Vst::ParamID id) noexcept {
    if (id == 0 || id > static_cast<Steinberg::Vst::ParamID>(kLargestNumber)) return -1;
    return rowsByNumber()[id];
}

// Linear on every row, the stepped ones too: a sound may hold a value between a row's positions (the legacy bank
// does), and the engine must get it as the sound holds it; the engine rounds where it uses the value. In double,
// so that a value comes back from its normalised value unchanged.
float plainValue(const CatalogueRow& row, double normalised) noexcept {
    const double n = unitRange(normalised);
    return static_cast<float>(double(row.minimum) + n * (double(row.maximum) - double(row.minimum)));
}

double normalisedValue(const CatalogueRow& row, float plain) noexcept {
    const double span = double(row.maximum) - double(row.minimum);
    if (span == 0.0) return 0.0;
    return unitRange((double(plain) - double(row.minimum)) / span);
}

Steinberg::Vst::ParamID midiParamId(int channel, int slot) noexcept {
    return kMidiParamBase + static_cast<Steinberg::Vst::ParamID>(channel * kMidiParamsPerChannel + slot);
}

bool midiFromParam(Steinberg::Vst::ParamID id, double normalised, MidiBytes& out) noexcept {
    if (id < kMidiParamBase) return false;
    const Steinberg::Vst::ParamID index = id - kMidiParamBase;
    if (index >= static_cast<Steinberg::Vst::ParamID>(kMidiChannels * kMidiParamsPerChannel)) return false;
    const auto channel = static_cast<uint8_t>(index / kMidiParamsPerChannel);
    const int slot = static_cast<int>(index % kMidiParamsPerChannel);
    if (slot == kPitchBendSlot) {
        const int bend = roundedScale(normalised, 16383);  // 14 bits, centre 8192
        out = {{static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(bend & 0x7F),
                static_cast<uint8_t>(bend >> 7)}, 3};
    } else if (slot == kChannelPressureSlot) {
        out = {{static_cast<uint8_t>(0xD0 | channel), static_cast<uint8_t>(roundedScale(normalised, 127)), 0}, 2};
    } else {
        out = {{static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(slot),
                static_cast<uint8_t>(roundedScale(normalised, 127))}, 3};
    }
    return true;
}

int32_t commitTokenOf(double normalised) noexcept {
    if (!(normalised > 0.0) || normalised > 1.0) return 0;
    const auto token = static_cast<int32_t>(std::floor(normalised * kCommitScale + 0.5));
    return token >= 1 && token <= 999999 ? token : 0;
}

double normalisedCommitToken(int32_t token) noexcept {
    return token >= 1 && token <= 999999 ? token / kCommitScale : 0.0;
}

}  // namespace kv25plugin
