// Every module's manifest entry and pin table: the manifest, the modules' pin registration and the tests read these.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "parameters/PanelPins.h"
#include "parameters/ParameterTable.h"

namespace kv25 {

// Holds views and owns nothing, so both texts must outlive the entry. The tables here use string
// literals, which last for the whole program.
struct TextAttribute {
    std::string_view key;
    std::string_view value;
};

// One pin as the manifest declares it. A pin's id is its position in its module's table; the parameter pins of
// the module's owner code follow the table, then the pins after the parameters.
struct PinSpec {
    // pinId searches by this text and returns the first match, so a name should occur once per
    // module. Renaming a pin means changing the lookups that use the old name, which otherwise
    // stop compiling.
    std::string_view name;
    std::string_view datatype = "float";  // "float", "int", "bool", "enum", "midi"
    // Together with the fields before and after it, this is filled by position in audioIn and
    // audioOut, so moving any of the first four fields changes what those helpers build. The
    // custom orders below name "rate" only for pins that set this.
    bool audio = false;
    // False means an input. The custom orders below name "direction" only for pins that set this.
    bool out = false;
    // Path of the host value that feeds the pin, such as "Time/BPM"; empty for a pin with no host
    // connection.
    std::string_view hostConnect = {};
    bool polyphonic = false;
    bool isPrivate = false;
    // Kept as text whatever the datatype, so a number is written "0.5" and a flag "false". Empty
    // means that no default is given.
    std::string_view defaultValue = {};
    bool linearInput = false;
    // Absence is -1 because 0 is a real id, used by the preset transition's Reset pin.
    int32_t parameterId = -1;  // a parameter of the module's own, outside the parameter table
    // Extra text for the datatype, such as the entry name given to the enum pin of the legacy
    // ladder. The standard order has no key for it.
    std::string_view metadata = {};
    // Attribute keys in written order, blank-separated; empty for the standard order.
    std::string_view order = {};
};

// The standard attribute order; an attribute a pin does not have is left out.
inline constexpr std::string_view kStandardPinOrder =
    "linearInput hostConnect isPolyphonic private default id name datatype rate direction";

namespace pins {
// Starting point for most of the helpers below. They take and return pins by value, so calls can
// be nested inside a constant table without changing another entry.
constexpr PinSpec control(std::string_view name, std::string_view datatype = "float") { return {name, datatype}; }
constexpr PinSpec audioIn(std::string_view name) { return {name, "float", true}; }
// The two flags are audio and out, in the field order of PinSpec.
constexpr PinSpec audioOut(std::string_view name) { return {name, "float", true, true}; }
constexpr PinSpec linearAudioIn(std::string_view name) {
    PinSpec p = audioIn(name);
    p.linearInput = true;
    return p;
}
constexpr PinSpec controlOut(std::string_view name, std::string_view datatype) {
    PinSpec p = control(name, datatype);
    p.out = true;
    return p;
}
// A float pin fed by the host separately for each voice. It is private as well as polyphonic, and
// takes up a position in the table like any other pin.
constexpr PinSpec voiceActive() {
    PinSpec p = control("Voice active");
    p.hostConnect = "Voice/Active";
    p.polyphonic = p.isPrivate = true;
    return p;
}
constexpr PinSpec voiceId() {
    PinSpec p = control("Voice ID", "int");
    p.hostConnect = "Voice/VirtualVoiceId";
    p.polyphonic = p.isPrivate = true;
    return p;
}
// Modules differ in whether this pin is private: the oscillator bank and the effects chain hide
// it, while motion and LFO tuning leave it visible. The default of 120 is in beats per minute.
constexpr PinSpec tempo(bool isPrivate) {
    PinSpec p = control("Tempo");
    p.hostConnect = "Time/BPM";
    p.isPrivate = isPrivate;
    p.defaultValue = "120";
    return p;
}
// A pin whose attributes are written in the given order.
constexpr PinSpec inOrder(PinSpec p, std::string_view order) {
    p.order = order;
    return p;
}
constexpr PinSpec withDefault(PinSpec p, std::string_view value) {
    p.defaultValue = value;
    return p;
}
// Sets two things: the link to a parameter and the private flag. withParameter sets only the link
// and leaves the pin visible.
constexpr PinSpec privateParameter(PinSpec p, int32_t parameterId) {
    p.parameterId = parameterId;
    p.isPrivate = true;
    return p;
}
// The standard order has no parameterId key, so the pins here that use such an id are also wrapped
// in inOrder with an order that names it.
constexpr PinSpec withParameter(PinSpec p, int32_t parameterId) {
    p.parameterId = parameterId;
    return p;
}
constexpr PinSpec makePrivate(PinSpec p) {
    p.isPrivate = true;
    return p;
}
// A pin given metadata needs an order that names it, as the ladder's Mode pin has.
constexpr PinSpec withMetadata(PinSpec p, std::string_view metadata) {
    p.metadata = metadata;
    return p;
}
}  // namespace pins

// 1: per-voice oscillator bank.
inline constexpr PinSpec analogBankPins[] = {
    pins::audioIn("Pitch 1"), pins::audioIn("Pitch 2"), pins::audioIn("Pitch 3"), pins::audioIn("Pitch 4"),
    pins::control("Shape 1", "int"), pins::control("Shape 2", "int"), pins::control("Shape 3", "int"),
    pins::control("Shape 4", "int"),
    pins::audioIn("Gate"), pins::voiceActive(), pins::audioIn("Mod wheel"), pins::audioIn("Aftertouch"), pins::tempo(true),
    pins::audioOut("OSC 1 L"), pins::audioOut("OSC 1 R"), pins::audioOut("OSC 2 L"), pins::audioOut("OSC 2 R"),
    pins::audioOut("OSC 3 L"), pins::audioOut("OSC 3 R"), pins::audioOut("OSC 4 L"), pins::audioOut("OSC 4 R"),
    pins::audioOut("Cutoff motion"), pins::audioOut("Resonance motion"), pins::audioOut("Chorus motion"),
    pins::audioOut("Dimension motion"),
    pins::control("Enhanced"), pins::voiceId(),
    pins::audioIn("Motion bus 0"), pins::audioIn("Motion bus 1"), pins::audioIn("Motion bus 2"), pins::audioIn("Motion bus 3"),
    pins::audioIn("Motion bus 4"), pins::audioIn("Motion bus 5"), pins::audioIn("Motion bus 6"), pins::audioIn("Motion bus 7"),
    pins::audioIn("Motion bus 8"), pins::audioIn("Motion bus 9"), pins::audioIn("Motion bus 10"),
    pins::audioIn("Motion bus 11"),
};

// 2: slow modulation onto twelve buses.
inline constexpr PinSpec motionPins[] = {
    pins::audioOut("Motion bus 0"), pins::audioOut("Motion bus 1"), pins::audioOut("Motion bus 2"),
    pins::audioOut("Motion bus 3"), pins::audioOut("Motion bus 4"), pins::audioOut("Motion bus 5"),
    pins::audioOut("Motion bus 6"), pins::audioOut("Motion bus 7"), pins::audioOut("Motion bus 8"),
    pins::audioOut("Motion bus 9"), pins::audioOut("Motion bus 10"), pins::audioOut("Motion bus 11"),
    pins::control("MIDI", "midi"), pins::audioIn("Mod wheel"), pins::audioIn("Aftertouch"), pins::tempo(false),
    pins::control("Enhanced"),
};

// 3: per-voice analog filter.
inline constexpr PinSpec analogFilterPins[] = {
    pins::audioIn("Original L"), pins::audioIn("Original R"), pins::audioIn("Raw L"), pins::audioIn("Raw R"),
    pins::audioIn("Cutoff"), pins::audioIn("Resonance"), pins::control("Enhanced"), pins::audioIn("Cutoff motion"),
    pins::audioIn("Resonance motion"), pins::audioOut("L out"), pins::audioOut("R out"), pins::voiceActive(),
    pins::audioIn("Filter envelope"), pins::audioIn("Highpass cutoff"), pins::control("SVF mode", "int"),
};

// 4
inline constexpr PinSpec stereoBranchPins[] = {
    pins::audioIn("Original L"), pins::audioIn("Original R"), pins::audioIn("Analog L"), pins::audioIn("Analog R"),
    pins::audioIn("Level"), pins::audioIn("On"), pins::audioIn("Pan"), pins::control("Enhanced"),
    pins::audioOut("L out"), pins::audioOut("R out"),
};

// 5
inline constexpr PinSpec legacyFxGatePins[] = {
    pins::audioIn("Original wet 0"), pins::audioIn("Original wet 1"), pins::audioIn("Original wet 2"),
    pins::audioIn("Original wet 3"), pins::control("Enhanced"),
    pins::audioOut("Wet out 0"), pins::audioOut("Wet out 1"), pins::audioOut("Wet out 2"), pins::audioOut("Wet out 3"),
};

// 6
inline constexpr PinSpec microFiltersPins[] = {
    pins::audioIn("Original L"), pins::audioIn("Original R"), pins::audioIn("Raw L"), pins::audioIn("Raw R"),
    pins::audioIn("LP1 cutoff"), pins::audioIn("LP1 resonance"), pins::audioIn("LP2 cutoff"),
    pins::audioIn("LP2 resonance"), pins::audioIn("HP cutoff"), pins::audioIn("HP resonance"),
    pins::control("Enhanced"), pins::voiceActive(), pins::audioOut("L out"), pins::audioOut("R out"),
    pins::control("Preset reset", "int"),
};

// 7: the modern effects chain; its preset reset pin follows its parameter pins.
inline constexpr PinSpec modernFxPins[] = {
    pins::linearAudioIn("Original L"), pins::linearAudioIn("Original R"), pins::linearAudioIn("Dry L"),
    pins::linearAudioIn("Dry R"), pins::control("Enhanced"), pins::tempo(true), pins::audioOut("L out"),
    pins::audioOut("R out"), pins::audioIn("Chorus motion"), pins::audioIn("Dimension motion"),
};
// Kept apart from the table above because its id depends on how many parameters the module owns.
// The ten fixed pins take ids 0 to 9 and the parameters come next; with 20 parameters this pin
// would be number 30.
inline constexpr PinSpec modernFxPinsAfterParameters[] = {pins::control("Preset reset", "int")};

// 8
inline constexpr PinSpec lfoTuningPins[] = {
    pins::audioIn("Original rate"), pins::audioIn("Voice pitch"), pins::control("Enhanced"), pins::audioOut("Rate out"),
    pins::audioOut("Phase out"), pins::control("Source ID", "int"), pins::tempo(false),
};

// 9
inline constexpr PinSpec glidePins[] = {
    pins::audioIn("Original pitch"), pins::audioIn("Gate"), pins::voiceActive(), pins::control("Enhanced"),
    pins::audioOut("Pitch out"), pins::control("Preset reset", "int"),
};

// 10: the preset transition's one parameter of its own, and its pins in their written orders.
inline constexpr TextAttribute presetTransitionParameter[] = {
    {"id", "0"}, {"name", "Preset reset"}, {"datatype", "int"}, {"default", "0"},
    {"private", "true"}, {"persistant", "false"}, {"ignorePatchChange", "true"},
};
// The Reset pin refers to parameter 0, which is the "id" given in presetTransitionParameter, so
// the two have to change together. The MIDI and Reset pins each come as an input followed by its
// output, giving ids 0 to 3.
inline constexpr PinSpec presetTransitionPins[] = {
    pins::inOrder(pins::control("MIDI", "midi"), "id name datatype"),
    pins::inOrder(pins::controlOut("MIDI out", "midi"), "id name datatype direction"),
    pins::inOrder(pins::privateParameter(pins::control("Reset", "int"), 0), "parameterId private id name datatype"),
    pins::inOrder(pins::controlOut("Reset out", "int"), "id name datatype direction"),
};

// 11
inline constexpr PinSpec legacyLadderPins[] = {
    pins::inOrder(pins::audioIn("Signal"), "name datatype rate id"),
    pins::inOrder(pins::withDefault(pins::audioIn("Pitch"), "0.5"), "name datatype rate default id"),
    pins::inOrder(pins::withDefault(pins::audioIn("Resonance"), "0.5"), "name datatype rate default id"),
    pins::inOrder(pins::makePrivate(pins::control("Saturation")), "name datatype private id"),
    pins::inOrder(pins::withMetadata(pins::control("Mode", "enum"), "Low Pass"), "name datatype metadata id"),
    pins::inOrder(pins::makePrivate(pins::control("Saturator", "bool")), "name datatype private id"),
    pins::inOrder(pins::audioOut("Output"), "name datatype rate direction id"),
    pins::voiceActive(), pins::control("Preset reset", "int"), pins::control("Enhanced"),
    pins::withDefault(pins::control("Micro-filter branch", "bool"), "false"),
};

// 12: the panel's audio side; its parameters and GUI pins are the panel's pin table (PanelPins.h).
inline constexpr PinSpec panelPins[] = {
    pins::inOrder(pins::control("MIDI input", "midi"), "id name datatype"),
    pins::inOrder(pins::privateParameter(pins::controlOut("MIDI event", "int"), panelPin("MIDI event").logical()),
                  "id name datatype direction parameterId private"),
    pins::inOrder(pins::linearAudioIn("Final L"), "linearInput id name datatype rate"),
    pins::inOrder(pins::linearAudioIn("Final R"), "linearInput id name datatype rate"),
    pins::inOrder(pins::withParameter(pins::controlOut("VU left", "float"), panelPin("VU left").logical()),
                  "parameterId id name datatype direction"),
    pins::inOrder(pins::withParameter(pins::controlOut("VU right", "float"), panelPin("VU right").logical()),
                  "parameterId id name datatype direction"),
    pins::inOrder(pins::control("Circuit fault", "int"), "id name datatype"),
    pins::inOrder(pins::withParameter(pins::controlOut("Circuit fault published", "int"),
                                      panelPin("Circuit fault").logical()),
                  "parameterId id name datatype direction"),
    pins::inOrder(pins::control("Preset committed", "int"), "id name datatype"),
    pins::inOrder(pins::withParameter(pins::controlOut("Preset committed published", "int"),
                                      panelPin("Preset commit acknowledgement").logical()),
                  "parameterId id name datatype direction"),
};

// 13
inline constexpr PinSpec outputPins[] = {
    pins::inOrder(pins::linearAudioIn("Left"), "name datatype rate linearInput id"),
    pins::inOrder(pins::linearAudioIn("Right"), "name datatype rate linearInput id"),
    pins::inOrder(pins::control("Enhanced"), "name datatype id"),
    pins::inOrder(pins::control("Warmth"), "name datatype id"),
    pins::inOrder(pins::control("Width"), "name datatype id"),
    pins::inOrder(pins::control("Trim"), "name datatype id"),
    pins::inOrder(pins::audioOut("Left out"), "name datatype rate direction id"),
    pins::inOrder(pins::audioOut("Right out"), "name datatype rate direction id"),
    pins::control("Preset reset", "int"), pins::controlOut("Circuit fault", "int"),
};

// One manifest entry.
struct ModuleSpec {
    // The fields are filled by position in the entries below, so a new field belongs at the end,
    // with a default value, unless each entry is updated too.
    std::string_view id;
    std::string_view name;
    std::string_view category;
    std::span<const TextAttribute> extra;  // after id, name and category
    // Decides which rows of the parameter table get pins in this module. It therefore also shifts
    // the ids of any pins placed after the parameters.
    int32_t owner;                         // parameters of this owner code, or -1
    // A view of one of the tables above, not a copy. The index of an entry is its pin id, so
    // inserting or reordering pins renumbers those behind them, including the parameter pins.
    std::span<const PinSpec> pins;
    // Numbered after both the fixed pins and the parameter pins. Empty for a module whose pins end
    // with its parameters or that owns none.
    std::span<const PinSpec> pinsAfterParameters = {};
    // Attributes of one single parameter, not a list of parameters: each entry is one key and
    // value of it.
    std::span<const TextAttribute> ownParameter = {};  // a parameter outside the parameter table
};

// Attribute values are text even when they stand for a flag or a number, because TextAttribute
// holds only views of characters.
inline constexpr TextAttribute kAggregatorAttributes[] = {{"polyphonicAggregator", "true"}};
inline constexpr TextAttribute kPanelAttributes[] = {
    {"graphicsApi", "GmpiGui"}, {"flags", "384"}, {"polyphonicAggregator", "true"}, {"voiceMonitorIgnore", "true"}};
inline constexpr TextAttribute kOutputAttributes[] = {{"flags", "256"}};
// Shared by the module entries below except the legacy ladder, which names a category of its own.
inline constexpr std::string_view kDefaultCategory = "Brackwater";

// In manifest order.
inline constexpr ModuleSpec analogBankModule{"BKW Korvel2Plus Analog Bank", "Korvel2+ Analog Oscillators",
                                             kDefaultCategory, {}, kOwnerAnalogBank, analogBankPins};
// The motion table has 17 fixed pins, ids 0 to 16, so the first parameter owned by this module
// gets pin 17.
inline constexpr ModuleSpec motionModule{"BKW Korvel2Plus Motion", "Korvel2+ Motion", kDefaultCategory, {}, kOwnerMotion,
                                         motionPins};
// With 15 fixed pins, the parameter pins of this module begin at 15.
inline constexpr ModuleSpec analogFilterModule{"BKW Korvel2Plus Analog Filter", "Korvel2+ Analog Filter",
                                               kDefaultCategory, {}, kOwnerAnalogFilter, analogFilterPins};
// An owner of -1 means no rows of the parameter table are tied to this module through an owner
// code, so its pin table is the complete list.
inline constexpr ModuleSpec stereoBranchModule{"BKW Korvel2Plus Stereo Branch", "Korvel2+ Stereo Branch",
                                               kDefaultCategory, {}, -1, stereoBranchPins};
inline constexpr ModuleSpec legacyFxGateModule{"BKW Korvel2Plus Legacy FX Gate", "Korvel2+ Legacy FX Gate",
                                               kDefaultCategory, {}, -1, legacyFxGatePins};
inline constexpr ModuleSpec microFiltersModule{"BKW Korvel2Plus Micro Filters", "Korvel2+ Analog micro filters",
                                               kDefaultCategory, {}, -1, microFiltersPins};
// The entry with pins after its parameters: the table for those is passed separately, and pinId
// adds the parameter count when it looks them up.
inline constexpr ModuleSpec modernFxModule{"BKW Korvel2Plus Modern FX", "Korvel2+ Modern FX", kDefaultCategory,
                                           kAggregatorAttributes, kOwnerModernFx, modernFxPins,
                                           modernFxPinsAfterParameters};
// Seven fixed pins, so parameter pins start at 7.
inline constexpr ModuleSpec lfoTuningModule{"BKW Korvel2Plus LFO Tuning", "Korvel2+ LFO Tuning", kDefaultCategory, {},
                                            kOwnerLfoTuning, lfoTuningPins};
inline constexpr ModuleSpec glideModule{"BKW Korvel2Plus Glide", "Korvel2+ Analog portamento", kDefaultCategory, {},
                                        kOwnerGlide, glidePins};
// The empty braces before the last argument stand for the pins after the parameters. Without them
// the parameter attributes would be matched to the wrong field, whose element type is different.
inline constexpr ModuleSpec presetTransitionModule{"BKW Korvel2Plus Preset Transition", "Korvel2+ Preset Transition",
                                                   kDefaultCategory, {}, -1, presetTransitionPins, {},
                                                   presetTransitionParameter};
inline constexpr ModuleSpec legacyLadderModule{"BKW Korvel2Plus Legacy Ladder", "Korvel2+ Legacy ladder / stable",
                                               "Filters/VA", {}, -1, legacyLadderPins};
// Carries no owner code although the panel deals with parameters: its pins are tied to them one by
// one, through the logical ids that panelPin returns.
inline constexpr ModuleSpec panelModule{"BKW Korvel2Plus Panel", "Korvel2+ Panel", kDefaultCategory, kPanelAttributes,
                                        -1, panelPins};
inline constexpr ModuleSpec outputModule{"BKW Korvel2Plus Output", "Korvel2+ Output", kDefaultCategory,
                                         kOutputAttributes, -1, outputPins};

// Holds pointers to the entries above rather than copies. A new module has to be added here as
// well as defined, or code that walks this list will not see it. Index 0 is the module numbered 1
// in the pin tables, and so on to 13.
inline constexpr const ModuleSpec* moduleSpecs[] = {
    &analogBankModule, &motionModule,     &analogFilterModule,     &stereoBranchModule, &legacyFxGateModule,
    &microFiltersModule, &modernFxModule, &lfoTuningModule,        &glideModule,        &presetTransitionModule,
    &legacyLadderModule, &panelModule,    &outputModule,
};

// The id of the pin with that name; not a constant expression (a compile error) when the table has none.
consteval int pinId(const ModuleSpec& module, std::string_view name) {
    // A fixed pin's id is simply its index: in the oscillator bank four pitches and four shapes
    // come first, so "Gate" is 8.
    for (size_t i = 0; i < module.pins.size(); ++i)
        if (module.pins[i].name == name) return static_cast<int>(i);
    // Reached only when the fixed pins have no such name. The id is the fixed count, plus the
    // parameters of the owner, plus the index here: in the effects chain "Preset reset" is 10 plus
    // the parameter count.
    for (size_t i = 0; i < module.pinsAfterParameters.size(); ++i)
        if (module.pinsAfterParameters[i].name == name)
            return static_cast<int>(module.pins.size()) + ownerParameterCount(module.owner) + static_cast<int>(i);
    throw "no pin of that name";
}

// The id of the first of `count` consecutive pins named first .. last; a compile error when they are not consecutive.
consteval int pinRun(const ModuleSpec& module, std::string_view first, std::string_view last, int count) {
    // Lets a caller address a group of pins as first id plus offset. In the oscillator bank,
    // "Motion bus 0" is 27 and "Motion bus 11" is 38.
    const int a = pinId(module, first);
    // The ends must span exactly count ids: 38 - 27 + 1 = 12 for the motion buses. Only the two
    // end names are looked up, so the table itself has to keep the pins between them in order.
    if (pinId(module, last) - a + 1 != count) throw "pins not consecutive";
    return a;
}

// The pin id of parameter j in its owner's module, or -1 when another module owns it.
constexpr int parameterPinId(const ModuleSpec& module, int j) {
    // The range is tested first because j then indexes parameterOwners. A caller has to check for
    // -1 before using the result as a pin id.
    if (j < 0 || j >= kParameterCount || parameterOwners[j] != module.owner) return -1;
    int rank = 0;
    // Counts the earlier parameters with the same owner, so pins follow the order of the parameter
    // table even when owners are mixed. With owners A, B, A, the third parameter has rank 1 and
    // gets the second parameter pin of A's module.
    for (int k = 0; k < j; ++k) rank += parameterOwners[k] == module.owner ? 1 : 0;
    // Parameter pins start right after the fixed ones: in the motion module, ranks 0 and 1 become
    // pins 17 and 18. pinId relies on the same layout for the pins that come after the parameters.
    return static_cast<int>(module.pins.size()) + rank;
}

}  // namespace kv25
