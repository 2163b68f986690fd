// The instrument's 123 module parameters: id, name, default and owning module, with the pin-key maps and smoothing law.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "dsp/Numeric.h"

namespace kv25 {

// Sizes the table, the two columns taken from it and the arrays in ParameterPins and
// ParameterBlock. Change it together with the rows: std::array accepts too few rows and fills the
// rest with id 0, an empty name, default 0 and owner 0, while too many rows fail to compile.
// Inside kv25 this name hides the preset catalogue's global kParameterCount, which is 415.
inline constexpr int kParameterCount = 123;

// Owner codes: the module class that registers a parameter's pin.
inline constexpr int32_t kOwnerAnalogBank = 0;
// ParameterPins::registerPins compares these codes with the owner in a module's ModuleSpec, so a
// row's code decides which module binds its pin.
inline constexpr int32_t kOwnerAnalogFilter = 1;
inline constexpr int32_t kOwnerModernFx = 2;
inline constexpr int32_t kOwnerMotion = 3;
inline constexpr int32_t kOwnerLfoTuning = 4;
inline constexpr int32_t kOwnerGlide = 5;
// One past the highest code. The codes run from 0 without a gap, so a new owner takes 6 and this
// becomes 7.
inline constexpr int32_t kOwnerCount = 6;

// A row's id must equal its position in the table: parameterId returns the id, while the columns,
// the pins and the smoothed values are indexed by position.
struct ParameterInfo {
    int32_t id;
    // parameterId compares the whole text, so case, blanks and digits all count.
    std::string_view name;  // as the manifest writes it
    // Stands in for a non-finite pin value and is the starting point of the smoothed value. Both
    // uses widen the same float to double, so a pin that holds its default causes no ramp at the
    // start.
    float defaultValue;
    // One code per row, so a parameter's pin is bound only in modules whose spec carries that
    // code.
    int32_t owner;
};

// One row per parameter, in id order; the manifest, the defaults and the owner codes all come from here.
inline constexpr std::array<ParameterInfo, kParameterCount> parameterTable = {{
    {0, "MIXER DRIVE", 15.0f, kOwnerAnalogFilter},
    {1, "FEEDBACK DRIVE", 0.0f, kOwnerAnalogFilter},
    {2, "OSC DRIFT", 0.6f, kOwnerAnalogBank},
    {3, "FILTER MODEL", 1.0f, kOwnerAnalogFilter},
    {4, "KEEP LOW", 1.0f, kOwnerAnalogFilter},
    {5, "HIGH QUALITY", 1.0f, kOwnerAnalogFilter},
    {6, "FM ROUTE", 0.0f, kOwnerAnalogBank},
    {7, "FM AMOUNT", 0.0f, kOwnerAnalogBank},
    {8, "FM RATIO", 1.0f, kOwnerAnalogBank},
    {9, "RING PAIR", 0.0f, kOwnerAnalogBank},
    {10, "RING AMOUNT", 0.0f, kOwnerAnalogBank},
    {11, "RING BALANCE", 50.0f, kOwnerAnalogBank},
    {12, "MOTION ENABLE", 0.0f, kOwnerMotion},
    {13, "STACK VOICES", 1.0f, kOwnerAnalogBank},
    {14, "PLAY MODE", 0.0f, kOwnerAnalogBank},
    {15, "STACK DETUNE", 7.0f, kOwnerAnalogBank},
    {16, "STACK SPREAD", 70.0f, kOwnerAnalogBank},
    {17, "VINTAGE", 6.0f, kOwnerAnalogBank},
    {18, "STACK MIX", 50.0f, kOwnerAnalogBank},
    {19, "GAIN COMPENSATION", 1.0f, kOwnerAnalogBank},
    {20, "STACK KEEP LOW", 1.0f, kOwnerAnalogBank},
    {21, "BLEND X", 50.0f, kOwnerMotion},
    {22, "BLEND Y", 50.0f, kOwnerMotion},
    {23, "BLEND SMOOTHING", 80.0f, kOwnerMotion},
    {24, "BLEND DEPTH", 0.0f, kOwnerMotion},
    {25, "SLOW LFO SHAPE", 0.0f, kOwnerMotion},
    {26, "SLOW LFO PERIOD", 24.0f, kOwnerMotion},
    {27, "SLOW LFO FADE", 4.0f, kOwnerMotion},
    {28, "SLOW LFO DEPTH", 25.0f, kOwnerMotion},
    {29, "SLOW LFO PHASE", 0.0f, kOwnerMotion},
    {30, "RANDOM INTERVAL", 36.0f, kOwnerMotion},
    {31, "RANDOM SLEW", 90.0f, kOwnerMotion},
    {32, "RANDOM DEPTH", 12.0f, kOwnerMotion},
    {33, "MOTION VOICE OFFSET", 35.0f, kOwnerAnalogBank},
    {34, "MOTION FREE RUN", 1.0f, kOwnerMotion},
    {35, "MOTION TEMPO SYNC", 0.0f, kOwnerMotion},
    {36, "MOTION AMOUNT", 60.0f, kOwnerMotion},
    {37, "MOTION WHEEL DEPTH", 65.0f, kOwnerMotion},
    {38, "MOTION AFTERTOUCH", 20.0f, kOwnerMotion},
    {39, "MOTION OUTPUT TRIM", 0.0f, kOwnerMotion},
    {40, "MOTION 1 SOURCE", 0.0f, kOwnerMotion},
    {41, "MOTION 1 DESTINATION", 0.0f, kOwnerMotion},
    {42, "MOTION 1 AMOUNT", 35.0f, kOwnerMotion},
    {43, "MOTION 2 SOURCE", 1.0f, kOwnerMotion},
    {44, "MOTION 2 DESTINATION", 1.0f, kOwnerMotion},
    {45, "MOTION 2 AMOUNT", 25.0f, kOwnerMotion},
    {46, "MOTION 3 SOURCE", 0.0f, kOwnerMotion},
    {47, "MOTION 3 DESTINATION", 2.0f, kOwnerMotion},
    {48, "MOTION 3 AMOUNT", 12.0f, kOwnerMotion},
    {49, "MOTION 4 SOURCE", 1.0f, kOwnerMotion},
    {50, "MOTION 4 DESTINATION", 4.0f, kOwnerMotion},
    {51, "MOTION 4 AMOUNT", 18.0f, kOwnerMotion},
    {52, "WARMIZER HEAT", 38.0f, kOwnerModernFx},
    {53, "WARMIZER BODY", 50.0f, kOwnerModernFx},
    {54, "WARMIZER PRESSURE", 25.0f, kOwnerModernFx},
    {55, "WARMIZER MIX", 0.0f, kOwnerModernFx},
    {56, "ENSEMBLE RATE", 28.0f, kOwnerModernFx},
    {57, "ENSEMBLE DEPTH", 34.0f, kOwnerModernFx},
    {58, "ENSEMBLE WIDTH", 85.0f, kOwnerModernFx},
    {59, "ENSEMBLE MIX", 0.0f, kOwnerModernFx},
    {60, "CHORUS RATE", 0.35f, kOwnerModernFx},
    {61, "CHORUS DEPTH", 5.0f, kOwnerModernFx},
    {62, "CHORUS FEEDBACK", 10.0f, kOwnerModernFx},
    {63, "CHORUS MIX", 0.0f, kOwnerModernFx},
    {64, "DIMENSION RATE", 0.28f, kOwnerModernFx},
    {65, "DIMENSION DEPTH", 2.2f, kOwnerModernFx},
    {66, "DIMENSION WIDTH", 85.0f, kOwnerModernFx},
    {67, "DIMENSION MIX", 0.0f, kOwnerModernFx},
    {68, "DELAY FEEDBACK", 28.0f, kOwnerModernFx},
    {69, "DELAY COLOUR", 38.0f, kOwnerModernFx},
    {70, "DELAY WIDTH", 85.0f, kOwnerModernFx},
    {71, "DELAY MIX", 0.0f, kOwnerModernFx},
    {72, "REVERB SIZE", 62.0f, kOwnerModernFx},
    {73, "REVERB DECAY", 48.0f, kOwnerModernFx},
    {74, "REVERB TONE", 55.0f, kOwnerModernFx},
    {75, "REVERB MIX", 0.0f, kOwnerModernFx},
    {76, "DELAY LEFT TIME", 2.0f, kOwnerModernFx},
    {77, "DELAY RIGHT TIME", 3.0f, kOwnerModernFx},
    {78, "DELAY SYNC", 1.0f, kOwnerModernFx},
    {79, "DELAY LEFT MS", 250.0f, kOwnerModernFx},
    {80, "DELAY RIGHT MS", 375.0f, kOwnerModernFx},
    {81, "GLIDE MODE", 0.0f, kOwnerGlide},
    {82, "GLIDE TIME", 0.0f, kOwnerGlide},
    {83, "VOICE POOL", 12.0f, kOwnerAnalogBank},
    {84, "FILTER ENV AMOUNT", 100.0f, kOwnerAnalogFilter},
    {85, "OSC 1 PAN LFO PHASE", 0.0f, kOwnerLfoTuning},
    {86, "OSC 1 PAN LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {87, "OSC 1 RES LFO PHASE", 0.0f, kOwnerLfoTuning},
    {88, "OSC 1 RES LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {89, "OSC 2 PAN LFO PHASE", 0.0f, kOwnerLfoTuning},
    {90, "OSC 2 PAN LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {91, "OSC 2 RES LFO PHASE", 0.0f, kOwnerLfoTuning},
    {92, "OSC 2 RES LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {93, "OSC 3 PAN LFO PHASE", 0.0f, kOwnerLfoTuning},
    {94, "OSC 3 PAN LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {95, "OSC 3 RES LFO PHASE", 0.0f, kOwnerLfoTuning},
    {96, "OSC 3 RES LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {97, "OSC 4 PAN LFO PHASE", 0.0f, kOwnerLfoTuning},
    {98, "OSC 4 PAN LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {99, "OSC 4 RES LFO PHASE", 0.0f, kOwnerLfoTuning},
    {100, "OSC 4 RES LFO KEY FOLLOW", 0.0f, kOwnerLfoTuning},
    {101, "OSC 1 PITCH LFO SYNC", 0.0f, kOwnerLfoTuning},
    {102, "OSC 1 CUT LFO SYNC", 0.0f, kOwnerLfoTuning},
    {103, "OSC 1 RES LFO SYNC", 0.0f, kOwnerLfoTuning},
    {104, "OSC 1 PAN LFO SYNC", 0.0f, kOwnerLfoTuning},
    {105, "OSC 2 PITCH LFO SYNC", 0.0f, kOwnerLfoTuning},
    {106, "OSC 2 CUT LFO SYNC", 0.0f, kOwnerLfoTuning},
    {107, "OSC 2 RES LFO SYNC", 0.0f, kOwnerLfoTuning},
    {108, "OSC 2 PAN LFO SYNC", 0.0f, kOwnerLfoTuning},
    {109, "OSC 3 PITCH LFO SYNC", 0.0f, kOwnerLfoTuning},
    {110, "OSC 3 CUT LFO SYNC", 0.0f, kOwnerLfoTuning},
    {111, "OSC 3 RES LFO SYNC", 0.0f, kOwnerLfoTuning},
    {112, "OSC 3 PAN LFO SYNC", 0.0f, kOwnerLfoTuning},
    {113, "OSC 4 PITCH LFO SYNC", 0.0f, kOwnerLfoTuning},
    {114, "OSC 4 CUT LFO SYNC", 0.0f, kOwnerLfoTuning},
    {115, "OSC 4 RES LFO SYNC", 0.0f, kOwnerLfoTuning},
    {116, "OSC 4 PAN LFO SYNC", 0.0f, kOwnerLfoTuning},
    {117, "GLOBAL PITCH LFO SYNC", 0.0f, kOwnerLfoTuning},
    {118, "GLOBAL CUT LFO SYNC", 0.0f, kOwnerLfoTuning},
    {119, "ANALOG OSC 1 FINE", 0.0f, kOwnerAnalogBank},
    {120, "ANALOG OSC 2 FINE", 0.0f, kOwnerAnalogBank},
    {121, "ANALOG OSC 3 FINE", 0.0f, kOwnerAnalogBank},
    {122, "ANALOG OSC 4 FINE", 0.0f, kOwnerAnalogBank},
}};

namespace detail {
// Copies one field of every row into an array of its own, chosen by a pointer to member, so the
// columns cannot drift from the table.
template <typename T, typename Field>
constexpr std::array<T, kParameterCount> column(Field field) {
    std::array<T, kParameterCount> out{};
    // With &ParameterInfo::defaultValue as field, out[2] receives the 0.6 of row 2, OSC DRIFT.
    for (int j = 0; j < kParameterCount; ++j) out[j] = parameterTable[j].*field;
    return out;
}
}  // namespace detail

// Indexed by table position: parameterDefaults[15] is 7, the default of STACK DETUNE.
inline constexpr std::array<float, kParameterCount> parameterDefaults = detail::column<float>(&ParameterInfo::defaultValue);
// Same positions as the table: parameterOwners[81] and parameterOwners[82] are the two entries
// that hold kOwnerGlide.
inline constexpr std::array<int32_t, kParameterCount> parameterOwners = detail::column<int32_t>(&ParameterInfo::owner);

// Number of rows that carry the owner code: 2 for kOwnerGlide, 6 for kOwnerAnalogFilter, 0 for a
// code no row uses. Being constexpr, it can size an array or feed a static_assert.
constexpr int ownerParameterCount(int32_t owner) {
    int n = 0;
    for (int32_t o : parameterOwners) n += (o == owner) ? 1 : 0;
    return n;
}

// The id of the parameter with that name; not a constant expression (a compile error) when the table has none.
consteval int parameterId(std::string_view name) {
    // The scan runs only during compilation, so a lookup by name costs nothing in audio code;
    // parameterId("GLIDE TIME") is simply 82. Names must stay unique, because the first match
    // wins.
    for (const ParameterInfo& p : parameterTable)
        if (p.name == name) return p.id;
    // Nothing is thrown at run time: reaching this during constant evaluation is what stops the
    // build.
    throw "no parameter of that name";
}

// An infinite or NaN pin value (exponent bits all one) counts as the parameter's default; everything else passes.
inline float parameterOrDefault(int j, float x) noexcept { return hasFullExponent(x) ? parameterDefaults[j] : x; }

// One-pole smoothing time constants of the modules that smooth their parameters (seconds).
inline constexpr double kAnalogBankSmoothingSeconds = 0.008;
// At 48 kHz this is 240 samples, a coefficient of about 0.00416.
inline constexpr double kAnalogFilterSmoothingSeconds = 0.005;
// After one time constant about 63 % of a step is covered, after three about 95 %, here 36 ms.
inline constexpr double kMotionSmoothingSeconds = 0.012;

// Per-sample coefficient c = 1 - exp(-1 / (fs x T)), computed once per block.
// A rate that is not positive (unknown, NaN) gives c = 1: follow the value rather than poison the state.
inline double parameterSmoothingCoefficient(double sampleRate, double timeConstant) noexcept {
    // The time constant counted in samples: 48000 x 0.008 = 384.
    const double samples = sampleRate * timeConstant;
    // Written as a negated comparison so that NaN, which fails every comparison, takes this branch
    // too. A negative rate let through would give a negative coefficient, and the smoothed value
    // would run away from its target.
    if (!(samples > 0.0)) return 1.0;
    // For 384 samples this is about 0.0026. The result stays within 0 to 1, the range in which
    // smoothParameter cannot overshoot.
    return 1.0 - std::exp(-1.0 / samples);
}

// One sample of the smoothing law, in double.
inline double smoothParameter(double smoothed, double target, double coefficient) noexcept {
    // Moves by a fixed share of the remaining distance: from 0 toward 100 with coefficient 0.25 it
    // gives 25, then 43.75. Call it once per sample and parameter, as a second call would double
    // the speed. The target must be finite, since a NaN would stay in the smoothed value for good;
    // ParameterBlock::smooth ensures this by passing the guarded pin value.
    return smoothed + (target - smoothed) * coefficient;
}

}  // namespace kv25
