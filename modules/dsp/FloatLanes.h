// Four float lanes in one SSE register, and the sample guard applied lane by lane.
#pragma once

#include <cstdint>
#include <cstring>

namespace kv25::lanes {

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Bits4 __attribute__((vector_size(16)));

// guardSample lane by lane: a zero, subnormal or non-finite value becomes +0.
__attribute__((always_inline)) inline Float4 guardLanes(Float4 x) noexcept {
    const Bits4 b = reinterpret_cast<Bits4>(x);
    const Bits4 e = b & 0x7F800000;
    return reinterpret_cast<Float4>(b & ~((e == 0) | (e == 0x7F800000)));
}

// A vector of lanes from an array of its element type, and back (no alignment asked).
template <typename V>
[[gnu::always_inline]] inline V loadLanes(const void* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename V>
[[gnu::always_inline]] inline void storeLanes(void* p, V v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace kv25::lanes
