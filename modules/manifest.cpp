// Builds the module manifest text from the parameter table and each module's pin list,
// and carries it as the library's "GMPXML" 1 resource.
#include "manifest.h"

#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "parameters/ParameterTable.h"
#include "gmpi/Factory.h"

namespace kv25 {
namespace {


// CRLF lines, two blanks per level, short empty elements with a blank before the slash.
class XmlText {
public:
    void open(int depth, std::string_view name, const Attributes& attrs) { line(depth, name, attrs, ">"); }
    void empty(int depth, std::string_view name, const Attributes& attrs) { line(depth, name, attrs, " />"); }
    void close(int depth, std::string_view name) {
        newline(depth);
        text_ += "</";
        text_ += name;
        text_ += ">";
    }
    std::string take() { return std::move(text_); }

private:
    void newline(int depth) {
        text_ += "\r\n";
        text_.append(static_cast<size_t>(depth) * 2, ' ');
    }
    void line(int depth, std::string_view name, const Attributes& attrs, std::string_view end) {
        newline(depth);
        text_ += "<";
        text_ += name;
        for (const auto& [key, value] : attrs) {
            text_ += " ";
            text_ += key;
            text_ += "=\"";
            text_ += value;
            text_ += "\"";
        }
        text_ += end;
    }

    std::string text_ = "<?xml version='1.0' encoding='utf-8'?>";
};

// One pin as written. The standard form orders its attributes; a verbatim form keeps the given order,
// with "id" where kIdSlot stands.
struct Pin {
    std::string name;
    std::string datatype = "float";
    bool audio = false;
    bool out = false;
    std::string hostConnect;
    bool polyphonic = false;
    bool isPrivate = false;
    std::string defaultValue;
    bool linearInput = false;
    Attributes verbatim;  // when not empty, written as it stands
};

constexpr std::string_view kIdSlot = "\x01id";

Pin control(std::string name, std::string datatype = "float") {
    Pin p;
    p.name = std::move(name);
    p.datatype = std::move(datatype);
    return p;
}
Pin audioIn(std::string name) {
    Pin p = control(std::move(name));
    p.audio = true;
    return p;
}
Pin audioOut(std::string name) {
    Pin p = audioIn(std::move(name));
    p.out = true;
    return p;
}
Pin voiceActive() {
    Pin p = control("Voice active");
    p.hostConnect = "Voice/Active";
    p.polyphonic = p.isPrivate = true;
    return p;
}
Pin tempo(bool isPrivate) {
    Pin p = control("Tempo");
    p.hostConnect = "Time/BPM";
    p.isPrivate = isPrivate;
    p.defaultValue = "120";
    return p;
}
Pin verbatim(Attributes attrs) {
    Pin p;
    p.verbatim = std::move(attrs);
    return p;
}

Attributes pinAttributes(const Pin& p, int id) {
    Attributes a;
    if (!p.verbatim.empty()) {
        for (const auto& attr : p.verbatim) a.push_back(attr.first == kIdSlot ? Attribute{"id", std::to_string(id)} : attr);
        return a;
    }
    if (p.linearInput) a.emplace_back("linearInput", "true");
    if (!p.hostConnect.empty()) a.emplace_back("hostConnect", p.hostConnect);
    if (p.polyphonic) a.emplace_back("isPolyphonic", "true");
    if (p.isPrivate) a.emplace_back("private", "true");
    if (!p.defaultValue.empty()) a.emplace_back("default", p.defaultValue);
    a.emplace_back("id", std::to_string(id));
    a.emplace_back("name", p.name);
    a.emplace_back("datatype", p.datatype);
    if (p.audio) a.emplace_back("rate", "audio");
    if (p.out) a.emplace_back("direction", "out");
    return a;
}

// The shortest decimal text that reads back as the same float: "0.6", "0.35", "15".
std::string shortestDecimal(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

struct Entry {
    Entry(std::string id_, std::string name_, std::string category_ = "Brackwater")
        : id(std::move(id_)), name(std::move(name_)), category(std::move(category_)) {}
    std::string id;
    std::string name;
    std::string category;
    Attributes extra;
    int ownerCode = -1;                 // parameters of this owner, and their pins after `pins`
    std::vector<Attributes> ownParameters;  // parameters outside the parameter block, written as they stand
    std::vector<Pin> pins;
    std::vector<Pin> pinsAfterParameters;
};

void addNumbered(std::vector<Pin>& pins, Pin (*make)(std::string), std::string_view stem, int first, int last) {
    for (int i = first; i <= last; ++i) pins.push_back(make(std::string(stem) + std::to_string(i)));
}

std::vector<Entry> entries() {
    std::vector<Entry> list;

    {  // 1
        Entry e{"BKW Korvel2Plus Analog Bank", "Korvel2+ Analog Oscillators"};
        e.ownerCode = 0;
        addNumbered(e.pins, audioIn, "Pitch ", 1, 4);
        for (int i = 1; i <= 4; ++i) e.pins.push_back(control("Shape " + std::to_string(i), "int"));
        e.pins.push_back(audioIn("Gate"));
        e.pins.push_back(voiceActive());
        e.pins.push_back(audioIn("Mod wheel"));
        e.pins.push_back(audioIn("Aftertouch"));
        e.pins.push_back(tempo(true));
        for (int i = 1; i <= 4; ++i) {
            e.pins.push_back(audioOut("OSC " + std::to_string(i) + " L"));
            e.pins.push_back(audioOut("OSC " + std::to_string(i) + " R"));
        }
        for (const char* n : {"Cutoff motion", "Resonance motion", "Chorus motion", "Dimension motion"})
            e.pins.push_back(audioOut(n));
        e.pins.push_back(control("Enhanced"));
        Pin voiceId = control("Voice ID", "int");
        voiceId.hostConnect = "Voice/VirtualVoiceId";
        voiceId.polyphonic = voiceId.isPrivate = true;
        e.pins.push_back(voiceId);
        addNumbered(e.pins, audioIn, "Motion bus ", 0, 11);
        list.push_back(std::move(e));
    }
    {  // 2
        Entry e{"BKW Korvel2Plus Motion", "Korvel2+ Motion"};
        e.ownerCode = 3;
        addNumbered(e.pins, audioOut, "Motion bus ", 0, 11);
        e.pins.push_back(control("MIDI", "midi"));
        e.pins.push_back(audioIn("Mod wheel"));
        e.pins.push_back(audioIn("Aftertouch"));
        e.pins.push_back(tempo(false));
        e.pins.push_back(control("Enhanced"));
        list.push_back(std::move(e));
    }
    {  // 3
        Entry e{"BKW Korvel2Plus Analog Filter", "Korvel2+ Analog Filter"};
        e.ownerCode = 1;
        for (const char* n : {"Original L", "Original R", "Raw L", "Raw R", "Cutoff", "Resonance"}) e.pins.push_back(audioIn(n));
        e.pins.push_back(control("Enhanced"));
        e.pins.push_back(audioIn("Cutoff motion"));
        e.pins.push_back(audioIn("Resonance motion"));
        e.pins.push_back(audioOut("L out"));
        e.pins.push_back(audioOut("R out"));
        e.pins.push_back(voiceActive());
        e.pins.push_back(audioIn("Filter envelope"));
        e.pins.push_back(audioIn("Highpass cutoff"));
        e.pins.push_back(control("SVF mode", "int"));
        list.push_back(std::move(e));
    }
    {  // 4
        Entry e{"BKW Korvel2Plus Stereo Branch", "Korvel2+ Stereo Branch"};
        for (const char* n : {"Original L", "Original R", "Analog L", "Analog R", "Level", "On", "Pan"}) e.pins.push_back(audioIn(n));
        e.pins.push_back(control("Enhanced"));
        e.pins.push_back(audioOut("L out"));
        e.pins.push_back(audioOut("R out"));
        list.push_back(std::move(e));
    }
    {  // 5
        Entry e{"BKW Korvel2Plus Legacy FX Gate", "Korvel2+ Legacy FX Gate"};
        addNumbered(e.pins, audioIn, "Original wet ", 0, 3);
        e.pins.push_back(control("Enhanced"));
        addNumbered(e.pins, audioOut, "Wet out ", 0, 3);
        list.push_back(std::move(e));
    }
    {  // 6
        Entry e{"BKW Korvel2Plus Micro Filters", "Korvel2+ Analog micro filters"};
        for (const char* n : {"Original L", "Original R", "Raw L", "Raw R", "LP1 cutoff", "LP1 resonance", "LP2 cutoff",
                              "LP2 resonance", "HP cutoff", "HP resonance"})
            e.pins.push_back(audioIn(n));
        e.pins.push_back(control("Enhanced"));
        e.pins.push_back(voiceActive());
        e.pins.push_back(audioOut("L out"));
        e.pins.push_back(audioOut("R out"));
        e.pins.push_back(control("Preset reset", "int"));
        list.push_back(std::move(e));
    }
    {  // 7
        Entry e{"BKW Korvel2Plus Modern FX", "Korvel2+ Modern FX"};
        e.extra = {{"polyphonicAggregator", "true"}};
        e.ownerCode = 2;
        for (const char* n : {"Original L", "Original R", "Dry L", "Dry R"}) {
            Pin p = audioIn(n);
            p.linearInput = true;
            e.pins.push_back(p);
        }
        e.pins.push_back(control("Enhanced"));
        e.pins.push_back(tempo(true));
        e.pins.push_back(audioOut("L out"));
        e.pins.push_back(audioOut("R out"));
        e.pins.push_back(audioIn("Chorus motion"));
        e.pins.push_back(audioIn("Dimension motion"));
        e.pinsAfterParameters.push_back(control("Preset reset", "int"));
        list.push_back(std::move(e));
    }
    {  // 8
        Entry e{"BKW Korvel2Plus LFO Tuning", "Korvel2+ LFO Tuning"};
        e.ownerCode = 4;
        e.pins.push_back(audioIn("Original rate"));
        e.pins.push_back(audioIn("Voice pitch"));
        e.pins.push_back(control("Enhanced"));
        e.pins.push_back(audioOut("Rate out"));
        e.pins.push_back(audioOut("Phase out"));
        e.pins.push_back(control("Source ID", "int"));
        e.pins.push_back(tempo(false));
        list.push_back(std::move(e));
    }
    {  // 9
        Entry e{"BKW Korvel2Plus Glide", "Korvel2+ Analog portamento"};
        e.ownerCode = 5;
        e.pins.push_back(audioIn("Original pitch"));
        e.pins.push_back(audioIn("Gate"));
        e.pins.push_back(voiceActive());
        e.pins.push_back(control("Enhanced"));
        e.pins.push_back(audioOut("Pitch out"));
        e.pins.push_back(control("Preset reset", "int"));
        list.push_back(std::move(e));
    }
    {  // 10
        Entry e{"BKW Korvel2Plus Preset Transition", "Korvel2+ Preset Transition"};
        e.ownParameters.push_back({{"id", "0"}, {"name", "Preset reset"}, {"datatype", "int"}, {"default", "0"},
                                   {"private", "true"}, {"persistant", "false"}, {"ignorePatchChange", "true"}});
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "MIDI"}, {"datatype", "midi"}}));
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "MIDI out"}, {"datatype", "midi"}, {"direction", "out"}}));
        e.pins.push_back(verbatim({{"parameterId", "0"}, {"private", "true"}, {kIdSlot, ""}, {"name", "Reset"}, {"datatype", "int"}}));
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "Reset out"}, {"datatype", "int"}, {"direction", "out"}}));
        list.push_back(std::move(e));
    }
    {  // 11
        Entry e{"BKW Korvel2Plus Legacy Ladder", "Korvel2+ Legacy ladder / stable", "Filters/VA"};
        e.pins.push_back(verbatim({{"name", "Signal"}, {"datatype", "float"}, {"rate", "audio"}, {kIdSlot, ""}}));
        e.pins.push_back(verbatim({{"name", "Pitch"}, {"datatype", "float"}, {"rate", "audio"}, {"default", "0.5"}, {kIdSlot, ""}}));
        e.pins.push_back(verbatim({{"name", "Resonance"}, {"datatype", "float"}, {"rate", "audio"}, {"default", "0.5"}, {kIdSlot, ""}}));
        e.pins.push_back(verbatim({{"name", "Saturation"}, {"datatype", "float"}, {"private", "true"}, {kIdSlot, ""}}));
        e.pins.push_back(verbatim({{"name", "Mode"}, {"datatype", "enum"}, {"metadata", "Low Pass"}, {kIdSlot, ""}}));
        e.pins.push_back(verbatim({{"name", "Saturator"}, {"datatype", "bool"}, {"private", "true"}, {kIdSlot, ""}}));
        e.pins.push_back(verbatim({{"name", "Output"}, {"datatype", "float"}, {"rate", "audio"}, {"direction", "out"}, {kIdSlot, ""}}));
        e.pins.push_back(voiceActive());
        e.pins.push_back(control("Preset reset", "int"));
        e.pins.push_back(control("Enhanced"));
        Pin branch = control("Micro-filter branch", "bool");
        branch.defaultValue = "false";
        e.pins.push_back(branch);
        list.push_back(std::move(e));
    }
    {  // 12: the panel's parameters and GUI pins are written by panelManifestSections().
        Entry e{"BKW Korvel2Plus Panel", "Korvel2+ Panel"};
        e.extra = {{"graphicsApi", "GmpiGui"}, {"flags", "384"}, {"polyphonicAggregator", "true"}, {"voiceMonitorIgnore", "true"}};
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "MIDI input"}, {"datatype", "midi"}}));
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "MIDI event"}, {"datatype", "int"}, {"direction", "out"}, {"parameterId", "2"}, {"private", "true"}}));
        e.pins.push_back(verbatim({{"linearInput", "true"}, {kIdSlot, ""}, {"name", "Final L"}, {"datatype", "float"}, {"rate", "audio"}}));
        e.pins.push_back(verbatim({{"linearInput", "true"}, {kIdSlot, ""}, {"name", "Final R"}, {"datatype", "float"}, {"rate", "audio"}}));
        e.pins.push_back(verbatim({{"parameterId", "8"}, {kIdSlot, ""}, {"name", "VU left"}, {"datatype", "float"}, {"direction", "out"}}));
        e.pins.push_back(verbatim({{"parameterId", "9"}, {kIdSlot, ""}, {"name", "VU right"}, {"datatype", "float"}, {"direction", "out"}}));
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "Circuit fault"}, {"datatype", "int"}}));
        e.pins.push_back(verbatim({{"parameterId", "10"}, {kIdSlot, ""}, {"name", "Circuit fault published"}, {"datatype", "int"}, {"direction", "out"}}));
        e.pins.push_back(verbatim({{kIdSlot, ""}, {"name", "Preset committed"}, {"datatype", "int"}}));
        e.pins.push_back(verbatim({{"parameterId", "11"}, {kIdSlot, ""}, {"name", "Preset committed published"}, {"datatype", "int"}, {"direction", "out"}}));
        list.push_back(std::move(e));
    }
    {  // 13
        Entry e{"BKW Korvel2Plus Output", "Korvel2+ Output"};
        e.extra = {{"flags", "256"}};
        for (const char* n : {"Left", "Right"})
            e.pins.push_back(verbatim({{"name", n}, {"datatype", "float"}, {"rate", "audio"}, {"linearInput", "true"}, {kIdSlot, ""}}));
        for (const char* n : {"Enhanced", "Warmth", "Width", "Trim"})
            e.pins.push_back(verbatim({{"name", n}, {"datatype", "float"}, {kIdSlot, ""}}));
        for (const char* n : {"Left out", "Right out"})
            e.pins.push_back(verbatim({{"name", n}, {"datatype", "float"}, {"rate", "audio"}, {"direction", "out"}, {kIdSlot, ""}}));
        e.pins.push_back(control("Preset reset", "int"));
        Pin fault = control("Circuit fault", "int");
        fault.out = true;
        e.pins.push_back(fault);
        list.push_back(std::move(e));
    }
    return list;
}

std::string build() {
    XmlText x;
    x.open(0, "PluginList", {});
    for (const Entry& e : entries()) {
        Attributes head = {{"id", e.id}, {"name", e.name}, {"category", e.category}};
        head.insert(head.end(), e.extra.begin(), e.extra.end());
        x.open(1, "Plugin", head);

        std::vector<int> parameters;
        if (e.ownerCode >= 0)
            for (int id = 0; id < kParameterCount; ++id)
                if (parameterTable[static_cast<size_t>(id)].owner == e.ownerCode) parameters.push_back(id);
        const PanelManifestSections panel = e.id == "BKW Korvel2Plus Panel" ? panelManifestSections() : PanelManifestSections{};

        if (!parameters.empty() || !e.ownParameters.empty() || !panel.parameters.empty()) {
            x.open(2, "Parameters", {});
            for (int id : parameters)
                x.empty(3, "Parameter", {{"id", std::to_string(id)}, {"name", std::string(parameterTable[static_cast<size_t>(id)].name)},
                                         {"datatype", "float"}, {"default", shortestDecimal(parameterTable[static_cast<size_t>(id)].defaultValue)}});
            for (const Attributes& a : e.ownParameters) x.empty(3, "Parameter", a);
            for (const Attributes& a : panel.parameters) x.empty(3, "Parameter", a);
            x.close(2, "Parameters");
        }
        if (!panel.guiPins.empty()) {
            x.open(2, "GUI", {});
            for (const Attributes& a : panel.guiPins) x.empty(3, "Pin", a);
            x.close(2, "GUI");
        }
        x.open(2, "Audio", {});
        int pinId = 0;
        for (const Pin& p : e.pins) x.empty(3, "Pin", pinAttributes(p, pinId++));
        for (int id : parameters)
            x.empty(3, "Pin", {{"parameterId", std::to_string(id)}, {"private", "true"}, {"id", std::to_string(pinId++)},
                               {"name", std::string(parameterTable[static_cast<size_t>(id)].name)}, {"datatype", "float"}});
        for (const Pin& p : e.pinsAfterParameters) x.empty(3, "Pin", pinAttributes(p, pinId++));
        x.close(2, "Audio");
        x.close(1, "Plugin");
    }
    x.close(0, "PluginList");
    return x.take();
}

[[maybe_unused]] const int32_t manifestRegistration =
    gmpi::registerResource("GMPXML", 1, [] { return std::string_view(moduleManifest()); });

}  // namespace

const std::string& moduleManifest() {
    static const std::string text = build();
    return text;
}

}  // namespace kv25
