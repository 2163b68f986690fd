// Builds the control layout of an engine-set type and mode, and maps normalised controls through it.
#include "effects/slot/EffectDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "effects/slot/FxCatalogue.h"
#include "effects/slot/SlotSettings.h"

namespace kv25 {
namespace {

// Turns a type and mode into a list of control items, and turns 0..1 control positions into real
// values through that list. The item arrays hold captions, units, ranges and curve shapes;
// kLayouts ties each array to a type and a set of modes, or borrows a slot-settings table and
// pairs it with an array of shapes. buildEffectDescriptor finds the matching row and copies it
// into a flat EffectDescriptor, and mapDescriptor then works from that copy without going back to
// the tables. Captions and units are copied as pointers, so their text has to outlive the
// descriptor.
struct LayoutItem {
    const char* caption;
    const char* unit;
    // Has to be above 0 where shape is negative, because the exponential sweep multiplies up from
    // it; mapDescriptorItem treats the item as linear otherwise.
    float minimum;
    float maximum;
    // Only the sign of a negative shape counts: -1 and -5 map alike. For a positive shape the size
    // matters, and a larger one keeps more of the travel near the minimum: halfway along, 3 has
    // covered about 18% of the range and 9 about 1%.
    float shape;
};

// The modes a layout serves, one bit per mode.
constexpr uint32_t bit(int mode) { return 1u << mode; }
// Sets bits 0 to n - 1: firstModes(7) is 0x7F and covers modes 0 to 6. n has to stay below 32,
// since a shift by the full width is undefined.
constexpr uint32_t firstModes(int n) { return (1u << n) - 1u; }

// One row of kLayouts with one of two sources filled in: items, or the pair copiedFrom and
// copiedShapes. buildEffectDescriptor tells them apart by testing items for null, so a row without
// items needs both of the other pointers.
struct DescriptorLayout {
    int32_t type;
    // One row can serve modes that aren't neighbours, as type 45 does with bits 0, 2 and 4 (0x15).
    // Rows of the same type must not share a bit, or the later row is never reached for that mode.
    uint32_t modes;
    const LayoutItem* items;            // own items, or null when the items copy a parameter table
    const CatalogueControl* copiedFrom;  // captions, units and ranges of a slot-settings table
    // Runs parallel to copiedFrom: entry i is the curve of control i.
    const float* copiedShapes;
    // Must not exceed kMaxDescriptorItems, because the copy loop in buildEffectDescriptor doesn't
    // check it against the 32 places it writes to. The type 40 layout uses all 32, so it can't
    // grow without raising that limit.
    int32_t count;
};

// Takes the array by reference so that N comes from its declaration; adding or removing an item
// changes the count with no number to update by hand. Only the address is kept, so the array needs
// static storage for the row to be a constant.
template <std::size_t N>
constexpr DescriptorLayout layout(int32_t type, uint32_t modes, const LayoutItem (&items)[N]) {
    return {type, modes, items, nullptr, nullptr, static_cast<int32_t>(N)};
}

// One N serves both arrays, so a table and a shape list of different lengths fail to compile
// instead of pairing controls with the wrong curves.
template <std::size_t N>
constexpr DescriptorLayout copied(int32_t type, uint32_t modes, const std::array<CatalogueControl, N>& table,
                                  const std::array<float, N>& shapes) {
    return {type, modes, nullptr, table.data(), shapes.data(), static_cast<int32_t>(N)};
}

// Types whose descriptors carry a name of their own in place of the catalogue's mode name.
struct OwnDisplayName {
    int32_t type;
    int32_t mode;
    const char* name;
};

// Matched on the exact type and mode, so each mode needs its own entry even where the name is the
// same, as for type 46. A pair that isn't listed, such as type 47 mode 0, shows the catalogue's
// name.
constexpr OwnDisplayName kOwnDisplayNames[] = {
    {40, 0, "Linked Power Bands"}, {40, 1, "Linked Level Bands"}, {41, 0, "First Tap Low Pass"},
    {41, 1, "First Tap High Pass"}, {42, 0, "Resonant Phase"},     {46, 0, "Analytic Shift"},
    {46, 1, "Analytic Shift"},      {52, 0, "Resonant Shelf"},     {53, 0, "Triangle Ensemble"},
    {54, 0, "Two-Step Peak"},
};

// Type 35 modes 2 and 3 reuse the plate and three-band dynamics tables with these response curves.
constexpr std::array<float, kPlateParameterCount> kPlateShapes{3, 0, 0, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0};
// The curved places are 2 and 3, 7 and 8, 12 and 13, one pair in each of the first three runs of
// five; the others are linear. With 9.75 the middle of the travel gives 1 / (e^4.875 + 1), about
// 0.8% of the range. The places have to follow the order of BandDynamicsParameterTable, and a list
// cut short would still compile, with linear curves for the rest.
constexpr std::array<float, kBandDynamicsParameterCount> kBandDynamicsShapes{
    0, 0, 9.75f, 9.75f, 0, 0, 0, 9.75f, 9.75f, 0, 0, 0, 9.75f, 9.75f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Type 34, mode 0.
constexpr LayoutItem k34Saturation[] = {
    {"DRIVE", "%", 0, 100, 0},
    {"CIRCUIT", "", 0, 16, 0},
    {"FILTER POSITION", "", 0, 2, 0},
    {"FILTER FREQUENCY", "Hz", 10, 22000, -1},
    {"FILTER Q", "", 0.05f, 10, 0},
    {"HIGH PASS", "", 0, 1, 0},
    {"SAVED CURVE", "", 0, 2, 0},
};
// Type 34, mode 1.
constexpr LayoutItem k34StereoDelay[] = {
    {"LEFT", "ms", 1, 3000, -1},
    {"RIGHT", "ms", 1, 3000, -1},
    {"FEEDBACK", "%", 0, 94, 0},
    {"TONE", "Hz", 10, 22000, -1},
    {"Q", "", 0.05f, 10, 0},
    {"PING PONG", "", 0, 1, 0},
};
// Type 34, mode 2.
constexpr LayoutItem k34DualEqualizer[] = {
    {"LOW FREQ", "Hz", 10, 22000, -1},
    {"LOW GAIN", "dB", -24, 24, 0},
    {"LOW Q", "", 0.05f, 10, 0},
    {"HIGH FREQ", "Hz", 10, 22000, -1},
    {"HIGH GAIN", "dB", -24, 24, 0},
    {"HIGH Q", "", 0.05f, 10, 0},
    {"LOW TYPE", "", 0, 2, 0},
    {"HIGH TYPE", "", 0, 2, 0},
};
// Type 34, mode 3.
constexpr LayoutItem k34ResonantFilter[] = {
    {"CUTOFF", "Hz", 10, 22000, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "dB", 0, 36, 0},
    {"RESPONSE", "", 0, 8, 0},
    {"SLOPE 24", "", 0, 1, 0},
    {"CIRCUIT", "", 0, 10, 0},
    {"LOW / HIGH", "%", 0, 100, 0},
    {"OUTPUT", "dB", -60, 30, 0},
    {"PHASE STAGES", "", 1, 128, 0},
};
// Type 34, mode 4.
constexpr LayoutItem k34PhaseNetwork[] = {
    {"FREQUENCY", "Hz", 10, 22000, -1},
    {"STAGES", "", 1, 128, 0},
};
// Type 34, mode 5.
constexpr LayoutItem k34StereoLevel[] = {
    {"LEVEL", "dB", -60, 24, 0},
    {"WIDTH", "%", 0, 200, 0},
};
// Type 34, mode 6.
constexpr LayoutItem k34ThreeBandTransfer[] = {
    {"LOW @ -80", "dB", -60, 48, 0},
    {"LOW @ -60", "dB", -60, 48, 0},
    {"LOW @ -50.46", "dB", -60, 48, 0},
    {"LOW @ -40", "dB", -60, 48, 0},
    {"LOW @ -30.46", "dB", -60, 48, 0},
    {"LOW @ -20", "dB", -60, 48, 0},
    {"LOW @ -10.46", "dB", -60, 48, 0},
    {"LOW @ 0", "dB", -60, 48, 0},
    {"MID @ -80", "dB", -60, 48, 0},
    {"MID @ -60", "dB", -60, 48, 0},
    {"MID @ -50.46", "dB", -60, 48, 0},
    {"MID @ -40", "dB", -60, 48, 0},
    {"MID @ -30.46", "dB", -60, 48, 0},
    {"MID @ -20", "dB", -60, 48, 0},
    {"MID @ -10.46", "dB", -60, 48, 0},
    {"MID @ 0", "dB", -60, 48, 0},
    {"HIGH @ -80", "dB", -60, 48, 0},
    {"HIGH @ -60", "dB", -60, 48, 0},
    {"HIGH @ -50.46", "dB", -60, 48, 0},
    {"HIGH @ -40", "dB", -60, 48, 0},
    {"HIGH @ -30.46", "dB", -60, 48, 0},
    {"HIGH @ -20", "dB", -60, 48, 0},
    {"HIGH @ -10.46", "dB", -60, 48, 0},
    {"HIGH @ 0", "dB", -60, 48, 0},
    {"LOW CROSSOVER", "Hz", 20, 4000, -1},
    {"HIGH CROSSOVER", "Hz", 100, 18000, -1},
    {"ATTACK", "ms", 0.1f, 1000, -1},
    {"RELEASE", "ms", 0.1f, 3000, -1},
    {"SILENCE GATE", "", 0, 1, 0},
};
// Type 35, mode 0.
constexpr LayoutItem k35CharacteristicDrive[] = {
    {"CIRCUIT", "", 1, 7, 0},
    {"DRIVE", "dB", 0, 48, 0},
    {"AUTO GAIN", "", 0, 1, 0},
    {"OUTPUT", "dB", -24, 3, 0},
};
// Type 35, mode 1.
constexpr LayoutItem k35FiveBandEqualizer[] = {
    {"FREQUENCY", "Hz", 50, 500, 6},
    {"GAIN", "dB", -24, 24, 0},
    {"Q", "", 0.1f, 20, 0},
    {"FREQUENCY", "Hz", 40, 20000, 6},
    {"GAIN", "dB", -24, 24, 0},
    {"Q", "", 0.1f, 20, 0},
    {"FREQUENCY", "Hz", 40, 20000, 6},
    {"GAIN", "dB", -24, 24, 0},
    {"Q", "", 0.1f, 20, 0},
    {"FREQUENCY", "Hz", 40, 20000, 6},
    {"GAIN", "dB", -24, 24, 0},
    {"Q", "", 0.1f, 20, 0},
    {"FREQUENCY", "Hz", 1000, 10000, 6},
    {"GAIN", "dB", -24, 24, 0},
    {"Q", "", 0.1f, 20, 0},
    {"SCALE", "%", 0, 100, 0},
};
// Type 35, mode 4.
constexpr LayoutItem k35PeakDynamics[] = {
    {"THRESHOLD", " dB", -60, 20, 0},
    {"RATIO", " x", 1, 100, 9},
    {"ATTACK", " ms", 0.01f, 1000, 10},
    {"RELEASE", " ms", 1, 2000, 3},
    {"KNEE", " dB", 0, 24, 0},
    {"OUTPUT", " dB", -24, 24, 0},
    {"AUTO GAIN", "", 0, 1, 0},
};
// Type 35, mode 5.
constexpr LayoutItem k35VowelNetwork[] = {
    {"MORPH", "%", 0, 100, 0},
    {"SHIFT", "x", 0.1f, 10, -1},
    {"FOCUS", "x", 0.1f, 10, -1},
    {"DRY", "dB", -120, 0, 0},
};
// Type 35, mode 6.
constexpr LayoutItem k35LevelMixer[] = {
    {"LEVEL", "%", 0, 100, 0},
};
// Type 35, mode 7.
constexpr LayoutItem k35CycleFolder[] = {
    {"DRIVE", "dB", 0, 36, 0},
    {"TRIANGLE", "", 0, 1, 0},
    {"OUTPUT", "dB", -24, 24, 0},
};
// Type 35, mode 8.
constexpr LayoutItem k35BucketChorus[] = {
    {"RATE", "Hz", 0.01f, 10, -1},
    {"DEPTH", "ms", 0, 6, 0},
    {"STEREO PHASE", "deg", 0, 180, 0},
    {"START PHASE", "deg", 0, 360, 0},
};
// Type 36, mode 0.
constexpr LayoutItem k36StereoSpread[] = {
    {"SIZE", "%", 0, 100, 0},
    {"AMOUNT", "%", 0, 100, 0},
    {"MOTION", "Hz", 0.01f, 4, -1},
    {"START PHASE", "deg", 0, 360, 0},
};
// Type 36, mode 1.
constexpr LayoutItem k36OutputStage[] = {
    {"LEVEL", "dB", -60, 24, 0},
    {"WIDTH", "%", 0, 200, 0},
    {"MONO BASS", "", 0, 1, 0},
    {"CROSSOVER", "Hz", 20, 2000, -1},
    {"LOW CUT", "Hz", 10, 22000, -1},
    {"CUT ENABLE", "", 0, 1, 0},
};
// Type 37, modes 0 to 1.
constexpr LayoutItem k37PhaseChorus[] = {
    {"DELAY", "ms", 0.6f, 20, 0},
    {"DEPTH", "ms", 0, 10, 0},
    {"RATE", "Hz", 0.1f, 5, 1},
    {"FEEDBACK", "%", 0, 90, 0},
    {"STEREO", "", 0, 1, 0},
    {"SINE / TRIANGLE", "", 0, 1, 0},
    {"START PHASE", "deg", -360, 360, 0},
};
// Type 38, modes 0 to 6.
constexpr LayoutItem k38Shaper[] = {
    {"DRIVE", "dB", 0, 48, 0},
    {"AUTO GAIN", "", 0, 1, 0},
    {"OUTPUT", "dB", -24, 3, 0},
    {"FILTER ENABLE", "", 0, 1, 0},
    {"FREQUENCY", "Hz", 20, 20000, 6},
    {"Q", "", 0.5f, 15, 5},
    {"LP / AP / HP / BP / NOTCH", "", 0, 4, 0},
    {"SLOPE (12 dB STEPS)", "", 1, 3, 0},
    {"POST FILTER", "", 0, 1, 0},
    {"DARK", "", 0, 1, 0},
};
// Type 38, mode 7.
constexpr LayoutItem k38PhaseFold[] = {
    {"DRIVE", "dB", 0, 48, 0},
    {"TRIANGLE", "", 0, 1, 0},
    {"OUTPUT", "dB", -24, 3, 0},
    {"FILTER ENABLE", "", 0, 1, 0},
    {"FREQUENCY", "Hz", 20, 20000, 6},
    {"Q", "", 0.5f, 15, 5},
    {"LP / AP / HP / BP / NOTCH", "", 0, 4, 0},
    {"SLOPE (12 dB STEPS)", "", 1, 3, 0},
    {"POST FILTER", "", 0, 1, 0},
    {"DARK", "", 0, 1, 0},
};
// Type 39, modes 0 to 1.
constexpr LayoutItem k39FeedbackPhase[] = {
    {"FREQUENCY", "Hz", 20, 20000, -1},
    {"SPREAD", "%", 0, 100, 0},
    {"FEEDBACK", "%", 0, 100, 0},
};
// Type 40, modes 0 to 1.
constexpr LayoutItem k40LinkedBands[] = {
    {"LOW BELOW", "dB", -100, 40, 0},
    {"LOW ABOVE", "dB", -100, 40, 0},
    {"LOW UP", "%", 0, 100, 0},
    {"LOW RATIO", "x", 1, 1000, -1},
    {"LOW GAIN", "dB", -48, 48, 0},
    {"MID BELOW", "dB", -100, 40, 0},
    {"MID ABOVE", "dB", -100, 40, 0},
    {"MID UP", "%", 0, 100, 0},
    {"MID RATIO", "x", 1, 1000, -1},
    {"MID GAIN", "dB", -48, 48, 0},
    {"HIGH BELOW", "dB", -100, 40, 0},
    {"HIGH ABOVE", "dB", -100, 40, 0},
    {"HIGH UP", "%", 0, 100, 0},
    {"HIGH RATIO", "x", 1, 1000, -1},
    {"HIGH GAIN", "dB", -48, 48, 0},
    {"AMOUNT", "%", 0, 100, 0},
    {"LOW CROSSOVER", "Hz", 20, 4000, -1},
    {"HIGH CROSSOVER", "Hz", 100, 18000, -1},
    {"LOW DET ATTACK", "ms", 0.0001f, 3000, -1},
    {"LOW DET RELEASE", "ms", 0.0001f, 3000, -1},
    {"LOW RECOVERY", "ms", 0.0001f, 3000, -1},
    {"MID DET ATTACK", "ms", 0.0001f, 3000, -1},
    {"MID DET RELEASE", "ms", 0.0001f, 3000, -1},
    {"MID RECOVERY", "ms", 0.0001f, 3000, -1},
    {"HIGH DET ATTACK", "ms", 0.0001f, 3000, -1},
    {"HIGH DET RELEASE", "ms", 0.0001f, 3000, -1},
    {"HIGH RECOVERY", "ms", 0.0001f, 3000, -1},
    {"GAIN ATTACK", "ms", 0.0001f, 1000, -1},
    {"INPUT", "dB", -48, 48, 0},
    {"OUTPUT", "dB", -48, 48, 0},
    {"MAX BOOST", "dB", 0, 60, 0},
    {"MAX CUT", "dB", 0, 60, 0},
};
// Type 41, modes 0 and 1, and type 42.
constexpr LayoutItem kTapAndPhaseFilter[] = {
    {"CUTOFF", "Hz", 8.1758f, 22093.889f, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "dB", 0, 32, 0},
};
// Type 43, mode 0.
constexpr LayoutItem k43GainDynamics[] = {
    {"THRESHOLD", "dB", -60, 20, 0},
    {"RATIO", "x", 1, 100, 9},
    {"DETECT ATTACK", "ms", 0.01f, 1000, -1},
    {"DETECT RELEASE", "ms", 0.01f, 2000, -1},
    {"GAIN ATTACK", "ms", 0.01f, 1000, -1},
    {"GAIN RELEASE", "ms", 0.01f, 2000, -1},
    {"DETECTOR TRIM", "dB", -24, 24, 0},
    {"OUTPUT", "dB", -24, 24, 0},
};
// Type 44, modes 0 to 2.
constexpr LayoutItem k44PitchEcho[] = {
    {"TIME", "ms", 16, 2000, 3},
    {"PITCH", "st", -24, 24, 0},
    {"FEEDBACK", "%", 0, 100, 0},
    {"JITTER", "ms", 0, 500, 3},
    {"LOW CUT", "Hz", 20, 20000, -1},
    {"HIGH CUT", "Hz", 20, 20000, -1},
    {"TIME OFFSET", "ms", -20, 20, 0},
    {"DETUNE", "ct", -100, 100, 0},
};
// Type 45, modes 0, 2, 4.
constexpr LayoutItem k45StereoTime[] = {
    {"LEFT", "ms", 1, 4000, -1},
    {"RIGHT", "ms", 1, 4000, -1},
    {"FEEDBACK", "%", 0, 100, 0},
    {"TONE", "Hz", 10, 22000, -1},
    {"BANDWIDTH", "oct", 0.75f, 6.75f, 0},
    {"LEFT OFFSET", "x", 0.125f, 4, 0},
    {"RIGHT OFFSET", "x", 0.125f, 4, 0},
};
// Type 45, modes 1, 3, 5.
constexpr LayoutItem k45StereoClock[] = {
    {"LEFT", "QN", 0.0078125f, 8, -1},
    {"RIGHT", "QN", 0.0078125f, 8, -1},
    {"FEEDBACK", "%", 0, 100, 0},
    {"TONE", "Hz", 10, 22000, -1},
    {"BANDWIDTH", "oct", 0.75f, 6.75f, 0},
    {"LEFT OFFSET", "x", 0.125f, 4, 0},
    {"RIGHT OFFSET", "x", 0.125f, 4, 0},
};
// Type 46, mode 0.
constexpr LayoutItem k46AnalyticShiftTime[] = {
    {"SHIFT", "%", -100, 100, 0},
    {"RANGE", "Hz", 0.01f, 16000, -1},
    {"WIDTH", "%", 0, 100, 0},
    {"DIRECTION", "%", -100, 100, 0},
    {"FEEDBACK", "%", 0, 100, 0},
    {"TIME", "ms", 1, 6800, -1},
    {"BALANCE", "%", -100, 100, 0},
    {"BLUR", "%", 0, 100, 0},
    {"MONO INPUT", "", 0, 1, 0},
    {"SWAP SIDES", "", 0, 1, 0},
};
// Type 46, mode 1.
constexpr LayoutItem k46AnalyticShiftClock[] = {
    {"SHIFT", "%", -100, 100, 0},
    {"RANGE", "Hz", 0.01f, 16000, -1},
    {"WIDTH", "%", 0, 100, 0},
    {"DIRECTION", "%", -100, 100, 0},
    {"FEEDBACK", "%", 0, 100, 0},
    {"TIME", "QN", 0.0078125f, 8, -1},
    {"BALANCE", "%", -100, 100, 0},
    {"BLUR", "%", 0, 100, 0},
    {"MONO INPUT", "", 0, 1, 0},
    {"SWAP SIDES", "", 0, 1, 0},
};
// Type 47, modes 0 to 11.
constexpr LayoutItem k47Ladder[] = {
    {"CUTOFF", "Hz", 8.175799f, 22093.889f, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "%", 0, 100, 0},
};
// Type 47, mode 12.
constexpr LayoutItem k47CombBank[] = {
    {"CUTOFF", "Hz", 8.175799f, 22093.889f, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "%", 0, 100, 0},
    {"LOOP COLOUR", "%", 0, 100, 0},
};
// Type 47 mode 13, and type 50.
constexpr LayoutItem kVowelBands[] = {
    {"VOWEL", "%", 0, 100, 0},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "%", 0, 100, 0},
    {"STRUCTURE", "%", 0, 100, 0},
};
// Type 48, mode 0.
constexpr LayoutItem k48DualBand[] = {
    {"LOW FREQ", "Hz", 10, 22000, -1},
    {"LOW GAIN", "dB", -24, 24, 0},
    {"LOW RESONANCE", "%", 0, 100, 0},
    {"HIGH FREQ", "Hz", 10, 22000, -1},
    {"HIGH GAIN", "dB", -24, 24, 0},
    {"HIGH RESONANCE", "%", 0, 100, 0},
    {"LOW TYPE", "", 0, 2, 0},
    {"HIGH TYPE", "", 0, 2, 0},
};
// Type 49, mode 0.
constexpr LayoutItem k49Ring[] = {
    {"CARRIER", "Hz", 8.175799f, 22093.889f, -1},
    {"DRIVE", "%", 0, 100, 0},
};
// Type 51, mode 0.
constexpr LayoutItem k51MorphFilter[] = {
    {"CUTOFF", "Hz", 8.175799f, 22093.889f, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "%", 0, 100, 0},
    {"LP / NOTCH / HP", "%", 0, 100, 0},
};
// Type 52, mode 0.
constexpr LayoutItem k52ResonantShelf[] = {
    {"CUTOFF", "Hz", 8.175799f, 22093.889f, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "%", 0, 100, 0},
    {"CUT / BOOST", "%", 0, 100, 0},
};
// Type 53, mode 0.
constexpr LayoutItem k53TriangleEnsemble[] = {
    {"VOICES", "", 1, 8, 0},
    {"RATE", "%", 0, 100, 0},
    {"DETUNE", "%", 0, 100, 0},
    {"ENSEMBLE MIX", "%", 0, 100, 0},
    {"DIMENSION SIZE", "%", 0, 100, 0},
    {"DIMENSION MIX", "%", 0, 100, 0},
};
// Type 54, and type 55 modes 0 to 5.
constexpr LayoutItem kPeakAndStateFilter[] = {
    {"CUTOFF", "Hz", 8.175799f, 22093.889f, -1},
    {"RESONANCE", "%", 0, 100, 0},
    {"DRIVE", "%", 0, 100, 0},
    {"VARIATION", "%", 0, 100, 0},
};

// Which layout each type and mode takes.
constexpr DescriptorLayout kLayouts[] = {
    layout(34, bit(0), k34Saturation),
    layout(34, bit(1), k34StereoDelay),
    layout(34, bit(2), k34DualEqualizer),
    layout(34, bit(3), k34ResonantFilter),
    layout(34, bit(4), k34PhaseNetwork),
    layout(34, bit(5), k34StereoLevel),
    layout(34, bit(6), k34ThreeBandTransfer),
    layout(35, bit(0), k35CharacteristicDrive),
    layout(35, bit(1), k35FiveBandEqualizer),
    copied(35, bit(2), PlateParameterTable, kPlateShapes),
    copied(35, bit(3), BandDynamicsParameterTable, kBandDynamicsShapes),
    layout(35, bit(4), k35PeakDynamics),
    layout(35, bit(5), k35VowelNetwork),
    layout(35, bit(6), k35LevelMixer),
    layout(35, bit(7), k35CycleFolder),
    layout(35, bit(8), k35BucketChorus),
    layout(36, bit(0), k36StereoSpread),
    layout(36, bit(1), k36OutputStage),
    layout(37, firstModes(2), k37PhaseChorus),
    layout(38, firstModes(7), k38Shaper),
    layout(38, bit(7), k38PhaseFold),
    layout(39, firstModes(2), k39FeedbackPhase),
    layout(40, firstModes(2), k40LinkedBands),
    layout(41, firstModes(2), kTapAndPhaseFilter),
    layout(42, bit(0), kTapAndPhaseFilter),
    layout(43, bit(0), k43GainDynamics),
    layout(44, firstModes(3), k44PitchEcho),
    layout(45, bit(0) | bit(2) | bit(4), k45StereoTime),
    layout(45, bit(1) | bit(3) | bit(5), k45StereoClock),
    layout(46, bit(0), k46AnalyticShiftTime),
    layout(46, bit(1), k46AnalyticShiftClock),
    layout(47, firstModes(12), k47Ladder),
    layout(47, bit(12), k47CombBank),
    layout(47, bit(13), kVowelBands),
    layout(48, bit(0), k48DualBand),
    layout(49, bit(0), k49Ring),
    layout(50, bit(0), kVowelBands),
    layout(51, bit(0), k51MorphFilter),
    layout(52, bit(0), k52ResonantShelf),
    layout(53, bit(0), k53TriangleEnsemble),
    layout(54, bit(0), kPeakAndStateFilter),
    layout(55, firstModes(6), kPeakAndStateFilter),
};

// The mode must already be clamped to the entry: the fallback indexes modeNames with it directly,
// and the cast would turn a negative mode into a huge index.
const char* displayNameOf(int32_t type, int32_t mode, const FxCatalogueEntry& entry) noexcept {
    for (const OwnDisplayName& own : kOwnDisplayNames)
        if (own.type == type && own.mode == mode) return own.name;
    return entry.modeNames[static_cast<size_t>(mode)];
}

}  // namespace

// Clamps the mode, picks the name, then copies the row of kLayouts whose type and mode bit both
// fit. If no row fits, the descriptor has a name but count 0, so mapDescriptor gives zeros for it.
// The copy doesn't touch defaultValue, which stays at the 0 it was constructed with.
EffectDescriptor buildEffectDescriptor(int32_t type, int32_t mode) noexcept {
    EffectDescriptor descriptor;
    // Tested on the code as given, before the catalogue lookup, so a rejected type returns with an
    // empty name as well as count 0.
    if (type < kFirstEngineSetType || type > kLastFxType) return descriptor;
    const FxCatalogueEntry& entry = findFxCatalogueEntry(type);
    // Needs a modeCount of at least 1, since std::clamp is undefined when its upper bound lies
    // below the lower one. With two modes, 7 becomes 1 and -3 becomes 0. The clamped mode is used
    // for both the name index and the shift in bit(), so neither sees a negative number.
    mode = std::clamp(mode, 0, entry.modeCount - 1);
    descriptor.displayName = displayNameOf(type, mode, entry);

    for (const DescriptorLayout& layout : kLayouts) {
        // For type 45 mode 3 the wanted bit is 8: the first type 45 row has mask 0x15, which lacks
        // it, so the row is passed over, and the second has 0x2A, which contains it.
        if (layout.type != type || (layout.modes & bit(mode)) == 0u) continue;
        for (int32_t i = 0; i < layout.count; ++i) {
            DescriptorItem& item = descriptor.items[static_cast<size_t>(i)];
            if (layout.items != nullptr) {
                const LayoutItem& own = layout.items[i];
                item.caption = own.caption;
                item.unit = own.unit;
                item.minimum = own.minimum;
                item.maximum = own.maximum;
                item.shape = own.shape;
            } else {
                // Plate and band dynamics ranges come from the same tables EffectSlot::configure
                // clamps its stored parameters against, so a range edited there changes in both
                // places. Only the curve is added from this file.
                const CatalogueControl& source = layout.copiedFrom[i];
                item.caption = source.caption;
                item.unit = source.unit;
                item.minimum = source.minimum;
                item.maximum = source.maximum;
                item.shape = layout.copiedShapes[i];
            }
        }
        descriptor.count = layout.count;
        // The first fit is the only one, because the rows of a type use separate mode bits.
        break;
    }
    return descriptor;
}

// Picks one of three curves by the sign of shape. Apart from rounding, each gives the minimum at 0
// and the maximum at 1, so changing a shape moves the values in between but not the ends of the
// travel.
float mapDescriptorItem(const DescriptorItem& item, float x) noexcept {
    // The finite test is needed because std::clamp hands a NaN straight through, as it compares
    // false with both bounds. An infinite input gives 0 as well, not the nearer end.
    const double t = std::isfinite(x) ? std::clamp(static_cast<double>(x), 0.0, 1.0) : 0.0;
    const double lo = item.minimum;
    const double hi = item.maximum;
    // Equal steps of t multiply the value by equal factors. For 10 to 22000 Hz the middle of the
    // travel is 10 * sqrt(2200), about 469 Hz, where a linear range would give 11005 Hz.
    if (item.shape < 0.0f && lo > 0.0) return static_cast<float>(lo * std::pow(hi / lo, t));
    if (item.shape > 0.0f) {
        // For 20 to 20000 Hz with shape 6, t = 0.5 gives expm1(3) / expm1(6), about 0.0474, and so
        // about 968 Hz. The curve approaches a straight line as s nears 0, but s = 0 itself would
        // divide 0 by 0, which the strict test above keeps out.
        const double s = item.shape;
        return static_cast<float>(lo + (hi - lo) * (std::expm1(s * t) / std::expm1(s)));
    }
    // Also reached by a negative shape whose minimum isn't above 0, where the ratio hi / lo can't
    // be used. A range of -24 to 24 dB at t = 0.75 gives 12 dB.
    return static_cast<float>(lo + (hi - lo) * t);
}

// Maps the items one by one, with a pow or two expm1 calls for a curved one.
// EffectSlot::processEngineSet therefore spreads the cost by calling it once per kDescriptorPeriod
// samples instead of on each sample.
void mapDescriptor(const EffectDescriptor& descriptor, const std::array<float, 16>& mainControls,
                   const std::array<float, 24>& detailControls,
                   std::array<float, kMaxDescriptorItems>& values) noexcept {
    // Clears the places past count too, so a short layout can't leave values of a longer one
    // behind when the caller reuses the array.
    values.fill(0.0f);
    // Guards the item and value arrays against a descriptor filled in by hand. It also limits the
    // detail index to 15, so the last 8 of the 24 detail controls are not read here.
    const int32_t count = std::clamp(descriptor.count, 0, kMaxDescriptorItems);
    for (int32_t i = 0; i < count; ++i) {
        // Item 18 of the type 40 layout, for example, takes detailControls[2].
        const float x = i < 16 ? mainControls[static_cast<size_t>(i)] : detailControls[static_cast<size_t>(i - 16)];
        values[static_cast<size_t>(i)] = mapDescriptorItem(descriptor.items[static_cast<size_t>(i)], x);
    }
}

}  // namespace kv25
