// A lean run's sines sixteen to a 512-bit vector; this file alone is built for AVX-512.
#include "effects/types/EnsembleLaneKernel.h"

namespace kv25::detail {

void ensembleRunAvx512(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept {
    ensembleRunKernel(batch, in, run);
}

}  // namespace kv25::detail
