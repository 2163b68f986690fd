// Parses the module manifest with tinyxml2.
#include "kvhost/Manifest.h"

#include <charconv>
#include <cstring>

#include <tinyxml2.h>

namespace kvhost {
namespace {

// Turns the module manifest's XML into PluginDecl records, strict about numeric ids and lenient
// about the rest. Manifest::parse walks the Plugin elements under PluginList, fills the parameters
// itself and hands the Audio and GUI sections to readPins, since both list pins in the same form.
// One bad id anywhere discards the whole result, so a caller gets a complete manifest or none. The
// lookups afterwards scan linearly and return pointers into the parsed records, which stay valid
// as long as those records do.
std::string attr(const tinyxml2::XMLElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Compares the exact text, so "True", "1" and a missing attribute all count as false.
bool isTrue(const tinyxml2::XMLElement* e, const char* name) { return attr(e, name) == "true"; }

// Accepts a number that fills the whole text: "12" and "-3" parse, while "12a", " 12", "+12", an
// empty text or a value too large for int give nullopt.
std::optional<int> parseInt(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
    return value;
}

// Appends to pins as it goes, so after a failure the vector still holds the pins read before the
// bad one; parse then drops the whole plugin.
bool readPins(const tinyxml2::XMLElement* section, std::vector<PinDecl>& pins, std::string* error) {
    for (auto* p = section->FirstChildElement("Pin"); p != nullptr; p = p->NextSiblingElement("Pin")) {
        PinDecl pin;
        const auto id = parseInt(attr(p, "id"));
        if (!id) {
            if (error) *error = "A manifest pin has no valid id.";
            return false;
        }
        pin.id = *id;
        pin.name = attr(p, "name");
        pin.datatype = attr(p, "datatype");
        // A missing or unknown rate leaves an event-rate pin, and a missing or unknown direction
        // leaves an input.
        pin.audioRate = attr(p, "rate") == "audio";
        pin.out = attr(p, "direction") == "out";
        pin.isPrivate = isTrue(p, "private");
        pin.isPolyphonic = isTrue(p, "isPolyphonic");
        pin.linearInput = isTrue(p, "linearInput");
        // Asks for the raw attribute rather than attr(), because absent and empty differ here:
        // without the attribute the pin keeps its declared default, while an empty one is an
        // error.
        if (const char* pid = p->Attribute("parameterId")) {
            const auto v = parseInt(pid);
            if (!v) {
                if (error) *error = "A manifest pin names an invalid parameter id.";
                return false;
            }
            pin.parameterId = *v;
        }
        pin.hostConnect = attr(p, "hostConnect");
        pin.defaultValue = attr(p, "default");
        pin.metadata = attr(p, "metadata");
        pins.push_back(std::move(pin));
    }
    return true;
}

}  // namespace

// If two pins share an id the first one wins; nullptr means no such pin.
const PinDecl* PluginDecl::audioPin(int pinId) const {
    for (const auto& p : audioPins)
        if (p.id == pinId) return &p;
    return nullptr;
}

const ParameterDecl* PluginDecl::parameter(int parameterId) const {
    for (const auto& p : parameters)
        if (p.id == parameterId) return &p;
    return nullptr;
}

std::optional<Manifest> Manifest::parse(std::string_view xml, std::string* error) {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
        if (error) *error = "The module manifest is not well-formed XML.";
        return std::nullopt;
    }
    const auto* root = doc.FirstChildElement("PluginList");
    if (root == nullptr) {
        if (error) *error = "The module manifest has no PluginList.";
        return std::nullopt;
    }
    Manifest m;
    for (auto* e = root->FirstChildElement("Plugin"); e != nullptr; e = e->NextSiblingElement("Plugin")) {
        PluginDecl plugin;
        plugin.id = attr(e, "id");
        plugin.name = attr(e, "name");
        plugin.category = attr(e, "category");
        // Each section is optional, and a plugin without it simply keeps an empty list.
        if (auto* params = e->FirstChildElement("Parameters")) {
            for (auto* p = params->FirstChildElement("Parameter"); p != nullptr;
                 p = p->NextSiblingElement("Parameter")) {
                ParameterDecl d;
                const auto id = parseInt(attr(p, "id"));
                if (!id) {
                    if (error) *error = "A manifest parameter has no valid id.";
                    return std::nullopt;
                }
                d.id = *id;
                d.name = attr(p, "name");
                d.datatype = attr(p, "datatype");
                d.defaultValue = attr(p, "default");
                plugin.parameters.push_back(std::move(d));
            }
        }
        // A missing Audio element skips readPins; a failing one has already set the error text.
        if (auto* audio = e->FirstChildElement("Audio"); audio && !readPins(audio, plugin.audioPins, error))
            return std::nullopt;
        if (auto* gui = e->FirstChildElement("GUI"); gui && !readPins(gui, plugin.guiPins, error))
            return std::nullopt;
        m.plugins_.push_back(std::move(plugin));
    }
    return m;
}

const PluginDecl* Manifest::find(std::string_view id) const {
    for (const auto& p : plugins_)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace kvhost
