// Positions, step counts and value texts of catalogue rows, as a table over units, steps, synced rates and non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panel/Korvel2Panel.h"
#include "parameters/PanelPins.h"

namespace {

// NaN compares unequal even to itself, so the tests expect a fixed text or 0 for it and never the
// value back.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each test gets its own panel with no host attached. Values go in through setPin as a host would
// send them, or through setNormalizedValue as a 0..1 position, and are read back as text, position
// or pin value.
class ValueText : public ::testing::Test {
protected:
    // The static_cast checks nothing at run time; it holds because create() hands out a
    // Korvel2Panel behind a base interface. The one reference it returns is given back in
    // TearDown.
    void SetUp() override { panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create())); }
    void TearDown() override { panel->release(); }
    // Host writes are not clamped: the pin takes any value, NaN and infinities included.
    void hostSets(int32_t number, float value) {
        // Tests name parameters by catalogue number, while pins are indexed by row, so the number
        // has to be translated first. The 4 passed to setPin is the size of a float in bytes.
        const int32_t row = findCatalogueRow(number);
        panel->setPin(kv25::panelPin("Value").pin(row), 0, 4, &value);
    }
    // The tests that need this call it before any other write, because parameter 500 affects how
    // later rows are read.
    void enhance() { hostSets(500, 1.0f); }
    // The label is passed by the caller and can change the result: row 623 at -5 reads "-5%" under
    // "Anything" but "-5.0 ct" under "Fine".
    std::string text(int32_t number, const char* label) { return panel->formatValue(findCatalogueRow(number), label); }
    Korvel2Panel* panel = nullptr;
};

TEST_F(ValueText, LegacyRowsByLabel) {
    struct Case {
        int32_t number;
        const char* label;
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {256, "Octave", 4.0f, "0"},           {256, "Octave", 10.0f, "3"},         {256, "Octave", 0.0f, "-2"},
        {255, "Note", 10.0f, "11 st"},        {254, "Fine", 0.01f, "12.0 ct"},     {250, "Shape", 0.0f, "1 / 4"},
        {250, "Shape", 10.0f, "4 / 4"},       {32, "Cutoff", 5.0f, "440 Hz"},      {32, "Cutoff", 7.8f, "3.06 kHz"},
        {15, "Attack", 7.5f, "1.00 s"},       {10, "Attack", 0.0f, "1.0 ms"},      {10, "Attack", 10.0f, "10.00 s"},
        {10, "Attack", 5.0f, "100.0 ms"},     {256, "Octave", 0.995f, "-2"},       {256, "Octave", 1.0f, "-1"},
        {211, "Sustain", 4.5f, "45%"},        {99, "Rate", 5.0f, "440.00 Hz"},     {165, "Pan", -5.0f, "-100"},
        {93, "Level", 5.0f, "50%"},           {503, "Master", 0.5f, "0.5 dB"},     {115, "Output trim", -1.25f, "-1.2 dB"},
        // Infinities stay on the ends of a position; units show them as the C library writes them.
        {256, "Octave", kInf, "3"},           {256, "Octave", -kInf, "-2"},        {93, "Level", kInf, "100%"},
        {32, "Cutoff", kInf, "inf kHz"},      {10, "Attack", -kInf, "0.0 ms"},
        // NaN has its own text on every path.
        {256, "Octave", kNan, "--"},          {93, "Level", kNan, "--"},           {503, "Master", kNan, "--"},
    };
    for (const Case& c : cases) {
        hostSets(c.number, c.value);
        EXPECT_EQ(text(c.number, c.label), c.expected) << c.number << " " << c.label << " " << c.value;
    }
    hostSets(165, 0.0f);
    const int32_t pan = findCatalogueRow(165);
    // Pan spans -5..5, so the middle position is 0, and zero carries a plus sign.
    panel->setNormalizedValue(pan, 0.5f);
    EXPECT_EQ(panel->formatValue(pan, "Pan"), "+0");
    EXPECT_EQ(panel->formatValue(-1, "Pan"), "");
}

// The neutral label shows that the unit comes from the row itself here.
TEST_F(ValueText, PlusRowsByName) {
    enhance();
    struct Case {
        int32_t number;
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {583, 250.0f, "250.0 ms"}, {533, 90.0f, "90\xC2\xB0"}, {512, 1.0f, "1.00:1"}, {546, -35.0f, "-35%"},
        {623, -5.0f, "-5%"},       {503, -3.0f, "-3.0 dB"},     {530, 2.5f, "2.5 s"},  {564, 0.75f, "0.75 Hz"},
        {519, 7.0f, "7.0 ct"},     {586, 120.0f, "120.0 ms"},   {560, 28.0f, "28%"},   {531, kInf, "inf s"},
    };
    for (const Case& c : cases) {
        hostSets(c.number, c.value);
        EXPECT_EQ(text(c.number, "Anything"), c.expected) << c.number;
    }
    // Relies on the loop having left row 623 at -5.
    EXPECT_EQ(text(623, "Fine"), "-5.0 ct");
}

// With sync on, row 99 runs over -10..0 in whole steps. -4.5 is 5.5 steps up and rounds to step 6,
// "1/2"; -4.6 is 5.4 and rounds to step 5, "1 bar". Values beyond either end show the text of that
// end.
TEST_F(ValueText, TempoSyncedRatesUseTheirOwnScale) {
    enhance();
    hostSets(605, 1.0f);  // LFO 1 pitch sync on
    const int32_t rate = findCatalogueRow(99);
    const std::pair<float, const char*> cases[] = {{-10.0f, "32 bars"}, {0.0f, "1/32"}, {-4.5f, "1/2"}, {-4.6f, "1 bar"},
                                                   {-30.0f, "32 bars"}, {kInf, "1/32"}, {-kInf, "32 bars"}, {kNan, "--"}};
    for (auto [v, expected] : cases) {
        hostSets(99, v);
        EXPECT_EQ(panel->formatValue(rate, "Rate"), expected) << v;
    }
    hostSets(99, -5.0f);
    EXPECT_EQ(panel->normalizedValue(rate), 0.5f);
    EXPECT_EQ(panel->stepCount(rate), 11);
    panel->setNormalizedValue(rate, 0.26f);  // 2.6 of 10 steps -> 3
    // Eleven positions have ten gaps between them, so step 3 is -10 + 3 = -7.
    EXPECT_FLOAT_EQ(panel->valuePin(rate).getValue(), -7.0f);
}

TEST_F(ValueText, PositionsStepsAndNames) {
    const int32_t oct = findCatalogueRow(256);
    EXPECT_EQ(panel->stepCount(oct), 6);
    EXPECT_EQ(panel->stepCount(findCatalogueRow(255)), 12);
    EXPECT_EQ(panel->stepCount(findCatalogueRow(250)), 4);  // a SHAPE row
    EXPECT_EQ(panel->stepCount(findCatalogueRow(117)), ParameterCatalogue[findCatalogueRow(117)].steps);
    // Six positions leave five gaps: 0.45 * 5 = 2.25 snaps to 2, which is 2 / 5 of the 0..10
    // range, or 4.
    panel->setNormalizedValue(oct, 0.45f);
    EXPECT_EQ(panel->valuePin(oct).getValue(), 4.0f);
    panel->setNormalizedValue(oct, 0.5f);  // 2.5 positions round away from zero
    EXPECT_EQ(panel->valuePin(oct).getValue(), 6.0f);
    // Here the panel replaces NaN with 0 before it reaches the pin; the host write below leaves
    // NaN in the pin, and the read has to cope with it.
    panel->setNormalizedValue(oct, kNan);
    EXPECT_EQ(panel->valuePin(oct).getValue(), 0.0f);
    hostSets(256, kNan);
    EXPECT_EQ(panel->normalizedValue(oct), 0.0f);  // a knob frame index stays in range
    hostSets(256, -kInf);
    EXPECT_EQ(panel->normalizedValue(oct), 0.0f);
    EXPECT_EQ(panel->normalizedValue(-1), 0.0f);
    // A row whose minimum exceeds its maximum runs backwards.
    for (int i = 0; i < kParameterCount; ++i) {
        const CatalogueRow& r = ParameterCatalogue[i];
        // An empty range would mean dividing by zero when the position is worked out, so it reads
        // as 0.
        if (r.minimum == r.maximum) {
            panel->setPin(kv25::panelPin("Value").pin(i), 0, 4, &r.maximum);
            EXPECT_EQ(panel->normalizedValue(i), 0.0f);
        }
        if (r.minimum > r.maximum) {
            // With the pin at the row's maximum the position must be 1, even though that maximum
            // is the smaller number.
            panel->setPin(kv25::panelPin("Value").pin(i), 0, 4, &r.maximum);
            EXPECT_EQ(panel->normalizedValue(i), 1.0f) << r.number;
        }
    }
    EXPECT_EQ(panel->parameterLabel(findCatalogueRow(32)), "Global filter cutoff");
    EXPECT_EQ(panel->parameterLabel(findCatalogueRow(503)), "Output trim");
    EXPECT_EQ(panel->parameterLabel(findCatalogueRow(1)), "ON");
    // The name comes from the catalogue row, independent of the label given to formatValue: the
    // first table passes "Output trim" for 115, which is named "Main level" here.
    EXPECT_EQ(panel->parameterLabel(findCatalogueRow(115)), "Main level");
    EXPECT_EQ(panel->parameterLabel(findCatalogueRow(208)), "Global filter resonance");
    // Rows outside the catalogue read as nothing.
    for (int32_t row : {-1, kParameterCount}) {
        EXPECT_EQ(panel->normalizedValue(row), 0.0f);
        EXPECT_EQ(panel->stepCount(row), 0);
        EXPECT_EQ(panel->formatValue(row, "Pan"), "");
        EXPECT_EQ(panel->parameterLabel(row), "");
    }
}

}  // namespace
