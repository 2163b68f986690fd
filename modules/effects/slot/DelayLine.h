// The slot's delay line: a float ring with its write index and filled count; unwritten taps read 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/Numeric.h"
#include "effects/slot/SlotSample.h"

namespace kv25 {

// 4-point Catmull-Rom between y0 (f = 0) and y1 (f = 1); ym1 is the newer neighbour, y2 the older one. T is
// float or a vector of floats: one expression, so every lane of a vector read equals the scalar read.
template <typename T>
[[gnu::always_inline]] inline T catmullRomOf(T ym1, T y0, T y1, T y2, T f) noexcept {
    return y0 + 0.5f * f * ((y1 - ym1) + f * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym1)));
}
inline float catmullRom(float ym1, float y0, float y1, float y2, float f) noexcept { return catmullRomOf(ym1, y0, y1, y2, f); }

// Many 4-point reads at once: each read's four neighbours and fraction are staged (or its finished value, for a
// read that needs a rule of its own), then one loop of fixed length interpolates them all, which the compiler
// turns into vector code. Each result equals catmullRom on its own.
template <int N>
struct CubicBatch {
    float ym1[N], y0[N], y1[N], y2[N], f[N];
    float result[N];
    bool done[N];

    void stage(int k, float a, float b, float c, float d, float fraction) noexcept {
        ym1[k] = a;
        y0[k] = b;
        y1[k] = c;
        y2[k] = d;
        f[k] = fraction;
        done[k] = false;
    }
    void finish(int k, float value) noexcept {
        ym1[k] = y0[k] = y1[k] = y2[k] = f[k] = 0.0f;
        result[k] = value;
        done[k] = true;
    }
    void run() noexcept {
        float r[N];
        for (int k = 0; k < N; ++k) r[k] = catmullRom(ym1[k], y0[k], y1[k], y2[k], f[k]);
        for (int k = 0; k < N; ++k)
            if (!done[k]) result[k] = r[k];
    }
};

// The reads of a ring of `size` samples at `samples`, the sample written next at writeIndex, the newest
// `filled` of them written. Delay 1 is the sample written last; unwritten taps read 0.
struct RingView {
    const float* samples;
    int32_t size;
    int32_t writeIndex;
    int32_t filled;

    // The tap d samples back, or 0 unless 1 <= d <= filled.
    float tap(int32_t d) const noexcept {
        if (d < 1 || d > filled) return 0.0f;
        int32_t i = writeIndex - d;
        if (i < 0) i += size;
        return samples[i];
    }

    // Delay clamped to 1..size - 3; empty ring or non-finite delay reads 0.
    float readLinear(double delay) const noexcept {
        if (size == 0 || !std::isfinite(delay)) return 0.0f;
        return linearAt(clampDelay(delay, 3));
    }

    // Delay clamped to 1..size - 4; below 2 whole samples it reads linearly.
    float readCubic(double delay) const noexcept {
        if (size == 0 || !std::isfinite(delay)) return 0.0f;
        const double d = clampDelay(delay, 4);
        const int32_t i = saturatingTrunc(d);
        if (i < 2) return linearAt(d);
        const float f = static_cast<float>(d - static_cast<double>(i));
        return catmullRom(tap(i - 1), tap(i), tap(i + 1), tap(i + 2), f);
    }

private:
    double clampDelay(double delay, int32_t margin) const noexcept {
        const double hi = static_cast<double>(size - margin);
        return delay > hi ? hi : (delay < 1.0 ? 1.0 : delay);
    }
    float linearAt(double d) const noexcept {
        const int32_t i = saturatingTrunc(d);
        const float f = static_cast<float>(d - static_cast<double>(i));
        const float y0 = tap(i);
        return y0 + (tap(i + 1) - y0) * f;
    }
};

// A ring of its own: a reset is writeIndex = filled = 0; contents are never overwritten, since no read reaches
// beyond `filled`.
struct DelayLine {
    std::vector<float> buffer;
    int32_t writeIndex = 0;
    int32_t filled = 0;

    // Allocates: n samples of 0, index and filled count 0 (n below 0 counts as 0).
    void resize(int32_t n) {
        buffer.assign(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
        clear();
    }
    void clear() noexcept { writeIndex = filled = 0; }
    int32_t length() const noexcept { return static_cast<int32_t>(buffer.size()); }
    RingView view() const noexcept { return {buffer.data(), length(), writeIndex, filled}; }

    float tap(int32_t d) const noexcept { return view().tap(d); }

    // Stores the sample as it is (tank lines guard their own input).
    void writeRaw(float x) noexcept {
        if (buffer.empty()) return;
        buffer[static_cast<std::size_t>(writeIndex)] = x;
        if (++writeIndex == length()) writeIndex = 0;
        if (filled < length()) ++filled;
    }
    // The slot's rule: non-finite is stored as 0, everything else clamped to -32..32.
    void write(float x) noexcept { writeRaw(sanitizeSample(x)); }

    // RingView's reads.
    float readLinear(double delay) const noexcept { return view().readLinear(delay); }
    float readCubic(double delay) const noexcept { return view().readCubic(delay); }
};

// The reverb tanks' and springs' input conditioning of one channel: the 8 Hz DC block, then the LOW CUT
// high-pass, each a one-pole low-pass subtracted.
inline float conditionTankInput(float x, float& dcState, float& lowCutState, float dcCoefficient, float lowCutCoefficient) noexcept {
    dcState += (x - dcState) * dcCoefficient;
    x -= dcState;
    lowCutState += (x - lowCutState) * lowCutCoefficient;
    return x - lowCutState;
}

// Lines of the reverb tanks: written unguarded (the tank guards its loop) and read linearly.
inline void writeTankLine(DelayLine& line, float x) noexcept { line.writeRaw(x); }
inline float readTankLine(const DelayLine& line, double delay) noexcept { return line.readLinear(delay); }

}  // namespace kv25
