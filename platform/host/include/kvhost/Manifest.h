// The module manifest as the host reads it: plugins, parameters and pins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvhost {

struct PinDecl {
    int id = -1;
    std::string name;
    std::string datatype;  // "float", "int", "bool", "enum", "midi", "string"
    bool audioRate = false;
    bool out = false;
    bool isPrivate = false;
    bool isPolyphonic = false;
    bool linearInput = false;
    int parameterId = -1;
    std::string hostConnect;
    std::string defaultValue;
    std::string metadata;
};

struct ParameterDecl {
    int id = -1;
    std::string name;
    std::string datatype;
    std::string defaultValue;
};

struct PluginDecl {
    std::string id;
    std::string name;
    std::string category;
    std::vector<ParameterDecl> parameters;
    std::vector<PinDecl> audioPins;
    std::vector<PinDecl> guiPins;

    const PinDecl* audioPin(int id) const;
    const ParameterDecl* parameter(int id) const;
};

class Manifest {
public:
    // Answers nothing, with a sentence in error, when the text is not a manifest.
    static std::optional<Manifest> parse(std::string_view xml, std::string* error);
    const PluginDecl* find(std::string_view id) const;
    const std::vector<PluginDecl>& plugins() const { return plugins_; }

private:
    std::vector<PluginDecl> plugins_;
};

}  // namespace kvhost
