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
// Whether a unit on the Avx2 path may take its 512-bit form instead: the processor has AVX-512 (f, dq, bw, vl)
// and KV25_SIMD holds the program to neither "sse2" nor "avx2". The 512-bit forms give the same bits too.
bool cpuHasAvx512() noexcept;
bool avx512Allowed() noexcept;

}  // namespace kv25::detail
