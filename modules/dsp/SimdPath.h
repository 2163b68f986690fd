// The instruction sets the vector paths can run on, and which one a process takes.
#pragma once

#include <cstdint>

namespace kv25::detail {

// Every path computes in the same order without fused multiply-adds, so all give the same bits; the best one
// the processor has is chosen at start.
enum class SimdPath : uint8_t { Sse2, Avx2 };
bool cpuHasAvx2() noexcept;
// Avx2 where the processor has it, unless the environment's KV25_SIMD is "sse2" (so that a whole program,
// such as a test run through the loaded library, can be held to the baseline).
SimdPath preferredSimdPath() noexcept;

}  // namespace kv25::detail
