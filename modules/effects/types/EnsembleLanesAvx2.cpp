// The ensemble's lane work in 256-bit vectors; this file alone is built for AVX2.
#include "effects/types/EnsembleLaneKernel.h"

namespace kv25::detail {

// Builds the same kernels for AVX2, so EnsembleType calls them only off the Sse2 path. A single
// sample takes either the voices call alone or the sines and then the delays; a planned run takes
// the advance first, which stores the phases the run then reads.
void ensembleSinesAvx2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                       float* sines) noexcept {
    ensembleSinesKernel(batch, lfo0, lfo1, voicePhase, sines);
}

void ensembleDelaysAvx2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, const float* sines, int lanes,
                        EnsembleReads& out) noexcept {
    ensembleDelaysKernel(batch, in, sines, lanes, out);
}

// Lanes are 2n rounded up to a multiple of 4: n = 3 and n = 4 both give 8 and fit here, while 2
// gives 4 and 5 gives 12.
void ensembleVoicesAvx2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                        const EnsembleDelayInputs& in, EnsembleReads& out) noexcept {
    ensembleVoicesKernel(batch, lfo0, lfo1, voicePhase, in, out);
}

void ensembleRunAvx2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept {
    ensembleRunKernel(batch, in, run);
}

void ensembleAdvanceAvx2(double* phase, const double* step, int count) noexcept { ensembleAdvanceKernel(phase, step, count); }

void ensembleAdvanceRunAvx2(double* phase, const double* step, int count, int samples, EnsembleRun& run) noexcept {
    ensembleAdvanceRunKernel(phase, step, count, samples, run);
}

}  // namespace kv25::detail
