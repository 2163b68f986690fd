// The 32-bit xorshift generator (shifts 13, 17, 5) behind every random source of the modules, and its draws:
// the low 24 bits (the effects) or the top 24 bits (the oscillators and modulators), each as a value in -1..1.
#pragma once

#include <cstdint>

namespace kv25 {

// One step; returns the new state. A state of 0 stays 0: seeds are never 0.
inline uint32_t xorshiftNext(uint32_t& state) noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A draw in 0..2 from the low 24 bits of a state (exact in single precision).
inline float unitDraw(uint32_t state) noexcept { return static_cast<float>(state & 0xFFFFFFu) * 1.1920929e-7f; }  // 2^-23

// A step, then the low 24 bits as a value in -1..1.
inline float nextBipolar(uint32_t& state) noexcept { return unitDraw(xorshiftNext(state)) - 1.0f; }

// A step, then the top 24 bits as a fraction of 2^24 mapped to -1..1 in double precision, rounded once.
inline float nextBipolarTop(uint32_t& state) noexcept {
    return static_cast<float>(static_cast<double>(xorshiftNext(state) >> 8) * 0x1p-24 * 2.0 - 1.0);
}

}  // namespace kv25
