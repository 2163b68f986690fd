// Builds the module manifest text from the parameter table and each module's pin table,
// and carries it as the library's "GMPXML" 1 resource.
#include "manifest.h"

#include <charconv>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"
#include "gmpi/Factory.h"

namespace kv25 {
namespace {


// CRLF lines, two blanks per level, short empty elements with a blank before the slash.
class XmlText {
public:
    // Leaves the element open: the caller must call close with the same name and depth, as nothing
    // here tracks nesting.
    void open(int depth, std::string_view name, const Attributes& attrs) { line(depth, name, attrs, ">"); }
    void empty(int depth, std::string_view name, const Attributes& attrs) { line(depth, name, attrs, " />"); }
    void close(int depth, std::string_view name) {
        newline(depth);
        text_ += "</";
        text_ += name;
        text_ += ">";
    }
    // Moves the text out, so this is the last call on the object.
    std::string take() { return std::move(text_); }

private:
    // The break comes before each line, not after it, so the finished text ends directly on its
    // last tag. Depth 2 gives four blanks.
    void newline(int depth) {
        text_ += "\r\n";
        text_.append(static_cast<size_t>(depth) * 2, ' ');
    }
    // Keys and values are copied in unchanged, so they must already be valid inside a
    // double-quoted attribute.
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

// A pin's attributes in its written order; an attribute the pin does not have is left out.
Attributes pinAttributes(const PinSpec& p, int id) {
    Attributes a;
    std::string_view order = p.order.empty() ? kStandardPinOrder : p.order;
    // Takes one word per pass: "id name" yields "id", then "name", and the emptied rest ends the
    // loop. For the last word blank is npos, and substr then returns all that remains. A word that
    // matches no branch, including the empty one between two blanks, adds nothing.
    while (!order.empty()) {
        const size_t blank = order.find(' ');
        const std::string_view key = order.substr(0, blank);
        order = blank == std::string_view::npos ? std::string_view{} : order.substr(blank + 1);
        if (key == "linearInput") {
            if (p.linearInput) a.emplace_back(key, "true");
        } else if (key == "hostConnect") {
            if (!p.hostConnect.empty()) a.emplace_back(key, p.hostConnect);
        } else if (key == "isPolyphonic") {
            if (p.polyphonic) a.emplace_back(key, "true");
        } else if (key == "private") {
            if (p.isPrivate) a.emplace_back(key, "true");
        } else if (key == "default") {
            if (!p.defaultValue.empty()) a.emplace_back(key, p.defaultValue);
        } else if (key == "id") {
            // The number comes from the caller's running count, not from the pin table, so moving
            // a pin in the table changes its id.
            a.emplace_back(key, std::to_string(id));
        } else if (key == "name") {
            a.emplace_back(key, p.name);
        } else if (key == "datatype") {
            a.emplace_back(key, p.datatype);
        } else if (key == "rate") {
            if (p.audio) a.emplace_back(key, "audio");
        } else if (key == "direction") {
            if (p.out) a.emplace_back(key, "out");
        } else if (key == "parameterId") {
            // Zero is a valid parameter id; a negative one marks a pin without a parameter.
            if (p.parameterId >= 0) a.emplace_back(key, std::to_string(p.parameterId));
        } else if (key == "metadata") {
            if (!p.metadata.empty()) a.emplace_back(key, p.metadata);
        }
    }
    return a;
}

Attributes textAttributes(std::span<const TextAttribute> list) {
    Attributes a;
    for (const TextAttribute& t : list) a.emplace_back(t.key, t.value);
    return a;
}

// The shortest decimal text that reads back as the same float: "0.6", "0.35", "15".
std::string shortestDecimal(float v) {
    char buf[32];
    // Without a precision argument to_chars picks the shortest form, which may be scientific:
    // 100000 becomes "1e+05". It writes no terminator, so the length comes from r.ptr, and 32
    // characters are ample for a float.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string build() {
    XmlText x;
    x.open(0, "PluginList", {});
    for (const ModuleSpec* spec : moduleSpecs) {
        const ModuleSpec& e = *spec;
        Attributes head = {{"id", std::string(e.id)}, {"name", std::string(e.name)}, {"category", std::string(e.category)}};
        // The module's extra attributes follow the three fixed ones, in table order.
        for (const Attribute& a : textAttributes(e.extra)) head.push_back(a);
        x.open(1, "Plugin", head);

        // Ids of the table parameters this module has, in ascending order; a negative
        // parameterPinId means it lacks that one. The same list drives the Parameter elements and
        // their private pins, so the two stay in step.
        std::vector<int> parameters;
        for (int id = 0; id < kParameterCount; ++id)
            if (parameterPinId(e, id) >= 0) parameters.push_back(id);
        // The panel is recognised by address, so moduleSpecs must point at panelModule itself; a
        // copy would lose these sections.
        const PanelManifestSections panel = &e == &panelModule ? panelManifestSections() : PanelManifestSections{};

        // The section is left out when all three sources are empty, whereas Audio below is written
        // even without pins.
        if (!parameters.empty() || !e.ownParameter.empty() || !panel.parameters.empty()) {
            x.open(2, "Parameters", {});
            for (int id : parameters)
                x.empty(3, "Parameter", {{"id", std::to_string(id)}, {"name", std::string(parameterTable[static_cast<size_t>(id)].name)},
                                         {"datatype", "float"}, {"default", shortestDecimal(parameterTable[static_cast<size_t>(id)].defaultValue)}});
            if (!e.ownParameter.empty()) x.empty(3, "Parameter", textAttributes(e.ownParameter));
            for (const Attributes& a : panel.parameters) x.empty(3, "Parameter", a);
            x.close(2, "Parameters");
        }
        if (!panel.guiPins.empty()) {
            x.open(2, "GUI", {});
            for (const Attributes& a : panel.guiPins) x.empty(3, "Pin", a);
            x.close(2, "GUI");
        }
        x.open(2, "Audio", {});
        // Pin ids run on through three groups: the module's pins, its parameter pins, then the
        // pins after them. With 3 pins and 2 parameters, the first group gets 0 to 2 and the last
        // starts at 5.
        int pinId = 0;
        for (const PinSpec& p : e.pins) x.empty(3, "Pin", pinAttributes(p, pinId++));
        // These ids come from parameterPinId instead of the counter, so it must return exactly the
        // range the counter skips next, 3 and 4 in that example.
        for (int id : parameters)
            x.empty(3, "Pin", {{"parameterId", std::to_string(id)}, {"private", "true"}, {"id", std::to_string(parameterPinId(e, id))},
                               {"name", std::string(parameterTable[static_cast<size_t>(id)].name)}, {"datatype", "float"}});
        pinId += static_cast<int>(parameters.size());
        for (const PinSpec& p : e.pinsAfterParameters) x.empty(3, "Pin", pinAttributes(p, pinId++));
        x.close(2, "Audio");
        x.close(1, "Plugin");
    }
    x.close(0, "PluginList");
    return x.take();
}

// The variable exists for its initializer, which registers the resource during static
// initialization. The lambda puts off building the text until it is called, and its view stays
// valid because moduleManifest returns a static string.
[[maybe_unused]] const int32_t manifestRegistration =
    gmpi::registerResource("GMPXML", 1, [] { return std::string_view(moduleManifest()); });

}  // namespace

const std::string& moduleManifest() {
    // Built once, on the first call, with initialization guarded by the language against
    // concurrent callers. If build throws, the next call tries again.
    static const std::string text = build();
    return text;
}

}  // namespace kv25
