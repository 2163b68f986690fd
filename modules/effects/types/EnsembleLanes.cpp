// The ensemble's lane work on the SSE2 baseline, and the path the process takes.
#include "effects/types/EnsembleLaneKernel.h"

namespace kv25::detail {

// Builds the shared lane kernels for the baseline instruction set, each function a plain forward,
// and holds the two process-wide switches by which EnsembleType chooses between these and the
// wider builds.
void ensembleSinesSse2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                       float* sines) noexcept {
    ensembleSinesKernel(batch, lfo0, lfo1, voicePhase, sines);
}

void ensembleDelaysSse2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, const float* sines, int lanes,
                        EnsembleReads& out) noexcept {
    ensembleDelaysKernel(batch, in, sines, lanes, out);
}

void ensembleRunSse2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept {
    ensembleRunKernel(batch, in, run);
}

void ensembleAdvanceSse2(double* phase, const double* step, int count) noexcept { ensembleAdvanceKernel(phase, step, count); }

void ensembleAdvanceRunSse2(double* phase, const double* step, int count, int samples, EnsembleRun& run) noexcept {
    ensembleAdvanceRunKernel(phase, step, count, samples, run);
}

SimdPath& ensembleLanePath() noexcept {
    // Set on the first call only; the reference lets a later write move every ensemble in the
    // process to another path.
    static SimdPath path = preferredSimdPath();
    return path;
}

bool& ensembleRun512() noexcept {
    // planRun reads this only when the path is not Sse2, so it has no effect on the baseline.
    static bool wide = avx512Allowed();
    return wide;
}

}  // namespace kv25::detail
