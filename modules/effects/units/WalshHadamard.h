// The unnormalised fast Walsh-Hadamard transform in natural order, the feedback matrix of the reverb networks.
#pragma once

namespace kv25 {

// n a power of two: butterflies (a, b) -> (a + b, a - b) over spans 1, 2, 4, ...
inline void walshHadamard(float* f, int n) noexcept {
    for (int h = 1; h < n; h *= 2)
        for (int j = 0; j < n; j += 2 * h)
            for (int k = j; k < j + h; ++k) {
                const float a = f[k], b = f[k + h];
                f[k] = a + b;
                f[k + h] = a - b;
            }
}

}  // namespace kv25
