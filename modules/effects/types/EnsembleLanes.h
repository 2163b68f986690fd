// The ensemble's per-sample lane work: its LFO sines' arguments and the sines themselves, and the voices' phase
// steps, side by side in vector lanes. Each lane does the scalar operations in the scalar order, so every path
// gives the bits of the scalar form; the path is chosen at start (AVX2 where the processor has it).
#pragma once

#include <cstdint>

#include "dsp/SimdPath.h"

namespace kv25::detail {

// A sample's sines, packed: the shaped LFOs' at [0, shapedCount), the voices' own LFOs' after them, then the
// second LFO's; count (a multiple of 4) sines in all, the entries past the last argument zero. Unused entries of
// each list are zero, so whole vectors of them may be read.
struct EnsembleSineBatch {
    static constexpr int kMax = 12;  // per list
    alignas(32) double shapedShare[kMax];
    alignas(32) double shapedOffset[kMax];
    alignas(32) double ownOffsetShare[kMax];
    alignas(32) float secondVoicePart[kMax];
    alignas(32) float secondSidePart[kMax];
    int ownVoice[kMax];
    int shapedCount, ownCount, secondCount, count;
};

// sines[0, batch.count) for this sample's LFO phases and the voices' own phases; sines holds at least
// batch.count + 8 entries (vectors may write past a list's end before the next list is written).
void ensembleSinesSse2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                       float* sines) noexcept;
void ensembleSinesAvx2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                       float* sines) noexcept;

// phase[v] += step[v], less its floor, for v < count (of 6); the others are left as they are.
void ensembleAdvanceSse2(double* phase, const double* step, int count) noexcept;
void ensembleAdvanceAvx2(double* phase, const double* step, int count) noexcept;

// The path the ensemble takes (tests set it to each the processor has).
SimdPath& ensembleLanePath() noexcept;

}  // namespace kv25::detail
