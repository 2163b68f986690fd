// The alternative paths of the classic types (plate, band dynamics, extended compressor, single band): their
// smoothed values advance every sample and their unit is set up again every 16th sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/RampSmoother.h"

namespace kv25 {

inline constexpr int32_t kPathPeriod = 16;  // samples between two set-ups of a path's unit

template <std::size_t N, std::size_t M>
void advancePath(std::array<RampSmoother, N>& smoothers, std::array<float, M>& values) noexcept {
    static_assert(M >= N);
    for (std::size_t i = 0; i < N; ++i) values[i] = smoothers[i].advance();
}

// True on the first sample after a reset and then every 16th sample.
inline bool pathSetupDue(int32_t& countdown) noexcept {
    if (countdown > 0) {
        --countdown;
        return false;
    }
    countdown = kPathPeriod - 1;
    return true;
}

}  // namespace kv25
