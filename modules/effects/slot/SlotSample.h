// The effect slot's sample rule: a non-finite value becomes 0, then the value is clamped to -32..32.
#pragma once

#include "dsp/Numeric.h"

namespace kv25 {

inline constexpr float kSlotSampleLimit = 32.0f;

inline float sanitizeSample(float x) noexcept {
    if (hasFullExponent(x)) return 0.0f;
    return x > kSlotSampleLimit ? kSlotSampleLimit : (x < -kSlotSampleLimit ? -kSlotSampleLimit : x);
}

}  // namespace kv25
