// The stereo echo set: line reads, band-pass feedback and the three routings.
#include "effects/units/StereoEchoUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/units/FilterSetUnits.h"
#include "effects/slot/SlotSample.h"

namespace kv25 {
namespace {

constexpr double kDesignRate = 44100.0;  // the band-pass is designed at this rate whatever the slot's rate
constexpr double kWidthScale = 1.7333333333333334;

inline double clampOr(double v, double lo, double hi, double fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Feedback writes: a zero, subnormal or non-finite value is stored as 0, and every write is kept within the
// slot's +-32 so a sustained tone under full feedback cannot grow without bound.
inline float lineValue(float x) noexcept { return sanitizeSample(guardSample(x)); }

}  // namespace

float bandPassStep(EchoBandPass& s, float input) noexcept {
    const double x = input;
    const double y = s.b0 * x + s.z1;
    double z1 = s.z2 - s.a1 * y;
    double z2 = -s.b0 * x - s.a2 * y;
    if (!std::isfinite(z1) || !std::isfinite(z2)) {
        z1 = z2 = 0.0;
    } else if (std::fabs(z1) < kFlush25 && std::fabs(z2) < kFlush25) {
        z1 = z2 = 0.0;  // both at once: one zeroed alone would keep the other cycling above the floor
    }
    s.z1 = z1;
    s.z2 = z2;
    return guardSample(static_cast<float>(y));
}

void StereoEchoUnit::attachHistory(float* left, float* right, int32_t length) noexcept {
    const bool offered = left != nullptr && right != nullptr && length > 0;
    lent[0] = offered ? left : nullptr;
    lent[1] = offered ? right : nullptr;
    lentLength = offered ? length : 0;
}

void StereoEchoUnit::prepare(double rate, int) {
    sampleRate = rate;
    const int32_t capacity = saturatingTrunc(std::ceil(16.0 * rate)) + 8;
    base[0] = lent[0];
    base[1] = lent[1];
    baseLength = std::min(capacity, lentLength);
    for (std::vector<float>& e : extension) {
        e.assign(static_cast<std::size_t>(capacity - baseLength), 0.0f);
        e.shrink_to_fit();
    }
    ringLength = capacity;
    filters[0] = filters[1] = EchoBandPass{};
    delays[0] = delays[1] = 1.0;
    routing = 0;
    feedback = 0.0f;
    reset();
}

void StereoEchoUnit::reset() noexcept {
    for (EchoBandPass& f : filters) f.z1 = f.z2 = 0.0;
    write = valid = 0;
}

double StereoEchoUnit::tailSeconds() const noexcept {
    const double longest = std::max(delays[0], delays[1]) + 1.0;
    // The band-pass (poles of radius sqrt(a2)) rings within each pass; states settle below 1e-25.
    double ring = 64.0;
    const double a2 = std::max(filters[0].a2, 1e-12);
    if (a2 < 1.0) ring += 2.0 * std::log(1e-25 / 32.0) / (0.5 * std::log(a2));
    const double passes = feedbackPasses(feedback, 32.0);  // the band-pass peaks at 0 dB
    // Serial routing runs two lines in a row.
    return ((passes + 1.0) * 2.0 * longest + 2.0 * ring) / sampleRate + 0.05;
}

void updateStereoEcho(StereoEchoUnit& u, const float* c, int mode, double tempo) noexcept {
    const int m = std::clamp(mode, 0, 5);
    u.routing = m / 2;
    const bool clock = (m & 1) != 0;
    const double bpm = clampOr(tempo, 20.0, 400.0, 120.0);
    for (int line = 0; line < 2; ++line) {
        double ms;
        if (clock) {
            const double beats = clampOr(c[line], 0.0078125, 8.0, 1.0);
            ms = 60000.0 / bpm * std::exp2(std::round(std::log2(beats)));
        } else {
            ms = clampOr(c[line], 1.0, 4000.0, 250.0);
        }
        const double multiplier = clampOr(c[5 + line], 0.125, 4.0, 1.0);
        const double hi = std::max(static_cast<double>(u.ringLength - 3), 1.0);
        u.delays[line] = std::clamp(ms * u.sampleRate / 1000.0 * multiplier, 1.0, hi);
    }
    const double centre = std::min(clampOr(c[3], 10.0, 22000.0, 1000.0), 19845.0);
    const double width = clampOr(c[4], 0.75, 6.75, 6.75);
    const double w = kTwoPi * centre / kDesignRate;
    const double alpha = std::sinh(0.6931471805599453 / 2.0 * kWidthScale * width) * std::sin(w);
    for (EchoBandPass& f : u.filters) {
        f.b0 = alpha / (1.0 + alpha);
        f.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
        f.a2 = (1.0 - alpha) / (1.0 + alpha);
    }
    u.feedback = static_cast<float>(clampOr(static_cast<double>(c[2]) / 100.0, 0.0, 1.0, 0.0));
}

float readEchoLine(StereoEchoUnit& u, int line) noexcept {
    const double d = u.delays[line];
    if (!(d <= static_cast<double>(u.valid))) return 0.0f;
    double p = static_cast<double>(u.write) - d;
    if (p < 0.0) p += static_cast<double>(u.ringLength);
    const int32_t i = saturatingTrunc(p);
    const double f = p - static_cast<double>(i);
    const float y0 = u.at(line, i);
    if (f == 0.0) return y0;
    const float y1 = u.at(line, i + 1 == u.ringLength ? 0 : i + 1);
    return static_cast<float>(static_cast<double>(y0) + (static_cast<double>(y1) - static_cast<double>(y0)) * f);
}

void stereoEchoProcess(StereoEchoUnit& u, float& left, float& right) noexcept {
    if (u.ringLength <= 0) return;
    float a = readEchoLine(u, 0);
    if (u.routing != 2) a = bandPassStep(u.filters[0], a);
    const float b = bandPassStep(u.filters[1], readEchoLine(u, 1));
    const float fb = u.feedback;
    float w0, w1;
    switch (u.routing) {
        case 1:  // bounce: the right line only takes what the left delivered
            w0 = (left + right) * 0.5f + b * fb;
            w1 = a;
            left = a;
            right = b;
            break;
        case 2:  // serial: the left line feeds the right line unfiltered
            w0 = (left + right) * 0.5f;
            w1 = a + b * fb;
            left = right = b;
            break;
        default:
            w0 = left + a * fb;
            w1 = right + b * fb;
            left = a;
            right = b;
            break;
    }
    u.at(0, u.write) = lineValue(w0);
    u.at(1, u.write) = lineValue(w1);
    if (++u.write == u.ringLength) u.write = 0;
    if (u.valid < u.ringLength - 1) ++u.valid;
}

}  // namespace kv25
