// A prepared effect slot for tests: configure a type and mode, set controls directly, feed signals, measure.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "UnitTestSignals.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"

namespace kv25test {

// The rates every slot type is run at.
inline const double kSlotRates[] = {44100.0, 48000.0, 96000.0, 192000.0};

class SlotHarness {
public:
    explicit SlotHarness(double rate, std::span<const kv25::SlotTypeOps> registry = kv25::slotTypeRegistry())
        : slot_(std::make_unique<kv25::EffectSlot>(registry)), rate_(rate) {
        slot_->prepare(rate);
    }

    kv25::EffectSlot& slot() { return *slot_; }
    double rate() const { return rate_; }
    int samples(double seconds) const { return static_cast<int>(seconds * rate_); }

    // The type's default settings in a mode (which configure clamps), applied at once.
    kv25::EffectSlotSettings& configure(int32_t type, int32_t mode = 0) {
        settings_ = kv25::makeSlotSettings(type);
        settings_.mode = mode;
        type_ = type;
        slot_->configure(type, settings_);
        return settings_;
    }
    // Re-applies the (edited) settings of the last configure.
    void apply() { slot_->configure(type_, settings_); }
    kv25::EffectSlotSettings& settings() { return settings_; }

    // A control set at once: stored, and its smoother and value jump there (no glide).
    void setControl(int index, float value) {
        settings_.controls[static_cast<std::size_t>(index)] = value;
        apply();
        kv25::EffectSlot& s = *slot_;
        s.controlSmoothers[static_cast<std::size_t>(index)].jumpTo(s.settings.controls[static_cast<std::size_t>(index)]);
        s.controlValues[static_cast<std::size_t>(index)] = s.settings.controls[static_cast<std::size_t>(index)];
    }

    Stereo run(const Stereo& in) {
        Stereo out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            float l = in.left[i], r = in.right[i];
            slot_->process(l, r);
            out.left[i] = l;
            out.right[i] = r;
        }
        return out;
    }
    Stereo silence(int n) { return run(Stereo(static_cast<std::size_t>(n))); }

private:
    std::unique_ptr<kv25::EffectSlot> slot_;
    double rate_;
    kv25::EffectSlotSettings settings_;
    int32_t type_ = 14;
};

// Test signals of n samples, the same on both channels unless stated.
inline Stereo impulse(int n, float amplitude = 1.0f) {
    Stereo s(static_cast<std::size_t>(n));
    if (n > 0) s.left[0] = s.right[0] = amplitude;
    return s;
}
inline Stereo dc(int n, float value) {
    Stereo s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) s.left[i] = s.right[i] = value;
    return s;
}
// Naive saw and square (rich in partials, as a harsh input should be), left and right a quarter period apart.
inline Stereo saw(int n, double rate, double hz, float amplitude) {
    Stereo s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double p = hz * i / rate;
        s.left[i] = amplitude * static_cast<float>(2.0 * (p - std::floor(p)) - 1.0);
        const double q = p + 0.25;
        s.right[i] = amplitude * static_cast<float>(2.0 * (q - std::floor(q)) - 1.0);
    }
    return s;
}
inline Stereo square(int n, double rate, double hz, float amplitude) {
    Stereo s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double p = hz * i / rate;
        s.left[i] = (p - std::floor(p)) < 0.5 ? amplitude : -amplitude;
        s.right[i] = -s.left[i];
    }
    return s;
}
inline Stereo concat(const Stereo& a, const Stereo& b) {
    Stereo s = a;
    s.left.insert(s.left.end(), b.left.begin(), b.left.end());
    s.right.insert(s.right.end(), b.right.begin(), b.right.end());
    return s;
}

// Magnitudes of bins 0..512 of the 1024-point transform of x[start, start + 1024) under a Hann window.
inline std::vector<double> spectrum1024(const std::vector<float>& x, std::size_t start) {
    std::vector<float> buf(2 * kv25::kFftSize, 0.0f);
    for (int i = 0; i < kv25::kFftSize; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * i / kv25::kFftSize);
        buf[2 * static_cast<std::size_t>(i)] = static_cast<float>(x[start + static_cast<std::size_t>(i)] * w);
    }
    kv25::fftInPlace1024(buf.data(), false);
    std::vector<double> mag(kv25::kFftSize / 2 + 1);
    for (std::size_t k = 0; k < mag.size(); ++k) mag[k] = std::hypot(buf[2 * k], buf[2 * k + 1]);
    return mag;
}

// FNV-1a over the bits of both channels: a pin of a whole output.
inline uint64_t outputHash(const Stereo& s) {
    uint64_t hash = kHashSeed;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (float v : {s.left[i], s.right[i]}) hashSample(hash, v);
    return hash;
}

inline double binFrequency(std::size_t bin, double rate) { return static_cast<double>(bin) * rate / kv25::kFftSize; }

}  // namespace kv25test
