// The panel entry's "Parameters" and "GUI" sections of the module manifest, generated from the catalogue.
#include <cstdio>
#include <cstring>
#include <string>

#include "manifest.h"
#include "presets/ParameterCatalogue.h"

namespace kv25 {
namespace {

// Value-parameter defaults that differ from the catalogue default, by catalogue number.
struct DefaultOverride {
    int32_t number;
    const char* text;
};
constexpr DefaultOverride kDefaultOverrides[] = {
    {32, "10.0"},        {38, "9.0"},         {55, "9.0"},      {71, "0.0374752"}, {93, "6.2"},
    {116, "0.720819"},   {126, "0.0"},        {165, "-3e-06"},  {200, "4.03846"},  {204, "5.46703"},
    {208, "0.0"},        {250, "4.7"},        {256, "1.73834"}, {299, "9.0"},      {301, "9.0"},
    {303, "9.0"},        {313, "0.0"},        {325, "6.3"},     {333, "7.29085"},  {337, "6.6"},
    {339, "1.1"},        {344, "4.0"},        {366, "5.44416"}, {368, "7.0"},      {372, "5.6"},
    {376, "8.69177"},    {399, "0.073842"},   {400, "-0.0999937"}, {401, "0.00650454"}, {404, "5.19471"},
    {405, "5.30471"},    {407, "5.50001"},    {503, "-3"},      {624, "0"},        {625, "0"},
};

// Six significant digits without trailing zeros; legacy rows (numbers below 500) always show a point.
std::string valueDefault(const CatalogueRow& row) {
    for (const DefaultOverride& o : kDefaultOverrides)
        if (o.number == row.number) return o.text;
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(row.defaultValue));
    std::string s = b;
    if (row.number < 500 && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Parameters 6 to 12, the panel's own state, in id order.
struct OwnParameter {
    int32_t id;
    const char* name;
    const char* datatype;
};
constexpr OwnParameter kOwnParameters[] = {
    {6, "UI page", "int"},        {7, "Favorite", "bool"},       {8, "VU left", "float"},
    {9, "VU right", "float"},     {10, "Circuit fault", "int"},  {11, "Preset commit acknowledgement", "int"},
    {12, "Preset commit token", "int"},
};
constexpr const char* kCommandNames[3] = {"Command", "Status", "MIDI event"};

std::string valueName(const CatalogueRow& row) { return "Value " + std::to_string(row.number); }
std::string assignmentName(const CatalogueRow& row) { return "Assignment " + std::to_string(row.number); }

}  // namespace

PanelManifestSections panelManifestSections() {
    PanelManifestSections s;
    auto& p = s.parameters;
    for (int id = 0; id < 3; ++id)
        p.push_back({{"id", std::to_string(id)}, {"name", kCommandNames[id]}, {"datatype", "int"}, {"private", "true"},
                     {"persistant", "false"}, {"ignorePatchChange", "true"}});
    for (int i = 0; i < kParameterCount; ++i) {
        const CatalogueRow& row = ParameterCatalogue[i];
        p.push_back({{"id", std::to_string(16 + i)}, {"name", valueName(row)}, {"datatype", "float"}, {"private", "true"},
                     {"ignorePatchChange", "true"}, {"default", valueDefault(row)}, {"persistant", "false"}});
        p.push_back({{"id", std::to_string(1024 + i)}, {"name", assignmentName(row)}, {"datatype", "int"}, {"private", "true"},
                     {"ignorePatchChange", "true"}, {"default", "-1"}});
    }
    for (const OwnParameter& o : kOwnParameters) {
        Attributes a = {{"id", std::to_string(o.id)}, {"name", o.name}, {"datatype", o.datatype}, {"private", "true"},
                        {"ignorePatchChange", "true"}, {"default", "0"}};
        if (o.id >= 8) a.push_back({"persistant", "false"});  // the levels, the fault and the tokens start afresh
        p.push_back(std::move(a));
    }

    auto& g = s.guiPins;
    for (int id = 0; id < 3; ++id)
        g.push_back({{"id", std::to_string(id)}, {"name", kCommandNames[id]}, {"datatype", "int"},
                     {"parameterId", std::to_string(id)}, {"private", "true"}});
    g.push_back({{"id", "3"}, {"name", "Program name"}, {"datatype", "string"}, {"hostConnect", "ProgramName"}, {"private", "true"}});
    g.push_back({{"id", "4"}, {"name", "Modified"}, {"datatype", "bool"}, {"hostConnect", "Presets/ProgramModified"}, {"private", "true"}});
    for (int i = 0; i < kParameterCount; ++i) {
        const CatalogueRow& row = ParameterCatalogue[i];
        g.push_back({{"id", std::to_string(5 + 2 * i)}, {"name", valueName(row)}, {"datatype", "float"},
                     {"parameterId", std::to_string(16 + i)}, {"private", "true"}});
        g.push_back({{"id", std::to_string(6 + 2 * i)}, {"name", assignmentName(row)}, {"datatype", "int"},
                     {"parameterId", std::to_string(1024 + i)}, {"private", "true"}});
    }
    for (int j = 0; j < 24; ++j)
        g.push_back({{"id", std::to_string(835 + j)}, {"name", "Page artwork " + std::to_string(j)}, {"datatype", "string"},
                     {"isFilename", "true"}, {"default", ""}});
    g.push_back({{"id", "859"}, {"name", "Knob sprite"}, {"datatype", "string"}, {"isFilename", "true"}, {"default", ""}});
    for (const OwnParameter& o : kOwnParameters)
        g.push_back({{"id", std::to_string(o.id + 854)}, {"name", o.name}, {"datatype", o.datatype},
                     {"parameterId", std::to_string(o.id)}, {"private", "true"}});
    return s;
}

}  // namespace kv25
