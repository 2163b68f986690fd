// The panel entry of the library's manifest against the panel's pin table: counts, names, ids, defaults, the overrides
// and attribute orders.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <set>
#include <string>

#include "kvhost/Host.h"
#include "parameters/ModulePins.h"
#include "parameters/PanelPins.h"
#include "panel/Korvel2Panel.h"
#include "presets/ParameterCatalogue.h"

namespace {

using kv25::panelPin;
using kv25::PanelPinKind;
using kv25::PanelPinSpec;

// Fills the caller's document from the manifest text and returns the element with the panel's id,
// or null when the text does not parse or no plugin carries that id. The returned pointer belongs
// to doc, so it is good only as long as doc lives and is not parsed again.
const tinyxml2::XMLElement* panelEntry(tinyxml2::XMLDocument& doc) {
    // Static, so the first call opens the library and later tests reuse it; only the parsing is
    // repeated for each test.
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    const std::string_view text = lib->manifestText();
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    for (auto* p = doc.FirstChildElement("PluginList")->FirstChildElement("Plugin"); p; p = p->NextSiblingElement("Plugin"))
        if (std::string(p->Attribute("id")) == "BKW Korvel2Plus Panel") return p;
    return nullptr;
}

// Collects the direct children called name from the first section element, in document order. The
// parameter order check below depends on that order being kept.
std::vector<const tinyxml2::XMLElement*> children(const tinyxml2::XMLElement* parent, const char* section, const char* name) {
    std::vector<const tinyxml2::XMLElement*> v;
    for (auto* e = parent->FirstChildElement(section)->FirstChildElement(name); e; e = e->NextSiblingElement(name)) v.push_back(e);
    return v;
}

// Joins the names with single spaces in the order they are written in the element, so comparing
// the result catches a moved attribute as well as a missing or extra one.
std::string attributeNames(const tinyxml2::XMLElement* e) {
    std::string s;
    for (auto* a = e->FirstAttribute(); a; a = a->Next()) s += std::string(s.empty() ? "" : " ") + a->Name();
    return s;
}

// Returns the first element with this id, or null. An element without a readable id counts as
// -100, so a lookup of 0 or -1 cannot hit it by accident.
const tinyxml2::XMLElement* byId(const std::vector<const tinyxml2::XMLElement*>& list, int id) {
    for (auto* e : list)
        if (e->IntAttribute("id", -100) == id) return e;
    return nullptr;
}

// A run's pins add the catalogue number of their row or their place in the run.
std::string pinName(const PanelPinSpec& row, int32_t k) {
    if (row.names == kv25::PanelRunNames::single) return std::string(row.name);
    // For catalogue runs k is a row index, not the printed number: the last row, kParameterCount -
    // 1, gives "Value 626". Other runs print k itself, starting at 0.
    return std::string(row.name) + " " +
           std::to_string(row.names == kv25::PanelRunNames::catalogueNumber ? ParameterCatalogue[k].number : k);
}

// The panel's entry, its parameters and its GUI pins, as the library's manifest holds them.
class PanelManifest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first, and the assertion with it: children() dereferences the panel, and a
        // fatal failure here also keeps the test body from running.
        panel = panelEntry(doc);
        ASSERT_NE(panel, nullptr);
        parameters = children(panel, "Parameters", "Parameter");
        gui = children(panel, "GUI", "Pin");
    }
    // Owns every element that panel, parameters and gui point to; each test gets its own fixture
    // and so its own parse.
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* panel = nullptr;
    std::vector<const tinyxml2::XMLElement*> parameters, gui;
};

TEST_F(PanelManifest, CountsAndEveryGuiPinIndexOnce) {
    EXPECT_EQ(attributeNames(panel), "id name category graphicsApi flags polyphonicAggregator voiceMonitorIgnore");
    EXPECT_EQ(parameters.size(), 840u);
    EXPECT_EQ(gui.size(), 867u);
    EXPECT_EQ(gui.size(), static_cast<size_t>(kv25::kPanelGuiPinCount));
    EXPECT_EQ(children(panel, "Audio", "Pin").size(), std::size(kv25::panelPins));
    std::set<int> seen;
    // The second member of insert's result is false for a repeated id. With 867 distinct ids, a
    // lowest of 0 and a highest of 866, no index can be missing. A pin without an id would read as
    // -1 and break the lower bound.
    for (auto* g : gui) EXPECT_TRUE(seen.insert(g->IntAttribute("id", -1)).second);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kv25::kPanelGuiPinCount - 1);
    std::set<int> ids;
    for (auto* p : parameters) {
        ids.insert(p->IntAttribute("id"));
        EXPECT_STREQ(p->Attribute("private"), "true");
        EXPECT_STREQ(p->Attribute("ignorePatchChange"), "true");
    }
    for (int absent : {3, 4, 5, 13, 14, 15}) EXPECT_FALSE(ids.count(absent)) << absent;
    // Every GUI pin with a parameter names one of the entry, and the parameters stand in the order of their pins.
    size_t next = 0;
    // Walks the pins and the parameters in step: next moves on only for pins that name a
    // parameter, so the nth such pin must name the nth parameter.
    for (auto* g : gui) {
        if (g->Attribute("parameterId") == nullptr) continue;
        EXPECT_TRUE(ids.count(g->IntAttribute("parameterId"))) << g->IntAttribute("id");
        ASSERT_LT(next, parameters.size());
        EXPECT_EQ(parameters[next++]->IntAttribute("id"), g->IntAttribute("parameterId")) << g->IntAttribute("id");
    }
    // No parameter may be left over, so 840 of the 867 pins carry one and the other 27 do not.
    EXPECT_EQ(next, parameters.size());
}

// Each pin of the table is the manifest's GUI pin of its index, with its name, type and what stands behind it; each
// parameter behind one is the manifest's parameter of its logical id.
TEST_F(PanelManifest, EveryPinOfTheTableIsTheManifestsPin) {
    for (const PanelPinSpec& row : kv25::panelGuiPins)
        for (int32_t k = 0; k < row.count; ++k) {
            const std::string name = pinName(row, k);
            const auto* g = byId(gui, row.pin(k));
            ASSERT_NE(g, nullptr) << name;
            EXPECT_EQ(g->Attribute("name"), name);
            EXPECT_EQ(g->Attribute("datatype"), row.datatype) << name;
            // A missing attribute reads as -1, so a row without a parameter also proves that its
            // pin has no parameterId.
            EXPECT_EQ(g->IntAttribute("parameterId", -1), row.hasParameter() ? row.logical(k) : -1) << name;
            EXPECT_EQ(g->Attribute("hostConnect") != nullptr, row.kind == PanelPinKind::hostState) << name;
            EXPECT_EQ(g->Attribute("isFilename") != nullptr, row.kind == PanelPinKind::fileName) << name;
            if (!row.hasParameter()) {
                // A row without a parameter still yields a logical id, and no parameter of the
                // manifest may occupy it.
                EXPECT_EQ(byId(parameters, row.logical(k)), nullptr) << name;
                continue;
            }
            const auto* p = byId(parameters, row.logical(k));
            ASSERT_NE(p, nullptr) << name;
            EXPECT_EQ(p->Attribute("name"), name);
            EXPECT_EQ(p->Attribute("datatype"), row.datatype) << name;
            // The attribute is written only on rows that are not stored; its absence means the
            // value persists. The spelling is the one the manifest uses.
            EXPECT_EQ(p->Attribute("persistant") == nullptr, row.stored) << name;
            EXPECT_EQ(p->Attribute("default") != nullptr, row.kind == PanelPinKind::value) << name;
        }
    // The audio part's parameter pins name the panel's parameters.
    for (auto* a : children(panel, "Audio", "Pin"))
        if (a->Attribute("parameterId") != nullptr) EXPECT_NE(byId(parameters, a->IntAttribute("parameterId")), nullptr);
}

TEST_F(PanelManifest, ValueDefaultsAndTheOverrides) {
    // Takes a catalogue number, as printed in the name, and turns it into a row index first,
    // because logical() counts within the run.
    const auto value = [](int32_t number) { return panelPin("Value").logical(findCatalogueRow(number)); };
    const auto assignment = [](int32_t number) { return panelPin("Assignment").logical(findCatalogueRow(number)); };
    struct Case {
        int32_t id;
        const char* name;
        const char* def;
    };
    const Case cases[] = {
        {value(1), "Value 1", "10.0"},          {value(17), "Value 17", "0.16359"},
        {value(32), "Value 32", "10.0"},        {value(165), "Value 165", "-3e-06"},
        {value(400), "Value 400", "-0.0999937"}, {value(503), "Value 503", "-3"},
        {value(500), "Value 500", "1"},         {value(624), "Value 624", "0"},
        {value(626), "Value 626", "0"},         {assignment(1), "Assignment 1", "-1"},
        {assignment(626), "Assignment 626", "-1"}, {panelPin("UI page").logical(), "UI page", "0"},
        {panelPin("Preset commit token").logical(), "Preset commit token", "0"},
    };
    for (const Case& c : cases) {
        const auto* p = byId(parameters, c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_STREQ(p->Attribute("name"), c.name);
        // Compares the text and not the number, so "10" would fail where "10.0" is expected.
        EXPECT_STREQ(p->Attribute("default"), c.def) << c.name;
    }
    // Legacy rows always carry a point or an exponent; plus rows never gain one.
    for (int i = 0; i < kParameterCount; ++i) {
        // Here i already is a row index, so it goes to logical() without findCatalogueRow.
        const std::string d = byId(parameters, panelPin("Value").logical(i))->Attribute("default");
        // Numbers below 500 are the legacy rows: "10.0" and "-3e-06" pass, a bare "10" would not.
        if (ParameterCatalogue[i].number < 500) {
            EXPECT_NE(d.find_first_of(".e"), std::string::npos) << d;
        } else {
            // Only a trailing ".0" is refused, so a fraction such as "0.5" is still allowed. The
            // size test comes first because size() - 2 would wrap around for a one-character
            // default such as "0".
            EXPECT_FALSE(d.size() >= 2 && d.compare(d.size() - 2, 2, ".0") == 0) << d;
        }
    }
    const auto* last = byId(gui, panelPin("Value").pin(kParameterCount - 1));
    EXPECT_STREQ(last->Attribute("name"), "Value 626");
    EXPECT_EQ(last->IntAttribute("parameterId"), value(626));
}

TEST_F(PanelManifest, AttributeOrders) {
    struct Orders {
        const PanelPinSpec& row;
        const char* parameter;  // none without a parameter
        const char* pin;
    };
    const char* const withParameter = "id name datatype parameterId private";
    // The position of persistant differs: Command has it before ignorePatchChange and has no
    // default, while Value has it last, after the default. Assignment and Favorite have a default
    // but no persistant.
    const Orders cases[] = {
        {panelPin("Command"), "id name datatype private persistant ignorePatchChange", withParameter},
        {panelPin("Value"), "id name datatype private ignorePatchChange default persistant", withParameter},
        {panelPin("VU left"), "id name datatype private ignorePatchChange default persistant", withParameter},
        {panelPin("Preset commit token"), "id name datatype private ignorePatchChange default persistant", withParameter},
        {panelPin("Assignment"), "id name datatype private ignorePatchChange default", withParameter},
        {panelPin("Favorite"), "id name datatype private ignorePatchChange default", withParameter},
        {panelPin("Program name"), nullptr, "id name datatype hostConnect private"},
        {panelPin("Page artwork"), nullptr, "id name datatype isFilename default"},
        {panelPin("Knob sprite"), nullptr, "id name datatype isFilename default"},
    };
    for (const Orders& c : cases) {
        // logical() and pin() without an argument stand for the row's first pin, so one element
        // represents a whole run.
        if (c.parameter) EXPECT_EQ(attributeNames(byId(parameters, c.row.logical())), c.parameter) << c.row.name;
        EXPECT_EQ(attributeNames(byId(gui, c.row.pin())), c.pin) << c.row.name;
    }
    EXPECT_STREQ(byId(gui, panelPin("Program name").pin())->Attribute("hostConnect"), "ProgramName");
    EXPECT_STREQ(byId(gui, panelPin("Modified").pin())->Attribute("hostConnect"), "Presets/ProgramModified");
    EXPECT_STREQ(byId(gui, panelPin("Favorite").pin())->Attribute("datatype"), "bool");
    EXPECT_STREQ(byId(gui, panelPin("VU left").pin())->Attribute("datatype"), "float");
    // EXPECT_STREQ treats null as equal only to null, so this passes only when the attribute is
    // absent.
    EXPECT_STREQ(byId(parameters, panelPin("Favorite").logical())->Attribute("persistant"), nullptr);  // the favourite flag persists
}

}  // namespace
