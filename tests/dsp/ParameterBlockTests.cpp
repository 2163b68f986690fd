// The parameter table and module pin tables, their tie to the catalogue, the non-finite rule, smoothing and registration.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "parameters/ModulePins.h"
#include "parameters/ParameterBlock.h"

namespace {

using namespace kv25;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Searches by exact name and gives -1 when no row matches. Tests below index arrays with the
// result directly, so a name passed here must exist in the table.
int findParameter(std::string_view name) {
    for (const ParameterInfo& p : parameterTable)
        if (p.name == name) return p.id;
    return -1;
}

TEST(ParameterTable, EveryParameterHasExactlyOneOwnerWithTheStatedCounts) {
    // Indexed by owner code, so the order must follow the codes. The counts add up to 123,
    // matching ids 0 to 122; moving a parameter to another module changes two entries and leaves
    // the sum alone.
    const int expected[kOwnerCount] = {21, 6, 29, 31, 34, 2};
    int total = 0;
    for (int32_t owner = 0; owner < kOwnerCount; ++owner) {
        EXPECT_EQ(ownerParameterCount(owner), expected[owner]) << "owner " << owner;
        total += ownerParameterCount(owner);
    }
    EXPECT_EQ(total, kParameterCount);
    for (int32_t o : parameterOwners) EXPECT_TRUE(o >= 0 && o < kOwnerCount);
}

TEST(ParameterTable, RowsAreInIdOrderWithUniqueNamesAndFiniteDefaults) {
    std::set<std::string_view> names;
    for (int j = 0; j < kParameterCount; ++j) {
        const ParameterInfo& p = parameterTable[j];
        // Defaults, owners and pins are looked up by id as an array index, which works only while
        // id and position agree.
        EXPECT_EQ(p.id, j);
        EXPECT_FALSE(p.name.empty());
        // insert reports false in second when the name is already in the set, so the message names
        // the later of the two rows.
        EXPECT_TRUE(names.insert(p.name).second) << "duplicate name " << p.name;
        EXPECT_TRUE(std::isfinite(p.defaultValue));
        EXPECT_EQ(parameterDefaults[j], p.defaultValue);
        EXPECT_EQ(parameterOwners[j], p.owner);
    }
}

TEST(ParameterTable, StatedDefaultsAndOwners) {
    struct Case { std::string_view name; int id; float value; int32_t owner; };
    const Case cases[] = {
        {"MIXER DRIVE", 0, 15.0f, kOwnerAnalogFilter},
        {"OSC DRIFT", 2, 0.6f, kOwnerAnalogBank},
        {"STACK DETUNE", 15, 7.0f, kOwnerAnalogBank},
        {"BLEND SMOOTHING", 23, 80.0f, kOwnerMotion},
        {"SLOW LFO FADE", 27, 4.0f, kOwnerMotion},
        {"MOTION FREE RUN", 34, 1.0f, kOwnerMotion},
        {"CHORUS RATE", 60, 0.35f, kOwnerModernFx},
        {"DIMENSION DEPTH", 65, 2.2f, kOwnerModernFx},
        {"DELAY LEFT MS", 79, 250.0f, kOwnerModernFx},
        {"GLIDE TIME", 82, 0.0f, kOwnerGlide},
        {"FILTER ENV AMOUNT", 84, 100.0f, kOwnerAnalogFilter},
        {"ANALOG OSC 4 FINE", 122, 0.0f, kOwnerAnalogBank},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findParameter(c.name), c.id) << c.name;
        EXPECT_EQ(parameterDefaults[c.id], c.value) << c.name;
        EXPECT_EQ(parameterOwners[c.id], c.owner) << c.name;
    }
}

// The first parameter pin of each parameter-owning module, as the manifest numbers them.
struct OwnerCase {
    // Held by reference, so the spec must outlive the case.
    const ModuleSpec& module;
    int firstParameterPin;
};

// Adding a pin to a module's table shifts its parameter pins up by one, and the number here has to
// follow.
const OwnerCase kOwnerCases[] = {
    {analogBankModule, 39}, {motionModule, 17}, {analogFilterModule, 15},
    {modernFxModule, 10},   {lfoTuningModule, 7}, {glideModule, 6},
};

TEST(ModulePins, OwnedParametersGetContiguousPinsInAscendingIdAfterTheTable) {
    for (const OwnerCase& c : kOwnerCases) {
        EXPECT_EQ(static_cast<int>(c.module.pins.size()), c.firstParameterPin) << c.module.id;
        // Advances only on an owned parameter, so ids owned by other modules leave no gaps in the
        // pin numbers. Glide has 6 table pins and 2 parameters: they get pins 6 and 7, however far
        // apart their ids are.
        int next = c.firstParameterPin;
        for (int j = 0; j < kParameterCount; ++j) {
            const int id = parameterPinId(c.module, j);
            if (parameterOwners[j] == c.module.owner) {
                EXPECT_EQ(id, next++) << c.module.id << " parameter " << j;
            } else {
                EXPECT_EQ(id, -1) << c.module.id << " parameter " << j;
            }
        }
        EXPECT_EQ(next - c.firstParameterPin, ownerParameterCount(c.module.owner)) << c.module.id;
        // The ids just outside both ends, and one far beyond, must give -1 like a parameter of
        // another module.
        for (int j : {-1, kParameterCount, 1000}) EXPECT_EQ(parameterPinId(c.module, j), -1) << c.module.id << " " << j;
    }
}

TEST(ModulePins, EveryOwnerCodeBelongsToExactlyOneModule) {
    int owners[kOwnerCount] = {};
    for (const ModuleSpec* m : moduleSpecs) {
        // A negative owner marks a module without parameters; it is skipped before its code could
        // be used as an index.
        if (m->owner < 0) {
            for (int j = 0; j < kParameterCount; ++j) EXPECT_EQ(parameterPinId(*m, j), -1) << m->id;
            continue;
        }
        // An assertion that stops the test, because the next line writes to the array at this
        // index.
        ASSERT_LT(m->owner, kOwnerCount);
        ++owners[m->owner];
    }
    for (int o = 0; o < kOwnerCount; ++o) EXPECT_EQ(owners[o], 1) << "owner " << o;
}

TEST(ModulePins, NamesAreUniqueWithinAModuleAndLookupsFindThem) {
    for (const ModuleSpec* m : moduleSpecs) {
        // One set serves both pin lists, so a name may not recur across them either; a lookup by
        // name would otherwise be ambiguous.
        std::set<std::string_view> names;
        for (const PinSpec& p : m->pins) EXPECT_TRUE(names.insert(p.name).second) << m->id << ": " << p.name;
        for (const PinSpec& p : m->pinsAfterParameters) EXPECT_TRUE(names.insert(p.name).second) << m->id << ": " << p.name;
    }
    // Compile-time lookups, the way the modules register their pins.
    static_assert(pinId(analogBankModule, "Pitch 1") == 0);
    // The last pin before the parameters, which start at 39 in this module.
    static_assert(pinId(analogBankModule, "Motion bus 11") == 38);
    static_assert(pinRun(analogBankModule, "OSC 1 L", "OSC 4 R", 8) == 13);
    // Pins listed after the parameters continue the numbering: 10 table pins plus 29 parameters
    // gives 39.
    static_assert(pinId(modernFxModule, "Preset reset") == 39, "after the 29 effect parameters");
    static_assert(pinId(outputModule, "Circuit fault") == 9);
    static_assert(parameterId("MIXER DRIVE") == 0 && parameterId("ANALOG OSC 4 FINE") == 122);
}

TEST(ParameterNonFiniteRule, OnlyInfinitiesAndNaNsBecomeTheDefault) {
    const int drift = findParameter("OSC DRIFT");
    const int glideTime = findParameter("GLIDE TIME");
    // A NaN with the sign bit set and a nonzero payload, so the rule cannot depend on one
    // particular NaN pattern.
    const float negativeNaN = std::bit_cast<float>(0xFFC00001u);
    struct Case { int j; float in; float out; };
    const Case cases[] = {
        {drift, std::nanf(""), 0.6f}, {drift, kInf, 0.6f}, {drift, -kInf, 0.6f}, {drift, negativeNaN, 0.6f},
        {glideTime, std::nanf(""), 0.0f}, {glideTime, kInf, 0.0f},
        {drift, 1e-40f, 1e-40f},  // a subnormal is finite: it passes
        {drift, -0.0f, -0.0f}, {drift, 3.5f, 3.5f}, {drift, std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
    };
    for (const Case& c : cases) {
        // Compared as bits because -0 equals +0 as a float, and a pass-through that lost the sign
        // would go unnoticed.
        EXPECT_EQ(std::bit_cast<uint32_t>(parameterOrDefault(c.j, c.in)), std::bit_cast<uint32_t>(c.out))
            << "parameter " << c.j << " value " << c.in;
    }
}

TEST(ParameterSmoothing, CoefficientFollowsTheTimeConstantAndSurvivesABadRate) {
    // The coefficient is 1 - exp(-1 / (rate * seconds)). Here 48000 * 0.008 gives 384 samples; the
    // next two lines work out to 5 ms and 12 ms.
    EXPECT_DOUBLE_EQ(parameterSmoothingCoefficient(48000.0, kAnalogBankSmoothingSeconds), 1.0 - std::exp(-1.0 / 384.0));
    EXPECT_DOUBLE_EQ(parameterSmoothingCoefficient(44100.0, kAnalogFilterSmoothingSeconds), 1.0 - std::exp(-1.0 / 220.5));
    EXPECT_DOUBLE_EQ(parameterSmoothingCoefficient(48000.0, kMotionSmoothingSeconds), 1.0 - std::exp(-1.0 / 576.0));
    // A coefficient of 1 closes the whole gap in one step, so a zero, negative or NaN rate turns
    // smoothing off instead of spreading a NaN.
    for (double rate : {0.0, -48000.0, std::nan("")}) EXPECT_EQ(parameterSmoothingCoefficient(rate, 0.008), 1.0) << rate;
}

// A module stand-in that registers one owner's parameter pins, as a module's constructor does.
class OwnerModule : public gmpi::MpBase2 {
public:
    // The base class and params are already constructed when this body runs, so the pins can be
    // registered with the finished base.
    explicit OwnerModule(const ModuleSpec& spec) { params.registerPins(*this, spec); }
    ParameterBlock params;
};

TEST(ParameterBlock, RegistersOnlyItsOwnersPinsUnderTheTablesIds) {
    for (const OwnerCase& m : kOwnerCases) {
        OwnerModule module(m.module);
        ASSERT_EQ(module.getPinCount(), ownerParameterCount(m.module.owner)) << m.module.id;
        for (int i = 0; i < module.getPinCount(); ++i) {
            gmpi::PinInfo info{};
            ASSERT_EQ(module.getPinInfo(i, info), gmpi::MP_OK);
            // getPinInfo takes the position in registration order, while info.id is the manifest's
            // number; the two differ by the module's first parameter pin.
            EXPECT_EQ(info.id, m.firstParameterPin + i) << m.module.id;
            EXPECT_EQ(info.datatype, gmpi::PinDatatype::Float);
            EXPECT_EQ(info.direction, gmpi::PinDirection::In);
            EXPECT_EQ(info.audioRate, 0);
        }
        // The block has a pin object for each parameter, but those of other owners stay
        // unregistered and keep the id -1.
        for (int j = 0; j < kParameterCount; ++j) {
            const int expected = parameterOwners[j] == m.module.owner ? parameterPinId(m.module, j) : -1;
            EXPECT_EQ(module.params.pins[j].getId(), expected) << m.module.id << " parameter " << j;
        }
    }
}

TEST(ParameterBlock, NewBlockGlidesFromTheDefaultWithOneStepPerSample) {
    OwnerModule bank(analogBankModule);
    ParameterBlock& p = bank.params;
    // Starting at the default means a host value equal to it causes no glide at start-up.
    for (int j = 0; j < kParameterCount; ++j) EXPECT_EQ(p.smoothed[j], static_cast<double>(parameterDefaults[j]));

    const int detune = findParameter("STACK DETUNE");
    const float hostValue = 20.0f;
    ASSERT_TRUE(p.pins[detune].setValueRaw(sizeof(float), &hostValue));
    const double c = parameterSmoothingCoefficient(48000.0, kAnalogBankSmoothingSeconds);
    // One step moves by the gap times c: the gap is 20 - 7 = 13, and c is about 0.0026, so the
    // first result is about 7.034.
    EXPECT_EQ(p.smooth(detune, c), 7.0 + 13.0 * c);
    // Starts at 1 because the call above was the first step. Each step scales the gap by
    // exp(-1/384), so 384 of them leave 13/e, about 4.78, and a value near 15.22.
    for (int i = 1; i < 384; ++i) p.smooth(detune, c);
    // After one time constant (384 samples at 48 kHz) the gap has shrunk to 1/e.
    EXPECT_NEAR(p.smoothed[detune], 20.0 - 13.0 * std::exp(-1.0), 1e-9);
    for (int i = 0; i < 48000; ++i) p.smooth(detune, c);
    EXPECT_NEAR(p.smoothed[detune], 20.0, 1e-12);
}

// The replacement happens on reading: value gives the default while raw still shows what the host
// sent. The smoothed state therefore never takes in a NaN, which it could not shed by further
// steps.
TEST(ParameterBlock, NonFinitePinValuesSmoothTowardTheDefault) {
    OwnerModule bank(analogBankModule);
    ParameterBlock& p = bank.params;
    const int drift = findParameter("OSC DRIFT");
    const double c = parameterSmoothingCoefficient(48000.0, kAnalogBankSmoothingSeconds);
    for (float bad : {std::nanf(""), kInf, -kInf}) {
        ASSERT_TRUE(p.pins[drift].setValueRaw(sizeof(float), &bad));
        EXPECT_EQ(p.value(drift), 0.6f);
        for (int i = 0; i < 100; ++i) p.smooth(drift, c);
        // Exact equality holds because the state starts at the default and the target is the
        // default, so each step adds zero. The cast matters: 0.6f widened to double is not the
        // double 0.6.
        EXPECT_EQ(p.smoothed[drift], static_cast<double>(0.6f)) << bad;
        EXPECT_TRUE(std::isnan(p.raw(drift)) || std::isinf(p.raw(drift)));
    }
}

}  // namespace
