// The micro-filter probe's tables, its parameter writer by catalogue number and its storm generator, apart from
// the mode so that they can be tested alone.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <map>

namespace kv25standalone {

// Per voice section: cutoffs LP (2..9), LP2 (0..10), HP (0..10), then three resonances (0..10), by number.
inline constexpr std::array<std::array<int32_t, 6>, 4> kProbeFilterTable{{
    {98, 80, 63, 259, 258, 257},
    {376, 371, 311, 317, 339, 349},
    {361, 355, 310, 358, 352, 357},
    {314, 328, 309, 360, 336, 324},
}};
// The catalogue defaults the restore writes back, by column.
inline constexpr std::array<float, 6> kProbeRestoreValues{9.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f};

inline constexpr double kMinProbeRate = 8000.0;
inline constexpr double kMaxProbeRate = 384000.0;

// Writes plug-in parameters by catalogue number, with the value in catalogue units, and counts the writes.
class CatalogueWriter {
public:
    // Hosted parameters by their id read as atoi reads it; a later duplicate replaces an earlier one.
    explicit CatalogueWriter(juce::AudioProcessor& plugin);
    // False when the catalogue has no such row or the plug-in no such parameter.
    bool set(int32_t number, float value);
    int32_t writes() const { return writes_; }

private:
    std::map<int32_t, juce::AudioProcessorParameter*> byId_;
    int32_t writes_ = 0;
};

// The storm's generator: a 32-bit linear congruence from 613; each draw gives u in 0..1.
class StormGenerator {
public:
    float next();
    // The storm value of column j for the draw u: the LP cutoff 2 + 7u, the other cutoffs 10u, resonances 10.
    static float value(int column, float u);

private:
    uint32_t state_ = 613;
};

// One burst: every entry of the table in order, a draw for each, written or skipped when missing.
void stormBurst(CatalogueWriter& writer, StormGenerator& generator);
// The restore: every entry back to its column's default.
void restoreFilters(CatalogueWriter& writer);

}  // namespace kv25standalone
