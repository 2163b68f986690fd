// Ring length of a biquad section, from its pole radius.
#include "effects/units/FiveBandEq.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kv25 {

double biquadRingSamples(const StereoBiquad& s) noexcept {
    // Poles: roots of z^2 + a1 z + a2.
    const double a1 = s.a1, a2 = s.a2;
    const double disc = a1 * a1 - 4.0 * a2;
    double radius;
    if (disc >= 0.0) {
        const double root = std::sqrt(disc);
        radius = std::max(std::fabs((-a1 + root) * 0.5), std::fabs((-a1 - root) * 0.5));
    } else {
        radius = std::sqrt(std::max(a2, 0.0));
    }
    if (!(radius < 1.0)) return 1e9;  // not decaying: as good as endless
    if (radius <= 0.0) return 2.0;
    // Levels from 32 down to 1e-30 (72.6 nepers), plus a margin for a double pole's slower start.
    return 2.0 * std::log(1e-30 / 32.0) / std::log(radius) + 64.0;
}

double FiveBandEq::tailSeconds() const noexcept {
    double samples = 0.0;
    for (const StereoBiquad& s : sections) samples += biquadRingSamples(s);
    return samples / sampleRate;
}

}  // namespace kv25
