// Panel values: normalised positions, step counts, value texts and friendly names of catalogue rows.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dsp/Numeric.h"
#include "panel/Korvel2Panel.h"

namespace {

// Round half away from zero after limiting to lo..hi, so infinities land on an end and NaN on lo.
long clampedRound(double x, long lo, long hi) {
    if (std::isnan(x)) return lo;
    // The limits are applied before rounding because lround has no defined result for a value
    // outside the range of long. With limits 0 and 10, an input of 1e30 becomes 10 and 2.5 becomes
    // 3.
    x = std::fmin(std::fmax(x, static_cast<double>(lo)), static_cast<double>(hi));
    return std::lround(x);
}

// A NaN gives 0, so a pin holding no number puts its control at the start of its travel instead of
// carrying NaN into drawing coordinates.
double clamp01(double x) { return std::isnan(x) ? 0.0 : std::fmin(std::fmax(x, 0.0), 1.0); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool oneOf(std::string_view s, std::initializer_list<std::string_view> list) {
    for (std::string_view x : list)
        if (s == x) return true;
    return false;
}

template <typename... Args>
std::string printed(const char* format, Args... args) {
    // Text that would need more than 79 characters is cut there, since snprintf keeps the last
    // byte for the terminator. The returned string owns its own copy of the buffer.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Indexed by pin value plus 10, so -10 is "32 bars", -5 is "1 bar" and 0 is "1/32". The number of
// entries has to agree with the 11 steps in stepCount and the 0..10 limit in formatValue.
constexpr const char* kSyncedRates[11] = {"32 bars", "16 bars", "8 bars", "4 bars", "2 bars", "1 bar",
                                          "1/2",     "1/4",     "1/8",    "1/16",   "1/32"};

// Shown for a value that is not a number, whatever the row.
constexpr const char* kNotANumberText = "--";

}  // namespace

// Reads the pin afresh on each call and maps it to 0..1. An unknown row gives 0, which lets
// painting code pass the negative row of a widget that has no parameter.
float Korvel2Panel::normalizedValue(int32_t row) const {
    if (row < 0 || row >= kParameterCount) return 0.0f;
    const float v = valuePins[row].getValue();
    // A synced row ignores its catalogue range: the pin runs from -10 to 0, so -5 gives 0.5.
    if (isTempoSynced(row)) return static_cast<float>(clamp01((static_cast<double>(v) + 10.0) * 0.1));
    const CatalogueRow& r = ParameterCatalogue[row];
    const float span = r.maximum - r.minimum;
    // A row whose ends coincide has no travel, and dividing by its span would give infinity or
    // NaN.
    if (span == 0.0f) return 0.0f;
    return static_cast<float>(clamp01((v - r.minimum) / span));
}

// The inverse of normalizedValue, with snapping added. The two have to use the same synced and
// catalogue ranges, or a control would jump when its value is read back.
void Korvel2Panel::setNormalizedValue(int32_t row, float position) {
    if (row < 0 || row >= kParameterCount) return;
    const int32_t s = stepCount(row);
    double t = clamp01(position);
    // Snaps to one of s evenly spaced positions: with 6 steps, 0.47 becomes 2.35, rounds to 2 and
    // lands on 0.4. Counts of 0 and 1 leave the position continuous, and for 1 the divisor would
    // be zero.
    if (s > 1) t = static_cast<double>(std::lround(t * (s - 1))) / (s - 1);
    const CatalogueRow& r = ParameterCatalogue[row];
    const float value = isTempoSynced(row) ? static_cast<float>(t * 10.0 - 10.0)
                                           : r.minimum + (r.maximum - r.minimum) * static_cast<float>(t);
    setParameterValue(row, value, false);
}

// The first rule that applies wins: synced state, then the catalogue number, then the name, and
// last the catalogue's own count. The result can therefore change when a row becomes synced.
int32_t Korvel2Panel::stepCount(int32_t row) const {
    if (row < 0 || row >= kParameterCount) return 0;
    if (isTempoSynced(row)) return 11;
    const CatalogueRow& r = ParameterCatalogue[row];
    switch (r.number) {
        case 256: case 313: case 356: case 325: return 6;
        case 255: case 363: case 354: case 330: return 12;
        default: break;
    }
    // The 4 belongs with the "/ 4" text in formatValue, where positions 0, 1/3, 2/3 and 1 read as
    // 1 to 4.
    if (std::strlen(r.name) >= 5 && contains(r.name, "SHAPE")) return 4;
    return r.steps;
}

// A chain of tests in which the first match decides the unit, so the order matters. The label
// comes from the caller, which means one row can be shown differently under different labels.
std::string Korvel2Panel::formatValue(int32_t row, const std::string& label) const {
    if (row < 0 || row >= kParameterCount) return {};
    const CatalogueRow& r = ParameterCatalogue[row];
    const float value = valuePins[row].getValue();
    // Must come before normalizedValue is used, because that turns NaN into 0 and the text would
    // look like a real setting.
    if (std::isnan(value)) return kNotANumberText;
    const double v = value;
    const double n = normalizedValue(row);
    const int32_t number = r.number;
    const std::string_view name = r.name;

    // Tested ahead of the labels, otherwise a synced row labelled "Rate" would be shown in hertz.
    if (isTempoSynced(row)) return kSyncedRates[clampedRound(v + 10.0, 0, 10)];
    if (number == 503 || label == "Output trim") return printed("%.1f dB", v);
    // Six positions map to -2..3: a normalised 0.4 gives 2 and reads as octave 0.
    if (label == "Octave") return printed("%d", static_cast<int>(std::lround(n * 5.0)) - 2);
    if (label == "Note") return printed("%d st", static_cast<int>(std::lround(n * 11.0)));
    // Below number 504 the value is a fraction of an octave, so 0.01 reads as 12.0 ct; from 504 on
    // it is already in cents.
    if (label == "Fine") return printed("%.1f ct", number < 504 ? v * 1200.0 : v);
    if (label == "Shape" || label == "LFO shape") return printed("%d / 4", static_cast<int>(std::lround(n * 3.0)) + 1);
    if (oneOf(label, {"Cutoff", "LP cutoff", "LP2 cutoff", "HP cutoff"})) {
        // One unit is one octave and 5 stands for 440 Hz: 6 reads as 880 Hz and 7 as 1.76 kHz.
        const double f = 440.0 * std::exp2(v - 5.0);
        return f >= 1000.0 ? printed("%.2f kHz", f / 1000.0) : printed("%.0f Hz", f);
    }
    // This block returns in every case, so the label tests below it see only numbers under 504.
    // The labels tested above still take precedence over these names.
    if (number >= 504) {
        if (contains(name, "PERIOD") || contains(name, "INTERVAL") || contains(name, "FADE")) return printed("%.1f s", v);
        if (contains(name, "PHASE")) return printed("%.0f\xC2\xB0", v);
        if (oneOf(name, {"OSC DRIFT", "STACK DETUNE"})) return printed("%.1f ct", v);
        if (oneOf(name, {"CHORUS RATE", "DIMENSION RATE"})) return printed("%.2f Hz", v);
        if (oneOf(name, {"CHORUS DEPTH", "DIMENSION DEPTH", "GLIDE TIME"}) ||
            (name.size() >= 3 && name.substr(name.size() - 3) == " MS"))
            return printed("%.1f ms", v);
        if (name == "FM RATIO") return printed("%.2f:1", v);
        return printed("%.0f%%", v);
    }
    // The same octave scale as the cutoffs: a value of 0 reads as 13.75 Hz.
    if (label == "Rate") return printed("%.2f Hz", 440.0 * std::exp2(v - 5.0));
    if (oneOf(label, {"Attack", "Decay", "Release", "Env attack", "Env decay", "Env release"})) {
        // Exponential time in seconds: 0 gives 1.0 ms, 5 gives 100.0 ms, 7.5 gives one second and
        // 10 gives ten seconds.
        const double t = std::pow(10.0, 0.4 * v - 3.0);
        return t >= 1.0 ? printed("%.2f s", t) : printed("%.1f ms", t * 1000.0);
    }
    if (label == "Sustain" || label == "Env sustain") return printed("%.0f%%", v * 10.0);
    // The centre is a normalised 0.5 and a quarter of the travel reads as -50. The sign is printed
    // for positive values too.
    if (label == "Pan" || label == "Master pan") return printed("%+.0f", n * 200.0 - 100.0);
    return printed("%.0f%%", n * 100.0);
}

// Chosen by catalogue number, not by row, so reordering the catalogue leaves these names attached
// to the same parameters.
std::string Korvel2Panel::parameterLabel(int32_t row) const {
    if (row < 0 || row >= kParameterCount) return {};
    switch (ParameterCatalogue[row].number) {
        case 32: return "Global filter cutoff";
        case 115: return "Main level";
        case 208: return "Global filter resonance";
        case 503: return "Output trim";
        default: return ParameterCatalogue[row].name;
    }
}
