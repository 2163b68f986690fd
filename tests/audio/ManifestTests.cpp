// The module manifest: its text form, its counts, and agreement with what every registered module binds.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <tinyxml2.h>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

const kvhost::Manifest& manifest() { return modulesLibrary()->manifest(); }
// The view borrows its characters from the library object, so the tests rely on that object
// outliving the call.
std::string_view text() { return modulesLibrary()->manifestText(); }

TEST(Manifest, TextFormIsExact) {
    const std::string_view t = text();
    EXPECT_EQ(t.rfind("<?xml version='1.0' encoding='utf-8'?>\r\n<PluginList>\r\n  <Plugin ", 0), 0u);
    EXPECT_TRUE(t.ends_with("\r\n</PluginList>"));
    // Checks the pairing from both sides, since either check alone would let the other kind of
    // lone character pass. The bounds tests come first in each condition, so the first and last
    // characters are not compared with a neighbour outside the text.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') {
            ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (t[i] == '\r') {
            ASSERT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }
    // Lines as the host's manifest reader expects them, in their attribute orders.
    for (const char* line : {
             "\r\n  <Plugin id=\"BKW Korvel2Plus Modern FX\" name=\"Korvel2+ Modern FX\" category=\"Brackwater\" polyphonicAggregator=\"true\">\r\n",
             "\r\n      <Parameter id=\"60\" name=\"CHORUS RATE\" datatype=\"float\" default=\"0.35\" />\r\n",
             "\r\n      <Pin linearInput=\"true\" id=\"0\" name=\"Original L\" datatype=\"float\" rate=\"audio\" />\r\n",
             "\r\n      <Pin hostConnect=\"Time/BPM\" private=\"true\" default=\"120\" id=\"5\" name=\"Tempo\" datatype=\"float\" />\r\n",
             "\r\n      <Pin parameterId=\"52\" private=\"true\" id=\"10\" name=\"WARMIZER HEAT\" datatype=\"float\" />\r\n",
             "\r\n      <Pin id=\"39\" name=\"Preset reset\" datatype=\"int\" />\r\n",
             "\r\n      <Parameter id=\"0\" name=\"Preset reset\" datatype=\"int\" default=\"0\" private=\"true\" persistant=\"false\" ignorePatchChange=\"true\" />\r\n",
             "\r\n      <Pin parameterId=\"0\" private=\"true\" id=\"2\" name=\"Reset\" datatype=\"int\" />\r\n",
             "\r\n  <Plugin id=\"BKW Korvel2Plus Legacy Ladder\" name=\"Korvel2+ Legacy ladder / stable\" category=\"Filters/VA\">\r\n",
             "\r\n      <Pin name=\"Mode\" datatype=\"enum\" metadata=\"Low Pass\" id=\"4\" />\r\n",
             "\r\n      <Pin hostConnect=\"Voice/Active\" isPolyphonic=\"true\" private=\"true\" id=\"7\" name=\"Voice active\" datatype=\"float\" />\r\n",
             "\r\n      <Pin default=\"false\" id=\"10\" name=\"Micro-filter branch\" datatype=\"bool\" />\r\n",
             "\r\n      <Pin hostConnect=\"Voice/VirtualVoiceId\" isPolyphonic=\"true\" private=\"true\" id=\"26\" name=\"Voice ID\" datatype=\"int\" />\r\n",
             "\r\n      <Pin id=\"1\" name=\"MIDI event\" datatype=\"int\" direction=\"out\" parameterId=\"2\" private=\"true\" />\r\n",
             "\r\n  <Plugin id=\"BKW Korvel2Plus Output\" name=\"Korvel2+ Output\" category=\"Brackwater\" flags=\"256\">\r\n",
             "\r\n      <Pin name=\"Left\" datatype=\"float\" rate=\"audio\" linearInput=\"true\" id=\"0\" />\r\n",
             "\r\n      <Pin id=\"9\" name=\"Circuit fault\" datatype=\"int\" direction=\"out\" />\r\n",
         }) {
        // Each sample carries the line breaks on both sides, so a match covers the whole line
        // including its indentation and attribute order, not just a fragment of a longer line.
        EXPECT_NE(t.find(line), std::string_view::npos) << line;
    }
}

// The expected entries, one file each, written from the manifest's tables (see manifest/README.md).
constexpr const char* kExpectedEntries[] = {
    "01-analog-bank", "02-motion",      "03-analog-filter", "04-stereo-branch",     "05-legacy-fx-gate",
    "06-micro-filters", "07-modern-fx", "08-lfo-tuning",    "09-glide",             "10-preset-transition",
    "11-legacy-ladder", "12-panel",     "13-output"};

// Pairs a line with its origin, so that a mismatch in the long text can be reported by the entry
// and line that expected it.
struct ExpectedLine {
    std::string text;
    std::string where;  // file and line number
};

// Rebuilds the manifest in order: the declaration, the list's opening tag, the lines of the
// entries in the order of kExpectedEntries, then the closing tag. Reordering that array therefore
// changes the expected text.
std::vector<ExpectedLine> expectedManifestLines() {
    std::vector<ExpectedLine> lines = {{"<?xml version='1.0' encoding='utf-8'?>", "declaration"}, {"<PluginList>", "list"}};
    for (const char* entry : kExpectedEntries) {
        const std::string path = std::string(KV25_SOURCE_DIR) + "/tests/audio/manifest/" + entry + ".xml";
        // Binary mode keeps a carriage return visible on platforms that would otherwise translate
        // line ends, which the check in the loop below depends on.
        std::ifstream file(path, std::ios::binary);
        // An EXPECT is used because gtest's ASSERT macros need a function returning void. After a
        // failed open, getline stops at once and the entry adds no lines.
        EXPECT_TRUE(file) << "cannot read " << path;
        std::string line;
        // A line feed at the end of an entry does not produce an extra empty line, because getline
        // treats it as the end of the last line.
        for (int n = 1; std::getline(file, line); ++n) {
            EXPECT_FALSE(!line.empty() && line.back() == '\r') << path << ":" << n << " must end with a plain line feed";
            lines.push_back({line, std::string(entry) + ".xml:" + std::to_string(n)});
        }
    }
    lines.push_back({"</PluginList>", "list end"});
    return lines;
}

TEST(Manifest, WholeTextEqualsTheExpectedEntries) {
    const std::vector<ExpectedLine> expected = expectedManifestLines();
    std::vector<std::string_view> actual;
    const std::string_view t = text();
    // Splits at CR LF, and the last piece is whatever follows the final break. Two lines joined by
    // one break give two pieces; with another break at the end there would be a third, empty piece
    // and the count check would fail.
    for (size_t from = 0;;) {
        const size_t end = t.find("\r\n", from);
        actual.push_back(t.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        if (end == std::string_view::npos) break;
        from = end + 2;
    }
    // Comparing the shared length first reports the earliest differing line by its origin. A bare
    // count mismatch would not say where a line was added or lost.
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i)
        ASSERT_EQ(actual[i], expected[i].text) << "manifest line " << i + 1 << ", expected at " << expected[i].where;
    ASSERT_EQ(actual.size(), expected.size()) << "line counts differ after line " << common;

    // Joined exactly: CR LF between lines and no final line break.
    std::string joined;
    // The break goes in front of each line but the first, so n lines get n - 1 breaks.
    for (size_t i = 0; i < expected.size(); ++i) joined += (i ? "\r\n" : "") + expected[i].text;
    EXPECT_EQ(t, joined);
}

TEST(Manifest, EntriesParametersAndPinIds) {
    tinyxml2::XMLDocument doc;
    // The parse must succeed before the element chain below is followed, as it dereferences the
    // PluginList element directly. Counting with tinyxml2 gives a second opinion on the host's own
    // reading of the same text.
    ASSERT_EQ(doc.Parse(text().data(), text().size()), tinyxml2::XML_SUCCESS);
    int plugins = 0;
    for (auto* p = doc.FirstChildElement("PluginList")->FirstChildElement("Plugin"); p; p = p->NextSiblingElement("Plugin"))
        ++plugins;
    EXPECT_EQ(plugins, 13);

    const auto& list = manifest().plugins();
    ASSERT_EQ(list.size(), 13u);
    size_t parameters = 0;
    std::map<int, int> seen;  // parameter id -> entries naming it
    // Only these entries have their parameters compared with kv25::parameterTable. Parameter ids
    // elsewhere need not index that table, as with the preset transition's own parameter.
    const std::set<std::string> blockEntries = {"BKW Korvel2Plus Analog Bank", "BKW Korvel2Plus Motion",
                                                "BKW Korvel2Plus Analog Filter", "BKW Korvel2Plus Modern FX",
                                                "BKW Korvel2Plus LFO Tuning", "BKW Korvel2Plus Glide"};
    for (const auto& plugin : list) {
        // The panel may declare either nothing or its full set, and nothing in between. Its
        // parameters stay out of the total, so the sum further down is the same in both cases.
        if (plugin.id == "BKW Korvel2Plus Panel") {
            EXPECT_TRUE(plugin.parameters.empty() || plugin.parameters.size() == 840u);
            EXPECT_TRUE(plugin.guiPins.empty() || plugin.guiPins.size() == 867u);
        } else {
            parameters += plugin.parameters.size();
        }
        for (size_t i = 0; i < plugin.audioPins.size(); ++i)
            EXPECT_EQ(plugin.audioPins[i].id, static_cast<int>(i)) << plugin.id << ": pin ids run from 0 without gaps";
        if (!blockEntries.count(plugin.id)) continue;
        for (const auto& p : plugin.parameters) {
            ++seen[p.id];
            // The id indexes the default and name tables just below, so an id out of range has to
            // end the test here.
            ASSERT_TRUE(p.id >= 0 && p.id < kv25::kParameterCount);
            float value = 0.0f;
            std::from_chars(p.defaultValue.data(), p.defaultValue.data() + p.defaultValue.size(), value);
            // Comparing bytes instead of values makes the test strict to the last bit: a default
            // text that rounds to a neighbouring float fails, and so does 0 against -0, which
            // compare equal as floats.
            EXPECT_EQ(std::memcmp(&value, &kv25::parameterDefaults[static_cast<size_t>(p.id)], sizeof value), 0) << p.id;
            EXPECT_EQ(p.name, kv25::parameterTable[static_cast<size_t>(p.id)].name);
        }
        // Every parameter pin names a parameter of its own entry.
        for (const auto& pin : plugin.audioPins)
            if (pin.parameterId >= 0) {
                // A negative parameterId marks a pin that is not tied to a parameter, so only the
                // others are looked up.
                EXPECT_NE(plugin.parameter(pin.parameterId), nullptr) << plugin.id << " pin " << pin.id;
            }
    }
    // Audio pin counts of each entry, parameter pins included.
    const std::map<std::string, size_t> pinCounts = {
        {"BKW Korvel2Plus Analog Bank", 60}, {"BKW Korvel2Plus Motion", 48}, {"BKW Korvel2Plus Analog Filter", 21},
        {"BKW Korvel2Plus Stereo Branch", 10}, {"BKW Korvel2Plus Legacy FX Gate", 9}, {"BKW Korvel2Plus Micro Filters", 15},
        {"BKW Korvel2Plus Modern FX", 40}, {"BKW Korvel2Plus LFO Tuning", 41}, {"BKW Korvel2Plus Glide", 8},
        {"BKW Korvel2Plus Preset Transition", 4}, {"BKW Korvel2Plus Legacy Ladder", 11}, {"BKW Korvel2Plus Panel", 10},
        {"BKW Korvel2Plus Output", 10}};
    // The at() call throws for an id that has no row, so a new entry cannot slip through without a
    // pin count.
    for (const auto& plugin : list) EXPECT_EQ(plugin.audioPins.size(), pinCounts.at(plugin.id)) << plugin.id;
    EXPECT_EQ(parameters, 124u) << "123 parameter-block parameters and the preset transition's own";
    // The ids were checked to lie in 0 to kParameterCount - 1, so having that many distinct ids
    // means none is missing. The loop after it adds that no two entries claim the same one.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kv25::kParameterCount));
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << "parameter " << id;
}

gmpi::PinDatatype expectedDatatype(const std::string& manifestType) {
    if (manifestType == "float") return gmpi::PinDatatype::Float;
    if (manifestType == "bool") return gmpi::PinDatatype::Bool;
    if (manifestType == "midi") return gmpi::PinDatatype::Midi;
    if (manifestType == "string") return gmpi::PinDatatype::String;
    return gmpi::PinDatatype::Int;  // "int" and "enum"
}

// The hosted module, or nothing when the library declares it but cannot create it yet.
std::unique_ptr<kvhost::AudioModule> createIfBuilt(const std::string& id) {
    // Asks the factory directly first, because only its return code separates a module that is not
    // supported, which gives null without a failure, from one whose creation goes wrong, which
    // fails the test. The hosted module is then created separately.
    void* object = nullptr;
    const int32_t r = modulesLibrary()->createInstance(id, gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_IID_PLUGIN2, &object);
    if (r == gmpi::MP_NOSUPPORT) return nullptr;
    EXPECT_EQ(r, gmpi::MP_OK) << id;
    if (r != gmpi::MP_OK) return nullptr;
    // The probe object served only to get the return code, so its reference is dropped before the
    // hosted instance is made.
    static_cast<gmpi::IMpPlugin2*>(object)->release();
    auto module = createModule(id);
    EXPECT_NE(module, nullptr) << id;
    return module;
}

// Every registered module binds exactly the pins its entry declares, with the same kind.
TEST(Manifest, AgreesWithEveryRegisteredModule) {
    int checked = 0;
    for (const auto& plugin : manifest().plugins()) {
        auto module = createIfBuilt(plugin.id);
        if (!module) continue;  // not built yet
        const auto pins = module->registeredPins();
        // Equal counts are needed as well as the lookups below: the loop walks the registered pins
        // only and would not notice a declared pin that the module leaves out.
        ASSERT_EQ(pins.size(), plugin.audioPins.size()) << plugin.id;
        for (const auto& info : pins) {
            const kvhost::PinDecl* decl = plugin.audioPin(info.id);
            ASSERT_NE(decl, nullptr) << plugin.id << " registers pin " << info.id;
            EXPECT_EQ(info.audioRate != 0, decl->audioRate) << plugin.id << " pin " << info.id;
            EXPECT_EQ(info.direction == gmpi::PinDirection::Out, decl->out) << plugin.id << " pin " << info.id;
            EXPECT_EQ(info.datatype, expectedDatatype(decl->datatype)) << plugin.id << " pin " << info.id;
        }
        ++checked;
    }
    // Modules that cannot be created are skipped, so without this line the test would pass when
    // none had been compared.
    EXPECT_GE(checked, 1);
}

// One pin as the module pin tables derive it: the table's own pins, the owner's parameter pins, the pins after them.
struct DerivedPin {
    std::string name;
    std::string datatype;
    bool audio;
    bool out;
    int parameterId;
};

// Lists a module's pins in id order, so a pin's position is its expected id: first the fixed pins,
// then the parameter pins by rising parameter index, then the trailing ones. With 5 fixed pins and
// 3 parameters, the trailing pins would start at id 8.
std::vector<DerivedPin> pinsFromTable(const kv25::ModuleSpec& m) {
    std::vector<DerivedPin> pins;
    for (const kv25::PinSpec& p : m.pins)
        pins.push_back({std::string(p.name), std::string(p.datatype), p.audio, p.out, p.parameterId});
    // A non-negative pin id means the module owns parameter j. Such pins are derived as float
    // control inputs, whatever the parameter is.
    for (int j = 0; j < kv25::kParameterCount; ++j)
        if (kv25::parameterPinId(m, j) >= 0) pins.push_back({std::string(kv25::parameterTable[j].name), "float", false, false, j});
    for (const kv25::PinSpec& p : m.pinsAfterParameters)
        pins.push_back({std::string(p.name), std::string(p.datatype), p.audio, p.out, p.parameterId});
    return pins;
}

// The manifest's entries and every module's registered pins both come out of the one pin table.
TEST(Manifest, EveryModulesPinsDeriveFromItsTable) {
    // Entries and specs are paired by position, so the two lists must agree in length and in
    // order.
    ASSERT_EQ(manifest().plugins().size(), std::size(kv25::moduleSpecs));
    for (size_t e = 0; e < std::size(kv25::moduleSpecs); ++e) {
        const kv25::ModuleSpec& m = *kv25::moduleSpecs[e];
        const kvhost::PluginDecl& plugin = manifest().plugins()[e];
        EXPECT_EQ(plugin.id, m.id);
        EXPECT_EQ(plugin.name, m.name);
        const std::vector<DerivedPin> pins = pinsFromTable(m);
        ASSERT_EQ(plugin.audioPins.size(), pins.size()) << m.id;
        for (size_t i = 0; i < pins.size(); ++i) {
            const kvhost::PinDecl& d = plugin.audioPins[i];
            EXPECT_EQ(d.id, static_cast<int>(i)) << m.id;
            EXPECT_EQ(d.name, pins[i].name) << m.id << " pin " << i;
            EXPECT_EQ(d.datatype, pins[i].datatype) << m.id << " pin " << i;
            EXPECT_EQ(d.audioRate, pins[i].audio) << m.id << " pin " << i;
            EXPECT_EQ(d.out, pins[i].out) << m.id << " pin " << i;
            EXPECT_EQ(d.parameterId, pins[i].parameterId) << m.id << " pin " << i;
        }

        auto module = createIfBuilt(plugin.id);
        if (!module) continue;  // not built yet
        // Tracks which ids have been bound. A pin bound twice together with one left out would
        // keep the total right, and this is what tells the two apart.
        std::vector<bool> bound(pins.size(), false);
        for (const gmpi::PinInfo& info : module->registeredPins()) {
            // The id comes from the module and indexes both vectors below, so it is checked with
            // an ASSERT before use.
            ASSERT_TRUE(info.id >= 0 && info.id < static_cast<int>(pins.size())) << m.id << " registers pin " << info.id;
            const DerivedPin& p = pins[static_cast<size_t>(info.id)];
            EXPECT_FALSE(bound[static_cast<size_t>(info.id)]) << m.id << " binds pin " << info.id << " twice";
            bound[static_cast<size_t>(info.id)] = true;
            EXPECT_EQ(info.audioRate != 0, p.audio) << m.id << " pin " << p.name;
            EXPECT_EQ(info.direction == gmpi::PinDirection::Out, p.out) << m.id << " pin " << p.name;
            EXPECT_EQ(info.datatype, expectedDatatype(p.datatype)) << m.id << " pin " << p.name;
        }
        for (size_t i = 0; i < pins.size(); ++i) EXPECT_TRUE(bound[i]) << m.id << " leaves " << pins[i].name << " unbound";
    }
}

}  // namespace
