// Preset names and preset ids.
#include <gtest/gtest.h>

#include <string>

#include "PresetTestSupport.h"

using presettest::sentenceOf;

namespace {

// These tests pin the rules for preset names and ids. validatePresetName returns the name trimmed
// at both ends or throws one of these sentences, with length checked before UTF-8. Ids come in two
// separate forms: 32 lower-case hex digits for users, and "factory:" followed by init or such
// digits. New ids are made by formatting the bytes of a PresetGuid, filled by a source that may
// fail.
constexpr const char* kLength = "Use a shorter preset name without control characters.";
constexpr const char* kUtf8 = "The preset name is not valid UTF-8.";
constexpr const char* kEmpty = "Enter a preset name.";

TEST(PresetName, ValidNamesAreTrimmed) {
    struct Case {
        std::string candidate;
        std::string expected;
    };
    // Length is measured after trimming: the third candidate has 410 bytes, yet its ten remaining
    // ones pass. 160 is the longest length accepted, and 0x7F does not count as a control
    // character.
    const Case cases[] = {
        {"  Warm Pad  ", "Warm Pad"},
        {"\t\r\nBass\n", "Bass"},
        {std::string(200, ' ') + "TenBytes!!" + std::string(200, ' '), "TenBytes!!"},
        {std::string(160, 'x'), std::string(160, 'x')},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"Del\x7F", "Del\x7F"},
        {"\xC2\xA0Pad\xC2\xA0", "\xC2\xA0Pad\xC2\xA0"},  // no-break space is not trimmed
        {"a  b", "a  b"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(validatePresetName(c.candidate), c.expected) << c.candidate;
}

TEST(PresetName, InvalidNamesGiveTheirSentence) {
    struct Case {
        std::string candidate;
        const char* sentence;
    };
    // A tab is trimmed at the ends but refused inside a name. The text with a zero byte needs its
    // explicit length, as the string would otherwise end at "nul". Among the UTF-8 cases are a
    // lead byte alone, a continuation byte alone, an overlong zero and the surrogate U+D800.
    const Case cases[] = {
        {"", kEmpty},
        {" \t\r\n ", kEmpty},
        {std::string(161, 'x'), kLength},
        {"two\twords", kLength},
        {"line\x01", kLength},
        {std::string("nul\0byte", 8), kLength},
        {"\xC3", kUtf8},
        {"\xA9", kUtf8},
        {"\xC0\x80", kUtf8},
        {"\xED\xA0\x80", kUtf8},
        {"\xF4\x90\x80\x80", kUtf8},  // above U+10FFFF
        {"\xE0\x9F\xBF", kUtf8},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", kUtf8},  // overlong four-byte form
        {"\xFF", kUtf8},
        {"ab\xE2\x82", kUtf8},        // truncated at the end
        {std::string(161, '\xC3'), kLength},  // the length test comes before the UTF-8 test
    };
    for (const Case& c : cases)
        EXPECT_EQ(sentenceOf([&] { validatePresetName(c.candidate); }), c.sentence) << c.candidate;
}

TEST(PresetId, UserAndFactoryIds) {
    const std::string user = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string id;
        bool user, factory;
    };
    // The near misses have 31 or 33 digits, a wrong case, a trailing space, or a g as the last
    // digit. Both functions are asked about each id, so one that accepted the other's form would
    // fail.
    const Case cases[] = {
        {user, true, false},
        {"factory:init", false, true},
        {"factory:" + user, false, true},
        {"0123456789ABCDEF0123456789abcdef", false, false},  // case matters
        {user.substr(1), false, false},
        {user + "0", false, false},
        {"factory:INIT", false, false},
        {"Factory:init", false, false},
        {"factory:" + user.substr(1), false, false},
        {"factory:init ", false, false},
        {"factory:", false, false},
        {"", false, false},
        {"0123456789abcdef0123456789abcdeg", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUserPresetId(c.id), c.user) << c.id;
        EXPECT_EQ(isFactoryPresetId(c.id), c.factory) << c.id;
    }
}

TEST(PresetId, FreshIdsAreDistinctUserIds) {
    const std::string a = newPresetId();
    const std::string b = newPresetId();
    EXPECT_TRUE(isUserPresetId(a)) << a;
    EXPECT_TRUE(isUserPresetId(b)) << b;
    EXPECT_NE(a, b);
}

TEST(PresetId, BytesAreWrittenInStorageOrder) {
    PresetGuid one;
    one.data1 = 1;
    // The low byte of data1 comes first, so 1 is written as 01000000. The other fields are not set
    // here and must start at zero.
    EXPECT_EQ(formatGuidStorageOrder(one), "01" + std::string(30, '0'));

    PresetGuid g;
    // All sixteen bytes differ, so any swap shows. data1, data2 and data3 come out low byte first,
    // 3d2c1b0a, 5f4e and 7160, while data4 keeps its order.
    g.data1 = 0x0A1B2C3D;
    g.data2 = 0x4E5F;
    g.data3 = 0x6071;
    const uint8_t tail[8] = {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0x09};
    for (int k = 0; k < 8; ++k) g.data4[k] = tail[k];
    EXPECT_EQ(formatGuidStorageOrder(g), "3d2c1b0a5f4e71608293a4b5c6d7e809");
}

TEST(PresetId, FailureOfTheSourceGivesItsSentence) {
    EXPECT_EQ(sentenceOf([] { newPresetIdFrom([](PresetGuid&) { return false; }); }), "Could not create a preset ID.");
    // A null source must be reported like one that returns false, instead of being called.
    EXPECT_EQ(sentenceOf([] { newPresetIdFrom(nullptr); }), "Could not create a preset ID.");
    const std::string id = newPresetIdFrom([](PresetGuid& g) {
        g = PresetGuid{};
        // The last byte of data4 is also the last of the id, so fifteen zero bytes give thirty
        // zeros before "ab".
        g.data4[7] = 0xAB;
        return true;
    });
    EXPECT_EQ(id, std::string(30, '0') + "ab");
}

TEST(PresetError, IsARuntimeErrorCarryingTheSentence) {
    try {
        throwPresetError("Enter a preset name.");
        // Catching the base by reference keeps the thrown object whole, so the cast below can
        // still find PresetError. A catch by value would slice it.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Enter a preset name.");
        EXPECT_NE(dynamic_cast<const PresetError*>(&e), nullptr);
    }
}

}  // namespace
