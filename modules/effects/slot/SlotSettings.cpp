// Slot-settings defaults per effect type, and the parameter tables of the alternative processing paths.
#include "effects/slot/SlotSettings.h"

#include <cstddef>

namespace kv25 {

// Row order is part of the contract, because defaultsOf copies by position into plateParameters,
// so moving a row changes which control a stored index means. Fewer rows than the declared count
// would still compile and leave empty 0..1 controls at the end.
const std::array<CatalogueControl, kPlateParameterCount> PlateParameterTable{{
    {"PREDELAY", " ms", 0, 200, 20, 0.001f},
    {"DECAY", " %", 0, 92.5f, 46, 0.001f},
    {"DAMPING", " %", 0, 99.95f, 60, 0.001f},
    {"HIGH CUT", " Hz", 100, 20000, 15000, 0.001f},
    {"LOW CUT", " Hz", 30, 10000, 200, 0.001f},
    {"SIZE", "", 0.1f, 1.9f, 1, 0.001f},
    {"WIDTH", " %", 0, 100, 100, 0.001f},
    {"MOTION DEPTH", " ms", 0, 2, 0.27f, 0.001f},
    {"MOTION RATE", " Hz", 0.01f, 5, 1, 0.001f},
    {"MOTION PHASE", " deg", 0, 360, 0, 0.001f},
    {"STEREO PHASE", " deg", 0, 360, 90, 0.001f},
    {"MOTION OFFSET", " ms", -1, 1, 0, 0.001f},
    {"RIGHT RATE", " x", 0.5f, 2, 1, 0.001f},
}};

// Three bands of five rows come first, each in the same order, so a band value sits at 5 x band +
// offset: MID OUT is 5 x 1 + 4 = 9. The controls shared by the bands start at index 15. A step of
// 1 over 0..1 makes LOW BAND and HIGH BAND two-state switches.
const std::array<CatalogueControl, kBandDynamicsParameterCount> BandDynamicsParameterTable{{
    {"LOW BELOW", " dB", -80, 0, -36, 0.001f},
    {"LOW ABOVE", " dB", -80, 0, -6, 0.001f},
    {"LOW UP RATIO", "", 0.25f, 101, 1, 0.001f},
    {"LOW DOWN RATIO", "", 0.75f, 101, 1.5f, 0.001f},
    {"LOW OUT", " dB", -24, 24, 0, 0.001f},
    {"MID BELOW", " dB", -80, 0, -36, 0.001f},
    {"MID ABOVE", " dB", -80, 0, -6, 0.001f},
    {"MID UP RATIO", "", 0.25f, 101, 1, 0.001f},
    {"MID DOWN RATIO", "", 0.75f, 101, 1.5f, 0.001f},
    {"MID OUT", " dB", -24, 24, 0, 0.001f},
    {"HIGH BELOW", " dB", -80, 0, -36, 0.001f},
    {"HIGH ABOVE", " dB", -80, 0, -6, 0.001f},
    {"HIGH UP RATIO", "", 0.25f, 101, 1, 0.001f},
    {"HIGH DOWN RATIO", "", 0.75f, 101, 1.5f, 0.001f},
    {"HIGH OUT", " dB", -24, 24, 0, 0.001f},
    {"AMOUNT", " %", 0, 100, 100, 0.001f},
    {"LOW / MID", " Hz", 30, 3000, 150, 0.001f},
    {"MID / HIGH", " Hz", 300, 15000, 2500, 0.001f},
    {"ATTACK", " ms", 0.02f, 200, 2, 0.001f},
    {"RELEASE", " ms", 1, 5000, 45, 0.001f},
    {"INPUT", " dB", -24, 24, 0, 0.001f},
    {"OUTPUT", " dB", -24, 24, 0, 0.001f},
    {"LOW BAND", "", 0, 1, 1, 1},
    {"HIGH BAND", "", 0, 1, 1, 1},
    {"KNEE", " dB", 0, 40, 20, 0.001f},
}};

const std::array<CatalogueControl, kCompressorParameterCount> CompressorParameterTable{{
    {"THRESHOLD", " dB", -60, 20, -18, 0.001f},
    {"RATIO", " x", 1, 100, 4, 0.001f},
    {"ATTACK", " ms", 0.01f, 1000, 1, 0.001f},
    {"RELEASE", " ms", 1, 2000, 100, 0.001f},
    {"KNEE", " dB", 0, 24, 0, 0.001f},
    {"OUTPUT", " dB", -24, 24, 0, 0.001f},
    {"AUTO GAIN", "", 0, 1, 0, 1},
}};

namespace {

// N is deduced from the table, so a settings array whose size differs from its table fails to
// compile.
template <std::size_t N>
std::array<float, N> defaultsOf(const std::array<CatalogueControl, N>& table) noexcept {
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = table[i].defaultValue;
    return values;
}

}  // namespace

// Starts from the record's member defaults and overlays table values. The three alternative-path
// blocks are filled for every type while their switches stay false, so turning a path on later
// finds usable parameters.
EffectSlotSettings makeSlotSettings(int32_t type) noexcept {
    EffectSlotSettings settings;
    settings.plateParameters = defaultsOf(PlateParameterTable);
    settings.bandDynamicsParameters = defaultsOf(BandDynamicsParameterTable);
    settings.compressorParameters = defaultsOf(CompressorParameterTable);

    const FxCatalogueEntry& entry = findFxCatalogueEntry(type);
    // Places from controlCount on keep 0. The entry's tempoSync only describes the type and is not
    // copied, so sync starts off.
    for (int32_t i = 0; i < entry.controlCount; ++i)
        settings.controls[static_cast<size_t>(i)] = entry.controls[static_cast<size_t>(i)].defaultValue;

    // The result is dropped on purpose: the call matters for its one-time build, and it runs for
    // every type.
    engineSetDetailTable();  // built here at the latest, before any slot processes
    // Takes the raw code, unlike the entry lookup: type 60 gets the controls of 55 but a count of
    // 0 here, so the details stay 0.
    const FxDetailTable& details = detailTableFor(type);
    for (int32_t i = 0; i < details.count; ++i)
        settings.details[static_cast<size_t>(i)] = details.items[static_cast<size_t>(i)].defaultValue;
    return settings;
}

}  // namespace kv25
