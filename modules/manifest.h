// The module manifest ("GMPXML" 1) that the host reads to learn the library's modules.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv25 {

using Attribute = std::pair<std::string_view, std::string>;
using Attributes = std::vector<Attribute>;

// The panel entry's "Parameters" and "GUI" elements, each element's attributes in written order.
struct PanelManifestSections {
    std::vector<Attributes> parameters;
    std::vector<Attributes> guiPins;
};
PanelManifestSections panelManifestSections();

// The whole manifest text, built once from the parameter table and the modules' pin lists.
const std::string& moduleManifest();

}  // namespace kv25
