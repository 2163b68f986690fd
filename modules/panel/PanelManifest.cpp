// The panel entry's "Parameters" and "GUI" sections of the module manifest, generated from the panel's pin table
// and the catalogue.
#include <cstdio>
#include <cstring>
#include <string>

#include "manifest.h"
#include "parameters/PanelPins.h"
#include "presets/ParameterCatalogue.h"

namespace kv25 {
namespace {

// Value-parameter defaults that differ from the catalogue default, by catalogue number.
struct DefaultOverride {
    // The catalogue number, which is not the row's index in ParameterCatalogue.
    int32_t number;
    const char* text;
};
// The text goes into the manifest exactly as written, so "10.0" keeps its point and "-3" stays
// without one; valueDefault does not reformat it.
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
    // A default of 4 prints as "4" and becomes "4.0" in a legacy row, but stays "4" from number
    // 500 on. Text that already has a point or an exponent, such as "0.5" or "1e-05", is left
    // alone.
    if (row.number < 500 && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Builds the name of the k-th pin in a run. A run numbered by catalogue appends that row's number,
// so k must be a valid catalogue index there; a run numbered by place appends k itself, and a
// single pin keeps the bare name.
std::string pinName(const PanelPinSpec& p, int32_t k) {
    switch (p.names) {
        case PanelRunNames::catalogueNumber: return std::string(p.name) + " " + std::to_string(ParameterCatalogue[k].number);
        case PanelRunNames::place: return std::string(p.name) + " " + std::to_string(k);
        case PanelRunNames::single: break;
    }
    return std::string(p.name);
}

}  // namespace

PanelManifestSections panelManifestSections() {
    // Value pins use k as a catalogue index, so the pin table and the catalogue must agree on the
    // row count.
    static_assert(kPanelCatalogueRows == ::kParameterCount);
    // The file lists the GUI pins in index order and the parameters in the order of their pins.
    struct Place {
        const PanelPinSpec* row;
        int32_t k;
    };
    // Slots are filled by pin index, whatever the order of the table. The runs must cover each
    // index below kPanelGuiPinCount exactly once: a gap would leave a null row for the next loop
    // to dereference, and a duplicate would replace an earlier pin.
    std::vector<Place> places(static_cast<size_t>(kPanelGuiPinCount));
    for (const PanelPinSpec& p : panelGuiPins)
        for (int32_t k = 0; k < p.count; ++k) places[static_cast<size_t>(p.pin(k))] = {&p, k};

    PanelManifestSections s;
    for (const auto& [row, k] : places) {
        const PanelPinSpec& p = *row;
        const std::string name = pinName(p, k), datatype(p.datatype), pin = std::to_string(p.pin(k));
        const std::string parameter = std::to_string(p.logical(k));
        // Command and value pins break out to the shared entry at the end, which ties the pin to
        // its parameter. The other two kinds add their own pin entry and continue, because they
        // have no parameter.
        switch (p.kind) {
            case PanelPinKind::command:
                s.parameters.push_back({{"id", parameter}, {"name", name}, {"datatype", datatype}, {"private", "true"},
                                        {"persistant", "false"}, {"ignorePatchChange", "true"}});
                break;
            case PanelPinKind::value: {
                // The pin table's own default comes first, then the override list, then the
                // formatted catalogue value.
                const std::string def = p.defaultValue.empty() ? valueDefault(ParameterCatalogue[k]) : std::string(p.defaultValue);
                Attributes a = {{"id", parameter},  {"name", name}, {"datatype", datatype}, {"private", "true"},
                                {"ignorePatchChange", "true"}, {"default", def}};
                // The attribute is written only for values that are not stored; stored ones leave
                // it out. The spelling is part of the manifest format used for commands as well.
                if (!p.stored) a.push_back({"persistant", "false"});
                s.parameters.push_back(std::move(a));
                break;
            }
            case PanelPinKind::hostState:
                s.guiPins.push_back({{"id", pin}, {"name", name}, {"datatype", datatype}, {"hostConnect", std::string(p.hostConnect)},
                                     {"private", "true"}});
                continue;
            case PanelPinKind::fileName:
                s.guiPins.push_back({{"id", pin}, {"name", name}, {"datatype", datatype}, {"isFilename", "true"}, {"default", ""}});
                continue;
        }
        s.guiPins.push_back({{"id", pin}, {"name", name}, {"datatype", datatype}, {"parameterId", parameter}, {"private", "true"}});
    }
    return s;
}

}  // namespace kv25
