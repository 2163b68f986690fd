// The sound state: decoding files into presets, encoding presets over their image, the voice setting.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <tinyxml2.h>

#include "PresetTestSupport.h"
#include "RoundTrip.h"
#include "presets/NumberText.h"
#include "presets/ParameterCatalogue.h"
#include "presets/SoundState.h"

using namespace presettest;

namespace {

using Edit = std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement*)>;

constexpr int32_t kEnhancedKey = 1802502000;
// The keys of this group are a base plus a distance from 504, so this one is 1802620014.
constexpr int32_t kPlayModeKey = 1802620000 + (518 - 504);
constexpr int32_t kGlideModeKey = 1802620000 + (585 - 504);
constexpr int32_t kVoicePoolKey = 1802620000 + (587 - 504);
constexpr int32_t kRequiredKey = 12219;  // number 1, "ON"
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives the first Param with this id in document order, or nullptr. With duplicates present, an
// edit through it therefore reaches the earliest one and leaves the others alone.
tinyxml2::XMLElement* findParam(tinyxml2::XMLElement* root, int32_t id) {
    for (auto* p = root->FirstChildElement("Param"); p != nullptr; p = p->NextSiblingElement("Param"))
        if (parseIntText(p->Attribute("id")) == id) return p;
    return nullptr;
}

// The INIT template's sound state, edited; in a file of the current instrument unless told otherwise.
std::vector<uint8_t> editedTemplate(const Edit& edit, std::string_view classId = kCurrentPresetClassId) {
    // The edit works on a parsed copy of the template text, so the shared schema stays untouched
    // between tests.
    tinyxml2::XMLDocument doc;
    const std::string text = templateText();
    doc.Parse(text.data(), text.size());
    edit(doc, doc.RootElement());
    // The compact mode adds no line breaks or indentation, so the file holds just what the edit
    // made.
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.Print(&printer);
    // CStrSize counts the terminating zero, which must not become part of the sound-state text.
    return fileWithText(std::string_view(printer.CStr(), size_t(printer.CStrSize() - 1)), classId);
}

// The id must be present, since the result of findParam is used unchecked. The closure keeps the
// val pointer and not a copy, so pass a string that outlives the edit, such as a literal.
Edit setVal(int32_t id, const char* val) {
    return [=](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) { findParam(root, id)->SetAttribute("val", val); };
}

// Removes the first Param with this id, which must exist at the time the edit runs.
Edit removeParam(int32_t id) {
    return [=](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) { root->DeleteChild(findParam(root, id)); };
}

// A null id or val leaves that attribute out altogether, which differs from an empty one. The
// element goes to the end of the root, so it comes after a template Param with the same id and
// findParam still returns the template's.
Edit addParam(const char* id, const char* val) {
    return [=](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        auto* p = doc.NewElement("Param");
        if (id != nullptr) p->SetAttribute("id", id);
        if (val != nullptr) p->SetAttribute("val", val);
        root->InsertEndChild(p);
    };
}

// Runs a before b on the same document, so b sees what a changed. Nested calls chain more than two
// edits.
Edit both(Edit a, Edit b) {
    return [=](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        a(doc, root);
        b(doc, root);
    };
}

// The sound-state document of file bytes, for looking at what encoding wrote.
struct Written {
    // text is declared before doc and root, so it is ready when the body parses it. root points
    // into doc and is valid as long as this object lives.
    explicit Written(const std::vector<uint8_t>& bytes) : text(soundStateText(parsePresetContainer(bytes))) {
        doc.Parse(text.data(), text.size());
        root = doc.RootElement();
    }
    std::string val(int32_t id) {
        const tinyxml2::XMLElement* p = findParam(root, id);
        return p != nullptr && p->Attribute("val") != nullptr ? p->Attribute("val") : "<none>";
    }
    // Counts duplicates too, which val() cannot show because it stops at the first match.
    int count(int32_t id) {
        int n = 0;
        for (auto* p = root->FirstChildElement("Param"); p != nullptr; p = p->NextSiblingElement("Param"))
            n += parseIntText(p->Attribute("id")) == id;
        return n;
    }
    std::string text;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = nullptr;
};

// Leaves the image unset, so encoding starts from the schema's template. That is why host-only
// Params turn up in the output although no value here names them.
Preset initPreset() {
    Preset p;
    p.name = "INIT";
    for (const CatalogueRow& r : ParameterCatalogue) p.values[int32_t(r.key)] = r.defaultValue;
    return p;
}

void expectSameValues(const std::map<int32_t, float>& a, const std::map<int32_t, float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        EXPECT_EQ(std::bit_cast<uint32_t>(ia->second), std::bit_cast<uint32_t>(ib->second)) << ia->first;
    }
}

// Gives "" when the bytes decode, so a table of cases can hold successes and failures side by
// side.
std::string decodeSentence(const std::vector<uint8_t>& bytes) {
    return sentenceOf([&] { decodePreset(schema(), bytes); });
}

TEST(SoundState, TemplateDecodesToTheInitSound) {
    const Preset p = decodePreset(schema(), schema().templateImage);
    EXPECT_EQ(p.name, "INIT");
    expectSameValues(p.values, initPreset().values);  // host-only ids give no values
    // A current file is kept byte for byte as the image. A file of the older instrument is not:
    // its image is the converted one.
    EXPECT_EQ(p.image, schema().templateImage);
}

TEST(SoundState, EncodingTheInitSoundFromTheTemplate) {
    const std::vector<uint8_t> bytes = encodePreset(schema(), initPreset());
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 40), kCurrentPresetClassId);
    Written w(bytes);
    EXPECT_EQ(w.val(kVoiceModeParamId), "11008");
    EXPECT_EQ(w.val(kVoiceCountParamId), "12");
    EXPECT_EQ(w.val(kSecondVoiceCountParamId), "12");
    EXPECT_EQ(w.val(401764461), "2");
    EXPECT_EQ(w.val(1424649802), "0");
    EXPECT_EQ(w.val(1892882711), "");
    EXPECT_EQ(w.val(0), "INIT");
    EXPECT_EQ(w.val(1802502001), "0.11999999731779099");  // WARMTH 0.12 in the exact form
    // The template says "Factory"; encoding marks what it writes as "User".
    EXPECT_STREQ(w.root->Attribute("category"), "User");
    // Indented layout: the root's start tag first, four-space children, the end tag and one line feed.
    EXPECT_EQ(w.text.rfind("<Preset pluginId=\"4B563235\" name=\"INIT\" category=\"User\">\n"
                           "    <Param id=\"0\" val=\"INIT\"/>\n    <Param id=\"12219\" val=\"10\"/>\n", 0), 0u);
    // These 13 characters are the end of the last child, a line feed, the end tag and one final
    // line feed.
    EXPECT_EQ(w.text.substr(w.text.size() - 13), "/>\n</Preset>\n");
    int params = 0;
    for (auto* p = w.root->FirstChildElement(); p != nullptr; p = p->NextSiblingElement()) ++params;
    EXPECT_EQ(params, 422);
}

TEST(SoundState, RoundTripIsBitExactAndEncodingIsStable) {
    // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> bits;
    Preset p;
    p.name = "Glass & \"Steel\" <Pad> \xC3\xA9";
    for (const CatalogueRow& r : ParameterCatalogue) {
        float v;
        // Random bits reach exponents and mantissas that hand-picked values would miss. Patterns
        // for infinity and NaN are drawn again, because encoding refuses non-finite values.
        do v = std::bit_cast<float>(bits(rng));
        while (!std::isfinite(v));
        p.values[int32_t(r.key)] = v;
    }
    // Negative zero and the smallest denormal are set by hand, since random bits would hardly
    // produce them. Both test that the text form keeps the sign and the last bit.
    p.values[int32_t(ParameterCatalogue[5].key)] = -0.0f;
    p.values[int32_t(ParameterCatalogue[6].key)] = std::numeric_limits<float>::denorm_min();

    const std::vector<uint8_t> once = encodePreset(schema(), p);
    const Preset back = decodePreset(schema(), once);
    EXPECT_EQ(back.name, p.name);
    expectSameValues(back.values, p.values);
    EXPECT_EQ(back.image, once);

    // back carries the first file as its image, so this encodes over its own output. Equal bytes
    // mean that saving a loaded preset again changes nothing.
    const std::vector<uint8_t> twice = encodePreset(schema(), back);
    EXPECT_EQ(twice, once);
}

TEST(SoundState, DecodedNameIsTrimmedAndEncodedTrimmed) {
    Preset p = initPreset();
    p.name = "  Warm Pad \t";
    const Preset back = decodePreset(schema(), encodePreset(schema(), p));
    EXPECT_EQ(back.name, "Warm Pad");
    // The name is stored twice, as the val of Param 0 and as the root's name attribute, and both
    // must hold the trimmed form.
    Written w(back.image);
    EXPECT_EQ(w.val(0), "Warm Pad");
    EXPECT_STREQ(w.root->Attribute("name"), "Warm Pad");
}

TEST(SoundState, NamesThatReadLikeNumbersStayNames) {
    // The name also goes into the val of Param 0, where "inf" or "nan" would read as a non-finite
    // number. The number check must pass over that slot, or such presets could be saved but not
    // loaded.
    for (const char* name : {"inf", "Infinity Pad", "NaN", "nan drums", "INF", "12", "-0"}) {
        Preset p = initPreset();
        p.name = name;
        const std::vector<uint8_t> bytes = encodePreset(schema(), p);
        EXPECT_EQ(decodeSentence(bytes), "") << name;
        EXPECT_EQ(decodePreset(schema(), bytes).name, name);
    }
}

TEST(SoundState, NameAttribute) {
    // A null name deletes the attribute, while "" keeps it empty. The two end differently: without
    // the attribute the preset is called "Untitled", with an empty one it is refused.
    const auto setName = [](const char* name) {
        return [=](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) {
            if (name == nullptr) root->DeleteAttribute("name");
            else root->SetAttribute("name", name);
        };
    };
    EXPECT_EQ(decodePreset(schema(), editedTemplate(setName(nullptr))).name, "Untitled");
    EXPECT_EQ(decodePreset(schema(), editedTemplate(setName("  Bells  "))).name, "Bells");
    EXPECT_EQ(decodeSentence(editedTemplate(setName(""))), "Enter a preset name.");
    EXPECT_EQ(decodeSentence(editedTemplate(setName("   "))), "Enter a preset name.");
    // The literal is split because "\x01b" would be read as one hex escape, swallowing the b.
    EXPECT_EQ(decodeSentence(editedTemplate(setName("a\x01" "b"))), "Use a shorter preset name without control characters.");
    // C3 opens a two-byte UTF-8 sequence, and here nothing follows it.
    EXPECT_EQ(decodeSentence(editedTemplate(setName("\xC3"))), "The preset name is not valid UTF-8.");
}

TEST(SoundState, ValueRules) {
    struct Case {
        const char* what;
        Edit edit;
        const char* sentence;
    };
    const char* kNonFinite = "The preset contains a non-finite parameter.";
    const char* kDuplicate = "The preset contains duplicate parameters.";
    const char* kIncomplete = "The preset is incomplete for Korvel2+.";
    // An empty sentence means that the file must decode. The finite check also covers ids the
    // schema does not list, and 1e39 counts as infinite because it exceeds the largest float,
    // about 3.4e38. Params count as duplicates just when their vals are numbers, so "abc" or a
    // missing val beside the template's 10 is accepted.
    const Case cases[] = {
        {"infinite schema value", setVal(kRequiredKey, "inf"), kNonFinite},
        {"NaN schema value", setVal(kRequiredKey, "nan"), kNonFinite},
        {"overflowing value", setVal(kRequiredKey, "1e39"), kNonFinite},
        {"infinite value of no schema key", addParam("424242", "-Infinity"), kNonFinite},
        {"infinite host-only value", setVal(401764461, "INF"), kNonFinite},
        {"two Params with one id", addParam("12219", "3"), kDuplicate},
        {"two host-only Params with one id", addParam("401764461", "2"), kDuplicate},
        {"two Params without id", both(addParam(nullptr, "1"), addParam(nullptr, "2")), kDuplicate},
        {"unreadable ids count as -1", both(addParam("x", "1"), addParam(nullptr, "2")), kDuplicate},
        {"duplicate whose val is no number", addParam("12219", "abc"), ""},
        {"duplicate without val", addParam("12219", nullptr), ""},
        {"non-finite name slot duplicate", addParam("0", "inf"), ""},
        {"missing required key", removeParam(kRequiredKey), kIncomplete},
        {"required key whose val is no number", setVal(kRequiredKey, "ten"), kIncomplete},
        {"missing optional key", removeParam(kVoicePoolKey), ""},
        {"missing host-only Params", both(removeParam(kVoiceModeParamId), removeParam(1892882711)), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeSentence(editedTemplate(c.edit)), c.sentence) << c.what;
}

TEST(SoundState, ValuesAsTheFileHoldsThem) {
    // The numeric one of two duplicates counts; a missing optional key takes its default; no range test.
    const Preset p = decodePreset(schema(), editedTemplate(both(
        both(addParam("12219", "junk"), setVal(kRequiredKey, "  7.5xyz")),
        both(removeParam(kVoicePoolKey), setVal(1802620000 + (624 - 504), "1e3")))));
    // The template's own Param was set to "  7.5xyz": leading blanks are skipped and reading stops
    // at the x, which leaves 7.5. The added "junk" Param holds no number and is passed over.
    EXPECT_EQ(p.values.at(kRequiredKey), 7.5f);
    EXPECT_EQ(p.values.at(kVoicePoolKey), 12.0f);
    EXPECT_EQ(p.values.at(1802620000 + (624 - 504)), 1000.0f);
    // The removed key is back with its default, and the host-only ids add no entries, so the count
    // equals the catalogue's.
    EXPECT_EQ(p.values.size(), size_t(kParameterCount));
}

TEST(SoundState, XmlAndIdentityFailures) {
    const char* kUnreadable = "The preset sound state cannot be read.";
    const char* kOther = "This preset belongs to another instrument.";
    struct Case {
        const char* text;
        const char* sentence;
    };
    // The cases go from text that is no XML, through a wrong root or plug-in id, to a correct id
    // without Params. The last one shows that completeness is judged after identity. The id must
    // match exactly, including letter case and a trailing blank.
    const Case cases[] = {
        {"", kUnreadable},
        {"  \n\t ", kUnreadable},
        {"<Preset pluginId=\"4B563235\"", kUnreadable},
        {"<Preset pluginId=\"4B563235\"></Other>", kUnreadable},
        {"<Sound pluginId=\"4B563235\"/>", kOther},
        {"<Preset name=\"x\"/>", kOther},
        {"<Preset pluginId=\"4b563235\"/>", kOther},
        {"<Preset pluginId=\"4B567932\"/>", kOther},  // the older plug-in id in a current file
        {"<Preset pluginId=\"4B563235 \"/>", kOther},
        {"<Preset pluginId=\"4B563235\"/>", "The preset is incomplete for Korvel2+."},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeSentence(fileWithText(c.text)), c.sentence) << c.text;
    // The first top-level "Preset" is the root, after other top-level elements.
    const std::string text = "<!-- note --><Other/>" + templateText();
    EXPECT_EQ(decodeSentence(fileWithText(text)), "");
}

TEST(SoundState, OlderFilesAreConverted) {
    // Rewrites the root the way a file of the older instrument has it. The container's class id is
    // passed separately, and it is the class id that selects the conversion, as the third file
    // below shows.
    const auto olderId = [](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) {
        root->SetAttribute("pluginId", "4B567932");
        root->SetAttribute("category", "Factory");
    };
    const std::vector<std::vector<uint8_t>> files = {
        editedTemplate(both(olderId, removeParam(kEnhancedKey)), kOlderPresetClassId),
        editedTemplate(olderId, kOlderPresetClassId),  // ENHANCED 1
        editedTemplate([](auto&, auto*) {}, kOlderPresetClassId),  // the current plug-in id is also accepted
    };
    for (const std::vector<uint8_t>& file : files) {
        const Preset p = decodePreset(schema(), file);
        // Conversion sets ENHANCED to 0 whether the file lacks it or holds 1. Taking the usual
        // default for a missing key would give 1 for the first file.
        EXPECT_EQ(p.values.at(kEnhancedKey), 0.0f);
        EXPECT_EQ(std::string(p.image.begin() + 8, p.image.begin() + 40), kCurrentPresetClassId);
        Written w(p.image);
        EXPECT_STREQ(w.root->Attribute("pluginId"), "4B563235");
        EXPECT_STREQ(w.root->Attribute("category"), "User");
        // Follows from ENHANCED being 0: the voice setting is then 768 with 12 voices.
        EXPECT_EQ(w.val(kVoiceModeParamId), "768");
        EXPECT_EQ(w.val(kVoiceCountParamId), "12");
        EXPECT_EQ(w.val(kSecondVoiceCountParamId), "12");
        // The first file has no ENHANCED Param and the other two do, so conversion has to add the
        // missing one without doubling a present one.
        for (const CatalogueRow& r : ParameterCatalogue) EXPECT_EQ(w.count(int32_t(r.key)), 1) << r.number;
        EXPECT_EQ(w.val(kEnhancedKey), "0");
        // The converted image is a current file and decodes to the same sound.
        const Preset again = decodePreset(schema(), p.image);
        // Decoding the image again must not convert it a second time or alter a value.
        expectSameValues(again.values, p.values);
    }
}

TEST(SoundState, VoiceSettingTable) {
    struct Case {
        float enhanced, playMode, glideMode, voicePool;
        int32_t mode, count;
    };
    // The count is the voice pool rounded with halves going up, then held to 6 through 24: 12.5
    // gives 13, 6.5 gives 7, 5.4 rounds to 5 and is raised to 6, and 24.5 is cut to 24. The huge
    // values show that the limits also hold beyond the int range. The three switches turn on at
    // 0.5, and with enhanced off the other values do not matter: a pool of 20 still gives 12.
    const Case cases[] = {
        {1, 0, 0, 12.5f, 11008, 13}, {1, 0, 0, 5.5f, 11008, 6},  {1, 0, 0, 5.4f, 11008, 6},
        {1, 0, 0, 24.5f, 11008, 24}, {1, 0, 0, -3.0f, 11008, 6}, {1, 0, 0, 1e30f, 11008, 24},
        {1, 0, 0, 100.0f, 11008, 24}, {1, 0, 0, -1e30f, 11008, 6}, {1, 0, 0, 6.5f, 11008, 7},
        {0.5f, 0.5f, 0.5f, 12, 15104, 12}, {0.5f, 0.5f, 1.0f, 12, 6912, 12}, {0.5f, 0.49f, 1.0f, 12, 11008, 12},
        {0.49f, 1.0f, 1.0f, 20, 768, 12},  {0.0f, 0.0f, 0.0f, 6, 768, 12},
    };
    for (const Case& c : cases) {
        const std::map<int32_t, float> values = {
            {kEnhancedKey, c.enhanced}, {kPlayModeKey, c.playMode}, {kGlideModeKey, c.glideMode}, {kVoicePoolKey, c.voicePool}};
        // Four values are enough here, because the function needs no complete preset.
        const VoiceSetting v = computeVoiceSetting(values, schema().entries);
        EXPECT_EQ(v.voiceMode, c.mode) << c.enhanced << " " << c.playMode << " " << c.glideMode << " " << c.voicePool;
        EXPECT_EQ(v.voiceCount, c.count) << c.voicePool;
    }
    // Absent values count as the catalogue defaults: enhanced, poly, 12 voices.
    const VoiceSetting d = computeVoiceSetting({}, schema().entries);
    EXPECT_EQ(d.voiceMode, 11008);
    EXPECT_EQ(d.voiceCount, 12);
}

TEST(SoundState, OutOfRangeValuesLoadAndEncodeUnchanged) {
    const Preset p = decodePreset(schema(), editedTemplate(setVal(kVoicePoolKey, "100")));
    EXPECT_EQ(p.values.at(kVoicePoolKey), 100.0f);
    Written w(encodePreset(schema(), p));
    EXPECT_EQ(w.val(kVoicePoolKey), "100");
    // The stored value stays 100, while the voice count derived from it is limited to 24.
    EXPECT_EQ(w.val(kVoiceCountParamId), "24");
    EXPECT_EQ(w.val(kSecondVoiceCountParamId), "24");
}

TEST(SoundState, EncodingNeedsEveryFiniteValue) {
    const char* kIncomplete = "The current sound state is incomplete.";
    Preset missing = initPreset();
    // This key may be missing from a file, since decoding fills in its default. Encoding has no
    // such fallback and needs a value for each schema key.
    missing.values.erase(kVoicePoolKey);
    EXPECT_EQ(sentenceOf([&] { encodePreset(schema(), missing); }), kIncomplete);
    for (const float bad : {kNaN, std::numeric_limits<float>::infinity()}) {
        Preset p = initPreset();
        p.values[kRequiredKey] = bad;
        EXPECT_EQ(sentenceOf([&] { encodePreset(schema(), p); }), kIncomplete);
    }
    Preset extra = initPreset();
    extra.values[424242] = 5.0f;
    extra.values[-7] = kNaN;  // keys the schema does not list are ignored
    Written w(encodePreset(schema(), extra));
    EXPECT_EQ(w.count(424242), 0);
    EXPECT_EQ(w.count(-7), 0);

    Preset unnamed = initPreset();
    unnamed.name = " ";
    EXPECT_EQ(sentenceOf([&] { encodePreset(schema(), unnamed); }), "Enter a preset name.");
    // The values and the name are valid here, so the failure comes from the image that encoding
    // would edit. The first image is no container at all; the second is one, but its root has the
    // wrong plug-in id.
    Preset broken = initPreset();
    broken.image = bytesOf("not a preset");
    EXPECT_EQ(sentenceOf([&] { encodePreset(schema(), broken); }), "This is not a supported VST3 preset.");
    broken.image = fileWithText("<Preset pluginId=\"1234\"/>");
    EXPECT_EQ(sentenceOf([&] { encodePreset(schema(), broken); }), "This preset belongs to another instrument.");
}

TEST(SoundState, EncodingEditsTheImageInPlace) {
    // A base with foreign XML, without the name slot, without VOICE POOL and without the voice Params.
    Preset p = decodePreset(schema(), editedTemplate([](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        // The edits add things the codec does not know and remove things it writes, so that the
        // output shows which parts of the base are kept, updated or added.
        root->SetAttribute("author", "someone");
        root->DeleteChild(findParam(root, 0));
        root->DeleteChild(findParam(root, kVoicePoolKey));
        root->DeleteChild(findParam(root, kVoiceModeParamId));
        auto* extra = doc.NewElement("Extra");
        extra->SetAttribute("k", "v");
        root->InsertFirstChild(extra);
        findParam(root, 401764461)->SetAttribute("val", "77");
        findParam(root, 401764461)->SetAttribute("tag", "host");
    }));
    // 16 differs from the default of 12, so the voice counts checked below must come from this
    // value.
    p.values[kVoicePoolKey] = 16.0f;
    // A foreign chunk after "Comp" in the image.
    std::vector<PresetChunk> chunks = parsePresetContainer(p.image);
    // The image is rebuilt with an extra chunk, because encoding replaces the sound state and has
    // to carry the other chunks along.
    chunks.push_back({"Xtra", {1, 2, 3}});
    p.image = buildPresetContainer(p.image, kCurrentPresetClassId, chunks);

    const std::vector<uint8_t> bytes = encodePreset(schema(), p);
    Written w(bytes);
    EXPECT_STREQ(w.root->Attribute("author"), "someone");
    EXPECT_EQ(w.count(0), 0);  // no name slot is added
    ASSERT_NE(w.root->FirstChildElement("Extra"), nullptr);
    EXPECT_STREQ(w.root->FirstChildElement("Extra")->Attribute("k"), "v");
    EXPECT_EQ(w.val(401764461), "77");
    EXPECT_STREQ(findParam(w.root, 401764461)->Attribute("tag"), "host");
    // What the base lacks is appended after the root's last child: the schema key, then the voice Param.
    const tinyxml2::XMLElement* last = w.root->LastChildElement();
    // Read backwards from the end: the voice mode Param is last and VOICE POOL stands just before
    // it.
    EXPECT_EQ(parseIntText(last->Attribute("id")), kVoiceModeParamId);
    EXPECT_EQ(parseIntText(last->PreviousSiblingElement()->Attribute("id")), kVoicePoolKey);
    EXPECT_EQ(w.count(kVoicePoolKey), 1);
    EXPECT_EQ(w.val(kVoiceModeParamId), "11008");
    // The two voice count Params were still in the base, so these are updated where they stand and
    // not appended.
    EXPECT_EQ(w.val(kVoiceCountParamId), "16");
    EXPECT_EQ(w.val(kSecondVoiceCountParamId), "16");

    const std::vector<PresetChunk> out = parsePresetContainer(bytes);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].id, "Xtra");
    EXPECT_EQ(out[1].data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(SoundState, FilesThatOnceBrokeTheRoundTripNowKeepIt) {
    const char* kUnreadable = "The preset sound state cannot be read.";
    for (const Reproducer& r : reproducers()) EXPECT_EQ(roundTripFault(schema(), r.file), "") << r.what;
    // Text outside the root is not XML: refused at once, also where the older instrument's file is converted.
    const std::vector<Reproducer> all = reproducers();
    // These are positions in the list that reproducers() returns, so reordering that list changes
    // which files are tested. The check is needed besides the one above because roundTripFault
    // also gives "" for a rejected file.
    for (const size_t i : {2, 3, 5}) EXPECT_EQ(decodeSentence(all[i].file), kUnreadable) << all[i].what;

    // The numeric Param counts, as before, and the written file holds only that one, keeping its attributes.
    for (const size_t i : {0, 1}) {
        const Preset p = decodePreset(schema(), all[i].file);
        // The template's own Param follows the added one and holds 10. An added Param without a
        // numeric val must not hide it, although it comes first.
        EXPECT_EQ(p.values.at(kRequiredKey), 10.0f) << all[i].what;
        Written w(encodePreset(schema(), p));
        EXPECT_EQ(w.count(kRequiredKey), 1) << all[i].what;
        EXPECT_EQ(w.val(kRequiredKey), "10") << all[i].what;
    }
    // A carriage return by reference is written as the line feed it reads back as; white space between
    // elements is not kept.
    Written cr(encodePreset(schema(), decodePreset(schema(), all[6].file)));
    EXPECT_STREQ(findParam(cr.root, 0)->Attribute("note"), "a\nb");
    EXPECT_EQ(cr.text.find('\r'), std::string::npos);
    Written ref(encodePreset(schema(), decodePreset(schema(), all[4].file)));
    // A space kept between two elements would show up as this sequence.
    EXPECT_EQ(ref.text.find("/> <"), std::string::npos);
}

TEST(SoundState, TextBetweenElementsIsWrittenAsItReadsBack) {
    // Texts the reader drops on the next read (empty, or only white space once references are resolved) are
    // not written; any other text, and white space inside CDATA, is written as it stands.
    struct Case {
        const char* text;
        const char* written;  // between the name slot and the next Param; "" for nothing
    };
    const Case cases[] = {
        {"&#32;", ""}, {"&#9;", ""}, {"&#10;", ""}, {"&#11;", ""}, {"&#12;", ""}, {"&#13;", ""}, {"&#0;", ""},
        {"&#32;&#9;&#13;&#10;", ""}, {"note", "note"}, {"&#32;x&#32;", " x "}, {"&#160;", "\xC2\xA0"},
        {"a&#13;b", "a\nb"}, {"<![CDATA[ ]]>", "<![CDATA[ ]]>"},
        {"x<Param id=\"12219\"/>y", "xy"},  // the valueless duplicate goes; the texts around it become one
    };
    const std::string nameSlot = "<Param id=\"0\" val=\"INIT\" />";
    for (const Case& c : cases) {
        // The name slot is replaced by itself plus the case's text, which puts the text just
        // before the next Param.
        const std::vector<uint8_t> file = templateEdited(nameSlot, nameSlot + c.text);
        // A rejected file would pass this line as well, but the decode that follows would then
        // throw and fail the test.
        ASSERT_EQ(roundTripFault(schema(), file), "") << c.text;
        Written w(encodePreset(schema(), decodePreset(schema(), file)));
        const std::string slot = "<Param id=\"0\" val=\"INIT\"/>";
        // Encoding writes the slot without the blank before "/>", so it is searched for in that
        // form and not in the template's.
        const size_t at = w.text.find(slot) + slot.size();
        const size_t next = w.text.find("<Param", at);
        std::string between = w.text.substr(at, next - at);
        // With no text left, the printer's own line feed and four blanks stand between the two
        // Params. Where a text is written the printer adds no layout, so the comparison is exact.
        if (std::string(c.written).empty()) {
            EXPECT_EQ(between, "\n    ") << c.text;
        } else {
            EXPECT_EQ(between, c.written) << c.text;
        }
    }
}

TEST(SoundState, TextAsTheRootsFirstChildIsKept) {
    const std::string start = "category=\"Factory\">";
    // The end of the root's start tag serves as the anchor, which makes the inserted text the
    // root's first child, ahead of the name slot.
    const std::vector<uint8_t> file = templateEdited(start, start + "lead&#32;");
    EXPECT_EQ(roundTripFault(schema(), file), "");
    Written w(encodePreset(schema(), decodePreset(schema(), file)));
    // The reference becomes a plain blank and is kept, since the text holds more than white space.
    EXPECT_NE(w.text.find("category=\"User\">lead <Param id=\"0\""), std::string::npos) << w.text.substr(0, 120);
}

TEST(SoundState, VoiceSettingOfASchemaWithoutItsRowsUsesTheCatalogueDefaults) {
    // The first argument is the empty value map and the second the empty schema, so neither can
    // supply a default.
    const VoiceSetting v = computeVoiceSetting({}, {});
    EXPECT_EQ(v.voiceMode, 11008);
    EXPECT_EQ(v.voiceCount, 12);
}

TEST(SoundState, SetParamElementWritesTheParamDecodingReadsAndOnlyThatOne) {
    tinyxml2::XMLDocument doc;
    // Id 5 has two numeric Params, id 6 has one among three others, and id 7 has none. Ids 9, -4,
    // 11 and 12 are absent.
    tinyxml2::XMLElement* root = parseSoundState(doc,
        "<Preset pluginId=\"4B563235\"><Param id=\"5\" val=\"1\"/><Param id=\"5\" val=\"2\"/>"
        "<Param id=\"6\"/><Param id=\"6\" val=\"x\" a=\"b\"/><Param id=\"6\" val=\"3\" k=\"v\"/><Param id=\"6\"/>"
        "<Param id=\"7\" val=\"no\"/><Param id=\"7\"/></Preset>", false);
    // For id 5 the first numeric Param takes the value and the second is removed. For id 6 the one
    // with val 3 is kept along with its k attribute. For id 7 a single Param remains.
    setParamElement(doc, root, 5, 0.3f, false);
    setParamElement(doc, root, 6, 4.0f, false);
    setParamElement(doc, root, 7, 8.0f, false);
    // With true the value is written as an integer cut toward zero, so 7.9 gives 7 and -7.9 gives
    // -7. 1e30 is held at the int32 maximum and NaN becomes 0. Absent ids are appended in the
    // order of the calls.
    setParamElement(doc, root, 9, 7.9f, true);
    setParamElement(doc, root, -4, -7.9f, true);
    setParamElement(doc, root, 11, 1e30f, true);
    setParamElement(doc, root, 12, kNaN, true);
    // Compact output puts the whole document into one string, so a leftover Param or a changed
    // order fails the comparison too.
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.Print(&printer);
    EXPECT_STREQ(printer.CStr(),
                 "<Preset pluginId=\"4B563235\"><Param id=\"5\" val=\"0.30000001192092896\"/>"
                 "<Param id=\"6\" val=\"4\" k=\"v\"/><Param id=\"7\" val=\"8\"/>"
                 "<Param id=\"9\" val=\"7\"/><Param id=\"-4\" val=\"-7\"/><Param id=\"11\" val=\"2147483647\"/>"
                 "<Param id=\"12\" val=\"0\"/></Preset>");
}

}  // namespace
