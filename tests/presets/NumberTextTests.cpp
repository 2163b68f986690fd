// Number texts of the sound state: what reads as a number, and formats that read back bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "presets/NumberText.h"

namespace {

// These tests pin how number texts are read and written. Both readers skip leading white space,
// take a sign and the longest number at the front, ignore what follows, and give nullopt where no
// number starts. They differ on overflow: an integer out of range gives nullopt, a float gives a
// non-finite value that callers must test for. The writers must produce texts that parseFloatText
// turns back into the same bits, whatever the locale.
TEST(NumberText, IntegerTexts) {
    struct Case {
        const char* text;
        std::optional<int32_t> expected;
    };
    const Case cases[] = {
        {"12219", 12219},      {"  -7", -7},          {"+42", 42},         {"\t\n 5", 5},
        {"12abc", 12},         {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"", std::nullopt},  {"abc", std::nullopt}, {"+-1", std::nullopt},
        {"- 1", std::nullopt}, {"0x10", 0},           {"1.5", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(parseIntText(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(parseIntText(nullptr), std::nullopt);
}

TEST(NumberText, FloatTexts) {
    struct Case {
        const char* text;
        std::optional<float> expected;
    };
    // Values too small for a float read as zero with their sign kept, not as nullopt. "e5" and "."
    // fail because they have no digit before the exponent or around the point.
    const Case cases[] = {
        {"10", 10.0f},          {"0.12", 0.12f},       {" -3.5e2", -350.0f}, {"+.5", 0.5f},
        {"1.", 1.0f},           {"7 volts", 7.0f},     {"3.3333333", 3.3333333f},
        {"0x10", 0.0f},         // no hexadecimal forms: the number is the leading 0
        {"1e-50", 0.0f},        {"-1e-50", -0.0f},
        {"", std::nullopt},     {"   ", std::nullopt}, {"INIT", std::nullopt}, {"+-1", std::nullopt},
        {"e5", std::nullopt},   {".", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> got = parseFloatText(c.text);
        // This has to be an ASSERT, because the comparison below dereferences both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (got) {
            // Bits are compared because -0.0f == 0.0f holds: "-1e-50" must give 0x80000000, and a
            // plain comparison would accept 0 as well.
            EXPECT_EQ(std::bit_cast<uint32_t>(*got), std::bit_cast<uint32_t>(*c.expected)) << '"' << c.text << '"';
        }
    }
    EXPECT_EQ(parseFloatText(nullptr), std::nullopt);
}

TEST(NumberText, NonFiniteSpellingsAndOverflowReadAsNonFinite) {
    // 1e39 lies above the largest float, about 3.4e38, and -1e400 is beyond a double too. NaN
    // equals nothing, so the check asks for isfinite instead of a value.
    for (const char* text : {"inf", "-INF", "Infinity", "nan", "NaN(123)", "1e39", "-1e400", "123456789e40"}) {
        const std::optional<float> v = parseFloatText(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_FALSE(std::isfinite(*v)) << text;
    }
    // Names such as "Infamous" begin with "inf" and so read as infinity.
    EXPECT_TRUE(std::isinf(*parseFloatText("Infamous")));
}

TEST(NumberText, ExactFormMatchesPrintf17g) {
    struct Case {
        float value;
        const char* text;
    };
    // The float is widened to double and written with up to 17 significant digits, which shows the
    // exact neighbour stored for 0.3f. Trailing zeros are dropped, so 1.0f is "1".
    const Case cases[] = {
        {0.3f, "0.30000001192092896"}, {1.0f, "1"}, {12.0f, "12"}, {0.5f, "0.5"}, {-3.0f, "-3"},
        {-0.0f, "-0"}, {1e-7f, "1.0000000116860974e-07"}, {1e30f, "1.0000000150474662e+30"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatFloatExact(c.value), c.text);
    // Written as a difference because 2147483648 does not fit an int.
    EXPECT_EQ(formatInt(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(formatInt(11008), "11008");
}

TEST(NumberText, FormsReadBackBitForBit) {
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<uint32_t> bits;
    int checked = 0;
    while (checked < 20000) {
        // Drawing bit patterns instead of values spreads the samples over all exponents, with tiny
        // subnormals and both signs. Infinities and NaNs are skipped without being counted, so
        // 20000 finite values are checked.
        const float v = std::bit_cast<float>(bits(rng));
        if (!std::isfinite(v)) continue;
        ++checked;
        for (const std::string& text : {formatFloatExact(v), formatFloatShortest(v)}) {
            const std::optional<float> back = parseFloatText(text.c_str());
            ASSERT_TRUE(back.has_value()) << text;
            ASSERT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(v)) << text;
        }
    }
}

// A user locale with a decimal comma must change neither reading nor writing.
TEST(NumberText, IndependentOfTheLocale) {
    const char* chosen = nullptr;
    // setlocale returns null for a locale that is not installed, so the first name that works is
    // used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(formatFloatExact(0.5f), "0.5");
    EXPECT_EQ(parseFloatText("0.25"), 0.25f);
    // The comma ends the number, which leaves the leading 0.
    EXPECT_EQ(parseFloatText("0,25"), 0.0f);
    // The locale belongs to the whole process, so it is put back for later tests. The EXPECT
    // checks above do not return early, so this line is reached even when one fails.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
