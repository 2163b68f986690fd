// The preset schema and the layout of the INIT template.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>

#include <tinyxml2.h>

#include "PresetTestSupport.h"
#include "presets/NumberText.h"
#include "presets/ParameterCatalogue.h"

using namespace presettest;

namespace {

// Reads width bytes from at, lowest byte first: the bytes 2C 01 give 0x2C + 0x01 * 256 = 300. Each
// byte is widened to 64 bits before its shift, so widths up to 8 work. There is no range check, so
// the caller must know that the image is long enough.
uint64_t readLe(const std::vector<uint8_t>& b, size_t at, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v |= uint64_t(b[at + size_t(k)]) << (8 * k);
    return v;
}

TEST(Schema, EntriesMirrorTheCatalogue) {
    const PresetSchema& s = schema();
    ASSERT_EQ(s.entries.size(), size_t(kParameterCount));
    for (int i = 0; i < kParameterCount; ++i) {
        const SchemaEntry& e = s.entries[size_t(i)];
        const CatalogueRow& r = ParameterCatalogue[i];
        EXPECT_EQ(e.number, r.number);
        EXPECT_EQ(e.key, r.key);
        EXPECT_EQ(e.name, r.name);  // the catalogue's own text
        // Compared as bits, because == would take -0.0 and 0.0 as equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(e.defaultValue), std::bit_cast<uint32_t>(r.defaultValue));
        // Rows from kLegacyParameterCount on are optional: decoding fills in the default when a
        // file lacks them.
        EXPECT_EQ(e.optional, i >= kLegacyParameterCount) << i;
    }
    // Rows 287 and 288 lie on either side of the legacy boundary, so a row inserted or dropped
    // before them shows here.
    EXPECT_STREQ(s.entries[287].name, "SFIL 3");
    EXPECT_EQ(s.entries[287].number, 425);
    EXPECT_STREQ(s.entries[288].name, "ENHANCED");
    EXPECT_EQ(s.entries[288].defaultValue, 1.0f);
    EXPECT_EQ(s.entries[412].defaultValue, 7.0f);
    EXPECT_EQ(s.entries[413].defaultValue, -5.0f);
    EXPECT_EQ(s.entries[414].number, 626);
    EXPECT_EQ(s.entries[414].defaultValue, 0.0f);
}

// The stated sizes (14,646 bytes, 14,566 of text) belong to another text form of the defaults; the layout holds
// for ours: chunk size = text + 4, list offset = 48 + chunk size, total = list offset + 28.
TEST(Schema, TemplateContainerLayout) {
    const std::vector<uint8_t>& t = schema().templateImage;
    // 76 is 48 bytes of header plus 28 of a list with one entry. The reads below rely on this
    // length.
    ASSERT_GE(t.size(), 76u);
    EXPECT_EQ(std::memcmp(t.data(), "VST3", 4), 0);
    EXPECT_EQ(readLe(t, 4, 4), 1u);
    EXPECT_EQ(std::string(t.begin() + 8, t.begin() + 40), "5E0B7A91C4D23F68B1A09E7C2D4F8B36");
    EXPECT_EQ(schemaClassId(schema()), kCurrentPresetClassId);

    // The header takes 4 + 4 + 32 + 8 = 48 bytes, so the chunk starts at 48, led by the 4-byte
    // length of its text.
    const uint64_t textBytes = readLe(t, 48, 4);
    const uint64_t chunkBytes = textBytes + 4;
    const uint64_t list = readLe(t, 40, 8);
    EXPECT_EQ(list, 48 + chunkBytes);
    // The 28 bytes are the tag (4), the count (4) and one entry (4 + 8 + 8). Equality also rules
    // out bytes after the list.
    EXPECT_EQ(t.size(), list + 28);
    EXPECT_EQ(std::memcmp(t.data() + list, "List", 4), 0);
    EXPECT_EQ(readLe(t, size_t(list) + 4, 4), 1u);
    EXPECT_EQ(std::memcmp(t.data() + list + 8, "Comp", 4), 0);
    EXPECT_EQ(readLe(t, size_t(list) + 12, 8), 48u);
    EXPECT_EQ(readLe(t, size_t(list) + 20, 8), chunkBytes);

    const std::vector<PresetChunk> chunks = parsePresetContainer(t);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, "Comp");
    EXPECT_EQ(soundStateText(chunks).size(), textBytes);
}

TEST(Schema, TemplateTextIsTheInitSoundOnOneLine) {
    const std::string text = templateText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // rfind from position 0 can match at the start only, which makes this a prefix test.
    EXPECT_EQ(text.rfind("<Preset pluginId=\"4B563235\" name=\"INIT\" category=\"Factory\">"
                         "<Param id=\"0\" val=\"INIT\" /><Param id=\"12219\" val=\"10\" />", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 9), "</Preset>");
    EXPECT_NE(text.find("<Param id=\"1892882711\" val=\"\" />"), std::string::npos);

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "Preset");

    // Order: the name slot, then legacy keys with the host-only ids ascending, then the plus keys ascending.
    const std::set<int64_t> hostOnly = {401764461, 649154949, 1127801025, 1372826325, 1424649802, 1892882711};
    std::vector<int64_t> ids;
    int catalogueKeys = 0;
    for (const tinyxml2::XMLElement* p = root->FirstChildElement(); p != nullptr; p = p->NextSiblingElement()) {
        EXPECT_STREQ(p->Name(), "Param");
        EXPECT_EQ(p->FirstChild(), nullptr);
        const tinyxml2::XMLAttribute* a = p->FirstAttribute();
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->Name(), "id");
        ASSERT_NE(a->Next(), nullptr);
        EXPECT_STREQ(a->Next()->Name(), "val");
        EXPECT_EQ(a->Next()->Next(), nullptr);
        const int64_t id = *parseIntText(a->Value());
        ids.push_back(id);
        const int row = catalogueIndexOfKey(uint32_t(id));
        // Id 0 is left out of both branches because its val is the preset name, not a number.
        if (id != 0 && row >= 0) {
            ++catalogueKeys;
            const std::optional<float> v = parseFloatText(a->Next()->Value());
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(std::bit_cast<uint32_t>(*v), std::bit_cast<uint32_t>(ParameterCatalogue[row].defaultValue)) << id;
        } else if (id != 0) {
            EXPECT_TRUE(hostOnly.count(id)) << id;
        }
    }
    // One name slot, 415 catalogue keys and 6 host-only ids make 422.
    ASSERT_EQ(ids.size(), 422u);
    EXPECT_EQ(catalogueKeys, 415);
    EXPECT_EQ(ids[0], 0);
    // Starts at 2 so that the first pair compared is ids[1] and ids[2]; the name slot at 0 is not
    // part of the ordering. The legacy block ends at 294, which is 288 legacy keys plus 6
    // host-only ids.
    for (size_t i = 2; i < 295; ++i) EXPECT_LT(ids[i - 1], ids[i]) << i;
    for (size_t i = 295; i < 422; ++i) EXPECT_EQ(ids[i], int64_t(ParameterCatalogue[kLegacyParameterCount + int(i) - 295].key));

    // Returns std::string so that EXPECT_EQ compares characters and not pointers. The "?" for an
    // absent id matches none of the values expected below, so a lost Param fails its check.
    const auto valOf = [&](int64_t id) -> std::string {
        for (const tinyxml2::XMLElement* p = root->FirstChildElement(); p; p = p->NextSiblingElement())
            if (*parseIntText(p->Attribute("id")) == id) return p->Attribute("val");
        return "?";
    };
    EXPECT_EQ(valOf(401764461), "2");
    EXPECT_EQ(valOf(649154949), "11008");
    EXPECT_EQ(valOf(1127801025), "12");
    EXPECT_EQ(valOf(1372826325), "12");
    EXPECT_EQ(valOf(1424649802), "0");
    EXPECT_EQ(valOf(1892882711), "");
}

}  // namespace
