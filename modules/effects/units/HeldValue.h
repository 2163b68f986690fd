// A control-rate value kept with the input it came from, so that an unmoved control costs no maths call.
#pragma once

#include <bit>
#include <cstdint>

namespace kv25 {

// The same input bits give the same value bits (the computation is a pure function of them), so a kept value
// is exactly what computing it again would give.
template <class T = float>
struct HeldValue {
    uint32_t inputBits = 0;
    bool held = false;
    T value{};

    template <class Compute>
    T at(float input, Compute&& compute) noexcept {
        const uint32_t bits = std::bit_cast<uint32_t>(input);
        if (!held || bits != inputBits) {
            value = compute(input);
            inputBits = bits;
            held = true;
        }
        return value;
    }
    // The next call computes again (the rate or another input behind the computation moved).
    void forget() noexcept { held = false; }
};

}  // namespace kv25
