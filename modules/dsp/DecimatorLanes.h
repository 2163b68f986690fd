// Several single decimators' outputs in one pass over their shared taps, on the widest vectors the process takes.
#pragma once

#include "dsp/Decimators.h"
#include "dsp/SimdPath.h"

namespace kv25 {

// The values of `count` decimators that hold the same taps, out[i] as d[i]->output() gives it bit for bit: every
// window's partial sums are firDot's, 256- or 512-bit vectors holding two or four of them, the taps loaded once for
// up to four windows. For the 95- and 47-tap decimators.
template <int N>
void decimatorOutputs(const detail::DecimatorCore<N>* const* d, int count, float* out) noexcept;

namespace detail {
// The path the outputs take, and whether its Avx2 form widens to 512 bits; tests may set them (only to a path the
// processor has).
SimdPath& decimatorLanePath() noexcept;
bool& decimatorLanes512() noexcept;
}  // namespace detail

}  // namespace kv25
