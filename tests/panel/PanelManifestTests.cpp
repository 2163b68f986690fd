// The panel entry of the library's manifest: counts, names, defaults, the overrides and attribute orders.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <set>
#include <string>

#include "kvhost/Host.h"
#include "presets/ParameterCatalogue.h"

namespace {

const tinyxml2::XMLElement* panelEntry(tinyxml2::XMLDocument& doc) {
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    const std::string_view text = lib->manifestText();
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    for (auto* p = doc.FirstChildElement("PluginList")->FirstChildElement("Plugin"); p; p = p->NextSiblingElement("Plugin"))
        if (std::string(p->Attribute("id")) == "BKW Korvel2Plus Panel") return p;
    return nullptr;
}

std::vector<const tinyxml2::XMLElement*> children(const tinyxml2::XMLElement* parent, const char* section, const char* name) {
    std::vector<const tinyxml2::XMLElement*> v;
    for (auto* e = parent->FirstChildElement(section)->FirstChildElement(name); e; e = e->NextSiblingElement(name)) v.push_back(e);
    return v;
}

std::string attributeNames(const tinyxml2::XMLElement* e) {
    std::string s;
    for (auto* a = e->FirstAttribute(); a; a = a->Next()) s += std::string(s.empty() ? "" : " ") + a->Name();
    return s;
}

const tinyxml2::XMLElement* byId(const std::vector<const tinyxml2::XMLElement*>& list, int id) {
    for (auto* e : list)
        if (e->IntAttribute("id", -100) == id) return e;
    return nullptr;
}

TEST(PanelManifest, CountsAndEveryGuiPinIndexOnce) {
    tinyxml2::XMLDocument doc;
    const auto* panel = panelEntry(doc);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(attributeNames(panel), "id name category graphicsApi flags polyphonicAggregator voiceMonitorIgnore");
    const auto parameters = children(panel, "Parameters", "Parameter");
    const auto gui = children(panel, "GUI", "Pin");
    EXPECT_EQ(parameters.size(), 840u);
    EXPECT_EQ(gui.size(), 867u);
    EXPECT_EQ(children(panel, "Audio", "Pin").size(), 10u);
    std::set<int> seen;
    for (auto* g : gui) EXPECT_TRUE(seen.insert(g->IntAttribute("id", -1)).second);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 866);
    // File order: 0, 1, 2, then value/assignment pairs, then 6 to 12.
    EXPECT_EQ(parameters[3]->IntAttribute("id"), 16);
    EXPECT_EQ(parameters[4]->IntAttribute("id"), 1024);
    EXPECT_EQ(parameters[833]->IntAttribute("id"), 6);
    EXPECT_EQ(parameters[839]->IntAttribute("id"), 12);
    std::set<int> ids;
    for (auto* p : parameters) {
        ids.insert(p->IntAttribute("id"));
        EXPECT_STREQ(p->Attribute("private"), "true");
        EXPECT_STREQ(p->Attribute("ignorePatchChange"), "true");
    }
    for (int absent : {3, 4, 5, 13, 14, 15}) EXPECT_FALSE(ids.count(absent)) << absent;
    // Every GUI pin with a parameter names one of the entry.
    for (auto* g : gui) {
        if (g->Attribute("parameterId") == nullptr) continue;
        EXPECT_TRUE(ids.count(g->IntAttribute("parameterId"))) << g->IntAttribute("id");
    }
}

TEST(PanelManifest, ValueDefaultsAndTheOverrides) {
    tinyxml2::XMLDocument doc;
    const auto* panel = panelEntry(doc);
    ASSERT_NE(panel, nullptr);
    const auto parameters = children(panel, "Parameters", "Parameter");
    const auto gui = children(panel, "GUI", "Pin");
    struct Case {
        int id;
        const char* name;
        const char* def;
    };
    const Case cases[] = {
        {16, "Value 1", "10.0"},        {23, "Value 17", "0.16359"},   {28, "Value 32", "10.0"},
        {102, "Value 165", "-3e-06"},   {278, "Value 400", "-0.0999937"}, {307, "Value 503", "-3"},
        {304, "Value 500", "1"},        {428, "Value 624", "0"},        {430, "Value 626", "0"},
        {1024, "Assignment 1", "-1"},   {1438, "Assignment 626", "-1"}, {6, "UI page", "0"},
        {12, "Preset commit token", "0"},
    };
    for (const Case& c : cases) {
        const auto* p = byId(parameters, c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_STREQ(p->Attribute("name"), c.name);
        EXPECT_STREQ(p->Attribute("default"), c.def) << c.name;
    }
    // Legacy rows always carry a point or an exponent; plus rows never gain one.
    for (int i = 0; i < kParameterCount; ++i) {
        const std::string d = byId(parameters, 16 + i)->Attribute("default");
        if (ParameterCatalogue[i].number < 500) {
            EXPECT_NE(d.find_first_of(".e"), std::string::npos) << d;
        } else {
            EXPECT_FALSE(d.size() >= 2 && d.compare(d.size() - 2, 2, ".0") == 0) << d;
        }
    }
    EXPECT_STREQ(byId(gui, 833)->Attribute("name"), "Value 626");
    EXPECT_EQ(byId(gui, 833)->IntAttribute("parameterId"), 430);
}

TEST(PanelManifest, AttributeOrders) {
    tinyxml2::XMLDocument doc;
    const auto* panel = panelEntry(doc);
    ASSERT_NE(panel, nullptr);
    const auto parameters = children(panel, "Parameters", "Parameter");
    const auto gui = children(panel, "GUI", "Pin");
    const std::pair<int, const char*> params[] = {
        {0, "id name datatype private persistant ignorePatchChange"},
        {16, "id name datatype private ignorePatchChange default persistant"},
        {8, "id name datatype private ignorePatchChange default persistant"},
        {1024, "id name datatype private ignorePatchChange default"},
        {7, "id name datatype private ignorePatchChange default"},
    };
    for (auto [id, order] : params) EXPECT_EQ(attributeNames(byId(parameters, id)), order) << id;
    const std::pair<int, const char*> pins[] = {
        {0, "id name datatype parameterId private"},  {3, "id name datatype hostConnect private"},
        {5, "id name datatype parameterId private"},  {835, "id name datatype isFilename default"},
        {859, "id name datatype isFilename default"}, {866, "id name datatype parameterId private"},
    };
    for (auto [id, order] : pins) EXPECT_EQ(attributeNames(byId(gui, id)), order) << id;
    EXPECT_STREQ(byId(gui, 4)->Attribute("hostConnect"), "Presets/ProgramModified");
    EXPECT_STREQ(byId(gui, 861)->Attribute("datatype"), "bool");
    EXPECT_STREQ(byId(gui, 862)->Attribute("datatype"), "float");
    EXPECT_STREQ(byId(parameters, 7)->Attribute("persistant"), nullptr);  // the favourite flag persists
}

}  // namespace
