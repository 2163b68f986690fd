// Lookups and value scaling over the parameter catalogue.
#include "presets/ParameterCatalogue.h"

#include <algorithm>
#include <cmath>

// Numbers have gaps (288 legacy rows spread over 1 to 425), so a number is no row index and must
// be searched for.
int catalogueIndexOfNumber(int32_t number) noexcept {
    for (int i = 0; i < kParameterCount; ++i)
        if (ParameterCatalogue[i].number == number) return i;
    return -1;
}

int catalogueIndexOfKey(uint32_t key) noexcept {
    for (int i = 0; i < kParameterCount; ++i)
        if (ParameterCatalogue[i].key == key) return i;
    return -1;
}

namespace {

// NaN passes unchanged: callers decide what a non-number means.
double clamp01(double n) noexcept { return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n); }

}  // namespace

// NaN fails both comparisons and comes back unchanged.
float clampToRange(const CatalogueRow& row, float value) noexcept {
    const float lo = std::min(row.minimum, row.maximum);
    const float hi = std::max(row.minimum, row.maximum);
    return value < lo ? lo : (value > hi ? hi : value);
}

// The signed span also serves reversed rows: from 10 down to -10, the value 5 gives -5 / -20 =
// 0.25.
float normalise(const CatalogueRow& row, float value) noexcept {
    const double span = double(row.maximum) - double(row.minimum);
    if (span == 0.0) return 0.0f;
    return float(clamp01((double(value) - double(row.minimum)) / span));
}

int32_t nearestStep(const CatalogueRow& row, float normalised) noexcept {
    if (row.steps < 2) return 0;
    const double last = double(row.steps - 1);
    const double j = std::floor(clamp01(normalised) * last + 0.5);  // halves go up
    // Converting NaN to an integer would be undefined, so it becomes position 0.
    if (!(j >= 0.0)) return 0;                                       // NaN
    return int32_t(std::min(j, last));
}

float stepPosition(const CatalogueRow& row, int32_t j) noexcept {
    if (row.steps < 2) return row.minimum;
    j = std::clamp(j, int32_t{0}, row.steps - 1);
    // Computed in double and rounded once, so that 2 x 10 / 6 is the float nearest to 10/3.
    return float(double(row.minimum) + double(j) * (double(row.maximum) - double(row.minimum)) / double(row.steps - 1));
}

// With 7 positions over 0 to 10, 0.3 goes to position 2 and gives 3.333, not 3. NaN gives the
// minimum on a stepped row but stays NaN on a continuous one.
float denormalise(const CatalogueRow& row, float normalised) noexcept {
    if (row.steps >= 2) return stepPosition(row, nearestStep(row, normalised));
    const double n = clamp01(normalised);
    return float(double(row.minimum) + n * (double(row.maximum) - double(row.minimum)));
}

// Returns the position as a fraction: 0.3 with 7 positions becomes 2 / 6.
float snapNormalised(const CatalogueRow& row, float normalised) noexcept {
    if (row.steps < 2) return float(clamp01(normalised));
    return float(double(nearestStep(row, normalised)) / double(row.steps - 1));
}
