// Five-band equalizer (low shelf, three bells, high shelf) on shared stereo sections: the single-band path of
// the parametric EQ type and the five-band mode of the effect set. designFiveBand (StereoBiquad.h) sets it up.
#pragma once

#include "dsp/StereoBiquad.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// Each channel through the five sections in series.
inline void fiveBandStep(StereoBiquad (&sections)[5], float& left, float& right) noexcept {
    float l = left, r = right;
    for (StereoBiquad& s : sections) {
        l = biquadStep(s, l, 0);
        r = biquadStep(s, r, 1);
    }
    left = l;
    right = r;
}

// Samples for the slowest pole of a section to fall from full scale (32) to the 1e-30 state flush.
double biquadRingSamples(const StereoBiquad& section) noexcept;

struct FiveBandEq {
    StereoBiquad sections[5];
    double sampleRate = 48000.0;

    // Stores the rate and clears; the designs come from designFiveBand.
    void prepare(double rate, int = 0) noexcept {
        sampleRate = rate;
        reset();
    }
    void reset() noexcept {
        for (StereoBiquad& s : sections) s.clear();
    }
    // The ring of the current design (each section in series adds its own).
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept { fiveBandStep(sections, left, right); }
};

static_assert(StereoEffectUnit<FiveBandEq>);

}  // namespace kv25
