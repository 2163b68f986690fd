// The panel's GUI pins and the parameters behind them, one row a pin or a run of pins: the manifest's panel
// sections, the panel's pin registration and pin lookup, its controller, its audio part and the tests read this table.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv25 {

// One value pin and one assignment pin per catalogue row (checked against the catalogue where both are seen).
inline constexpr int32_t kPanelCatalogueRows = 415;
inline constexpr int32_t kPanelArtworkPages = 24;

// What stands behind a panel pin.
enum class PanelPinKind : uint8_t {
    command,    // a parameter the panel, its controller and its audio part exchange: never stored, no default
    value,      // a parameter with a default, stored with the instrument's state or not
    hostState,  // the host's own program state, through hostConnect; no parameter
    fileName,   // a file name; no parameter
};

// How the pins of a run are named: the row's name, then a blank and the catalogue number of the pin's row, or the
// pin's place in the run.
enum class PanelRunNames : uint8_t { single, catalogueNumber, place };

struct PanelPinSpec {
    std::string_view name;
    std::string_view datatype;  // "int", "float", "bool", "string"
    // The logical id of the run's first pin (the parameter id where a parameter stands behind it) and its GUI pin
    // index; pin k of the run has logical id logicalId + k and index pinIndex + k x pinStep.
    int32_t logicalId;
    int32_t pinIndex;
    PanelPinKind kind;
    int32_t count = 1;
    int32_t pinStep = 1;
    PanelRunNames names = PanelRunNames::single;
    std::string_view defaultValue = {};  // a value parameter's; empty on a catalogue run: the row's own default
    bool stored = false;                 // a value parameter the host keeps with the instrument's state
    std::string_view hostConnect = {};

    constexpr int32_t pin(int32_t k = 0) const noexcept { return pinIndex + k * pinStep; }
    constexpr int32_t logical(int32_t k = 0) const noexcept { return logicalId + k; }
    constexpr bool hasParameter() const noexcept { return kind == PanelPinKind::command || kind == PanelPinKind::value; }
};

// In GUI pin index order; the value and assignment pins of a row stand side by side.
inline constexpr PanelPinSpec panelGuiPins[] = {
    {.name = "Command", .datatype = "int", .logicalId = 0, .pinIndex = 0, .kind = PanelPinKind::command},
    {.name = "Status", .datatype = "int", .logicalId = 1, .pinIndex = 1, .kind = PanelPinKind::command},
    {.name = "MIDI event", .datatype = "int", .logicalId = 2, .pinIndex = 2, .kind = PanelPinKind::command},
    {.name = "Program name", .datatype = "string", .logicalId = 3, .pinIndex = 3, .kind = PanelPinKind::hostState,
     .hostConnect = "ProgramName"},
    {.name = "Modified", .datatype = "bool", .logicalId = 4, .pinIndex = 4, .kind = PanelPinKind::hostState,
     .hostConnect = "Presets/ProgramModified"},
    {.name = "Value", .datatype = "float", .logicalId = 16, .pinIndex = 5, .kind = PanelPinKind::value,
     .count = kPanelCatalogueRows, .pinStep = 2, .names = PanelRunNames::catalogueNumber},
    {.name = "Assignment", .datatype = "int", .logicalId = 1024, .pinIndex = 6, .kind = PanelPinKind::value,
     .count = kPanelCatalogueRows, .pinStep = 2, .names = PanelRunNames::catalogueNumber, .defaultValue = "-1",
     .stored = true},
    {.name = "Page artwork", .datatype = "string", .logicalId = 2500, .pinIndex = 835, .kind = PanelPinKind::fileName,
     .count = kPanelArtworkPages, .names = PanelRunNames::place},
    {.name = "Knob sprite", .datatype = "string", .logicalId = 2600, .pinIndex = 859, .kind = PanelPinKind::fileName},
    {.name = "UI page", .datatype = "int", .logicalId = 6, .pinIndex = 860, .kind = PanelPinKind::value,
     .defaultValue = "0", .stored = true},
    {.name = "Favorite", .datatype = "bool", .logicalId = 7, .pinIndex = 861, .kind = PanelPinKind::value,
     .defaultValue = "0", .stored = true},
    {.name = "VU left", .datatype = "float", .logicalId = 8, .pinIndex = 862, .kind = PanelPinKind::value,
     .defaultValue = "0"},
    {.name = "VU right", .datatype = "float", .logicalId = 9, .pinIndex = 863, .kind = PanelPinKind::value,
     .defaultValue = "0"},
    {.name = "Circuit fault", .datatype = "int", .logicalId = 10, .pinIndex = 864, .kind = PanelPinKind::value,
     .defaultValue = "0"},
    {.name = "Preset commit acknowledgement", .datatype = "int", .logicalId = 11, .pinIndex = 865,
     .kind = PanelPinKind::value, .defaultValue = "0"},
    {.name = "Preset commit token", .datatype = "int", .logicalId = 12, .pinIndex = 866, .kind = PanelPinKind::value,
     .defaultValue = "0"},
};

// The row of that name; not a constant expression (a compile error) when the table has none.
consteval const PanelPinSpec& panelPin(std::string_view name) {
    for (const PanelPinSpec& p : panelGuiPins)
        if (p.name == name) return p;
    throw "no panel pin of that name";
}

// GUI pin indexes run from 0 to one below this.
inline constexpr int32_t kPanelGuiPinCount = [] {
    int32_t n = 0;
    for (const PanelPinSpec& p : panelGuiPins) n += p.count;
    return n;
}();

// The GUI pin index of a logical id, -1 for an id no row has.
constexpr int32_t panelPinIndexFor(int32_t logicalId) noexcept {
    for (const PanelPinSpec& p : panelGuiPins)
        if (logicalId >= p.logicalId && logicalId < p.logicalId + p.count) return p.pin(logicalId - p.logicalId);
    return -1;
}

// Every GUI pin index from 0 to kPanelGuiPinCount - 1 belongs to exactly one pin of the table, and no two rows
// share a logical id.
consteval bool panelPinTableIsOneToOne() {
    for (int32_t index = 0; index < kPanelGuiPinCount; ++index) {
        int hits = 0;
        for (const PanelPinSpec& p : panelGuiPins) {
            const int32_t k = (index - p.pinIndex) / p.pinStep;
            hits += k >= 0 && k < p.count && p.pin(k) == index ? 1 : 0;
        }
        if (hits != 1) return false;
    }
    for (const PanelPinSpec& a : panelGuiPins)
        for (const PanelPinSpec& b : panelGuiPins)
            if (&a != &b && a.logicalId < b.logicalId + b.count && b.logicalId < a.logicalId + a.count) return false;
    return true;
}
static_assert(panelPinTableIsOneToOne());

}  // namespace kv25
